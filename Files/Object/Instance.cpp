/*
 * Keeps an instance's record in step with the lists, tables and trees that point at it, from
 * construction to deletion. SetObject binds to an object at once, while ChangeObject switches the
 * definition now and leaves the object lists to ChangeObjectLists, with prevObject remembering
 * whose lists are still occupied. Unlink undoes these memberships and runs from ReleaseWeakRefs as
 * well as from the destructor. Changes of position, motion or solidity go through
 * MarkCollisionDirty, which queues the instance in the shared CollisionDirtyInstances and notes
 * its place in refreshIndex.
 */
#include "Files/Object/Instance.h"

#include <algorithm>
#include <cmath>

#include "Files/Sprite/Sprite_Main.h"

#include "Files/Code/Values/Code_ValueModel.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Object/Object_Main.h"
#include "Files/Run/World/Run_Game.h"

namespace {

void RemoveFromCollisionTreeUnlessIndexed(CInstance* instance) {
    const CObjectDef* d = instance->objectDef;
    // The entry stays when the tree holds every instance, or when the object needs it for reasons
    // other than being solid. An instance without a definition has no such reason.
    if (CollisionTreeMode || (d != nullptr && (d->flags & (OBJECT_FLAG_COLLISION_EVENTS | OBJECT_FLAG_INDEXED)) != 0)) return;
    CollisionTree_RemoveInstance(instance);
}

// Solid from the object: the flag, and the collision bookkeeping that goes with it.
void TakeSolid(CInstance* instance, const CObjectDef* d) {
    if ((d->flags & OBJECT_FLAG_SOLID) != 0) {
        // The solid bit must be set before MarkCollisionDirty, which reads it to decide whether
        // the instance collides at all.
        instance->instanceFlags |= INSTANCE_FLAG_SOLID | INSTANCE_FLAG_BBOX_DIRTY;
        instance->MarkCollisionDirty();
    } else {
        instance->instanceFlags &= ~INSTANCE_FLAG_SOLID;
        RemoveFromCollisionTreeUnlessIndexed(instance);
    }
}

void SetFlag(uint32_t& flags, uint32_t bit, bool on) {
    if (on)
        flags |= bit;
    else
        flags &= ~bit;
}

// The frame rebuilds its instance walks when activation changes.
void ActivationChanged() { Instance_Pending().activeListsChanged = true; }

}  // namespace

CInstance::CInstance(float x_, float y_, int32_t instanceId, int32_t objectIndex_, bool joinLists)
    : CInstanceBase(ValueModel_Settings().structSlotCount, VALUE_UNSET, INSTANCE_FLAG_DRAWN_BY_SEQUENCE),
      createStep(Run_GetStepCounter()),
      objectDef(nullptr),
      nextActive(nullptr) {
    try {
        // objectDef is already null here, so SetObject finds no old list to leave. The id is set
        // only afterwards, and the collector learns of the instance last, once its fields are
        // filled.
        SetObject(objectIndex_, joinLists);
        x = xstart = xprevious = x_;
        y = ystart = yprevious = y_;
        id = instanceId;
        ManagedObject_Register(this, OBJECT_KIND_INSTANCE);
    } catch (...) {
        // A constructor that throws (memory ran out while joining the object's lists) runs no
        // destructor: whatever this instance joined would keep it after its memory is gone.
        Unlink();
        throw;
    }
}

CInstance* CInstance::Create(float x, float y, int32_t instanceId, int32_t objectIndex, bool joinLists) {
    return new CInstance(x, y, instanceId, objectIndex, joinLists);
}

// Once the delegated constructor returns, the instance counts as constructed. If RegisterId or
// ObjectContainer_Add then throws, the destructor does run and Unlink takes the instance out
// again.
CInstance::CInstance(int32_t instanceId, int32_t objectIndex_) : CInstance(0.0f, 0.0f, instanceId, objectIndex_, true) {
    RegisterId();
    ObjectContainer_Add(this);
}

CInstance::~CInstance() {
    Unlink();
    DropSkeletons(true, true);
}

