// The Locals structs of frames. A struct that its frame frees at return goes on a list of its
// own with its member map and cells (the values released, the cells unset, which reads as a local
// never set), so that the next call stores its locals without allocating. A listed struct has no
// object-table entry: the collector neither sees it nor frees it.
#pragma once

#include "Files/Code/Values/Code_Object.h"
#include "Platform/Thread.h"

// The list (main thread only): its head, linked through next, and its length.
extern CManagedObject* g_LocalsListed;
extern int g_LocalsListedCount;

// A Locals struct registered with the collector: a listed one when there is one (main thread),
// else a new one.
CManagedObject* LocalsPool_Take();
// LocalsPool_TakeOwned's way when the list is empty or off the main thread.
CManagedObject* LocalsPool_TakeOwnedSlowly();

// Takes the first listed struct (LOCALS) off the list, reset to a new life: unmarked and
// unlinked, as a struct made now would be.
inline void LocalsPool_PopListed(CManagedObject* locals) {
    g_LocalsListed = locals->next;
    --g_LocalsListedCount;
    locals->next = nullptr;
    locals->prev = nullptr;
    locals->prototype = nullptr;
    locals->flags = MANAGED_FLAG_EXTENSIBLE;
    locals->markEpoch = 0;
}

// A Locals struct for a frame that frees it when it returns (its code never lets it outlive the
// call): it has no object-table entry either, since the collector would only ever find it live.
// What it holds is marked through the frames that run with it (VM_MarkRoots). Every frame entry
// of code with locals takes one: the listed one is taken in place, without the call and the
// registers it would cost the loop.
inline CManagedObject* LocalsPool_TakeOwned() {
    CManagedObject* const locals = g_LocalsListed;
    if (__builtin_expect(locals == nullptr || !Thread_IsMain(), 0)) return LocalsPool_TakeOwnedSlowly();
    LocalsPool_PopListed(locals);
    return locals;
}
// A frame's own struct that its frame leaves behind without freeing it (the run was abandoned
// by a native exception): handed to the collector, which frees it once nothing holds it.
void LocalsPool_Abandon(CManagedObject* locals);
// Lets go of a Locals struct that nothing else holds: out of the collector's table, sets and
// queue, then onto the list, or freed as any struct when it cannot be kept.
void LocalsPool_Give(CManagedObject* locals);
// Structs on the list now.
int LocalsPool_Count();
