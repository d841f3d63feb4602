/*
 * Moves typed values between a buffer and the program, with a sticky failure state on both sides:
 * after the first failure, writes do nothing and reads give zero or empty values. Callers can
 * therefore run through a whole record and test Ok at the end. Each operation has a direct path on
 * the buffer's bytes and a general one through the buffer's own typed calls, and both advance the
 * same cursor.
 */
#include "Files/SaveGame/SaveGame_Stream.h"

#include <cstdio>

#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/RValue.h"

namespace savegame {

// The value comes twice: as raw bytes for the direct copy and as a double for the typed write. A
// double holds every 32-bit integer exactly, so 4294967295 survives the detour.
void Writer::Put(int32_t type, const void* bytes, int32_t size, double number) {
    if (!m_ok) return;
    if (m_direct) {
        IBuffer* b = m_buffer;
        const int64_t at = b->m_cursor > 0 ? b->m_cursor : 0;
        // With 10 bytes and the cursor at 8, a 4-byte value would end at 12, so it goes to the
        // typed write instead.
        if (at + size <= b->m_size) {
            std::memcpy(b->m_data + at, bytes, static_cast<size_t>(size));
            b->m_cursor = static_cast<int32_t>(at + size);
            b->MarkUsed(b->m_cursor);
            return;
        }
        // Out of room: the typed write grows a grow buffer by doubling, and refuses for a fixed one.
    }
    RValue v;
    v.flags = 0;
    if (type == BUFFER_F64 || type == BUFFER_F32) {
        v.kind = VALUE_REAL;
        v.val = number;
    } else {
        v.kind = VALUE_INT64;
        v.v64 = static_cast<int64_t>(number);
    }
    if (m_buffer->Write(type, &v) != 0) m_ok = false;
}

void Writer::String(const char* text) {
    if (!m_ok) return;
    if (m_buffer->WriteString(text != nullptr ? text : "") != 0) m_ok = false;
}

void Writer::Value(const RValue& value) {
    if (!m_ok) return;
    // Numbers, the commonest values, are written here in the serialised form itself.
    const uint32_t kind = value.kind & RVALUE_KIND_MASK;
    if (m_direct && (kind == VALUE_REAL || kind == VALUE_BOOL)) {
        // The form is a 4-byte kind and an 8-byte number, 12 bytes in all, booleans included.
        // Reader::Value relies on this layout.
        U32(kind);
        F64(value.val);
        return;
    }
    const int32_t before = m_buffer->m_cursor;
    RValue_Serialise(&value, m_buffer);
    // A fixed buffer that ran out of room leaves the cursor short of the value.
    if (m_buffer->m_type == BUFFER_FIXED && m_buffer->m_cursor == before) m_ok = false;
}

double Reader::Take(int32_t type, int32_t size) {
    if (!m_ok) return 0.0;
    IBuffer* b = m_buffer;
    const int64_t cursor = b->m_cursor;
    // The sum is made in 64 bits, so a cursor near the 32-bit limit cannot wrap round and pass.
    if (cursor < 0 || cursor + size > b->m_size) {
        Fail("the file ends inside a value");
        return 0.0;
    }
    if (m_direct) {
        const uint8_t* at = b->m_data + cursor;
        b->m_cursor = static_cast<int32_t>(cursor + size);
        switch (type) {
        case BUFFER_S32: { int32_t v; std::memcpy(&v, at, 4); return v; }
        case BUFFER_U32: { uint32_t v; std::memcpy(&v, at, 4); return v; }
        case BUFFER_F32: { float v; std::memcpy(&v, at, 4); return v; }
        case BUFFER_S16: { int16_t v; std::memcpy(&v, at, 2); return v; }
        default: { double v; std::memcpy(&v, at, 8); return v; }
        }
    }
    RValue v;
    RValue_SetUndefined(&v);
    if (b->Read(type, &v) != 0) {
        Fail("the file ends inside a value");
        return 0.0;
    }
    return RValue_ToReal(&v);
}

std::string Reader::String() {
    if (!m_ok) return std::string();
    IBuffer* b = m_buffer;
    if (!m_direct) {
        // The buffer's own read places the text as its typed write did.
        RValue v;
        RValue_SetUndefined(&v);
        const bool read = b->m_cursor < b->m_size && b->Read(BUFFER_STRING, &v) == 0 && v.kind == VALUE_STRING;
        // The text is copied out before RValue_Free releases the value that holds it.
        std::string text = read && RValue_GetText(&v) != nullptr ? RValue_GetText(&v) : "";
        RValue_Free(&v);
        // A text without its NUL ran to the end of the buffer.
        if (!read || b->m_cursor > b->m_size) Fail("a text runs past the end of the file");
        return text;
    }
    const int64_t cursor = b->m_cursor;
    if (cursor < 0 || cursor >= b->m_size) {
        Fail("the file ends before a text");
        return std::string();
    }
    const uint8_t* start = b->m_data + cursor;
    // The search is bounded by the bytes left. For "abc" at byte 10 the NUL is found at 13, the
    // length is 3 and the cursor moves to 14, past the NUL.
    const void* nul = std::memchr(start, 0, static_cast<size_t>(b->m_size - cursor));
    if (nul == nullptr) {
        Fail("a text runs past the end of the file");
        return std::string();
    }
    const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - start);
    b->m_cursor = static_cast<int32_t>(cursor + static_cast<int64_t>(length) + 1);
    return std::string(reinterpret_cast<const char*>(start), length);
}

void Reader::Value(RValue* out) {
    RValue_SetUndefined(out);
    if (!m_ok) return;
    if (m_direct && m_buffer->m_cursor >= 0 && static_cast<int64_t>(m_buffer->m_cursor) + 12 <= m_buffer->m_size) {
        uint32_t kind;
        std::memcpy(&kind, m_buffer->m_data + m_buffer->m_cursor, 4);
        // The kind is only peeked at: the cursor moves once it proves to be a plain number.
        // Otherwise RValue_Deserialise starts at the kind word itself.
        if (kind == VALUE_REAL || kind == VALUE_BOOL) {
            m_buffer->m_cursor += 4;
            out->val = F64();
            out->flags = 0;
            out->kind = kind;
            return;
        }
    }
    if (!RValue_Deserialise(out, m_buffer)) Fail("a variable's value is damaged");
}

// Callers size lists by the result, so a damaged count is stopped before memory is asked for. With
// 100 bytes left and 4 per record, 25 passes and 26 fails; a refused count comes back as 0.
int32_t Reader::Count(const char* what, int32_t minBytes, int32_t limit) {
    const int32_t n = S32();
    if (!m_ok) return 0;
    if (n < 0 || n > limit || static_cast<int64_t>(n) * minBytes > Remaining()) {
        char text[160];
        std::snprintf(text, sizeof text, "%s count %d does not fit the %d bytes left", what, n, Remaining());
        Fail(text);
        return 0;
    }
    return n;
}

void Reader::Fail(const std::string& reason) {
    // Later failures usually follow from the first, so only that one is kept. The position is the
    // cursor at the time of the call: a count refused after being read directly from byte 8 is
    // reported at byte 12.
    if (!m_ok) return;
    m_ok = false;
    char where[48];
    std::snprintf(where, sizeof where, " (at byte %d)", m_buffer->m_cursor);
    m_error = reason + where;
}

}  // namespace savegame
