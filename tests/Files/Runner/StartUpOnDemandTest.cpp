// The start-up does only what the game needs before its first frame: under -headless the window
// and the graphics device wait until the game first draws or asks for them, and shaders, the
// runner's own and the game's, are built when they first draw or are first named.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Host/Gpu/Host_Gpu.h"
#include "Host/Gpu/Host_GpuFake.h"
#include "Host/Window/Host_WindowFake.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterShaders.h"
#include "support/GraphicsFixture.h"
#include "support/ScriptGame.h"

using mbtest::N;
using mbtest::V;

namespace {

int32_t CountCalls(const FakeGpu& gpu, const std::string& name) {
    int32_t n = 0;
    for (const std::string& c : gpu.calls) n += c == name ? 1 : 0;
    return n;
}

TEST(StartUpOnDemand, AHeadlessGameThatDrawsNothingMakesNoWindowAndNoDevice) {
    mbtest::ScriptGame game;
    // The window's state is kept for it as if it were open.
    game.Create().Call("c", "window_get_caption").Show(V("c"));
    // A game laying itself out before its first draw sees the window it will get.
    game.Create().Call("w", "window_get_width").Call("h", "window_get_height").ShowAll({V("w"), V("h")});
    FakeWindow window;
    FakeGpu gpu;
    const mbtest::GameRunResult r =
        game.Run(mbtest::GameRunOptions().Arg("-headless").Window(&window).Gpu(&gpu));
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<std::string> messages = r.DebugMessages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "> test");
    EXPECT_NE(messages[1], "> 0 0");
    EXPECT_EQ(window.createCalls, 0);
    EXPECT_TRUE(gpu.calls.empty());
}

// Each way a game asks for the device makes it then, once, and what it asked for works.
TEST(StartUpOnDemand, AHeadlessGameGetsItsDeviceWhenItFirstAsks) {
    struct Case {
        const char* name;
        std::function<void(mbtest::Script&)> ask;
    };
    const Case cases[] = {
        {"a surface", [](mbtest::Script& s) { s.Call("", "surface_create", {N(8), N(8)}); }},
        {"a screen read", [](mbtest::Script& s) { s.Call("", "draw_getpixel", {N(1), N(1)}); }},
        {"a shader named", [](mbtest::Script& s) { s.Call("", "shader_is_compiled", {N(0)}); }},
    };
    for (const Case& c : cases) {
        mbtest::ScriptGame game;
        c.ask(game.Create().Say("before"));
        game.Create().Say("after");
        game.extraChunks = [](mbtest::GameDataWriter& w) {
            mbtest::AddShaderChunk(w, {{.name = "sh", .vertex = "void main() {}", .fragment = "void main() {}"}});
        };
        FakeWindow window;
        FakeGpu gpu;
        const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Arg("-headless").Window(&window).Gpu(&gpu));
        EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> before", "> after"})) << c.name;
        EXPECT_EQ(window.createCalls, 1) << c.name;
        EXPECT_EQ(CountCalls(gpu, "Init"), 1) << c.name;
    }
}

TEST(StartUpOnDemand, WhatAHeadlessGameDrawsOnItsLateDeviceIsThere) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    mbtest::ScriptGame game;
    game.Create()
        .Call("", "draw_set_colour", {N(0xFF00)})
        .Call("s", "surface_create", {N(16), N(16)})
        .Call("", "surface_set_target", {V("s")})
        .Call("", "draw_clear", {N(0xFF)})
        .Call("", "draw_rectangle", {N(0), N(0), N(7), N(7), N(0)})
        .Call("", "surface_reset_target")
        .Call("a", "surface_getpixel", {V("s"), N(2), N(2)})
        .Call("b", "surface_getpixel", {V("s"), N(12), N(12)})
        .ShowAll({V("a"), V("b")});
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Arg("-headless"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 65280 255"}));
}

