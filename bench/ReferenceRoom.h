// The reference room that the room drawing benchmarks draw, by the runner and by SFML alike:
// three 256 x 256 tilemaps of 16-pixel cells (a 128 x 128 tileset of 64 tiles), 5,000 sprite
// elements and 2,000 instances drawn with a 16 x 16 sprite, and 100 lines of text, seen through a
// 1920 x 1080 view scrolled into the middle of the room.
#pragma once

#include <cstdint>
#include <ctime>

namespace refroom {

constexpr int32_t kCells = 256;
constexpr int32_t kTile = 16;
constexpr int32_t kTilesetSize = 128;
constexpr int32_t kTilesetColumns = kTilesetSize / kTile;
constexpr int32_t kLayers = 3;
constexpr int32_t kSprites = 5000;
constexpr int32_t kInstances = 2000;
constexpr int32_t kTexts = 100;
constexpr int32_t kSpriteSize = 16;
constexpr int32_t kViewX = 1000, kViewY = 700, kViewW = 1920, kViewH = 1080;
constexpr const char* kText = "Score 1234567  Lives 3";

constexpr uint32_t kMirror = 0x10000000u;

// The tile word of a cell: tiles 1 to 63, every fifth mirrored.
constexpr uint32_t Cell(int32_t layer, int32_t index) {
    return (1u + static_cast<uint32_t>((index + layer) % 63)) | (index % 5 == 0 ? kMirror : 0u);
}
// Sprite elements and instances spread over the view.
constexpr int32_t SpriteX(int32_t n) { return kViewX + (n * 37) % (kViewW - kSpriteSize); }
constexpr int32_t SpriteY(int32_t n) { return kViewY + (n * 53) % (kViewH - kSpriteSize); }
constexpr int32_t InstanceX(int32_t n) { return kViewX + (n * 71) % (kViewW - kSpriteSize); }
constexpr int32_t InstanceY(int32_t n) { return kViewY + (n * 29) % (kViewH - kSpriteSize); }
// Text line n at window (40, 10 n).
constexpr int32_t TextX(int32_t) { return 40; }
constexpr int32_t TextY(int32_t n) { return 10 * n; }

// CPU time of the calling thread, in microseconds.
inline double ThreadMicros() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

}  // namespace refroom
