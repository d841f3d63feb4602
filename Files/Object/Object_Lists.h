// Per-event object lists: for each event type and subtype, the objects (ascending indices) whose
// event map holds a handler for it, own or inherited, so that a frame phase walks only the
// objects that handle its event. Built at every game start; also the collision pair set.
#pragma once

#include <utility>
#include <vector>

#include <cstdint>

constexpr int32_t EVENT_LIST_TYPE_COUNT = 15;
constexpr int32_t EVENT_LIST_SUBTYPE_COUNT = 256;

struct EventObjectList {
    int32_t capacity = 0;
    int32_t* objects = nullptr;
};
// The lists and their counts, indexed [type][subtype].
extern EventObjectList g_EventObjectLists[EVENT_LIST_TYPE_COUNT][EVENT_LIST_SUBTYPE_COUNT];
extern int32_t g_EventObjectCounts[EVENT_LIST_TYPE_COUNT][EVENT_LIST_SUBTYPE_COUNT];

// The objects handling (type, subtype): count and indices; 0 and null outside the table.
inline int32_t Object_EventListCount(int32_t type, int32_t subtype) {
    if (type < 0 || type >= EVENT_LIST_TYPE_COUNT || subtype < 0 || subtype >= EVENT_LIST_SUBTYPE_COUNT) return 0;
    return g_EventObjectCounts[type][subtype];
}
inline const int32_t* Object_EventListObjects(int32_t type, int32_t subtype) {
    if (type < 0 || type >= EVENT_LIST_TYPE_COUNT || subtype < 0 || subtype >= EVENT_LIST_SUBTYPE_COUNT) return nullptr;
    return g_EventObjectLists[type][subtype].objects;
}

// Builds every list, then the collision pairs.
void Object_BuildEventLists();
// Rebuilds the lists of one type for subtypes 0..lastSubtype.
void Object_BuildEventRow(int32_t type, int32_t lastSubtype);
// Flags both objects of every collision handler and, when some object has physics or is
// managed (or the game asks for it), records the pairs.
void Object_CreateCollisionPairs();
// The pair set: (larger index << 32) | smaller index per pair of objects joined by a collision
// handler in either direction.
bool Object_HasCollisionPair(int32_t a, int32_t b);
int32_t Object_CollisionPairCount();
// Whether some object (as the lists were last built) handles a collision event at all.
bool Object_AnyCollisionHandler();
// The pairs in the set's iteration order, each as (smaller index, larger index).
std::vector<std::pair<int32_t, int32_t>> Object_CollisionPairs();
// Frees the lists and the pair set (teardown).
void Object_FreeEventLists();
