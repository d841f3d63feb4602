// The room record built-ins in a whole game: room_get_info of the room the test writer put in the
// game file, checked field by field against what the writer wrote, and the editing built-ins
// whose changes room_get_info shows (never the running room).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CallTable.h"
#include "support/GameDataWriter.h"
#include "support/ScriptGame.h"

namespace {

using calltable::N;
using calltable::S;
using calltable::V;

// Builds a one-room game whose view and layers carry mostly different numbers, so that a field
// read from the wrong place shows up. The tests turn a table of calls into code of the Create
// event, run the game for one frame and compare the shown results with the same table. In a row,
// the first text names the variable that keeps the result, V in a later row reads it back, and the
// last text is the expected value. Rows therefore depend on those above them, and a name may be
// used again for a newer result.
mbtest::ScriptGame WrittenRoomGame() {
    mbtest::ScriptGame game;
    mbtest::RoomViewSpec view;
    view.visible = true;
    view.x = 5, view.y = 6, view.w = 320, view.h = 240;
    view.portX = 7, view.portY = 8, view.portW = 300, view.portH = 200;
    view.hborder = 11, view.vborder = 12, view.hspeed = 3, view.vspeed = 4;
    // Only one view is described, yet the record lists 8; the table below checks the length as
    // well as the first entry.
    game.roomViews = {view};
    mbtest::RoomLayerSpec instances;
    instances.name = "Instances", instances.id = 3, instances.type = 2, instances.depth = 100;
    // The layer refers to its instance by id. The same 100001 must come back both in the layer's
    // elements and in the room's list of instances.
    instances.instanceIds = {100001};
    mbtest::RoomLayerSpec empty;
    empty.name = "Nothing", empty.id = 4, empty.type = 5, empty.depth = 200;
    // These fractions are exact in binary, so the float fields come back as 1.50 and 0.25 with no
    // rounding to allow for.
    empty.x = 1.5f, empty.y = -2, empty.hspeed = 0.25f, empty.vspeed = -1, empty.visible = false;
    // The order counts: the tests read "Instances" as layer 0 and "Nothing" as layer 1.
    game.roomLayers = {instances, empty};
    return game;
}

TEST(RoomInfoGame, DescribesTheRoomTheWriterWrote) {
    mbtest::ScriptGame game = WrittenRoomGame();
    // The arguments after the room switch parts of the record on or off, in the order views,
    // instances, layers, layer elements. With the first three off, 12 settings remain. With 0, 0,
    // 1, 0 the layers are listed but have no "elements" field at all, unlike an empty layer, whose
    // field is present and holds 0.
    const std::vector<calltable::Call> calls = {
        {"info", "room_get_info", {N(0)}},
        {"", "struct_get", {V("info"), S("width")}, "640"},
        {"", "struct_get", {V("info"), S("height")}, "480"},
        {"", "struct_get", {V("info"), S("persistent")}, "0"},
        {"", "struct_get", {V("info"), S("creationCode")}, "-1"},
        {"", "struct_get", {V("info"), S("enableViews")}, "1"},
        {"views", "struct_get", {V("info"), S("views")}},
        {"", "array_length", {V("views")}, "8"},
        {"v0", "array_get", {V("views"), N(0)}},
        {"", "struct_get", {V("v0"), S("visible")}, "1"},
        {"", "struct_get", {V("v0"), S("xview")}, "5"},
        {"", "struct_get", {V("v0"), S("hview")}, "240"},
        {"", "struct_get", {V("v0"), S("xport")}, "7"},
        {"", "struct_get", {V("v0"), S("hport")}, "200"},
        {"", "struct_get", {V("v0"), S("vborder")}, "12"},
        {"", "struct_get", {V("v0"), S("hspeed")}, "3"},
        {"", "struct_get", {V("v0"), S("object")}, "-1"},
        {"layers", "struct_get", {V("info"), S("layers")}},
        {"", "array_length", {V("layers")}, "2"},
        {"l0", "array_get", {V("layers"), N(0)}},
        {"", "struct_get", {V("l0"), S("name")}, "Instances"},
        {"", "struct_get", {V("l0"), S("id")}, "3"},
        {"", "struct_get", {V("l0"), S("depth")}, "100"},
        {"els", "struct_get", {V("l0"), S("elements")}},
        {"", "array_length", {V("els")}, "1"},
        {"e0", "array_get", {V("els"), N(0)}},
        {"", "struct_get", {V("e0"), S("type")}, "2"},
        {"", "struct_get", {V("e0"), S("inst_id")}, "100001"},
        {"l1", "array_get", {V("layers"), N(1)}},
        {"", "struct_get", {V("l1"), S("name")}, "Nothing"},
        {"", "struct_get", {V("l1"), S("xoffset")}, "1.50"},
        {"", "struct_get", {V("l1"), S("yoffset")}, "-2"},
        {"", "struct_get", {V("l1"), S("hspeed")}, "0.25"},
        {"", "struct_get", {V("l1"), S("visible")}, "0"},
        {"", "struct_get", {V("l1"), S("beginScript")}, "-1"},
        // A layer without elements lists the number 0, not an empty array.
        {"", "struct_get", {V("l1"), S("elements")}, "0"},
        {"insts", "struct_get", {V("info"), S("instances")}},
        {"", "array_length", {V("insts")}, "1"},
        {"i0", "array_get", {V("insts"), N(0)}},
        {"", "struct_get", {V("i0"), S("object_index")}, "obj_script"},
        {"", "struct_get", {V("i0"), S("id")}, "100001"},
        {"", "struct_get", {V("i0"), S("creation_code")}, "-1"},
        {"", "struct_get", {V("i0"), S("xscale")}, "1"},
        // Options off: only the settings.
        {"bare", "room_get_info", {N(0), N(0), N(0), N(0)}},
        {"", "variable_struct_names_count", {V("bare")}, "12"},
        {"", "struct_exists", {V("bare"), S("views")}, "0"},
        {"", "struct_exists", {V("bare"), S("instances")}, "0"},
        // Layers without their elements.
        {"noel", "room_get_info", {N(0), N(0), N(0), N(1), N(0)}},
        {"nl", "struct_get", {V("noel"), S("layers")}},
        {"nl0", "array_get", {V("nl"), N(0)}},
        {"", "struct_exists", {V("nl0"), S("elements")}, "0"},
    };
    // The same list goes to Append and to Check, so each expected value meets the call it belongs
    // to; a change to the table has to reach both.
    calltable::Append(game.Create(), calls);
    calltable::Check(game.Run(mbtest::GameRunOptions().Frames(1)), calls);
}

TEST(RoomEditGame, EditsShowInTheRecordNotInTheRunningRoom) {
    mbtest::ScriptGame game = WrittenRoomGame();
    // Sets the counter that new instance ids continue from, so the two entries added below must
    // become 100501 and 100502.
    game.extraChunks = [](mbtest::GameDataWriter& w) { w.Gen8().lastInstanceId = 100500; };
    // The game has one room, so room_add returns 1 and room_duplicate later returns 2, and both
    // get names made from their index. The record is fetched again after each group of edits to
    // see their effect. Fractions are cut off, so a height of 90.7 reads back as 90. room_assign
    // replaces the earlier edits, width 2000 becoming 640 and persistent 1 becoming 0, but the
    // room keeps its own name.
    const std::vector<calltable::Call> calls = {
        {"", "room_exists", {N(0)}, "1"},
        {"", "room_exists", {N(1)}, "0"},
        {"", "room_exists", {N(-1)}, "0"},
        {"", "room_get_name", {N(0)}, "rm_script"},
        {"", "room_get_name", {N(-1)}, "<undefined>"},
        {"r", "room_add", {}, "1"},
        {"", "room_exists", {V("r")}, "1"},
        {"", "room_get_name", {V("r")}, "__newroom1"},
        {"i", "room_get_info", {V("r")}},
        {"", "struct_get", {V("i"), S("instances")}, "0"},
        {"", "struct_get", {V("i"), S("layers")}, "0"},
        {"", "room_set_width", {V("r"), N(2000)}},
        {"", "room_set_height", {V("r"), N(90.7)}},
        {"", "room_set_persistent", {V("r"), N(1)}},
        {"", "room_set_background_colour", {V("r"), N(255), N(1)}},
        {"", "room_set_view_enabled", {V("r"), N(1)}},
        {"i", "room_get_info", {V("r"), N(0), N(0), N(0)}},
        {"", "struct_get", {V("i"), S("width")}, "2000"},
        {"", "struct_get", {V("i"), S("height")}, "90"},
        {"", "struct_get", {V("i"), S("persistent")}, "1"},
        {"", "struct_get", {V("i"), S("colour")}, "255"},
        {"", "struct_get", {V("i"), S("enableViews")}, "1"},
        // Views and cameras; a view number outside 0..7 gives the defaults and changes nothing.
        {"", "room_set_viewport", {V("r"), N(2), N(1), N(10), N(20), N(30), N(40)}},
        {"vp", "room_get_viewport", {V("r"), N(2)}},
        {"", "array_get", {V("vp"), N(0)}, "1"},
        {"", "array_get", {V("vp"), N(3)}, "30"},
        {"", "array_get", {V("vp"), N(4)}, "40"},
        {"vp", "room_get_viewport", {V("r"), N(8)}},
        {"", "array_length", {V("vp")}, "5"},
        {"", "array_get", {V("vp"), N(0)}, "0"},
        {"", "room_set_viewport", {V("r"), N(-1), N(1), N(1), N(1), N(1), N(1)}},
        {"", "room_get_camera", {V("r"), N(0)}, "-1"},
        {"", "room_set_camera", {V("r"), N(0), N(7)}},
        {"", "room_get_camera", {V("r"), N(0)}, "7"},
        {"", "room_get_camera", {V("r"), N(8)}, "-1"},
        {"", "room_set_camera", {V("r"), N(9), N(7)}},
        // Instance entries: positions truncated toward zero, ids from the instance counter, and
        // no creation code borrowed from another entry.
        {"a", "room_instance_add", {V("r"), N(10.9), N(-3.7), N(0)}},
        {"b", "room_instance_add", {V("r"), N(1), N(2), N(0)}},
        {"", "real", {V("a")}, "100501"},
        {"", "real", {V("b")}, "100502"},
        {"i", "room_get_info", {V("r"), N(0), N(1), N(0)}},
        {"ins", "struct_get", {V("i"), S("instances")}},
        {"", "array_length", {V("ins")}, "2"},
        {"e", "array_get", {V("ins"), N(0)}},
        {"", "struct_get", {V("e"), S("x")}, "10"},
        {"", "struct_get", {V("e"), S("y")}, "-3"},
        {"", "struct_get", {V("e"), S("object_index")}, "obj_script"},
        {"", "struct_get", {V("e"), S("creation_code")}, "-1"},
        {"", "struct_get", {V("e"), S("pre_creation_code")}, "-1"},
        {"", "struct_get", {V("e"), S("colour")}, "-1"},
        {"", "room_instance_clear", {V("r")}},
        {"i", "room_get_info", {V("r")}},
        {"", "struct_get", {V("i"), S("instances")}, "0"},
        // A copy of the written room carries its layers and entries; assigning it over the added
        // room makes that one the same.
        {"d", "room_duplicate", {N(0)}, "2"},
        {"", "room_get_name", {V("d")}, "__newroom2"},
        {"i", "room_get_info", {V("d")}},
        {"", "struct_get", {V("i"), S("width")}, "640"},
        {"l", "struct_get", {V("i"), S("layers")}},
        {"", "array_length", {V("l")}, "2"},
        {"", "room_assign", {V("r"), N(0)}},
        {"i", "room_get_info", {V("r")}},
        {"", "struct_get", {V("i"), S("width")}, "640"},
        {"", "struct_get", {V("i"), S("persistent")}, "0"},
        {"l", "struct_get", {V("i"), S("instances")}},
        {"", "array_length", {V("l")}, "1"},
        {"", "room_get_name", {V("r")}, "__newroom1"},
        // The running room keeps its size (shown after the table).
        {"", "room_set_width", {N(0), N(77)}},
        {"i", "room_get_info", {N(0)}},
        {"", "struct_get", {V("i"), S("width")}, "77"},
    };
    calltable::Append(game.Create(), calls);
    // Added after the table, so it runs when the record of room 0 already says 77. It reads the
    // built-in room_width, which belongs to the running room, and not the record.
    game.Create().Read("rw", "room_width").Show(V("rw"));
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(1));
    calltable::Check(r, calls);
    EXPECT_TRUE(r.Logged("> 640"));
}

