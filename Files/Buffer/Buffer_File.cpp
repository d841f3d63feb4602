// The buffer's other forms: files, Base64 text, digests, zlib streams and surface pixels.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/Base/TextCoding.h"
#include "Files/Support/Base/Support_Digest.h"
#include "Host/Gpu/Host_Gpu.h"
#include "Platform/MemoryManager.h"

namespace {

// Ceiling in bytes on what IBuffer::Decompress may produce, 1 GiB until Buffer_SetInflateLimit
// changes it.
int64_t s_inflateLimit = int64_t{1} << 30;

// The C++ remainder takes the sign of the dividend, so a negative one is lifted by m: Modulo(-3,
// 10) goes from -3 to 7. m must be above zero.
int64_t Modulo(int64_t a, int64_t m) {
    const int64_t r = a % m;
    return r < 0 ? r + m : r;
}

// The used range: [offset, offset + size) within the bytes written so far.
void UsedRange(const IBuffer& b, int32_t offset, int32_t size, int64_t* start, int64_t* length) {
    // Both ends are clamped, so a used buffer yields at least its last byte unless size is 0. With
    // 10 bytes used, offset 20 and size 5, the start becomes 9 and the length 1. A negative size
    // means everything from the start on.
    const int64_t used = b.m_usedSize;
    if (used <= 0) {
        *start = 0;
        *length = 0;
        return;
    }
    int64_t s = offset < 0 ? 0 : offset;
    if (s >= used) s = used - 1;
    int64_t n = size < 0 ? used : size;
    if (s + n > used) n = used - s;
    *start = s;
    *length = n;
}

// Calls visit(piece, length) over the capacity range, around the end of a wrap buffer.
template <class Visit>
void ForCapacityRange(const IBuffer& b, int32_t offset, int32_t size, Visit visit) {
    // Measures against the capacity, not the used size, so the digests below also cover bytes that
    // were never written.
    const int64_t capacity = b.m_size;
    if (capacity <= 0) return;
    int64_t n = size < 0 ? capacity : size;
    int64_t at;
    if (b.m_type == BUFFER_WRAP) {
        // In a wrap buffer of 10 bytes, offset -3 and size 6 start at 7: the first piece is 3
        // bytes long, then the walk goes on at 0 for the other 3. A size above the capacity visits
        // bytes again.
        at = Modulo(offset, capacity);
    } else {
        // Here the range is cut at the end of the buffer, so the loop below runs at most once.
        at = offset < 0 ? 0 : (offset >= capacity ? capacity - 1 : offset);
        if (n > capacity - at) n = capacity - at;
    }
    while (n > 0) {
        const int64_t piece = n < capacity - at ? n : capacity - at;
        visit(b.m_data + at, piece);
        n -= piece;
        at = 0;
    }
}

// Callers pass a stack array or free the text straight afterwards, so out must not go on pointing
// at it.
void SetText(RValue* out, const char* text) {
    RValue_Free(out);
    RValue_SetUndefined(out);
    RValue_SetString(out, text);
}

}  // namespace

bool IBuffer::Save(const char* name, int32_t offset, int32_t size) {
    int64_t start, length;
    UsedRange(*this, offset, size, &start, &length);
    // An empty range still reaches the write, with a null pointer and length 0.
    return LoadSave_WriteFile(name, length > 0 ? m_data + start : nullptr, static_cast<size_t>(length));
}

// Looks in the save area first and in the bundle second, so a saved file hides a bundled one of
// the same name. Web addresses are refused. True means the file was read, even if it was empty and
// nothing was copied.
bool IBuffer::Load(const char* name, int32_t sourceOffset, int32_t sourceSize, int32_t destinationOffset) {
    if (name == nullptr || std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0) {
        return false;
    }
    std::string path;
    LoadSave_SavePath(path, name);
    if (path.empty() || !LoadSave_FileExists(path.c_str())) {
        LoadSave_BundlePath(path, name);
        if (path.empty() || !LoadSave_FileExists(path.c_str())) return false;
    }
    int32_t length = 0;
    uint8_t* bytes = LoadSave_ReadFile(path.c_str(), &length);
    if (bytes == nullptr) return false;
    if (length > 0) {
        // Clamped like UsedRange, but against the file: for 100 bytes, offset 90 and size 50 give
        // 10 bytes from 90, and offset 150 gives the last byte alone.
        const int32_t s = sourceOffset < 0 ? 0 : (sourceOffset >= length ? length - 1 : sourceOffset);
        int32_t count = sourceSize < 0 ? length : sourceSize;
        if (count > length - s) count = length - s;
        // A grow buffer takes it all; a wrap buffer continues at its start; others clamp.
        CopyMemoryToBuffer(this, bytes + s, count, 0, count, destinationOffset, true, m_type == BUFFER_WRAP, false);
    }
    MEM_FREE(bytes);
    return true;
}

