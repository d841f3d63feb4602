// A Python program of the rollback tests (peers/*.py), started for one test; it prints
// "port N" when it listens, and is killed with the object.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace rbtest {

class PythonPeer {
public:
    // Runs peers/<script> with the arguments.
    PythonPeer(const std::string& script, std::vector<std::string> arguments) {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        arguments.insert(arguments.begin(), {"python3", std::string(MB_ROLLBACK_TEST_DIR) + "/peers/" + script});
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        int spawned = posix_spawnp(&m_pid, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (spawned != 0) {
            m_pid = -1;
            close(out[0]);
            return;
        }
        m_out = out[0];
        std::string line = ReadLine(30000);
        if (line.rfind("port ", 0) == 0) m_port = std::atoi(line.c_str() + 5);
    }
    ~PythonPeer() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
        if (m_out >= 0) close(m_out);
    }
    PythonPeer(const PythonPeer&) = delete;
    PythonPeer& operator=(const PythonPeer&) = delete;

    int Port() const { return m_port; }
    // The next line of its output, or empty when none came within the time.
    std::string ReadLine(int timeoutMs) {
        std::string line;
        char c;
        while (true) {
            pollfd entry{m_out, POLLIN, 0};
            if (poll(&entry, 1, timeoutMs) <= 0) return line;
            if (read(m_out, &c, 1) != 1) return line;
            if (c == '\n') return line;
            line += c;
        }
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_port = 0;
};

}  // namespace rbtest
