#include "Host/Time/Host_Cycles.h"

#include <ctime>
#include <mutex>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace host_cycles_detail {
std::atomic<bool> g_timeStampCounter{false};
}

namespace {

// A counter that keeps its rate whatever the core's frequency or sleep state, and that every
// core shares (the processor says so in its "invariant" bit).
bool InvariantTimeStampCounter() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0x80000000u, &eax, &ebx, &ecx, &edx) == 0 || eax < 0x80000007u) return false;
    if (__get_cpuid(0x80000007u, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (edx & (1u << 8)) != 0;
#else
    return false;
#endif
}

double MeasureTimeStampRate() {
#if defined(__x86_64__) || defined(__i386__)
    // 5 ms against the monotonic clock: the error of a reading or two is a few parts in a million.
    constexpr uint64_t kSpan = 5000000;
    const uint64_t start = Host_Cycles_Monotonic();
    const uint64_t ticks0 = __rdtsc();
    uint64_t now = start;
    while (now - start < kSpan) now = Host_Cycles_Monotonic();
    const uint64_t ticks1 = __rdtsc();
    if (ticks1 <= ticks0 || now <= start) return 0.0;
    return static_cast<double>(ticks1 - ticks0) * 1e9 / static_cast<double>(now - start);
#else
    return 0.0;
#endif
}

}  // namespace

uint64_t Host_Cycles_Monotonic() {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

double Host_Cycles_Rate() {
    static std::once_flag once;
    static double rate = 1e9;
    std::call_once(once, [] {
        if (!InvariantTimeStampCounter()) return;
        const double measured = MeasureTimeStampRate();
        if (measured < 1e6) return;  // nothing sensible: stay on the monotonic clock
        rate = measured;
        host_cycles_detail::g_timeStampCounter.store(true, std::memory_order_relaxed);
    });
    return rate;
}
