/*
 * Turns values into bytes at a moving cursor and back. A typed write aligns the cursor, encodes
 * the value, makes room by wrapping or by moving to a larger block, then stores the bytes and
 * advances the cursor and the used size; a typed read takes the same path in reverse. Peek and
 * Poke work at a given offset and leave the cursor alone, while the raw data calls use the cursor
 * without aligning it. Growing replaces the block, so a pointer into m_data does not outlive a
 * write that grows. The fast buffer replaces the typed calls with unaligned single-byte ones.
 */
#include "Files/Buffer/Values/IBuffer.h"

#include <cstring>
#include <string>

#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Platform/MemoryManager.h"

namespace {

// 0 gives 1, 5 gives 8 and 511 gives 512, while 512 is masked to 0 and gives 1. The result has to
// be a power of two, because AlignUp and AlignCursor round with bit masks.
int32_t AlignmentFor(int32_t requested) {
    int32_t wanted = requested & 511;
    int32_t alignment = 1;
    while (alignment < wanted) alignment <<= 1;
    return alignment;
}

// Moves the pointer on by at most alignment - 1 bytes, which is why blocks are allocated alignment
// bytes larger than the buffer. With alignment 8, 0x1003 becomes 0x1008.
uint8_t* AlignUp(uint8_t* p, int32_t alignment) {
    auto bits = reinterpret_cast<uintptr_t>(p);
    bits = (bits + static_cast<uintptr_t>(alignment) - 1) & ~(static_cast<uintptr_t>(alignment) - 1);
    return reinterpret_cast<uint8_t*>(bits);
}

// Shifting rather than copying keeps the byte order independent of the machine: 0x1234 in two
// bytes is 0x34, 0x12.
void StoreLE(uint8_t* out, uint64_t bits, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

uint64_t LoadLE(const uint8_t* in, int bytes) {
    uint64_t bits = 0;
    for (int i = 0; i < bytes; ++i) bits |= static_cast<uint64_t>(in[i]) << (8 * i);
    return bits;
}

// Overwrites without releasing, as SetInt does too: a cell that may hold something counted has to
// be released first.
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

// Positive remainder.
int64_t Modulo(int64_t a, int64_t m) {
    const int64_t r = a % m;
    return r < 0 ? r + m : r;
}

// The text a string element carries: a string's own text, the printed form of anything else.
bool ValueText(const RValue* value, std::string& text) {
    if ((value->kind & RVALUE_KIND_MASK) == VALUE_STRING) {
        const char* s = RValue_GetText(value);
        if (s == nullptr) return false;
        text.assign(s);
        return true;
    }
    char* start = nullptr;
    char* pos = nullptr;
    int capacity = 0;
    RValue_AppendText(&pos, &start, &capacity, value);
    if (start == nullptr) return false;
    // pos marks the end of the printed text and start its block, which belongs to this function
    // until it is freed below.
    text.assign(start, static_cast<size_t>(pos - start));
    MEM_FREE(start);
    return true;
}

void ReportNoMemory(int64_t bytes) {
    ReportRuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                       static_cast<unsigned long long>(bytes));
}

}  // namespace

int32_t Buffer_ElementSize(int32_t type) {
    // Indexed by type code, so the table has to keep the order of BufferDataType. Entry 0 is a
    // filler, since codes begin at 1.
    static const int32_t kSizes[14] = {0, 1, 1, 2, 2, 4, 4, 2, 4, 8, 1, 0, 8, 0};
    return (type >= 1 && type <= 13) ? kSizes[type] : 0;
}

