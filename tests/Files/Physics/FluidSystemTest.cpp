// The fluid particles on their own and against Box2D fixtures: buffers, groups and their slots,
// deletion by shape, export, drawing, and the simulation's promises (no particle passes through
// a body, a column of water comes to rest on the ground, particles push bodies).
#include <gtest/gtest.h>

#include <box2d/box2d.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Physics/Fluid/Fluid_Draw.h"
#include "Files/Physics/Fluid/Fluid_Shapes.h"
#include "Files/Physics/Fluid/Fluid_System.h"

namespace {

constexpr float kScale = 0.1f;  // metres per pixel

class Fluid : public testing::Test {
protected:
    b2World world{b2Vec2(0.0f, 10.0f)};
    PhysicsFluidSystem fluid{&world, kScale};

    b2Body* StaticBox(float cx, float cy, float hw, float hh) {
        b2BodyDef def;
        def.position.Set(cx, cy);
        b2Body* body = world.CreateBody(&def);
        b2PolygonShape box;
        box.SetAsBox(hw, hh);
        body->CreateFixture(&box, 0.0f);
        return body;
    }
    void Steps(int n) {
        for (int k = 0; k < n; ++k) {
            world.Step(1.0f / 60.0f, 8, 3);
            fluid.Step(world, 1.0f / 60.0f, 10);
        }
    }
    int32_t BoxGroup(float x, float y, float hw, float hh) {
        fluid.GroupBegin(0, 0, x, y, 0, 0, 0, 0, 0xFFFFFF, 1, 1, 0);
        fluid.GroupBox(hw, hh);
        PhysicsFluidSystem::ShapeError e;
        return fluid.GroupEnd(&e);
    }
};

TEST_F(Fluid, ParticlesAreCreatedFlaggedAndRemovedAtTheNextStep) {
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(fluid.CreateParticlePixels(0, 10.0f * i, 0, 0, 0, 0x0000FF, 0.5f, i % 2 + 1), i);
    EXPECT_EQ(fluid.Count(), 4);
    const FluidParticleView p = fluid.Particle(2);
    EXPECT_FLOAT_EQ(p.position.x, 2.0f);
    EXPECT_EQ(p.colour.r, 255);
    EXPECT_EQ(p.colour.a, 127);  // int(0.5 * 255)
    EXPECT_EQ(p.category, 1);

    EXPECT_FALSE(fluid.DestroyParticle(-1));
    EXPECT_FALSE(fluid.DestroyParticle(4));
    EXPECT_FALSE(fluid.SetParticleFlags(4, 1));
    fluid.SetCategoryFlags(2, kFluidFlag_Viscous);
    EXPECT_EQ(fluid.Particle(1).flags, kFluidFlag_Viscous);
    EXPECT_EQ(fluid.Particle(0).flags, 0u);
    fluid.SetCategoryFlags(0, kFluidFlag_Wall);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(fluid.Particle(i).flags, kFluidFlag_Wall);

    EXPECT_TRUE(fluid.DestroyParticle(1));
    EXPECT_EQ(fluid.Count(), 4);  // marked, not yet gone
    fluid.Step(world, 1.0f / 60.0f, 10);
    ASSERT_EQ(fluid.Count(), 3);
    EXPECT_FLOAT_EQ(fluid.Particle(1).position.x, 2.0f);  // order of the rest kept
}

TEST_F(Fluid, MaxCountStopsNewParticlesAndBadSettingsAreRefused) {
    EXPECT_TRUE(fluid.SetMaxCount(2));
    EXPECT_EQ(fluid.CreateParticlePixels(0, 0, 0, 0, 0, 0, 1, 0), 0);
    EXPECT_EQ(fluid.CreateParticlePixels(0, 0, 0, 0, 0, 0, 1, 0), 1);
    EXPECT_EQ(fluid.CreateParticlePixels(0, 0, 0, 0, 0, 0, 1, 0), -1);
    EXPECT_TRUE(fluid.SetMaxCount(1));  // below the count: the particles stay
    EXPECT_EQ(fluid.Count(), 2);
    EXPECT_FALSE(fluid.SetMaxCount(-1));
    EXPECT_FALSE(fluid.SetMaxCount(PhysicsFluidSystem::kHardMaxCount + 1));
    EXPECT_EQ(fluid.MaxCount(), 1);
    for (float bad : {0.0f, -1.0f, NAN, INFINITY}) {
        EXPECT_FALSE(fluid.SetRadius(bad)) << bad;
        EXPECT_FALSE(fluid.SetDensity(bad)) << bad;
    }
    EXPECT_FALSE(fluid.SetDamping(NAN));
    EXPECT_FALSE(fluid.SetGravityScale(INFINITY));
    EXPECT_FLOAT_EQ(fluid.Radius(), 1.0f);
    EXPECT_FLOAT_EQ(fluid.Density(), 1.0f);
}

TEST_F(Fluid, GroupsFillTheirShapeAndTheirSlotsAreReused) {
    ASSERT_TRUE(fluid.SetRadius(0.1f));  // lattice step 0.15 m
    EXPECT_EQ(BoxGroup(100, 100, 5, 5), 0);  // 1 m square
    FluidGroup* g = fluid.SlotGroup(0);
    ASSERT_NE(g, nullptr);
    EXPECT_GT(g->Count(), 30);
    EXPECT_EQ(g->Count(), fluid.Count());
    fluid.UpdateStatistics(g);
    EXPECT_NEAR(g->centre.x, 10.0f, 0.1f);
    EXPECT_NEAR(g->centre.y, 10.0f, 0.1f);
    EXPECT_FLOAT_EQ(g->mass, fluid.ParticleMass() * g->Count());
    for (int32_t i = g->firstIndex; i < g->lastIndex; ++i) {
        EXPECT_NEAR(fluid.Particle(i).position.x, 10.0f, 0.5f + 1e-4f);
        EXPECT_NEAR(fluid.Particle(i).position.y, 10.0f, 0.5f + 1e-4f);
    }
    // Slots: 1, 3, 6... and the first empty one is taken again.
    EXPECT_EQ(BoxGroup(300, 100, 5, 5), 1);
    EXPECT_EQ(BoxGroup(500, 100, 5, 5), 2);
    EXPECT_EQ(fluid.SlotCapacity(), 3);
    fluid.GroupDeleteSlot(0);
    EXPECT_EQ(fluid.SlotGroup(0), nullptr);
    EXPECT_EQ(BoxGroup(700, 100, 5, 5), 0);
    EXPECT_EQ(BoxGroup(900, 100, 5, 5), 3);
    EXPECT_EQ(fluid.SlotCapacity(), 6);
    fluid.Step(world, 1.0f / 60.0f, 10);
    EXPECT_EQ(fluid.GroupCount(), 4);  // the deleted group went with its particles
}

TEST_F(Fluid, GroupEndWithoutANewShapeRepeatsThePreviousGroup) {
    ASSERT_TRUE(fluid.SetRadius(0.1f));
    EXPECT_EQ(BoxGroup(0, 0, 5, 5), 0);
    PhysicsFluidSystem::ShapeError e;
    EXPECT_EQ(fluid.GroupEnd(&e), 1);
    EXPECT_EQ(fluid.SlotGroup(0)->Count(), fluid.SlotGroup(1)->Count());
    // A box of half width 0 is a box of half width 1 pixel.
    fluid.GroupBox(0, 10);
    EXPECT_FLOAT_EQ(fluid.PendingShape().points[1].x, 1 * kScale);
    EXPECT_FLOAT_EQ(fluid.PendingShape().points[2].y, 10 * kScale);
}

TEST_F(Fluid, GroupTransformAngleReadsBackInvertedAndVelocityFollowsTheDefinition) {
    fluid.GroupBegin(0, 0, 50, 60, 30, 20, 0, 0, 0, 1, 1, 7);
    fluid.GroupCircle(20);
    PhysicsFluidSystem::ShapeError e;
    const int32_t slot = fluid.GroupEnd(&e);
    FluidGroup* g = fluid.SlotGroup(slot);
    ASSERT_NE(g, nullptr);
    EXPECT_NEAR(std::atan2(g->transform.q.s, g->transform.q.c) * 180.0f / 3.1415927f, -30.0f, 1e-4f);
    EXPECT_FLOAT_EQ(g->transform.p.x, 5.0f);
    EXPECT_EQ(g->category, 7);
    fluid.UpdateStatistics(g);
    EXPECT_NEAR(g->linearVelocity.x, 2.0f, 1e-5f);
    EXPECT_EQ(fluid.Particle(g->firstIndex).category, 7);
}

TEST_F(Fluid, JoiningMovesTheSecondGroupBehindTheFirstAndEmptiesItsSlot) {
    ASSERT_TRUE(fluid.SetRadius(0.1f));
    BoxGroup(0, 0, 5, 5);                                   // slot 0
    fluid.CreateParticlePixels(0, 999, 999, 0, 0, 0, 1, 0);  // a loose particle between the groups
    BoxGroup(300, 0, 5, 5);                                 // slot 1
    BoxGroup(600, 0, 5, 5);                                 // slot 2
    const int32_t a = fluid.SlotGroup(1)->Count(), b = fluid.SlotGroup(2)->Count();
    fluid.GroupJoinSlots(1, 2);
    EXPECT_EQ(fluid.SlotGroup(2), nullptr);
    FluidGroup* joined = fluid.SlotGroup(1);
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(joined->Count(), a + b);
    float minX = 1e9f, maxX = -1e9f;
    for (int32_t i = joined->firstIndex; i < joined->lastIndex; ++i) {
        minX = std::min(minX, fluid.Particle(i).position.x);
        maxX = std::max(maxX, fluid.Particle(i).position.x);
    }
    EXPECT_LT(minX, 31.0f);
    EXPECT_GT(maxX, 59.0f);
    // Every group's run still holds only its own particles.
    FluidGroup* first = fluid.SlotGroup(0);
    for (int32_t i = first->firstIndex; i < first->lastIndex; ++i) EXPECT_LT(fluid.Particle(i).position.x, 1.0f);
    EXPECT_EQ(fluid.Count(), first->Count() + joined->Count() + 1);
}

TEST_F(Fluid, AGroupEmptiedByARegionLeavesItsSlotEmptyNotDangling) {
    ASSERT_TRUE(fluid.SetRadius(0.1f));
    BoxGroup(0, 0, 5, 5);
    fluid.DeleteInCircle(0, 0, 50);
    fluid.Step(world, 1.0f / 60.0f, 10);
    EXPECT_EQ(fluid.Count(), 0);
    EXPECT_EQ(fluid.SlotGroup(0), nullptr);
    EXPECT_EQ(fluid.GroupCount(), 0);
    // One that may stay empty stays, and keeps its slot.
    fluid.GroupBegin(0, kFluidGroup_CanBeEmpty, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0);
    PhysicsFluidSystem::ShapeError e;
    const int32_t slot = fluid.GroupEnd(&e);
    fluid.DeleteInBox(0, 0, 10, 10);
    fluid.Step(world, 1.0f / 60.0f, 10);
    ASSERT_NE(fluid.SlotGroup(slot), nullptr);
    EXPECT_EQ(fluid.SlotGroup(slot)->Count(), 0);
}

TEST_F(Fluid, DeletionByShapeMarksOnlyWhatLiesInside) {
    // A row of particles 10 px apart at x = 0..90.
    for (int i = 0; i < 10; ++i) fluid.CreateParticlePixels(0, 10.0f * i, 0, 0, 0, 0, 1, 0);
    fluid.DeleteInCircle(0, 0, 15);  // x = 0, 10
    fluid.DeleteInBox(50, 0, 6, 6);  // x = 50
    const std::vector<b2Vec2> triangle = {b2Vec2(75, -10), b2Vec2(95, -10), b2Vec2(85, 10)};  // x = 80, 90
    EXPECT_EQ(fluid.DeleteInPolygon(triangle), PhysicsFluidSystem::ShapeError::kNone);
    fluid.Step(world, 1e-6f, 1);
    ASSERT_EQ(fluid.Count(), 5);
    const float kept[] = {20, 30, 40, 60, 70};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(fluid.Particle(i).position.x / kScale, kept[i], 1e-3f);
    EXPECT_EQ(fluid.DeleteInPolygon({b2Vec2(0, 0), b2Vec2(1, 1)}), PhysicsFluidSystem::ShapeError::kTooFewPoints);
    EXPECT_EQ(fluid.DeleteInPolygon({b2Vec2(0, 0), b2Vec2(1, 1), b2Vec2(2, 2)}),
              PhysicsFluidSystem::ShapeError::kDegenerate);
}

TEST(FluidShapes, PolygonsAreBuiltOnlyFromPointsThatEncloseArea) {
    struct Case {
        std::vector<b2Vec2> points;
        FluidHull expected;
        int32_t corners;
    };
    const std::vector<Case> cases = {
        {{b2Vec2(0, 0), b2Vec2(1, 0)}, FluidHull::kTooFewPoints, 0},
        {{b2Vec2(0, 0), b2Vec2(1, 0), b2Vec2(2, 0)}, FluidHull::kDegenerate, 0},               // collinear
        {{b2Vec2(0, 0), b2Vec2(0, 0), b2Vec2(0.001f, 0)}, FluidHull::kDegenerate, 0},          // welded
        {{b2Vec2(0, 0), b2Vec2(1, 0), b2Vec2(0, 1)}, FluidHull::kOk, 3},
        {{b2Vec2(0, 0), b2Vec2(2, 0), b2Vec2(2, 2), b2Vec2(0, 2), b2Vec2(1, 1)}, FluidHull::kOk, 4},  // inner point
        {{b2Vec2(0, 0), b2Vec2(NAN, 0), b2Vec2(0, 1)}, FluidHull::kDegenerate, 0},
    };
    for (const Case& c : cases) {
        b2PolygonShape shape;
        EXPECT_EQ(FluidShape_MakePolygon(c.points.data(), static_cast<int32_t>(c.points.size()), &shape), c.expected);
        if (c.expected == FluidHull::kOk) {
            EXPECT_EQ(shape.m_count, c.corners);
            b2Transform id;
            id.SetIdentity();
            EXPECT_TRUE(shape.TestPoint(id, b2Vec2(0.2f, 0.2f)));
            EXPECT_FALSE(shape.TestPoint(id, b2Vec2(-0.2f, 0.2f)));
        }
    }
}

TEST_F(Fluid, GroupPolygonKeepsEightPointsAndRefusesTooFew) {
    fluid.GroupPolygon();
    for (int k = 0; k < 9; ++k) fluid.GroupAddPoint(std::cos(k * 0.7f) * 10, std::sin(k * 0.7f) * 10);
    EXPECT_EQ(fluid.PendingShape().points.size(), 8u);
    fluid.GroupCircle(5);
    fluid.GroupAddPoint(1, 1);  // not a polygon: nothing
    EXPECT_TRUE(fluid.PendingShape().points.empty());
    fluid.GroupPolygon();
    fluid.GroupAddPoint(0, 0);
    fluid.GroupAddPoint(10, 0);
    PhysicsFluidSystem::ShapeError e;
    EXPECT_EQ(fluid.GroupEnd(&e), -1);
    EXPECT_EQ(e, PhysicsFluidSystem::ShapeError::kTooFewPoints);
    EXPECT_EQ(fluid.Count(), 0);
    // A shape far beyond what the particles may number is refused, not filled.
    fluid.GroupCircle(1e9f);
    EXPECT_EQ(fluid.GroupEnd(&e), -1);
    EXPECT_EQ(e, PhysicsFluidSystem::ShapeError::kTooLarge);
}

TEST_F(Fluid, ExportWritesTheChosenFieldsAndLeavesTheCursor) {
    for (int i = 0; i < 3; ++i) fluid.CreateParticlePixels(0x20, 10.0f * i, 5, 1, 2, 0x102030, 1, 40 + i);
    IBuffer buffer(256, BUFFER_FIXED, 1);
    buffer.m_cursor = 4;
    fluid.ExportData(&buffer, kFluidData_Position | kFluidData_Category, 0, 3);
    EXPECT_EQ(buffer.m_cursor, 4);
    float f[2];
    int32_t cat;
    for (int i = 0; i < 3; ++i) {
        std::memcpy(f, buffer.m_data + 4 + 12 * i, 8);
        std::memcpy(&cat, buffer.m_data + 12 + 12 * i, 4);
        EXPECT_NEAR(f[0], 10.0f * i, 1e-4f);
        EXPECT_NEAR(f[1], 5.0f, 1e-4f);
        EXPECT_EQ(cat, 40 + i);
    }
    EXPECT_EQ(buffer.m_data[4 + 36], 0);  // nothing past the ninth value
    // Flags, velocity and colour (alpha, red, green, blue from the high byte down) of one particle.
    IBuffer one(64, BUFFER_FIXED, 1);
    fluid.ExportData(&one, kFluidData_Flags | kFluidData_Velocity | kFluidData_Colour, 1, 2);
    uint32_t flags, colour;
    std::memcpy(&flags, one.m_data, 4);
    std::memcpy(f, one.m_data + 4, 8);
    std::memcpy(&colour, one.m_data + 12, 4);
    EXPECT_EQ(flags, 0x20u);
    EXPECT_NEAR(f[0], 1.0f, 1e-5f);
    EXPECT_NEAR(f[1], 2.0f, 1e-5f);
    EXPECT_EQ(colour, 0xFF302010u);
    // Ranges outside the particles write nothing.
    IBuffer none(64, BUFFER_FIXED, 1);
    fluid.ExportData(&none, 31, 3, 4);
    fluid.ExportData(&none, 31, -1, 1);
    fluid.ExportData(&none, 31, 2, 1);
    fluid.ExportData(&none, 31, 0, 4);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(none.m_data[i], 0);
}

class RecordingSink : public IFluidQuadSink {
public:
    std::vector<FluidQuadVertex> vertices;
    std::vector<int32_t> reserves;
    FluidQuadVertex* Reserve(GRTexture*, int32_t count) override {
        reserves.push_back(count);
        m_runs.emplace_back(static_cast<size_t>(count));
        return m_runs.back().data();
    }
    void Gather() {
        for (auto& r : m_runs) vertices.insert(vertices.end(), r.begin(), r.end());
    }

private:
    std::vector<std::vector<FluidQuadVertex>> m_runs;
};

TEST_F(Fluid, DrawingPicksParticlesByTypeMaskAndCategory) {
    fluid.CreateParticlePixels(0, 10, 20, 0, 0, 0x0000FF, 1, 1);                 // water: always drawn
    fluid.CreateParticlePixels(kFluidFlag_Viscous, 30, 20, 0, 0, 0x00FF00, 1, 2);
    fluid.CreateParticlePixels(kFluidFlag_Powder, 50, 20, 0, 0, 0xFF0000, 0.5f, 1);
    FluidFrame frame;
    frame.left = -2, frame.top = -3, frame.right = 2, frame.bottom = 3;
    frame.u0 = 0, frame.v0 = 0, frame.u1 = 1, frame.v1 = 1;
    struct Case {
        uint32_t mask;
        int32_t category;
        int32_t drawn;
    };
    for (const Case& c : {Case{0, 0, 1}, Case{kFluidFlag_Viscous, 0, 2}, Case{~0u, 0, 3}, Case{~0u, 1, 2},
                          Case{kFluidFlag_Viscous, 1, 1}, Case{0, 3, 0}}) {
        RecordingSink sink;
        EXPECT_EQ(FluidDraw_Quads(fluid, c.mask, c.category, frame, nullptr, 0.5f, sink), c.drawn) << c.mask;
        EXPECT_EQ(sink.reserves.size(), c.drawn > 0 ? 1u : 0u);
    }
    RecordingSink plain;
    FluidDraw_Quads(fluid, ~0u, 0, frame, nullptr, 0.5f, plain);
    plain.Gather();
    ASSERT_EQ(plain.vertices.size(), 18u);
    EXPECT_FLOAT_EQ(plain.vertices[0].x, 8.0f);  // top-left of the first quad
    EXPECT_FLOAT_EQ(plain.vertices[0].y, 17.0f);
    EXPECT_FLOAT_EQ(plain.vertices[2].x, 12.0f);  // bottom-right
    EXPECT_FLOAT_EQ(plain.vertices[2].y, 23.0f);
    EXPECT_FLOAT_EQ(plain.vertices[0].z, 0.5f);
    EXPECT_EQ(plain.vertices[0].colour, 0xFF0000FFu);   // red in the low byte
    EXPECT_EQ(plain.vertices[12].colour, 0x7FFF0000u);  // blue at half alpha

    FluidDrawExt ext;
    ext.xscale = 2, ext.yscale = 1, ext.angle = 3.1415927f / 2, ext.colour = 0x00FF00, ext.alpha = 1;
    RecordingSink turned;
    FluidDraw_Quads(fluid, ~0u, 0, frame, &ext, 0, turned);
    turned.Gather();
    // Corner (-4, -3) turned a quarter: (px + cy, py - cx) = (10 - 3, 20 + 4).
    EXPECT_NEAR(turned.vertices[0].x, 7.0f, 1e-4f);
    EXPECT_NEAR(turned.vertices[0].y, 24.0f, 1e-4f);
    for (const FluidQuadVertex& v : turned.vertices) EXPECT_EQ(v.colour, 0xFF00FF00u);
}

TEST_F(Fluid, ManyParticlesAreDrawnInRunsOfWholeQuads) {
    for (int i = 0; i < 3000; ++i) fluid.CreateParticlePixels(0, static_cast<float>(i), 0, 0, 0, 0, 1, 0);
    FluidFrame frame;
    RecordingSink sink;
    EXPECT_EQ(FluidDraw_Quads(fluid, 0, 0, frame, nullptr, 0, sink), 3000);
    EXPECT_EQ(sink.reserves, (std::vector<int32_t>{16380, 3000 * 6 - 16380}));
    sink.Gather();
    EXPECT_FLOAT_EQ(sink.vertices[6 * 2999].x, 2999.0f);
}

// ---- The simulation ----

TEST_F(Fluid, AColumnFallingOntoAStaticBoxComesToRestOnIt) {
    ASSERT_TRUE(fluid.SetRadius(0.05f));
    StaticBox(0, 5, 2, 0.5f);  // the floor: top at y = 4.5 m (y points down)
    StaticBox(-0.6f, 3, 0.1f, 2);  // walls 1 m apart keep the water from spreading off it
    StaticBox(0.6f, 3, 0.1f, 2);
    for (int row = 0; row < 40; ++row)
        for (int col = 0; col < 5; ++col)
            fluid.CreateParticle(0, b2Vec2(-0.15f + 0.075f * col, 1.0f + 0.075f * row), b2Vec2(0, 0), FluidColour{}, 0);
    const int32_t count = fluid.Count();
    Steps(300);
    EXPECT_EQ(fluid.Count(), count);
    float top = 1e9f, bottom = -1e9f, speed = 0;
    for (int32_t i = 0; i < fluid.Count(); ++i) {
        const FluidParticleView p = fluid.Particle(i);
        EXPECT_LT(p.position.y, 4.5f) << "particle " << i << " went into the floor";
        EXPECT_LT(std::fabs(p.position.x), 0.5f) << "particle " << i << " went into a wall";
        top = std::min(top, p.position.y);
        bottom = std::max(bottom, p.position.y);
        speed += p.velocity.Length() / static_cast<float>(count);
    }
    EXPECT_GT(bottom, 4.35f);  // down on the floor
    EXPECT_GT(top, 3.0f);      // in a pool, not splashed about
    EXPECT_LT(speed, 0.3f);    // and settling
}

TEST_F(Fluid, FastParticlesDoNotTunnelThroughAThinWall) {
    ASSERT_TRUE(fluid.SetRadius(0.05f));
    world.SetGravity(b2Vec2(0, 0));
    StaticBox(5, 0, 0.02f, 2);  // a wall 4 cm thick at x = 5
    for (int i = 0; i < 20; ++i) fluid.CreateParticle(0, b2Vec2(4.0f, -1.0f + 0.1f * i), b2Vec2(300, 0), FluidColour{}, 0);
    Steps(30);
    for (int32_t i = 0; i < fluid.Count(); ++i) EXPECT_LT(fluid.Particle(i).position.x, 5.0f) << i;
}

TEST_F(Fluid, ParticlesPushABodyTheyStrike) {
    ASSERT_TRUE(fluid.SetRadius(0.05f));
    world.SetGravity(b2Vec2(0, 0));
    b2BodyDef def;
    def.type = b2_dynamicBody;
    def.position.Set(2, 0);
    b2Body* body = world.CreateBody(&def);
    b2PolygonShape box;
    box.SetAsBox(0.2f, 0.2f);
    body->CreateFixture(&box, 1.0f);
    for (int row = 0; row < 6; ++row)
        for (int col = 0; col < 6; ++col)
            fluid.CreateParticle(0, b2Vec2(0.075f * col, -0.2f + 0.075f * row), b2Vec2(5, 0), FluidColour{}, 0);
    Steps(60);
    EXPECT_GT(body->GetLinearVelocity().x, 0.1f);
}

TEST_F(Fluid, ARigidGroupKeepsItsShapeWhenItLands) {
    ASSERT_TRUE(fluid.SetRadius(0.05f));
    StaticBox(0, 5, 3, 0.5f);
    fluid.GroupBegin(0, kFluidGroup_Rigid, 0, 30, 0, 0, 0, 0, 0, 1, 1, 0);
    fluid.GroupBox(3, 3);
    PhysicsFluidSystem::ShapeError e;
    FluidGroup* g = fluid.SlotGroup(fluid.GroupEnd(&e));
    ASSERT_NE(g, nullptr);
    auto spread = [&] {
        float worst = 0;
        for (int32_t i = g->firstIndex; i < g->lastIndex; ++i)
            for (int32_t j = i + 1; j < g->lastIndex; ++j)
                worst = std::max(worst, b2Distance(fluid.Particle(i).position, fluid.Particle(j).position));
        return worst;
    };
    const float before = spread();
    Steps(120);
    fluid.UpdateStatistics(g);
    EXPECT_GT(g->centre.y, 4.0f);  // it fell and landed
    EXPECT_NEAR(spread(), before, 0.01f);
}

// Two particles half a diameter apart in zero gravity, one step: what each flag does to them.
TEST_F(Fluid, FlagsChangeHowTwoCloseParticlesMeet) {
    world.SetGravity(b2Vec2(0, 0));
    struct Case {
        uint32_t flags;
        float vy;         // the particles slide past each other at +vy and -vy
        float gapAfter;   // expected distance after the step: below 0 = "more than 0.5 + 1e-3"
        float slideAfter; // expected relative sliding speed, or < 0 for "not checked"
    };
    const Case cases[] = {
        {0, 0, 0.5f, -1},                           // water: too few neighbours for pressure
        {kFluidFlag_Powder, 0, -1, -1},              // powder: pushed out to the lattice spacing
        {kFluidFlag_Viscous, 1, 0.5f, 1.5f},         // viscosity: the sliding slows
        {0, 1, 0.5f, 2.0f},                          // and without it does not
    };
    for (const Case& c : cases) {
        PhysicsFluidSystem f(&world, 1.0f);
        ASSERT_TRUE(f.SetRadius(0.5f));  // diameter 1 m
        f.CreateParticle(c.flags, b2Vec2(0, 0), b2Vec2(0, c.vy), FluidColour{}, 0);
        f.CreateParticle(c.flags, b2Vec2(0.5f, 0), b2Vec2(0, -c.vy), FluidColour{}, 0);
        f.Step(world, 1.0f / 60.0f, 1);
        const float gap = f.Particle(1).position.x - f.Particle(0).position.x;
        if (c.gapAfter < 0) {
            EXPECT_GT(gap, 0.501f) << c.flags;
        } else {
            EXPECT_NEAR(gap, c.gapAfter, 1e-4f) << c.flags;
        }
        const float slide = f.Particle(0).velocity.y - f.Particle(1).velocity.y;
        if (c.slideAfter >= 0) {
            EXPECT_NEAR(slide, c.slideAfter, 0.3f) << c.flags;
        }
    }
}

TEST_F(Fluid, RepulsiveParticlesOfDifferentGroupsPartAndMixingColoursMeetHalfway) {
    world.SetGravity(b2Vec2(0, 0));
    PhysicsFluidSystem f(&world, 1.0f);
    ASSERT_TRUE(f.SetRadius(0.5f));
    // Two one-particle groups (a circle smaller than the lattice holds its centre only).
    FluidGroupDef def;
    def.flags = kFluidFlag_Repulsive | kFluidFlag_ColourMixing;
    b2CircleShape dot;
    dot.m_radius = 0.1f;
    def.colour = FluidColour{255, 0, 0, 255};
    FluidGroup* a = f.CreateGroup(def, dot);
    def.position.Set(0.5f, 0);
    def.colour = FluidColour{0, 0, 255, 255};
    FluidGroup* b = f.CreateGroup(def, dot);
    ASSERT_EQ(a->Count(), 1);
    ASSERT_EQ(b->Count(), 1);
    f.Step(world, 1.0f / 60.0f, 1);
    EXPECT_GT(f.Particle(1).position.x - f.Particle(0).position.x, 0.501f);
    EXPECT_EQ(f.Particle(0).colour.r, 128);
    EXPECT_EQ(f.Particle(1).colour.r, 127);
    EXPECT_EQ(f.Particle(0).colour.b, 127);
    // In one group they do not repel.
    f.JoinGroups(a, b);
    const float before = f.Particle(1).position.x - f.Particle(0).position.x;
    f.SetParticleFlags(0, kFluidFlag_Repulsive);
    f.SetParticleFlags(1, kFluidFlag_Repulsive);
    PhysicsFluidSystem still(&world, 1.0f);  // the same pair as plain water, for comparison
    ASSERT_TRUE(still.SetRadius(0.5f));
    still.CreateParticle(0, f.Particle(0).position, f.Particle(0).velocity, FluidColour{}, 0);
    still.CreateParticle(0, f.Particle(1).position, f.Particle(1).velocity, FluidColour{}, 0);
    f.Step(world, 1.0f / 60.0f, 1);
    still.Step(world, 1.0f / 60.0f, 1);
    EXPECT_GE(f.Particle(1).position.x - f.Particle(0).position.x, before);
    EXPECT_NEAR(f.Particle(1).position.x - f.Particle(0).position.x,
                still.Particle(1).position.x - still.Particle(0).position.x, 1e-5f);
}

// A spinning group: as water it flies apart, as springs or as an elastic body it holds together.
TEST_F(Fluid, SpringParticlesOfAGroupHoldTheirDistances) {
    world.SetGravity(b2Vec2(0, 0));
    auto spread = [&](uint32_t flags, size_t* pairs) {
        PhysicsFluidSystem f(&world, 1.0f);
        EXPECT_TRUE(f.SetRadius(0.1f));
        FluidGroupDef def;
        def.flags = flags;
        def.angularVelocity = 6.0f;
        b2PolygonShape box;
        box.SetAsBox(0.5f, 0.5f);
        f.CreateGroup(def, box);
        *pairs = f.Pairs().size();
        if (flags & kFluidFlag_Elastic) {
            EXPECT_EQ(f.Triads().size(), 6u * 6u * 4u);  // four triangles to each square of the lattice
        }
        for (int k = 0; k < 60; ++k) f.Step(world, 1.0f / 60.0f, 4);
        float far = 0;
        for (int32_t i = 0; i < f.Count(); ++i) far = std::max(far, f.Particle(i).position.Length());
        return far;
    };
    size_t waterPairs = 0, springPairs = 0, elasticPairs = 0;
    const float water = spread(0, &waterPairs), springs = spread(kFluidFlag_Spring, &springPairs);
    const float elastic = spread(kFluidFlag_Elastic, &elasticPairs);
    EXPECT_EQ(waterPairs, 0u);
    EXPECT_EQ(springPairs, 84u);  // 7 x 7 particles 0.15 m apart: their rows and columns
    EXPECT_EQ(elasticPairs, 0u);
    EXPECT_LT(springs, 0.85f);  // the corners start 0.71 m out
    EXPECT_LT(elastic, 0.85f);
    EXPECT_GT(water, springs + 0.3f);
}

// Pairs follow their particles through removals and joins.
TEST_F(Fluid, SpringPairsFollowTheirParticlesThroughRemovalAndJoins) {
    world.SetGravity(b2Vec2(0, 0));
    PhysicsFluidSystem f(&world, 1.0f);
    ASSERT_TRUE(f.SetRadius(0.1f));
    FluidGroupDef def;
    def.flags = kFluidFlag_Spring | kFluidFlag_Elastic;
    b2PolygonShape box;
    box.SetAsBox(0.5f, 0.5f);
    f.CreateParticle(0, b2Vec2(9, 9), b2Vec2(0, 0), FluidColour{}, 0);
    FluidGroup* a = f.CreateGroup(def, box);
    def.position.Set(1.05f, 0);  // touching a's right side
    FluidGroup* b = f.CreateGroup(def, box);
    f.JoinGroups(b, a);  // a's particles move behind b's
    EXPECT_EQ(f.Pairs().size(), 84u * 2 + 7);  // and the seam gets its 7
    f.DestroyParticlesInShape(box, b2Transform(b2Vec2(-0.6f, 0), b2Rot(0)));  // the left half of a
    f.Step(world, 1e-6f, 1);
    EXPECT_LT(f.Pairs().size(), 84u * 2 + 7);
    for (const FluidPair& p : f.Pairs()) {
        ASSERT_LT(p.a, p.b);
        ASSERT_LT(p.b, f.Count());
        EXPECT_NEAR(b2Distance(f.Particle(p.a).position, f.Particle(p.b).position), p.distance, 1e-4f);
    }
    ASSERT_FALSE(f.Triads().empty());
    EXPECT_LT(f.Triads().size(), 2u * 6u * 6u * 4u);
    for (const FluidTriad& t : f.Triads()) {
        ASSERT_LT(std::max({t.a, t.b, t.c}), f.Count());
        EXPECT_NEAR(b2Distance(f.Particle(t.a).position, f.Particle(t.b).position), b2Distance(t.pa, t.pb), 1e-4f);
        EXPECT_NEAR(b2Distance(f.Particle(t.b).position, f.Particle(t.c).position), b2Distance(t.pb, t.pc), 1e-4f);
    }
}

// A water particle caught inside a solid group is thrown out of it.
TEST_F(Fluid, ASolidGroupThrowsOutWhatGetsInside) {
    world.SetGravity(b2Vec2(0, 0));
    PhysicsFluidSystem f(&world, 1.0f);
    ASSERT_TRUE(f.SetRadius(0.1f));
    FluidGroupDef def;
    def.groupFlags = kFluidGroup_Solid | kFluidGroup_Rigid;
    b2PolygonShape box;
    box.SetAsBox(0.5f, 0.5f);
    FluidGroup* g = f.CreateGroup(def, box);
    const int32_t intruder = f.CreateParticle(0, b2Vec2(0.07f, 0.07f), b2Vec2(0, 0), FluidColour{}, 0);
    for (int k = 0; k < 120; ++k) f.Step(world, 1.0f / 60.0f, 4);
    f.UpdateStatistics(g);
    const b2Vec2 away = f.Particle(intruder).position - g->centre;
    EXPECT_GT(std::max(std::fabs(away.x), std::fabs(away.y)), 0.5f);
}

// Calls made while the world is inside its step (from a contact callback) change nothing in the
// particles: creation gives 0 or an empty slot, deletions only empty their slots.
TEST_F(Fluid, WhileTheWorldIsLockedNothingIsCreatedOrDestroyed) {
    ASSERT_TRUE(fluid.SetRadius(0.1f));
    const int32_t kept = BoxGroup(0, 0, 5, 5);
    const int32_t joined = BoxGroup(300, 0, 5, 5);
    const int32_t count = fluid.Count();
    struct Listener : b2ContactListener {
        PhysicsFluidSystem* fluid;
        int32_t kept, joined, created = -1, slot = -1;
        bool wasLocked = false;
        void BeginContact(b2Contact*) override {
            wasLocked = fluid->Locked();
            created = fluid->CreateParticlePixels(0, 0, 0, 0, 0, 0, 1, 0);
            fluid->GroupBox(5, 5);
            PhysicsFluidSystem::ShapeError e;
            slot = fluid->GroupEnd(&e);
            fluid->GroupJoinSlots(kept, joined);
            fluid->GroupDeleteSlot(kept);
        }
    } listener;
    listener.fluid = &fluid;
    listener.kept = kept;
    listener.joined = joined;
    world.SetContactListener(&listener);
    StaticBox(0, 10, 1, 1);
    b2BodyDef def;
    def.type = b2_dynamicBody;
    def.position.Set(0, 8.9f);
    b2PolygonShape box;
    box.SetAsBox(0.5f, 0.5f);
    world.CreateBody(&def)->CreateFixture(&box, 1.0f);
    world.Step(1.0f / 60.0f, 8, 3);
    world.SetContactListener(nullptr);
    ASSERT_TRUE(listener.wasLocked);
    EXPECT_EQ(listener.created, 0);
    EXPECT_EQ(listener.slot, 2);
    EXPECT_EQ(fluid.SlotGroup(2), nullptr);
    EXPECT_EQ(fluid.SlotGroup(kept), nullptr);
    EXPECT_EQ(fluid.SlotGroup(joined), nullptr);
    EXPECT_EQ(fluid.Count(), count);
    EXPECT_EQ(fluid.GroupCount(), 2);  // both groups still hold their particles
    fluid.Step(world, 1.0f / 60.0f, 10);
    EXPECT_EQ(fluid.Count(), count);
}

// Pressure: water squeezed to a third of its spacing springs back out; without neighbours enough
// to weigh more than one (two particles apart) nothing pushes.
TEST_F(Fluid, SqueezedWaterSpreadsBackOut) {
    world.SetGravity(b2Vec2(0, 0));
    PhysicsFluidSystem f(&world, 1.0f);
    ASSERT_TRUE(f.SetRadius(0.5f));
    for (int row = 0; row < 6; ++row)
        for (int col = 0; col < 6; ++col) f.CreateParticle(0, b2Vec2(0.25f * col, 0.25f * row), b2Vec2(0, 0), FluidColour{}, 0);
    auto width = [&] {
        float lo = 1e9f, hi = -1e9f;
        for (int32_t i = 0; i < f.Count(); ++i)
            lo = std::min(lo, f.Particle(i).position.x), hi = std::max(hi, f.Particle(i).position.x);
        return hi - lo;
    };
    for (int k = 0; k < 30; ++k) f.Step(world, 1.0f / 60.0f, 1);
    EXPECT_GT(width(), 2.5f);  // from 1.25 m
}

}  // namespace

