// Pixel-exact collision tests of placed sprites against sprites, points, rectangles, ellipses and
// lines, in the float form and the integer form the game's options choose between.
#include <algorithm>
#include <cmath>

#include "Files/Base/RealToInt.h"
#include "Files/Code/Interpreter/VM_Compare.h"
#include "Files/Sprite/Sprite_Collision.h"

namespace {

// Bound in degrees, separate from the adjustable g_CompareEpsilon: the point tests and the integer
// rectangle and ellipse tests treat a smaller angle as no rotation.
constexpr float kFixedThreshold = 0.0001f;

// The angle is not reduced modulo 360, so a full turn of 360 still counts as rotated. A NaN fails
// both comparisons and counts as unrotated.
bool RotatedByEpsilon(float angle) {
    return angle > g_CompareEpsilon || angle < -g_CompareEpsilon;
}

// Walk bounds stay inside what the floor and ceiling shortcuts handle exactly, which also
// bounds every walk to a finite number of steps whatever the boxes hold.
constexpr float kWalkLimit = 32767.0f;

// A mask coordinate from a walk position less an offset that game code may put anywhere.
int32_t MaskCoordinate(int32_t i, int64_t offset) {
    // The subtraction runs in 64 bits and is then clamped, because a wrapped result could land
    // back inside the mask. With i = 100 and an offset of -2147483648 the difference 2147483748
    // becomes INT32_MAX instead of a negative number.
    return static_cast<int32_t>(std::clamp<int64_t>(i - offset, INT32_MIN, INT32_MAX));
}

}  // namespace

// Clamping keeps a NaN, which the conversions then take as 0.
int32_t Collision_Floor(float v) {
    // Adding 32768 makes the clamped value positive, where truncation equals floor: -2.25 becomes
    // 32765.75, then 32765, then -3. The addition also drops fractions finer than the float
    // spacing at that size, so a value a hair below an integer can come out as that integer. A NaN
    // ends as -32768 after the shift.
    v = std::clamp(v, -kWalkLimit, kWalkLimit);
    return Real_ToIntSaturated<int32_t>(v + 32768.0f) - 32768;
}
// Mirror of Collision_Floor: the negated value is shifted positive and truncated, which rounds the
// original up. For 2.25, 32765.75 truncates to 32765 and the result is 3.
int32_t Collision_Ceil(float v) {
    v = std::clamp(v, -kWalkLimit, kWalkLimit);
    return 32768 - Real_ToIntSaturated<int32_t>(32768.0f - v);
}
// Rounds toward zero, unlike Collision_Floor, so -0.5 gives 0. The integer walks take both ends
// from here and include both.
int32_t Collision_Trunc(float v) { return Real_ToIntSaturated<int32_t>(std::clamp(v, -kWalkLimit, kWalkLimit)); }

// Sine and cosine of the negated angle, ready for turning a room offset back into the sprite's
// unrotated frame as (dy * s + dx * c, dy * c - dx * s). At 90 degrees s is -1 and c about 0, so
// the offset (0, -10) maps to (10, 0).
CollisionRotation Collision_Rotation(float angle) {
    const float a = -angle * 3.1415927f / 180.0f;
    return CollisionRotation{std::sin(a), std::cos(a)};
}

// Turns the inclusive bounding box into a half-open one by adding 1 to right and bottom: columns 0
// to 15 become [0, 16). With clamp set, a precise sprite's box is also cut to the image, so points
// passing the box test have mask coordinates inside it.
SpriteBox CollisionFrame::LocalBox(bool clamp) const {
    SpriteBox b{sprite->bboxLeft, sprite->bboxTop, sprite->bboxRight + 1.0f, sprite->bboxBottom + 1.0f};
    if (clamp && sprite->collisionKind == COLLISION_PRECISE) {
        b.left = std::max(b.left, 0.0f);
        b.top = std::max(b.top, 0.0f);
        b.right = std::min(b.right, static_cast<float>(sprite->width));
        b.bottom = std::min(b.bottom, static_cast<float>(sprite->height));
    }
    return b;
}

// A frame without a mask is solid everywhere, so the caller's own box test decides the shape.
// Truncation sends -0.5 to column 0, which is why callers that can produce negative coordinates
// test a box or the image bounds first.
bool CollisionFrame::ProbeTrunc(float lx, float ly) const {
    if (!mask) return true;
    return sprite->MaskBitAt(Real_ToIntSaturated<int32_t>(lx), Real_ToIntSaturated<int32_t>(ly), mask);
}

