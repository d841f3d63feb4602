// Instances: the managed objects that a room holds, one per placed or created object: the record,
// its flags, the binding to an object definition, the id table, copying, activation and the
// path and timeline record.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Code/Values/Code_Object.h"
#include "Files/Variable/Interpreter/Variable_Targets.h"

class CObjectDef;
class CCode;
class CRoom;
class CSkeletonInstance;
class CPhysicsObject;
class IConsole;
struct PhysicsObjectSettings;

// Instance flags (the instance's own flags word, apart from the managed-object flags); the ones
// that decide what look-ups see are with the interpreter's view of instances (Variable_Targets.h).
constexpr uint32_t INSTANCE_FLAG_CREATED = 0x4;  // the Create event has run
constexpr uint32_t INSTANCE_FLAG_BBOX_DIRTY = 0x8;
constexpr uint32_t INSTANCE_FLAG_VISIBLE = 0x10;
constexpr uint32_t INSTANCE_FLAG_SOLID = 0x20;
constexpr uint32_t INSTANCE_FLAG_PERSISTENT = 0x40;
constexpr uint32_t INSTANCE_FLAG_DESTROY_BEGUN = 0x80;
constexpr uint32_t INSTANCE_FLAG_CARRIED = 0x100;  // brought over from the previous room
constexpr uint32_t INSTANCE_FLAG_PRECISE = 0x200;
constexpr uint32_t INSTANCE_FLAG_ON_LAYER = 0x400;
constexpr uint32_t INSTANCE_FLAG_TIMELINE_RUNNING = 0x800;
constexpr uint32_t INSTANCE_FLAG_TIMELINE_LOOP = 0x1000;
constexpr uint32_t INSTANCE_FLAG_PLAIN_DRAW = 0x4000;
constexpr uint32_t INSTANCE_FLAG_IN_COLLISION_TREE = 0x8000;
constexpr uint32_t INSTANCE_FLAG_IN_SEQUENCE = 0x20000;
// Made by a sequence: the two companion bits go with 0x20000.
constexpr uint32_t INSTANCE_FLAG_SEQUENCE_OWNED = 0x830000;
constexpr uint32_t INSTANCE_FLAG_OBJECT_CHANGE_PENDING = 0x40000;
constexpr uint32_t INSTANCE_FLAG_IN_INACTIVE_LIST = 0x80000;
constexpr uint32_t INSTANCE_FLAG_TIMED_REMOVAL_DESTROYS = 0x400000;
constexpr uint32_t INSTANCE_FLAG_SEQUENCE_BOUND = 0x800000;
constexpr uint32_t INSTANCE_FLAG_DRAWN_BY_SEQUENCE = 0x1000000;

constexpr int32_t INSTANCE_ALARM_COUNT = 12;

// Path and timeline state; made on the first use of either, so that most instances carry none.
struct InstancePathState {
    int32_t pathIndex = -1;
    float pathPosition = 0.0f;
    float pathPositionPrevious = 0.0f;
    float pathSpeed = 0.0f;
    // 0 in a fresh record (reads give 1 only while no record exists): the path step must not
    // divide by it unchecked.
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

class CInstance : public CInstanceBase {
public:
    // An instance at (x, y) bound to the object (its settings taken, its lists joined when
    // joinLists). Not registered under its id, not in a room, no physics body, box not computed:
    // the room's creation does those.
    CInstance(float x, float y, int32_t instanceId, int32_t objectIndex, bool joinLists);
    static CInstance* Create(float x, float y, int32_t instanceId, int32_t objectIndex, bool joinLists);
    // An instance at (0, 0) that is also registered under its id and held by the object
    // container: for code that needs an instance without a room.
    CInstance(int32_t instanceId, int32_t objectIndex);
    ~CInstance() override;

    bool Mark(uint32_t* liveBits, int liveBitCount) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, DecRefList* list) override;
    // Leaves every engine table and list first, so that a collected instance is never met again.
    void ReleaseWeakRefs() override;

    // Binds to the object and takes its mask, depth, switches and sprite; an index naming no
    // object (-1 included, kept as it is) leaves the instance without a definition.
    void SetObject(int32_t objectIndex, bool joinLists);
    // instance_change: the settings change now, the object lists when the frame applies the
    // pending change (ChangeObjectLists).
    void ChangeObject(int32_t objectIndex);
    void ChangeObjectLists();
    // Takes the source's state (id included: the caller gives the copy its own id).
    void CopyFrom(const CInstance* source, bool joinLists);
    // Writes every field, one "name = value" line each, then every variable that is set.
    void Dump(IConsole& console) const;

    void RegisterId();
    void UnregisterId();
    void SetId(int32_t newId, bool reRegister);

    void Activate();
    void Deactivate();
    void SetDeactivated(bool on);

