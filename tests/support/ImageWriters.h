// Test-only image encoders (and the reader of the PNG files the runner writes): fixtures for the decoders, the texture pages of game files written by
// the test writer, and the benchmarks. Pixels are RGBA bytes, rows top to bottom.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mbtest {

struct PngOptions {
    int colourType = 6;  // PNG colour type: 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
    int bitDepth = 8;
    bool interlace = false;
    // Palette images: RGB triples and per-entry alpha (tRNS); samples are palette indices.
    std::vector<uint8_t> palette = {};
    std::vector<uint8_t> paletteAlpha = {};
};

// Samples are packed as the colour type and depth want them (16-bit samples big-endian), one
// row after another without padding bytes beyond the PNG row size.
std::vector<uint8_t> EncodePngRaw(int width, int height, const std::vector<uint8_t>& samples, const PngOptions& o);
// An 8-bit RGBA PNG of the pixels.
std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& rgba);

// The RGBA bytes of a PNG file, row by row, read by libpng itself; empty when it cannot be read.
std::vector<uint8_t> ReadPngFile(const std::string& path, int32_t* width, int32_t* height);

// components 1 (grey) or 3 (RGB): `samples` hold that many bytes a pixel.
std::vector<uint8_t> EncodeJpeg(int width, int height, int components, const std::vector<uint8_t>& samples,
                                int quality = 90, bool progressive = false);

struct GifFrame {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> indices = {};
    std::vector<uint8_t> localPalette = {};  // RGB triples; empty: none
    // Graphic-control blocks before the image: {flags, transparent index}.
    std::vector<std::pair<uint8_t, uint8_t>> controls = {};
};
std::vector<uint8_t> EncodeGif(int screenWidth, int screenHeight, const std::vector<uint8_t>& globalPalette,
                               const std::vector<GifFrame>& frames);

// A qoif image using COLOR and RUN operations only; the stated width and height may be given
// apart from the pixel count for damaged fixtures.
std::vector<uint8_t> EncodeQoif(int width, int height, const std::vector<uint8_t>& rgba);
// A qoz2 image around the qoif bytes; `statedSize` 0 states the true decompressed size.
std::vector<uint8_t> EncodeQoz2(const std::vector<uint8_t>& qoif, uint32_t statedSize = 0);

// Deterministic test pictures.
std::vector<uint8_t> GradientRgba(int width, int height, bool withAlpha);

}  // namespace mbtest
