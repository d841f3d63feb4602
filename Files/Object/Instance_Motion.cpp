// Motion setters, bounding boxes and the shape tests of one instance.
#include "Files/Object/Instance_Motion.h"

#include <algorithm>
#include <cmath>

#include "Files/Base/RealToInt.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Debug/Profiler/Profiler.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_Skeleton.h"

namespace {

// Either flag takes an instance out of the point, rectangle, ellipse, line and instance tests
// below.
constexpr uint32_t kRemovedOrTimed = INSTANCE_FLAG_REMOVED | INSTANCE_FLAG_TIMED_REMOVAL;

// Under the default rounding mode a half goes to the even neighbour, so 2.5 gives 2 and 3.5 gives
// 4. Integer-mode boxes depend on this, and std::round would move some of their edges by a pixel.
float Nearest(float v) { return std::nearbyint(v); }

// Corners run round the outline. Quad_GetAxes takes its normals from corners 0 to 1 and 1 to 2, so
// consecutive corners must share an edge.
CollisionQuad RectQuad(float x1, float y1, float x2, float y2) { return {{x1, x2, x2, x1}, {y1, y1, y2, y2}}; }

CollisionQuad InstanceQuad(const CInstance* i) {
    CollisionQuad q;
    i->GetRotatedBox(q.x, q.y);
    return q;
}

// The comparisons are strict, so intervals that merely touch still count as overlapping.
bool Separated(float minA, float maxA, float minB, float maxB) { return maxA < minB || maxB < minA; }

// Only the position is rounded. The box is copied as it stands, so it must already be up to date
// when this is called.
SpritePlacement PlacementOf(const CInstance* i, bool rounded) {
    const float x = rounded ? Nearest(i->x) : i->x, y = rounded ? Nearest(i->y) : i->y;
    return {{i->bboxLeft, i->bboxTop, i->bboxRight, i->bboxBottom}, x, y, i->imageXScale, i->imageYScale, i->imageAngle};
}

int32_t FrameOf(const CInstance* i, const CSprite* s) { return s->FrameOf(i->imageIndex); }

// The shared prologue after the box rejection: false for an instance that is gone or has
// nothing to collide with; the sprite otherwise.
const CSprite* TestableSprite(const CInstance* i) {
    if ((i->instanceFlags & kRemovedOrTimed) != 0) return nullptr;
    const CSprite* s = i->GetCollisionSprite();
    return (s != nullptr && s->frameCount > 0) ? s : nullptr;
}

// The skeleton an instance collides with, when its collision sprite collides by skeleton.
CSkeletonInstance* CollisionSkeleton(CInstance* i) { return i->UsesSkeletonCollision() ? i->GetCollisionSkeleton() : nullptr; }
// Skeletons follow the image index with the frames carried across wraps.
float SkeletonFrame(const CInstance* i) { return i->imageIndex + i->frameCarry; }

// The local box of a rotated box: a nine-slice's box at the instance scale (its integer-mode
// trim undone), else the sprite's box scaled.
void LocalBox(const CInstance* i, const CSprite* s, float* l, float* t, float* r, float* b) {
    // The result is relative to the instance position, before rotation. The 1 added to the high
    // side covers the last pixel, since sprite boxes name it inclusively: a box of 0 to 31 with
    // origin 16 and scale 2 gives -32 to 32. A negative scale leaves left greater than right, so
    // callers must not assume an order.
    if (s->NineSliceEnabled()) {
        const SpriteBox n = s->GetNineSliceBBox(i->imageXScale, i->imageYScale, false);
        *l = n.left, *t = n.top, *r = n.right, *b = n.bottom;
        return;
    }
    *l = (std::min(s->bboxLeft, s->bboxRight) - static_cast<float>(s->xorigin)) * i->imageXScale;
    *r = (std::max(s->bboxLeft, s->bboxRight) - static_cast<float>(s->xorigin) + 1.0f) * i->imageXScale;
    *t = (std::min(s->bboxTop, s->bboxBottom) - static_cast<float>(s->yorigin)) * i->imageYScale;
    *b = (std::max(s->bboxTop, s->bboxBottom) - static_cast<float>(s->yorigin) + 1.0f) * i->imageYScale;
}

// Writes the box in one of two conventions. Integer mode stores the last covered pixel as right
// and bottom, float mode stores the edge just past it. The shape tests make up for the difference
// by adding 1 in integer mode, so the two sides must change together.
void ComputeBox(CInstance* i, const CSprite* s, bool integer) {
    if (i->imageAngle != 0.0f) {
        float l, t, r, b;
        LocalBox(i, s, &l, &t, &r, &b);
        // The x and y terms of a rotated corner vary independently, so taking the extremes of each
        // term and adding them gives the enclosing box without visiting four corners. The sine is
        // subtracted for y because y grows downwards. With l, r = -16, 16 and t, b = -8, 8 at 90
        // degrees, the box becomes x - 8 to x + 8 and y - 16 to y + 16.
        const float a = i->imageAngle * kMotionDegToRad, c = std::cos(a), sn = std::sin(a);
        float left = i->x + std::min(c * l, c * r) + std::min(sn * t, sn * b);
        float right = i->x + std::max(c * l, c * r) + std::max(sn * t, sn * b);
        float top = i->y + std::min(c * t, c * b) - std::max(sn * l, sn * r);
        float bottom = i->y + std::max(c * t, c * b) - std::min(sn * l, sn * r);
        if (integer) {
            left = Nearest(left);
            top = Nearest(top);
            right = Nearest(right) - 1.0f;
            bottom = Nearest(bottom) - 1.0f;
        }
        i->bboxLeft = left, i->bboxTop = top, i->bboxRight = right, i->bboxBottom = bottom;
        return;
    }
    // The nine-slice box already includes the scale and is told which mode applies, so it is only
    // moved to the instance position here.
    if (s->NineSliceEnabled()) {
        const SpriteBox n = s->GetNineSliceBBox(i->imageXScale, i->imageYScale, integer);
        i->bboxLeft = i->x + n.left, i->bboxTop = i->y + n.top;
        i->bboxRight = i->x + n.right, i->bboxBottom = i->y + n.bottom;
        return;
    }
    // For lo 0, hi 31, origin 16, scale 1 and position 100, a is 84 and b is 84 + 32 = 116. Float
    // mode stores 84 to 116, integer mode 84 to 115.
    auto axis = [integer](float lo, float hi, float origin, float scale, float pos, float* outLo, float* outHi) {
        float a = (lo - origin) * scale + pos;
        float b = a + (hi - lo + 1.0f) * scale;
        if (integer) {
            a = Nearest(a);
            b = Nearest(b);
        }
        // A negative scale makes the edges come out reversed: scale -1 in the same case gives 116
        // and 84. The swap must come before the 1 is taken off, or the low edge would lose the
        // pixel instead of the high one.
        if (a > b) std::swap(a, b);
        if (integer) b -= 1.0f;
        *outLo = a;
        *outHi = b;
    };
    axis(s->bboxLeft, s->bboxRight, static_cast<float>(s->xorigin), i->imageXScale, i->x, &i->bboxLeft, &i->bboxRight);
    axis(s->bboxTop, s->bboxBottom, static_cast<float>(s->yorigin), i->imageYScale, i->y, &i->bboxTop, &i->bboxBottom);
}

// Expects two intervals that already overlap and tells whether the shared stretch misses every
// pixel centre. From 10.6 to 11.4 both sides floor to 11, a miss; from 10.4 to 10.6 they floor to
// 10 and 11, so the centre at 10.5 is covered. A loBias just under 0.5 also lets a low edge lying
// exactly on a centre count as covering it.
bool FloatHalfPixelMiss(float lo1, float lo2, float hi1, float hi2, float loBias) {
    return std::floor(std::max(lo1, lo2) + loBias) == std::floor(std::min(hi1, hi2) + 0.5f);
}

}  // namespace

