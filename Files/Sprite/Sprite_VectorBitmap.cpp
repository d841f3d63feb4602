// Textures of vector sprites: bitmap items decoded from their seven storage forms, and the ramp
// textures gradient fills are drawn from. Every block is bounded by its length: data too short
// for the bitmap's size leaves the bitmap without a texture.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Platform/MemoryManager.h"

namespace {

// Turns the stored blocks of a bitmap item, or the stops of a gradient, into RGBA pixels and
// uploads them through MakeTexture. VectorBitmap_Decode picks a decoder by the storage kind. Each
// decoder fills one Pixels object or leaves it empty, and an empty one ends the job with the
// item's texture field untouched. Gradients take a separate path: Gradient_BuildRamp samples
// Gradient_ColourAt once per texel. The texture handles end up in the item or fill, whose owner
// has to free them.
constexpr int32_t kFormatRGBA8 = 6;
// At this limit a texture takes 16384 * 16384 * 4 = 1073741824 bytes, which still fits the int32
// byte count computed in MakeTexture.
constexpr int64_t kMaxSide = 16384;

bool SaneSize(int32_t w, int32_t h) { return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide; }

// Pixels that the decoders allocate (the memory manager's) or that are built here.
struct Pixels {
    // One of the two buffers is in use at a time: own for pixels built here, decoded for a block
    // that the destructor gives back to the memory manager. Copying a Pixels would free that block
    // twice, so it is passed by pointer.
    std::vector<uint8_t> own;
    uint8_t* decoded = nullptr;
    int32_t width = 0, height = 0;
    ~Pixels() {
        if (decoded) MemoryManager::Free(decoded);
    }
    const uint8_t* Data() const { return decoded ? decoded : own.data(); }
    bool Empty() const { return !decoded && own.empty(); }
};

bool Fits(size_t have, uint64_t need) { return need <= have; }

void DecodeJPEG(const VectorBitmapData& d, bool withTables, Pixels* p) {
    if (!d.data[0]) return;
    if (withTables) {
        // The shared tables go in front of the image data, so that the decoder gets one continuous
        // stream.
        std::vector<uint8_t> joined(d.jpegTables, d.jpegTables + d.jpegTablesLength);
        joined.insert(joined.end(), d.data[0], d.data[0] + d.length[0]);
        p->decoded = ReadJPEG(joined.data(), static_cast<int32_t>(joined.size()), &p->width, &p->height);
    } else {
        p->decoded = ReadJPEG(d.data[0], static_cast<int32_t>(d.length[0]), &p->width, &p->height);
    }
}

// The zlib-packed alpha plane of kind 2: one byte per pixel, or nothing when it does not inflate
// to the whole plane.
void ApplyAlpha(const VectorBitmapData& d, Pixels* p) {
    if (p->Empty() || !d.data[1]) return;
    // The plane is measured by the size the JPEG decoder reported, not by the size stored with the
    // item.
    const uLongf want = static_cast<uLongf>(p->width) * static_cast<uLongf>(p->height);
    std::vector<uint8_t> alpha(want);
    uLongf got = want;
    // uncompress lowers got to the bytes it really wrote, so a short plane is caught as well as a
    // corrupt one. Either way the decoded alpha stays as it was.
    if (uncompress(alpha.data(), &got, d.data[1], static_cast<uLong>(d.length[1])) != Z_OK || got != want) return;
    for (uLongf i = 0; i < want; ++i) p->decoded[i * 4 + 3] = alpha[i];
}

void DecodeMapped(const VectorBitmapData& d, Pixels* p) {
    if (!SaneSize(d.width, d.height) || !d.data[0] || !d.data[2]) return;
    // Rows of indices are padded to 4 bytes, but the last row may lack its padding: a 5 x 3 bitmap
    // has stride 8 and needs 8 * 2 + 5 = 21 bytes.
    const uint64_t stride = (static_cast<uint64_t>(d.width) + 3) & ~uint64_t{3};
    if (!Fits(d.length[0], stride * static_cast<uint64_t>(d.height - 1) + static_cast<uint64_t>(d.width))) return;
    p->width = d.width, p->height = d.height;
    // resize zero-fills, which is what makes the skipped pixels below transparent.
    p->own.resize(static_cast<size_t>(d.width) * static_cast<size_t>(d.height) * 4);
    // A trailing partial palette entry is dropped by the division.
    const size_t entries = d.length[2] / 4;
    for (int32_t y = 0; y < d.height; ++y)
        for (int32_t x = 0; x < d.width; ++x) {
            const size_t index = d.data[0][static_cast<size_t>(stride) * static_cast<size_t>(y) + static_cast<size_t>(x)];
            uint8_t* out = &p->own[(static_cast<size_t>(y) * static_cast<size_t>(d.width) + static_cast<size_t>(x)) * 4];
            if (index >= entries) continue;  // beyond the palette: transparent
            const uint8_t* e = d.data[2] + index * 4;
            out[0] = e[2], out[1] = e[1], out[2] = e[0], out[3] = e[3];
        }
}

void DecodeDirect(const VectorBitmapData& d, Pixels* p) {
    if (!SaneSize(d.width, d.height) || !d.data[0]) return;
    const uint64_t need = static_cast<uint64_t>(d.width) * static_cast<uint64_t>(d.height) * 4;
    if (!Fits(d.length[0], need)) return;
    p->width = d.width, p->height = d.height;
    p->own.resize(static_cast<size_t>(need));
    for (size_t i = 0; i < need; i += 4) {
        const uint8_t* b = d.data[0] + i;
        // Stored as blue, green, red, alpha; the first and third bytes trade places.
        p->own[i] = b[2], p->own[i + 1] = b[1], p->own[i + 2] = b[0], p->own[i + 3] = b[3];
    }
}

int32_t MakeTexture(int32_t w, int32_t h, const uint8_t* pixels) {
    return Texture_CreateFromPixels(w, h, pixels, w * h * 4, kFormatRGBA8);
}

}  // namespace

