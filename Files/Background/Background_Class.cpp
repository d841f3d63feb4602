#include "Files/Background/Background_Class.h"

#include <cstring>

#include "Files/Runner/GameData/Runner_Form.h"

namespace {

int32_t Word(const ChunkView& c, uint64_t at) {
    uint32_t v = 0;
    c.FileU32(at, &v, "background field");
    return static_cast<int32_t>(v);
}

}  // namespace

void CBackground::Free() {
    width = height = 0;
    transparent = smooth = preload = false;
    collisionSprite = -1;
    if (ownsEntry) ::operator delete(entry);
    entry = nullptr;
    ownsEntry = false;
    textureId = -1;
    tileWidth = tileHeight = tileSepX = tileSepY = tileColumns = 0;
    framesPerTile = tileCount = 0;
    tileIds = nullptr;
}

bool CBackground::LoadFromChunk(const ChunkView& c, uint32_t at) {
    Free();
    if (!c.FileHas(at, 24)) return c.Fail("background entry at %u lies outside the file", at);
    transparent = Word(c, at + 4) != 0;
    smooth = Word(c, at + 8) != 0;
    preload = Word(c, at + 12) != 0;
    const uint32_t entryAt = static_cast<uint32_t>(Word(c, at + 16));
    if (entryAt != 0) {
        if (!c.FileHas(entryAt, 22)) return c.Fail("background texture entry at %u lies outside the file", entryAt);
        entry = reinterpret_cast<TexturePageEntry*>(c.Image() + entryAt);
        // fullWidth and fullHeight of the entry.
        int16_t full[2];
        std::memcpy(full, c.Image() + entryAt + 16, 4);
        width = full[0];
        height = full[1];
    }
    if (Word(c, at + 20) <= 1) return true;
    if (!c.FileHas(at, 64)) return c.Fail("background tileset block at %u lies outside the file", at);
    tileWidth = Word(c, at + 24);
    tileHeight = Word(c, at + 28);
    tileSepX = Word(c, at + 32);
    tileSepY = Word(c, at + 36);
    tileColumns = Word(c, at + 40);
    framesPerTile = Word(c, at + 44);
    tileCount = Word(c, at + 48);
    collisionSprite = Word(c, at + 52);
    uint64_t length = 0;
    std::memcpy(&length, c.Image() + at + 56, 8);
    frameLength = static_cast<int64_t>(length);
    if (framesPerTile < 0 || tileCount < 0)
        return c.Fail("background at %u has %d tiles of %d frames", at, tileCount, framesPerTile);
    const uint64_t ids = static_cast<uint64_t>(tileCount) * static_cast<uint64_t>(framesPerTile) * 4;
    if (!c.FileHas(at + 64ull, ids)) return c.Fail("background at %u: its tile ids run past the end of the file", at);
    tileIds = c.Image() + at + 64;
    return true;
}

int32_t CBackground::TileX(int32_t tile) const {
    if (tileColumns <= 0) return 0;
    return (2 * tileSepX + tileWidth) * (tile % tileColumns) + tileSepX;
}

int32_t CBackground::TileY(int32_t tile) const {
    if (tileColumns <= 0) return 0;
    return (2 * tileSepY + tileHeight) * (tile / tileColumns) + tileSepY;
}

int32_t CBackground::TileId(int32_t tile, int32_t frame) const {
    if (!tileIds || tile < 0 || tile >= tileCount || frame < 0 || frame >= framesPerTile) return -1;
    int32_t id;
    std::memcpy(&id, tileIds + (static_cast<size_t>(tile) * framesPerTile + frame) * 4, 4);
    return id;
}
