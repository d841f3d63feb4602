/*
 * Starts a second process from this runner's own executable and holds the calling thread until
 * that process has taken over or failed to. Runner_Relaunch works out the folder and the
 * arguments, names the shared block in the environment just for the spawn, and passes the child's
 * pid with the earlier present count to Runner_AwaitNewRunner. That wait polls for the child's end
 * and, when the block is shared, for a change of the count. Its answer goes back to the caller
 * unchanged, and nothing here ends this process.
 */
#include "Files/Run/World/Run_Relaunch.h"

#include <chrono>
#include <thread>

#include "Files/Base/Console.h"
#include "Files/Run/World/Run_SharedRunnerBlock.h"
#include "Host/Process/Host_Process.h"

namespace {

// Without a shared block: a new runner that cannot load its game ends within this time; one
// that is still running then has taken over.
constexpr auto kStartWatch = std::chrono::milliseconds(1000);

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Walks the text once, with inArgument telling an empty quoted argument from a mere gap: -game "my
// game" "" gives -game, my game and an empty string. Quotes may open inside a word, so a"b c"d
// becomes ab cd. An unclosed quote takes the rest of the text, blanks included.
std::vector<std::string> Runner_SplitLaunchParameters(const std::string& parameters) {
    std::vector<std::string> out;
    std::string current;
    bool inArgument = false, quoted = false;
    for (char c : parameters) {
        if (c == '"') {
            quoted = !quoted;
            inArgument = true;
        } else if (IsBlank(c) && !quoted) {
            if (inArgument) out.push_back(current);
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument) out.push_back(current);
    return out;
}

// The given folder is appended even when it starts with a slash: /opt/run with /data gives
// /opt/run/data, and /opt/run/ with /data gives the same.
std::string Runner_RelaunchFolder(const std::string& current, const std::string& workingDirectory) {
    if (workingDirectory.empty()) return current;
    if (current.empty()) return workingDirectory;
    const bool slashBefore = current.back() == '/', slashAfter = workingDirectory.front() == '/';
    if (slashBefore && slashAfter) return current + workingDirectory.substr(1);
    return slashBefore || slashAfter ? current + workingDirectory : current + "/" + workingDirectory;
}

bool Runner_AwaitNewRunner(int pid, int32_t presentsBefore, int frameWaitMs) {
    const bool shared = SharedRunnerBlock_Available();
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + (shared ? std::chrono::milliseconds(frameWaitMs) : kStartWatch);
    int code = 0;
    while (std::chrono::steady_clock::now() < until) {
        // A failing child (its game does not load, it crashes) must not keep this one waiting.
        if (Host_Process_ChildEnded(pid, &code)) {
            if (code == 0) return true;
            MainLogConsole.Output("game_change: the new runner ended with exit code %d; the game goes on here\n", code);
            return false;
        }
        // A test for any difference still holds when the count wraps around. It cannot tell who
        // presented, so this process must not count presents during the wait.
        if (shared && SharedRunnerBlock_PresentCount() != presentsBefore) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!shared) return true;
    MainLogConsole.Output("game_change: the new runner showed no frame within %d ms; the game goes on here\n",
                          frameWaitMs);
    return false;
}

bool Runner_Relaunch(const char* parameters, const char* workingDirectory,
                     void (*leaveFullscreen)(SharedRunnerBlock& block)) {
    const std::string executable = Host_Process_ExecutablePath();
    if (executable.empty()) {
        MainLogConsole.Output("game_change: the runner's own executable cannot be found\n");
        return false;
    }
    const std::string folder =
        Runner_RelaunchFolder(Host_Process_CurrentDirectory(), workingDirectory ? workingDirectory : "");
    MainLogConsole.Output("Setting workingdir to %s\n", folder.c_str());
    std::vector<std::string> arguments = {executable};
    for (std::string& a : Runner_SplitLaunchParameters(parameters ? parameters : "")) arguments.push_back(std::move(a));
    SharedRunnerBlock_ExportHandle();
    // Read before the spawn: a count taken afterwards could already include the child's first
    // frame, and the wait would then miss it.
    const int32_t presentsBefore = SharedRunnerBlock_PresentCount();
    int error = 0;
    const int pid = Host_Process_Spawn(executable, arguments, folder, &error);
    // Only this child is handed the block; a later start names it again.
    SharedRunnerBlock_ClearHandle();
    if (pid < 0) {
        MainLogConsole.Output("CreateProcess() failed with error code: 0x%x\n", static_cast<unsigned>(error));
        return false;
    }
    SharedRunnerBlock& block = SharedRunnerBlock_Get();
    // Holds the child's process id here. Without shared memory it lands in this process's private
    // block, where the child cannot see it.
    block.threadId = static_cast<uint32_t>(pid);
    if (block.fullscreen != 0 && block.borderlessFullscreen == 0) {
        MainLogConsole.Output("WARNING: game_change() called while in full-screen mode! This will not transition cleanly "
                              "due to mode switching. Use of windowed/borderless full-screen is suggested instead.\n");
        // The mode must be free for the new runner to take.
        if (leaveFullscreen != nullptr) leaveFullscreen(block);
    }
    return Runner_AwaitNewRunner(pid, presentsBefore, kRelaunchFrameWaitMs);
}
