#include <cmath>

#include "Files/Sprite/Skeleton/Skeleton_Constraints.h"

namespace skel {

namespace {

constexpr float kRadDeg = 180.0f / float(M_PI);

float Wrap180(float deg) { return std::remainder(deg, 360.0f); }

// The linear part a bone's direction is read in, and the turn it already carries (bones that do
// not inherit their parent's rotation see the parent without it).
struct Frame {
    float a, b, c, d, turn;
};

Frame DirectionFrame(const Skeleton& sk, const Bone& bone) {
    const Placement p = ParentPlacement(sk, bone);
    const float sx = sk.scaleX, sy = sk.yDown ? -sk.scaleY : sk.scaleY;
    const TransformMode mode = bone.parent < 0 ? TransformMode::Normal : bone.data->transformMode;
    if (mode == TransformMode::OnlyTranslation) return {sx, 0, 0, sy, 0};
    if (mode == TransformMode::NoRotationOrReflection && sx != 0 && sy != 0) {
        const float qa = p.a / sx, qc = p.c / sy, len2 = qa * qa + qc * qc;
        if (len2 > 0.0001f) {
            const float s = std::fabs(qa * (p.d / sy) - (p.b / sx) * qc) / len2;
            return {qa * sx, -qc * s * sx, qc * sy, qa * s * sy, std::atan2(qc, qa) * kRadDeg};
        }
    }
    return {p.a, p.b, p.c, p.d, 0};
}

// (x, y) in the frame's own units; nothing when it has no inverse.
void Unframe(const Frame& f, float x, float y, float& lx, float& ly) {
    const float det = f.a * f.d - f.b * f.c;
    if (std::fabs(det) <= 0.0001f) {
        lx = ly = 0;
        return;
    }
    lx = (x * f.d - y * f.b) / det;
    ly = (y * f.a - x * f.c) / det;
}

// A parent scaled unevenly carries its child's tip round an ellipse, so its turn is found by
// search: the turns at which the tip, bent at the child, lands on the target (tx, ty, from the
// parent's origin in its parent's space), taking the one bending the asked way nearest the parent's
// current turn. False when no turn reaches.
bool SolveUneven(const Bone& parent, const Bone& child, float tx, float ty, int bendDirection, float& parentAngle,
                 float& childAngle) {
    const double sx = parent.ascaleX, sy = parent.ascaleY, cx = child.ax, cy = child.ay;
    const double len = std::fabs(double(child.ascaleX) * child.data->length);
    if (std::fabs(sx) < 0.0001 || std::fabs(sy) < 0.0001 || len <= 0) return false;
    // The child's tip in the parent's space when the parent is turned by `turn`, less the child's origin.
    auto reach = [&](double turn, double& lx, double& ly) {
        const double c = std::cos(turn), s = std::sin(turn);
        lx = (c * tx + s * ty) / sx - cx;
        ly = (c * ty - s * tx) / sy - cy;
        return lx * lx + ly * ly - len * len;
    };
    constexpr int kSteps = 120;
    const double current = double(parent.arotation + parent.ashearX) / kRadDeg;
    double best = 0, bestDistance = 1e30, lx, ly;
    double prevTurn = -M_PI, prev = reach(prevTurn, lx, ly);
    for (int i = 1; i <= kSteps; ++i) {
        const double turn = -M_PI + 2 * M_PI * i / kSteps, value = reach(turn, lx, ly);
        if ((prev <= 0) != (value <= 0)) {
            double lo = prevTurn, hi = turn, atLo = prev;
            for (int k = 0; k < 40; ++k) {
                const double mid = (lo + hi) / 2, atMid = reach(mid, lx, ly);
                if ((atMid <= 0) == (atLo <= 0)) lo = mid, atLo = atMid;
                else hi = mid;
            }
            const double root = (lo + hi) / 2;
            reach(root, lx, ly);
            // The side the chain bends to, seen from the parent's parent.
            const double bend = (cx * ly - cy * lx) * (sx * sy < 0 ? -1 : 1);
            const double distance = std::fabs(std::remainder(root - current, 2 * M_PI));
            if ((bend >= 0) == (bendDirection >= 0) && distance < bestDistance) bestDistance = distance, best = root;
        }
        prevTurn = turn, prev = value;
    }
    if (bestDistance > 1e29) return false;
    reach(best, lx, ly);
    parentAngle = float(best * kRadDeg);
    childAngle = float(std::atan2(ly, lx) * kRadDeg);
    return true;
}

// Out of reach of an unevenly scaled parent: the turns that bring the tip nearest the target. The
// parent's turn only spins the tip round its origin, so the child's angle is the one whose tip lies
// at the distance nearest the target's (the farthest when the target is beyond reach, the nearest
// when inside the chain's hole), and the parent then turns that tip toward the target. False when
// the chain has no length or its parent no scale.
bool NearestUneven(const Bone& parent, const Bone& child, float tx, float ty, float& parentAngle, float& childAngle) {
    const double sx = parent.ascaleX, sy = parent.ascaleY, cx = child.ax, cy = child.ay;
    const double len = std::fabs(double(child.ascaleX) * child.data->length);
    if (std::fabs(sx) < 0.0001 || std::fabs(sy) < 0.0001 || len <= 0) return false;
    const double target = std::sqrt(double(tx) * tx + double(ty) * ty);
    // How far the tip at child angle a misses the target's distance from the parent's origin.
    auto miss = [&](double a) {
        const double px = sx * (cx + len * std::cos(a)), py = sy * (cy + len * std::sin(a));
        return std::fabs(std::sqrt(px * px + py * py) - target);
    };
    constexpr int kSteps = 120;
    constexpr double kStep = 2 * M_PI / kSteps;
    double best = 0, bestMiss = miss(0);
    for (int i = 1; i < kSteps; ++i)
        if (const double m = miss(i * kStep); m < bestMiss) best = i * kStep, bestMiss = m;
    // The miss is smooth and has one minimum within a step either side of the best sample.
    double lo = best - kStep, hi = best + kStep;
    constexpr double kGolden = 0.6180339887498949;
    for (int k = 0; k < 60; ++k) {
        const double a = hi - (hi - lo) * kGolden, b = lo + (hi - lo) * kGolden;
        if (miss(a) < miss(b)) hi = b;
        else lo = a;
    }
    const double angle = (lo + hi) / 2;
    const double px = sx * (cx + len * std::cos(angle)), py = sy * (cy + len * std::sin(angle));
    parentAngle = float((std::atan2(double(ty), double(tx)) - std::atan2(py, px)) * kRadDeg);
    childAngle = float(std::atan2(std::sin(angle), std::cos(angle)) * kRadDeg);
    return true;
}

}  // namespace

void SolveIk1(Skeleton& sk, Bone& bone, float targetX, float targetY, bool compress, bool stretch, bool uniform,
              float alpha) {
    const Frame f = DirectionFrame(sk, bone);
    float tx, ty;
    Unframe(f, targetX - bone.worldX, targetY - bone.worldY, tx, ty);
    float turn = f.turn - bone.ashearX - bone.arotation + std::atan2(ty, tx) * kRadDeg;
    if (bone.ascaleX < 0) turn += 180;
    turn = Wrap180(turn);
    float sx = bone.ascaleX, sy = bone.ascaleY;
    if (compress || stretch) {
        const TransformMode mode = bone.parent < 0 ? TransformMode::Normal : bone.data->transformMode;
        if (mode == TransformMode::NoScale || mode == TransformMode::NoScaleOrReflection) {
            // The parent's scale does not reach this bone: its length is measured in the room.
            const float ssx = sk.scaleX, ssy = sk.yDown ? -sk.scaleY : sk.scaleY;
            tx = ssx != 0 ? (targetX - bone.worldX) / ssx : 0;
            ty = ssy != 0 ? (targetY - bone.worldY) / ssy : 0;
        }
        const float len = bone.data->length * sx;
        if (std::fabs(len) > 0.0001f) {
            const float dist = std::sqrt(tx * tx + ty * ty), reach = std::fabs(len);
            if ((compress && dist < reach) || (stretch && dist > reach)) {
                const float s = (dist / reach - 1) * alpha + 1;
                sx *= s;
                if (uniform) sy *= s;
            }
        }
    }
    UpdateBoneWorld(sk, bone, bone.ax, bone.ay, bone.arotation + turn * alpha, sx, sy, bone.ashearX, bone.ashearY);
}

void SolveIk2(Skeleton& sk, Bone& parent, Bone& child, float targetX, float targetY, int bendDirection, bool stretch,
              bool uniform, float softness, float alpha) {
    // Worked in the parent's parent's space, where the parent's reflections become a half turn
    // (both axes mirrored) or a mirrored child (one axis).
    float psx = parent.ascaleX, psy = parent.ascaleY, csx = child.ascaleX;
    float parentTurn = 0, childTurn = 0, mirror = 1;
    if (psx < 0) psx = -psx, parentTurn = 180, mirror = -mirror;
    if (psy < 0) psy = -psy, mirror = -mirror;
    if (csx < 0) csx = -csx, childTurn = 180;
    // Without a uniform parent scale the chain is searched for (below); only a chain that
    // stretches out of reach is solved as if scaled by its mean.
    const float s = std::fabs(psx - psy) <= 0.0001f ? psx : (psx + psy) / 2;
    const float c1x = s * child.ax, c1y = s * child.ay * mirror;
    const float l1 = std::sqrt(c1x * c1x + c1y * c1y), l2 = s * csx * child.data->length;
    if (l1 < 0.0001f) {
        SolveIk1(sk, parent, targetX, targetY, false, stretch, false, alpha);
        UpdateBoneWorld(sk, child, child.ax, child.ay, child.arotation, child.ascaleX, child.ascaleY, child.ashearX,
                        child.ashearY);
        return;
    }
    const Placement pp = ParentPlacement(sk, parent);
    float tx, ty;
    Unframe(Frame{pp.a, pp.b, pp.c, pp.d, 0}, targetX - pp.x, targetY - pp.y, tx, ty);
    tx -= parent.ax, ty -= parent.ay;
    float dist = std::sqrt(tx * tx + ty * ty);
    if (softness > 0 && dist > 0) {
        // Within `softness` of full reach the chain straightens ever more slowly, never snapping.
        softness *= s * (csx + 1) / 2;
        const float over = dist - l1 - l2 + softness;
        if (over > 0) {
            float p = std::fmin(1.0f, over / (softness * 2)) - 1;
            p = (over - softness * (1 - p * p)) / dist;
            tx -= p * tx, ty -= p * ty;
            dist = std::sqrt(tx * tx + ty * ty);
        }
    }
    float unevenParent, unevenChild;
    // Out of reach the chain only stretches along its own line, which the mean scale gives.
    if (s != psx && (SolveUneven(parent, child, tx, ty, bendDirection, unevenParent, unevenChild) ||
                     (!stretch && NearestUneven(parent, child, tx, ty, unevenParent, unevenChild)))) {
        const float r1 = Wrap180(unevenParent - parent.ashearX - parent.arotation);
        const float r2 = Wrap180(unevenChild - childTurn - child.ashearX - child.arotation);
        UpdateBoneWorld(sk, parent, parent.ax, parent.ay, parent.arotation + r1 * alpha, parent.ascaleX,
                        parent.ascaleY, parent.ashearX, parent.ashearY);
        UpdateBoneWorld(sk, child, child.ax, child.ay, child.arotation + r2 * alpha, child.ascaleX, child.ascaleY,
                        child.ashearX, child.ashearY);
        return;
    }
    float cosBend = (dist * dist - l1 * l1 - l2 * l2) / (2 * l1 * (l2 != 0 ? l2 : 1e-6f));
    float scaleX = parent.ascaleX, scaleY = parent.ascaleY;
    if (cosBend > 1) {
        cosBend = 1;
        if (stretch && l1 + l2 > 0.0001f) {
            const float f = (dist / (l1 + l2) - 1) * alpha + 1;
            scaleX *= f;
            if (uniform) scaleY *= f;
        }
    } else if (cosBend < -1) {
        cosBend = -1;
    }
    const float bend = std::acos(cosBend) * (bendDirection < 0 ? -1.0f : 1.0f);
    const float offset = std::atan2(c1y, c1x);
    const float link1 = (std::atan2(ty, tx) - std::atan2(l2 * std::sin(bend), l1 + l2 * std::cos(bend)) - offset) * kRadDeg;
    const float link2 = (bend + offset) * kRadDeg;
    const float r1 = Wrap180(link1 - parentTurn - parent.ashearX - parent.arotation);
    const float r2 = Wrap180(mirror * link2 - childTurn - child.ashearX - child.arotation);
    UpdateBoneWorld(sk, parent, parent.ax, parent.ay, parent.arotation + r1 * alpha, scaleX, scaleY, parent.ashearX,
                    parent.ashearY);
    UpdateBoneWorld(sk, child, child.ax, child.ay, child.arotation + r2 * alpha, child.ascaleX, child.ascaleY,
                    child.ashearX, child.ashearY);
}

void ApplyIkConstraint(Skeleton& sk, const IkConstraint& c) {
    if (c.mix == 0) return;
    const IkConstraintData& d = *c.data;
    const Bone& target = sk.bones[d.target];
    if (d.bones.size() == 1)
        SolveIk1(sk, sk.bones[d.bones[0]], target.worldX, target.worldY, c.compress, c.stretch, d.uniform, c.mix);
    else if (d.bones.size() == 2)
        SolveIk2(sk, sk.bones[d.bones[0]], sk.bones[d.bones[1]], target.worldX, target.worldY, c.bendDirection,
                 c.stretch, d.uniform, c.softness, c.mix);
}

}  // namespace skel
