#include "Files/Code/Values/Code_Scratch.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

namespace {

struct ScratchArena {
    char* mainBlock;
    size_t mainBlockSize;
    size_t targetSize;
    char* overflow;  // newest overflow block; each starts with a link to the previous one
    char* bump;
    size_t remaining;
    char* last;
    size_t lastSize;
};
ScratchArena s_scratch = {};

constexpr size_t kScratchAlign = 8;
constexpr size_t kOverflowLink = sizeof(char*);

// Created on first use; without one (it could not be allocated) the arena runs unlocked.
CMutex* ScratchLock() {
    static CMutex* lock = new (std::nothrow) CMutex("ScratchArena");
    return lock;
}

// Holds the arena's lock for a scope; nothing that can raise an error runs while it is held.
class ScratchGuard {
public:
    ScratchGuard() : m_lock(ScratchLock()) {
        if (m_lock) m_lock->Lock();
    }
    ~ScratchGuard() {
        if (m_lock) m_lock->Unlock();
    }
    ScratchGuard(const ScratchGuard&) = delete;
    ScratchGuard& operator=(const ScratchGuard&) = delete;

private:
    CMutex* m_lock;
};

void* TakeLocked(size_t n) {
    char* start = s_scratch.bump;
    s_scratch.last = start;
    s_scratch.lastSize = n;
    s_scratch.bump = start + n;
    s_scratch.remaining -= n;
    return start;
}

void FreeOverflowChain(char* block) {
    while (block) {
        char* previous;
        std::memcpy(&previous, block, sizeof previous);
        MemoryManager::Free(block);
        block = previous;
    }
}

}  // namespace

void* Scratch_Alloc(size_t n) {
    // Rounded so that every allocation is aligned for values; a zero request still gets a
    // distinct pointer.
    if (n == 0) n = 1;
    if (n > (SIZE_MAX >> 2)) return nullptr;
    n = (n + kScratchAlign - 1) & ~(kScratchAlign - 1);

    size_t newSize;
    {
        ScratchGuard guard;
        if (s_scratch.bump && s_scratch.remaining >= n) {
            void* start = TakeLocked(n);
            std::memset(start, 0, n);
            return start;
        }
        newSize = s_scratch.targetSize * 3 / 2;
        if (newSize < n) newSize = n * 3 / 2;
        newSize = (newSize + kScratchAlign - 1) & ~(kScratchAlign - 1);
    }
    // Allocated outside the lock: a failure is reported as a run-time error and may unwind.
    auto* block =
        static_cast<char*>(MemoryManager::AllocChecked(newSize + kOverflowLink, __FILE__, __LINE__, true));
    if (!block) return nullptr;
    ScratchGuard guard;
    std::memcpy(block, &s_scratch.overflow, sizeof(char*));
    s_scratch.overflow = block;
    if (newSize > s_scratch.targetSize) s_scratch.targetSize = newSize;
    s_scratch.bump = block + kOverflowLink;
    s_scratch.remaining = newSize;
    return TakeLocked(n);
}

void Scratch_FreeLast(void* pointer) {
    ScratchGuard guard;
    if (!pointer || pointer != s_scratch.last) return;
    s_scratch.bump = s_scratch.last;
    s_scratch.remaining += s_scratch.lastSize;
    s_scratch.last = nullptr;
    s_scratch.lastSize = 0;
}

void Scratch_Reset() {
    char* overflow;
    char* oldMain = nullptr;
    size_t target;
    bool needMain;
    {
        ScratchGuard guard;
        overflow = s_scratch.overflow;
        s_scratch.overflow = nullptr;
        target = s_scratch.targetSize;
        if (target != s_scratch.mainBlockSize) {
            oldMain = s_scratch.mainBlock;
            s_scratch.mainBlock = nullptr;
            s_scratch.mainBlockSize = 0;
        }
        s_scratch.bump = s_scratch.mainBlock;
        s_scratch.remaining = s_scratch.mainBlockSize;
        s_scratch.last = nullptr;
        s_scratch.lastSize = 0;
        needMain = !s_scratch.mainBlock && target > 0;
    }
    FreeOverflowChain(overflow);
    MemoryManager::Free(oldMain);
    if (!needMain) return;

    // The old contents are dead, so a fresh block serves better than a copying resize.
    auto* block = static_cast<char*>(MemoryManager::AllocChecked(target, __FILE__, __LINE__, false));
    if (!block) return;
    ScratchGuard guard;
    if (s_scratch.mainBlock) {
        MemoryManager::Free(block);
        return;
    }
    s_scratch.mainBlock = block;
    s_scratch.mainBlockSize = target;
    // Allocations made while the block was being replaced live in overflow blocks; they stay.
    if (!s_scratch.overflow) {
        s_scratch.bump = block;
        s_scratch.remaining = target;
    }
}

ScratchArenaStats Scratch_GetStats() {
    ScratchGuard guard;
    ScratchArenaStats stats{s_scratch.mainBlockSize, s_scratch.targetSize, s_scratch.remaining, 0};
    for (char* block = s_scratch.overflow; block;) {
        ++stats.overflowBlocks;
        std::memcpy(&block, block, sizeof block);
    }
    return stats;
}

void Scratch_Shutdown() {
    char* overflow;
    char* main;
    {
        ScratchGuard guard;
        overflow = s_scratch.overflow;
        main = s_scratch.mainBlock;
        s_scratch = ScratchArena{};
    }
    FreeOverflowChain(overflow);
    MemoryManager::Free(main);
}
