// The physics built-ins and variables in whole games: worlds and fixture definitions as tables of
// calls, the refusals that keep Box2D's own checks from ever stopping the program, bodies falling
// and resting as a plain Box2D program moves them, categories from the collision events, joints,
// and the collision data of the contact being reported.
#include <gtest/gtest.h>

#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ObjectGame.h"
#include "support/CallTable.h"
#include "support/GraphicsFixture.h"
#include "support/ScriptGame.h"

namespace {

using calltable::N;
using calltable::S;
using calltable::V;

// Assembler text that writes a number into a built-in variable of the caller.
std::string SetBuiltin(const std::string& name, double value) {
    char text[128];
    std::snprintf(text, sizeof text, "push.d %.17g\nconv.d.v\npop.v.v builtin $%s$\n", value, name.c_str());
    return text;
}

// The numbers of a "> a b c" line.
std::vector<double> Numbers(const std::string& line) {
    std::vector<double> out;
    const char* p = line.c_str() + 2;
    char* end = nullptr;
    for (double v = std::strtod(p, &end); end != p; v = std::strtod(p, &end)) {
        out.push_back(v);
        p = end;
    }
    return out;
}

TEST(PhysicsGame, WorldAndFixtureBuiltinsAsATable) {
    std::vector<calltable::Call> calls = {
        {"", "physics_world_create", {N(0.1)}},
        {"f", "physics_fixture_create", {}, "1"},
        {"g", "physics_fixture_create", {}, "2"},
        {"", "physics_fixture_delete", {V("g")}},
        {"", "physics_fixture_delete", {V("g")}},  // already gone: nothing happens
        {"h", "physics_fixture_create", {}, "3"},  // ids are never reused
        {"", "physics_fixture_set_box_shape", {V("f"), N(16), N(8)}},
        {"", "physics_fixture_set_density", {V("f"), N(2)}},
        {"", "physics_fixture_set_friction", {V("f"), N(-0.5)}},
        {"", "physics_fixture_set_restitution", {V("f"), N(0.25)}},
        {"", "physics_fixture_bind", {V("f"), N(-1)}, "0"},
        {"", "physics_fixture_bind_ext", {V("f"), N(-2), N(10), N(0)}, "1"},
        {"", "physics_get_density", {N(0)}, "2"},
        {"", "physics_get_friction", {N(1)}, "0"},
        {"", "physics_get_restitution", {N(0)}, "0.25"},
        {"", "physics_get_friction", {N(7)}, "0"},  // never bound
        {"", "physics_set_friction", {N(0), N(-3)}, "0"},
        {"", "physics_get_friction", {N(0)}, "0"},
        {"", "physics_set_restitution", {N(0), N(0.5)}},
        {"", "physics_get_restitution", {N(0)}, "0.50"},
        {"", "physics_remove_fixture", {N(-1), N(1)}, "1"},
        {"", "physics_remove_fixture", {N(-1), N(1)}, "0"},
        {"", "physics_remove_fixture", {N(55), N(0)}, "-1"},  // no instance of object 55
        {"", "physics_fixture_bind", {V("f"), N(-1)}, "2"},
        {"", "physics_fixture_bind", {V("f"), N(55)}, "-1"},
        {"", "physics_fixture_set_circle_shape", {V("h"), N(10)}},
        {"", "physics_fixture_add_point", {V("h"), N(1), N(1)}},  // a circle takes no points: refused below
    };
    mbtest::ScriptGame game;
    calltable::Append(game.Create(), std::vector<calltable::Call>(calls.begin(), calls.end() - 1));
    game.Create().Read("m", "phy_mass").Read("d", "phy_dynamic").Read("k", "phy_kinematic");
    game.Create().ShowAll({V("m"), V("d"), V("k")});
    game.Create().Call("", calls.back().name, calls.back().args).Say("went on");
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().Arg("-noerrors"));
    calltable::Check(r, calls);
    // Two boxes of 3.2 x 1.6 metres at density 2 (the first removed: one left, then one more).
    EXPECT_TRUE(r.Logged("> 20.48 1 0")) << testing::PrintToString(r.DebugMessages());
    EXPECT_TRUE(r.Logged("The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points"));
    EXPECT_FALSE(r.Logged("> went on"));
}

