// The physics family's registration, and the debug view's flag and colour mapping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BuiltinFixture.h"
#include "Files/Function/Function_Physics.h"
#include "Files/Physics/PhysicsDebugDraw.h"
#include "Files/Physics/PhysicsFixture_Class.h"

namespace {

// Checks three separate parts of the physics code: the order and argument counts in which the
// rigid body built-ins are registered, the translation of debug drawing flags and colours, and the
// geometry checks made ahead of Box2D. The registration test compares a run of table entries with
// a written list. The last test first shows Box2D stopping the program on bad input, then shows
// the polygon checks turning such shapes down.
class PhysicsRegistration : public fntest::BuiltinFixture {};

TEST_F(PhysicsRegistration, EntersTheRigidBodyFamilyInOrderWithItsCounts) {
    // Entries may already be in the table, so the family is found by its offset from this count,
    // not from index 0.
    const int32_t before = Function_Count();
    InitPhysicsFunctions();
    // Position matters as well as content: entry k here is compared with the k-th built-in
    // registered. The names are std::string, so they are compared by text and not by pointer.
    const std::vector<std::pair<std::string, int32_t>> expected = {
        {"physics_world_create", 1}, {"physics_world_gravity", 2}, {"physics_world_update_speed", 1},
        {"physics_world_update_iterations", 1}, {"physics_world_draw_debug", 1}, {"physics_pause_enable", 1},
        {"physics_fixture_create", 0}, {"physics_fixture_set_kinematic", 1}, {"physics_fixture_set_awake", 2},
        {"physics_fixture_set_density", 2}, {"physics_fixture_set_restitution", 2}, {"physics_fixture_set_friction", 2},
        {"physics_fixture_set_collision_group", 2}, {"physics_fixture_set_sensor", 2},
        {"physics_fixture_set_linear_damping", 2}, {"physics_fixture_set_angular_damping", 2},
        {"physics_fixture_set_circle_shape", 2}, {"physics_fixture_set_box_shape", 3},
        {"physics_fixture_set_edge_shape", 5}, {"physics_fixture_set_polygon_shape", 1},
        {"physics_fixture_set_chain_shape", 2}, {"physics_fixture_add_point", 3}, {"physics_fixture_bind", 2},
        {"physics_fixture_bind_ext", 4}, {"physics_fixture_delete", 1}, {"physics_apply_force", 4},
        {"physics_apply_impulse", 4}, {"physics_apply_angular_impulse", 1}, {"physics_apply_local_force", 4},
        {"physics_apply_local_impulse", 4}, {"physics_apply_torque", 1}, {"physics_mass_properties", 4},
        {"physics_draw_debug", 0}, {"physics_test_overlap", 4}, {"physics_remove_fixture", 2},
        {"physics_get_friction", 1}, {"physics_get_density", 1}, {"physics_get_restitution", 1},
        {"physics_set_friction", 2}, {"physics_set_density", 2}, {"physics_set_restitution", 2},
        {"physics_joint_distance_create", 7}, {"physics_joint_rope_create", 8}, {"physics_joint_revolute_create", 11},
        {"physics_joint_prismatic_create", 13}, {"physics_joint_pulley_create", 12}, {"physics_joint_wheel_create", 12},
        {"physics_joint_gear_create", 5}, {"physics_joint_weld_create", 8}, {"physics_joint_friction_create", 7},
        {"physics_joint_enable_motor", 2}, {"physics_joint_get_value", 2}, {"physics_joint_set_value", 3},
        {"physics_joint_delete", 1},
    };
    // Stops the test on a wrong total, so the loop below does not ask for entries that were never
    // registered.
    ASSERT_EQ(Function_Count() - before, static_cast<int32_t>(expected.size()));
    for (size_t k = 0; k < expected.size(); ++k) {
        const BuiltinFunctionEntry* e = Function_GetEntryPointer(before + static_cast<int32_t>(k));
        EXPECT_EQ(e->name, expected[k].first);
        EXPECT_EQ(e->argumentCount, expected[k].second) << e->name;
    }
}

TEST(PhysicsDebugView, GameFlagsAndColoursBecomeBox2DsAndTheRunners) {
    struct FlagCase {
        uint32_t game, box2d;
    };
    // The bits are mapped one by one, not copied: the game's 0x4 becomes Box2D's centre of mass
    // bit, which is 0x10. The game's 0x20 has no counterpart and gives 0, and with all bits set
    // only Box2D's five remain, 0x1F.
    const FlagCase flags[] = {
        {0x1, b2Draw::e_shapeBit},
        {0x2, b2Draw::e_jointBit},
        {0x4, b2Draw::e_centerOfMassBit},
        {0x8 | 0x40, b2Draw::e_aabbBit | b2Draw::e_pairBit},
        {0x20, 0},
        {0xFFFFFFFF, 0x1F},
    };
    for (const FlagCase& c : flags) EXPECT_EQ(Physics_DrawFlags(c.game), c.box2d) << c.game;
    // A channel of 0.5 becomes 128 and 0.9 becomes 230. Green takes the second byte, with red and
    // blue on either side, making 0x80E680.
    EXPECT_EQ(Physics_ColourWord(b2Color(0.5f, 0.9f, 0.5f)), 128u | (230u << 8) | (128u << 16));
    // A full channel stays full rather than wrapping to nothing.
    EXPECT_EQ(Physics_ColourWord(b2Color(1.0f, 0.0f, 1.0f)), 0xFF00FFu);
}

// Box2D stops the program on a polygon it cannot build and on a joint of a body to itself: the
// refusals in front of it are what keeps game input from ever getting there.
TEST(PhysicsBox2DChecks, WhatBox2DWouldStopOnIsRefusedFirst) {
    const b2Vec2 collinear[3] = {{0, 0}, {1, 0}, {2, 0}};
    // Box2D merges vertices closer than half its linear slop, 0.0025 by default. These lie about
    // 0.001 apart, so fewer than three would remain.
    const b2Vec2 welded[3] = {{0, 0}, {0.001f, 0}, {0, 0.001f}};
    const b2Vec2 triangle[3] = {{0, 0}, {1, 0}, {0, 1}};
    // A death test runs its block in a child process, so the abort does not end the test program,
    // and matches the pattern against the error output. It depends on Box2D's assertions being
    // compiled in.
    EXPECT_DEATH(
        {
            b2PolygonShape p;
            p.Set(collinear, 3);
        },
        "Assertion");
    EXPECT_DEATH(
        {
            b2World world(b2Vec2(0, 10));
            b2BodyDef bd;
            b2Body* b = world.CreateBody(&bd);
            b2DistanceJointDef jd;
            jd.bodyA = jd.bodyB = b;
            world.CreateJoint(&jd);
        },
        "bodyA != def->bodyB");
    // The same points that stopped Box2D above get a plain false here, so a caller can refuse them
    // without building the shape.
    EXPECT_FALSE(Physics_PolygonBuildable(collinear, 3));
    EXPECT_FALSE(Physics_PolygonBuildable(welded, 3));
    EXPECT_TRUE(Physics_PolygonBuildable(triangle, 3));
    // Convex and clockwise on screen passes; the other winding does not.
    const b2Vec2 clockwise[3] = {{0, 0}, {1, 0}, {1, 1}};
    // The same corners in reverse order. With y pointing down, the first two edges of the
    // clockwise triangle have a cross product of +1, and those of this one -1.
    const b2Vec2 anticlockwise[3] = {{0, 0}, {1, 1}, {1, 0}};
    EXPECT_TRUE(Physics_PointsConvex(clockwise, 3));
    EXPECT_FALSE(Physics_PointsConvex(anticlockwise, 3));
}

}  // namespace
