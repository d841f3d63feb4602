// The emitter's store of particles over many steps: the live block slides on as the oldest die,
// goes back to the start of the arrays and grows, while every survivor moves and changes as a
// hand-worked step of it alone says and keeps its place; the records that name the live
// particles (type destruction, drawing) follow the block wherever it starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Base/Colour.h"
#include "Files/Base/Common.h"
#include "Files/Base/Maths.h"
#include "Files/Particle/Particle_Main.h"
#include "support/CallTable.h"
#include "support/GraphicsFixture.h"
#include "support/ScriptGame.h"

namespace {

float Fold(float f) { return (f > 2.0f ? 4.0f - f : f) - 1.0f; }

// One particle's step worked out alone: ageing, motion with gravity and wiggles, size, the
// two- or three-colour blend over life and the three alphas.
CParticle StepAlone(const CParticleType& t, CParticle p) {
    ++p.age;
    p.xPrevious = p.x, p.yPrevious = p.y;
    p.speed = std::max(0.0f, p.speed + t.speedIncr);
    p.direction += t.dirIncr;
    p.angle += t.orientIncr;
    if (t.gravityAmount != 0.0f) {
        float ds = 0, dc = 0, gs = 0, gc = 0;
        Maths_SinCosDegrees(p.direction, &ds, &dc);
        Maths_SinCosDegrees(t.gravityDir, &gs, &gc);
        Particle_VectorToDirection(dc * p.speed + gc * t.gravityAmount, -ds * p.speed - gs * t.gravityAmount,
                                   &p.direction, &p.speed);
    }
    const float md = p.direction + Fold(static_cast<float>((p.age + 3 * p.seed) % 24) / 6.0f) * t.dirWiggle;
    const float ms = p.speed + Fold(static_cast<float>((p.age + 4 * p.seed) % 20) / 5.0f) * t.speedWiggle;
    float s = 0, c = 0;
    Maths_SinCosDegrees(md, &s, &c);
    p.x += c * ms, p.y -= s * ms;
    p.xSize = std::max(0.0f, p.xSize + t.sizeXIncr), p.ySize = std::max(0.0f, p.ySize + t.sizeYIncr);
    const float share = static_cast<float>(p.age) / static_cast<float>(p.life);
    const uint32_t* k = t.colourParam;
    if (t.colourMode == 1) {
        p.colour = static_cast<int32_t>(Colour_Merge(k[0], k[1], std::min(1.0f, share)));
    } else {
        const float v2 = std::min(2.0f, 2.0f * share);
        p.colour = static_cast<int32_t>(v2 < 1.0f ? Colour_Merge(k[0], k[1], v2) : Colour_Merge(k[1], k[2], v2 - 1.0f));
    }
    const float v = 2.0f * static_cast<float>(p.age) / static_cast<float>(p.life);
    p.alpha = v < 1.0f ? (1.0f - v) * t.alpha1 + v * t.alpha2 : (v - 1.0f) * t.alpha3 + (2.0f - v) * t.alpha2;
    return p;
}

bool Same(const CParticle& a, const CParticle& b) {
    return a.seed == b.seed && a.type == b.type && a.age == b.age && a.life == b.life && a.x == b.x && a.y == b.y &&
           a.xPrevious == b.xPrevious && a.yPrevious == b.yPrevious && a.speed == b.speed &&
           a.direction == b.direction && a.angle == b.angle && a.xSize == b.xSize && a.ySize == b.ySize &&
           a.alpha == b.alpha && a.colour == b.colour;
}

class ParticleStore : public testing::Test {
protected:
    void SetUp() override {
        Particle_DestroyAll();
        Random_SetSeed(777);
        system = ParticleSystem_Create(-1, true);
        type = ParticleType_Create();
    }
    void TearDown() override { Particle_DestroyAll(); }

    CEmitter& E() const { return *ParticleEmitter_Get(system, emitter); }
    std::vector<CParticle> Live() const {
        std::vector<CParticle> out;
        for (int32_t i = 0; i < E().particleCount; ++i) out.push_back(E().particles.Get(static_cast<size_t>(i)));
        return out;
    }
    void Stream(int32_t perStep) {
        emitter = ParticleEmitter_Create(system);
        ParticleEmitter_SetRegion(system, emitter, 0, 400, 0, 300, 0, 0);
        ParticleEmitter_SetStream(system, emitter, type, static_cast<float>(perStep));
    }

