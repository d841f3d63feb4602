/*
 * Runs the game ahead on predicted inputs and repairs it when a prediction proves wrong. Local and
 * remote inputs go into one queue per player, and SynchronizeInputs hands the current frame's
 * inputs to the game. IncrementFrame then moves to the next frame and saves its state in a ring
 * indexed by frame number modulo 22. CheckSimulation looks for the earliest frame to repeat, and
 * AdjustSimulation loads that frame and has the game advance back to where it was. SyncOnFrame
 * waits for confirmed inputs and can start a new generation, after which remote inputs of older
 * generations are refused.
 */
#include "Files/Rollback/Lib/Sync.h"

#include <algorithm>
#include <cstring>

#include <emmintrin.h>

#include "Files/Rollback/Lib/RollbackSupport.h"

namespace {

// An arithmetic shift right of a 32-bit value seen as signed.
uint32_t ShiftSigned(uint32_t value, int bits) { return static_cast<uint32_t>(static_cast<int32_t>(value) >> bits); }

// Adds the signed upper half to the lower half to keep the sums small: 0x00012345 becomes 0x2346,
// and 0xffffffff becomes 0xffff - 1 = 0xfffe.
uint32_t Fold(uint32_t sum) { return (sum & 0xffffu) + ShiftSigned(sum, 16); }

// The words of one block of the checksum, after which both sums are folded.
constexpr int32_t kChecksumBlockWords = 360;

// The four 32-bit lanes added, wrapping.
uint32_t SumLanes(__m128i v) {
    uint32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), v);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

}  // namespace

// Works in blocks of up to 360 words: groups of eight in SSE2 lanes, the rest one by one, then a
// fold of both sums. With 13 words, 8 go through the lanes and 5 through the plain loop. An empty
// state skips all of this and yields 0xffffffff.
uint32_t Rollback_StateChecksum(const uint8_t* bytes, int32_t length) {
    // Sums wrap in 32 bits, as the signed sums of the original arithmetic do.
    uint32_t sum1 = 0xffff, sum2 = 0xffff;
    int32_t words = length > 0 ? length / 2 : 0;
    const uint8_t* at = bytes;
    while (words > 0) {
        const int32_t block = std::min(words, kChecksumBlockWords);
        words -= block;
        // Eight words at a time: over m words, sum1 gains their sum and sum2 gains m times sum1
        // before them plus each word weighted by the words from it to the end, all in wrapping
        // 32-bit lanes (a weight is at most 360, so each product pair fits a lane).
        const int32_t wide = block & ~7;
        if (wide > 0) {
            const __m128i ones = _mm_set1_epi16(1);
            const __m128i eight = _mm_set1_epi16(8);
            __m128i weights = _mm_setr_epi16(static_cast<int16_t>(wide), static_cast<int16_t>(wide - 1),
                                             static_cast<int16_t>(wide - 2), static_cast<int16_t>(wide - 3),
                                             static_cast<int16_t>(wide - 4), static_cast<int16_t>(wide - 5),
                                             static_cast<int16_t>(wide - 6), static_cast<int16_t>(wide - 7));
            __m128i plain = _mm_setzero_si128(), weighted = _mm_setzero_si128();
            for (int32_t i = 0; i < wide; i += 8, at += 16) {
                const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
                plain = _mm_add_epi32(plain, _mm_madd_epi16(w, ones));
                weighted = _mm_add_epi32(weighted, _mm_madd_epi16(w, weights));
                weights = _mm_sub_epi16(weights, eight);
            }
            // sum2 must be updated first, because its formula needs sum1 as it was before these
            // words.
            sum2 += static_cast<uint32_t>(wide) * sum1 + SumLanes(weighted);
            sum1 += SumLanes(plain);
        }
        for (int32_t i = wide; i < block; ++i, at += 2) {
            // Words are read low byte first and sign-extended, as the vector path reads them:
            // bytes fe ff count as -2. Both paths must agree, or the checksum would depend on how
            // the words were split between them.
            const auto word = static_cast<int16_t>(static_cast<uint16_t>(at[0] | (at[1] << 8)));
            sum1 += static_cast<uint32_t>(static_cast<int32_t>(word));
            sum2 += sum1;
        }
        sum1 = Fold(sum1);
        sum2 = Fold(sum2);
    }
    // An odd last byte is added as an unsigned value, and the sums are not folded again until the
    // result is put together.
    if (length > 0 && length % 2 == 1) {
        sum1 += *at;
        sum2 += sum1;
    }
    // The upper half is the folded sum2, cut to 16 bits. The folded sum1 is not masked, so bits
    // beyond its low 16 are ORed into the upper half; masking them would change the checksum.
    return ((sum2 & 0xffff0000u) + (sum2 << 16)) | (ShiftSigned(sum1, 16) + (sum1 & 0xffffu));
}

