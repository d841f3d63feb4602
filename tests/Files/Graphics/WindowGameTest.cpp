// The window as a game meets it on the fake window: the mouse placed through the room's views,
// Alt+Enter, touches when the focus goes, and the display's pixels per inch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Runner/GameData/Runner_Options.h"
#include "Host/Gpu/Host_GpuFake.h"
#include "Host/Window/Host_WindowFake.h"
#include "support/GameDataWriter.h"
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

TEST(WindowGame, AltEnterSwitchesToFullScreenWhereTheGameAllowsIt) {
    for (const bool allowed : {true, false}) {
        mbtest::ScriptGame game;
        game.Step().Call("f", "window_get_fullscreen").Show(V("f"));
        // Options of the game's own: the cursor shown, Alt+Enter not allowed.
        if (!allowed) game.extraChunks = [](mbtest::GameDataWriter& w) { w.Options().flags = OPTION_SHOW_CURSOR; };
        FakeWindow window;
        FakeGpu gpu;
        const mbtest::GameRunResult r =
            game.Run(mbtest::GameRunOptions().Frames(14).Window(&window).Gpu(&gpu).BeforeFrame([&](int64_t frame) {
                if (frame != 1) return;
                window.QueueKey(true, 0x12);  // Alt
                window.QueueKey(true, 13);    // Enter
                window.QueueKey(false, 13);
                window.QueueKey(false, 0x12);
            }));
        const std::vector<std::string> shown = r.DebugMessages();
        ASSERT_EQ(shown.size(), 14u);
        EXPECT_EQ(shown.front(), "> 0");
        EXPECT_EQ(shown.back(), allowed ? "> 1" : "> 0");
        // The switch itself waits for the display reset that ends the countdown.
        EXPECT_EQ(window.fullscreen, allowed ? HostFullscreen::Exclusive : HostFullscreen::Off);
    }
}

TEST(WindowGame, LosingTheFocusLetsGoOfEveryTouch) {
    mbtest::ScriptGame game;
    game.Step()
        .Call("a", "device_mouse_check_button", {N(0), N(1)})
        .Call("b", "device_mouse_check_button", {N(1), N(1)})
        .ShowAll({V("a"), V("b")});
    FakeWindow window;
    auto touch = [&window](int64_t finger, int32_t at) {
        HostWindowEvent e;
        e.type = HostWindowEventType::TouchDown;
        e.pointer = finger;
        e.x = e.y = at;
        window.Queue(e);
    };
    auto focus = [&window](HostWindowEventType type) {
        HostWindowEvent e;
        e.type = type;
        window.Queue(e);
    };
    // What is queued before a frame reaches the game in the frame after.
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(7).Window(&window).BeforeFrame([&](int64_t f) {
        if (f == 1) touch(11, 5), touch(12, 9);
        if (f == 3) focus(HostWindowEventType::FocusLost);
        if (f == 4) focus(HostWindowEventType::FocusGained);
        // The first slot is free again: a new touch is device 0.
        if (f == 5) touch(13, 20);
    }));
    EXPECT_EQ(r.DebugMessages(),
              (std::vector<std::string>{"> 0 0", "> 0 0", "> 1 1", "> 1 1", "> 0 0", "> 0 0", "> 1 0"}));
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
