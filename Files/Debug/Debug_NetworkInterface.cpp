/*
 * Passes debug calls on to the installed link service; without one they do nothing, and
 * Debug_BreakLoop answers false. Messages queue here only while a service is set, until
 * Debug_TakeMessages empties the queue.
 */
#include "Files/Debug/Debug_NetworkInterface.h"

#include <cstdarg>
#include <cstdio>

DebuggerStateRecord DebuggerState;
const char* Debug_ErrorText = nullptr;
int Debug_ErrorAnswer = -1;

namespace {
DebugLinkService* s_service = nullptr;
std::vector<DebugMessage> s_messages;
}  // namespace

void Debug_SetLinkService(DebugLinkService* service) {
    s_service = service;
    // Messages still queued go with the service, so one installed later does not receive them.
    if (service == nullptr) s_messages.clear();
}

DebugLinkService* Debug_LinkService() { return s_service; }

void Debug_Tick() {
    if (s_service != nullptr) s_service->Tick();
}

bool Debug_BreakLoop() { return s_service != nullptr && s_service->BreakLoop(); }

void Debug_StartThread() {
    if (s_service != nullptr) s_service->StartThread();
}

void Debug_StopThread() {
    if (s_service != nullptr) s_service->StopThread();
}

void Debug_GameRestarted() {
    if (s_service != nullptr) s_service->GameRestarted();
}

void Debug_AddMessage(uint16_t category, const char* format, ...) {
    // A full queue drops the new message, not the oldest, before any formatting is done.
    if (s_service == nullptr || static_cast<int32_t>(s_messages.size()) >= kDebugMessageLimit) return;
    char text[kDebugMessageTextLimit + 1];
    va_list args;
    va_start(args, format);
    // Longer text is cut to kDebugMessageTextLimit bytes plus the terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (s_messages.capacity() == 0) s_messages.reserve(64);
    s_messages.push_back(DebugMessage{category, text});
}

std::vector<DebugMessage> Debug_TakeMessages() {
    std::vector<DebugMessage> taken;
    // The swap hands over the block too, so the next message reserves afresh.
    taken.swap(s_messages);
    return taken;
}
