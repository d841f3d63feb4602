// The layer built-ins in whole games, as game code meets them: a layer's fields, its scripts and
// the instances put on it; the background and sprite elements of a room read and changed field by
// field; tiles placed one by one; and the frame that the changed elements draw.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CallTable.h"
#include "ObjectGame.h"
#include "support/Assembler.h"
#include "support/GameDataWriterGraphics.h"
#include "support/GraphicsFixture.h"
#include "support/ImageWriters.h"

namespace {

using calltable::N;
using calltable::S;
using calltable::V;

// Colours hold red in the lowest byte and blue in the highest, so 0x0000FF is red. Texture bytes,
// blend values passed by game code and pixels read back all use this layout, so one constant
// serves in all three places.
constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kWhite = 0xFFFFFF, kGrey = 0x404040;

// Adds nothing to its base; it gives the table test its own suite name.
class LayerTableGame : public objgame::ObjectGame {};

// The rows run top to bottom inside one Create event and share one layer, so a getter reads what
// the setter above it left and moving a row can change the answers below it. "THINGS" finds the
// layer made as "Things", so names match whatever their case. A fraction prints with two decimals
// (12.50), a whole number with none (4).
TEST_F(LayerTableGame, ALayersFieldsScriptsAndInstances) {
    // The order of the Add calls fixes the object indexes that the rows use as plain numbers: 0
    // for obj_ctrl, 1 for obj_base, 2 for obj_child. An object added before these would shift them
    // all.
    auto& ctrl = Add("obj_ctrl");
    Add("obj_base");
    // The 1 makes obj_base the parent. That is why layer_has_instance answers 1 both for object 2,
    // the instance's own, and for object 1, but 0 for object 0, which is unrelated.
    Add("obj_child", 1);
    // The id 100003 in the expected text holds only while that row is the first creation of the
    // run. The instance has to be moved onto the layer before the element rows, which expect
    // exactly one element there, and the deactivation comes last because the Step event starts
    // from it.
    const std::vector<calltable::Call> calls = {
        {"L", "layer_create", {N(50), S("Things")}},
        {"", "layer_get_name", {V("L")}, "Things"},
        {"", "layer_get_depth", {V("L")}, "50"},
        {"", "layer_x", {V("L"), N(4)}, "-1"},
        {"", "layer_y", {V("L"), N(12.5)}, "-1"},
        {"", "layer_get_x", {V("L")}, "4"},
        {"", "layer_get_y", {S("THINGS")}, "12.50"},
        {"", "layer_hspeed", {V("L"), N(3)}},
        {"", "layer_vspeed", {V("L"), N(-2)}},
        {"", "layer_get_hspeed", {V("L")}, "3"},
        {"", "layer_get_vspeed", {V("L")}, "-2"},
        {"", "layer_get_shader", {V("L")}, "-1"},
        {"", "layer_shader", {V("L"), N(2)}, "-1"},
        {"", "layer_get_shader", {V("L")}, "2"},
        {"", "layer_shader", {V("L"), N(-1)}},
        {"", "layer_get_script_end", {V("L")}, "-1"},
        {"", "layer_script_end", {V("L"), N(5)}, "-1"},
        {"", "layer_get_script_end", {V("L")}, "5"},
        {"", "layer_script_end", {V("L"), N(-1)}},
        {"", "layer_get_script_end", {V("L")}, "-1"},
        // A layer that is not there.
        {"", "layer_get_hspeed", {S("Nowhere")}, "0"},
        {"", "layer_get_shader", {S("Nowhere")}, "-1"},
        {"", "layer_get_script_end", {S("Nowhere")}, "-1"},
        {"", "layer_y", {S("Nowhere"), N(1)}, "-1"},
        // An instance made on a depth's layer and put on this one, found by itself and by its
        // object or its object's parent.
        {"i", "instance_create_depth", {N(0), N(0), N(0), N(2)}, "ref instance 100003"},
        {"", "layer_has_instance", {V("L"), V("i")}, "0"},
        {"", "layer_add_instance", {V("L"), V("i")}, "-1"},
        {"", "layer_has_instance", {V("L"), V("i")}, "1"},
        {"", "layer_has_instance", {V("L"), N(2)}, "1"},
        {"", "layer_has_instance", {V("L"), N(1)}, "1"},
        {"", "layer_has_instance", {V("L"), N(0)}, "0"},
        {"", "layer_has_instance", {V("L"), N(999999)}, "0"},
        {"", "layer_has_instance", {S("Nowhere"), N(1)}, "0"},
        {"els", "layer_get_all_elements", {V("L")}},
        {"", "array_length", {V("els")}, "1"},
        {"e", "array_get", {V("els"), N(0)}},
        {"", "layer_get_element_type", {V("e")}, "2"},
        {"", "layer_instance_get_instance", {V("e")}, "ref instance 100003"},
        // Deactivated with its layer until the layer is activated again (in the Step event).
        {"", "instance_deactivate_layer", {V("L")}, "0"},
    };
    // The same table feeds the event here and the comparison after the run, so a row carries both
    // its call and its expected answer.
    calltable::Append(ctrl.On(0, 0), calls);
    // The count is taken before the activation in the same event. The first step therefore still
    // sees the layer deactivated and counts 0, and the second sees the instance again and counts
    // 1. L was set in the Create event and is still readable here.
    ctrl.On(3, 0)
        .Call("n", "instance_number", {N(2)})
        .ShowAll({S("#step"), V("n")})
        .Call("r", "instance_activate_layer", {V("L")})
        .ShowAll({S("#activate"), V("r")});
    // Two frames are the least that can show the change: the activation made in the first step is
    // only counted in the second.
    Run(2);
    calltable::Check(last, calls);
    EXPECT_EQ(last.DebugMessages("> #step"), (std::vector<std::string>{"> #step 0", "> #step 1"}));
    // The second activation finds nothing left to wake, and it returns 0 just as the first did.
    EXPECT_EQ(last.DebugMessages("> #activate"), (std::vector<std::string>{"> #activate 0", "> #activate 0"}));
    // layer_has_instance answers 0 both for an instance that does not exist and for a layer that
    // does not exist, so only these two log lines tell the cases apart.
    EXPECT_TRUE(last.Logged("layer_has_instance() - could not find specified instance"));
    EXPECT_TRUE(last.Logged("layer_has_instance() - could not find specified layer in current room"));
}

// A 16 x 4 texture page of four 4 x 4 blocks, red, green, blue and white: sprite 0 has each
// block as a frame, sprite 1 the whole strip as its one frame.
void AddSprites(mbtest::GameDataWriter& w) {
    // Four bytes for each of the 64 pixels, all starting at 255. The loop below writes only red,
    // green and blue, so alpha stays 255 and the blocks are opaque.
    std::vector<uint8_t> rgba(16 * 4 * 4, 255);
    // The order here is the order of the blocks from left to right and so of spr_four's frames:
    // frame 3 is the white one that the drawing test tints.
    const uint32_t colours[4] = {kRed, kGreen, kBlue, kWhite};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x) {
            // Rows are stored one after another without padding: pixel (5, 2) starts at byte (2 *
            // 16 + 5) * 4 = 148.
            uint8_t* p = &rgba[(y * 16 + x) * 4];
            // Whole-number division gives the block: x from 8 to 11 gives 2, which is blue.
            const uint32_t c = colours[x / 4];
            // The lowest byte goes first, as red. The last shift needs no mask because the
            // constants have nothing above bit 23.
            p[0] = c & 0xFF, p[1] = (c >> 8) & 0xFF, p[2] = c >> 16;
        }
    // The sprites below name these regions by their position in the list: 0 to 3 are the single
    // blocks and 4 is the whole strip. Inserting a region earlier would change what the frames
    // show.
    mbtest::AddTexturePages(w, {{.image = mbtest::EncodePng(16, 4, rgba), .width = 16, .height = 4}},
                            {{.x = 0, .y = 0, .w = 4, .h = 4, .page = 0},
                             {.x = 4, .y = 0, .w = 4, .h = 4, .page = 0},
                             {.x = 8, .y = 0, .w = 4, .h = 4, .page = 0},
                             {.x = 12, .y = 0, .w = 4, .h = 4, .page = 0},
                             {.x = 0, .y = 0, .w = 16, .h = 4, .page = 0}});
    // The right and bottom edges are inclusive, one less than the size: 3 for a width of 4, 15 for
    // a width of 16. The position in this list is the sprite index that game code passes, so
    // spr_strip is 1.
    mbtest::AddSpriteChunk(w, {{.name = "spr_four", .width = 4, .height = 4, .right = 3, .bottom = 3,
                                .frames = {0, 1, 2, 3}},
                               {.name = "spr_strip", .width = 16, .height = 4, .right = 15, .bottom = 3,
                                .frames = {4}}});
}

