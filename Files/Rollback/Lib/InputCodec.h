// Inputs on the wire: bit-level writing and reading (bit k is bit k mod 8 of byte k div 8), and
// the delta encoding of an input against the one sent before it. An unchanged input costs one
// bit; a few changed bits are sent as their indices, a few changed bytes as theirs, and anything
// else as the whole input.
#pragma once

#include <cstdint>

#include "Files/Rollback/Lib/GameInput.h"

class BitWriter {
public:
    BitWriter(uint8_t* data, uint64_t sizeInBits) : m_data(data), m_size(sizeInBits) {}
    // Writes the low n bits (n at most 8) of value; value must be below 2^n and the bits must fit.
    void Write(uint32_t value, int n);
    uint32_t Offset() const { return m_offset; }
    uint64_t Size() const { return m_size; }

private:
    uint8_t* m_data;
    uint64_t m_size;
    uint32_t m_offset = 0;
};

// Reads bits that came from outside: running past the end is not fatal but sets Failed, and
// every later read answers 0.
class BitReader {
public:
    BitReader(const uint8_t* data, uint32_t totalBits) : m_data(data), m_total(totalBits) {}
    uint8_t Read(int n);
    bool Failed() const { return m_failed; }
    uint32_t Offset() const { return m_offset; }
    uint32_t Total() const { return m_total; }

private:
    const uint8_t* m_data;
    uint32_t m_total;
    uint32_t m_offset = 0;
    bool m_failed = false;
};

// Bits EncodeInput writes for current against reference (same size).
int EncodedInputBits(const GameInput& current, const GameInput& reference);
void EncodeInput(const GameInput& current, const GameInput& reference, BitWriter* writer);
// Reads one delta into target, which holds the reference and its size on entry. With apply off
// the fields are only read past. False when the bits are not a delta for this size: the reader
// ran out, an index lies past the input, or the mode is unknown; target is then unspecified.
bool DecodeInput(GameInput* target, BitReader* reader, bool apply);
