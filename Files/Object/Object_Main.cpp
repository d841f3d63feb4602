/*
 * Keeps the lists of instances waiting for a room pass, and turns a target number into a walk over
 * instances. Removal from the pending lists, the iterator and the interpreter's view all share one
 * pending record, so an instance whose object or activation has just changed is still found before
 * the room moves it. Whatever needs the room goes through an access object that can be swapped. A
 * walk starts with Begin() and then alternates Current() and Next(), because Current() does the
 * skipping and Next() only steps past what it returned.
 */
#include "Files/Object/Object_Main.h"

#include <algorithm>

#include "Files/Base/Console.h"
#include "Files/Object/Instance.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Code/Values/Code_WeakRef.h"

ActiveInstanceList g_ActiveInstances{false, nullptr};

namespace {

// Inherits the base class answers of null, false or no action, so code may call Object_Room()
// before a room exists without testing for one.
struct NoRoom final : InstanceRoomAccess {};
NoRoom s_noRoom;
InstanceRoomAccess* s_room = &s_noRoom;

}  // namespace

// Null puts the empty room back, so the reference from Object_Room() always has an object behind
// it.
void Object_SetRoomAccess(InstanceRoomAccess* access) { s_room = access ? access : &s_noRoom; }
InstanceRoomAccess& Object_Room() { return *s_room; }

namespace {
InstancesPending s_pending;
}  // namespace

InstancesPending& Instance_Pending() { return s_pending; }

// Searches the whole list, so the cost grows with its length; a null instance is ignored.
void InstanceList_AddUnique(std::vector<CInstance*>& list, CInstance* instance) {
    if (instance == nullptr) return;
    if (std::find(list.begin(), list.end(), instance) == list.end()) list.push_back(instance);
}

void InstanceList_Remove(std::vector<CInstance*>& list, CInstance* instance) {
    list.erase(std::remove(list.begin(), list.end(), instance), list.end());
}

namespace {

// Lists whose members remember their place in a field of their own: membership is one look,
// so queueing every instance of a big room costs n, not n^2. The place is checked against the
// list before it is trusted, so a list emptied or filled some other way stays correct.
bool Listed(const std::vector<CInstance*>& list, const CInstance* instance, int32_t CInstance::*place) {
    // An old place can't mislead: with place 3 in a list since cleared, 3 < 0 fails and the
    // instance counts as absent.
    const int32_t at = instance->*place;
    return at >= 0 && static_cast<size_t>(at) < list.size() && list[static_cast<size_t>(at)] == instance;
}

void ListedAdd(std::vector<CInstance*>& list, CInstance* instance, int32_t CInstance::*place) {
    if (instance == nullptr || Listed(list, instance, place)) return;
    // Taken before the push, when the size equals the index the instance is about to get.
    instance->*place = static_cast<int32_t>(list.size());
    list.push_back(instance);
}

void ListedRemove(std::vector<CInstance*>& list, CInstance* instance, int32_t CInstance::*place) {
    if (!Listed(list, instance, place)) {
        // Not entered through ListedAdd: searched for.
        InstanceList_Remove(list, instance);
        return;
    }
    const size_t at = static_cast<size_t>(instance->*place);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
    instance->*place = -1;
    // Everything behind the gap moved down by one: after removing place 1 from a, b, c, the place
    // of c goes from 2 to 1. Without this its next lookup would miss.
    for (size_t k = at; k < list.size(); ++k) list[k]->*place = static_cast<int32_t>(k);
}

}  // namespace

void PendingActivation_Add(CInstance* instance) { ListedAdd(s_pending.activations, instance, &CInstance::activationIndex); }
void PendingActivation_Remove(CInstance* instance) {
    ListedRemove(s_pending.activations, instance, &CInstance::activationIndex);
}
void DepthChange_Add(CInstance* instance) { ListedAdd(s_pending.depthChanges, instance, &CInstance::depthChangeIndex); }
void DepthChange_Remove(CInstance* instance) {
    ListedRemove(s_pending.depthChanges, instance, &CInstance::depthChangeIndex);
}

void Run_RemoveFromPendingLists(CInstance* instance) {
    // Tested once for both calls: removing the instance may empty the list, and a second test
    // would then skip the room's lists.
    if (!s_pending.activations.empty()) {
        PendingActivation_Remove(instance);
        // While activations wait, the flag and the list that holds the instance may disagree:
        // the room looks in both its lists.
        Object_Room().LeaveWaitingLists(instance);
    }
    if (!s_pending.depthChanges.empty()) DepthChange_Remove(instance);
    if (!s_pending.objectChanges.empty()) InstanceList_Remove(s_pending.objectChanges, instance);
}

