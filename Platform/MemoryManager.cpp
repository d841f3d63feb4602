// The runner's allocator. Small blocks come from eight fixed-size pools; every other block comes
// from the C heap behind a 32-byte header. Heap blocks are also recorded in an address set, so a
// pointer is recognised without ever reading memory in front of it.
//
// Every thread allocates and frees pooled blocks through its own PoolThreadCache, so the common
// case takes no lock at all; the buckets' locks are met only once per batch of blocks.
//
// With MB_MM_PASSTHROUGH (sanitizer builds) the pools are never enabled: every block is a heap
// block, a separate C heap allocation that the sanitizers watch.
#include "Platform/MemoryManager.h"

#include <execinfo.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Host/Memory/Host_Memory.h"
#include "Platform/Platform_Report.h"
#include "Platform/Thread.h"

void MemoryLock::LockSlow() {
    for (;;) {
        for (int spin = 0; spin < 128; ++spin) {
            if (__atomic_load_n(&m_state, __ATOMIC_RELAXED) == 0 &&
                __atomic_exchange_n(&m_state, 1u, __ATOMIC_ACQUIRE) == 0)
                return;
            __builtin_ia32_pause();
        }
        // The holder may have been descheduled; let it run.
        sched_yield();
    }
}

namespace {

constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kMarkA = 0xDEADC0DE;
constexpr uint32_t kMarkB = 0xBAADB00B;
constexpr uint32_t kAlignMarker = 0x1234ABCD;

// ---- Global state: all constant-initialised, so allocation works before any initialiser runs.

MemoryLock g_globalLock;  // heap bookkeeping, the chunk-range table, the one-time pool set-up

struct alignas(64) PaddedLock {
    MemoryLock lock;
};
PaddedLock g_addressLocks[32];  // serialise free and resize of addresses that share a lock

constinit MemoryPools g_pools(&g_globalLock);
bool g_poolsEnabled = false;

int64_t g_heapBytesInUse = 0;
int64_t g_heapBytesMirror = 0;
int32_t g_heapBytesMirror32 = 0;
int32_t g_liveHeapBlocks = 0;
int64_t g_peakUsage = 0;

MemoryManager::FreeCountHook g_stackBlockHook = nullptr;
MemoryManager::FreeCountHook g_valueSlotHook = nullptr;

bool PoolsEnabled() { return __atomic_load_n(&g_poolsEnabled, __ATOMIC_ACQUIRE); }

MemoryLock& AddressLock(const void* p) {
    const int64_t address = static_cast<int64_t>(reinterpret_cast<uintptr_t>(p));
    const uint32_t mixed = static_cast<uint32_t>((address >> 8) ^ address) * 7u;
    return g_addressLocks[mixed & 31].lock;
}

// ---- The set of live heap blocks: key = the pointer handed out, value = the distance back to
// the heap block's own address (non-zero only for moved aligned blocks). Open addressing with
// linear probing; its storage comes from the C heap. Guarded by the global lock.

struct HeapEntry {
    uintptr_t key;
    uint64_t distance;
};
HeapEntry* g_heapSet = nullptr;
size_t g_heapSetCapacity = 0;  // a power of two, or 0
size_t g_heapSetCount = 0;

size_t HeapSetSlot(uintptr_t key, size_t mask) {
    return static_cast<size_t>(((key >> 4) * 0x9E3779B97F4A7C15ull) >> 20) & mask;
}

HeapEntry* HeapSetFind(uintptr_t key) {
    if (g_heapSetCapacity == 0) return nullptr;
    const size_t mask = g_heapSetCapacity - 1;
    for (size_t i = HeapSetSlot(key, mask);; i = (i + 1) & mask) {
        if (g_heapSet[i].key == key) return &g_heapSet[i];
        if (g_heapSet[i].key == 0) return nullptr;
    }
}

void HeapSetPlace(HeapEntry* table, size_t mask, HeapEntry entry) {
    size_t i = HeapSetSlot(entry.key, mask);
    while (table[i].key != 0) i = (i + 1) & mask;
    table[i] = entry;
}

bool HeapSetInsert(uintptr_t key, uint64_t distance) {
    if ((g_heapSetCount + 1) * 2 > g_heapSetCapacity) {
        const size_t capacity = g_heapSetCapacity ? g_heapSetCapacity * 2 : 1024;
        auto* table = static_cast<HeapEntry*>(std::calloc(capacity, sizeof(HeapEntry)));
        if (table == nullptr) return false;
        for (size_t i = 0; i < g_heapSetCapacity; ++i)
            if (g_heapSet[i].key != 0) HeapSetPlace(table, capacity - 1, g_heapSet[i]);
        std::free(g_heapSet);
        g_heapSet = table;
        g_heapSetCapacity = capacity;
    }
    HeapSetPlace(g_heapSet, g_heapSetCapacity - 1, HeapEntry{key, distance});
    ++g_heapSetCount;
    return true;
}

void HeapSetErase(HeapEntry* entry) {
    const size_t mask = g_heapSetCapacity - 1;
    size_t hole = static_cast<size_t>(entry - g_heapSet);
    // Backward-shift deletion keeps every probe run unbroken without tombstones.
    for (size_t j = (hole + 1) & mask; g_heapSet[j].key != 0; j = (j + 1) & mask) {
        const size_t home = HeapSetSlot(g_heapSet[j].key, mask);
        const bool movable = (hole <= j) ? (home <= hole || home > j) : (home <= hole && home > j);
        if (movable) {
            g_heapSet[hole] = g_heapSet[j];
            hole = j;
        }
    }
    g_heapSet[hole].key = 0;
    g_heapSet[hole].distance = 0;
    --g_heapSetCount;
}

// ---- Heap blocks

// Under the global lock. Chunks carved from regions are booked here too, so that the figures do
// not depend on where a chunk came from.
void BookBytes(int64_t change, int32_t blocks) {
    g_heapBytesInUse += change;
    g_heapBytesMirror += change;
    g_heapBytesMirror32 =
        static_cast<int32_t>(static_cast<uint32_t>(g_heapBytesMirror32) + static_cast<uint32_t>(change));
    g_liveHeapBlocks += blocks;
    if (g_heapBytesInUse > g_peakUsage) g_peakUsage = g_heapBytesInUse;
}

struct HeapBlockInfo {
    char* header;
    uint64_t size;      // requested size of the whole heap block
    uint64_t distance;  // from the heap block's own address to the pointer handed out
};

// Under the global lock.
bool LookUpHeapBlock(const void* p, HeapBlockInfo* info) {
    HeapEntry* entry = HeapSetFind(reinterpret_cast<uintptr_t>(p));
    if (entry == nullptr) return false;
    char* header = static_cast<char*>(const_cast<void*>(p)) - entry->distance - kHeaderSize;
    uint64_t size;
    std::memcpy(&size, header, sizeof size);
    info->header = header;
    info->size = size;
    info->distance = entry->distance;
    return true;
}

// Requests of at least this many bytes are refused (a test's stand-in for a full address space).
size_t g_heapRefusedFrom = SIZE_MAX;
inline bool HeapRefuses(size_t size) { return size >= __atomic_load_n(&g_heapRefusedFrom, __ATOMIC_ACQUIRE); }

void* HeapAlloc(size_t size, bool zeroFill) {
    if (size > SIZE_MAX - kHeaderSize || HeapRefuses(size)) return nullptr;
    // The C heap has its own locking, and nobody knows the block before it is recorded, so only
    // the bookkeeping needs the global lock; large blocks are neither fetched nor cleared under it.
    char* header = static_cast<char*>(std::malloc(size + kHeaderSize));
    if (header == nullptr) return nullptr;
    char* block = header + kHeaderSize;
    const uint64_t size64 = size;
    const uint32_t low = static_cast<uint32_t>(size64);
    const uint64_t zero = 0;
    std::memcpy(header + 0, &size64, 8);
    std::memcpy(header + 8, &low, 4);
    std::memcpy(header + 12, &kMarkA, 4);
    std::memcpy(header + 16, &kMarkB, 4);
    std::memcpy(header + 20, &zero, 8);
    {
        MemoryLockGuard guard(g_globalLock);
        if (!HeapSetInsert(reinterpret_cast<uintptr_t>(block), 0)) {
            std::free(header);
            return nullptr;
        }
        BookBytes(static_cast<int64_t>(size), 1);
    }
    if (zeroFill) std::memset(block, 0, size);
    return block;
}

// False when p is not a live heap block of this manager; nothing is touched then.
bool HeapFree(void* p) {
    HeapBlockInfo info;
    {
        MemoryLockGuard guard(g_globalLock);
        HeapEntry* entry = HeapSetFind(reinterpret_cast<uintptr_t>(p));
        if (entry == nullptr) return false;
        LookUpHeapBlock(p, &info);
        HeapSetErase(entry);
        BookBytes(-static_cast<int64_t>(info.size), -1);
    }
    std::free(info.header);
    return true;
}

// Resizes a plain heap block (one handed out at its own address) with the C heap's realloc,
// which grows a large block where it lies or remaps it: a copy would hold the old and the new
// block at once, and a growing array's peak would be both. The bytes past the old size are
// cleared, as a new block's are, unless the caller writes them itself (clear false). The caller
// holds p's address lock, so nobody else frees p; its entry leaves the set before the C heap may
// hand the old address out again. Null on failure, with p still allocated and recorded.
void* HeapReAllocInPlace(void* p, const HeapBlockInfo& info, size_t newSize, bool clear) {
    if (newSize > SIZE_MAX - kHeaderSize || (newSize > info.size && HeapRefuses(newSize))) return nullptr;
    const uint64_t oldSize = info.size;
    {
        MemoryLockGuard guard(g_globalLock);
        HeapSetErase(HeapSetFind(reinterpret_cast<uintptr_t>(p)));
    }
    char* header = static_cast<char*>(std::realloc(info.header, newSize + kHeaderSize));
    const uint64_t size64 = newSize;
    {
        MemoryLockGuard guard(g_globalLock);
        // The entry that left makes room for the one that comes back: neither insert grows the set.
        if (header == nullptr) {
            HeapSetInsert(reinterpret_cast<uintptr_t>(p), 0);
            return nullptr;
        }
        HeapSetInsert(reinterpret_cast<uintptr_t>(header + kHeaderSize), 0);
        const uint32_t low = static_cast<uint32_t>(size64);
        std::memcpy(header + 0, &size64, 8);
        std::memcpy(header + 8, &low, 4);
        const int64_t change = static_cast<int64_t>(size64) - static_cast<int64_t>(oldSize);
        g_heapBytesInUse += change;
        g_heapBytesMirror += change;
        g_heapBytesMirror32 = static_cast<int32_t>(static_cast<uint32_t>(g_heapBytesMirror32) + low -
                                                   static_cast<uint32_t>(oldSize));
        if (g_heapBytesInUse > g_peakUsage) g_peakUsage = g_heapBytesInUse;
    }
    char* block = header + kHeaderSize;
    if (clear && size64 > oldSize) std::memset(block + oldSize, 0, static_cast<size_t>(size64 - oldSize));
    return block;
}

// ---- Owner look-up of the process's pools without a lock. The address space is cut into
// 64 KiB pages, indexed through a root of 4 GiB leaves. Every chunk allocation is longer than two
// pages, so a page meets at most two chunks: one ending in it (slot 0, which pages that a chunk
// covers whole use too) and one starting in it (slot 1). A slot holds the chunk's first byte with
// the bucket index in its low bits (heap blocks are 16-byte aligned), or 0. Slots are written
// under the global lock and never cleared, since chunks live for ever; a thread holding a pooled
// pointer got it after its chunk's slots were written.

constexpr unsigned kPageShift = 16;
constexpr unsigned kLeafShift = 32;
constexpr uintptr_t kMappedLimit = uintptr_t{1} << 48;

struct PageSlots {
    uint64_t slot[2];
};
PageSlots* g_pageRoot[kMappedLimit >> kLeafShift];

constexpr uint64_t kChunkAllocations[8] = {
    CBucket<8, 131072, 1>::kChunkAllocation,   CBucket<16, 262144, 1>::kChunkAllocation,
    CBucket<32, 262144, 1>::kChunkAllocation,  CBucket<64, 524288, 1>::kChunkAllocation,
    CBucket<128, 524288, 1>::kChunkAllocation, CBucket<256, 1048576, 1>::kChunkAllocation,
    CBucket<512, 2097152, 1>::kChunkAllocation, CBucket<16384, 262144, 1>::kChunkAllocation,
};
static_assert(CBucket<8, 131072, 1>::kChunkAllocation > (2u << kPageShift), "a chunk spans more than two pages");

// Under the global lock. Makes sure that every leaf the range needs exists.
bool PageMapReserve(uintptr_t first, uintptr_t last) {
    if ((first & 15) != 0) return false;  // the slot word could not hold it
    if (last >= kMappedLimit) return true;  // left to the range table
    for (uintptr_t leaf = first >> kLeafShift; leaf <= last >> kLeafShift; ++leaf) {
        if (g_pageRoot[leaf] != nullptr) continue;
        // Left to the C heap's large-block path: untouched pages of the leaf cost nothing.
        auto* slots = static_cast<PageSlots*>(std::calloc(size_t{1} << (kLeafShift - kPageShift), sizeof(PageSlots)));
        if (slots == nullptr) return false;
        __atomic_store_n(&g_pageRoot[leaf], slots, __ATOMIC_RELEASE);
    }
    return true;
}

// Under the global lock, after PageMapReserve succeeded for the range.
void PageMapInsert(uintptr_t first, uintptr_t last, int index) {
    if (last >= kMappedLimit) return;
    const uint64_t word = first | static_cast<uint64_t>(index);
    for (uintptr_t page = first >> kPageShift; page <= last >> kPageShift; ++page) {
        PageSlots& slots = g_pageRoot[page >> (kLeafShift - kPageShift)]
                                     [page & ((uintptr_t{1} << (kLeafShift - kPageShift)) - 1)];
        const int slot = page == (first >> kPageShift) ? 1 : 0;
        __atomic_store_n(&slots.slot[slot], word, __ATOMIC_RELEASE);
    }
}

// The bucket index of the process's pool owning p, or -1.
inline int FindProcessIndex(const void* p) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(p);
    if (address >= kMappedLimit) [[unlikely]] {
        CBucketBase* owner = g_pools.FindBucket(p);
        return owner ? MemoryPools::BucketIndex(owner->BlockSize()) : -1;
    }
    const PageSlots* leaf = __atomic_load_n(&g_pageRoot[address >> kLeafShift], __ATOMIC_ACQUIRE);
    if (leaf == nullptr) return -1;
    const PageSlots& slots = leaf[(address >> kPageShift) & ((uintptr_t{1} << (kLeafShift - kPageShift)) - 1)];
    for (int slot = 0; slot < 2; ++slot) {
        const uint64_t word = __atomic_load_n(&slots.slot[slot], __ATOMIC_ACQUIRE);
        const uintptr_t first = word & ~uint64_t{15};
        const int index = static_cast<int>(word & 15);
        // first < p <= last, as the range table's search decides it.
        if (word != 0 && address > first && address - first < kChunkAllocations[index]) return index;
    }
    return -1;
}

