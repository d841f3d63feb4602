// Saved frames and synchronisation: the state checksum against values of an independent
// implementation, the prediction barrier, rolling back on a wrong prediction, generations.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CounterGame.h"
#include "Files/Rollback/Lib/Sync.h"

namespace {

using rbtest::CounterGame;

TEST(StateChecksum, MatchesAnIndependentImplementation) {
    // Values from a separate implementation in Python of the same arithmetic (signed 16-bit
    // words, blocks of 360, 32-bit wrapping sums).
    std::vector<uint8_t> ramp(256), pattern(2001), minusOnes(1440, 0xff);
    for (int i = 0; i < 256; ++i) ramp[i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 2001; ++i) pattern[i] = static_cast<uint8_t>(0xf0 + i * 7);
    const std::string ascii = "rollback";
    const uint8_t one = 0xff;
    EXPECT_EQ(Rollback_StateChecksum(nullptr, 0), 0xffffffffu);
    EXPECT_EQ(Rollback_StateChecksum(&one, 1), 0x00ff00ffu);
    EXPECT_EQ(Rollback_StateChecksum(reinterpret_cast<const uint8_t*>(ascii.data()), 8), 0x3137a8a4u);
    EXPECT_EQ(Rollback_StateChecksum(ramp.data(), 256), 0x6d353f80u);
    EXPECT_EQ(Rollback_StateChecksum(pattern.data(), 2001), 0xa0252f8bu);
    EXPECT_EQ(Rollback_StateChecksum(minusOnes.data(), 1440), 0x0a14fd2fu);
    // Many blocks, the last one short and odd; the largest words of either sign, which make the
    // weighted sums of a block largest.
    std::vector<uint8_t> mixed(100003), extremes;
    for (int k = 0; k < 100003; ++k) mixed[k] = static_cast<uint8_t>((k * 131 + 7) ^ (k >> 3));
    for (int k = 0; k < 5000; ++k) extremes.insert(extremes.end(), {0xff, 0x7f});
    for (int k = 0; k < 5000; ++k) extremes.insert(extremes.end(), {0x00, 0x80});
    EXPECT_EQ(Rollback_StateChecksum(mixed.data(), 100003), 0x54165e04u);
    EXPECT_EQ(Rollback_StateChecksum(extremes.data(), 20000), 0x7c71ec77u);
    // Any start: the words are read unaligned.
    std::vector<uint8_t> shifted(pattern.size() + 1);
    std::copy(pattern.begin(), pattern.end(), shifted.begin() + 1);
    EXPECT_EQ(Rollback_StateChecksum(shifted.data() + 1, 2001), 0xa0252f8bu);
}

// The counter game driven straight through a Sync: its frame synchronises the inputs, mixes
// them into the state and ends the frame, as the runner's frame does through a session.
struct SyncGame : CounterGame {
    SyncGame() : CounterGame(static_cast<RollbackSession*>(nullptr), 2) {}
    bool AdvanceFrame() override {
        advances++;
        Simulate();
        return true;
    }
    void Simulate() {
        uint8_t values[2];
        sync->SynchronizeInputs(values, 2);
        for (uint8_t v : values) state.mix = state.mix * 31 + v + 1;
        state.frame++;
        sync->IncrementFrame();
    }
    Sync* sync = nullptr;
};

// A Sync of two players; player 0 is local, player 1's inputs are handed in as if received.
struct SyncRig {
    ConnectStatus status[4];
    SyncGame game;  // outlives the sync, which frees its states through it
    Sync sync{status};
    std::vector<bool> active{true, true};

    SyncRig() {
        game.sync = &sync;
        SyncConfig config;
        config.callbacks = &game;
        config.maxPredictionFrames = 8;
        config.numPlayers = 2;
        config.inputSize = 1;
        sync.Init(config);
    }

    static GameInput Input(uint8_t value, int generation = 0, int frame = 0) {
        GameInput input;
        input.Init(generation, frame, &value, 1);
        return input;
    }

