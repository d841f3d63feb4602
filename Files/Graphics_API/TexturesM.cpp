/*
 * Manages textures from creation to device object, and the stack of render targets. A texture
 * starts as a record in a linked list, with its pixels in a CPU copy or in an encoded image that
 * it only points to. GR_Texture_Prepare decodes and uploads it when it is first needed, and
 * GR_Texture_ReleaseD3D drops the device object but keeps the record, so it can be prepared again.
 * Binding a stage and setting a target both go through Prepare. Before a texture's memory goes,
 * the batch, the state cache, the stages and the target stack must let go of it.
 */
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Base/BuiltinImages.h"

#include "Files/Graphics_API/JPEG_Main.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/StateManagerM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Host/Gpu/Host_Gpu.h"

namespace {

// Newest texture first; Link and Unlink keep it.
GRTexture* s_listHead = nullptr;
// The texture that stands in where a stage has none; null until GR_D3D_CreateDefaultTexture runs.
GRTexture* s_default = nullptr;
// What each stage samples, without ownership. Null also covers a stage that shows the default
// texture.
GRTexture* s_bound[8] = {};
GRTextureNotices s_notices;

// One level of the stack: four colour targets and the texture whose depth buffer is used. The
// pointers do not own their textures.
struct TargetEntry {
    GRTexture* colour[4] = {};
    GRTexture* depth = nullptr;
};
TargetEntry s_targets[kRenderTargetStackSize];
// Index of the level in force. Level 0 is never popped, and levels above s_top hold leftovers that
// a push overwrites.
int32_t s_top = 0;

// Joins single bytes, so the address needs no alignment and the host's byte order does not matter:
// 10 01 00 00 (hex) gives 272.
uint32_t LE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Expects a texture that is not in the list yet, with a null prev.
void Link(GRTexture* t) {
    t->next = s_listHead;
    if (s_listHead) s_listHead->prev = t;
    s_listHead = t;
}

void Unlink(GRTexture* t) {
    // Without a previous element the texture is the head, and the head must move on.
    if (t->prev) t->prev->next = t->next;
    else if (s_listHead == t) s_listHead = t->next;
    if (t->next) t->next->prev = t->prev;
    t->prev = t->next = nullptr;
}

// The largest side a texture may be set up with, and the largest an image header may give.
constexpr int32_t kLargestTextureSide = 16384;
// The larger limit lets a side between 16385 and 32767 through the header check, so that
// RefuseTooLarge can report it.
constexpr int32_t kLargestHeaderSide = 32767;

// A texture too large to set up is reported once, not at every bind.
bool RefuseTooLarge(GRTexture* t) {
    // True means refused. The flag stays on the texture, so later attempts are refused without
    // another message box.
    if (t->width <= kLargestTextureSide && t->height <= kLargestTextureSide) return false;
    if (!t->sizeRefused) {
        t->sizeRefused = true;
        char text[256];
        std::snprintf(text, sizeof text,
                      "Attempting to create a texture of size %d x %d in SetupD3DTexture, this is bigger than the "
                      "maximum allowable dimension (%d)\n",
                      t->width, t->height, kLargestTextureSide);
        ShowMessageBox(text);
    }
    return true;
}

int32_t MaxTextureSize() {
    // Before the device is ready, or if it reports no limit, 16384 is used.
    const int32_t n = Host_Gpu().IsReady() ? Host_Gpu().Caps().maxTextureSize : 16384;
    return n > 0 ? n : 16384;
}

// Bytes of the pixel data an image of the format and size holds.
size_t PayloadBytes(int32_t format, int32_t w, int32_t h) {
    // Both factors are widened first: 32767 x 32767 pixels of 4 bytes need 4,294,705,156 bytes,
    // more than an int32_t holds.
    return static_cast<size_t>(Host_Gpu_FormatRowBytes(format, w)) *
           static_cast<size_t>(Host_Gpu_FormatRows(format, h));
}

// The header of an encoded image: size and format, and where its pixels lie for the kinds that
// need no decoder. False for a magic not in the table.
struct ImageHeader {
    // The size stays 1 x 1 for JPEG, whose real size is known only after decoding.
    int32_t width = 1, height = 1, format = 6;
    size_t pixelsAt = 0;  // 0: needs a decoder
    bool valid = false;
};

// Accepts only DDS files that name their format by a four-character code, and of those DXT5 and
// DX10. The height comes before the width in this header.
bool ReadDDSHeader(const uint8_t* p, int32_t size, ImageHeader* h) {
    // 128 bytes are the magic (4) and the header (124). The header gives its own size and that of
    // its pixel format (32), and flag 4 says that a four-character code is present.
    if (size < 128 || LE32(p + 4) != 124 || LE32(p + 76) != 32 || (LE32(p + 80) & 4) == 0) return false;
    h->height = static_cast<int32_t>(LE32(p + 12));
    h->width = static_cast<int32_t>(LE32(p + 16));
    if (std::memcmp(p + 84, "DXT5", 4) == 0) {
        h->format = HOST_FORMAT_BC3;
        h->pixelsAt = 128;
    } else if (std::memcmp(p + 84, "DX10", 4) == 0 && size >= 148) {
        // The DX10 extension adds 20 bytes after the first 128, so the pixels start at 148. Its
        // first field is the format number: 98 is BC7, and any other is read as RGBA8.
        h->format = LE32(p + 128) == 98 ? HOST_FORMAT_BC7 : HOST_FORMAT_RGBA8;
        h->pixelsAt = 148;
    } else {
        return false;
    }
    return true;
}

// Recognises the kind by its first bytes and reads the size without decoding. Each branch checks
// the length it needs before it reads. For stored pixels this also ensures that size is not below
// pixelsAt, so the unsigned subtraction near the end cannot wrap. A RAW image of 4 x 2 RGBA8
// pixels needs 16 + 32 = 48 bytes.
bool ReadImageHeader(const uint8_t* p, int32_t size, ImageHeader* h) {
    if (!p || size < 4) return false;
    if (std::memcmp(p, "RAW ", 4) == 0) {
        if (size < 16) return false;
        h->width = static_cast<int32_t>(LE32(p + 4));
        h->height = static_cast<int32_t>(LE32(p + 8));
        // Format word 1 means two-byte pixels; every other value is taken as RGBA8.
        h->format = LE32(p + 12) == 1 ? HOST_FORMAT_BGRA4 : HOST_FORMAT_RGBA8;
        h->pixelsAt = 16;
    } else if (std::memcmp(p, "DDS ", 4) == 0) {
        if (!ReadDDSHeader(p, size, h)) return false;
    } else if (p[0] == 0x89 && std::memcmp(p + 1, "PNG", 3) == 0) {
        if (size < 24) return false;
        // PNG numbers have their high byte first, unlike the other kinds here; width and height
        // lie at bytes 16 and 20, hence the minimum of 24.
        h->width = static_cast<int32_t>(p[16] << 24 | p[17] << 16 | p[18] << 8 | p[19]);
        h->height = static_cast<int32_t>(p[20] << 24 | p[21] << 16 | p[22] << 8 | p[23]);
    } else if (std::memcmp(p, "fioq", 4) == 0 || std::memcmp(p, "2zoq", 4) == 0) {
        if (size < 8) return false;
        // Two bytes a side, low byte first: 40 01 (hex) is 320. GIF below uses the same form, two
        // bytes further on.
        h->width = p[4] | p[5] << 8;
        h->height = p[6] | p[7] << 8;
    } else if (std::memcmp(p, "GIF8", 4) == 0) {
        if (size < 10) return false;
        h->width = p[6] | p[7] << 8;
        h->height = p[8] | p[9] << 8;
    } else if (p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) {
        h->width = h->height = 1;  // the decoder reads the size
    } else {
        return false;
    }
    // Sizes past what a texture may have are kept, for the set-up to refuse with its message;
    // only those no texture-page entry could describe are refused here.
    if (h->width <= 0 || h->height <= 0 || h->width > kLargestHeaderSide || h->height > kLargestHeaderSide)
        return false;
    // Pixels stored as they are must all be there: a short image is refused, never over-read.
    if (h->pixelsAt && static_cast<size_t>(size) - h->pixelsAt < PayloadBytes(h->format, h->width, h->height))
        return false;
    h->valid = true;
    return true;
}

// Decodes an encoded image (PNG, JPEG, GIF, qoif, qoz2) into the CPU copy, halved by the texture
// scale unless the texture may not be scaled; the texture takes the decoded size.
bool DecodeImage(GRTexture* t) {
    // Runs once for a texture: on success the image pointer is dropped, and later calls of
    // PixelSource find the CPU copy. On failure the texture is unchanged, so the next Prepare
    // tries again.
    int32_t w = 0, h = 0;
    uint8_t* pixels = Image_Decode(t->image, t->imageSize, &w, &h);
    if (!pixels) return false;
    // May change w and h, so the copy below and the texture's size must use the values after it.
    if (!(t->flags & kTexFlag_NoScale)) Image_ApplyGlobalScale(pixels, &w, &h);
    t->pixels.assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
    // The decoder's buffer belongs to this function and is freed once its pixels are copied.
    MemoryManager::Free(pixels);
    t->width = w;
    t->height = h;
    t->format = HOST_FORMAT_RGBA8;
    // Only forgotten, not freed: the texture does not own the image bytes.
    t->image = nullptr;
    t->imageSize = 0;
    return true;
}

// Where the texture's level-0 pixels come from: its CPU copy, or the stored part of its image.
const uint8_t* PixelSource(GRTexture* t) {
    // Null for a texture that has neither image nor copy, such as a render target.
    if (!t->image) return t->pixels.empty() ? nullptr : t->pixels.data();
    ImageHeader h;
    if (!ReadImageHeader(t->image, t->imageSize, &h)) return nullptr;
    // Decoding changes the texture's width, height and format, so callers must read those after
    // this function, not before.
    if (!h.pixelsAt) return DecodeImage(t) ? t->pixels.data() : nullptr;
    // Points into the caller's image, which must therefore live as long as the texture.
    return t->image + h.pixelsAt;
}

}  // namespace