// ---- The calling thread's cache in front of the process's pools. It is attached on the
// thread's first pooled request and detached by a thread-specific-data destructor, which runs
// after the thread's C++ thread_local destructors (they may still free through the cache). Once
// detached it is never attached again: later requests of that thread take the bucket locks.
// The main thread's cache is never detached; it stays valid through static destruction.

constinit thread_local PoolThreadCache t_cache;
constinit thread_local bool t_cacheRetired = false;

pthread_once_t g_cacheKeyOnce = PTHREAD_ONCE_INIT;
pthread_key_t g_cacheKey;
bool g_cacheKeyMade = false;

void RetireThreadCache(void*) {
    t_cacheRetired = true;
    if (t_cache.IsAttached()) t_cache.Detach();
}

void MakeCacheKey() { g_cacheKeyMade = pthread_key_create(&g_cacheKey, &RetireThreadCache) == 0; }

// False when the thread may not have a cache (any more).
[[gnu::noinline]] bool AttachThreadCache() {
    if (t_cacheRetired) return false;
    pthread_once(&g_cacheKeyOnce, &MakeCacheKey);
    // Without the destructor the cache's blocks would be stranded when the thread ends.
    if (!g_cacheKeyMade || pthread_setspecific(g_cacheKey, &t_cache) != 0) {
        t_cacheRetired = true;
        return false;
    }
    t_cache.Attach(&g_pools);
    return true;
}

