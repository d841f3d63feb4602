// GIF through giflib: the first image only, composed into the logical screen.
#include <gif_lib.h>

#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Graphics_API/Image_Common.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Platform/MemoryManager.h"

namespace {

struct GifCursor {
    const uint8_t* data;
    size_t size;
    size_t at;
};

// Refuses a read that would pass the end (giflib then reports a read error).
int ReadMemory(GifFileType* gif, GifByteType* out, int count) {
    auto* c = static_cast<GifCursor*>(gif->UserData);
    if (count < 0 || static_cast<size_t>(count) > c->size - c->at) return 0;
    std::memcpy(out, c->data + c->at, static_cast<size_t>(count));
    c->at += static_cast<size_t>(count);
    return count;
}

// The first image, read record by record so that its size is checked before anything is
// allocated for it. Graphic-control blocks before it set the transparent index (the last one
// with its transparency flag set wins; -1 when none).
struct FirstImage {
    GifImageDesc desc{};
    ColorMapObject* localMap = nullptr;
    uint8_t* raster = nullptr;  // desc.Width x desc.Height indices, deinterlaced
    int transparent = -1;
};

bool ReadRaster(GifFileType* gif, FirstImage* image) {
    const GifImageDesc& d = gif->Image;
    if (d.Width <= 0 || d.Height <= 0 || d.Width > Image_GetMaxSide() || d.Height > Image_GetMaxSide()) return false;
    image->desc = d;
    image->localMap = d.ColorMap;
    const size_t w = static_cast<size_t>(d.Width);
    image->raster = static_cast<uint8_t*>(MemoryManager::Alloc(w * d.Height, __FILE__, __LINE__, true));
    if (!image->raster) return false;
    if (!d.Interlace) {
        for (int y = 0; y < d.Height; ++y)
            if (DGifGetLine(gif, image->raster + y * w, d.Width) != GIF_OK) return false;
        return true;
    }
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < d.Height; y += kStep[pass])
            if (DGifGetLine(gif, image->raster + y * w, d.Width) != GIF_OK) return false;
    return true;
}

bool ReadFirstImage(GifFileType* gif, FirstImage* image) {
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) != GIF_OK) return false;
        if (type == TERMINATE_RECORD_TYPE) return false;  // no image at all
        if (type == IMAGE_DESC_RECORD_TYPE) return DGifGetImageDesc(gif) == GIF_OK && ReadRaster(gif, image);
        if (type != EXTENSION_RECORD_TYPE) continue;
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
        while (block) {
            // block[0] is the sub-block length.
            if (code == GRAPHICS_EXT_FUNC_CODE && block[0] == 4 && (block[1] & 1)) image->transparent = block[4];
            if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
        }
    }
}

void Compose(const GifFileType* gif, const FirstImage& image, uint8_t* pixels, int32_t width, int32_t height) {
    const ColorMapObject* map = gif->SColorMap ? gif->SColorMap : image.localMap;
    if (!map) return;
    const GifImageDesc& d = image.desc;
    // Only the part of the image that lies on the screen is drawn.
    for (int32_t y = 0; y < d.Height; ++y) {
        const int32_t sy = d.Top + y;
        if (sy < 0 || sy >= height) continue;
        for (int32_t x = 0; x < d.Width; ++x) {
            const int32_t sx = d.Left + x;
            if (sx < 0 || sx >= width) continue;
            const int index = image.raster[static_cast<size_t>(y) * d.Width + x];
            uint8_t* p = pixels + (static_cast<size_t>(sy) * width + sx) * 4;
            if (index < map->ColorCount) {
                p[0] = map->Colors[index].Red;
                p[1] = map->Colors[index].Green;
                p[2] = map->Colors[index].Blue;
            }
            p[3] = index == image.transparent ? 0 : 255;
        }
    }
}

// Transparent pixels take the mean colour of their opaque neighbours, so filtered edges do not
// darken. Only transparent pixels change and only opaque ones are read.
void Bleed(uint8_t* pixels, int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = pixels + (static_cast<size_t>(y) * width + x) * 4;
            if (p[3] != 0) continue;
            uint32_t r = 0, g = 0, b = 0, n = 0;
            for (int32_t dy = -1; dy <= 1; ++dy) {
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const int32_t nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                    const uint8_t* q = pixels + (static_cast<size_t>(ny) * width + nx) * 4;
                    if (q[3] == 0) continue;
                    r += q[0];
                    g += q[1];
                    b += q[2];
                    ++n;
                }
            }
            if (n == 0) continue;
            p[0] = static_cast<uint8_t>(r / n);
            p[1] = static_cast<uint8_t>(g / n);
            p[2] = static_cast<uint8_t>(b / n);
        }
    }
}

}  // namespace

uint8_t* ReadGIF(const void* data, int32_t size, int32_t* width, int32_t* height, bool, bool bleed) {
    *width = *height = -1;
    if (!data || size < 6 || std::memcmp(data, "GIF", 3) != 0) return nullptr;
    GifCursor cursor{static_cast<const uint8_t*>(data), static_cast<size_t>(size), 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&cursor, ReadMemory, &error);
    if (!gif) return nullptr;
    uint8_t* pixels = nullptr;
    FirstImage image;
    if (gif->SWidth <= 0 || gif->SHeight <= 0 || gif->SWidth > Image_GetMaxSide() || gif->SHeight > Image_GetMaxSide()) {
        MainLogConsole.Output("ReadGIF :: a GIF error occured\n");
    } else if (!ReadFirstImage(gif, &image)) {
        MainLogConsole.Output("ReadGIF :: a GIF error occured\n");
    } else if ((pixels = ImageAllocPixels(gif->SWidth, gif->SHeight)) != nullptr) {
        *width = gif->SWidth;
        *height = gif->SHeight;
        Compose(gif, image, pixels, *width, *height);
        if (bleed) Bleed(pixels, *width, *height);
    }
    MemoryManager::Free(image.raster);
    DGifCloseFile(gif, &error);
    return pixels;
}
