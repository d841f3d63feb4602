// The engine's own "qoif" images and "qoz2" (a qoif image inside a bzip2 stream).
#include <bzlib.h>

#include <cstring>

#include "Files/Graphics_API/Image_Common.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr uint32_t kMagicQoif = 0x716F6966u;  // "fioq" in file order
constexpr uint32_t kMagicQoz2 = 0x716F7A32u;
constexpr size_t kHeader = 12;

uint32_t Read32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Sign-extends the low `bits` bits of v.
int32_t Signed(uint32_t v, int bits) {
    const uint32_t m = 1u << (bits - 1);
    v &= (1u << bits) - 1;
    return static_cast<int32_t>(v ^ m) - static_cast<int32_t>(m);
}

struct Pixel {
    uint8_t r, g, b, a;
};

// Decodes the operations after the header into `out` (count pixels). Stops at the last pixel or
// at the end of the data; false when the data ends first.
bool DecodeOps(const uint8_t* p, const uint8_t* end, uint8_t* out, size_t count) {
    Pixel table[64] = {};
    Pixel cur{0, 0, 0, 255};
    size_t done = 0;
    auto emit = [&](size_t n) {
        if (n > count - done) n = count - done;
        uint8_t* o = out + done * 4;
        for (size_t i = 0; i < n; ++i, o += 4) std::memcpy(o, &cur, 4);
        done += n;
    };
    auto store = [&] { table[(cur.r ^ cur.g ^ cur.b ^ cur.a) & 63] = cur; };
    while (done < count) {
        if (p >= end) return false;
        const uint8_t b0 = *p++;
        if ((b0 & 0xC0) == 0x00) {
            cur = table[b0 & 63];
            emit(1);
        } else if ((b0 & 0xE0) == 0x40) {
            emit((b0 & 31) + 1u);
        } else if ((b0 & 0xE0) == 0x60) {
            if (p >= end) return false;
            emit((((b0 & 31u) << 8) | *p++) + 33u);
        } else if ((b0 & 0xC0) == 0x80) {
            cur.r = static_cast<uint8_t>(cur.r + Signed(b0 >> 4, 2));
            cur.g = static_cast<uint8_t>(cur.g + Signed(b0 >> 2, 2));
            cur.b = static_cast<uint8_t>(cur.b + Signed(b0, 2));
            store();
            emit(1);
        } else if ((b0 & 0xE0) == 0xC0) {
            if (p >= end) return false;
            const uint8_t b1 = *p++;
            cur.r = static_cast<uint8_t>(cur.r + Signed(b0, 5));
            cur.g = static_cast<uint8_t>(cur.g + Signed(b1 >> 4, 4));
            cur.b = static_cast<uint8_t>(cur.b + Signed(b1, 4));
            store();
            emit(1);
        } else if ((b0 & 0xF0) == 0xE0) {
            if (end - p < 2) return false;
            const uint32_t v = (static_cast<uint32_t>(b0 & 15) << 16) | (static_cast<uint32_t>(p[0]) << 8) | p[1];
            p += 2;
            cur.r = static_cast<uint8_t>(cur.r + Signed(v >> 15, 5));
            cur.g = static_cast<uint8_t>(cur.g + Signed(v >> 10, 5));
            cur.b = static_cast<uint8_t>(cur.b + Signed(v >> 5, 5));
            cur.a = static_cast<uint8_t>(cur.a + Signed(v, 5));
            store();
            emit(1);
        } else {
            uint8_t* channel[4] = {&cur.r, &cur.g, &cur.b, &cur.a};
            for (int k = 0; k < 4; ++k) {
                if (!(b0 & (8 >> k))) continue;
                if (p >= end) return false;
                *channel[k] = *p++;
            }
            store();
            emit(1);
        }
    }
    return true;
}

// Decodes a plain qoif image whose size the caller has checked against its own header.
uint8_t* DecodeQoif(const uint8_t* data, size_t size, int32_t* width, int32_t* height) {
    if (size < kHeader || Read32(data) != kMagicQoif) return nullptr;
    const int32_t w = Read16(data + 4), h = Read16(data + 6);
    if (w == 0 || h == 0) return nullptr;
    uint8_t* pixels = ImageAllocPixels(w, h);
    if (!pixels) return nullptr;
    if (!DecodeOps(data + kHeader, data + size, pixels, static_cast<size_t>(w) * h)) {
        MemoryManager::Free(pixels);
        return nullptr;
    }
    *width = w;
    *height = h;
    return pixels;
}

}  // namespace

uint8_t* ReadQOIF(const void* data, int32_t size, int32_t* width, int32_t* height) {
    *width = *height = -1;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (!bytes || size < static_cast<int32_t>(kHeader)) return nullptr;
    const uint32_t magic = Read32(bytes);
    if (magic == kMagicQoif) return DecodeQoif(bytes, static_cast<size_t>(size), width, height);
    if (magic != kMagicQoz2) return nullptr;

    // The inner image can be no larger than its header plus five bytes a pixel (the longest
    // operation); anything claiming more is damage, not a reason to allocate.
    const uint32_t w = Read16(bytes + 4), h = Read16(bytes + 6);
    const uint32_t inner = Read32(bytes + 8);
    if (w == 0 || h == 0 || w > static_cast<uint32_t>(Image_GetMaxSide()) || h > static_cast<uint32_t>(Image_GetMaxSide()))
        return nullptr;
    if (inner < kHeader || inner > kHeader + 5ull * w * h) return nullptr;
    auto* plain = static_cast<uint8_t*>(MemoryManager::Alloc(inner, __FILE__, __LINE__, false));
    if (!plain) return nullptr;
    unsigned int got = inner;
    const int rc = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(plain), &got,
                                              const_cast<char*>(reinterpret_cast<const char*>(bytes + kHeader)),
                                              static_cast<unsigned int>(size) - kHeader, 0, 0);
    uint8_t* pixels = nullptr;
    // The inner image must be the one the outer header describes.
    if (rc == BZ_OK && got == inner && got >= kHeader && Read16(plain + 4) == w && Read16(plain + 6) == h)
        pixels = DecodeQoif(plain, got, width, height);
    MemoryManager::Free(plain);
    return pixels;
}
