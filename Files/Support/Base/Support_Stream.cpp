/*
 * Keeps a byte buffer with one cursor shared by reading and writing, and builds typed items,
 * strings, blocks, hexadecimal text and zlib packing on it. Typed writes end in WriteBytes, which
 * makes room through Reserve; typed reads end in ReadBytes, which stops at the capacity. The size
 * is the capacity, not the number of bytes written, so ToHex and SaveToFile go by the cursor
 * instead. A stream owns its bytes or views another's, and the external flag decides whether they
 * may be freed or resized.
 */
#include "Files/Support/Base/Support_Stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <zlib.h>

#include "Files/Base/Console.h"
#include "Files/IO/Base/LoadSave.h"
#include "Platform/MemoryManager.h"

namespace {

// Positions are 32-bit on the wire and in every reader: a stream stays below 2 GiB.
constexpr int64_t kMaxStreamSize = INT32_MAX;
constexpr size_t kZlibPiece = 16384;
// Deflate never packs more than 1032 bytes into one; inflated data beyond that ratio (plus a
// little for headers) is not a genuine stream and is refused rather than allocated.
constexpr int64_t kMaxInflateRatio = 1032;

const char kHexDigits[] = "0123456789ABCDEF";

char HexDigit(unsigned nibble) { return kHexDigits[nibble & 0xF]; }
// Letters have bit 0x40 set and low bits 1 to 6 in either case, so adding 9 gives 10 to 15: 'A' is
// 0x41, 1 + 9 = 10. The character must have passed IsHexDigit.
unsigned HexValue(char c) { return (c & 0x40) ? static_cast<unsigned>((c & 0xF) + 9) : static_cast<unsigned>(c & 0xF); }
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Goes from the last byte down, so the first ends up lowest whatever the host's byte order: 34 12
// with count 2 gives 0x12, then 0x1234.
uint64_t LoadLE(const uint8_t* bytes, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

void StoreLE(uint8_t* bytes, uint64_t value, int count) {
    for (int i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// zlib's own memory. A failed request is remembered and reported once zlib has returned:
// nothing that may raise an error runs inside zlib's callbacks.
struct ZlibMemory {
    size_t failedSize = 0;
};

voidpf ZAlloc(voidpf opaque, uInt items, uInt size) {
    auto* memory = static_cast<ZlibMemory*>(opaque);
    // Widened before the multiplication, since the product of two uInt values can pass 32 bits.
    size_t total = static_cast<size_t>(items) * size;
    void* block = MemoryManager::Alloc(total, __FILE__, __LINE__, false);
    if (block == nullptr) memory->failedSize = total;
    return block;
}

void ZFree(voidpf, voidpf address) { MemoryManager::Free(address); }

void ReportZlibMemory(const ZlibMemory& memory) {
    if (memory.failedSize)
        MainLogConsole.Output("Memory allocation failed: Attempting to allocate %llu bytes\n",
                              static_cast<unsigned long long>(memory.failedSize));
}

}  // namespace

CStream::CStream(int64_t size) : m_external(false), m_capacity(0), m_position(0), m_data(nullptr) {
    if (size > 0 && size <= kMaxStreamSize) {
        m_data = static_cast<uint8_t*>(MemoryManager::AllocChecked(static_cast<size_t>(size), __FILE__, __LINE__, true));
        m_capacity = size;
    }
}

CStream::~CStream() { FreeData(); }

void CStream::FreeData() {
    if (m_external) return;
    MemoryManager::Free(m_data);
    m_data = nullptr;
    m_capacity = 0;
}

void CStream::Attach(uint8_t* bytes, int64_t size) {
    m_data = bytes;
    m_capacity = bytes ? std::max<int64_t>(size, 0) : 0;
    m_position = 0;
}

// There is no upper limit: past the capacity reads give 0, and a write that can grow the stream
// leaves zeros in the gap. With 4 bytes held, Seek(10) and WriteInt32 make 14 bytes, of which 4 to
// 9 are zero.
int64_t CStream::Seek(int64_t position) {
    // Below the start nothing can be read or written.
    m_position = std::max<int64_t>(position, 0);
    return m_position;
}

int64_t CStream::Reserve(int64_t n) {
    if (n <= 0) return n;
    if (m_capacity - m_position >= n) return n;
    // Written as a subtraction so that a huge n cannot overflow the sum. A view may be written
    // within its bounds but not grown, as the memory belongs to another.
    if (m_external || m_position > kMaxStreamSize - n) return 0;
    // Doubling keeps repeated small appends cheap. At capacity 100 and position 98, 4 more bytes
    // need 102 but give 200, which GetSize then reports.
    int64_t newCapacity = std::min(std::max(m_capacity * 2, m_position + n), kMaxStreamSize);
    auto* grown = static_cast<uint8_t*>(MemoryManager::ReAlloc(m_data, static_cast<size_t>(newCapacity)));
    if (grown == nullptr) return 0;
    // Bytes not yet written read as zero.
    std::memset(grown + m_capacity, 0, static_cast<size_t>(newCapacity - m_capacity));
    m_data = grown;
    m_capacity = newCapacity;
    return n;
}

int64_t CStream::WriteBytes(const void* bytes, int64_t n) {
    if (n <= 0 || bytes == nullptr) return 0;
    if (Reserve(n) == 0) return 0;
    std::memcpy(m_data + m_position, bytes, static_cast<size_t>(n));
    m_position += n;
    return n;
}

void CStream::WriteInt32(int32_t value) {
    uint8_t bytes[4];
    StoreLE(bytes, static_cast<uint32_t>(value), 4);
    WriteBytes(bytes, 4);
}

void CStream::WriteInt64(int64_t value) {
    uint8_t bytes[8];
    StoreLE(bytes, static_cast<uint64_t>(value), 8);
    WriteBytes(bytes, 8);
}

void CStream::WriteDouble(double value) {
    uint64_t bits;
    // Copies the bit pattern, since a cast would convert the number: 1.0 is stored as 00 00 00 00
    // 00 00 F0 3F.
    std::memcpy(&bits, &value, 8);
    uint8_t bytes[8];
    StoreLE(bytes, bits, 8);
    WriteBytes(bytes, 8);
}

void CStream::WriteBool(bool value) { WriteInt32(value ? 1 : 0); }

// The prefix counts bytes without a terminator: "ab" becomes 02 00 00 00 61 62. Null is written
// like empty text, and ReadString returns null for both.
void CStream::WriteString(const char* text) {
    size_t length = text ? std::strlen(text) : 0;
    if (static_cast<int64_t>(length) > kMaxStreamSize) return;
    WriteInt32(static_cast<int32_t>(length));
    WriteBytes(text, static_cast<int64_t>(length));
}

int64_t CStream::ReadPartial(void* dst, int64_t n) {
    // Cleared first so that missing high bytes count as zero: with only 34 12 left, ReadInt32
    // gives 0x1234.
    std::memset(dst, 0, static_cast<size_t>(n));
    return ReadBytes(dst, n);
}

int32_t CStream::ReadInt32() {
    uint8_t bytes[4];
    ReadPartial(bytes, 4);
    return static_cast<int32_t>(LoadLE(bytes, 4));
}

int64_t CStream::ReadInt64() {
    uint8_t bytes[8];
    ReadPartial(bytes, 8);
    return static_cast<int64_t>(LoadLE(bytes, 8));
}

double CStream::ReadDouble() {
    uint8_t bytes[8];
    ReadPartial(bytes, 8);
    uint64_t bits = LoadLE(bytes, 8);
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
}

bool CStream::ReadBool() { return ReadInt32() != 0; }

int64_t CStream::ReadBytes(void* dst, int64_t n) {
    if (dst == nullptr || n <= 0 || m_position < 0 || m_position >= m_capacity) return 0;
    int64_t count = std::min(n, m_capacity - m_position);
    std::memcpy(dst, m_data + m_position, static_cast<size_t>(count));
    m_position += count;
    return count;
}

// A length prefix counts as unsigned and is clamped by every user to what remains.
int32_t CStream::ReadLength() { return ReadInt32(); }

char* CStream::ReadString() {
    uint32_t n = static_cast<uint32_t>(ReadLength());
    if (n == 0) return nullptr;
    int64_t remaining = std::max<int64_t>(m_capacity - m_position, 0);
    // Storage follows the bytes that exist, not the length a damaged stream claims.
    int64_t take = std::min<int64_t>(n, remaining);
    // ReadBytes does not fill the last byte of the block, which must come zeroed to end the text.
    // A nonzero length with no bytes left gives empty text, not null.
    char* text = static_cast<char*>(MemoryManager::AllocChecked(static_cast<size_t>(take) + 1, __FILE__, __LINE__, true));
    ReadBytes(text, take);
    return text;
}

CStream* CStream::ReadStream() {
    uint32_t n = static_cast<uint32_t>(ReadLength());
    auto* out = new CStream(0);
    // Length 0, which a read at the end also yields, copies from byte 0, prefix included, and
    // moves the cursor to the end.
    if (n == 0) {
        out->WriteBytes(m_data, m_capacity);
        m_position = m_capacity;
    } else {
        int64_t take = std::min<int64_t>(n, std::max<int64_t>(m_capacity - m_position, 0));
        if (take > 0) out->WriteBytes(m_data + m_position, take);
        m_position += take;
    }
    out->m_position = 0;
    return out;
}

// Length 0 passes over the prefix alone here, unlike in ReadStream. A length beyond the end stops
// at the end.
int64_t CStream::SkipBlock() {
    uint32_t n = static_cast<uint32_t>(ReadLength());
    int64_t remaining = std::max<int64_t>(m_capacity - m_position, 0);
    m_position += std::min<int64_t>(n, remaining);
    return m_position;
}

// n = 0 means the whole source from byte 0, copied even when wrap is set. A larger n is cut to
// what the source has left, and the source's cursor moves past it.
void CStream::CopyFrom(CStream* source, int64_t n, bool wrap) {
    if (source == nullptr || source == this || n < 0) return;
    if (n == 0) {
        source->m_position = 0;
        WriteBytes(source->m_data, source->m_capacity);
        source->m_position = source->m_capacity;
        return;
    }
    int64_t remaining = std::max<int64_t>(source->m_capacity - source->m_position, 0);
    n = std::min(n, remaining);
    if (!wrap) {
        if (n > 0) WriteBytes(source->m_data + source->m_position, n);
        source->m_position += n;
        return;
    }
    // The view replaces whatever this stream owned.
    FreeData();
    // Marks the bytes as the source's, so the destructor leaves them. The view holds only while
    // the source keeps this buffer, so the source must not grow or be freed in the meantime.
    m_external = true;
    m_data = n > 0 ? source->m_data + source->m_position : nullptr;
    m_capacity = n;
    m_position = n;
    source->m_position += n;
}

char* CStream::ToHex() const {
    int64_t count = std::min(m_position, m_capacity);
    if (count <= 0) return nullptr;
    char* text = static_cast<char*>(MemoryManager::AllocChecked(static_cast<size_t>(count) * 2 + 1, __FILE__, __LINE__, false));
    for (int64_t i = 0; i < count; ++i) {
        text[2 * i] = HexDigit(m_data[i] >> 4);
        text[2 * i + 1] = HexDigit(m_data[i]);
    }
    text[2 * count] = '\0';
    return text;
}

void CStream::SetFromHex(const char* text) {
    if (text == nullptr || text[0] == '\0') return;
    // Counts whole pairs up to the first other character, so "0A1" gives one byte. Null or empty
    // text has left the stream as it was, while text without a valid pair empties it.
    int64_t pairs = 0;
    while (pairs < kMaxStreamSize && IsHexDigit(text[2 * pairs]) && IsHexDigit(text[2 * pairs + 1])) ++pairs;
    // Someone else's bytes are never resized: the stream takes bytes of its own instead.
    if (m_external) {
        m_data = nullptr;
        m_capacity = 0;
        m_external = false;
    }
    if (pairs == 0) {
        FreeData();
    } else {
        auto* bytes = static_cast<uint8_t*>(MemoryManager::ReAlloc(m_data, static_cast<size_t>(pairs)));
        if (bytes == nullptr) return;
        m_data = bytes;
        m_capacity = pairs;
        for (int64_t i = 0; i < pairs; ++i)
            m_data[i] = static_cast<uint8_t>((HexValue(text[2 * i]) << 4) | HexValue(text[2 * i + 1]));
    }
    m_position = 0;
}

void CStream::LoadFromFile(const char* name, int64_t skip) {
    FreeData();
    m_external = false;
    m_data = nullptr;
    m_capacity = 0;
    m_position = 0;
    std::string path;
    LoadSave_SavePath(path, name);
    if (!LoadSave_FileExists(path.c_str())) LoadSave_BundlePath(path, name);
    int32_t size = 0;
    uint8_t* bytes = LoadSave_ReadFile(path.c_str(), &size);
    if (bytes == nullptr) return;
    // A skip that is negative or reaches the file's size leaves the stream empty; 10 bytes with
    // skip 4 keep 6.
    if (skip >= 0 && skip < size) {
        int64_t keep = size - skip;
        m_data = static_cast<uint8_t*>(MemoryManager::AllocChecked(static_cast<size_t>(keep), __FILE__, __LINE__, false));
        std::memcpy(m_data, bytes + skip, static_cast<size_t>(keep));
        m_capacity = keep;
    }
    MemoryManager::Free(bytes);
}

// Right after LoadFromFile the cursor is 0, so nothing is saved and false comes back until it is
// moved to the end of the wanted bytes.
bool CStream::SaveToFile(const char* name) const {
    int64_t count = std::min(m_position, m_capacity);
    if (m_data == nullptr || count <= 0) return false;
    std::string path;
    LoadSave_SavePath(path, name);
    // The save area itself is made by its first write, which may be this one.
    MakeParentDirectories(path.c_str());
    FILE* file = File_OpenUTF8(path.c_str(), "wb");
    if (file == nullptr) return false;
    size_t written = std::fwrite(m_data, 1, static_cast<size_t>(count), file);
    bool closed = std::fclose(file) == 0;
    return closed && written == static_cast<size_t>(count);
}

CStream* ZDecompressStream(CStream* source) {
    if (source == nullptr) return nullptr;
    int64_t n = 0;
    // With the cursor at the end no length is read, n stays 0 and the whole source is taken as one
    // zlib stream.
    if (source->GetPosition() < source->GetSize()) n = static_cast<uint32_t>(source->ReadInt32());
    // The input: a view of the block that follows, or a copy of the whole source.
    CStream input(0);
    if (n != 0) {
        input.CopyFrom(source, n, true);
        input.Rewind();
    } else {
        input.CopyFrom(source, 0, false);
        input.Rewind();
    }
    MainLogConsole.Output("ZDecompressStream %d\n", static_cast<int>(n));

    ZlibMemory memory;
    z_stream zs{};
    zs.zalloc = ZAlloc;
    zs.zfree = ZFree;
    zs.opaque = &memory;
    if (inflateInit2(&zs, 15) != Z_OK) {
        ReportZlibMemory(memory);
        return nullptr;
    }
    const uint8_t* in = input.GetData();
    int64_t inSize = input.GetSize();
    // 100 input bytes allow 100 * 1032 + 65536 = 168736 output bytes.
    int64_t limit = std::min<int64_t>(kMaxStreamSize, inSize * kMaxInflateRatio + 65536);
    auto* result = new CStream(0);
    uint8_t window[kZlibPiece];
    int64_t offset = 0;
    int status = Z_OK;
    bool failed = false;
    while (!failed && status != Z_STREAM_END) {
        if (offset >= inSize) {
            failed = true;  // the input ended before the end of the stream
            break;
        }
        uInt piece = static_cast<uInt>(std::min<int64_t>(inSize - offset, kZlibPiece));
        zs.next_in = const_cast<Bytef*>(in + offset);
        zs.avail_in = piece;
        do {
            zs.next_out = window;
            zs.avail_out = kZlibPiece;
            status = inflate(&zs, Z_NO_FLUSH);
            // Z_BUF_ERROR only says that no progress was possible, as after output that exactly
            // filled the window, so it is not damage.
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                failed = true;  // dictionary wanted, corrupt data or out of memory
                break;
            }
            int64_t produced = static_cast<int64_t>(kZlibPiece - zs.avail_out);
            if (result->GetPosition() + produced > limit) {
                MainLogConsole.Output("ZDecompressStream: inflated data exceeds %lld bytes\n", static_cast<long long>(limit));
                failed = true;
                break;
            }
            if (produced > 0 && result->WriteBytes(window, produced) != produced) {
                failed = true;
                break;
            }
        } while (status != Z_STREAM_END && zs.avail_out == 0);
        // inflate may stop before the slice is used up, so only the bytes it took count.
        offset += piece - zs.avail_in;
        // Input left over without progress cannot happen with a full window drained; treat it
        // as damage rather than loop.
        if (!failed && status != Z_STREAM_END && zs.avail_in != 0) failed = true;
    }
    inflateEnd(&zs);
    ReportZlibMemory(memory);
    if (failed) {
        delete result;
        return nullptr;
    }
    MainLogConsole.Output("Done ZDecompressStream\n");
    result->Rewind();
    return result;
}

// Packs GetSize bytes from the start and leaves the source's cursor alone; its position plays no
// part.
bool ZCompressStream(CStream* destination, CStream* source) {
    if (destination == nullptr || source == nullptr) return false;
    ZlibMemory memory;
    z_stream zs{};
    zs.zalloc = ZAlloc;
    zs.zfree = ZFree;
    zs.opaque = &memory;
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        ReportZlibMemory(memory);
        return false;
    }
    const uint8_t* in = source->GetData();
    int64_t inSize = source->GetSize();
    // Collected apart, because the length must stand before bytes whose count is known only at the
    // end.
    CStream packed(0);
    uint8_t window[kZlibPiece];
    int64_t offset = 0;
    bool failed = false;
    int flush = Z_NO_FLUSH;
    do {
        uInt piece = static_cast<uInt>(std::min<int64_t>(inSize - offset, kZlibPiece));
        // The last slice carries Z_FINISH: 40000 bytes go as 16384, 16384 and 7232. An empty
        // source runs once with piece 0 and still gives a valid zlib stream.
        flush = (offset + piece >= inSize) ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = const_cast<Bytef*>(piece ? in + offset : nullptr);
        zs.avail_in = piece;
        do {
            zs.next_out = window;
            zs.avail_out = kZlibPiece;
            int status = deflate(&zs, flush);
            if (status == Z_STREAM_ERROR) {
                failed = true;
                break;
            }
            int64_t produced = static_cast<int64_t>(kZlibPiece - zs.avail_out);
            if (produced > 0 && packed.WriteBytes(window, produced) != produced) {
                failed = true;
                break;
            }
        } while (zs.avail_out == 0);
        // Unless it failed, the inner loop ends only once the window has room left, which means
        // deflate has taken the whole slice.
        offset += piece;
    } while (!failed && flush != Z_FINISH);
    deflateEnd(&zs);
    ReportZlibMemory(memory);
    if (failed || packed.GetPosition() > kMaxStreamSize - 4) return false;
    int64_t length = packed.GetPosition();
    // Room for the whole block first, so that a failure leaves the destination as it was.
    if (destination->Reserve(length + 4) == 0) return false;
    // With the room reserved neither write can fail. 20 packed bytes are stored as 14 00 00 00 and
    // the data, moving the cursor by 24.
    destination->WriteInt32(static_cast<int32_t>(length));
    destination->WriteBytes(packed.GetData(), length);
    return true;
}