// Same as ProbeTrunc except that the coordinate is rounded down, so -0.5 lands in column -1
// instead of being folded onto column 0. The point, line and transformed shape tests use it
// because they apply no local box test of their own.
bool CollisionFrame::ProbeFloor(float lx, float ly) const {
    if (!mask) return true;
    return sprite->MaskBitAt(Real_ToIntSaturated<int32_t>(std::floor(lx)), Real_ToIntSaturated<int32_t>(std::floor(ly)),
                             mask);
}

namespace {

// Half-open, so a point on the right or bottom edge is outside and abutting boxes don't share it.
// A NaN coordinate fails and counts as outside.
bool InBox(const SpriteBox& b, float lx, float ly) {
    return lx >= b.left && lx < b.right && ly >= b.top && ly < b.bottom;
}

// One sprite's side of a float-form walk point: the point in its local frame, inside its box and
// passing its mask.
struct FloatSide {
    CollisionFrame f;
    SpriteBox local;
    // Borrowed, not owned: the placement must outlive this side.
    const SpritePlacement* p;
    float inv_x, inv_y;
    bool rotated;
    CollisionRotation r;

    // Undoes the placement in reverse: subtract the position, rotate back, divide out the scale,
    // then add the origin. Scaling before rotating would skew sprites whose x and y scales differ.
    bool Hit(float px, float py) const {
        const float dx = px - p->x, dy = py - p->y;
        float lx, dyr;
        if (rotated) {
            lx = (dy * r.s + dx * r.c) * inv_x + static_cast<float>(f.sprite->xorigin);
            dyr = dy * r.c - dx * r.s;
        } else {
            lx = dx * inv_x + static_cast<float>(f.sprite->xorigin);
            dyr = dy;
        }
        const float ly = dyr * inv_y + static_cast<float>(f.sprite->yorigin);
        return InBox(local, lx, ly) && f.ProbeTrunc(lx, ly);
    }
};

// Both scales must be nonzero, since their reciprocals are taken here; CollideSprite checks this
// before calling.
FloatSide MakeFloatSide(const CSprite* s, int32_t frame, const SpritePlacement& p) {
    FloatSide side{CollisionFrame{s, s->GetMaskBits(frame)}, {}, &p, 1.0f / p.xscale, 1.0f / p.yscale,
                   RotatedByEpsilon(p.angle), Collision_Rotation(p.angle)};
    side.local = side.f.LocalBox(true);
    return side;
}

}  // namespace

