// A counter for timing short spans cheaply: the processor's time-stamp counter where it ticks at
// one constant rate on every core and through sleep states, else the monotonic clock in
// nanoseconds. Reading the time-stamp counter costs a fraction of a clock_gettime.
#pragma once

#include <atomic>
#include <cstdint>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

// Counts per second of Host_Cycles_Read. The first call chooses the source and, for the
// time-stamp counter, measures its rate against the monotonic clock for a few milliseconds.
double Host_Cycles_Rate();

// The monotonic clock in nanoseconds: the counter without a usable time-stamp counter.
uint64_t Host_Cycles_Monotonic();

namespace host_cycles_detail {
extern std::atomic<bool> g_timeStampCounter;
}

// The counter; its values mean something once Host_Cycles_Rate has been called.
inline uint64_t Host_Cycles_Read() {
#if defined(__x86_64__) || defined(__i386__)
    if (host_cycles_detail::g_timeStampCounter.load(std::memory_order_relaxed)) return __rdtsc();
#endif
    return Host_Cycles_Monotonic();
}