void IBuffer::Base64Encode(RValue* out, int32_t offset, int32_t size) {
    int64_t start, length;
    UsedRange(*this, offset, size, &start, &length);
    const size_t capacity = Base64_EncodedLength(static_cast<size_t>(length)) + 1;
    // With an empty range the encoder is skipped and the block is used as allocated, so it must
    // come zeroed; MEM_ALLOC_UNCLEARED would not do here.
    char* text = static_cast<char*>(MEM_ALLOC(capacity));
    if (length > 0) base64_encode(m_data + start, static_cast<size_t>(length), text, capacity);
    SetText(out, text);
    MEM_FREE(text);
}

// Works out the decoded length from the text first, decodes into a block of just that size, then
// copies into the buffer. Returns 1 after a copy, 0 when there is nothing to decode or the result
// would exceed kBufferMaxSize.
int32_t IBuffer::Base64Decode(const char* text, int32_t destinationOffset, int32_t count) {
    if (text == nullptr) return 0;
    const size_t textLength = std::strlen(text);
    if (textLength == 0) return 0;
    // Three bytes per whole group; the last group gives one byte per character after its first,
    // up to its first "=" or character outside the alphabet.
    const size_t groups = (textLength + 3) / 4;
    // "QUJDRA==" has 8 characters, so 2 groups; the last is "RA==", where only the A counts, and 3
    // + 1 = 4 bytes are decoded. The loop stops at the terminator, so a last group shorter than
    // four characters is not read past its end.
    const char* last = text + 4 * (groups - 1);
    int64_t tail = 0;
    for (size_t i = 1; i < 4 && last[i] != '\0' && last[i] != '=' && Base64_IsChar(last[i]); ++i) ++tail;
    const int64_t decoded = 3 * static_cast<int64_t>(groups - 1) + tail;
    if (decoded <= 0 || decoded > kBufferMaxSize) return 0;
    auto* block = static_cast<uint8_t*>(MEM_ALLOC(static_cast<size_t>(decoded)));
    Base64_Decode(text, static_cast<size_t>(decoded), block, false);
    CopyMemoryToBuffer(this, block, static_cast<int32_t>(decoded), 0, count, destinationOffset, true,
                       m_type == BUFFER_WRAP, false);
    MEM_FREE(block);
    return 1;
}

// A buffer without capacity leaves out untouched, unlike SHA1 and CRC32, which set a result even
// then.
void IBuffer::MD5(RValue* out, int32_t offset, int32_t size) {
    if (m_size <= 0) return;
    MD5Context ctx;
    MD5_Init(&ctx);
    ForCapacityRange(*this, offset, size, [&](const uint8_t* p, int64_t n) {
        while (n > 0) {
            // Pieces of at most 1 GiB keep each length within the uint32_t handed to MD5_Update.
            const auto piece = static_cast<uint32_t>(n < (int64_t{1} << 30) ? n : (int64_t{1} << 30));
            MD5_Update(&ctx, p, piece);
            p += piece;
            n -= piece;
        }
    });
    MD5_Final(&ctx);
    char text[kMD5TextLength + 1];
    Digest_MD5Text(ctx.digest, text);
    SetText(out, text);
}

void IBuffer::SHA1(RValue* out, int32_t offset, int32_t size) {
    SHA1Context ctx;
    SHA1_Reset(&ctx);
    ForCapacityRange(*this, offset, size, [&](const uint8_t* p, int64_t n) {
        SHA1_Input(&ctx, p, static_cast<int32_t>(n));
    });
    char text[kSHA1TextLength + 1] = "";
    // If the digest cannot be finished, text stays empty and out becomes an empty string.
    if (SHA1_Result(&ctx)) Digest_SHA1Text(ctx.digest, text);
    SetText(out, text);
}

