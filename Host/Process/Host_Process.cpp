/*
 * Wraps Linux process calls in plain functions. Two pairs depend on order: a child started by the
 * spawn call is collected by the ended check, and removing the crash handler restores the actions
 * that installing it saved. Those actions and the installed flag are the only state kept here.
 */
#include "Host/Process/Host_Process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

// SIGABRT too: a failed check of a library, or an exception that nothing caught, ends there.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kCrashSignalCount = sizeof kCrashSignals / sizeof kCrashSignals[0];
// Slot i holds the earlier action of kCrashSignals[i]; both loops below rely on that pairing.
struct sigaction g_previousHandlers[kCrashSignalCount];
bool g_crashHandlerInstalled = false;

}  // namespace

int Host_Process_Id() { return static_cast<int>(getpid()); }

const char* Host_Process_GetEnv(const char* name) { return name != nullptr ? std::getenv(name) : nullptr; }

void Host_Process_SetEnv(const char* name, const char* value) { ::setenv(name, value, 1); }

void Host_Process_UnsetEnv(const char* name) { ::unsetenv(name); }

std::string Host_Process_ExecutablePath() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // readlink writes no terminating zero, so its count gives the length.
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string Host_Process_CurrentDirectory() {
    char buffer[4096];
    return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

int Host_Process_Spawn(const std::string& path, const std::vector<std::string>& arguments, const std::string& folder,
                       int* error) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    if (argv.empty()) argv.push_back(const_cast<char*>(path.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The folder change happens in the child and leaves this process's own folder alone.
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = -1;
    // posix_spawn returns the error number itself, 0 on success, so errno is not read.
    const int failure = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error) *error = failure;
    return failure == 0 ? static_cast<int>(pid) : -1;
}

bool Host_Process_ChildEnded(int pid, int* exitCode) {
    int status = 0;
    // waitpid takes 0 and negative ids as process groups or any child, so they are turned away
    // first. Success collects the child, after which the pid no longer names it.
    if (pid <= 0 || ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG) != pid) return false;
    // Exit code 3 gives 3; an end by SIGKILL (9) gives 137.
    if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

bool Host_Process_IsTraced() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return false;
    char line[256];
    bool traced = false;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            // atoi skips the tab after the colon; 0 means no tracer.
            traced = std::atoi(line + 10) != 0;
            break;
        }
    }
    std::fclose(status);
    return traced;
}

void Host_Process_BreakIntoDebugger() { raise(SIGTRAP); }

void Host_Process_InstallCrashHandler(HostCrashHandler handler) {
    // A second install would save our own handler as the previous one, and removal could not bring
    // back the original.
    if (g_crashHandlerInstalled || handler == nullptr) return;
    for (size_t i = 0; i < kCrashSignalCount; ++i) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        // The default action returns as the handler is entered, so a repeat of the signal ends the
        // process instead of looping.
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
