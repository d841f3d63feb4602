// Byte copies between buffers and plain memory, and the fill of a range with one element.
#include <cstring>
#include <string>

#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Platform/MemoryManager.h"

namespace {

// The C++ remainder takes the sign of a, so a negative one is lifted by m: Modulo(-3, 10) is 7. m
// must be above 0.
int64_t Modulo(int64_t a, int64_t m) {
    const int64_t r = a % m;
    return r < 0 ? r + m : r;
}

}  // namespace

// Returns the destination position after the last byte copied, or -1 when the arguments leave
// nothing to copy to or from. A negative count stands for the whole source length. Positions are
// kept in 64 bits, so that sums of offset and count cannot overflow before they are checked.
int32_t CopyMemoryToBuffer(IBuffer* dest, const uint8_t* src, int32_t srcLength, int32_t srcOffset, int32_t count,
                           int32_t destOffset, bool allowGrowth, bool destWraps, bool srcWraps) {
    if (dest == nullptr || src == nullptr || srcLength <= 0) return -1;
    int64_t n = count < 0 ? srcLength : count;
    int64_t from;
    if (srcWraps) {
        from = Modulo(srcOffset, srcLength);
    } else {
        // An offset past the end is pulled back to the last byte: with srcLength 10 and srcOffset
        // 25, from is 9 and at most one byte is copied.
        from = srcOffset < 0 ? 0 : (srcOffset >= srcLength ? srcLength - 1 : srcOffset);
        if (n > srcLength - from) n = srcLength - from;
    }
    int64_t to = destOffset > 0 ? destOffset : 0;
    const bool growing = allowGrowth && dest->m_type == BUFFER_GROW;
    bool wrapping = srcWraps && from + n > srcLength;
    if (growing) {
        // Resize returns the used size whether it worked or not, so success is judged by looking
        // at m_size again.
        if (to + n > dest->m_size) {
            if (to + n > kBufferMaxSize) return -1;
            dest->Resize(static_cast<int32_t>(to + n));
            if (to + n > dest->m_size) return -1;
        }
    } else {
        if (dest->m_size <= 0) return -1;
        if (destWraps) {
            // A wrap buffer counts negative offsets back from its end: -1 in 16 bytes is position
            // 15. The other buffers take a negative offset as 0.
            to = Modulo(destOffset, dest->m_size);
            if (to + n > dest->m_size) wrapping = true;
        } else {
            if (to >= dest->m_size) return -1;
            if (n > dest->m_size - to) n = dest->m_size - to;
        }
    }
    if (!wrapping) {
        // memmove, because a buffer copied onto itself gives overlapping ranges.
        std::memmove(dest->m_data + to, src + from, static_cast<size_t>(n));
        dest->MarkUsed(to + n);
        return static_cast<int32_t>(to + n);
    }
    // Pieces bounded by the room before either end; both positions continue at 0. More than
    // the destination holds would only overwrite itself: the leading bytes are skipped.
    const int64_t size = dest->m_size;
    // With size 4 and n 10, the first 6 bytes are skipped and both positions move on by 6, so the
    // last 4 bytes land where the full copy would have left them.
    if (destWraps && n > size) {
        const int64_t skip = n - size;
        from = (from + skip) % srcLength;
        to = (to + skip) % size;
        n = size;
    }
    // Both positions lie before their ends here, so a piece has at least one byte and the loop
    // comes to an end.
    while (n > 0) {
        int64_t piece = n;
        if (piece > srcLength - from) piece = srcLength - from;
        if (piece > size - to) piece = size - to;
        std::memmove(dest->m_data + to, src + from, static_cast<size_t>(piece));
        dest->MarkUsed(to + piece);
        n -= piece;
        from = (from + piece) % srcLength;
        to += piece;
        if (to == size) {
            // Leaves the returned position at size; a wrapping destination reports 0 instead.
            if (!destWraps) break;
            to = 0;
        }
    }
    return static_cast<int32_t>(to);
}

// Returns the number of bytes copied, not a position as CopyMemoryToBuffer does, or -1 for missing
// memory or empty lengths.
int32_t CopyBufferToMemory(uint8_t* dest, int32_t destLength, const uint8_t* src, int32_t srcLength, int32_t srcOffset,
                           int32_t count, bool srcWraps) {
    if (dest == nullptr || src == nullptr || destLength <= 0 || srcLength <= 0) return -1;
    int64_t n = count < 0 ? srcLength : count;
    if (n > destLength) n = destLength;
    if (srcWraps) {
        const int64_t from = Modulo(srcOffset, srcLength);
        // The range may go round the source more than once: with srcLength 4, from 3 and n 6 the
        // bytes read are 3, 0, 1, 2, 3, 0.
        for (int64_t i = 0; i < n; ++i) dest[i] = src[(from + i) % srcLength];
        return static_cast<int32_t>(n);
    }
    const int64_t from = srcOffset < 0 ? 0 : (srcOffset >= srcLength ? srcLength - 1 : srcOffset);
    if (n > srcLength - from) n = srcLength - from;
    std::memcpy(dest, src + from, static_cast<size_t>(n));
    return static_cast<int32_t>(n);
}

