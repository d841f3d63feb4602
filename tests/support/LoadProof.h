// Measures that a loaded machine (two cores, a parallel test run) cannot break. Waits for what
// other threads and processes do have a limit for liveness only, far above what such a machine
// takes, so that a test fails on an event that never comes, never on a slow one; the cost of
// work is measured in the processor time it takes, which load does not stretch.
#pragma once

#include <time.h>

#include <chrono>
#include <thread>

namespace mbtest {

constexpr std::chrono::seconds kLiveness{120};

// Polls `done` (every `step`) until it holds or the limit passes; whether it held.
template <class Done>
bool WaitUntil(Done done, std::chrono::milliseconds limit = kLiveness,
               std::chrono::microseconds step = std::chrono::milliseconds(1)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return done();
        std::this_thread::sleep_for(step);
    }
    return true;
}

// Whether the job workers have nothing queued and nothing running.
bool WorkersIdle();
// Waits until they have; whether they came to rest.
inline bool WaitForIdleWorkers() { return WaitUntil(WorkersIdle); }

// The processor time the calling thread has taken, in seconds.
inline double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace mbtest
