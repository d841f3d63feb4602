// The TGIN chunk: groups, their lists and look-ups, and damaged records.
#include <gtest/gtest.h>

#include "../Sprite/SpriteFixture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"

namespace {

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
    mbtest::AddTextureGroupChunk(W(), {{.name = "Default", .textures = {0, 1}, .sprites = {3, 4}},
                                       {.name = "Levels", .directory = "tex", .extension = ".png", .loadType = 1,
                                        .textures = {2}, .fonts = {1}},
                                       {.name = "__XQ__fallback", .textures = {}},
                                       {.name = "levels", .textures = {5}}});
    std::vector<uint8_t> img = W().Build();
    ASSERT_TRUE(Load(img)) << Error();
    ASSERT_EQ(TextureGroup_Count(), 4);
    const TextureGroup* d = TextureGroup_Get(0);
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
    EXPECT_TRUE(TextureGroup_Get(2)->IsInternal());
    EXPECT_FALSE(levels->IsInternal());
    EXPECT_EQ(TextureGroup_FindByTexture(2), levels);
    EXPECT_EQ(TextureGroup_FindByTexture(9), nullptr);
    EXPECT_EQ(TextureGroup_Get(4), nullptr);
    EXPECT_EQ(TextureGroup_FindByName("nothing"), nullptr);
}

TEST_F(TextureGroupTest, LaterVersionsAreIgnoredAndDamageIsRefused) {
    mbtest::AddTextureGroupChunk(W(), {{.name = "Default", .textures = {0}}}, 2);
    std::vector<uint8_t> img = W().Build();
    ASSERT_TRUE(Load(img)) << Error();
    EXPECT_EQ(TextureGroup_Count(), 0);

    m_writer = std::make_unique<mbtest::GameDataWriter>();
    mbtest::AddTextureGroupChunk(W(), {{.name = "Default", .textures = {0}}});
    img = W().Build();
    const uint32_t tgin = W().Layout().chunkPayload.at("TGIN");
    const uint32_t record = mbtest::GetU32(img, tgin + 8);
    const uint32_t list = mbtest::GetU32(img, record + 16);
    mbtest::PutU32(img, list, 0x10000000u);  // a texture list far longer than the file
    EXPECT_FALSE(Load(img));
    EXPECT_NE(Error().find("Chunk TGIN"), std::string::npos) << Error();
}

}  // namespace
