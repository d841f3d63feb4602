// Drawing of the fluid particles as sprite quads: two triangles per particle, appended to the
// vertex batch through a small sink (the batch itself, or a recorder in tests).
#pragma once

#include <cstdint>

class CSprite;
class PhysicsFluidSystem;
struct GRTexture;

// The layout of the batch's textured vertices.
struct FluidQuadVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

class IFluidQuadSink {
public:
    virtual ~IFluidQuadSink() = default;
    // Room for that many triangle-list vertices with the texture; null when there is none.
    virtual FluidQuadVertex* Reserve(GRTexture* texture, int32_t vertices) = 0;
};

// One sprite frame, resolved: its quad relative to a particle (pixels) and its texture rectangle.
struct FluidFrame {
    GRTexture* texture = nullptr;
    float left = 0, top = 0, right = 0, bottom = 0;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
};

// The colour, scale and turn of the extended drawing; null for plain drawing (each particle in
// its own colour, unscaled, unturned).
struct FluidDrawExt {
    float xscale = 1, yscale = 1, angle = 0;  // angle in radians
    uint32_t colour = 0xFFFFFF;
    float alpha = 1;
};

// Whether a particle of those flags and category is drawn for the type mask and category filter.
inline bool FluidDraw_Matches(uint32_t flags, int32_t particleCategory, uint32_t typeMask, int32_t category) {
    return (flags == 0 || (flags & typeMask) != 0) && (category == 0 || category == particleCategory);
}

// Writes the quads of the matching particles at depth z; the number drawn.
int32_t FluidDraw_Quads(const PhysicsFluidSystem& system, uint32_t typeMask, int32_t category, const FluidFrame& frame,
                        const FluidDrawExt* ext, float z, IFluidQuadSink& sink);

// The frame of the sprite (frame taken modulo its frame count, non-negative); false when the
// sprite has no frames or the frame's texture is not available.
bool FluidDraw_ResolveFrame(const CSprite& sprite, int32_t frame, FluidFrame* out);

// Draws into the vertex batch at the current depth.
void FluidDraw_Sprite(const PhysicsFluidSystem& system, uint32_t typeMask, int32_t category, const CSprite& sprite,
                      int32_t frame, const FluidDrawExt* ext);