inline bool HasThreadCache() { return t_cache.IsAttached() || AttachThreadCache(); }

// Frees a block of the process's pools. A double free is undefined anyway, so the cache path
// needs no address lock; the bucket path keeps it.
inline void FreePooled(void* p, int index, bool holdingAddressLock) {
    if (HasThreadCache()) {
        t_cache.Free(p, index);
    } else if (holdingAddressLock) {
        g_pools.Bucket(index)->Free(p);
    } else {
        MemoryLockGuard guard(AddressLock(p));
        g_pools.Bucket(index)->Free(p);
    }
}

enum class FreeResult { Done, Foreign };

// The caller holds p's address lock.
FreeResult FreeHoldingAddressLock(void* p) {
    const int index = FindProcessIndex(p);
    if (index >= 0) {
        FreePooled(p, index, true);
        return FreeResult::Done;
    }
    return HeapFree(p) ? FreeResult::Done : FreeResult::Foreign;
}

void ReportForeignFree(const void* p) {
    Platform_Log("MemoryManager::Free: ignored a pointer that the memory manager did not allocate (%p)\n", p);
}

void FormatFailure(char* buffer, size_t bufferSize, size_t size) {
    std::snprintf(buffer, bufferSize, "Memory allocation failed: Attempting to allocate %llu bytes\n",
                  static_cast<unsigned long long>(size));
}

// ---- Running out ----

// Address space held back from the start for the moment memory runs out. It is given back at
// the first failed request that it could have served, so that the report of the failure, the
// unwinding to the end of the game and the teardown after it find room when the game has taken
// the rest. A larger request failing says nothing of what is left, and keeps it.
constexpr size_t kReserveBytes = size_t{16} << 20;
void* g_reserve = nullptr;

void ReleaseReserve() {
    if (void* reserve = __atomic_exchange_n(&g_reserve, nullptr, __ATOMIC_ACQ_REL))
        Host_Memory_Unmap(reserve, kReserveBytes);
}

// Set while this thread reports a failure: the report itself needs memory, and a request of its
// own that fails too cannot be reported the same way.
thread_local bool t_reportingFailure = false;

// Ends the process with the message, the exit code 1 and nothing more: the memory that anything
// more would take is not there. The message is written straight to standard error.
[[noreturn]] void EndOutOfMemory(const char* message) {
    std::fflush(stdout);
    std::fputs(message, stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

// The reporting forms' failure path. Called with no allocator lock held. Game code sees the
// error only on the main thread (where the report raises it); elsewhere the failure is logged
// and null returned.
void ReportAllocationFailure(size_t size) {
    char message[1024];
    FormatFailure(message, sizeof message, size);
    if (t_reportingFailure) EndOutOfMemory(message);
    if (size <= kReserveBytes) ReleaseReserve();
    struct Reporting {
        Reporting() { t_reportingFailure = true; }
        ~Reporting() { t_reportingFailure = false; }
    } reporting;
    MemoryManager::DumpMemory(nullptr, nullptr, false);
    Platform_Fail("%s", message);
}

// Global new has no null to give: the failure is reported as the other forms report it (which
// on the main thread raises it to game code, and so ends the game with it unless the game
// catches it); when the report comes back (a worker thread, errors suppressed) the process
// ends with it.
[[noreturn]] void FailGlobalNew(size_t size) {
    ReportAllocationFailure(size);
    char message[1024];
    FormatFailure(message, sizeof message, size);
    EndOutOfMemory(message);
}

[[noreturn]] void CorruptFreeList(uint32_t blockSize, const void* block) {
    std::fprintf(stderr, "MemoryManager: free list of the %u-byte pool holds %p, outside its chunks\n", blockSize,
                 block);
    std::fflush(stderr);
    std::abort();
}

void* LoadLink(const void* block) {
    void* next;
    std::memcpy(&next, block, sizeof next);
    return next;
}

void StoreLink(void* block, void* next) { std::memcpy(block, &next, sizeof next); }

// A block is filled with this byte when it is first handed out, so that reads of memory nobody
// wrote stand out.
constexpr unsigned char kFreshFill = 0x78;

// A free block of 16 bytes or more also holds, in its second word, kNoFarLink or the block
// kFarLinkStride links further along the free list. The list changes only at its front (blocks
// taken, blocks or whole chains put in front), so a far link, once written, stays true. A
// thread cache's refill follows the far links of the blocks it already has: kFarLinkStride walks
// then run side by side, instead of one walk that waits on memory for every block.
// No far link reads as a word that no block address can be (it is not canonical).
constexpr int32_t kFarLinkStride = 8;
constexpr uintptr_t kNoFarLink = 0x0101010101010101ull * kFreshFill;

constexpr bool HasFarLink(uint32_t blockSize) { return blockSize >= 2 * sizeof(void*); }

// The far link of BLOCK, or null when it has none.
void* LoadFarLink(const void* block) {
    uintptr_t far;
    std::memcpy(&far, static_cast<const char*>(block) + sizeof far, sizeof far);
    return far == kNoFarLink ? nullptr : reinterpret_cast<void*>(far);
}

void StoreFarLink(void* block, const void* far) {
    const uintptr_t word = far ? reinterpret_cast<uintptr_t>(far) : kNoFarLink;
    std::memcpy(static_cast<char*>(block) + sizeof word, &word, sizeof word);
}

void StoreCount(PoolCacheBin& bin, int32_t count) { __atomic_store_n(&bin.count, count, __ATOMIC_RELAXED); }

}  // namespace

// ---- CBucket

template <uint32_t B, uint32_t C, int O>
void CBucket<B, C, O>::Init(MemoryPools* owner) {
    m_chunks = nullptr;
    m_freeList = nullptr;
    m_freshBottom = m_freshTop = nullptr;
    m_usedCount = 0;
    m_freeCount = 0;
    m_owner = owner;
    m_batches = nullptr;
    m_batchCount = 0;
    m_batchCapacity = 0;
}

template <uint32_t B, uint32_t C, int O>
int32_t CBucket<B, C, O>::MaxBatch() {
    return 2 * PoolThreadCache::kBatch[kIndex];
}

template <uint32_t B, uint32_t C, int O>
void CBucket<B, C, O>::PushBatch(void* head, void* tail, int32_t count) {
    if (m_batchCount == m_batchCapacity) {
        const uint32_t capacity = m_batchCapacity ? 2 * m_batchCapacity : 64;
        auto* grown = static_cast<FreeBatch*>(std::realloc(m_batches, capacity * sizeof(FreeBatch)));
        if (grown == nullptr) {
            // The new batch cannot be recorded in front of the others: none stays recorded.
            m_batchCount = 0;
            return;
        }
        m_batches = grown;
        m_batchCapacity = capacity;
    }
    m_batches[m_batchCount++] = FreeBatch{head, tail, count};
}

template <uint32_t B, uint32_t C, int O>
bool CBucket<B, C, O>::AddChunk() {
    static_assert((B & (B - 1)) == 0, "block sizes are powers of two");
    char* chunk = static_cast<char*>(m_owner->TakeChunk(kChunkAllocation));
    if (chunk == nullptr) return false;
    if (!m_owner->AddChunkRange(reinterpret_cast<uintptr_t>(chunk), kChunkAllocation, kIndex)) {
        m_owner->ReturnChunk(chunk, kChunkAllocation);
        return false;
    }
    StoreLink(chunk, m_chunks);
    CBucketBase* self = this;
    std::memcpy(chunk + 8, &self, sizeof self);
    m_chunks = chunk;

    // Blocks are aligned to their own size. Only the header is written now: the blocks are
    // handed out from the chunk's end downwards as they are needed, so a program that uses a few
    // of them keeps the rest of the chunk's pages untouched.
    constexpr uint32_t count = C / B - 1;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(chunk) + 16 + B) & ~static_cast<uintptr_t>(B - 1);
    m_freshBottom = reinterpret_cast<char*>(start);
    m_freshTop = m_freshBottom + static_cast<size_t>(count) * B;
    m_freeCount += static_cast<int32_t>(count);
    return true;
}

