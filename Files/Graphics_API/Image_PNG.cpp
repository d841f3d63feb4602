// PNG through libpng, from memory, always to 8-bit RGBA whatever the colour type and depth.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Graphics_API/Image_Common.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Platform/MemoryManager.h"

namespace {

struct MemoryCursor {
    const uint8_t* data;
    size_t size;
    size_t at;
};

// A short read is a libpng error, so truncated data fails instead of reading past the end.
void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* cursor = static_cast<MemoryCursor*>(png_get_io_ptr(png));
    if (count > cursor->size - cursor->at) png_error(png, "read past the end of the data");
    std::memcpy(out, cursor->data + cursor->at, count);
    cursor->at += count;
}

// libpng's own messages stay out of the log: a failure is reported once by the caller.
void QuietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void QuietWarning(png_structp, png_const_charp) {}

bool HasSignature(const PNGReader* r) {
    static const uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    return r->data != nullptr && r->size >= 8 && std::memcmp(r->data, kSignature, 8) == 0;
}

// Asks libpng for 8-bit RGBA: 16-bit channels stripped, low bit depths and palettes expanded,
// grey made RGB, and an opaque alpha added where the image has none.
void RequestRGBA(png_structp png, png_infop info) {
    const int colour = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (depth == 16) png_set_strip_16(png);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    else if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_RGB || colour == PNG_COLOR_TYPE_PALETTE)
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
}

// Reads the header, or the whole image when pixels are wanted. Returns false on any failure.
bool Decode(PNGReader* r, bool wantPixels) {
    if (!HasSignature(r)) {
        MainLogConsole.Output("Not a PNG\n");
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietError, QuietWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    png_bytep* rows = nullptr;
    uint8_t* allocated = nullptr;
    MemoryCursor cursor{r->data, static_cast<size_t>(r->size), 8};
    // Locals changed after setjmp and read after a long jump back are volatile-safe: only the
    // pointers above, which are written before any call that may jump.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        MemoryManager::Free(rows);
        MemoryManager::Free(allocated);
        return false;
    }
    png_set_read_fn(png, &cursor, ReadFromMemory);
    png_set_sig_bytes(png, 8);
    // Refuse oversized images before libpng allocates anything for them.
    png_set_user_limits(png, Image_GetMaxSide(), Image_GetMaxSide());
    png_read_info(png, info);
    RequestRGBA(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (png_get_rowbytes(png, info) != static_cast<size_t>(w) * 4) png_error(png, "not 8-bit RGBA after transforms");
    r->width = static_cast<int32_t>(w);
    r->height = static_cast<int32_t>(h);
    if (wantPixels) {
        if (!r->pixels) {
            allocated = ImageAllocPixels(r->width, r->height);
            if (!allocated) png_error(png, "no pixel buffer");
        }
        rows = static_cast<png_bytep*>(MemoryManager::Alloc(sizeof(png_bytep) * h, __FILE__, __LINE__, false));
        if (!rows) png_error(png, "no row table");
        uint8_t* base = r->pixels ? r->pixels : allocated;
        for (png_uint_32 y = 0; y < h; ++y) rows[y] = base + static_cast<size_t>(y) * w * 4;
        png_read_image(png, rows);
        // Reading on to the end chunk makes a file cut anywhere a failure.
        png_read_end(png, nullptr);
        if (allocated) {
            r->pixels = allocated;
            r->ownsPixels = true;
            allocated = nullptr;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    MemoryManager::Free(rows);
    return true;
}

bool Run(PNGReader* r, bool wantPixels) {
    if (Decode(r, wantPixels)) return true;
    r->status = 1;
    MainLogConsole.Output("ReadPNG :: a PNG error occured\n");
    return false;
}

PNGReader* s_heldDecode = nullptr;

}  // namespace

bool ReadPNGHeader(PNGReader* reader) { return Run(reader, false); }
bool ReadPNG(PNGReader* reader) { return Run(reader, true); }

void PNGReader_Release(PNGReader* reader) {
    if (reader->ownsPixels) MemoryManager::Free(reader->pixels);
    reader->pixels = nullptr;
    reader->ownsPixels = false;
}

bool GetPNGSize(const void* data, int32_t size, int32_t* width, int32_t* height) {
    PNGReader r;
    r.data = static_cast<const uint8_t*>(data);
    r.size = size;
    const bool ok = ReadPNGHeader(&r);
    *width = ok ? r.width : -1;
    *height = ok ? r.height : -1;
    return ok;
}

uint8_t* DecodePNG(const void* data, int32_t size, int32_t* width, int32_t* height, bool halve) {
    // A result that a caller forgot to release must never stand in for different data.
    ReleasePNGDecode();
    auto* r = new PNGReader;
    r->data = static_cast<const uint8_t*>(data);
    r->size = size;
    if (!ReadPNG(r)) {
        delete r;
        *width = *height = -1;
        return nullptr;
    }
    if (halve) Image_ApplyGlobalScale(r->pixels, &r->width, &r->height);
    s_heldDecode = r;
    *width = r->width;
    *height = r->height;
    return r->pixels;
}

void ReleasePNGDecode() {
    if (!s_heldDecode) return;
    PNGReader_Release(s_heldDecode);
    delete s_heldDecode;
    s_heldDecode = nullptr;
}