// Each refusal is a run-time error that ends the event; values Box2D would stop the program on
// never reach it.
TEST(PhysicsGame, MisuseIsRefusedWithItsMessage) {
    struct Case {
        std::string setup;  // assembler text run first (a world is made before it when asked)
        bool world;
        std::string name;
        std::vector<mbtest::ScriptArg> args;
        const char* message;
    };
    mbtest::Script box;
    box.Call("f", "physics_fixture_create").Call("", "physics_fixture_set_box_shape", {V("f"), N(8), N(8)});
    mbtest::Script body = box;
    body.Call("", "physics_fixture_set_density", {V("f"), N(1)}).Call("", "physics_fixture_bind", {V("f"), N(-1)});
    mbtest::Script polygon;
    polygon.Call("f", "physics_fixture_create").Call("", "physics_fixture_set_polygon_shape", {V("f")});
    mbtest::Script collinear = polygon;
    collinear.Call("", "physics_fixture_add_point", {V("f"), N(0), N(0)})
        .Call("", "physics_fixture_add_point", {V("f"), N(10), N(0)})
        .Call("", "physics_fixture_add_point", {V("f"), N(20), N(0)});
    mbtest::Script eight = polygon;
    for (int k = 0; k < 8; ++k) {
        const double a = k * 3.14159265358979 / 4;  // clockwise on screen
        eight.Call("", "physics_fixture_add_point", {V("f"), N(10 * std::cos(a)), N(10 * std::sin(a))});
    }
    mbtest::Script damped = box;
    damped.Call("", "physics_fixture_set_linear_damping", {V("f"), N(-1)});
    const std::string noRoomWorld = "The current room does not have a physics world representation";
    const Case cases[] = {
        {"", false, "physics_world_gravity", {N(0), N(10)}, noRoomWorld.c_str()},
        {"", false, "physics_pause_enable", {N(1)},
         "physics_pause_enable() The current room does not have a physics world representation"},
        {"", false, "physics_world_create", {N(0)}, "physics_world_create: the scale must be a number above 0"},
        {"", true, "physics_world_update_speed", {N(1e9)}, "the update speed must lie between 1 and 10000"},
        {"", true, "physics_fixture_set_density", {N(99), N(1)}, "The physics fixture does not exist"},
        {"", false, "physics_fixture_bind", {N(1), N(-1)}, "The physics fixture does not exist"},
        {polygon.Asm(), false, "physics_fixture_bind", {V("f"), N(-1)},
         "Cannot bind a fixture if no physics world exists for the current room"},
        {box.Asm(), false, "physics_world_gravity", {N(0), N(1)}, noRoomWorld.c_str()},
        {"", true, "physics_fixture_add_point", {N(1), N(0), N(0)}, "The physics fixture does not exist"},
        {polygon.Asm(), true, "physics_fixture_bind", {V("f"), N(-1)}, "Too few vertices in polygon shape fixture for"},
        {"", true, "physics_fixture_bind", {N(0), N(-1)}, "The physics fixture does not exist"},
        {polygon.Asm(), true, "physics_fixture_add_point", {V("f"), N(0), N(0)}, ""},
        {eight.Asm(), true, "physics_fixture_add_point", {V("f"), N(1), N(1)},
         "The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points"},
        {collinear.Asm(), true, "physics_fixture_bind", {V("f"), N(-1)}, "is too small or has points too close together"},
        {damped.Asm(), true, "physics_fixture_bind", {V("f"), N(-1)}, "damping for obj_script must be a number of 0 or more"},
        {"", true, "physics_apply_force", {N(0), N(0), N(1), N(1)},
         "The instance does not have an associated physics representation"},
        {"", true, "physics_get_friction", {N(0)}, "The instance does not have an associated physics representation"},
        {body.Asm(), true, "physics_mass_properties", {N(1), N(100), N(0), N(1)}, "the inertia must exceed"},
        {body.Asm(), true, "physics_apply_impulse", {N(0), N(0), N(NAN), N(0)}, "must be numbers"},
        {body.Asm(), true, "physics_joint_distance_create", {N(-1), N(-1), N(0), N(0), N(1), N(1), N(0)},
         "def->bodyA != def->bodyB"},
        {body.Asm(), true, "physics_joint_pulley_create",
         {N(-1), N(-1), N(0), N(0), N(0), N(0), N(0), N(0), N(0), N(0), N(0), N(0)}, "ratio > b2_epsilon"},
        {body.Asm(), true, "physics_joint_distance_create", {N(7), N(-1), N(0), N(0), N(1), N(1), N(0)},
         "Unable to find instance: 7"},
        {"", true, "physics_joint_get_value", {N(99), N(0)}, "A joint does not exist"},
        {body.Asm(), true, "physics_set_density", {N(0), N(-1)}, "the density must be 0 or more"},
        {SetBuiltin("phy_position_x", 5) + "exit.i\n", false, "show_debug_message", {S("x")},
         "Can not set any physics properties as physics has not been in this room."},
        {SetBuiltin("phy_rotation", 5) + "exit.i\n", true, "show_debug_message", {S("x")},
         "Can not set the physics property for object \"obj_script\", as physics have not been enabled for this object."},
        {"push.i -1\npush.v builtin $phy_collision_x$ []\npop.v.v self $q$\nexit.i\n", true, "show_debug_message",
         {S("x")}, "Invalid index passed to phy_collision_x -1"},
    };
    for (const Case& c : cases) {
        mbtest::ScriptGame game;
        mbtest::Script& s = game.Create();
        if (c.world) s.Call("", "physics_world_create", {N(0.1)});
        s.Raw(c.setup.empty() ? "" : c.setup.substr(0, c.setup.size() - std::string("exit.i\n").size()));
        s.Call("", c.name, c.args).Say("went on");
        const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().Arg("-noerrors"));
        if (*c.message == 0) {
            EXPECT_TRUE(r.Logged("> went on")) << c.name;
            continue;
        }
        EXPECT_TRUE(r.Logged(c.message)) << c.name << ": " << c.message;
        EXPECT_FALSE(r.Logged("> went on")) << c.name << ": " << c.message;
    }
}

