/*
 * Runs each frame normally, then a second time from its saved start, and compares the two
 * checksums. SyncInput hands out the inputs and IncrementFrame closes the frame, keeps its inputs
 * and a copy of the saved state, and calls Verify. Verify loads the earlier frame and calls
 * AdvanceFrame, through which the game is expected to call SyncInput and IncrementFrame again. The
 * m_rollingBack flag tells these nested calls to replay the kept inputs and to leave the record of
 * the first run alone.
 */
#include "Files/Rollback/Lib/Backends/SyncTestBackend.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "Host/Process/Host_Process.h"
#include "Platform/MemoryManager.h"

SyncTestBackend::SyncTestBackend(RollbackCallbacks* callbacks, int numPlayers, int inputSize, bool waitForStart,
                                 bool prefsEnabled, uint64_t seed)
    : m_callbacks(callbacks),
      m_sync(m_connectStatus),
      m_numPlayers(numPlayers),
      m_inputSize(inputSize),
      m_start(callbacks, waitForStart, prefsEnabled),
      m_random(seed) {
    RB_CHECK(numPlayers >= 1 && numPlayers <= kRollbackMaxPlayers, "num_players in 1..4");
    SyncConfig config;
    config.callbacks = callbacks;
    config.maxPredictionFrames = 8;
    config.numPlayers = 0;  // only the ring of saved frames and the frame counter are used
    config.inputSize = inputSize;
    m_sync.Init(config);
    GameInput cleared;
    cleared.Init(-1, GameInput::NullFrame, nullptr, inputSize);
    // The three input lists have one entry per player from here on, so a handle below m_numPlayers
    // is a valid index in each of them.
    m_currentInputs.assign(static_cast<size_t>(numPlayers), cleared);
    m_frameInputs = m_currentInputs;
    m_checkInputs = m_currentInputs;
}

SyncTestBackend::~SyncTestBackend() { MemoryManager::Free(m_savedCopy); }

int SyncTestBackend::DoPoll() {
    m_start.Poll();
    return kRollbackOk;
}

// Player numbers start at 1 and handles at 0, so player 3 gets handle 2. Nothing is recorded, and
// adding the same number twice gives the same handle.
int SyncTestBackend::AddPlayer(const RollbackPlayer& player, int* handle) {
    if (player.playerNum < 1 || player.playerNum > m_numPlayers) return kRollbackPlayerOutOfRange;
    if (handle != nullptr) *handle = player.playerNum - 1;
    return kRollbackOk;
}

int SyncTestBackend::AddLocalInput(int handle, const void* bytes, int size) {
    if (!m_start.Running()) return kRollbackNotSynchronized;
    if (handle < 0 || handle >= m_numPlayers) return kRollbackPlayerOutOfRange;
    if (size < 0 || size > m_inputSize || (size > 0 && bytes == nullptr)) return kRollbackInvalidRequest;
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    GameInput& input = m_currentInputs[handle];
    // Inputs are combined, not replaced: 0x01 and then 0x04 in the same frame give 0x05.
    // IncrementFrame erases them for the next frame. A shorter size touches just the leading
    // bytes.
    for (int i = 0; i < size; ++i) input.bits[i] |= in[i];
    return kRollbackOk;
}

int SyncTestBackend::SyncInput(void* values, int size, int* disconnectMask) {
    if (values == nullptr || size < m_numPlayers * m_inputSize) return kRollbackInvalidRequest;
    if (!m_rollingBack) {
        // The first verification loads frame 0, as m_lastVerifiedFrame starts at 0, so that frame
        // has to be saved before the game simulates it.
        if (m_sync.GetFrameCount() == 0) m_sync.SaveCurrentFrame();
        if (m_randomInputs && m_numPlayers > 1) {
            // Player index 0 keeps its real input, while the others are overwritten, including
            // anything AddLocalInput gave them. Random bytes are drawn in the first run only; the
            // second one replays them.
            for (int p = 1; p < m_numPlayers; ++p) {
                for (int i = 0; i < m_inputSize; ++i) m_currentInputs[p].bits[i] = static_cast<uint8_t>(m_random.Next());
            }
        }
        m_frameInputs = m_currentInputs;
    } else {
        // The frame is simulated again with exactly the inputs it had.
        m_frameInputs = m_checkInputs;
    }
    uint8_t* out = static_cast<uint8_t*>(values);
    for (int p = 0; p < m_numPlayers; ++p) {
        // Players are packed without gaps: with 5 bytes each, index 2 starts at byte 10.
        std::memcpy(out + p * m_inputSize, m_frameInputs[p].bits, static_cast<size_t>(m_inputSize));
    }
    if (disconnectMask != nullptr) *disconnectMask = 0;
    return kRollbackOk;
}

