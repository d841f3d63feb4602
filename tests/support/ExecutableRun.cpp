/*
 * Saves the image, starts the runner through a shell pipe and sorts its output line by line until
 * the pipe closes, then takes the exit status from pclose.
 */
#include "ExecutableRun.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>

namespace mbtest {

ExecutableRun RunGameImage(const std::string& runnerPath, const FileSandbox& box, const std::vector<uint8_t>& image,
                           const std::string& environment, const std::vector<std::string>& arguments) {
    ExecutableRun run;
    const std::string path = box.Game() + "data.win";
    {
        // The inner block closes the stream, so the image is fully written before the runner opens
        // it.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    std::string options;
    for (const std::string& a : arguments) options += " '" + a + "'";
    // Error output is merged into the same pipe; when the time runs out, timeout ends the runner
    // and reports exit code 124.
    const std::string command = environment + " timeout 120 '" + runnerPath + "' -game '" + path + "'" + options + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    // With no process started, the result keeps its defaults: exited false and exitCode -1.
    if (pipe == nullptr) return run;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.rfind("> ", 0) == 0)
            run.said.push_back(text);
        else
            run.other += text + "\n";
    }
    const int status = ::pclose(pipe);
    run.exited = WIFEXITED(status);
    run.exitCode = run.exited ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace mbtest
