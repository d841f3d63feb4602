// Reals that no integer can hold, handed over by game code where the runner needs an integer:
// each gets its defined result and the game goes on. (The sanitizer build checks that no
// conversion or sum on the way is undefined.)
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/CallTable.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterRooms.h"
#include "support/GraphicsFixture.h"
#include "support/ScriptGame.h"

namespace {

using calltable::Call;
using mbtest::N;
using mbtest::S;
using mbtest::V;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kHuge = 1e30;

TEST(HostileRealsGame, EachGetsItsDefinedResult) {
    const std::vector<Call> calls = {
        // A room entry at no place, or beyond every place, stands at 0 or at the last one.
        {"r", "room_add", {}},
        {"", "room_instance_add", {V("r"), N(kNaN), N(kHuge), N(0)}, "ref instance 100002"},
        {"i", "room_get_info", {V("r"), N(0), N(1), N(0)}},
        {"ins", "struct_get", {V("i"), S("instances")}},
        {"e", "array_get", {V("ins"), N(0)}},
        {"", "struct_get", {V("e"), S("x")}, "0"},
        {"", "struct_get", {V("e"), S("y")}, "2147483647"},
        // A burst of no number of particles, and of more than any, from a relative emitter too.
        {"ps", "part_system_create", {}},
        {"pt", "part_type_create", {}},
        {"em", "part_emitter_create", {V("ps")}},
        {"", "part_emitter_burst", {V("ps"), V("em"), V("pt"), N(kNaN)}},
        {"", "part_particles_count", {V("ps")}, "0"},
        {"", "part_emitter_burst", {V("ps"), V("em"), V("pt"), N(-kHuge)}},
        // A key whose edges lie past the end of the int32 range ends there.
        {"", "virtual_key_add", {N(2147483647), N(2147483647), N(2147483647), N(2147483647), N(65)}, "1"},
        {"", "virtual_key_show", {N(1)}},
        // A colour of no hue, saturation or value is black.
        {"", "make_colour_hsv", {N(kNaN), N(kNaN), N(kNaN)}, "0"},
        // A depth and an array position beyond every integer.
        {"", "part_system_depth", {V("ps"), N(kHuge)}},
        {"a", "array_create", {N(2), N(7)}},
        {"b", "array_create", {N(1), N(3)}},
        {"", "array_copy", {V("a"), N(kNaN), V("b"), N(0), N(1)}},
        {"", "array_get", {V("a"), N(0)}, "3"},
        // A game speed no frame rate has: frames still come, one after another.
        {"", "game_set_speed", {N(kHuge), N(0)}},
        {"", "game_get_speed", {N(0)}, "1000000000000000019884624838656.00"},
    };
    mbtest::ScriptGame game;
    calltable::Append(game.Create(), calls);
    game.Step().Say("step");
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(3));
    calltable::Check(r, calls);
    EXPECT_EQ(r.DebugMessages("> step"), (std::vector<std::string>(3, "> step")));
    EXPECT_EQ(r.exitCode, 0);
}

// A game file whose count of instance ids stands at the last int32: new instances take ids from
// the start of the instance ids again, never a negative one or one already held.
TEST(HostileRealsGame, InstanceIdsPastTheLastInt32StartAgain) {
    mbtest::ScriptGame game;
    // At the room's start: the instances made have a create event of their own to run.
    game.On(7, 4)
        .Call("a", "instance_create_depth", {N(0), N(0), N(0), N(0)})
        .Call("b", "instance_create_depth", {N(0), N(0), N(0), N(0)})
        .Call("ia", "real", {V("a")})
        .Call("ib", "real", {V("b")})
        .ShowAll({V("ia"), V("ib")});
    game.extraChunks = [](mbtest::GameDataWriter& w) { w.Gen8().lastInstanceId = 0x7FFFFFFF; };
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
    // The room's own instance holds 100001 (its id in the file), which the count passes over.
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 100000 100002"}));
}

// A room view of the game file whose area reaches the last int32: its camera's view is held
// there (the view's whole-pixel area once went through a conversion that float's rounding up to
// 2^31 made undefined).
TEST(HostileRealsGame, ARoomViewAtTheLastInt32IsHeldThere) {
    mbtest::ScriptGame game;
    mbtest::RoomViewSpec view;
    view.x = view.y = view.w = view.h = INT32_MAX;
    game.roomViews = {view};
    const std::vector<Call> calls = {
        {"c", "view_get_camera", {N(0)}},
        {"", "camera_get_view_x", {V("c")}, "2147483648"},
        {"", "camera_get_view_width", {V("c")}, "2147483648"},
    };
    calltable::Append(game.Create(), calls);
    calltable::Check(game.Run(mbtest::GameRunOptions().NoWindow()), calls);
}

// A frame added to a GIF from a corner past the end of the int32 range: the frame is all
// background, the sums taken where they cannot overflow.
TEST(HostileRealsGame, AGifFrameFromAFarCornerIsBackground) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    const std::vector<Call> calls = {
        {"g", "gif_open", {N(8), N(8)}},
        {"s", "surface_create", {N(8), N(8)}},
        {"", "gif_add_surface", {V("g"), V("s"), N(0), N(2147483647), N(2147483647), N(0)}, "0"},
        {"", "gif_add_surface", {V("g"), V("s"), N(0), N(-2147483648.0), N(-2147483648.0), N(0)}, "0"},
    };
    mbtest::ScriptGame game;
    calltable::Append(game.Create(), calls);
    calltable::Check(game.Run(mbtest::GameRunOptions().Frames(1)), calls);
}

}  // namespace
