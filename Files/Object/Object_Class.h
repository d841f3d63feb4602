// Object definitions: the templates instances are made of, with their event handlers (own and
// inherited), their parent and children, and the lists of their live instances; the object
// table; the OBJT chunk reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/Hash.h"

class CInstance;
class CCode;
class CManagedObject;
class ChunkView;

// Object definition flags.
constexpr uint32_t OBJECT_FLAG_SOLID = 0x1;
constexpr uint32_t OBJECT_FLAG_VISIBLE = 0x2;
constexpr uint32_t OBJECT_FLAG_PERSISTENT = 0x4;
constexpr uint32_t OBJECT_FLAG_COLLISION_EVENTS = 0x8;
constexpr uint32_t OBJECT_FLAG_TREE_ON_REBUILD = 0x10;  // entered into the collision tree when it is rebuilt
constexpr uint32_t OBJECT_FLAG_INDEXED = 0x20;
constexpr uint32_t OBJECT_FLAG_COLLISIONS_RESOLVED = 0x40;
constexpr uint32_t OBJECT_FLAG_MANAGED = 0x80;
// A collision handler of its own was set on the object (and may still be there): resolving its
// collision events can be skipped only without it.
constexpr uint32_t OBJECT_FLAG_OWN_COLLISIONS = 0x100;
constexpr uint32_t OBJECT_FLAGS_DEFAULT = OBJECT_FLAG_VISIBLE | OBJECT_FLAG_TREE_ON_REBUILD;

// Parent indices at or above this name no object.
constexpr int32_t OBJECT_INDEX_LIMIT = 100000;

// One event handler: its code (null for an event without code) and the object that defined it,
// which inheriting objects share.
class CEvent {
public:
    CEvent(CCode* code_, int32_t objectIndex_) : code(code_), objectIndex(objectIndex_) {}
    // Runs the handler's code on self and other.
    void Execute(CInstance* self, CInstance* other) const;

    CCode* code;
    int32_t objectIndex;
};

// Event key: the type in the high half, the subtype in the low half.
constexpr uint64_t Event_Key(int32_t type, int32_t subtype) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(type)) << 32) | static_cast<uint32_t>(subtype);
}
constexpr int32_t Event_KeyType(uint64_t key) { return static_cast<int32_t>(key >> 32); }
constexpr int32_t Event_KeySubtype(uint64_t key) { return static_cast<int32_t>(static_cast<uint32_t>(key)); }

using EventMap = PlatformHashMap<uint64_t, CEvent*>;

struct ChildHashKey {
    static uint32_t Hash(int32_t key) { return static_cast<uint32_t>(key) * 506952113u + 1u; }
    static bool Equal(int32_t a, int32_t b) { return a == b; }
};
using ObjectChildMap = PlatformHashMap<int32_t, class CObjectDef*, ChildHashKey>;

// One node of an object's instance list; a node without an instance ends a walk.
struct CObjectInstanceNode {
    CObjectInstanceNode* next;
    CObjectInstanceNode* prev;
    CInstance* instance;
};

// A list of instances in the order they joined.
struct ObjectInstanceList {
    CObjectInstanceNode* head = nullptr;
    CObjectInstanceNode* tail = nullptr;
    int32_t count = 0;

    void Add(CInstance* instance);
    // Removes the first node that holds the instance; false when none does.
    bool Remove(CInstance* instance);
    void Clear();
};

class CObjectDef {
public:
    explicit CObjectDef(int32_t index);
    // A definition made by hand (tests, the runner's own objects): name copied, parent linked.
    CObjectDef(int32_t index, const char* name, CObjectDef* parent);
    ~CObjectDef();
    CObjectDef(const CObjectDef&) = delete;
    CObjectDef& operator=(const CObjectDef&) = delete;

    // Reads one OBJT entry at a file offset of the chunk's image. False, with the reason in the
    // load error, when it is damaged.
    bool LoadFromChunk(const ChunkView& chunk, uint32_t entryOffset, int32_t bytecodeVersion);
    // Back to the defaults: no name, no events, no instances, no parent.
    void Clear();
    // Copies a non-empty text; empty or null leaves no name.
    void SetName(const char* text);

