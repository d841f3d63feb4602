#include "Platform/Timing.h"

#include <mutex>

#include "Host/Time/Host_Time.h"

namespace {

struct ClockState {
    std::atomic<bool> initialised{false};
    std::atomic<int64_t> frequency{0};
    std::atomic<int64_t> start{0};
    std::atomic<int64_t> startForRandom{0};
};
ClockState g_clock;

std::atomic<ITimingClock*> g_override{nullptr};

int64_t OsTime() {
    if (!g_clock.initialised.load(std::memory_order_acquire)) Timing_Init();
    const int64_t frequency = g_clock.frequency.load(std::memory_order_relaxed);
    const int64_t start = g_clock.start.load(std::memory_order_relaxed);
    if (frequency == 0) return Host_Time_TickMillis() * 1000 - start;
    const int64_t elapsed = Host_Time_Counter() - start;
    // A nanosecond counter (the usual one) needs one division by a constant: the profiler reads
    // the clock three times per scope.
    if (frequency == 1000000000) return elapsed / 1000;
    // Split to keep elapsed * 1000000 inside 64 bits for long runs at high counter rates.
    return (elapsed / frequency) * 1000000 + (elapsed % frequency) * 1000000 / frequency;
}

}  // namespace

void Timing_Init() {
    // Once only: a second start would move the clock back under every thread that reads it.
    static std::once_flag once;
    std::call_once(once, [] {
        const int64_t frequency = Host_Time_Frequency();
        const int64_t start = frequency != 0 ? Host_Time_Counter() : Host_Time_TickMillis() * 1000;
        g_clock.frequency.store(frequency, std::memory_order_relaxed);
        g_clock.start.store(start, std::memory_order_relaxed);
        g_clock.startForRandom.store(start, std::memory_order_relaxed);
        g_clock.initialised.store(true, std::memory_order_release);
    });
}

int64_t Timing_Time() {
    if (ITimingClock* clock = g_override.load(std::memory_order_acquire)) return clock->Now();
    return OsTime();
}

int64_t Timing_StartCounter() {
    if (!g_clock.initialised.load(std::memory_order_acquire)) Timing_Init();
    return g_clock.startForRandom.load(std::memory_order_relaxed);
}

void Timing_TimerWait(int64_t micros) {
    if (ITimingClock* clock = g_override.load(std::memory_order_acquire)) {
        clock->Wait(micros);
        return;
    }
    Host_Time_SleepMicros(micros);
}

void Timing_SetClock(ITimingClock* clock) { g_override.store(clock, std::memory_order_release); }
