/*
 * Pulls a constraint's listed bones toward a target bone or, when relative, moves them by the
 * target's values, each part scaled by its own mix. The entry function picks one of two paths:
 * world mode edits the bones' matrices and positions in place, local mode computes new local
 * values and has the world transform rebuilt from them. Both read the target as it stands, so it
 * must be worked out before the constraint runs. Bones are handled in list order, and each starts
 * from what earlier steps left in it.
 */
#include <cmath>

#include "Files/Sprite/Skeleton/Skeleton_Constraints.h"

namespace skel {

namespace {

constexpr float kDegRad = float(M_PI) / 180.0f;
constexpr float kPi = float(M_PI);

float WrapPi(float r) { return std::remainder(r, 2 * kPi); }

// Rotates both axes, (a, c) and (b, d), by the same angle, so their lengths and the angle between
// them stay. The old values are copied first because each new one needs both old parts of its
// axis.
void Turn(Bone& b, float r) {
    const float cs = std::cos(r), sn = std::sin(r);
    const float a = b.a, c = b.c, bb = b.b, d = b.d;
    b.a = cs * a - sn * c, b.c = sn * a + cs * c;
    b.b = cs * bb - sn * d, b.d = sn * bb + cs * d;
}

// World mode: the bones' world transforms move toward the target's (or, relative, by it).
void ApplyWorld(Skeleton& sk, const TransformConstraint& c) {
    const TransformConstraintData& d = *c.data;
    const Bone& t = sk.bones[d.target];
    // A mirrored target turns the offsets the other way.
    const float reflect = t.a * t.d - t.b * t.c > 0 ? kDegRad : -kDegRad;
    const float offsetRotation = d.offsetRotation * reflect, offsetShearY = d.offsetShearY * reflect;
    // The offset is given in the target's own axes, so it turns and scales with the target before
    // its world position is added.
    const float offX = t.a * d.offsetX + t.b * d.offsetY + t.worldX;
    const float offY = t.c * d.offsetX + t.d * d.offsetY + t.worldY;
    const float targetScaleX = std::sqrt(t.a * t.a + t.c * t.c), targetScaleY = std::sqrt(t.b * t.b + t.d * t.d);
    // The angle from the target's x axis to its y axis: pi/2 when it has no shear and is not
    // mirrored.
    const float targetShear = WrapPi(std::atan2(t.d, t.b) - std::atan2(t.c, t.a));
    for (int index : d.bones) {
        Bone& b = sk.bones[index];
        // The absolute difference is wrapped to go the short way: a bone at 170 degrees and a
        // target at -170 differ by -340, which wraps to 20, so a mix of 0.5 turns the bone by 10.
        if (c.mixRotate != 0) {
            const float r = d.relative ? WrapPi(std::atan2(t.c, t.a) + offsetRotation)
                                       : WrapPi(std::atan2(t.c, t.a) - std::atan2(b.c, b.a) + offsetRotation);
            Turn(b, r * c.mixRotate);
        }
        if (d.relative) {
            b.worldX += offX * c.mixX, b.worldY += offY * c.mixY;
        } else {
            b.worldX += (offX - b.worldX) * c.mixX, b.worldY += (offY - b.worldY) * c.mixY;
        }
        if (c.mixScaleX != 0) {
            const float s = std::sqrt(b.a * b.a + b.c * b.c);
            // Relative scale multiplies by the target's departure from 1: a target scale of 1.5 at
            // mix 0.5 gives 1.25.
            float f = (targetScaleX - 1 + d.offsetScaleX) * c.mixScaleX + 1;
            // Absolute scale is a new length divided by the old: from 2 toward 3 at mix 0.5 is 2.5
            // / 2 = 1.25. An axis of length 0 keeps factor 1, which avoids dividing by zero.
            if (!d.relative) f = s != 0 ? (s + (targetScaleX - s + d.offsetScaleX) * c.mixScaleX) / s : 1;
            b.a *= f, b.c *= f;
        }
        if (c.mixScaleY != 0) {
            const float s = std::sqrt(b.b * b.b + b.d * b.d);
            float f = (targetScaleY - 1 + d.offsetScaleY) * c.mixScaleY + 1;
            if (!d.relative) f = s != 0 ? (s + (targetScaleY - s + d.offsetScaleY) * c.mixScaleY) / s : 1;
            b.b *= f, b.d *= f;
        }
        // Runs after the scaling, since it keeps the y axis's length as it is now and changes only
        // its direction.
        if (c.mixShearY > 0) {
            // The angle between the bone's axes moves toward the target's.
            const float by = std::atan2(b.d, b.b), bx = std::atan2(b.c, b.a);
            const float r = d.relative ? by + (targetShear - kPi / 2 + offsetShearY) * c.mixShearY
                                       : by + (WrapPi(targetShear - (by - bx)) + offsetShearY) * c.mixShearY;
            const float s = std::sqrt(b.b * b.b + b.d * b.d);
            b.b = std::cos(r) * s, b.d = std::sin(r) * s;
        }
        // The matrix was edited directly, so the applied values that local mode reads have to be
        // brought into line with it.
        UpdateAppliedTransform(sk, b);
    }
}

// Local mode: the bones' local values move toward the target's (or, relative, by them).
void ApplyLocal(Skeleton& sk, const TransformConstraint& c) {
    const TransformConstraintData& d = *c.data;
    const Bone& t = sk.bones[d.target];
    for (int index : d.bones) {
        Bone& b = sk.bones[index];
        float rotation = b.arotation, x = b.ax, y = b.ay, sx = b.ascaleX, sy = b.ascaleY, shearY = b.ashearY;
        if (d.relative) {
            rotation += (t.arotation + d.offsetRotation) * c.mixRotate;
            x += (t.ax + d.offsetX) * c.mixX;
            y += (t.ay + d.offsetY) * c.mixY;
            sx *= (t.ascaleX - 1 + d.offsetScaleX) * c.mixScaleX + 1;
            sy *= (t.ascaleY - 1 + d.offsetScaleY) * c.mixScaleY + 1;
            shearY += (t.ashearY + d.offsetShearY) * c.mixShearY;
        } else {
            // Local angles are in degrees and also go the short way: from 350 toward 10 the
            // difference -340 becomes 20, not a turn back through 340.
            rotation += std::remainder(t.arotation - rotation + d.offsetRotation, 360.0f) * c.mixRotate;
            x += (t.ax - x + d.offsetX) * c.mixX;
            y += (t.ay - y + d.offsetY) * c.mixY;
            sx += (t.ascaleX - sx + d.offsetScaleX) * c.mixScaleX;
            sy += (t.ascaleY - sy + d.offsetScaleY) * c.mixScaleY;
            shearY += std::remainder(t.ashearY - shearY + d.offsetShearY, 360.0f) * c.mixShearY;
        }
        UpdateBoneWorld(sk, b, x, y, rotation, sx, sy, b.ashearX, shearY);
    }
}

}  // namespace

void ApplyTransformConstraint(Skeleton& sk, const TransformConstraint& c) {
    // With every mix at 0 neither mode would move a bone, so the per-bone work is skipped.
    if (c.mixRotate == 0 && c.mixX == 0 && c.mixY == 0 && c.mixScaleX == 0 && c.mixScaleY == 0 && c.mixShearY == 0)
        return;
    if (c.data->local) ApplyLocal(sk, c);
    else ApplyWorld(sk, c);
}

}  // namespace skel
