/*
 * Applies changes of sprite, image, mask, scale and angle to an instance, and derives its frame
 * count, collision skeleton and physics fixture from them. Apart from SetImageIndex, the setters
 * return early on an unchanged value; otherwise they store it and then mark the bounding box and
 * the collision state dirty. A changed sprite or mask also drops the skeleton made from it, which
 * the next GetSkeleton or GetMaskSkeleton makes anew. A physics fixture takes the scales as they
 * stand when it is built.
 */
#include <cmath>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Object/Instance_PhysicsSettings.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {
CInstance* s_poseInstance = nullptr;

// The two constants are compared with different sprite fields, type and collisionKind, so one
// cannot stand in for the other.
constexpr int32_t kSpriteTypeSkeleton = 2;
constexpr int32_t kCollisionKindSkeleton = 3;
}  // namespace

void SkeletonPose_SetInstance(CInstance* instance) { s_poseInstance = instance; }
CInstance* SkeletonPose_GetInstance() { return s_poseInstance; }

void CInstance::SetSpriteIndex(int32_t sprite) {
    if (sprite == spriteIndex) return;
    skeletonFrameCount = 0;
    spriteIndex = sprite;
    // Only the sprite's skeleton goes; the mask's depends on maskIndex alone.
    DropSkeletons(false, true);
    const CSprite* s = Sprite_Data(sprite);
    const int32_t frames = s != nullptr ? s->frameCount : 0;
    // With 4 frames an index of 3.7 floors to 3 and is kept, while 4.0 starts over at 0. A missing
    // sprite counts 0 frames, so any index from 0 up is reset.
    if (std::floor(imageIndex) >= static_cast<float>(frames)) {
        // A sprite timed by a sequence starts its head where the first image shows.
        float head = 0.0f;
        if (Sprite_SequenceHeadForImage(s, 0.0f, &head)) sequencePos = head;
        imageIndex = 0.0f;
    }
    frameCarry = 0.0f;
    instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    MarkCollisionDirty();
}

void CInstance::SetImageIndex(float value) {
    // The head of a sprite's own sequence follows at once, so that the next step plays on from
    // the image set rather than from where the head stood.
    float head = 0.0f;
    if (Sprite_SequenceHeadForImage(Sprite_Data(spriteIndex), value, &head)) sequencePos = head;
    imageIndex = value;
}

void CInstance::SetMaskIndex(int32_t mask) {
    if (mask == maskIndex) return;
    maskIndex = mask;
    // The sprite's own skeleton stays, and with it the state of its animation.
    DropSkeletons(true, false);
    instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    MarkCollisionDirty();
}

void CInstance::SetImageXScale(float value) {
    if (value == imageXScale) return;
    imageXScale = value;
    RefreshPlainDrawFlag();
    instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    MarkCollisionDirty();
}

void CInstance::SetImageYScale(float value) {
    if (value == imageYScale) return;
    imageYScale = value;
    RefreshPlainDrawFlag();
    instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    MarkCollisionDirty();
}

void CInstance::SetImageAngle(float value) {
    if (value == imageAngle) return;
    imageAngle = value;
    RefreshPlainDrawFlag();
    instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    MarkCollisionDirty();
}

// Although const, this can make or replace the instance's skeleton, because
// Instance_SkeletonFrames goes through GetSkeleton; hence the const_cast.
int32_t CInstance::GetImageNumber() const {
    const CSprite* s = Sprite_Data(spriteIndex);
    if (s == nullptr) return 0;
    // A skeleton sprite's length is its animation's.
    if (s->type == kSpriteTypeSkeleton) return Instance_SkeletonFrames(const_cast<CInstance*>(this));
    return s->frameCount;
}


// A mask index of 0 or more decides alone: when it yields no skeleton the result is null, without
// falling back to the sprite.
CSkeletonInstance* CInstance::GetCollisionSkeleton() {
    if (maskIndex >= 0) return GetMaskSkeleton();
    const CSprite* s = Sprite_Data(spriteIndex);
    return (s != nullptr && s->collisionKind == kCollisionKindSkeleton) ? GetSkeleton() : nullptr;
}

