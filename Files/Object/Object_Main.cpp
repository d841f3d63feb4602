#include "Files/Object/Object_Main.h"

#include <algorithm>

#include "Files/Base/Console.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Globals.h"

ActiveInstanceList g_ActiveInstances{false, nullptr};
std::vector<CInstance*> PendingObjectChangeList;
std::vector<CInstance*> PendingActivationList;

void InstanceList_AddUnique(std::vector<CInstance*>& list, CInstance* instance) {
    if (instance == nullptr) return;
    if (std::find(list.begin(), list.end(), instance) == list.end()) list.push_back(instance);
}

void InstanceList_Remove(std::vector<CInstance*>& list, CInstance* instance) {
    list.erase(std::remove(list.begin(), list.end(), instance), list.end());
}

void Object_Prepare() { LoadingLogConsole->Output("Preparing %d objects:\n", Object_Count()); }

// --- Iterator ---

namespace {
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
        if (g_ActiveInstances.present) {
            m_pActive = g_ActiveInstances.first;
            m_phase = kPhaseAll;
        }
        return;
    default: break;
    }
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
    if (m_pNode == nullptr || m_pNode->instance == nullptr) m_phase = kPhaseObjectChanges;
}

CManagedObject* InstanceIterator::Current() {
    switch (m_phase) {
    case kPhaseSingle: return m_pSingle;
    case kPhaseAll: return m_pActive;
    case kPhaseObjectList: return m_pNode != nullptr ? m_pNode->instance : nullptr;
    default: break;
    }
    if (m_phase == kPhaseObjectChanges) {
        for (; m_index < PendingObjectChangeList.size(); ++m_index) {
            CInstance* i = PendingObjectChangeList[m_index];
            if (!Matches(i)) continue;
            // Still in the lists of its old object: when that object matches too, the object
            // list has already given this instance.
            if (i->prevObject != nullptr && i->prevObject->IsOrDescendsFrom(m_target)) continue;
            return i;
        }
        m_index = 0;
        m_phase = kPhaseActivations;
    }
    if (m_phase == kPhaseActivations) {
        for (; m_index < PendingActivationList.size(); ++m_index) {
            CInstance* i = PendingActivationList[m_index];
            if (Matches(i) && (i->instanceFlags & INSTANCE_FLAG_IN_INACTIVE_LIST) != 0) return i;
        }
        m_index = 0;
        m_phase = kPhaseDeactivated;
        if (!m_includeDeactivated || Run_Room == nullptr) {
            m_phase = kPhaseEnd;
            return nullptr;
        }
        m_pInactive = Run_Room->inactive.first;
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
        ++m_index;
        break;
    case kPhaseDeactivated:
        if (m_pInactive != nullptr) m_pInactive = m_pInactive->nextActive;
        break;
    default: break;
    }
}