bool CSprite::CollideSprite(int32_t frame, const SpritePlacement& a, const CSprite* other, int32_t otherFrame,
                            const SpritePlacement& b) const {
    // A zero scale flattens the sprite to nothing, so it can't collide, and the early return keeps
    // the reciprocals finite.
    if (!other || a.xscale == 0 || a.yscale == 0 || b.xscale == 0 || b.yscale == 0) return false;
    const FloatSide s1 = MakeFloatSide(this, frame, a), s2 = MakeFloatSide(other, otherFrame, b);
    // The walk visits pixel centres over the overlap of the two room boxes. An overlap from 10.2
    // to 12.6 gives x0 = 10 and x1 = 13, so centres 10.5, 11.5 and 12.5 are tried. Boxes that are
    // well apart give x1 below x0 and no steps. Rounding outward may add a centre just outside a
    // box, which the local box tests then judge.
    const int32_t x0 = Collision_Floor(std::max(a.box.left, b.box.left));
    const int32_t x1 = Collision_Ceil(std::min(a.box.right, b.box.right));
    const int32_t y0 = Collision_Floor(std::max(a.box.top, b.box.top));
    const int32_t y1 = Collision_Ceil(std::min(a.box.bottom, b.box.bottom));
    // Without rotation local x depends on the column alone, which is what makes the column
    // rejection below valid.
    if (!s1.rotated && !s2.rotated) {
        // Local x carried from column to column; whole columns are rejected before any row.
        const float first = static_cast<float>(x0) + 0.5f;
        // Both running values must advance in the loop header, so that the continue below can't
        // skip the step. At xscale 2, position 10 and origin 0, starting from x0 = 10, lx1 runs
        // 0.25, 0.75, 1.25 and reads mask columns 0, 0, 1.
        float lx1 = (first - a.x) * s1.inv_x + static_cast<float>(xorigin);
        float lx2 = (first - b.x) * s2.inv_x + static_cast<float>(other->xorigin);
        for (int32_t ix = x0; static_cast<float>(ix) + 0.5f < static_cast<float>(x1);
             ++ix, lx1 += s1.inv_x, lx2 += s2.inv_x) {
            if (lx1 < s1.local.left || lx1 >= s1.local.right || lx2 < s2.local.left || lx2 >= s2.local.right) continue;
            for (int32_t iy = y0; static_cast<float>(iy) + 0.5f < static_cast<float>(y1); ++iy) {
                const float py = static_cast<float>(iy) + 0.5f;
                const float ly1 = (py - a.y) * s1.inv_y + static_cast<float>(yorigin);
                // The first sprite's box and mask are settled before anything is computed for the
                // second, so most of the work is skipped where the first is empty.
                if (ly1 < s1.local.top || ly1 >= s1.local.bottom || !s1.f.ProbeTrunc(lx1, ly1)) continue;
                const float ly2 = (py - b.y) * s2.inv_y + static_cast<float>(other->yorigin);
                if (ly2 >= s2.local.top && ly2 < s2.local.bottom && s2.f.ProbeTrunc(lx2, ly2)) return true;
            }
        }
        return false;
    }
    // With either sprite rotated, local x changes from row to row, so no column can be rejected
    // early and both sides are mapped afresh at every centre.
    for (int32_t ix = x0; static_cast<float>(ix) + 0.5f < static_cast<float>(x1); ++ix)
        for (int32_t iy = y0; static_cast<float>(iy) + 0.5f < static_cast<float>(y1); ++iy) {
            const float px = static_cast<float>(ix) + 0.5f, py = static_cast<float>(iy) + 0.5f;
            if (s1.Hit(px, py) && s2.Hit(px, py)) return true;
        }
    return false;
}

namespace {

// One sprite's side of an integer-form walk.
struct IntSide {
    CollisionFrame f;
    // Reference position subtracted from whole pixel coordinates; MakeIntSide shifts it for
    // mirrored axes.
    float refx, refy;
    float inv_x, inv_y;
    CollisionRotation r;

    // Applies no box test and hands the mask pointer to MaskBitAt as it is, so a frame without a
    // mask is decided there by coordinates, not taken as solid the way ProbeTrunc does.
    bool Scaled(int32_t i, int32_t j) const {
        const float x = (static_cast<float>(i) - refx) * inv_x + static_cast<float>(f.sprite->xorigin);
        const float y = (static_cast<float>(j) - refy) * inv_y + static_cast<float>(f.sprite->yorigin);
        const auto lx = Real_ToIntSaturated<int32_t>(x), ly = Real_ToIntSaturated<int32_t>(y);
        return f.sprite->MaskBitAt(lx, ly, f.mask);
    }
    bool Rotated(int32_t i, int32_t j) const {
        const float dx = static_cast<float>(i) - refx, dy = static_cast<float>(j) - refy;
        const float lx = (dy * r.s + dx * r.c) * inv_x + static_cast<float>(f.sprite->xorigin);
        const float ly = (dy * r.c - dx * r.s) * inv_y + static_cast<float>(f.sprite->yorigin);
        // The bounds are checked before truncation, since -0.5 would otherwise read as column 0.
        // For a frame without a mask this check makes the whole image rectangle the solid shape.
        if (lx < 0 || ly < 0 || lx >= static_cast<float>(f.sprite->width) || ly >= static_cast<float>(f.sprite->height))
            return false;
        return f.ProbeTrunc(lx, ly);
    }
};

// A mirrored sprite covers the pixels before its position, hence the shift by one. At x = 100,
// xscale -1 and origin 0 the reference is 99, so pixel 99 reads column 0 and pixel 98 column 1;
// unshifted, pixel 100 would read column 0. Scales must be nonzero here too.
IntSide MakeIntSide(const CSprite* s, int32_t frame, const SpritePlacement& p) {
    return IntSide{CollisionFrame{s, s->GetMaskBits(frame)}, p.xscale < 0 ? p.x - 1.0f : p.x,
                   p.yscale < 0 ? p.y - 1.0f : p.y, 1.0f / p.xscale, 1.0f / p.yscale, Collision_Rotation(p.angle)};
}

// Accepts scales within g_CompareEpsilon of 1. A mirrored scale of -1 is not unit and takes the
// scaled path.
bool UnitScale(float s) { return s >= 1.0 - g_CompareEpsilon && s <= 1.0 + g_CompareEpsilon; }

}  // namespace

