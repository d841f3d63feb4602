// The sync-test session: every frame simulated twice with the same inputs, random inputs of the
// other players repeated in the second run, frames after a generation's start left unchecked,
// and a game whose save is not deterministic reported through the callbacks and the output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CounterGame.h"
#include "Files/Rollback/Lib/Backends/RollbackApi.h"

namespace {

using rbtest::CounterGame;

struct SyncTestRig {
    SyncTestRig(int players, int inputSize, bool wait = false, bool prefs = false)
        : game(&holder, players * inputSize), holder(RollbackEnvironment{nullptr, 99}) {
        EXPECT_EQ(holder.StartSyncTest(&game, players, inputSize, wait, prefs), kRollbackOk);
        for (int p = 1; p <= players; ++p) {
            int handle = -1;
            EXPECT_EQ(holder.AddPlayer({p == 1 ? kRollbackPlayerLocal : kRollbackPlayerRemote, p, 0, 0}, &handle),
                      kRollbackOk);
            EXPECT_EQ(handle, p - 1);
        }
    }

    // One frame of the runner: poll, local input, advance.
    void Frame(uint8_t local) {
        holder.Idle();
        holder.AddLocalInput(0, &local, 1);
        game.Step();
    }

    CounterGame game;  // outlives the session, which frees its states through it
    RollbackSessionHolder holder;
};

TEST(SyncTestSession, EachFrameIsSimulatedAgainFromTheFrameBefore) {
    SyncTestRig rig(1, 1);
    rig.holder.Idle();
    EXPECT_EQ(rig.game.EventCodes(), (std::vector<int32_t>{kRollbackEventRunning}));
    rig.Frame(3);
    // Frame 0 saved by the first SyncInput, frame 1 by the increment, then frame 0 loaded and
    // simulated again, which saves frame 1 once more.
    EXPECT_EQ(rig.game.saves, 3);
    EXPECT_EQ(rig.game.loadedFrames, (std::vector<int32_t>{0}));
    EXPECT_EQ(rig.game.advances, 1);
    EXPECT_EQ(rig.game.lastInputs, (std::vector<uint8_t>{3}));  // the second run saw the same input
    for (int f = 1; f < 30; ++f) rig.Frame(static_cast<uint8_t>(f));
    EXPECT_EQ(rig.game.advances, 30);
    EXPECT_EQ(rig.game.state.frame, 30);
    EXPECT_EQ(rig.holder.GetConfirmedFrame(), 29);
    EXPECT_TRUE(rig.game.loggedStates.empty());
    EXPECT_EQ(rig.game.comparisons, 0);
}

TEST(SyncTestSession, RandomInputsOfOtherPlayersRepeatInTheSecondRun) {
    SyncTestRig rig(2, 2);
    rig.holder.Idle();
    std::vector<std::vector<uint8_t>> seen;
    for (int f = 0; f < 20; ++f) {
        rig.Frame(0x11);
        // Player 1's input as the first run saw it and as the second run saw it.
        seen.push_back(rig.game.lastInputs);
        EXPECT_EQ(rig.game.lastInputs[0], 0x11);
        EXPECT_EQ(rig.game.lastInputs[1], 0x00);
    }
    int changes = 0;
    for (size_t i = 1; i < seen.size(); ++i) changes += seen[i][2] != seen[i - 1][2] || seen[i][3] != seen[i - 1][3];
    EXPECT_GE(changes, 15);
    EXPECT_TRUE(rig.game.loggedStates.empty());  // same random bytes both times: no mismatch

    rig.holder.SetRandomInputs(false);
    rig.Frame(0x11);
    EXPECT_EQ(rig.game.lastInputs, (std::vector<uint8_t>{0x11, 0, 0, 0}));
}

TEST(SyncTestSession, TwoFramesAfterAGenerationStartAreNotVerified) {
    SyncTestRig rig(1, 1);
    rig.holder.Idle();
    for (int f = 0; f < 50; ++f) rig.Frame(1);
    int advances = rig.game.advances;
    rig.holder.BeginGeneration(true);  // at frame 50
    rig.Frame(1);
    rig.Frame(1);
    EXPECT_EQ(rig.game.advances, advances);
    rig.Frame(1);
    EXPECT_EQ(rig.game.advances, advances + 1);
    EXPECT_EQ(rig.game.loadedFrames.back(), 52);
}

TEST(SyncTestSession, NonDeterministicSaveIsReported) {
    SyncTestRig rig(1, 1);
    rig.holder.Idle();
    rig.Frame(1);
    rig.game.nondeterministic = true;
    testing::internal::CaptureStdout();
    rig.Frame(1);
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rig.game.loggedStates,
              (std::vector<std::string>{"state-original.log:12", "state-rollback.log:12"}));
    EXPECT_EQ(rig.game.comparisons, 1);
    EXPECT_NE(output.find("Checksum for frame 2 does not match saved ("), std::string::npos) << output;
    // The game goes on (no debugger is attached) and keeps checking.
    testing::internal::CaptureStdout();
    rig.Frame(1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Checksum for frame 3"), std::string::npos);
    EXPECT_EQ(rig.game.comparisons, 2);
    EXPECT_EQ(rig.game.state.frame, 3);
}

TEST(SyncTestSession, AFrameThatDoesNotEndIsReported) {
    // The second run of a frame never reaches IncrementFrame.
    struct Stalling : CounterGame {
        using CounterGame::CounterGame;
        bool AdvanceFrame() override {
            advances++;
            return false;
        }
    };
    struct {
        Stalling game{&holder, 1};
        RollbackSessionHolder holder;
    } rig;
    rig.holder.StartSyncTest(&rig.game, 1, 1, false, false);
    rig.holder.Idle();
    testing::internal::CaptureStdout();
    rig.game.Step();
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Frame number 1 does not match saved frame number 1"), std::string::npos) << output;
}

TEST(SyncTestSession, StartRulesAreThoseOfTheLocalSession) {
    SyncTestRig rig(2, 1, false, true);
    uint8_t one = 1;
    rig.holder.Idle();
    EXPECT_EQ(rig.holder.AddLocalInput(0, &one, 1), kRollbackNotSynchronized);
    EXPECT_EQ(rig.holder.StartGame(), kRollbackInvalidRequest);
    uint8_t prefs[3] = {7, 8, 9};
    EXPECT_EQ(rig.holder.SetPlayerPrefsFor(prefs, 3, 1), kRollbackOk);
    ASSERT_EQ(rig.game.CountEvents(kRollbackEventPlayerPrefs), 1);
    EXPECT_EQ(rig.game.events.back().u.prefs.player, 1);
    EXPECT_EQ(rig.holder.StartGame(), kRollbackOk);
    rig.holder.Idle();
    EXPECT_EQ(rig.game.CountEvents(kRollbackEventRunning), 1);
    EXPECT_EQ(rig.holder.AddLocalInput(0, &one, 1), kRollbackOk);
    EXPECT_EQ(rig.holder.AddLocalInput(2, &one, 1), kRollbackPlayerOutOfRange);
    EXPECT_EQ(rig.holder.AddLocalInput(0, prefs, 2), kRollbackInvalidRequest);  // wider than the input
    int handle = -1;
    EXPECT_EQ(rig.holder.AddPlayer({kRollbackPlayerRemote, 3, 0, 0}, &handle), kRollbackPlayerOutOfRange);
}

TEST(SyncTestSession, ClosingFreesEverySavedState) {
    SyncTestRig rig(1, 1);
    rig.holder.Idle();
    for (int f = 0; f < 40; ++f) rig.Frame(1);
    EXPECT_GT(rig.game.LiveBlocks(), 0);
    EXPECT_EQ(rig.holder.CloseSession(), kRollbackOk);
    EXPECT_EQ(rig.game.LiveBlocks(), 0);
    EXPECT_EQ(rig.game.badFrees, 0);
}

}  // namespace
