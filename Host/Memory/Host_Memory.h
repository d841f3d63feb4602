// Address space straight from the OS, for allocators that manage it themselves.
#pragma once

#include <cstddef>

// Maps bytes of zero-filled, readable and writable memory whose start is a multiple of
// alignment (a power of two, at least the page size). Pages are backed on first touch. Null on
// failure.
void* Host_Memory_MapAligned(size_t bytes, size_t alignment);
// Gives back a range that Host_Memory_MapAligned returned, whole.
void Host_Memory_Unmap(void* start, size_t bytes);
// Asks the OS to back the range with huge pages where it can. Only a hint: false when the OS
// declined it, and the range works as before either way.
bool Host_Memory_AdviseHugePages(void* start, size_t bytes);
// Puts the already touched pages of the range on huge pages now, copying them. Only a hint, as
// above; the range should be whole huge pages.
bool Host_Memory_CollapseHugePages(void* start, size_t bytes);
// Lets the C heap keep blocks of up to 32 MB inside it, and 64 MB of freed room at its top,
// instead of mapping and unmapping each large block on its own. The C library grows its limits
// to these values by itself once it has freed a large mapped block, which a run with a window
// always does early on (the graphics driver's loading); without one, every text or array that
// grows past 128 KB was mapped anew, and its pages faulted in, at each step of its growth.
void Host_Memory_KeepLargeBlocks();
