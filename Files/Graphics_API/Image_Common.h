// Helpers shared by the image decoders (not for use outside them).
#pragma once

#include <cstdint>

// A zero-filled pixel buffer of width x height x 4 bytes from the memory manager, or null (with
// a log line) for a side below 1 or above the device maximum. The size is worked out in 64 bits.
uint8_t* ImageAllocPixels(int32_t width, int32_t height);