int32_t GR_Texture_BytesPerPixel(int32_t format) {
    // These formats store 4 x 4 pixels in 16 bytes, which makes one byte a pixel.
    if (Host_Gpu_FormatIsCompressed(format)) return 1;
    return Host_Gpu_FormatRowBytes(format, 1);
}

// Makes only the record and, for an ordinary texture, a zeroed CPU copy; the device object waits
// for GR_Texture_Prepare. The caller gets a texture to be ended with GR_Texture_Free. With a width
// or height of 0 or less it has no pixels yet.
GRTexture* GR_Texture_Create(int32_t width, int32_t height, int32_t mipLimit, uint32_t createFlags, int32_t format) {
    auto* t = new GRTexture;
    t->format = format;
    t->mipLimit = mipLimit;
    t->renderTarget = (createFlags & kTexCreate_RenderTarget) != 0;
    // The depth flag is taken only together with the render-target flag.
    if (t->renderTarget && (createFlags & kTexCreate_Depth)) t->flags |= kTexFlag_Depth;
    if (createFlags & kTexCreate_Mipmaps) t->flags |= kTexFlag_Mipmaps;
    if (createFlags & kTexCreate_Kept) t->flags |= kTexFlag_Kept;
    if (width > 0 && height > 0) {
        // Ordinary textures are cut to the device's limit, so read t->width afterwards; a render
        // target keeps the size asked for.
        t->width = t->renderTarget ? width : std::min(width, MaxTextureSize());
        t->height = t->renderTarget ? height : std::min(height, MaxTextureSize());
        if (!t->renderTarget) t->pixels.assign(PayloadBytes(format, t->width, t->height), 0);
    }
    Link(t);
    return t;
}

