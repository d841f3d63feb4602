#include "Files/Object/Object_Class.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Object/Instance.h"
#include "Platform/MemoryManager.h"

// --- Instance lists ---

void ObjectInstanceList::Add(CInstance* instance) {
    auto* node = static_cast<CObjectInstanceNode*>(MemoryManager::AllocChecked(sizeof(CObjectInstanceNode), __FILE__, __LINE__, false));
    node->next = nullptr;
    node->prev = tail;
    node->instance = instance;
    if (tail != nullptr)
        tail->next = node;
    else
        head = node;
    tail = node;
    ++count;
}

bool ObjectInstanceList::Remove(CInstance* instance) {
    for (CObjectInstanceNode* n = head; n != nullptr; n = n->next) {
        if (n->instance != instance) continue;
        if (n->prev != nullptr)
            n->prev->next = n->next;
        else
            head = n->next;
        if (n->next != nullptr)
            n->next->prev = n->prev;
        else
            tail = n->prev;
        MemoryManager::Free(n);
        --count;
        return true;
    }
    return false;
}

void ObjectInstanceList::Clear() {
    for (CObjectInstanceNode* n = head; n != nullptr;) {
        CObjectInstanceNode* next = n->next;
        MemoryManager::Free(n);
        n = next;
    }
    head = tail = nullptr;
    count = 0;
}

// --- The object table ---

namespace {

struct TableNode {
    TableNode* prev;
    TableNode* next;
    int32_t index;
    CObjectDef* definition;
    bool owned;
};

constexpr int32_t kBucketCount = 512;
// Indices below this are also found through a dense array: the chains keep the table's order,
// but behind 512 buckets a game of a million objects would walk thousands of nodes per look-up.
constexpr int32_t kDenseLimit = 1 << 28;

struct ObjectTable {
    TableNode* head[kBucketCount] = {};
    TableNode* tail[kBucketCount] = {};
    int32_t entries = 0;
    std::vector<TableNode*> byIndex;
    // The definitions of byIndex's nodes: a look-up reads one array, not the node as well.
    std::vector<CObjectDef*> definitions;
};

ObjectTable s_table;
int32_t s_objectCount = 0;
int32_t s_internalIndex = -1;

TableNode* FindNode(int32_t index) {
    if (index >= 0 && index < kDenseLimit)
        return static_cast<size_t>(index) < s_table.byIndex.size() ? s_table.byIndex[static_cast<size_t>(index)] : nullptr;
    for (TableNode* n = s_table.head[index & (kBucketCount - 1)]; n != nullptr; n = n->next)
        if (n->index == index) return n;
    return nullptr;
}

void Unlink(TableNode* n) {
    const int32_t b = n->index & (kBucketCount - 1);
    if (n->prev != nullptr)
        n->prev->next = n->next;
    else
        s_table.head[b] = n->next;
    if (n->next != nullptr)
        n->next->prev = n->prev;
    else
        s_table.tail[b] = n->prev;
    if (n->index >= 0 && static_cast<size_t>(n->index) < s_table.byIndex.size()) {
        s_table.byIndex[static_cast<size_t>(n->index)] = nullptr;
        s_table.definitions[static_cast<size_t>(n->index)] = nullptr;
    }
    --s_table.entries;
    delete n;
}

bool Append(CObjectDef* d, bool owned) {
    if (d == nullptr || FindNode(d->index) != nullptr) return false;
    const int32_t b = d->index & (kBucketCount - 1);
    auto* n = new TableNode{s_table.tail[b], nullptr, d->index, d, owned};
    if (s_table.tail[b] != nullptr)
        s_table.tail[b]->next = n;
    else
        s_table.head[b] = n;
    s_table.tail[b] = n;
    if (d->index >= 0 && d->index < kDenseLimit) {
        const size_t at = static_cast<size_t>(d->index);
        if (at >= s_table.byIndex.size()) {
            s_table.byIndex.resize(at + 1, nullptr);
            s_table.definitions.resize(at + 1, nullptr);
        }
        s_table.byIndex[at] = n;
        s_table.definitions[at] = d;
    }
    ++s_table.entries;
    if (d->index >= s_objectCount) s_objectCount = d->index + 1;
    return true;
}

// Visits every definition bucket by bucket, each chain from its head.
template <typename F>
void ForEachDefinition(F&& f) {
    for (int32_t b = 0; b < kBucketCount; ++b)
        for (TableNode* n = s_table.head[b]; n != nullptr;) {
            TableNode* next = n->next;
            f(n->definition);
            n = next;
        }
}

constexpr const char kInternalPrefix[] = "__XQInternalObject__";

// Walks up the parents stop after this many steps: the loader refuses parent cycles, and this
// keeps a cycle made by hand from hanging a walk.
constexpr int32_t kMaxParentSteps = OBJECT_INDEX_LIMIT + 1;

bool s_anyManaged = false;

}  // namespace

