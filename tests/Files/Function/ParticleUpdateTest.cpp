// Particle types, systems, emitters and the update, driven through their routines without a room:
// exact counts with fixed lives, the numbers of one step, emission shapes and distributions
// measured over many particles with a fixed seed, and the records that must never be touched
// once their type or system is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Base/Maths.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Run/World/Run_Game.h"

namespace {

class ParticleUpdate : public testing::Test {
protected:
    void SetUp() override {
        Particle_DestroyAll();
        Random_SetSeed(12345);
        system = ParticleSystem_Create(-1, true);
        type = ParticleType_Create();
    }
    void TearDown() override { Particle_DestroyAll(); }

    int32_t Emitter(float x0, float x1, float y0, float y1, int32_t shape = 0, int32_t distribution = 0) {
        const int32_t e = ParticleEmitter_Create(system);
        ParticleEmitter_SetRegion(system, e, x0, x1, y0, y1, shape, distribution);
        return e;
    }
    CParticle P(int32_t emitter, int32_t i) const {
        return ParticleEmitter_Get(system, emitter)->particles.Get(static_cast<size_t>(i));
    }
    int32_t Count(int32_t emitter) const { return ParticleEmitter_Get(system, emitter)->particleCount; }
    void Update(int n) {
        for (int i = 0; i < n; ++i) ParticleSystem_Update(system);
    }