// Returns the number of bytes put in out, or -1 for string, text and invalid codes. Integers keep
// their low bytes: 300 as u8 is stored as 44, and -1 as u16 as 65535.
int32_t Buffer_EncodeElement(int32_t type, const RValue* value, uint8_t out[8]) {
    switch (type) {
    case BUFFER_U8:
    case BUFFER_S8:
        out[0] = static_cast<uint8_t>(RValue_ToInt32(value));
        return 1;
    case BUFFER_U16:
        StoreLE(out, static_cast<uint32_t>(RValue_ToInt64(value)), 2);
        return 2;
    case BUFFER_S16:
        StoreLE(out, static_cast<uint32_t>(RValue_ToInt32(value)), 2);
        return 2;
    case BUFFER_U32:
        // Converted through 64 bits, because 4000000000 fits a u32 but not an int32_t.
        StoreLE(out, static_cast<uint32_t>(RValue_ToInt64(value)), 4);
        return 4;
    case BUFFER_S32:
        StoreLE(out, static_cast<uint32_t>(RValue_ToInt32(value)), 4);
        return 4;
    case BUFFER_F16:
        StoreLE(out, FloatToHalf(RValue_ToReal(value)), 2);
        return 2;
    case BUFFER_F32: {
        const float f = static_cast<float>(RValue_ToReal(value));
        std::memcpy(out, &f, 4);
        return 4;
    }
    case BUFFER_F64: {
        const double d = RValue_ToReal(value);
        std::memcpy(out, &d, 8);
        return 8;
    }
    case BUFFER_BOOL:
        out[0] = RValue_ToBool(value) ? 1 : 0;
        return 1;
    case BUFFER_U64:
        StoreLE(out, static_cast<uint64_t>(RValue_ToInt64(value)), 8);
        return 8;
    default:
        return -1;
    }
}

// The bytes are not touched for a type without a fixed size, which gives the number 0. Integers
// come back as integer kinds and floats as reals.
void Buffer_DecodeElement(int32_t type, const uint8_t* bytes, RValue* out) {
    const int32_t n = Buffer_ElementSize(type);
    const uint64_t bits = n > 0 ? LoadLE(bytes, n) : 0;
    switch (type) {
    case BUFFER_U8:
    case BUFFER_U16:
    case BUFFER_BOOL: SetInt(out, VALUE_INT32, static_cast<int64_t>(bits)); break;
    // The narrowing cast brings the sign back: byte 0xFF becomes -1 here and 255 as u8.
    case BUFFER_S8: SetInt(out, VALUE_INT32, static_cast<int8_t>(bits)); break;
    case BUFFER_S16: SetInt(out, VALUE_INT32, static_cast<int16_t>(bits)); break;
    // Kept as a 64-bit integer, since 4294967295 would turn negative in 32 bits.
    case BUFFER_U32: SetInt(out, VALUE_INT64, static_cast<int64_t>(bits)); break;
    case BUFFER_S32: SetInt(out, VALUE_INT32, static_cast<int32_t>(static_cast<uint32_t>(bits))); break;
    case BUFFER_F16: SetNumber(out, HalfToFloat(static_cast<uint16_t>(bits))); break;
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
    case BUFFER_U64: SetInt(out, VALUE_INT64, static_cast<int64_t>(bits)); break;
    default: SetNumber(out, 0.0); break;
    }
}

// ---- Construction ----

IBuffer::IBuffer(int32_t size, int32_t type, int32_t alignment) {
    if (size < 0) size = 0;
    m_alignment = AlignmentFor(alignment);
    m_type = type;
    // The extra bytes leave room for AlignUp to move the start of the data.
    m_allocatedSize = size + m_alignment;
    m_dataBlock = static_cast<uint8_t*>(MEM_ALLOC(static_cast<size_t>(m_allocatedSize)));
    m_data = AlignUp(m_dataBlock, m_alignment);
    m_size = size;
    // WriteString releases the scratch value before its first use, so it has to hold a valid
    // number from the start.
    SetNumber(&m_scratch, 0.0);
}

// Works directly on the given memory, whose start is not moved: alignment then applies to cursor
// offsets alone. With owns set, the block is given back through MEM_FREE.
IBuffer::IBuffer(uint8_t* data, int32_t size, int32_t type, int32_t alignment, bool owns) {
    m_alignment = AlignmentFor(alignment);
    m_type = type;
    m_dataBlock = data;
    m_data = data;
    m_size = size < 0 ? 0 : size;
    m_allocatedSize = m_size + m_alignment;
    m_ownsData = owns;
    SetNumber(&m_scratch, 0.0);
}

IBuffer::IBuffer() : IBuffer(0, BUFFER_GROW, 1) {}

IBuffer::~IBuffer() {
    RValue_Free(&m_scratch);
    // The block pointer is freed, not m_data, which may lie some bytes further in.
    if (m_ownsData && m_dataBlock) MEM_FREE(m_dataBlock);
    m_dataBlock = nullptr;
    m_data = nullptr;
    m_size = 0;
    m_allocatedSize = 0;
}