    int Frame(uint8_t local) {
        GameInput input = Input(local);
        std::vector<GameInput> stored;
        int result = sync.AddLocalInput(0, input, active, &stored);
        if (result != kRollbackOk) return result;
        game.Simulate();
        return kRollbackOk;
    }
};

TEST(Sync, FirstLocalInputSavesFrameZero) {
    SyncRig rig;
    EXPECT_EQ(rig.Frame(1), kRollbackOk);
    EXPECT_EQ(rig.game.saves, 2);  // frame 0 before the input, frame 1 at its end
    uint32_t checksum = 0;
    EXPECT_TRUE(rig.sync.GetChecksum(0, &checksum));
    EXPECT_TRUE(rig.sync.GetChecksum(1, &checksum));
    EXPECT_FALSE(rig.sync.GetChecksum(2, &checksum));
    EXPECT_FALSE(rig.sync.GetChecksum(-1, &checksum));
}

TEST(Sync, PredictionBarrierRefusesInputTooFarAhead) {
    SyncRig rig;
    // Player 1 confirms frames 0..10; player 0 runs ahead.
    for (int f = 0; f <= 10; ++f) EXPECT_TRUE(rig.sync.AddRemoteInput(1, SyncRig::Input(0, 0, f)));
    for (int f = 0; f < 17; ++f) ASSERT_EQ(rig.Frame(0), kRollbackOk) << f;
    EXPECT_EQ(rig.sync.GetFrameCount(), 17);
    EXPECT_EQ(rig.Frame(0), kRollbackOk);  // frame 17: 17 - 10 < 8
    EXPECT_EQ(rig.Frame(0), kRollbackPredictionBarrier);  // frame 18
    EXPECT_EQ(rig.sync.InputsRejected(), 1);
    EXPECT_EQ(rig.sync.GetFrameCount(), 18);
}

TEST(Sync, WrongPredictionRollsBackAndSimulatesAgain) {
    // The reference: player 1's inputs 5, 5, 6, 6 known from the start.
    SyncRig known;
    for (int f = 0; f < 4; ++f) EXPECT_TRUE(known.sync.AddRemoteInput(1, SyncRig::Input(f < 2 ? 5 : 6, 0, f)));
    for (int f = 0; f < 4; ++f) known.Frame(0);

    SyncRig rig;
    EXPECT_TRUE(rig.sync.AddRemoteInput(1, SyncRig::Input(5, 0, 0)));
    for (int f = 0; f < 4; ++f) rig.Frame(0);  // frames 1..3 predicted as 5
    EXPECT_TRUE(rig.sync.AddRemoteInput(1, SyncRig::Input(5, 0, 1)));
    EXPECT_TRUE(rig.sync.AddRemoteInput(1, SyncRig::Input(6, 0, 2)));  // contradicts the prediction
    EXPECT_EQ(rig.sync.Queue(1).GetFirstIncorrectFrame(), 2);
    EXPECT_NE(rig.game.state.mix, known.game.state.mix);

    rig.sync.CheckSimulation();
    EXPECT_EQ(rig.game.loadedFrames, (std::vector<int32_t>{2}));
    EXPECT_EQ(rig.game.advances, 2);
    EXPECT_EQ(rig.sync.FramesRolledBack(), 2);
    EXPECT_EQ(rig.sync.GetFrameCount(), 4);
    EXPECT_FALSE(rig.sync.InRollback());
    // Frame 3 is still a prediction (6 repeated), which the last input confirms.
    EXPECT_TRUE(rig.sync.AddRemoteInput(1, SyncRig::Input(6, 0, 3)));
    EXPECT_EQ(rig.sync.Queue(1).GetFirstIncorrectFrame(), -1);
    EXPECT_EQ(rig.game.state.mix, known.game.state.mix);
    uint32_t a = 0, b = 0;
    EXPECT_TRUE(rig.sync.GetChecksum(4, &a));
    EXPECT_TRUE(known.sync.GetChecksum(4, &b));
    EXPECT_EQ(a, b);
}

TEST(Sync, InputsOfAnOlderGenerationAreDropped) {
    SyncRig rig;
    rig.sync.SetGeneration(5);
    EXPECT_FALSE(rig.sync.AddRemoteInput(1, SyncRig::Input(1, 3, 0)));
    EXPECT_EQ(rig.sync.Queue(1).GetLastConfirmedFrame(), -1);
}

TEST(Sync, RerunFrameAloneStartsASimulationFromIt) {
    SyncRig rig;
    for (int f = 0; f < 3; ++f) rig.Frame(0);
    // Player 1 has confirmed nothing: a generation cannot begin, and the frame is to be rerun.
    EXPECT_FALSE(rig.sync.SyncOnFrame(rig.active, true));
    int seek = -1;
    EXPECT_FALSE(rig.sync.CheckSimulation(&seek));
    EXPECT_EQ(seek, 3);
    EXPECT_TRUE(rig.sync.CheckSimulation(&seek));  // the rerun is taken once
}

TEST(Sync, NewGenerationEmptiesTheDelayedFrames) {
    SyncRig rig;
    rig.sync.SetFrameDelay(0, 3);
    for (int f = 0; f <= 100; ++f) {
        rig.sync.AddRemoteInput(1, SyncRig::Input(0, 0, f));
    }
    for (int f = 0; f < 100; ++f) {
        GameInput input = SyncRig::Input(7);
        std::vector<GameInput> stored;
        rig.sync.SetFrameCount(f);
        rig.sync.AddLocalInput(0, input, rig.active, &stored);
    }
    rig.sync.SetFrameCount(100);
    GameInput input = SyncRig::Input(7);
    std::vector<GameInput> stored;
    rig.sync.AddLocalInput(0, input, rig.active, &stored);  // player 0 confirmed up to 103
    EXPECT_TRUE(rig.sync.SyncOnFrame(rig.active, true));
    EXPECT_EQ(rig.sync.GetGeneration(), 101);
    EXPECT_EQ(rig.sync.GetConfirmedFrame(), 100);
    for (int f = 101; f <= 103; ++f) {
        GameInput out;
        ASSERT_TRUE(rig.sync.Queue(0).GetConfirmedInput(f, &out)) << f;
        EXPECT_EQ(out.generation, 101) << f;
        EXPECT_EQ(out.bits[0], 0) << f;
    }
}

TEST(Sync, StatesAreFreedThroughTheCallbacksAsTheRingWraps) {
    SyncRig rig;
    for (int f = 0; f < 40; ++f) {
        EXPECT_TRUE(rig.sync.AddRemoteInput(1, SyncRig::Input(0, 0, f)));
        ASSERT_EQ(rig.Frame(0), kRollbackOk);
    }
    EXPECT_EQ(rig.game.LiveBlocks(), 2 * kSavedFrameCount);  // a state and an extra per entry
    uint8_t bytes[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(rig.sync.StoreState(3, 40, bytes, 5), Rollback_StateChecksum(bytes, 5));
    EXPECT_EQ(rig.game.LiveBlocks(), 2 * kSavedFrameCount - 1);  // a received state has no extra
    EXPECT_EQ(rig.game.badFrees, 0);
}

TEST(SyncDeathTest, LoadingAFrameTheRingNoLongerHoldsIsABrokenInvariant) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SyncRig rig;
            for (int f = 0; f < 52; ++f) rig.Frame(0);
            rig.sync.LoadFrame(30);
        },
        testing::ExitedWithCode(1), "state->frame == frame");
}

}  // namespace
