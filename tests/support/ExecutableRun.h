// A game image played by the real runner executable in a process of its own, as a user starts it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FileSandbox.h"

namespace mbtest {

struct ExecutableRun {
    bool exited = false;  // ended by itself rather than by a signal
    int exitCode = -1;
    std::vector<std::string> said;  // the "> " lines of show_debug_message, in order
    std::string other;              // every other line of its output
};

// Writes the image as "data.win" in the sandbox's game folder and plays it with the runner at
// runnerPath (at most 120 seconds: a limit for liveness only, far above what a loaded machine
// takes). environment: "NAME=value ..." set for that process only; arguments: more options after
// "-game <file>".
ExecutableRun RunGameImage(const std::string& runnerPath, const FileSandbox& box, const std::vector<uint8_t>& image,
                           const std::string& environment = "", const std::vector<std::string>& arguments = {});

}  // namespace mbtest
