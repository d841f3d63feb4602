// The high-score table's order of places and its file: the exact bytes written, and files that
// are damaged or claim more than they hold.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Files/IO/HighScore.h"

namespace {

// The table under test is global to the process, so each test resets it before and after and works
// in a directory of its own. Nothing here creates the "sub" part of `path` in advance: a test that
// saves there first also shows that HighScore_Save makes missing directories.
class HighScoreFile : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/mbhisc.XXXXXX";
        dir = mkdtemp(pattern);
        path = dir + "/sub/hiscore.dat";
        HighScore_Reset();
        HighScore_Save((dir + "/scratch").c_str());  // lowers the changed flag
    }
    void TearDown() override {
        HighScore_Reset();
        std::filesystem::remove_all(dir);
    }
    // Gives an empty vector if the file can't be opened, so a save that wrote nothing shows up as
    // a wrong size.
    std::vector<uint8_t> Bytes() const {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the caller loads it.
    void Write(const std::vector<uint8_t>& bytes) const {
        std::filesystem::create_directories(dir + "/sub");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    // Flattens the table into one string, so that two states compare with a single check; a null
    // name becomes "(none)" because std::string can't be built from null.
    std::string Places() const {
        std::string s;
        for (int32_t i = 1; i <= HIGHSCORE_ENTRIES; ++i) {
            const char* name = HighScore_GetName(i);
            s += std::string(name ? name : "(none)") + "=" + std::to_string(HighScore_GetScore(i)) + " ";
        }
        return s;
    }
    std::string dir, path;
};

TEST_F(HighScoreFile, PlacesKeepEqualScoresAheadAndDropTheTenth) {
    for (int32_t i = 0; i < 10; ++i) HighScore_Add("x", 100 - 10 * i);  // 100, 90 .. 10
    HighScore_Add("low", 5);
    EXPECT_EQ(HighScore_GetScore(10), 10);
    // Saving lowers the changed flag, so the check below judges only the add that follows.
    HighScore_Save(path.c_str());
    HighScore_Add("low", 10);  // equal to the last: stays below it, so nothing changes
    EXPECT_FALSE(HighScore_Changed());
    // The scores are 100, 90, 80, 70 .. 10. The new 80 goes below the old one, to place 4, and
    // pushes out the 10, which leaves 20 in place 10.
    HighScore_Add("eq", 80);
    EXPECT_TRUE(HighScore_Changed());
    EXPECT_STREQ(HighScore_GetName(3), "x");
    EXPECT_STREQ(HighScore_GetName(4), "eq");
    EXPECT_EQ(HighScore_GetScore(10), 20);
    HighScore_Add(nullptr, 1000);
    EXPECT_EQ(HighScore_GetName(1), nullptr);
    // Places outside the table read as nothing, never outside it.
    for (int32_t place : {0, -1, 11, 1 << 30}) {
        EXPECT_EQ(HighScore_GetName(place), nullptr);
        EXPECT_EQ(HighScore_GetScore(place), 0);
    }
    HighScore_Reset();
    EXPECT_STREQ(HighScore_GetName(1), "<nobody>");
    HighScore_Add("neg", -5);  // every entry is 0: a negative score has no place
    EXPECT_EQ(HighScore_GetScore(10), 0);
}

TEST_F(HighScoreFile, TheFileHoldsPaddedNamesAndComesBack) {
    HighScore_Save(path.c_str());
    std::vector<uint8_t> b = Bytes();
    // Eight header bytes, then ten records: a 4-byte length, the 8 characters of "<nobody>", which
    // need no padding, and a 4-byte score. That makes 168, the total the header holds in its low
    // byte first.
    ASSERT_EQ(b.size(), 8u + 10 * (4 + 8 + 4));
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "HISC");
    EXPECT_EQ(b[4], 168);
    EXPECT_EQ(b[5], 0);

    HighScore_Add("abcde", 7);
    HighScore_Add("abcd", 9);
    HighScore_Save(path.c_str());
    b = Bytes();
    // Place 1: length 4, four bytes, no padding, score 9.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 8, b.begin() + 20),
              (std::vector<uint8_t>{4, 0, 0, 0, 'a', 'b', 'c', 'd', 9, 0, 0, 0}));
    // Place 2: length 5, five bytes and three 0xF0, score 7.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 20, b.begin() + 36),
              (std::vector<uint8_t>{5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0xF0, 0xF0, 0xF0, 7, 0, 0, 0}));
    const std::string before = Places();
    // Emptying the table first means that equal places can only have come from the file.
    HighScore_Reset();
    HighScore_Load(path.c_str());
    EXPECT_EQ(Places(), before);
}

TEST_F(HighScoreFile, DamagedFilesLeaveWhatTheyCannotProve) {
    HighScore_Add("keep", 50);
    const std::string table = Places();
    std::vector<uint8_t> good;
    {
        // The save supplies valid bytes to damage and lowers the changed flag, which each failed
        // load must then leave down.
        HighScore_Save(path.c_str());
        good = Bytes();
    }
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> longName = good;
    longName[8] = 0x2C;  // 300
    longName[9] = 0x01;
    // The first record takes 12 bytes and the other nine 16 each, so the header still says 164
    // while 160 bytes are left.
    std::vector<uint8_t> shortFile(good.begin(), good.end() - 4);
    std::vector<uint8_t> badMagic = good;
    badMagic[0] = 'X';
    std::vector<uint8_t> tinyLength = good;
    tinyLength[4] = 3;  // a length shorter than the header itself
    std::vector<uint8_t> negative = good;
    negative[8] = negative[9] = negative[10] = negative[11] = 0xFF;
    // The header's length of 12 is true here, so only the name length of the first record reaches
    // past the end.
    std::vector<uint8_t> cut = {'H', 'I', 'S', 'C', 12, 0, 0, 0, 200, 0, 0, 0};  // claims 200 bytes
    const Case cases[] = {{"name of 300", longName},   {"shorter than its length", shortFile},
                          {"magic", badMagic},         {"length below 8", tinyLength},
                          {"negative length", negative}, {"record past the end", cut},
                          {"empty", {}}};
    for (const Case& c : cases) {
        Write(c.bytes);
        HighScore_Load(path.c_str());
        EXPECT_EQ(Places(), table) << c.what;
        EXPECT_FALSE(HighScore_Changed()) << c.what;
    }
    std::filesystem::remove(path);
    HighScore_Load(path.c_str());
    EXPECT_EQ(Places(), table);
}

}  // namespace
