// The rollback engine shared by the peer-to-peer and sync-test sessions: one input queue per
// player, the inputs of the current frame, the prediction barrier, a ring of 22 saved frames with
// their checksums, rolling back to the last correct frame and simulating forward again, and the
// start of new input generations. The game state is opaque: it is saved, loaded, allocated and
// freed only through the session's callbacks.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Rollback/Lib/InputQueue.h"
#include "Files/Rollback/Lib/RollbackSession.h"

constexpr int kSavedFrameCount = 22;

struct SavedFrame {
    uint8_t* state = nullptr;
    int32_t stateSize = 0;
    uint8_t* extra = nullptr;
    int32_t extraValue = 0;
    int32_t frame = 0;
    int32_t generation = 0;
    uint32_t checksum = 0;
};

struct SyncConfig {
    RollbackCallbacks* callbacks = nullptr;
    int maxPredictionFrames = 0;
    int numPlayers = 0;
    int inputSize = 0;
    int reserved = 0;
};

// One player's status as this peer sees it; exchanged with the peers. Bit 0 of the word is the
// disconnected flag, bits 1 to 31 the generation (signed).
struct ConnectStatus {
    uint32_t word = 0xfffffffeu;  // connected, generation -1
    int32_t lastFrame = -1;

    bool Disconnected() const { return (word & 1) != 0; }
    int32_t Generation() const { return static_cast<int32_t>(word) >> 1; }
    void SetDisconnected(bool disconnected) { word = (word & ~1u) | (disconnected ? 1u : 0u); }
    void SetGeneration(int32_t generation) { word = (static_cast<uint32_t>(generation) << 1) | (word & 1u); }
    void Reset() {
        word = 0xfffffffeu;
        lastFrame = -1;
    }
};

// The checksum of a saved state: a variant of Fletcher-32 over signed 16-bit words.
uint32_t Rollback_StateChecksum(const uint8_t* bytes, int32_t length);

class Sync {
public:
    explicit Sync(ConnectStatus* localConnectStatus);
    ~Sync();
    Sync(const Sync&) = delete;
    Sync& operator=(const Sync&) = delete;

    void Init(const SyncConfig& config);
    void ReinitQueue(int queue);

    // Code 0 with the inputs stored (the session sends them to its peers), or the prediction
    // barrier (code 4) with none.
    int AddLocalInput(int queue, GameInput& input, const std::vector<bool>& playerIsActive, std::vector<GameInput>* stored);
    // An input from a peer: one of an older generation, or one the queue cannot take, is dropped
    // (false).
    bool AddRemoteInput(int queue, const GameInput& input);
    int GetMinConfirmedFrame(const std::vector<bool>& playerIsActive) const;
    int SynchronizeInputs(void* values, int size);
    int GetConfirmedInputs(void* values, int size, int frame);

    void CheckSimulation();
    // Only reports: true when nothing needs simulating again, else false with the frame to seek to.
    bool CheckSimulation(int* seekTo);
    void IncrementFrame();
    void AdjustSimulation(int seekTo);
    void LoadFrame(int frame);
    void SaveCurrentFrame();
    // Stores a state received from elsewhere; its checksum.
    uint32_t StoreState(int generation, int frame, const uint8_t* bytes, int32_t length);
    bool GetChecksum(int frame, uint32_t* checksum) const;
    // Whether the ring still holds the frame.
    bool HoldsFrame(int frame) const;
    // Whether it holds the frame with a state to load (a late joiner's ring holds none yet).
    bool CanLoadFrame(int frame) const;
    // Forgets every queue's wrong prediction without simulating again (a state received from
    // elsewhere supersedes them, or they lie before anything the ring can load).
    void ClearPredictionErrors();
    SavedFrame& FindSavedFrame(int frame);
    SavedFrame& GetLastSavedFrame();

    bool SyncOnFrame(const std::vector<bool>& playerIsActive, bool startGeneration);

    void SetFrameDelay(int queue, int delay) { m_queues[queue].SetFrameDelay(delay); }
    void AdjustFrameDelay(int queue, int delay) { m_queues[queue].AdjustFrameDelay(delay); }
    int GetFrameDelay(int queue) const { return m_queues[queue].GetFrameDelay(); }
    InputQueue& Queue(int queue) { return m_queues[queue]; }
    int QueueCount() const { return static_cast<int>(m_queues.size()); }

    int GetFrameCount() const { return m_framecount; }
    void SetFrameCount(int frame) { m_framecount = frame; }
    int GetGeneration() const { return m_generation; }
    void SetGeneration(int generation) { m_generation = generation; }
    int GetConfirmedFrame() const { return m_confirmedFrame; }
    void SetConfirmedFrame(int frame) { m_confirmedFrame = frame; }
    bool InRollback() const { return m_inRollback; }
    int FramesRolledBack() const { return m_framesRolledBack; }
    int InputsRejected() const { return m_inputsRejected; }
    int LastSavedFrame() const { return m_lastSavedFrame; }
    const SyncConfig& Config() const { return m_config; }

private:
    void FreeBuffers(SavedFrame& entry);
    void CheckActiveList(const std::vector<bool>& playerIsActive) const;

    RollbackCallbacks* m_callbacks = nullptr;
    SavedFrame m_ring[kSavedFrameCount];
    int m_lastSavedFrame = -1;
    SyncConfig m_config;
    bool m_inRollback = false;
    int m_confirmedFrame = -1;
    int m_generation = 0;
    int m_resetOnFrame = -1;
    int m_rerunFrame = -1;
    int m_framecount = 0;
    int m_maxPredictionFrames = 0;
    int m_framesRolledBack = 0;
    int m_inputsRejected = 0;
    std::vector<InputQueue> m_queues;
    ConnectStatus* m_localConnectStatus;
};
