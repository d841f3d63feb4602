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
    // The local transform the world one was last worked out from: the local pose, as constraints
    // left it (a constraint that moves the world transform works these back out from it).
    float ax = 0, ay = 0, arotation = 0, ascaleX = 1, ascaleY = 1, ashearX = 0, ashearY = 0;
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
    // Deformed points of `deformAttachment` (x, y per point, or per bone influence of a weighted
    // one), in place of its own; used only while the slot shows that attachment or one that takes
    // its deform keys.
    std::vector<float> deform;
    const Attachment* deformAttachment = nullptr;
};

struct IkConstraint {
    const IkConstraintData* data = nullptr;
    float mix = 1, softness = 0;
    int bendDirection = 1;
    bool compress = false, stretch = false;
    bool active = true;
};

struct TransformConstraint {
    const TransformConstraintData* data = nullptr;
    float mixRotate = 1, mixX = 1, mixY = 1, mixScaleX = 1, mixScaleY = 1, mixShearY = 1;
    bool active = true;
};

struct PathConstraint {
    const PathConstraintData* data = nullptr;
    float position = 0, spacing = 0, mixRotate = 1, mixX = 1, mixY = 1;
    bool active = true;
};

// One step of the world transform update: a bone's transform from its parent, or a constraint.
struct UpdateStep {
    enum Kind : int32_t { BoneStep = 0, IkStep = 1, TransformStep = 2, PathStep = 3 } kind = BoneStep;
    int index = 0;
};

struct Skeleton {
    const SkeletonData* data = nullptr;
    std::vector<Bone> bones;
    std::vector<Slot> slots;
    std::vector<int> drawOrder;  // slot indices, back to front
    std::vector<IkConstraint> ikConstraints;
    std::vector<TransformConstraint> transformConstraints;
    std::vector<PathConstraint> pathConstraints;
    std::vector<UpdateStep> updateCache;  // rebuilt by UpdateCache when the skin changes
    int skin = -1;               // -1: the default skin only
    const Skin* skinOverride = nullptr;  // a skin made at run time, shown in place of `skin`
    Colour colour;
    float x = 0, y = 0, scaleX = 1, scaleY = 1;
    // Room coordinates grow downwards: the world transform then flips y.
    bool yDown = false;
};

// A skeleton in its set-up pose (world transforms not yet worked out).
Skeleton MakeSkeleton(const SkeletonData& data);
// Bones and constraints that only a skin brings in are active while the current skin has them (and
// bones so their children); then the update order is rebuilt for what is active.
void UpdateBoneActivity(Skeleton& sk);
// The update order alone: every constraint after the bones it reads and before the children of the
// bones it moves, which are then worked out again.
void UpdateCache(Skeleton& sk);
// Bones and constraints to their set-up values.
void SetBonesToSetupPose(Skeleton& sk);
void SetSlotsToSetupPose(Skeleton& sk);
// Works out every bone's world transform from the local ones, parents first, applying the
// constraints in their places.
void UpdateWorldTransform(Skeleton& sk);
// One bone's world transform from the given local values (kept as its applied ones) and its parent.
void UpdateBoneWorld(Skeleton& sk, Bone& bone, float x, float y, float rotation, float scaleX, float scaleY,
                     float shearX, float shearY);
// The applied local values that give a bone's current world transform under its parent.
void UpdateAppliedTransform(const Skeleton& sk, Bone& bone);
// The linear part and origin a bone's local transform is placed by: its parent's world transform, or
// for the root the skeleton's placement.
struct Placement {
    float a, b, c, d, x, y;
};
Placement ParentPlacement(const Skeleton& sk, const Bone& bone);
// The attachment named `name` for a slot: the current skin's, else the default skin's.
const Attachment* GetAttachment(const Skeleton& sk, int slot, const std::string& name);
// A world point in bone space.
void WorldToLocal(const Bone& bone, float worldX, float worldY, float& localX, float& localY);
// A region attachment's four corners in world space (x, y pairs: BL, TL, TR, BR).
void RegionWorldVertices(const Attachment& att, const Bone& bone, float out[8]);
// A vertex attachment's points in world space (x, y pairs, 2 * vertexCount floats); the slot's bone
// carries unweighted points, weighted ones follow their own bones; the slot's deform, when it is
// for this attachment, replaces the attachment's own points.
void VertexWorldVertices(const Attachment& att, const Skeleton& sk, const Slot& slot, float* out);
// Whether a slot's deform applies to `att` (its own, or inherited by a linked mesh).
bool DeformApplies(const Slot& slot, const Attachment& att);

}  // namespace skel
