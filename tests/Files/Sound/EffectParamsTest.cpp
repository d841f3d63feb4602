// What every effect shares: the factory by kind, ids, the clamp rule and the two smoothers.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "Files/Sound/Effects/BitcrusherEffect.h"
#include "Files/Sound/Effects/EffectFactory.h"

namespace {
// Makes effects by kind number, pushes values through the clamp and the setters, and steps the two
// smoothers by hand, one frame per call. Both smoothers follow the same order: a request comes in
// through SetTarget, Jump or Set, BeginBlock takes it over, and Step then gives the value frame by
// frame. The two constants feed the odd inputs of the clamp and setter cases.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
}  // namespace

TEST(EffectParams, FactoryMakesEveryKindWithItsTableAndFreshIds) {
    // Indexed by kind and counting the bypass entry, so kind 10 with its 1 has nothing but the
    // bypass. A kind added to the enum without a number here gets 0 and fails the count check.
    const int32_t counts[AudioEffectKind_Count] = {5, 4, 2, 3, 3, 4, 5, 4, 4, 4, 1, 7};
    uint32_t lastId = 0;
    for (int32_t kind = 0; kind < AudioEffectKind_Count; ++kind) {
        auto e = Audio_MakeEffect(kind, {}, {48000, 2});
        ASSERT_TRUE(e) << kind;
        EXPECT_EQ(e->Kind(), kind);
        EXPECT_FALSE(e->Bypassed());
        if (kind > 0) {
            EXPECT_GT(e->Id(), lastId);
        }
        lastId = e->Id();
        const EffectParamTable t = AudioEffect_Params(kind);
        EXPECT_EQ(t.count, counts[kind]) << kind;
        EXPECT_STREQ(t.descs[0].name, "bypass");
    }
    // 12 is the first number past the last kind, so it catches an off-by-one in the range check.
    for (int32_t kind : {-1, 12, 1000}) {
        EXPECT_FALSE(Audio_MakeEffect(kind, {}, {48000, 2})) << kind;
        EXPECT_EQ(AudioEffect_Params(kind).count, 0);
    }
}

TEST(EffectParams, ClampSendsNaNToTheMinimum) {
    struct Case {
        double x, min, max, out;
    } cases[] = {
        {0.5, 0, 1, 0.5},   {-2, 0, 1, 0},         {3, 0, 1, 1},      {kNaN, 1, 100, 1},
        {kInf, 0, DBL_MAX, DBL_MAX}, {-kInf, 1e-6, DBL_MAX, 1e-6}, {1e-6, 1e-6, DBL_MAX, 1e-6},
    };
    for (const Case& c : cases) EXPECT_EQ(AudioEffect_Clamp(c.x, c.min, c.max), c.out) << c.x;
}

TEST(EffectParams, IntegerParametersTruncateAfterClamping) {
    // Values stand in index order, the bypass first. 3.7 gives 3 and 16.9 gives 16, so nothing is
    // rounded up.
    BitcrusherEffect b(std::vector<double>{0, 1, 3.7, 16.9, 1});
    EXPECT_EQ(b.Factor(), 3);
    EXPECT_EQ(b.Resolution(), 16);
    struct Case {
        int32_t index;
        double value;
        int32_t factor, resolution;
    } cases[] = {{2, 0, 1, 16}, {2, 250, 100, 16}, {2, kNaN, 1, 16}, {3, 1, 1, 2}, {3, 8.99, 1, 8}};
    // All cases act on one object: the rows for index 3 still expect the factor 1 that the NaN row
    // left behind.
    for (const Case& c : cases) {
        b.SetParam(c.index, c.value);
        EXPECT_EQ(b.Factor(), c.factor) << c.index << " " << c.value;
        EXPECT_EQ(b.Resolution(), c.resolution) << c.index << " " << c.value;
    }
}

TEST(EffectParams, SmoothedParamGlidesAtAFixedRateAndJumps) {
    EXPECT_EQ(SmoothedParam::kA, 0.9741597840043463);
    SmoothedParam p;
    p.Init(0.0);
    p.SetTarget(1.0);
    p.BeginBlock();
    double v = 0;
    for (int i = 0; i < 100; ++i) v = p.Step();
    // Each step leaves the share kA of the remaining distance, so after 100 steps about 0.073 is
    // left and the value is near 0.927.
    EXPECT_NEAR(v, 1.0 - std::pow(SmoothedParam::kA, 100), 1e-12);
    p.Jump(0.25);
    EXPECT_NEAR(p.Current(), v, 0.0);  // nothing moves until the device thread takes it
    p.BeginBlock();
    EXPECT_NEAR(p.Step(), 0.25, 1e-15);
}

TEST(EffectParams, RampedParamTakes720Frames) {
    RampedParam r;
    r.Init(0.0);
    r.Set(1.0);
    r.Set(2.0);  // only the last request counts
    r.BeginBlock();
    double v = 0;
    for (int i = 0; i < 360; ++i) v = r.Step();
    // 360 of 720 frames is half the way from 0 to 2.
    EXPECT_NEAR(v, 1.0, 1e-12);
    for (int i = 0; i < 360; ++i) v = r.Step();
    EXPECT_NEAR(v, 2.0, 1e-12);
    EXPECT_EQ(r.Step(), 2.0);
    // A new target starts from where the value stands.
    r.Set(0.0);
    r.BeginBlock();
    EXPECT_NEAR(r.Step(), 2.0 - 2.0 / 720, 1e-12);
}

TEST(EffectParams, DecibelConversions) {
    EXPECT_NEAR(Audio_DbToLinear(-6), 0.501187, 1e-6);
    EXPECT_EQ(Audio_LinearToDb(1), 0.0);
    EXPECT_EQ(Audio_LinearToDb(0), -std::numeric_limits<double>::infinity());
}