bool Object_AnyManaged() { return s_anyManaged; }
void Object_SetAnyManaged(bool any) { s_anyManaged = any; }

CObjectDef* ObjectDef_Find(int32_t objectIndex) {
    if (objectIndex < 0) return nullptr;
    if (objectIndex < kDenseLimit) {
        const size_t at = static_cast<size_t>(objectIndex);
        return at < s_table.definitions.size() ? s_table.definitions[at] : nullptr;
    }
    TableNode* n = FindNode(objectIndex);
    return n != nullptr ? n->definition : nullptr;
}

bool Object_Exists(int32_t objectIndex) { return ObjectDef_Find(objectIndex) != nullptr; }

const char* Object_GetName(int32_t objectIndex) {
    const CObjectDef* d = ObjectDef_Find(objectIndex);
    return (d != nullptr && d->name != nullptr) ? d->name : "<undefined>";
}

int32_t Object_FindByName(const char* name) {
    if (name == nullptr) return -1;
    int32_t found = -1;
    ForEachDefinition([&](CObjectDef* d) {
        if (found < 0 && d->name != nullptr && std::strcmp(d->name, name) == 0) found = d->index;
    });
    return found;
}

int32_t Object_Count() { return s_objectCount; }

void Object_ListIndices(std::vector<int32_t>* out) {
    if (out == nullptr) return;
    ForEachDefinition([&](CObjectDef* d) {
        if (d->name == nullptr || std::strncmp(d->name, kInternalPrefix, sizeof kInternalPrefix - 1) != 0)
            out->push_back(d->index);
    });
}

bool ObjectDef_Add(CObjectDef* definition) { return Append(definition, false); }

bool Object_AdoptDefinition(CObjectDef* definition) { return Append(definition, true); }

void Object_SetCount(int32_t n) {
    if (n > s_objectCount) s_objectCount = n;
}

void ObjectDef_Clear() { Object_FreeAll(); }

void Object_InitTable() { Object_FreeAll(); }

int32_t Object_AddInternal() {
    const int32_t index = s_objectCount;
    auto* d = new CObjectDef(index);
    char name[48];
    std::snprintf(name, sizeof name, "%s%d", kInternalPrefix, index);
    d->SetName(name);
    Append(d, true);
    s_internalIndex = index;
    s_objectCount = index + 1;
    return index;
}

int32_t Object_GetInternalIndex() { return s_internalIndex; }

void Object_RemoveInternal() {
    if (s_internalIndex < 0) return;
    Object_Delete(s_internalIndex);
    s_internalIndex = -1;
}

void Object_Delete(int32_t objectIndex) {
    TableNode* n = FindNode(objectIndex);
    if (n == nullptr) return;
    CObjectDef* d = n->definition;
    // Others may hold its handlers as inherited entries; they must not outlive it.
    ForEachDefinition([&](CObjectDef* other) {
        if (other == d) return;
        for (int s = 0; s < other->events.Capacity();) {
            if (other->events.IsOccupied(s) && other->events.ValueAt(s) != nullptr &&
                other->events.ValueAt(s)->objectIndex == objectIndex) {
                other->events.DeleteAt(s);
                continue;
            }
            ++s;
        }
    });
    const bool owned = n->owned;
    Unlink(n);
    if (owned) delete d;
}

void Object_ClearInstanceLists() {
    ForEachDefinition([](CObjectDef* d) {
        d->directInstances.Clear();
        d->allInstances.Clear();
    });
}

