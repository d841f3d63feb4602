// Growable in-memory byte stream with little-endian typed items, length-prefixed strings and
// blocks, hexadecimal text and zlib blocks.
#pragma once

#include <cstdint>

class CStream {
public:
    explicit CStream(int64_t size = 0);
    ~CStream();
    CStream(const CStream&) = delete;
    CStream& operator=(const CStream&) = delete;

    // Frees owned bytes; a stream viewing someone else's bytes is left unchanged.
    void FreeData();
    // Points the stream at bytes it did not allocate; the caller sets the external flag.
    void Attach(uint8_t* bytes, int64_t size);
    void SetExternal(bool external) { m_external = external; }
    bool IsExternal() const { return m_external; }

    int64_t Seek(int64_t position);
    void Rewind() { m_position = 0; }
    int64_t GetPosition() const { return m_position; }
    int64_t GetSize() const { return m_capacity; }
    uint8_t* GetData() const { return m_data; }

    // Makes room for n bytes at the position; n, or 0 when the bytes cannot grow.
    int64_t Reserve(int64_t n);
    int64_t WriteBytes(const void* bytes, int64_t n);
    void WriteInt32(int32_t value);
    void WriteInt64(int64_t value);
    void WriteDouble(double value);
    void WriteBool(bool value);
    void WriteString(const char* text);

    // Reads never pass the capacity: at the end they give 0 and leave the cursor; a read cut
    // short by the end takes the bytes that remain as the low bytes of the value.
    int32_t ReadInt32();
    int64_t ReadInt64();
    double ReadDouble();
    bool ReadBool();
    int64_t ReadBytes(void* dst, int64_t n);
    // New zero-terminated text (memory manager, caller frees); null for length 0.
    char* ReadString();
    // New stream (caller deletes) holding the next block; length 0 copies the whole source.
    CStream* ReadStream();
    int64_t SkipBlock();

    void CopyFrom(CStream* source, int64_t n, bool wrap);

    // New text (caller frees) of the bytes before the position; null when there are none.
    char* ToHex() const;
    void SetFromHex(const char* text);

    // Replaces the contents with the file's bytes after the first skip bytes; empty when the
    // file cannot be read.
    void LoadFromFile(const char* name, int64_t skip);
    bool SaveToFile(const char* name) const;

private:
    int64_t ReadPartial(void* dst, int64_t n);
    int32_t ReadLength();

    bool m_external;
    int64_t m_capacity;
    int64_t m_position;
    uint8_t* m_data;
};

// New stream (caller deletes) with the inflated contents of the source's next block, or null.
CStream* ZDecompressStream(CStream* source);
// Appends the deflated source as a block (32-bit length, then the bytes); false on failure,
// when nothing is appended.
bool ZCompressStream(CStream* destination, CStream* source);
