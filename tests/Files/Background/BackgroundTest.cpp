// The BGND chunk: backgrounds with and without their tileset block, and damaged entries.
#include <gtest/gtest.h>

#include "../Sprite/SpriteFixture.h"
#include "Files/Background/Background_Main.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Function/Function_Sprite.h"
#include "support/ValueMakers.h"

namespace {

using mbtest::BackgroundSpec;

// Fixture for BGND loads. It adds the chunk reader on top of the picture loading set-up and undoes
// the steps in reverse, so the backgrounds are freed and the reader unregistered while the base
// fixture is still up.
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
    // The region on the page is 64 x 32 but the full picture is 96 x 48. The two differ so that
    // the width and height checks below show which pair a background reports: the full one.
    std::vector<mbtest::TpagSpec> entries = {{.w = 64, .h = 32, .fullW = 96, .fullH = 48}};
    mbtest::AddTexturePages(W(), {{.image = {}, .width = 128, .height = 64}}, entries);
    BackgroundSpec plain{.name = "bg_sky", .transparent = true, .tpag = 0, .version = 1};
    // tileIds holds tileCount * framesPerTile = 4 * 2 = 8 ids, one run of frames after another.
    // The frame length of 5,000,000,000 does not fit in 32 bits, so a narrowed read would show.
    BackgroundSpec tiles{.name = "ts_ground", .tpag = 0, .tileWidth = 16, .tileHeight = 8, .tileSepX = 2,
                         .tileSepY = 1, .columns = 3, .framesPerTile = 2, .tileCount = 4, .collisionSprite = 5,
                         .frameLength = 1000000LL * 5000, .tileIds = {0, 1, 2, 3, 4, 5, 6, 7}};
    // The absent second entry still takes up index 1, so the tileset stays at index 2 and the
    // second "bg_sky" at index 3.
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
    // This entry was written with version 1 and reads back the values of a background without
    // tileset data: 0 for the tile size and -1 for the collision sprite.
    EXPECT_EQ(sky->tileWidth, 0);
    EXPECT_EQ(sky->collisionSprite, -1);
    const CBackground* ground = Background_Get(2);
    EXPECT_EQ(ground->frameLength, 5000000000LL);
    EXPECT_EQ(ground->collisionSprite, 5);
    // With 3 columns, tile 4 sits in column 1, row 1. The separation lies on both sides of a tile,
    // so the pitch is 16 + 2 * 2 = 20 across and 8 + 2 * 1 = 10 down, giving x = 22 and y = 11.
    EXPECT_EQ(ground->TileX(4), 20 * 1 + 2);
    EXPECT_EQ(ground->TileY(4), 10 * 1 + 1);
    // Frame 1 of tile 3 is id number 3 * 2 + 1 = 7. Tile 4 is one past the last of the four tiles
    // and gives -1.
    EXPECT_EQ(ground->TileId(3, 1), 7);
    EXPECT_EQ(ground->TileId(4, 0), -1);
    EXPECT_EQ(Background_Get(3)->width, 0);  // no texture entry
    std::vector<int32_t> ids;
    Background_ListIndices(&ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 2, 3}));
}

TEST_F(BackgroundTest, DamagedEntriesAreRefused) {
    for (uint32_t field : {16u, 48u}) {
        // Each round needs a new writer, otherwise the chunk added in the round before would still
        // be in it.
        m_writer = std::make_unique<mbtest::GameDataWriter>();
        mbtest::AddBackgroundChunk(W(), {{.name = "ts", .tileCount = 1, .tileIds = {0}}});
        std::vector<uint8_t> img = W().Build();
        // The word 4 bytes into the payload is the position of the first entry within the whole
        // image, so the field offset can be added to it directly.
        const uint32_t entry = mbtest::GetU32(img, W().Layout().chunkPayload.at("BGND") + 4);
        mbtest::PutU32(img, entry + field, 0x40000000u);  // texture entry or tile count far past the end
        EXPECT_FALSE(Load(img)) << field;
        EXPECT_NE(Error().find("Chunk BGND"), std::string::npos) << Error();
        Background_FreeAll();
    }
}

}  // namespace

