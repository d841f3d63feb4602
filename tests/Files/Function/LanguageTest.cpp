// The language table of the LANG chunk: reading it, refusing damaged ones, and choosing a language
// by name and region.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Language/Language_Manager.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Platform/MemoryManager.h"

namespace {

// An image with the chunk's payload first and the texts after it; payload words that name a text
// are given as its position in `texts` (from 1), 0 for none.
struct LangImage {
    std::vector<uint8_t> bytes;
    uint32_t payloadLength = 0;

    LangImage(std::vector<uint32_t> words, const std::vector<std::string>& texts, std::vector<bool> isText) {
        const uint32_t payloadAt = 0;
        payloadLength = static_cast<uint32_t>(words.size() * 4);
        std::vector<uint32_t> textAt;
        uint32_t at = payloadLength;
        for (const std::string& t : texts) {
            textAt.push_back(at);
            at += static_cast<uint32_t>(t.size() + 1);
        }
        for (size_t i = 0; i < words.size(); ++i)
            if (isText[i] && words[i] != 0) words[i] = textAt[words[i] - 1];
        bytes.resize(at);
        std::memcpy(bytes.data() + payloadAt, words.data(), payloadLength);
        for (size_t i = 0; i < texts.size(); ++i) std::memcpy(bytes.data() + textAt[i], texts[i].c_str(), texts[i].size() + 1);
    }
    bool Load() {
        ChunkView view(bytes.data(), bytes.size(), bytes.size() - 1, GameData_Tag("LANG"), 0, payloadLength);
        return LANG_Load(view);
    }
};

// Three languages named en with the regions US, "" and GB, two entries each.
LangImage ThreeEnglishes() {
    const std::vector<std::string> texts = {"hello", "bye", "en", "US", "", "GB", "Hi", "Bye", "Hey", "Cheers"};
    std::vector<uint32_t> words = {0, 3, 2, 1, 2, 3, 4, 7, 8, 3, 5, 9, 10, 3, 6, 7, 10};
    std::vector<bool> isText(words.size(), true);
    isText[0] = isText[1] = isText[2] = false;
    return LangImage(words, texts, isText);
}

std::string Current() {
    char* name = nullptr;
    char* region = nullptr;
    Language_GetCurrent(&name, &region);
    std::string s = name ? std::string(name) + "/" + region : "none";
    MemoryManager::Free(name);
    MemoryManager::Free(region);
    return s;
}

TEST(LanguageTest, ReadsTheTableAndChoosesByNameAndRegion) {
    LangImage image = ThreeEnglishes();
    ASSERT_TRUE(image.Load());
    ASSERT_EQ(Language_Table().languages.size(), 3u);
    EXPECT_STREQ(Language_Table().entryNames[1], "bye");
    EXPECT_STREQ(Language_Table().languages[1].texts[0], "Hey");
    EXPECT_EQ(Current(), "en/US");
    Language_Select("en", "AU");
    EXPECT_EQ(Current(), "en/");  // the one without a region
    Language_Select("en", "GB");
    EXPECT_EQ(Current(), "en/GB");
    Language_Select("fr", "FR");
    EXPECT_EQ(Current(), "en/US");  // nothing of that name: language 0
    Language_Reset();
    EXPECT_EQ(Current(), "none");
}

TEST(LanguageTest, EmptyAndDamagedChunks) {
    // Two languages and no entries: an empty table.
    LangImage none({0, 2, 0}, {}, {false, false, false});
    ASSERT_TRUE(none.Load());
    EXPECT_TRUE(Language_Table().languages.empty());
    EXPECT_EQ(Language_Table().current, -1);
    // Counts that the chunk cannot hold are refused, not read.
    LangImage huge({0, 0x40000000, 0x40000000}, {}, {false, false, false});
    EXPECT_FALSE(huge.Load());
    EXPECT_TRUE(Language_Table().languages.empty());
    // A text offset past the file.
    LangImage outside({0, 1, 1, 9999, 9999, 9999, 9999}, {"x"}, {false, false, false, false, false, false, false});
    EXPECT_FALSE(outside.Load());
}

}  // namespace
