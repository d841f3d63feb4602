// Collision events of a physics world in whole games: a contact is reported to whichever object
// handles it, its own handler or one it inherits, with the contact's points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Function/ObjectGame.h"

namespace {

using objgame::N;
using objgame::V;

std::string SetBuiltin(const std::string& name, double value) {
    char text[128];
    std::snprintf(text, sizeof text, "push.d %.17g\nconv.d.v\npop.v.v builtin $%s$\n", value, name.c_str());
    return text;
}

// Object 0, ground: makes the world (scale 0.1) and a static 400 x 20 pixel box at (320, 400).
// A box of 32 x 32 pixels and density 1 is bound at (320, 300) by the objects given the
// returned creation code.
class PhysicsCollisionEvents : public objgame::ObjectGame {
protected:
    void Ground() {
        Add("ground")
            .On(0, 0)
            .Call("", "physics_world_create", {N(0.1)})
            .Raw(SetBuiltin("x", 320) + SetBuiltin("y", 400))
            .Call("f", "physics_fixture_create")
            .Call("", "physics_fixture_set_box_shape", {V("f"), N(200), N(10)})
            .Call("", "physics_fixture_bind", {V("f"), N(-1)});
    }
    static void FallingBox(mbtest::Script& create) {
        create.Raw(SetBuiltin("x", 320) + SetBuiltin("y", 300))
            .Call("f", "physics_fixture_create")
            .Call("", "physics_fixture_set_box_shape", {V("f"), N(16), N(16)})
            .Call("", "physics_fixture_set_density", {V("f"), N(1)})
            .Call("", "physics_fixture_bind", {V("f"), N(-1)});
    }
};

// The box's object handles nothing itself: its parent's handler for the ground hears the
// contact, and the ground, which handles nothing, raises no event of its own.
TEST_F(PhysicsCollisionEvents, AnInheritedHandlerHearsTheContactWithItsPoints) {
    Ground();
    Add("crate").On(4, 0).Read("n", "phy_collision_points").Call("", "show_debug_message", {objgame::S("> hit {0}"), V("n")});
    FallingBox(Add("box", 1).On(0, 0));
    const std::vector<std::string> lines = Run(120, {0, 2});
    // Resting flat on the ground, the box touches it at two points every frame.
    EXPECT_GT(std::count(lines.begin(), lines.end(), "> hit 2"), 10) << testing::PrintToString(lines);
    EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("> hit ", 0) == 0; }));
}

}  // namespace