bool CSprite::CollideSpriteInt(int32_t frame, const SpritePlacement& a, const CSprite* other, int32_t otherFrame,
                               const SpritePlacement& b) const {
    if (!other || frameCount <= 0 || other->frameCount <= 0) return false;
    if (a.xscale == 0 || a.yscale == 0 || b.xscale == 0 || b.yscale == 0) return false;
    // Bounds are truncated and inclusive, and pixels are sampled at whole coordinates, not
    // centres. An overlap from 10.2 to 12.6 walks 10, 11 and 12, and boxes that touch at a single
    // coordinate still have that coordinate tested.
    const int32_t i0 = Collision_Trunc(std::max(a.box.left, b.box.left));
    const int32_t i1 = Collision_Trunc(std::min(a.box.right, b.box.right));
    const int32_t j0 = Collision_Trunc(std::max(a.box.top, b.box.top));
    const int32_t j1 = Collision_Trunc(std::min(a.box.bottom, b.box.bottom));
    const bool unit = UnitScale(a.xscale) && UnitScale(a.yscale) && UnitScale(b.xscale) && UnitScale(b.yscale);
    // One rotated sprite puts both sides on the rotated path, so the unrotated one also gets the
    // image bounds check there.
    const bool rotated = RotatedByEpsilon(a.angle) || RotatedByEpsilon(b.angle);
    const IntSide s1 = MakeIntSide(this, frame, a), s2 = MakeIntSide(other, otherFrame, b);
    if (unit && !rotated) {
        // Snaps each sprite to a whole pixel so that the loop needs integer arithmetic only. A
        // position of 10.6 with origin 4 gives an offset of 7, and pixel 10 reads mask column 3.
        // Widening to 64 bits first keeps the origin subtraction from overflowing.
        const int64_t dx1 = int64_t{Real_RoundToIntSaturated<int32_t>(a.x)} - xorigin;
        const int64_t dy1 = int64_t{Real_RoundToIntSaturated<int32_t>(a.y)} - yorigin;
        const int64_t dx2 = int64_t{Real_RoundToIntSaturated<int32_t>(b.x)} - other->xorigin;
        const int64_t dy2 = int64_t{Real_RoundToIntSaturated<int32_t>(b.y)} - other->yorigin;
        for (int32_t i = i0; i <= i1; ++i)
            for (int32_t j = j0; j <= j1; ++j)
                if (MaskBitAt(MaskCoordinate(i, dx1), MaskCoordinate(j, dy1), s1.f.mask) &&
                    other->MaskBitAt(MaskCoordinate(i, dx2), MaskCoordinate(j, dy2), s2.f.mask))
                    return true;
        return false;
    }
    for (int32_t i = i0; i <= i1; ++i)
        for (int32_t j = j0; j <= j1; ++j) {
            if (rotated ? (s1.Rotated(i, j) && s2.Rotated(i, j)) : (s1.Scaled(i, j) && s2.Scaled(i, j))) return true;
        }
    return false;
}

bool CSprite::CollidePoint(int32_t frame, int32_t x, int32_t y, float xscale, float yscale, float angle, float px,
                           float py) const {
    if (frameCount <= 0) return false;
    const CollisionFrame f{this, GetMaskBits(frame)};
    // Without a mask the answer is true wherever the point lies. The frame count is checked before
    // this, so a sprite with no frames gives false here, whereas the rectangle, ellipse and line
    // tests check the mask first.
    if (!f.mask) return true;
    const float dx = px - static_cast<float>(x), dy = py - static_cast<float>(y);
    // The y scale is divided out here and the x scale in the final probe. In the rotated branch
    // both divisions come after the rotation, so dxr has to stay unscaled until then.
    float dxr = dx, dyr = dy / yscale;
    if (std::fabs(angle) >= kFixedThreshold) {
        const CollisionRotation r = Collision_Rotation(angle);
        dyr = (dy * r.c - dx * r.s) / yscale;
        dxr = dy * r.s + dx * r.c;
    }
    return f.ProbeFloor(dxr / xscale + static_cast<float>(xorigin), dyr + static_cast<float>(yorigin));
}