template <uint32_t B, uint32_t C, int O>
char* CBucket<B, C, O>::TakeFresh(int32_t want, int32_t* count) {
    const int32_t left = static_cast<int32_t>((m_freshTop - m_freshBottom) / B);
    *count = want < left ? want : left;
    char* highest = m_freshTop - B;
    m_freshTop -= static_cast<size_t>(*count) * B;
    return highest;
}

template <uint32_t B, uint32_t C, int O>
void* CBucket<B, C, O>::Alloc(bool zeroFill) {
    void* block;
    bool fresh = false;
    {
        MemoryLockGuard guard(m_lock);
        if (m_freeList == nullptr) {
            if (m_freshTop == m_freshBottom && !AddChunk()) return nullptr;
            int32_t count;
            block = TakeFresh(1, &count);
            fresh = true;
        } else {
            block = m_freeList;
            m_freeList = LoadLink(block);
            if (m_batchCount != 0) {
                FreeBatch& top = TopBatch();
                if (--top.count == 0)
                    --m_batchCount;
                else
                    top.head = m_freeList;
            }
        }
        --m_freeCount;
        ++m_usedCount;
    }
    if (zeroFill)
        std::memset(block, 0, B);
    else if (fresh)
        std::memset(block, kFreshFill, B);
    return block;
}

template <uint32_t B, uint32_t C, int O>
bool CBucket<B, C, O>::Free(void* p) {
    MemoryLockGuard guard(m_lock);
    StoreLink(p, m_freeList);
    if constexpr (HasFarLink(B)) StoreFarLink(p, nullptr);
    m_freeList = p;
    ++m_freeCount;
    --m_usedCount;
    // Blocks freed one at a time still form batches, so that a refill takes them whole.
    if (m_batchCount != 0 && TopBatch().count < PoolThreadCache::kBatch[kIndex]) {
        FreeBatch& top = TopBatch();
        top.head = p;
        ++top.count;
    } else {
        PushBatch(p, p, 1);
    }
    return true;
}

// The bucket's own counts treat blocks lent to thread caches as used. Refill and Absorb change
// a cache's count under the bucket lock, so reading both under it sees every batch whole.

template <uint32_t B, uint32_t C, int O>
int64_t CBucket<B, C, O>::FreeBytes() {
    return static_cast<int64_t>(FreeCount()) * B;
}

template <uint32_t B, uint32_t C, int O>
int32_t CBucket<B, C, O>::UsedCount() {
    MemoryLockGuard guard(m_lock);
    return m_usedCount - (m_owner ? m_owner->CachedCount(kIndex) : 0);
}

template <uint32_t B, uint32_t C, int O>
int32_t CBucket<B, C, O>::FreeCount() {
    MemoryLockGuard guard(m_lock);
    return m_freeCount + (m_owner ? m_owner->CachedCount(kIndex) : 0);
}

template <uint32_t B, uint32_t C, int O>
int32_t CBucket<B, C, O>::CachedCount() {
    MemoryLockGuard guard(m_lock);
    return m_owner ? m_owner->CachedCount(kIndex) : 0;
}

template <uint32_t B, uint32_t C, int O>
int32_t CBucket<B, C, O>::Refill(PoolCacheBin& bin, int32_t want, void** first, bool* fresh) {
    MemoryLockGuard guard(m_lock);
    int32_t count;
    *fresh = m_freeList == nullptr;
    if (*fresh) {
        if (m_freshTop == m_freshBottom && !AddChunk()) return 0;
        *first = TakeFresh(want, &count);
    } else if (m_batchCount != 0) {
        // The batches lie one after another on the list: joining them is only arithmetic.
        FreeBatch taken = TopBatch();
        --m_batchCount;
        while (m_batchCount != 0 && taken.count < want && taken.count + TopBatch().count <= 2 * want) {
            taken.tail = TopBatch().tail;
            taken.count += TopBatch().count;
            --m_batchCount;
        }
        *first = taken.head;
        count = taken.count;
        m_freeList = m_batchCount != 0 ? TopBatch().head : LoadLink(taken.tail);
    } else {
        const int32_t listed = m_freeCount - static_cast<int32_t>((m_freshTop - m_freshBottom) / B);
        count = want < listed ? want : listed;
        *first = m_freeList;
        void* last = m_freeList;
        for (int32_t i = 1; i < count; ++i) last = LoadLink(last);
        m_freeList = LoadLink(last);
    }
    m_freeCount -= count;
    m_usedCount += count;
    StoreCount(bin, bin.count + count);
    return count;
}

template <uint32_t B, uint32_t C, int O>
void CBucket<B, C, O>::Absorb(PoolCacheBin& bin, void* first, void* last, int32_t count) {
    MemoryLockGuard guard(m_lock);
    StoreLink(last, m_freeList);
    m_freeList = first;
    // A refill takes a batch whole, so no batch may be larger than a cache holds; a larger chain
    // ends the record of batches (they must stay at the front of the list).
    if (count <= MaxBatch())
        PushBatch(first, last, count);
    else
        m_batchCount = 0;
    m_freeCount += count;
    m_usedCount -= count;
    StoreCount(bin, bin.count - count);
}

template <uint32_t B, uint32_t C, int O>
bool CBucket<B, C, O>::OwnsBlock(const void* p) {
    MemoryLockGuard guard(m_lock);
    return FindChunk(p) != nullptr;
}