// Tilemap cells come from the coded runs of the game file, decoded only up to the cells the map
// has; a copy of the room (plain cells) lists the same ones. Other elements show their fields.
TEST(RoomInfoGame, ElementsAndTilemapCells) {
    mbtest::ScriptGame game;
    // Makes a tilemap layer from its size and coded cells. Name and depth follow from the id, so
    // id 2 gives "Tiles2" at depth 20.
    auto tilemap = [](int32_t id, int32_t wide, int32_t high, std::vector<uint8_t> coded) {
        mbtest::RoomLayerSpec l;
        l.name = "Tiles" + std::to_string(id), l.id = id, l.type = 4, l.depth = id * 10;
        l.tileset = 0, l.tilesWide = wide, l.tilesHigh = high, l.codedCells = std::move(coded);
        return l;
    };
    mbtest::RoomLayerSpec background;
    background.name = "Back", background.id = 1, background.type = 1, background.depth = 5;
    background.background.htiled = true, background.background.sprite = 3;
    mbtest::RoomLayerSpec effect;
    effect.name = "Fx", effect.id = 9, effect.type = 6, effect.depth = 500;
    effect.effect = "_filter_tintfilter";
    // Both values are given as text, and the type decides how they come back: type 0 as the number
    // 0.50, type 2 as the string "hi".
    effect.params = {{.type = 0, .name = "g_Amount", .value = "0.5"}, {.type = 2, .name = "g_Text", .value = "hi"}};
    // Positions matter: the table reads the background at 0 and the effect at 4, and the loop
    // takes the tilemaps at 1 to 3. In the coded cells, a head byte with the high bit set repeats
    // one four-byte cell, low byte first, once more than its low seven bits say: 0x85 gives 5 + 1
    // = 6 cells of 5. Without that bit the head counts separate cells: 0x02 is followed by 1 and
    // 2, then 0x83 gives four 9s, filling 3 x 2. 0xFF stands for 128 cells where the map has room
    // for 2.
    game.roomLayers = {
        background,
        tilemap(2, 3, 2, {0x85, 5, 0, 0, 0}),
        tilemap(3, 3, 2, {0x02, 1, 0, 0, 0, 2, 0, 0, 0, 0x83, 9, 0, 0, 0}),
        // A run that says more cells than the map has: the rest of the run is not read.
        tilemap(4, 2, 1, {0xFF, 7, 0, 0, 0}),
        effect,
    };
    // Not const, because the loop below adds rows. The last row here has to stay before them: it
    // makes the copy "d", which the loop's second round reads.
    std::vector<calltable::Call> calls = {
        {"info", "room_get_info", {N(0)}},
        {"layers", "struct_get", {V("info"), S("layers")}},
        {"", "array_length", {V("layers")}, "5"},
        {"l", "array_get", {V("layers"), N(0)}},
        {"els", "struct_get", {V("l"), S("elements")}},
        {"e", "array_get", {V("els"), N(0)}},
        {"", "struct_get", {V("e"), S("type")}, "1"},
        {"", "struct_get", {V("e"), S("sprite_index")}, "3"},
        {"", "struct_get", {V("e"), S("htiled")}, "1"},
        {"", "struct_get", {V("e"), S("vtiled")}, "0"},
        {"l", "array_get", {V("layers"), N(4)}},
        {"fx", "struct_get", {V("l"), S("effectInfo")}},
        {"", "struct_get", {V("fx"), S("name")}, "_filter_tintfilter"},
        {"ps", "struct_get", {V("fx"), S("effectParams")}},
        {"", "array_length", {V("ps")}, "2"},
        {"p", "array_get", {V("ps"), N(0)}},
        {"", "struct_get", {V("p"), S("values")}, "[ 0.50 ]"},
        {"p", "array_get", {V("ps"), N(1)}},
        {"", "struct_get", {V("p"), S("name")}, "g_Text"},
        {"", "struct_get", {V("p"), S("values")}, "[ \"hi\" ]"},
        {"d", "room_duplicate", {N(0)}, "1"},
    };
    // One text for each tilemap, in layer order; the copy of the room must match the same three.
    const char* expected[] = {"[ 5,5,5,5,5,5 ]", "[ 1,2,9,9,9,9 ]", "[ 7,7 ]"};
    for (const char* room : {"0", "d"}) {
        // The written room is named by its number, the copy by the variable that holds the index
        // room_duplicate returned.
        const auto r = room[0] == '0' ? N(0) : V("d");
        calls.push_back({"info", "room_get_info", {r}});
        calls.push_back({"layers", "struct_get", {V("info"), S("layers")}});
        for (int k = 0; k < 3; ++k) {
            // Layer 0 is the background, so tilemap k sits at layer k + 1.
            calls.push_back({"l", "array_get", {V("layers"), N(k + 1)}});
            calls.push_back({"els", "struct_get", {V("l"), S("elements")}});
            calls.push_back({"e", "array_get", {V("els"), N(0)}});
            calls.push_back({"", "struct_get", {V("e"), S("tiles")}, expected[k]});
        }
    }
    // Without the tilemap data option the element has no "tiles".
    calls.push_back({"info", "room_get_info", {N(0), N(1), N(1), N(1), N(1), N(0)}});
    calls.push_back({"layers", "struct_get", {V("info"), S("layers")}});
    calls.push_back({"l", "array_get", {V("layers"), N(1)}});
    calls.push_back({"els", "struct_get", {V("l"), S("elements")}});
    calls.push_back({"e", "array_get", {V("els"), N(0)}});
    // Only the cells are left out: the element itself is still listed, and its width of 3 is
    // checked next.
    calls.push_back({"", "struct_exists", {V("e"), S("tiles")}, "0"});
    calls.push_back({"", "struct_get", {V("e"), S("width")}, "3"});
    calltable::Append(game.Create(), calls);
    calltable::Check(game.Run(mbtest::GameRunOptions().Frames(1)), calls);
}

