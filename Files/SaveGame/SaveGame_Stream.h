// The typed values of a saved game, written at a buffer's cursor and read back with every read
// checked against the bytes that are there. Buffers of alignment 1 that neither wrap nor hold
// bytes only (the saved game's own buffers) are written and read directly; others go through
// the buffer's typed writes and reads, so a game's buffer of any alignment holds the same values.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "Files/Buffer/Values/IBuffer.h"

namespace savegame {

class Writer {
public:
    explicit Writer(IBuffer* buffer)
        : m_buffer(buffer),
          m_direct(buffer->m_alignment == 1 && (buffer->m_type == BUFFER_GROW || buffer->m_type == BUFFER_FIXED)) {}

    void S32(int32_t v) { Put(BUFFER_S32, &v, 4, static_cast<double>(v)); }
    void U32(uint32_t v) { Put(BUFFER_U32, &v, 4, static_cast<double>(v)); }
    void F32(float v) { Put(BUFFER_F32, &v, 4, static_cast<double>(v)); }
    void F64(double v) { Put(BUFFER_F64, &v, 8, v); }
    void S16(int16_t v) { Put(BUFFER_S16, &v, 2, static_cast<double>(v)); }
    void Bool(bool v) { S32(v ? 1 : 0); }
    void String(const char* text);
    void Value(const RValue& value);

    IBuffer* Buffer() const { return m_buffer; }
    // False once a write found no room (a fixed buffer too small).
    bool Ok() const { return m_ok; }

private:
    void Put(int32_t type, const void* bytes, int32_t size, double number);

    IBuffer* m_buffer;
    bool m_direct;
    bool m_ok = true;
};

class Reader {
public:
    explicit Reader(IBuffer* buffer)
        : m_buffer(buffer),
          m_direct(buffer->m_alignment == 1 && (buffer->m_type == BUFFER_GROW || buffer->m_type == BUFFER_FIXED)) {}

    // Each read gives 0 (or "") once the reader has failed; the first failure's reason stays.
    int32_t S32() { return Direct<int32_t>(BUFFER_S32); }
    uint32_t U32() { return Direct<uint32_t>(BUFFER_U32); }
    float F32() { return Direct<float>(BUFFER_F32); }
    double F64() { return Direct<double>(BUFFER_F64); }
    int16_t S16() { return Direct<int16_t>(BUFFER_S16); }
    bool Bool() { return S32() != 0; }
    // Bytes in place when the buffer is read directly: false (nothing read) when it is not, so
    // that the caller reads the values one by one; a block the bytes cannot hold fails the reader.
    bool Block(void* out, int32_t size) {
        if (!m_ok || !m_direct) return false;
        IBuffer* b = m_buffer;
        if (b->m_cursor < 0 || static_cast<int64_t>(b->m_cursor) + size > b->m_size) {
            Fail("the file ends inside a record");
            return true;
        }
        std::memcpy(out, b->m_data + b->m_cursor, static_cast<size_t>(size));
        b->m_cursor += size;
        return true;
    }
    std::string String();
    // Into a cell that holds nothing counted; undefined after a failure.
    void Value(RValue* out);
    // A count of records that take at least minBytes each: refused (the reader fails) when it is
    // negative, above the limit, or more than the bytes left could hold.
    int32_t Count(const char* what, int32_t minBytes, int32_t limit);

    void Fail(const std::string& reason);
    bool Ok() const { return m_ok; }
    const std::string& Error() const { return m_error; }
    int32_t Remaining() const { return m_buffer->Remaining(); }
    IBuffer* Buffer() const { return m_buffer; }

private:
    // The value in place when the buffer is read directly and holds it; else the general way.
    template <typename T>
    T Direct(int32_t type) {
        IBuffer* b = m_buffer;
        if (m_ok && m_direct && b->m_cursor >= 0 && static_cast<int64_t>(b->m_cursor) + sizeof(T) <= static_cast<uint64_t>(b->m_size)) {
            T v;
            std::memcpy(&v, b->m_data + b->m_cursor, sizeof v);
            b->m_cursor += static_cast<int32_t>(sizeof v);
            return v;
        }
        return static_cast<T>(Take(type, static_cast<int32_t>(sizeof(T))));
    }
    double Take(int32_t type, int32_t size);

    IBuffer* m_buffer;
    bool m_direct;
    bool m_ok = true;
    std::string m_error;
};

}  // namespace savegame