// ---- Cursor rules ----

void IBuffer::AlignCursor() {
    // Alignment counts the distance already wrapped, not just the position in the block. With size
    // 6, alignment 4 and one wrap, the wrap offset is 2: cursor 0 stands for 2, is rounded up to 4
    // and becomes 2.
    int64_t aligned = static_cast<int64_t>(m_cursor) + m_wrapOffset;
    aligned = (aligned + m_alignment - 1) & ~static_cast<int64_t>(m_alignment - 1);
    aligned -= m_wrapOffset;
    // Rounding up close to the 32-bit limit is held at INT32_MAX.
    m_cursor = static_cast<int32_t>(aligned > INT32_MAX ? INT32_MAX : aligned);
}

// Changes the wrap offset as well as returning the position, so it is for real cursor moves;
// LoadAround uses a plain remainder instead. m_size must be above 0. With size 10, position 25 is
// two wraps and comes back as 5.
int64_t IBuffer::WrapForward(int64_t position) {
    if (position < m_size) return position;
    // One subtraction of the size per wrap, each moving the wrap offset by the size: done at
    // once, so that a cursor far beyond a small buffer costs nothing.
    const int64_t wraps = position / m_size;
    // Both factors are reduced first. Just the remainder by the alignment matters to AlignCursor.
    const int64_t step = (wraps % m_alignment) * (m_size % m_alignment);
    m_wrapOffset = static_cast<int32_t>((m_wrapOffset + step) % m_alignment);
    return position - wraps * m_size;
}

// Bytes longer than the buffer go round and overwrite the first ones. The position must start
// inside the buffer, and the cursor ends inside it too.
void IBuffer::StoreAround(int64_t position, const uint8_t* bytes, int64_t length) {
    for (int64_t i = 0; i < length; ++i) {
        m_data[position++] = bytes[i];
        if (position == m_size) position = WrapForward(position);
    }
    m_cursor = static_cast<int32_t>(position);
}

// Leaves cursor and wrap offset alone; the callers that consume bytes move the cursor themselves.
void IBuffer::LoadAround(int64_t position, uint8_t* bytes, int64_t length) const {
    for (int64_t i = 0; i < length; ++i) bytes[i] = m_data[(position + i) % m_size];
}

// The new block is complete before the old one is let go, so on failure the buffer keeps its data
// and size.
bool IBuffer::Reallocate(int64_t newSize) {
    if (newSize < 0 || newSize > kBufferMaxSize) return false;
    const int32_t allocated = static_cast<int32_t>(newSize) + m_alignment;
    auto* block = static_cast<uint8_t*>(MEM_ALLOC_UNCLEARED(static_cast<size_t>(allocated)));
    if (!block) {
        ReportNoMemory(allocated);
        return false;
    }
    uint8_t* data = AlignUp(block, m_alignment);
    const int64_t kept = m_size < newSize ? m_size : newSize;
    if (kept > 0) std::memcpy(data, m_data, static_cast<size_t>(kept));
    // The block came uncleared, so the bytes behind the copied ones are zeroed here.
    std::memset(data + kept, 0, static_cast<size_t>(newSize - kept));
    // Memory that was merely lent to the buffer is left to its owner. From here on the buffer has
    // a block of its own, hence m_ownsData below.
    if (m_ownsData && m_dataBlock) MEM_FREE(m_dataBlock);
    m_dataBlock = block;
    m_data = data;
    m_allocatedSize = allocated;
    m_size = static_cast<int32_t>(newSize);
    m_ownsData = true;
    if (m_usedSize > m_size) m_usedSize = m_size;
    return true;
}

// Returns the used size on success and on failure alike, so a caller that must know compares
// m_size.
int32_t IBuffer::Resize(int32_t newSize) {
    if (newSize < 0 || !Reallocate(newSize)) return m_usedSize;
    // A cursor at or past the new end returns to the start, and the wrapped distance starts again
    // with it.
    if (m_cursor >= newSize) {
        m_cursor = 0;
        m_wrapOffset = 0;
    }
    MarkUsed(m_cursor);
    if (m_usedSize > newSize) m_usedSize = newSize;
    return m_usedSize;
}

