// The application surface's switches and place as a game reads them, and the video built-ins
// while no video is open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CallTable.h"
#include "support/ScriptGame.h"

namespace {

using calltable::N;
using calltable::S;
using calltable::V;

// One call table drives a game run without a window: each row names a variable to keep the result
// in, a built-in, its arguments and, where one is checked, the expected text. Append turns the
// rows into creation code, and Check compares what the run reported. Rows run in order and depend
// on it: a switch is set before it is read back, and p, v and s are stored before V reads them.
TEST(AppSurfaceGame, SwitchesPlaceAndVideoWithoutAPlayer) {
    const std::vector<calltable::Call> calls = {
        {"", "application_surface_is_enabled", {}, "1"},
        {"", "application_surface_enable", {N(0)}},
        {"", "application_surface_is_enabled", {}, "0"},
        {"", "application_surface_enable", {N(0.7)}},
        {"", "application_surface_is_enabled", {}, "1"},
        {"", "application_surface_draw_enable", {N(0)}},
        {"p", "application_get_position", {}},
        {"", "array_length", {V("p")}, "4"},
        {"", "array_get", {V("p"), N(0)}, "0"},
        {"", "array_get", {V("p"), N(1)}, "0"},
        {"", "video_open", {S("intro.mp4")}, "0"},
        {"", "video_get_status", {}, "0"},
        {"", "video_get_duration", {}, "0"},
        {"", "video_is_looping", {}, "0"},
        {"", "video_get_volume", {}, "1"},
        {"v", "video_draw", {}},
        {"", "array_get", {V("v"), N(0)}, "-1"},
        {"s", "array_get", {V("v"), N(1)}},
        {"", "surface_exists", {V("s")}, "0"},
    };
    mbtest::ScriptGame game;
    calltable::Append(game.Create(), calls);
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
    calltable::Check(r, calls);
    // Opening the missing file returns 0, like several other rows, so the log line is what ties
    // that result to its cause.
    EXPECT_TRUE(r.Logged("video_open: \"intro.mp4\" is not a file of the game or its save area"));
}

}  // namespace