// Keeps only the pointer. The caller's array must outlive this object and have an entry for each
// player, since the input methods index it by player number.
Sync::Sync(ConnectStatus* localConnectStatus) : m_localConnectStatus(localConnectStatus) {}

// Frees the saved states through the session's callbacks, so the callbacks object must still exist
// at this point.
Sync::~Sync() {
    for (SavedFrame& entry : m_ring) FreeBuffers(entry);
}

// Clears the pointers after freeing, so that a slot can be released again without freeing a buffer
// twice. Before Init there are no callbacks, and nothing is done.
void Sync::FreeBuffers(SavedFrame& entry) {
    if (m_callbacks == nullptr) return;
    if (entry.state != nullptr) m_callbacks->Free(entry.state);
    if (entry.extra != nullptr) m_callbacks->Free(entry.extra);
    entry.state = nullptr;
    entry.extra = nullptr;
}

// Rebuilds the queues and resets the frame count and statistics, but leaves the ring and the
// generation as they are. The callbacks pointer is kept, not owned.
void Sync::Init(const SyncConfig& config) {
    m_config = config;
    m_callbacks = config.callbacks;
    m_framecount = 0;
    m_inRollback = false;
    m_maxPredictionFrames = config.maxPredictionFrames;
    m_framesRolledBack = 0;
    m_inputsRejected = 0;
    m_queues.assign(static_cast<size_t>(std::max(config.numPlayers, 0)), InputQueue());
    for (int i = 0; i < config.numPlayers; ++i) m_queues[i].Init(i, config.inputSize);
}

void Sync::ReinitQueue(int queue) { m_queues[queue].Init(queue, m_config.inputSize); }

void Sync::CheckActiveList(const std::vector<bool>& playerIsActive) const {
    RB_CHECK(playerIsActive.size() == static_cast<size_t>(m_config.numPlayers),
             "player_is_active.size() == (size_t)_config.num_players");
}

int Sync::AddLocalInput(int queue, GameInput& input, const std::vector<bool>& playerIsActive, std::vector<GameInput>* stored) {
    stored->clear();
    int minConfirmed = GetMinConfirmedFrame(playerIsActive);
    // With a limit of 8, frame 20 is refused when the slowest active player is confirmed up to 12,
    // and accepted at 13. The first test lets frames 0 to 7 through while nothing is confirmed: at
    // frame 7 the distance from -1 is already 8.
    if (m_framecount >= m_maxPredictionFrames && m_framecount - minConfirmed >= m_maxPredictionFrames) {
        m_inputsRejected++;
        Rollback_Log("Rejecting input from emulator: reached prediction barrier.\n");
        return kRollbackPredictionBarrier;
    }
    // IncrementFrame saves only the frames it moves to, so frame 0 has to be saved here.
    if (m_framecount == 0) SaveCurrentFrame();  // frame 0 always has a saved state
    Rollback_Log("Sending undelayed local frame (%d, %d) to queue %d.\n", m_generation, m_framecount, queue);
    input.generation = m_generation;
    input.frame = m_framecount;
    *stored = m_queues[queue].AddInput(input);
    return kRollbackOk;
}

