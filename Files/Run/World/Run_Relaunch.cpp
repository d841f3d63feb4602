#include "Files/Run/World/Run_Relaunch.h"

#include <chrono>
#include <thread>

#include "Files/Base/Console.h"
#include "Host/Process/Host_Process.h"

namespace {

// A new runner that cannot load its game ends within this time; one that is still running then
// has taken over.
constexpr auto kStartWatch = std::chrono::milliseconds(1000);

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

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

std::string Runner_RelaunchFolder(const std::string& current, const std::string& workingDirectory) {
    if (workingDirectory.empty()) return current;
    if (current.empty()) return workingDirectory;
    const bool slashBefore = current.back() == '/', slashAfter = workingDirectory.front() == '/';
    if (slashBefore && slashAfter) return current + workingDirectory.substr(1);
    return slashBefore || slashAfter ? current + workingDirectory : current + "/" + workingDirectory;
}

bool Runner_Relaunch(const char* parameters, const char* workingDirectory) {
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
    int error = 0;
    const int pid = Host_Process_Spawn(executable, arguments, folder, &error);
    if (pid < 0) {
        MainLogConsole.Output("CreateProcess() failed with error code: 0x%x\n", static_cast<unsigned>(error));
        return false;
    }
    // A runner that ends at once with a failure (its game does not load) would leave nothing
    // running: this game then goes on.
    const auto until = std::chrono::steady_clock::now() + kStartWatch;
    int code = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (Host_Process_ChildEnded(pid, &code)) {
            if (code == 0) return true;
            MainLogConsole.Output("game_change: the new runner ended at once with exit code %d\n", code);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