void Object_FreeAll() {
    // Definitions point at each other (parents, shared handlers): the owned ones forget their
    // parents and the table is emptied first, so that no destructor meets a half-freed neighbour
    // through either. The definitions go in index order, the order the loader made them and
    // their handlers in: a walk bucket by bucket would visit a game's memory out of order, and
    // take a cache miss at every step. Taken out of the table, the dense array and the chains
    // carry the walk: a teardown after memory ran out allocates nothing here.
    std::vector<TableNode*> dense;
    dense.swap(s_table.byIndex);
    std::vector<CObjectDef*>().swap(s_table.definitions);
    auto isDense = [&dense](const TableNode* n) {
        return n->index >= 0 && static_cast<size_t>(n->index) < dense.size() && dense[static_cast<size_t>(n->index)] == n;
    };
    int32_t denseCount = 0;
    for (const TableNode* n : dense) denseCount += n != nullptr;
    // The few nodes the dense array does not hold (indices beyond it) are relinked into a list
    // of their own, read before any node is freed.
    TableNode* sparse = nullptr;
    const bool anySparse = s_table.entries > denseCount;
    for (int32_t b = 0; b < kBucketCount; ++b) {
        for (TableNode* n = anySparse ? s_table.head[b] : nullptr; n != nullptr;) {
            TableNode* next = n->next;
            if (!isDense(n)) {
                n->next = sparse;
                sparse = n;
            }
            n = next;
        }
        s_table.head[b] = s_table.tail[b] = nullptr;
    }
    s_table.entries = 0;
    s_objectCount = 0;
    s_internalIndex = -1;
    s_anyManaged = false;
    for (TableNode* n : dense)
        if (n != nullptr && n->owned) n->definition->parent = nullptr;
    for (TableNode* n = sparse; n != nullptr; n = n->next)
        if (n->owned) n->definition->parent = nullptr;
    auto release = [](TableNode* n) {
        if (n->owned) delete n->definition;
        delete n;
    };
    for (TableNode* n : dense)
        if (n != nullptr) release(n);
    for (TableNode* n = sparse; n != nullptr;) {
        TableNode* next = n->next;
        release(n);
        n = next;
    }
}

// --- Definitions ---

// The maps take their slots at their first entry: most objects have no children, and the
// loader's Clear would only free a map made here.
CObjectDef::CObjectDef(int32_t index_) : index(index_) {}

CObjectDef::CObjectDef(int32_t index_, const char* name_, CObjectDef* parent_) : CObjectDef(index_) {
    SetName(name_);
    parent = parent_;
    if (parent != nullptr) {
        parentIndex = parent->index;
        parent->children.Insert(index, this);
    }
}

CObjectDef::~CObjectDef() {
    // Instances of this object forget it; those of descendants keep their own definition.
    for (CObjectInstanceNode* n = directInstances.head; n != nullptr; n = n->next)
        if (n->instance != nullptr && n->instance->objectDef == this) n->instance->objectDef = nullptr;
    directInstances.Clear();
    allInstances.Clear();
    if (parent != nullptr) parent->children.Delete(index);
    ClearEvents();
    MemoryManager::Free(name);
    MemoryManager::Free(shapePoints);
    TableNode* n = FindNode(index);
    if (n != nullptr && n->definition == this) Unlink(n);
}

void CObjectDef::ClearEvents() {
    // Only the own list is read: borrowed entries of the map may belong to definitions that are
    // gone already.
    for (CEvent* e : m_ownHandlers) {
        delete e->code;
        delete e;
    }
    m_ownHandlers.clear();
    // The next entry makes the map anew.
    events.Free();
}

void CObjectDef::Clear() {
    sprite = -1;
    depth = 0;
    parent = nullptr;
    flags = OBJECT_FLAGS_DEFAULT;
    parentIndex = -1;
    mask = -1;
    MemoryManager::Free(name);
    name = nullptr;
    directInstances.Clear();
    allInstances.Clear();
    ClearEvents();
}

void CObjectDef::SetName(const char* text) {
    MemoryManager::Free(name);
    name = (text != nullptr && text[0] != '\0') ? MemoryManager::DuplicateString(text) : nullptr;
}

