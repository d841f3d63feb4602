/*
 * Gathers instances in one circular doubly linked list closed by a static sentinel, and formats
 * log text. WithList_NodeOf supplies an instance's node from a map, the append functions link it
 * at the tail, and WithList_First and WithList_Next walk the result. WithList_Clear also destroys
 * the map's nodes, so pointers from WithList_NodeOf end there.
 */
#include "Files/Code/Interpreter/VM_Support.h"

#include <cstdarg>
#include <cstdio>

#include <unordered_map>

#include "Files/Base/Console.h"

namespace {

std::unordered_map<const CManagedObject*, WithListNode>& Nodes() {
    static auto* nodes = new std::unordered_map<const CManagedObject*, WithListNode>();
    return *nodes;
}

}  // namespace

WithListNode* WithList_NodeOf(CManagedObject* instance) {
    // The links point straight at the map's values, which unordered_map keeps in place when it
    // rehashes.
    auto [it, added] = Nodes().try_emplace(instance);
    if (added) WithListNode_Init(&it->second, instance);
    return &it->second;
}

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
    // Must precede reading the tail: a node that is itself the tail would otherwise be linked to
    // itself.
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
    // Unlinked first so the tail read next is another node: with A, B listed, appending B returns
    // A.
    if (node->owner == &s_withList) Unlink(node);
    WithListNode* tail = s_withList.prev;
    WithList_AppendTest(node);
    return tail == &s_withList ? nullptr : tail;
}

void WithList_Clear() {
    WithListNode* node = s_withList.next;
    while (node != &s_withList) {
        // Read before the reset below points the node at itself, or the loop would never end.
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
    // Passed through %s so that percent signs in the finished text are not formatted again.
    MainLogConsole.Output("%s", text);
}
