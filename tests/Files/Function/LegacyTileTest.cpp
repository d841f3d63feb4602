// The single-tile built-ins on a room made by hand: tiles made, read, changed and destroyed by
// element id, their defaults for ids that name no tile, and their count messages.
#include <string>

#include "BuiltinFixture.h"
#include "Files/Base/Console.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"

namespace {

using fntest::Value;

// Single tiles are created through the built-ins on a named layer of a hand-made room, then read,
// changed and destroyed by element id. Results are checked as text and, where text can't tell
// success from failure, against the element and layer objects themselves. Console output is
// gathered in g_log through a callback installed for each test.
std::string g_log;

class LegacyTileTest : public fntest::BuiltinFixture {
protected:
    void SetUp() override {
        BuiltinFixture::SetUp();
        InitLayerFunctions();
        Layer_ResetIds();
        room = new CRoom();
        Room_SetCurrent(room);
        g_log.clear();
        Console_SetLogCallback([](const char* line) { g_log += line; });
        tiles = Layer_Create(room, 0.0f, "Tiles", false);
    }
    // The callback and current room are cleared before the room is deleted, so neither global
    // refers to this test's objects afterwards.
    void TearDown() override {
        Console_SetLogCallback(nullptr);
        Room_SetCurrent(nullptr);
        delete room;
        Layer_ResetIds();
        BuiltinFixture::TearDown();
    }
    // Makes a tile at 10, 20 with sprite 3 and the region 1, 2, 16, 8, and returns its element id
    // as a plain number. The layer is found by name, so SetUp must have made Tiles first; a failed
    // creation would come back as -1.
    int32_t NewTile() {
        return static_cast<int32_t>(Call("layer_tile_create", {"Tiles", 10, 20, 3, 1, 2, 16, 8}).v.val);
    }
    CRoom* room = nullptr;
    CLayer* tiles = nullptr;
};

TEST_F(LegacyTileTest, ANewTileIsVisibleAtFullScaleAndItsFieldsReadBack) {
    const int32_t id = NewTile();
    // Stops the test on the -1 of a failed creation, before the id is used for a lookup.
    ASSERT_GE(id, 0);
    const CLayerElement* e = Layer_FindElement(room, id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, kLayerElement_Tile);
    EXPECT_TRUE(e->runtimeBuilt);
    struct Case {
        const char* getter;
        const char* value;
    };
    const Case fresh[] = {
        {"layer_tile_get_sprite", "3"},  {"layer_tile_get_x", "10"},      {"layer_tile_get_y", "20"},
        {"layer_tile_get_xscale", "1"},  {"layer_tile_get_yscale", "1"},  {"layer_tile_get_blend", "4294967295"},
        {"layer_tile_get_alpha", "1"},   {"layer_tile_get_visible", "1"}, {"layer_tile_get_region", "[1, 2, 16, 8]"},
    };
    for (const Case& c : fresh) EXPECT_EQ(S(c.getter, {id}), c.value) << c.getter;

    struct Set {
        const char* setter;
        std::vector<Value> args;
        const char* getter;
        const char* value;
    };
    // The rows share one tile and run in order. Visibility treats 0.5 as true, unlike the flip
    // argument of tile_set_flip, and the blend 0x00FF00 reads back in decimal as 65280.
    const Set sets[] = {
        {"layer_tile_change", {id, 9}, "layer_tile_get_sprite", "9"},
        {"layer_tile_x", {id, 1.5}, "layer_tile_get_x", "1.5"},
        {"layer_tile_y", {id, -4}, "layer_tile_get_y", "-4"},
        {"layer_tile_xscale", {id, 2}, "layer_tile_get_xscale", "2"},
        {"layer_tile_yscale", {id, 0.5}, "layer_tile_get_yscale", "0.5"},
        {"layer_tile_blend", {id, 0x00FF00}, "layer_tile_get_blend", "65280"},
        {"layer_tile_alpha", {id, 0.25}, "layer_tile_get_alpha", "0.25"},
        {"layer_tile_visible", {id, 0}, "layer_tile_get_visible", "0"},
        {"layer_tile_visible", {id, 0.5}, "layer_tile_get_visible", "1"},
        {"layer_tile_region", {id, 16, 32, 8, 8}, "layer_tile_get_region", "[16, 32, 8, 8]"},
    };
    for (const Set& c : sets) {
        // Setters return -1 on success too, so the getter that follows is the real check.
        EXPECT_EQ(S(c.setter, c.args), "-1") << c.setter;
        EXPECT_EQ(S(c.getter, {id}), c.value) << c.setter;
    }
}

TEST_F(LegacyTileTest, IdsThatNameNoTileGiveEachBuiltInsDefaultAndChangeNothing) {
    auto* sprite = LayerPool_AllocSpriteElement();
    const int32_t spriteId = Layer_AddElement(room, tiles, sprite);
    const int32_t tileId = NewTile();
    struct Case {
        const char* getter;
        const char* missing;
    };
    // The defaults differ by field: scales fall back to 1, the sprite and region to -1, and the
    // others to 0. The region's default is a plain number, not an array, so callers can't index it
    // unchecked.
    const Case cases[] = {
        {"layer_tile_get_sprite", "-1"}, {"layer_tile_get_x", "0"},       {"layer_tile_get_y", "0"},
        {"layer_tile_get_xscale", "1"},  {"layer_tile_get_yscale", "1"},  {"layer_tile_get_blend", "0"},
        {"layer_tile_get_alpha", "0"},   {"layer_tile_get_visible", "0"}, {"layer_tile_get_region", "-1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(S(c.getter, {999}), c.missing) << c.getter;
        // An element of another kind must act like an unknown id, so a tile getter may not read
        // fields from a sprite element.
        EXPECT_EQ(S(c.getter, {spriteId}), c.missing) << c.getter << " on a sprite element";
    }
    EXPECT_EQ(S("layer_tile_xscale", {spriteId, 2}), "-1");
    // The setter's -1 says nothing about whether it wrote, so the sprite's own scale is read
    // directly.
    EXPECT_EQ(sprite->xscale, 1.0f);

    // One argument: any element of the room; with a layer: only a tile of that layer.
    EXPECT_EQ(S("layer_tile_exists", {spriteId}), "1");
    EXPECT_EQ(S("layer_tile_exists", {999}), "0");
    EXPECT_EQ(S("layer_tile_exists", {"Tiles", tileId}), "1");
    // The layer is found despite the lower-case name, so the 0 comes from the element not being a
    // tile.
    EXPECT_EQ(S("layer_tile_exists", {"tiles", spriteId}), "0");
    EXPECT_EQ(S("layer_tile_exists", {"Other", tileId}), "0");

    // Destroying takes any kind of element.
    EXPECT_EQ(S("layer_tile_destroy", {spriteId}), "-1");
    EXPECT_EQ(Layer_FindElement(room, spriteId), nullptr);
    // Just the tile made above is left, so destroying the sprite also updated the layer's count.
    EXPECT_EQ(tiles->count, 1);
}

TEST_F(LegacyTileTest, CreationOnAMissingLayerLogsAndUsesNoIdAndAutomaticLayersGoWithTheirLastTile) {
    const int32_t before = NewTile();
    EXPECT_EQ(S("layer_tile_create", {"Nowhere", 0, 0, 0, 0, 0, 1, 1}), "-1");
    EXPECT_EQ(g_log, "layer_tile_create() - could not find specified layer in current room\n");
    // The id follows directly on the first tile's, so the failed creation between them used none
    // up.
    EXPECT_EQ(NewTile(), before + 1);

    CLayer* automatic = Layer_CreateAtDepth(room, 50.0f);
    // The id is copied now because the layer goes away with its last tile, after which the pointer
    // must not be read.
    const int32_t automaticId = automatic->id;
    const int32_t id =
        static_cast<int32_t>(Call("layer_tile_create", {automaticId, 0, 0, 0, 0, 0, 1, 1}).v.val);
    Call("layer_tile_destroy", {id});
    EXPECT_EQ(Room_FindLayer(room, automaticId), nullptr);
    // These are the two tiles on the named layer; before + 1 is the one made by the id check
    // above.
    Call("layer_tile_destroy", {before});
    Call("layer_tile_destroy", {before + 1});
    EXPECT_EQ(Room_FindLayer(room, tiles->id), tiles) << "a named layer stays when emptied";
    EXPECT_EQ(tiles->count, 0);
}

TEST_F(LegacyTileTest, WrongArgumentCountsRaiseTheirMessages) {
    struct Case {
        const char* name;
        std::vector<Value> args;
        const char* message;
    };
    // The accepted counts are one or two for exists, eight for create and five for region. The
    // shared field built-ins, such as layer_tile_x, put their name in double quotes inside the
    // message, while the others don't.
    const Case cases[] = {
        {"layer_tile_exists", {1, 2, 3}, "layer_tile_exists() - takes one or two parameters"},
        {"layer_tile_create", {1, 2, 3, 4, 5, 6, 7, 8, 9}, "layer_tile_create() - wrong number of arguments"},
        {"layer_tile_destroy", {1, 2}, "layer_tile_destroy() - wrong number of arguments"},
        {"layer_tile_region", {1, 2, 3, 4, 5, 6}, "layer_tile_region() - wrong number of arguments"},
        {"layer_tile_get_region", {1, 2}, "layer_tile_get_region() - wrong number of arguments"},
        {"layer_tile_x", {1, 2, 3}, "\"layer_tile_x\"() - wrong number of arguments"},
        {"layer_tile_visible", {1, 2, 3}, "\"layer_tile_visible\"() - wrong number of arguments"},
        {"layer_tile_get_blend", {1, 2}, "\"layer_tile_get_blend\"() - wrong number of arguments"},
    };
    for (const Case& c : cases) EXPECT_EQ(Raises(c.name, c.args), c.message) << c.name;
}

}  // namespace
