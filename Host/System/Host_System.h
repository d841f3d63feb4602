// Process facts the OS keeps: the memory the process holds privately, and a crash on demand.
#pragma once

#include <cstdint>

// Bytes of memory private to the process (anonymous resident pages and what of them is swapped
// out); -1 when the figure cannot be read.
int64_t Host_System_PrivateBytes();
// Ends the process through its crash handling, as an access violation would.
[[noreturn]] void Host_System_Crash();
