/*
 * Stores typed script values in an aligned block of bytes and reads them back through a single
 * cursor shared by both directions. Write aligns the cursor, encodes the value, enlarges the block
 * through Resize if the buffer may grow, then copies and advances; Read aligns the same way and
 * decodes at the cursor. Because the cursor is shared, reading back what was just written needs
 * the cursor moved back first. The data pointer may lie inside the allocated block, so the block's
 * own address is kept for freeing.
 */
#include "Files/Buffer/IBuffer.h"

#include <cstring>

#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Platform/MemoryManager.h"

namespace {

// Takes the low 9 bits and rounds up to a power of two: 5 gives 8, 300 gives 512 and 0 gives 1.
// AlignUp and AlignCursor rely on the power of two for their bit masks.
int32_t AlignmentFor(int32_t requested) {
    int32_t wanted = requested & 511;
    int32_t alignment = 1;
    while (alignment < wanted) alignment <<= 1;
    return alignment;
}

uint8_t* AlignUp(uint8_t* p, int32_t alignment) {
    auto bits = reinterpret_cast<uintptr_t>(p);
    bits = (bits + static_cast<uintptr_t>(alignment) - 1) & ~(static_cast<uintptr_t>(alignment) - 1);
    return reinterpret_cast<uint8_t*>(bits);
}

// Shifting byte by byte fixes the stored order as lowest byte first, whatever the host's own
// order; LoadLE reverses it.
void StoreLE(uint8_t* out, uint64_t bits, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

uint64_t LoadLE(const uint8_t* in, int bytes) {
    uint64_t bits = 0;
    for (int i = 0; i < bytes; ++i) bits |= static_cast<uint64_t>(in[i]) << (8 * i);
    return bits;
}

// Overwrites without freeing, as SetInt does, so any string or object in out must be released
// beforehand.
void SetNumber(RValue* out, double value) {
    out->val = value;
    out->flags = 0;
    out->kind = VALUE_REAL;
}

void SetInt(RValue* out, uint32_t kind, int64_t value) {
    out->v64 = value;
    out->flags = 0;
    out->kind = kind;
}

}  // namespace

// 0 means the type has no fixed size or is out of range; Read refuses such types once it has dealt
// with text.
int32_t Buffer_ElementSize(int32_t type) {
    static const int32_t kSizes[14] = {0, 1, 1, 2, 2, 4, 4, 2, 4, 8, 1, 0, 8, 0};
    return (type >= 1 && type <= 13) ? kSizes[type] : 0;
}

IBuffer::IBuffer(int32_t size, int32_t type, int32_t alignment) {
    if (size < 0) size = 0;
    m_alignment = AlignmentFor(alignment);
    m_type = type;
    // The extra bytes leave room for AlignUp to move the start forward by up to alignment - 1.
    m_allocatedSize = size + m_alignment;
    m_dataBlock = static_cast<uint8_t*>(MEM_ALLOC(static_cast<size_t>(m_allocatedSize)));
    m_data = AlignUp(m_dataBlock, m_alignment);
    m_size = size;
    RValue_SetUndefined(&m_scratch);
    SetNumber(&m_scratch, 0.0);
}

IBuffer::~IBuffer() {
    RValue_Free(&m_scratch);
    if (m_ownsData && m_dataBlock) MEM_FREE(m_dataBlock);
    m_dataBlock = nullptr;
    m_data = nullptr;
    m_size = 0;
    m_allocatedSize = 0;
}

void IBuffer::AlignCursor() {
    // Alignment applies to the cursor plus the wrap offset, not the cursor alone. With alignment 4
    // and cursor 5, offset 0 gives 8, but offset 2 rounds 7 up to 8 and gives 6.
    int64_t aligned = static_cast<int64_t>(m_cursor) + m_wrapOffset;
    aligned = (aligned + m_alignment - 1) & ~static_cast<int64_t>(m_alignment - 1);
    m_cursor = static_cast<int32_t>(aligned - m_wrapOffset);
}

bool IBuffer::Resize(int64_t newSize) {
    // 512 is the largest alignment AlignmentFor returns, so adding it below cannot overflow. The
    // old block is freed only after the new one exists, so a failure leaves the buffer unchanged.
    if (newSize > INT32_MAX - 512) return false;
    int32_t allocated = static_cast<int32_t>(newSize) + m_alignment;
    auto* block = static_cast<uint8_t*>(MEM_ALLOC(static_cast<size_t>(allocated)));
    if (!block) return false;
    uint8_t* data = AlignUp(block, m_alignment);
    std::memcpy(data, m_data, static_cast<size_t>(m_size < newSize ? m_size : newSize));
    if (m_ownsData && m_dataBlock) MEM_FREE(m_dataBlock);
    m_dataBlock = block;
    m_data = data;
    m_allocatedSize = allocated;
    m_size = static_cast<int32_t>(newSize);
    m_ownsData = true;
    if (m_usedSize > m_size) m_usedSize = m_size;
    return true;
}

// Returns 0 on success, -1 for a type or value that cannot be written and -2 when there is no
// room.
int32_t IBuffer::Write(int32_t type, const RValue* value) {
    AlignCursor();
    if (m_cursor >= m_size && m_type != BUFFER_GROW) return -2;
    if (type < 1 || type > 13 || type == BUFFER_F16) return -1;

    uint8_t scratch[8];
    const uint8_t* bytes = scratch;
    int64_t length = Buffer_ElementSize(type);
    switch (type) {
    case BUFFER_U8:
    case BUFFER_S8:
    case BUFFER_U16:
    case BUFFER_S16:
    case BUFFER_S32:
        StoreLE(scratch, static_cast<uint32_t>(RValue_ToInt32(value)), static_cast<int>(length));
        break;
    // Goes through 64 bits because values such as 4000000000 do not fit a signed 32-bit integer.
    case BUFFER_U32:
        StoreLE(scratch, static_cast<uint64_t>(RValue_ToInt64(value)), 4);
        break;
    case BUFFER_F32: {
        float f = static_cast<float>(RValue_ToReal(value));
        std::memcpy(scratch, &f, 4);
        break;
    }
    case BUFFER_F64: {
        double d = RValue_ToReal(value);
        std::memcpy(scratch, &d, 8);
        break;
    }
    case BUFFER_BOOL:
        scratch[0] = RValue_ToBool(value) ? 1 : 0;
        break;
    case BUFFER_U64:
        StoreLE(scratch, static_cast<uint64_t>(RValue_ToInt64(value)), 8);
        break;
    case BUFFER_STRING:
    case BUFFER_TEXT: {
        const char* text = RValue_GetText(value);
        if (!text) return -1;
        bytes = reinterpret_cast<const uint8_t*>(text);
        // BUFFER_STRING stores the closing zero and BUFFER_TEXT does not, so "abc" takes 4 bytes
        // or 3.
        length = static_cast<int64_t>(std::strlen(text)) + (type == BUFFER_STRING ? 1 : 0);
        break;
    }
    default:
        return -1;
    }

    const int64_t end = static_cast<int64_t>(m_cursor) + length;
    if (end > m_size) {
        if (m_type != BUFFER_GROW) return -2;
        // Doubles until the value fits: size 10 with end 25 goes to 20, then 40. An empty buffer
        // starts from 4 and would reach 8 at once, so the line after the loop brings it back to 4
        // when that is enough.
        int64_t newSize = m_size > 0 ? m_size : 4;
        do newSize *= 2;
        while (newSize < end);
        if (m_size == 0 && end <= 4) newSize = 4;
        if (!Resize(newSize)) {
            ReportRuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                               static_cast<unsigned long long>(newSize));
            return -2;
        }
    }
    std::memcpy(m_data + m_cursor, bytes, static_cast<size_t>(length));
    m_cursor = static_cast<int32_t>(end);
    if (m_cursor > m_usedSize) m_usedSize = m_cursor < m_size ? m_cursor : m_size;
    return 0;
}