void IBuffer::CopyTo(int32_t offset, int32_t size, IBuffer* destination, int32_t destinationOffset) {
    if (destination == nullptr) return;
    // The used size decides just whether to copy: a size of 0, or an offset at or past the used
    // size, ends here.
    const int32_t start = offset < m_usedSize ? offset : m_usedSize;
    const int32_t available = m_usedSize - start;
    if ((size < available ? size : available) == 0) return;
    CopyMemoryToBuffer(destination, m_data, m_size, offset, size, destinationOffset, true,
                       destination->m_type == BUFFER_WRAP, m_type == BUFFER_WRAP);
}

// Walks the range from offset, placing the encoded element at stride steps, or at aligned
// positions when stride is 0 or less. A negative size means the whole buffer length.
void IBuffer::Fill(int32_t offset, int32_t size, int32_t type, const RValue* value, int32_t stride, bool zeroGaps) {
    if (m_size <= 0 || type < 1 || type > 13) return;
    uint8_t scratch[8];
    std::string text;
    const uint8_t* element = scratch;
    int64_t length;
    if (type == BUFFER_STRING || type == BUFFER_TEXT) {
        const char* s = RValue_GetText(value);
        if (s == nullptr) {
            char* start = nullptr;
            char* pos = nullptr;
            int capacity = 0;
            RValue_AppendText(&pos, &start, &capacity, value);
            if (start) text.assign(start, static_cast<size_t>(pos - start));
            MEM_FREE(start);
        } else {
            text.assign(s);
        }
        element = reinterpret_cast<const uint8_t*>(text.c_str());
        // A string takes its closing NUL along and text does not: "abc" is 4 bytes or 3. element
        // points into text, which therefore has to live until the walk is over.
        length = static_cast<int64_t>(text.size()) + (type == BUFFER_STRING ? 1 : 0);
    } else {
        length = Buffer_EncodeElement(type, value, scratch);
    }

    const bool wraps = m_type == BUFFER_WRAP;
    int64_t start = offset;
    int64_t span = size < 0 ? m_size : size;
    if (wraps) {
        start = Modulo(offset, m_size);
    } else {
        if (start < 0 || start >= m_size) return;
        if (span > m_size - start) span = m_size - start;
    }
    // A stride shorter than the element cuts it, so that neighbours do not overlap: a u32 with
    // stride 2 stores its two low bytes.
    if (stride > 0 && length > stride) length = stride;
    const int64_t end = start + span;
    auto at = [&](int64_t p) -> uint8_t& { return m_data[wraps ? p % m_size : p]; };
    // The used-size rule over [from, to), which may run past the end of a wrap buffer.
    auto markRange = [&](int64_t from, int64_t to) {
        if (to <= from) return;
        if (!wraps) {
            MarkUsed(to);
            return;
        }
        // In a 16-byte wrap buffer the range 14 to 20 runs over the end, so the whole 16 bytes
        // count as used.
        const int64_t first = from % m_size;
        MarkUsed(first + (to - from) >= m_size ? m_size : first + (to - from));
    };
    auto gap = [&](int64_t from, int64_t to) {
        if (!zeroGaps || to <= from) return;
        if (to - from >= m_size) {
            std::memset(m_data, 0, static_cast<size_t>(m_size));
        } else {
            for (int64_t p = from; p < to; ++p) at(p) = 0;
        }
        markRange(from, to);
    };
    // An element of no bytes would never move the walk on: the whole range is one gap.
    if (length <= 0) {
        gap(start, end);
        return;
    }
    int64_t position = start;  // first byte not yet walked
    // Alignment is measured from the start of the buffer, not of the range: start 5 with alignment
    // 4 puts the first element at 8.
    int64_t next = stride > 0 ? start : ((start + m_alignment - 1) / m_alignment) * m_alignment;
    // Elements are stored whole or not at all. A u32 over 10 bytes from 0 with alignment 4 lands
    // at 0 and 4; bytes 8 and 9 are left to the final gap.
    while (next + length <= end) {
        gap(position, next);
        for (int64_t i = 0; i < length; ++i) at(next + i) = element[i];
        markRange(next, next + length);
        position = next + length;
        next = stride > 0 ? next + stride : ((position + m_alignment - 1) / m_alignment) * m_alignment;
    }
    gap(position, end);
}