bool CInstance::UsesSkeletonCollision() {
    if (maskIndex >= 0) {
        const CSprite* m = Sprite_Data(maskIndex);
        return m != nullptr && m->collisionKind == kCollisionKindSkeleton;
    }
    const CSprite* s = Sprite_Data(spriteIndex);
    return GetSkeleton() != nullptr && s != nullptr && s->collisionKind == kCollisionKindSkeleton;
}

float CInstance::GetCollisionFrame(bool takeCarry) {
    const CSprite* m = Sprite_Data(maskIndex);
    if (m != nullptr && m->collisionKind == kCollisionKindSkeleton) return 0.0f;
    float frame = imageIndex;
    if (takeCarry) {
        frame += frameCarry;
        frameCarry = 0.0f;
    }
    return frame;
}

// The radius and points are multiplied by s, but the offsets only by the instance's scale. On
// false the fixture may be partly filled and must not be used.
bool Instance_BuildPhysicsFixture(const CInstance* instance, float s, PhysicsObjectSettings* fixture, float* offsetX,
                                  float* offsetY) {
    const CObjectDef* d = instance->objectDef;
    if (d == nullptr) return false;
    if (d->pointCount <= 0 || d->shapePoints == nullptr) {
        MainLogConsole.Output("Physics data with no vertices found, ignoring\n");
        return false;
    }
    const float xs = instance->imageXScale, ys = instance->imageYScale;
    *offsetX = 0.0f;
    *offsetY = 0.0f;
    fixture->points.clear();
    if (d->shape == 0) {
        // A circle keeps its centre in the first pair and its radius in the third float, so a
        // single pair is too short.
        if (d->pointCount <= 1) {
            ReportRuntimeError("Corrupt shape data for %s\n", Object_GetName(d->index));
            return false;
        }
        if (std::fabs(xs - ys) > 1e-4f) {
            ReportRuntimeError("Image scale for physics object using circle collision should not vary across axes: %s\n",
                               Object_GetName(d->index));
            return false;
        }
        fixture->circle = true;
        // A mirrored instance (both scales -1) passes the check above; its radius stays positive.
        fixture->radius = s * d->shapePoints[2] * std::fabs(xs);
        *offsetX = -d->shapePoints[0] * xs;
        *offsetY = -d->shapePoints[1] * xs;
    } else {
        fixture->circle = false;
        // A mirror reverses the winding; adding the points backwards restores it.
        const bool reverse = xs * ys < 0.0f;
        // With scales -1 and 1, points A, B, C go in as C, B, A. With both negative the product is
        // positive and the order stays, since that is a half turn and not a mirror.
        for (int32_t i = 0; i < d->pointCount; ++i) {
            const int32_t k = reverse ? d->pointCount - 1 - i : i;
            fixture->points.push_back(s * d->shapePoints[2 * k] * xs);
            fixture->points.push_back(s * d->shapePoints[2 * k + 1] * ys);
        }
    }
    fixture->linearDamping = d->linearDamping;
    fixture->angularDamping = d->angularDamping;
    fixture->sensor = d->sensor;
    fixture->group = d->group;
    fixture->density = d->density;
    fixture->restitution = d->restitution;
    fixture->friction = d->friction;
    fixture->awake = d->awake;
    fixture->kinematic = d->kinematic;
    return true;
}

void CInstance::CreatePhysicsObject(CRoom* room) {
    if (objectDef == nullptr || !objectDef->physics || Sprite_Data(spriteIndex) == nullptr) return;
    float pixToMeters = 0.0f;
    if (room == nullptr || !Object_Room().PhysicsWorld(room, &pixToMeters)) return;
    PhysicsObjectSettings fixture;
    float ox = 0.0f, oy = 0.0f;
    if (!Instance_BuildPhysicsFixture(this, pixToMeters, &fixture, &ox, &oy)) return;
    Object_Room().CreatePhysicsBody(room, this, fixture, ox, oy);
}

// The old body goes before the checks for a new one run, so an instance that no longer passes them
// ends up without a body.
void CInstance::RecreatePhysicsObject() {
    if (physicsObject != nullptr) {
        Object_Room().DestroyPhysicsBody(this);
    }
    CreatePhysicsObject(Object_Room().Current());
}