// The phy_ variables read and steer the caller's body in pixels, degrees and steps.
TEST(PhysicsGame, BodyVariablesReadAndWriteInTheRoomsUnits) {
    mbtest::ScriptGame game;
    mbtest::Script& s = game.Create();
    s.Call("", "physics_world_create", {N(0.1)})
        .Call("f", "physics_fixture_create")
        .Call("", "physics_fixture_set_box_shape", {V("f"), N(10), N(10)})
        .Call("", "physics_fixture_set_density", {V("f"), N(1)})
        .Call("", "physics_fixture_bind", {V("f"), N(-1)})
        .Call("fps", "game_get_speed", {N(0)})
        .Raw(SetBuiltin("phy_linear_velocity_x", 30) + SetBuiltin("phy_rotation", 90) +
             SetBuiltin("phy_position_x", 200) + SetBuiltin("phy_fixed_rotation", 1) + SetBuiltin("phy_bullet", 1));
    const char* names[] = {"phy_linear_velocity_x", "phy_speed_x", "phy_rotation", "phy_position_x", "phy_fixed_rotation",
                           "phy_bullet", "phy_mass", "phy_com_x", "phy_dynamic", "phy_kinematic", "phy_sleeping",
                           "phy_angular_velocity", "phy_active", "phy_collision_points"};
    for (const char* n : names)
        s.Read(std::string("v_") + n, n).Call("", "show_debug_message", {S(std::string("> ") + n + " {0}"), V(std::string("v_") + n)});
    s.Call("", "show_debug_message", {S("> fps {0}"), V("fps")});
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
    const std::vector<std::string> lines = r.DebugMessages();
    ASSERT_EQ(lines.size(), std::size(names) + 1) << testing::PrintToString(lines);
    double fps = 0;
    ASSERT_EQ(std::sscanf(lines.back().c_str(), "> fps %lf", &fps), 1);
    const std::vector<std::string> expected = {
        "> phy_linear_velocity_x 30", "", "> phy_rotation 90", "> phy_position_x 200", "> phy_fixed_rotation 1",
        "> phy_bullet 1", "> phy_mass 4", "> phy_com_x 200", "> phy_dynamic 1", "> phy_kinematic 0",
        "> phy_sleeping 0", "> phy_angular_velocity 0", "> phy_active 1", "> phy_collision_points 0"};
    for (size_t k = 0; k < expected.size(); ++k)
        if (!expected[k].empty()) {
            EXPECT_EQ(lines[k], expected[k]);
        }
    double speed = 0;
    ASSERT_EQ(std::sscanf(lines[1].c_str(), "> phy_speed_x %lf", &speed), 1);
    EXPECT_NEAR(speed, 30 / fps, 0.01);
}