    int32_t system = -1, type = -1;
};

TEST_F(ParticleUpdate, TypeTableReusesTheFirstFreeSlotAndResetKeepsBlendAndLaterColours) {
    const int32_t b = ParticleType_Create(), c = ParticleType_Create();
    ParticleType_Destroy(b);
    EXPECT_EQ(ParticleType_Create(), b);
    EXPECT_EQ(ParticleType_TableSize(), 3);
    EXPECT_EQ(c, 2);

    const uint32_t rgb[6] = {1, 2, 3, 4, 5, 6};
    ParticleType_SetColourRGB(type, rgb);
    ParticleType_SetBlend(type, true);
    ParticleType_SetSprite(type, 7, false, true, true);
    ParticleType_SetAlpha2(type, 1, 0);
    const CParticleType* t = ParticleType_Get(type);
    EXPECT_FLOAT_EQ(t->alpha2, 0.5f);
    ParticleType_SetShape(type, 4);
    EXPECT_EQ(t->sprite, -1);
    ParticleType_Reset(type);
    EXPECT_TRUE(t->additive);
    EXPECT_EQ(t->colourParam[3], 4u);
    EXPECT_EQ(t->colourParam[5], 6u);
    EXPECT_EQ(t->colourParam[0], 0xFFFFFFu);
    EXPECT_EQ(t->colourMode, 0);
    EXPECT_EQ(t->lifeMin, 100);
    EXPECT_FLOAT_EQ(t->gravityDir, 270.0f);
    // Setters on a freed slot write nothing and create nothing.
    ParticleType_Destroy(c);
    ParticleType_SetLife(c, 5, 5);
    EXPECT_FALSE(ParticleType_Exists(c));
}

// Fixed lives make the counts exact: a stream of 3 with no interval adds 3 a step and keeps
// `life` steps' worth; a burst emitter emits once, when its delay runs out.
TEST_F(ParticleUpdate, StreamAndBurstCountsWithFixedLives) {
    ParticleType_SetLife(type, 4, 4);
    const int32_t stream = Emitter(0, 10, 0, 10);
    ParticleEmitter_SetStream(system, stream, type, 3);
    std::vector<int32_t> counts;
    for (int i = 0; i < 6; ++i) {
        Update(1);
        counts.push_back(Count(stream));
    }
    EXPECT_EQ(counts, (std::vector<int32_t>{3, 6, 9, 12, 12, 12}));

    const int32_t every = Emitter(0, 10, 0, 10);
    ParticleEmitter_SetStream(system, every, type, 2);
    ParticleEmitter_SetInterval(system, every, 3, 3, 1);
    counts.clear();
    for (int i = 0; i < 7; ++i) {
        Update(1);
        counts.push_back(Count(every));
    }
    EXPECT_EQ(counts, (std::vector<int32_t>{0, 0, 2, 2, 2, 4, 2}));

    const int32_t burst = Emitter(0, 10, 0, 10);
    ParticleEmitter_Get(system, burst)->mode = 1;
    ParticleEmitter_SetStream(system, burst, type, 5);
    ParticleEmitter_SetDelay(system, burst, 2, 2, 1);
    counts.clear();
    for (int i = 0; i < 8; ++i) {
        Update(1);
        counts.push_back(Count(burst));
    }
    EXPECT_EQ(counts, (std::vector<int32_t>{0, 5, 5, 5, 5, 0, 0, 0}));
}

TEST_F(ParticleUpdate, SecondsDelayCountsDownByTheFrameTime) {
    const int64_t saved = Run_DeltaTime;
    Run_DeltaTime = 1000000 / 60;
    const int32_t e = Emitter(0, 0, 0, 0);
    ParticleEmitter_Get(system, e)->mode = 1;
    ParticleEmitter_SetStream(system, e, type, 1);
    ParticleEmitter_SetDelay(system, e, 0.5f, 0.5f, 0);
    int32_t burstAt = -1;
    for (int i = 1; i <= 40 && burstAt < 0; ++i) {
        Update(1);
        if (Count(e) > 0) burstAt = i;
    }
    Run_DeltaTime = saved;
    EXPECT_GE(burstAt, 30);
    EXPECT_LE(burstAt, 31);
}

// Death spawns appear where the particle died and are aged in the same step.
TEST_F(ParticleUpdate, DeathSpawnsAtThePlaceOfDeath) {
    const int32_t child = ParticleType_Create();
    ParticleType_SetLife(child, 10, 10);
    ParticleType_SetLife(type, 1, 1);
    ParticleType_SetSpeed(type, 5, 5, 0, 0);
    ParticleType_SetDeath(type, 2, child);
    const int32_t e = ParticleEmitter_Create(system);
    ParticleEmitter_CreateParticles(system, e, 40, 30, type, 1, false, 0);
    Update(1);
    ASSERT_EQ(Count(e), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(P(e, i).type, child);
        EXPECT_EQ(P(e, i).age, 1);
        EXPECT_FLOAT_EQ(P(e, i).x, 40.0f);
        EXPECT_FLOAT_EQ(P(e, i).y, 30.0f);
    }
}

TEST_F(ParticleUpdate, OneStepOfMotionGravityAndAlpha) {
    ParticleType_SetSpeed(type, 2, 2, 0, 0);
    ParticleType_SetGravity(type, 0.5f, 270);
    ParticleType_SetLife(type, 100, 100);
    ParticleType_SetAlpha3(type, 1, 0.5f, 0);
    const int32_t e = ParticleEmitter_Create(system);
    ParticleEmitter_CreateParticles(system, e, 0, 0, type, 1, false, 0);
    Update(1);
    EXPECT_NEAR(P(e, 0).speed, std::sqrt(4.25), 1e-5);
    EXPECT_NEAR(P(e, 0).direction, 345.96, 0.01);
    // Alpha follows the three keys over the life: 0.75 at a quarter, 0.5 at half, 0.25 at three
    // quarters.
    const std::vector<std::pair<int, float>> marks = {{25, 0.75f}, {50, 0.5f}, {75, 0.25f}};
    int at = 1;
    for (const auto& [age, alpha] : marks) {
        Update(age - at);
        at = age;
        EXPECT_EQ(P(e, 0).age, age);
        EXPECT_NEAR(P(e, 0).alpha, alpha, 1e-5) << "age " << age;
    }
}

TEST_F(ParticleUpdate, VectorToDirectionCoversEveryQuadrantAndKeepsTheDirectionOfNoMotion) {
    struct Case {
        float x, y, direction;
    };
    const Case cases[] = {{1, 0, 0}, {0, -1, 90}, {-1, 0, 180}, {0, 1, 270}, {1, -1, 45}, {1, 1, 315}};
    for (const Case& c : cases) {
        float d = -1, len = 0;
        Particle_VectorToDirection(c.x, c.y, &d, &len);
        EXPECT_NEAR(d, c.direction, 1e-4) << c.x << "," << c.y;
    }
    float d = 123, len = 7;
    Particle_VectorToDirection(0, 0, &d, &len);
    EXPECT_FLOAT_EQ(d, 123);
    EXPECT_FLOAT_EQ(len, 0);
}

// Emission counts: 2.25 gives 2 three times in four and 3 otherwise; -4 one particle in about a
// quarter of emissions; a relative 100 x 100 region with number 1 gives 0.3 per emission.
TEST_F(ParticleUpdate, FractionalNegativeAndRelativeNumbersAverageOut) {
    ParticleType_SetLife(type, 1000, 1000);
    struct Case {
        float number;
        bool relative;
        double mean;
    };
    const Case cases[] = {{2.25f, false, 2.25}, {-4, false, 0.25}, {1, true, 0.3}, {-0.5f, false, 0.0}};
    for (const Case& c : cases) {
        const int32_t e = Emitter(0, 100, 0, 100);
        ParticleEmitter_SetRelative(system, e, c.relative);
        constexpr int kTries = 20000;
        int32_t outliers = 0, before = 0;
        for (int i = 0; i < kTries; ++i) {
            ParticleEmitter_Burst(system, e, type, c.number);
            const int32_t got = Count(e) - before;
            before = Count(e);
            if (c.number == 2.25f && got != 2 && got != 3) ++outliers;
        }
        EXPECT_EQ(outliers, 0);
        EXPECT_NEAR(static_cast<double>(Count(e)) / kTries, c.mean, 0.02) << "number " << c.number;
        ParticleSystem_ClearParticles(system);
    }
}

// Shapes of the region: a line puts every particle on the diagonal, an ellipse and a diamond keep
// them inside their outlines; the gaussian crowds the middle and the inverse gaussian the edges.
TEST_F(ParticleUpdate, RegionShapesAndDistributions) {
    ParticleType_SetLife(type, 1000, 1000);
    struct Case {
        int32_t shape, distribution;
        double middleShare;  // of particles with |a - 0.5| < 0.25 on the x axis, roughly
    };
    const Case cases[] = {{0, 0, 0.5}, {3, 0, 0.5}, {1, 0, -1}, {2, 0, -1}, {0, 1, 0.86}, {0, 2, -1}};
    for (const Case& c : cases) {
        const int32_t e = Emitter(0, 100, 0, 50, c.shape, c.distribution);
        ParticleEmitter_Burst(system, e, type, 4000);
        ASSERT_EQ(Count(e), 4000);
        int32_t middle = 0, bad = 0, nearEdge = 0;
        for (int32_t i = 0; i < Count(e); ++i) {
            const float a = P(e, i).x / 100.0f, b = P(e, i).y / 50.0f;
            if (a < 0 || a > 1 || b < 0 || b > 1) ++bad;
            if (c.shape == 3 && std::fabs(a - b) > 1e-5f) ++bad;
            if (c.shape == 1 && (a - 0.5f) * (a - 0.5f) + (b - 0.5f) * (b - 0.5f) > 0.2501f) ++bad;
            if (c.shape == 2 && std::fabs(a - 0.5f) + std::fabs(b - 0.5f) > 0.5001f) ++bad;
            if (std::fabs(a - 0.5f) < 0.25f) ++middle;
            if (std::fabs(a - 0.5f) > 0.4f || std::fabs(b - 0.5f) > 0.4f) ++nearEdge;
        }
        EXPECT_EQ(bad, 0) << "shape " << c.shape;
        if (c.middleShare > 0) {
            EXPECT_NEAR(middle / 4000.0, c.middleShare, 0.04) << "shape " << c.shape;
        }
        // A uniform region has 36 % of its particles within 0.1 of an edge; the inverse gaussian
        // about 56 %.
        if (c.distribution == 2) {
            EXPECT_GT(nearEdge / 4000.0, 0.5);
        }
        ParticleSystem_ClearParticles(system);
    }
}

TEST_F(ParticleUpdate, FrameDelaysDrawWholeFramesAndANarrowRangeGivesItsLowerBound) {
    const int32_t e = ParticleEmitter_Create(system);
    CEmitter* em = ParticleEmitter_Get(system, e);
    std::vector<int> seen(8, 0);
    for (int i = 0; i < 3000; ++i) {
        ParticleEmitter_SetDelay(system, e, 5, 2, 1);
        ++seen[static_cast<size_t>(em->delayCurrent)];
    }
    EXPECT_EQ(seen[0] + seen[1] + seen[5] + seen[6], 0);
    for (int d : {2, 3, 4}) EXPECT_GT(seen[static_cast<size_t>(d)], 800) << d;
    ParticleEmitter_SetInterval(system, e, 3, 3.5f, 1);
    EXPECT_EQ(em->intervalCurrent, 3.0);
}

// Bounds a game can pass that are no usable range: a NaN drew modulo zero and ended the process.
TEST_F(ParticleUpdate, DelaysAndIntervalsOfNonFiniteBoundsRollWithoutFailing) {
    const int32_t e = ParticleEmitter_Create(system);
    CEmitter* em = ParticleEmitter_Get(system, e);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        float min, max;
    } cases[] = {{nan, 4}, {4, nan}, {nan, nan}, {0, inf}, {-inf, inf}, {2, 1e30f}};
    for (const auto& c : cases)
        for (int32_t unit : {0, 1}) {
            SCOPED_TRACE(std::to_string(c.min) + " " + std::to_string(c.max) + " unit " + std::to_string(unit));
            ParticleEmitter_SetDelay(system, e, c.min, c.max, unit);
            ParticleEmitter_SetInterval(system, e, c.min, c.max, unit);
            if (std::isfinite(c.min) && std::isfinite(c.max) && unit == 1) {
                EXPECT_GE(em->delayCurrent, std::min(c.min, c.max));
                EXPECT_LT(em->delayCurrent, std::max(c.min, c.max));
            }
        }
}

