// Nine-slice structs and vector sprites as a game meets them: structs read from the game file,
// changed through their members, attached and detached; vector sprites added from files.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/CallTable.h"
#include "support/ImageWriters.h"
#include "support/GameDataWriterGraphics.h"
#include "support/GraphicsFixture.h"
#include "support/LoadProof.h"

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
    options.BeforeFrame([](int64_t) { mbtest::WaitForIdleWorkers(); });
    options.files = {{"pic.png", std::string(png.begin(), png.end())}};
    const mbtest::GameRunResult r = game.Run(options);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 0", "> pic.png 0 200 4 3"}));
}

}  // namespace

namespace {

// A 3-frame strip, 10 x 10 frames: frame 0 red in columns 2..7, rows 1..3; frame 1 green only in
// its columns 5..9; frame 2 clear. sprite_add_ext keeps it as one texture with each frame
// trimmed to its opaque pixels, the box over them all; a duplicate and a merge copy the texture.
std::vector<uint8_t> TrimStrip() {
    std::vector<uint8_t> px(30 * 10 * 4, 0);
    auto set = [&](int x, int y, uint8_t r, uint8_t g) {
        uint8_t* p = &px[(size_t(y) * 30 + size_t(x)) * 4];
        p[0] = r, p[1] = g, p[2] = 0, p[3] = 255;
    };
    for (int y = 1; y <= 3; ++y)
        for (int x = 2; x <= 7; ++x) set(x, y, 255, 0);
    for (int y = 0; y < 10; ++y)
        for (int x = 15; x <= 19; ++x) set(x, y, 0, 255);
    return mbtest::EncodePng(30, 10, px);
}

TEST(AsyncSpriteGame, AnAddedStripIsOneTextureOfTrimmedFrames) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    mbtest::ScriptGame game;
    game.Create().Call("s", "sprite_add_ext", {S("strip.png"), N(3), N(0), N(0), N(0)});
    auto& on = game.On(7, 60);
    on.Read("m", "async_load").Call("sid", "ds_map_find_value", {V("m"), S("id")});
    on.Call("info", "sprite_get_info", {V("sid")}).Call("fr", "struct_get", {V("info"), S("frames")});
    const char* frameKeys[] = {"x", "y", "w", "h", "x_offset", "y_offset", "original_width", "texture"};
    std::vector<mbtest::ScriptArg> shown;
    for (int k = 0; k < 3; ++k) {
        const std::string f = "f" + std::to_string(k);
        on.Call(f, "array_get", {V("fr"), N(k)});
        for (const char* key : frameKeys) {
            const std::string v = f + key;
            on.Call(v, "struct_get", {V(f), S(key)});
            shown.push_back(V(v));
        }
    }
    on.ShowAll(shown);
    on.Call("bl", "sprite_get_bbox_left", {V("sid")}).Call("br", "sprite_get_bbox_right", {V("sid")});
    on.Call("bt", "sprite_get_bbox_top", {V("sid")}).Call("bb", "sprite_get_bbox_bottom", {V("sid")});
    on.ShowAll({V("bl"), V("br"), V("bt"), V("bb")});
    // Drawn: frame 1 at (0, 0), frame 0 at (0, 10); then the same from a duplicate merged with
    // the original (its frames 4 and 3), at x 20.
    on.Call("d", "sprite_duplicate", {V("sid")}).Call("", "sprite_merge", {V("d"), V("sid")});
    on.Call("n", "sprite_get_number", {V("d")});
    // Merged into the original, which keeps its frames as regions of its own texture: the
    // duplicate's six follow its three (its frame 4 is the duplicate's frame 1), drawn at x 40.
    on.Call("", "sprite_merge", {V("sid"), V("d")}).Call("n2", "sprite_get_number", {V("sid")});
    // Its own frames stay trimmed regions: frame 1 still starts 5 columns in.
    on.Call("mi", "sprite_get_info", {V("sid")}).Call("mf", "struct_get", {V("mi"), S("frames")});
    on.Call("m1", "array_get", {V("mf"), N(1)}).Call("mx", "struct_get", {V("m1"), S("x_offset")});
    on.Call("surf", "surface_create", {N(60), N(20)}).Call("", "surface_set_target", {V("surf")});
    on.Call("", "draw_clear_alpha", {N(0), N(0)});
    on.Call("", "draw_sprite", {V("sid"), N(1), N(0), N(0)}).Call("", "draw_sprite", {V("sid"), N(0), N(0), N(10)});
    on.Call("", "draw_sprite", {V("d"), N(4), N(20), N(0)}).Call("", "draw_sprite", {V("d"), N(3), N(20), N(10)});
    on.Call("", "draw_sprite", {V("sid"), N(4), N(40), N(0)}).Call("", "draw_sprite", {V("sid"), N(3), N(40), N(10)});
    on.Call("", "surface_reset_target", {});
    std::vector<mbtest::ScriptArg> pixels = {V("n"), V("n2"), V("mx")};
    const int probes[][2] = {{7, 4}, {3, 4}, {3, 12}, {1, 12}, {27, 4}, {23, 4}, {23, 12}, {21, 12},
                             {47, 4}, {43, 4}, {43, 12}, {41, 12}};
    for (const auto& p : probes) {
        const std::string v = "p" + std::to_string(p[0]) + "_" + std::to_string(p[1]);
        on.Call(v, "surface_getpixel", {V("surf"), N(p[0]), N(p[1])});
        pixels.push_back(V(v));
    }
    on.ShowAll(pixels);
    mbtest::GameRunOptions options = mbtest::GameRunOptions().Frames(30);
    options.BeforeFrame([](int64_t) { mbtest::WaitForIdleWorkers(); });
    const std::vector<uint8_t> png = TrimStrip();
    options.files = {{"strip.png", std::string(png.begin(), png.end())}};
    const mbtest::GameRunResult r = game.Run(options);
    const std::vector<std::string> out = r.DebugMessages();
    ASSERT_EQ(out.size(), 3u) << testing::PrintToString(out);
    // Each frame: x, y, w, h on the strip's texture, its offsets inside the 10-wide frame; the
    // clear frame keeps one clear pixel of its own.
    std::istringstream frames(out[0].substr(2));
    std::vector<double> f;
    for (double v; frames >> v;) f.push_back(v);
    ASSERT_EQ(f.size(), 24u) << out[0];
    EXPECT_EQ(std::vector<double>(f.begin(), f.begin() + 7), (std::vector<double>{2, 1, 6, 3, 2, 1, 10}));
    EXPECT_EQ(std::vector<double>(f.begin() + 8, f.begin() + 15), (std::vector<double>{15, 0, 5, 10, 5, 0, 10}));
    EXPECT_EQ(std::vector<double>(f.begin() + 16, f.begin() + 23), (std::vector<double>{20, 0, 1, 1, 0, 0, 10}));
    EXPECT_EQ(f[7], f[15]);
    EXPECT_EQ(f[7], f[23]);
    EXPECT_EQ(out[1], "> 2 9 0 9");
    // Green where frame 1 has pixels and clear beside them, red inside frame 0 and clear beside
    // it, for the original, the merged duplicate and the original merged with it alike.
    EXPECT_EQ(out[2], "> 6 9 5 65280 0 255 0 65280 0 255 0 65280 0 255 0");
}

}  // namespace

