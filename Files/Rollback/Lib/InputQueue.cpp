/*
 * Stores one player's inputs by frame number and answers with a guess for frames not yet received.
 * Input comes in through AddInput or AddCheckedInput, which share Add: PrepareHead applies the
 * delay and fills gaps, then AddDelayedInput writes the slot and compares it with the running
 * prediction. GetInput reads a slot or starts a prediction. After a mismatch m_firstIncorrectFrame
 * stays set, and GetInput asserts that it is clear, so the caller must run ResetPrediction before
 * asking for those frames again.
 */
#include "Files/Rollback/Lib/InputQueue.h"

#include <algorithm>
#include <cstdlib>

#include "Files/Rollback/Lib/RollbackSupport.h"

void InputQueue::Init(int id, int inputSize) {
    RB_CHECK(inputSize > 0 && inputSize <= kGameInputMaxBytes, "new_size <= GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS");
    m_id = id;
    m_firstFrame = true;
    m_firstValidFrame = -1;
    m_lastUserAddedFrame = -1;
    m_lastUserAddedGeneration = -1;
    m_lastAddedFrame = -1;
    m_lastAddedGeneration = -1;
    m_firstIncorrectFrame = -1;
    m_lastFrameRequested = -1;
    m_frameDelay = 0;
    for (GameInput& input : m_inputs) input.Init(-1, GameInput::NullFrame, nullptr, inputSize);
    // Later inputs are measured against the prediction's size, so it is set here although nothing
    // is predicted yet.
    m_prediction.Init(-1, GameInput::NullFrame, nullptr, inputSize);
    m_checked = false;
    m_broken = nullptr;
}

// Gives the position alone: frames 2 and 130 share a slot, so a caller must compare the slot's
// frame field to know which one it holds.
GameInput& InputQueue::Slot(int frame) {
    RB_CHECK(frame >= 0, "frame >= 0");
    return m_inputs[frame % kInputQueueLength];
}

const GameInput& InputQueue::Slot(int frame) const {
    RB_CHECK(frame >= 0, "frame >= 0");
    return m_inputs[frame % kInputQueueLength];
}

// In checked mode execution goes on after a broken condition, so callers must return when this
// answers false.
bool InputQueue::Require(bool condition, const char* text) {
    if (condition) return true;
    if (!m_checked) Rollback_AssertFailed(text, __FILE__, __LINE__);
    if (m_broken == nullptr) m_broken = text;
    return false;
}

// Must run before the first input is stored. A start at 99 makes 100 the first valid frame, and
// the mark on slot 99 lets PrepareHead see an unbroken line from 99 to 100.
void InputQueue::SetStartFrame(int frame) {
    RB_CHECK(m_firstFrame, "_first_frame");
    m_lastUserAddedFrame = frame;
    m_lastAddedFrame = frame;
    // A game that starts at frame 0 has nothing before it to mark.
    if (frame >= 0) Slot(frame).frame = frame;
    m_firstValidFrame = frame + 1;
}

// The label decides where PrepareHead expects the next input. With frame 99 last and relabelled to
// generation 50, input of generation 50 continues at 100; otherwise 50 would count as new and
// start at frame 50.
void InputQueue::SetGeneration(int generation, int frame) {
    if (m_lastAddedFrame != frame) return;
    m_lastUserAddedGeneration = generation;
    m_lastAddedGeneration = generation;
    if (frame >= 0) Slot(frame).generation = generation;
}

int InputQueue::GetLastConfirmedFrame() const {
    Rollback_Log("returning last confirmed frame %d.\n", m_lastAddedFrame);
    return m_lastAddedFrame;
}

void InputQueue::SetFrameDelay(int delay) {
    if (delay == m_frameDelay) return;
    if (delay < 0) delay = 5;
    else if (delay == 0) delay = 1;
    else if (delay > 20) delay = 20;
    // Stored frames stay where they are. PrepareHead absorbs the change at the next inputs, by
    // padding when the delay grew and dropping when it shrank.
    m_frameDelay = delay;
    Rollback_Log("frame delay set to %d.\n", m_frameDelay);
}

