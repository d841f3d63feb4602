// The start of a session without peers (single player and sync test): the running event, the
// manual start, player preferences and chat, all answered at once by events of the session itself.
#pragma once

#include "Files/Rollback/Lib/RollbackSession.h"

class LocalStart {
public:
    LocalStart(RollbackCallbacks* callbacks, bool waitForStart, bool prefsEnabled)
        : m_callbacks(callbacks), m_waitForStart(waitForStart), m_prefsEnabled(prefsEnabled) {}

    bool Running() const { return m_running; }
    // Sends the running event once, as soon as no start is awaited or the game was started.
    void Poll();
    int StartGame();
    int SendChat(const char* text, int destination);
    int SetPlayerPrefs(const void* bytes, int size, int player);

private:
    RollbackCallbacks* m_callbacks;
    bool m_waitForStart;
    bool m_prefsEnabled;
    bool m_running = false;
    bool m_started = false;
    bool m_prefsSent = false;
};