TEST_F(ParticleUpdate, CreateParticlesGoesToTheFirstUsableEmitterOrMakesOne) {
    ParticleSystem_CreateParticles(system, 1, 2, type, 4);
    ASSERT_EQ(ParticleSystem_Get(system)->emitters.size(), 1u);
    ParticleEmitter_SetEnabled(system, 0, false);
    ParticleSystem_CreateParticlesColour(system, 1, 2, type, 0x123456, 3);
    ASSERT_EQ(ParticleSystem_Get(system)->emitters.size(), 2u);
    EXPECT_EQ(Count(1), 3);
    EXPECT_EQ(P(1, 0).colour, 0x123456);
    EXPECT_EQ(ParticleSystem_CountParticles(system), 7);
    // A destroyed emitter drains: its slot is not reused while its particles live.
    ParticleEmitter_Destroy(system, 1);
    EXPECT_EQ(ParticleEmitter_Create(system), 2);
    EXPECT_EQ(ParticleSystem_CountParticles(system), 7);
}

// A type that spawns itself at death with a life of one would grow without end inside one step;
// the emitter stops at its limit, and the step ends.
TEST_F(ParticleUpdate, SpawnChainsEndAtTheEmitterLimit) {
    ParticleType_SetLife(type, 1, 1);
    ParticleType_SetDeath(type, 2, type);
    const int32_t e = ParticleEmitter_Create(system);
    ParticleEmitter_CreateParticles(system, e, 0, 0, type, 1, false, 0);
    Update(1);
    EXPECT_LE(ParticleEmitter_Get(system, e)->particles.Capacity(),
              static_cast<size_t>(kMaxParticlesPerEmitter) + 100);
    EXPECT_EQ(Count(e), 0);
}