void IBuffer::CRC32(RValue* out, int32_t offset, int32_t size) {
    // The register starts at all ones and is never inverted at the end: the complement of the
    // common CRC-32, which zlib computes.
    uLong crc = crc32(0L, Z_NULL, 0);
    ForCapacityRange(*this, offset, size, [&](const uint8_t* p, int64_t n) {
        crc = crc32_z(crc, p, static_cast<z_size_t>(n));
    });
    RValue_Free(out);
    // uLong can be 64 bits wide, where the complement also sets the upper half; the cast drops it.
    // With no bytes visited crc is 0 and the result 4294967295. A double holds any 32-bit value
    // exactly.
    RValue_SetReal(out, static_cast<double>(static_cast<uint32_t>(~crc)));
}

// Packs the used range into a zlib stream in a new block, which the caller must release with
// MEM_FREE. Null with a length of 0 for an empty range or any failure.
uint8_t* IBuffer::Compress(int32_t offset, int32_t size, int32_t* outLength) {
    *outLength = 0;
    int64_t start, length;
    UsedRange(*this, offset, size, &start, &length);
    if (length <= 0) return nullptr;
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return nullptr;
    // deflateBound gives the worst case for this input, so the single deflate call with Z_FINISH
    // below has room to complete and no output loop is needed. From here on each exit must call
    // deflateEnd.
    const uLong bound = deflateBound(&stream, static_cast<uLong>(length));
    if (bound > static_cast<uLong>(kBufferMaxSize)) {
        deflateEnd(&stream);
        return nullptr;
    }
    auto* block = static_cast<uint8_t*>(MEM_ALLOC_UNCLEARED(bound));
    stream.next_in = m_data + start;
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = block;
    stream.avail_out = static_cast<uInt>(bound);
    const int result = deflate(&stream, Z_FINISH);
    const auto produced = static_cast<int32_t>(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        MEM_FREE(block);
        return nullptr;
    }
    *outLength = produced;
    return block;
}

int64_t Buffer_GetInflateLimit() { return s_inflateLimit; }
void Buffer_SetInflateLimit(int64_t bytes) { s_inflateLimit = bytes; }

// Inflates the used bytes from the start of the buffer into a block that grows as needed and that
// the caller must release with MEM_FREE. Only a stream that reaches its end counts; otherwise the
// partial output is dropped and null returned.
uint8_t* IBuffer::Decompress(int32_t* outLength) {
    *outLength = 0;
    if (m_data == nullptr || m_usedSize <= 0) return nullptr;
    z_stream stream{};
    if (inflateInit2(&stream, 15) != Z_OK) {
        MainLogConsole.Output("inflateInit failed with error:%d\n", Z_MEM_ERROR);
        return nullptr;
    }
    // Read once, so one call works against one limit throughout.
    const int64_t limit = s_inflateLimit;
    // The first guess is twice the input but at least 8192 bytes: 1000 used bytes start with 8192,
    // 10000 with 20000.
    const int64_t step = 2 * static_cast<int64_t>(m_usedSize) <= 8192 ? 8192 : 2 * static_cast<int64_t>(m_usedSize);
    int64_t capacity = step < limit ? step : limit;
    auto* block = static_cast<uint8_t*>(MEM_ALLOC_UNCLEARED(static_cast<size_t>(capacity)));
    stream.next_in = m_data;
    stream.avail_in = static_cast<uInt>(m_usedSize);
    stream.next_out = block;
    stream.avail_out = static_cast<uInt>(capacity);
    int result;
    for (;;) {
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) {
            MainLogConsole.Output("inflate failed with error:%d %s\n", result, stream.msg ? stream.msg : "");
            break;
        }
        if (result == Z_STREAM_END) break;
        // Full output is tested before spent input: when both are at zero, inflate may still hold
        // output to deliver, so the block must grow before the stream can be called cut short.
        if (stream.avail_out == 0) {
            if (capacity >= limit) {
                MainLogConsole.Output("inflate failed with error:%d %s\n", Z_BUF_ERROR, "output too large");
                result = Z_BUF_ERROR;
                break;
            }
            // Doubling: a small stream that inflates to a great deal must not copy its output
            // over and over again.
            const int64_t grown = capacity < limit - capacity ? 2 * capacity : limit;
            auto* bigger = static_cast<uint8_t*>(MEM_ALLOC_UNCLEARED(static_cast<size_t>(grown)));
            std::memcpy(bigger, block, static_cast<size_t>(capacity));
            MEM_FREE(block);
            block = bigger;
            // zlib still points into the block just freed, so its output must be aimed at the same
            // position in the new one.
            stream.next_out = block + capacity;
            stream.avail_out = static_cast<uInt>(grown - capacity);
            capacity = grown;
        } else if (stream.avail_in == 0) {
            // The input ended before the stream did.
            MainLogConsole.Output("inflate failed with error:%d %s\n", Z_BUF_ERROR, "unexpected end of stream");
            result = Z_BUF_ERROR;
            break;
        }
    }
    const auto produced = static_cast<int32_t>(stream.total_out);
    inflateEnd(&stream);
    if (result != Z_STREAM_END) {
        MEM_FREE(block);
        return nullptr;
    }
    *outLength = produced;
    return block;
}

