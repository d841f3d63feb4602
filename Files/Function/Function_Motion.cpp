// Built-ins that move the calling instance or set its motion.
#include <algorithm>
#include <cmath>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Base/RealToInt.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/VM_Compare.h"
#include "Files/Function/Function_Collision.h"
#include "Files/Function/Function_Common.h"
#include "Files/Object/Collision_Query.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Instance_Commands.h"
#include "Files/Object/Instance_Motion.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"

namespace {

// Gives null when self is not an instance. Callers that use this directly do nothing or answer a
// default value; those that use SelfOrReport raise an error first.
CInstance* SelfInstance(CInstance* self) { return Collision_AsInstance(self); }

CInstance* SelfOrReport(CInstance* self) {
    CInstance* me = SelfInstance(self);
    if (me == nullptr) ReportRuntimeError("current self is not an instance");
    return me;
}

int32_t RoundEven(float v) { return Real_RoundToIntSaturated<int32_t>(v); }

// Tries up to 100 random positions and takes the first that Command_PlaceFree accepts. If none is
// accepted, the instance stays where it is and nothing is reported.
FUNCTION_BUILTIN(F_MoveRandom) {
    CInstance* me = SelfInstance(self);
    const int32_t hsnap = Arg_GetInt32(argc, args, 0), vsnap = Arg_GetInt32(argc, args, 1);
    CRoom* room = Run_Room;
    if (me == nullptr || room == nullptr) return;
    // Without a collision sprite the whole room is the range, and only the instance's origin is
    // kept inside it.
    int32_t left = 0, right = room->width, top = 0, bottom = room->height;
    if (me->GetCollisionSprite() != nullptr) {
        // The box may be stale after a move, and the four limits below are offsets from it, so it
        // has to be brought up to date first.
        if ((me->instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) Compute_BoundingBox(me, false);
        // The limits are positions of the origin that keep the whole box in the room. With a room
        // 640 wide and a box from x - 16 to x + 16, left is 16 and right is 640 - 16 = 624.
        left = RoundEven(me->x - me->bboxLeft);
        right = RoundEven(static_cast<float>(room->width) + me->x - me->bboxRight);
        top = RoundEven(me->y - me->bboxTop);
        bottom = RoundEven(static_cast<float>(room->height) + me->y - me->bboxBottom);
    }
    // A box larger than the room puts right below left, and the absolute value keeps the divisor
    // of the modulo positive. The subtraction is done in 64 bits so that saturated limits cannot
    // overflow it.
    const int64_t xrange = std::llabs(static_cast<int64_t>(right) - left), yrange = std::llabs(static_cast<int64_t>(bottom) - top);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A zero range (a sprite as wide or as high as the room) leaves one position on that axis.
        int32_t x = left + static_cast<int32_t>(xrange > 0 ? Random_Next() % static_cast<uint64_t>(xrange) : 0);
        // Snaps down to a multiple of hsnap: 100 with a snap of 32 gives floor(3.125) * 32 = 96.
        // The test for a free place comes after the snapping, so it sees the final position.
        if (hsnap > 0) x = static_cast<int32_t>(std::floor(static_cast<float>(x) / static_cast<float>(hsnap))) * hsnap;
        int32_t y = top + static_cast<int32_t>(yrange > 0 ? Random_Next() % static_cast<uint64_t>(yrange) : 0);
        if (vsnap > 0) y = static_cast<int32_t>(std::floor(static_cast<float>(y) / static_cast<float>(vsnap))) * vsnap;
        if (Command_PlaceFree(me, static_cast<float>(x), static_cast<float>(y))) {
            me->SetPosition(static_cast<float>(x), static_cast<float>(y));
            return;
        }
    }
}

// True when v lies within 0.001 of a multiple of snap; the tolerance absorbs rounding in stored
// coordinates. For v = 47.9995 and snap = 16 the nearest multiple is 48, which is 0.0005 away, so
// it counts as on the grid. A snap of zero or less accepts every coordinate and avoids the
// division.
bool OnGrid(double v, double snap) {
    if (snap <= 0.0) return true;
    const double k = std::nearbyint(v / snap);
    return std::fabs(v - k * snap) < 0.001;
}

FUNCTION_BUILTIN(F_PlaceSnapped) {
    const double hs = Arg_GetReal(argc, args, 0), vs = Arg_GetReal(argc, args, 1);
    CInstance* me = SelfInstance(self);
    // Both axes must fit. A self that is not an instance answers 0 without an error.
    Result_SetReal(result, me != nullptr && OnGrid(me->x, hs) && OnGrid(me->y, vs) ? 1.0 : 0.0);
}

FUNCTION_BUILTIN(F_MoveSnap) {
    const float hs = Arg_GetFloat(argc, args, 0), vs = Arg_GetFloat(argc, args, 1);
    CInstance* me = SelfOrReport(self);
    if (me == nullptr) return;
    // Rounds to the nearest multiple, with halves going to the even one under the default rounding
    // mode: with a snap of 16, both 24 (1.5 cells) and 40 (2.5 cells) become 32. A snap of zero or
    // less leaves that axis alone.
    const float x = hs > 0.0f ? std::nearbyint(me->x / hs) * hs : me->x;
    const float y = vs > 0.0f ? std::nearbyint(me->y / vs) * vs : me->y;
    me->SetPosition(x, y);
}

FUNCTION_BUILTIN(F_MoveTowardsPoint) {
    const float x = Arg_GetFloat(argc, args, 0), y = Arg_GetFloat(argc, args, 1), s = Arg_GetFloat(argc, args, 2);
    CInstance* me = SelfInstance(self);
    if (me == nullptr) return;
    // The offset to the point goes in first as the two speed components, and the requested speed
    // is set last. Set earlier, it would be overridden by the components.
    me->SetHSpeed(x - me->x);
    me->SetVSpeed(y - me->y);
    me->SetSpeed(s);
}

// move_contact (outside false) and move_outside (outside true), against solid or all instances.
void MoveSteps(CInstance* self, int32_t argc, RValue* args, bool all, bool outside) {
    const float dir = Arg_GetFloat(argc, args, 0), maxDist = Arg_GetFloat(argc, args, 1);
    CInstance* me = SelfOrReport(self);
    if (me == nullptr) return;
    // The sine is negated because y grows downwards in a room: direction 90 gives dx = 0 and dy =
    // -1, one pixel up.
    const float r = dir * kMotionDegToRad, dx = std::cos(r), dy = -std::sin(r);
    // Each step is one pixel long, so the rounded distance is also the number of steps. A distance
    // of zero or less means up to 1000 steps.
    const int32_t steps = maxDist > 0.0f ? RoundEven(maxDist) : 1000;
    auto free = [&](float x, float y) { return all ? Command_PlaceEmpty(me, x, y) : Command_PlaceFree(me, x, y); };
    const bool freeNow = free(me->x, me->y);
    // Moving to contact needs a free start and moving outside needs a blocked one; in the opposite
    // case there is nothing to do.
    if (freeNow == outside) return;
    for (int32_t k = 0; k < steps; ++k) {
        if (outside) {
            // Moves first and tests afterwards, because the positions passed on the way out are
            // blocked anyway. If the steps run out, the instance stays at the last one, which may
            // still be blocked.
            me->SetPosition(me->x + dx, me->y + dy);
            if (free(me->x, me->y)) return;
        } else {
            // Looks one pixel ahead before moving, so the instance stops at the last free position
            // and never enters the obstacle.
            if (!free(me->x + dx, me->y + dy)) return;
            me->SetPosition(me->x + dx, me->y + dy);
        }
    }
}

// The two flags are all and outside, in that order: the first picks the placement test, the second
// the kind of movement.
FUNCTION_BUILTIN(F_MoveContactSolid) { MoveSteps(self, argc, args, false, false); }
FUNCTION_BUILTIN(F_MoveContactAll) { MoveSteps(self, argc, args, true, false); }
FUNCTION_BUILTIN(F_MoveOutsideSolid) { MoveSteps(self, argc, args, false, true); }
FUNCTION_BUILTIN(F_MoveOutsideAll) { MoveSteps(self, argc, args, true, true); }

FUNCTION_BUILTIN(F_MoveBounceSolid) { Command_MoveBounce(self, Arg_GetBool(argc, args, 0), false); }
FUNCTION_BUILTIN(F_MoveBounceAll) { Command_MoveBounce(self, Arg_GetBool(argc, args, 0), true); }

FUNCTION_BUILTIN(F_MoveWrap) {
    const bool h = Arg_GetBool(argc, args, 0), v = Arg_GetBool(argc, args, 1);
    const float margin = Arg_GetFloat(argc, args, 2);
    CInstance* me = SelfInstance(self);
    const CRoom* room = Run_Room;
    if (me == nullptr || room == nullptr) return;
    // Shifts a coordinate by the room size plus both margins once it is beyond the margin. With a
    // size of 640 and a margin of 16, -20 becomes 652 and 660 becomes -12. The first shift lands
    // below size + margin, so the second test does not undo it. A coordinate exactly on the margin
    // stays.
    auto wrap = [margin](float p, float size) {
        if (p < -margin) p = size + p + 2.0f * margin;
        if (p > size + margin) p = p - size - 2.0f * margin;
        return p;
    };
    float x = me->x, y = me->y;
    if (h) x = wrap(x, static_cast<float>(room->width));
    if (v) y = wrap(y, static_cast<float>(room->height));
    me->SetPosition(x, y);
}

FUNCTION_BUILTIN(F_MotionSet) {
    const float dir = Arg_GetFloat(argc, args, 0), s = Arg_GetFloat(argc, args, 1);
    CInstance* me = SelfInstance(self);
    if (me == nullptr) return;
    me->SetDirection(dir);
    // The speed field is written directly, so the horizontal and vertical parts have to be
    // recomputed by hand. This happens after the direction is set, so they follow the new
    // direction.
    if (!(s == me->speed)) {
        me->speed = s;
        me->UpdateHVSpeed();
    }
}

FUNCTION_BUILTIN(F_MotionAdd) {
    const float dir = Arg_GetFloat(argc, args, 0), s = Arg_GetFloat(argc, args, 1);
    if (CInstance* me = SelfInstance(self)) me->AddMotion(dir, s);
}

FUNCTION_BUILTIN(F_DistanceToPoint) {
    const double x = Arg_GetReal(argc, args, 0), y = Arg_GetReal(argc, args, 1);
    CInstance* me = SelfInstance(self);
    // Zero is the answer for a self that is not an instance, and also for a point inside the box.
    Result_SetReal(result, 0.0);
    if (me == nullptr) return;
    if ((me->instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) Compute_BoundingBox(me, false);
    // The distance runs from the nearest edge of the box, not from the origin. For a box from 0 to
    // 32 on both axes and the point (35, 36), dx is 3 and dy is 4, which gives 5.
    const double dx = x > me->bboxRight ? x - me->bboxRight : (x < me->bboxLeft ? x - me->bboxLeft : 0.0);
    const double dy = y > me->bboxBottom ? y - me->bboxBottom : (y < me->bboxTop ? y - me->bboxTop : 0.0);
    Result_SetReal(result, std::sqrt(dx * dx + dy * dy));
}

FUNCTION_BUILTIN(F_DistanceToObject) {
    const int32_t target = Arg_GetInt32(argc, args, 0);
    // This value is returned when no other live instance matches. It is also the starting minimum,
    // so no larger distance is ever returned.
    Result_SetReal(result, 1000000.0);
    CInstance* me = SelfInstance(self);
    if (me == nullptr) return;
    me->RefreshForCollision();
    float best = 1000000.0f;
    InstanceIterator it;
    it.Begin(target, self, other);
    for (CManagedObject* o; (o = it.Current()) != nullptr; it.Next()) {
        CInstance* i = Collision_AsInstance(o);
        // The target may include self, whose distance of zero would hide every other instance.
        if (i == nullptr || i == me || !i->IsLive()) continue;
        i->RefreshForCollision();
        // The gap between the two boxes on this axis, or zero where they overlap. Its sign is lost
        // in the square below, so boxes that overlap on both axes give a distance of 0.
        const float dx = i->bboxRight < me->bboxLeft ? i->bboxRight - me->bboxLeft
                         : i->bboxLeft > me->bboxRight ? i->bboxLeft - me->bboxRight : 0.0f;
        const float dy = i->bboxBottom < me->bboxTop ? i->bboxBottom - me->bboxTop
                         : i->bboxTop > me->bboxBottom ? i->bboxTop - me->bboxBottom : 0.0f;
        best = std::min(best, std::sqrt(dx * dx + dy * dy));
    }
    Result_SetReal(result, best);
}

// --- move_and_collide ---

struct Slide {
    // State of one move_and_collide call. The target and result pointers refer to the call's own
    // arguments and result, so this must not outlive the call. The list of met ids mirrors the
    // result array, and x0, y0 hold the start position from which the limits are measured.
    CInstance* me;
    RValue* target;
    RValue* result;
    std::vector<int32_t> met;
    float x0, y0, maxX, maxY;

    void Limit(float* x, float* y) const {
        // Keeps the position within maxX of the start, not of the current position, so the limit
        // covers the whole move. A negative maximum means no limit, while zero locks the axis.
        if (maxX >= 0.0f) *x = *x < x0 - maxX ? x0 - maxX : std::min(*x, x0 + maxX);
        if (maxY >= 0.0f) *y = *y < y0 - maxY ? y0 - maxY : std::min(*y, y0 + maxY);
    }
    // The first target met by self placed at (x, y).
    CInstance* Hit(float x, float y) const {
        // An array is searched in order and the first element that meets something ends the
        // search, so later elements are not tested for this position. An empty array meets
        // nothing.
        if (!IsArrayTarget()) return Command_InstancePlace(me, x, y, Arg_GetInt32(1, target, 0), nullptr);
        CInstance* hit = nullptr;
        for (int32_t k = 0; hit == nullptr; ++k) {
            RValue* e = Array_GetElementPtr(target, k);
            if (e == nullptr) break;
            hit = Command_InstancePlace(me, x, y, Arg_GetInt32(1, e, 0), nullptr);
        }
        return hit;
    }
    // True when (x, y) is clear; the first target met is recorded once.
    bool Free(float x, float y) {
        CInstance* hit = Hit(x, y);
        if (hit == nullptr) return true;
        // The id is looked up first because the same obstacle is usually met again by later steps
        // and slide candidates. The new size minus one is the next index, so the result array
        // fills without gaps.
        if (std::find(met.begin(), met.end(), hit->id) == met.end()) {
            met.push_back(hit->id);
            RValue v;
            v.v64 = RValue_MakeRefPayload(REFTYPE_INSTANCE, hit->id);
            v.flags = 0;
            v.kind = VALUE_REF;
            Array_SetElement(result, &v, nullptr, static_cast<int32_t>(met.size() - 1));
        }
        return false;
    }
    bool IsArrayTarget() const { return (target->kind & RVALUE_KIND_MASK) == VALUE_ARRAY; }
};

// The upper 32 bits of a reference hold its type tag. Instance and object references pass; values
// that are not references are left to the later checks.
bool TargetOfOtherKind(const RValue& v) {
    if ((v.kind & RVALUE_KIND_MASK) != VALUE_REF) return false;
    const int32_t tag = static_cast<int32_t>(static_cast<uint64_t>(v.v64) >> 32);
    return tag != REFTYPE_INSTANCE && tag != REFTYPE_ASSET_BASE;
}

FUNCTION_BUILTIN(F_MoveAndCollide) {
    CInstance* me = SelfInstance(self);
    if (me == nullptr) {
        ReportRuntimeError("Error:: move_and_collide::current self is not an instance");
        return;
    }
    // The array is created before any further check, so each later return hands back an array,
    // possibly an empty one.
    Result_NewArray(result);
    if (argc < 3) return;
    const float dx = Arg_GetFloat(argc, args, 0), dy = Arg_GetFloat(argc, args, 1);
    // An undefined argument counts as left out. The slide offsets are read only with at least six
    // arguments and the limits only with at least eight, so half a pair is ignored.
    auto given = [&](int32_t i) { return argc > i && (args[i].kind & RVALUE_KIND_MASK) != VALUE_UNDEFINED; };
    const int32_t iterations = given(3) ? Arg_GetInt32(argc, args, 3) : 4;
    const float xoff = argc >= 6 && given(4) ? Arg_GetFloat(argc, args, 4) : 0.0f;
    const float yoff = argc >= 6 && given(5) ? Arg_GetFloat(argc, args, 5) : 0.0f;
    const float maxX = argc >= 8 && given(6) ? Arg_GetFloat(argc, args, 6) : -1.0f;
    const float maxY = argc >= 8 && given(7) ? Arg_GetFloat(argc, args, 7) : -1.0f;
    RValue* target = &args[2];
    if (TargetOfOtherKind(*target)) {
        ReportRuntimeError("Collision test being called with handle that isn't a tilemap, instance or object %d\n",
                           static_cast<int32_t>(static_cast<uint64_t>(target->v64) >> 32));
        return;
    }
    if ((target->kind & RVALUE_KIND_MASK) == VALUE_REAL) {
        int32_t t = Arg_GetInt32(argc, args, 2);
        // Numeric targets -1 and -2 are replaced by the ids of self and other, written back into
        // the argument because Hit reads the target again at every test. With -2 and no instance
        // as other, the number stays as it is.
        if (t == -1) t = me->id;
        if (t == -2 && Collision_AsInstance(other) != nullptr) t = other->id;
        target->val = t;
        if (t == -4) return;
    }
    Slide s{me, target, &result, {}, me->x, me->y, maxX, maxY};
    // Met at the start: no move and nothing reported.
    if (s.Hit(s.x0, s.y0) != nullptr) return;
    // A move this short has no usable direction, and a zero length would divide by zero below.
    if (std::fabs(static_cast<double>(dx)) < g_CompareEpsilon && std::fabs(static_cast<double>(dy)) < g_CompareEpsilon) return;
    if (iterations <= 0) return;
    // A given slide offset replaces the two perpendicular candidates with a single direction. It
    // is normalised, so only its direction counts.
    const bool slideDir = xoff != 0.0f || yoff != 0.0f;
    const float slen = std::sqrt(xoff * xoff + yoff * yoff);
    const float sx = slideDir ? xoff / slen : 0.0f, sy = slideDir ? yoff / slen : 0.0f;
    float remaining = std::sqrt(dx * dx + dy * dy);
    // The move is cut into equal steps: (10, 0) with 4 iterations gives the direction (1, 0) and
    // steps of 2.5.
    const float ux = dx / remaining, uy = dy / remaining, step = remaining / static_cast<float>(iterations);
    constexpr float k = 0.70710677f;
    for (int32_t i = 0; i < iterations; ++i) {
        float len = step;
        // Slides can use up more than one step, so the last one may be shorter, or nothing may be
        // left.
        if (step > remaining) {
            if (remaining <= 0.0f) return;
            len = remaining;
        }
        float cx = me->x + len * ux, cy = me->y + len * uy;
        s.Limit(&cx, &cy);
        if (s.Free(cx, cy)) {
            me->SetPosition(cx, cy);
            remaining -= len;
            continue;
        }
        bool moved = false;
        // Blocked ahead: tries positions turned further and further sideways. The reach shrinks
        // with the iterations left, from j = 4 in the first of four steps to j = 1 in the last.
        for (int32_t j = 1; j <= iterations - i && !moved; ++j) {
            const float fj = static_cast<float>(j);
            float cand[2][2];
            int n = 0;
            if (!slideDir) {
                // Both sides of the direction of travel are tried, this one first. For direction
                // (1, 0), len 2.5 and j = 1 the candidates are about (+1.77, -1.77) and (+1.77,
                // +1.77), each 2.5 away; k brings that first diagonal back to the length of a
                // step.
                cand[n][0] = me->x + k * len * (ux + fj * uy), cand[n][1] = me->y + k * len * (uy - fj * ux), ++n;
                cand[n][0] = me->x + k * len * (ux - fj * uy), cand[n][1] = me->y + k * len * (uy + fj * ux), ++n;
            } else {
                cand[n][0] = me->x + k * len * (ux + fj * sx), cand[n][1] = me->y + k * len * (uy + fj * sy), ++n;
            }
            for (int c = 0; c < n && !moved; ++c) {
                s.Limit(&cand[c][0], &cand[c][1]);
                if (!s.Free(cand[c][0], cand[c][1])) continue;
                me->SetPosition(cand[c][0], cand[c][1]);
                // A wider slide costs more of the remaining distance: j = 3 uses up three steps.
                remaining -= fj * len;
                moved = true;
            }
        }
        // With every candidate blocked the instance is stuck, and the rest of the distance is
        // dropped.
        if (!moved) return;
    }
}

const FunctionRow kRows[] = {
    {"move_random", F_MoveRandom, 2},
    {"place_snapped", F_PlaceSnapped, 2},
    {"move_snap", F_MoveSnap, 2},
    {"move_towards_point", F_MoveTowardsPoint, 3},
    {"move_contact_solid", F_MoveContactSolid, 2},
    {"move_contact_all", F_MoveContactAll, 2},
    {"move_outside_solid", F_MoveOutsideSolid, 2},
    {"move_outside_all", F_MoveOutsideAll, 2},
    {"move_and_collide", F_MoveAndCollide, 5},
    {"move_bounce_solid", F_MoveBounceSolid, 1},
    {"move_bounce_all", F_MoveBounceAll, 1},
    {"move_wrap", F_MoveWrap, 3},
    {"motion_set", F_MotionSet, 2},
    {"motion_add", F_MotionAdd, 2},
    {"distance_to_point", F_DistanceToPoint, 2},
    {"distance_to_object", F_DistanceToObject, 1},
};

}  // namespace

// The functions above have internal linkage, so this table is how they are reached from outside.
void Function_Motion_Register() { Function_AddRows(kRows); }