    bool GetPrecise() const { return (instanceFlags & INSTANCE_FLAG_PRECISE) != 0; }
    void SetPrecise(bool on);
    void SetManaged(bool on);

    // Position and motion. Each setter keeps the dependent values (the other motion form, the
    // bounding box, the collision entry) consistent and does nothing when the value is unchanged.
    void SetPosition(float newX, float newY);
    // direction and speed from hspeed and vspeed.
    void UpdateDirectionSpeed();
    // hspeed and vspeed from direction and speed.
    void UpdateHVSpeed();
    // Queues the collision entry for a box refresh when the instance takes part in collisions.
    void MarkCollisionDirty();
    bool InRefreshList() const;
    // Plain-draw shortcut: set when scale, angle, blend and alpha change nothing.
    void RefreshPlainDrawFlag();

    void SetSpriteIndex(int32_t sprite);
    void SetImageIndex(float value);
    void SetMaskIndex(int32_t mask);
    void SetImageXScale(float value);
    void SetImageYScale(float value);
    void SetImageAngle(float value);
    float GetImageIndex() const { return imageIndex; }
    // The sprite's frame count; 0 without a sprite.
    int32_t GetImageNumber() const;
    // The skeletons of the sprite and the mask, made on first use when they are skeleton sprites.
    CSkeletonInstance* GetSkeleton();
    CSkeletonInstance* GetMaskSkeleton();
    void DropSkeletons(bool mask, bool sprite);
    void CopySkeletonsFrom(const CInstance* source);
    // The skeleton posed at the image index (with the carried frames, then cleared), position,
    // scale and angle; null without one.
    CSkeletonInstance* SyncSkeleton();
    CSkeletonInstance* GetCollisionSkeleton();
    bool UsesSkeletonCollision();
    // The frame that collisions use; with takeCarry the frame carry is added and cleared.
    float GetCollisionFrame(bool takeCarry);
    // The physics body from the object's settings in the room's world, when both have physics.
    void CreatePhysicsObject(CRoom* room);
    void RecreatePhysicsObject();

    // The path and timeline record, made on first use.
    InstancePathState* EnsurePathState();
    bool HasPathState() const { return pathState != nullptr; }
    InstancePathState* GetPathState() const { return pathState; }
    void SetPathIndex(int32_t value) { EnsurePathState()->pathIndex = value; }
    void SetPathXStart(float value) { EnsurePathState()->pathXStart = value; }
    void SetPathYStart(float value) { EnsurePathState()->pathYStart = value; }
    void SetTimelinePositionPrevious(float value) { EnsurePathState()->timelinePositionPrevious = value; }
    // -1 while no record exists.
    float GetTimelinePositionPrevious() const { return pathState != nullptr ? pathState->timelinePositionPrevious : -1.0f; }
    void SetPathPosition(float value);
    void SetPathPositionPrevious(float value);
    void SetPathSpeed(float value) { EnsurePathState()->pathSpeed = value; }
    void SetPathScale(float value) { EnsurePathState()->pathScale = value; }
    void SetPathOrientation(float value) { EnsurePathState()->pathOrientation = value; }
    void SetPathEndAction(int32_t value) { EnsurePathState()->pathEndAction = value; }
    void SetTimelineIndex(int32_t value) { EnsurePathState()->timelineIndex = value; }
    void SetTimelinePosition(float value) { EnsurePathState()->timelinePosition = value; }
    void SetTimelineSpeed(float value) { EnsurePathState()->timelineSpeed = value; }
    // Starts following a path: relative paths start where the instance stands, absolute ones move
    // it to the path's start (its end for a negative speed). A missing or empty path, or a
    // negative scale, ends any path instead.
    void StartPath(int32_t path, float pathSpeed, float scale, float orientation, bool relative, int32_t endAction);
    // One step along the path; true when an end was reached with a non-zero path speed.
    bool AdvancePath();

    // The global step counter when the instance was made: a pass that took an earlier value
    // skips it.
    int64_t createStep = 0;
    CObjectDef* objectDef;
    CInstance* nextActive;  // the next instance of the room's (active or inactive) list
    CInstance* prevActive = nullptr;
    CObjectDef* prevObject = nullptr;  // lists still occupied while an object change waits
    CPhysicsObject* physicsObject = nullptr;
    CSkeletonInstance* skeleton = nullptr;
    CSkeletonInstance* maskSkeleton = nullptr;

    float x = 0.0f, y = 0.0f;
    float xstart = 0.0f, ystart = 0.0f;
    float xprevious = 0.0f, yprevious = 0.0f;
    float direction = 0.0f, speed = 0.0f;
    float hspeed = 0.0f, vspeed = 0.0f;
    float friction = 0.0f;
    float gravity = 0.0f, gravityDirection = 270.0f;

