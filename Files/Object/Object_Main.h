// The table of object definitions, the instance lists that the rest of the runner walks, and the
// iteration over the instances that a target number names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CInstance;
class CManagedObject;

// Object definition flags.
constexpr uint32_t OBJECT_FLAG_COLLISION_EVENTS = 0x8;
constexpr uint32_t OBJECT_FLAG_INDEXED = 0x20;
constexpr uint32_t OBJECT_FLAG_MANAGED = 0x80;

// One node of an object's instance list; a node without an instance ends a walk.
struct CObjectInstanceNode {
    CObjectInstanceNode* next;
    CInstance* instance;
};

class CObjectDef {
public:
    CObjectDef(int32_t index, const char* name, CObjectDef* parent);
    ~CObjectDef();
    CObjectDef(const CObjectDef&) = delete;
    CObjectDef& operator=(const CObjectDef&) = delete;

    void AddInstance(CInstance* instance);
    void RemoveInstance(CInstance* instance);
    // This definition is the object index or has it among its ancestors.
    bool IsOrDescendsFrom(int32_t objectIndex) const;

    const char* name;  // not owned
    int32_t index;
    CObjectDef* parent;
    CObjectInstanceNode* instances;
    uint32_t flags;
};

// The object's name; "<undefined>" when the index names no object.
const char* Object_GetName(int32_t objectIndex);
// The definition of the object index, or null.
CObjectDef* ObjectDef_Find(int32_t objectIndex);
// Enters a definition under its index (replacing none: an index already taken is refused, false).
bool ObjectDef_Add(CObjectDef* definition);
// Forgets every definition (they belong to whoever made them).
void ObjectDef_Clear();

// The current room's active instances: the first one, then each instance's next link. `present`
// is false while no room is current.
struct ActiveInstanceList {
    bool present;
    CInstance* first;
};
extern ActiveInstanceList g_ActiveInstances;

// Instances waiting during the step: those whose object was changed (not yet in their new
// object's list) and those activated (not yet in the active list).
extern std::vector<CInstance*> PendingObjectChangeList;
extern std::vector<CInstance*> PendingActivationList;

// Target numbers of variable access and "with".
constexpr int32_t TARGET_SELF = -1;
constexpr int32_t TARGET_OTHER = -2;
constexpr int32_t TARGET_ALL = -3;
constexpr int32_t TARGET_NOONE = -4;
constexpr int32_t TARGET_GLOBAL = -5;

// The objects a target names, given the current self and other: -1 self, -2 other, -3 the live
// instances of the room's active list, an instance id (100000 and above; removed ones are
// skipped, deactivated ones found), an object index (the live instances of the object and of
// its descendants). Self and other may be any managed object, not only instances. The set is
// taken when the walk begins, so the walk may change instance lists safely.
class InstanceIterator {
public:
    void Begin(int32_t target, CManagedObject* self, CManagedObject* other);
    // The current object, or null when the walk names none (any more).
    CManagedObject* Current() const { return m_position < m_found.size() ? m_found[m_position] : nullptr; }
    void Next() { ++m_position; }

private:
    std::vector<CManagedObject*> m_found;
    size_t m_position = 0;
};
