/*
 * Tests one tile against a sprite mask, a rectangle, an ellipse or a line by sampling points where
 * the shape and the tile overlap. The masked tests map each room point to the tileset through
 * Tile_MapToSource and then look at the tileset's mask; the two box variants stop at the tile's
 * rectangle. The first hit ends the search. Where the samples lie and whether an end counts differ
 * between the shapes, so a change to one walk should not be copied blindly to another.
 */
#include "Files/Sprite/Sprite_TileCollision.h"

#include <algorithm>
#include <cmath>

#include "Files/Base/RealToInt.h"
#include "Files/Code/Interpreter/VM_Compare.h"
#include "Files/Sprite/Sprite_Collision.h"

namespace {

// Corner indices into a TileQuad's x and y arrays, going round the quad.
enum { TL = 0, TR = 1, BR = 2, BL = 3 };

struct SourceRange {
    float minX, maxX, minY, maxY;
};

// Three corners are enough for an upright tile: TL and BR are opposite, so they hold both extremes
// even when flipped. x values of 32, 16, 16 give 16 to 32.
SourceRange RangeOf(const TileQuad& s) {
    return SourceRange{std::min({s.x[TL], s.x[TR], s.x[BR]}), std::max({s.x[TL], s.x[TR], s.x[BR]}),
                       std::min({s.y[TL], s.y[TR], s.y[BR]}), std::max({s.y[TL], s.y[TR], s.y[BR]})};
}

bool InRangeInclusive(const SourceRange& r, float sx, float sy) {
    return sx >= r.minX && sx <= r.maxX && sy >= r.minY && sy <= r.maxY;
}

bool MaskHit(const TilesetMask& m, float sx, float sy) {
    // A tileset without mask bits counts as solid throughout.
    if (!m.bits) return true;
    const auto x = Real_ToIntSaturated<int32_t>(sx), y = Real_ToIntSaturated<int32_t>(sy);
    // Samples on the inclusive upper edge can land one past the last column or row, so the range
    // is checked before the bit is read.
    if (x < 0 || y < 0 || x >= m.width || y >= m.height) return false;
    return Mask_TestBit(m.bits, x, y, m.width);
}

// The source sample of a room point: in the source range (both edges inclusive) and on the mask.
bool SourceHit(const TilesetMask& m, const TileQuad& room, const TileQuad& source, const SourceRange& range, float px,
               float py) {
    float sx, sy;
    return Tile_MapToSource(room, source, px, py, &sx, &sy) && InRangeInclusive(range, sx, sy) && MaskHit(m, sx, sy);
}

// These four read single corners, so a room quad must be upright with TL at its lowest x and y.
// Flips and turns are expressed in the source quad.
float Left(const TileQuad& q) { return q.x[TL]; }
float Right(const TileQuad& q) { return q.x[TR]; }
float Top(const TileQuad& q) { return q.y[TL]; }
float Bottom(const TileQuad& q) { return q.y[BL]; }

bool InsideEllipse(const SpriteBox& e, float u, float v) {
    const float cx = (e.left + e.right) * 0.5f, cy = (e.top + e.bottom) * 0.5f;
    const float rx = (e.right - e.left) * 0.5f, ry = (e.bottom - e.top) * 0.5f;
    // A box 0 to 10 wide and 0 to 6 high has its centre at (5, 3); the point (9, 3) gives a = 0.8,
    // b = 0 and is inside.
    const float a = (u - cx) / rx, b = (v - cy) / ry;
    return a * a + b * b <= 1.0f;
}

}  // namespace

// Maps a room point to tileset coordinates along the quad's two edges, so flipped and turned
// source quads need no special case. A room tile 16 wide at x = 100 with a source running from 32
// down to 16 takes px = 104 to 32 - 4 = 28. For a tile without width or height it returns false
// and sets no output.
bool Tile_MapToSource(const TileQuad& r, const TileQuad& s, float px, float py, float* sx, float* sy) {
    const float w = r.x[TR] - r.x[TL], h = r.y[BL] - r.y[TL];
    if (w == 0 || h == 0) return false;
    const float ux = px - r.x[TL], uy = py - r.y[TL];
    *sx = s.x[TL] + ux * (s.x[TR] - s.x[TL]) / w + uy * (s.x[BL] - s.x[TL]) / h;
    *sy = s.y[TL] + uy * (s.y[BL] - s.y[TL]) / h + ux * (s.y[TR] - s.y[TL]) / w;
    return true;
}