// A background layer ("Back", a green fill without a sprite, or the four-frame sprite) under an
// asset layer ("Assets") that holds the sprite element "graphic" at (40, 40).
std::vector<mbtest::RoomLayerSpec> ElementLayers(int32_t backgroundSprite) {
    mbtest::RoomLayerSpec back;
    back.name = "Back";
    back.id = 1;
    back.type = 1;
    // The greater depth lies further back: Back at 200 is covered by Assets at 100, which lets the
    // drawing test find its sprite and tile on top of the fill.
    back.depth = 200;
    // A value of -1 leaves only the colour fill; 0 puts spr_four, with its four frames, on the
    // layer.
    back.background.sprite = backgroundSprite;
    // The top byte is set to 0xFF here but does not show in the blend that game code reads:
    // 0xFF00FF00 comes back as 0x00FF00, which is 65280.
    back.background.colour = 0xFF000000u | kGreen;
    mbtest::RoomLayerSpec assets;
    assets.name = "Assets";
    assets.id = 2;
    assets.type = 3;
    assets.depth = 100;
    mbtest::RoomSpriteSpec graphic;
    // Game code finds the element by this name, and "GRAPHIC" finds it too.
    graphic.name = "graphic";
    graphic.sprite = 0;
    graphic.x = 40;
    graphic.y = 40;
    // With no speed the element stays on the frame it is given, so the frame chosen in the drawing
    // test is still the one shown when the pixels are read.
    graphic.imageSpeed = 0;
    assets.sprites = {graphic};
    return {back, assets};
}