bool CSprite::CollidePointInt(int32_t frame, float x, float y, float xscale, float yscale, float angle, float px,
                              float py) const {
    if (frameCount <= 0) return false;
    const CollisionFrame f{this, GetMaskBits(frame)};
    if (!f.mask) return true;
    // Sprite and point are both rounded to whole pixels, under the default rounding mode with
    // halves going to the even number. The extra 0.5 then samples the pixel's centre: x = 10 and
    // px = 12.3 give 12 - 9.5 = 2.5, which floors to column 2 at unit scale and stays clear of the
    // column edge when mirrored.
    const float rx = std::nearbyint(x), ry = std::nearbyint(y);
    const float dx = std::nearbyint(px) - (rx - 0.5f), dy = std::nearbyint(py) - (ry - 0.5f);
    float dxr = dx, dyr = dy / yscale;
    if (std::fabs(angle) >= kFixedThreshold) {
        const CollisionRotation r = Collision_Rotation(angle);
        dyr = (dy * r.c - dx * r.s) / yscale;
        dxr = dy * r.s + dx * r.c;
    }
    return f.ProbeFloor(dxr / xscale + static_cast<float>(xorigin), dyr + static_cast<float>(yorigin));
}

bool CSprite::CollideRect(int32_t frame, const SpritePlacement& p, const SpriteBox& rect) const {
    const CollisionFrame f{this, GetMaskBits(frame)};
    if (!f.mask) return true;
    if (frameCount <= 0) return false;
    // Left unclamped, so a bounding box reaching past the image is kept as it is, unlike in
    // CollideSprite.
    const SpriteBox local = f.LocalBox(false);
    const bool rotated = RotatedByEpsilon(p.angle);
    const CollisionRotation r = Collision_Rotation(p.angle);
    const float ix = 1.0f / p.xscale, iy = 1.0f / p.yscale;
    const float ox = static_cast<float>(xorigin), oy = static_cast<float>(yorigin);
    const int32_t x0 = Collision_Floor(std::max(p.box.left, rect.left));
    const int32_t x1 = Collision_Ceil(std::min(p.box.right, rect.right));
    const int32_t y0 = Collision_Floor(std::max(p.box.top, rect.top));
    const int32_t y1 = Collision_Ceil(std::min(p.box.bottom, rect.bottom));
    for (int32_t cx = x0; static_cast<float>(cx) + 0.5f < static_cast<float>(x1); ++cx) {
        const float px = static_cast<float>(cx) + 0.5f;
        // Floor and ceiling can bring in centres outside the rectangle, and these are dropped. A
        // rectangle from 10.6 to 11.4 walks centres 10.5 and 11.5 and rejects both, so a sliver
        // lying between two centres hits nothing.
        if (px < rect.left || px > rect.right) continue;
        for (int32_t cy = y0; static_cast<float>(cy) + 0.5f < static_cast<float>(y1); ++cy) {
            const float py = static_cast<float>(cy) + 0.5f;
            if (py < rect.top || py > rect.bottom) continue;
            const float dx = px - p.x, dy = py - p.y;
            const float lx = rotated ? (dy * r.s + dx * r.c) * ix + ox : dx * ix + ox;
            const float ly = rotated ? (dy * r.c - dx * r.s) * iy + oy : dy * iy + oy;
            if (InBox(local, lx, ly) && f.ProbeTrunc(lx, ly)) return true;
        }
    }
    return false;
}