bool Sync::AddRemoteInput(int queue, const GameInput& input) {
    if (input.generation < m_generation) {
        Rollback_Log("Dropping received input from old generation frame (%d, %d).\n", input.generation, input.frame);
        return false;
    }
    std::vector<GameInput> stored;
    // The list of stored inputs is thrown away: only local inputs are passed on to the session.
    return m_queues[queue].AddCheckedInput(input, &stored);
}

int Sync::GetMinConfirmedFrame(const std::vector<bool>& playerIsActive) const {
    CheckActiveList(playerIsActive);
    int minimum = -1;
    bool any = false;
    for (int i = 0; i < m_config.numPlayers; ++i) {
        if (!playerIsActive[i]) continue;
        int confirmed = m_queues[i].GetLastConfirmedFrame();
        Rollback_Log("considering last confirmed frame %d reported by queue %d.\n", confirmed, i);
        // The first active player's value replaces the initial -1, which would otherwise win every
        // comparison. With no active player the result stays -1.
        minimum = any ? std::min(minimum, confirmed) : confirmed;
        any = true;
    }
    return minimum;
}

// Fills one slot of inputSize bytes per player and returns a mask of the players that have no
// input for the current frame; their slots stay zero.
int Sync::SynchronizeInputs(void* values, int size) {
    RB_CHECK(size >= m_config.numPlayers * m_config.inputSize, "size >= _config.num_players * _config.input_size");
    uint8_t* out = static_cast<uint8_t*>(values);
    std::memset(out, 0, static_cast<size_t>(size));
    int mask = 0;
    for (int i = 0; i < m_config.numPlayers; ++i) {
        const ConnectStatus& status = m_localConnectStatus[i];
        InputQueue& queue = m_queues[i];
        // A disconnected player still counts up to its last frame: with lastFrame 40, frame 40
        // uses its input and frame 41 sets its bit.
        if ((status.Disconnected() && status.lastFrame < m_framecount) || m_framecount < queue.GetFirstValidFrame()) {
            mask |= 1 << i;
            continue;
        }
        GameInput input;
        queue.GetInput(m_generation, m_framecount, &input);
        std::memcpy(out + i * m_config.inputSize, input.bits, static_cast<size_t>(m_config.inputSize));
    }
    return mask;
}

int Sync::GetConfirmedInputs(void* values, int size, int frame) {
    RB_CHECK(size >= m_config.numPlayers * m_config.inputSize, "size >= _config.num_players * _config.input_size");
    uint8_t* out = static_cast<uint8_t*>(values);
    std::memset(out, 0, static_cast<size_t>(size));
    int mask = 0;
    for (int i = 0; i < m_config.numPlayers; ++i) {
        const ConnectStatus& status = m_localConnectStatus[i];
        if (status.Disconnected() && status.lastFrame < frame) {
            mask |= 1 << i;
            continue;
        }
        GameInput input;
        // A connected player without a confirmed input for the frame leaves its slot zero and sets
        // no bit, so the mask alone does not show that the input is absent.
        if (m_queues[i].GetConfirmedInput(frame, &input)) {
            std::memcpy(out + i * m_config.inputSize, input.bits, static_cast<size_t>(m_config.inputSize));
        }
    }
    return mask;
}

bool Sync::CheckSimulation(int* seekTo) {
    int incorrect = -1;
    for (int i = 0; i < QueueCount(); ++i) {
        int frame = m_queues[i].GetFirstIncorrectFrame();
        Rollback_Log("considering incorrect frame %d reported by queue %d.\n", frame, i);
        if (frame != -1 && (incorrect == -1 || frame < incorrect)) incorrect = frame;
    }
    if (incorrect == -1 && m_rerunFrame == -1) {
        Rollback_Log("prediction ok.  proceeding.\n");
        return true;
    }
    Rollback_Log("rerunning frame. first_incorrect: %d, _rerun_frame: %d.\n", incorrect, m_rerunFrame);
    int seek = incorrect;
    // The earlier of the two requests wins: a wrong prediction at 17 and a rerun at 15 give 15. A
    // wrong prediction alone, or a rerun alone, is used as it is.
    if (seek == -1 || (m_rerunFrame != -1 && m_rerunFrame < seek)) seek = m_rerunFrame;
    // The rerun request is used up by reporting it, so the caller must act on the returned frame;
    // a second call would not repeat it.
    m_rerunFrame = -1;
    *seekTo = seek;
    return false;
}