bool Collision_IntegerBounds() { return GameData_Loaded().options.collisionCompatibility; }

// --- Motion ---

void CInstance::SetDirection(float value) {
    // fmod keeps the sign of its argument, so -90 stays -90 and needs the added turn to become
    // 270.
    float d = std::fmod(value, 360.0f);
    if (d < 0.0f) d += 360.0f;
    direction = d;
    UpdateHVSpeed();
}

void CInstance::SetSpeed(float value) {
    // Speed with direction and hspeed with vspeed describe the same motion twice, so a setter that
    // changes one form must bring the other up to date. Writing the value already held changes
    // nothing and skips that.
    if (value == speed) return;
    speed = value;
    UpdateHVSpeed();
}

void CInstance::SetHSpeed(float value) {
    if (value == hspeed) return;
    hspeed = value;
    UpdateDirectionSpeed();
}

void CInstance::SetVSpeed(float value) {
    if (value == vspeed) return;
    vspeed = value;
    UpdateDirectionSpeed();
}

// Adds a vector to the current motion rather than replacing it. Up is negative y, so direction 90
// with amount 2 lowers vspeed by 2 and leaves hspeed practically unchanged.
void CInstance::AddMotion(float dir, float amount) {
    const float r = dir * kMotionDegToRad;
    hspeed += std::cos(r) * amount;
    vspeed -= std::sin(r) * amount;
    UpdateDirectionSpeed();
}