namespace {

// Particles heaped on one spot each touch all the others: a step takes each particle's first few
// contacts, so its contacts (and their memory) grow with the count, not with its square. Spring
// groups joined on one spot over and over pair up likewise.
TEST_F(Fluid, ParticlesHeapedOnOneSpotKeepTheirContactsLinear) {
    for (int n : {1000, 8000}) {
        SCOPED_TRACE(n);
        PhysicsFluidSystem heap{&world, kScale};
        for (int i = 0; i < n; ++i) ASSERT_EQ(heap.CreateParticlePixels(0, 5.0f, 5.0f, 0, 0, 0, 1, 0), i);
        heap.Step(world, 1.0f / 60.0f, 1);
        EXPECT_GT(heap.ContactCount(), static_cast<size_t>(n));
        EXPECT_LE(heap.ContactCount(), static_cast<size_t>(n) * PhysicsFluidSystem::kMostContacts / 2);
    }
    ASSERT_TRUE(fluid.SetRadius(0.25f));
    int32_t joined = -1;
    for (int k = 0; k < 40; ++k) {
        fluid.GroupBegin(kFluidFlag_Spring, 0, 50, 50, 0, 0, 0, 0, 0xFFFFFF, 1, 1, 0);
        fluid.GroupBox(10, 10);
        PhysicsFluidSystem::ShapeError e;
        const int32_t slot = fluid.GroupEnd(&e);
        ASSERT_GE(slot, 0);
        if (joined >= 0) fluid.GroupJoinSlots(joined, slot);
        else joined = slot;
    }
    EXPECT_LE(fluid.Pairs().size(), static_cast<size_t>(fluid.Count()) * PhysicsFluidSystem::kMostContacts / 2);
}

}  // namespace