GRTexture* GR_Texture_CreateFromPixels(const void* pixels, int32_t bytes, int32_t width, int32_t height,
                                       GRImageInfo* info, int32_t format) {
    // The byte count must match exactly: 16 x 16 RGBA8 needs 1024. A negative count turns into a
    // huge size_t and fails as well.
    if (width <= 0 || height <= 0 || !pixels ||
        static_cast<size_t>(bytes) != PayloadBytes(format, width, height))
        return nullptr;
    GRTexture* t = GR_Texture_Create(width, height, 0, 0, format);
    // A clamped texture takes the top-left part of the pixels.
    const size_t rowIn = static_cast<size_t>(Host_Gpu_FormatRowBytes(format, width));
    // Differs from rowIn only when the width was cut: 20000 RGBA8 pixels with a limit of 16384
    // give 80000 bytes in and 65536 out. The source must still advance by the full row.
    const size_t rowOut = static_cast<size_t>(Host_Gpu_FormatRowBytes(format, t->width));
    // Counts rows as the format stores them, so a compressed image is copied by rows of blocks.
    for (int32_t row = 0; row < Host_Gpu_FormatRows(format, t->height); ++row)
        std::memcpy(t->pixels.data() + static_cast<size_t>(row) * rowOut,
                    static_cast<const uint8_t*>(pixels) + static_cast<size_t>(row) * rowIn, rowOut);
    if (info) *info = GRImageInfo{t->width, t->height, 8 * GR_Texture_BytesPerPixel(format), 0, format};
    return t;
}