void CInstance::Unlink() {
    // The entry is removed only when it is this instance's own. A copy carries its source's id
    // until it gets a new one, and an instance may never have been registered; neither may take
    // out another's entry.
    if (g_InstanceRegistry.Find(id) == this) g_InstanceRegistry.Remove(id);
    // The engine's waiting lists must never keep a pointer to a dead instance.
    Run_RemoveFromPendingLists(this);
    if (physicsObject != nullptr) {
        Object_Room().DestroyPhysicsBody(this);
    }
    CollisionTree_RemoveInstance(this);
    Object_Room().RemoveFromLayers(this);
    // Unlink can run twice on one instance, so the pointer is cleared after the delete and the
    // second pass deletes null, which does nothing.
    delete pathState;
    pathState = nullptr;
    // Lists joined under a pending object change are the old object's.
    if (prevObject != nullptr) {
        prevObject->RemoveInstance(this);
        prevObject = nullptr;
    } else if (objectDef != nullptr) {
        objectDef->RemoveInstance(this);
    }
    objectDef = nullptr;
    sequenceInstance = nullptr;
}

bool CInstance::Mark(uint32_t* liveBits, int liveBitCount) {
    // When the base class answers false, marking ends here and the sequence is not queued from
    // this instance.
    if (!CManagedObject::Mark(liveBits, liveBitCount)) return false;
    // The sequence that drives the instance lives as long as the instance.
    if (sequenceInstance != nullptr) GC_QueueForMark(sequenceInstance, false);
    return true;
}

void CInstance::ReleaseWeakRefs() {
    Unlink();
    CManagedObject::ReleaseWeakRefs();
}

void CInstance::Free(bool keepMap) {
    // The lists are left while the variables still exist; FreeProperties and the delete come
    // after. The instance must have been made with new, and the caller's pointer is dead on
    // return.
    ReleaseWeakRefs();
    FreeProperties(keepMap, nullptr);
    delete this;
}

void CInstance::FreeDeferred(bool keepMap, DecRefList* list) {
    // ReleaseWeakRefs is not called on this path; the destructor's Unlink takes the instance off
    // the lists.
    FreeProperties(keepMap, list);
    delete this;
}

void CInstance::SetObject(int32_t index, bool joinLists) {
    // -1 stays -1: stored as 0 it would name object 0 and make dispatch run object 0's events
    // on an instance that has no object.
    objectIndex = index;
    // The old list is left before the new index is looked up, so an index that names no object
    // leaves the instance in no object's list.
    if (objectDef != nullptr) {
        objectDef->RemoveInstance(this);
        objectDef = nullptr;
    }
    CObjectDef* d = ObjectDef_Find(index);
    if (d == nullptr) return;
    objectDef = d;
    if (joinLists) d->AddInstance(this);
    maskIndex = d->mask;
    depth = static_cast<float>(d->depth);
    // Read before TakeSolid overwrites the bit. It matters for an instance that stops being solid:
    // in CollisionTreeMode its entry stays in the tree, and the last line of this method queues it
    // for a refresh.
    const bool wasSolid = (instanceFlags & INSTANCE_FLAG_SOLID) != 0;
    TakeSolid(this, d);
    SetFlag(instanceFlags, INSTANCE_FLAG_VISIBLE, (d->flags & OBJECT_FLAG_VISIBLE) != 0);
    SetFlag(instanceFlags, INSTANCE_FLAG_PERSISTENT, (d->flags & OBJECT_FLAG_PERSISTENT) != 0);
    SetSpriteIndex(d->sprite);
    SetFlag(instanceFlags, INSTANCE_FLAG_MANAGED, (d->flags & OBJECT_FLAG_MANAGED) != 0);
    instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    if ((d->flags & (OBJECT_FLAG_COLLISION_EVENTS | OBJECT_FLAG_INDEXED)) != 0 || wasSolid) MarkCollisionDirty();
}

