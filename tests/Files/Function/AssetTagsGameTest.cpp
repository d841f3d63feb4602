// The asset tag built-ins in a whole game whose file carries a TAGS chunk: tags read from the
// file, found by asset and by tag, and added, removed, tested and cleared at run time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Tags/TagManager.h"
#include "support/CallTable.h"
#include "support/GameDataWriter.h"
#include "support/ScriptGame.h"

namespace {

using calltable::N;
using calltable::S;
using calltable::V;

// A TAGS chunk: every distinct name once, then one entry {key, count, names} per asset.
class TagsChunk : public mbtest::ChunkBuilder {
public:
    using Asset = std::pair<uint32_t, std::vector<std::string>>;
    TagsChunk(std::vector<std::string> names, std::vector<Asset> assets)
        : ChunkBuilder("TAGS"), m_names(std::move(names)), m_assets(std::move(assets)) {}
    void Prepare(mbtest::GameDataWriter& w) override {
        for (const std::string& n : m_names) w.AddString(n);
    }
    uint32_t Size(const mbtest::GameDataWriter&) const override {
        uint32_t size = 12 + 4 * static_cast<uint32_t>(m_names.size() + m_assets.size());
        for (const Asset& a : m_assets) size += 8 + 4 * static_cast<uint32_t>(a.second.size());
        return size;
    }
    void Emit(mbtest::GameDataWriter& w, std::vector<uint8_t>& img, uint32_t at) override {
        uint32_t p = at;
        auto put = [&](uint32_t v) {
            std::memcpy(&img[p], &v, 4);
            p += 4;
        };
        put(1);
        put(static_cast<uint32_t>(m_names.size()));
        for (const std::string& n : m_names) put(w.TextOffset(n));
        put(static_cast<uint32_t>(m_assets.size()));
        uint32_t entry = p + 4 * static_cast<uint32_t>(m_assets.size());
        for (const Asset& a : m_assets) {
            put(entry);
            entry += 8 + 4 * static_cast<uint32_t>(a.second.size());
        }
        for (const Asset& a : m_assets) {
            put(a.first);
            put(static_cast<uint32_t>(a.second.size()));
            for (const std::string& t : a.second) put(w.TextOffset(t));
        }
    }

private:
    std::vector<std::string> m_names;
    std::vector<Asset> m_assets;
};

constexpr uint32_t kObject0 = 0, kRoom0 = 3u << 24;

mbtest::ScriptGame TaggedGame() {
    mbtest::ScriptGame game;
    game.extraChunks = [](mbtest::GameDataWriter& w) {
        w.AddChunk(std::make_unique<TagsChunk>(std::vector<std::string>{"enemy", "boss", "level"},
                                               std::vector<TagsChunk::Asset>{{kObject0, {"enemy", "boss"}}, {kRoom0, {"level"}}}));
    };
    return game;
}

TEST(AssetTagsGame, FileTagsFoundAndChangedAtRunTime) {
    mbtest::ScriptGame game = TaggedGame();
    const std::vector<calltable::Call> calls = {
        {"", "asset_get_tags", {S("obj_script")}, "[ \"enemy\",\"boss\" ]"},
        {"", "asset_get_tags", {N(3 - 3), N(0)}, "[ \"enemy\",\"boss\" ]"},
        {"", "asset_get_tags", {S("rm_script")}, "[ \"level\" ]"},
        {"", "asset_get_tags", {S("no_such_asset")}, "[  ]"},
        {"", "asset_has_tags", {S("obj_script"), S("boss")}, "1"},
        {"", "asset_has_tags", {S("obj_script"), S("level")}, "0"},
        {"", "asset_has_tags", {S("obj_script"), S("never_seen")}, "0"},
        {"", "asset_has_any_tag", {S("rm_script"), S("level")}, "1"},
        {"", "asset_has_any_tag", {S("rm_script"), S("never_seen")}, "0"},
        {"", "tag_get_assets", {S("level")}, "[ \"rm_script\" ]"},
        {"", "tag_get_assets", {S("never_seen")}, "[  ]"},
        {"ids", "tag_get_asset_ids", {S("enemy"), N(-1)}},
        {"", "array_length", {V("ids")}, "1"},
        {"", "tag_get_asset_ids", {S("enemy"), N(3)}, "[  ]"},
        // Adding: a name new to the game is interned; a tag already there is not added twice.
        {"", "asset_add_tags", {S("rm_script"), S("fresh")}, "1"},
        {"", "asset_add_tags", {S("rm_script"), S("fresh")}, "0"},
        {"", "asset_add_tags", {S("rm_script"), S("")}, "0"},
        {"", "asset_get_tags", {S("rm_script")}, "[ \"level\",\"fresh\" ]"},
        {"", "tag_get_assets", {S("fresh")}, "[ \"rm_script\" ]"},
        {"", "asset_remove_tags", {S("rm_script"), S("level")}, "1"},
        {"", "asset_remove_tags", {S("rm_script"), S("level")}, "0"},
        {"", "asset_get_tags", {S("rm_script")}, "[ \"fresh\" ]"},
        {"", "asset_clear_tags", {S("rm_script")}, "1"},
        {"", "asset_get_tags", {S("rm_script")}, "[  ]"},
        {"", "asset_has_any_tag", {S("rm_script"), S("fresh")}, "0"},
        // An asset without any entry.
        {"", "asset_clear_tags", {N(5), N(0)}, "0"},
        {"", "asset_add_tags", {N(-1), S("x"), N(0)}, "0"},
        {"", "asset_add_tags", {N(2), S("x"), N(1)}, "1"},
        {"", "asset_get_tags", {N(2), N(1)}, "[ \"x\" ]"},
    };
    calltable::Append(game.Create(), calls);
    calltable::Check(game.Run(mbtest::GameRunOptions().Frames(1)), calls);
}

TEST(AssetTagsGame, NumberWithoutTypeIsRefused) {
    mbtest::ScriptGame game = TaggedGame();
    game.Create().Call("x", "asset_add_tags", {N(0), S("t")}).Say("survived");
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(1));
    EXPECT_TRUE(r.Logged("asset_add_tags() - asset type argument is required"));
    EXPECT_FALSE(r.Logged("> survived"));
}