// Makes room up to end by doubling, so that a run of small writes seldom reallocates: size 6 with
// end 20 goes over 12 to 24.
bool IBuffer::GrowFor(int64_t end) {
    if (end <= m_size) return true;
    if (end > kBufferMaxSize) return false;
    int64_t newSize = m_size > 0 ? m_size : 4;
    // An empty buffer that needs at most 4 bytes takes the starting 4 as it is; the loop would
    // double it at once.
    if (!(m_size == 0 && end <= 4)) {
        do newSize *= 2;
        while (newSize < end);
    }
    // Doubling may overshoot the maximum although end itself fits, and then exactly end is taken.
    if (newSize > kBufferMaxSize) newSize = end;
    if (!Reallocate(newSize)) return false;
    MarkUsed(m_cursor);
    return true;
}

// ---- Typed elements ----

int32_t IBuffer::Write(int32_t type, const RValue* value) {
    if (type != BUFFER_STRING && type != BUFFER_TEXT && m_type != BUFFER_WRAP) {
        // Numbers into a buffer that does not wrap: one element copied in one piece.
        AlignCursor();
        // Tested before the type, so a full buffer that cannot grow answers -2 even for an invalid
        // type. The cursor has been aligned by then.
        if (m_cursor >= m_size && m_type != BUFFER_GROW) return -2;
        uint8_t bytes[8];
        const int32_t length = Buffer_EncodeElement(type, value, bytes);
        if (length < 0) return -1;
        const int64_t end = static_cast<int64_t>(m_cursor) + length;
        // The value is already encoded in local bytes, and m_data is read after GrowFor, which may
        // have moved it.
        if (end > m_size && (m_type != BUFFER_GROW || !GrowFor(end))) return -2;
        std::memcpy(m_data + m_cursor, bytes, static_cast<size_t>(length));
        m_cursor = static_cast<int32_t>(end);
        MarkUsed(end);
        return 0;
    }
    AlignCursor();
    int64_t cursor = m_cursor;
    if (cursor >= m_size) {
        if (m_type == BUFFER_WRAP) {
            // WrapForward divides by the size, so an empty wrap buffer has to be turned away
            // first.
            if (m_size <= 0) return -2;
            cursor = WrapForward(cursor);
            m_cursor = static_cast<int32_t>(cursor);
        } else if (m_type != BUFFER_GROW) {
            return -2;
        }
    }
    if (type < 1 || type > 13) return -1;

    uint8_t scratch[8];
    const uint8_t* bytes = scratch;
    int64_t length;
    std::string text;
    if (type == BUFFER_STRING || type == BUFFER_TEXT) {
        if (!ValueText(value, text)) return -1;
        bytes = reinterpret_cast<const uint8_t*>(text.c_str());
        // A string is followed by its NUL, which Read looks for; text is stored bare. The bytes
        // stay inside text until they are copied.
        length = static_cast<int64_t>(text.size()) + (type == BUFFER_STRING ? 1 : 0);
    } else {
        length = Buffer_EncodeElement(type, value, scratch);
    }

    const int64_t end = cursor + length;
    // A write that ends exactly at the end goes the plain way below. The cursor then rests at
    // m_size and the next typed access wraps it.
    if (m_type == BUFFER_WRAP && end > m_size) {
        StoreAround(cursor, bytes, length);
        MarkUsed(m_cursor);
        return 0;
    }
    if (end > m_size) {
        if (m_type != BUFFER_GROW || !GrowFor(end)) return -2;
    }
    std::memcpy(m_data + cursor, bytes, static_cast<size_t>(length));
    m_cursor = static_cast<int32_t>(end);
    MarkUsed(end);
    return 0;
}

