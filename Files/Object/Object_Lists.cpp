#include "Files/Object/Object_Lists.h"

#include <algorithm>
#include <array>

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
bool s_anyCollisionHandler = false;

void ClearRow(int32_t type) {
    for (int32_t s = 0; s < EVENT_LIST_SUBTYPE_COUNT; ++s) g_EventObjectCounts[type][s] = 0;
}

// The last subtype built of each type, -1 for a type that gets no lists.
using RowLimits = std::array<int32_t, EVENT_LIST_TYPE_COUNT>;

// Whether a handler puts its object in the list: an alarm without code still counts down and
// fires.
inline bool Listed(int32_t type, const CEvent* e) { return e != nullptr && (e->code != nullptr || type == 2); }

// Calls visit(type, subtype) for each listed handler of the object whose (type, subtype) is a
// built row's.
template <typename Visit>
void ForEachListed(const CObjectDef* d, const RowLimits& last, Visit&& visit) {
    const EventMap& events = d->events;
    for (int s = 0; s < events.Capacity(); ++s) {
        if (!events.IsOccupied(s)) continue;
        const uint64_t key = events.KeyAt(s);
        const int32_t type = Event_KeyType(key), subtype = Event_KeySubtype(key);
        if (type < 0 || type >= EVENT_LIST_TYPE_COUNT || subtype < 0 || subtype > last[type]) continue;
        if (Listed(type, events.ValueAt(s))) visit(type, subtype);
    }
}

// The listed handlers of every object, in object order, as one walk of the objects finds them:
// filling the lists from this record saves a second walk through every object's map, which at a
// million objects costs more than all the rest. Empty (failed) when memory runs short.
class ListedRecord {
public:
    ~ListedRecord() { MemoryManager::Free(m_entries); }
    // False when the record could not grow; it is then of no use.
    bool Add(int32_t type, int32_t subtype, int32_t object) {
        if (m_count == m_capacity && !Grow()) return false;
        m_entries[m_count++] = {static_cast<uint16_t>(type), static_cast<uint16_t>(subtype), object};
        return true;
    }
    template <typename Visit>
    void ForEach(Visit&& visit) const {
        for (size_t k = 0; k < m_count; ++k) visit(m_entries[k].type, m_entries[k].subtype, m_entries[k].object);
    }

private:
    struct Entry {
        uint16_t type, subtype;
        int32_t object;
    };
    bool Grow() {
        const size_t capacity = m_capacity == 0 ? 1024 : m_capacity * 2;
        void* grown = MemoryManager::ReAllocUncleared(m_entries, capacity * sizeof(Entry));
        if (grown == nullptr) return false;
        m_entries = static_cast<Entry*>(grown);
        m_capacity = capacity;
        return true;
    }
    Entry* m_entries = nullptr;
    size_t m_count = 0, m_capacity = 0;
};
static_assert(EVENT_LIST_TYPE_COUNT <= 0x10000 && EVENT_LIST_SUBTYPE_COUNT <= 0x10000);

// Builds the rows at once from one walk of each object's own map, where asking every object for
// every (type, subtype) costs some 900 look-ups an object: the walk counts, then the lists are
// filled from the record it made (or from a second walk, when there was no memory for it). Each
// list comes out in ascending object order, as a walk per (type, subtype) gives it, and keeps its
// memory from one build to the next.
void BuildRows(const RowLimits& last) {
    for (int32_t t = 0; t < EVENT_LIST_TYPE_COUNT; ++t)
        if (last[t] >= 0) ClearRow(t);
    const int32_t objects = Object_Count();
    ListedRecord record;
    bool recorded = true;
    for (int32_t i = 0; i < objects; ++i)
        if (const CObjectDef* d = ObjectDef_Find(i))
            ForEachListed(d, last, [&](int32_t type, int32_t subtype) {
                ++g_EventObjectCounts[type][subtype];
                recorded = recorded && record.Add(type, subtype, i);
            });
    for (int32_t t = 0; t < EVENT_LIST_TYPE_COUNT; ++t) {
        for (int32_t s = 0; s <= last[t]; ++s) {
            EventObjectList& list = g_EventObjectLists[t][s];
            int32_t& count = g_EventObjectCounts[t][s];
            if (count > list.capacity) {
                // (Out of memory the list keeps what it had, and holds as many as fit.)
                if (void* grown = MemoryManager::ReAlloc(list.objects, sizeof(int32_t) * static_cast<size_t>(count))) {
                    list.objects = static_cast<int32_t*>(grown);
                    list.capacity = count;
                }
            }
            count = 0;
        }
    }
    auto fill = [](int32_t type, int32_t subtype, int32_t object) {
        EventObjectList& list = g_EventObjectLists[type][subtype];
        int32_t& count = g_EventObjectCounts[type][subtype];
        if (count < list.capacity) list.objects[count++] = object;
    };
    if (recorded) {
        record.ForEach(fill);
        return;
    }
    for (int32_t i = 0; i < objects; ++i)
        if (const CObjectDef* d = ObjectDef_Find(i))
            ForEachListed(d, last, [i, &fill](int32_t type, int32_t subtype) { fill(type, subtype, i); });
}

