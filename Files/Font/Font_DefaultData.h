// The built-in default font: a fixed-pitch face of advance 9 and tallest glyph 21 on a 256 x 128
// RGBA PNG, generated at build time from a monospace font of the system (make_default_font).
#pragma once

#include <cstdint>

struct DefaultFontCell {
    int16_t x, y, w, h, offset;
};

constexpr int32_t kDefaultFontGlyphCount = 96;  // code points 32 to 127
constexpr int16_t kDefaultFontAdvance = 9;
constexpr int32_t kDefaultFontTextureWidth = 256;
constexpr int32_t kDefaultFontTextureHeight = 128;

extern const DefaultFontCell kDefaultFontCells[kDefaultFontGlyphCount];
extern const uint8_t kDefaultFontPng[];
extern const uint32_t kDefaultFontPngSize;