void VectorBitmap_Decode(VectorItem* item, const VectorBitmapData& d) {
    Pixels p;
    switch (d.kind) {
    case 0: DecodeJPEG(d, d.jpegTables && d.jpegTablesLength > 0, &p); break;
    case 1: DecodeJPEG(d, false, &p); break;
    case 2:
        DecodeJPEG(d, false, &p);
        ApplyAlpha(d, &p);
        break;
    case 3:
    case 4:
        // Decoded into a buffer of our own: the PNG decoder's shared result is not held.
        if (d.data[0]) p.decoded = Image_Decode(d.data[0], static_cast<int32_t>(d.length[0]), &p.width, &p.height);
        break;
    case 5:
    case 8: DecodeMapped(d, &p); break;
    case 6:
    case 7:
    case 9: DecodeDirect(d, &p); break;
    default: return;
    }
    // Sizes reported by the image decoders are first held to the side limit here, before
    // MakeTexture multiplies them.
    if (p.Empty() || !SaneSize(p.width, p.height)) return;
    item->texture = MakeTexture(p.width, p.height, p.Data());
    item->width = p.width, item->height = p.height;
}

uint32_t Gradient_ColourAt(const VectorFillStyle& fill, int32_t t) {
    const std::vector<GradientStop>& s = fill.stops;
    if (s.empty()) return 0;
    t = std::clamp(t, 0, 255);
    // Stops are expected in ascending ratio. Before the first and after the last the end colours
    // hold, so a single stop gives one flat colour.
    if (t < s[0].ratio) return s[0].colour;
    size_t i = 1;
    while (i < s.size() && s[i].ratio < t) ++i;
    if (i >= s.size()) return s.back().colour;
    const int32_t r0 = s[i - 1].ratio, r1 = s[i].ratio;
    // Weight of the later stop, 0 to 256. With stops at 0 and 255, t = 128 gives 128 * 256 / 255 =
    // 128, and a channel going from 0 to 255 becomes 127. Equal ratios take the earlier colour
    // instead of dividing by zero.
    const int32_t f = r1 == r0 ? 0 : (t - r0) * 256 / (r1 - r0);
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
        const int32_t c0 = static_cast<int32_t>((s[i - 1].colour >> (8 * k)) & 0xFF);
        const int32_t c1 = static_cast<int32_t>((s[i].colour >> (8 * k)) & 0xFF);
        const int32_t v = ((c0 * (256 - f)) >> 8) + ((c1 * f) >> 8);
        out |= static_cast<uint32_t>(std::clamp(v, 0, 255)) << (8 * k);
    }
    return out;
}

void Gradient_BuildRamp(VectorFillStyle* fill) {
    std::vector<uint32_t> texels;
    int32_t w = 0, h = 0;
    if (fill->gradientKind == 0) {
        w = 256, h = 1;
        for (int32_t x = 0; x < 256; ++x) texels.push_back(Gradient_ColourAt(*fill, x));
    } else if (fill->gradientKind == 1) {
        w = h = 64;
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 64; ++x) {
                // Distance from texel (31, 31) is scaled so that 31 texels reach ratio 255. Column
                // 63 lies 32 away and gives 263, which Gradient_ColourAt clamps, so the corners
                // carry the outermost colour.
                const int32_t dx = x - 31, dy = y - 31;
                const float d = std::sqrt(static_cast<float>(dx * dx + dy * dy));
                texels.push_back(Gradient_ColourAt(*fill, static_cast<int32_t>(d / 31.0f * 255.0f)));
            }
    } else {
        return;
    }
    // Texels are red in the low byte: their bytes in memory are red, green, blue, alpha.
    fill->rampTexture = MakeTexture(w, h, reinterpret_cast<const uint8_t*>(texels.data()));
}
