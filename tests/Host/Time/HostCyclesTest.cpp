// The fast counter that the profiler times its scopes with: its rate turns its counts into the
// time that the monotonic clock saw pass around them.
#include <gtest/gtest.h>

#include "Host/Time/Host_Cycles.h"
#include "Host/Time/Host_Time.h"

namespace {

TEST(HostCycles, CountsTheTimeTheMonotonicClockSeesPass) {
    const double rate = Host_Cycles_Rate();
    ASSERT_GE(rate, 1e6) << "counts per second";
    EXPECT_EQ(Host_Cycles_Rate(), rate) << "measured once";
    for (const int64_t sleep : {0, 2000, 30000}) {
        // The counter's span lies inside the outer readings of the clock and holds the inner ones.
        const uint64_t outerStart = Host_Cycles_Monotonic();
        const uint64_t start = Host_Cycles_Read();
        const uint64_t innerStart = Host_Cycles_Monotonic();
        Host_Time_SleepMicros(sleep);
        const uint64_t innerEnd = Host_Cycles_Monotonic();
        const uint64_t end = Host_Cycles_Read();
        const uint64_t outerEnd = Host_Cycles_Monotonic();
        ASSERT_GE(end, start);
        const double seconds = static_cast<double>(end - start) / rate;
        // (A rate measured over 5 ms is good to far better than 1%; the clock reads to 1 ns.)
        EXPECT_GE(seconds, static_cast<double>(innerEnd - innerStart) * 1e-9 * 0.99 - 1e-6) << sleep;
        EXPECT_LE(seconds, static_cast<double>(outerEnd - outerStart) * 1e-9 * 1.01 + 1e-6) << sleep;
        EXPECT_GE(static_cast<double>(innerEnd - innerStart) * 1e-9, static_cast<double>(sleep) * 1e-6) << sleep;
    }
}

}  // namespace