uint64_t PairKey(int32_t a, int32_t b) {
    const int32_t hi = a > b ? a : b, lo = a > b ? b : a;
    return (static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32) | static_cast<uint32_t>(lo);
}

constexpr uint64_t kFeatureCollisionPairs = uint64_t{1} << 57;

}  // namespace

void Object_BuildEventRow(int32_t type, int32_t lastSubtype) {
    if (type < 0 || type >= EVENT_LIST_TYPE_COUNT) return;
    RowLimits last;
    last.fill(-1);
    last[type] = std::min(lastSubtype, EVENT_LIST_SUBTYPE_COUNT - 1);
    if (last[type] < 0) {
        ClearRow(type);
        return;
    }
    BuildRows(last);
}

void Object_BuildEventLists() {
    // Create, Destroy, Alarm, Step, Keyboard, Mouse, Other, Draw, Key Press, Key Release,
    // Gesture and PreCreate. Collisions go through the collision step's own list: their row is
    // only cleared. Clean Up is performed directly on removal.
    RowLimits last;
    last.fill(-1);
    last[0] = 0;
    last[1] = 0;
    last[2] = 12;
    last[3] = 16;
    last[5] = 128;
    last[6] = 128;
    last[7] = 128;
    last[8] = 77;
    last[9] = 128;
    last[10] = 128;
    last[13] = 128;
    last[14] = 0;
    ClearRow(4);
    BuildRows(last);
    Object_CreateCollisionPairs();
}

void Object_CreateCollisionPairs() {
    const int64_t start = Timing_Time();
    bool anyPhysics = false;
    const int32_t objects = Object_Count();
    for (int32_t i = 0; i < objects; ++i)
        if (const CObjectDef* d = ObjectDef_Find(i); d != nullptr && d->physics) anyPhysics = true;
    s_collisionPairs.Init(8);
    s_anyCollisionHandler = false;
    int32_t withCollisions = 0;
    const bool pairs = (GameData_Loaded().header.featureMask & kFeatureCollisionPairs) != 0 || anyPhysics || Object_AnyManaged();
    for (int32_t i = 0; i < objects; ++i) {
        CObjectDef* d = ObjectDef_Find(i);
        if (d == nullptr) continue;
        bool counted = false;
        for (int s = 0; s < d->events.Capacity(); ++s) {
            if (!d->events.IsOccupied(s) || Event_KeyType(d->events.KeyAt(s)) != 4) continue;
            const int32_t other = Event_KeySubtype(d->events.KeyAt(s));
            d->SetHasCollisionEvents();
            s_anyCollisionHandler = true;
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

bool Object_AnyCollisionHandler() { return s_anyCollisionHandler; }

int32_t Object_CollisionPairCount() { return s_collisionPairs.Count(); }

std::vector<std::pair<int32_t, int32_t>> Object_CollisionPairs() {
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (int s = 0; s < s_collisionPairs.Capacity(); ++s) {
        if (!s_collisionPairs.IsOccupied(s)) continue;
        const uint64_t key = s_collisionPairs.KeyAt(s);
        pairs.emplace_back(static_cast<int32_t>(key & 0xFFFFFFFFu), static_cast<int32_t>(key >> 32));
    }
    return pairs;
}

void Object_FreeEventLists() {
    for (int32_t t = 0; t < EVENT_LIST_TYPE_COUNT; ++t)
        for (int32_t s = 0; s < EVENT_LIST_SUBTYPE_COUNT; ++s) {
            MemoryManager::Free(g_EventObjectLists[t][s].objects);
            g_EventObjectLists[t][s] = EventObjectList{};
            g_EventObjectCounts[t][s] = 0;
        }
    s_collisionPairs.Free();
    s_anyCollisionHandler = false;
}
