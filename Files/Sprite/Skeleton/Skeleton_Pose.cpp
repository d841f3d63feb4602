#include "Files/Sprite/Skeleton/Skeleton_Pose.h"

#include <cmath>

namespace skel {

namespace {

constexpr float kDegRad = float(M_PI) / 180.0f;

void UpdateBone(Skeleton& sk, Bone& bone) {
    float rotX = (bone.rotation + bone.shearX) * kDegRad;
    float cx = std::cos(rotX), sx_ = std::sin(rotX), cy, sy_;
    if (bone.shearY == bone.shearX) {
        // Unsheared, the y axis is the x axis a quarter turn on.
        cy = -sx_, sy_ = cx;
    } else {
        float rotY = (bone.rotation + 90 + bone.shearY) * kDegRad;
        cy = std::cos(rotY), sy_ = std::sin(rotY);
    }
    float la = cx * bone.scaleX, lb = cy * bone.scaleY;
    float lc = sx_ * bone.scaleX, ld = sy_ * bone.scaleY;
    float sx = sk.scaleX, sy = sk.yDown ? -sk.scaleY : sk.scaleY;
    if (bone.parent < 0) {
        bone.a = la * sx, bone.b = lb * sx, bone.c = lc * sy, bone.d = ld * sy;
        bone.worldX = bone.x * sx + sk.x;
        bone.worldY = bone.y * sy + sk.y;
        return;
    }
    const Bone& p = sk.bones[bone.parent];
    bone.worldX = p.a * bone.x + p.b * bone.y + p.worldX;
    bone.worldY = p.c * bone.x + p.d * bone.y + p.worldY;
    if (bone.data->transformMode == TransformMode::OnlyTranslation) {
        // The parent moves it but neither turns nor stretches it.
        bone.a = la * sx, bone.b = lb * sx, bone.c = lc * sy, bone.d = ld * sy;
        return;
    }
    // The modes that drop only the parent's rotation or scale are not worked out yet: such bones
    // inherit the parent's whole transform for now.
    bone.a = p.a * la + p.b * lc;
    bone.b = p.a * lb + p.b * ld;
    bone.c = p.c * la + p.d * lc;
    bone.d = p.c * lb + p.d * ld;
}

}  // namespace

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
}

void SetBonesToSetupPose(Skeleton& sk) {
    for (Bone& b : sk.bones) {
        const BoneData& d = *b.data;
        b.x = d.x, b.y = d.y, b.rotation = d.rotation;
        b.scaleX = d.scaleX, b.scaleY = d.scaleY, b.shearX = d.shearX, b.shearY = d.shearY;
    }
}

void SetSlotsToSetupPose(Skeleton& sk) {
    sk.drawOrder.resize(sk.slots.size());
    for (size_t i = 0; i < sk.slots.size(); ++i) {
        Slot& s = sk.slots[i];
        sk.drawOrder[i] = static_cast<int>(i);
        s.colour = s.data->colour;
        s.darkColour = s.data->darkColour;
        s.attachment = s.data->attachmentName.empty() ? nullptr
                                                      : GetAttachment(sk, static_cast<int>(i), s.data->attachmentName);
    }
}

void UpdateWorldTransform(Skeleton& sk) {
    // Bones are stored parents first, so one pass in order suffices.
    for (Bone& b : sk.bones)
        if (b.active) UpdateBone(sk, b);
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

void VertexWorldVertices(const Attachment& att, const Skeleton& sk, int slotBone, float* out) {
    if (att.vertexBones.empty()) {
        const Bone& bone = sk.bones[slotBone];
        for (int i = 0; i < att.vertexCount * 2; i += 2) {
            float lx = att.vertices[i], ly = att.vertices[i + 1];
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
            wx += (bone.a * lx + bone.b * ly + bone.worldX) * w;
            wy += (bone.c * lx + bone.d * ly + bone.worldY) * w;
        }
        out[i * 2] = wx, out[i * 2 + 1] = wy;
    }
}

}  // namespace skel
