// A room's whole frame: its layers through two views into the application surface, the copy onto
// the window and the GUI pass in window space, as recorded by the fake device and as read back
// from llvmpipe; the application surface falling back to the window; layer scripts and shaders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Host/Gpu/Host_Gpu.h"
#include "Host/Gpu/Host_GpuFake.h"
#include "Host/Window/Host_WindowFake.h"
#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterGraphics.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameRun.h"
#include "support/GraphicsFixture.h"
#include "support/ImageWriters.h"
#include "Files/Graphics/Graphics_Main.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_LayerDraw.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Shader/Effects/EffectsManager.h"

namespace {

using mbtest::RoomLayerSpec;

// An 8 x 8 red square.
std::vector<uint8_t> RedSquare() {
    std::vector<uint8_t> rgba(8 * 8 * 4, 0);
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = 255, rgba[i + 3] = 255;
    return mbtest::EncodePng(8, 8, rgba);
}

// Draw code: draw_sprite(0, 0, x, y).
std::string DrawSpriteAt(int x, int y) {
    return "push.i " + std::to_string(y) + "\nconv.i.v\npush.i " + std::to_string(x) +
           "\nconv.i.v\npush.i 0\nconv.i.v\npush.i 0\nconv.i.v\ncall.i draw_sprite 4\npopz.v\n";
}

struct FrameGame {
    std::string spritesEffect, thingsEffect;
    std::string draw = DrawSpriteAt(30, 40);
    std::string drawGui = DrawSpriteAt(5, 5);
    std::string create;
    std::string script;  // script 0 when given
    bool views = true;
    uint32_t windowWidth = 100, windowHeight = 50, infoFlags = 0;
};

// A 200 x 100 room seen in a 100 x 50 window through two views side by side, each 50 x 50: a
// green background layer, a layer of two sprites and a layer with one instance whose Draw event
// draws the sprite at (30, 40) and whose Draw GUI event draws it at (5, 5).
std::vector<uint8_t> BuildFrameGame(const FrameGame& g) {
    mbtest::GameDataWriter w;
    w.Gen8().windowWidth = g.windowWidth;
    w.Gen8().windowHeight = g.windowHeight;
    w.Gen8().infoFlags = g.infoFlags;
    mbtest::AddTexturePages(w, {{.image = RedSquare(), .width = 8, .height = 8}},
                            {{.x = 0, .y = 0, .w = 8, .h = 8, .targetW = 8, .targetH = 8, .fullW = 8, .fullH = 8}});
    mbtest::AddSpriteChunk(w, {{.name = "spr", .width = 8, .height = 8, .right = 7, .bottom = 7, .frames = {0}}});
    if (!g.script.empty())
        w.AddScript("scr_layer", w.AddCode("scr_layer", mbtest::AssembleOrFail(g.script + "exit.i", &w.Strings())));
    mbtest::ObjectSpec obj;
    obj.name = "obj";
    auto code = [&](const char* name, const std::string& text) {
        return w.AddCode(name, mbtest::AssembleOrFail(text + "exit.i", &w.Strings()));
    };
    obj.events.push_back({8, 0, code("gml_Object_obj_Draw_0", g.draw)});
    obj.events.push_back({8, 64, code("gml_Object_obj_Draw_64", g.drawGui)});
    if (!g.create.empty()) obj.events.push_back({0, 0, code("gml_Object_obj_Create_0", g.create)});
    mbtest::AddObjectChunk(w, {obj});
    mbtest::RoomSpec room;
    room.width = 200;
    room.height = 100;
    room.formatVersion = 2;
    room.flags = g.views ? 1 : 0;
    room.views = {{.x = 0, .y = 0, .w = 50, .h = 50, .portX = 0, .portY = 0, .portW = 50, .portH = 50},
                  {.x = 100, .y = 0, .w = 50, .h = 50, .portX = 50, .portY = 0, .portW = 50, .portH = 50}};
    room.instances = {{.x = 0, .y = 0, .object = 0, .id = 100001}};
    RoomLayerSpec back;
    back.name = "Back", back.id = 1, back.depth = 300, back.type = 1;
    back.background.colour = 0xFF00FF00;
    RoomLayerSpec sprites;
    sprites.name = "Sprites", sprites.id = 2, sprites.depth = 200, sprites.type = 3;
    sprites.effect = g.spritesEffect;
    sprites.sprites = {{.name = "a", .sprite = 0, .x = 10, .y = 10}, {.name = "b", .sprite = 0, .x = 110, .y = 20}};
    RoomLayerSpec things;
    things.name = "Things", things.id = 3, things.depth = 100, things.type = 2;
    things.instanceIds = {100001};
    things.effect = g.thingsEffect;
    room.layers = {back, sprites, things};
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    return w.Build();
}

// One line per draw: the target (letters in order of first use), the texture (likewise, "-" for
// none), then the bounding box of each quad; then one line per texture copy: "copy", the source
// and the target, lettered as targets.
std::string Summarise(const std::vector<FakeGpu::DrawCall>& draws,
                      const std::vector<std::pair<uint32_t, uint32_t>>& copies = {}) {
    std::map<uint32_t, char> targets, textures;
    auto letter = [](std::map<uint32_t, char>& m, uint32_t id) {
        if (!m.count(id)) m[id] = static_cast<char>('A' + m.size());
        return m[id];
    };
    std::ostringstream out;
    for (const FakeGpu::DrawCall& d : draws) {
        out << letter(targets, d.target) << ' ' << letter(textures, d.texture0);
        const int32_t stride = d.draw.stride;
        const int32_t xAt = stride == 24 ? 12 : 0;
        const size_t n = stride > 0 ? d.vertices.size() / static_cast<size_t>(stride) : 0;
        const size_t per = d.draw.topology == 5 ? n : 6;
        for (size_t q = 0; per > 0 && q + per <= n; q += per) {
            float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
            for (size_t k = q; k < q + per; ++k) {
                float xy[2];
                std::memcpy(xy, &d.vertices[k * stride + xAt], sizeof xy);
                x0 = std::min(x0, xy[0]), x1 = std::max(x1, xy[0]), y0 = std::min(y0, xy[1]), y1 = std::max(y1, xy[1]);
            }
            out << " [" << x0 << ',' << y0 << ' ' << x1 << ',' << y1 << ']';
        }
        out << '\n';
    }
    for (const auto& [from, to] : copies) out << "copy " << letter(targets, from) << ' ' << letter(targets, to) << '\n';
    return out.str();
}

uint32_t WindowPixel(int32_t x, int32_t y) {
    uint8_t p[4] = {0, 0, 0, 0};
    Host_Gpu().ReadTexture(0, x, y, 1, 1, p);
    return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
}

// Draw calls of the third frame.
std::string ThirdFrame(const FrameGame& g, mbtest::GameRunResult* result = nullptr,
                       const std::function<void(int64_t)>& before = nullptr, bool endsWell = true) {
    FakeWindow window;
    FakeGpu gpu;
    mbtest::GameRunResult r = mbtest::RunGame(
        BuildFrameGame(g), mbtest::GameRunOptions().Frames(3).Window(&window).Gpu(&gpu).BeforeFrame([&](int64_t frame) {
            if (before) before(frame);
            if (frame == 2) gpu.draws.clear(), gpu.copies.clear();
        }));
    if (endsWell) { EXPECT_EQ(r.exitCode, 0); }
    if (result) *result = r;
    return Summarise(gpu.draws, gpu.copies);
}

// Targets: A the application surface, B the window, C the back buffer the window is presented
// through. Each view clears its port (a quad, the port being a part of the target), fills it with
// the background colour, then draws the sprites and the Draw event's sprite where the view sees
// them; the surface, of the window's size, is copied onto the window (a texture copy, not a
// quad), the GUI sprite lands at window pixels and the window is copied into the back buffer.
TEST(RoomFrame, TwoViewsDrawTheLayersIntoTheApplicationSurfaceAndTheGUIOnTheWindow) {
    EXPECT_EQ(ThirdFrame({}),
              "A A [-1,-1 1,1]\n"
              "A B [-1,-1 52.01,52.01]\n"
              "A C [10,10 18,18] [30,40 38,48]\n"
              "A A [-1,-1 1,1]\n"
              "A B [99,-1 152.01,52.01]\n"
              "A C [110,20 118,28]\n"
              "B C [5,5 13,13]\n"
              "copy A B\n"
              "copy B C\n");
}

// The surface's quad stays wherever a copy would not give its pixels: here the game writes no
// alpha (gpu_set_colorwriteenable), so the window keeps its own alpha under the surface.
TEST(RoomFrame, TheSurfaceIsDrawnAsAQuadWhenTheCopyWouldDiffer) {
    FrameGame g;
    g.create = "push.i 0\nconv.i.v\npush.i 1\nconv.i.v\npush.i 1\nconv.i.v\npush.i 1\nconv.i.v\n"
               "call.i gpu_set_colorwriteenable 4\npopz.v\n";
    const std::string frame = ThirdFrame(g);
    EXPECT_NE(frame.find("B D [0,0 100,50]"), std::string::npos) << frame;
    EXPECT_EQ(frame.find("copy A B"), std::string::npos) << frame;
}

TEST(RoomFrame, TwoViewsAndTheGUIReadBackFromTheWindow) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    std::vector<uint32_t> seen;
    mbtest::GameRunResult r = mbtest::RunGame(BuildFrameGame({}), mbtest::GameRunOptions().Frames(3).BeforeFrame([&](int64_t frame) {
        if (frame == 2)
            seen = {WindowPixel(6, 6),   WindowPixel(20, 20), WindowPixel(12, 12), WindowPixel(32, 42),
                    WindowPixel(62, 22), WindowPixel(70, 40), WindowPixel(82, 42), WindowPixel(99, 49)};
    }));
    EXPECT_EQ(r.exitCode, 0);
    // GUI sprite, view 0's background, sprite a, the Draw event's sprite; view 1's sprite b, its
    // background, where the instance's sprite would be had view 1 not culled it, the far corner.
    EXPECT_EQ(seen, (std::vector<uint32_t>{0xFF0000, 0x00FF00, 0xFF0000, 0xFF0000, 0xFF0000, 0x00FF00, 0x00FF00,
                                           0x00FF00}));
}

