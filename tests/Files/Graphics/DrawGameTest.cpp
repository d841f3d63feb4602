// Drawing in whole games: a path from the game file drawn where it lies or moved to a start point,
// the screen saves that refuse a frame they cannot write, and the debug overlay's list of texture
// groups drawn over the frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Files/Debug/Debug_Overlay.h"
#include "Host/Gpu/Host_Gpu.h"
#include "Host/Gpu/Host_GpuFake.h"
#include "Host/Window/Host_WindowFake.h"
#include "support/GameDataWriterGraphics.h"
#include "support/GameDataWriterPaths.h"
#include "support/GraphicsFixture.h"
#include "support/ScriptGame.h"

using mbtest::N;
using mbtest::S;
using mbtest::V;

namespace {

// Red and green parts (0xBBGGRR) of a frame pixel.
uint32_t FramePixel(int32_t x, int32_t y) {
    uint8_t p[4] = {0, 0, 0, 0};
    Host_Gpu().ReadTexture(0, x, y, 1, 1, p);
    return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16;
}

// The rows of column x, from y0 to y1, whose pixel is exactly that colour.
std::vector<int32_t> RowsOf(uint32_t colour, int32_t x, int32_t y0, int32_t y1) {
    std::vector<int32_t> rows;
    for (int32_t y = y0; y <= y1; ++y)
        if (FramePixel(x, y) == colour) rows.push_back(y);
    return rows;
}

TEST(DrawGame, APathIsDrawnWhereItLiesOrFromTheStartPointGiven) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    mbtest::ScriptGame game;
    game.extraChunks = [](mbtest::GameDataWriter& w) {
        mbtest::PathSpec line{.name = "pth_line", .closed = false};
        line.points = {{10, 10, 100}, {50, 10, 100}};
        mbtest::AddPathChunk(w, {line});
    };
    game.On(8, 0)
        .Call("", "draw_set_colour", {N(0x0000FF)})
        .Call("", "draw_path", {N(0), N(500), N(500), N(1)})
        .Call("", "draw_set_colour", {N(0x00FF00)})
        .Call("", "draw_path", {N(0), N(10), N(30), N(0)});
    std::vector<int32_t> red, green;
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(2).BeforeFrame([&](int64_t frame) {
        if (frame != 1) return;
        red = RowsOf(0x0000FF, 30, 0, 40);
        green = RowsOf(0x00FF00, 30, 0, 40);
    }));
    EXPECT_EQ(r.exitCode, 0);
    // The absolute path ignores the point given; the other starts at (10, 30).
    ASSERT_EQ(red.size(), 1u);
    EXPECT_LE(std::abs(red[0] - 10), 1);
    ASSERT_EQ(green.size(), 1u);
    EXPECT_LE(std::abs(green[0] - 30), 1);
}

// Games on the fake window and device whose draw event runs the code, and the error they end with.
std::string ErrorOf(const std::function<void(mbtest::Script&)>& draw) {
    mbtest::ScriptGame game;
    draw(game.On(8, 0));
    FakeWindow window;
    FakeGpu gpu;
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Window(&window).Gpu(&gpu));
    return r.dialogs.empty() ? std::string() : r.dialogs[0];
}

TEST(DrawGame, RefusalsNameTheBuiltInThatRefused) {
    const std::string path = ErrorOf([](mbtest::Script& s) { s.Call("", "draw_path", {N(3), N(0), N(0), N(0)}); });
    EXPECT_NE(path.find("Trying to drawn non-existing path."), std::string::npos) << path;
    // A frame target of 16-bit floats cannot be written as a PNG file.
    for (const char* name : {"screen_save", "screen_save_part"}) {
        const std::string saved = ErrorOf([name](mbtest::Script& s) {
            s.Call("s", "surface_create", {N(8), N(8), N(14)}).Call("", "surface_set_target", {V("s")});
            if (std::string(name) == "screen_save") s.Call("", name, {S("shot.png")});
            else s.Call("", name, {S("shot.png"), N(0), N(0), N(4), N(4)});
        });
        EXPECT_NE(saved.find(std::string(name) +
                             "() trying to save screen from surface with unsupported format surface_rgba16float"),
                  std::string::npos)
            << saved;
    }
}

// White pixels of the frame in the rectangle.
int32_t WhitePixels(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    int32_t n = 0;
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) n += FramePixel(x, y) == 0xFFFFFF ? 1 : 0;
    return n;
}

TEST(DrawGame, TheDebugOverlaysTextureWindowListsTheGroupsOverTheFrame) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    for (const bool shown : {false, true}) {
        mbtest::ScriptGame game;
        game.extraChunks = [](mbtest::GameDataWriter& w) { mbtest::AddTextureGroupChunk(w, {{.name = "Default"}}); };
        int32_t title = -1, rows = -1, below = -1;
        const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(2).BeforeFrame([&](int64_t frame) {
            if (frame == 0 && shown) g_DebugOverlay.showFlags |= DEBUG_OVERLAY_TEXTURE_WINDOW;
            if (frame != 1) return;
            // The title at (10, 100); the header and the group's row below it.
            title = WhitePixels(10, 99, 200, 116);
            rows = WhitePixels(10, 130, 300, 165);
            below = WhitePixels(0, 200, 640, 480);
        }));
        g_DebugOverlay.showFlags &= ~DEBUG_OVERLAY_TEXTURE_WINDOW;
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(title > 0, shown);
        EXPECT_EQ(rows > 0, shown);
        EXPECT_EQ(below, 0);
    }
}

}  // namespace
