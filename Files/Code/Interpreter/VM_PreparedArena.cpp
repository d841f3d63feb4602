#include "Files/Code/Interpreter/VM_PreparedArena.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Platform/MemoryManager.h"

namespace {

constexpr size_t kAlign = 16;
// Chunks grow from small (a test or a debugger preparing a few blocks) to large (a game's load).
constexpr size_t kFirstChunk = 16u << 10;
constexpr size_t kLargestChunk = 1u << 20;
// Blocks above this get a chunk of their own, so a huge one never strands the rest of a chunk.
constexpr size_t kOwnChunkAbove = 64u << 10;

struct alignas(kAlign) Chunk {
    int64_t live;     // blocks cut from it and not released
    size_t used;      // bytes cut, header included
    size_t capacity;  // bytes, header included
};

// Each block starts after a header naming its chunk.
struct alignas(kAlign) BlockHeader {
    Chunk* chunk;
};

Chunk* s_current = nullptr;
size_t s_nextChunk = kFirstChunk;
int s_chunks = 0;

size_t RoundUp(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

Chunk* NewChunk(size_t capacity) {
    auto* chunk = static_cast<Chunk*>(MemoryManager::AllocChecked(capacity, __FILE__, __LINE__, false));
    chunk->live = 0;
    chunk->used = sizeof(Chunk);
    chunk->capacity = capacity;
    ++s_chunks;
    return chunk;
}

void FreeChunk(Chunk* chunk) {
    if (chunk == s_current) {
        s_current = nullptr;
        s_nextChunk = kFirstChunk;
    }
    --s_chunks;
    MemoryManager::Free(chunk);
}

void* Cut(Chunk* chunk, size_t need) {
    auto* header = reinterpret_cast<BlockHeader*>(reinterpret_cast<uint8_t*>(chunk) + chunk->used);
    header->chunk = chunk;
    chunk->used += need;
    ++chunk->live;
    return header + 1;
}

}  // namespace

void* VMPreparedArena_Alloc(size_t size) {
    const size_t need = RoundUp(sizeof(BlockHeader) + size);
    if (need > kOwnChunkAbove) return Cut(NewChunk(sizeof(Chunk) + need), need);
    if (s_current == nullptr || s_current->capacity - s_current->used < need) {
        // The full chunk lives on until its blocks are released.
        Chunk* full = s_current;
        // After a reset the next chunk is the first, small size again: it must still hold the block.
        s_current = NewChunk(std::max(s_nextChunk, sizeof(Chunk) + need));
        if (s_nextChunk < kLargestChunk) s_nextChunk *= 2;
        if (full != nullptr && full->live == 0) {
            --s_chunks;
            MemoryManager::Free(full);
        }
    }
    return Cut(s_current, need);
}

void VMPreparedArena_Release(void* block) {
    if (block == nullptr) return;
    Chunk* chunk = (static_cast<BlockHeader*>(block) - 1)->chunk;
    if (--chunk->live == 0) FreeChunk(chunk);
}

int VMPreparedArena_ChunkCount() { return s_chunks; }
