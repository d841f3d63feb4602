// GPU textures of the graphics back end, the texture stages they are bound to, and the stack of
// render targets that drawing goes into.
#pragma once

#include <cstdint>
#include <vector>

// Creation flags of GR_Texture_Create.
constexpr uint32_t kTexCreate_RenderTarget = 2;
constexpr uint32_t kTexCreate_Depth = 4;  // with a render target: a depth surface too
constexpr uint32_t kTexCreate_Mipmaps = 0x20;
constexpr uint32_t kTexCreate_Kept = 0x40;

// Flags of a texture.
constexpr uint32_t kTexFlag_NoScale = 0x2;
constexpr uint32_t kTexFlag_Mipmaps = 0x10;
constexpr uint32_t kTexFlag_Resident = 0x80;
constexpr uint32_t kTexFlag_Kept = 0x100;
constexpr uint32_t kTexFlag_Depth = 0x200;

struct GRTexture {
    int32_t width = 0, height = 0;
    int32_t format = 6;
    uint32_t flags = 0;
    int32_t mipLimit = 0;
    int32_t textureId = -1;  // its texture table slot, -1 for none
    bool renderTarget = false;
    std::vector<uint8_t> pixels;     // CPU copy (not for render targets)
    const uint8_t* image = nullptr;  // encoded pixel source (outlives the texture)
    int32_t imageSize = 0;
    // Device side: the texture while resident, and whether it has mip levels.
    uint32_t gpu = 0;
    bool gpuMips = false;
    bool sizeRefused = false;  // too large to set up, and said so
    GRTexture* prev = nullptr;
    GRTexture* next = nullptr;
};

// What a texture made from image data reports of the image.
struct GRImageInfo {
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    int32_t reserved;  // always 0
    int32_t format;
};

int32_t GR_Texture_BytesPerPixel(int32_t format);
GRTexture* GR_Texture_Create(int32_t width, int32_t height, int32_t mipLimit, uint32_t createFlags, int32_t format);
// Raw pixels (byte count must be width x height x bytes per pixel; otherwise null).
GRTexture* GR_Texture_CreateFromPixels(const void* pixels, int32_t bytes, int32_t width, int32_t height,
                                       GRImageInfo* info, int32_t format);
// Makes a texture whose pixel source is the encoded image (told apart by its magic: "RAW ", PNG,
// GIF, JPEG, qoif/qoz2, DDS); only the header is read now, the pixels are decoded when the
// texture is first made resident. The image must outlive the texture. Null for an unknown magic
// or an image shorter than its header says.
GRTexture* GR_Texture_CreateFromImageData(const void* image, int32_t size, GRImageInfo* info, bool allowScaling);
// Hands a built-in image (BuiltinImages.h) to the image reader above; null for an index outside
// the table. The bytes stay valid for the whole run, so the texture may keep pointing at them.
GRTexture* BuiltinImage_Decode(int32_t index, GRImageInfo* info);
// What the texture table hears of its textures' GPU side: a texture made resident ("unpacked")
// and one released from the GPU. Handed in by the texture loader when it starts; null members
// hear nothing.
struct GRTextureNotices {
    void (*unpacked)(const GRTexture* texture) = nullptr;
    void (*released)(const GRTexture* texture) = nullptr;
};
void GR_Texture_SetNotices(const GRTextureNotices& notices);
// Makes the texture resident for the mip mode (0 none, 1 always, 2 when marked, -1 any).
bool GR_Texture_Prepare(GRTexture* texture, bool resolve, int32_t mipMode);
void GR_Texture_ReleaseD3D(GRTexture* texture);
void GR_Texture_Flush(GRTexture* texture);
// False (logged) when the texture is still a colour target.
bool GR_Texture_Free(GRTexture* texture);
// A rectangle of the texture's pixels in its format, rows top first; the part outside the
// texture reads as zero. Empty when nothing of the rectangle lies on it.
std::vector<uint8_t> GR_Texture_ReadPixels(GRTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h);
void GR_Texture_WritePixels(const void* pixels, GRTexture* texture, int32_t w, int32_t h);
bool GR_Texture_UploadRect(GRTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h);
// The mip chain of an rgba8 image built by 2 x 2 box filtering, level 1 onwards, one after another.
std::vector<uint8_t> GR_Texture_BuildMips(const uint8_t* pixels, int32_t width, int32_t height, int32_t levels);
int32_t GR_Texture_MipLevels(int32_t width, int32_t height, int32_t mipLimit);
GRTexture* GR_Texture_ListHead();

void GR_D3D_SetTexture(int32_t stage, GRTexture* texture, bool force = false);
GRTexture* GR_D3D_GetBoundTexture(int32_t stage);
void GR_D3D_ResetTextureStages();
// Default resources of the device: the 16 x 16 white texture bound to idle stages.
void GR_D3D_CreateDefaultTexture(int32_t maxSize);
GRTexture* GR_D3D_DefaultTexture();
void GR_D3D_FreeDefaultTexture();

// ---- Render-target stack ---------------------------------------------------------------------
constexpr int32_t kRenderTargetStackSize = 8;
bool GR_D3D_PushRenderTargets();
bool GR_D3D_PopRenderTargets();
bool GR_D3D_SetRenderTarget(int32_t slot, GRTexture* texture);
void GR_D3D_ApplyRenderTargets();
GRTexture* GR_D3D_GetRenderTarget(int32_t slot);
GRTexture* GR_D3D_GetDepthTarget();
int32_t GR_D3D_RenderTargetTop();
// Empties the whole stack (device shutdown).
void GR_D3D_ResetRenderTargets();

// Whether a device texture is bound at a stage (a sampler change there must rebuild its object).
bool RenderStateManager_StageHasBoundTexture(int32_t stage);
