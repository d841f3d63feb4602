// Drawing a frame as a nine-slice: the grid's edges for a drawn size, the 54 vertices of the
// all-stretch case written straight into the batch, and the cached triangles of the tiled modes.
#include <algorithm>
#include <cmath>

#include "Files/Base/RealToInt.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_NineSlice.h"

namespace {

// Draw casts the memory it gets from the batch to this struct and assigns whole vertices, so the
// order, types and size of the fields must match kVertexFormat_Textured. A changed field would
// shift each vertex after the first.
struct Vertex24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
static_assert(sizeof(Vertex24) == 24, "the textured vertex format is 24 bytes");

// Tile mode of each region, row by row from the top; corners always stretch.
int32_t RegionMode(const NineSlice& n, int32_t row, int32_t column) {
    // A slot of -1 marks a corner, which has no entry in tileModes. Row 0, column 1 is the top
    // edge and row 1, column 0 the left edge.
    static const int32_t kSlot[3][3] = {{-1, NINESLICE_TOP, -1},
                                        {NINESLICE_LEFT, NINESLICE_CENTRE, NINESLICE_RIGHT},
                                        {-1, NINESLICE_BOTTOM, -1}};
    const int32_t slot = kSlot[row][column];
    return slot < 0 ? NINESLICE_STRETCH : n.tileModes[slot];
}

// Appends one quad (drawn rectangle x0..x1, y0..y1 before mirroring) as two triangles whose
// winding survives the mirroring.
template <typename Sink>
void EmitQuad(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1, float fx, float fy,
              Sink&& sink) {
    // fx and fy are 1 or -1, so a mirrored quad has negative coordinates that run away from the
    // origin of drawn space.
    const NineSliceVertex tl{x0 * fx, y0 * fy, u0, v0}, tr{x1 * fx, y0 * fy, u1, v0};
    const NineSliceVertex bl{x0 * fx, y1 * fy, u0, v1}, br{x1 * fx, y1 * fy, u1, v1};
    // Mirroring one axis turns the triangles over, so the vertices are then sent in reverse order.
    // Mirroring both axes cancels out and keeps the plain order.
    if (fx == fy) {
        sink(tl), sink(tr), sink(bl), sink(bl), sink(tr), sink(br);
    } else {
        sink(bl), sink(tr), sink(tl), sink(br), sink(tr), sink(bl);
    }
}

// The part of one tile (of visible length `visible` from its start) that shows frame pixels:
// the tile shows source s0 .. s1 (reversed when flipped), cut to the trimmed region t0 .. t1.
// False when nothing shows; else the tile-local range a .. b and the source at a and at b.
bool TileSegment(float s0, float s1, float visible, bool flip, float t0, float t1, float* a, float* b, float* srcA,
                 float* srcB) {
    // A flipped tile begins at s1 and runs down the source, so a tile cut short loses the low end.
    // With source 10 .. 30 and 5 visible, it shows 25 .. 30, while an unflipped one shows 10 ..
    // 15.
    const float lo = std::max(flip ? s1 - visible : s0, t0);
    const float hi = std::min(flip ? s1 : s0 + visible, t1);
    if (!(hi > lo)) return false;
    // Trimmed pixels leave a gap instead of moving the picture. Unflipped, with source 10 .. 30
    // and a trim that starts at 12, a becomes 2. Flipped, srcA is greater than srcB, and that is
    // what mirrors the texture.
    if (flip) {
        *a = s1 - hi, *b = s1 - lo, *srcA = hi, *srcB = lo;
    } else {
        *a = lo - s0, *b = hi - s0, *srcA = lo, *srcB = hi;
    }
    return true;
}

// Cuts a stretched region to the trimmed part of the frame, moving its drawn edges in proportion.
bool ClipStretch(float* s0, float* s1, float* d0, float* d1, float t0, float t1) {
    // The source range must not be empty, because it is the divisor; BuildTiles skips such regions
    // first. The ratio is taken before any edge moves and holds for both cuts. With source 0 .. 10
    // drawn at 0 .. 40 it is 4, and a trim that starts at 2 moves the drawn start to 8.
    const float ratio = (*d1 - *d0) / (*s1 - *s0);
    if (*s0 < t0) {
        *d0 += (t0 - *s0) * ratio;
        *s0 = t0;
    }
    if (*s1 > t1) {
        *d1 -= (*s1 - t1) * ratio;
        *s1 = t1;
    }
    // A region wholly inside a trimmed margin ends up with crossed edges: source 0 .. 10 with a
    // trim from 12 becomes 12 .. 10, and nothing is drawn.
    return *s1 > *s0;
}

struct Region {
    float sx0, sy0, sx1, sy1;  // source rectangle
    float dx0, dy0, dx1, dy1;  // drawn rectangle
};

// The region is taken by value because ClipStretch moves its edges in place, and AddTiles passes
// on a region it only has as const.
void AddStretched(Region r, const NineSliceSource& src, float fx, float fy, NineSliceTileCache* cache) {
    if (!ClipStretch(&r.sx0, &r.sx1, &r.dx0, &r.dx1, src.xo, src.xo + src.cw) ||
        !ClipStretch(&r.sy0, &r.sy1, &r.dy0, &r.dy1, src.yo, src.yo + src.ch))
        return;
    EmitQuad(r.dx0, r.dy0, r.dx1, r.dy1, src.U(r.sx0), src.V(r.sy0), src.U(r.sx1), src.V(r.sy1), fx, fy,
             [cache](const NineSliceVertex& v) { cache->Append(v.x, v.y, v.u, v.v); });
}

// Tiles are drawn at the source's own size, one drawn unit per frame pixel. Any mode other than
// repeat and mirror gives a single tile at the region's top left and leaves the rest empty.
void AddTiles(const Region& r, int32_t mode, const NineSliceSource& src, float fx, float fy,
              NineSliceTileCache* cache) {
    const float sw = r.sx1 - r.sx0, sh = r.sy1 - r.sy0, dw = r.dx1 - r.dx0, dh = r.dy1 - r.dy0;
    if (!(dw > 0) || !(dh > 0)) return;
    const bool repeats = mode == NINESLICE_REPEAT || mode == NINESLICE_MIRROR;
    // Rounding up counts the last, partly visible tile: 50 drawn over a source of 20 gives 3
    // columns. The counts stay doubles until the cap has been checked, so the casts to int32_t in
    // the loops cannot overflow.
    const double columns = repeats ? std::ceil(static_cast<double>(dw) / sw) : 1.0;
    const double rows = repeats ? std::ceil(static_cast<double>(dh) / sh) : 1.0;
    // A tiny source over a large drawn size would make millions of tiles: such a region stretches.
    if (columns * rows > kNineSliceMaxTilesPerRegion) return AddStretched(r, src, fx, fy, cache);
    for (int32_t j = 0; j < static_cast<int32_t>(rows); ++j) {
        // The start is worked out from the tile number, not by adding sh each time, so rounding
        // errors do not build up over many tiles.
        const float ty = r.dy0 + static_cast<float>(j) * sh;
        // The first tile is upright and each odd one is flipped, so neighbouring tiles meet at the
        // same source edge.
        const bool flipY = mode == NINESLICE_MIRROR && (j & 1) != 0;
        float ya, yb, va, vb;
        // The last row shows only what is left of the region: with 50 drawn and tiles of 20, row 2
        // starts at 40 and shows 10. The vertical cut is the same for the whole row, so it is made
        // once, and a row without frame pixels is skipped.
        if (!TileSegment(r.sy0, r.sy1, std::min(sh, r.dy1 - ty), flipY, src.yo, src.yo + src.ch, &ya, &yb, &va, &vb))
            continue;
        for (int32_t i = 0; i < static_cast<int32_t>(columns); ++i) {
            const float tx = r.dx0 + static_cast<float>(i) * sw;
            const bool flipX = mode == NINESLICE_MIRROR && (i & 1) != 0;
            float xa, xb, ua, ub;
            if (!TileSegment(r.sx0, r.sx1, std::min(sw, r.dx1 - tx), flipX, src.xo, src.xo + src.cw, &xa, &xb, &ua,
                             &ub))
                continue;
            EmitQuad(tx + xa, ty + ya, tx + xb, ty + yb, src.U(ua), src.V(va), src.U(ub), src.V(vb), fx, fy,
                     [cache](const NineSliceVertex& v) { cache->Append(v.x, v.y, v.u, v.v); });
        }
    }
}

// The texture and region of a frame; false when its texture cannot be had.
bool FrameSource(const CSprite* s, int32_t frame, NineSliceSource* src, GRTexture** texture) {
    // A frame comes either from a texture page entry or from a texture of the sprite's own. The
    // page entries win when the sprite has any, even if the entry for this frame is null.
    src->spriteWidth = s->width;
    src->spriteHeight = s->height;
    CTexture* t = nullptr;
    if (!s->frameEntries.empty()) {
        const TexturePageEntry* e =
            static_cast<size_t>(frame) < s->frameEntries.size() ? s->frameEntries[static_cast<size_t>(frame)] : nullptr;
        // Sizes of zero must be refused here: the scales below divide by the stored size, and U
        // and V divide by those scales.
        if (!e || e->width <= 0 || e->height <= 0 || e->targetWidth <= 0 || e->targetHeight <= 0) return false;
        t = Texture_Get(e->texture);
        src->pageX = e->x, src->pageY = e->y;
        src->xo = e->xOffset, src->yo = e->yOffset, src->cw = e->targetWidth, src->ch = e->targetHeight;
        // A region stored 32 wide but drawn 64 wide gives kx = 2, so U moves half a texel for each
        // frame pixel.
        src->kx = static_cast<float>(e->targetWidth) / static_cast<float>(e->width);
        src->ky = static_cast<float>(e->targetHeight) / static_cast<float>(e->height);
    } else {
        if (static_cast<size_t>(frame) >= s->ownTextures.size()) return false;
        t = Texture_Get(s->ownTextures[static_cast<size_t>(frame)]);
        // Without entries the texture holds the whole frame, so there is no offset, no trim and no
        // scale.
        src->pageX = src->pageY = src->xo = src->yo = 0;
        src->cw = static_cast<float>(s->width), src->ch = static_cast<float>(s->height);
        src->kx = src->ky = 1;
    }
    if (!t || !t->texture) return false;
    src->texelWidth = t->texelWidth, src->texelHeight = t->texelHeight;
    *texture = t->texture;
    return true;
}

// Moves drawn-space vertices to the screen: less the origin, turned, moved to (x, y), coloured.
struct Placer {
    float x, y, ox, oy, c, s;
    bool turned;
    uint32_t colour;
    float z;
    Vertex24 operator()(const float* p, const float* uv) const {
        // The origin is taken off before the turn, so the sprite turns about the point that lands
        // on (x, y).
        const float px = p[0] - ox, py = p[1] - oy;
        if (!turned) return Vertex24{uv[0], uv[1], colour, px + x, py + y, z};
        // At 90 degrees c is 0 and s is 1, so the point (10, 0) goes to (0, -10).
        return Vertex24{uv[0], uv[1], colour, px * c + py * s + x, -px * s + py * c + y, z};
    }
};

}  // namespace

