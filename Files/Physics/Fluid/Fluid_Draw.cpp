/*
 * Turns matching particles into textured quads of six vertices each. FluidDraw_Sprite resolves the
 * sprite frame into a pixel rectangle and texture coordinates, then passes them with the current
 * depth and a batch sink to FluidDraw_Quads. That function counts the matches first, so it can
 * reserve vertices in large runs, and fills them in a second pass with the same filter. Plain
 * drawing uses each particle's own colour; extended drawing shares one set of corner colours,
 * scale and angle.
 */
#include "Files/Physics/Fluid/Fluid_Draw.h"

#include <algorithm>
#include <cmath>

#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Physics/Fluid/Fluid_System.h"
#include "Files/Sprite/Sprite_Class.h"

namespace {

// Vertices reserved at once up to this; beyond, in runs of whole quads.
constexpr int32_t kOneReserve = 16384;
// 2730 quads of six vertices, the largest whole number of quads that fits in 16384, so no quad is
// split between two reservations.
constexpr int32_t kRunVertices = 16380;

// With corner ids on, bit 0 and bit 16 of the colour are replaced by the two bits of the corner
// number. Corner 3 of 0xFF808080 becomes 0xFF818081, a change of at most one step in two channels.
void CornerWords(uint32_t word, bool cornerId, uint32_t out[4]) {
    for (uint32_t k = 0; k < 4; ++k) {
        out[k] = word;
        if (cornerId)
            out[k] = (word & ~0x10001u) | ((k == 1 || k == 3) ? 1u : 0u) | ((k == 2 || k == 3) ? 0x10000u : 0u);
    }
}

// The batch memory is written directly as FluidQuadVertex, so that struct must keep the layout of
// kVertexFormat_Textured.
class BatchSink final : public IFluidQuadSink {
public:
    FluidQuadVertex* Reserve(GRTexture* texture, int32_t vertices) override {
        return static_cast<FluidQuadVertex*>(
            GR_Batch_AllocVertices(kPrim_TriangleList, texture, kVertexFormat_Textured, vertices));
    }
};

}  // namespace

int32_t FluidDraw_Quads(const PhysicsFluidSystem& system, uint32_t typeMask, int32_t category, const FluidFrame& frame,
                        const FluidDrawExt* ext, float z, IFluidQuadSink& sink) {
    const int32_t n = system.Count();
    const uint32_t* flags = system.Flags();
    const int32_t* categories = system.Categories();
    int32_t matching = 0;
    // The count must use the same test as the drawing loop below, since it decides how many
    // vertices are reserved and each one reserved has to be filled.
    for (int32_t i = 0; i < n; ++i) matching += FluidDraw_Matches(flags[i], categories[i], typeMask, category) ? 1 : 0;
    if (matching == 0) return 0;

    const bool cornerId = Graphics_GetCornerIdMode();
    float left = frame.left, right = frame.right, top = frame.top, bottom = frame.bottom;
    uint32_t shared[4] = {};
    float s = 0, c = 1;
    bool turned = false;
    if (ext != nullptr) {
        left *= ext->xscale, right *= ext->xscale, top *= ext->yscale, bottom *= ext->yscale;
        const uint32_t* corners = Graphics_GetCornerColours(ext->colour, ext->alpha);
        std::copy(corners, corners + 4, shared);
        // Below 0.001 radians the rotation is skipped and the corners are only offset.
        turned = std::fabs(ext->angle) >= 0.001f;
        s = std::sin(ext->angle), c = std::cos(ext->angle);
    }
    // Corners run top left, top right, bottom right, bottom left. kOrder makes the triangles 0-1-2
    // and 2-3-0 from them, sharing one diagonal.
    const float cx[4] = {left, right, right, left}, cy[4] = {top, top, bottom, bottom};
    const float us[4] = {frame.u0, frame.u1, frame.u1, frame.u0}, vs[4] = {frame.v0, frame.v0, frame.v1, frame.v1};
    static const int kOrder[6] = {0, 1, 2, 2, 3, 0};

    const b2Vec2* pos = system.Positions();
    const FluidColour* colours = system.Colours();
    const float inv = 1.0f / system.Scale();
    int32_t left6 = 0;
    FluidQuadVertex* out = nullptr;
    int32_t remaining = matching, drawn = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!FluidDraw_Matches(flags[i], categories[i], typeMask, category)) continue;
        if (left6 == 0) {
            // For 3000 particles, 18000 vertices are too many for one run: the first takes 16380
            // (2730 quads) and the second the remaining 1620 (270 quads).
            const int32_t want = remaining * 6 <= kOneReserve ? remaining * 6 : std::min(remaining * 6, kRunVertices);
            out = sink.Reserve(frame.texture, want);
            // Quads already written stay in the batch, and the result counts just those.
            if (out == nullptr) return drawn;
            left6 = want;
        }
        uint32_t own[4];
        if (ext == nullptr) {
            const FluidColour k = colours[i];
            CornerWords(static_cast<uint32_t>(k.a) << 24 | static_cast<uint32_t>(k.b) << 16 |
                            static_cast<uint32_t>(k.g) << 8 | k.r,
                        cornerId, own);
        }
        const uint32_t* corner = ext == nullptr ? own : shared;
        const float px = pos[i].x * inv, py = pos[i].y * inv;
        for (int v = 0; v < 6; ++v) {
            const int k = kOrder[v];
            float x = px + cx[k], y = py + cy[k];
            // Turns the scaled corner about the particle. With y pointing down, a positive angle
            // runs counter-clockwise on screen: at a quarter turn the corner (1, 0) goes to (0,
            // -1).
            if (turned) x = px + cx[k] * c + cy[k] * s, y = py - cx[k] * s + cy[k] * c;
            out[v] = FluidQuadVertex{us[k], vs[k], corner[k], x, y, z};
        }
        out += 6;
        left6 -= 6;
        --remaining;
        ++drawn;
    }
    return drawn;
}

