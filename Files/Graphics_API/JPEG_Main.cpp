/*
 * Picks a decoder by an image's first bytes and runs it either directly through Image_Decode or as
 * a job body that hands the result to a callback. The largest side and the halving factor are
 * shared settings kept here, and ImageAllocPixels enforces the first. Halving works in place on
 * decoded pixels, so the buffer keeps its address and only the width and height shrink.
 */
#include "Files/Graphics_API/JPEG_Main.h"

#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Graphics_API/Image_Common.h"
#include "Platform/MemoryManager.h"

namespace {
int32_t TextureGlobalScale = 1;
int32_t Image_MaxSide = 16384;
}  // namespace

int32_t Image_GetMaxSide() { return Image_MaxSide; }
void Image_SetMaxSide(int32_t side) { Image_MaxSide = side; }
int32_t Texture_GetGlobalScale() { return TextureGlobalScale; }
void Texture_SetGlobalScale(int32_t scale) { TextureGlobalScale = scale; }

uint8_t* ImageAllocPixels(int32_t width, int32_t height) {
    if (width < 1 || height < 1 || width > Image_MaxSide || height > Image_MaxSide) {
        MainLogConsole.Output("Image of %d x %d refused: sides must lie between 1 and %d\n", width, height,
                              Image_MaxSide);
        return nullptr;
    }
    // The product needs 64 bits because the side limit can be raised: 32768 x 32768 x 4 is 2^32,
    // which would wrap to 0 in 32 bits.
    const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4u;
    return static_cast<uint8_t*>(MemoryManager::AllocChecked(bytes, __FILE__, __LINE__, true));
}

ImageKind Image_Identify(const void* data, int32_t size) {
    const auto* b = static_cast<const uint8_t*>(data);
    if (!b || size < 4) return ImageKind::Unknown;
    if (size >= 8 && b[0] == 0x89 && std::memcmp(b + 1, "PNG", 3) == 0) return ImageKind::PNG;
    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageKind::JPEG;
    if (std::memcmp(b, "GIF8", 4) == 0) return ImageKind::GIF;
    if (std::memcmp(b, "fioq", 4) == 0 || std::memcmp(b, "2zoq", 4) == 0) return ImageKind::QOIF;
    return ImageKind::Unknown;
}

void HalfTextureRGBA(int32_t dstWidth, int32_t dstHeight, uint8_t* dst, int32_t srcWidth, int32_t srcHeight,
                     const uint8_t* src) {
    if (dstWidth <= 0 || dstHeight <= 0) return;
    // Steps are source pixels per destination pixel in 16.16: 5 columns halved to 2 give 163840
    // (2.5), so x = 1 starts at column 2 and averages it with column 3.
    const uint32_t xStep = static_cast<uint32_t>((static_cast<uint64_t>(srcWidth) << 16) / dstWidth);
    const uint32_t yStep = static_cast<uint32_t>((static_cast<uint64_t>(srcHeight) << 16) / dstHeight);
    const size_t srcPitch = static_cast<size_t>(srcWidth) * 4;
    for (int32_t y = 0; y < dstHeight; ++y) {
        const uint32_t cy = static_cast<uint32_t>((static_cast<uint64_t>(y) * yStep) >> 16);
        // The neighbour row and column stay inside the image also for a side of 1.
        const uint32_t ny = cy + 1 < static_cast<uint32_t>(srcHeight) ? cy + 1 : cy;
        for (int32_t x = 0; x < dstWidth; ++x) {
            const uint32_t cx = static_cast<uint32_t>((static_cast<uint64_t>(x) * xStep) >> 16);
            const uint32_t nx = cx + 1 < static_cast<uint32_t>(srcWidth) ? cx + 1 : cx;
            const uint8_t* a = src + cy * srcPitch + cx * 4;
            const uint8_t* b = src + cy * srcPitch + nx * 4;
            const uint8_t* c = src + ny * srcPitch + cx * 4;
            const uint8_t* d = src + ny * srcPitch + nx * 4;
            // All four samples are read before the write, since in place the first destination
            // pixel is also its own source. With a destination no larger than the source, writes
            // land at or behind the pixels still to be read.
            uint8_t out[4];
            for (int k = 0; k < 4; ++k) out[k] = static_cast<uint8_t>((a[k] + b[k] + c[k] + d[k]) >> 2);
            std::memcpy(dst + (static_cast<size_t>(y) * dstWidth + x) * 4, out, 4);
        }
    }
}

