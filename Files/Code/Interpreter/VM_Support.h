// Small services of the virtual machine: the list in which "with" gathers instances without
// duplicates, and the log print handed to extensions.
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

// The gathering node of an instance, made on first use and dropped when the list is cleared, so
// that a freed instance never leaves one behind.
WithListNode* WithList_NodeOf(CManagedObject* instance);

// printf-style text to the main log, as native extensions print their debug output.
void Log_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
