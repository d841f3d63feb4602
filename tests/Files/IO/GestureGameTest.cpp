// Touch gestures as a game meets them: mouse presses and touches queued on the window between
// frames become Tap, Double Tap, Drag, Flick, Pinch and Rotate events whose maps game code reads
// through event_data, at a fixed 60 frames a second.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "Host/Gpu/Host_GpuFake.h"
#include "Host/Window/Host_WindowFake.h"
#include "support/ScriptGame.h"

using mbtest::N;
using mbtest::S;
using mbtest::V;

namespace {

class GesturePlan {
public:
    GesturePlan& Mouse(int64_t frame, HostWindowEventType type, int32_t x, int32_t y) {
        HostWindowEvent e;
        e.type = type;
        e.x = x;
        e.y = y;
        e.button = 1;
        m_events[frame - 1].push_back(e);
        return *this;
    }
    GesturePlan& Touch(int64_t frame, HostWindowEventType type, int64_t finger, int32_t x, int32_t y) {
        HostWindowEvent e;
        e.type = type;
        e.pointer = finger;
        e.x = x;
        e.y = y;
        m_events[frame - 1].push_back(e);
        return *this;
    }
    // With `drawn`, the frames are drawn too (on a fake device), GUI passes included.
    mbtest::GameRunResult Run(const mbtest::ScriptGame& game, int64_t frames, bool drawn = false) {
        mbtest::GameRunOptions options = mbtest::GameRunOptions().Frames(frames).Window(&m_window).BeforeFrame(
            [this](int64_t f) {
                for (const HostWindowEvent& e : m_events[f]) m_window.Queue(e);
            });
        if (drawn) options.Gpu(&m_gpu);
        return game.Run(options);
    }

private:
    FakeWindow m_window;
    FakeGpu m_gpu;
    std::map<int64_t, std::vector<HostWindowEvent>> m_events;
};

// A global gesture handler that shows its name, the frame and some keys of its map.
void Report(mbtest::ScriptGame& game, int32_t subtype, const std::string& name, const std::vector<std::string>& keys) {
    mbtest::Script& s = game.On(13, static_cast<uint32_t>(subtype));
    s.Read("map", "event_data");
    std::vector<mbtest::ScriptArg> shown = {S(name), V("frame")};
    for (size_t k = 0; k < keys.size(); ++k) {
        const std::string var = "k" + std::to_string(k);
        s.Call(var, "ds_map_find_value", {V("map"), S(keys[k])});
        shown.push_back(V(var));
    }
    s.ShowAll(shown);
}

// A game whose instance counts its frames in "frame" (0 in the first frame).
mbtest::ScriptGame CountingGame() {
    mbtest::ScriptGame game;
    game.Create().Raw("push.d -1\npop.v.d self $frame$");
    game.On(3, 1).Raw("push.v self $frame$\npush.d 1\nadd.d.v\npop.v.v self $frame$");
    return game;
}

TEST(GestureGame, TapsAndADoubleTapFromTheMouse) {
    mbtest::ScriptGame game = CountingGame();
    game.Create().Call("count", "gesture_get_tap_count").Call("", "show_debug_message", {S("> count {0}"), V("count")});
    Report(game, 64, "tap", {"tapcount", "rawposX", "touch"});
    Report(game, 65, "double", {"rawposX"});
    GesturePlan plan;
    using T = HostWindowEventType;
    plan.Mouse(1, T::MouseButtonDown, 100, 50)
        .Mouse(2, T::MouseButtonUp, 100, 50)
        .Mouse(4, T::MouseButtonDown, 102, 51)
        .Mouse(5, T::MouseButtonUp, 102, 51);
    const mbtest::GameRunResult r = plan.Run(game, 7);
    // Frames are 1/60 s apart: each tap is raised in the frame of its release, and the second
    // comes well within the double tap time.
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> count 1", "> tap 2 1 100 0", "> tap 5 2 102 0",
                                                           "> double 5 102"}));
}

TEST(GestureGame, DragThenFlickFromATouch) {
    mbtest::ScriptGame game = CountingGame();
    Report(game, 66, "start", {"rawposX", "rawdiffX"});
    Report(game, 67, "dragging", {"rawposX", "rawdiffX", "diffX"});
    Report(game, 68, "end", {"rawposX", "isflick"});
    Report(game, 69, "flick", {"rawposX"});
    GesturePlan plan;
    using T = HostWindowEventType;
    plan.Touch(1, T::TouchDown, 7, 10, 10)
        .Touch(3, T::TouchMove, 7, 60, 10)
        .Touch(4, T::TouchMove, 7, 70, 10)
        .Touch(5, T::TouchUp, 7, 70, 10);
    const mbtest::GameRunResult r = plan.Run(game, 7);
    // 10 pixels in a sixtieth of a second is far above the flick speed.
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> start 3 10 0", "> dragging 4 70 10 10", "> end 5 70 1",
                                                           "> flick 5 70"}));
}

