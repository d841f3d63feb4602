#include "Files/Sprite/Skeleton/Skeleton_Pose.h"

#include <cmath>

#include "Files/Sprite/Skeleton/Skeleton_Constraints.h"

namespace skel {

namespace {

constexpr float kDegRad = float(M_PI) / 180.0f;
constexpr float kRadDeg = 180.0f / float(M_PI);

float SkeletonScaleY(const Skeleton& sk) { return sk.yDown ? -sk.scaleY : sk.scaleY; }

// The linear part of a local transform.
struct Linear {
    float a, b, c, d;
};

Linear LocalLinear(float rotation, float scaleX, float scaleY, float shearX, float shearY) {
    float rotX = (rotation + shearX) * kDegRad;
    float cx = std::cos(rotX), sx = std::sin(rotX), cy, sy;
    if (shearY == shearX) {
        // Unsheared, the y axis is the x axis a quarter turn on.
        cy = -sx, sy = cx;
    } else {
        float rotY = (rotation + 90 + shearY) * kDegRad;
        cy = std::cos(rotY), sy = std::sin(rotY);
    }
    return {cx * scaleX, cy * scaleY, sx * scaleX, sy * scaleY};
}

// The parent's transform without its rotation, reflection and shear: its x axis kept as a length,
// its y axis the quarter turn of it scaled so the area it covers is kept. *PARENT_ROTATION_OUT
// gets the turn of its x axis.
Linear ReducedParent(Placement p, float sx, float sy, float* parentRotationOut) {
    float pa = p.a / sx, pb = p.b / sx, pc = p.c / sy, pd = p.d / sy;
    float parentRotation;
    float s = pa * pa + pc * pc;
    if (s > 0.0001f) {
        s = std::fabs(pa * pd - pb * pc) / s;
        pb = -pc * s, pd = pa * s;
        parentRotation = std::atan2(pc, pa) * kRadDeg;
    } else {
        pa = 0, pc = 0;
        parentRotation = 90 - std::atan2(pd, pb) * kRadDeg;
    }
    *parentRotationOut = parentRotation;
    return {pa, pb, pc, pd};
}

Linear NoRotationOrReflection(Placement p, float sx, float sy, float rotation, float scaleX, float scaleY,
                              float shearX, float shearY) {
    float parentRotation;
    const Linear r = ReducedParent(p, sx, sy, &parentRotation);
    const Linear l = LocalLinear(rotation - parentRotation, scaleX, scaleY, shearX, shearY);
    return {r.a * l.a + r.b * l.c, r.a * l.b + r.b * l.d, r.c * l.a + r.d * l.c, r.c * l.b + r.d * l.d};
}

// The bone's own direction carried through the parent, at unit length: the parent turns it but
// does not stretch it (nor, without `reflect`, mirror it).
Linear NoScale(Placement p, float sx, float sy, bool reflect, float rotation, float scaleX, float scaleY,
               float shearX, float shearY) {
    const float cr = std::cos(rotation * kDegRad), sr = std::sin(rotation * kDegRad);
    float za = (p.a * cr + p.b * sr) / sx, zc = (p.c * cr + p.d * sr) / sy;
    float len = std::sqrt(za * za + zc * zc);
    if (len > 0.00001f) za /= len, zc /= len;
    len = std::sqrt(za * za + zc * zc);
    const float det = (p.a * p.d - p.b * p.c) / (sx * sy);
    if (reflect && det < 0) len = -len;
    const float r = float(M_PI) / 2 + std::atan2(zc, za);
    const float zb = std::cos(r) * len, zd = std::sin(r) * len;
    const Linear l = LocalLinear(0, scaleX, scaleY, shearX, shearY);
    return {za * l.a + zb * l.c, za * l.b + zb * l.d, zc * l.a + zd * l.c, zc * l.b + zd * l.d};
}

}  // namespace

Placement ParentPlacement(const Skeleton& sk, const Bone& bone) {
    if (bone.parent < 0) return {sk.scaleX, 0, 0, SkeletonScaleY(sk), sk.x, sk.y};
    const Bone& p = sk.bones[bone.parent];
    return {p.a, p.b, p.c, p.d, p.worldX, p.worldY};
}

void UpdateBoneWorld(Skeleton& sk, Bone& bone, float x, float y, float rotation, float scaleX, float scaleY,
                     float shearX, float shearY) {
    bone.ax = x, bone.ay = y, bone.arotation = rotation, bone.ascaleX = scaleX, bone.ascaleY = scaleY;
    bone.ashearX = shearX, bone.ashearY = shearY;
    const Placement p = ParentPlacement(sk, bone);
    bone.worldX = p.a * x + p.b * y + p.x;
    bone.worldY = p.c * x + p.d * y + p.y;
    const TransformMode mode = bone.parent < 0 ? TransformMode::Normal : bone.data->transformMode;
    const float sx = sk.scaleX, sy = SkeletonScaleY(sk);
    Linear w;
    if (mode == TransformMode::Normal) {
        const Linear l = LocalLinear(rotation, scaleX, scaleY, shearX, shearY);
        bone.a = p.a * l.a + p.b * l.c, bone.b = p.a * l.b + p.b * l.d;
        bone.c = p.c * l.a + p.d * l.c, bone.d = p.c * l.b + p.d * l.d;
        return;
    }
    if (sx == 0 || sy == 0 || mode == TransformMode::OnlyTranslation) {
        // Neither turned nor stretched by the parent (a skeleton scaled to nothing has nothing to
        // take out of its parents).
        w = LocalLinear(rotation, scaleX, scaleY, shearX, shearY);
    } else if (mode == TransformMode::NoRotationOrReflection) {
        w = NoRotationOrReflection(p, sx, sy, rotation, scaleX, scaleY, shearX, shearY);
    } else {
        w = NoScale(p, sx, sy, mode == TransformMode::NoScale, rotation, scaleX, scaleY, shearX, shearY);
    }
    bone.a = w.a * sx, bone.b = w.b * sx, bone.c = w.c * sy, bone.d = w.d * sy;
}

namespace {

Linear Times(const Linear& m, const Linear& n) {
    return {m.a * n.a + m.b * n.c, m.a * n.b + m.b * n.d, m.c * n.a + m.d * n.c, m.c * n.b + m.d * n.d};
}

// The inverse; false when the matrix has none.
bool Invert(const Linear& m, Linear& out) {
    const float det = m.a * m.d - m.b * m.c;
    if (std::fabs(det) <= 1e-12f) return false;
    out = {m.d / det, -m.b / det, -m.c / det, m.a / det};
    return true;
}

Linear Turn(float degrees) {
    const float c = std::cos(degrees * kDegRad), s = std::sin(degrees * kDegRad);
    return {c, -s, s, c};
}

// What places the local linear part of a bone that does not take its parent's rotation or
// reflection: the parent reduced by ReducedParent, with the parent's turn
// taken off (a local rotation r there is placed as r less that turn).
Linear NoRotationPlacement(Placement p, float sx, float sy) {
    float parentRotation;
    const Linear reduced = ReducedParent(p, sx, sy, &parentRotation);
    return Times(reduced, Turn(-parentRotation));
}

// The local linear part (rotation included) of a bone that takes neither its parent's scale nor
// (without `reflect`) its mirroring, from its world part in the skeleton's units. The bone's own
// direction, carried through the parent at unit length, is the world x axis when the local x axis
// is unsheared: the rotation is the one the parent carries onto the world x axis's direction.
Linear NoScaleLocal(Placement p, float sx, float sy, bool reflect, const Linear& world) {
    const Linear parent{p.a / sx, p.b / sx, p.c / sy, p.d / sy};
    const float direction = std::atan2(world.c, world.a);
    float rotation = direction * kRadDeg;
    Linear back;
    if (Invert(parent, back)) {
        const float ux = std::cos(direction), uy = std::sin(direction);
        rotation = std::atan2(back.c * ux + back.d * uy, back.a * ux + back.b * uy) * kRadDeg;
    }
    // The frame the forward transform builds for that rotation, then the local scale and shear
    // it was applied to.
    const Linear frame = NoScale(p, sx, sy, reflect, rotation, 1, 1, 0, 0);
    Linear undo;
    if (!Invert(frame, undo)) return Times(Turn(rotation), world);
    return Times(Turn(rotation), Times(undo, world));
}

}  // namespace

void UpdateAppliedTransform(const Skeleton& sk, Bone& bone) {
    const Placement p = ParentPlacement(sk, bone);
    float det = p.a * p.d - p.b * p.c;
    float inv = std::fabs(det) > 1e-12f ? 1.0f / det : 0.0f;
    const float dx = bone.worldX - p.x, dy = bone.worldY - p.y;
    bone.ax = (dx * p.d - dy * p.b) * inv;
    bone.ay = (dy * p.a - dx * p.c) * inv;
    // The local linear part: the world one with what placed it undone, by the bone's mode.
    const TransformMode mode = bone.parent < 0 ? TransformMode::Normal : bone.data->transformMode;
    const float sx = sk.scaleX, sy = SkeletonScaleY(sk);
    const Linear world{bone.a, bone.b, bone.c, bone.d};
    Linear local{0, 0, 0, 0};
    if (mode == TransformMode::Normal) {
        Linear undo;
        if (Invert({p.a, p.b, p.c, p.d}, undo)) local = Times(undo, world);
    } else if (sx != 0 && sy != 0) {
        const Linear own{world.a / sx, world.b / sx, world.c / sy, world.d / sy};
        Linear undo;
        if (mode == TransformMode::OnlyTranslation) local = own;
        else if (mode == TransformMode::NoRotationOrReflection) {
            if (Invert(NoRotationPlacement(p, sx, sy), undo)) local = Times(undo, own);
        } else {
            local = NoScaleLocal(p, sx, sy, mode == TransformMode::NoScale, own);
        }
    }
    const float ra = local.a, rb = local.b, rc = local.c, rd = local.d;
    bone.ashearX = 0;
    bone.ascaleX = std::sqrt(ra * ra + rc * rc);
    if (bone.ascaleX > 0.0001f) {
        bone.arotation = std::atan2(rc, ra) * kRadDeg;
        // The y axis's turn beyond a quarter turn from the x axis is the shear; past a further
        // quarter turn either way it is read as a mirrored y scale instead.
        float shear = std::remainder(std::atan2(rd, rb) * kRadDeg - bone.arotation - 90, 360.0f);
        float scaleY = std::sqrt(rb * rb + rd * rd);
        if (std::fabs(shear) > 90) shear = std::remainder(shear + 180, 360.0f), scaleY = -scaleY;
        bone.ascaleY = scaleY;
        bone.ashearY = shear;
    } else {
        bone.ascaleX = 0;
        bone.ascaleY = std::sqrt(rb * rb + rd * rd);
        bone.ashearY = 0;
        bone.arotation = 90 - std::atan2(rd, rb) * kRadDeg;
    }
}

Skeleton MakeSkeleton(const SkeletonData& data) {
    Skeleton sk;
    sk.data = &data;
    sk.bones.resize(data.bones.size());
    for (size_t i = 0; i < data.bones.size(); ++i) {
        sk.bones[i].data = &data.bones[i];
        sk.bones[i].parent = data.bones[i].parent;
    }
    sk.slots.resize(data.slots.size());
    for (size_t i = 0; i < data.slots.size(); ++i) {
        sk.slots[i].data = &data.slots[i];
        sk.slots[i].bone = data.slots[i].bone;
    }
    sk.ikConstraints.resize(data.ikConstraints.size());
    for (size_t i = 0; i < data.ikConstraints.size(); ++i) sk.ikConstraints[i].data = &data.ikConstraints[i];
    sk.transformConstraints.resize(data.transformConstraints.size());
    for (size_t i = 0; i < data.transformConstraints.size(); ++i)
        sk.transformConstraints[i].data = &data.transformConstraints[i];
    sk.pathConstraints.resize(data.pathConstraints.size());
    for (size_t i = 0; i < data.pathConstraints.size(); ++i) sk.pathConstraints[i].data = &data.pathConstraints[i];
    UpdateBoneActivity(sk);
    SetBonesToSetupPose(sk);
    SetSlotsToSetupPose(sk);
    return sk;
}

void UpdateBoneActivity(Skeleton& sk) {
    const SkeletonData& data = *sk.data;
    const Skin* skin = sk.skinOverride ? sk.skinOverride
                       : sk.skin >= 0 && sk.skin < int(data.skins.size()) ? &data.skins[sk.skin] : nullptr;
    for (size_t i = 0; i < sk.bones.size(); ++i) {
        Bone& b = sk.bones[i];
        bool wanted = !b.data->skinRequired;
        if (!wanted && skin != nullptr)
            for (int sb : skin->bones) wanted = wanted || sb == int(i);
        b.active = wanted && (b.parent < 0 || sk.bones[b.parent].active);
    }
    auto listed = [](const std::vector<int>& in, int i) {
        for (int c : in)
            if (c == i) return true;
        return false;
    };
    for (size_t i = 0; i < sk.ikConstraints.size(); ++i) {
        IkConstraint& c = sk.ikConstraints[i];
        c.active = !c.data->skinRequired || (skin != nullptr && listed(skin->ikConstraints, int(i)));
    }
    for (size_t i = 0; i < sk.transformConstraints.size(); ++i) {
        TransformConstraint& c = sk.transformConstraints[i];
        c.active = !c.data->skinRequired || (skin != nullptr && listed(skin->transformConstraints, int(i)));
    }
    for (size_t i = 0; i < sk.pathConstraints.size(); ++i) {
        PathConstraint& c = sk.pathConstraints[i];
        c.active = !c.data->skinRequired || (skin != nullptr && listed(skin->pathConstraints, int(i)));
    }
    UpdateCache(sk);
}

void SetBonesToSetupPose(Skeleton& sk) {
    for (Bone& b : sk.bones) {
        const BoneData& d = *b.data;
        b.x = d.x, b.y = d.y, b.rotation = d.rotation;
        b.scaleX = d.scaleX, b.scaleY = d.scaleY, b.shearX = d.shearX, b.shearY = d.shearY;
    }
    for (IkConstraint& c : sk.ikConstraints) {
        const IkConstraintData& d = *c.data;
        c.mix = d.mix, c.softness = d.softness, c.bendDirection = d.bendDirection;
        c.compress = d.compress, c.stretch = d.stretch;
    }
    for (TransformConstraint& c : sk.transformConstraints) {
        const TransformConstraintData& d = *c.data;
        c.mixRotate = d.mixRotate, c.mixX = d.mixX, c.mixY = d.mixY;
        c.mixScaleX = d.mixScaleX, c.mixScaleY = d.mixScaleY, c.mixShearY = d.mixShearY;
    }
    for (PathConstraint& c : sk.pathConstraints) {
        const PathConstraintData& d = *c.data;
        c.position = d.position, c.spacing = d.spacing;
        c.mixRotate = d.mixRotate, c.mixX = d.mixX, c.mixY = d.mixY;
    }
}

void SetSlotsToSetupPose(Skeleton& sk) {
    sk.drawOrder.resize(sk.slots.size());
    for (size_t i = 0; i < sk.slots.size(); ++i) {
        Slot& s = sk.slots[i];
        sk.drawOrder[i] = static_cast<int>(i);
        s.colour = s.data->colour;
        s.darkColour = s.data->darkColour;
        s.deform.clear();
        s.deformAttachment = nullptr;
        s.attachment = s.data->attachmentName.empty() ? nullptr
                                                      : GetAttachment(sk, static_cast<int>(i), s.data->attachmentName);
    }
}

void UpdateWorldTransform(Skeleton& sk) {
    // Every constraint comes after the bones it reads and moves, so each bone's applied values are
    // set from its local pose before anything reads them.
    for (const UpdateStep& step : sk.updateCache) {
        switch (step.kind) {
            case UpdateStep::BoneStep: {
                Bone& b = sk.bones[step.index];
                UpdateBoneWorld(sk, b, b.x, b.y, b.rotation, b.scaleX, b.scaleY, b.shearX, b.shearY);
                break;
            }
            case UpdateStep::IkStep: ApplyIkConstraint(sk, sk.ikConstraints[step.index]); break;
            case UpdateStep::TransformStep: ApplyTransformConstraint(sk, sk.transformConstraints[step.index]); break;
            case UpdateStep::PathStep: ApplyPathConstraint(sk, sk.pathConstraints[step.index]); break;
        }
    }
}

const Attachment* GetAttachment(const Skeleton& sk, int slot, const std::string& name) {
    const SkeletonData& data = *sk.data;
    if (sk.skinOverride != nullptr) {
        if (const Attachment* a = sk.skinOverride->find(slot, name)) return a;
    } else if (sk.skin >= 0 && sk.skin < int(data.skins.size()))
        if (const Attachment* a = data.skins[sk.skin].find(slot, name)) return a;
    if (data.defaultSkin >= 0) return data.skins[data.defaultSkin].find(slot, name);
    return nullptr;
}

void WorldToLocal(const Bone& bone, float worldX, float worldY, float& localX, float& localY) {
    float det = bone.a * bone.d - bone.b * bone.c;
    // A bone scaled to nothing has no inverse: every point maps to its origin.
    float inv = std::fabs(det) > 1e-12f ? 1.0f / det : 0.0f;
    float dx = worldX - bone.worldX, dy = worldY - bone.worldY;
    localX = (dx * bone.d - dy * bone.b) * inv;
    localY = (dy * bone.a - dx * bone.c) * inv;
}

void RegionWorldVertices(const Attachment& att, const Bone& bone, float out[8]) {
    for (int i = 0; i < 8; i += 2) {
        float lx = att.offset[i], ly = att.offset[i + 1];
        out[i] = bone.a * lx + bone.b * ly + bone.worldX;
        out[i + 1] = bone.c * lx + bone.d * ly + bone.worldY;
    }
}

bool DeformApplies(const Slot& slot, const Attachment& att) {
    if (slot.deformAttachment == nullptr) return false;
    const Attachment* source = att.deformSource != nullptr ? att.deformSource : &att;
    return slot.deformAttachment == source;
}

void VertexWorldVertices(const Attachment& att, const Skeleton& sk, const Slot& slot, float* out) {
    // A deform is as long as the points it replaces (checked where it is made); one that is not
    // is left unused.
    const size_t points = att.vertexBones.empty() ? att.vertices.size() : att.vertices.size() / 3 * 2;
    const float* deform = DeformApplies(slot, att) && slot.deform.size() == points ? slot.deform.data() : nullptr;
    if (att.vertexBones.empty()) {
        const Bone& bone = sk.bones[slot.bone];
        const float* src = deform ? deform : att.vertices.data();
        for (int i = 0; i < att.vertexCount * 2; i += 2) {
            float lx = src[i], ly = src[i + 1];
            out[i] = bone.a * lx + bone.b * ly + bone.worldX;
            out[i + 1] = bone.c * lx + bone.d * ly + bone.worldY;
        }
        return;
    }
    size_t b = 0, v = 0;
    for (int i = 0; i < att.vertexCount; ++i) {
        float wx = 0, wy = 0;
        int n = att.vertexBones[b++];
        for (int k = 0; k < n; ++k, ++b, v += 3) {
            const Bone& bone = sk.bones[att.vertexBones[b]];
            float lx = att.vertices[v], ly = att.vertices[v + 1], w = att.vertices[v + 2];
            if (deform) lx = deform[v / 3 * 2], ly = deform[v / 3 * 2 + 1];
            wx += (bone.a * lx + bone.b * ly + bone.worldX) * w;
            wy += (bone.c * lx + bone.d * ly + bone.worldY) * w;
        }
        out[i * 2] = wx, out[i * 2 + 1] = wy;
    }
}

}  // namespace skel