int32_t IBuffer::Read(int32_t type, RValue* out) {
    // The old content goes first and 0 takes its place, which is what an invalid type leaves
    // behind.
    RValue_Free(out);
    SetNumber(out, 0.0);
    AlignCursor();
    int64_t cursor = m_cursor;
    if (cursor >= m_size) {
        if (m_type != BUFFER_WRAP || m_size <= 0) {
            SetNumber(out, -3.0);
            return -1;
        }
        cursor = WrapForward(cursor);
        m_cursor = static_cast<int32_t>(cursor);
    }
    if (type == BUFFER_STRING || type == BUFFER_TEXT) {
        const uint8_t* start = m_data + cursor;
        // A string ends at its NUL or at the end of the buffer; it is not continued at the start,
        // even in a wrap buffer.
        const size_t limit = static_cast<size_t>(m_size - cursor);
        const void* nul = std::memchr(start, 0, limit);
        const size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - start) : limit;
        RValue_SetStringN(out, reinterpret_cast<const char*>(start), length);
        // Steps over the NUL as well. Without one the cursor ends past the buffer: 3 characters
        // read from 5 in 8 bytes leave it at 9.
        m_cursor = static_cast<int32_t>(cursor + static_cast<int64_t>(length) + 1);
        return 0;
    }
    const int32_t n = Buffer_ElementSize(type);
    if (n == 0) return -1;
    uint8_t bytes[8];
    if (m_type == BUFFER_WRAP) {
        LoadAround(cursor, bytes, n);
        m_cursor = static_cast<int32_t>(WrapForward(cursor + n));
    } else {
        // An element that would run over the end is not read in part; the cursor stays at its
        // aligned start.
        if (cursor + n > m_size) {
            SetNumber(out, -3.0);
            return -1;
        }
        std::memcpy(bytes, m_data + cursor, static_cast<size_t>(n));
        m_cursor = static_cast<int32_t>(cursor + n);
    }
    Buffer_DecodeElement(type, bytes, out);
    return 0;
}

// Copies raw bytes at the cursor without aligning it. Types other than u8 give -4. A wrap buffer
// is not wrapped here: a run past its end gives -2.
int32_t IBuffer::WriteArray(int32_t type, const uint8_t* bytes, int32_t count) {
    if (type != BUFFER_U8) return -4;
    if (count <= 0 || bytes == nullptr) return 0;
    const int64_t end = static_cast<int64_t>(m_cursor) + count;
    if (end > m_size) {
        if (m_type != BUFFER_GROW) return -2;
        const int64_t doubled = 2 * static_cast<int64_t>(m_size);
        // With size 100, cursor 90 and count 20, end is 110 and the buffer grows to 200. A larger
        // need, or a doubled size over the maximum, takes exactly end.
        if (!Reallocate(doubled > end && doubled <= kBufferMaxSize ? doubled : end)) return -2;
    }
    std::memcpy(m_data + m_cursor, bytes, static_cast<size_t>(count));
    m_cursor = static_cast<int32_t>(end);
    MarkUsed(end);
    return 0;
}

// Leaves out untouched for a negative offset, an element that does not fit or an empty wrap
// buffer, so the caller sees its old value.
void IBuffer::Peek(int32_t offset, int32_t type, RValue* out) {
    if (offset < 0) return;
    int64_t at = offset;
    const int32_t n = Buffer_ElementSize(type);
    if (m_type == BUFFER_WRAP) {
        if (m_size <= 0) return;
        at %= m_size;
    } else if (at > static_cast<int64_t>(m_size) - n) {
        return;
    }
    RValue_Free(out);
    if (type == BUFFER_STRING || type == BUFFER_TEXT) {
        const uint8_t* start = m_data + at;
        const size_t limit = static_cast<size_t>(m_size - at);
        const void* nul = std::memchr(start, 0, limit);
        const size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - start) : limit;
        RValue_SetUndefined(out);
        RValue_SetStringN(out, reinterpret_cast<const char*>(start), length);
        return;
    }
    uint8_t bytes[8] = {};
    // In a buffer that does not wrap, the check above keeps the whole element inside, so the
    // remainder in LoadAround changes nothing.
    if (n > 0) LoadAround(at, bytes, n);
    Buffer_DecodeElement(type, bytes, out);
}

