// The skeletons of instances: made on first use for an instance whose sprite (or mask) is a
// skeleton sprite, dropped when the sprite changes, and the link through which a skeleton
// reaches its instance (image speed, Other events 58 and 59).
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Event.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Support/Values/Support_Data_Structures.h"

namespace {

constexpr int32_t kOtherAnimationEvent = 59;

CSkeletonInstance* MakeFor(int32_t spriteIndex) {
    CSprite* s = Sprite_Data(spriteIndex);
    if (s == nullptr || s->type != SPRITE_SKELETON || s->skeleton == nullptr || !s->skeleton->IsValid()) return nullptr;
    return new CSkeletonInstance(s->skeleton);
}

class InstanceLink final : public SkeletonOwnerLink {
public:
    CSkeletonInstance* SkeletonOf(CInstance* i) override { return i ? i->GetSkeleton() : nullptr; }
    float ImageSpeed(CInstance* i) override { return i ? i->imageSpeed : 1.0f; }
    int32_t SpriteIndexOf(CInstance* i) override { return i ? i->spriteIndex : -1; }
    float ImageAngle(CInstance* i) override { return i ? i->imageAngle : 0.0f; }
    void PerformOther(CInstance* i, int32_t subtype) override {
        if (i != nullptr && i->kind == OBJECT_KIND_INSTANCE) Event_Perform(i, i, kEventType_Other, subtype);
    }
    void PerformAnimationEvent(CInstance* i, int32_t map) override {
        const int32_t saved = EventDataMap;
        EventDataMap = map;
        if (i != nullptr && i->kind == OBJECT_KIND_INSTANCE) Event_Perform(i, i, kEventType_Other, kOtherAnimationEvent);
        // The handler may have destroyed the map itself and cleared the slot.
        if (EventDataMap >= 0) DestroyDsMap(EventDataMap);
        EventDataMap = saved;
    }
};

InstanceLink g_Link;
// The instance code hands its link to the skeletons as soon as it is loaded.
const bool g_LinkSet = (Skeleton_SetOwnerLink(&g_Link), true);

}  // namespace

// A skeleton whose sprite data was freed (the sprite deleted or replaced) is dropped and made
// again from what the sprite holds now.
CSkeletonInstance* CInstance::GetSkeleton() {
    if (skeleton != nullptr && !skeleton->DataAlive()) DropSkeletons(false, true);
    if (skeleton == nullptr) skeleton = MakeFor(spriteIndex);
    return skeleton;
}

CSkeletonInstance* CInstance::GetMaskSkeleton() {
    if (maskSkeleton != nullptr && !maskSkeleton->DataAlive()) DropSkeletons(true, false);
    if (maskSkeleton == nullptr) maskSkeleton = MakeFor(maskIndex);
    return maskSkeleton;
}

void CInstance::DropSkeletons(bool mask, bool sprite) {
    if (sprite) {
        SkeletonInstance_Release(skeleton);
        skeleton = nullptr;
    }
    if (mask) {
        SkeletonInstance_Release(maskSkeleton);
        maskSkeleton = nullptr;
    }
}

CSkeletonInstance* CInstance::SyncSkeleton() {
    CSkeletonInstance* k = GetSkeleton();
    if (k == nullptr) return nullptr;
    const float f = GetImageIndex() + frameCarry;
    frameCarry = 0.0f;
    CInstance* saved = Skeleton_GetOwner();
    Skeleton_SetOwner(this);
    k->UpdatePose(f, x, y, imageXScale, imageYScale, imageAngle, nullptr, Sprite_Data(spriteIndex));
    Skeleton_SetOwner(saved);
    return k;
}

void CInstance::CopySkeletonsFrom(const CInstance* src) {
    DropSkeletons(true, true);
    if (src->skeleton != nullptr && src->skeleton->DataAlive()) {
        skeleton = new CSkeletonInstance(nullptr);
        skeleton->CloneFrom(*src->skeleton);
    }
}

int32_t Instance_SkeletonFrames(CInstance* i) {
    CSprite* s = Sprite_Data(i->spriteIndex);
    CSkeletonInstance* k = i->GetSkeleton();
    if (k == nullptr) return 0;
    const float frames = k->GetTrackDurationFrames(0, s);
    return frames >= 2147483647.0f ? 2147483647 : frames > 0 ? static_cast<int32_t>(frames) : 0;
}
