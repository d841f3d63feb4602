// A background: one image drawn whole or tile by tile, and the tileset of tilemap layers.
#pragma once

#include <cstdint>
#include <memory>

class ChunkView;
class CBitmap32;
struct TexturePageEntry;

// Flags of the rebuilds from pixels and image files.
enum BackgroundFlags : uint32_t {
    BACKGROUND_TRANSPARENT = 1,  // the bottom-left pixel's colour becomes transparent
    BACKGROUND_SMOOTH = 2,       // with transparent: the edges are softened
    BACKGROUND_PRELOAD = 4,      // the texture is made resident as soon as it is created
};

class CBackground {
public:
    CBackground();
    ~CBackground();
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

    // --- Rebuilt at run time: an own bitmap, texture and page entry ---
    // The texture made again from the bitmap (none without one).
    void CreateTexture();
    // An own entry covering the own texture; a background drawn from the file's entry keeps it,
    // and one without a bitmap gets none.
    void CreateTexturePageEntry();
    // The image as the background's pixels. An image larger than the device's textures allow
    // is replaced by opaque red of the largest size, with a log line.
    void CreateFromBitmap(const CBitmap32& image, bool transparent, bool smooth, bool preload);
    // Decoded pixels (red, green, blue, alpha bytes, rows from the top), BackgroundFlags.
    void SetPixels(const uint8_t* rgba, int32_t width, int32_t height, uint32_t flags);
    // A JPEG, GIF or PNG image by its first bytes; false (logged with the file name) when it
    // does not decode, the background then without its texture and own entry.
    bool DecodeImage(const char* fileName, const uint8_t* bytes, int32_t size, uint32_t flags);
    // An image file from the save area, or else from the game's files; false when it is found
    // nowhere or does not decode.
    bool LoadFromFile(const char* fileName, uint32_t flags);
    // A copy of the other: its file entry shared, its bitmap copied into own pixels.
    void Assign(const CBackground& other);
    const CBitmap32* Bitmap() const { return bitmap.get(); }

    int32_t width = 0, height = 0;
    bool transparent = false, smooth = false, preload = false;
    int32_t textureId = -1;
    TexturePageEntry* entry = nullptr;  // the file's entry, used in place, or an own one
    bool ownsEntry = false;
    int32_t tileWidth = 0, tileHeight = 0;
    int32_t tileSepX = 0, tileSepY = 0;
    int32_t tileColumns = 0;
    int32_t framesPerTile = 0;
    int32_t tileCount = 0;
    int32_t collisionSprite = -1;
    int64_t frameLength = 0;  // microseconds
    const uint8_t* tileIds = nullptr;  // tileCount x framesPerTile little-endian words in the file

private:
    void FreeTexture();
    void FreeOwnEntry();
    std::unique_ptr<CBitmap32> bitmap;  // own pixels, when rebuilt at run time
};
