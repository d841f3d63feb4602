// How buffers reach surface pixels: filled in by the surface code, empty until it is.
#pragma once

#include <cstdint>
#include <vector>

struct BufferSurfaceAccess {
    // Whether the surface table has the id.
    bool (*exists)(int32_t surface) = nullptr;
    // Width, height and bytes per pixel of the surface's own texture; false when the surface or
    // its texture is missing or only borrows the fallback texture.
    bool (*describe)(int32_t surface, int32_t* width, int32_t* height, int32_t* bytesPerPixel) = nullptr;
    // The whole surface, rows top to bottom.
    std::vector<uint8_t> (*readPixels)(int32_t surface) = nullptr;
    // Uploads width x height pixels over the whole surface.
    void (*writePixels)(int32_t surface, const uint8_t* pixels) = nullptr;
};
extern BufferSurfaceAccess g_BufferSurfaces;
