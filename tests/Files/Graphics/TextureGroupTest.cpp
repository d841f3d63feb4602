// The TGIN chunk: groups, their lists and look-ups, and damaged records.
#include <gtest/gtest.h>

#include "../Sprite/SpriteFixture.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "support/ImageWriters.h"

namespace {

// Adds a reader for the TGIN chunk to the picture-loading fixture for the length of one test. The
// reader goes in after the base set-up and comes out before the base tear-down. The group table is
// reached through free functions and not held by the fixture, so it has to be emptied here or its
// groups would still be there for the next test.
class TextureGroupTest : public spritetest::PictureLoadTest {
protected:
    void SetUp() override {
        PictureLoadTest::SetUp();
        TextureGroup_RegisterChunkReader();
    }
    void TearDown() override {
        TextureGroup_FreeAll();
        GameData_UnregisterChunkReader(GameData_Tag("TGIN"));
        PictureLoadTest::TearDown();
    }
};

TEST_F(TextureGroupTest, GroupsAndLookups) {
    // "Levels" and "levels" differ only in letter case and sit at positions 1 and 3, so the
    // look-up below can show which one wins.
    mbtest::AddTextureGroupChunk(W(), {{.name = "Default", .textures = {0, 1}, .sprites = {3, 4}},
                                       {.name = "Levels", .directory = "tex", .extension = ".png", .loadType = 1,
                                        .textures = {2}, .fonts = {1}},
                                       {.name = "__XQ__fallback", .textures = {}},
                                       {.name = "levels", .textures = {5}}});
    std::vector<uint8_t> img = W().Build();
    ASSERT_TRUE(Load(img)) << Error();
    ASSERT_EQ(TextureGroup_Count(), 4);
    const TextureGroup* d = TextureGroup_Get(0);
    // A group written without a load type counts as loaded straight away, while "Levels" with load
    // type 1 starts at 0.
    EXPECT_EQ(d->loaded, 1);
    EXPECT_EQ(d->textures, (std::vector<int32_t>{0, 1}));
    ASSERT_EQ(d->spriteCount, 2);
    EXPECT_EQ(TextureGroup_ListId(d->spriteIds, 1), 4);
    int32_t index = -1;
    const TextureGroup* levels = TextureGroup_FindByName("LEVELS", &index);
    EXPECT_EQ(index, 1);  // letter case aside, the first in table order
    EXPECT_EQ(levels->loaded, 0);
    EXPECT_STREQ(levels->directory, "tex");
    EXPECT_STREQ(levels->extension, ".png");
    // The "__XQ__" prefix of the name is what marks a group as internal.
    EXPECT_TRUE(TextureGroup_Get(2)->IsInternal());
    EXPECT_FALSE(levels->IsInternal());
    EXPECT_EQ(TextureGroup_FindByTexture(2), levels);
    EXPECT_EQ(TextureGroup_FindByTexture(9), nullptr);
    // Four groups use indices 0 to 3, so 4 is the first index out of range and gives null.
    EXPECT_EQ(TextureGroup_Get(4), nullptr);
    EXPECT_EQ(TextureGroup_FindByName("nothing"), nullptr);
}

TEST_F(TextureGroupTest, LaterVersionsAreIgnoredAndDamageIsRefused) {
    mbtest::AddTextureGroupChunk(W(), {{.name = "Default", .textures = {0}}}, 2);
    std::vector<uint8_t> img = W().Build();
    ASSERT_TRUE(Load(img)) << Error();
    EXPECT_EQ(TextureGroup_Count(), 0);

    // A new writer starts an empty image; the old one already holds the chunk of the later
    // version.
    m_writer = std::make_unique<mbtest::GameDataWriter>();
    mbtest::AddTextureGroupChunk(W(), {{.name = "Default", .textures = {0}}});
    img = W().Build();
    // The walk to the list takes three steps: the payload holds the first record's offset at +8,
    // the record holds its texture list's offset at +16, and the list begins with its count.
    const uint32_t tgin = W().Layout().chunkPayload.at("TGIN");
    const uint32_t record = mbtest::GetU32(img, tgin + 8);
    const uint32_t list = mbtest::GetU32(img, record + 16);
    mbtest::PutU32(img, list, 0x10000000u);  // a texture list far longer than the file
    EXPECT_FALSE(Load(img));
    EXPECT_NE(Error().find("Chunk TGIN"), std::string::npos) << Error();
}

// Each damage to the group table is refused with the chunk and what is wrong named, and the game
// is left without groups.
TEST_F(TextureGroupTest, DamagedGroupTablesAreRefusedWithTheirReason) {
    // The lambdas capture nothing, so a plain function pointer can hold them. Each gets the image,
    // the offset of the chunk's payload and the offset of the first group record.
    struct Damage {
        const char* what;
        void (*apply)(std::vector<uint8_t>& img, uint32_t tgin, uint32_t record);
        const char* reason;
    };
    const Damage damages[] = {
        {"group count", [](std::vector<uint8_t>& img, uint32_t tgin, uint32_t) { mbtest::PutU32(img, tgin + 4, 0x01000000u); },
         "texture groups do not fit"},
        {"record offset", [](std::vector<uint8_t>& img, uint32_t tgin, uint32_t) {
             // The offset itself lies inside the file, but only 8 bytes follow it. A record
             // reaches at least to its tileset field at +28, so it cannot fit.
             mbtest::PutU32(img, tgin + 8, static_cast<uint32_t>(img.size()) - 8);
         }, "texture group record at"},
        {"name offset", [](std::vector<uint8_t>& img, uint32_t, uint32_t record) {
             mbtest::PutU32(img, record, static_cast<uint32_t>(img.size()) + 10);
         }, "texture group name: text offset"},
        {"sprite count", [](std::vector<uint8_t>& img, uint32_t, uint32_t record) {
             // This follows the offset at +20 and damages the count at the head of the list; the
             // tileset case below damages the offset itself.
             mbtest::PutU32(img, mbtest::GetU32(img, record + 20), 0x10000000u);
         }, "texture group sprite list at"},
        {"tileset list offset", [](std::vector<uint8_t>& img, uint32_t, uint32_t record) {
             // Two bytes before the end leaves no room even for the list's four-byte count.
             mbtest::PutU32(img, record + 28, static_cast<uint32_t>(img.size()) - 2);
         }, "texture group tileset list"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        // Each case needs an image of its own, or the damage of earlier cases would add up and
        // hide which one was refused.
        m_writer = std::make_unique<mbtest::GameDataWriter>();
        mbtest::AddTextureGroupChunk(W(), {{.name = "Levels", .loadType = 1, .textures = {0}, .sprites = {1}, .tilesets = {2}}});
        std::vector<uint8_t> img = W().Build();
        const uint32_t tgin = W().Layout().chunkPayload.at("TGIN");
        // The record offset is read before the call, so the case that overwrites that very field
        // still receives the undamaged value.
        d.apply(img, tgin, mbtest::GetU32(img, tgin + 8));
        EXPECT_FALSE(Load(img));
        EXPECT_NE(Error().find("Chunk TGIN"), std::string::npos) << Error();
        EXPECT_NE(Error().find(d.reason), std::string::npos) << Error();
        EXPECT_EQ(TextureGroup_Count(), 0);
    }
}

}  // namespace

namespace {

// Adds the TXTR reader on top of the TGIN one, so that one load reads both groups and pages.
// Tear-down removes only its own reader and leaves the groups and the TGIN reader to the base
// class.
class TexturePagesTest : public TextureGroupTest {
protected:
    void SetUp() override {
        TextureGroupTest::SetUp();
        Texture_RegisterChunkReader();
    }
    void TearDown() override {
        GameData_UnregisterChunkReader(GameData_Tag("TXTR"));
        TextureGroupTest::TearDown();
    }
};

// Pages are registered as textures; the entries and the groups then name texture ids.
TEST_F(TexturePagesTest, PagesBecomeTexturesAndTheirUsersFollow) {
    const std::vector<uint8_t> png = mbtest::EncodePng(8, 4, mbtest::GradientRgba(8, 4, true));
    // The lists hold page numbers at this point: page 1 for "Default" and page 0 for the internal
    // group. Loading replaces them with texture ids.
    mbtest::AddTextureGroupChunk(W(), {{.name = "Default", .textures = {1}}, {.name = "__XQ__inner", .textures = {0}}});
    // Page 0 carries a PNG, while page 1 has only a size. The third entry names page 7 although
    // there are just two pages.
    mbtest::AddTexturePages(W(), {{.image = png, .width = 8, .height = 4}, {.image = {}, .width = 32, .height = 16}},
                            {{.w = 8, .h = 4, .page = 0}, {.w = 4, .h = 4, .page = 1}, {.w = 1, .h = 1, .page = 7}});
    std::vector<uint8_t> img = W().Build();
    ASSERT_TRUE(Load(img)) << Error();
    const int32_t stored = Texture_PageTexture(0), onDemand = Texture_PageTexture(1);
    ASSERT_TRUE(Texture_IsValid(stored));
    ASSERT_TRUE(Texture_IsValid(onDemand));
    EXPECT_EQ(Texture_PageTexture(2), -1);
    // Loading rewrites the entries inside the image buffer, so they are read back from there; the
    // buffer must stay alive and unmoved while they are in use.
    auto entry = [&](int i) { return reinterpret_cast<const TexturePageEntry*>(img.data() + mbtest::TpagEntryOffset(W(), i)); };
    EXPECT_EQ(entry(0)->texture, stored);
    EXPECT_EQ(entry(1)->texture, onDemand);
    EXPECT_EQ(entry(2)->texture, 7);  // names no page: left as it was
    EXPECT_EQ(TextureGroup_Get(0)->textures, (std::vector<int32_t>{onDemand}));
    // A page that is not stored has the record's size and no GPU texture yet.
    CTexture* t = Texture_Get(onDemand, true);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width, 32);
    EXPECT_EQ(t->texture, nullptr);
    // The page learns its group from the group's list: page 1 is in group 0, and page 0 is in the
    // group whose name makes it internal.
    EXPECT_EQ(t->groupIndex, 0);
    EXPECT_TRUE(Texture_Get(stored, true)->internalGroup);
    // Freeing a page keeps its slot; its group is no longer all loaded.
    Texture_Free(onDemand);
    EXPECT_TRUE(Texture_IsValid(onDemand));
    EXPECT_EQ(TextureGroup_Get(0)->loaded, 0);
}

}  // namespace
