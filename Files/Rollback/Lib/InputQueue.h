// One player's inputs: a ring of 128 frames that applies the frame delay, predicts input that
// has not arrived (the last input repeated) and finds the first frame whose input contradicted
// the prediction. Inputs carry a generation; an older generation never overwrites or confirms
// frames of a newer one.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Rollback/Lib/GameInput.h"

constexpr int kInputQueueLength = 128;

class InputQueue {
public:
    InputQueue() { Init(-1, 4); }

    void Init(int id, int inputSize);

    // A late-joining player: frames up to and including frame have no input of theirs.
    void SetStartFrame(int frame);
    // Re-labels the last stored frame with a generation (when it is that frame).
    void SetGeneration(int generation, int frame);
    int GetLastConfirmedFrame() const;
    int GetFirstValidFrame() const { return m_firstValidFrame; }
    int GetFirstIncorrectFrame() const { return m_firstIncorrectFrame; }
    int GetLastUserAddedFrame() const { return m_lastUserAddedFrame; }
    int GetLastAddedFrame() const { return m_lastAddedFrame; }
    int GetLastAddedGeneration() const { return m_lastAddedGeneration; }
    bool IsPredicting() const { return m_prediction.frame != GameInput::NullFrame; }

    int GetFrameDelay() const { return m_frameDelay; }
    // Negative becomes 5, 0 becomes 1, above 20 becomes 20.
    void SetFrameDelay(int delay);
    // Changes the delay only by 3 or more frames, and by at most 5 at a time.
    void AdjustFrameDelay(int wanted);

    void ResetPrediction(int frame);
    // Empties the frames of the old generation from start on, when a new generation begins.
    void DiscardFrames(int start, int generation);

    bool GetConfirmedInput(int frame, GameInput* out) const;
    // True for a received input; false for a prediction, or for no input at all below the first
    // valid frame (out is then left as it was).
    bool GetInput(int generation, int frame, GameInput* out);
    // Stores the input at its frame plus the delay; returns the inputs stored, padding first
    // and the input itself last, or nothing when it was dropped. frame must be at most one past
    // the last one added (callers check inputs from outside first).
    std::vector<GameInput> AddInput(const GameInput& input);
    // The same for an input that came from outside (a peer): every condition that AddInput
    // asserts is checked first, and an input that would break one is dropped with a log line,
    // leaving the queue as it was; negative frames or generations and another size are refused
    // too. False when dropped for such a reason; *stored receives what AddInput would return.
    bool AddCheckedInput(const GameInput& input, std::vector<GameInput>* stored);

    void Dump() const;

private:
    // The frame the input lands on and the padding stored before it; -1 when it is dropped.
    int PrepareHead(int generation, int frame, std::vector<GameInput>* padding);
    void AddDelayedInput(const GameInput& input, int frame);
    std::vector<GameInput> Add(const GameInput& input);
    // An invariant of the queue: fatal for the game's own input, a reason to drop one that
    // came from outside (checked mode records the first broken condition and answers false).
    bool Require(bool condition, const char* text);
    GameInput& Slot(int frame);
    const GameInput& Slot(int frame) const;

    int m_id = -1;
    bool m_firstFrame = true;
    int m_firstValidFrame = -1;
    int m_lastUserAddedFrame = -1;
    int m_lastUserAddedGeneration = -1;
    int m_lastAddedFrame = -1;
    int m_lastAddedGeneration = -1;
    int m_firstIncorrectFrame = -1;
    int m_lastFrameRequested = -1;
    int m_frameDelay = 0;
    GameInput m_inputs[kInputQueueLength];
    GameInput m_prediction;
    bool m_checked = false;
    const char* m_broken = nullptr;  // checked mode: the first condition found broken
};