bool CSprite::CollideRectInt(int32_t frame, const SpritePlacement& p, const SpriteBox& rect) const {
    const CollisionFrame f{this, GetMaskBits(frame)};
    if (!f.mask) return true;
    if (frameCount <= 0) return false;
    // Inclusive truncated bounds, so a rectangle of zero width still tests one column;
    // CollideLineInt relies on this for vertical lines.
    const int32_t i0 = Collision_Trunc(std::max(p.box.left, rect.left));
    const int32_t i1 = Collision_Trunc(std::min(p.box.right, rect.right));
    const int32_t j0 = Collision_Trunc(std::max(p.box.top, rect.top));
    const int32_t j1 = Collision_Trunc(std::min(p.box.bottom, rect.bottom));
    // Compares the scales with exactly 1, with no tolerance as in UnitScale. The choice also
    // decides the rounding: truncation when plain, floor otherwise.
    const bool plain = p.xscale == 1.0f && p.yscale == 1.0f && std::fabs(p.angle) < kFixedThreshold;
    const CollisionRotation r = Collision_Rotation(p.angle);
    const float ox = static_cast<float>(xorigin), oy = static_cast<float>(yorigin);
    // Moving the reference back by half a pixel samples pixel centres: with p.x = 10, pixel 12
    // gives an offset of 2.5.
    const float refx = p.x - 0.5f, refy = p.y - 0.5f;
    for (int32_t i = i0; i <= i1; ++i)
        for (int32_t j = j0; j <= j1; ++j) {
            const float dx = static_cast<float>(i) - refx, dy = static_cast<float>(j) - refy;
            const bool hit = plain ? f.ProbeTrunc(dx + ox, dy + oy)
                                   : f.ProbeFloor((dy * r.s + dx * r.c) / p.xscale + ox, (dy * r.c - dx * r.s) / p.yscale + oy);
            if (hit) return true;
        }
    return false;
}

bool CSprite::CollideEllipse(int32_t frame, const SpritePlacement& p, const SpriteBox& e) const {
    const CollisionFrame f{this, GetMaskBits(frame)};
    if (!f.mask) return true;
    if (frameCount <= 0) return false;
    const float cx = (e.left + e.right) * 0.5f, cy = (e.top + e.bottom) * 0.5f;
    const float rx = (e.right - e.left) * 0.5f, ry = (e.bottom - e.top) * 0.5f;
    const int32_t i0 = Collision_Trunc(std::max(p.box.left, e.left));
    const int32_t i1 = Collision_Trunc(std::min(p.box.right, e.right));
    const int32_t j0 = Collision_Trunc(std::max(p.box.top, e.top));
    const int32_t j1 = Collision_Trunc(std::min(p.box.bottom, e.bottom));
    const bool plain = p.xscale == 1.0f && p.yscale == 1.0f && std::fabs(p.angle) < kFixedThreshold;
    const CollisionRotation r = Collision_Rotation(p.angle);
    const float ox = static_cast<float>(xorigin), oy = static_cast<float>(yorigin);
    for (int32_t i = i0; i <= i1; ++i)
        for (int32_t j = j0; j <= j1; ++j) {
            const float u = (static_cast<float>(i) - cx) / rx, v = (static_cast<float>(j) - cy) / ry;
            // Points on the rim count as inside. The negated comparison also rejects NaN, so an
            // ellipse of zero width or height, where the division gives NaN or infinity, never
            // hits.
            if (!(u * u + v * v <= 1.0f)) continue;
            bool hit;
            if (plain) {
                // The plain path samples at the pixel's whole coordinate, while the transformed
                // path below adds half a pixel so that scaling and rotation act on its centre.
                hit = f.ProbeTrunc(ox + static_cast<float>(i) - p.x, oy + static_cast<float>(j) - p.y);
            } else {
                const float dx = static_cast<float>(i) - (p.x - 0.5f), dy = static_cast<float>(j) - (p.y - 0.5f);
                hit = f.ProbeFloor((dy * r.s + dx * r.c) / p.xscale + ox, (dy * r.c - dx * r.s) / p.yscale + oy);
            }
            if (hit) return true;
        }
    return false;
}