void Sync::CheckSimulation() {
    int seek = -1;
    if (!CheckSimulation(&seek)) AdjustSimulation(seek);
}

// Counts first and saves afterwards, so the state stored under frame N is the one before N's
// inputs are applied. Rolling back to N can therefore simulate N again.
void Sync::IncrementFrame() {
    m_framecount++;
    SaveCurrentFrame();
}

// Going from 20 back to 17 loads 17 and has the game run 17, 18 and 19, ending at 20. The loop
// does not move m_framecount itself; that has to happen while AdvanceFrame runs.
void Sync::AdjustSimulation(int seekTo) {
    int framecount = m_framecount;
    Rollback_Log("Reset from: %d, to: %d. Now catching up one frame at the time!\n", framecount, seekTo);
    m_framesRolledBack += framecount - seekTo;
    m_inRollback = true;
    LoadFrame(seekTo);
    RB_CHECK(m_framecount == seekTo, "_framecount == seek_to");
    // Must follow LoadFrame, which sets m_framecount to the frame the queues are reset to.
    for (InputQueue& queue : m_queues) queue.ResetPrediction(m_framecount);
    m_resetOnFrame = -1;
    for (int i = 0; i < framecount - seekTo; ++i) {
        m_callbacks->AdvanceFrame();
        // SyncOnFrame noted the frame it succeeded on, and finishing that frame moved the count on
        // by one: success at 18 is seen here at 19. The run may thus end short of the old frame
        // count, which the check after the loop allows.
        if (m_resetOnFrame != -1) {
            // The game began a new generation while simulating again: the rest is history.
            RB_CHECK(m_resetOnFrame == m_framecount - 1, "_reset_on_frame == _framecount - 1");
            break;
        }
    }
    RB_CHECK(m_framecount <= framecount, "_framecount <= framecount");
    m_inRollback = false;
    Rollback_Log("---\n");
}

// Makes the loaded frame both the current and the last saved one. Frames 22 apart share a slot, so
// asking for 3 once 25 has been saved is fatal; CanLoadFrame tests beforehand without ending the
// process.
void Sync::LoadFrame(int frame) {
    RB_CHECK(frame >= 0, "frame >= 0");
    SavedFrame& entry = m_ring[frame % kSavedFrameCount];
    RB_CHECK(entry.frame == frame, "state->frame == frame");
    Rollback_Log("=== Loading frame info %d (size: %d  checksum: %08x).\n", entry.frame, entry.stateSize, entry.checksum);
    RB_CHECK(entry.state != nullptr && entry.stateSize != 0, "state->state && state->state_size");
    m_callbacks->LoadState(entry.state, entry.stateSize, entry.extra, entry.extraValue);
    m_framecount = entry.frame;
    m_lastSavedFrame = entry.frame;
}

void Sync::SaveCurrentFrame() {
    SavedFrame& entry = m_ring[m_framecount % kSavedFrameCount];
    // The slot may still own the buffers of the frame saved 22 frames earlier. Freeing them also
    // leaves null pointers for SaveState to fill in.
    FreeBuffers(entry);
    entry.stateSize = 0;
    entry.extraValue = 0;
    entry.frame = m_framecount;
    entry.generation = m_generation;
    // After a failure the slot still carries this frame number; if no state was set, CanLoadFrame
    // returns false for it.
    if (!m_callbacks->SaveState(&entry.state, &entry.stateSize, &entry.extra, &entry.extraValue)) {
        Rollback_Log("Saving frame %d failed.\n", m_framecount);
    }
    if (entry.stateSize < 0) entry.stateSize = 0;
    entry.checksum = Rollback_StateChecksum(entry.state, entry.state != nullptr ? entry.stateSize : 0);
    Rollback_Log("=== Saved frame info %d (size: %d  checksum: %08x).\n", entry.frame, entry.stateSize, entry.checksum);
    m_lastSavedFrame = m_framecount;
}

