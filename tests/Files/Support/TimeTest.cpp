/*
 * Checks sleeping and frame timing, mostly against clocks that the test controls. Timing_SetClock
 * installs a clock that both the Timing_ and the FrameTimer_ functions then read, so one object
 * drives the whole case. The clock, the sleep margin and the target rate are global state, which
 * the fixture puts back after each test. The first two tests use the real clock and therefore
 * check lower bounds only.
 */
#include <gtest/gtest.h>

#include <climits>
#include <thread>
#include <utility>
#include <vector>

#include "Files/Support/Base/Support_Time.h"

namespace {

class TimingTest : public testing::Test {
protected:
    // The installed clocks are locals of the test bodies and are gone by now, so the pointer is
    // dropped first, before any other call could read through it.
    void TearDown() override {
        Timing_SetClock(nullptr);
        Timing_SetSleepMargin(10);
        FrameTimer_SetTargetFPS(0.0);
    }
};

// Replays a fixed list of readings, repeating the last one.
class ScriptedClock final : public ITimingClock {
public:
    explicit ScriptedClock(std::vector<int64_t> readings) : m_readings(std::move(readings)) {}
    int64_t Now() override {
        // Needs at least one reading. The index stops at the last entry, so further calls repeat
        // it.
        const int64_t v = m_readings[m_next];
        if (m_next + 1 < m_readings.size()) ++m_next;
        return v;
    }
    // Waiting moves nothing; time changes through Now alone.
    void Wait(int64_t) override {}

private:
    std::vector<int64_t> m_readings;
    size_t m_next = 0;
};

}  // namespace

TEST_F(TimingTest, RealClockAdvancesAcrossASleep) {
    Timing_Init();
    const int64_t t0 = Timing_Time();
    EXPECT_GE(t0, 0);
    Timing_Sleep(2000, false);
    EXPECT_GE(Timing_Time() - t0, 2000);
}

TEST_F(TimingTest, PreciseSleepReturnsAtOrAfterTheDeadline) {
    for (int64_t d : {300, 2500, 12000}) {
        const int64_t t0 = Timing_Time();
        Timing_Sleep(d, true);
        EXPECT_GE(Timing_Time() - t0, d) << d;
    }
}

TEST_F(TimingTest, SleepSplitsBetweenTimerAndSpin) {
    // A precise sleep leaves the margin, in milliseconds, for the spin and gives the timer the
    // rest in whole milliseconds. For 15500 with margin 10, 15500 - 10000 = 5500, so the timer
    // gets 5000 and the spin covers the remainder. The three-second cap is applied before the
    // margin: 3000000 - 10000 = 2990000. A coarse sleep hands the full time to the timer
    // unrounded, as with 1500.
    const struct {
        int64_t micros;
        bool precise;
        int32_t margin;
        int waits;
        int64_t waited;  // on the timer
        int64_t atLeast;  // total clock movement
    } cases[] = {
        {0, false, 10, 0, 0, 0},
        {-5, true, 10, 0, 0, 0},
        {5000000, false, 10, 1, 3000000, 3000000},  // capped at three seconds
        {5000000, true, 10, 1, 2990000, 3000000},
        {15000, true, 10, 1, 5000, 15000},
        {10000, true, 10, 0, 0, 10000},
        {9000, true, 10, 0, 0, 9000},
        {15500, true, 10, 1, 5000, 15500},  // whole milliseconds only on the timer
        {15000, true, 0, 1, 15000, 15000},
        {15000, true, -1, 1, 15000, 15000},  // a negative margin counts as none
        {1500, false, 10, 1, 1500, 1500},
    };
    for (const auto& c : cases) {
        TimingManualClock clock(100, 1);
        Timing_SetClock(&clock);
        Timing_SetSleepMargin(c.margin);
        Timing_Sleep(c.micros, c.precise);
        EXPECT_EQ(clock.WaitCount(), c.waits) << c.micros;
        EXPECT_EQ(clock.TotalWaited(), c.waited) << c.micros;
        EXPECT_GE(clock.Peek() - 100, c.atLeast) << c.micros;
        // A zero or negative duration must return without even reading the clock forward.
        if (c.atLeast == 0) {
            EXPECT_EQ(clock.Peek(), 100) << c.micros;
        }
    }
}

namespace {
int g_pumped = 0;
void CountPump() { ++g_pumped; }
}  // namespace