// Friction acts on the magnitude of speed and gravity is added afterwards, so the pull gained in
// this call is not reduced by friction until the next one.
void CInstance::ApplyFrictionGravity() {
    if (friction != 0.0f) {
        const float s2 = speed > 0.0f ? speed - friction : speed + friction;
        // Friction that would carry speed through zero stops the instance instead of reversing it:
        // speed 1 with friction 1.5 would give -0.5 and becomes 0. Speed -3 with friction 0.5
        // becomes -2.5. An instance at rest matches neither branch and stays at rest, whatever the
        // friction.
        if ((speed > 0.0f && s2 < 0.0f) || (speed < 0.0f && s2 > 0.0f)) {
            speed = 0.0f;
            UpdateHVSpeed();
        } else if (speed != 0.0f && s2 != speed) {
            speed = s2;
            UpdateHVSpeed();
        }
    }
    if (gravity != 0.0f) AddMotion(gravityDirection, gravity);
}

// An index outside the alarm array reads as -1, and SetAlarm ignores a write to one.
int32_t CInstance::GetAlarm(int32_t i) const { return i >= 0 && i < INSTANCE_ALARM_COUNT ? alarm[i] : -1; }

void CInstance::SetAlarm(int32_t i, int32_t value) {
    if (i >= 0 && i < INSTANCE_ALARM_COUNT) alarm[i] = value;
}

// --- Boxes ---

const CSprite* CInstance::GetCollisionSprite() const { return Sprite_Data(maskIndex >= 0 ? maskIndex : spriteIndex); }

void Compute_BoundingBox(CInstance* i, bool updateTree) {
    if (i == nullptr) return;
    const ProfileScope profiled(PROFILE_SECTION, PROFILE_Compute_BoundingBox);
    // The previous box is kept because the tree update at the end is given the old bounds
    // alongside the instance's new ones.
    const float oldL = i->bboxLeft, oldT = i->bboxTop, oldR = i->bboxRight, oldB = i->bboxBottom;
    const CSprite* s = i->GetCollisionSprite();
    // Cleared ahead of the early returns, so the box counts as current on every path out,
    // including the one without a sprite.
    i->instanceFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    // With no sprite the box collapses to the instance position and the precise flag is dropped.
    if (s == nullptr) {
        i->bboxLeft = i->bboxRight = i->x;
        i->bboxTop = i->bboxBottom = i->y;
        i->instanceFlags &= ~INSTANCE_FLAG_PRECISE;
        return;
    }
    ComputeBox(i, s, Collision_IntegerBounds());
    // The sprite's own box has been stored by now and stays in force when there is no skeleton or
    // it reports no bounds.
    if (s->collisionKind == COLLISION_SKELETON)
        if (CSkeletonInstance* k = i->GetCollisionSkeleton()) {
            float box[4];
            // The skeleton owner is shared state. It points at this instance only during the
            // bounds query and is then put back, so a computation made while another instance is
            // the owner does not disturb it.
            CInstance* saved = Skeleton_GetOwner();
            Skeleton_SetOwner(i);
            if (k->GetBoundsForInstance(SkeletonFrame(i), i->x, i->y, i->imageXScale, i->imageYScale, i->imageAngle, box))
                i->bboxLeft = box[0], i->bboxTop = box[1], i->bboxRight = box[2], i->bboxBottom = box[3];
            Skeleton_SetOwner(saved);
        }
    i->SetPrecise(s->collisionKind == COLLISION_PRECISE);
    // An infinite or NaN position, scale or angle can reach the box. Such a box is reported and
    // kept away from the collision tree, whose ordering comparisons a NaN would defeat.
    if (!std::isfinite(i->bboxLeft) || !std::isfinite(i->bboxTop) || !std::isfinite(i->bboxRight) ||
        !std::isfinite(i->bboxBottom)) {
        const double t = i->bboxTop, b = i->bboxBottom, l = i->bboxLeft, r = i->bboxRight;
        if (i->objectDef != nullptr)
            ReportRuntimeError(
                "Attempting to set Instance id %d with Object Index %d (%s) with invalid bound top %f bottom %f left %f right %f\n",
                i->id, i->objectIndex, Object_GetName(i->objectIndex), t, b, l, r);
        else
            ReportRuntimeError("Attempting to set Instance id %d with Object Index %d with invalid bound top %f bottom %f left %f right %f\n",
                               i->id, i->objectIndex, t, b, l, r);
        return;
    }
    if (updateTree) i->UpdateCollisionTree(oldL, oldT, oldR, oldB);
}

