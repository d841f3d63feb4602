// Sizes that do not fit a 32-bit integer, given to the built-ins that make or resize things: each
// is refused with the built-in's error, never wrapped into a smaller request that then succeeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/GraphicsFixture.h"
#include "support/ScriptGame.h"

using mbtest::N;
using mbtest::S;
using mbtest::V;

namespace {

// An error counts as reported if it is in the log or, failing that, if some dialog contains the
// text anywhere in it. With no dialogs the second check is false, so an error missing from both
// places fails the caller's expectation.
bool Reported(const mbtest::GameRunResult& r, const std::string& text) {
    return r.Logged(text) || std::any_of(r.dialogs.begin(), r.dialogs.end(), [&](const std::string& d) {
               return d.find(text) != std::string::npos;
           });
}

TEST(SizeGame, SizesBeyondThirtyTwoBitsAreRefusedNotWrapped) {
    // Doubles hold these values and the small offsets added to them exactly, so the errors can be
    // matched digit for digit. Cut to 32 bits, 2^40 would become 0 and 2^32 + 2 would become 2, a
    // size that looks valid.
    const double kTera = 1e12, k2To40 = 1099511627776.0, k2To32 = 4294967296.0;
    const struct {
        const char* what;
        // The lambdas capture the constants by reference, which holds because the table and its
        // use stay inside this test.
        std::function<void(mbtest::Script&)> calls;
        std::string error;
        bool window;
    } cases[] = {
        {"array_create", [&](mbtest::Script& s) { s.Call("a", "array_create", {N(kTera)}); },
         "array_create :: invalid array size 1000000000000", false},
        {"array_create filled", [&](mbtest::Script& s) { s.Call("a", "array_create", {N(kTera), N(5)}); },
         "array_create :: invalid array size 1000000000000", false},
        {"array_resize",
         [&](mbtest::Script& s) { s.Call("a", "array_create", {N(2)}).Call("", "array_resize", {V("a"), N(kTera)}); },
         "array_resize :: invalid array size 1000000000000", false},
        {"buffer_create", [&](mbtest::Script& s) { s.Call("b", "buffer_create", {N(k2To40), N(1), N(1)}); },
         "buffer_create: Illegal size 1099511627776", false},
        {"buffer_resize",
         [&](mbtest::Script& s) {
             // The buffer starts at a valid 4 bytes, so the expected error can come only from the
             // resize.
             s.Call("b", "buffer_create", {N(4), N(1), N(1)}).Call("", "buffer_resize", {V("b"), N(k2To40)});
         },
         "buffer_resize: Illegal size 1099511627776", false},
        {"ds_grid_create", [&](mbtest::Script& s) { s.Call("g", "ds_grid_create", {N(k2To32 + 2), N(2)}); },
         "ds_grid_create :: invalid ds_grid size (4294967298, 2)", false},
        {"ds_grid_create below", [&](mbtest::Script& s) { s.Call("g", "ds_grid_create", {N(2 - k2To32), N(2)}); },
         "ds_grid_create :: invalid ds_grid size (-4294967294, 2)", false},
        {"ds_grid_resize",
         [&](mbtest::Script& s) {
             // Only the height is out of range here: wrapped, 2^32 + 3 would be 3 and the grid
             // would quietly become 2 x 3.
             s.Call("g", "ds_grid_create", {N(1), N(1)}).Call("", "ds_grid_resize", {V("g"), N(2), N(k2To32 + 3)});
         },
         "ds_grid_resize :: invalid ds_grid size (2, 4294967299)", false},
        {"string_repeat", [&](mbtest::Script& s) { s.Call("t", "string_repeat", {S("ab"), N(k2To32 + 1)}); },
         "string_repeat :: the result of 8589934594 bytes is too long", false},
        {"surface_create", [&](mbtest::Script& s) { s.Call("f", "surface_create", {N(k2To32 + 64), N(64)}); },
         "Can't create a 4294967360 x 64 surface", true},
        {"surface_resize",
         [&](mbtest::Script& s) {
             s.Read("app", "application_surface").Call("", "surface_resize", {V("app"), N(k2To32 + 64), N(64)});
         },
         "Invalid surface dimensions", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Moving on instead of skipping the test keeps the cases that need no window running on a
        // machine without OpenGL.
        if (c.window && !mbtest::GLAvailable()) continue;
        mbtest::ScriptGame game;
        c.calls(game.Create());
        // Added behind the case's calls in the same event, so this message would show that the
        // script ran on past the refused size.
        game.Create().Say("after");
        mbtest::GameRunOptions options;
        if (!c.window) options.NoWindow();
        const mbtest::GameRunResult r = game.Run(options);
        EXPECT_TRUE(Reported(r, c.error));
        EXPECT_TRUE(r.DebugMessages().empty());  // the error ends the event
    }
}

}  // namespace