    bool HasEvent(int32_t type, int32_t subtype) const { return GetEvent(type, subtype) != nullptr; }
    // Own or inherited handler, or null.
    CEvent* GetEvent(int32_t type, int32_t subtype) const;
    // The handler only when this object defined it.
    CEvent* GetOwnEvent(int32_t type, int32_t subtype) const;
    // Installs a handler under the key, replacing any. The definition owns the handlers that name
    // it as their definer, replaced ones included (others may have inherited them), until it dies.
    void SetEvent(int32_t type, int32_t subtype, CEvent* handler);
    // Drops every handler that another object defined.
    void RemoveInheritedEvents();

    // True when objectIndex is an ancestor (not the object itself).
    bool IsChildOf(int32_t objectIndex) const;
    // This definition is the object index or has it among its ancestors.
    bool IsOrDescendsFrom(int32_t objectIndex) const;

    // The direct list, and the list with descendants of this object and of every ancestor.
    void AddInstance(CInstance* instance);
    void RemoveInstance(CInstance* instance);

    void SetIndexedInTree();
    // Takes the indexed flag when an ancestor takes part in collisions, so that the collision
    // index finds this object's instances too.
    void InheritIndexedFlag();
    void SetHasCollisionEvents() { flags |= OBJECT_FLAG_COLLISION_EVENTS; }
    // Collision handlers of descendants of the other object, then the parent's (once).
    void ResolveCollisionEvents();

    char* name = nullptr;  // owned
    CObjectDef* parent = nullptr;
    ObjectChildMap children;
    EventMap events;
    float* shapePoints = nullptr;  // owned: pointCount (x, y) pairs
    bool physics = false;
    bool sensor = false;
    bool awake = false;
    bool kinematic = false;
    int32_t shape = 0;  // 0 circle, 1 box, 2 polygon
    int32_t group = 0;
    float density = 0.0f;
    float restitution = 0.0f;
    float linearDamping = 0.0f;
    float angularDamping = 0.0f;
    float friction = 0.0f;
    int32_t pointCount = 0;
    ObjectInstanceList directInstances;
    ObjectInstanceList allInstances;  // with the descendants' instances
    // The head of the list with descendants, for walks that only read it.
    CObjectInstanceNode*& instances = allInstances.head;
    uint32_t flags = OBJECT_FLAGS_DEFAULT;
    int32_t sprite = -1;
    int32_t depth = 0;
    int32_t parentIndex = -1;
    int32_t mask = -1;
    int32_t index;

private:
    // Frees the handlers this definition owns and the map (which allocates nothing).
    void ClearEvents();

    std::vector<CEvent*> m_ownHandlers;
};

// --- The object table ---

// The object's name; "<undefined>" when the index names no object.
const char* Object_GetName(int32_t objectIndex);
// The definition of the object index, or null.
CObjectDef* ObjectDef_Find(int32_t objectIndex);
bool Object_Exists(int32_t objectIndex);
// The index of the first definition (in table order) of exactly that name, -1 when none.
int32_t Object_FindByName(const char* name);
// Object count: one past the highest index the game uses (the internal object included).
int32_t Object_Count();
// The indices of every object except the runner's internal ones.
void Object_ListIndices(std::vector<int32_t>* out);
// Enters a definition under its index (an index already taken is refused, false). The table
// does not own definitions entered this way.
bool ObjectDef_Add(CObjectDef* definition);
// Enters a definition that the table owns from then on; false (and nothing owned) when its
// index is taken.
bool Object_AdoptDefinition(CObjectDef* definition);
// Forgets every definition (the table's own are freed).
void ObjectDef_Clear();
// Raises the object count to n (indices without an object count too).
void Object_SetCount(int32_t n);

// Makes the empty table.
void Object_InitTable();
// Appends the runner's internal object at the next index and returns the index.
int32_t Object_AddInternal();
void Object_RemoveInternal();
int32_t Object_GetInternalIndex();
// Removes one definition from the table and frees it.
void Object_Delete(int32_t objectIndex);
// Empties both instance lists of every definition.
void Object_ClearInstanceLists();
// Frees every definition the table owns and empties it.
void Object_FreeAll();

// Some object of the table is managed (the reader marks it; emptying the table clears it).
bool Object_AnyManaged();
void Object_SetAnyManaged(bool any);

// The OBJT reader and its registration with the data pass.
bool OBJT_Load(const ChunkView& chunk);
void Object_RegisterChunkReader();
// Links parents, copies inherited handlers and resolves collision handlers of every object.
void Object_LinkAndInherit();