// Walks the pixel centres shared by the sprite's box and the tile. Each is taken back into the
// sprite's own pixels and tested there, then mapped to the tileset and tested against its mask.
bool Tile_CollideSpriteMask(const CSprite* sprite, int32_t frame, const SpritePlacement& p, const TileQuad& room,
                            const TileQuad& source, const TilesetMask& mask) {
    if (!sprite || p.xscale == 0 || p.yscale == 0) return false;
    const CollisionFrame f{sprite, sprite->GetMaskBits(frame)};
    const SpriteBox local = f.LocalBox(true);
    const bool rotated = p.angle > g_CompareEpsilon || p.angle < -g_CompareEpsilon;
    const CollisionRotation r = Collision_Rotation(p.angle);
    // Reciprocals of the scales, which is why a zero scale is turned away at the top.
    const float ix = 1.0f / p.xscale, iy = 1.0f / p.yscale;
    const float ox = static_cast<float>(sprite->xorigin), oy = static_cast<float>(sprite->yorigin);
    const SourceRange range = RangeOf(source);
    const int32_t x0 = Collision_Floor(std::max(p.box.left, Left(room)));
    const int32_t x1 = Collision_Ceil(std::min(p.box.right, Right(room)));
    const int32_t y0 = Collision_Floor(std::max(p.box.top, Top(room)));
    const int32_t y1 = Collision_Ceil(std::min(p.box.bottom, Bottom(room)));
    // An overlap from 10.3 to 12.6 gives x0 = 10 and x1 = 13, so the centres 10.5, 11.5 and 12.5
    // are visited.
    for (int32_t cx = x0; static_cast<float>(cx) + 0.5f < static_cast<float>(x1); ++cx) {
        const float px = static_cast<float>(cx) + 0.5f;
        for (int32_t cy = y0; static_cast<float>(cy) + 0.5f < static_cast<float>(y1); ++cy) {
            const float py = static_cast<float>(cy) + 0.5f;
            const float dx = px - p.x, dy = py - p.y;
            const float lx = rotated ? (dy * r.s + dx * r.c) * ix + ox : dx * ix + ox;
            const float ly = rotated ? (dy * r.c - dx * r.s) * iy + oy : dy * iy + oy;
            if (lx < local.left || lx >= local.right || ly < local.top || ly >= local.bottom || !f.ProbeTrunc(lx, ly))
                continue;
            float sx, sy;
            // Failure depends only on the tile's size, which is the same for each pixel, so the
            // whole test can end.
            if (!Tile_MapToSource(room, source, px, py, &sx, &sy)) return false;
            // The tile's own extent: lower edges inclusive, upper exclusive.
            if (sx < range.minX || sx >= range.maxX || sy < range.minY || sy >= range.maxY) continue;
            if (MaskHit(mask, sx, sy)) return true;
        }
    }
    return false;
}

// Samples pixel centres like the sprite test, but through SourceHit, whose upper source edges are
// inclusive.
bool Tile_CollideRect(const TilesetMask& mask, const TileQuad& room, const TileQuad& source, const SpriteBox& rect) {
    const SourceRange range = RangeOf(source);
    const int32_t x0 = Collision_Floor(std::max(rect.left, Left(room)));
    const int32_t x1 = Collision_Ceil(std::min(rect.right, Right(room)));
    const int32_t y0 = Collision_Floor(std::max(rect.top, Top(room)));
    const int32_t y1 = Collision_Ceil(std::min(rect.bottom, Bottom(room)));
    for (int32_t cx = x0; static_cast<float>(cx) + 0.5f < static_cast<float>(x1); ++cx)
        for (int32_t cy = y0; static_cast<float>(cy) + 0.5f < static_cast<float>(y1); ++cy)
            if (SourceHit(mask, room, source, range, static_cast<float>(cx) + 0.5f, static_cast<float>(cy) + 0.5f))
                return true;
    return false;
}

