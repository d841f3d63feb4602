#include "Files/Object/Object_Lists.h"

#include "Files/Base/Console.h"
#include "Files/Object/Object_Class.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Support/Base/Support_Time.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

EventObjectList g_EventObjectLists[EVENT_LIST_TYPE_COUNT][EVENT_LIST_SUBTYPE_COUNT];
int32_t g_EventObjectCounts[EVENT_LIST_TYPE_COUNT][EVENT_LIST_SUBTYPE_COUNT];

namespace {

PlatformHashMap<uint64_t, uint8_t> s_collisionPairs;

void Append(int32_t type, int32_t subtype, int32_t objectIndex) {
    EventObjectList& list = g_EventObjectLists[type][subtype];
    int32_t& count = g_EventObjectCounts[type][subtype];
    if (count >= list.capacity) {
        list.capacity += 5;
        list.objects = static_cast<int32_t*>(MemoryManager::ReAlloc(list.objects, sizeof(int32_t) * static_cast<size_t>(list.capacity)));
    }
    list.objects[count++] = objectIndex;
}

void ClearRow(int32_t type) {
    for (int32_t s = 0; s < EVENT_LIST_SUBTYPE_COUNT; ++s) g_EventObjectCounts[type][s] = 0;
}

void BuildOne(int32_t type, int32_t subtype) {
    const int32_t objects = Object_Count();
    for (int32_t i = 0; i < objects; ++i) {
        const CObjectDef* d = ObjectDef_Find(i);
        if (d == nullptr) continue;
        const CEvent* e = d->GetEvent(type, subtype);
        // An alarm without code still counts down and fires.
        if (e != nullptr && (e->code != nullptr || type == 2)) Append(type, subtype, i);
    }
}

uint64_t PairKey(int32_t a, int32_t b) {
    const int32_t hi = a > b ? a : b, lo = a > b ? b : a;
    return (static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32) | static_cast<uint32_t>(lo);
}

constexpr uint64_t kFeatureCollisionPairs = uint64_t{1} << 57;

}  // namespace

void Object_BuildEventRow(int32_t type, int32_t lastSubtype) {
    if (type < 0 || type >= EVENT_LIST_TYPE_COUNT) return;
    ClearRow(type);
    if (lastSubtype >= EVENT_LIST_SUBTYPE_COUNT) lastSubtype = EVENT_LIST_SUBTYPE_COUNT - 1;
    for (int32_t s = 0; s <= lastSubtype; ++s) BuildOne(type, s);
}

void Object_BuildEventLists() {
    Object_BuildEventRow(0, 0);
    Object_BuildEventRow(1, 0);
    Object_BuildEventRow(2, 12);
    Object_BuildEventRow(3, 16);
    // Collisions go through the collision step's own list.
    ClearRow(4);
    Object_BuildEventRow(5, 128);
    Object_BuildEventRow(6, 128);
    Object_BuildEventRow(7, 128);
    Object_BuildEventRow(8, 77);
    Object_BuildEventRow(9, 128);
    Object_BuildEventRow(10, 128);
    Object_BuildEventRow(13, 128);
    Object_BuildEventRow(14, 0);
    Object_CreateCollisionPairs();
}

void Object_CreateCollisionPairs() {
    const int64_t start = Timing_Time();
    bool anyPhysics = false;
    const int32_t objects = Object_Count();
    for (int32_t i = 0; i < objects; ++i)
        if (const CObjectDef* d = ObjectDef_Find(i); d != nullptr && d->physics) anyPhysics = true;
    s_collisionPairs.Init(8);
    int32_t withCollisions = 0;
    const bool pairs = (GameData_Loaded().header.featureMask & kFeatureCollisionPairs) != 0 || anyPhysics || Object_AnyManaged;
    for (int32_t i = 0; i < objects; ++i) {
        CObjectDef* d = ObjectDef_Find(i);
        if (d == nullptr) continue;
        bool counted = false;
        for (int s = 0; s < d->events.Capacity(); ++s) {
            if (!d->events.IsOccupied(s) || Event_KeyType(d->events.KeyAt(s)) != 4) continue;
            const int32_t other = Event_KeySubtype(d->events.KeyAt(s));
            d->SetHasCollisionEvents();
            if (pairs && !counted) {
                ++withCollisions;
                counted = true;
            }
            if (CObjectDef* o = ObjectDef_Find(other)) {
                o->SetHasCollisionEvents();
                if (pairs) s_collisionPairs.Insert(PairKey(i, other), 1);
            }
        }
    }
    const int64_t micros = Timing_Time() - start;
    LoadingLogConsole->Output(
        "CreateColPairs took %lfs %lld usecs for %d object types obj_col_numb=%d physobjcount=%d resizes %d final size %d\n",
        static_cast<double>(micros) / 1e6, static_cast<long long>(micros), objects, 0, withCollisions, 0,
        s_collisionPairs.Count());
}

bool Object_HasCollisionPair(int32_t a, int32_t b) { return s_collisionPairs.Contains(PairKey(a, b)); }

int32_t Object_CollisionPairCount() { return s_collisionPairs.Count(); }

void Object_FreeEventLists() {
    for (int32_t t = 0; t < EVENT_LIST_TYPE_COUNT; ++t)
        for (int32_t s = 0; s < EVENT_LIST_SUBTYPE_COUNT; ++s) {
            MemoryManager::Free(g_EventObjectLists[t][s].objects);
            g_EventObjectLists[t][s] = EventObjectList{};
            g_EventObjectCounts[t][s] = 0;
        }
    s_collisionPairs.Free();
}
