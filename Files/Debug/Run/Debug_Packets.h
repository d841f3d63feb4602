// The debugger's wire format: a growing little-endian writer for replies, a bounded reader for
// requests, and the texts of both (DebugString: u32 byte count with the terminating zero, the
// bytes, the zero).
//
// Requests come from another program and are read as outside input: every count, length and
// text is checked against what is left of the packet, and a read past its end fails the reader
// for good, so that a request that lies about its size is refused rather than believed.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Networking/Networking_Protocol.h"

// Incoming: magic, 44, (not read), command, then the payload. Outgoing: magic, total length,
// command (the reply to 21 has no command word), then the payload.
constexpr int32_t kDebugRequestHeaderSize = 16;
constexpr int32_t kDebugReplyHeaderSize = 12;
// A request's texts never need more; a longer one is a broken packet.
constexpr uint32_t kDebugMaxText = 1u << 20;

class DebugWriter {
public:
    void U8(uint8_t v) { Raw(&v, 1); }
    void U16(uint16_t v) { Raw(&v, 2); }
    void U32(uint32_t v) { Raw(&v, 4); }
    void S32(int32_t v) { Raw(&v, 4); }
    void U64(uint64_t v) { Raw(&v, 8); }
    void F32(float v) { Raw(&v, 4); }
    void F64(double v) { Raw(&v, 8); }
    void Raw(const void* bytes, size_t n) {
        const auto* p = static_cast<const uint8_t*>(bytes);
        m_bytes.insert(m_bytes.end(), p, p + n);
    }
    // DebugString: a null text goes out as "<null>".
    void String(const char* text);
    // The same, cut to 255 bytes (the count then says 256).
    void ShortString(const char* text);
    // A u32 to be filled in later: its position.
    size_t Placeholder() {
        const size_t at = m_bytes.size();
        U32(0);
        return at;
    }
    void PatchU32(size_t at, uint32_t v) { std::memcpy(m_bytes.data() + at, &v, 4); }
    size_t Size() const { return m_bytes.size(); }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    std::vector<uint8_t>& Bytes() { return m_bytes; }
    void Clear() { m_bytes.clear(); }

private:
    std::vector<uint8_t> m_bytes;
};

class DebugReader {
public:
    DebugReader(const uint8_t* bytes, int32_t length) : m_at(bytes), m_end(bytes + (length > 0 ? length : 0)) {}

    uint32_t U32() { return Take<uint32_t>(); }
    int32_t S32() { return Take<int32_t>(); }
    uint64_t U64() { return Take<uint64_t>(); }
    double F64() { return Take<double>(); }
    // A DebugString; false (the reader failed) when it runs past the packet, lacks its zero or
    // is longer than any request needs. absent: its count was 0.
    bool String(std::string* text, bool* absent = nullptr);
    // n bytes, or null (the reader failed) when fewer are left.
    const uint8_t* Bytes(uint32_t n);
    // A count of items of at least `itemBytes` bytes each: one that more items than the packet
    // could hold claim fails the reader (and gives 0).
    uint32_t Count(uint32_t itemBytes);
    size_t Left() const { return m_ok ? static_cast<size_t>(m_end - m_at) : 0; }
    bool Ok() const { return m_ok; }
    void Fail() { m_ok = false; }
    const uint8_t* At() const { return m_at; }

private:
    template <class T>
    T Take() {
        T v{};
        if (!m_ok || static_cast<size_t>(m_end - m_at) < sizeof(T)) {
            m_ok = false;
            return v;
        }
        std::memcpy(&v, m_at, sizeof(T));
        m_at += sizeof(T);
        return v;
    }
    const uint8_t* m_at;
    const uint8_t* m_end;
    bool m_ok = true;
};

// The reply header (magic, a length filled in by Finish, the command).
void DebugReply_Begin(DebugWriter& w, uint32_t command);
void DebugReply_Finish(DebugWriter& w);