// A surface that cannot be made (here: the size asked for is beyond the device) leaves the room
// drawn straight into the window, with one log line; a resize that fails keeps the old surface.
TEST(RoomFrame, AnApplicationSurfaceThatCannotBeMadeLeavesTheRoomDrawnIntoTheWindow) {
    mbtest::GameRunResult r;
    const std::string frame = ThirdFrame({}, &r, [](int64_t n) {
        if (n != 2) return;
        Surface_Free(ApplicationSurfaceId, true);
        ApplicationSurfaceId = APPLICATION_SURFACE_NONE;
        AppSurface_Size().width = 1000000;
    });
    EXPECT_EQ(frame,
              "A A [-1,-1 1,1]\n"
              "A B [-1,-1 52.01,52.01]\n"
              "A C [10,10 18,18] [30,40 38,48]\n"
              "A A [-1,-1 1,1]\n"
              "A B [99,-1 152.01,52.01]\n"
              "A C [110,20 118,28]\n"
              "A C [5,5 13,13]\n"
              "copy A B\n");
    EXPECT_EQ(std::count_if(r.lines.begin(), r.lines.end(),
                            [](const std::string& l) { return l.find("could not be created") != std::string::npos; }),
              1);

    const std::string resized = ThirdFrame({}, nullptr, [](int64_t n) {
        if (n == 1) AppSurface_RequestResize(1000000, 10);
        if (n == 2) { EXPECT_EQ(AppSurface_Size().width, 100); }
    });
    EXPECT_EQ(resized.substr(resized.find("\nB") + 1), "B C [5,5 13,13]\ncopy A B\ncopy B C\n");
}

