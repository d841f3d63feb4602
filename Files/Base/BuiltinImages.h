// The images built into the runner: particle shapes, the debug font and a small icon, held in one
// block that lives for the whole run.
//
// Block layout (little-endian): int32 count (17), then per image int32 size and int32 offset from
// the start of the block, then the images. Entries:
//   0        "RAW " 64x64, plain opaque white
//   1..14    "RAW " 64x64 particle shapes, in shape order: pixel, disk, square, line, star,
//            circle, ring, sphere, flare, spark, explosion, cloud, smoke, snow; white pixels with
//            the shape in the alpha byte
//   15       "RAW " 256x128 debug font: the glyph of character code c (32 to 136) fills the
//            16x16 cell at x = (c - 32) % 16 * 16, y = (c - 32) / 16 * 16, ink in cell columns
//            3..12 and rows 1..14; codes 127 to 136 are blank
//   16       PNG 64x64 icon
// A "RAW " image is "RAW ", int32 width, int32 height, int32 0, then width x height RGBA bytes.
#pragma once

#include <cstdint>

constexpr int32_t kBuiltinImageCount = 17;

// Draws every image of the block (once; later calls return at once) and returns its total size
// in bytes. BuiltinImage_Data draws only the image it is asked for, the first time.
int32_t BuiltinImage_Init();

// The image's bytes, or null for an index outside 0 .. count - 1.
const uint8_t* BuiltinImage_Data(int32_t index);
// The image's size in bytes, or 0 for an index outside the table.
int32_t BuiltinImage_Size(int32_t index);
// BuiltinImage_Decode, which hands an image to the texture back end, is in TexturesM.h.
// True when p points into the block. Such pixel data belongs to the runner and is never freed.
bool BuiltinImage_Contains(const void* p);

// The whole block, for readers that walk it by its own table.
const uint8_t* BuiltinImage_Block();