// Reads only the header and keeps a pointer to the image; decoding waits until the texture is
// prepared. The caller must keep the bytes alive, and info holds the header's size, which scaling
// or the decoding of a JPEG can still change.
GRTexture* GR_Texture_CreateFromImageData(const void* image, int32_t size, GRImageInfo* info, bool allowScaling) {
    ImageHeader h;
    if (!ReadImageHeader(static_cast<const uint8_t*>(image), size, &h)) {
        MainLogConsole.Output("an error occured\n");
        return nullptr;
    }
    auto* t = new GRTexture;
    t->width = h.width;
    t->height = h.height;
    t->format = h.format;
    t->image = static_cast<const uint8_t*>(image);
    t->imageSize = size;
    if (!allowScaling) t->flags |= kTexFlag_NoScale;
    Link(t);
    if (info) *info = GRImageInfo{t->width, t->height, t->format == 6 ? 32 : 16, 0, t->format};
    return t;
}

// Decodes nothing itself: it makes a texture that points at the built-in bytes. Null when there is
// no image for the index.
GRTexture* BuiltinImage_Decode(int32_t index, GRImageInfo* info) {
    const uint8_t* image = BuiltinImage_Data(index);
    if (image == nullptr) return nullptr;
    GRImageInfo scratch{};
    // Built-in images are drawn at their own size: no scaling.
    return GR_Texture_CreateFromImageData(image, BuiltinImage_Size(index), info ? info : &scratch, false);
}

// Counts halvings of the longer side down to 1: 256 x 64 gives 9 levels. mipLimit counts the
// levels below the full image, so a limit of 3 cuts this to 4; 0 or less sets no limit.
int32_t GR_Texture_MipLevels(int32_t width, int32_t height, int32_t mipLimit) {
    int32_t side = std::max(width, height), levels = 1;
    while (side > 1) {
        side >>= 1;
        ++levels;
    }
    if (mipLimit > 0) levels = std::min(levels, mipLimit + 1);
    return levels;
}

// Returns levels 1 and up, packed one after another; level 0 is not included, and levels of 1 or
// less give an empty result. Pixels must be four bytes each. Every level is averaged from the one
// before it, not from the original.
std::vector<uint8_t> GR_Texture_BuildMips(const uint8_t* pixels, int32_t width, int32_t height, int32_t levels) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> previous(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    int32_t w = width, h = height;
    for (int32_t level = 1; level < levels; ++level) {
        // Odd sides round down: 5 columns become 2, made from columns 0 to 3, and the last is left
        // out.
        const int32_t nw = std::max(1, w >> 1), nh = std::max(1, h >> 1);
        std::vector<uint8_t> next(static_cast<size_t>(nw) * static_cast<size_t>(nh) * 4);
        for (int32_t y = 0; y < nh; ++y) {
            for (int32_t x = 0; x < nw; ++x) {
                // A side of 1 pixel takes the same row or column twice.
                const int32_t x0 = std::min(2 * x, w - 1), x1 = std::min(2 * x + 1, w - 1);
                const int32_t y0 = std::min(2 * y, h - 1), y1 = std::min(2 * y + 1, h - 1);
                for (int32_t c = 0; c < 4; ++c) {
                    // Indexes the previous level, so it uses w, not nw. At 16384 x 16384 the
                    // highest index is 1,073,741,823, which still fits an int32_t.
                    auto at = [&](int32_t px, int32_t py) { return previous[static_cast<size_t>((py * w + px) * 4 + c)]; };
                    next[static_cast<size_t>((y * nw + x) * 4 + c)] =
                        static_cast<uint8_t>((at(x0, y0) + at(x1, y0) + at(x0, y1) + at(x1, y1)) >> 2);
                }
            }
        }
        out.insert(out.end(), next.begin(), next.end());
        // The new level becomes the source of the next, and w and h must follow it.
        previous.swap(next);
        w = nw;
        h = nh;
    }
    return out;
}