// An index outside the room table is refused with the invalid-reference message.
TEST(RoomEditGame, RoomOutsideTheTableIsRefused) {
    // Unlike room_exists and room_get_name, which answer for -1 with a plain value, these calls
    // raise. Index 1 is the first one outside, as the game has only room 0. The last row has a
    // good target and a bad source, so the second room argument is checked too.
    const std::vector<std::pair<std::string, std::vector<mbtest::ScriptArg>>> calls = {
        {"room_get_info", {N(5)}},
        {"room_set_width", {N(5), N(10)}},
        {"room_instance_add", {N(-2), N(0), N(0), N(0)}},
        {"room_duplicate", {N(1)}},
        {"room_assign", {N(0), N(3)}},
    };
    // Each call gets a game of its own, since the error ends the code it happens in and later
    // calls in the same event would not run.
    for (const auto& [name, args] : calls) {
        mbtest::ScriptGame game;
        // The message is said right after the call in the same event, so it can appear only if the
        // call returned.
        game.Create().Call("x", name, args).Say("survived");
        const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(1));
        EXPECT_TRUE(r.Logged("invalid reference to (room)")) << name;
        // Logging the error is not enough: the absence of this message shows that the call also
        // stopped the event's code.
        EXPECT_FALSE(r.Logged("> survived")) << name;
    }
}

}  // namespace
