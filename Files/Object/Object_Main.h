// The object table and definitions (Object_Class.h), the instance lists that the rest of the
// runner walks, and the iteration over the instances that a target number names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Files/Object/Object_Class.h"
#include "Files/Variable/Interpreter/Variable_Targets.h"

class CInstance;
struct CLayer;
class CManagedObject;
class CRoom;
struct PhysicsObjectSettings;

// The room being run as its instances reach it: its lists and persistence, the layers instances
// are made on and leave, and its physics world. The room area hands its access down with its
// first room (no room can be run before one exists); until then there is no room.
class InstanceRoomAccess {
public:
    // The room being run; null outside a room.
    virtual CRoom* Current() { return nullptr; }
    virtual bool Persistent() { return false; }
    virtual CInstance* FirstActive() { return nullptr; }
    virtual CInstance* FirstInactive() { return nullptr; }
    // A new instance of the object in the room being run: at the object's depth, at a depth, or on
    // a layer; null when none was made.
    virtual CInstance* Create(float, float, int32_t) { return nullptr; }
    virtual CInstance* CreateAtDepth(float, float, int32_t, int32_t) { return nullptr; }
    virtual CInstance* CreateOnLayer(float, float, CLayer*, int32_t) { return nullptr; }
    // A layer of the room being run by id, or the first whose name equals the text ignoring case.
    virtual CLayer* FindLayer(int32_t) { return nullptr; }
    virtual CLayer* FindLayerNamed(const char*) { return nullptr; }
    // The instance leaves the layers of the room being run.
    virtual void RemoveFromLayers(CInstance*) {}
    // While activations wait, the instance leaves whichever list of the room being run holds it
    // (its flag and the lists may disagree then), and the object container with it.
    virtual void LeaveWaitingLists(CInstance*) {}
    // Whether the room has a physics world, and its pixels-to-metres scale.
    virtual bool PhysicsWorld(const CRoom*, float*) { return false; }
    // The body the object's physics settings describe, made in the room's world (the instance's
    // physics object is set when one was made).
    virtual void CreatePhysicsBody(CRoom*, CInstance*, const PhysicsObjectSettings&, float, float) {}
    // Destroys the instance's physics object (in the world that holds its body) and clears it.
    virtual void DestroyPhysicsBody(CInstance*) {}

protected:
    // Never deleted through the instances; an access lives as long as the program.
    ~InstanceRoomAccess() = default;
};
void Object_SetRoomAccess(InstanceRoomAccess* access);
InstanceRoomAccess& Object_Room();

// The current room's active instances: the first one, then each instance's next link. `present`
// is false while no room is current.
struct ActiveInstanceList {
    bool present;
    CInstance* first;
};
extern ActiveInstanceList g_ActiveInstances;

// What the step leaves for the room's passes between phases. Each instance is in a list at most
// once.
struct InstancesPending {
    // Instances whose object was changed (not yet in their new object's list) and those whose
    // activation changed (not yet moved between the room's lists).
    std::vector<CInstance*> objectChanges;
    std::vector<CInstance*> activations;
    // Instances whose depth changed since the layers were last sorted.
    std::vector<CInstance*> depthChanges;
    // Instances marked removed: the room's removal pass reads the count.
    int32_t markedCount = 0;
    // Raised whenever an instance's activation changes.
    bool activeListsChanged = false;
};
InstancesPending& Instance_Pending();
// Appends unless present.
void InstanceList_AddUnique(std::vector<CInstance*>& list, CInstance* instance);
// The activation list's own add and remove: the instance remembers its place, so that a
// room-wide (de)activation does not search the list once per instance. Removal keeps the order
// of the rest.
void PendingActivation_Add(CInstance* instance);
void PendingActivation_Remove(CInstance* instance);
// The same for the list of instances whose depth changed.
void DepthChange_Add(CInstance* instance);
void DepthChange_Remove(CInstance* instance);
// Removes it keeping the order of the rest.
void InstanceList_Remove(std::vector<CInstance*>& list, CInstance* instance);
// Takes the instance out of every pending list (and, while activations wait, out of the current
// room's lists); its instance is going away.
void Run_RemoveFromPendingLists(CInstance* instance);

// The objects a target names, given the current self and other: -1 self, -2 other, -5 the
// global scope, -3 the room's active list, an instance id (100000 and above), or an object index
// (any other value): the instances of the object and its descendants, then those whose object
// changed to it this step, then those activated this step, then (on request) the room's
// deactivated ones. Self and other may be any managed object. The walk reads lists in place and
// relies on membership changes being queued; it tests no flags: callers skip the instances they
// must not see (most skip INSTANCE_FLAGS_NOT_LIVE).
class InstanceIterator {
public:
    void Begin(int32_t target, CManagedObject* self, CManagedObject* other, bool includeDeactivated = false);
    // The current object, or null when the walk has ended.
    CManagedObject* Current();
    void Next();

private:
    bool Matches(const CInstance* instance) const;

    CObjectInstanceNode* m_pNode = nullptr;
    CInstance* m_pActive = nullptr;
    CInstance* m_pInactive = nullptr;
    CObjectDef* m_pObject = nullptr;
    CManagedObject* m_pSingle = nullptr;
    int32_t m_target = 0;
    int32_t m_phase = 4;
    size_t m_index = 0;
    bool m_includeDeactivated = false;
};

// The game-preparation step of the objects: logs "Preparing %d objects:" with the object count
// (the caller announces the step itself).
void Object_Prepare();

// The interpreter's view of the instances (Variable_Targets.h): the room's and the objects'
// lists as this area keeps them. Start-up hands it down (Targets_SetWorld).
IInstanceWorld* Object_InstanceWorld();