void InputQueue::AdjustFrameDelay(int wanted) {
    int current = m_frameDelay;
    if (wanted == current) return;
    // From a delay of 4, a wanted 12 gives 9 and the next call 12; a wanted 6 changes nothing.
    int limited = std::clamp(wanted, current - 5, current + 5);
    if (std::abs(limited - current) >= 3) SetFrameDelay(limited);
}

// Ends the prediction so that GetInput looks in the ring again. The frame must not lie past the
// first incorrect one, or the mispredicted frame would not be replayed. A prediction still waiting
// for an earlier frame than this one is left running.
void InputQueue::ResetPrediction(int frame) {
    RB_CHECK(m_firstIncorrectFrame == GameInput::NullFrame || frame <= m_firstIncorrectFrame,
             "_first_incorrect_frame == GameInput::NullFrame || frame <= _first_incorrect_frame");
    Rollback_Log("resetting all prediction errors back to frame %d.\n", frame);
    if (m_prediction.frame == GameInput::NullFrame || m_prediction.frame >= frame) {
        m_prediction.frame = GameInput::NullFrame;
        m_firstIncorrectFrame = GameInput::NullFrame;
        m_lastFrameRequested = GameInput::NullFrame;
    }
}

void InputQueue::DiscardFrames(int start, int generation) {
    Rollback_Log("Discard frame in queue %d, start_frame: %d, current_generation: %d.\n", m_id, start, generation);
    // Covers at most one turn of the ring. With start 50 and a delay of 3, frames 50 to 52 become
    // empty input of the new generation and the clearing of old input begins at 53.
    for (int i = start; i < start + kInputQueueLength; ++i) {
        GameInput& slot = Slot(i);
        if (i < start + m_frameDelay) {
            // Delayed input can no longer reach these frames: they stay empty input of the new generation.
            Rollback_Log("Reset input before frame_delay offset in queue: %d, %d.\n", m_id, i);
            slot.Erase();
            slot.generation = generation;
            slot.frame = i;
            continue;
        }
        // The old run ends at a slot that holds another frame, and input already of the new
        // generation must not be erased.
        if (slot.frame != i || slot.generation == generation) break;
        if (Rollback_LogEnabled()) Rollback_Log("Discarding input in queue: %d, %s.\n", m_id, GameInputText(slot).text);
        slot.Erase();
        slot.frame = GameInput::NullFrame;
    }
}

bool InputQueue::GetConfirmedInput(int frame, GameInput* out) const {
    RB_CHECK(m_firstIncorrectFrame == GameInput::NullFrame || frame < m_firstIncorrectFrame,
             "_first_incorrect_frame == GameInput::NullFrame || requested_frame < _first_incorrect_frame");
    if (frame < 0) return false;
    const GameInput& slot = Slot(frame);
    // The input has not arrived, was discarded, or lost its slot to a frame from another turn of
    // the ring.
    if (slot.frame != frame) return false;
    *out = slot;
    return true;
}

bool InputQueue::GetInput(int generation, int frame, GameInput* out) {
    Rollback_Log("requesting input frame (%d, %d).\n", generation, frame);
    if (frame < m_firstValidFrame) return false;
    RB_CHECK(m_firstIncorrectFrame == GameInput::NullFrame, "_first_incorrect_frame == GameInput::NullFrame");
    // Set for confirmed input too. AddDelayedInput compares against it to tell when real input has
    // caught up with the game.
    m_lastFrameRequested = frame;

    // While a prediction runs the ring is not consulted, and the same guess answers each request.
    if (m_prediction.frame == GameInput::NullFrame) {
        if (frame >= 0 && Slot(frame).frame == frame && Slot(frame).generation == generation) {
            *out = Slot(frame);
            Rollback_Log("returning confirmed frame number (%d, %d).\n", out->generation, out->frame);
            return true;
        }
        if (generation == m_lastAddedGeneration && m_lastAddedFrame >= 0) {
            // The last stored input is repeated.
            m_prediction = Slot(m_lastAddedFrame);
            Rollback_Log("basing new prediction frame from previously added frame (index: %d, frame: (%d, %d)).\n",
                         m_lastAddedFrame % kInputQueueLength, m_prediction.generation, m_prediction.frame);
        } else {
            Rollback_Log("basing new prediction frame from nothing, since we have no frames yet for generation: %d.\n",
                         generation);
            m_prediction.Erase();
            m_prediction.generation = generation;
        }
        // From here on this is the frame whose real input is awaited, not the one last asked for.
        // With input up to 7, asking for 8, 9 and 10 leaves it at 8.
        m_prediction.frame = frame;
    }

    RB_CHECK(m_prediction.frame >= 0, "_prediction.frame >= 0");
    *out = m_prediction;
    out->frame = frame;
    Rollback_Log("returning prediction frame number %d (%d, %d).\n", frame, m_prediction.generation,
                 m_prediction.frame);
    return false;
}

