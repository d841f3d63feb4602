// Whole frames with a hand-driven clock: pacing, delta_time, the frames-per-second count and the
// room change that ends a run.
#include <gtest/gtest.h>

#include "Files/IO/IO_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Support/Base/Support_Time.h"

namespace {

constexpr int64_t kFrame60 = 16666;

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        Timing_SetClock(&clock);
        // The whole sleep goes to the clock's wait: a spin would never end on a clock that only
        // moves when told. The paced cases therefore wait whole milliseconds.
        margin = Timing_GetSleepMargin();
        Timing_SetSleepMargin(0);
        FrameTimer_SetTargetFPS(60.0);
        Run_SetTimingMethod(kTimingMethod_Sleep);
        Run_SetFramePacing(true);
        Run_SetVsync(false);
        Run_SetDisplayRefreshRate(0.0f);
        Run_ResetFrameClock();
        Run_SetRunState(1);
        RoomChangeCode = kRoomChange_None;
    }
    void TearDown() override {
        Run_SetRunState(0);
        RoomChangeCode = kRoomChange_None;
        Run_SetTimingMethod(kTimingMethod_Sleep);
        FrameTimer_SetTargetFPS(0.0);
        Timing_SetSleepMargin(margin);
        Timing_SetClock(nullptr);
    }

    TimingManualClock clock{1000000, 0};
    int32_t margin = 10;
};

TEST_F(FrameTest, UnpacedFramesNeverSleep) {
    Run_SetTimingMethod(kTimingMethod_None);
    for (int n = 0; n < 50; ++n) Run_Frame();
    EXPECT_EQ(clock.WaitCount(), 0);
    EXPECT_EQ(clock.TotalWaited(), 0);

    Run_SetTimingMethod(kTimingMethod_Sleep);
    Run_SetFramePacing(false);
    for (int n = 0; n < 50; ++n) Run_Frame();
    EXPECT_EQ(clock.WaitCount(), 0);
}

TEST_F(FrameTest, PacedFrameWaitsWhatIsLeftOfItsTurnAndNeverMoreThanASecond) {
    struct Case {
        double target;
        int64_t work;  // time the previous frame's work took
        int64_t wait;
    };
    const Case cases[] = {
        {50.0, 0, 20000},
        {50.0, 5000, 15000},
        {50.0, 40000, 0},     // an overrunning frame does not wait
        {0.5, 0, 1000000},    // a turn longer than a second is cut to one second
        {0.0, 0, 0},          // no target rate: no wait
    };
    for (const Case& k : cases) {
        FrameTimer_SetTargetFPS(k.target);
        Run_ResetFrameClock();
        clock.Advance(k.work);
        Run_Frame();
        EXPECT_EQ(Run_GetLastFrameWait(), k.wait) << "target " << k.target << " work " << k.work;
    }
    FrameTimer_SetTargetFPS(0.0);
    Run_Frame();
    EXPECT_EQ(Run_GetPacingFrameRate(), 60) << "the present is told 60 without a target";
}

TEST_F(FrameTest, VerticalBlankPacingReplacesTheSleepOnlyForWholeMultiples) {
    struct Case {
        float refresh;
        double target;
        int32_t swapInterval;
        bool sleeps;
    };
    const Case cases[] = {
        {60.0f, 30.0, 2, false},
        {60.0f, 60.0, 1, false},
        {60.0f, 40.0, 0, true},   // 1.5 is no whole multiple
        {250.0f, 50.0, 0, true},  // five blanks a frame is too many
        {0.0f, 50.0, 0, true},    // unknown refresh rate: keep sleeping
    };
    Run_SetTimingMethod(kTimingMethod_VBlank);
    for (const Case& k : cases) {
        Run_SetDisplayRefreshRate(k.refresh);
        FrameTimer_SetTargetFPS(k.target);
        Run_ResetFrameClock();
        const int waitsBefore = clock.WaitCount();
        Run_Frame();
        EXPECT_EQ(Run_GetSwapInterval(), k.swapInterval) << k.refresh << " Hz, " << k.target << " fps";
        EXPECT_EQ(clock.WaitCount() > waitsBefore, k.sleeps) << k.refresh << " Hz, " << k.target << " fps";
    }
}

TEST_F(FrameTest, DeltaTimeAndFpsFollowTheClock) {
    Run_SetTimingMethod(kTimingMethod_None);
    for (int n = 0; n < 3; ++n) {
        clock.Advance(kFrame60);
        Run_Frame();
        EXPECT_EQ(Run_DeltaTime, kFrame60);
    }
    // Frames counted in one whole second become fps when the next second begins.
    clock.Set(10 * 1000000);
    Run_ResetFrameClock();
    for (int n = 0; n < 60; ++n) {
        Run_Frame();
        clock.Advance(kFrame60);
    }
    clock.Set(11 * 1000000 + 5);
    Run_Frame();
    EXPECT_EQ(Run_Fps, 60);
}

TEST_F(FrameTest, RoomChangeCodesThatEndTheRunStopItAfterTheFrame) {
    Run_SetTimingMethod(kTimingMethod_None);
    for (int32_t code : {kRoomChange_EndGame, kRoomChange_EndAfterError}) {
        Run_SetRunState(1);
        RoomChangeCode = code;
        const int64_t framesBefore = Run_GetFramesRun();
        EXPECT_EQ(Run_Frame(), 60);
        EXPECT_EQ(Run_GetRunState(), 0) << code;
        EXPECT_EQ(Run_GetFramesRun(), framesBefore) << "a stopping frame does not count";
        // A stopped run does no more work.
        EXPECT_EQ(Run_Frame(), 60);
        EXPECT_EQ(Run_GetFramesRun(), framesBefore);
    }
    Run_SetRunState(1);
    RoomChangeCode = kRoomChange_None;
    EXPECT_FALSE(Run_ApplyRoomChange());
    EXPECT_EQ(Run_GetRunState(), 1);
}

TEST_F(FrameTest, DebuggerWaitSkipsTheGameWork) {
    Run_SetTimingMethod(kTimingMethod_None);
    Run_SetDebuggerWait(true);
    RoomChangeCode = kRoomChange_EndGame;
    Run_Frame();
    EXPECT_EQ(Run_GetRunState(), 1) << "the pending change is not acted on while waiting";
    Run_SetDebuggerWait(false);
    Run_Frame();
    EXPECT_EQ(Run_GetRunState(), 0);
}

// A game set to pause while its window is in the background runs no frame step then.
TEST_F(FrameTest, PauseWhileInactiveHoldsTheGameUntilTheWindowIsActive) {
    Run_SetTimingMethod(kTimingMethod_None);
    LoadedGame game;
    game.options.pauseWhenInactive = true;
    GameData_Serve(&game);
    struct Step {
        bool active;
        bool runs;
    };
    for (const Step s : {Step{false, false}, Step{true, true}}) {
        IO_SetWindowActive(s.active);
        const int64_t passes = Run_GetStepCounter();
        Run_Frame();
        EXPECT_EQ(Run_GetStepCounter() != passes, s.runs) << (s.active ? "active" : "inactive");
    }
    GameData_Serve(nullptr);
    IO_SetWindowActive(false);
    const int64_t passes = Run_GetStepCounter();
    Run_Frame();
    EXPECT_NE(Run_GetStepCounter(), passes) << "without the option the game runs in the background";
    IO_SetWindowActive(true);
}

}  // namespace