NineSliceAxis NineSlice_Axis(float drawn, int32_t before, int32_t after, int32_t size) {
    const float b = static_cast<float>(before), a = static_cast<float>(after);
    // When the drawn size is too small for both slices, the first one is served first and the last
    // gets what remains. With slices of 10 and 20, a size of 25 leaves 10 and 15, and a size of 5
    // leaves 5 and 0.
    const float first = drawn < b ? drawn : b;
    const float last = drawn < b ? 0.0f : (drawn < b + a ? drawn - b : a);
    const float span = static_cast<float>(size) - b - a;
    // Slices that cover the whole frame leave no middle to stretch: it gets no width.
    const float k = (drawn < b + a || !(span > 0)) ? 0.0f : (drawn - b - a) / span;
    NineSliceAxis axis;
    // For drawn 100, slices 10 and 20 and a frame of 50, the middle spans 20 source pixels and k
    // is 70 / 20 = 3.5. The source edges are 0, 10, 30, 50 and the drawn edges 0, 10, 80, 100.
    axis.source[0] = 0;
    axis.source[1] = first;
    axis.source[2] = span + first;
    axis.source[3] = axis.source[2] + last;
    axis.drawn[0] = 0;
    axis.drawn[1] = first;
    axis.drawn[2] = first + (axis.source[2] - axis.source[1]) * k;
    axis.drawn[3] = axis.drawn[2] + last;
    axis.k = k;
    return axis;
}

