// A read cursor over records that the sequence and curve chunks point to by file offset: every
// read is checked against the chunk, and the first failure refuses the chunk with the reason.
#pragma once

#include <cstdint>

#include "Files/Runner/GameData/Runner_Form.h"

class SeqReader {
public:
    SeqReader(const ChunkView& chunk, uint64_t fileOffset) : m_chunk(chunk), m_at(fileOffset) {}

    uint64_t At() const { return m_at; }
    void Seek(uint64_t fileOffset) { m_at = fileOffset; }
    bool Has(uint64_t n) const { return m_chunk.InChunk(m_at, n); }
    // Bytes left in the chunk after the cursor.
    uint64_t Left() const;

    bool U32(uint32_t* out, const char* what);
    bool I32(int32_t* out, const char* what);
    bool F32(float* out, const char* what);
    bool Skip(uint64_t n, const char* what);
    // A string reference (a file offset, 0 for none) and the text it names.
    bool String(const char** out, const char* what);
    // A count that must be at least 0 and leave room for COUNT records of at least MINSIZE bytes.
    bool Count(int32_t* out, uint64_t minSize, const char* what);

    const ChunkView& Chunk() const { return m_chunk; }
    bool Fail(const char* what) const;

private:
    const ChunkView& m_chunk;
    uint64_t m_at;
};