// The world's debug view fills a static box in Box2D's static green; the per-instance view draws
// only the caller's outline in the drawing colour; flags without a shape bit draw no shape.
TEST(PhysicsGame, DebugDrawingShowsTheWorldsShapes) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    mbtest::ScriptGame game;
    game.Create()
        .Call("", "physics_world_create", {N(0.1)})
        .Raw(SetBuiltin("x", 100) + SetBuiltin("y", 100))
        .Call("f", "physics_fixture_create")
        .Call("", "physics_fixture_set_box_shape", {V("f"), N(20), N(20)})
        .Call("", "physics_fixture_bind", {V("f"), N(-1)})
        .Call("", "physics_fixture_bind_ext", {V("f"), N(-1), N(200), N(0)});
    game.On(8, 0)
        .Call("", "physics_world_draw_debug", {N(0x1)})
        .Call("", "physics_world_draw_debug", {N(0x20)})
        .Call("", "draw_set_colour", {N(0x0000FF)})
        .Call("", "physics_draw_debug");
    std::vector<uint32_t> seen;
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(2).BeforeFrame([&](int64_t frame) {
        if (frame != 1) return;
        for (const auto& [x, y] : std::vector<std::pair<int, int>>{{100, 100}, {300, 100}, {80, 100}, {100, 140}})
            seen.push_back(calltable::FramePixel(x, y));
    }));
    EXPECT_EQ(r.exitCode, 0);
    // Inside the boxes: filled green (the outline in red lies on their edges); outside: nothing.
    EXPECT_EQ(seen[0], 128u | (230u << 8) | (128u << 16));
    EXPECT_EQ(seen[1], 128u | (230u << 8) | (128u << 16));
    EXPECT_EQ(seen[2], 0x0000FFu);  // the left edge of the first box, drawn last in red
    EXPECT_EQ(seen[3], 0u);
}

// The runner's world steps as a plain Box2D world of the same scene and step sizes does.
class PhysicsScene : public objgame::ObjectGame {
protected:
    // Object 0, ground: a static 400 x 20 pixel box at (320, 400) that makes the world (scale
    // 0.1, update speed the frame rate). Object 1, box: a 32 x 32 box of density 1 at (320, 300)
    // that shows its place and angle after each frame's physics.
    void Scene(double restitution = 0.0, double stepsPerFrame = 1.0) {
        auto& ground = Add("ground");
        ground.On(0, 0)
            .Call("", "physics_world_create", {N(0.1)})
            .Raw(SetBuiltin("x", 320) + SetBuiltin("y", 400))
            .Call("f", "physics_fixture_create")
            .Call("", "physics_fixture_set_box_shape", {V("f"), N(200), N(10)})
            .Call("", "physics_fixture_bind", {V("f"), N(-1)});
        auto& box = Add("box");
        box.On(0, 0)
            .Raw(SetBuiltin("x", 320) + SetBuiltin("y", 300))
            .Call("f", "physics_fixture_create")
            .Call("", "physics_fixture_set_box_shape", {V("f"), N(16), N(16)})
            .Call("", "physics_fixture_set_density", {V("f"), N(1)})
            .Call("", "physics_fixture_set_restitution", {V("f"), N(restitution)})
            .Call("", "physics_fixture_bind", {V("f"), N(-1)})
            .Call("fps", "game_get_speed", {N(0)})
            .Call("u", "real", {N(stepsPerFrame)})
            .Raw("push.v self $u$\npush.v self $fps$\nmul.v.v\npop.v.v self $u$\n")
            .Call("", "physics_world_update_speed", {V("u")})
            .Show(V("fps"));
        auto& shown = box.On(3, 2).Read("a", "image_angle").Read("px", "x").Read("py", "y");
        for (const char* v : {"a", "px", "py"}) shown.Call(v, "string_format", {V(v), N(1), N(6)});
        shown.ShowAll({V("px"), V("py"), V("a")});
    }
};

struct Pose {
    float x, y, angle;
};

// The same scene as a plain Box2D program, stepped once per frame by 1 / fps.
std::vector<Pose> PlainBox2D(int frames, float fps, float restitution, int stepsPerFrame = 1) {
    b2World world(b2Vec2(0.0f, 10.0f));
    b2BodyDef gd;
    gd.position.Set(32.0f, 40.0f);
    b2Body* ground = world.CreateBody(&gd);
    b2PolygonShape gs;
    gs.SetAsBox(20.0f, 1.0f);
    b2FixtureDef gf;
    gf.shape = &gs;
    gf.friction = 0.2f;
    ground->CreateFixture(&gf);
    b2BodyDef bd;
    bd.type = b2_dynamicBody;
    bd.position.Set(32.0f, 30.0f);
    b2Body* box = world.CreateBody(&bd);
    b2PolygonShape bs;
    bs.SetAsBox(1.6f, 1.6f);
    b2FixtureDef bf;
    bf.shape = &bs;
    bf.density = 1.0f;
    bf.friction = 0.2f;
    bf.restitution = restitution;
    box->CreateFixture(&bf);
    std::vector<Pose> poses;
    for (int k = 0; k < frames; ++k) {
        for (int k2 = 0; k2 < stepsPerFrame; ++k2) world.Step(1.0f / (fps * static_cast<float>(stepsPerFrame)), 10, 10);
        poses.push_back({box->GetPosition().x / 0.1f, box->GetPosition().y / 0.1f, -box->GetAngle() * 180.0f / 3.1415927f});
    }
    return poses;
}

