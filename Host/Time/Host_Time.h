// The OS clock and sleep behind the runner's timing.
#pragma once

#include <cstdint>

// Monotonic counter and its rate in counts per second (nanoseconds on Linux). The frequency is 0
// when no monotonic counter is available; callers then fall back to Host_Time_TickMillis.
int64_t Host_Time_Counter();
int64_t Host_Time_Frequency();
// Milliseconds since an arbitrary point, from the coarse real-time clock.
int64_t Host_Time_TickMillis();

// Blocks the calling thread for at least the given time; resumes after signal interruptions
// until the whole interval has passed. Non-positive values return at once.
void Host_Time_SleepMicros(int64_t micros);