    int32_t system = -1, type = -1, emitter = -1;
};

// Lives of one length (the oldest die at the front every step), of a range (deaths scattered) and
// of one step (everything dies every step), blending two colours or three: for hundreds of steps the survivors are exactly their
// hand-worked steps, in the same order, followed by the newborn of the step.
TEST_F(ParticleStore, ManyStepsOfAStreamMatchTheParticlesWorkedOutAlone) {
    struct Case {
        int32_t lifeMin, lifeMax, perStep;
        bool threeColours;
    };
    for (const Case c : {Case{12, 12, 9, true}, Case{3, 40, 7, false}, Case{1, 1, 5, true}}) {
        SCOPED_TRACE("lives " + std::to_string(c.lifeMin) + ".." + std::to_string(c.lifeMax));
        SetUp();
        ParticleType_SetLife(type, c.lifeMin, c.lifeMax);
        ParticleType_SetSpeed(type, 1, 3, 0.02f, 0.5f);
        ParticleType_SetDirection(type, 0, 360, 0.7f, 15);
        ParticleType_SetOrientation(type, 0, 360, 2, 0, false);
        ParticleType_SetGravity(type, 0.05f, 270);
        ParticleType_SetSize(type, 0.5f, 1, -0.01f, 0);
        if (c.threeColours) ParticleType_SetColour3(type, 0x0000FF, 0x00FF00, 0xFF0000);
        else ParticleType_SetColour2(type, 0x10E0FF, 0xA01003);
        ParticleType_SetAlpha3(type, 1, 0.5f, 0);
        Stream(c.perStep);
        const CParticleType& t = *ParticleType_Get(type);
        bool slid = false;
        int32_t wrong = 0;
        for (int step = 0; step < 300 && wrong == 0; ++step) {
            std::vector<CParticle> expected;
            for (const CParticle& p : Live())
                if (p.age + 1 < p.life) expected.push_back(StepAlone(t, p));
            ParticleSystem_Update(system);
            slid |= E().particles.first > 0;
            const std::vector<CParticle> got = Live();
            ASSERT_EQ(got.size(), expected.size() + static_cast<size_t>(c.perStep)) << "step " << step;
            for (size_t i = 0; i < expected.size(); ++i)
                if (!Same(got[i], expected[i]) && wrong++ < 3) ADD_FAILURE() << "step " << step << " particle " << i;
            for (size_t i = expected.size(); i < got.size(); ++i) EXPECT_EQ(got[i].age, 0) << "step " << step;
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_TRUE(slid || c.lifeMin == 1) << "the live block never left the start of the arrays";
        EXPECT_LE(static_cast<size_t>(E().particles.first) + static_cast<size_t>(E().particleCount),
                  E().particles.Capacity());
    }
}

// A type destroyed once the live block has slid: every live particle forgets it, none past the
// block is touched, and the orphans stay where they are.
TEST_F(ParticleStore, DestroyingATypeOrphansTheParticlesWhereverTheBlockStarts) {
    ParticleType_SetLife(type, 6, 6);
    ParticleType_SetSpeed(type, 2, 2, 0, 0);
    Stream(4);
    for (int step = 0; step < 10; ++step) ParticleSystem_Update(system);
    ASSERT_GT(E().particles.first, 0u);
    ParticleType_Destroy(type);
    const std::vector<CParticle> before = Live();
    ASSERT_FALSE(before.empty());
    for (const CParticle& p : before) EXPECT_EQ(p.type, -1);
    ParticleSystem_Update(system);
    const std::vector<CParticle> after = Live();
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].x, before[i + (before.size() - after.size())].x);
        EXPECT_EQ(after[i].age, before[i + (before.size() - after.size())].age + 1);
    }
}

// The first particles die while the later ones live on: only the living are drawn, from wherever
// their block starts, and none of the dead records is drawn again.
TEST(ParticleStoreGame, OnlyTheLiveParticlesAreDrawnAfterTheOldestDie) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    using calltable::N;
    using calltable::V;
    constexpr uint32_t kRed = 0x0000FF, kBlue = 0xFF0000, kBlack = 0x000000;
    mbtest::ScriptGame game;
    game.Create()
        .Call("brief", "part_type_create")
        .Call("", "part_type_shape", {V("brief"), N(2)})
        .Call("", "part_type_size", {V("brief"), N(0.25), N(0.25), N(0), N(0)})
        .Call("", "part_type_life", {V("brief"), N(2), N(2)})
        .Call("", "part_type_colour1", {V("brief"), N(kBlue)})
        .Call("long", "part_type_create")
        .Call("", "part_type_shape", {V("long"), N(2)})
        .Call("", "part_type_size", {V("long"), N(0.25), N(0.25), N(0), N(0)})
        .Call("", "part_type_life", {V("long"), N(1000), N(1000)})
        .Call("", "part_type_colour1", {V("long"), N(kRed)})
        .Call("ps", "part_system_create")
        .Call("", "part_particles_create", {V("ps"), N(100), N(100), V("brief"), N(40)})
        .Call("", "part_particles_create", {V("ps"), N(200), N(100), V("long"), N(40)});
    std::vector<uint32_t> seen;
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(6).BeforeFrame([&](int64_t frame) {
        if (frame == 5) seen = {calltable::FramePixel(100, 100), calltable::FramePixel(200, 100)};
    }));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(seen, (std::vector<uint32_t>{kBlack, kRed}));
}

}  // namespace
