// The sync test: on one machine and without a network, every frame is saved, rolled back one
// frame, simulated again with the same inputs and its checksum compared with the first run's, so
// that a game finds out whether its saving, loading and simulation are deterministic. A mismatch
// is written out (both states through the log-state callback, their differences through the
// compare callback, a line on the standard output) and stops in an attached debugger.
#pragma once

#include <vector>

#include "Files/Rollback/Lib/Backends/LocalStart.h"
#include "Files/Rollback/Lib/GameInput.h"
#include "Files/Rollback/Lib/RollbackSession.h"
#include "Files/Rollback/Lib/RollbackSupport.h"
#include "Files/Rollback/Lib/Sync.h"

class SyncTestBackend final : public RollbackSession {
public:
    // numPlayers in 1..4 and inputSize in 1..30 (the session holder checks them first).
    SyncTestBackend(RollbackCallbacks* callbacks, int numPlayers, int inputSize, bool waitForStart, bool prefsEnabled,
                    uint64_t seed = 0);
    ~SyncTestBackend() override;

    int DoPoll() override;
    int AddPlayer(const RollbackPlayer& player, int* handle) override;
    int AddLocalInput(int handle, const void* bytes, int size) override;
    int SyncInput(void* values, int size, int* disconnectMask) override;
    int IncrementFrame() override;
    int SetRandomInputs(bool enable) override;
    int BeginGeneration(bool start) override;
    int StartGame() override { return m_start.StartGame(); }
    int SendChat(const char* text, int destination) override { return m_start.SendChat(text, destination); }
    int SetPlayerPrefsFor(const void* bytes, int size, int player) override {
        return m_start.SetPlayerPrefs(bytes, size, player);
    }
    int SetPlayerPrefs(const void* bytes, int size) override { return m_start.SetPlayerPrefs(bytes, size, 0); }
    int GetConfirmedFrame() override;

    bool RollingBack() const { return m_rollingBack; }
    int FrameCount() const { return m_sync.GetFrameCount(); }

private:
    void Verify(int frame);
    void KeepCopyOfLastSave();
    void ReportMismatch(int frame);

    RollbackCallbacks* m_callbacks;
    ConnectStatus m_connectStatus[kRollbackMaxPlayers];
    Sync m_sync;
    int m_numPlayers;
    int m_inputSize;
    int m_lastVerifiedFrame = 0;
    int m_beginFrame = -1;
    bool m_rollingBack = false;
    bool m_randomInputs = true;
    LocalStart m_start;
    std::vector<GameInput> m_currentInputs;
    std::vector<GameInput> m_frameInputs;
    std::vector<GameInput> m_checkInputs;
    int m_recordedFrame = -1;
    uint8_t* m_savedCopy = nullptr;
    int32_t m_savedCopySize = 0;
    int32_t m_savedCopyCapacity = 0;
    uint32_t m_savedCopyChecksum = 0;
    RollbackRandom m_random;
};