TEST_F(PhysicsScene, AFallingBoxLandsAndRestsAsPlainBox2DMovesIt) {
    Scene();
    auto& box = objects[1];
    box.On(4, 0).Say("hit");  // the collision event gives the two objects categories
    const std::vector<std::string> lines = Run(120, {0, 1});
    ASSERT_GE(lines.size(), 2u);
    const float fps = static_cast<float>(Numbers(lines[0]).at(0));
    std::vector<Pose> shown;
    int hits = 0;
    for (size_t k = 1; k < lines.size(); ++k) {
        if (lines[k] == "> hit") {
            ++hits;
            continue;
        }
        const std::vector<double> n = Numbers(lines[k]);
        ASSERT_EQ(n.size(), 3u) << lines[k];
        shown.push_back({static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2])});
    }
    ASSERT_EQ(shown.size(), 120u);
    const std::vector<Pose> expected = PlainBox2D(120, fps, 0.0f);
    for (size_t k = 0; k < shown.size(); ++k) {
        EXPECT_NEAR(shown[k].x, expected[k].x, 1e-3) << "frame " << k;
        EXPECT_NEAR(shown[k].y, expected[k].y, 1e-3) << "frame " << k;
        EXPECT_NEAR(shown[k].angle, expected[k].angle, 1e-3) << "frame " << k;
    }
    // It fell, and it rests on the ground's top (390) with its half height (16) above it.
    EXPECT_NEAR(shown.back().y, 390 - 16, 0.5);
    EXPECT_GT(hits, 10);  // one event pair a frame while the two touch
}

TEST_F(PhysicsScene, ABouncingBoxMatchesPlainBox2D) {
    Scene(0.6);
    objects[1].On(4, 0).Raw("");
    const std::vector<std::string> lines = Run(90, {0, 1});
    const float fps = static_cast<float>(Numbers(lines.at(0)).at(0));
    const std::vector<Pose> expected = PlainBox2D(90, fps, 0.6f);
    ASSERT_EQ(lines.size(), 91u);
    float lowest = 0, after = 1e9f;
    for (size_t k = 1; k < lines.size(); ++k) {
        const std::vector<double> n = Numbers(lines[k]);
        EXPECT_NEAR(n.at(1), expected[k - 1].y, 1e-3) << "frame " << k;
        if (n[1] > lowest) lowest = static_cast<float>(n[1]);
        else after = std::min(after, static_cast<float>(n[1]));
    }
    EXPECT_LT(after, lowest - 10);  // it went up again after its lowest point
}

TEST_F(PhysicsScene, AnUpdateSpeedTwiceTheFrameRateTakesTwoStepsAFrame) {
    Scene(0.0, 2.0);
    objects[1].On(4, 0).Raw("");
    const std::vector<std::string> lines = Run(60, {0, 1});
    const float fps = static_cast<float>(Numbers(lines.at(0)).at(0));
    const std::vector<Pose> expected = PlainBox2D(60, fps, 0.0f, 2);
    ASSERT_EQ(lines.size(), 61u);
    for (size_t k = 1; k < lines.size(); ++k) EXPECT_NEAR(Numbers(lines[k]).at(1), expected[k - 1].y, 1e-3) << "frame " << k;
}

// Thirty-two categories are all a world has; the object that needs a 33rd is refused.
TEST_F(PhysicsScene, TheThirtyThirdCategoryIsRefused) {
    std::vector<int32_t> placed;
    for (int32_t k = 0; k < 34; ++k) {
        auto& o = Add("o" + std::to_string(k));
        if (k == 0) o.On(0, 0).Call("", "physics_world_create", {N(0.1)});
        o.On(0, 0)
            .Call("f", "physics_fixture_create")
            .Call("", "physics_fixture_set_circle_shape", {V("f"), N(4)})
            .Call("", "physics_fixture_bind", {V("f"), N(-1)})
            .Say("bound");
        if (k > 0) o.On(4, 0).Raw("");
        placed.push_back(k);
    }
    Run(1, placed);
    EXPECT_EQ(std::count(last.lines.begin(), last.lines.end(), "> bound"), 32);
    EXPECT_TRUE(last.Logged("Unable to assign a collision category for object o32.")) << testing::PrintToString(last.dialogs);
}