void NineSlice_StretchVertices(const NineSlice& n, const NineSliceSource& src, float width, float height,
                               NineSliceVertex out[54]) {
    const float fx = width < 0 ? -1.0f : 1.0f, fy = height < 0 ? -1.0f : 1.0f;
    // The axes work on absolute sizes; the sign comes back through fx and fy when the vertices are
    // emitted.
    const NineSliceAxis ax = NineSlice_Axis(std::fabs(width), n.left, n.right, src.spriteWidth);
    const NineSliceAxis ay = NineSlice_Axis(std::fabs(height), n.top, n.bottom, src.spriteHeight);
    // Trimmed-away margins are not drawn: the source edges are held to the stored region.
    float sx[4], sy[4], dx[4], dy[4];
    for (int i = 0; i < 4; ++i) {
        sx[i] = std::clamp(ax.source[i], src.xo, src.xo + src.cw);
        sy[i] = std::clamp(ay.source[i], src.yo, src.yo + src.ch);
    }
    // Only the middle span is scaled by k. The outer ones keep their source size and begin at the
    // clamped edge: with 2 pixels trimmed off and a slice of 10, the first column runs from 2 to
    // 10 in both spaces.
    dx[0] = sx[0], dx[1] = sx[1], dx[2] = sx[1] + (sx[2] - sx[1]) * ax.k, dx[3] = dx[2] + (sx[3] - sx[2]);
    dy[0] = sy[0], dy[1] = sy[1], dy[2] = sy[1] + (sy[2] - sy[1]) * ay.k, dy[3] = dy[2] + (sy[3] - sy[2]);
    int32_t at = 0;
    // A quad without area still emits its six vertices, so the count always reaches the 54 that
    // Draw asks the batch for.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EmitQuad(dx[c], dy[r], dx[c + 1], dy[r + 1], src.U(sx[c]), src.V(sy[r]), src.U(sx[c + 1]),
                     src.V(sy[r + 1]), fx, fy, [out, &at](const NineSliceVertex& v) { out[at++] = v; });
}

