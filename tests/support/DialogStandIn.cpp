/*
 * The test and the Python program talk through files in one folder. The constructor installs the
 * program, WaitForShowing polls for the record that a run leaves and splits it into process id and
 * arguments, and Answer writes the file that lets that run finish. Both sides write under a
 * temporary name and rename, so a file that can be seen is already complete. WaitForEnd and Gone
 * then look at the process itself through its id.
 */
#include "DialogStandIn.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace mbtest {

namespace {

// Each showing claims the first free number, writes "<pid>\0<argument>\0..." into showing-N
// (whole, through a rename) and waits for answer-N: "<code>\n<output>".
constexpr const char* kProgram = R"PY(#!/usr/bin/env python3
import os, signal, sys, time
folder = os.path.dirname(os.path.abspath(__file__))
n = 0
while True:
    try:
        os.close(os.open(os.path.join(folder, "claim-%d" % n), os.O_CREAT | os.O_EXCL | os.O_WRONLY))
        break
    except FileExistsError:
        n += 1
record = "\0".join([str(os.getpid())] + sys.argv[1:]).encode("utf-8", "surrogateescape")
with open(os.path.join(folder, "showing-%d.tmp" % n), "wb") as f:
    f.write(record)
os.replace(os.path.join(folder, "showing-%d.tmp" % n), os.path.join(folder, "showing-%d" % n))
answer = os.path.join(folder, "answer-%d" % n)
deadline = time.monotonic() + 600
while not os.path.exists(answer):
    if time.monotonic() > deadline:
        sys.exit(99)
    time.sleep(0.01)
with open(answer, "rb") as f:
    code, _, output = f.read().partition(b"\n")
sys.stdout.buffer.write(output)
sys.stdout.flush()
code = int(code)
if code < 0:
    os.kill(os.getpid(), -code)
sys.exit(code)
)PY";

// Gives empty text when the file cannot be opened, which WaitForEnd relies on to notice a vanished
// process.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

DialogStandIn::DialogStandIn(const std::string& folder) : m_folder(folder), m_program(folder + "/dialog-stand-in") {
    // The unnamed stream closes at the end of this statement, so the whole program is on disk
    // before it is made executable.
    std::ofstream(m_program, std::ios::binary) << kProgram;
    chmod(m_program.c_str(), 0755);
}

std::optional<DialogStandIn::Showing> DialogStandIn::WaitForShowing(int n, std::chrono::seconds limit) const {
    const std::string path = m_folder + "/showing-" + std::to_string(n);
    const auto until = std::chrono::steady_clock::now() + limit;
    // The file is looked for before the clock, so a showing that is already there is returned even
    // with a limit of zero.
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string record = ReadAll(path);
    Showing showing;
    size_t at = 0;
    // The <= keeps an empty last argument: "12\0a\0" has 5 characters and gives pid 12, then "a",
    // then "" with at equal to 5.
    for (bool first = true; at <= record.size(); first = false) {
        // Without a further separator find returns npos, the largest size_t, and min turns that
        // into the end of the record.
        const size_t end = std::min(record.find('\0', at), record.size());
        const std::string part = record.substr(at, end - at);
        if (first) showing.pid = std::stoi(part);
        else showing.arguments.push_back(part);
        at = end + 1;
    }
    return showing;
}

void DialogStandIn::Answer(int n, const std::string& output, int code) const {
    const std::string path = m_folder + "/answer-" + std::to_string(n);
    std::ofstream(path + ".tmp", std::ios::binary) << code << '\n' << output;
    std::filesystem::rename(path + ".tmp", path);
}

bool DialogStandIn::WaitForEnd(int pid, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The state follows the parenthesised name: 'Z' once ended and not yet reaped.
        const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        // An empty stat means the process entry is gone. The last ')' is searched for because the
        // name may contain one itself: in "7 (a) b) Z" the state stands two characters after the
        // second.
        if (stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z')) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Signal 0 delivers nothing and only checks that the process exists. A failure such as EPERM still
// means that it does, so only ESRCH counts.
bool DialogStandIn::Gone(int pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace mbtest
