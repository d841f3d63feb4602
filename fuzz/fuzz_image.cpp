// Fuzz target: the image decoders. The bytes go to the decoder their first bytes call for (PNG,
// JPEG, GIF, qoif and qoz2), a GIF once more with the bleed of transparent pixels, a PNG once more
// through the halving decode that keeps its result until released. A decoder gives pixels or
// fails, never reading or writing outside what it is handed.
#include <cstdint>
#include <vector>

#include "FuzzCommon.h"
#include "Platform/MemoryManager.h"
#include "support/ImageWriters.h"

namespace {

void WriteSeeds(const fuzz::Seeds& seeds) {
    using namespace mbtest;
    const std::vector<uint8_t> rgba = GradientRgba(12, 8, true);
    std::vector<uint8_t> grey(12 * 8);
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(i * 3);
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < rgba.size(); ++i)
        if (i % 4 != 3) rgb.push_back(rgba[i]);
    seeds.Add("png_rgba", EncodePng(12, 8, rgba));
    seeds.Add("png_interlaced_rgb", EncodePngRaw(12, 8, rgb, {.colourType = 2, .interlace = true}));
    seeds.Add("png_grey", EncodePngRaw(12, 8, grey, {.colourType = 0}));
    std::vector<uint8_t> indices(12 * 8 / 2);  // 4-bit palette indices
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>(i * 17);
    seeds.Add("png_palette", EncodePngRaw(12, 8, indices, {.colourType = 3, .bitDepth = 4,
                                                             .palette = std::vector<uint8_t>(48, 200),
                                                             .paletteAlpha = {0, 128, 255}}));
    seeds.Add("jpeg_grey", EncodeJpeg(12, 8, 1, grey));
    seeds.Add("jpeg_rgb_progressive", EncodeJpeg(12, 8, 3, rgb, 75, true));
    seeds.Add("gif_frames",
              EncodeGif(4, 2, {0, 0, 0, 255, 255, 255},
                        {{.width = 4, .height = 2, .indices = {0, 1, 0, 1, 1, 0, 1, 0}, .controls = {{1, 0}}},
                         {.left = 1, .width = 2, .height = 2, .indices = {1, 0, 0, 1},
                          .localPalette = {9, 9, 9, 80, 80, 80}}}));
    seeds.Add("qoif", EncodeQoif(12, 8, rgba));
    seeds.Add("qoz2", EncodeQoz2(EncodeQoif(12, 8, rgba)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WriteSeedsWhenAsked(WriteSeeds);
    fuzz::StartRunner();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x7FFFFFFF) return 0;
    const auto n = static_cast<int32_t>(size);
    int32_t w = 0, h = 0;
    MemoryManager::Free(Image_Decode(data, n, &w, &h));
    switch (Image_Identify(data, n)) {
    case ImageKind::GIF: MemoryManager::Free(ReadGIF(data, n, &w, &h, false, true)); break;
    case ImageKind::PNG:
        DecodePNG(data, n, &w, &h, true);
        ReleasePNGDecode();
        break;
    default: break;
    }
    return 0;
}
