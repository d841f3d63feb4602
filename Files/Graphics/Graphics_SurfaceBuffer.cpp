// Buffers read and write surface pixels (buffer_get_surface, buffer_set_surface) through the
// surface's own texture, in that texture's format.
#include <cstdint>
#include <vector>

#include "Files/Buffer/Buffer_Surface.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Host/Gpu/Host_Gpu.h"

namespace {

// Looks the texture up afresh on each call, so no pointer outlives a resize or free; null when the
// surface or its own GPU texture is absent.
GRTexture* SurfaceTexture(int32_t surface) {
    if (!Surface_Exists(surface)) return nullptr;
    return Texture_GetGPUTexture(Surface_GetTexture(surface));
}

// On false the three outputs stay unwritten. Compressed formats are refused because they store
// blocks, not separate pixels.
bool Describe(int32_t surface, int32_t* width, int32_t* height, int32_t* bytesPerPixel) {
    GRTexture* t = SurfaceTexture(surface);
    if (t == nullptr || Host_Gpu_FormatIsCompressed(t->format)) return false;
    *width = t->width;
    *height = t->height;
    *bytesPerPixel = GR_Texture_BytesPerPixel(t->format);
    return true;
}

std::vector<uint8_t> Read(int32_t surface) {
    GRTexture* t = SurfaceTexture(surface);
    if (t == nullptr) return {};
    return GR_Texture_ReadPixels(t, 0, 0, t->width, t->height);
}

void Write(int32_t surface, const uint8_t* pixels) {
    if (GRTexture* t = SurfaceTexture(surface)) GR_Texture_WritePixels(pixels, t, t->width, t->height);
}

}  // namespace

// The initialisers fill the structure by position, so their order must match its fields.
void Surface_ConnectBuffers() { g_BufferSurfaces = {Surface_Exists, Describe, Read, Write}; }
