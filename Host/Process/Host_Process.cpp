#include "Host/Process/Host_Process.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr size_t kCrashSignalCount = sizeof kCrashSignals / sizeof kCrashSignals[0];
struct sigaction g_previousHandlers[kCrashSignalCount];
bool g_crashHandlerInstalled = false;

}  // namespace

int Host_Process_Id() { return static_cast<int>(getpid()); }

std::string Host_Process_ExecutablePath() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

bool Host_Process_IsTraced() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return false;
    char line[256];
    bool traced = false;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            traced = std::atoi(line + 10) != 0;
            break;
        }
    }
    std::fclose(status);
    return traced;
}

void Host_Process_BreakIntoDebugger() { raise(SIGTRAP); }

void Host_Process_InstallCrashHandler(HostCrashHandler handler) {
    if (g_crashHandlerInstalled || handler == nullptr) return;
    for (size_t i = 0; i < kCrashSignalCount; ++i) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        sigaction(kCrashSignals[i], &action, &g_previousHandlers[i]);
    }
    g_crashHandlerInstalled = true;
}

void Host_Process_RemoveCrashHandler() {
    if (!g_crashHandlerInstalled) return;
    for (size_t i = 0; i < kCrashSignalCount; ++i) sigaction(kCrashSignals[i], &g_previousHandlers[i], nullptr);
    g_crashHandlerInstalled = false;
}

void Host_Process_WriteRaw(const char* text) {
    const size_t n = std::strlen(text);
    ssize_t ignored = write(STDOUT_FILENO, text, n);
    (void)ignored;
}

void Host_Process_ExitNow(int code) { _exit(code); }
