// A posed skeleton made from SkeletonData: each bone's local transform and the world transform
// worked out from it, the slots with their current attachments, and the draw order.
#pragma once

#include <vector>

#include "Files/Sprite/Skeleton/Skeleton_Data.h"

namespace skel {

struct Bone {
    const BoneData* data = nullptr;
    int parent = -1;
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;  // local
    // World transform: a point (lx, ly) in the bone's space lies at
    // (a lx + b ly + worldX, c lx + d ly + worldY).
    float a = 1, b = 0, c = 0, d = 1, worldX = 0, worldY = 0;
    bool active = true;
};

struct Slot {
    const SlotData* data = nullptr;
    int bone = 0;
    Colour colour;
    Colour darkColour{0, 0, 0, 1};
    const Attachment* attachment = nullptr;
};

struct Skeleton {
    const SkeletonData* data = nullptr;
    std::vector<Bone> bones;
    std::vector<Slot> slots;
    std::vector<int> drawOrder;  // slot indices, back to front
    int skin = -1;               // -1: the default skin only
    const Skin* skinOverride = nullptr;  // a skin made at run time, shown in place of `skin`
    Colour colour;
    float x = 0, y = 0, scaleX = 1, scaleY = 1;
    // Room coordinates grow downwards: the world transform then flips y.
    bool yDown = false;
};

// A skeleton in its set-up pose (world transforms not yet worked out).
Skeleton MakeSkeleton(const SkeletonData& data);
// Bones that only a skin brings in are active while the current skin has them (and so their children).
void UpdateBoneActivity(Skeleton& sk);
void SetBonesToSetupPose(Skeleton& sk);
void SetSlotsToSetupPose(Skeleton& sk);
// Works out every bone's world transform from the local ones, parents first.
void UpdateWorldTransform(Skeleton& sk);
// The attachment named `name` for a slot: the current skin's, else the default skin's.
const Attachment* GetAttachment(const Skeleton& sk, int slot, const std::string& name);
// A world point in bone space.
void WorldToLocal(const Bone& bone, float worldX, float worldY, float& localX, float& localY);
// A region attachment's four corners in world space (x, y pairs: BL, TL, TR, BR).
void RegionWorldVertices(const Attachment& att, const Bone& bone, float out[8]);
// A vertex attachment's points in world space (x, y pairs, 2 * vertexCount floats); `slotBone`
// carries unweighted points, weighted ones follow their own bones.
void VertexWorldVertices(const Attachment& att, const Skeleton& sk, int slotBone, float* out);

}  // namespace skel
