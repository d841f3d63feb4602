// Keeps the runner's log off standard output (where a benchmark's report and its tool lines go)
// while it lives.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

class QuietOutput {
public:
    QuietOutput() {
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::close(null);
        }
    }
    ~QuietOutput() {
        std::fflush(stdout);
        if (m_saved >= 0) {
            ::dup2(m_saved, STDOUT_FILENO);
            ::close(m_saved);
        }
    }
    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;

private:
    int m_saved = -1;
};