void Image_ApplyGlobalScale(uint8_t* pixels, int32_t* width, int32_t* height) {
    int32_t factor = TextureGlobalScale;
    // A factor of 4 on 8 x 2 pixels halves once to 4 x 1 and then stops, because a side of 1
    // cannot be halved again.
    while (factor > 1 && *width >= 2 && *height >= 2) {
        HalfTextureRGBA(*width / 2, *height / 2, pixels, *width, *height, pixels);
        *width /= 2;
        *height /= 2;
        factor /= 2;
    }
}

uint8_t* Image_Decode(const void* data, int32_t size, int32_t* width, int32_t* height) {
    switch (Image_Identify(data, size)) {
    case ImageKind::PNG: {
        PNGReader r;
        r.data = static_cast<const uint8_t*>(data);
        r.size = size;
        if (!ReadPNG(&r)) break;
        *width = r.width;
        *height = r.height;
        // PNGReader has no destructor, so the buffer outlives r and passes to the caller.
        return r.pixels;
    }
    case ImageKind::JPEG: return ReadJPEG(data, size, width, height);
    case ImageKind::GIF: return ReadGIF(data, size, width, height, false, false);
    case ImageKind::QOIF: return ReadQOIF(data, size, width, height);
    case ImageKind::Unknown: break;
    }
    *width = *height = -1;
    return nullptr;
}

// ---- Decode jobs ----

namespace {

// Ends a job on success and failure alike: the callback takes over the pixels, and the record is
// deleted last because its userData is read for the call.
void Finish(ImageDecodeJob* job, uint8_t* pixels, int32_t width, int32_t height) {
    if (job->callback) job->callback(pixels, width, height, job->userData);
    delete job;
}

}  // namespace

void DecodeJPEGJob(void* p) {
    auto* job = static_cast<ImageDecodeJob*>(p);
    int32_t w = -1, h = -1;
    uint8_t* pixels = ReadJPEG(job->data, job->size, &w, &h);
    Finish(job, pixels, w, h);
}

void DecodeGIFJob(void* p) {
    auto* job = static_cast<ImageDecodeJob*>(p);
    int32_t w = -1, h = -1;
    uint8_t* pixels = ReadGIF(job->data, job->size, &w, &h, false, true);
    Finish(job, pixels, w, h);
}

void DecodeQOIFJob(void* p) {
    auto* job = static_cast<ImageDecodeJob*>(p);
    int32_t w = -1, h = -1;
    uint8_t* pixels = ReadQOIF(job->data, job->size, &w, &h);
    Finish(job, pixels, w, h);
}

void DecodePNGJob(void* p) {
    auto* job = static_cast<ImageDecodeJob*>(p);
    int32_t w = -1, h = -1;
    if (!GetPNGSize(job->data, job->size, &w, &h)) {
        Finish(job, nullptr, -1, -1);
        return;
    }
    PNGReader r;
    r.data = static_cast<const uint8_t*>(job->data);
    r.size = job->size;
    // The buffer is supplied up front, so this job, and not the reader, has to free it when
    // decoding fails.
    r.pixels = ImageAllocPixels(w, h);
    if (!r.pixels || !ReadPNG(&r)) {
        MemoryManager::Free(r.pixels);
        Finish(job, nullptr, -1, -1);
        return;
    }
    // Works on the reader's own width and height, so the callback gets the halved size.
    if (job->halve) Image_ApplyGlobalScale(r.pixels, &r.width, &r.height);
    Finish(job, r.pixels, r.width, r.height);
}
