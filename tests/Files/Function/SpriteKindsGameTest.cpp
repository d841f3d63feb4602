// Nine-slice structs and vector sprites as a game meets them: structs read from the game file,
// changed through their members, attached and detached; vector sprites added from files.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/CallTable.h"
#include "support/ImageWriters.h"
#include "support/GameDataWriterGraphics.h"

namespace {

using calltable::N;
using calltable::S;
using calltable::V;

TEST(NineSliceGame, StructsAreReadChangedAttachedAndDetached) {
    const std::vector<calltable::Call> calls = {
        {"ns", "sprite_get_nineslice", {N(0)}},
        {"", "struct_get", {V("ns"), S("left")}, "1"},
        {"", "struct_get", {V("ns"), S("bottom")}, "4"},
        {"", "struct_get", {V("ns"), S("enabled")}, "1"},
        {"modes", "struct_get", {V("ns"), S("tilemode")}},
        {"", "array_length", {V("modes")}, "5"},
        {"", "array_get", {V("modes"), N(4)}, "4"},
        // The same struct each time: a change through one value shows through the other.
        {"again", "sprite_get_nineslice", {N(0)}},
        {"", "struct_set", {V("ns"), S("left"), N(9.7)}},
        {"", "struct_get", {V("again"), S("left")}, "9"},
        // A new struct has its defaults; an unknown mode in an array becomes stretch.
        {"fresh", "sprite_nineslice_create", {}},
        {"", "struct_get", {V("fresh"), S("enabled")}, "0"},
        {"arr", "array_create", {N(5), N(2)}},
        {"", "array_set", {V("arr"), N(3), N(9)}},
        {"", "struct_set", {V("fresh"), S("tilemode"), V("arr")}},
        {"fm", "struct_get", {V("fresh"), S("tilemode")}},
        {"", "array_get", {V("fm"), N(3)}, "0"},
        {"", "array_get", {V("fm"), N(2)}, "2"},
        // Attached, the sprite's info names it; detached, it names none.
        {"", "sprite_set_nineslice", {N(0), V("fresh")}},
        {"info", "sprite_get_info", {N(0)}},
        {"attached", "struct_get", {V("info"), S("nineslice")}},
        {"", "struct_get", {V("attached"), S("left")}, "0"},
        {"", "sprite_set_nineslice", {N(0), N(-1)}},
        {"info2", "sprite_get_info", {N(0)}},
        {"", "struct_get", {V("info2"), S("nineslice")}, "undefined"},
        {"", "sprite_set_nineslice", {N(0), N(5)}},
        {"", "sprite_set_nineslice", {N(0), V("info")}},
        // A sprite without one gets a new one, with the defaults.
        {"made", "sprite_get_nineslice", {N(0)}},
        {"", "struct_get", {V("made"), S("right")}, "0"},
    };
    mbtest::ScriptGame game;
    game.extraChunks = [](mbtest::GameDataWriter& w) {
        mbtest::AddSpriteChunk(w, {{.name = "spr_panel", .width = 32, .height = 32, .right = 31, .bottom = 31,
                                    .version = 3, .nineSlice = {1, 2, 3, 4, 1, 0, 1, 2, 3, 4}}});
    };
    calltable::Append(game.Create(), calls);
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
    EXPECT_EQ(r.exitCode, 0);
    calltable::Check(r, calls);
    EXPECT_TRUE(r.Logged("Invalid mode (9) passed to tilemode property in nineslice, defaulting to stretch mode"));
    int invalid = 0;
    for (const std::string& line : r.lines)
        invalid += line.find("Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object") !=
                   std::string::npos;
    EXPECT_EQ(invalid, 2);
}

}  // namespace

namespace {

// A ".xqs" file beside the game loads as a vector sprite at once through sprite_add, and through
// sprite_add_ext with no event; a damaged one is refused and its slot given back.
TEST(VectorSpriteGame, XqsFilesAreAddedAsVectorSprites) {
    mbtest::VectorPayloadSpec drawing;
    drawing.shapes = {{0xFF0000FFu, {0, 0, 400, 0, 400, 300}, {0, 1, 2}}};
    drawing.frames = {{mbtest::VectorEntrySpec{}}, {mbtest::VectorEntrySpec{}}};
    drawing.bounds[1] = 400, drawing.bounds[3] = 300;
    const std::vector<uint8_t> payload = mbtest::VectorPayload(drawing);
    std::vector<uint8_t> damaged(payload.begin(), payload.begin() + 40);
    const std::vector<calltable::Call> calls = {
        {"v", "sprite_add", {S("shape.xqs"), N(0), N(0), N(0), N(3), N(4)}},
        {"", "sprite_get_number", {V("v")}, "2"},
        {"", "sprite_get_width", {V("v")}, "20"},
        {"", "sprite_get_height", {V("v")}, "15"},
        {"", "sprite_get_xoffset", {V("v")}, "3"},
        {"info", "sprite_get_info", {V("v")}},
        {"", "struct_get", {V("info"), S("type")}, "1"},
        {"", "sprite_add", {S("broken.xqs"), N(0), N(0), N(0), N(0), N(0)}, "ref sprite -1"},
        {"", "sprite_add_ext", {S("shape.xqs"), N(0), N(0), N(0), N(0)}, "ref sprite 1"},  // the refused slot is reused
    };
    mbtest::ScriptGame game;
    calltable::Append(game.Create(), calls);
    mbtest::GameRunOptions options = mbtest::GameRunOptions().NoWindow();
    options.files = {{"shape.xqs", std::string(payload.begin(), payload.end())},
                     {"broken.xqs", std::string(damaged.begin(), damaged.end())}};
    const mbtest::GameRunResult r = game.Run(options);
    EXPECT_EQ(r.exitCode, 0);
    calltable::Check(r, calls);
    EXPECT_TRUE(r.Logged("Vector sprite broken.xqs is damaged"));
}

}  // namespace

namespace {

// sprite_add_ext of an image beside the game: the sprite is built by a later frame and the image
// event then reports it with its size and the map's four entries.
TEST(AsyncSpriteGame, AnAddedImageIsBuiltLaterAndReportedOnce) {
    std::vector<uint8_t> px(12 * 5 * 4, 255);
    const std::vector<uint8_t> png = mbtest::EncodePng(12, 5, px);
    mbtest::ScriptGame game;
    game.Create()
        .Call("s", "sprite_add_ext", {S("pic.png"), N(3), N(1), N(2), N(0)})
        .Call("n", "sprite_get_number", {V("s")})
        .Show(V("n"));
    game.On(7, 60)
        .Read("m", "async_load")
        .Call("f", "ds_map_find_value", {V("m"), S("filename")})
        .Call("st", "ds_map_find_value", {V("m"), S("status")})
        .Call("h", "ds_map_find_value", {V("m"), S("http_status")})
        .Call("sid", "ds_map_find_value", {V("m"), S("id")})
        .Call("w", "sprite_get_width", {V("sid")})
        .Call("k", "sprite_get_number", {V("sid")})
        .ShowAll({V("f"), V("st"), V("h"), V("w"), V("k")});
    mbtest::GameRunOptions options = mbtest::GameRunOptions().NoWindow().Frames(30);
    options.BeforeFrame([](int64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    options.files = {{"pic.png", std::string(png.begin(), png.end())}};
    const mbtest::GameRunResult r = game.Run(options);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 0", "> pic.png 0 200 4 3"}));
}

}  // namespace