// A view whose surface has lost its texture pushes nothing, so nothing is popped for it: the
// surface stack stays balanced and the GUI pass still runs.
TEST(RoomFrame, AViewSurfaceWithoutItsTextureKeepsTheSurfaceStackBalanced) {
    mbtest::GameRunResult r;
    const std::string frame = ThirdFrame({}, &r, [](int64_t n) {
        if (n != 1) return;
        const int32_t id = Surface_Create(16, 16, -1, 6);
        Surface_FreeTexture(id);
        Run_Room->views[1]->surfaceId = id;
    });
    EXPECT_FALSE(r.Logged("Unbalanced surface stack"));
    EXPECT_NE(frame.find("B C [5,5 13,13]"), std::string::npos) << frame;
}

// A layer's begin script runs around the layer in every pass of the frame, in the frame's order,
// seeing the Draw event type, the pass and the layer's id.
TEST(RoomFrame, ALayerScriptRunsInEveryPassInFrameOrder) {
    FrameGame g;
    g.script = R"(
        push.v builtin $event_object$
        push.v builtin $event_number$
        push.v builtin $event_type$
        push.s "> {0} {1} {2}"
        conv.s.v
        call.i string 4
        call.i show_debug_message 1
        popz.v
    )";
    g.create = R"(
        push.i 0
        conv.i.v
        push.s "Things"
        conv.s.v
        call.i layer_script_begin 2
        popz.v
        push.s "Things"
        conv.s.v
        call.i layer_get_script_begin 1
        push.s "> got {0}"
        conv.s.v
        call.i string 2
        call.i show_debug_message 1
        popz.v
    )";
    FakeWindow window;
    FakeGpu gpu;
    mbtest::GameRunResult r = mbtest::RunGame(BuildFrameGame(g), mbtest::GameRunOptions().Frames(1).Window(&window).Gpu(&gpu));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> got 0", "> 8 76 3", "> 8 72 3", "> 8 0 3", "> 8 73 3",
                                                           "> 8 72 3", "> 8 0 3", "> 8 73 3", "> 8 77 3",
                                                           "> 8 74 3", "> 8 64 3", "> 8 75 3"}));
}