void Object_Prepare() { LoadingLogConsole->Output("Preparing %d objects:\n", Object_Count()); }

// --- Iterator ---

namespace {
// The negative phases draw on one source and never move on; 0 to 3 run in ascending order and 4
// ends the walk. The iterator's initial m_phase is also 4, so Current() before Begin() gives null.
constexpr int32_t kPhaseSingle = -1;
constexpr int32_t kPhaseAll = -2;
constexpr int32_t kPhaseObjectList = 0;
constexpr int32_t kPhaseObjectChanges = 1;
constexpr int32_t kPhaseActivations = 2;
constexpr int32_t kPhaseDeactivated = 3;
constexpr int32_t kPhaseEnd = 4;
}  // namespace

bool InstanceIterator::Matches(const CInstance* instance) const {
    return instance != nullptr && instance->objectDef != nullptr && instance->objectDef->IsOrDescendsFrom(m_target);
}

void InstanceIterator::Begin(int32_t target, CManagedObject* self, CManagedObject* other, bool includeDeactivated) {
    m_pNode = nullptr;
    m_pActive = nullptr;
    m_pInactive = nullptr;
    m_pObject = nullptr;
    m_pSingle = nullptr;
    m_target = target;
    m_phase = kPhaseSingle;
    m_index = 0;
    m_includeDeactivated = includeDeactivated;
    switch (target) {
    case TARGET_SELF: m_pSingle = self; return;
    case TARGET_OTHER: m_pSingle = other; return;
    case TARGET_GLOBAL: m_pSingle = GlobalObject; return;
    case TARGET_ALL:
        // With no room the phase stays single and m_pSingle null, so the walk is empty.
        if (g_ActiveInstances.present) {
            m_pActive = g_ActiveInstances.first;
            m_phase = kPhaseAll;
        }
        return;
    default: break;
    }
    // For example, 100005 looks up one instance, while 7 goes on to the object table. An id that
    // isn't found leaves a null single, which is an empty walk.
    if (target >= INSTANCE_ID_BASE) {
        m_pSingle = Instance_Find(target);
        return;
    }
    m_pObject = ObjectDef_Find(target);
    if (m_pObject == nullptr) {
        m_phase = kPhaseEnd;
        return;
    }
    m_phase = kPhaseObjectList;
    m_pNode = m_pObject->allInstances.head;
    // An empty object list must be left at once: Current() would return null there, which callers
    // take as the end, and the pending lists would never be reached.
    if (m_pNode == nullptr || m_pNode->instance == nullptr) m_phase = kPhaseObjectChanges;
}

// Moves past entries that don't match and falls through from one phase to the next, but stays on
// the entry it returns, so repeated calls give the same object until Next().
CManagedObject* InstanceIterator::Current() {
    switch (m_phase) {
    case kPhaseSingle: return m_pSingle;
    case kPhaseAll: return m_pActive;
    case kPhaseObjectList: return m_pNode != nullptr ? m_pNode->instance : nullptr;
    default: break;
    }
    if (m_phase == kPhaseObjectChanges) {
        for (; m_index < s_pending.objectChanges.size(); ++m_index) {
            CInstance* i = s_pending.objectChanges[m_index];
            if (!Matches(i)) continue;
            // Still in the lists of its old object: when that object matches too, the object
            // list has already given this instance.
            if (i->prevObject != nullptr && i->prevObject->IsOrDescendsFrom(m_target)) continue;
            return i;
        }
        // Both pending lists are walked with the same index, so it starts again at zero for the
        // second.
        m_index = 0;
        m_phase = kPhaseActivations;
    }
    if (m_phase == kPhaseActivations) {
        for (; m_index < s_pending.activations.size(); ++m_index) {
            CInstance* i = s_pending.activations[m_index];
            // Only entries still flagged as being in the inactive list are given; other entries of
            // this list are passed over.
            if (Matches(i) && (i->instanceFlags & INSTANCE_FLAG_IN_INACTIVE_LIST) != 0) return i;
        }
        m_index = 0;
        m_phase = kPhaseDeactivated;
        if (!m_includeDeactivated || Object_Room().Current() == nullptr) {
            m_phase = kPhaseEnd;
            return nullptr;
        }
        m_pInactive = Object_Room().FirstInactive();
    }
    if (m_phase == kPhaseDeactivated) {
        while (m_pInactive != nullptr && !Matches(m_pInactive)) m_pInactive = m_pInactive->nextActive;
        return m_pInactive;
    }
    return nullptr;
}