// Does not grow a buffer: an element that would not fit whole is dropped. The cursor stays where
// it is.
void IBuffer::Poke(int32_t offset, int32_t type, const RValue* value) {
    if (offset < 0 || type < 1 || type > 13) return;
    int64_t at = offset;
    if (m_type == BUFFER_WRAP) {
        if (m_size <= 0) return;
        at %= m_size;
    }
    uint8_t scratch[8];
    const uint8_t* bytes = scratch;
    int64_t length;
    std::string text;
    if (type == BUFFER_STRING || type == BUFFER_TEXT) {
        if (!ValueText(value, text)) return;
        bytes = reinterpret_cast<const uint8_t*>(text.c_str());
        length = static_cast<int64_t>(text.size()) + (type == BUFFER_STRING ? 1 : 0);
    } else {
        length = Buffer_EncodeElement(type, value, scratch);
    }
    if (m_type == BUFFER_WRAP) {
        for (int64_t i = 0; i < length; ++i) m_data[(at + i) % m_size] = bytes[i];
    } else {
        if (at > static_cast<int64_t>(m_size) - length) return;
        std::memcpy(m_data + at, bytes, static_cast<size_t>(length));
    }
    MarkUsed(at + length);
}

// Returns the new cursor. Outside a wrap buffer it may be set past the end, where a later write
// grows the buffer or fails. An unknown base changes nothing.
int32_t IBuffer::Seek(int32_t base, int32_t offset) {
    switch (base) {
    case BUFFER_SEEK_START:
        m_cursor = offset > 0 ? offset : 0;
        m_wrapOffset = 0;
        break;
    case BUFFER_SEEK_RELATIVE: {
        int64_t c = static_cast<int64_t>(m_cursor) + offset;
        if (m_type == BUFFER_WRAP && m_size > 0) {
            if (c < 0) {
                // One addition of the size per wrap backwards, each moving the wrap offset back.
                const int64_t wraps = (-c + m_size - 1) / m_size;
                // With size 10, cursor 3 and offset -25, c is -22, which takes 3 wraps and ends at
                // 8. At alignment 4 the wrap offset goes back by 3 * 2 = 6, from 0 to 2.
                const int64_t step = (wraps % m_alignment) * (m_size % m_alignment);
                m_wrapOffset = static_cast<int32_t>(Modulo(m_wrapOffset - step, m_alignment));
                c += wraps * m_size;
            }
            c = WrapForward(c);
        } else {
            if (c < 0) c = 0;
            if (c > INT32_MAX) c = INT32_MAX;
        }
        m_cursor = static_cast<int32_t>(c);
        break;
    }
    case BUFFER_SEEK_END: {
        const int32_t back = offset > 0 ? offset : 0;
        // The offset counts backwards from the end: 3 in 10 bytes gives 7, more than the size
        // gives 0 and a negative one the end itself.
        m_cursor = m_size - (back < m_size ? back : m_size);
        m_wrapOffset = 0;
        break;
    }
    default:
        break;
    }
    return m_cursor;
}

// ---- Conveniences ----

int32_t IBuffer::WriteString(const char* text) {
    // The scratch value is released before text is read, so text must not be the scratch's own
    // string.
    RValue_Free(&m_scratch);
    RValue_InitString(&m_scratch, text ? text : "(null)");
    const int32_t result = Write(BUFFER_STRING, &m_scratch);
    RValue_Free(&m_scratch);
    RValue_SetUndefined(&m_scratch);
    return result;
}

// The caller owns the copy and frees it with MEM_FREE. Null means that nothing could be read.
char* IBuffer::ReadString() {
    char* copy = nullptr;
    if (Read(BUFFER_STRING, &m_scratch) == 0) {
        const char* text = RValue_GetText(&m_scratch);
        if (text != nullptr) {
            const size_t length = std::strlen(text);
            copy = static_cast<char*>(MEM_ALLOC_UNCLEARED(length + 1));
            std::memcpy(copy, text, length + 1);
        }
    }
    RValue_Free(&m_scratch);
    RValue_SetUndefined(&m_scratch);
    return copy;
}

// Past the end the result is -3, the number Read leaves in the scratch value.
int32_t IBuffer::ReadInt32() {
    Read(BUFFER_S32, &m_scratch);
    const int32_t n = RValue_ToInt32(&m_scratch);
    RValue_Free(&m_scratch);
    RValue_SetUndefined(&m_scratch);
    return n;
}