// A destroyed type's particles age out without a type; a new type in the same slot does not
// adopt them.
TEST_F(ParticleUpdate, ParticlesOfADestroyedTypeNeverTakeTheNextTypeInItsSlot) {
    ParticleType_SetLife(type, 3, 3);
    ParticleType_SetSpeed(type, 1, 1, 0, 0);
    const int32_t e = ParticleEmitter_Create(system);
    ParticleEmitter_CreateParticles(system, e, 0, 0, type, 2, false, 0);
    ParticleType_Destroy(type);
    const int32_t again = ParticleType_Create();
    ASSERT_EQ(again, type);
    ParticleType_SetSpeed(again, 50, 50, 0, 0);
    Update(1);
    EXPECT_EQ(Count(e), 2);
    EXPECT_EQ(P(e, 0).type, -1);
    EXPECT_FLOAT_EQ(P(e, 0).x, 0.0f);
    Update(2);
    EXPECT_EQ(Count(e), 0);
    // An emitter whose type is gone emits nothing rather than half-made particles.
    ParticleType_Destroy(again);
    ParticleEmitter_Burst(system, e, again, 5);
    EXPECT_EQ(Count(e), 0);
}

// One particle's step as the rule of a step gives it, worked out alone.
CParticle StepAlone(const CParticleType& t, CParticle p) {
    auto fold = [](float f) { return (f > 2.0f ? 4.0f - f : f) - 1.0f; };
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
    const float md = p.direction + fold(static_cast<float>((p.age + 3 * p.seed) % 24) / 6.0f) * t.dirWiggle;
    const float ms = p.speed + fold(static_cast<float>((p.age + 4 * p.seed) % 20) / 5.0f) * t.speedWiggle;
    float s = 0, c = 0;
    Maths_SinCosDegrees(md, &s, &c);
    p.x += c * ms, p.y -= s * ms;
    p.xSize = std::max(0.0f, p.xSize + t.sizeXIncr), p.ySize = std::max(0.0f, p.ySize + t.sizeYIncr);
    const float v = 2.0f * static_cast<float>(p.age) / static_cast<float>(p.life);
    p.alpha = v < 1.0f ? (1.0f - v) * t.alpha1 + v * t.alpha2 : (v - 1.0f) * t.alpha3 + (2.0f - v) * t.alpha2;
    return p;
}

