#include "Files/Support/Base/Support_Time.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "Files/Run/Run_Main.h"
#include "Files/Win32/Win32_MainWindow.h"
#include "Host/Time/Host_Time.h"
#include "Platform/Thread.h"

namespace {

constexpr int64_t kMaxSleepMicros = 3000000;

struct ClockState {
    std::atomic<bool> initialised{false};
    std::atomic<int64_t> frequency{0};
    std::atomic<int64_t> start{0};
    std::atomic<int64_t> startForRandom{0};
};
ClockState g_clock;

std::atomic<ITimingClock*> g_override{nullptr};
std::atomic<int32_t> g_sleepMargin{10};

struct FrameTimerState {
    std::atomic<double> targetFPS{0.0};
    std::atomic<int64_t> lastFrameTime{0};
    std::atomic<int64_t> measuredFrameTime{0};
};
FrameTimerState g_frameTimer;

int64_t OsTime() {
    if (!g_clock.initialised.load(std::memory_order_acquire)) Timing_Init();
    const int64_t frequency = g_clock.frequency.load(std::memory_order_relaxed);
    const int64_t start = g_clock.start.load(std::memory_order_relaxed);
    if (frequency == 0) return Host_Time_TickMillis() * 1000 - start;
    const int64_t elapsed = Host_Time_Counter() - start;
    // Split to keep elapsed * 1000000 inside 64 bits for long runs at high counter rates.
    return (elapsed / frequency) * 1000000 + (elapsed % frequency) * 1000000 / frequency;
}

void TimerWait(int64_t micros) {
    if (ITimingClock* clock = g_override.load(std::memory_order_acquire)) {
        clock->Wait(micros);
        return;
    }
    Host_Time_SleepMicros(micros);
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

void Timing_SetClock(ITimingClock* clock) { g_override.store(clock, std::memory_order_release); }

int32_t Timing_GetSleepMargin() { return g_sleepMargin.load(std::memory_order_relaxed); }
void Timing_SetSleepMargin(int32_t millis) {
    g_sleepMargin.store(std::clamp(millis, 0, kMaxSleepMargin), std::memory_order_relaxed);
}

void Timing_Sleep(int64_t micros, bool precise) {
    if (micros <= 0) return;
    if (micros > kMaxSleepMicros) micros = kMaxSleepMicros;
    if (!precise) {
        TimerWait(micros);
        return;
    }
    const int64_t t0 = Timing_Time();
    const int64_t deadline = t0 + micros;
    int64_t coarseMillis = (micros - static_cast<int64_t>(Timing_GetSleepMargin()) * 1000) / 1000;
    if (coarseMillis < 0) coarseMillis = 0;
    if (coarseMillis != 0) TimerWait(coarseMillis * 1000);
    // Only the main thread owns the window; a precise sleep elsewhere just spins.
    const bool pump = Thread_IsMain();
    for (;;) {
        if (pump) Win32_PumpMessages();
        const int64_t now = Timing_Time();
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
        const double step = std::trunc(1000000.0 / target);
        // A vanishingly small game speed would make the step overflow; such a frame never ends.
        const double room = static_cast<double>(std::numeric_limits<int64_t>::max()) - static_cast<double>(last);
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
    if (measured < 1) return 30.0;
    return 1000000.0 / static_cast<double>(measured);
}

double FrameTimer_GetTargetFPS() { return g_frameTimer.targetFPS.load(); }
int64_t FrameTimer_GetLastFrameTime() { return g_frameTimer.lastFrameTime.load(); }
int64_t FrameTimer_GetMeasuredFrameTime() { return g_frameTimer.measuredFrameTime.load(); }
