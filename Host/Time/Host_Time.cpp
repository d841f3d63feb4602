/*
 * Reads the system clocks as plain integers and sleeps for a given number of microseconds. The
 * counter and its frequency test the same monotonic clock, so both give 0 when it fails, while the
 * millisecond tick tries a coarse clock and then the real-time one.
 */
#include "Host/Time/Host_Time.h"

#include <cerrno>
#include <ctime>

namespace {
bool ReadMonotonic(timespec& ts) { return clock_gettime(CLOCK_MONOTONIC, &ts) == 0; }
}  // namespace

int64_t Host_Time_Counter() {
    timespec ts;
    if (!ReadMonotonic(ts)) return 0;
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int64_t Host_Time_Frequency() {
    timespec ts;
    return ReadMonotonic(ts) ? 1000000000LL : 0;
}

int64_t Host_Time_TickMillis() {
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0 && clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
    return static_cast<int64_t>(ts.tv_sec) * 1000LL + ts.tv_nsec / 1000000;
}

void Host_Time_SleepMicros(int64_t micros) {
    if (micros <= 0) return;
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        // No monotonic clock: a relative sleep, resumed with what is left after interruptions.
        timespec req{static_cast<time_t>(micros / 1000000), static_cast<long>((micros % 1000000) * 1000)};
        timespec rem;
        while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
        return;
    }
    // An absolute deadline keeps signal interruptions from stretching the sleep.
    timespec deadline = now;
    deadline.tv_sec += static_cast<time_t>(micros / 1000000);
    deadline.tv_nsec += static_cast<long>((micros % 1000000) * 1000);
    // Both parts are below one second, so one carry is enough: 0.7 s plus 1500000 microseconds
    // gives 1 s and 1200000000 ns, which becomes 2 s and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        deadline.tv_sec += 1;
    }
    // The error comes back as the return value, not in errno, and the unchanged deadline can be
    // passed again after each interruption.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}
