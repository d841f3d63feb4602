// A private folder tree for file tests: a save area (through $XDG_DATA_HOME), a temporary
// folder ($TMPDIR), a game directory and a working directory, all removed afterwards. The
// real home directory is never touched.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/Paths.h"

namespace mbtest {

// The constructor builds a fresh tree and points the environment variables, the working directory
// and the game's paths into it; the destructor puts the environment and working directory back,
// resets the game's name and directory, and deletes the tree. These settings belong to the whole
// process, so code under test picks them up without being told. LogCapture is separate: it
// registers a callback that appends each logged line to one shared list, which Contains searches
// under the same lock.
class FileSandbox {
public:
    explicit FileSandbox(const char* gameName = "TestGame") {
        const char* base = std::getenv("TMPDIR");
        // A relative TMPDIR is passed over for /tmp, since root must still be valid after the
        // chdir below.
        std::string pattern = std::string(base && base[0] == '/' ? base : "/tmp") + "/mbfiles.XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable buffer with its own
        // terminating zero.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        root = mkdtemp(buffer.data());
        // Both variables must be remembered before the setenv calls, or the destructor would
        // restore the sandbox's own paths.
        Remember("XDG_DATA_HOME");
        Remember("TMPDIR");
        std::filesystem::create_directories(root + "/data");
        std::filesystem::create_directories(root + "/tmp");
        std::filesystem::create_directories(root + "/game");
        std::filesystem::create_directories(root + "/work");
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("TMPDIR", (root + "/tmp").c_str(), 1);
        char cwd[4096];
        oldCwd = getcwd(cwd, sizeof cwd) ? cwd : "/";
        // Going on after a failure would let relative paths in a test reach the caller's real
        // directory.
        if (chdir((root + "/work").c_str()) != 0) std::abort();
        Game_SetName(gameName);
        Game_SetDirectory((root + "/game").c_str());
        Game_SetFileDirectory(nullptr);
    }

    ~FileSandbox() {
        // Leaves the tree before it is deleted, so the process does not stay in a removed
        // directory.
        if (chdir(oldCwd.c_str()) != 0) std::abort();
        for (auto& [name, value] : saved) {
            // A variable that was unset is removed again, not set to empty text, which getenv
            // would report differently.
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        Game_SetName("");
        Game_SetDirectory(nullptr);
        std::error_code ignored;
        // A test may have taken away rights on the root folder, which would block the removal. The
        // error code overloads keep filesystem errors from being thrown out of the destructor.
        std::filesystem::permissions(root, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(root, ignored);
    }

    std::string Save() const { return root + "/data/TestGame/"; }
    std::string Game() const { return root + "/game/"; }
    std::string Work() const { return root + "/work/"; }
    std::string Temp() const { return root + "/tmp/"; }

    static void Write(const std::string& path, const std::string& content) {
        // Creates missing parent folders first, because opening an ofstream does not.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    // A missing file reads as empty text, just like an empty one.
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string root;

private:
    void Remember(const char* name) {
        const char* value = std::getenv(name);
        // The value is copied at once, since a later setenv may invalidate the pointer that getenv
        // returned.
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::string oldCwd;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// Collects every logged line while it lives.
class LogCapture {
public:
    // The list outlives each capture, so lines from an earlier one are dropped here.
    LogCapture() { Console_SetLogCallback(&LogCapture::Take); Lines().clear(); }
    ~LogCapture() { Console_SetLogCallback(nullptr); }
    bool Contains(const std::string& text) const {
        std::lock_guard<std::mutex> hold(Lock());
        for (const std::string& line : Lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    // Static because the callback is a plain function with no object to store into; all captures
    // therefore share this list.
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }

private:
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    static void Take(const char* line) {
        // Keeps a line logged on another thread from changing the list while Contains walks
        // through it.
        std::lock_guard<std::mutex> hold(Lock());
        Lines().emplace_back(line);
    }
};

}  // namespace mbtest