// A chunk whose asset list claims more entries than it holds, or whose entry claims more tags
// than the file holds, is refused before anything is read past it: the game does not start.
TEST(AssetTagsGame, DamagedChunkIsRefused) {
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
        {"asset count", {1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x0F}},
        {"name count", {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"short", {1, 0}},
        // One asset entry at offset 0 of the file: its tag count is the file length, four times
        // more words than the file holds.
        {"tag count", {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& [what, payload] : cases) {
        mbtest::ScriptGame game;
        game.extraChunks = [payload = payload](mbtest::GameDataWriter& w) { w.AddRawChunk("TAGS", payload); };
        game.Create().Say("started");
        const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(1));
        EXPECT_FALSE(r.Logged("> started")) << what;
        EXPECT_TRUE(r.Logged("TAGS")) << what;
    }
}

}  // namespace

namespace {

// The dump of the tag tables: every known name with its address, then every tagged asset as its
// key and its names joined with commas, cut at the join's limit.
TEST(AssetTags, DumpListsTheNamesAndEveryTaggedAsset) {
    TagManager::FreeAll();
    const char* enemy[] = {"enemy", "boss"};
    ASSERT_TRUE(TagManager::AddTags(3, 1, enemy, 2));
    std::vector<std::string> many(600, "");
    std::vector<const char*> names;
    for (size_t i = 0; i < many.size(); ++i) {
        many[i] = "tag" + std::to_string(i);
        names.push_back(many[i].c_str());
    }
    ASSERT_TRUE(TagManager::AddTags(7, 0, names.data(), static_cast<int32_t>(names.size())));
    TextBufferConsole out;
    TagManager::Dump(out);
    TagManager::FreeAll();

    std::vector<std::string> lines;
    std::istringstream text(out.Text());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2 + 602 + 2u);
    EXPECT_EQ(lines[0], "--- all tag names ----");
    std::vector<std::string> known;
    const std::regex named("[0-9a-f]+: (.*)");
    for (size_t i = 1; i <= 602; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, named)) << lines[i];
        known.push_back(m[1]);
    }
    EXPECT_EQ(std::count(known.begin(), known.end(), "boss"), 1);
    EXPECT_EQ(std::count(known.begin(), known.end(), "tag599"), 1);
    EXPECT_EQ(lines[603], "--- all asset tags ----");
    std::vector<std::string> assets(lines.begin() + 604, lines.end());
    std::sort(assets.begin(), assets.end());
    EXPECT_EQ(assets[0], "1000003:enemy,boss");
    ASSERT_EQ(assets[1].rfind("7:tag0,tag1,", 0), 0u) << assets[1];
    EXPECT_EQ(assets[1].size(), 2 + TagManager::kJoinedTagsMax) << "joined up to the limit, then cut";
}

}  // namespace