bool FluidDraw_ResolveFrame(const CSprite& sprite, int32_t frame, FluidFrame* out) {
    if (sprite.frameCount <= 0 || sprite.frameEntries.empty()) return false;
    int32_t k = frame % sprite.frameCount;
    // The remainder keeps the sign of the frame, so frame -1 of four gives -1 and is moved up to
    // 3.
    if (k < 0) k += sprite.frameCount;
    if (static_cast<size_t>(k) >= sprite.frameEntries.size()) return false;
    TexturePageEntry* e = sprite.frameEntries[static_cast<size_t>(k)];
    if (e == nullptr) return false;
    CTexture* t = Texture_Get(e->texture);
    if (t == nullptr || t->texture == nullptr) return false;
    // This writes to the page entry itself, not a copy, so the size of at least one pixel stays
    // for later users of the entry.
    if (e->targetWidth == 0) e->targetWidth = 1;
    if (e->targetHeight == 0) e->targetHeight = 1;
    out->texture = t->texture;
    // The quad is placed relative to the sprite's origin: an offset of 2, an origin of 16 and a
    // target width of 28 give a left of -14 and a right of 14.
    out->left = static_cast<float>(e->xOffset - sprite.xorigin);
    out->top = static_cast<float>(e->yOffset - sprite.yorigin);
    out->right = out->left + e->targetWidth;
    out->bottom = out->top + e->targetHeight;
    // Texture coordinates come from the source size, the quad from the target size; where the two
    // differ, the image is stretched.
    out->u0 = e->x * t->texelWidth;
    out->v0 = e->y * t->texelHeight;
    out->u1 = (e->x + e->width) * t->texelWidth;
    out->v1 = (e->y + e->height) * t->texelHeight;
    return true;
}

void FluidDraw_Sprite(const PhysicsFluidSystem& system, uint32_t typeMask, int32_t category, const CSprite& sprite,
                      int32_t frame, const FluidDrawExt* ext) {
    FluidFrame f;
    if (!FluidDraw_ResolveFrame(sprite, frame, &f)) return;
    BatchSink sink;
    FluidDraw_Quads(system, typeMask, category, f, ext, Graphics_GetDepth(), sink);
}
