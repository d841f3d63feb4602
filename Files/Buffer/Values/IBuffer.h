// Binary buffers: a block of bytes with a cursor, read and written in typed little-endian
// elements, peeked and poked at absolute offsets, copied, filled, saved, loaded, digested and
// compressed. Game code reaches them through the buffer table (Buffer_Table.h); files, saved
// games and the zip writer use the class directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Files/Code/Values/RValue.h"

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

enum BufferSeekBase : int32_t {
    BUFFER_SEEK_START = 0,
    BUFFER_SEEK_RELATIVE = 1,
    BUFFER_SEEK_END = 2,
};

// Bytes of one element of the type; 0 for string, text and invalid codes.
int32_t Buffer_ElementSize(int32_t type);
// The largest size a buffer may take: sizes, cursors and offsets stay 32-bit.
constexpr int64_t kBufferMaxSize = INT32_MAX - 1024;

// The most bytes Decompress gives: damaged or hostile input cannot claim more. 1 GiB at start.
int64_t Buffer_GetInflateLimit();
void Buffer_SetInflateLimit(int64_t bytes);

class IBuffer {
public:
    // A buffer owning a zero-filled block of size bytes. The alignment becomes the smallest power
    // of two not below (alignment & 511), at least 1.
    IBuffer(int32_t size, int32_t type, int32_t alignment);
    // A buffer over the caller's bytes (not re-aligned), freed with it only when owns is set.
    IBuffer(uint8_t* data, int32_t size, int32_t type, int32_t alignment, bool owns);
    // The empty growing buffer that loads and decodes start from.
    IBuffer();
    virtual ~IBuffer();
    IBuffer(const IBuffer&) = delete;
    IBuffer& operator=(const IBuffer&) = delete;

    // 0 written; -1 invalid type code or no text for a string; -2 no room in a buffer that does
    // not grow.
    virtual int32_t Write(int32_t type, const RValue* value);
    // 0 written; -4 for a type other than u8; -2 no room.
    virtual int32_t WriteArray(int32_t type, const uint8_t* bytes, int32_t count);
    // 0 read; -1 failure: the out value is the number -3 past the end, 0 for an invalid type.
    // The out value must hold nothing counted, or be a cell the caller lets this release.
    virtual int32_t Read(int32_t type, RValue* out);
    // The new cursor.
    virtual int32_t Seek(int32_t base, int32_t offset);
    // The out value is left untouched when the offset is refused.
    virtual void Peek(int32_t offset, int32_t type, RValue* out);
    virtual void Poke(int32_t offset, int32_t type, const RValue* value);
    // The used size afterwards; a negative size changes nothing.
    virtual int32_t Resize(int32_t newSize);
    virtual void CopyTo(int32_t offset, int32_t size, IBuffer* destination, int32_t destinationOffset);
    virtual void Fill(int32_t offset, int32_t size, int32_t type, const RValue* value, int32_t stride, bool zeroGaps);

    // ---- Files, text, digests, compression and surfaces (Buffer_File.cpp) ----
    // Writes the used range to the save area; true when the file was written.
    virtual bool Save(const char* name, int32_t offset, int32_t size);
    // Reads a file (save area first, then the game's files); false when none can be read.
    virtual bool Load(const char* name, int32_t sourceOffset, int32_t sourceSize, int32_t destinationOffset);
    virtual void Base64Encode(RValue* out, int32_t offset, int32_t size);
    // 1 when bytes were decoded, 0 when the text yields none.
    virtual int32_t Base64Decode(const char* text, int32_t destinationOffset, int32_t count);
    virtual void MD5(RValue* out, int32_t offset, int32_t size);
    virtual void SHA1(RValue* out, int32_t offset, int32_t size);
    virtual void CRC32(RValue* out, int32_t offset, int32_t size);
    virtual void GetSurface(int32_t surface);
    virtual void SetSurface(int32_t surface, int32_t offset);
    // A zlib stream of the used range in a new memory-manager block, or null.
    virtual uint8_t* Compress(int32_t offset, int32_t size, int32_t* outLength);
    // The inflated used range in a new memory-manager block (possibly longer than *outLength),
    // or null.
    virtual uint8_t* Decompress(int32_t* outLength);