std::vector<GameInput> InputQueue::AddInput(const GameInput& input) {
    m_checked = false;
    return Add(input);
}

bool InputQueue::AddCheckedInput(const GameInput& input, std::vector<GameInput>* stored) {
    stored->clear();
    // A trial on a copy: the queue changes only when every step of the add holds.
    InputQueue trial = *this;
    trial.m_checked = true;
    trial.m_broken = nullptr;
    // These come first because the check inside Slot is fatal even in checked mode.
    bool plain = trial.Require(input.frame >= 0 && input.generation >= 0, "input frame and generation not negative") &&
                 trial.Require(input.size == m_prediction.size, "input.size == _prediction.size");
    std::vector<GameInput> list;
    if (plain) list = trial.Add(input);
    if (trial.m_broken != nullptr) {
        Rollback_Log("Dropping input (%d, %d) for queue %d: %s.\n", input.generation, input.frame, m_id, trial.m_broken);
        return false;
    }
    // Input that PrepareHead drops because the delay shrank breaks no condition: it comes through
    // here with an empty list, and its frame still counts as the last the user added.
    trial.m_checked = false;
    *this = trial;
    *stored = std::move(list);
    return true;
}

std::vector<GameInput> InputQueue::Add(const GameInput& input) {
    Rollback_Log("adding input frame number (%d, %d) to queue.\n", input.generation, input.frame);
    // Lower frames pass too, which lets a new generation begin further back.
    if (!Require(input.frame <= m_lastUserAddedFrame + 1, "input.frame <= _last_user_added_frame + 1")) return {};
    m_lastUserAddedFrame = input.frame;
    m_lastUserAddedGeneration = input.generation;

    std::vector<GameInput> stored;
    int frame = PrepareHead(input.generation, input.frame, &stored);
    if (frame == GameInput::NullFrame || m_broken != nullptr) return {};
    AddDelayedInput(input, frame);
    if (m_broken != nullptr) return {};
    stored.push_back(input);
    stored.back().frame = frame;
    return stored;
}

int InputQueue::PrepareHead(int generation, int frame, std::vector<GameInput>* padding) {
    Rollback_Log("Prepare queue for frame (%d, %d).\n", generation, frame);
    bool same = generation == m_lastAddedGeneration;
    // A generation starts at the frame whose number it bears.
    int expected = same ? m_lastAddedFrame + 1 : generation;
    int target = frame + m_frameDelay;
    // With frame 12 stored last, input 11 at a delay of 4 targets 15, so 13 and 14 get padding. At
    // a delay of 1 it targets 12, which is already filled, and is dropped.
    if (expected > target) {
        Rollback_Log("Dropping input frame %d (expected next frame to be %d).\n", target, expected);
        return GameInput::NullFrame;
    }
    // Within a generation, padding repeats the frame before it. A new generation gets empty
    // padding: generation 50 with a delay of 2 has empty frames 50 and 51, and its input 50 lands
    // on 52. same is fixed before the loop, so the padding stays empty even after the first pad
    // has made this generation the last added.
    for (int i = expected; i < target; ++i) {
        Rollback_Log("Adding padding frame (%d, %d), is_new_generation: %d.\n", generation, i, same ? 0 : 1);
        GameInput pad;
        if (same) {
            pad = Slot(i - 1);
        } else {
            pad = Slot(i);
            pad.Erase();
            pad.generation = generation;
        }
        pad.frame = i;
        AddDelayedInput(pad, i);
        if (m_broken != nullptr) return GameInput::NullFrame;
        padding->push_back(pad);
    }
    if (!Require(target == 0 || target == Slot(target - 1).frame + 1, "frame == 0 || frame == _inputs[last_index].frame + 1")) {
        return GameInput::NullFrame;
    }
    return target;
}