CEvent* CObjectDef::GetEvent(int32_t type, int32_t subtype) const {
    CEvent* const* e = events.FindValue(Event_Key(type, subtype));
    return e != nullptr ? *e : nullptr;
}

CEvent* CObjectDef::GetOwnEvent(int32_t type, int32_t subtype) const {
    CEvent* e = GetEvent(type, subtype);
    return (e != nullptr && e->objectIndex == index) ? e : nullptr;
}

void CObjectDef::SetEvent(int32_t type, int32_t subtype, CEvent* handler) {
    if (type == 4 && handler != nullptr && handler->objectIndex == index) flags |= OBJECT_FLAG_OWN_COLLISIONS;
    if (handler != nullptr && handler->objectIndex == index &&
        std::find(m_ownHandlers.begin(), m_ownHandlers.end(), handler) == m_ownHandlers.end()) {
        // Room for a few at once: most objects have a handful, and a list grown one by one
        // would be made again at each of them.
        if (m_ownHandlers.empty()) m_ownHandlers.reserve(4);
        m_ownHandlers.push_back(handler);
    }
    events.Insert(Event_Key(type, subtype), handler);
}

void CObjectDef::RemoveInheritedEvents() {
    for (int s = 0; s < events.Capacity();) {
        if (events.IsOccupied(s) && events.ValueAt(s) != nullptr && events.ValueAt(s)->objectIndex != index) {
            // Deleting pulls the next entry of the run into this slot: look at it again.
            events.DeleteAt(s);
            continue;
        }
        ++s;
    }
}

bool CObjectDef::IsChildOf(int32_t objectIndex) const {
    // Bounded by the number of objects, so that a parent cycle cannot hang the walk.
    int32_t p = parentIndex;
    for (int32_t steps = 0; p >= 0 && steps < kMaxParentSteps; ++steps) {
        if (p == objectIndex) return true;
        const CObjectDef* d = ObjectDef_Find(p);
        if (d == nullptr) return false;
        p = d->parentIndex;
    }
    return false;
}

bool CObjectDef::IsOrDescendsFrom(int32_t objectIndex) const {
    int32_t steps = 0;
    for (const CObjectDef* d = this; d != nullptr && steps < kMaxParentSteps; d = d->parent, ++steps)
        if (d->index == objectIndex) return true;
    return false;
}

void CObjectDef::AddInstance(CInstance* instance) {
    if (instance == nullptr) return;
    directInstances.Add(instance);
    int32_t steps = 0;
    for (CObjectDef* d = this; d != nullptr && steps < kMaxParentSteps; d = d->parent, ++steps)
        d->allInstances.Add(instance);
}

void CObjectDef::RemoveInstance(CInstance* instance) {
    if (instance == nullptr) return;
    directInstances.Remove(instance);
    int32_t steps = 0;
    for (CObjectDef* d = this; d != nullptr && steps < kMaxParentSteps; d = d->parent, ++steps)
        d->allInstances.Remove(instance);
}

void CObjectDef::InheritIndexedFlag() {
    constexpr uint32_t kCollides = OBJECT_FLAG_COLLISION_EVENTS | OBJECT_FLAG_INDEXED;
    if ((flags & kCollides) != 0) return;
    int32_t steps = 0;
    for (const CObjectDef* a = parent; a != nullptr && steps < kMaxParentSteps; a = a->parent, ++steps)
        if ((a->flags & kCollides) != 0) {
            flags |= OBJECT_FLAG_INDEXED;
            return;
        }
}

void CObjectDef::SetIndexedInTree() {
    // A work list rather than recursion: a long parent chain must not exhaust the stack.
    std::vector<CObjectDef*> work{this};
    while (!work.empty()) {
        CObjectDef* d = work.back();
        work.pop_back();
        if ((d->flags & (OBJECT_FLAG_COLLISION_EVENTS | OBJECT_FLAG_INDEXED)) != 0) continue;
        d->flags |= OBJECT_FLAG_INDEXED;
        for (int s = 0; s < d->children.Capacity(); ++s)
            if (d->children.IsOccupied(s) && d->children.ValueAt(s) != nullptr) work.push_back(d->children.ValueAt(s));
    }
}