    // Write(string, text); a null text writes "(null)".
    int32_t WriteString(const char* text);
    // A new memory-manager copy of the string read at the cursor, or null.
    char* ReadString();
    int32_t ReadInt32();
    // Raw bytes at the cursor, without alignment; the bytes written or read.
    int32_t WriteData(const void* bytes, int32_t elementSize, int32_t count);
    int32_t ReadData(void* bytes, int32_t length);

    // Bytes between the cursor and the end of the buffer (0 when the cursor stands past it).
    int32_t Remaining() const { return m_cursor < m_size ? m_size - m_cursor : 0; }
    // used size := min(max(used size, end), size).
    void MarkUsed(int64_t end) {
        if (end > m_usedSize) m_usedSize = static_cast<int32_t>(end < m_size ? end : m_size);
    }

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

protected:
    void AlignCursor();
    // The wrap step for a position at or past the end: brought below size, with the wrap
    // offset following. Size must be positive.
    int64_t WrapForward(int64_t position);
    // A grow buffer made large enough for end bytes by the doubling rule; false when it cannot.
    bool GrowFor(int64_t end);
    // Resize without the used-size and cursor steps; false when the size cannot be had.
    bool Reallocate(int64_t newSize);
    // Byte-wise copy in and out at a position, continuing at 0 past the end (wrap buffers).
    void StoreAround(int64_t position, const uint8_t* bytes, int64_t length);
    void LoadAround(int64_t position, uint8_t* bytes, int64_t length) const;
};

// The byte-stream buffer: u8 elements only, no alignment and no wrapping.
class CFastBuffer : public IBuffer {
public:
    CFastBuffer(int32_t size, int32_t alignment) : IBuffer(size, BUFFER_FAST, alignment) {}
    int32_t Write(int32_t type, const RValue* value) override;
    int32_t Read(int32_t type, RValue* out) override;
    void Peek(int32_t offset, int32_t type, RValue* out) override;
    void Poke(int32_t offset, int32_t type, const RValue* value) override;
};

// The element of the value, little-endian, into out (8 bytes); its length, or -1 for an invalid
// type. String and text are not handled here.
int32_t Buffer_EncodeElement(int32_t type, const RValue* value, uint8_t out[8]);
// Decodes an element of the type from its bytes into a value that holds nothing counted.
void Buffer_DecodeElement(int32_t type, const uint8_t* bytes, RValue* out);

// Copies count bytes (all of the source when negative) from src + srcOffset into the buffer at
// destOffset; the destination position after the copy, or -1.
int32_t CopyMemoryToBuffer(IBuffer* destination, const uint8_t* src, int32_t srcLength, int32_t srcOffset,
                           int32_t count, int32_t destOffset, bool allowGrowth, bool destinationWraps,
                           bool sourceWraps);
// Copies a range of a buffer's bytes into a plain block of destLength bytes; the bytes copied,
// or -1 for a null pointer or a non-positive length.
int32_t CopyBufferToMemory(uint8_t* destination, int32_t destLength, const uint8_t* src, int32_t srcLength,
                           int32_t srcOffset, int32_t count, bool sourceWraps);

// Half floats: a double to binary16 with ties away from zero; binary16 widened exactly.
uint16_t FloatToHalf(double value);
float HalfToFloat(uint16_t half);

// The serialised form of values (Buffer_Serialise.cpp).

// Writes the value into the buffer. A struct goes with its members by name (other objects go as
// a count of -1 and come back undefined). An array or struct that contains itself is written as
// undefined where it recurs, and so are values nested deeper than the reader accepts (1024
// levels).
void RValue_Serialise(const RValue* value, IBuffer* buffer);
// Reads one value from the buffer into a cell that holds nothing counted. Only kinds that can be
// serialised are accepted; a pointer comes back as an int64 with the same bits, a struct as a new
// struct; flags become 0.
// A damaged or truncated record gives false and leaves the cell undefined.
bool RValue_Deserialise(RValue* value, IBuffer* buffer);
