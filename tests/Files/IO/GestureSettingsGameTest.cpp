// The gesture settings as a game sets and reads them, and touches on the window that the changed
// settings judge otherwise: a drag too slow to be a flick, and two taps too far apart to be a
// double tap.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Host/Window/Host_WindowFake.h"
#include "support/CallTable.h"

namespace {

using calltable::N;
using calltable::S;
using calltable::V;
using T = HostWindowEventType;

TEST(GestureSettingsGame, EverySettingReadsBackAsSet) {
    const std::vector<calltable::Call> calls = {
        {"", "gesture_get_drag_distance", {}, "0.10"},
        {"", "gesture_get_double_tap_distance", {}, "0.10"},
        {"", "gesture_get_pinch_distance", {}, "0.10"},
        {"", "gesture_get_pinch_angle_towards", {}, "45"},
        {"", "gesture_get_pinch_angle_away", {}, "45"},
        {"", "gesture_get_rotate_time", {}, "0.16"},
        {"", "gesture_get_rotate_angle", {}, "5"},
        {"", "gesture_drag_distance", {N(0.25)}},
        {"", "gesture_flick_speed", {N(3.5)}},
        {"", "gesture_double_tap_distance", {N(0.75)}},
        {"", "gesture_pinch_distance", {N(2)}},
        {"", "gesture_pinch_angle_towards", {N(30)}},
        {"", "gesture_pinch_angle_away", {N(60)}},
        {"", "gesture_rotate_time", {N(0.5)}},
        {"", "gesture_rotate_angle", {N(12.5)}},
        {"", "gesture_get_drag_distance", {}, "0.25"},
        {"", "gesture_get_flick_speed", {}, "3.50"},
        {"", "gesture_get_double_tap_distance", {}, "0.75"},
        {"", "gesture_get_pinch_distance", {}, "2"},
        {"", "gesture_get_pinch_angle_towards", {}, "30"},
        {"", "gesture_get_pinch_angle_away", {}, "60"},
        {"", "gesture_get_rotate_time", {}, "0.50"},
        {"", "gesture_get_rotate_angle", {}, "12.50"},
        // Times are kept in whole microseconds.
        {"", "gesture_rotate_time", {N(0.0000019)}},
        {"", "gesture_get_rotate_time", {}, "0.00"},
        {"", "gesture_rotate_time", {N(0.16)}},
        {"", "gesture_drag_distance", {N(0.1)}},
        {"", "gesture_flick_speed", {N(2)}},
        {"", "gesture_double_tap_distance", {N(0.1)}},
        {"", "gesture_pinch_distance", {N(0.1)}},
        {"", "gesture_pinch_angle_towards", {N(45)}},
        {"", "gesture_pinch_angle_away", {N(45)}},
        {"", "gesture_rotate_angle", {N(5)}},
    };
    mbtest::ScriptGame game;
    calltable::Append(game.Create(), calls);
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
    EXPECT_EQ(r.exitCode, 0);
    calltable::Check(r, calls);
}

// Runs the game on a fake window, queueing each frame's events before it (frame numbers from 1),
// and gives the lines its gesture events showed.
std::vector<std::string> Gestures(mbtest::ScriptGame& game, const std::map<int64_t, std::vector<HostWindowEvent>>& plan,
                                  int64_t frames) {
    // "frame" counts the frames from 0.
    game.Create().Raw("push.d -1\npop.v.d self $frame$");
    game.On(3, 1).Raw("push.v self $frame$\npush.d 1\nadd.d.v\npop.v.v self $frame$");
    FakeWindow window;
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(frames).Window(&window).BeforeFrame([&](int64_t f) {
        auto it = plan.find(f + 1);
        if (it != plan.end())
            for (const HostWindowEvent& e : it->second) window.Queue(e);
    }));
    EXPECT_EQ(r.exitCode, 0);
    return r.DebugMessages();
}

HostWindowEvent Event(T type, int64_t finger, int32_t x, int32_t y) {
    HostWindowEvent e;
    e.type = type;
    e.pointer = finger;
    e.button = 1;
    e.x = x;
    e.y = y;
    return e;
}

// A global gesture handler that shows its name, the frame and one key of its map.
void Report(mbtest::ScriptGame& game, uint32_t subtype, const std::string& name, const std::string& key) {
    game.On(13, subtype)
        .Read("map", "event_data")
        .Call("k", "ds_map_find_value", {V("map"), S(key)})
        .ShowAll({S(name), V("frame"), V("k")});
}

TEST(GestureSettingsGame, AFasterFlickSpeedTurnsAFlickIntoAPlainDragEnd) {
    // The touch of the flick test of the gesture suite: 10 pixels in a sixtieth of a second.
    const std::map<int64_t, std::vector<HostWindowEvent>> plan = {
        {1, {Event(T::TouchDown, 7, 10, 10)}},
        {3, {Event(T::TouchMove, 7, 60, 10)}},
        {4, {Event(T::TouchMove, 7, 70, 10)}},
        {5, {Event(T::TouchUp, 7, 70, 10)}},
    };
    for (const double speed : {2.0, 1000.0}) {
        mbtest::ScriptGame game;
        game.Create().Call("", "gesture_flick_speed", {N(speed)});
        Report(game, 68, "end", "isflick");
        Report(game, 69, "flick", "rawposX");
        const std::vector<std::string> expected =
            speed < 10 ? std::vector<std::string>{"> end 5 1", "> flick 5 70"} : std::vector<std::string>{"> end 5 0"};
        EXPECT_EQ(Gestures(game, plan, 7), expected) << speed;
    }
}

TEST(GestureSettingsGame, ADoubleTapNeedsItsSecondTapWithinTheDistance) {
    // Two clicks two pixels apart.
    const std::map<int64_t, std::vector<HostWindowEvent>> plan = {
        {1, {Event(T::MouseButtonDown, 0, 100, 50)}},
        {2, {Event(T::MouseButtonUp, 0, 100, 50)}},
        {4, {Event(T::MouseButtonDown, 0, 102, 51)}},
        {5, {Event(T::MouseButtonUp, 0, 102, 51)}},
    };
    for (const double distance : {0.1, 0.001}) {
        mbtest::ScriptGame game;
        game.Create().Call("", "gesture_double_tap_distance", {N(distance)});
        Report(game, 64, "tap", "tapcount");
        Report(game, 65, "double", "rawposX");
        const std::vector<std::string> expected =
            distance > 0.01 ? std::vector<std::string>{"> tap 2 1", "> tap 5 2", "> double 5 102"}
                            : std::vector<std::string>{"> tap 2 1", "> tap 5 1"};
        EXPECT_EQ(Gestures(game, plan, 7), expected) << distance;
    }
}

}  // namespace
