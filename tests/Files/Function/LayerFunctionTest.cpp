// The layer, tilemap and tile built-ins on a room made by hand: results, messages and what they
// change in the room's layers.
#include <string>

#include "BuiltinFixture.h"
#include "Files/Base/Console.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"

namespace {

using fntest::Value;

// These tests call layer, tilemap and tile built-ins by name on a hand-made current room, then
// compare the shown result, the raised message, the logged text or the room's own layer objects. S
// gives a result as text, Raises gives the error message, and Call keeps the value for later
// calls. Console lines gather in g_log, which Logged() empties, so a log check covers just what
// was written since the previous one. Layer ids, the current room, the console callback and forced
// depth are shared state that outlives a single test, so set-up starts them afresh.
std::string g_log;

class LayerFunctionTest : public fntest::BuiltinFixture {
protected:
    // The base set-up runs first, then the layer built-ins are registered. Ids and forced depth
    // are reset before the room exists, so that nothing from an earlier test shapes its layers.
    void SetUp() override {
        BuiltinFixture::SetUp();
        InitLayerFunctions();
        Layer_ResetIds();
        Layer_DepthForced = false;
        Layer_ForcedDepth = 0;
        room = new CRoom();
        Room_SetCurrent(room);
        g_log.clear();
        // A lambda without captures converts to a plain function pointer, which is why the log is
        // a namespace variable and not a member. No separator is added, so the newlines in the
        // expected texts come from the messages themselves.
        Console_SetLogCallback([](const char* line) { g_log += line; });
    }
    // The callback and the current room are cleared before the room is deleted, so no global is
    // left pointing at it. The base fixture is taken down last, mirroring set-up.
    void TearDown() override {
        Console_SetLogCallback(nullptr);
        Room_SetCurrent(nullptr);
        delete room;
        Layer_ResetIds();
        BuiltinFixture::TearDown();
    }
    // The swap returns the gathered text and leaves the log empty in one step, so a second call
    // straight after gives an empty string.
    std::string Logged() {
        std::string s;
        s.swap(g_log);
        return s;
    }
    CRoom* room = nullptr;
};

TEST_F(LayerFunctionTest, LayersAreFoundByNameWithoutCaseAndByIdOrReference) {
    CLayer* a = Layer_Create(room, 100.0f, "Ground", false);
    Layer_Create(room, 100.0f, "ground", false);  // same name, later: never found by name
    // It takes the same depth as the two named layers, so its absence from both lists below comes
    // from being automatic and not from its depth.
    Layer_CreateAtDepth(room, 100.0f);            // automatic: not listed by depth
    EXPECT_EQ(S("layer_get_id", {"GROUND"}), "ref layer " + std::to_string(a->id));
    EXPECT_EQ(S("layer_get_id", {"none"}), "ref layer -1");
    EXPECT_EQ(S("layer_exists", {a->id}), "1");
    EXPECT_EQ(S("layer_exists", {"Ground"}), "1");
    EXPECT_EQ(S("layer_exists", {999}), "0");
    EXPECT_EQ(S("layer_get_id_at_depth", {100}),
              "[ref layer " + std::to_string(a->id) + ", ref layer " + std::to_string(a->id + 1) + "]");
    // A depth without layers gives an array holding -1, not an empty array, so a caller can't test
    // the length to learn that nothing was found.
    EXPECT_EQ(S("layer_get_id_at_depth", {5}), "[-1]");
    EXPECT_EQ(S("layer_get_all"), "[" + std::to_string(a->id) + ", " + std::to_string(a->id + 1) + "]");
    EXPECT_EQ(S("layer_get_depth", {"nothing"}), "-1");
    // The log was empty at the start, so this exact match also shows that the failed lookups by
    // name, id and depth above wrote nothing.
    EXPECT_EQ(Logged(), "layer_get_depth() - layer not found in current room\n");
}

TEST_F(LayerFunctionTest, CreatedLayersAreNamedAfterTheirIdAndStandInDepthOrder) {
    const Value first = Call("layer_create", {200});
    const Value second = Call("layer_create", {-50, "Front"});
    // An assertion that stops the test, because the next lines index into the list.
    ASSERT_EQ(room->layers.size(), 2u);
    // Lower depths stand first: -50 takes index 0 and 200 takes index 1.
    EXPECT_EQ(Layer_GetByIndex(room, 0)->name, "Front");
    const int32_t id = Layer_GetByIndex(room, 1)->id;
    char expected[32];
    // The id is written in lower-case hexadecimal without padding, so id 26 would give _layer_1a.
    std::snprintf(expected, sizeof expected, "'_layer_%x'", static_cast<unsigned>(id));
    EXPECT_EQ(S("layer_get_name", {first}), expected);
    EXPECT_EQ(S("layer_get_depth", {second}), "-50");
    // A new depth re-sorts the layer.
    Call("layer_depth", {"Front", 300});
    // Depth 300 is now beyond the other layer's 200, so Front has gone from index 0 to index 1.
    EXPECT_EQ(Layer_GetByIndex(room, 1)->name, "Front");
    Call("layer_destroy", {first});
    EXPECT_EQ(room->layers.size(), 1u);
    EXPECT_EQ(Raises("layer_create", {}), "layer_create() - must have at least 1 argument");
}

TEST_F(LayerFunctionTest, FieldsTargetRoomAndForcedDepth) {
    CLayer* a = Layer_Create(room, 0.0f, "A", false);
    Call("layer_x", {"A", 12.5});
    Call("layer_vspeed", {a->id, -2});
    Call("layer_set_visible", {"A", false});
    EXPECT_EQ(a->x, 12.5f);
    EXPECT_EQ(S("layer_get_vspeed", {"A"}), "-2");
    EXPECT_EQ(S("layer_get_visible", {"A"}), "0");
    // Each step moves a layer by its speeds.
    Call("layer_hspeed", {"A", 3});
    // Two steps from x 12.5 at 3 a step give 18.5, and from y 0 at -2 a step give -4.
    Room_UpdateLayers(room);
    Room_UpdateLayers(room);
    EXPECT_EQ(S("layer_get_x", {"A"}), "18.5");
    EXPECT_EQ(S("layer_get_y", {"A"}), "-4");
    EXPECT_EQ(S("layer_set_target_room", {5}), "undefined");
    // The number is kept and read back as given, although it names no room; only the lookup falls
    // back.
    EXPECT_EQ(S("layer_get_target_room"), "5");
    // A target that names no room acts on the current room.
    EXPECT_EQ(Layer_GetTargetRoom(), room);
    Call("layer_reset_target_room");
    EXPECT_EQ(S("layer_force_draw_depth", {true, 20000}), "undefined");
    // The requested 20000 is held to an upper limit of 16000.
    EXPECT_EQ(S("layer_get_forced_depth"), "16000");
    EXPECT_EQ(S("layer_is_draw_depth_forced"), "1");
    // TearDown leaves this global alone, so it is switched off here for whatever test runs next.
    Layer_DepthForced = false;
}

TEST_F(LayerFunctionTest, WrongArgumentCountsRaiseTheirMessages) {
    struct Case {
        const char* name;
        std::vector<Value> args;
        const char* message;
    };
    // Messages are compared whole because their wording is not uniform: layer_depth speaks of
    // parameters, and tile_get_index reports itself as tilemap_tile_get_index.
    const Case cases[] = {
        {"layer_get_depth", {1, 2}, "layer_get_depth() - wrong number of arguments"},
        {"layer_x", {1, 2, 3}, "layer_x() - wrong number of arguments"},
        {"layer_depth", {1, 2, 3}, "layer_depth() - wrong number of parameters"},
        {"layer_get_all", {1}, "layer_get_all() - doesn't take any arguments"},
        {"tilemap_set", {1, 2, 3, 4, 5}, "tilemap_set() - wrong number of arguments"},
        {"tile_get_index", {1, 2}, "tilemap_tile_get_index() - wrong number of arguments"},
        {"layer_tilemap_create", {1, 2, 3, 4, 5, 6, 7}, "layer_tilemap_create() - wrong number of arguments"},
    };
    for (const Case& c : cases) EXPECT_EQ(Raises(c.name, c.args), c.message) << c.name;
}

TEST_F(LayerFunctionTest, TilemapsOnALayer) {
    Layer_Create(room, 0.0f, "Tiles", false);
    // The last two arguments are width and height, so this map has columns 0 to 3 and rows 0 to 2;
    // the -1 stands for no tileset.
    const Value first = Call("layer_tilemap_create", {"Tiles", 0, 0, -1, 4, 3});
    const Value second = Call("layer_tilemap_create", {"Tiles", 0, 0, -1, 2, 2});
    EXPECT_EQ(Show(first).rfind("ref tilemap ", 0), 0u) << Show(first);
    // The first one created stands nearest the end of the list.
    EXPECT_EQ(Show(Call("layer_tilemap_get_id", {"Tiles"})), Show(first));
    EXPECT_EQ(S("layer_tilemap_exists", {"Tiles", first}), "1");

    // Without a tileset there is no tile-count test; the word is kept whole.
    EXPECT_EQ(S("tilemap_set", {first, 2147483653.0, 2, 1}), "true");
    EXPECT_EQ(S("tilemap_get", {first, 2, 1}), "2147483653");
    EXPECT_EQ(S("tilemap_set", {first, 1, 4, 0}), "false");  // column = width: silent
    EXPECT_EQ(Logged(), "");
    EXPECT_EQ(S("tilemap_get", {first, -1, 0}), "-1");

    // Resizing keeps cells at their place; sizes below 1 become 1.
    Call("tilemap_set_width", {first, 6});
    // In a row-by-row array this cell goes from 1*4+2 = 6 to 1*6+2 = 8, so changing the width
    // without moving the words would fail here. Cells in the new columns start at 0.
    EXPECT_EQ(S("tilemap_get", {first, 2, 1}), "2147483653");
    EXPECT_EQ(S("tilemap_get", {first, 5, 2}), "0");
    Call("tilemap_set_height", {first, 0});
    EXPECT_EQ(S("tilemap_get_height", {first}), "1");
    Call("tilemap_clear", {first, 7});
    // The map is now 6 by 1, so this is its last cell, and the clear has reached the far end.
    EXPECT_EQ(S("tilemap_get", {first, 5, 0}), "7");

    Call("tilemap_set_mask", {first, 0xFFFF});
    EXPECT_EQ(S("tilemap_get_mask", {first}), "65535");
    // Setting one map's mask leaves the global mask at its own value.
    EXPECT_EQ(S("tilemap_get_global_mask"), "2147483647");

    Call("layer_tilemap_destroy", {second});
    EXPECT_EQ(S("tilemap_get_width", {second}), "-1");
    EXPECT_EQ(S("tilemap_get", {second, 0, 0}), "-1");
    // Just one line is expected: asking a destroyed map for its width gives -1 silently, while
    // reading a cell from it also logs.
    EXPECT_EQ(Logged(), "tilemap_get() - couldn't find specified tilemap\n");
}

TEST_F(LayerFunctionTest, EmptyAndHostileTilemapSizes) {
    Layer_Create(room, 0.0f, "Tiles", false);
    // A map of 0 by 0 can be created, but it has no cell to use: setting one logs and returns
    // false, while reading one raises an error.
    const Value empty = Call("layer_tilemap_create", {"Tiles", 0, 0, -1, 0, 0});
    EXPECT_EQ(S("tilemap_set", {empty, 1, 0, 0}), "false");
    EXPECT_EQ(Logged(), "tilemap_set() - tilemap is 0 by 0, not setting anything\n");
    EXPECT_EQ(Raises("tilemap_get", {empty, 0, 0}), "tilemap_get() - tilemap element corrupted");
    Call("tilemap_set_width", {empty, 4});
    EXPECT_EQ(S("tilemap_get_width", {empty}), "4");
    // Changing just the width also lifts the height from 0 to 1, so the resized map has cells.
    EXPECT_EQ(S("tilemap_get_height", {empty}), "1");
    // Sizes from game code are never trusted to fit in memory.
    EXPECT_NE(Raises("layer_tilemap_create", {"Tiles", 0, 0, -1, 1 << 20, 1 << 20}), "");
    EXPECT_EQ(S("layer_tilemap_create", {"Tiles", 0, 0, -1, -5, 3}).rfind("ref tilemap ", 0), 0u);
}

TEST_F(LayerFunctionTest, TileWords) {
    struct Case {
        const char* name;
        std::vector<Value> args;
        const char* result;
    };
    // The flags and index make 268435456 + 536870912 + 7 = 805306375, passed as a double like
    // other script numbers.
    const double mirrorFlip7 = static_cast<double>(kTileMirror | kTileFlip | 7);
    // Setters keep the bits they don't own: replacing index 7 by 524289 gives 805306368 + 524289 =
    // 805830657. A flip argument of 0.5 counts as false. Emptying 2^31 + 5 drops the 5 and shows
    // the remaining top bit as a signed number.
    const Case cases[] = {
        {"tile_set_index", {mirrorFlip7, (1 << 19) + 1}, "805830657"},  // the index is not masked
        {"tile_set_flip", {7, 0.5}, "7"},
        {"tile_set_flip", {7, true}, "536870919"},
        {"tile_set_mirror", {mirrorFlip7, false}, "536870919"},
        {"tile_set_rotate", {0, 1}, "1073741824"},
        {"tile_set_empty", {2147483653.0}, "-2147483648"},
        {"tile_get_empty", {kTileFlip * 1.0}, "1"},
        {"tile_get_index", {mirrorFlip7}, "7"},
        {"tile_get_flip", {mirrorFlip7}, "1"},
        {"tile_get_rotate", {mirrorFlip7}, "0"},
    };
    for (const Case& c : cases) EXPECT_EQ(S(c.name, c.args), c.result) << c.name;
}

TEST_F(LayerFunctionTest, ElementQueriesAndMoves) {
    CLayer* a = Layer_Create(room, 0.0f, "A", false);
    CLayer* b = Layer_Create(room, 10.0f, "B", false);
    auto* sprite = new CLayerSpriteElement();
    const int32_t id = Layer_AddElement(room, a, sprite);
    EXPECT_EQ(S("layer_get_element_type", {id}), "4");
    EXPECT_EQ(S("layer_get_element_layer", {id}), std::to_string(a->id));
    EXPECT_EQ(S("layer_get_all_elements", {"A"}), "[" + std::to_string(id) + "]");
    // Layers are named by id only here: a name is no number.
    EXPECT_NE(Raises("layer_element_move", {id, "B"}), "");
    EXPECT_EQ(sprite->layer, a);
    Call("layer_element_move", {id, 999});
    EXPECT_EQ(Logged(), "layer_element_move() - can't find target layer\n");
    Call("layer_element_move", {id, b->id});
    EXPECT_EQ(sprite->layer, b);
    // A move has to take the element out of the old layer's count as well as set its layer
    // pointer.
    EXPECT_EQ(a->count, 0);
    EXPECT_EQ(S("layer_tilemap_exists", {"B", id}), "0");
    Call("layer_tilemap_destroy", {id});  // removes whatever kind it names
    EXPECT_EQ(b->count, 0);
    // After the destroy the element is looked up by id alone; the sprite pointer is no longer
    // used.
    EXPECT_EQ(S("layer_get_element_type", {id}), "-1");
    EXPECT_EQ(Logged(), "layer_get_element_type() - can't find specified element\n");
}

TEST_F(LayerFunctionTest, BackgroundAndSpriteElementFields) {
    Layer_Create(room, 0.0f, "Back", false);
    const Value bg = Call("layer_background_create", {"Back", 3});
    const Value sp = Call("layer_sprite_create", {"Back", 10, 20, 2});
    struct Case {
        const char* name;
        std::vector<Value> args;
        const char* result;
    };
    // Rows run in order on the same two elements, and setters return -1 even on success, so a
    // setter's effect is seen only in the getter row after it. Moving a row can change what later
    // rows read.
    const Case cases[] = {
        {"layer_background_get_sprite", {bg}, "3"},
        {"layer_background_get_blend", {bg}, "4294967295"},
        {"layer_background_get_visible", {bg}, "1"},
        {"layer_background_get_speed", {bg}, "1"},
        {"layer_background_htiled", {bg, true}, "-1"},
        {"layer_background_get_htiled", {bg}, "1"},
        {"layer_background_xscale", {bg, 2.5}, "-1"},
        {"layer_background_get_xscale", {bg}, "2.5"},
        {"layer_background_change", {bg, 7}, "-1"},
        {"layer_background_get_sprite", {bg}, "7"},
        // A sprite that does not exist has no frames to wrap the index into.
        {"layer_background_index", {bg, 12}, "-1"},
        {"layer_background_get_index", {bg}, "12"},
        {"layer_sprite_get_x", {sp}, "10"},
        {"layer_sprite_get_y", {sp}, "20"},
        {"layer_sprite_get_sprite", {sp}, "2"},
        {"layer_sprite_angle", {sp, 90}, "-1"},
        {"layer_sprite_get_angle", {sp}, "90"},
        {"layer_sprite_blend", {sp, 255}, "-1"},
        {"layer_sprite_get_blend", {sp}, "255"},
        // Each family reads only its own kind, and an unknown element gives the getter's empty value.
        {"layer_sprite_get_xscale", {bg}, "1"},
        {"layer_background_get_alpha", {sp}, "0"},
        {"layer_background_exists", {"Back", bg}, "1"},
        {"layer_sprite_exists", {"Back", bg}, "0"},
        // Elements made at run time have no name.
        {"layer_sprite_get_id", {"Back", "graphic"}, "-1"},
        {"layer_background_get_id", {"Back"}, "-1"},
    };
    for (const Case& c : cases) EXPECT_EQ(S(c.name, c.args), c.result) << c.name;
    // The expected text names layer_background_sprite although layer_background_change was called.
    EXPECT_EQ(Raises("layer_background_change", {bg, 1, 2}), "layer_background_sprite() - wrong number of arguments");
    EXPECT_EQ(Raises("layer_sprite_create", {"Nowhere", 0, 0, 0}),
              "layer_sprite_create() - could not find specified layer in current room");
    Call("layer_sprite_destroy", {bg});  // either destroy removes an element of any kind
    EXPECT_EQ(S("layer_background_get_sprite", {bg}), "-1");
}

}  // namespace