template <uint32_t B, uint32_t C, int O>
void* CBucket<B, C, O>::FindChunk(const void* p) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(p);
    for (void* chunk = m_chunks; chunk != nullptr; chunk = LoadLink(chunk)) {
        const uintptr_t area = reinterpret_cast<uintptr_t>(chunk) + 16;
        if (address >= area && address < area + C) return chunk;
    }
    return nullptr;
}

template <uint32_t B, uint32_t C, int O>
void CBucket<B, C, O>::CheckFreeList() {
    const void* bad = nullptr;
    {
        MemoryLockGuard guard(m_lock);
        // Bounded by the free count so that a cycle in a damaged list is caught, not followed.
        int64_t remaining = m_freeCount;
        // The recorded batches must lie whole, in order, at the front of the list.
        uint32_t batch = m_batchCount;
        int32_t position = 0;
        for (void* block = m_freeList; block != nullptr; block = LoadLink(block)) {
            bool misplaced = false;
            if (batch != 0) {
                const FreeBatch& b = m_batches[batch - 1];
                misplaced = (position == 0 && block != b.head) || (position == b.count - 1 && block != b.tail);
                if (++position == b.count) {
                    position = 0;
                    --batch;
                }
            }
            if (remaining-- <= 0 || misplaced || FindChunk(block) == nullptr) {
                bad = block;
                break;
            }
        }
        if (bad == nullptr && batch != 0) bad = m_freeList;
    }
    if (bad != nullptr) CorruptFreeList(B, bad);
}

template <uint32_t B, uint32_t C, int O>
void CBucket<B, C, O>::ReleaseChunks() {
    MemoryLockGuard guard(m_lock);
    for (void* chunk = m_chunks; chunk != nullptr;) {
        void* next = LoadLink(chunk);
        m_owner->ReturnChunk(chunk, kChunkAllocation);
        chunk = next;
    }
    m_chunks = nullptr;
    m_freeList = nullptr;
    m_freshBottom = m_freshTop = nullptr;
    m_usedCount = 0;
    m_freeCount = 0;
    std::free(m_batches);
    m_batches = nullptr;
    m_batchCount = 0;
    m_batchCapacity = 0;
}

template <uint32_t B, uint32_t C, int O>
int32_t CBucket<B, C, O>::BatchCount() {
    MemoryLockGuard guard(m_lock);
    return static_cast<int32_t>(m_batchCount);
}

template class CBucket<8, 131072, 1>;
template class CBucket<16, 262144, 1>;
template class CBucket<32, 262144, 1>;
template class CBucket<64, 524288, 1>;
template class CBucket<128, 524288, 1>;
template class CBucket<256, 1048576, 1>;
template class CBucket<512, 2097152, 1>;
template class CBucket<16384, 262144, 1>;

// ---- MemoryPools

int MemoryPools::BucketIndex(size_t size) {
    // Index by (size - 1) / 8 for 1..512: 8, 16, 32, ... 512.
    static constexpr int8_t kSmall[64] = {
        0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
        6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    };
    if (size - 1 < 512) return kSmall[(size - 1) >> 3];
    if (size == 0) return 0;
    return size == 16384 ? 7 : -1;
}

void MemoryPools::EnsureInit() {
    if (IsInitialised()) return;
    MemoryLockGuard guard(*m_tableLock);
    if (m_initialised) return;
    m_ranges = static_cast<ChunkRange*>(std::malloc(16 * sizeof(ChunkRange)));
    if (m_ranges == nullptr) return;  // stays uninitialised; every request falls back to the heap
    m_rangeCapacity = 16;
    m_rangeCount = 0;
    m_bucket8.Init(this);
    m_bucket16.Init(this);
    m_bucket32.Init(this);
    m_bucket64.Init(this);
    m_bucket128.Init(this);
    m_bucket256.Init(this);
    m_bucket512.Init(this);
    m_bucket16384.Init(this);
    __atomic_store_n(&m_initialised, true, __ATOMIC_RELEASE);
}

template <class F>
decltype(auto) MemoryPools::WithBucket(int index, F&& f) {
    switch (index) {
        case 0: return f(m_bucket8);
        case 1: return f(m_bucket16);
        case 2: return f(m_bucket32);
        case 3: return f(m_bucket64);
        case 4: return f(m_bucket128);
        case 5: return f(m_bucket256);
        case 6: return f(m_bucket512);
        default: return f(m_bucket16384);
    }
}

CBucketBase* MemoryPools::Bucket(int index) {
    return WithBucket(index, [](auto& bucket) -> CBucketBase* { return &bucket; });
}

void* MemoryPools::Alloc(size_t size, bool zeroFill) {
    const int index = BucketIndex(size);
    if (index < 0) return nullptr;
    EnsureInit();
    if (!IsInitialised()) return nullptr;
    return WithBucket(index, [zeroFill](auto& bucket) { return bucket.Alloc(zeroFill); });
}

void MemoryPools::AttachCache(PoolThreadCache* cache) {
    MemoryLockGuard guard(m_cacheListLock);
    cache->m_previous = nullptr;
    cache->m_next = m_caches;
    if (m_caches != nullptr) m_caches->m_previous = cache;
    m_caches = cache;
}

void MemoryPools::DetachCache(PoolThreadCache* cache) {
    MemoryLockGuard guard(m_cacheListLock);
    if (cache->m_previous != nullptr)
        cache->m_previous->m_next = cache->m_next;
    else
        m_caches = cache->m_next;
    if (cache->m_next != nullptr) cache->m_next->m_previous = cache->m_previous;
    cache->m_next = cache->m_previous = nullptr;
}

int32_t MemoryPools::CachedCount(int index) {
    MemoryLockGuard guard(m_cacheListLock);
    int32_t total = 0;
    for (PoolThreadCache* cache = m_caches; cache != nullptr; cache = cache->m_next) total += cache->Count(index);
    return total;
}

int32_t MemoryPools::Refill(int index, PoolCacheBin& bin, int32_t want, void** first, bool* fresh) {
    EnsureInit();
    if (!IsInitialised()) return 0;
    return WithBucket(index, [&](auto& bucket) { return bucket.Refill(bin, want, first, fresh); });
}

void MemoryPools::Absorb(int index, PoolCacheBin& bin, void* first, void* last, int32_t count) {
    WithBucket(index, [&](auto& bucket) { bucket.Absorb(bin, first, last, count); });
}

bool MemoryPools::OwnsBlock(int index, const void* p) {
    if (!IsInitialised()) return false;
    return WithBucket(index, [p](auto& bucket) { return bucket.OwnsBlock(p); });
}

bool MemoryPools::AddChunkRange(uintptr_t first, size_t bytes, int index) {
    MemoryLockGuard guard(*m_tableLock);
    const bool mapped = this == &g_pools;
    if (mapped && !PageMapReserve(first, first + bytes - 1)) return false;
    if (m_rangeCount + 1 >= m_rangeCapacity) {
        const uint32_t capacity = m_rangeCapacity * 3 / 2;
        auto* grown = static_cast<ChunkRange*>(std::realloc(m_ranges, capacity * sizeof(ChunkRange)));
        if (grown == nullptr) return false;
        m_ranges = grown;
        m_rangeCapacity = capacity;
    }
    uint32_t at = 0;
    while (at < m_rangeCount && m_ranges[at].first <= first) ++at;
    std::memmove(&m_ranges[at + 1], &m_ranges[at], (m_rangeCount - at) * sizeof(ChunkRange));
    m_ranges[at] = ChunkRange{first, first + bytes - 1};
    ++m_rangeCount;
    if (mapped) PageMapInsert(first, first + bytes - 1, index);
    return true;
}

