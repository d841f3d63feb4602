// The texture table: every texture the runner can draw with, named by its slot index (the
// texture id), each slot pointing at the back end's GPU texture.
#pragma once

#include <cstdint>

struct GRTexture;

struct CTexture {
    GRTexture* texture = nullptr;
    int16_t width = 0, height = 0;
    float texelWidth = 1.0f, texelHeight = 1.0f;
    int16_t textureWidth = 0, textureHeight = 0;
    int32_t mipLevels = 0;
    int32_t pageIndex = -1;
    int32_t indexInGroup = 0;
    int32_t groupIndex = -1;
    int32_t loadFailed = 0;
    bool inUse = false;
    bool borrowed = false;
    bool internalGroup = false;
};

// The parts of a texture page that drawing reads.
struct TexturePageEntry {
    int16_t x = 0, y = 0, width = 0, height = 0;
    int16_t xOffset = 0, yOffset = 0, cropWidth = 0, cropHeight = 0;
    int16_t targetWidth = 0, targetHeight = 0;
    int16_t textureId = -1;
};

int32_t Texture_AllocSlot();
int32_t Texture_CreateEmpty(int32_t width, int32_t height, bool renderTarget, bool extra, int32_t format);
int32_t Texture_CreateFromPixels(int32_t width, int32_t height, const void* data, int32_t bytes, int32_t format);
int32_t Texture_CreateFromImage(const void* data, int32_t length);
bool Texture_Prepare(int32_t id, bool reportReady = false, bool force = false, bool synchronous = false,
                     bool wholeGroup = true);
CTexture* Texture_Get(int32_t id, bool reportReady = false, bool force = false, bool synchronous = false,
                      bool wholeGroup = true);
GRTexture* Texture_GetGPUTexture(int32_t id);
bool Texture_IsValid(int32_t id);
void Texture_Free(int32_t id);
void Texture_FreeAll();
void Texture_ResetTable();
int32_t TextureTable_Count();

// Texture-page entries handed to game code as numbers: registered entries get handles above every
// texture id, so that the two are never mixed up. Null for a value that names none.
int64_t TexturePageEntry_Handle(const TexturePageEntry* entry);
const TexturePageEntry* TexturePageEntry_FromHandle(int64_t handle);
void TexturePageEntry_Forget(const TexturePageEntry* entry);