// The index rows depend on the sprite set at that moment. With four frames 7.5 wraps to 3.5 and -1
// to 3; after sprite 9, which does not exist, 7.5 stays. The two destroy calls come last because
// each removes an element that the rows before them use.
TEST(LayerElementsGame, BackgroundAndSpriteElementsAreReadAndChangedFieldByField) {
    // A background made at run time reads its blend as all 32 bits set, 4294967295, while the
    // room's own reads as 24 bits. For an id that does not exist each getter has its own fallback:
    // scale 1, alpha 0, visible 1, sprite index -1.
    const std::vector<calltable::Call> calls = {
        {"b", "layer_background_get_id", {S("Back")}},
        {"", "layer_background_get_sprite", {V("b")}, "0"},
        // The room's colour word gives the blend its low 24 bits.
        {"", "layer_background_get_blend", {V("b")}, "65280"},
        {"", "layer_background_blend", {V("b"), N(255)}, "-1"},
        {"", "layer_background_get_blend", {V("b")}, "255"},
        {"", "layer_background_visible", {V("b"), N(0)}},
        {"", "layer_background_get_visible", {V("b")}, "0"},
        {"", "layer_background_visible", {V("b"), N(1)}},
        {"", "layer_background_htiled", {V("b"), N(1)}},
        {"", "layer_background_vtiled", {V("b"), N(1)}},
        {"", "layer_background_stretch", {V("b"), N(1)}},
        {"", "layer_background_get_htiled", {V("b")}, "1"},
        {"", "layer_background_get_vtiled", {V("b")}, "1"},
        {"", "layer_background_get_stretch", {V("b")}, "1"},
        {"", "layer_background_xscale", {V("b"), N(2)}},
        {"", "layer_background_yscale", {V("b"), N(0.5)}},
        {"", "layer_background_get_xscale", {V("b")}, "2"},
        {"", "layer_background_get_yscale", {V("b")}, "0.50"},
        {"", "layer_background_alpha", {V("b"), N(0.25)}},
        {"", "layer_background_get_alpha", {V("b")}, "0.25"},
        {"", "layer_background_speed", {V("b"), N(3)}},
        {"", "layer_background_get_speed", {V("b")}, "3"},
        // The index wraps to the sprite's four frames; with no sprite behind it, it is kept.
        {"", "layer_background_index", {V("b"), N(7.5)}},
        {"", "layer_background_get_index", {V("b")}, "3.50"},
        {"", "layer_background_index", {V("b"), N(-1)}},
        {"", "layer_background_get_index", {V("b")}, "3"},
        {"", "layer_background_sprite", {V("b"), N(9)}},
        {"", "layer_background_index", {V("b"), N(7.5)}},
        {"", "layer_background_get_index", {V("b")}, "7.50"},
        {"", "layer_background_change", {V("b"), N(1)}},
        {"", "layer_background_get_sprite", {V("b")}, "1"},
        // Made at run time: the starting values.
        {"nb", "layer_background_create", {S("Back"), N(0)}},
        {"", "layer_background_get_blend", {V("nb")}, "4294967295"},
        {"", "layer_background_get_speed", {V("nb")}, "1"},
        {"", "layer_background_exists", {S("Back"), V("nb")}, "1"},
        {"", "layer_background_exists", {S("Assets"), V("nb")}, "0"},
        {"", "layer_background_destroy", {V("nb")}, "-1"},
        {"", "layer_background_exists", {S("Back"), V("nb")}, "0"},
        // Nothing of that id.
        {"", "layer_background_get_xscale", {N(987654)}, "1"},
        {"", "layer_background_get_alpha", {N(987654)}, "0"},
        {"", "layer_background_get_visible", {N(987654)}, "1"},
        {"", "layer_sprite_get_index", {N(987654)}, "-1"},
        // The sprite element of the room.
        {"s", "layer_sprite_get_id", {S("Assets"), S("GRAPHIC")}},
        {"", "layer_sprite_get_id", {S("Assets"), S("nothing")}, "-1"},
        {"", "layer_sprite_exists", {S("Assets"), V("s")}, "1"},
        {"", "layer_sprite_get_sprite", {V("s")}, "0"},
        {"", "layer_sprite_get_x", {V("s")}, "40"},
        {"", "layer_sprite_get_speed", {V("s")}, "0"},
        {"", "layer_sprite_x", {V("s"), N(12.5)}, "-1"},
        {"", "layer_sprite_y", {V("s"), N(-3)}},
        {"", "layer_sprite_xscale", {V("s"), N(2)}},
        {"", "layer_sprite_yscale", {V("s"), N(-1.5)}},
        {"", "layer_sprite_angle", {V("s"), N(90)}},
        {"", "layer_sprite_blend", {V("s"), N(0x00FFFF)}},
        {"", "layer_sprite_alpha", {V("s"), N(0.75)}},
        {"", "layer_sprite_speed", {V("s"), N(2)}},
        {"", "layer_sprite_get_x", {V("s")}, "12.50"},
        {"", "layer_sprite_get_y", {V("s")}, "-3"},
        {"", "layer_sprite_get_xscale", {V("s")}, "2"},
        {"", "layer_sprite_get_yscale", {V("s")}, "-1.50"},
        {"", "layer_sprite_get_angle", {V("s")}, "90"},
        {"", "layer_sprite_get_blend", {V("s")}, "65535"},
        {"", "layer_sprite_get_alpha", {V("s")}, "0.75"},
        {"", "layer_sprite_get_speed", {V("s")}, "2"},
        // A plain sprite's frame index is kept as it is given.
        {"", "layer_sprite_index", {V("s"), N(9)}, "0"},
        {"", "layer_sprite_get_index", {V("s")}, "9"},
        {"", "layer_sprite_change", {V("s"), N(1)}},
        {"", "layer_sprite_get_sprite", {V("s")}, "1"},
        // Setters of one kind leave the other kind alone; either destroy removes any kind.
        {"", "layer_sprite_xscale", {V("b"), N(5)}, "-1"},
        {"", "layer_background_get_xscale", {V("b")}, "2"},
        {"", "layer_background_alpha", {V("s"), N(0)}},
        {"", "layer_sprite_get_alpha", {V("s")}, "0.75"},
        {"", "layer_sprite_destroy", {V("b")}},
        {"", "layer_background_exists", {S("Back"), V("b")}, "0"},
        {"", "layer_background_destroy", {V("s")}},
        {"", "layer_sprite_exists", {S("Assets"), V("s")}, "0"},
    };
    mbtest::ScriptGame game;
    game.extraChunks = AddSprites;
    // The background needs the four-frame sprite here, since the wrapping rows count on four
    // frames.
    game.roomLayers = ElementLayers(0);
    calltable::Append(game.Create(), calls);
    // The rows only read and write fields, so no window is opened and the test does not need a
    // graphics device.
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
    // A bad exit code does not end the test, so the table is still compared and shows which rows
    // went wrong.
    EXPECT_EQ(r.exitCode, 0);
    calltable::Check(r, calls);
}

