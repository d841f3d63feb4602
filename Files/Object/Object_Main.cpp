#include "Files/Object/Object_Main.h"

#include <unordered_map>

#include "Files/Object/Instance.h"

ActiveInstanceList g_ActiveInstances{false, nullptr};
std::vector<CInstance*> PendingObjectChangeList;
std::vector<CInstance*> PendingActivationList;

namespace {
std::unordered_map<int32_t, CObjectDef*>& Definitions() {
    static std::unordered_map<int32_t, CObjectDef*> table;
    return table;
}
}  // namespace

CObjectDef::CObjectDef(int32_t index_, const char* name_, CObjectDef* parent_)
    : name(name_), index(index_), parent(parent_), instances(nullptr), flags(0) {}

CObjectDef::~CObjectDef() {
    for (CObjectInstanceNode* node = instances; node != nullptr;) {
        CObjectInstanceNode* next = node->next;
        // An instance of a descendant keeps its own definition; one of this object forgets it.
        if (node->instance != nullptr && node->instance->objectDef == this) node->instance->objectDef = nullptr;
        delete node;
        node = next;
    }
    auto it = Definitions().find(index);
    if (it != Definitions().end() && it->second == this) Definitions().erase(it);
}

void CObjectDef::AddInstance(CInstance* instance) {
    if (instance == nullptr) return;
    // Appended, so that walks meet instances in creation order.
    auto* node = new CObjectInstanceNode{nullptr, instance};
    CObjectInstanceNode** at = &instances;
    while (*at != nullptr) at = &(*at)->next;
    *at = node;
}

void CObjectDef::RemoveInstance(CInstance* instance) {
    for (CObjectInstanceNode** at = &instances; *at != nullptr; at = &(*at)->next) {
        if ((*at)->instance == instance) {
            CObjectInstanceNode* node = *at;
            *at = node->next;
            delete node;
            return;
        }
    }
}

bool CObjectDef::IsOrDescendsFrom(int32_t objectIndex) const {
    // Bounded so that a damaged parent chain with a cycle cannot hang the walk.
    int depth = 0;
    for (const CObjectDef* d = this; d != nullptr && depth < 10000; d = d->parent, ++depth)
        if (d->index == objectIndex) return true;
    return false;
}

const char* Object_GetName(int32_t objectIndex) {
    const CObjectDef* d = ObjectDef_Find(objectIndex);
    return (d != nullptr && d->name != nullptr) ? d->name : "<undefined>";
}

CObjectDef* ObjectDef_Find(int32_t objectIndex) {
    auto it = Definitions().find(objectIndex);
    return it == Definitions().end() ? nullptr : it->second;
}

bool ObjectDef_Add(CObjectDef* definition) {
    if (definition == nullptr) return false;
    return Definitions().emplace(definition->index, definition).second;
}

void ObjectDef_Clear() { Definitions().clear(); }

void InstanceIterator::Begin(int32_t target, CManagedObject* self, CManagedObject* other) {
    m_found.clear();
    m_position = 0;
    if (target == TARGET_SELF) {
        if (self != nullptr) m_found.push_back(self);
    } else if (target == TARGET_OTHER) {
        if (other != nullptr) m_found.push_back(other);
    } else if (target == TARGET_ALL) {
        if (!g_ActiveInstances.present) return;
        for (CInstance* i = g_ActiveInstances.first; i != nullptr; i = i->nextActive)
            if (i->IsLive()) m_found.push_back(i);
    } else if (target >= INSTANCE_ID_BASE) {
        CInstance* i = Instance_Find(target);
        if (i != nullptr && i->IsPresent()) m_found.push_back(i);
    } else if (target >= 0) {
        // An object's list holds its descendants' instances as well.
        if (CObjectDef* d = ObjectDef_Find(target)) {
            for (CObjectInstanceNode* n = d->instances; n != nullptr && n->instance != nullptr; n = n->next)
                if (n->instance->IsLive()) m_found.push_back(n->instance);
        }
    }
}
