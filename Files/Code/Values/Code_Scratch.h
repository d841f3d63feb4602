// The scratch arena: frame-temporary memory.
#pragma once

#include <cstddef>
#include <cstdint>

// Bump allocation out of one block that is reused every frame; what does not fit goes into
// overflow blocks, and the next reset enlarges the main block to what the frame needed. Every
// operation takes the arena's lock, so any thread may allocate.

// n bytes, zero-filled and 8-byte aligned, valid until the next Scratch_Reset.
void* Scratch_Alloc(size_t n);
// Gives the allocation back when it is the most recent one; otherwise nothing.
void Scratch_FreeLast(void* pointer);
// Once a frame: frees the overflow blocks and resizes the main block to the target size.
void Scratch_Reset();

struct ScratchArenaStats {
    size_t mainBlockSize;
    size_t targetSize;
    size_t remaining;
    int32_t overflowBlocks;
};
ScratchArenaStats Scratch_GetStats();
// Frees every block and forgets the target size (end of the process, and between tests).
void Scratch_Shutdown();