void InputQueue::AddDelayedInput(const GameInput& input, int frame) {
    Rollback_Log("adding delayed input frame number (%d, %d) to queue.\n", input.generation, frame);
    if (!Require(input.size == m_prediction.size, "input.size == _prediction.size")) return;
    if (!Require(input.generation != m_lastAddedGeneration || frame == m_lastAddedFrame + 1,
                 "input.generation != _last_added_frame_generation || frame_number == _last_added_frame + 1")) {
        return;
    }
    // The slot before may hold a frame from an earlier turn of the ring: for frame 200 of the same
    // generation, slot 71 must hold 199 and not 71.
    if (!Require(frame == 0 || Slot(frame - 1).generation != input.generation || Slot(frame - 1).frame == frame - 1,
                 "frame_number == 0 || _inputs[index_last_frame].generation != input.generation || "
                 "_inputs[index_last_frame].frame == frame_number - 1")) {
        return;
    }
    // Checked before anything changes, so that a refused input leaves the trial untouched too.
    bool predicting = input.generation == m_prediction.generation && m_prediction.frame != GameInput::NullFrame;
    // Input past the awaited frame would leave that frame without a comparison.
    if (predicting && !Require(frame <= m_prediction.frame, "frame_number <= _prediction.frame")) return;

    GameInput& slot = Slot(frame);
    slot = input;
    slot.frame = frame;
    m_firstFrame = false;
    m_lastAddedFrame = frame;
    m_lastAddedGeneration = input.generation;
    if (!predicting) return;

    // The earliest mismatch is kept, since the game has to go back that far; later ones do not
    // move it.
    if (m_firstIncorrectFrame == GameInput::NullFrame && !input.Equal(m_prediction)) {
        Rollback_Log("frame %d does not match prediction.  marking error.\n", frame);
        m_firstIncorrectFrame = frame;
    }
    // With 8, 9 and 10 predicted, a matching input 8 moves the awaited frame to 9, input 9 moves
    // it to 10, and input 10 ends the prediction. If 9 differs, m_firstIncorrectFrame becomes 9
    // and the prediction stays on, awaiting 11 after input 10, until ResetPrediction.
    if (m_prediction.frame == m_lastFrameRequested && m_firstIncorrectFrame == GameInput::NullFrame) {
        Rollback_Log("prediction is correct!  dumping out of prediction mode.\n");
        m_prediction.frame = GameInput::NullFrame;
    } else if (frame == m_prediction.frame) {
        m_prediction.frame++;
    }
}

void InputQueue::Dump() const {
    if (!Rollback_LogEnabled()) return;
    Rollback_Log("------------------\n");
    Rollback_Log("InputQueue content id: %d.\n", m_id);
    for (int i = 0; i < kInputQueueLength; ++i) {
        const GameInput& slot = m_inputs[i];
        // Empty slots carry frame -1 and would otherwise match any marker field that is still -1.
        bool held = slot.frame != GameInput::NullFrame;
        Rollback_Log("%3d: %s%s%s%s%s\n", i, GameInputText(slot).text,
                     held && slot.frame == m_lastAddedFrame ? " +" : "",
                     held && slot.frame == m_lastUserAddedFrame ? " u" : "",
                     held && slot.frame == m_firstIncorrectFrame ? " x" : "",
                     held && slot.frame == m_lastFrameRequested ? " ->" : "");
    }
    Rollback_Log("prediction: %s\n", GameInputText(m_prediction).text);
    Rollback_Log("------------------\n");
}
