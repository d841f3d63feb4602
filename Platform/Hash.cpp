/*
 * Holds the map's fatal growth report and MurmurHash3, which hashes names for the map.
 */
#include "Platform/Hash.h"

#include <cstdlib>

#include "Platform/Platform_Report.h"

// Logs before aborting, so the reason is on record when the process stops.
void PlatformHashMap_CapacityExhausted(int capacity) {
    Platform_Log("PlatformHashMap: cannot grow beyond %d slots\n", capacity);
    std::abort();
}

namespace {
// n must be 1 to 31, since a shift by 32 is undefined.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
// Reading byte by byte gives the same hash on any byte order and allows unaligned input.
inline uint32_t LoadLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
}  // namespace

// ---- MurmurHash3 ----

uint32_t MurmurHash3_32(const void* bytes, uint32_t length) { return MurmurHash3_x86_32(bytes, length, 0); }

uint32_t MurmurHash3_x86_32(const void* bytes, uint32_t length, uint32_t seed) {
    const uint8_t* data = static_cast<const uint8_t*>(bytes);
    const uint32_t c1 = 0xCC9E2D51, c2 = 0x1B873593;
    uint32_t h = seed;
    uint32_t blocks = length / 4;
    for (uint32_t i = 0; i < blocks; ++i) {
        uint32_t k = LoadLE32(data + 4 * i);
        k *= c1;
        k = Rotl(k, 15);
        k *= c2;
        h ^= k;
        h = Rotl(h, 13);
        h = h * 5 + 0xE6546B64;
    }
    const uint8_t* tail = data + 4 * blocks;
    uint32_t k = 0;
    // Mixes in the 1 to 3 bytes after the last full block: a length of 7 leaves 3, and the cases
    // fall through from the highest byte down.
    switch (length & 3) {
        case 3: k ^= static_cast<uint32_t>(tail[2]) << 16; [[fallthrough]];
        case 2: k ^= static_cast<uint32_t>(tail[1]) << 8; [[fallthrough]];
        case 1:
            k ^= tail[0];
            k *= c1;
            k = Rotl(k, 15);
            k *= c2;
            h ^= k;
    }
    h ^= length;
    h ^= h >> 16;
    h *= 0x85EBCA6B;
    h ^= h >> 13;
    h *= 0xC2B2AE35;
    h ^= h >> 16;
    return h;
}