// A distance joint holds a swinging ball at its length (100 pixels, 5 metres) from a fixed pin.
TEST_F(PhysicsScene, ADistanceJointHoldsItsLength) {
    auto& pin = Add("pin");
    pin.On(0, 0)
        .Call("", "physics_world_create", {N(0.05)})
        .Raw(SetBuiltin("x", 300) + SetBuiltin("y", 100))
        .Call("f", "physics_fixture_create")
        .Call("", "physics_fixture_set_circle_shape", {V("f"), N(4)})
        .Call("", "physics_fixture_bind", {V("f"), N(-1)})
        .Call("b", "instance_create_depth", {N(400), N(100), N(0), N(1)})
        .Call("d", "physics_joint_distance_create", {N(-1), V("b"), N(300), N(100), N(400), N(100), N(0)});
    auto& step = pin.On(3, 2);
    for (int k = 0; k < 4; ++k) step.Call("a" + std::to_string(k), "physics_joint_get_value", {V("d"), N(k)});
    step.Call("len", "point_distance", {V("a0"), V("a1"), V("a2"), V("a3")})
        .Call("len", "string_format", {V("len"), N(1), N(4)})
        .Call("by", "physics_joint_get_value", {V("d"), N(3)})
        .ShowAll({V("len"), V("by")});
    Add("ball").On(0, 0)
        .Call("f", "physics_fixture_create")
        .Call("", "physics_fixture_set_circle_shape", {V("f"), N(8)})
        .Call("", "physics_fixture_set_density", {V("f"), N(1)})
        .Call("", "physics_fixture_bind", {V("f"), N(-1)});
    const std::vector<std::string> lines = Run(60, {0});
    ASSERT_EQ(lines.size(), 60u) << testing::PrintToString(last.lines);
    double lowest = 0;
    for (const std::string& l : lines) {
        const std::vector<double> n = Numbers(l);
        ASSERT_EQ(n.size(), 2u) << l;
        EXPECT_NEAR(n[0], 100, 0.05) << l;
        lowest = std::max(lowest, n[1]);
    }
    EXPECT_GT(lowest, 150);  // it swung down
}

// A fixture removed in the collision event takes its contacts with it: the event's other half
// still runs, and no event follows in later frames.
TEST_F(PhysicsScene, AFixtureRemovedInItsCollisionEventCollidesNoMore) {
    Scene();
    objects[1].On(4, 0).Call("rm", "physics_remove_fixture", {N(-1), N(0)}).Say("removed").Show(V("rm"));
    objects[0].On(4, 1).Read("n", "phy_collision_points").Call("", "show_debug_message", {S("> ground {0}"), V("n")});
    const std::vector<std::string> lines = Run(150, {0, 1});
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "> removed"), 1) << testing::PrintToString(lines);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "> 1"), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("> ground", 0) == 0; }), 1);
}

// Destroyed instances lose their bodies (and their joints) before the next step; leaving the
// room takes the world with the joints still in it, and going back makes a new world.
TEST_F(PhysicsScene, DestroyedInstancesAndLeftRoomsLetTheirBodiesGo) {
    roomCount = 2;
    Scene();
    objects[1].On(0, 0)
        .Call("g", "instance_find", {N(0), N(0)})
        .Call("j", "physics_joint_distance_create", {N(-1), V("g"), N(320), N(300), N(320), N(400), N(0)})
        .Call("", "physics_joint_weld_create", {N(-1), V("g"), N(320), N(300), N(0), N(0), N(0), N(0)})
        .Call("", "physics_joint_get_value", {V("j"), N(15)});
    auto& ground = objects[0];
    ground.On(0, 0).Raw("push.d 3\npush.i 0\npop.v.d self $alarm$ []\npush.d 6\npush.i 1\npop.v.d self $alarm$ []\n");
    ground.On(2, 0).Call("b", "instance_find", {N(1), N(0)}).Call("", "instance_destroy", {V("b")}).Say("destroyed");
    ground.On(2, 1).Call("", "room_goto", {N(1)}).Say("left");
    const std::vector<std::string> lines = Run(12, {0, 1, 1});
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "> destroyed"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "> left"), 1);
    EXPECT_FALSE(last.Logged("ERROR")) << testing::PrintToString(last.lines);
}