// Unlike SetObject, this leaves depth and the managed flag as they were.
void CInstance::ChangeObject(int32_t index) {
    InstanceList_AddUnique(Instance_Pending().objectChanges, this);
    instanceFlags |= INSTANCE_FLAG_OBJECT_CHANGE_PENDING;
    // Only the first change of a series is remembered. Going from A to B and then to C before the
    // lists are updated keeps prevObject at A, so ChangeObjectLists leaves A's list and joins C's;
    // B's list is never touched.
    if (prevObject == nullptr) prevObject = objectDef;
    objectIndex = index;
    CObjectDef* d = ObjectDef_Find(index);
    // Set before TakeSolid, which reads objectDef when it decides whether the tree entry stays.
    objectDef = d;
    // The change is still pending here: ChangeObjectLists will leave the old lists and join none.
    if (d == nullptr) return;
    maskIndex = d->mask;
    TakeSolid(this, d);
    SetFlag(instanceFlags, INSTANCE_FLAG_VISIBLE, (d->flags & OBJECT_FLAG_VISIBLE) != 0);
    SetFlag(instanceFlags, INSTANCE_FLAG_PERSISTENT, (d->flags & OBJECT_FLAG_PERSISTENT) != 0);
    SetSpriteIndex(d->sprite);
    RecreatePhysicsObject();
    instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    MarkCollisionDirty();
}

void CInstance::ChangeObjectLists() {
    if (prevObject != nullptr) {
        prevObject->RemoveInstance(this);
        prevObject = nullptr;
    }
    // The flag goes in the same step as the list change. Command_InstanceNumber skips flagged
    // instances when it walks an object's list, so a flag left behind would keep this one out of
    // that count.
    instanceFlags &= ~INSTANCE_FLAG_OBJECT_CHANGE_PENDING;
    if (objectDef != nullptr) objectDef->AddInstance(this);
}

void CInstance::CopyFrom(const CInstance* src, bool joinLists) {
    if (src == nullptr || src == this) return;
    if (objectDef != nullptr) {
        objectDef->RemoveInstance(this);
        objectDef = nullptr;
    }
    skeletonFrameCount = 0;
    // The id table is not touched, so a look-up of this id still finds what it found before the
    // copy.
    id = src->id;
    spriteIndex = src->spriteIndex;
    sequencePos = src->sequencePos;
    lastSequencePos = src->lastSequencePos;
    sequenceDir = src->sequenceDir;
    imageIndex = src->imageIndex;
    imageSpeed = src->imageSpeed;
    frameCarry = src->frameCarry;
    imageXScale = src->imageXScale;
    imageYScale = src->imageYScale;
    imageAngle = src->imageAngle;
    imageAlpha = src->imageAlpha;
    imageBlend = src->imageBlend;
    maskIndex = src->maskIndex;
    depth = src->depth;
    x = src->x;
    y = src->y;
    xstart = src->xstart;
    ystart = src->ystart;
    xprevious = src->xprevious;
    yprevious = src->yprevious;
    direction = src->direction;
    speed = src->speed;
    friction = src->friction;
    gravityDirection = src->gravityDirection;
    gravity = src->gravity;
    hspeed = src->hspeed;
    vspeed = src->vspeed;
    bboxLeft = src->bboxLeft;
    bboxTop = src->bboxTop;
    bboxRight = src->bboxRight;
    bboxBottom = src->bboxBottom;
    objectIndex = src->objectIndex;
    objectDef = src->objectDef;
    if (joinLists && objectDef != nullptr) objectDef->AddInstance(this);
    for (int32_t a = 0; a < INSTANCE_ALARM_COUNT; ++a) alarm[a] = src->alarm[a];
    CopyVariablesFrom(src);
    // The whole flags word is taken, so the out-of-date mark of the box comes along with the box
    // copied above.
    instanceFlags = src->instanceFlags;
    // The old record is dropped so that EnsurePathState makes a fresh one: pathXStart and
    // pathYStart then start at 0 and not at values left from an earlier path. A source without a
    // record leaves the copy without one too.
    delete pathState;
    pathState = nullptr;
    if (src->pathState != nullptr) {
        // The path origin is the copy's own: it is set when the copy starts a path.
        const InstancePathState& p = *src->pathState;
        InstancePathState* q = EnsurePathState();
        q->pathIndex = p.pathIndex;
        q->pathPosition = p.pathPosition;
        q->pathSpeed = p.pathSpeed;
        q->pathScale = p.pathScale;
        q->pathOrientation = p.pathOrientation;
        q->pathEndAction = p.pathEndAction;
        q->pathPositionPrevious = p.pathPositionPrevious;
        q->timelineIndex = p.timelineIndex;
        q->timelinePositionPrevious = p.timelinePositionPrevious;
        q->timelinePosition = p.timelinePosition;
        q->timelineSpeed = p.timelineSpeed;
    }
    creationCode = src->creationCode;
    preCreateCode = src->preCreateCode;
    CopySkeletonsFrom(src);
    layerId = src->layerId;
}