TEST(RoomFrame, ALayerShaderOutsideTheShaderTableIsReported) {
    FrameGame g;
    g.create = R"(
        push.i 0
        conv.i.v
        push.s "Things"
        conv.s.v
        call.i layer_shader 2
        popz.v
    )";
    mbtest::GameRunResult r;
    ThirdFrame(g, &r, nullptr, false);
    bool reported = false;
    for (const std::string& d : r.dialogs) reported = reported || d.find("Illegal shader handle") != std::string::npos;
    for (const std::string& l : r.lines) reported = reported || l.find("Illegal shader handle") != std::string::npos;
    EXPECT_TRUE(reported);
}

std::vector<std::string> g_effectCalls;

// Layers with effects hear layer_begin and layer_end around them in the Draw pass of each view;
// the Draw GUI pass, which one object with one instance has, visits only that instance's layer;
// passes that no object has visit nothing.
TEST(RoomFrame, EffectCallbacksBracketTheLayersThatEachPassVisits) {
    FrameGame g;
    g.spritesEffect = "_effect_a";
    g.thingsEffect = "_effect_b";
    g_effectCalls.clear();
    FakeWindow window;
    FakeGpu gpu;
    // The start-up hands the walk the effects manager's handler; the test's replaces it once the
    // game runs.
    mbtest::GameRunResult r = mbtest::RunGame(
        BuildFrameGame(g), mbtest::GameRunOptions().Frames(1).Window(&window).Gpu(&gpu).BeforeFrame([](int64_t) {
            Layer_SetEffectMethodHandler([](const CLayer* layer, const char* method, int32_t subtype) {
                g_effectCalls.push_back(layer->name + " " + method + " " + std::to_string(subtype));
            });
        }));
    EffectsManager::InstallLayerHandler();
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<std::string> view = {"Sprites layer_begin 0", "Sprites layer_end 0", "Things layer_begin 0",
                                           "Things layer_end 0"};
    std::vector<std::string> expected = view;
    expected.insert(expected.end(), view.begin(), view.end());
    expected.push_back("Things layer_begin 64");
    expected.push_back("Things layer_end 64");
    EXPECT_EQ(g_effectCalls, expected);
}

Matrix44 Point(float x, float y) {
    Matrix44 m{};
    m.m[0][0] = x, m.m[0][1] = y, m.m[0][3] = 1;
    return m;
}

// A 640 x 480 application surface in a 1280 x 600 window that keeps the aspect ratio: the surface
// is drawn pillarboxed, and a 320 x 240 GUI maps onto the same rectangle (window to GUI too).
TEST(RoomFrame, TheApplicationSurfaceIsLetterboxedAndTheGUIFollowsIt) {
    FrameGame g;
    g.views = false;
    g.windowWidth = 1280, g.windowHeight = 600, g.infoFlags = 0x10;
    std::vector<float> boxes;
    float gui[4] = {};
    std::vector<float> mapped;
    const std::string frame = ThirdFrame(g, nullptr, [&](int64_t n) {
        if (n == 1) AppSurface_RequestResize(640, 480);
        if (n != 2) return;
        for (const auto& [w, h] : {std::pair{1280.0f, 600.0f}, {1280.0f, 1200.0f}, {640.0f, 480.0f}}) {
            float r[4];
            AppSurface_LetterboxRect(w, h, r);
            boxes.insert(boxes.end(), r, r + 4);
        }
        GUI_Settings().width = 320, GUI_Settings().height = 240;
        Matrix44 m;
        GUI_ComputeTransform(m, &gui[0], &gui[1], &gui[2], &gui[3]);
        for (const auto& [x, y] : {std::pair{240.0f, 0.0f}, {1040.0f, 600.0f}}) {
            Matrix44 p = Point(x, y), out;
            Matrix_Multiply(out, p, GUI_WindowToGUI());
            mapped.push_back(out.m[0][0]), mapped.push_back(out.m[0][1]);
        }
        GUI_Settings() = GUISettings{};
    });
    EXPECT_EQ(boxes, (std::vector<float>{240, 0, 800, 600, 0, 120, 1280, 960, 0, 0, 640, 480}));
    EXPECT_EQ(std::vector<float>(gui, gui + 4), (std::vector<float>{2.5f, 2.5f, -400, -300}));
    EXPECT_EQ(mapped, (std::vector<float>{0, 0, 320, 240}));
    EXPECT_NE(frame.find("B C [240,0 1040,600]"), std::string::npos) << frame;
}

}  // namespace
