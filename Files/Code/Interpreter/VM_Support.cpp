#include "Files/Code/Interpreter/VM_Support.h"

#include <cstdarg>
#include <cstdio>

#include <unordered_map>

#include "Files/Base/Console.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Main.h"

namespace {

// Gathering nodes of the instances, made on first use; an instance's node is dropped when the
// list is cleared, so a freed instance never leaves one behind.
std::unordered_map<const CManagedObject*, WithListNode>& Nodes() {
    static auto* nodes = new std::unordered_map<const CManagedObject*, WithListNode>();
    return *nodes;
}
WithListNode* NodeOf(CInstance* instance) {
    auto [it, added] = Nodes().try_emplace(instance);
    if (added) WithListNode_Init(&it->second, instance);
    return &it->second;
}

void VisitActiveInstances(VMInstanceVisitor visit, void* user) {
    if (!g_ActiveInstances.present) return;
    for (CInstance* i = g_ActiveInstances.first; i != nullptr; i = i->nextActive)
        if (i->IsLive()) visit(user, i, NodeOf(i));
}

CManagedObject* FindLiveInstance(int32_t id) {
    CInstance* i = Instance_Find(id);
    return (i != nullptr && i->IsLive()) ? i : nullptr;
}

bool VisitObjectInstances(int32_t objectIndex, void (*visit)(void*, CManagedObject*, WithListNode*, bool), void* user) {
    CObjectDef* def = ObjectDef_Find(objectIndex);
    if (def == nullptr) return false;
    for (CObjectInstanceNode* n = def->instances; n != nullptr && n->instance != nullptr; n = n->next)
        if (n->instance->IsLive()) visit(user, n->instance, NodeOf(n->instance), false);
    for (const std::vector<CInstance*>* pending : {&PendingObjectChangeList, &PendingActivationList}) {
        for (CInstance* i : *pending) {
            if (i != nullptr && i->IsLive() && i->objectDef != nullptr && i->objectDef->IsOrDescendsFrom(objectIndex))
                visit(user, i, NodeOf(i), true);
        }
    }
    return true;
}

}  // namespace

VMWithInstanceHooks g_VMWithInstances = {VisitActiveInstances, FindLiveInstance, VisitObjectInstances};

namespace {
// The sentinel: head is `next`, tail is `prev`.
WithListNode s_withList = {&s_withList, &s_withList, nullptr, nullptr};

void Unlink(WithListNode* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->next = node;
    node->prev = node;
    node->owner = nullptr;
}
}  // namespace

void WithListNode_Init(WithListNode* node, CManagedObject* instance) {
    node->next = node;
    node->prev = node;
    node->owner = nullptr;
    node->instance = instance;
}

bool WithList_AppendTest(WithListNode* node) {
    const bool wasLinked = node->owner == &s_withList;
    if (wasLinked) Unlink(node);
    WithListNode* tail = s_withList.prev;
    node->prev = tail;
    node->next = &s_withList;
    tail->next = node;
    s_withList.prev = node;
    node->owner = &s_withList;
    return wasLinked;
}

WithListNode* WithList_Append(WithListNode* node) {
    if (node->owner == &s_withList) Unlink(node);
    WithListNode* tail = s_withList.prev;
    WithList_AppendTest(node);
    return tail == &s_withList ? nullptr : tail;
}

void WithList_Clear() {
    WithListNode* node = s_withList.next;
    while (node != &s_withList) {
        WithListNode* next = node->next;
        node->next = node;
        node->prev = node;
        node->owner = nullptr;
        node = next;
    }
    s_withList.next = &s_withList;
    s_withList.prev = &s_withList;
    Nodes().clear();
}

WithListNode* WithList_First() { return s_withList.next == &s_withList ? nullptr : s_withList.next; }
WithListNode* WithList_Next(const WithListNode* node) {
    return (node == nullptr || node->next == &s_withList || node->owner != &s_withList) ? nullptr : node->next;
}

void Log_Printf(const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    MainLogConsole.Output("%s", text);
}
