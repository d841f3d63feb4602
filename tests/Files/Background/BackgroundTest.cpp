// The BGND chunk: backgrounds with and without their tileset block, and damaged entries.
#include <gtest/gtest.h>

#include "../Sprite/SpriteFixture.h"
#include "Files/Background/Background_Main.h"

namespace {

using mbtest::BackgroundSpec;

class BackgroundTest : public spritetest::PictureLoadTest {
protected:
    void SetUp() override {
        PictureLoadTest::SetUp();
        Background_RegisterChunkReader();
    }
    void TearDown() override {
        Background_FreeAll();
        GameData_UnregisterChunkReader(GameData_Tag("BGND"));
        PictureLoadTest::TearDown();
    }
};

TEST_F(BackgroundTest, EntriesAndTilesets) {
    std::vector<mbtest::TpagSpec> entries = {{.w = 64, .h = 32, .fullW = 96, .fullH = 48}};
    mbtest::AddTexturePages(W(), {{.image = {}, .width = 128, .height = 64}}, entries);
    BackgroundSpec plain{.name = "bg_sky", .transparent = true, .tpag = 0, .version = 1};
    BackgroundSpec tiles{.name = "ts_ground", .tpag = 0, .tileWidth = 16, .tileHeight = 8, .tileSepX = 2,
                         .tileSepY = 1, .columns = 3, .framesPerTile = 2, .tileCount = 4, .collisionSprite = 5,
                         .frameLength = 1000000LL * 5000, .tileIds = {0, 1, 2, 3, 4, 5, 6, 7}};
    mbtest::AddBackgroundChunk(W(), {plain, {.present = false}, tiles, {.name = "bg_sky"}});
    std::vector<uint8_t> img = W().Build();
    ASSERT_TRUE(Load(img)) << Error();
    ASSERT_EQ(Background_Count(), 4);
    EXPECT_FALSE(Background_Exists(1));
    EXPECT_STREQ(Background_GetName(1), "<undefined>");
    EXPECT_EQ(Background_Find("bg_sky"), 0);  // the first of two
    EXPECT_EQ(Background_Find("BG_SKY"), -1);
    const CBackground* sky = Background_Get(0);
    EXPECT_EQ(sky->width, 96);
    EXPECT_EQ(sky->height, 48);
    EXPECT_TRUE(sky->transparent);
    EXPECT_EQ(sky->tileWidth, 0);
    EXPECT_EQ(sky->collisionSprite, -1);
    const CBackground* ground = Background_Get(2);
    EXPECT_EQ(ground->frameLength, 5000000000LL);
    EXPECT_EQ(ground->collisionSprite, 5);
    EXPECT_EQ(ground->TileX(4), 20 * 1 + 2);
    EXPECT_EQ(ground->TileY(4), 10 * 1 + 1);
    EXPECT_EQ(ground->TileId(3, 1), 7);
    EXPECT_EQ(ground->TileId(4, 0), -1);
    EXPECT_EQ(Background_Get(3)->width, 0);  // no texture entry
    std::vector<int32_t> ids;
    Background_ListIndices(&ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 2, 3}));
}

TEST_F(BackgroundTest, DamagedEntriesAreRefused) {
    for (uint32_t field : {16u, 48u}) {
        m_writer = std::make_unique<mbtest::GameDataWriter>();
        mbtest::AddBackgroundChunk(W(), {{.name = "ts", .tileCount = 1, .tileIds = {0}}});
        std::vector<uint8_t> img = W().Build();
        const uint32_t entry = mbtest::GetU32(img, W().Layout().chunkPayload.at("BGND") + 4);
        mbtest::PutU32(img, entry + field, 0x40000000u);  // texture entry or tile count far past the end
        EXPECT_FALSE(Load(img)) << field;
        EXPECT_NE(Error().find("Chunk BGND"), std::string::npos) << Error();
        Background_FreeAll();
    }
}

}  // namespace