// A sensor is never solved: the box falls through the ground, and its collision event comes
// from the contact's beginning alone.
TEST_F(PhysicsScene, ASensorRaisesItsEventWhenTouchingBegins) {
    Scene();
    // The solid fixture gives way to a sensor of the same shape.
    objects[1].On(0, 0)
        .Call("", "physics_fixture_set_sensor", {V("f"), N(1)})
        .Call("", "physics_fixture_bind", {V("f"), N(-1)})
        .Call("", "physics_remove_fixture", {N(-1), N(0)});
    objects[1].On(4, 0).Say("sensed");
    const std::vector<std::string> lines = Run(150, {0, 1});
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "> sensed"), 1);
    EXPECT_GT(Numbers(lines.back()).at(1), 450);
}

// Overlap tests place the caller's fixtures anywhere; forces wake bodies; a mass of 0 becomes 1.
TEST_F(PhysicsScene, OverlapForcesAndMass) {
    Scene();
    objects[1].On(0, 0).Call("", "physics_world_gravity", {N(0), N(0)});
    std::vector<calltable::Call> calls = {
        {"", "physics_test_overlap", {N(320), N(390 - 16), N(0), N(0)}, "1"},  // resting on the ground's top
        {"", "physics_test_overlap", {N(320), N(390 - 17), N(0), N(0)}, "0"},
        {"", "physics_test_overlap", {N(320), N(300), N(45), N(-1)}, "1"},  // itself, where it is
        {"", "physics_test_overlap", {N(320), N(300), N(0), N(55)}, "0"},   // no instances
        {"", "physics_mass_properties", {N(0), N(0), N(0), N(0)}},
        {"", "physics_apply_impulse", {N(320), N(300), N(0), N(-2)}},
    };
    calltable::Append(objects[1].On(0, 0), calls);
    objects[1].On(0, 0).Read("m", "phy_mass").Read("vy", "phy_linear_velocity_y").ShowAll({V("m"), V("vy")});
    Run(1, {0, 1});
    calltable::Check(last, calls);
    // An impulse of 2 on a mass of 1: 2 m/s up, 20 pixels a second at scale 0.1.
    EXPECT_TRUE(last.Logged("> 1 -20")) << testing::PrintToString(last.DebugMessages());
}

TEST_F(PhysicsScene, ObjectsWithoutCollisionEventsPassThroughEachOther) {
    Scene();
    // No collision event between box and ground: no categories, no contact.
    const std::vector<std::string> lines = Run(120, {0, 1});
    const std::vector<double> last = Numbers(lines.back());
    EXPECT_GT(last.at(1), 450);
}

TEST_F(PhysicsScene, TheContactIsReadInTheCollisionEvent) {
    Scene();
    objects[1].On(4, 0)
        .Read("n", "phy_collision_points")
        .Raw("push.i 0\npush.v builtin $phy_col_normal_y$ []\npop.v.v self $ny$\n")
        .Raw("push.i 0\npush.v builtin $phy_collision_y$ []\npop.v.v self $cy$\n")
        .ShowAll({V("n"), V("ny"), V("cy")});
    const std::vector<std::string> lines = Run(120, {0, 1});
    bool seen = false;
    for (const std::string& l : lines) {
        const std::vector<double> n = Numbers(l);
        if (n.size() != 3 || n[0] != 2) continue;
        // Two points on the ground's top face, the normal pointing from box to ground (down).
        EXPECT_NEAR(std::fabs(n[1]), 1.0, 1e-4) << l;
        EXPECT_NEAR(n[2], 390, 1.0) << l;
        seen = true;
    }
    EXPECT_TRUE(seen) << testing::PrintToString(lines);
}