// Running past the end returns -1 with -3 in out, while an unreadable type returns -1 with 0.
int32_t IBuffer::Read(int32_t type, RValue* out) {
    RValue_Free(out);
    SetNumber(out, 0.0);
    AlignCursor();
    if (m_cursor >= m_size) {
        SetNumber(out, -3.0);
        return -1;
    }
    if (type == BUFFER_STRING || type == BUFFER_TEXT) {
        const uint8_t* start = m_data + m_cursor;
        // The search stops at the buffer's end, so text without a closing zero is read up to
        // there.
        const size_t limit = static_cast<size_t>(m_size - m_cursor);
        const void* nul = std::memchr(start, 0, limit);
        const size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - start) : limit;
        char* text = static_cast<char*>(MEM_ALLOC_UNCLEARED(length + 1));
        std::memcpy(text, start, length);
        text[length] = '\0';
        RValue_InitString(out, text);
        out->flags = 0;
        MEM_FREE(text);
        // Steps over the closing zero. If there was none, the cursor ends one past the size, which
        // the next read reports as the end.
        m_cursor += static_cast<int32_t>(length) + 1;
        return 0;
    }
    const int32_t n = Buffer_ElementSize(type);
    if (n == 0 || type == BUFFER_F16) return -1;
    if (static_cast<int64_t>(m_cursor) + n > m_size) {
        SetNumber(out, -3.0);
        return -1;
    }
    const uint64_t bits = LoadLE(m_data + m_cursor, n);
    m_cursor += n;
    switch (type) {
    case BUFFER_U8:
    case BUFFER_U16:
    case BUFFER_BOOL:
        SetInt(out, VALUE_INT32, static_cast<int64_t>(bits));
        break;
    // The narrow signed cast restores the sign, so byte 0xFF reads as -1.
    case BUFFER_S8:
        SetInt(out, VALUE_INT32, static_cast<int8_t>(bits));
        break;
    case BUFFER_S16:
        SetInt(out, VALUE_INT32, static_cast<int16_t>(bits));
        break;
    case BUFFER_U32:
        SetInt(out, VALUE_INT64, static_cast<int64_t>(bits));
        break;
    case BUFFER_S32:
        SetInt(out, VALUE_INT32, static_cast<int32_t>(static_cast<uint32_t>(bits)));
        break;
    case BUFFER_F32: {
        float f;
        const auto b32 = static_cast<uint32_t>(bits);
        std::memcpy(&f, &b32, 4);
        SetNumber(out, f);
        break;
    }
    case BUFFER_F64: {
        double d;
        std::memcpy(&d, &bits, 8);
        SetNumber(out, d);
        break;
    }
    case BUFFER_U64:
        SetInt(out, VALUE_INT64, static_cast<int64_t>(bits));
        break;
    default:
        return -1;
    }
    return 0;
}

