// A stand-in for the dialog program (zenity): a small Python program that the runner starts in
// its place, which records each showing (its process id and arguments) in its folder and ends
// only when the test answers it, printing what the test gives. Tests thus hold a dialog open as
// long as they like, without a display or zenity.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace mbtest {

class DialogStandIn {
public:
    struct Showing {
        int pid = -1;
        std::vector<std::string> arguments;  // after the program's name
    };

    // Writes the program into FOLDER (which must exist).
    explicit DialogStandIn(const std::string& folder);
    const std::string& Program() const { return m_program; }

    // Waits at most LIMIT for showing N (from 0, in the order they started); none after it.
    std::optional<Showing> WaitForShowing(int n, std::chrono::seconds limit) const;
    // Lets showing N end (also before it started): it prints OUTPUT and exits with CODE, or with
    // CODE below 0 kills itself with that signal after printing.
    void Answer(int n, const std::string& output, int code) const;

    // Waits at most LIMIT until the process has ended (reaped or not); false after it.
    static bool WaitForEnd(int pid, std::chrono::seconds limit);
    // Whether no process of that id is left, not even one ended and waiting to be reaped.
    static bool Gone(int pid);

private:
    std::string m_folder;
    std::string m_program;
};

}  // namespace mbtest