// Variables live in two stores, the slot array indexed by variable id and the property map keyed
// by it, and both are walked. Nothing is cleared first: a variable that only the copy has keeps
// its value.
void CInstance::CopyVariablesFrom(const CInstance* src) {
    auto copyCell = [this](int32_t slotId, const RValue* value) {
        // Skipping unset cells avoids adding a cell to the copy for a variable the source never
        // set.
        if (value == nullptr || (value->kind & RVALUE_KIND_MASK) == VALUE_UNSET) return;
        RValue* cell = FindOrAddSlot(slotId);
        if (cell == nullptr) return;
        RValue_Assign(cell, value);
        // The collector has to be told that this instance now refers to the object.
        if ((value->kind & RVALUE_KIND_MASK) == VALUE_OBJECT && value->obj != nullptr) GC_WriteBarrier(this, value->obj);
    };
    if (src->slots != nullptr)
        for (uint32_t i = 0; i < src->slotCapacity; ++i) copyCell(static_cast<int32_t>(i), &src->slots[i]);
    if (src->properties != nullptr) {
        const PropertyMap& map = *src->properties;
        for (int s = 0; s < map.Capacity(); ++s)
            if (map.IsOccupied(s)) copyCell(map.KeyAt(s), map.ValueAt(s));
    }
}

void CInstance::RegisterId() { g_InstanceRegistry.Insert(id, this); }

void CInstance::UnregisterId() { g_InstanceRegistry.Remove(id); }

void CInstance::SetId(int32_t newId, bool reRegister) {
    // The old entry must go before id changes, because UnregisterId works from the current id. It
    // does not check whose entry that is, so reRegister suits only an instance that is itself in
    // the table. Right after CopyFrom the id is still the source's.
    if (reRegister) UnregisterId();
    id = newId;
    if (reRegister) RegisterId();
}

void CInstance::Deactivate() {
    const uint32_t before = instanceFlags;
    // INSTANCE_FLAG_IN_INACTIVE_LIST tells where the instance is now, INSTANCE_FLAG_DEACTIVATED
    // where it should be. If Activate follows before the move, it clears the second bit and queues
    // nothing more, as the instance never left the active list.
    if ((instanceFlags & INSTANCE_FLAG_IN_INACTIVE_LIST) == 0) PendingActivation_Add(this);
    instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
    if (instanceFlags != before) ActivationChanged();
}

void CInstance::Activate() {
    const uint32_t before = instanceFlags;
    if ((instanceFlags & INSTANCE_FLAG_IN_INACTIVE_LIST) != 0) PendingActivation_Add(this);
    if ((instanceFlags & INSTANCE_FLAG_DEACTIVATED) != 0) MarkCollisionDirty();
    instanceFlags &= ~INSTANCE_FLAG_DEACTIVATED;
    if (instanceFlags != before) ActivationChanged();
}

// Changes only the bit and queues no move between the lists, unlike Activate and Deactivate.
void CInstance::SetDeactivated(bool on) {
    const uint32_t before = instanceFlags;
    if (on) {
        instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
    } else {
        if ((instanceFlags & INSTANCE_FLAG_DEACTIVATED) != 0) MarkCollisionDirty();
        instanceFlags &= ~INSTANCE_FLAG_DEACTIVATED;
    }
    if (instanceFlags != before) ActivationChanged();
}

void CInstance::SetPrecise(bool on) { SetFlag(instanceFlags, INSTANCE_FLAG_PRECISE, on); }

void CInstance::SetManaged(bool on) { SetFlag(instanceFlags, INSTANCE_FLAG_MANAGED, on); }

CInstance* Instance_Find(int32_t instanceId) {
    if (instanceId < 0) return nullptr;
    CManagedObject* o = g_InstanceRegistry.Find(instanceId);
    // The table hands out managed objects, so the kind is tested before the cast.
    return (o != nullptr && o->kind == OBJECT_KIND_INSTANCE) ? static_cast<CInstance*>(o) : nullptr;
}

bool CollisionTreeMode = false;
std::vector<CInstance*> CollisionDirtyInstances;