// Either callback may be null; both are tested before use.
void GR_Texture_SetNotices(const GRTextureNotices& notices) { s_notices = notices; }

// Makes sure the texture has a device object with fitting mips. mipMode 0 asks for none, 1 for
// mips where possible, 2 for mips if the texture's flag wants them, and -1 accepts what exists.
// False means that it cannot be drawn with now.
bool GR_Texture_Prepare(GRTexture* t, bool, int32_t mipMode) {
    if (!t || !Host_Gpu().IsReady()) return false;
    // GR_Texture_BuildMips handles only four-byte pixels, and a render target has no CPU pixels to
    // build from.
    const bool canMip = t->format == HOST_FORMAT_RGBA8 && !t->renderTarget;
    const bool wantMips = canMip && (mipMode == 1 || (mipMode == 2 && (t->flags & kTexFlag_Mipmaps)));
    if (t->gpu) {
        // Decides whether the existing object can stay. A render target passes in every mode,
        // since it never has mips; its drawn contents, which no CPU copy could restore, are thus
        // not lost to a rebuild.
        const bool fits = mipMode == -1 || (mipMode == 1 && (t->gpuMips || !canMip)) ||
                          (mipMode == 2 && wantMips == t->gpuMips) || (mipMode == 0 && !t->gpuMips) ||
                          mipMode < -1 || mipMode > 2;
        if (fits) return true;
        // Mips are fixed when the object is created, so a change needs a new one. The CPU copy or
        // image remains as the source for it.
        GR_Texture_ReleaseD3D(t);
    }
    if (t->width <= 0 || t->height <= 0 || RefuseTooLarge(t)) return false;
    // Has to come before desc is filled, because decoding may change the size and format.
    const uint8_t* source = PixelSource(t);
    // A render target needs no source; it starts without an upload.
    if (!source && !t->renderTarget) return false;  // an image this back end cannot decode yet
    HostGpuTextureDesc desc;
    desc.width = t->width;
    desc.height = t->height;
    desc.format = t->format;
    desc.renderTarget = t->renderTarget;
    desc.depth = (t->flags & kTexFlag_Depth) != 0;
    desc.mips = wantMips ? GR_Texture_MipLevels(t->width, t->height, t->mipLimit) : 1;
    HostGpu& gpu = Host_Gpu();
    t->gpu = gpu.CreateTexture(desc);
    if (!t->gpu) return false;
    t->gpuMips = desc.mips > 1;
    if (source) {
        gpu.UploadTexture(t->gpu, 0, 0, 0, t->width, t->height, source, 0);
        if (t->gpuMips) {
            const std::vector<uint8_t> mips = GR_Texture_BuildMips(source, t->width, t->height, desc.mips);
            // Offset into the packed levels. For 256 x 64, level 1 (128 x 32) lies at 0 and level
            // 2 at 16384.
            size_t at = 0;
            for (int32_t level = 1; level < desc.mips; ++level) {
                // Must give the same sizes as the halving in GR_Texture_BuildMips, or the offsets
                // would drift.
                const int32_t w = std::max(1, t->width >> level), h = std::max(1, t->height >> level);
                gpu.UploadTexture(t->gpu, level, 0, 0, w, h, mips.data() + at, 0);
                at += static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
            }
        }
    }
    t->flags |= kTexFlag_Resident;
    // Sent last, when the texture is resident and complete.
    if (s_notices.unpacked) s_notices.unpacked(t);
    return true;
}