bool CSprite::CollideLine(int32_t frame, const SpritePlacement& p, float x1, float y1, float x2, float y2) const {
    const CollisionFrame f{this, GetMaskBits(frame)};
    if (!f.mask) return true;
    if (frameCount <= 0) return false;
    // A line of no length has no major axis and would divide zero by zero below. It becomes a
    // point test, with the sprite's position truncated to whole numbers because CollidePoint takes
    // integers.
    if (x1 == x2 && y1 == y2)
        return CollidePoint(frame, Real_ToIntSaturated<int32_t>(p.x), Real_ToIntSaturated<int32_t>(p.y), p.xscale, p.yscale,
                            p.angle, x1, y1);
    const CollisionRotation r = Collision_Rotation(p.angle);
    const float ox = static_cast<float>(xorigin), oy = static_cast<float>(yorigin);
    // Maps a room point to the mask without a separate unrotated case: at angle 0 the sine is 0
    // and the cosine 1, which leaves the offset unchanged.
    auto probe = [&](float u, float v) {
        const float dx = u - p.x, dy = v - p.y;
        return f.ProbeFloor((dx * r.c + dy * r.s) / p.xscale + ox, (dy * r.c - dx * r.s) / p.yscale + oy);
    };
    // Stepping along the longer axis moves the other coordinate by at most 1 per step, so the line
    // leaves no gaps, and it keeps the divisor nonzero.
    const bool alongX = std::fabs(x2 - x1) >= std::fabs(y2 - y1);
    // Puts the end with the smaller major coordinate first. Both coordinates swap together, which
    // keeps the line itself the same.
    if (alongX && x1 > x2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    } else if (!alongX && y1 > y2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    // Clips along the major axis alone; points beyond the sprite on the other axis go to the mask
    // probe.
    const float start = alongX ? std::max(p.box.left, x1) : std::max(p.box.top, y1);
    const float end = alongX ? std::min(p.box.right, x2) : std::min(p.box.bottom, y2);
    if (!(end >= start)) return false;
    // Counted steps: a float stepped by 1 would stop moving far from the origin.
    const int32_t steps = Collision_Trunc(end - start);
    for (int32_t k = 0; k <= steps; ++k) {
        const float m = start + static_cast<float>(k);
        const bool hit = alongX ? probe(m, y1 + (m - x1) * (y2 - y1) / (x2 - x1))
                                : probe(x1 + (m - y1) * (x2 - x1) / (y2 - y1), m);
        if (hit) return true;
    }
    return false;
}

bool CSprite::CollideLineInt(int32_t frame, const SpritePlacement& p, int32_t x1, int32_t y1, int32_t x2,
                             int32_t y2) const {
    const CollisionFrame f{this, GetMaskBits(frame)};
    if (!f.mask) return true;
    if (frameCount <= 0) return false;
    // Past this branch the ends differ on both axes, so the slope below never divides by zero.
    if (x1 == x2 || y1 == y2)
        return CollideRectInt(frame, p,
                              SpriteBox{static_cast<float>(x1), static_cast<float>(std::min(y1, y2)),
                                        static_cast<float>(x2), static_cast<float>(std::max(y1, y2))});
    const CollisionRotation r = Collision_Rotation(p.angle);
    const float ox = static_cast<float>(xorigin), oy = static_cast<float>(yorigin);
    const float refx = p.x - 0.5f, refy = p.y - 0.5f;
    // Equal lengths go to x as the major axis.
    const bool alongY = std::abs(x2 - x1) < std::abs(y2 - y1);
    // Major and minor coordinates of the end with the smaller major value.
    int32_t a0 = alongY ? y1 : x1, b0 = alongY ? x1 : y1, a1 = alongY ? y2 : x2, b1 = alongY ? x2 : y2;
    if (a0 > a1) {
        std::swap(a0, a1);
        std::swap(b0, b1);
    }
    // The divisor is the longer extent, so the slope stays within -1 and 1. From (8, 6) to (0, 2)
    // the ends swap to start at (0, 2), the slope is 0.5, and k = 3 gives a minor value of 3.5.
    const float slope = static_cast<float>(b1 - b0) / static_cast<float>(a1 - a0);
    const float boxStart = alongY ? p.box.top : p.box.left, boxEnd = alongY ? p.box.bottom : p.box.right;
    const int32_t k0 = Collision_Trunc(std::max(boxStart, static_cast<float>(a0)));
    const int32_t k1 = Collision_Trunc(std::min(boxEnd, static_cast<float>(a1)));
    for (int32_t k = k0; k <= k1; ++k) {
        // Computed from the line's start, not from k0, so clipping to the box doesn't shift the
        // line.
        const float minor = static_cast<float>(b0) + static_cast<float>(k - a0) * slope;
        const float u = alongY ? minor : static_cast<float>(k), v = alongY ? static_cast<float>(k) : minor;
        const float dx = u - refx, dy = v - refy;
        if (f.ProbeFloor((dy * r.s + dx * r.c) / p.xscale + ox, (dy * r.c - dx * r.s) / p.yscale + oy)) return true;
    }
    return false;
}
