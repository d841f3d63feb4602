/*
 * Lays out one folder tree twice, on the disk under a fresh temporary folder and in a FakeFiles at
 * the same absolute paths, and holds both to the same answers. The fixture's helpers write each
 * entry to both sides in one call, so the two layouts stay equal while a test is set up. The first
 * test installs each host in turn, since the path functions take no host argument; the second
 * calls the hosts' methods directly. Failure messages name the host that differed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Files/Base/Paths.h"
#include "Host/Files/Host_Files.h"
#include "Host/Files/Host_FilesFake.h"

namespace fs = std::filesystem;

namespace {

// One folder tree, laid out both on the disk and in the fake at the same absolute paths, so that
// the runner's path rules can be asked the same questions of each.
class FilesTest : public testing::Test {
protected:
    void SetUp() override {
        // A TMPDIR that is empty or relative gives way to /tmp: some links store root in their
        // target, and a relative target would be resolved from the link's own folder.
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && base[0] == '/' ? base : "/tmp") + "/mbhost.XXXXXX";
        // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated copy,
        // from which top is then read.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        ASSERT_NE(mkdtemp(buffer.data()), nullptr);
        top = buffer.data();
        root = top + "/root";
        Directory("root/sub");
        Directory("root/Mixed/Inner");
        Directory("outside");
        File("root/sub/a.txt", "abc");
        File("outside/secret", "s");
        Link("root/in", root + "/sub");
        Link("root/out", top + "/outside");
        Link("root/relative", "sub");
        Link("root/climb", "../outside");
        Link("root/dangling", root + "/missing");
        Link("root/chain", "in");
    }
    void TearDown() override {
        // The fake dies with the fixture, so it must not stay installed after the test.
        Host_Files_Install(nullptr);
        std::error_code ignored;
        fs::remove_all(top, ignored);
    }

    void Directory(const std::string& path) {
        fs::create_directories(top + "/" + path);
        fake.AddDirectory(top + "/" + path);
    }
    void File(const std::string& path, const std::string& contents) {
        std::ofstream(top + "/" + path) << contents;
        fake.AddFile(top + "/" + path, contents);
    }
    void Link(const std::string& path, const std::string& target) {
        // The target is stored as text and need not exist, which is what lets root/dangling be
        // made.
        fs::create_symlink(target, top + "/" + path);
        fake.AddLink(top + "/" + path, target);
    }

    std::string top, root;
    FakeFiles fake;
};

}  // namespace

TEST_F(FilesTest, TheFakeAnswersThePathRulesAsTheSystemDoes) {
    // A plain missing name still counts as inside, but a dangling link does not, even though its
    // target would lie under root.
    const struct {
        const char* below;
        bool inside;
    } links[] = {
        {"sub/a.txt", true},      {"in/a.txt", true},     {"relative/a.txt", true}, {"chain/a.txt", true},
        {"out/secret", false},    {"climb/secret", false}, {"dangling", false},      {"dangling/x", false},
        {"missing/more", true},   {"Mixed/Inner", true},
    };
    // Parts that exist take their stored spelling and the rest stays as asked: mixed/inner/new
    // gives Mixed/Inner/new. A link keeps its own name, so IN becomes in, not sub.
    const struct {
        const char* rest;
        const char* found;
    } names[] = {
        {"SUB/A.TXT", "sub/a.txt"}, {"mixed/inner/new", "Mixed/Inner/new"}, {"IN/a.txt", "in/a.txt"},
        {"nothing/At", "nothing/At"},
    };
    for (HostFiles* files : {&Host_Files_System(), static_cast<HostFiles*>(&fake)}) {
        Host_Files_Install(files);
        const char* which = files == &fake ? "fake" : "system";
        for (const auto& c : links)
            EXPECT_EQ(Path_StaysInside(root, root + "/" + c.below), c.inside) << which << " " << c.below;
        for (const auto& c : names)
            EXPECT_EQ(Path_FindNoCase(root, c.rest), root + "/" + c.found) << which << " " << c.rest;
        EXPECT_TRUE(File_Exists((root + "/in/a.txt").c_str())) << which;
        EXPECT_FALSE(File_Exists((root + "/dangling").c_str())) << which;
        EXPECT_TRUE(Directory_Exists((root + "/chain").c_str())) << which;
        HostFileInfo info;
        ASSERT_TRUE(files->LinkStat((root + "/chain").c_str(), &info)) << which;
        EXPECT_EQ(info.type, HostFileType::Link) << which;
        std::vector<std::string> listed;
        ASSERT_TRUE(files->ListDirectory((root + "/in").c_str(), &listed)) << which;
        EXPECT_EQ(listed, std::vector<std::string>{"a.txt"}) << which;
    }
}

TEST_F(FilesTest, RenamesAndRemovalsNeverReplaceOrFollow) {
    // Each pass destroys only its own host's tree, so the fake's is still whole when its turn
    // comes.
    for (HostFiles* files : {&Host_Files_System(), static_cast<HostFiles*>(&fake)}) {
        const char* which = files == &fake ? "fake" : "system";
        const std::string a = root + "/sub/a.txt", b = root + "/sub/b.txt";
        EXPECT_EQ(files->Rename(a.c_str(), b.c_str()), 0) << which;
        // The refused rename must leave b where it was, because the next line moves it back to a.
        EXPECT_EQ(files->RenameNoReplace(b.c_str(), (top + "/outside/secret").c_str()), EEXIST) << which;
        EXPECT_EQ(files->RenameNoReplace(b.c_str(), a.c_str()), 0) << which;
        // Removing a link leaves what it points at; a tree goes without following its links.
        EXPECT_EQ(files->Unlink((root + "/out").c_str()), 0) << which;
        EXPECT_TRUE(files->Stat((top + "/outside/secret").c_str(), nullptr)) << which;
        EXPECT_FALSE(files->DeleteTree((root + "/in").c_str())) << which;  // a link, not a tree
        // The link climb is still in the tree and points at ../outside, so the later look at the
        // secret shows that deletion did not go through it.
        EXPECT_TRUE(files->DeleteTree(root.c_str())) << which;
        EXPECT_FALSE(files->LinkStat(root.c_str(), nullptr)) << which;
        EXPECT_TRUE(files->Stat((top + "/outside/secret").c_str(), nullptr)) << which;
        EXPECT_EQ(files->MakeDirectory((top + "/outside").c_str(), 0755), EEXIST) << which;
        EXPECT_EQ(files->MakeDirectory((top + "/none/deeper").c_str(), 0755), ENOENT) << which;
    }
}
