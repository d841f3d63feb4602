// Binary buffers: a block of bytes with a cursor, read and written in typed little-endian
// elements.
//
// This is the part of the buffer class that values are serialised through: the typed write and
// read of the fixed and growing buffers. Wrap and fast buffers, peeks, pokes and the other
// operations of the buffer built-ins grow this class later.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

enum BufferType : int32_t {
    BUFFER_FIXED = 0,
    BUFFER_GROW = 1,
    BUFFER_WRAP = 2,
    BUFFER_FAST = 3,
    BUFFER_VBUFFER = 4,
};

enum BufferDataType : int32_t {
    BUFFER_U8 = 1,
    BUFFER_S8 = 2,
    BUFFER_U16 = 3,
    BUFFER_S16 = 4,
    BUFFER_U32 = 5,
    BUFFER_S32 = 6,
    BUFFER_F16 = 7,
    BUFFER_F32 = 8,
    BUFFER_F64 = 9,
    BUFFER_BOOL = 10,
    BUFFER_STRING = 11,
    BUFFER_U64 = 12,
    BUFFER_TEXT = 13,
};

// Bytes of one element of the type; 0 for string, text and invalid codes.
int32_t Buffer_ElementSize(int32_t type);

class IBuffer {
public:
    // A buffer owning a zero-filled block of size bytes. The alignment becomes the smallest power
    // of two not below (alignment & 511), at least 1.
    IBuffer(int32_t size, int32_t type, int32_t alignment);
    virtual ~IBuffer();
    IBuffer(const IBuffer&) = delete;
    IBuffer& operator=(const IBuffer&) = delete;

    // 0 written; -1 invalid type code (or half floats, not supported here) or no text for a
    // string; -2 no room in a buffer that does not grow.
    virtual int32_t Write(int32_t type, const RValue* value);
    // 0 read; -1 failure: the out value is the number -3 past the end, 0 for an invalid type.
    // The out value must hold nothing counted, or be a cell the caller lets this release.
    virtual int32_t Read(int32_t type, RValue* out);

    int32_t WriteString(const char* text);

    // Bytes between the cursor and the end of the buffer (0 when the cursor stands past it).
    int32_t Remaining() const { return m_cursor < m_size ? m_size - m_cursor : 0; }

    uint8_t* m_dataBlock = nullptr;
    int32_t m_allocatedSize = 0;
    uint8_t* m_data = nullptr;
    int32_t m_size = 0;
    int32_t m_alignment = 1;
    int32_t m_type = BUFFER_GROW;
    int32_t m_cursor = 0;
    int32_t m_usedSize = 0;
    int32_t m_wrapOffset = 0;
    RValue m_scratch;
    bool m_ownsData = true;
    int32_t m_refCount = 0;

private:
    void AlignCursor();
    bool Resize(int64_t newSize);
};

// A 16-bit half float widened to a float.
float HalfToFloat(uint16_t half);