void NineSlice_BuildTiles(const NineSlice& n, const NineSliceSource& src, float width, float height,
                          NineSliceTileCache* cache) {
    // Only the triangles are replaced here. The caller has to set the key and the dirty flag.
    cache->Clear();
    const float fx = width < 0 ? -1.0f : 1.0f, fy = height < 0 ? -1.0f : 1.0f;
    const NineSliceAxis ax = NineSlice_Axis(std::fabs(width), n.left, n.right, src.spriteWidth);
    const NineSliceAxis ay = NineSlice_Axis(std::fabs(height), n.top, n.bottom, src.spriteHeight);
    for (int32_t r = 0; r < 3; ++r) {
        for (int32_t c = 0; c < 3; ++c) {
            const int32_t mode = RegionMode(n, r, c);
            const Region region{ax.source[c], ay.source[r], ax.source[c + 1], ay.source[r + 1],
                                ax.drawn[c],  ay.drawn[r],  ax.drawn[c + 1],  ay.drawn[r + 1]};
            // Slices that cover the frame can give a middle with no or negative source size, which
            // ClipStretch could not divide by.
            if (mode == NINESLICE_HIDE || !(region.sx1 > region.sx0) || !(region.sy1 > region.sy0)) continue;
            // This drops regions wholly outside the trimmed part. One that only touches its edge
            // passes, and the later cuts find nothing to show in it.
            if (region.sx1 < src.xo || region.sy1 < src.yo || region.sx0 > src.xo + src.cw ||
                region.sy0 > src.yo + src.ch)
                continue;
            if (mode == NINESLICE_STRETCH)
                AddStretched(region, src, fx, fy, cache);
            else
                AddTiles(region, mode, src, fx, fy, cache);
        }
    }
}

