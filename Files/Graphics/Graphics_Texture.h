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

// One image on a texture page: the 22-byte record of the game file, used in place (so packed:
// records lie at any offset), or made at run time with the same layout.
#pragma pack(push, 1)
struct TexturePageEntry {
    int16_t x = 0, y = 0;                        // stored region on the page
    int16_t width = 0, height = 0;
    int16_t xOffset = 0, yOffset = 0;            // where the region starts inside the full image
    int16_t targetWidth = 0, targetHeight = 0;   // size the region is drawn at (before scaling)
    int16_t fullWidth = 0, fullHeight = 0;       // the untrimmed image
    int16_t texture = -1;                        // page index in the file; texture id once registered
};
#pragma pack(pop)
static_assert(sizeof(TexturePageEntry) == 22, "texture-page entries are 22-byte records");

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

// ---- Drawing whole textures and texture-page entries into the vertex batch ----
// Angles in radians. True when drawn (or nothing to draw after a sound start), false when the
// texture cannot be used. The Texture_ forms draw only resident textures; the TPE_ forms draw
// with whatever Texture_Get gives, the fallback's texture included.
bool Texture_Draw(int32_t id, float x, float y);
bool Texture_DrawExt(int32_t id, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                     float angle, uint32_t colour, float alpha);
bool Texture_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y, float xscale,
                      float yscale, float angle, uint32_t colour, float alpha);
bool Texture_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                         float alpha);
bool TPE_Draw(TexturePageEntry* entry, float x, float y);
bool TPE_DrawExt(TexturePageEntry* entry, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                 float angle, uint32_t colour, float alpha);
bool TPE_DrawPart(TexturePageEntry* entry, float left, float top, float width, float height, float x, float y,
                  float xscale, float yscale, float angle, uint32_t colour, float alpha);
bool TPE_DrawGeneral(TexturePageEntry* entry, float left, float top, float width, float height, float x, float y,
                     float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                     float alpha);
// Tiled drawing: a whole texture over the rectangle (left, top, width, height), or a page entry
// over the current view. False for steps that are not positive (nothing drawn).
bool Texture_DrawTiled(int32_t id, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                       bool tileH, bool tileV, float left, float top, float width, float height, uint32_t colour,
                       float alpha);
bool TPE_DrawTiled(TexturePageEntry* entry, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                   bool tileH, bool tileV, uint32_t colour, float alpha);
// Whether tiled drawing may lay tiles across the view: false under an active camera whose
// matrices are not a plain 2-D view.
bool Graphics_TilingIs2D();
// Six triangle-list vertices: corners top-left, top-right, bottom-right, bottom-left.
void Texture_BatchQuad(GRTexture* texture, const float xs[4], const float ys[4], float uLeft, float vTop,
                       float uRight, float vBottom, const uint32_t colours[4]);

// ---- Texture pages of the game file ----
// A page from its stored image (null data: a 1 x 1 entry without GPU texture); -1 when the back
// end cannot read the image.
int32_t Texture_CreatePage(const void* data, int32_t length, bool allowScaling);
// The TXTR chunk: registers every page and rewrites the texture field of the TPAG entries and
// the texture lists of the groups from page indices to texture ids.
class ChunkView;
bool Texture_LoadPages(const ChunkView& chunk);
void Texture_RegisterChunkReader();
// Texture id of a page index of the file, -1 outside the table.
int32_t Texture_PageTexture(int32_t pageIndex);