const char* kVertex = R"(
attribute vec3 in_Position;
attribute vec4 in_Colour;
varying vec4 v_vColour;
uniform mat4 kd_Matrices[5];
void main() {
    gl_Position = kd_Matrices[4] * vec4(in_Position, 1.0);
    v_vColour = in_Colour;
}
)";

const char* kFirstUsedFragment = R"(
precision mediump float;
varying vec4 v_vColour;
void main() {
    gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0) * v_vColour; // first_used
}
)";

// The instance counts its draws; from the third on it draws through shader 0.
const char* kDrawFromFrameThree = R"(
push.v self $n$
push.d 1
add.d.v
pop.v.v self $n$
push.v self $n$
push.d 3
set.d.v lt
bt plain
push.i 0
conv.i.v
call.i shader_set 1
popz.v
plain:
push.i 0
conv.i.v
push.d 9
conv.d.v
push.d 9
conv.d.v
push.d 0
conv.d.v
push.d 0
conv.d.v
call.i draw_rectangle 5
popz.v
call.i shader_reset 0
popz.v
)";

TEST(StartUpOnDemand, ShadersAreBuiltWhenTheyFirstDraw) {
    mbtest::ScriptGame game;
    game.Create().Raw("push.d 0\nconv.d.v\npop.v.v self $n$");
    game.On(8, 0).Raw(kDrawFromFrameThree);
    game.extraChunks = [](mbtest::GameDataWriter& w) {
        mbtest::AddShaderChunk(w, {{.name = "sh_first", .vertex = kVertex, .fragment = kFirstUsedFragment}});
    };
    FakeWindow window;
    FakeGpu gpu;
    std::vector<int32_t> programsBeforeFrame;
    bool gameShaderBuiltEarly = false;
    const mbtest::GameRunResult r =
        game.Run(mbtest::GameRunOptions().Frames(4).Window(&window).Gpu(&gpu).BeforeFrame([&](int64_t frame) {
            programsBeforeFrame.push_back(CountCalls(gpu, "CreateProgram"));
            if (gpu.lastPixelSource.find("first_used") != std::string::npos && frame <= 2) gameShaderBuiltEarly = true;
        }));
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(programsBeforeFrame.size(), 4u);
    // The start-up builds nothing; the first frame builds what it draws with, once.
    EXPECT_EQ(programsBeforeFrame[0], 0);
    EXPECT_GT(programsBeforeFrame[1], 0);
    EXPECT_EQ(programsBeforeFrame[2], programsBeforeFrame[1]);
    // The game's shader is built in the third frame, when it first draws.
    EXPECT_FALSE(gameShaderBuiltEarly);
    EXPECT_EQ(programsBeforeFrame[3], programsBeforeFrame[2] + 1);
    EXPECT_NE(gpu.lastPixelSource.find("first_used"), std::string::npos);
}

uint32_t WindowPixel(int32_t x, int32_t y) {
    uint8_t p[4] = {0, 0, 0, 0};
    Host_Gpu().ReadTexture(0, x, y, 1, 1, p);
    return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16;
}

TEST(StartUpOnDemand, AShaderFirstUsedInALaterFrameDrawsThen) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    mbtest::ScriptGame game;
    game.Create().Raw("push.d 0\nconv.d.v\npop.v.v self $n$");
    game.On(8, 0).Raw(kDrawFromFrameThree);
    game.extraChunks = [](mbtest::GameDataWriter& w) {
        mbtest::AddShaderChunk(w, {{.name = "sh_first", .vertex = kVertex, .fragment = kFirstUsedFragment}});
    };
    std::vector<uint32_t> seen;
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(4).BeforeFrame([&](int64_t frame) {
        if (frame >= 1) seen.push_back(WindowPixel(4, 4));
    }));
    EXPECT_EQ(r.exitCode, 0);
    // The rectangle in the draw colour (white), then through the shader (green).
    EXPECT_EQ(seen, (std::vector<uint32_t>{0xFFFFFF, 0xFFFFFF, 0x00FF00}));
}

}  // namespace
