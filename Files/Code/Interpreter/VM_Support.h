// Small services of the virtual machine: the list in which "with" gathers instances without
// duplicates, the instance look-ups "with" needs, and the log print handed to extensions.
#pragma once

#include <cstdint>

class CManagedObject;

// The link of an instance in the gathering list; every instance carries one. `owner` is the
// list while the node is linked and null otherwise; an unlinked node points at itself.
struct WithListNode {
    WithListNode* next;
    WithListNode* prev;
    void* owner;
    CManagedObject* instance;
};
// An unlinked node for that instance.
void WithListNode_Init(WithListNode* node, CManagedObject* instance);

// Moves the node to the tail (unlinking it first when linked). Returns the node that was the
// tail before; null when the list was empty.
WithListNode* WithList_Append(WithListNode* node);
// The same; true when the node was linked before.
bool WithList_AppendTest(WithListNode* node);
// Unlinks every node and empties the list.
void WithList_Clear();
// Nodes in list order: the head, and the node after one (null at the end).
WithListNode* WithList_First();
WithListNode* WithList_Next(const WithListNode* node);

// What "with" needs of the instances; by default the room's instance lists. Tests may replace it. Each walk visits live
// instances only. While a member is null, the targets it serves name no instance.
using VMInstanceVisitor = void (*)(void* user, CManagedObject* instance, WithListNode* node);
struct VMWithInstanceHooks {
    // The current room's active instance list, in list order.
    void (*visitActive)(VMInstanceVisitor visit, void* user);
    // The live instance of that id, or null.
    CManagedObject* (*findLive)(int32_t id);
    // False when no object has that index. Otherwise visits the object's own instance list
    // (`fromPending` false), then the pending object-change and activation lists' instances of
    // the object or a descendant (`fromPending` true).
    bool (*visitObject)(int32_t objectIndex, void (*visit)(void* user, CManagedObject* instance, WithListNode* node,
                                                           bool fromPending),
                        void* user);
};
extern VMWithInstanceHooks g_VMWithInstances;

// printf-style text to the main log, as native extensions print their debug output.
void Log_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