// Joints between a box and a ball bound in the creating instance's event.
TEST_F(PhysicsScene, JointsAsATable) {
    auto& a = Add("a");
    a.On(0, 0).Call("", "physics_world_create", {N(0.05)}).Raw(SetBuiltin("x", 100) + SetBuiltin("y", 100));
    a.On(0, 0)
        .Call("f", "physics_fixture_create")
        .Call("", "physics_fixture_set_circle_shape", {V("f"), N(10)})
        .Call("", "physics_fixture_set_density", {V("f"), N(1)})
        .Call("", "physics_fixture_bind", {V("f"), N(-1)})
        .Call("b", "instance_create_depth", {N(200), N(100), N(0), N(1)});
    std::vector<calltable::Call> calls = {
        {"d", "physics_joint_distance_create", {N(-1), V("b"), N(100), N(100), N(200), N(100), N(0)}, "1"},
        {"", "physics_joint_get_value", {V("d"), N(15)}, "100"},
        {"", "physics_joint_set_value", {V("d"), N(15), N(50)}},
        {"", "physics_joint_get_value", {V("d"), N(15)}, "50"},
        {"", "physics_joint_get_value", {V("d"), N(8)}, "0"},   // no angle on a distance joint
        {"", "physics_joint_get_value", {V("d"), N(99)}, "0"},  // no such kind
        {"r", "physics_joint_revolute_create", {N(-1), V("b"), N(150), N(100), N(-45), N(45), N(1), N(0), N(0), N(0), N(0)}, "2"},
        {"", "physics_joint_get_value", {V("r"), N(19)}, "-45"},
        {"", "physics_joint_get_value", {V("r"), N(21)}, "1"},
        {"", "physics_joint_set_value", {V("r"), N(21), N(0.5)}},
        {"", "physics_joint_get_value", {V("r"), N(21)}, "0"},
        {"", "physics_joint_set_value", {V("r"), N(19), N(30)}},
        {"", "physics_joint_get_value", {V("r"), N(19)}, "30"},
        {"r2", "physics_joint_revolute_create", {V("b"), N(-1), N(150), N(100), N(0), N(0), N(0), N(0), N(0), N(0), N(0)}, "3"},
        {"w", "physics_joint_weld_create", {N(-1), V("b"), N(150), N(100), N(90), N(0), N(0), N(0)}, "4"},
        {"", "physics_joint_get_value", {V("w"), N(8)}, "-1.57"},
        {"", "physics_joint_set_value", {V("w"), N(7), N(3)}},  // no motor on a weld joint
        {"", "physics_joint_gear_create", {N(-1), V("b"), V("r"), V("d"), N(1)}, "-1"},
        {"gear", "physics_joint_gear_create", {N(-1), V("b"), V("r"), V("r2"), N(2)}, "5"},
        {"", "physics_joint_rope_create", {N(-1), V("b"), N(100), N(100), N(200), N(100), N(120), N(0)}, "6"},
        {"", "physics_joint_get_value", {N(6), N(22)}, "120"},
        {"", "physics_joint_prismatic_create",
         {N(-1), V("b"), N(150), N(100), N(0), N(1), N(-10), N(10), N(1), N(5), N(1), N(1), N(0)}, "7"},
        {"", "physics_joint_get_value", {N(7), N(7)}, "1"},
        {"", "physics_joint_wheel_create",
         {N(-1), V("b"), N(150), N(100), N(0), N(1), N(1), N(10), N(2), N(4), N(0.7), N(0)}, "8"},
        {"", "physics_joint_get_value", {N(8), N(18)}, "4"},
        {"", "physics_joint_friction_create", {N(-1), V("b"), N(150), N(100), N(3), N(2), N(0)}, "9"},
        {"", "physics_joint_get_value", {N(9), N(23)}, "2"},
        {"", "physics_joint_pulley_create",
         {N(-1), V("b"), N(100), N(0), N(200), N(0), N(0), N(0), N(0), N(0), N(1), N(0)}, "10"},
        {"", "physics_joint_get_value", {N(10), N(15)}, "100"},
        // The revolute joint goes, and the gear joint that used it with it.
        {"", "physics_joint_delete", {V("r")}},
        {"", "physics_joint_delete", {V("r")}},
        {"", "physics_joint_get_value", {V("gear"), N(0)}},
    };
    calltable::Append(a.On(0, 0), calls).Say("went on");
    auto& b = Add("b");
    b.On(0, 0)
        .Call("f", "physics_fixture_create")
        .Call("", "physics_fixture_set_box_shape", {V("f"), N(10), N(10)})
        .Call("", "physics_fixture_set_density", {V("f"), N(1)})
        .Call("", "physics_fixture_bind", {V("f"), N(-1)});
    Run(2, {0});
    const mbtest::GameRunResult& r = last;
    calltable::Check(r, calls);
    EXPECT_TRUE(r.Logged("A joint does not exist"));
    EXPECT_FALSE(r.Logged("> went on"));
}

}  // namespace