namespace {

// An instance that shows a sprite of sprite_add_ext before its image arrives has its box measured
// on no frames; once the request builds the sprite, the instance collides by the new box.
TEST(AsyncSpriteGame, InstancesShowingAnAddedSpriteTakeItsBoxOnceBuilt) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    // 8 x 6, opaque in columns 2..5 of rows 1..3 only.
    std::vector<uint8_t> px(8 * 6 * 4, 0);
    for (int y = 1; y <= 3; ++y)
        for (int x = 2; x <= 5; ++x) px[(size_t(y) * 8 + size_t(x)) * 4 + 3] = 255;
    const std::vector<uint8_t> png = mbtest::EncodePng(8, 6, px);
    mbtest::ScriptGame game;
    game.Create()
        .Call("s", "sprite_add_ext", {S("pic.png"), N(1), N(0), N(0), N(0)})
        .Raw("push.v self $s$\npop.v.v builtin $sprite_index$\npush.d 0\nconv.d.v\npop.v.v builtin $image_speed$")
        .Read("r0", "bbox_right")
        .Call("hit0", "position_meeting", {N(4), N(2), N(0)})
        .ShowAll({V("r0"), V("hit0")});
    game.On(7, 60)
        .Read("l", "bbox_left")
        .Read("t", "bbox_top")
        .Read("r", "bbox_right")
        .Read("b", "bbox_bottom")
        .Call("hit", "position_meeting", {N(4), N(2), N(0)})
        .Call("miss", "position_meeting", {N(7), N(2), N(0)})
        .ShowAll({V("l"), V("t"), V("r"), V("b"), V("hit"), V("miss")});
    mbtest::GameRunOptions options = mbtest::GameRunOptions().Frames(30);
    options.BeforeFrame([](int64_t) { mbtest::WaitForIdleWorkers(); });
    options.files = {{"pic.png", std::string(png.begin(), png.end())}};
    const mbtest::GameRunResult r = game.Run(options);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 1 0", "> 2 1 6 4 1 0"}));
}

}  // namespace