namespace {

// tileset_get_info of a loaded tileset, with its animated tiles.
TEST_F(BackgroundTest, TilesetInfoListsOnlyAnimatedTiles) {
    mbtest::AddTexturePages(W(), {{.image = {}, .width = 64, .height = 64}}, {{.w = 64, .h = 64}});
    // 8 tiles, 4 frames each: tile 5 cycles 5, 6, 7; tile 0's row starts with 0; the rest show
    // only themselves.
    std::vector<int32_t> ids;
    for (int32_t t = 0; t < 8; ++t) {
        std::vector<int32_t> row = {t, t, t, t};
        if (t == 0) row = {0, 3, 3, 3};
        // The trailing 0 ends the cycle and is not a frame, which is why three frames are expected
        // for tile 5 below.
        if (t == 5) row = {5, 6, 7, 0};
        ids.insert(ids.end(), row.begin(), row.end());
    }
    BackgroundSpec tiles{.name = "ts", .tpag = 0, .tileWidth = 8, .tileHeight = 8, .columns = 8, .framesPerTile = 4,
                         .tileCount = 8, .frameLength = 66667, .tileIds = ids};
    mbtest::AddBackgroundChunk(W(), {tiles});
    std::vector<uint8_t> img = W().Build();
    ASSERT_TRUE(Load(img)) << Error();
    Function_Sprite_Register();
    // Looks a builtin up by name and calls its implementation directly with one number. The result
    // is set to undefined beforehand, so it has a valid kind even if the function writes nothing,
    // and the caller must free what comes back.
    auto call = [](const char* name, double arg) {
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index));
        const BuiltinFunctionEntry* entry = Function_GetEntryPointer(index);
        RValue result, argument = mbtest::Real(arg);
        RValue_SetUndefined(&result);
        RunningBuiltinScope running(entry);
        entry->implementation(result, nullptr, nullptr, 1, &argument);
        return result;
    };
    RValue name = call("tileset_get_name", 0);
    EXPECT_STREQ(RValue_GetText(&name), "ts");
    RValue_Free(&name);
    RValue none = call("tileset_get_name", -1);
    EXPECT_STREQ(RValue_GetText(&none), "<undefined>");
    RValue_Free(&none);
    EXPECT_EQ(call("tileset_get_info", -1).kind, VALUE_UNDEFINED);

    RValue info = call("tileset_get_info", 0);
    ASSERT_EQ(info.kind, VALUE_OBJECT);
    auto member = [](CManagedObject* o, const char* m) { return o->FindOrAddSlotByName(m); };
    // The stored 66667 is in microseconds and the script sees milliseconds: 66667 / 1000 = 66.667.
    EXPECT_DOUBLE_EQ(member(info.obj, "frame_length_ms")->val, 66.667);
    EXPECT_DOUBLE_EQ(member(info.obj, "tile_count")->val, 8);
    RValue* frames = member(info.obj, "frames");
    ASSERT_EQ(frames->kind, VALUE_OBJECT);
    RValue* five = member(frames->obj, "5");
    ASSERT_EQ(five->kind, VALUE_ARRAY);
    ASSERT_EQ(five->arr->length, 3);
    EXPECT_EQ(five->arr->items[2].val, 7);
    for (const char* absent : {"0", "3"}) {
        const RValue* m = member(frames->obj, absent);
        // FindOrAddSlotByName may make the slot it is asked for, so a tile that was left out can
        // show as no slot or as an undefined or unset one.
        EXPECT_TRUE(m == nullptr || m->kind == VALUE_UNDEFINED || m->kind == VALUE_UNSET) << absent;
    }
    // Freed last, because frames and five point into this object.
    RValue_Free(&info);
}

}  // namespace