CBucketBase* MemoryPools::FindBucket(const void* p, uintptr_t* first, uintptr_t* last) {
    if (p == nullptr || !IsInitialised()) return nullptr;
    const uintptr_t address = reinterpret_cast<uintptr_t>(p);
    MemoryLockGuard guard(*m_tableLock);
    // The table read as one sorted run first0, last0, first1, last1, ...: the first position
    // holding an address >= p is odd exactly when first < p <= last of that chunk.
    uint32_t low = 0, high = 2 * m_rangeCount;
    while (low < high) {
        const uint32_t mid = (low + high) / 2;
        const uintptr_t value = (mid & 1) ? m_ranges[mid / 2].last : m_ranges[mid / 2].first;
        if (value < address)
            low = mid + 1;
        else
            high = mid;
    }
    if ((low & 1) == 0) return nullptr;
    const ChunkRange& range = m_ranges[low / 2];
    CBucketBase* owner;
    std::memcpy(&owner, reinterpret_cast<const char*>(range.first) + 8, sizeof owner);
    if (first) *first = range.first;
    if (last) *last = range.last;
    return owner;
}

int64_t MemoryPools::FreeBytes() {
    if (!IsInitialised()) return 0;
    return m_bucket8.FreeBytes() + m_bucket16.FreeBytes() + m_bucket32.FreeBytes() + m_bucket64.FreeBytes() +
           m_bucket128.FreeBytes() + m_bucket256.FreeBytes() + m_bucket512.FreeBytes() +
           m_bucket16384.FreeBytes();
}

void MemoryPools::CheckFreeLists() {
    if (!IsInitialised()) return;
    m_bucket8.CheckFreeList();
    m_bucket16.CheckFreeList();
    m_bucket32.CheckFreeList();
    m_bucket64.CheckFreeList();
    m_bucket128.CheckFreeList();
    m_bucket256.CheckFreeList();
    m_bucket512.CheckFreeList();
    m_bucket16384.CheckFreeList();
}

void MemoryPools::Release() {
    if (!IsInitialised()) return;
    m_bucket8.ReleaseChunks();
    m_bucket16.ReleaseChunks();
    m_bucket32.ReleaseChunks();
    m_bucket64.ReleaseChunks();
    m_bucket128.ReleaseChunks();
    m_bucket256.ReleaseChunks();
    m_bucket512.ReleaseChunks();
    m_bucket16384.ReleaseChunks();
    MemoryLockGuard guard(*m_tableLock);
    std::free(m_ranges);
    m_ranges = nullptr;
    m_rangeCount = 0;
    m_rangeCapacity = 0;
    for (char* region = m_regions; region != nullptr;) {
        char* previous = static_cast<char*>(LoadLink(region));
        Host_Memory_Unmap(region, kRegionBytes);
        region = previous;
    }
    m_regions = m_regionNext = m_regionEnd = nullptr;
    m_huge = false;
    m_regionBytes = 0;
    __atomic_store_n(&m_initialised, false, __ATOMIC_RELEASE);
}

void* MemoryPools::TakeChunk(size_t bytes) {
    // Rounded so that every chunk carved after this one starts 16-aligned, as heap blocks do.
    const size_t carved = (bytes + 15) & ~size_t{15};
    char* chunk = nullptr;
    {
        MemoryLockGuard guard(*m_tableLock);
        // A request that would waste much of a region goes to the heap.
        if (carved <= kRegionBytes / 8) chunk = CarveRegion(carved);
        if (chunk != nullptr) {
            m_regionBytes += static_cast<int64_t>(bytes);
            if (!m_huge && static_cast<size_t>(m_regionBytes) >= m_regionThreshold) TurnHuge();
        }
    }
    if (chunk == nullptr) return HeapAlloc(bytes, false);
    MemoryLockGuard guard(g_globalLock);
    BookBytes(static_cast<int64_t>(bytes), 1);
    return chunk;
}

char* MemoryPools::CarveRegion(size_t bytes) {
    if (static_cast<size_t>(m_regionEnd - m_regionNext) < bytes) {
        // Aligned so that the kernel can back every whole 2 MB of it with one huge page.
        char* region = static_cast<char*>(Host_Memory_MapAligned(kRegionBytes, kHugePageBytes));
        if (region == nullptr) return nullptr;
        if (m_huge) Host_Memory_AdviseHugePages(region, kRegionBytes);
        StoreLink(region, m_regions);
        m_regions = region;
        m_regionNext = region + 16;
        m_regionEnd = region + kRegionBytes;
    }
    char* chunk = m_regionNext;
    m_regionNext += bytes;
    return chunk;
}

void MemoryPools::TurnHuge() {
    m_huge = true;
    if (m_regions == nullptr) return;
    // Pages touched from now on come as huge pages. The ones already carved whole are turned
    // now too: they hold the oldest blocks, which a large game still reads all the time.
    Host_Memory_AdviseHugePages(m_regions, kRegionBytes);
    const size_t whole = static_cast<size_t>(m_regionNext - m_regions) & ~(kHugePageBytes - 1);
    if (whole != 0) Host_Memory_CollapseHugePages(m_regions, whole);
}

void MemoryPools::ReturnChunk(void* chunk, size_t bytes) {
    // A region's chunk is no heap block: only its booking goes.
    if (HeapFree(chunk)) return;
    {
        MemoryLockGuard guard(*m_tableLock);
        m_regionBytes -= static_cast<int64_t>(bytes);
    }
    MemoryLockGuard guard(g_globalLock);
    BookBytes(-static_cast<int64_t>(bytes), -1);
}

int64_t MemoryPools::RegionBytes() {
    MemoryLockGuard guard(*m_tableLock);
    return m_regionBytes;
}

bool MemoryPools::OnHugePages() {
    MemoryLockGuard guard(*m_tableLock);
    return m_huge;
}

// ---- PoolThreadCache

void PoolThreadCache::Attach(MemoryPools* pools) {
    m_pools = pools;
    pools->AttachCache(this);
}

void PoolThreadCache::Detach() {
    for (int index = 0; index < 8; ++index)
        if (m_bins[index].count > 0) GiveBack(index, m_bins[index].count);
    m_pools->DetachCache(this);
    m_pools = nullptr;
}

bool PoolThreadCache::Refill(int index) {
    void* block = nullptr;
    bool fresh = false;
    const int32_t count = m_pools->Refill(index, m_bins[index], kBatch[index], &block, &fresh);
    void** slots = Slots(index);
    const size_t blockSize = MemoryPools::kBlockSizes[index];
    if (fresh && count > 0) {
        // Blocks never handed out are filled only now, outside the bucket lock, and come out
        // from the top down, as they lie.
        char* lowest = static_cast<char*>(block) - static_cast<size_t>(count - 1) * blockSize;
        std::memset(lowest, kFreshFill, static_cast<size_t>(count) * blockSize);
        for (int32_t i = 0; i < count; ++i) slots[i] = lowest + static_cast<size_t>(i) * blockSize;
        return true;
    }
    // The chain is walked outside the bucket lock. The bin hands out its last slot first, so the
    // chain goes in back to front: blocks come out in free-list order.
    if (!HasFarLink(blockSize)) {
        for (int32_t i = count - 1; i >= 0; --i) {
            slots[i] = block;
            if (i > 0) block = LoadLink(block);
        }
        return count > 0;
    }
    // Block j of the chain lands in slot count-1-j; the block kFarLinkStride before it in the
    // chain sits kFarLinkStride slots higher.
    if (count > 0) slots[count - 1] = block;
    for (int32_t i = count - 2; i >= 0; --i) {
        void* next = i + kFarLinkStride < count ? LoadFarLink(slots[i + kFarLinkStride]) : nullptr;
        slots[i] = next != nullptr ? next : LoadLink(slots[i + 1]);
    }
    return count > 0;
}