// Uses m_scratch as the temporary value and leaves it undefined, ready for the destructor to free.
int32_t IBuffer::WriteString(const char* text) {
    RValue_Free(&m_scratch);
    RValue_InitString(&m_scratch, text);
    int32_t result = Write(BUFFER_STRING, &m_scratch);
    RValue_Free(&m_scratch);
    RValue_SetUndefined(&m_scratch);
    return result;
}

// Widens a 16-bit float by moving the exponent bias from 15 to 127: 0x3C00 has exponent 15, which
// becomes 127, giving 1.0.
float HalfToFloat(uint16_t half) {
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000) << 16;
    uint32_t exponent = (half >> 10) & 0x1F, mantissa = half & 0x3FF;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            // A subnormal half is a normal float: shift the mantissa up to its leading one.
            exponent = 127 - 15 + 1;
            // Each shift lowers the exponent by one. The smallest mantissa, 1, needs ten shifts,
            // taking 113 to 103, which is 2 to the power -24.
            while (!(mantissa & 0x400)) {
                mantissa <<= 1;
                --exponent;
            }
            bits = sign | exponent << 23 | (mantissa & 0x3FF) << 13;
        }
    } else if (exponent == 31) {
        // Infinity and NaN keep the highest exponent; the mantissa is carried over, so a NaN stays
        // a NaN.
        bits = sign | 0x7F800000u | mantissa << 13;
    } else {
        bits = sign | (exponent + 127 - 15) << 23 | mantissa << 13;
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