// Drops only the device object; the record, its list place and its CPU source stay. Does nothing
// when there is no object.
void GR_Texture_ReleaseD3D(GRTexture* t) {
    if (!t || !t->gpu) return;
    for (int32_t stage = 0; stage < 8; ++stage) {
        // One texture can be on several stages; each must be emptied before the object is
        // destroyed.
        if (s_bound[stage] == t) {
            s_bound[stage] = nullptr;
            Host_Gpu().SetTexture(stage, 0);
        }
    }
    Host_Gpu().DestroyTexture(t->gpu);
    t->gpu = 0;
    t->gpuMips = false;
    t->flags &= ~kTexFlag_Resident;
    if (s_notices.released) s_notices.released(t);
}

// Takes the texture out of use everywhere but keeps the record, unlike GR_Texture_Free. It also
// clears it as a colour target, where Free would refuse.
void GR_Texture_Flush(GRTexture* t) {
    if (!t) return;
    GR_Batch_ForgetTexture(t);
    for (TargetEntry& e : s_targets) {
        for (GRTexture*& c : e.colour)
            if (c == t) c = nullptr;
        if (e.depth == t) e.depth = nullptr;
    }
    GR_Texture_ReleaseD3D(t);
}

bool GR_Texture_Free(GRTexture* t) {
    if (!t) return true;
    // Only levels up to s_top count: a texture that is a colour target on any of them cannot be
    // freed, as a later pop would bring its pointer back.
    for (int32_t i = 0; i <= s_top; ++i) {
        for (GRTexture* c : s_targets[i].colour) {
            if (c == t) {
                MainLogConsole.Output("Cannot free this surface - call surface_reset_target before calling surface_free\n");
                return false;
            }
        }
    }
    // These holders must forget the pointer before the delete below, or they would use freed
    // memory.
    GR_Batch_ForgetTexture(t);
    GR_D3D_StateCache().ForgetTexture(t);
    for (TargetEntry& e : s_targets)
        if (e.depth == t) e.depth = nullptr;
    GR_Texture_ReleaseD3D(t);
    Unlink(t);
    delete t;
    return true;
}

// Returns w x h pixels, with zeros where the rectangle leaves the texture. The result is empty
// when the two do not meet, the format is compressed or the device fails.
std::vector<uint8_t> GR_Texture_ReadPixels(GRTexture* t, int32_t x, int32_t y, int32_t w, int32_t h) {
    std::vector<uint8_t> out;
    if (!t || w <= 0 || h <= 0 || Host_Gpu_FormatIsCompressed(t->format)) return out;
    // Draws still waiting in the batch may go into this texture and must reach it before it is
    // read.
    GR_Batch_Flush();
    // The rectangle may lie anywhere game code puts it: the part on the texture is found in 64 bits.
    const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    // The sum of position and size is widened because it could overflow 32 bits. With x = -2, w =
    // 10 and a texture 100 wide, x0 is 0 and 8 columns are read.
    const int64_t cw64 = std::min<int64_t>(int64_t{x} + w, t->width) - x0;
    const int64_t ch64 = std::min<int64_t>(int64_t{y} + h, t->height) - y0;
    if (cw64 <= 0 || ch64 <= 0 || !GR_D3D_NeedDevice() || !GR_Texture_Prepare(t, true, -1)) return out;
    const auto cw = static_cast<int32_t>(cw64), ch = static_cast<int32_t>(ch64);
    const auto unit = static_cast<size_t>(GR_Texture_BytesPerPixel(t->format));
    std::vector<uint8_t> part(static_cast<size_t>(cw) * static_cast<size_t>(ch) * unit);
    if (!Host_Gpu().ReadTexture(t->gpu, x0, y0, cw, ch, part.data())) return out;
    // Filled only after the read has succeeded, so a failed read returns an empty vector and not a
    // black picture.
    out.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * unit, 0);
    // Where the part lies in the result: for x = -2 the two left columns stay zero.
    const auto left = static_cast<size_t>(int64_t{x0} - x), top = static_cast<size_t>(int64_t{y0} - y);
    for (size_t row = 0; row < static_cast<size_t>(ch); ++row)
        std::memcpy(&out[((top + row) * static_cast<size_t>(w) + left) * unit], &part[row * static_cast<size_t>(cw) * unit],
                    static_cast<size_t>(cw) * unit);
    return out;
}

