/*
 * Answers the start calls of a session from local flags and hands the results straight back
 * through the callbacks. Poll reports running once; with preferences enabled, SetPlayerPrefs has
 * to succeed before StartGame is accepted, and StartGame before Poll reports.
 */
#include "Files/Rollback/Lib/Backends/LocalStart.h"

#include <cstring>

void LocalStart::Poll() {
    if (m_running) return;
    if ((m_waitForStart || m_prefsEnabled) && !m_started) return;
    // Set before the callback, so that a Poll made from inside OnEvent returns at once and cannot
    // report running twice.
    m_running = true;
    m_callbacks->OnEvent(RollbackEvent(kRollbackEventRunning));
}

int LocalStart::StartGame() {
    if (m_prefsEnabled && !m_prefsSent) return kRollbackInvalidRequest;
    m_started = true;
    return kRollbackOk;
}

int LocalStart::SendChat(const char* text, int destination) {
    RollbackEvent event(kRollbackEventChat);
    event.u.chat.source = 0;
    event.u.chat.destination = destination;
    RollbackEvent_CopyText(event.u.chat.text, sizeof event.u.chat.text, text, 127);
    m_callbacks->OnEvent(event);
    return kRollbackOk;
}

int LocalStart::SetPlayerPrefs(const void* bytes, int size, int player) {
    if (!m_prefsEnabled || m_running || size < 0 || (size > 0 && bytes == nullptr)) return kRollbackInvalidRequest;
    if (size > kRollbackMaxPrefsBytes) return kRollbackPrefsTooLong;
    RollbackEvent event(kRollbackEventPlayerPrefs);
    event.u.prefs.player = player;
    event.u.prefs.size = size;
    if (size > 0) std::memcpy(event.u.prefs.data, bytes, static_cast<size_t>(size));
    m_callbacks->OnEvent(event);
    m_prefsSent = true;
    return kRollbackOk;
}