namespace {

// Integer sample columns and rows of an ellipse over a tile: from floor of the overlap's start
// while not beyond the ceiling of its end.
template <typename Visit>
bool WalkEllipse(const TileQuad& room, const SpriteBox& e, Visit visit) {
    const int32_t u0 = Collision_Floor(std::max(e.left, Left(room)));
    const int32_t u1 = Collision_Ceil(std::min(e.right, Right(room)));
    const int32_t v0 = Collision_Floor(std::max(e.top, Top(room)));
    const int32_t v1 = Collision_Ceil(std::min(e.bottom, Bottom(room)));
    // Whole coordinates, with the end included. `visit` is called only for points inside the
    // ellipse and also gets the row number and first row, from which Tile_CollideEllipse builds
    // its own y.
    for (int32_t u = u0; u <= u1; ++u)
        for (int32_t v = v0; v <= v1; ++v)
            if (InsideEllipse(e, static_cast<float>(u), static_cast<float>(v)) && visit(u, v, v - v0, v0)) return true;
    return false;
}

}  // namespace

bool Tile_CollideEllipseBox(const TileQuad& room, const SpriteBox& e) {
    // The visitor accepts any point, so the first sample inside the ellipse decides.
    return WalkEllipse(room, e, [](int32_t, int32_t, int32_t, int32_t) { return true; });
}

bool Tile_CollideEllipse(const TilesetMask& mask, const TileQuad& room, const TileQuad& source, const SpriteBox& e) {
    const SourceRange range = RangeOf(source);
    // The source is sampled at the column's whole x and the row's pixel centre.
    return WalkEllipse(room, e, [&](int32_t u, int32_t, int32_t row, int32_t v0) {
        // With v0 = 5, row 2 is sampled at y = 7.5, although the ellipse test used y = 7.
        const float py = static_cast<float>(v0) + 0.5f + static_cast<float>(row);
        return SourceHit(mask, room, source, range, static_cast<float>(u), py);
    });
}

namespace {

// Walks the line over the tile along its major axis, one whole step at a time; `sample` gets each
// point and says whether it hits.
template <typename Sample>
bool WalkLine(const TileQuad& room, float x1, float y1, float x2, float y2, Sample sample) {
    // Stepping along the longer extent keeps the slope between -1 and 1. The divisor is zero only
    // when both ends coincide, so callers must handle a single point first.
    if (std::fabs(x2 - x1) >= std::fabs(y2 - y1)) {
        // Both coordinates are swapped together, which keeps the same line but makes the loop
        // count upwards.
        if (x1 > x2) {
            std::swap(x1, x2);
            std::swap(y1, y2);
        }
        // Only the major axis is clipped to the tile; the sampler has to check the other one. From
        // (0, 0) to (10, 5) the slope is 0.5, so i = 4 samples y = 2.
        const int32_t i0 = Collision_Trunc(std::max(Left(room), x1));
        const int32_t i1 = Collision_Trunc(std::min(Right(room), x2));
        const float slope = (y2 - y1) / (x2 - x1);
        for (int32_t i = i0; i <= i1; ++i)
            if (sample(static_cast<float>(i), y1 + (static_cast<float>(i) - x1) * slope, true)) return true;
        return false;
    }
    if (y1 > y2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    const int32_t j0 = Collision_Trunc(std::max(Top(room), y1));
    const int32_t j1 = Collision_Trunc(std::min(Bottom(room), y2));
    const float slope = (x2 - x1) / (y2 - y1);
    for (int32_t j = j0; j <= j1; ++j)
        if (sample(x1 + (static_cast<float>(j) - y1) * slope, static_cast<float>(j), false)) return true;
    return false;
}

}  // namespace

bool Tile_CollideLineBox(const TileQuad& room, float x1, float y1, float x2, float y2) {
    // A line of no length would divide zero by zero in WalkLine. As a point it hits with the lower
    // edges included and the upper ones left out.
    if (x1 == x2 && y1 == y2)
        return x1 >= Left(room) && x1 < Right(room) && y1 >= Top(room) && y1 < Bottom(room);
    return WalkLine(room, x1, y1, x2, y2, [&](float u, float v, bool alongX) {
        // Checks just the coordinate across the walk, since WalkLine has already limited the other
        // to the tile.
        return alongX ? (v >= Top(room) && v <= Bottom(room)) : (u >= Left(room) && u <= Right(room));
    });
}

bool Tile_CollideLine(const TilesetMask& mask, const TileQuad& room, const TileQuad& source, float x1, float y1,
                      float x2, float y2) {
    const SourceRange range = RangeOf(source);
    // The single point goes straight to SourceHit, which checks both axes through the source
    // range, as it does for the samples of a longer line.
    if (x1 == x2 && y1 == y2) return SourceHit(mask, room, source, range, x1, y1);
    return WalkLine(room, x1, y1, x2, y2,
                    [&](float u, float v, bool) { return SourceHit(mask, room, source, range, u, v); });
}
