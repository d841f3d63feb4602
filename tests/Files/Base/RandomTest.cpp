#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Base/Console.h"
#include "Files/Support/Base/Support_Time.h"

namespace {

// The generator as it stands before main: nothing in the program may seed or draw during start-up,
// so this is the constant initial state.
const RandomState g_stateAtStartUp = [] {
    RandomState s;
    RandomState_Save(&s);
    return s;
}();

// WELL512a written from its published description: state v[0..15] read circularly from index i,
// with the transformations M3(t) (v ^ v >> t, or v ^ v << -t for negative t), M2(t) (v << -t) and
// M5(t, b) (v ^ ((v << -t) & b)).
class Well512aReference {
public:
    explicit Well512aReference(uint32_t seed)
    {
        // The runner's seeding: a linear-congruential run of which only the top 16 bits carry on.
        uint32_t x = seed;
        for (uint32_t& w : v_) {
            x = static_cast<uint32_t>((static_cast<uint64_t>(x) * 214013u + 2531011u) % 4294967296u) / 65536u;
            w = x;
        }
    }

    uint32_t Next()
    {
        const uint32_t z0 = V(15);
        const uint32_t z1 = M3Neg(16, V(0)) ^ M3Neg(15, V(13));
        const uint32_t z2 = M3Pos(11, V(9));
        const uint32_t newV1 = z1 ^ z2;
        const uint32_t newV0 = M3Neg(2, z0) ^ M3Neg(18, z1) ^ M2Neg(28, z2) ^ M5Neg(5, 0xda442d24u, newV1);
        V(0) = newV1;
        V(15) = newV0;
        i_ = (i_ + 15) % 16;
        return v_[i_];
    }

private:
    uint32_t& V(unsigned k) { return v_[(i_ + k) % 16]; }
    static uint32_t M3Pos(int t, uint32_t x) { return x ^ (x >> t); }
    static uint32_t M3Neg(int t, uint32_t x) { return x ^ (x << t); }
    static uint32_t M2Neg(int t, uint32_t x) { return x << t; }
    static uint32_t M5Neg(int t, uint32_t b, uint32_t x) { return x ^ ((x << t) & b); }

    uint32_t v_[16];
    unsigned i_ = 0;
};

constexpr uint32_t kSeedZeroWords[16] = {38,    162,   567,   1890,  6210, 20317, 849, 2811,
                                         9218,  30140, 32927, 42028, 6212, 20324, 872, 2886};

TEST(Random, SeedingFillsTheWordsByTheShiftedLinearCongruentialRun)
{
    RandomState s;
    Random_SetSeed(0);
    RandomState_Save(&s);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(s.words[i], kSeedZeroWords[i]) << "word " << i;
    EXPECT_EQ(s.index, 0u);
    EXPECT_EQ(s.seed, 0u);

    Random_Next();
    EXPECT_EQ(Random_SetSeed(1), 1u);
    RandomState_Save(&s);
    EXPECT_EQ(s.words[0], 41u);
    EXPECT_EQ(s.words[1], 172u);
    EXPECT_EQ(s.words[2], 600u);
    EXPECT_EQ(s.words[3], 1997u);
    EXPECT_EQ(s.index, 0u);  // reset even after draws
    EXPECT_EQ(Random_GetSeed(), 1u);

    Random_SetSeed(0xFFFFFFFFu);
    RandomState_Save(&s);
    for (uint32_t w : s.words)
        EXPECT_LT(w, 65536u);
    EXPECT_EQ(Random_GetSeed(), 0xFFFFFFFFu);
}

TEST(Random, StartStateIsTheSeedZeroState)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(g_stateAtStartUp.words[i], kSeedZeroWords[i]) << "word " << i;
    EXPECT_EQ(g_stateAtStartUp.index, 0u);
    EXPECT_EQ(g_stateAtStartUp.seed, 0u);
}

TEST(Random, SequenceMatchesTheReferenceGenerator)
{
    for (uint32_t seed : {0u, 1u, 12345u, 0x80000000u, 0xFFFFFFFFu}) {
        Random_SetSeed(seed);
        Well512aReference ref(seed);
        for (int n = 0; n < 20000; ++n) {
            const uint32_t expected = ref.Next();
            const uint32_t got = Random_Next();
            if (got != expected) {
                ADD_FAILURE() << "seed " << seed << " draw " << n << ": " << got << " != " << expected;
                break;
            }
        }
    }
}