// Writes to level 0 of the device object only. The CPU copy is not changed, so an object built
// again later starts from the older pixels.
void GR_Texture_WritePixels(const void* pixels, GRTexture* t, int32_t w, int32_t h) {
    if (!t || !pixels) return;
    GR_Batch_Flush();
    const int32_t cw = std::min(w, t->width), ch = std::min(h, t->height);
    if (cw <= 0 || ch <= 0 || !GR_D3D_NeedDevice() || !GR_Texture_Prepare(t, true, -1)) return;
    const int32_t unit = GR_Texture_BytesPerPixel(t->format);
    // The row length comes from w, not cw: when the width is cut, the source rows are still w
    // pixels long.
    Host_Gpu().UploadTexture(t->gpu, 0, 0, 0, cw, ch, pixels, w * unit);
}

// Sends a changed part of the CPU copy to the device. False only when there is no CPU copy.
bool GR_Texture_UploadRect(GRTexture* t, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!t || t->pixels.empty()) return false;
    const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    const auto x1 = static_cast<int32_t>(std::min<int64_t>(int64_t{x} + w, t->width));
    const auto y1 = static_cast<int32_t>(std::min<int64_t>(int64_t{y} + h, t->height));
    // With no device object there is nothing to update, as Prepare will upload the whole copy
    // later; an empty rectangle also counts as done.
    if (!t->gpu || x0 >= t->width || y0 >= t->height || x1 <= x0 || y1 <= y0) return true;
    const auto unit = static_cast<size_t>(GR_Texture_BytesPerPixel(t->format));
    // With a width of 100 and four bytes a pixel, the corner (10, 2) lies at (200 + 10) * 4 = 840.
    const size_t at = (static_cast<size_t>(y0) * static_cast<size_t>(t->width) + static_cast<size_t>(x0)) * unit;
    Host_Gpu().UploadTexture(t->gpu, 0, x0, y0, x1 - x0, y1 - y0, t->pixels.data() + at,
                             t->width * static_cast<int32_t>(unit));
    return true;
}

GRTexture* GR_Texture_ListHead() { return s_listHead; }

void GR_D3D_SetTexture(int32_t stage, GRTexture* t, bool force) {
    if (stage < 0 || stage > 7 || !Host_Gpu().IsReady()) return;
    // Skips a texture that is already there. With force the call goes on to Prepare, which
    // compares the mips again.
    if (t && !force && t == s_bound[stage] && t->gpu) return;
    // No texture is read while it is drawn into.
    for (GRTexture* c : s_targets[s_top].colour) {
        // The stage keeps its earlier texture. GR_D3D_ApplyRenderTargets holds the same rule from
        // the other side by emptying stages that sample a new target.
        if (t && c == t) {
            MainLogConsole.Output("Trying to set a texture that is also bound as a render target - bailing\n");
            return;
        }
    }
    if (!t) {
        s_bound[stage] = nullptr;
        Host_Gpu().SetTexture(stage, s_default && s_default->gpu ? s_default->gpu : 0);
        return;
    }
    // GR_D3D_SetSamplerDescriptor does not mark a stage without a texture, so changes made
    // meanwhile are picked up here.
    if (!s_bound[stage]) GR_D3D_MarkStateDirty(kDirty_Sampler0 << stage);
    s_bound[stage] = t;
    if (GR_Texture_Prepare(t, true, GR_D3D_StateCache().GetMipEnable(stage))) {
        Host_Gpu().SetTexture(stage, t->gpu);
    } else {
        // A texture that cannot be prepared leaves the stage on the default texture, or on nothing
        // if there is none.
        s_bound[stage] = nullptr;
        Host_Gpu().SetTexture(stage, s_default && s_default->gpu ? s_default->gpu : 0);
    }
}

GRTexture* GR_D3D_GetBoundTexture(int32_t stage) { return stage >= 0 && stage < 8 ? s_bound[stage] : nullptr; }

bool RenderStateManager_StageHasBoundTexture(int32_t stage) { return GR_D3D_GetBoundTexture(stage) != nullptr; }

// Forgets all bindings and puts the default texture on each stage; without a default the device's
// own bindings are not touched.
void GR_D3D_ResetTextureStages() {
    const uint32_t fallback = s_default && GR_Texture_Prepare(s_default, true, -1) ? s_default->gpu : 0;
    for (int32_t stage = 0; stage < 8; ++stage) {
        s_bound[stage] = nullptr;
        if (fallback) Host_Gpu().SetTexture(stage, fallback);
    }
}

