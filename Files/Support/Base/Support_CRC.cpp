/*
 * Hashes bytes with a table-driven CRC-32. The public functions reduce strings, integers and
 * addresses to a byte range and hand it to one update loop, which takes eight bytes per step and
 * finishes the tail singly. The tables are compile-time constants, so hashing needs no earlier
 * call.
 */
#include "Files/Support/Base/Support_CRC.h"

#include <array>
#include <bit>
#include <atomic>
#include <cstring>

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

constexpr uint32_t TableEntry(uint32_t i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    return c;
}

// Eight tables let byte ranges go eight bytes per step; table 0 is the classic one.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
    Tables t{};
    for (uint32_t i = 0; i < 256; ++i) t[0][i] = TableEntry(i);
    for (uint32_t i = 0; i < 256; ++i) {
        // Entry i of table s is the effect of byte i followed by s zero bytes. The first of eight
        // bytes therefore uses table 7 and the last uses table 0.
        for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
    return t;
}

constexpr Tables kTables = MakeTables();

std::atomic<bool> s_tableReady{false};

inline uint32_t Update(uint32_t crc, const uint8_t* p, size_t n) {
    const auto& t = kTables;
    while (n >= 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        // The lookup takes the lowest byte as the first in memory, so big-endian hosts swap to get
        // equal hashes.
        if constexpr (std::endian::native == std::endian::big) {
            lo = __builtin_bswap32(lo);
            hi = __builtin_bswap32(hi);
        }
        // The running value is 32 bits wide, so it mixes into the first four bytes only.
        lo ^= crc;
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n--) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
    return crc;
}

}  // namespace

void CRC32_InitTable() {
    // Nothing to build at run time; the flag only records that start-up has been through here.
    s_tableReady.store(true, std::memory_order_release);
}

bool CRC32_CheckTable() {
    for (uint32_t i = 0; i < 256; ++i) {
        if (kTables[0][i] != TableEntry(i)) return false;
    }
    return true;
}

uint32_t CRC32_Buffer(const void* bytes, size_t count) {
    // An empty range returns the starting value without touching the pointer.
    if (count == 0) return 0xFFFFFFFFu;
    return Update(0xFFFFFFFFu, static_cast<const uint8_t*>(bytes), count);
}

uint32_t CRC32_String(const char* text) { return CRC32_Buffer(text, std::strlen(text)); }

uint32_t CRC32_StringOrNull(const char* text) { return text ? CRC32_String(text) : 0xFFFFFFFFu; }

uint32_t CRC32_Int(int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    // Splitting by shifts fixes the byte order whatever the host's is.
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return Update(0xFFFFFFFFu, b, 4);
}

uint32_t CRC32_Pointer(uint64_t value) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
    return Update(0xFFFFFFFFu, b, 8);
}
