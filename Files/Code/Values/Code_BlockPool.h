// Blocks of one size for the runner's many small objects of sizes that fall just above one of the
// memory manager's pool sizes (a struct with its member map, a method object, a member table).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

// Blocks of one size, for objects that the memory manager's pools would give a larger block:
// carved from chunks of their own that are never given back (the objects are recycled through
// the free lists rather than freed, as the pool's cells are). The main thread, which makes and
// frees nearly all of them, goes without a lock; other threads take and give back blocks under
// it, and the main thread takes over those given back when its own run out.

// The one lock of every block pool: only other threads' blocks, and the main thread's taking
// them over, go through it, which is rare enough that the pools need not have one each.
inline CMutex& BlockPoolLock() {
    static CMutex* lock = new CMutex("BlockPools");  // outlives every static destructor that may free
    return *lock;
}

template <size_t kBlockBytes, size_t kAlignment>
class BlockPool {
public:
    constexpr BlockPool() = default;

    // Null when memory ran out.
    void* Alloc() {
        if (!Thread_IsMain()) [[unlikely]]
            return AllocElsewhere();
        if (void* block = Pop(&m_freed)) return block;
        if (m_next == m_end) [[unlikely]]
            return Refill();
        return Bump(&m_next);
    }
    void Free(void* block) {
        if (Thread_IsMain()) return Push(&m_freed, block);
        CMutexLock guard(BlockPoolLock());
        Push(&m_foreignFreed, block);
    }

private:
    // The main thread's chunks start small and double up to just under a megabyte: a game that
    // makes a few such objects does not carve a megabyte for them (what the memory manager has
    // carved decides when it turns to huge pages). Other threads make few objects.
    static constexpr size_t kFirstChunkBlocks = 64;
    static constexpr size_t kLargestChunkBlocks = ((size_t{1} << 20) - kAlignment) / kBlockBytes;
    static constexpr size_t kForeignChunkBlocks = 64;

    static void* Pop(void** list) {
        void* block = *list;
        if (block != nullptr) std::memcpy(list, block, sizeof(void*));
        return block;
    }
    // The next unused block of a chunk.
    static void* Bump(uint8_t** next) {
        void* block = *next;
        *next += kBlockBytes;
        return block;
    }
    static void Push(void** list, void* block) {
        std::memcpy(block, list, sizeof(void*));
        *list = block;
    }
    // A chunk of COUNT blocks, its start aligned, as [*next, *end); false when memory ran out.
    static bool Carve(size_t count, uint8_t** next, uint8_t** end) {
        auto* chunk = static_cast<uint8_t*>(MemoryManager::AllocLasting(count * kBlockBytes + kAlignment));
        if (chunk == nullptr) return false;
        *next = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(chunk) + kAlignment - 1) & ~(kAlignment - 1));
        *end = *next + count * kBlockBytes;
        return true;
    }
    [[gnu::noinline]] void* Refill() {
        {
            CMutexLock guard(BlockPoolLock());
            m_freed = m_foreignFreed;
            m_foreignFreed = nullptr;
        }
        if (void* block = Pop(&m_freed)) return block;
        if (!Carve(m_chunkBlocks, &m_next, &m_end)) return nullptr;
        if (m_chunkBlocks < kLargestChunkBlocks) m_chunkBlocks = std::min(2 * m_chunkBlocks, kLargestChunkBlocks);
        return Bump(&m_next);
    }
    [[gnu::noinline]] void* AllocElsewhere() {
        CMutexLock guard(BlockPoolLock());
        if (void* block = Pop(&m_foreignFreed)) return block;
        if (m_foreignNext == m_foreignEnd && !Carve(kForeignChunkBlocks, &m_foreignNext, &m_foreignEnd))
            return nullptr;
        return Bump(&m_foreignNext);
    }

    // The main thread's alone.
    void* m_freed = nullptr;  // linked through their first word
    uint8_t* m_next = nullptr;
    uint8_t* m_end = nullptr;
    size_t m_chunkBlocks = kFirstChunkBlocks;  // of the next chunk
    // Under the lock.
    void* m_foreignFreed = nullptr;
    uint8_t* m_foreignNext = nullptr;
    uint8_t* m_foreignEnd = nullptr;
};