void NineSlice::Draw(float x, float y, float width, float height, float angle, uint32_t colour, float alpha,
                     int32_t frame, const CSprite* sprite, bool ignoreOrigin) {
    if (!sprite || sprite->type != SPRITE_BITMAP || sprite->frameCount < 1 || sprite->width <= 0 ||
        sprite->height <= 0)
        return;
    // The remainder keeps the sign of the frame, so a negative one is moved up: with 4 frames, -1
    // becomes 3.
    frame %= sprite->frameCount;
    if (frame < 0) frame += sprite->frameCount;
    NineSliceSource src;
    GRTexture* texture = nullptr;
    if (!FrameSource(sprite, frame, &src, &texture)) return;

    const float fx = width < 0 ? -1.0f : 1.0f, fy = height < 0 ? -1.0f : 1.0f;
    Placer place{x, y, 0, 0, 1, 0, angle != 0.0f, 0, Graphics_GetDepth()};
    if (!ignoreOrigin) {
        // The origin is scaled and mirrored like the vertices it is subtracted from. A sprite 100
        // wide with origin 30, drawn 200 wide, gives 60, and drawn -200 wide gives -60.
        place.ox = std::fabs(width) / static_cast<float>(sprite->width) * static_cast<float>(sprite->xorigin) * fx;
        place.oy = std::fabs(height) / static_cast<float>(sprite->height) * static_cast<float>(sprite->yorigin) * fy;
    }
    if (place.turned) {
        const float radians = angle * 0.017453292f;
        place.c = std::cos(radians), place.s = std::sin(radians);
    }
    // The alpha is held to 255 before the shift, as a larger value such as 510 would lose its top
    // bits and come out wrong.
    const uint32_t a = std::min(Real_ToIntSaturated<uint32_t>(alpha * 255.0f), 255u);  // NaN gives 0
    place.colour = (colour & 0xFFFFFFu) | a << 24;

    // This path works out its vertices on each call and leaves the tile cache and its key alone.
    if (AllStretch()) {
        NineSliceVertex grid[54];
        NineSlice_StretchVertices(*this, src, width, height, grid);
        auto* out = static_cast<Vertex24*>(GR_Batch_AllocVertices(kPrim_TriangleList, texture, kVertexFormat_Textured, 54));
        if (!out) return;
        // The placer reads two floats from each pointer, so x, y and u, v must stay next to each
        // other in NineSliceVertex.
        for (int i = 0; i < 54; ++i) out[i] = place(&grid[i].x, &grid[i].u);
        return;
    }
    // Position, angle, colour and origin are not in the key, because they are applied while the
    // cached triangles are copied out. The sizes are compared with their sign, since the cached
    // positions are already mirrored. A changed slice is noticed only through the dirty flag.
    if (cache.dirty || cache.keyWidth != width || cache.keyHeight != height || cache.keySprite != sprite->index ||
        cache.keyFrame != frame) {
        NineSlice_BuildTiles(*this, src, width, height, &cache);
        cache.dirty = false;
        cache.keyWidth = width, cache.keyHeight = height, cache.keySprite = sprite->index, cache.keyFrame = frame;
    }
    // Large draws go out in pieces of 16383 vertices. The number is a multiple of three, so no
    // triangle is split between two pieces.
    constexpr int32_t kChunk = 5461 * 3;
    const int32_t total = cache.VertexCount();
    for (int32_t start = 0; start < total; start += kChunk) {
        const int32_t count = std::min(kChunk, total - start);
        auto* out = static_cast<Vertex24*>(GR_Batch_AllocVertices(kPrim_TriangleList, texture, kVertexFormat_Textured, count));
        if (!out) return;
        const float* p = cache.positions.data() + 2 * start;
        const float* uv = cache.uvs.data() + 2 * start;
        for (int32_t i = 0; i < count; ++i) out[i] = place(p + 2 * i, uv + 2 * i);
    }
}
