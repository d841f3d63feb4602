/*
 * Reads 4-byte values at a cursor into the chunk's image, testing the range before it touches
 * memory. The cursor moves only when a read succeeds, so a failure message gives the offset of the
 * refused read.
 */
#include "Files/Sequence/Sequence_Reader.h"

#include <cstring>

uint64_t SeqReader::Left() const {
    const uint64_t end = m_chunk.PayloadOffset() + m_chunk.Length();
    return m_at < end && m_at >= m_chunk.PayloadOffset() ? end - m_at : 0;
}

bool SeqReader::Fail(const char* what) const {
    return m_chunk.Fail("%s at %llu lies outside the chunk", what, static_cast<unsigned long long>(m_at));
}

bool SeqReader::U32(uint32_t* out, const char* what) {
    if (!Has(4)) return Fail(what);
    // The offset need not be aligned for a uint32_t, hence a byte copy.
    std::memcpy(out, m_chunk.Image() + m_at, 4);
    m_at += 4;
    return true;
}

bool SeqReader::I32(int32_t* out, const char* what) {
    uint32_t v = 0;
    if (!U32(&v, what)) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

bool SeqReader::F32(float* out, const char* what) {
    if (!Has(4)) return Fail(what);
    std::memcpy(out, m_chunk.Image() + m_at, 4);
    m_at += 4;
    return true;
}

bool SeqReader::Skip(uint64_t n, const char* what) {
    if (!Has(n)) return Fail(what);
    m_at += n;
    return true;
}

bool SeqReader::String(const char** out, const char* what) {
    uint32_t offset = 0;
    if (!U32(&offset, what)) return false;
    return m_chunk.String(offset, out, what);
}

bool SeqReader::Count(int32_t* out, uint64_t minSize, const char* what) {
    if (!I32(out, what)) return false;
    if (*out < 0) return m_chunk.Fail("%s %d is negative", what, *out);
    // Dividing avoids the overflow that multiplying count by size could cause. With 40 bytes left
    // after the count and a minSize of 12, 40 / 12 gives 3, so a count of 4 is refused.
    if (minSize > 0 && static_cast<uint64_t>(*out) > Left() / minSize)
        return m_chunk.Fail("%s %d runs past the end of the chunk", what, *out);
    return true;
}