int SyncTestBackend::IncrementFrame() {
    int previous = m_sync.GetFrameCount();
    m_sync.IncrementFrame();
    for (GameInput& input : m_currentInputs) input.Erase();
    // The nested call from Verify ends here. Going on would overwrite the first run's copy and
    // start another verification inside the current one.
    if (m_rollingBack) return kRollbackOk;

    int frame = m_sync.GetFrameCount();
    m_recordedFrame = frame;
    // Inputs and state must be kept before Verify, whose second run reads the former and is
    // compared with the latter.
    m_checkInputs = m_frameInputs;
    KeepCopyOfLastSave();
    // The two frames after the start of a generation are not verified (before any generation
    // began, nothing is skipped: frame 0's end is verified at once).
    if (m_beginFrame >= 0 && (previous == m_beginFrame || previous == m_beginFrame + 1)) {
        // Moving the mark along keeps the next rollback at one frame. With m_beginFrame 100, the
        // steps to 101 and 102 are skipped, and the step to 103 loads 102 and is verified.
        m_lastVerifiedFrame = frame;
        return kRollbackOk;
    }
    if (frame <= m_lastVerifiedFrame) return kRollbackOk;
    Verify(frame);
    return kRollbackOk;
}

// Copies the state out of m_sync, because the second run saves the same frame again. A null state
// gives size 0, but its checksum is still kept and compared.
void SyncTestBackend::KeepCopyOfLastSave() {
    const SavedFrame& saved = m_sync.GetLastSavedFrame();
    m_savedCopySize = saved.state != nullptr ? saved.stateSize : 0;
    // One block serves every frame: the states of one game are about the same size.
    if (m_savedCopySize > m_savedCopyCapacity) {
        MemoryManager::Free(m_savedCopy);
        m_savedCopy = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<size_t>(m_savedCopySize), __FILE__, __LINE__, false));
        // After a failed allocation both size and capacity are 0, so the next frame tries again
        // and the checksum comparison goes on without a state to show.
        m_savedCopyCapacity = m_savedCopy != nullptr ? m_savedCopySize : 0;
        if (m_savedCopy == nullptr) m_savedCopySize = 0;
    }
    if (m_savedCopySize > 0) std::memcpy(m_savedCopy, saved.state, static_cast<size_t>(m_savedCopySize));
    m_savedCopyChecksum = saved.checksum;
}

// For frame 6 with frame 5 verified last, this loads 5, lets the callback simulate it, and expects
// the counter to be back at 6 with a matching checksum.
void SyncTestBackend::Verify(int frame) {
    m_sync.LoadFrame(m_lastVerifiedFrame);
    m_rollingBack = true;
    m_callbacks->AdvanceFrame();
    if (m_recordedFrame != m_sync.GetFrameCount()) {
        std::string line = "Frame number " + std::to_string(m_recordedFrame) + " does not match saved frame number " +
                           std::to_string(frame) + "\n";
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
        if (Host_Process_IsTraced()) Host_Process_BreakIntoDebugger();
    }
    if (m_sync.GetLastSavedFrame().checksum != m_savedCopyChecksum) ReportMismatch(frame);
    m_rollingBack = false;
    // The frame counts as verified even after a mismatch, so an error is reported once and the
    // next check starts from this frame.
    m_lastVerifiedFrame = frame;
}

// The kept copy is the first run and the last save is the second. The printed line gives the
// second run's checksum first, and is flushed so that it appears before a debugger stops the
// process.
void SyncTestBackend::ReportMismatch(int frame) {
    const SavedFrame& again = m_sync.GetLastSavedFrame();
    m_callbacks->LogState("state-original.log", m_savedCopy, m_savedCopySize);
    m_callbacks->LogState("state-rollback.log", again.state, again.stateSize);
    m_callbacks->CompareStates(m_savedCopy, m_savedCopySize, again.state, again.stateSize);
    std::string line = "Checksum for frame " + std::to_string(frame) + " does not match saved (" +
                       std::to_string(again.checksum) + " != " + std::to_string(m_savedCopyChecksum) + ")\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    // Without a debugger the game goes on, so that the report is all a player sees.
    if (Host_Process_IsTraced()) Host_Process_BreakIntoDebugger();
}

int SyncTestBackend::SetRandomInputs(bool enable) {
    m_randomInputs = enable;
    return kRollbackOk;
}

int SyncTestBackend::BeginGeneration(bool start) {
    // IncrementFrame measures its two skipped frames from this one.
    m_beginFrame = m_sync.GetFrameCount();
    return kRollbackOk;
}

int SyncTestBackend::GetConfirmedFrame() {
    // Normally the last completed frame is one behind the counter. Rolling back has already set
    // the counter back, so 6 before the load and 5 after it both answer 5. At frame 0 the result
    // is held at 0.
    return std::max(0, m_sync.GetFrameCount() - (m_rollingBack ? 0 : 1));
}
