// Instances: the managed objects that a room holds, one per placed or created object. Only what
// the variable access code reads lives here so far; the instance subsystem grows the record.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Code/Code_Object.h"

class CObjectDef;

// Instance flags (the instance's own flags word, apart from the managed-object flags).
constexpr uint32_t INSTANCE_FLAG_REMOVED = 0x1;
constexpr uint32_t INSTANCE_FLAG_DEACTIVATED = 0x2;
constexpr uint32_t INSTANCE_FLAG_BBOX_DIRTY = 0x8;
constexpr uint32_t INSTANCE_FLAG_VISIBLE = 0x10;
constexpr uint32_t INSTANCE_FLAG_SOLID = 0x20;
constexpr uint32_t INSTANCE_FLAG_PERSISTENT = 0x40;
constexpr uint32_t INSTANCE_FLAG_ON_LAYER = 0x400;
constexpr uint32_t INSTANCE_FLAG_TIMELINE_RUNNING = 0x800;
constexpr uint32_t INSTANCE_FLAG_TIMELINE_LOOP = 0x1000;
constexpr uint32_t INSTANCE_FLAG_PLAIN_DRAW = 0x4000;
constexpr uint32_t INSTANCE_FLAG_IN_COLLISION_TREE = 0x8000;
constexpr uint32_t INSTANCE_FLAG_IN_SEQUENCE = 0x20000;
constexpr uint32_t INSTANCE_FLAG_TIMED_REMOVAL = 0x100000;
constexpr uint32_t INSTANCE_FLAG_MANAGED = 0x200000;
constexpr uint32_t INSTANCE_FLAG_DRAWN_BY_SEQUENCE = 0x1000000;

constexpr int32_t INSTANCE_ALARM_COUNT = 12;

// Path and timeline state; made on the first use of either, so that most instances carry none.
struct InstancePathState {
    int32_t pathIndex = -1;
    float pathPosition = 0.0f;
    float pathPositionPrevious = 0.0f;
    float pathSpeed = 0.0f;
    float pathScale = 0.0f;
    float pathOrientation = 0.0f;
    int32_t pathEndAction = 0;
    float pathXStart = 0.0f;
    float pathYStart = 0.0f;
    int32_t timelineIndex = -1;
    float timelinePositionPrevious = 0.0f;
    float timelinePosition = 0.0f;
    float timelineSpeed = 1.0f;
};

// Instance ids start here; smaller numbers name objects.
constexpr int32_t INSTANCE_ID_BASE = 100000;

class CInstance : public CManagedObject {
public:
    // A registered instance (object table, instance registry, object container) of the object
    // index; it joins the definition's instance list when the definition exists.
    CInstance(int32_t instanceId, int32_t objectIndex);
    ~CInstance() override;

    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, DecRefList* list) override;

    // Not removed, deactivated or waiting for a timed removal: what lookups by object and "all" want.
    bool IsLive() const { return (instanceFlags & (INSTANCE_FLAG_REMOVED | INSTANCE_FLAG_DEACTIVATED |
                                                   INSTANCE_FLAG_TIMED_REMOVAL)) == 0; }
    // Not removed (deactivated instances count): what lookups by id want.
    bool IsPresent() const { return (instanceFlags & (INSTANCE_FLAG_REMOVED | INSTANCE_FLAG_TIMED_REMOVAL)) == 0; }

    // Position and motion. Each setter keeps the dependent values (the other motion form, the
    // bounding box, the collision entry) consistent and does nothing when the value is unchanged.
    void SetPosition(float newX, float newY);
    // direction and speed from hspeed and vspeed.
    void UpdateDirectionSpeed();
    // hspeed and vspeed from direction and speed.
    void UpdateHVSpeed();
    // Queues the collision entry for a box refresh when the instance takes part in collisions.
    void MarkCollisionDirty();
    // Plain-draw shortcut: set when scale, angle, blend and alpha change nothing.
    void RefreshPlainDrawFlag();

    void SetSpriteIndex(int32_t sprite);
    float GetImageIndex() const { return imageIndex; }
    // The sprite's frame count; 0 without a sprite.
    int32_t GetImageNumber() const;

    // The path and timeline record, made on first use.
    InstancePathState* EnsurePathState();
    void SetPathPosition(float value);
    void SetPathPositionPrevious(float value);
    void SetPathSpeed(float value) { EnsurePathState()->pathSpeed = value; }
    void SetPathScale(float value) { EnsurePathState()->pathScale = value; }
    void SetPathOrientation(float value) { EnsurePathState()->pathOrientation = value; }
    void SetPathEndAction(int32_t value) { EnsurePathState()->pathEndAction = value; }
    void SetTimelineIndex(int32_t value) { EnsurePathState()->timelineIndex = value; }
    void SetTimelinePosition(float value) { EnsurePathState()->timelinePosition = value; }
    void SetTimelineSpeed(float value) { EnsurePathState()->timelineSpeed = value; }

    int32_t id;
    int32_t objectIndex;
    CObjectDef* objectDef;
    uint32_t instanceFlags;
    CInstance* nextActive;  // the next instance of the room's active list

    float x = 0.0f, y = 0.0f;
    float xstart = 0.0f, ystart = 0.0f;
    float xprevious = 0.0f, yprevious = 0.0f;
    float direction = 0.0f, speed = 0.0f;
    float hspeed = 0.0f, vspeed = 0.0f;
    float friction = 0.0f;
    float gravity = 0.0f, gravityDirection = 270.0f;

    int32_t spriteIndex = -1;
    float imageIndex = 0.0f;
    int32_t skeletonFrameCount = 0;  // frame count the image index was taken against (skeletons)
    float imageSpeed = 1.0f;
    float imageXScale = 1.0f, imageYScale = 1.0f;
    float imageAngle = 0.0f;
    float imageAlpha = 1.0f;
    uint32_t imageBlend = 0xFFFFFF;
    int32_t maskIndex = -1;

    int32_t bboxLeft = 0, bboxTop = 0, bboxRight = 0, bboxBottom = 0;
    int32_t alarm[INSTANCE_ALARM_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    InstancePathState* pathState = nullptr;

    int32_t layerId = -1;
    float depth = 0.0f;
    CManagedObject* sequenceInstance = nullptr;  // the sequence instance it belongs to, if any

private:
    void Unlink();
};

// The instance of that id, or null for a negative id or an id with no instance.
CInstance* Instance_Find(int32_t instanceId);

// Recomputes the bounding box from the mask (else the sprite), scale and position when it is out
// of date or when forced; clears the out-of-date flag.
void Compute_BoundingBox(CInstance* instance, bool force);

// True when the collision tree holds every instance, not only those that take part in collisions.
extern bool CollisionTreeMode;
// Instances waiting for their collision entry to be refreshed, each once.
extern std::vector<CInstance*> CollisionDirtyInstances;
// Takes the instance out of the collision tree and out of the refresh list.
void CollisionTree_RemoveInstance(CInstance* instance);