void PoolThreadCache::GiveBack(int index, int32_t count) {
    // The oldest blocks go, linked in the order they came in.
    void** slots = Slots(index);
    for (int32_t i = 0; i + 1 < count; ++i) StoreLink(slots[i], slots[i + 1]);
    if (HasFarLink(MemoryPools::kBlockSizes[index]))
        for (int32_t i = 0; i < count; ++i)
            StoreFarLink(slots[i], i + kFarLinkStride < count ? slots[i + kFarLinkStride] : nullptr);
    PoolCacheBin& bin = m_bins[index];
    const int32_t remaining = bin.count - count;
    m_pools->Absorb(index, bin, slots[0], slots[count - 1], count);
    std::memmove(slots, slots + count, static_cast<size_t>(remaining) * sizeof(void*));
}

void PoolThreadCache::Flush(int index) { GiveBack(index, kBatch[index]); }

void PoolThreadCache::CheckFreeLists() {
    for (int index = 0; index < 8; ++index) {
        void** slots = Slots(index);
        for (int32_t i = 0; i < m_bins[index].count; ++i)
            if (!m_pools->OwnsBlock(index, slots[i])) CorruptFreeList(MemoryPools::kBlockSizes[index], slots[i]);
    }
}

// ---- MemoryManager

void MemoryManager::Init() {
    Host_Memory_KeepLargeBlocks();
#ifndef MB_MM_PASSTHROUGH
    __atomic_store_n(&g_poolsEnabled, true, __ATOMIC_RELEASE);
#endif
    if (__atomic_load_n(&g_reserve, __ATOMIC_ACQUIRE) == nullptr) {
        void* reserve = Host_Memory_MapAligned(kReserveBytes, 4096);
        void* none = nullptr;
        if (reserve != nullptr &&
            !__atomic_compare_exchange_n(&g_reserve, &none, reserve, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            Host_Memory_Unmap(reserve, kReserveBytes);
    }
}

void* MemoryManager::Alloc(size_t size, const char*, int, bool zeroFill) {
    if (PoolsEnabled()) {
        const int index = MemoryPools::BucketIndex(size);
        if (index >= 0) {
            void* block = HasThreadCache() ? t_cache.Alloc(index, zeroFill) : g_pools.Alloc(size, zeroFill);
            if (block != nullptr) return block;
        }
    }
    return HeapAlloc(size, zeroFill);
}

void* MemoryManager::AllocChecked(size_t size, const char* file, int line, bool zeroFill) {
    if (size == 0) return nullptr;
    void* block = Alloc(size, file, line, zeroFill);
    if (block == nullptr) ReportAllocationFailure(size);
    return block;
}

void* MemoryManager::AllocUncleared(size_t size) { return AllocChecked(size, __FILE__, __LINE__, false); }

void* MemoryManager::AllocElements(size_t count, size_t elementSize) {
    size_t bytes;
    if (__builtin_mul_overflow(count, elementSize, &bytes)) {
        ReportAllocationFailure(SIZE_MAX);
        return nullptr;
    }
    return AllocChecked(bytes, __FILE__, __LINE__, true);
}

char* MemoryManager::DuplicateString(const char* text) {
    const size_t length = std::strlen(text) + 1;
    char* copy = static_cast<char*>(AllocChecked(length, __FILE__, __LINE__, true));
    if (copy != nullptr) std::memcpy(copy, text, length);
    return copy;
}

void* MemoryManager::AllocAligned(size_t size, size_t alignment) {
    if (size == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment > 0x40000000u) return nullptr;
    if (size > SIZE_MAX - alignment) return nullptr;
    char* block = static_cast<char*>(Alloc(size + alignment - 1, __FILE__, __LINE__, false));
    if (block == nullptr) return nullptr;
    const uintptr_t own = reinterpret_cast<uintptr_t>(block);
    const uintptr_t aligned = (own + alignment - 1) & ~static_cast<uintptr_t>(alignment - 1);
    if (aligned == own) return block;
    // Only heap blocks move (pooled blocks are aligned to their own power-of-two size); their
    // addresses are 16-aligned, so the distance is at least 16 and the marker fits below.
    const uint32_t distance = static_cast<uint32_t>(aligned - own);
    char* result = reinterpret_cast<char*>(aligned);
    const uint32_t word = distance | 0x80000000u;
    std::memcpy(result - 8, &kAlignMarker, 4);
    std::memcpy(result - 4, &word, 4);
    {
        MemoryLockGuard guard(g_globalLock);
        if (HeapSetInsert(aligned, distance)) {
            HeapSetErase(HeapSetFind(own));
            return result;
        }
    }
    Free(block);
    return nullptr;
}

void* MemoryManager::AllocLasting(size_t size) {
    if (!PoolsEnabled() || size == 0) return AllocChecked(size, __FILE__, __LINE__, false);
    void* block = g_pools.TakeChunk(size);
    if (block == nullptr) ReportAllocationFailure(size);
    return block;
}

void MemoryManager::Free(void* p) {
    if (p == nullptr) return;
    const int index = FindProcessIndex(p);
    if (index >= 0) {
        FreePooled(p, index, false);
        return;
    }
    bool freed;
    {
        MemoryLockGuard guard(AddressLock(p));
        freed = HeapFree(p);
    }
    if (!freed) ReportForeignFree(p);
}

namespace {
// A failure is reported unless `quiet` (null comes back either way, p still allocated).
void* ReAllocBlock(void* p, size_t newSize, bool clear, bool quiet = false) {
    if (p == nullptr)
        return quiet ? (newSize == 0 ? nullptr : MemoryManager::Alloc(newSize, __FILE__, __LINE__, clear))
                     : MemoryManager::AllocChecked(newSize, __FILE__, __LINE__, clear);
    bool foreign = false;
    bool failed = false;
    void* result = nullptr;
    {
        MemoryLockGuard addressGuard(AddressLock(p));
        uint64_t oldSize = 0;
        const int index = FindProcessIndex(p);
        HeapBlockInfo info{};
        if (index >= 0) {
            oldSize = MemoryPools::kBlockSizes[index];
        } else {
            MemoryLockGuard guard(g_globalLock);
            if (LookUpHeapBlock(p, &info))
                oldSize = info.size - info.distance;  // what lies between p and the heap block's end
            else
                foreign = true;
        }
        if (!foreign) {
            if (newSize == oldSize) return p;
            if (newSize == 0) {
                FreeHoldingAddressLock(p);
                return nullptr;
            }
            if (index < 0 && info.distance == 0 && !(PoolsEnabled() && MemoryPools::BucketIndex(newSize) >= 0)) {
                // A heap block that stays one: resized by the C heap.
                result = HeapReAllocInPlace(p, info, newSize, clear);
                failed = result == nullptr;
            } else if (void* q = MemoryManager::Alloc(newSize, __FILE__, __LINE__, false); q != nullptr) {
                if (clear && newSize > oldSize)
                    std::memset(static_cast<char*>(q) + oldSize, 0, newSize - static_cast<size_t>(oldSize));
                std::memcpy(q, p, newSize < oldSize ? newSize : static_cast<size_t>(oldSize));
                FreeHoldingAddressLock(p);
                result = q;
            } else {
                failed = true;
            }
        }
    }
    if (foreign) {
        Platform_Log("Why are we reallocing a block that we didn't alloc?!\n");
        std::fflush(stdout);
        std::abort();
    }
    if (failed && !quiet) ReportAllocationFailure(newSize);
    return result;
}
}  // namespace

void* MemoryManager::ReAlloc(void* p, size_t newSize) { return ReAllocBlock(p, newSize, true); }

void* MemoryManager::ReAllocUncleared(void* p, size_t newSize) { return ReAllocBlock(p, newSize, false); }

void* MemoryManager::TryReAlloc(void* p, size_t newSize) { return ReAllocBlock(p, newSize, true, true); }

void MemoryManager::EndForWantOf(size_t size) {
    char message[1024];
    FormatFailure(message, sizeof message, size);
    EndOutOfMemory(message);
}

void* MemoryManager::ReAllocPtr(void** variable, size_t newSize) {
    void* result = ReAlloc(*variable, newSize);
    // A failed resize leaves the old block allocated; keep the variable pointing at it.
    if (result != nullptr || newSize == 0) *variable = result;
    return result;
}

bool MemoryManager::IsHeapBlock(const void* p) {
    if (p == nullptr) return false;
    MemoryLockGuard guard(g_globalLock);
    return HeapSetFind(reinterpret_cast<uintptr_t>(p)) != nullptr;
}

uint32_t MemoryManager::GetHeapBlockSize(const void* p) {
    if (p == nullptr) return 0;
    MemoryLockGuard guard(g_globalLock);
    HeapBlockInfo info;
    if (!LookUpHeapBlock(p, &info)) return 0;
    return static_cast<uint32_t>(info.size) & 0x7FFFFFFFu;
}

uint32_t MemoryManager::PooledBlockSize(const void* p) {
    CBucketBase* owner = FindBucket(p);
    return owner ? owner->BlockSize() : 0;
}

bool MemoryManager::FreeToBucket(void* p) {
    CBucketBase* owner = FindBucket(p);
    return owner ? owner->Free(p) : false;
}

CBucketBase* MemoryManager::FindBucket(const void* p) {
    const int index = FindProcessIndex(p);
    return index >= 0 ? g_pools.Bucket(index) : nullptr;
}

int64_t MemoryManager::BucketFreeBytes() {
    int64_t total = g_pools.FreeBytes();
    if (FreeCountHook hook = __atomic_load_n(&g_stackBlockHook, __ATOMIC_ACQUIRE)) total += hook() * 32768;
    return total;
}

void MemoryManager::DumpMemory(DumpCallback callback, void* userData, bool quiet) {
    // Pool counts are read first, each under its own lock, so no pool lock is taken inside the
    // global lock.
    const int64_t pooledFree = BucketFreeBytes();
    int64_t slotFree = 0;
    if (FreeCountHook hook = __atomic_load_n(&g_valueSlotHook, __ATOMIC_ACQUIRE)) slotFree = 16 * hook();
    int64_t heapInUse = g_pools.RegionBytes();
    int64_t peak;
    {
        MemoryLockGuard guard(g_globalLock);
        const struct mallinfo2 info = mallinfo2();
        heapInUse += static_cast<int64_t>(info.uordblks + info.hblkhd);
        peak = g_peakUsage;
    }
    struct Figure {
        const char* name;
        const char* line;
        int64_t value;
    };
    const Figure figures[3] = {
        {"totalUsed", "Total memory used = %lld (0x%08llx) bytes %.2fMB\n", heapInUse - pooledFree - slotFree},
        {"free", "Free memory = %lld (0x%08llx) bytes %.2fMB\n", pooledFree + slotFree},
        {"peakUsage", "Peak memory used = %lld (0x%08llx) bytes %.2fMB\n", peak},
    };
    for (const Figure& figure : figures)
        if (callback != nullptr && figure.value != 0) callback(userData, figure.name, figure.value);
    if (quiet) return;
    for (const Figure& figure : figures) {
        if (figure.value == 0) continue;
        const float megabytes = static_cast<float>(figure.value) / 1024.0f / 1024.0f;
        Platform_LogStatistics(figure.line, static_cast<long long>(figure.value),
                                static_cast<unsigned long long>(figure.value), static_cast<double>(megabytes));
    }
}

// Other threads' caches change without a lock, so only the caller's own cache is walked.
void MemoryManager::CheckFreeLists() {
    g_pools.CheckFreeLists();
    if (t_cache.IsAttached()) t_cache.CheckFreeLists();
}

char* MemoryManager::CaptureStackTrace() {
    void* frames[100];
    const int count = backtrace(frames, 100);
    char** symbols = backtrace_symbols(frames, count);
    std::string text;
    for (int i = 1; i < count; ++i) {
        // A line reads "module(name+0xoffset) [address]"; the name may be missing.
        std::string name = "?";
        uintptr_t address = reinterpret_cast<uintptr_t>(frames[i]);
        if (symbols != nullptr && symbols[i] != nullptr) {
            const char* line = symbols[i];
            const char* open = std::strchr(line, '(');
            const char* plus = open ? std::strchr(open, '+') : nullptr;
            const char* close = open ? std::strchr(open, ')') : nullptr;
            if (open && close) {
                const char* nameEnd = (plus && plus < close) ? plus : close;
                if (nameEnd > open + 1) name.assign(open + 1, nameEnd);
                if (plus && plus < close) address -= std::strtoull(plus + 1, nullptr, 16);
            } else {
                name = line;
            }
        }
        if (name.size() > 255) name.resize(255);
        char entry[320];
        std::snprintf(entry, sizeof entry, "%i: %s - 0x%0X\r\n", count - i - 1, name.c_str(),
                      static_cast<unsigned>(address));
        text += entry;
    }
    std::free(symbols);
    return strdup(text.c_str());
}

MemoryManager::HeapStats MemoryManager::GetHeapStats() {
    MemoryLockGuard guard(g_globalLock);
    return HeapStats{g_heapBytesInUse, g_heapBytesMirror, g_heapBytesMirror32, g_liveHeapBlocks, g_peakUsage};
}

void MemoryManager::SetStackBlockFreeCountHook(FreeCountHook hook) {
    __atomic_store_n(&g_stackBlockHook, hook, __ATOMIC_RELEASE);
}

void MemoryManager::SetValueSlotFreeCountHook(FreeCountHook hook) {
    __atomic_store_n(&g_valueSlotHook, hook, __ATOMIC_RELEASE);
}

void* MemoryManager::AllocForNew(size_t size) {
    if (size == 0) size = 1;
    void* block = Alloc(size, nullptr, 0, true);
    if (block == nullptr) FailGlobalNew(size);
    return block;
}

void* MemoryManager::AllocUnclearedForNew(size_t size) {
    if (size == 0) size = 1;
    void* block = Alloc(size, nullptr, 0, false);
    if (block == nullptr) FailGlobalNew(size);
    return block;
}

void* MemoryManager::AllocAlignedForNew(size_t size, size_t alignment) {
    if (size == 0) size = 1;
    void* block = AllocAligned(size, alignment);
    if (block == nullptr) FailGlobalNew(size);
    std::memset(block, 0, size);
    return block;
}

void* MemoryManager::TryAllocForNew(size_t size) { return Alloc(size == 0 ? 1 : size, nullptr, 0, true); }

void* MemoryManager::TryAllocAlignedForNew(size_t size, size_t alignment) {
    if (size == 0) size = 1;
    void* block = AllocAligned(size, alignment);
    if (block != nullptr) std::memset(block, 0, size);
    return block;
}

void MemoryManager::SetHeapRefusal(size_t bytes) { __atomic_store_n(&g_heapRefusedFrom, bytes, __ATOMIC_RELEASE); }
