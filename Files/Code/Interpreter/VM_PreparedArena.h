// Storage for the tables that preparing code builds. A game prepares one buffer per block of its
// code, tens of thousands at load, and frees them all at once at the end: each taken from the
// C heap would cost its own allocation and bookkeeping. Blocks are cut in turn from large chunks;
// a chunk goes back to the memory manager when the last block cut from it is released, so
// releasing every block frees everything.
//
// Main thread only, like preparation itself.
#pragma once

#include <cstddef>

// A block of `size` bytes aligned for any table (16 bytes), not cleared.
void* VMPreparedArena_Alloc(size_t size);
// Gives back a block that VMPreparedArena_Alloc returned; null does nothing.
void VMPreparedArena_Release(void* block);
// Chunks alive now (tests: zero once every block is released).
int VMPreparedArena_ChunkCount();