TEST(Random, DerivedDrawsTakeExactlyOneStepOfTheSequence)
{
    Random_SetSeed(777);
    Well512aReference ref(777);

    EXPECT_EQ(Random_Next31(), ref.Next() & 0x7FFFFFFFu);

    // 2^-32 scaling is exact: 1.0 returns the fraction itself, other factors multiply it.
    EXPECT_EQ(Random_Real(1.0), ref.Next() / 4294967296.0);
    EXPECT_EQ(Random_Real(2.0), ref.Next() / 4294967296.0 * 2.0);
    EXPECT_EQ(Random_Real(-3.5), ref.Next() / 4294967296.0 * -3.5);

    struct Case {
        int32_t n;
        uint32_t range;
    };
    const Case cases[] = {{1, 1u}, {7, 7u}, {-7, 7u}, {1000, 1000u}, {INT32_MAX, 2147483647u}, {INT32_MIN, 2147483648u}};
    for (const Case& c : cases)
        EXPECT_EQ(Random_IntBelow(c.n), ref.Next() % c.range) << "n = " << c.n;

    // A range of zero has nothing to pick from: no draw, no division.
    EXPECT_EQ(Random_IntBelow(0), 0u);
    EXPECT_EQ(Random_Next(), ref.Next());
}

TEST(Random, RealStaysBelowItsBoundAndNext31BelowTheTopBit)
{
    Random_SetSeed(99);
    for (int n = 0; n < 5000; ++n) {
        const double x = n % 2 ? 1.0 : 1e-300;
        const double r = Random_Real(x);
        ASSERT_GE(r, 0.0);
        ASSERT_LT(r, x);
        ASSERT_LT(Random_Next31(), 0x80000000u);
    }
}

TEST(Random, RestoringASavedStateRepeatsTheSequence)
{
    Random_SetSeed(4242);
    for (int n = 0; n < 37; ++n)  // leave the index somewhere in the middle
        Random_Next();
    RandomState saved;
    RandomState_Save(&saved);

    std::vector<uint32_t> first;
    for (int n = 0; n < 100; ++n)
        first.push_back(Random_Next());

    Random_SetSeed(1);  // a different seed and sequence in between
    Random_Next();
    RandomState_Restore(&saved);
    EXPECT_EQ(Random_GetSeed(), 4242u);
    for (int n = 0; n < 100; ++n)
        ASSERT_EQ(Random_Next(), first[n]) << "draw " << n;
}

TEST(Random, RestoringADamagedRecordKeepsTheIndexInRange)
{
    RandomState s;
    Random_SetSeed(5);
    RandomState_Save(&s);
    s.index = 0xFFFFFFF0u + 3;
    RandomState_Restore(&s);
    RandomState back;
    RandomState_Save(&back);
    EXPECT_LT(back.index, 16u);
    Random_Next();  // must stay inside the words (the sanitizer build checks)
}

TEST(Random, ClockSeedMixesBothHalvesAndTheRotatedLowHalf)
{
    struct Case {
        int64_t t;
        uint32_t seed;
    };
    const Case cases[] = {
        {0, 0u},
        {0x12345678, 0x444C444Cu},               // low only: low ^ rotate(low, 16)
        {0x0000000100000002LL, 0x00020003u},     // high + low = 3, rotated low = 0x20000
        {-1, 1u},                                // halves add with wrap to 0xFFFFFFFE
        {INT64_MIN, 0x80000000u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Random_SeedFromTime(c.t), c.seed) << "t = " << c.t;
}

TEST(Random, RandomizeSeedsFromTheClockAndReportsTheSeed)
{
    TimingManualClock clock(123456789012LL);
    Timing_SetClock(&clock);
    const uint32_t expected = Random_SeedFromTime(static_cast<int64_t>(123456789012ULL + static_cast<uint64_t>(Timing_StartCounter())));
    const uint32_t seed = Random_Randomize();
    Timing_SetClock(nullptr);

    EXPECT_EQ(seed, expected);
    EXPECT_EQ(Random_GetSeed(), seed);
    Well512aReference ref(seed);
    EXPECT_EQ(Random_Next(), ref.Next());
}

std::string g_lastLine;
void KeepLine(const char* line)
{
    g_lastLine = line;
}

TEST(SpineErrorHook, LogsWholeMessageKeepsItCutAndCounts)
{
    Console_SetLogCallback(KeepLine);
    const int32_t before = Spine_GetErrorCount();

    Spine_ErrorHook("Skeleton not found: hero.json");
    EXPECT_EQ(g_lastLine, "Spine Error:Skeleton not found: hero.json\n");
    EXPECT_STREQ(Spine_GetLastError(), "Skeleton not found: hero.json");

    const std::string longMessage(1500, 'x');
    Spine_ErrorHook(longMessage.c_str());
    EXPECT_EQ(g_lastLine, "Spine Error:" + longMessage + "\n");
    EXPECT_EQ(std::string(Spine_GetLastError()), longMessage.substr(0, 1023));

    Spine_ErrorHook(nullptr);
    EXPECT_EQ(g_lastLine, "Spine Error:\n");
    EXPECT_STREQ(Spine_GetLastError(), "");

    Console_SetLogCallback(nullptr);
    EXPECT_EQ(Spine_GetErrorCount(), before + 3);
}

}  // namespace