// The create call takes the layer, the position (10, 20), sprite 1, then the region's left, top,
// width and height, which read back as [ 4,0,4,4 ]. The region is stored as given, without
// clamping: [ 16,32,8,8 ] is kept although it reaches outside the 16 x 4 strip.
TEST(LayerElementsGame, TilesArePlacedReadAndChangedOneByOne) {
    // Tile setters return -1 when they succeed and also when the element is of another kind, so
    // the return value proves nothing. After layer_tile_xscale on the sprite element, the row
    // reading that element's scale, still 1, is the real check. Unlike a background, an id that
    // does not exist reads as not visible.
    const std::vector<calltable::Call> calls = {
        {"t", "layer_tile_create", {S("Assets"), N(10), N(20), N(1), N(4), N(0), N(4), N(4)}},
        {"", "layer_tile_get_sprite", {V("t")}, "1"},
        {"", "layer_tile_get_x", {V("t")}, "10"},
        {"", "layer_tile_get_y", {V("t")}, "20"},
        {"", "layer_tile_get_xscale", {V("t")}, "1"},
        {"", "layer_tile_get_yscale", {V("t")}, "1"},
        {"", "layer_tile_get_blend", {V("t")}, "4294967295"},
        {"", "layer_tile_get_alpha", {V("t")}, "1"},
        {"", "layer_tile_get_visible", {V("t")}, "1"},
        {"", "layer_tile_get_region", {V("t")}, "[ 4,0,4,4 ]"},
        // With one argument any element of the room; with a layer, only a tile of that layer.
        {"s", "layer_sprite_get_id", {S("Assets"), S("graphic")}},
        {"", "layer_tile_exists", {V("t")}, "1"},
        {"", "layer_tile_exists", {S("Assets"), V("t")}, "1"},
        {"", "layer_tile_exists", {S("Back"), V("t")}, "0"},
        {"", "layer_tile_exists", {V("s")}, "1"},
        {"", "layer_tile_exists", {S("Assets"), V("s")}, "0"},
        {"", "layer_tile_x", {V("t"), N(30)}, "-1"},
        {"", "layer_tile_y", {V("t"), N(5.5)}},
        {"", "layer_tile_xscale", {V("t"), N(2)}},
        {"", "layer_tile_yscale", {V("t"), N(3)}},
        {"", "layer_tile_blend", {V("t"), N(255)}},
        {"", "layer_tile_alpha", {V("t"), N(0.5)}},
        {"", "layer_tile_region", {V("t"), N(16), N(32), N(8), N(8)}, "-1"},
        {"", "layer_tile_change", {V("t"), N(0)}},
        {"", "layer_tile_get_x", {V("t")}, "30"},
        {"", "layer_tile_get_y", {V("t")}, "5.50"},
        {"", "layer_tile_get_xscale", {V("t")}, "2"},
        {"", "layer_tile_get_yscale", {V("t")}, "3"},
        {"", "layer_tile_get_blend", {V("t")}, "255"},
        {"", "layer_tile_get_alpha", {V("t")}, "0.50"},
        {"", "layer_tile_get_region", {V("t")}, "[ 16,32,8,8 ]"},
        {"", "layer_tile_get_sprite", {V("t")}, "0"},
        // Any value but 0 shows the tile.
        {"", "layer_tile_visible", {V("t"), N(0)}},
        {"", "layer_tile_get_visible", {V("t")}, "0"},
        {"", "layer_tile_visible", {V("t"), N(0.5)}},
        {"", "layer_tile_get_visible", {V("t")}, "1"},
        // Nothing of that id, or another kind.
        {"", "layer_tile_get_xscale", {N(987654)}, "1"},
        {"", "layer_tile_get_alpha", {N(987654)}, "0"},
        {"", "layer_tile_get_x", {N(987654)}, "0"},
        {"", "layer_tile_get_visible", {N(987654)}, "0"},
        {"", "layer_tile_get_sprite", {N(987654)}, "-1"},
        {"", "layer_tile_get_region", {N(987654)}, "-1"},
        {"", "layer_tile_xscale", {V("s"), N(2)}, "-1"},
        {"", "layer_sprite_get_xscale", {V("s")}, "1"},
        {"", "layer_tile_create", {S("Nowhere"), N(0), N(0), N(0), N(0), N(0), N(4), N(4)}, "-1"},
        // Destroying takes any kind.
        {"", "layer_tile_destroy", {V("t")}, "-1"},
        {"", "layer_tile_exists", {V("t")}, "0"},
        {"", "layer_tile_destroy", {V("s")}},
        {"", "layer_sprite_exists", {S("Assets"), V("s")}, "0"},
        {"", "layer_exists", {S("Assets")}, "1"},
    };
    mbtest::ScriptGame game;
    game.extraChunks = AddSprites;
    game.roomLayers = ElementLayers(0);
    calltable::Append(game.Create(), calls);
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
    EXPECT_EQ(r.exitCode, 0);
    calltable::Check(r, calls);
    // The failed creation returns -1, the same value that successful setters give, so the log line
    // is what shows that the missing layer was noticed.
    EXPECT_TRUE(r.Logged("layer_tile_create() - could not find specified layer in current room"));
}