void GR_D3D_CreateDefaultTexture(int32_t maxSize) {
    GR_D3D_FreeDefaultTexture();
    // At most 16 pixels a side and at least 1, even for a maxSize of 0 or less.
    const int32_t side = std::max(1, std::min(16, maxSize));
    std::vector<uint8_t> white(static_cast<size_t>(side * side * 4), 0xFF);
    s_default = GR_Texture_CreateFromPixels(white.data(), static_cast<int32_t>(white.size()), side, side, nullptr, 6);
    GR_Texture_Prepare(s_default, false, -1);
}

GRTexture* GR_D3D_DefaultTexture() { return s_default; }

void GR_D3D_FreeDefaultTexture() {
    if (!s_default) return;
    GRTexture* t = s_default;
    // Cleared before the texture is freed, so the pointer never refers to a deleted texture.
    s_default = nullptr;
    GR_Texture_Free(t);
}

// ---- Render-target stack ---------------------------------------------------------------------

bool GR_D3D_PushRenderTargets() {
    // The new level starts as a copy of the current one, so the device needs no call. False when
    // the stack is full.
    if (s_top >= kRenderTargetStackSize - 1) return false;
    s_targets[s_top + 1] = s_targets[s_top];
    ++s_top;
    return true;
}

bool GR_D3D_PopRenderTargets() {
    // Waiting draws belong to the targets being left and must be drawn before the switch.
    GR_Batch_Flush();
    // At the bottom nothing is popped; level 0 is applied again and the call still returns true.
    if (s_top > 0) --s_top;
    GR_D3D_ApplyRenderTargets();
    return true;
}

bool GR_D3D_SetRenderTarget(int32_t slot, GRTexture* t) {
    GR_Batch_Flush();
    if (slot < 0 || slot > 3) return false;
    s_targets[s_top].colour[slot] = t;
    // Slot 0 also decides the depth buffer; a null there clears both, while slots 1 to 3 leave
    // depth alone.
    if (slot == 0) s_targets[s_top].depth = t;
    GR_D3D_ApplyRenderTargets();
    return true;
}

// Sends the current level to the device and creates missing target objects on the way. Without a
// ready device the stack keeps the choice for a later call.
void GR_D3D_ApplyRenderTargets() {
    if (!Host_Gpu().IsReady()) return;
    uint32_t colour[4] = {0, 0, 0, 0};
    TargetEntry& e = s_targets[s_top];
    for (int32_t i = 0; i < 4; ++i) {
        GRTexture* t = e.colour[i];
        // A target that cannot be prepared leaves its slot at 0 and does not stop the others.
        if (!t || !GR_Texture_Prepare(t, false, -1)) continue;
        colour[i] = t->gpu;
        for (int32_t stage = 0; stage < 8; ++stage) {
            if (s_bound[stage] == t) {
                s_bound[stage] = nullptr;
                Host_Gpu().SetTexture(stage, 0);
            }
        }
    }
    uint32_t depth = 0;
    // A texture without the depth flag gives no depth buffer, even though GR_D3D_SetRenderTarget
    // stores every slot 0 texture here.
    if (e.depth && (e.depth->flags & kTexFlag_Depth) && GR_Texture_Prepare(e.depth, false, -1)) depth = e.depth->gpu;
    Host_Gpu().SetRenderTargets(colour, depth);
}

GRTexture* GR_D3D_GetRenderTarget(int32_t slot) { return slot >= 0 && slot < 4 ? s_targets[s_top].colour[slot] : nullptr; }
GRTexture* GR_D3D_GetDepthTarget() { return s_targets[s_top].depth; }
int32_t GR_D3D_RenderTargetTop() { return s_top; }

// Clears the bookkeeping only: no texture is freed and the device is not called, so targets and
// stages have to be applied again afterwards.
void GR_D3D_ResetRenderTargets() {
    for (TargetEntry& e : s_targets) e = TargetEntry{};
    s_top = 0;
    for (GRTexture*& b : s_bound) b = nullptr;
}