TEST(GestureGame, HeldStillADragStartsOnlyAfterTheDragTime) {
    mbtest::ScriptGame game = CountingGame();
    game.Create().Call("", "gesture_tap_count", {N(0)}).Call("", "gesture_drag_time", {N(0.1)});
    Report(game, 64, "tap", {"tapcount"});
    Report(game, 66, "start", {"rawposX"});
    Report(game, 68, "end", {"isflick"});
    GesturePlan plan;
    using T = HostWindowEventType;
    // A tap waits out the double tap time before it is raised without counting; the held touch
    // becomes a drag after 0.1 s (six frames), and ends without a flick.
    plan.Touch(1, T::TouchDown, 1, 40, 40)
        .Touch(2, T::TouchUp, 1, 40, 40)
        .Touch(12, T::TouchDown, 2, 90, 40)
        .Touch(22, T::TouchUp, 2, 90, 40);
    const mbtest::GameRunResult r = plan.Run(game, 24);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> tap 9 1", "> start 19 90", "> end 22 0"}));
}

TEST(GestureGame, PinchInWithTwoTouches) {
    mbtest::ScriptGame game = CountingGame();
    Report(game, 70, "pinch start", {"relativescale", "absolutescale", "rawmidpointX", "touch1", "touch2"});
    Report(game, 71, "pinch in", {"relativescale", "absolutescale", "rawmidpointX"});
    Report(game, 72, "pinch out", {"relativescale"});
    Report(game, 73, "pinch end", {"relativescale", "absolutescale"});
    GesturePlan plan;
    using T = HostWindowEventType;
    plan.Touch(1, T::TouchDown, 1, 100, 100)
        .Touch(1, T::TouchDown, 2, 300, 100)
        .Touch(3, T::TouchMove, 2, 250, 100)
        .Touch(5, T::TouchMove, 2, 200, 100)
        .Touch(6, T::TouchUp, 1, 100, 100)
        .Touch(6, T::TouchUp, 2, 200, 100);
    const mbtest::GameRunResult r = plan.Run(game, 8);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> pinch start 4 1 1 175 0 1", "> pinch in 5 0.67 0.67 175",
                                                           "> pinch end 6 1 1"}));
}

TEST(GestureGame, RotationNeedsTheRotateTimeOfTurningOneWay) {
    mbtest::ScriptGame game = CountingGame();
    Report(game, 74, "rotate start", {"relativeangle", "absoluteangle"});
    Report(game, 75, "rotating", {"relativeangle", "absoluteangle"});
    Report(game, 76, "rotate end", {"relativeangle", "absoluteangle"});
    GesturePlan plan;
    using T = HostWindowEventType;
    plan.Touch(1, T::TouchDown, 1, 200, 200).Touch(1, T::TouchDown, 2, 200, 300);
    // The second finger circles the first by 3 degrees a frame.
    for (int f = 2; f <= 15; ++f) {
        const double a = (f - 1) * 3.0 * 3.14159265358979323846 / 180.0;
        plan.Touch(f, T::TouchMove, 2, 200 + static_cast<int32_t>(std::lround(100 * std::sin(a))),
                   200 + static_cast<int32_t>(std::lround(100 * std::cos(a))));
    }
    plan.Touch(16, T::TouchUp, 2, 200, 300);
    const mbtest::GameRunResult r = plan.Run(game, 17);
    // Ten frames of history (more than 0.16 s) turning one way start the rotation; the steps are
    // those of the rounded pixel positions.
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> rotate start 12 0 0", "> rotating 13 3.33 3.33",
                                                           "> rotating 14 2.86 6.19", "> rotating 15 3.23 9.42",
                                                           "> rotate end 16 0 9.42"}));
}

TEST(GestureGame, SettingsInSecondsAndTheEventMapOnlyDuringTheEvent) {
    mbtest::ScriptGame game = CountingGame();
    game.Create()
        .Call("", "gesture_drag_time", {N(0.5)})
        .Call("", "gesture_double_tap_time", {N(0.0000019)})
        .Call("a", "gesture_get_drag_time")
        .Call("b", "gesture_get_double_tap_time")
        .Call("c", "gesture_get_flick_speed")
        .ShowAll({V("a"), V("b"), V("c")});
    game.On(13, 64).Read("seen", "event_data").Call("ok", "ds_exists", {V("seen"), N(1)}).ShowAll({V("ok")});
    game.Step().Read("after", "event_data").Call("ok", "ds_exists", {V("after"), N(1)}).Call("", "show_debug_message", {S("> after {0}"), V("ok")});
    GesturePlan plan;
    using T = HostWindowEventType;
    plan.Mouse(1, T::MouseButtonDown, 5, 5).Mouse(2, T::MouseButtonUp, 5, 5);
    const mbtest::GameRunResult r = plan.Run(game, 3);
    // 0.0000019 s keeps one whole microsecond (shown as 0.00): the tap of frame 2 is not waited for.
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 0.50 0.00 2", "> after 0", "> after 0", "> 1",
                                                           "> after 0"}));
}

// A GUI of half the window's size: the gesture's GUI points are the window points through the
// window-to-GUI matrix of the draw pass, the raw points stay the window's.
TEST(GestureGame, GuiPositionsFollowTheGuiSize) {
    mbtest::ScriptGame game = CountingGame();
    game.Create().Call("", "display_set_gui_size", {N(320), N(240)});
    Report(game, 64, "tap", {"rawposX", "rawposY", "guiposX", "guiposY"});
    GesturePlan plan;
    using T = HostWindowEventType;
    plan.Mouse(2, T::MouseButtonDown, 100, 50).Mouse(3, T::MouseButtonUp, 100, 50);
    const mbtest::GameRunResult r = plan.Run(game, 4, true);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> tap 3 100 50 50 25"}));
}

}  // namespace
