// One player's input queue: delay and padding, prediction and its correction, generations, and
// inputs from outside that would break the queue.
#include <gtest/gtest.h>

#include <vector>

#include "Files/Rollback/Lib/InputQueue.h"

namespace {

GameInput In(int generation, int frame, uint8_t value) {
    GameInput input;
    input.Init(generation, frame, &value, 1);
    return input;
}

std::vector<int> Frames(const std::vector<GameInput>& list) {
    std::vector<int> frames;
    for (const GameInput& input : list) frames.push_back(input.frame);
    return frames;
}

TEST(InputQueue, DelayPadsTheFirstFramesWithClearedInput) {
    InputQueue queue;
    queue.Init(0, 1);
    queue.SetFrameDelay(2);
    std::vector<GameInput> stored = queue.AddInput(In(0, 0, 0x5a));
    EXPECT_EQ(Frames(stored), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(stored[0].bits[0], 0);
    EXPECT_EQ(stored[1].bits[0], 0);
    EXPECT_EQ(stored[2].bits[0], 0x5a);
    EXPECT_EQ(queue.GetLastConfirmedFrame(), 2);

    // The next inputs of the same generation land two frames on, without padding.
    EXPECT_EQ(Frames(queue.AddInput(In(0, 1, 0x01))), (std::vector<int>{3}));
    GameInput out;
    ASSERT_TRUE(queue.GetConfirmedInput(3, &out));
    EXPECT_EQ(out.bits[0], 0x01);
}

TEST(InputQueue, InputBehindTheHeadAfterTheDelayWasLoweredIsDropped) {
    InputQueue queue;
    queue.Init(0, 1);
    queue.SetFrameDelay(5);
    queue.AddInput(In(0, 0, 1));  // frames 0..5
    queue.SetFrameDelay(1);
    EXPECT_TRUE(queue.AddInput(In(0, 1, 2)).empty());  // would land on 2, next expected is 6
    EXPECT_EQ(queue.GetLastConfirmedFrame(), 5);
}

TEST(InputQueue, FrameDelayIsKeptWithinItsRange) {
    struct Case {
        int from, set, adjust, expected;
    };
    // from: the delay set first; set: SetFrameDelay then; adjust: AdjustFrameDelay last.
    const Case cases[] = {
        {3, -3, 0, 5}, {3, 0, 0, 1}, {3, 50, 0, 20}, {3, 7, 0, 7}, {3, 3, 0, 3},
        {5, 5, 7, 5},    // 2 frames: ignored
        {5, 5, 12, 10},  // limited to 5 more
        {5, 5, 2, 2},    // 3 fewer
        {5, 5, -20, 1},  // limited to 0, which becomes 1
        {8, 8, 3, 3},
    };
    for (const Case& c : cases) {
        InputQueue queue;
        queue.Init(0, 1);
        queue.SetFrameDelay(c.from);
        queue.SetFrameDelay(c.set);
        if (c.adjust != 0) queue.AdjustFrameDelay(c.adjust);
        EXPECT_EQ(queue.GetFrameDelay(), c.expected) << c.set << " then " << c.adjust;
    }
}

TEST(InputQueue, PredictionRepeatsTheLastInputAndFindsTheFirstWrongFrame) {
    InputQueue queue;
    queue.Init(1, 1);
    queue.AddInput(In(0, 0, 0x03));
    GameInput out;
    ASSERT_TRUE(queue.GetInput(0, 0, &out));
    EXPECT_EQ(out.bits[0], 0x03);

    // Frames 1 and 2 have not arrived: the last input stands in for them.
    EXPECT_FALSE(queue.GetInput(0, 1, &out));
    EXPECT_EQ(out.bits[0], 0x03);
    EXPECT_EQ(out.frame, 1);
    EXPECT_FALSE(queue.GetInput(0, 2, &out));
    EXPECT_TRUE(queue.IsPredicting());

    queue.AddInput(In(0, 1, 0x03));  // as predicted
    EXPECT_EQ(queue.GetFirstIncorrectFrame(), -1);
    queue.AddInput(In(0, 2, 0x07));  // not as predicted
    EXPECT_EQ(queue.GetFirstIncorrectFrame(), 2);

    // After the rollback the frames are confirmed.
    queue.ResetPrediction(2);
    EXPECT_FALSE(queue.IsPredicting());
    ASSERT_TRUE(queue.GetInput(0, 2, &out));
    EXPECT_EQ(out.bits[0], 0x07);
}

TEST(InputQueue, CorrectPredictionEndsPredicting) {
    InputQueue queue;
    queue.Init(1, 1);
    queue.AddInput(In(0, 0, 0x01));
    GameInput out;
    queue.GetInput(0, 1, &out);
    queue.AddInput(In(0, 1, 0x01));
    EXPECT_FALSE(queue.IsPredicting());
    EXPECT_EQ(queue.GetFirstIncorrectFrame(), -1);
}

TEST(InputQueue, PredictionOfAGenerationWithoutInputIsCleared) {
    InputQueue queue;
    queue.Init(1, 1);
    queue.AddInput(In(0, 0, 0xff));
    GameInput out;
    EXPECT_FALSE(queue.GetInput(4, 4, &out));
    EXPECT_EQ(out.bits[0], 0);
    EXPECT_EQ(out.generation, 4);
}

TEST(InputQueue, FramesBeforeALateStartHaveNoInput) {
    InputQueue queue;
    queue.Init(2, 1);
    queue.SetStartFrame(99);
    GameInput out = In(7, 7, 0x42);
    EXPECT_FALSE(queue.GetInput(0, 50, &out));
    EXPECT_EQ(out.frame, 7);  // untouched
    EXPECT_EQ(out.bits[0], 0x42);
    EXPECT_EQ(queue.GetFirstValidFrame(), 100);
    // A generation that starts at the first valid frame needs no padding.
    EXPECT_EQ(Frames(queue.AddInput(In(100, 100, 1))), (std::vector<int>{100}));
}

TEST(InputQueue, NewGenerationEmptiesDelayedFramesAndDiscardsTheOldOnes) {
    InputQueue queue;
    queue.Init(0, 1);
    queue.SetFrameDelay(2);
    for (int f = 0; f <= 10; ++f) queue.AddInput(In(0, f, static_cast<uint8_t>(f + 1)));  // frames 0..12
    // Generation 11 begins: frames 11 and 12 can no longer be reached by delayed input.
    queue.DiscardFrames(11, 11);
    GameInput out;
    ASSERT_TRUE(queue.GetConfirmedInput(11, &out));
    EXPECT_EQ(out.generation, 11);
    EXPECT_EQ(out.bits[0], 0);
    ASSERT_TRUE(queue.GetConfirmedInput(10, &out));
    EXPECT_EQ(out.bits[0], 9);  // before the generation: kept

    // The new generation's first input pads from the generation's first frame to its own.
    EXPECT_EQ(Frames(queue.AddInput(In(11, 11, 0x20))), (std::vector<int>{11, 12, 13}));
}

TEST(InputQueue, OlderInputsOfTheQueueAreDiscardedPastTheDelay) {
    InputQueue queue;
    queue.Init(0, 1);
    for (int f = 0; f <= 6; ++f) queue.AddInput(In(0, f, 1));
    queue.DiscardFrames(4, 4);
    GameInput out;
    EXPECT_TRUE(queue.GetConfirmedInput(3, &out));
    for (int f = 4; f <= 6; ++f) EXPECT_FALSE(queue.GetConfirmedInput(f, &out)) << f;
}

TEST(InputQueue, CheckedInputsThatWouldBreakTheQueueAreDropped) {
    auto filled = [] {
        InputQueue queue;
        queue.Init(1, 1);
        for (int f = 0; f < 300; ++f) queue.AddInput(In(0, f, 1));
        return queue;
    };
    GameInput twoBytes;
    uint8_t two[2] = {1, 2};
    twoBytes.Init(0, 300, two, 2);
    struct Case {
        const char* name;
        GameInput input;
    };
    const Case cases[] = {
        {"a gap after the last frame", In(0, 305, 1)},
        {"a negative frame", In(0, -4, 1)},
        {"a negative generation", In(-2, 300, 1)},
        {"another size", twoBytes},
        // A generation whose first frame the ring no longer holds (frame 0's slot holds 256).
        {"a generation that starts where the ring has moved on", In(1, 1, 1)},
    };
    for (const Case& c : cases) {
        InputQueue queue = filled();
        std::vector<GameInput> stored;
        EXPECT_FALSE(queue.AddCheckedInput(c.input, &stored)) << c.name;
        EXPECT_TRUE(stored.empty()) << c.name;
        EXPECT_EQ(queue.GetLastConfirmedFrame(), 299) << c.name;
        EXPECT_EQ(queue.GetLastUserAddedFrame(), 299) << c.name;
    }
    InputQueue queue = filled();
    std::vector<GameInput> stored;
    EXPECT_TRUE(queue.AddCheckedInput(In(0, 300, 9), &stored));
    EXPECT_EQ(Frames(stored), (std::vector<int>{300}));
}

TEST(InputQueueDeathTest, TheGamesOwnInputOutOfOrderIsABrokenInvariant) {
    EXPECT_EXIT(
        {
            InputQueue queue;
            queue.Init(0, 1);
            queue.AddInput(In(0, 0, 1));
            queue.AddInput(In(0, 5, 1));
        },
        testing::ExitedWithCode(1), "Assertion: input.frame <= _last_user_added_frame \\+ 1 @ .*\\(pid:[0-9]+\\)");
    EXPECT_EXIT(
        {
            InputQueue queue;
            queue.Init(0, 1);
            queue.AddInput(In(0, 0, 1));
            queue.SetStartFrame(5);
        },
        testing::ExitedWithCode(1), "_first_frame");
}

}  // namespace
