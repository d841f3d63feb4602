// A background: one image drawn whole or tile by tile, and the tileset of tilemap layers.
#pragma once

#include <cstdint>

class ChunkView;
struct TexturePageEntry;

class CBackground {
public:
    CBackground() = default;
    ~CBackground() { Free(); }
    CBackground(const CBackground&) = delete;
    CBackground& operator=(const CBackground&) = delete;

    // Fills the background from its BGND entry at a file offset. False, with the reason recorded
    // through the chunk, for an entry that does not lie inside the file.
    bool LoadFromChunk(const ChunkView& chunk, uint32_t entryOffset);
    void Free();

    // Top-left of tile i in the image (tile geometry of the tileset block).
    int32_t TileX(int32_t tile) const;
    int32_t TileY(int32_t tile) const;
    // The tile shown in animation frame `frame` of tile i; -1 outside the table.
    int32_t TileId(int32_t tile, int32_t frame) const;

    int32_t width = 0, height = 0;
    bool transparent = false, smooth = false, preload = false;
    int32_t textureId = -1;
    TexturePageEntry* entry = nullptr;  // the file's entry, used in place
    bool ownsEntry = false;
    int32_t tileWidth = 0, tileHeight = 0;
    int32_t tileSepX = 0, tileSepY = 0;
    int32_t tileColumns = 0;
    int32_t framesPerTile = 0;
    int32_t tileCount = 0;
    int32_t collisionSprite = -1;
    int64_t frameLength = 0;  // microseconds
    const uint8_t* tileIds = nullptr;  // tileCount x framesPerTile little-endian words in the file
};