// Copies the bytes into a buffer from the session's Allocate, to match the Free that will release
// it. The old buffers go first, so the bytes must not lie in the slot being replaced. The current
// and last saved frame numbers are not changed. If the allocation fails, the slot holds the frame
// without a state.
uint32_t Sync::StoreState(int generation, int frame, const uint8_t* bytes, int32_t length) {
    RB_CHECK(frame >= 0 && length >= 0, "frame >= 0 && length >= 0");
    SavedFrame& entry = m_ring[frame % kSavedFrameCount];
    FreeBuffers(entry);
    entry.state = static_cast<uint8_t*>(m_callbacks->Allocate(length));
    entry.stateSize = entry.state != nullptr ? length : 0;
    if (entry.stateSize > 0) std::memcpy(entry.state, bytes, static_cast<size_t>(length));
    entry.extraValue = 0;
    entry.frame = frame;
    entry.generation = generation;
    entry.checksum = Rollback_StateChecksum(entry.state, entry.stateSize);
    return entry.checksum;
}

// Negative frames are ruled out first, because their remainder would index before the ring.
bool Sync::HoldsFrame(int frame) const { return frame >= 0 && m_ring[frame % kSavedFrameCount].frame == frame; }

bool Sync::CanLoadFrame(int frame) const {
    if (!HoldsFrame(frame)) return false;
    const SavedFrame& entry = m_ring[frame % kSavedFrameCount];
    // Unused slots carry frame number 0, so HoldsFrame(0) is true even before a save; the state
    // has to be tested too.
    return entry.state != nullptr && entry.stateSize != 0;
}

void Sync::ClearPredictionErrors() {
    for (InputQueue& queue : m_queues) {
        if (queue.GetFirstIncorrectFrame() != -1) queue.ResetPrediction(queue.GetFirstIncorrectFrame());
    }
}

bool Sync::GetChecksum(int frame, uint32_t* checksum) const {
    if (!HoldsFrame(frame)) return false;
    *checksum = m_ring[frame % kSavedFrameCount].checksum;
    return true;
}

// The reference points into the ring and shows another frame once its slot is reused. Asking for a
// frame that is not held is fatal, as is GetLastSavedFrame before the first save.
SavedFrame& Sync::FindSavedFrame(int frame) {
    RB_CHECK(HoldsFrame(frame), "state.frame == frame");
    return m_ring[frame % kSavedFrameCount];
}

SavedFrame& Sync::GetLastSavedFrame() { return FindSavedFrame(m_lastSavedFrame); }

bool Sync::SyncOnFrame(const std::vector<bool>& playerIsActive, bool startGeneration) {
    int minConfirmed = GetMinConfirmedFrame(playerIsActive);
    Rollback_Log("SyncOnFrame _framecount: %d, min_confirmed_frame: %d.\n", m_framecount, minConfirmed);
    if (minConfirmed < m_framecount) {
        // Asks the next CheckSimulation to come back to this frame even if all predictions were
        // right, so that the game can try again. A request already pending is kept.
        if (m_rerunFrame == -1) m_rerunFrame = m_framecount;
        return false;
    }
    Rollback_Log("SyncOnFrame sync succeeded!.\n");
    if (!startGeneration) return true;
    m_resetOnFrame = m_framecount;
    m_confirmedFrame = m_framecount;
    // The new generation is numbered after its first frame: success at frame 50 gives generation
    // 51, and AddRemoteInput then drops anything lower. It must be set before the queues discard
    // frames, since they are given this number.
    m_generation = m_framecount + 1;
    for (InputQueue& queue : m_queues) {
        queue.DiscardFrames(m_generation, m_generation);
        queue.ResetPrediction(m_framecount);
    }
    return true;
}
