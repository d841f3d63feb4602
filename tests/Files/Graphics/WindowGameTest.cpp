// The window as a game meets it on the fake window: the mouse placed through the room's views,
// and the display's pixels per inch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Host/Gpu/Host_GpuFake.h"
#include "Host/Window/Host_WindowFake.h"
#include "support/ScriptGame.h"

using mbtest::N;
using mbtest::S;
using mbtest::V;

namespace {

// One view shows the room from (128, 64) at twice its size: room point (192, 256) is window
// point (128, 384). (Sizes of powers of two keep the arithmetic exact.)
TEST(WindowGame, TheMouseIsPlacedAtTheWindowPointThatShowsARoomPointThroughAView) {
    struct Case {
        const char* name;
        std::vector<mbtest::ScriptArg> args;
        int32_t x, y;
    };
    const Case cases[] = {
        {"window_view_mouse_set", {N(0), N(192), N(256)}, 128, 384},
        {"window_views_mouse_set", {N(224), N(160)}, 192, 192},
        // A view that is not shown places nothing.
        {"window_view_mouse_set", {N(3), N(192), N(256)}, -1, -1},
    };
    for (const Case& c : cases) {
        mbtest::ScriptGame game;
        game.roomViews = {{.x = 128, .y = 64, .w = 256, .h = 256, .portW = 512, .portH = 512}};
        // The ports are those of the frame drawn last: the step of the second frame has them.
        game.Step().Call("", c.name, c.args);
        FakeWindow window;
        FakeGpu gpu;
        window.mouseX = window.mouseY = -1;
        const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(2).Window(&window).Gpu(&gpu));
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(window.mouseX, c.x) << c.name;
        EXPECT_EQ(window.mouseY, c.y) << c.name;
    }
}

TEST(WindowGame, TheDisplaysPixelsPerInchComeFromTheWindow) {
    mbtest::ScriptGame game;
    game.Create().Call("x", "display_get_dpi_x").Call("y", "display_get_dpi_y").ShowAll({V("x"), V("y")});
    FakeWindow window;
    window.dpiX = 144.0f;
    window.dpiY = 120.0f;
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Window(&window));
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 144 120"}));
}

}  // namespace
