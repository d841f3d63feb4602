// The Locals structs of frames. A struct that its frame frees at return goes on a list of its
// own with its member map and cells (the values released, the cells unset, which reads as a local
// never set), so that the next call stores its locals without allocating. A listed struct has no
// object-table entry: the collector neither sees it nor frees it.
#pragma once

class CManagedObject;

// A Locals struct registered with the collector: a listed one when there is one (main thread),
// else a new one.
CManagedObject* LocalsPool_Take();
// Lets go of a Locals struct that nothing else holds: out of the collector's table, sets and
// queue, then onto the list, or freed as any struct when it cannot be kept.
void LocalsPool_Give(CManagedObject* locals);
// Structs on the list now.
int LocalsPool_Count();
