// The session of one player without any network: inputs go straight to the game.
#pragma once

#include "Files/Rollback/Lib/Backends/LocalStart.h"
#include "Files/Rollback/Lib/GameInput.h"
#include "Files/Rollback/Lib/RollbackSession.h"

class LocalBackend final : public RollbackSession {
public:
    LocalBackend(RollbackCallbacks* callbacks, bool waitForStart, bool prefsEnabled);

    int DoPoll() override;
    int AddPlayer(const RollbackPlayer& player, int* handle) override;
    // Several inputs in one frame combine their bits. At most 30 bytes.
    int AddLocalInput(int handle, const void* bytes, int size) override;
    int SyncInput(void* values, int size, int* disconnectMask) override;
    int IncrementFrame() override;
    int BeginGeneration(bool start) override { return kRollbackOk; }
    int StartGame() override { return m_start.StartGame(); }
    int SendChat(const char* text, int destination) override { return m_start.SendChat(text, destination); }
    int SetPlayerPrefs(const void* bytes, int size) override { return m_start.SetPlayerPrefs(bytes, size, 0); }
    int GetConfirmedFrame() override { return m_frame; }

private:
    LocalStart m_start;
    int m_frame = -1;
    uint8_t m_input[kGameInputMaxBytes] = {};
};