namespace {
constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

// Computed motion values this close to an integer are taken as that integer, so that a
// direction of 90 gives an hspeed of exactly 0.
double Snap(double v) {
    const double n = std::nearbyint(v);
    // For example 2.99995 becomes 3, while 2.9998 stays. Tiny values vanish as well: a speed of
    // 0.00005 turns into 0.
    return std::fabs(v - n) < 1e-4 ? n : v;
}
}  // namespace

void CInstance::SetPosition(float newX, float newY) {
    if (newX == x && newY == y) return;
    x = newX;
    y = newY;
    instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    MarkCollisionDirty();
}

void CInstance::UpdateDirectionSpeed() {
    double d;
    if (hspeed != 0.0f) {
        d = std::atan2(static_cast<double>(vspeed), static_cast<double>(hspeed)) / kDegToRad;
        // Directions run counter-clockwise while y grows downwards, so the sign is turned. With
        // hspeed 3 and vspeed -3 atan2 gives -45 and the direction is 45; with vspeed 3 it gives
        // 45 and the direction is 315.
        d = d <= 0.0 ? -d : 360.0 - d;
    } else {
        // With both speeds 0 the direction becomes 0; the earlier direction is not kept.
        d = vspeed > 0.0f ? 270.0 : (vspeed < 0.0f ? 90.0 : 0.0);
    }
    // The remainder is taken after snapping: 359.99995 snaps to 360 and then wraps to 0, so the
    // result stays below 360.
    direction = static_cast<float>(std::fmod(Snap(d), 360.0));
    speed = static_cast<float>(Snap(std::sqrt(static_cast<double>(hspeed) * hspeed + static_cast<double>(vspeed) * vspeed)));
    instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    MarkCollisionDirty();
}

void CInstance::UpdateHVSpeed() {
    const double r = static_cast<double>(direction) * kDegToRad;
    hspeed = static_cast<float>(Snap(static_cast<double>(speed) * std::cos(r)));
    // Upward motion is negative: direction 90 with speed 5 gives hspeed 0 and vspeed -5.
    vspeed = static_cast<float>(Snap(-static_cast<double>(speed) * std::sin(r)));
    instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    MarkCollisionDirty();
}

void CInstance::MarkCollisionDirty() {
    const bool collides = (instanceFlags & INSTANCE_FLAG_SOLID) != 0 ||
                          (objectDef != nullptr && (objectDef->flags & (OBJECT_FLAG_COLLISION_EVENTS | OBJECT_FLAG_INDEXED)) != 0);
    if (!collides && !CollisionTreeMode) return;
    // The remembered position makes the membership test constant-time; it is checked against
    // the list, which others may have emptied meanwhile.
    if (!InRefreshList()) {
        // Taken before the push, so the size is the new entry's index: with three entries listed,
        // this one gets 3.
        refreshIndex = static_cast<int32_t>(CollisionDirtyInstances.size());
        CollisionDirtyInstances.push_back(this);
    }
    LinkCollisionEventList();
}

bool CInstance::InRefreshList() const {
    // A stale index fails one of the tests. With refreshIndex 3 and a list emptied and refilled by
    // two others, 3 is past the end; refilled by five others, entry 3 is someone else.
    return refreshIndex >= 0 && static_cast<size_t>(refreshIndex) < CollisionDirtyInstances.size() &&
           CollisionDirtyInstances[static_cast<size_t>(refreshIndex)] == this;
}

void CInstance::RefreshPlainDrawFlag() {
    // The comparisons are exact, so an angle of 360 does not count as plain.
    if (imageXScale == 1.0f && imageYScale == 1.0f && imageAngle == 0.0f && imageBlend == 0xFFFFFF && imageAlpha == 1.0f)
        instanceFlags |= INSTANCE_FLAG_PLAIN_DRAW;
    else
        instanceFlags &= ~INSTANCE_FLAG_PLAIN_DRAW;
}

InstancePathState* CInstance::EnsurePathState() {
    // The instance owns the record. Unlink and CopyFrom delete it, so a pointer returned here must
    // not be kept across either.
    if (pathState == nullptr) pathState = new InstancePathState();
    return pathState;
}

void CInstance::SetPathPosition(float value) {
    EnsurePathState()->pathPosition = std::clamp(value, 0.0f, 1.0f);
}

void CInstance::SetPathPositionPrevious(float value) {
    EnsurePathState()->pathPositionPrevious = std::clamp(value, 0.0f, 1.0f);
}