namespace {

// A 16 x 16 sprite whose page holds it reduced to 8 x 8 (red left half, blue right half): its
// duplicate reads the frame back at the size it is drawn at, and draws exactly where and as large
// as the original does.
TEST(DuplicateSpriteGame, FramesOfAReducedPageAreCopiedAtTheirDrawnSize) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    std::vector<uint8_t> px(8 * 8 * 4, 255);
    for (size_t i = 0; i < px.size(); i += 4) {
        const bool left = (i / 4) % 8 < 4;
        px[i] = left ? 255 : 0, px[i + 1] = 0, px[i + 2] = left ? 0 : 255;
    }
    const std::vector<uint8_t> page = mbtest::EncodePng(8, 8, px);
    mbtest::ScriptGame game;
    game.extraChunks = [page](mbtest::GameDataWriter& w) {
        mbtest::AddTexturePages(w, {{.image = page, .width = 8, .height = 8}},
                                {{.w = 8, .h = 8, .targetW = 16, .targetH = 16, .fullW = 8, .fullH = 8}});
        mbtest::AddSpriteChunk(w, {{.name = "spr_reduced", .width = 16, .height = 16, .right = 15, .bottom = 15,
                                    .frames = {0}}});
    };
    auto& on = game.Create();
    on.Call("d", "sprite_duplicate", {N(0)}).Call("dw", "sprite_get_width", {V("d")});
    on.Call("info", "sprite_get_info", {V("d")}).Call("fr", "struct_get", {V("info"), S("frames")});
    on.Call("f0", "array_get", {V("fr"), N(0)});
    std::vector<mbtest::ScriptArg> shown = {V("dw")};
    for (const char* key : {"w", "h", "original_width", "original_height"}) {
        on.Call(key, "struct_get", {V("f0"), S(key)});
        shown.push_back(V(key));
    }
    on.ShowAll(shown);
    // The original at (0, 0), the duplicate at (20, 0).
    on.Call("surf", "surface_create", {N(48), N(20)}).Call("", "surface_set_target", {V("surf")});
    on.Call("", "draw_clear_alpha", {N(0), N(0)});
    on.Call("", "draw_sprite", {N(0), N(0), N(0), N(0)}).Call("", "draw_sprite", {V("d"), N(0), N(20), N(0)});
    on.Call("", "surface_reset_target", {});
    shown.clear();
    for (const int x : {2, 12, 17, 22, 32, 37}) {
        const std::string v = "p" + std::to_string(x);
        on.Call(v, "surface_getpixel", {V("surf"), N(x), N(15)});
        shown.push_back(V(v));
    }
    on.ShowAll(shown);
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(1));
    // Red, blue, clear for the original and the same for the copy.
    EXPECT_EQ(r.DebugMessages(),
              (std::vector<std::string>{"> 16 16 16 16 16", "> 255 16711680 0 255 16711680 0"}));
}

}  // namespace
