/*
 * Sleeps the calling thread and keeps the frame clock. With a positive target rate, a tick
 * advances the clock by a nominal step from the last frame time without reading real time;
 * otherwise it takes the current time and the rate comes from the measured gap. Each field is
 * atomic on its own, so a reader on another thread may see values from two different ticks.
 */
#include "Files/Support/Base/Support_Time.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "Platform/Thread.h"

namespace {

constexpr int64_t kMaxSleepMicros = 3000000;

std::atomic<int32_t> g_sleepMargin{10};

struct FrameTimerState {
    std::atomic<double> targetFPS{0.0};
    std::atomic<int64_t> lastFrameTime{0};
    std::atomic<int64_t> measuredFrameTime{0};
};
FrameTimerState g_frameTimer;

}  // namespace

int32_t Timing_GetSleepMargin() { return g_sleepMargin.load(std::memory_order_relaxed); }
void Timing_SetSleepMargin(int32_t millis) {
    g_sleepMargin.store(std::clamp(millis, 0, kMaxSleepMargin), std::memory_order_relaxed);
}

void Timing_Sleep(int64_t micros, bool precise, void (*pump)()) {
    if (micros <= 0) return;
    if (micros > kMaxSleepMicros) micros = kMaxSleepMicros;
    if (!precise) {
        Timing_TimerWait(micros);
        return;
    }
    const int64_t t0 = Timing_Time();
    const int64_t deadline = t0 + micros;
    // With a margin of 10, a sleep of 16000 micros waits 6 ms on the timer and spins for the rest;
    // one of 5000 gives -5, raised to 0, and spins throughout.
    int64_t coarseMillis = (micros - static_cast<int64_t>(Timing_GetSleepMargin()) * 1000) / 1000;
    if (coarseMillis < 0) coarseMillis = 0;
    if (coarseMillis != 0) Timing_TimerWait(coarseMillis * 1000);
    // Only the main thread owns the window; a precise sleep elsewhere just spins.
    if (!Thread_IsMain()) pump = nullptr;
    for (;;) {
        if (pump != nullptr) pump();
        const int64_t now = Timing_Time();
        // A clock that steps back behind the start ends the sleep, as the deadline could otherwise
        // be far away.
        if (now >= deadline || now < t0) break;
    }
}

void FrameTimer_Reset() {
    g_frameTimer.measuredFrameTime.store(0);
    g_frameTimer.lastFrameTime.store(g_frameTimer.targetFPS.load() > 0.0 ? Timing_Time() : 0);
}

void FrameTimer_SetTargetFPS(double fps) {
    g_frameTimer.targetFPS.store(fps);
    FrameTimer_Reset();
}

void FrameTimer_Tick() {
    const double target = g_frameTimer.targetFPS.load();
    const int64_t last = g_frameTimer.lastFrameTime.load();
    int64_t next;
    if (target > 0.0) {
        // The fraction of a microsecond is dropped: 60 frames a second give a step of 16666.
        const double step = std::trunc(1000000.0 / target);
        // A vanishingly small game speed would make the step overflow; such a frame never ends.
        const double room = static_cast<double>(std::numeric_limits<int64_t>::max()) - static_cast<double>(last);
        // The test is made in double because casting a value beyond the int64 range is undefined.
        next = step >= room ? std::numeric_limits<int64_t>::max() : last + static_cast<int64_t>(step);
    } else {
        next = Timing_Time();
    }
    g_frameTimer.measuredFrameTime.store(next - last);
    g_frameTimer.lastFrameTime.store(next);
}

double FrameTimer_GetFPS() {
    const double target = g_frameTimer.targetFPS.load();
    if (target > 0.0) return target;
    const int64_t measured = g_frameTimer.measuredFrameTime.load();
    // Before the first tick the measured time is 0, which must not become a divisor.
    if (measured < 1) return 30.0;
    return 1000000.0 / static_cast<double>(measured);
}

double FrameTimer_GetTargetFPS() { return g_frameTimer.targetFPS.load(); }
int64_t FrameTimer_GetLastFrameTime() { return g_frameTimer.lastFrameTime.load(); }
int64_t FrameTimer_GetMeasuredFrameTime() { return g_frameTimer.measuredFrameTime.load(); }