void InstanceIterator::Next() {
    switch (m_phase) {
    case kPhaseSingle: m_pSingle = nullptr; break;
    case kPhaseAll:
        // The link is read from the current instance, so that instance must still exist when
        // Next() is called.
        if (m_pActive != nullptr) m_pActive = m_pActive->nextActive;
        break;
    case kPhaseObjectList:
        if (m_pNode != nullptr) m_pNode = m_pNode->next;
        if (m_pNode == nullptr || m_pNode->instance == nullptr) {
            m_phase = kPhaseObjectChanges;
            m_index = 0;
        }
        break;
    case kPhaseObjectChanges:
    case kPhaseActivations:
        // Steps one entry without matching; Current() must have settled on an entry first, or one
        // would be skipped unexamined.
        ++m_index;
        break;
    case kPhaseDeactivated:
        if (m_pInactive != nullptr) m_pInactive = m_pInactive->nextActive;
        break;
    default: break;
    }
}

// --- The interpreter's view ---

namespace {

// Whether the instance's object is that object or descends from it.
bool InstanceIsOf(const CInstance* instance, int32_t objectIndex) {
    // Equal indices match even when the object has no definition, and spare the lookup.
    if (instance->objectIndex == objectIndex) return true;
    const CObjectDef* d = ObjectDef_Find(instance->objectIndex);
    return d != nullptr && d->IsOrDescendsFrom(objectIndex);
}

class ObjectInstanceWorld final : public IInstanceWorld {
public:
    ObjectInstanceWorld() : IInstanceWorld(&g_InstanceRegistry) {}
    CInstanceBase* Find(int32_t id) override { return Instance_Find(id); }

    const char* ObjectName(int32_t objectIndex) override {
        const CObjectDef* d = ObjectDef_Find(objectIndex);
        return d != nullptr ? d->name : nullptr;
    }

    bool RoomPresent() override { return g_ActiveInstances.present; }

    void VisitActive(InstanceVisitor visit, void* user) override {
        if (!g_ActiveInstances.present) return;
        // The next link is read after the visitor returns, so the visited instance must still be
        // valid and linked then.
        for (CInstance* i = g_ActiveInstances.first; i != nullptr; i = i->nextActive)
            if (i->IsLive() && !visit(user, i, false)) return;
    }

    // Returns false only when the walk finishes and the object has no definition; a visitor that
    // stops early gives true. Without a definition the pending lists are still walked, as an
    // instance can match by index alone.
    bool VisitObject(int32_t objectIndex, uint32_t walk, InstanceVisitor visit, void* user) override {
        const CObjectDef* d = ObjectDef_Find(objectIndex);
        if (d != nullptr && (walk & OBJECT_WALK_OWN) != 0) {
            for (CObjectInstanceNode* n = d->instances; n != nullptr && n->instance != nullptr; n = n->next)
                if (n->instance->IsLive() && !visit(user, n->instance, false)) return true;
        }
        // Applies to the pending lists only; the object's own list is filtered to live instances
        // regardless.
        const bool liveOnly = (walk & OBJECT_WALK_PENDING_LIVE) != 0;
        for (const auto& [bit, list] : {std::pair{OBJECT_WALK_CHANGES, &s_pending.objectChanges},
                                        std::pair{OBJECT_WALK_ACTIVATIONS, &s_pending.activations}}) {
            if ((walk & bit) == 0) continue;
            // The visitor must not add to or remove from this list, since that would invalidate
            // the loop's position.
            for (CInstance* i : *list) {
                if (i == nullptr || (liveOnly && !i->IsLive()) || !InstanceIsOf(i, objectIndex)) continue;
                // The last argument tells the visitor that the instance came from a pending list;
                // the other walks pass false.
                if (!visit(user, i, true)) return true;
            }
        }
        return d != nullptr;
    }

    CManagedObject* FirstOfTarget(int32_t target, CManagedObject* self, CManagedObject* other,
                                  bool presentOnly) override {
        InstanceIterator it;
        it.Begin(target, self, other);
        for (CManagedObject* o = it.Current(); o != nullptr; it.Next(), o = it.Current()) {
            // The presence test concerns instances alone: any other kind of object, such as a self
            // that isn't an instance, is returned even with presentOnly.
            if (!presentOnly || o->kind != OBJECT_KIND_INSTANCE || AsInstance(o)->IsPresent()) return o;
        }
        return nullptr;
    }
};

}  // namespace

IInstanceWorld* Object_InstanceWorld() {
    // Built on the first call and shared by every later one, so callers may keep the pointer.
    static ObjectInstanceWorld world;
    return &world;
}
