/*
 * Fills, clears, compares and prints the fixed-size byte block that carries one frame's input.
 * Init zeroes the bytes past size, and Equal and Describe stop at size, so an input must have been
 * given a size before either is called.
 */
#include "Files/Rollback/Lib/GameInput.h"

#include <cstdio>
#include <cstring>

#include "Files/Rollback/Lib/RollbackSupport.h"

void GameInput::Init(int32_t gen, int32_t frameNumber, const void* bytes, int32_t byteCount) {
    RB_CHECK(byteCount != 0, "new_size");
    RB_CHECK(byteCount > 0 && byteCount <= kGameInputMaxBytes, "new_size <= GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS");
    generation = gen;
    frame = frameNumber;
    size = byteCount;
    std::memset(bits, 0, sizeof bits);
    if (bytes != nullptr) std::memcpy(bits, bytes, static_cast<size_t>(byteCount));
}

void GameInput::Erase() { std::memset(bits, 0, sizeof bits); }

bool GameInput::Equal(const GameInput& other) const {
    RB_CHECK(size != 0 && other.size != 0, "size && other.size");
    if (size != other.size) {
        Rollback_Log("sizes don't match: %d, %d\n", size, other.size);
        return false;
    }
    if (std::memcmp(bits, other.bits, static_cast<size_t>(size)) != 0) {
        Rollback_Log("bits don't match\n");
        return false;
    }
    return true;
}

void GameInput::Describe(char* buffer, size_t capacity) const {
    RB_CHECK(buffer != nullptr, "buf");
    RB_CHECK(size != 0, "size");
    // snprintf returns the length it wanted to write, which may exceed capacity. The checks on at
    // below allow for that, and the last line then puts the terminator in the final byte.
    int used = std::snprintf(buffer, capacity, "(gen: %d, frame: %d, size: %d, bits:", generation, frame, size);
    size_t at = used > 0 ? static_cast<size_t>(used) : 0;
    int bitCount = size * 8;
    // Each group of 8 bits takes 9 characters; the closing bracket and the end need 2.
    for (int i = 0; i < bitCount && at + 3 < capacity; ++i) {
        if (i % 8 == 0) buffer[at++] = ' ';
        // Bit 0 of a byte is printed first, so a byte of value 2 reads 01000000.
        buffer[at++] = Bit(i) ? '1' : '0';
    }
    if (at + 1 < capacity) buffer[at++] = ')';
    buffer[at < capacity ? at : capacity - 1] = '\0';
}