TEST_F(TimingTest, APreciseSleepPumpsTheGivenMessagesOnTheMainThreadOnly) {
    TimingManualClock clock(0, 100);
    Timing_SetClock(&clock);
    g_pumped = 0;
    Timing_Sleep(1000, true, CountPump);
    EXPECT_GT(g_pumped, 0);
    Timing_Sleep(1000, false, CountPump);  // a coarse sleep has no spin
    const int onMain = g_pumped;
    // The worker passes the same callback, yet the count must not change. Joining first makes the
    // plain int readable without a race.
    std::thread worker([] { Timing_Sleep(1000, true, CountPump); });
    worker.join();
    EXPECT_EQ(g_pumped, onMain);
}

TEST_F(TimingTest, TheSleepMarginStaysWithinItsRange) {
    // The first element names the pair type, so the others can be bare braces.
    for (const auto& [given, kept] : {std::pair{-1, 0}, {INT32_MIN, 0}, {25, 25}, {1000000, kMaxSleepMargin}}) {
        Timing_SetSleepMargin(given);
        EXPECT_EQ(Timing_GetSleepMargin(), kept) << given;
    }
}

TEST_F(TimingTest, PreciseSleepEndsWhenTheClockGoesBackwards) {
    // The third reading is earlier than the start and then repeats, so a loop waiting just for the
    // deadline 5000 + 8000 would never finish.
    ScriptedClock clock({5000, 5001, 4000});
    Timing_SetClock(&clock);
    Timing_Sleep(8000, true);  // returns instead of spinning for ever
    SUCCEED();
}

TEST_F(TimingTest, FixedGameSpeedTicksExactFramesWhateverTheClock) {
    TimingManualClock clock(1234);
    Timing_SetClock(&clock);
    // With a fixed rate the starting time comes from the clock, but each tick then adds 1000000 /
    // 60 cut to 16666, whatever Advance did. The reported rate is the target itself, not one
    // worked out from the cut step.
    FrameTimer_SetTargetFPS(60.0);
    EXPECT_EQ(FrameTimer_GetLastFrameTime(), 1234);
    EXPECT_EQ(FrameTimer_GetMeasuredFrameTime(), 0);
    for (int i = 1; i <= 3; ++i) {
        clock.Advance(777 * i);
        FrameTimer_Tick();
        EXPECT_EQ(FrameTimer_GetMeasuredFrameTime(), 16666);
        EXPECT_EQ(FrameTimer_GetLastFrameTime(), 1234 + 16666 * i);
    }
    EXPECT_EQ(FrameTimer_GetFPS(), 60.0);

    // The step is truncated towards zero: 1000000 / 30.5 = 32786.88...
    FrameTimer_SetTargetFPS(30.5);
    FrameTimer_Tick();
    EXPECT_EQ(FrameTimer_GetMeasuredFrameTime(), 32786);
}

TEST_F(TimingTest, FreeRunningFramesMeasureTheClock) {
    TimingManualClock clock(5000);
    Timing_SetClock(&clock);
    FrameTimer_SetTargetFPS(0.0);
    EXPECT_EQ(FrameTimer_GetLastFrameTime(), 0);
    EXPECT_EQ(FrameTimer_GetFPS(), 30.0);  // nothing measured yet
    // The last frame time is 0 after the reset, so this first step is the full clock value, 5000.
    // The next gives 1000000 / 20000 = 50. A step of 0 cannot be divided by, and the rate falls
    // back to 30.
    FrameTimer_Tick();  // measured from 0, not from the reset
    EXPECT_EQ(FrameTimer_GetMeasuredFrameTime(), 5000);
    clock.Advance(20000);
    FrameTimer_Tick();
    EXPECT_EQ(FrameTimer_GetMeasuredFrameTime(), 20000);
    EXPECT_EQ(FrameTimer_GetFPS(), 50.0);
    FrameTimer_Tick();  // no time passed
    EXPECT_EQ(FrameTimer_GetFPS(), 30.0);
}

TEST_F(TimingTest, TinyGameSpeedSaturatesInsteadOfOverflowing) {
    TimingManualClock clock(1000);
    Timing_SetClock(&clock);
    // The step would be 1e306 microseconds, far outside int64, so the time sticks at INT64_MAX.
    // The second tick cannot move it, and the measured difference becomes 0.
    FrameTimer_SetTargetFPS(1e-300);
    FrameTimer_Tick();
    EXPECT_EQ(FrameTimer_GetLastFrameTime(), INT64_MAX);
    FrameTimer_Tick();
    EXPECT_EQ(FrameTimer_GetLastFrameTime(), INT64_MAX);
    EXPECT_EQ(FrameTimer_GetMeasuredFrameTime(), 0);
}