namespace {

// Buffers read and write surface pixels through the surface's own texture, in that texture's
// format: width, height and bytes per pixel, false when the surface or its texture is missing or
// only borrows the fallback texture.
GRTexture* SurfaceTexture(int32_t surface) {
    if (!Surface_Exists(surface)) return nullptr;
    return Texture_GetGPUTexture(Surface_GetTexture(surface));
}

GRTexture* DescribeSurface(int32_t surface, int32_t* width, int32_t* height, int32_t* bytesPerPixel) {
    GRTexture* t = SurfaceTexture(surface);
    // Compressed formats store blocks rather than single pixels, so rows of width times bytes per
    // pixel would not describe them. The outputs are written only on success.
    if (t == nullptr || Host_Gpu_FormatIsCompressed(t->format)) return nullptr;
    *width = t->width;
    *height = t->height;
    *bytesPerPixel = GR_Texture_BytesPerPixel(t->format);
    return t;
}

}  // namespace

// Appends the surface through WriteArray one row at a time: 100 x 50 pixels of 4 bytes make 50
// writes of 400 bytes. Any failed check leaves the buffer as it was.
void IBuffer::GetSurface(int32_t surface) {
    int32_t w = 0, h = 0, bpp = 0;
    GRTexture* t = DescribeSurface(surface, &w, &h, &bpp);
    if (t == nullptr || w <= 0 || h <= 0 || bpp <= 0) return;
    const std::vector<uint8_t> pixels = GR_Texture_ReadPixels(t, 0, 0, t->width, t->height);
    const int64_t row = static_cast<int64_t>(w) * bpp;
    // The read must have returned every row before the loop indexes into it, and a row must fit
    // the int32_t length of WriteArray.
    if (static_cast<int64_t>(pixels.size()) < row * h || row > kBufferMaxSize) return;
    for (int32_t y = 0; y < h; ++y) WriteArray(BUFFER_U8, pixels.data() + row * y, static_cast<int32_t>(row));
}


void IBuffer::SetSurface(int32_t surface, int32_t offset) {
    int32_t w = 0, h = 0, bpp = 0;
    if (offset < 0) return;
    GRTexture* t = DescribeSurface(surface, &w, &h, &bpp);
    if (t == nullptr || w <= 0 || h <= 0 || bpp <= 0) return;
    // GR_Texture_WritePixels is given no length, so the whole image must fit before the call.
    // Offset 16 with 64 x 64 pixels of 4 bytes needs 16400 bytes. The sum is made in 64 bits to
    // avoid overflow, and the limit is the capacity, not the used size.
    const int64_t needed = static_cast<int64_t>(offset) + static_cast<int64_t>(w) * h * bpp;
    if (needed > m_size) return;
    GR_Texture_WritePixels(m_data + offset, t, t->width, t->height);
}