// Changes may leave the box dirty, and the work is done once when a test needs it. Each shape test
// must call this before it reads any bbox field.
void CInstance::RefreshForCollision() {
    if ((instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) Compute_BoundingBox(this, true);
}

// Gives the four corners in outline order, as the quad functions need. The angle is negated since
// y grows downwards: at 90 degrees a local corner at (16, 0) lands 16 above the position. Without
// a sprite all four corners fall on the position itself.
void CInstance::GetRotatedBox(float xs[4], float ys[4]) const {
    const CSprite* s = GetCollisionSprite();
    float l = 0, t = 0, r = 0, b = 0;
    if (s != nullptr) LocalBox(this, s, &l, &t, &r, &b);
    const float a = -imageAngle * kMotionDegToRad, c = std::cos(a), sn = std::sin(a);
    const float lx[4] = {l, r, r, l}, ly[4] = {t, t, b, b};
    for (int k = 0; k < 4; ++k) {
        xs[k] = x + c * lx[k] - sn * ly[k];
        ys[k] = y + sn * lx[k] + c * ly[k];
    }
}

// --- Shape tests ---

bool CInstance::CollisionPoint(float px, float py, bool precise) {
    RefreshForCollision();
    const bool integer = Collision_IntegerBounds();
    // Makes both box conventions cover the same area. Right is 115 in integer mode and 116 in
    // float mode for the same sprite, and either way a point at 115.9 is inside and one at 116 is
    // outside.
    const float e = integer ? 1.0f : 0.0f;
    if (px >= bboxRight + e || px < bboxLeft || py >= bboxBottom + e || py < bboxTop) return false;
    const CSprite* s = TestableSprite(this);
    if (s == nullptr) return false;
    if (CSkeletonInstance* k = CollisionSkeleton(this))
        return k->CollidesWithPoint(SkeletonFrame(this), x, y, imageXScale, imageYScale, imageAngle, px, py);
    // The upright box encloses the turned one and so lets its empty corners through. The quad test
    // removes those.
    if (s->collisionKind == COLLISION_ROTATED_RECT && !Quad_ContainsPoint(InstanceQuad(this), px, py)) return false;
    if (!precise || s->collisionKind != COLLISION_PRECISE) return true;
    const int32_t f = FrameOf(this, s);
    if (integer) return s->CollidePointInt(f, x, y, imageXScale, imageYScale, imageAngle, px, py);
    return s->CollidePoint(f, Real_ToIntSaturated<int32_t>(x), Real_ToIntSaturated<int32_t>(y), imageXScale, imageYScale,
                           imageAngle, px, py);
}

bool CInstance::CollisionRectangle(float x1, float y1, float x2, float y2, bool precise) {
    RefreshForCollision();
    const bool integer = Collision_IntegerBounds();
    const float e = integer ? 1.0f : 0.0f;
    const float minX = std::min(x1, x2), maxX = std::max(x1, x2), minY = std::min(y1, y2), maxY = std::max(y1, y2);
    // The far edges are exclusive and the near ones inclusive: in float mode a rectangle starting
    // exactly at bboxRight misses, while one ending exactly at bboxLeft goes on to the later
    // tests.
    if (minX >= bboxRight + e || bboxLeft > maxX || minY >= bboxBottom + e || bboxTop > maxY) return false;
    const CSprite* s = TestableSprite(this);
    if (s == nullptr) return false;
    if (CSkeletonInstance* k = CollisionSkeleton(this))
        return k->CollidesWithRectangle(SkeletonFrame(this), x, y, imageXScale, imageYScale, imageAngle, x1, y1, x2, y2);
    if (s->collisionKind == COLLISION_ROTATED_RECT && !Quad_OverlapsQuad(InstanceQuad(this), RectQuad(x1, y1, x2, y2)))
        return false;
    // No mask is consulted here. In integer mode the box overlap is the answer; in float mode the
    // overlap must also cover a pixel centre on both axes.
    if (!precise || !GetPrecise()) {
        if (integer) return true;
        return !FloatHalfPixelMiss(minX, bboxLeft, maxX, bboxRight, 0.5f) && !FloatHalfPixelMiss(minY, bboxTop, maxY, bboxBottom, 0.5f);
    }
    const int32_t f = FrameOf(this, s);
    // Integer mode rounds both the instance position and the rectangle, so the mask is compared on
    // whole pixels. Float mode passes both on unrounded.
    if (integer)
        return s->CollideRectInt(f, PlacementOf(this, true), {Nearest(minX), Nearest(minY), Nearest(maxX), Nearest(maxY)});
    return s->CollideRect(f, PlacementOf(this, false), {minX, minY, maxX, maxY});
}

bool CInstance::CollisionEllipse(float x1, float y1, float x2, float y2, bool precise) {
    RefreshForCollision();
    const float e = Collision_IntegerBounds() ? 1.0f : -1e-5f;
    const float minX = std::min(x1, x2), maxX = std::max(x1, x2), minY = std::min(y1, y2), maxY = std::max(y1, y2);
    if (minX >= bboxRight + e || bboxLeft > maxX || minY >= bboxBottom + e || bboxTop > maxY) return false;
    // An ellipse that rounds to no width or no height is handled as a rectangle. Going on would
    // divide by a zero half-axis in Ellipse_ContainsPoint.
    if (Nearest(x1) == Nearest(x2) || Nearest(y1) == Nearest(y2)) return CollisionRectangle(x1, y1, x2, y2, precise);
    const float rl = Nearest(minX), rr = Nearest(maxX), rt = Nearest(minY), rb = Nearest(maxY);
    const float cx = (rl + rr) * 0.5f, cy = (rt + rb) * 0.5f;
    // When the centre lies beyond the box on both axes, the nearest part of the box is a corner,
    // so the ellipse must contain a corner to touch it. An ellipse in 0 to 10 on both axes and a
    // box starting at (9, 9) overlap as boxes, but that corner gives 0.64 + 0.64 = 1.28, outside.
    // If the centre is within the box's span on either axis, the overlap already found is enough.
    if ((cx < bboxLeft || cx > bboxRight) && (cy < bboxTop || cy > bboxBottom)) {
        bool any = false;
        for (const float px : {bboxLeft, bboxRight})
            for (const float py : {bboxTop, bboxBottom}) any = any || Ellipse_ContainsPoint(rl, rt, rr, rb, px, py);
        if (!any) return false;
    }
    const CSprite* s = TestableSprite(this);
    if (s == nullptr) return false;
    if (CSkeletonInstance* k = CollisionSkeleton(this))
        return k->CollidesWithEllipse(SkeletonFrame(this), x, y, imageXScale, imageYScale, imageAngle, rl, rt, rr, rb);
    if (s->collisionKind == COLLISION_ROTATED_RECT &&
        !Quad_OverlapsCircle(InstanceQuad(this), (x1 + x2) * 0.5f, (y1 + y2) * 0.5f, std::fabs(x1 - x2) * 0.5f,
                             std::fabs(y2 - y1) * 0.5f))
        return false;
    if (!precise || !GetPrecise()) return true;
    return s->CollideEllipse(FrameOf(this, s), PlacementOf(this, true), {rl, rt, rr, rb});
}

bool CInstance::CollisionLine(float x1, float y1, float x2, float y2, bool precise) {
    RefreshForCollision();
    const bool integer = Collision_IntegerBounds();
    const float minX = std::min(x1, x2), maxX = std::max(x1, x2), minY = std::min(y1, y2), maxY = std::max(y1, y2);
    float m;
    if (integer) {
        if (minX >= bboxRight + 1.0f || bboxLeft > maxX || minY >= bboxBottom + 1.0f) return false;
        m = 1.0f;
    } else {
        if (bboxRight <= minX || bboxLeft > maxX || bboxBottom <= minY) return false;
        m = -1e-5f;
    }
    if (bboxTop > maxY || (instanceFlags & kRemovedOrTimed) != 0) return false;
    // Ordering the ends by x means only the first can need clipping at the left edge and only the
    // second at the right. Both coordinates are swapped so the slope is kept.
    if (x1 > x2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    // A vertical segment needs no clipping, and has no slope to clip with.
    const bool vertical = x1 == x2;
    // Slides the first end along the line to the left edge. For (0, 0) to (10, 20) and bboxLeft 4,
    // y1 becomes 4 * 20 / 10 = 8 and x1 becomes 4.
    if (bboxLeft > x1 && !vertical) {
        y1 += (bboxLeft - x1) * (y2 - y1) / (x2 - x1);
        x1 = bboxLeft;
    }
    const float edge = bboxRight + m;
    // The height at which the line leaves through the right edge. Continuing that example with the
    // edge at 8, r is 20 - 2 * 12 / 6 = 16. The end point itself is left unchanged, because the
    // sprite line tests below take it whole.
    const float r = (x2 > edge && !vertical) ? y2 + (edge - x2) * (y2 - y1) / (x2 - x1) : y2;
    // With the line cut to the box's width, both heights above the top or both below the bottom
    // mean it passes by. Heights on different sides mean it crosses.
    if (y1 < bboxTop && r < bboxTop) return false;
    if (integer ? (y1 >= bboxBottom + 1.0f && r >= bboxBottom + 1.0f) : (bboxBottom < y1 && bboxBottom < r)) return false;
    const CSprite* s = TestableSprite(this);
    if (s == nullptr) return false;
    if (CSkeletonInstance* k = CollisionSkeleton(this))
        return k->CollidesWithSegment(SkeletonFrame(this), x, y, imageXScale, imageYScale, imageAngle, x1, y1, x2, r);
    // The far x is limited to the edge here so that it belongs to the same point as r.
    if (s->collisionKind == COLLISION_ROTATED_RECT && !Quad_OverlapsSegment(InstanceQuad(this), x1, y1, std::min(x2, edge), r))
        return false;
    if (!precise || !GetPrecise()) return true;
    const int32_t f = FrameOf(this, s);
    if (integer)
        return s->CollideLineInt(f, PlacementOf(this, true), Real_ToIntSaturated<int32_t>(Nearest(x1)),
                                 Real_ToIntSaturated<int32_t>(Nearest(y1)), Real_ToIntSaturated<int32_t>(Nearest(x2)),
                                 Real_ToIntSaturated<int32_t>(Nearest(y2)));
    return s->CollideLine(f, PlacementOf(this, false), x1, y1, x2, y2);
}

// A null instance counts as no hit.
bool Instance_CollisionPoint(CInstance* instance, float x, float y, bool precise) {
    return instance != nullptr && instance->CollisionPoint(x, y, precise);
}

// Runs from cheap to costly: flags, upright boxes, skeletons, turned quads, then sprite masks. An
// instance never collides with itself.
bool Collision_Instance(CInstance* a, CInstance* b, bool refresh) {
    if (a == nullptr || b == nullptr || a == b) return false;
    const ProfileScope profiled(PROFILE_SECTION, PROFILE_Collision_Instance);
    if (((a->instanceFlags | b->instanceFlags) & kRemovedOrTimed) != 0) return false;
    // A caller that passes false must have made sure both boxes are current, because everything
    // below reads them directly.
    if (refresh) {
        a->RefreshForCollision();
        b->RefreshForCollision();
    }
    const bool integer = Collision_IntegerBounds();
    const float e = integer ? 1.0f : 0.0f;
    // Boxes that only share an edge do not collide. In integer mode a box ending at pixel 31
    // misses one starting at 32 and meets one starting at 31.
    if (b->bboxLeft >= a->bboxRight + e || a->bboxLeft >= b->bboxRight + e || b->bboxTop >= a->bboxBottom + e ||
        a->bboxTop >= b->bboxBottom + e)
        return false;
    const CSprite* sa = a->GetCollisionSprite();
    const CSprite* sb = b->GetCollisionSprite();
    if (sa == nullptr || sb == nullptr || sa->frameCount <= 0 || sb->frameCount <= 0) return false;
    CSkeletonInstance* skA = CollisionSkeleton(a);
    CSkeletonInstance* skB = CollisionSkeleton(b);
    if (skA != nullptr && skB != nullptr)
        return skA->CollidesWithSkeleton(SkeletonFrame(a), a->x, a->y, a->imageXScale, a->imageYScale, a->imageAngle, *skB,
                                         SkeletonFrame(b), b->x, b->y, b->imageXScale, b->imageYScale, b->imageAngle);
    // Only one side has a skeleton, so the pair is put in a fixed order, k with the skeleton and o
    // without, and the same call serves both argument orders.
    if (skA != nullptr || skB != nullptr) {
        CInstance* k = skA ? a : b;
        CInstance* o = skA ? b : a;
        const CSprite* so = skA ? sb : sa;
        const float box[4] = {o->bboxLeft, o->bboxTop, o->bboxRight, o->bboxBottom};
        return (skA ? skA : skB)->CollidesWithMask(SkeletonFrame(k), k->x, k->y, k->imageXScale, k->imageYScale,
                                                   k->imageAngle, so, box, FrameOf(o, so), o->x, o->y, o->imageXScale,
                                                   o->imageYScale, o->imageAngle);
    }
    const int32_t ka = sa->collisionKind, kb = sb->collisionKind;
    const bool anyPrecise = ka == COLLISION_PRECISE || kb == COLLISION_PRECISE;
    const bool rotated = a->imageAngle != 0.0f || b->imageAngle != 0.0f;
    // Needed for rotated-rectangle sprites, and a cheap rejection before the mask test when a
    // precise pair is turned. Pairs with neither kind skip it, so two plain boxes turned by 45
    // degrees are judged by their upright enclosing boxes.
    if ((ka == COLLISION_ROTATED_RECT || kb == COLLISION_ROTATED_RECT || (anyPrecise && rotated)) &&
        !Quad_OverlapsQuad(InstanceQuad(a), InstanceQuad(b)))
        return false;
    // One precise sprite is enough to send the pair to the mask comparison.
    if (anyPrecise) {
        const ProfileScope precise(PROFILE_SECTION, PROFILE_PreciseCollision);
        if (integer) return sa->CollideSpriteInt(FrameOf(a, sa), PlacementOf(a, false), sb, FrameOf(b, sb), PlacementOf(b, false));
        return sa->CollideSprite(FrameOf(a, sa), PlacementOf(a, false), sb, FrameOf(b, sb), PlacementOf(b, false));
    }
    if (integer) return true;
    return !FloatHalfPixelMiss(a->bboxLeft, b->bboxLeft, a->bboxRight, b->bboxRight, 0.49999f) &&
           !FloatHalfPixelMiss(a->bboxTop, b->bboxTop, a->bboxBottom, b->bboxBottom, 0.49999f);
}

// --- Separating-axis primitives ---

void Quad_GetAxes(const CollisionQuad& q, float ax[2], float ay[2]) {
    for (int k = 0; k < 2; ++k) {
        const float nx = -(q.y[k + 1] - q.y[k]), ny = q.x[k + 1] - q.x[k];
        const float len = std::sqrt(nx * nx + ny * ny);
        ax[k] = len > 0.0f ? nx / len : 0.0f;
        ay[k] = len > 0.0f ? ny / len : 0.0f;
    }
}

// The first corner seeds both ends of the range, so the loop starts at the second.
void Quad_Project(const CollisionQuad& q, float axisX, float axisY, float* min, float* max) {
    *min = *max = q.x[0] * axisX + q.y[0] * axisY;
    for (int k = 1; k < 4; ++k) {
        const float p = q.x[k] * axisX + q.y[k] * axisY;
        *min = std::min(*min, p);
        *max = std::max(*max, p);
    }
}

void Segment_Project(float x1, float y1, float x2, float y2, float axisX, float axisY, float* min, float* max) {
    const float a = x1 * axisX + y1 * axisY, b = x2 * axisX + y2 * axisY;
    *min = std::min(a, b);
    *max = std::max(a, b);
}

// Two convex shapes are apart exactly when some edge normal separates their projections. One such
// axis among the four settles it, and overlap needs all four to fail.
bool Quad_OverlapsQuad(const CollisionQuad& a, const CollisionQuad& b) {
    float ax[4], ay[4];
    Quad_GetAxes(a, ax, ay);
    Quad_GetAxes(b, ax + 2, ay + 2);
    for (int k = 0; k < 4; ++k) {
        float a0, a1, b0, b1;
        Quad_Project(a, ax[k], ay[k], &a0, &a1);
        Quad_Project(b, ax[k], ay[k], &b0, &b1);
        if (Separated(a0, a1, b0, b1)) return false;
    }
    return true;
}

// Points on the outline count as inside. A quad with no area has zero axes and accepts any point,
// so callers should reject by the bounding box first, as CollisionPoint does.
bool Quad_ContainsPoint(const CollisionQuad& q, float px, float py) {
    float ax[2], ay[2];
    Quad_GetAxes(q, ax, ay);
    for (int k = 0; k < 2; ++k) {
        float q0, q1;
        Quad_Project(q, ax[k], ay[k], &q0, &q1);
        const float p = px * ax[k] + py * ay[k];
        if (p < q0 || p > q1) return false;
    }
    return true;
}

bool Quad_OverlapsSegment(const CollisionQuad& q, float x1, float y1, float x2, float y2) {
    float ax[3], ay[3];
    Quad_GetAxes(q, ax, ay);
    // The segment's own normal catches a line passing a corner. For a square of 0 to 10 and a
    // segment from (14, 8) to (8, 14), both square axes overlap, but along the diagonal the square
    // reaches x + y = 20 and the segment lies at 22.
    const float nx = -(y2 - y1), ny = x2 - x1, len = std::sqrt(nx * nx + ny * ny);
    ax[2] = len > 0.0f ? nx / len : 0.0f;
    ay[2] = len > 0.0f ? ny / len : 0.0f;
    for (int k = 0; k < 3; ++k) {
        float q0, q1, s0, s1;
        Quad_Project(q, ax[k], ay[k], &q0, &q1);
        Segment_Project(x1, y1, x2, y2, ax[k], ay[k], &s0, &s1);
        if (Separated(q0, q1, s0, s1)) return false;
    }
    return true;
}

bool Quad_OverlapsCircle(const CollisionQuad& quad, float cx, float cy, float rx, float ry) {
    // The ellipse becomes a circle of radius |ry| once x is scaled by |ry / rx|.
    const float scale = rx != 0.0f ? std::fabs(ry / rx) : 1.0f;
    // A copy is scaled, since the caller's quad must stay as it was. For radii 10 and 5 the scale
    // is 0.5, so a centre at x 40 moves to 20 and the radius is 5. The axes are computed
    // afterwards because squeezing x changes the slope of tilted edges.
    CollisionQuad q = quad;
    for (float& x : q.x) x *= scale;
    cx *= scale;
    const float r = std::fabs(ry);
    float ax[2], ay[2];
    Quad_GetAxes(q, ax, ay);
    for (int k = 0; k < 2; ++k) {
        float q0, q1;
        Quad_Project(q, ax[k], ay[k], &q0, &q1);
        const float p = cx * ax[k] + cy * ay[k];
        // The axes have unit length, so the radius can widen the projected range directly.
        if (p < q0 - r || p > q1 + r) return false;
    }
    return true;
}

// The corners may come in either order and the outline counts as inside. Both extents must be
// non-zero, because the half-axes are divisors.
bool Ellipse_ContainsPoint(float x1, float y1, float x2, float y2, float px, float py) {
    const double cx = (static_cast<double>(x1) + x2) / 2.0, cy = (static_cast<double>(y1) + y2) / 2.0;
    const double hw = std::fabs(static_cast<double>(x2) - x1) / 2.0, hh = std::fabs(static_cast<double>(y2) - y1) / 2.0;
    const double dx = (px - cx) / hw, dy = (py - cy) / hh;
    return dx * dx + dy * dy <= 1.0;
}
