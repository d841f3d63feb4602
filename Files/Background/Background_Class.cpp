#include "Files/Background/Background_Class.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int32_t kBackgroundTextureFormat = 6;  // rgba8unorm
// The largest side any texture may have, whatever the device says.
constexpr int32_t kBackgroundLargestSide = 16384;
constexpr uint32_t kOpaqueRed = 0x0000FF;  // a game colour, 0xBBGGRR

int32_t Word(const ChunkView& c, uint64_t at) {
    uint32_t v = 0;
    c.FileU32(at, &v, "background field");
    return static_cast<int32_t>(v);
}

}  // namespace

CBackground::CBackground() = default;

CBackground::~CBackground() { Free(); }

void CBackground::FreeTexture() {
    if (textureId >= 0 && textureId < TextureTable_Count()) Texture_Free(textureId);
    textureId = -1;
}

void CBackground::FreeOwnEntry() {
    if (ownsEntry) {
        TexturePageEntry_Forget(entry);
        delete entry;
    }
    entry = nullptr;
    ownsEntry = false;
}

void CBackground::Free() {
    bitmap.reset();
    width = height = 0;
    transparent = smooth = preload = false;
    collisionSprite = -1;
    FreeOwnEntry();
    FreeTexture();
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

// ---- Rebuilt at run time ----

void CBackground::CreateTexture() {
    FreeTexture();
    if (!bitmap || !bitmap->IsValid()) return;
    const std::vector<uint8_t> rgba = bitmap->ToRGBA();
    textureId = Texture_CreateFromPixels(bitmap->GetWidth(), bitmap->GetHeight(), rgba.data(),
                                         static_cast<int32_t>(rgba.size()), kBackgroundTextureFormat);
    if (preload && textureId >= 0) Texture_Prepare(textureId);
}

void CBackground::CreateTexturePageEntry() {
    if (entry != nullptr && !ownsEntry) return;
    FreeOwnEntry();
    if (!bitmap || !bitmap->IsValid()) return;
    // Page entries hold 16-bit sizes; a bitmap is never larger than a texture may be.
    const auto w = static_cast<int16_t>(bitmap->GetWidth()), h = static_cast<int16_t>(bitmap->GetHeight());
    entry = new TexturePageEntry{0, 0, w, h, 0, 0, w, h, w, h, static_cast<int16_t>(textureId)};
    ownsEntry = true;
}

void CBackground::CreateFromBitmap(const CBitmap32& image, bool transparent_, bool smooth_, bool preload_) {
    Free();
    transparent = transparent_;
    smooth = smooth_;
    preload = preload_;
    width = image.GetWidth();
    height = image.GetHeight();
    const int32_t largest = std::min(GR_D3D_GetMaxTextureSize(), kBackgroundLargestSide);
    bitmap = std::make_unique<CBitmap32>();
    if (width > largest || height > largest) {
        MainLogConsole.Output("Error creating background: image width or height exceeds maximum texture size of %d\n",
                              largest);
        width = std::min(width, largest);
        height = std::min(height, largest);
        // Opaque whatever the flags say: the red must show that the image was refused.
        bitmap->InitFilled(width, height, kOpaqueRed);
    } else {
        bitmap->InitConverted(image, transparent, smooth);
    }
    CreateTexture();
    CreateTexturePageEntry();
}

void CBackground::SetPixels(const uint8_t* rgba, int32_t w, int32_t h, uint32_t flags) {
    CBitmap32 image;
    image.InitFromRGBA(w, h, rgba);
    CreateFromBitmap(image, (flags & BACKGROUND_TRANSPARENT) != 0, (flags & BACKGROUND_SMOOTH) != 0,
                     (flags & BACKGROUND_PRELOAD) != 0);
}

bool CBackground::DecodeImage(const char* fileName, const uint8_t* bytes, int32_t size, uint32_t flags) {
    // JPEG, GIF and PNG only: other images (qoif among them) are texture pages, not backgrounds.
    const ImageKind kind = Image_Identify(bytes, size);
    int32_t w = 0, h = 0;
    uint8_t* rgba = kind == ImageKind::JPEG || kind == ImageKind::GIF || kind == ImageKind::PNG
                        ? Image_Decode(bytes, size, &w, &h)
                        : nullptr;
    if (rgba == nullptr) {
        MainLogConsole.Output("Failed to decode background data in %s\n", fileName != nullptr ? fileName : "");
        // Without its texture, and without an own entry that would name the freed texture's id.
        FreeTexture();
        FreeOwnEntry();
        return false;
    }
    SetPixels(rgba, w, h, flags);
    MemoryManager::Free(rgba);
    return true;
}

bool CBackground::LoadFromFile(const char* fileName, uint32_t flags) {
    if (fileName == nullptr) return false;
    std::string path;
    LoadSave_SavePath(path, fileName);
    if (path.empty() || !LoadSave_FileExists(path.c_str())) {
        path.clear();
        LoadSave_BundlePath(path, fileName);
        if (path.empty() || !LoadSave_FileExists(path.c_str())) return false;
    }
    int32_t size = 0;
    uint8_t* bytes = LoadSave_ReadFile(path.c_str(), &size);
    if (bytes == nullptr) return false;
    const bool decoded = DecodeImage(fileName, bytes, size, flags);
    MemoryManager::Free(bytes);
    return decoded;
}

void CBackground::Assign(const CBackground& other) {
    if (&other == this) return;
    Free();
    width = other.width;
    height = other.height;
    transparent = other.transparent;
    smooth = other.smooth;
    preload = other.preload;
    // A file entry stays on its texture page and is shared; own pixels are copied.
    if (other.entry != nullptr && !other.ownsEntry) entry = other.entry;
    if (other.bitmap) {
        bitmap = std::make_unique<CBitmap32>();
        bitmap->InitCopy(*other.bitmap);
    }
    CreateTexture();
    if (other.entry == nullptr || other.ownsEntry) CreateTexturePageEntry();
}
