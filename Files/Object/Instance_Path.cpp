// Following a path: the start of a path and the step along it.
#include <cmath>

#include "Files/Object/Instance.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"

namespace {

constexpr float kDegToRad = 3.1415927f / 180.0f;

enum PathEndAction : int32_t { kEndStop = 0, kEndRestart = 1, kEndContinue = 2, kEndReverse = 3 };

// The path-relative offset (px, py) turned by the orientation and scaled.
void Orient(const InstancePathState* st, float px, float py, float* ox, float* oy) {
    // With y growing downwards this turns counter-clockwise on screen: at 90 degrees and scale 1,
    // (10, 0) becomes (0, -10).
    const float o = st->pathOrientation * kDegToRad;
    const float c = std::cos(o), s = std::sin(o);
    *ox = st->pathScale * (px * c + py * s);
    *oy = st->pathScale * (py * c - px * s);
}

// Applies the end action when the position lies at or past an end.
void ApplyEndAction(CInstance* self, InstancePathState* st, const CPath* path) {
    float& pos = st->pathPosition;
    // Resting exactly on an end counts only when the speed leads out past it, so a path just begun
    // at 0 with positive speed is not at its end.
    const bool atStart = pos < 0.0f || (pos == 0.0f && st->pathSpeed < 0.0f);
    const bool atEnd = pos > 1.0f || (pos == 1.0f && st->pathSpeed > 0.0f);
    if (!atStart && !atEnd) return;
    switch (st->pathEndAction) {
    case kEndStop:
        pos = atStart ? 0.0f : 1.0f;
        // AdvancePath still reads st after this, so the instance is placed on the end point in the
        // same step.
        self->SetPathIndex(-1);
        break;
    case kEndRestart: pos = atStart ? pos + 1.0f : pos - 1.0f; break;
    case kEndContinue: {
        float x0, y0, x1, y1, s;
        path->GetPosition(0.0f, &x0, &y0, &s);
        path->GetPosition(1.0f, &x1, &y1, &s);
        float dx, dy;
        // Moves the origin by the oriented distance between the path's two ends, so the next lap
        // begins where this one stopped. A path from (0, 0) to (100, 0), unscaled and unturned,
        // shifts by 100 each lap; a closed one does not shift.
        Orient(st, x1 - x0, y1 - y0, &dx, &dy);
        if (atEnd) {
            st->pathXStart += dx;
            st->pathYStart += dy;
            pos -= 1.0f;
        } else {
            st->pathXStart -= dx;
            st->pathYStart -= dy;
            pos += 1.0f;
        }
        break;
    }
    case kEndReverse:
        if (atStart) {
            pos = -pos;
            // The sign is set outright rather than flipped, so the speed leads away from this end
            // whatever it was before.
            st->pathSpeed = std::fabs(st->pathSpeed);
        } else {
            st->pathSpeed = -std::fabs(st->pathSpeed);
            pos = 2.0f - pos;
        }
        break;
    default:
        pos = 1.0f;
        self->SetPathIndex(-1);
        break;
    }
}

}  // namespace

void CInstance::StartPath(int32_t path, float pathSpeed, float scale, float orientation, bool relative,
                          int32_t endAction) {
    SetPathIndex(path);
    if (path < 0) return;
    const CPath* p = Path_Get(path);
    // AdvancePath divides by the length, so a path without a positive one is not started.
    if (p == nullptr || !(p->Length() > 0.0f)) {
        SetPathIndex(-1);
        return;
    }
    InstancePathState* st = EnsurePathState();
    st->pathSpeed = pathSpeed;
    // A negative speed walks the path backwards, from its far end.
    st->pathPosition = pathSpeed >= 0.0f ? 0.0f : 1.0f;
    st->pathPositionPrevious = st->pathPosition;
    st->pathScale = scale;
    if (scale < 0.0f) {
        st->pathIndex = -1;
        return;
    }
    st->pathOrientation = orientation;
    st->pathEndAction = endAction;
    float x0, y0, s;
    p->GetPosition(0.0f, &x0, &y0, &s);
    if (relative) {
        // Offsets are measured from the path's first point, so that point is laid on the
        // instance's present position.
        st->pathXStart = x;
        st->pathYStart = y;
    } else {
        float sx, sy;
        p->GetPosition(st->pathPosition, &sx, &sy, &s);
        SetPosition(sx, sy);
        // The origin is the first point even when the walk begins at the far end, because
        // AdvancePath adds offsets from there.
        st->pathXStart = x0;
        st->pathYStart = y0;
    }
}

// Moves the instance one step along its path. True means it stood at an end with a speed other
// than 0; the end action has then already been applied.
bool CInstance::AdvancePath() {
    InstancePathState* st = pathState;
    if (st == nullptr) return false;
    const CPath* path = Path_Get(st->pathIndex);
    if (path == nullptr || !(path->Length() > 0.0f)) return false;
    const float length = path->Length();

    float px, py, factor;
    path->GetPosition(st->pathPosition, &px, &py, &factor);
    // A path shrunk to a point (scale 0) cannot be walked at any finite pace: it stays put
    // instead of dividing by zero.
    if (st->pathScale != 0.0f) {
        // The position is a fraction of the length and the factor a percentage: speed 4 on a
        // length of 200 at factor 100 adds 0.02. At scale 2 it adds 0.01, as the path covers twice
        // the distance.
        const float step = (factor / (100.0f * st->pathScale)) * st->pathSpeed / length;
        float next = st->pathPosition + step;
        // NaN fails both comparisons of the clamp below and would be stored.
        if (std::isnan(next)) next = st->pathPosition;
        st->pathPosition = next < 0.0f ? 0.0f : (next > 1.0f ? 1.0f : next);
    }

    bool ended = false;
    if (st->pathPosition >= 1.0f || st->pathPosition <= 0.0f) {
        ended = st->pathSpeed != 0.0f;
        ApplyEndAction(this, st, path);
    }

    float x0, y0, s;
    path->GetPosition(0.0f, &x0, &y0, &s);
    // Read again because both the step and the end action may have changed the position.
    path->GetPosition(st->pathPosition, &px, &py, &s);
    float ox, oy;
    Orient(st, px - x0, py - y0, &ox, &oy);
    const float targetX = st->pathXStart + ox, targetY = st->pathYStart + oy;

    const float newH = targetX - x, newV = targetY - y;
    if (newH != hspeed || newV != vspeed) {
        // The displacement is put in hspeed and vspeed so that the direction can be worked out
        // from it.
        hspeed = newH;
        vspeed = newV;
        UpdateDirectionSpeed();
    }
    // The position is set outright below, so no speed is left over to move the instance further.
    if (speed != 0.0f) {
        speed = 0.0f;
        UpdateHVSpeed();
    }
    SetPosition(targetX, targetY);
    return ended;
}