// Hundreds of particles in runs of two types, with deaths scattered through the emitter: after
// each step the survivors keep their order and every one has moved and changed exactly as it
// would alone, however many the update takes at a time.
TEST_F(ParticleUpdate, EveryParticleOfAManyParticleStepMovesAsItWouldAloneAndTheSurvivorsKeepTheirOrder) {
    ParticleType_SetLife(type, 2, 9);
    ParticleType_SetSpeed(type, 1, 3, 0.05f, 0.7f);
    ParticleType_SetDirection(type, 0, 360, 1.5f, 12);
    ParticleType_SetOrientation(type, 0, 360, 3, 0, false);
    ParticleType_SetSize(type, 0.5f, 1, -0.01f, 0);
    ParticleType_SetAlpha3(type, 1, 0.5f, 0);
    const int32_t other = ParticleType_Create();
    ParticleType_SetLife(other, 3, 7);
    ParticleType_SetSpeed(other, 0, 2, -0.1f, 0);
    ParticleType_SetDirection(other, 0, 360, 0, 0);
    ParticleType_SetGravity(other, 0.3f, 250);
    ParticleType_SetAlpha2(other, 1, 0);
    const int32_t e = Emitter(0, 300, 0, 200);
    // Runs longer than the update takes at a time, and short ones between them.
    for (int run = 0; run < 5; ++run) ParticleEmitter_Burst(system, e, run % 2 == 0 ? type : other, run % 2 == 0 ? 300 : 40);
    for (int step = 0; step < 5; ++step) {
        std::vector<CParticle> expected;
        for (int32_t i = 0; i < Count(e); ++i) {
            const CParticle p = P(e, i);
            if (p.age + 1 < p.life) expected.push_back(StepAlone(*ParticleType_Get(p.type), p));
        }
        Update(1);
        ASSERT_EQ(Count(e), static_cast<int32_t>(expected.size())) << "step " << step;
        int32_t wrong = 0;
        for (int32_t i = 0; i < Count(e); ++i) {
            const CParticle got = P(e, i);
            const CParticle& want = expected[static_cast<size_t>(i)];
            const bool same = got.seed == want.seed && got.type == want.type && got.age == want.age &&
                              got.x == want.x && got.y == want.y && got.xPrevious == want.xPrevious &&
                              got.speed == want.speed && got.direction == want.direction && got.angle == want.angle &&
                              got.xSize == want.xSize && got.ySize == want.ySize && got.alpha == want.alpha;
            if (!same && wrong++ < 3) ADD_FAILURE() << "step " << step << " particle " << i;
        }
        EXPECT_EQ(wrong, 0) << "step " << step;
    }
}

TEST_F(ParticleUpdate, ColourModesAtBirthAndOverLife) {
    ParticleType_SetLife(type, 10, 10);
    const uint32_t rgb[6] = {10, 10, 20, 20, 30, 30};
    ParticleType_SetColourRGB(type, rgb);
    const int32_t e = ParticleEmitter_Create(system);
    ParticleEmitter_CreateParticles(system, e, 0, 0, type, 1, false, 0);
    EXPECT_EQ(P(e, 0).colour, 10 | 20 << 8 | 30 << 16);
    ParticleType_SetColour2(type, 0x000000, 0x0000FF);
    ParticleEmitter_CreateParticles(system, e, 0, 0, type, 1, false, 0);
    Update(5);
    EXPECT_EQ(P(e, 1).colour, 0x000080);
    ParticleType_SetColour3(type, 0x0000FF, 0x00FF00, 0xFF0000);
    Update(3);
    // Age 8 of 10: four fifths of the way from the middle colour to the last.
    EXPECT_EQ(P(e, 1).colour, 0x996600);
}

}  // namespace
