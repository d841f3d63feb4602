// One frame's input of one player, or of all players packed together: the unit of every input
// queue, peer input message and watcher stream.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes an input holds, all players together.
constexpr int kGameInputMaxBytes = 30;

struct GameInput {
    static constexpr int32_t NullFrame = -1;

    int32_t generation = -1;
    int32_t frame = NullFrame;
    int32_t size = 0;  // meaningful bytes of bits, 1 to kGameInputMaxBytes
    uint8_t bits[kGameInputMaxBytes] = {};

    // Sets every field; bytes past size are zero. size must lie in 1..30 (a broken invariant
    // otherwise: callers check outside sizes first). bytes may be null for cleared input.
    void Init(int32_t gen, int32_t frameNumber, const void* bytes, int32_t byteCount);

    bool Bit(int i) const { return (bits[i / 8] >> (i % 8)) & 1; }
    void SetBit(int i) { bits[i / 8] = static_cast<uint8_t>(bits[i / 8] | (1u << (i % 8))); }
    void ClearBit(int i) { bits[i / 8] = static_cast<uint8_t>(bits[i / 8] & ~(1u << (i % 8))); }
    void Erase();  // all bits zero

    // Same size and same first size bytes (generation and frame are not compared); a
    // difference is logged.
    bool Equal(const GameInput& other) const;

    // The text form for log lines: "(gen: 0, frame: 3, size: 1, bits: 10000000)".
    void Describe(char* buffer, size_t capacity) const;
};

// A text form written into a buffer of its own, for one log line.
struct GameInputText {
    explicit GameInputText(const GameInput& input) { input.Describe(text, sizeof text); }
    char text[1024];
};
