// Table-driven CRC-32 used as a fast hash of strings, byte ranges, integers and addresses.
//
// Reflected polynomial 0xEDB88320, initial value 0xFFFFFFFF and no final inversion: the result is
// the bitwise complement of the common CRC-32 (the JAMCRC form). Hashes stored by games and by the
// loader depend on this exact form.
#pragma once

#include <cstddef>
#include <cstdint>

// The table is built at compile time, so every function is usable from any thread at any time;
// CRC32_InitTable remains the start-up call that marks it ready, and later calls return at once.
void CRC32_InitTable();
// True when every table entry equals its recomputed value.
bool CRC32_CheckTable();

uint32_t CRC32_String(const char* text);
// As CRC32_String; a null pointer gives 0xFFFFFFFF, the value of the empty string.
uint32_t CRC32_StringOrNull(const char* text);
uint32_t CRC32_Buffer(const void* bytes, size_t count);
// Over the four bytes of the value, least significant first.
uint32_t CRC32_Int(int32_t value);
// Over the eight bytes of the value, least significant first.
uint32_t CRC32_Pointer(uint64_t value);
inline uint32_t CRC32_Pointer(const void* address) {
    return CRC32_Pointer(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address)));
}