    int32_t spriteIndex = -1;
    float sequencePos = 0.0f, lastSequencePos = 0.0f, sequenceDir = 1.0f;
    float frameCarry = 0.0f;  // frames carried by animation wraps
    float imageIndex = 0.0f;
    int32_t skeletonFrameCount = 0;  // frame count the image index was taken against (skeletons)
    float imageSpeed = 1.0f;
    float imageXScale = 1.0f, imageYScale = 1.0f;
    float imageAngle = 0.0f;
    float imageAlpha = 1.0f;
    uint32_t imageBlend = 0xFFFFFF;
    int32_t maskIndex = -1;

    float bboxLeft = 0, bboxTop = 0, bboxRight = 0, bboxBottom = 0;
    int32_t alarm[INSTANCE_ALARM_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int64_t removeStep = -1;  // when a timed removal takes effect
    InstancePathState* pathState = nullptr;
    CCode* creationCode = nullptr;   // the room entry's
    CCode* preCreateCode = nullptr;

    int32_t layerId = -1;
    float depth = 0.0f;
    CManagedObject* sequenceInstance = nullptr;  // the sequence instance it belongs to, if any
    int16_t mouseOver = 2;      // low two bits: 1 over, 2 not over; next two: changed bits
    int32_t collisionPass = -1; // the collision pass it was last tested in
    int32_t refreshIndex = -1;  // its place in CollisionDirtyInstances while listed
    int32_t activationIndex = -1;  // its place in Instance_Pending().activations while listed
    int32_t depthChangeIndex = -1;  // its place in Instance_Pending().depthChanges while listed

    // --- Motion, boxes and collision tests ---
    void SetDirection(float value);
    void SetSpeed(float value);
    void SetHSpeed(float value);
    void SetVSpeed(float value);
    void AddMotion(float dir, float amount);
    void ApplyFrictionGravity();
    int32_t GetAlarm(int32_t i) const;
    void SetAlarm(int32_t i, int32_t value);
    // The mask sprite when set, else the sprite; null when the index names none.
    const class CSprite* GetCollisionSprite() const;
    // Box (and collision entry) brought up to date before a test.
    void RefreshForCollision();
    // The corners (left, top), (right, top), (right, bottom), (left, bottom) of the local box placed.
    void GetRotatedBox(float xs[4], float ys[4]) const;
    bool CollisionPoint(float px, float py, bool precise);
    bool CollisionRectangle(float x1, float y1, float x2, float y2, bool precise);
    bool CollisionEllipse(float x1, float y1, float x2, float y2, bool precise);
    bool CollisionLine(float x1, float y1, float x2, float y2, bool precise);
    // Moves the tree entry from the old box to the current one (when the instance qualifies).
    void UpdateCollisionTree(float oldLeft, float oldTop, float oldRight, float oldBottom);
    // To the front of the collision-event list when its object takes part in collision events.
    void LinkCollisionEventList();

    CInstance* collisionEventNext = nullptr;  // the collision-event list, most recent first
    CInstance* collisionEventPrev = nullptr;
    bool onCollisionEventList = false;

private:
    void Unlink();
    void CopyVariablesFrom(const CInstance* source);
};

// The fixture of the instance's body from its object's physics settings and its scale, with the
// body's offset; false (after the message or run-time error) when no body can be made from them.
bool Instance_BuildPhysicsFixture(const CInstance* instance, float pixelsToMetres, PhysicsObjectSettings* fixture,
                                  float* offsetX, float* offsetY);
// The length in frames of the animation on track 0 of the instance's skeleton; 0 without one.
int32_t Instance_SkeletonFrames(CInstance* instance);
// The instance whose skeleton is being posed, for the skeleton's callbacks; null otherwise.
void SkeletonPose_SetInstance(CInstance* instance);
CInstance* SkeletonPose_GetInstance();

// The instance of that id, or null for a negative id or an id with no instance.
CInstance* Instance_Find(int32_t instanceId);

// Recomputes the bounding box from the collision sprite, scale, angle and position and clears the
// out-of-date flag; with updateTree the collision tree entry follows the new box.
void Compute_BoundingBox(CInstance* instance, bool updateTree);
// Whether a room point meets the instance (precise masks on request).
bool Instance_CollisionPoint(CInstance* instance, float x, float y, bool precise);
// Whether two instances meet; with refresh out-of-date boxes are recomputed first.
bool Collision_Instance(CInstance* a, CInstance* b, bool refresh);

// True when the collision tree holds every instance, not only those that take part in collisions.
extern bool CollisionTreeMode;
// Instances waiting for their collision entry to be refreshed, each once. Entries leave only
// through CollisionTree_RemoveInstance or when the whole list is emptied (each instance keeps
// its position for a constant-time membership test).
extern std::vector<CInstance*> CollisionDirtyInstances;
// Takes the instance out of the collision tree and out of the refresh list.
void CollisionTree_RemoveInstance(CInstance* instance);