// Returns the number of bytes taken, not a status as Write does. The bytes go in as they are,
// without alignment.
int32_t IBuffer::WriteData(const void* bytes, int32_t elementSize, int32_t count) {
    const int64_t n = static_cast<int64_t>(elementSize) * count;
    if (n <= 0 || bytes == nullptr) {
        MarkUsed(m_cursor);
        return 0;
    }
    const auto* src = static_cast<const uint8_t*>(bytes);
    if (m_type == BUFFER_WRAP) {
        if (m_size <= 0) return 0;
        const int64_t at = Modulo(m_cursor, m_size);
        // Only the last size bytes can stay: the ones before are skipped.
        const int64_t skip = n > m_size ? n - m_size : 0;
        // With size 4, cursor 1 and 6 bytes, the first 2 are skipped, the others land at 3, 0, 1
        // and 2, and the cursor ends at 3.
        for (int64_t i = skip; i < n; ++i) m_data[(at + i) % m_size] = src[i];
        m_cursor = static_cast<int32_t>((at + n) % m_size);
        MarkUsed(m_cursor);
        return static_cast<int32_t>(n);
    }
    int64_t at = m_cursor > 0 ? m_cursor : 0;
    int64_t length = n;
    if (m_type == BUFFER_GROW) {
        // Grows to exactly the size needed, without the doubling of GrowFor.
        if (at + length > m_size && !Reallocate(at + length)) return 0;
    } else {
        if (m_size <= 0 || at >= m_size) return 0;
        // A fixed buffer takes what fits, and the smaller count is returned.
        if (length > m_size - at) length = m_size - at;
    }
    std::memcpy(m_data + at, src, static_cast<size_t>(length));
    m_cursor = static_cast<int32_t>(at + length);
    MarkUsed(m_cursor);
    return static_cast<int32_t>(length);
}

// Returns the number of bytes delivered. A wrap buffer fills the whole length, repeating its
// content if it is shorter; the others stop at their end.
int32_t IBuffer::ReadData(void* bytes, int32_t length) {
    if (bytes == nullptr || length <= 0) return 0;
    auto* out = static_cast<uint8_t*>(bytes);
    if (m_type == BUFFER_WRAP) {
        if (m_size <= 0) return 0;
        const int64_t at = Modulo(m_cursor, m_size);
        LoadAround(at, out, length);
        m_cursor = static_cast<int32_t>((at + length) % m_size);
        return length;
    }
    const int64_t at = m_cursor > 0 ? m_cursor : 0;
    if (at >= m_size) return 0;
    const int64_t count = length < m_size - at ? length : m_size - at;
    std::memcpy(out, m_data + at, static_cast<size_t>(count));
    m_cursor = static_cast<int32_t>(at + count);
    return static_cast<int32_t>(count);
}

// ---- The fast byte buffer ----

int32_t CFastBuffer::Write(int32_t type, const RValue* value) {
    // One byte per call, with no alignment, growth or wrapping. The type is tested before the
    // room.
    if (type != BUFFER_U8) return -4;
    if (m_cursor >= m_size) return -2;
    // The used size is raised by hand while m_cursor still names the byte about to be written.
    if (m_cursor >= m_usedSize) m_usedSize = m_cursor + 1;
    m_data[m_cursor++] = static_cast<uint8_t>(RValue_ToInt32(value));
    return 0;
}

int32_t CFastBuffer::Read(int32_t type, RValue* out) {
    RValue_Free(out);
    // Failures leave 0 here, not the -3 of the general Read, and the byte arrives as a real
    // instead of an integer.
    SetNumber(out, 0.0);
    if (type != BUFFER_U8) return -4;
    if (m_cursor >= m_size) return -2;
    SetNumber(out, m_data[m_cursor++]);
    return 0;
}

// Unlike the general Peek it sets out in every case, to 0 when the type or offset is not accepted.
void CFastBuffer::Peek(int32_t offset, int32_t type, RValue* out) {
    RValue_Free(out);
    SetNumber(out, 0.0);
    if (type == BUFFER_U8 && offset >= 0 && offset < m_size) SetNumber(out, m_data[offset]);
}

void CFastBuffer::Poke(int32_t offset, int32_t type, const RValue* value) {
    if (type != BUFFER_U8 || offset < 0 || offset >= m_size) return;
    m_data[offset] = static_cast<uint8_t>(RValue_ToInt32(value));
    // The used size covers the poked byte, even when it lies beyond what was written through the
    // cursor.
    if (offset + 1 > m_usedSize) m_usedSize = offset + 1;
}
