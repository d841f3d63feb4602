// The Locals structs of frames. A struct that its frame frees at return goes on a list of its
// own with its member map and cells (the values released, the cells unset, which reads as a local
// never set), so that the next call stores its locals without allocating. A listed struct has no
// object-table entry: the collector neither sees it nor frees it.
#pragma once

class CManagedObject;

// A Locals struct registered with the collector: a listed one when there is one (main thread),
// else a new one.
CManagedObject* LocalsPool_Take();
// A Locals struct for a frame that frees it when it returns (its code never lets it outlive the
// call): it has no object-table entry either, since the collector would only ever find it live.
// What it holds is marked through the frames that run with it (VM_MarkRoots).
CManagedObject* LocalsPool_TakeOwned();
// A frame's own struct that its frame leaves behind without freeing it (the run was abandoned
// by a native exception): handed to the collector, which frees it once nothing holds it.
void LocalsPool_Abandon(CManagedObject* locals);
// Lets go of a Locals struct that nothing else holds: out of the collector's table, sets and
// queue, then onto the list, or freed as any struct when it cannot be kept.
void LocalsPool_Give(CManagedObject* locals);
// Structs on the list now.
int LocalsPool_Count();