// The room draws the elements with the fields game code gave them, each layer at its offset, and
// runs the layer's end script after the layer.
TEST(LayerElementsGame, ElementsDrawWithTheFieldsGameCodeGave) {
    // This test reads pixels back, so unlike the two tables it needs a real device and is skipped
    // where there is none.
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    mbtest::ScriptGame game;
    game.extraChunks = [](mbtest::GameDataWriter& w) {
        AddSprites(w);
        // Arguments are pushed last first: the event number becomes {1}, the event type {0}, and
        // the text, pushed last, is the first argument. The 3 counts the text and both values.
        // popz.v drops the call's result, which would otherwise stay on the stack.
        const std::string script =
            "push.v builtin $event_number$\npush.v builtin $event_type$\npush.s \"> end script {0} {1}\"\nconv.s.v\n"
            "call.i show_debug_message 3\npopz.v\nexit.i\n";
        // The code entry has to exist first, because the script is registered with the index
        // AddCode returns. The text is assembled against the writer's own string table so that its
        // strings resolve in the finished file. As the first script it has index 0, the number
        // given to layer_script_end.
        w.AddScript("qel_Script_layer_end", w.AddCode("qel_Script_layer_end", mbtest::AssembleOrFail(script, &w.Strings())));
    };
    // Without a sprite the background is a flat fill. It starts green and game code makes it grey,
    // so a blend that had no effect would show up as green in the pixels.
    game.roomLayers = ElementLayers(-1);
    game.Create()
        .Call("b", "layer_background_get_id", {S("Back")})
        .Call("", "layer_background_blend", {V("b"), N(kGrey)})
        // The white frame, twice as large, tinted red.
        .Call("s", "layer_sprite_get_id", {S("Assets"), S("graphic")})
        .Call("", "layer_sprite_index", {V("s"), N(3)})
        .Call("", "layer_sprite_xscale", {V("s"), N(2)})
        .Call("", "layer_sprite_yscale", {V("s"), N(2)})
        .Call("", "layer_sprite_blend", {V("s"), N(kRed)})
        // The blue block of the strip, twice as wide, at (100, 0) on the layer.
        .Call("t", "layer_tile_create", {S("Assets"), N(100), N(0), N(1), N(8), N(0), N(4), N(4)})
        .Call("", "layer_tile_xscale", {V("t"), N(2)})
        // The whole layer moves down by 100.
        .Call("", "layer_y", {S("Assets"), N(100)})
        .Call("", "layer_script_end", {S("Assets"), N(0)});
    std::vector<uint32_t> seen;
    // Two frames are run so that the hook is called with frame 1, when the first frame has already
    // been drawn and can be read.
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(2).BeforeFrame([&](int64_t frame) {
        if (frame != 1) return;
        // With the layer's offset of 100 the doubled sprite covers 40 to 47 across and 140 to 147
        // down, and the tile 100 to 107 across and 100 to 103 down. So (47, 147) and (106, 102)
        // prove the scales, (49, 144) and (109, 102) lie just past the right edges, and (44, 44)
        // and (106, 2) are where the elements would be without the offset.
        for (const auto& [x, y] : std::vector<std::pair<int, int>>{
                 {44, 144}, {47, 147}, {49, 144}, {44, 44}, {106, 102}, {101, 102}, {109, 102}, {106, 2}, {300, 300}})
            seen.push_back(calltable::FramePixel(x, y));
    }));
    EXPECT_EQ(r.exitCode, 0);
    // White tinted with red gives pure red. The tile's region starts at 8 in the strip, the third
    // block, which gives blue. The other five points show the grey fill.
    EXPECT_EQ(seen, (std::vector<uint32_t>{kRed, kRed, kGrey, kGrey, kBlue, kBlue, kGrey, kGrey, kGrey}));
    const std::vector<std::string> ends = r.DebugMessages("> end script");
    // One matching line is enough, since the script may run more than once over the frames. In "8
    // 0" the 8 is the event type and the 0 the event number seen while the script ran.
    EXPECT_NE(std::find(ends.begin(), ends.end(), "> end script 8 0"), ends.end());
}

}  // namespace
