/*
 * Packs an input as its difference from a reference that both sides hold. Plan compares the two
 * and picks a form; EncodedInputBits prices that form and EncodeInput writes it, so those two must
 * stay in step. DecodeInput reads the layout back: a changed flag, two mode bits, then either
 * entries led by a 1 and closed by a 0, or the raw bytes. The size is not sent, so both sides must
 * agree on it beforehand.
 */
#include "Files/Rollback/Lib/InputCodec.h"

#include <cstring>

#include "Files/Rollback/Lib/RollbackSupport.h"

namespace {

enum DeltaMode : uint32_t { kDeltaBits = 0, kDeltaBytes = 1, kDeltaWhole = 2 };

struct DeltaPlan {
    bool changed = false;
    DeltaMode mode = kDeltaBits;
    int differingBits = 0;
    int differingBytes = 0;
};

DeltaPlan Plan(const GameInput& current, const GameInput& reference) {
    DeltaPlan plan;
    int size = current.size;
    if (std::memcmp(current.bits, reference.bits, static_cast<size_t>(size)) == 0) return plan;
    plan.changed = true;
    for (int i = 0; i < size; ++i) {
        uint8_t diff = static_cast<uint8_t>(current.bits[i] ^ reference.bits[i]);
        if (diff == 0) continue;
        plan.differingBytes++;
        plan.differingBits += __builtin_popcount(diff);
    }
    int total = size * 8;
    // The weights count index plus value, 4+1 or 8+1 for a bit and 4+8 or 8+8 for a byte, without
    // the marker bits. With 4 bytes, one changed bit costs 9 against 12 and goes as a bit; two in
    // the same byte cost 18 against 12 and go as a byte. The mode is sent, so a different choice
    // would still decode.
    int bitCost = plan.differingBits * (total <= 16 ? 5 : 9);
    int byteCost = plan.differingBytes * (size <= 16 ? 12 : 16);
    if (bitCost < total && bitCost < byteCost) plan.mode = kDeltaBits;
    else if (byteCost >= total) plan.mode = kDeltaWhole;
    else plan.mode = kDeltaBytes;
    return plan;
}

// Up to 16 bits are numbered 0 to 15 in 4 bits; the largest input, 240 bits, fits 8. Encoder and
// decoder must derive the same width.
int BitIndexWidth(int size) { return size * 8 <= 16 ? 4 : 8; }
int ByteIndexWidth(int size) { return size <= 16 ? 4 : 8; }

}  // namespace

void BitWriter::Write(uint32_t value, int n) {
    RB_CHECK(value < (1u << n), "val < (1 << number_of_bits)");
    RB_CHECK(m_offset + static_cast<uint64_t>(n) <= m_size, "(_offset + number_of_bits) <= _size");
    // The lowest bit goes first, and zeros are written too, so the buffer need not be cleared
    // beforehand. 5 in 3 bits at offset 6 puts 1, 0 in one byte and 1 in the next.
    for (int i = 0; i < n; ++i, ++m_offset) {
        uint8_t mask = static_cast<uint8_t>(1u << (m_offset % 8));
        if ((value >> i) & 1) m_data[m_offset / 8] |= mask;
        else m_data[m_offset / 8] &= static_cast<uint8_t>(~mask);
    }
}

uint8_t BitReader::Read(int n) {
    // A read that would cross the end consumes nothing. The 0 it answers also ends the entry loops
    // in DecodeInput.
    if (m_failed || static_cast<uint64_t>(m_offset) + n > m_total) {
        m_failed = true;
        return 0;
    }
    uint32_t value = 0;
    for (int i = 0; i < n; ++i, ++m_offset) value |= static_cast<uint32_t>((m_data[m_offset / 8] >> (m_offset % 8)) & 1) << i;
    return static_cast<uint8_t>(value);
}

int EncodedInputBits(const GameInput& current, const GameInput& reference) {
    DeltaPlan plan = Plan(current, reference);
    if (!plan.changed) return 1;
    int size = current.size;
    switch (plan.mode) {
    // For 4 bytes with one changed bit: 3 for flag and mode, 1+8+1 for the entry, 1 for the
    // closing 0, together 14.
    case kDeltaBits: return 3 + plan.differingBits * (1 + BitIndexWidth(size) + 1) + 1;
    case kDeltaBytes: return 3 + plan.differingBytes * (1 + ByteIndexWidth(size) + 8) + 1;
    case kDeltaWhole: break;
    }
    return 3 + size * 8;
}

void EncodeInput(const GameInput& current, const GameInput& reference, BitWriter* writer) {
    DeltaPlan plan = Plan(current, reference);
    writer->Write(plan.changed ? 1 : 0, 1);
    if (!plan.changed) return;
    int size = current.size;
    writer->Write(plan.mode, 2);
    switch (plan.mode) {
    case kDeltaBits:
        for (int i = 0; i < size * 8; ++i) {
            if (current.Bit(i) == reference.Bit(i)) continue;
            writer->Write(1, 1);
            writer->Write(static_cast<uint32_t>(i), BitIndexWidth(size));
            writer->Write(current.Bit(i) ? 1 : 0, 1);
        }
        writer->Write(0, 1);
        break;
    case kDeltaBytes:
        for (int i = 0; i < size; ++i) {
            if (current.bits[i] == reference.bits[i]) continue;
            writer->Write(1, 1);
            writer->Write(static_cast<uint32_t>(i), ByteIndexWidth(size));
            writer->Write(current.bits[i], 8);
        }
        writer->Write(0, 1);
        break;
    case kDeltaWhole:
        for (int i = 0; i < size; ++i) writer->Write(current.bits[i], 8);
        break;
    }
}

bool DecodeInput(GameInput* target, BitReader* reader, bool apply) {
    int size = target->size;
    if (size <= 0 || size > kGameInputMaxBytes) return false;
    // A 0 means unchanged input or an exhausted reader; Failed tells them apart.
    if (reader->Read(1) == 0) return !reader->Failed();
    uint8_t mode = reader->Read(2);
    switch (mode) {
    case kDeltaBits:
        while (reader->Read(1) == 1 && !reader->Failed()) {
            int index = reader->Read(BitIndexWidth(size));
            bool value = reader->Read(1) == 1;
            // An index can name more than the input holds: with 4 bytes it reaches 255, while the
            // last bit is 31.
            if (reader->Failed() || index >= size * 8) return false;
            if (!apply) continue;
            if (value) target->SetBit(index);
            else target->ClearBit(index);
        }
        break;
    case kDeltaBytes:
        while (reader->Read(1) == 1 && !reader->Failed()) {
            int index = reader->Read(ByteIndexWidth(size));
            uint8_t value = reader->Read(8);
            if (reader->Failed() || index >= size) return false;
            if (apply) target->bits[index] = value;
        }
        break;
    case kDeltaWhole:
        for (int i = 0; i < size; ++i) {
            uint8_t value = reader->Read(8);
            if (apply && !reader->Failed()) target->bits[i] = value;
        }
        break;
    default:
        return false;  // mode 3 is never written
    }
    return !reader->Failed();
}
