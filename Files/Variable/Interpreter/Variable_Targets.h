// What target numbers name: self, other, all, global, an object index or an instance id. The
// instances belong to the world, a floor up: this floor reads them through the base class that
// the world's instances derive from, and walks their lists through the view that the world hands
// down at start-up (Targets_SetWorld). Main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/Values/Code_Object.h"

class CInstance;
class IdHashTable;

// Target numbers of variable access and "with".
constexpr int32_t TARGET_SELF = -1;
constexpr int32_t TARGET_OTHER = -2;
constexpr int32_t TARGET_ALL = -3;
constexpr int32_t TARGET_NOONE = -4;
constexpr int32_t TARGET_GLOBAL = -5;

// Instance ids start here; smaller numbers name objects.
constexpr int32_t INSTANCE_ID_BASE = 100000;

// The instance flags that decide what look-ups see; the world owns the others.
constexpr uint32_t INSTANCE_FLAG_REMOVED = 0x1;
constexpr uint32_t INSTANCE_FLAG_DEACTIVATED = 0x2;
constexpr uint32_t INSTANCE_FLAG_TIMED_REMOVAL = 0x100000;
// Of a managed object: the world a rollback game saves and restores (Variable_Managed.h).
constexpr uint32_t INSTANCE_FLAG_MANAGED = 0x200000;
// Instances with any of these are not live: event passes and most queries skip them.
constexpr uint32_t INSTANCE_FLAGS_NOT_LIVE = INSTANCE_FLAG_REMOVED | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_TIMED_REMOVAL;

// What the interpreter reads of an instance. The world's CInstance derives from it and from
// nothing else, so the managed object, this base and the CInstance of one instance share their
// address (AsWorldInstance relies on it).
class CInstanceBase : public CManagedObject {
public:
    CInstanceBase(int slotCount, int defaultSlotKind, uint32_t flags)
        : CManagedObject(slotCount, defaultSlotKind), id(0), objectIndex(-1), instanceFlags(flags) {}

    // Not removed, deactivated or waiting for a timed removal: what lookups by object and "all" want.
    bool IsLive() const { return (instanceFlags & INSTANCE_FLAGS_NOT_LIVE) == 0; }
    // Not removed (deactivated instances count): what lookups by id want.
    bool IsPresent() const { return (instanceFlags & (INSTANCE_FLAG_REMOVED | INSTANCE_FLAG_TIMED_REMOVAL)) == 0; }

    int32_t id;
    int32_t objectIndex;
    uint32_t instanceFlags;
};

// A managed object of kind OBJECT_KIND_INSTANCE as the instance it is.
inline CInstanceBase* AsInstance(CManagedObject* object) { return static_cast<CInstanceBase*>(object); }
inline const CInstanceBase* AsInstance(const CManagedObject* object) { return static_cast<const CInstanceBase*>(object); }
// The instance of the running code as the world's type, which the built-ins' getters, setters and
// functions take.
inline CInstance* AsWorldInstance(CManagedObject* object) { return reinterpret_cast<CInstance*>(object); }

// The lists of an object's instances that a walk takes, in this order.
enum ObjectWalk : uint32_t {
    OBJECT_WALK_OWN = 0x1,          // the object's own list: its live instances
    OBJECT_WALK_CHANGES = 0x2,      // instances whose object changed this step, not yet in its lists
    OBJECT_WALK_ACTIVATIONS = 0x4,  // instances whose activation changed this step
    // With either pending list: only its live instances (else any, live or not).
    OBJECT_WALK_PENDING_LIVE = 0x8,
    OBJECT_WALK_ALL_LIVE = OBJECT_WALK_OWN | OBJECT_WALK_CHANGES | OBJECT_WALK_ACTIVATIONS | OBJECT_WALK_PENDING_LIVE,
};
// Called for each instance a walk meets (`pending`: from a pending list); false ends the walk.
using InstanceVisitor = bool (*)(void* user, CManagedObject* instance, bool pending);

// The world's instances as the interpreter walks them. Start-up hands the world's own view down;
// tests may hand a fake (and hand the previous one back).
class IInstanceWorld {
public:
    // The instance registered under that id, removed and deactivated ones included; null for
    // none.
    virtual CInstanceBase* Find(int32_t id) = 0;
    // The name of the object of that index; null when no object has it.
    virtual const char* ObjectName(int32_t objectIndex) = 0;
    // Whether a room is current, so that "all" names its active list.
    virtual bool RoomPresent() = 0;
    // The live instances of the current room's active list, in list order.
    virtual void VisitActive(InstanceVisitor visit, void* user) = 0;
    // False, visiting nothing, when no object has that index. Otherwise the lists `walk` names:
    // the pending ones give the instances whose object is the object or descends from it.
    virtual bool VisitObject(int32_t objectIndex, uint32_t walk, InstanceVisitor visit, void* user) = 0;
    // The first object a target number names for that self and other, as "with" would take them
    // in order (an object's instances, then its descendants', then the pending ones); with
    // `presentOnly`, instances that are removed or waiting for removal are passed over. Null
    // when there is none.
    virtual CManagedObject* FirstOfTarget(int32_t target, CManagedObject* self, CManagedObject* other,
                                          bool presentOnly) = 0;

    // The registry that Find looks ids up in, when Find is that look-up and nothing more (the
    // instance entered under the id, or none): Targets_Find then reads it without the call. Null
    // for a world that finds its instances its own way.
    const IdHashTable* Registry() const { return m_registry; }

protected:
    explicit IInstanceWorld(const IdHashTable* registry = nullptr) : m_registry(registry) {}
    ~IInstanceWorld() = default;

private:
    const IdHashTable* m_registry;
};

// Hands the world down (null: a world without rooms, objects or instances). Returns the one it
// replaces.
IInstanceWorld* Targets_SetWorld(IInstanceWorld* world);
IInstanceWorld& Targets_World();
// Targets_World().Find(id), in one step when the world hands its registry down.
CInstanceBase* Targets_Find(int32_t id);

// The first live instance of an object: its own list, then the pending object changes and
// activations of it or its descendants. Null when there is none.
CInstanceBase* Targets_FirstLiveOfObject(int32_t objectIndex);
// The object's name for messages: "<undefined>" when no object has that index or it has no name.
const char* Targets_ObjectName(int32_t objectIndex);
