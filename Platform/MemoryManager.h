// The one allocator of the runner: pooled small blocks, heap blocks behind a header,
// usage statistics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// A small lock for the allocator's own use. It is constant-initialised and never allocates, so
// the allocator works from the first static initialiser on and can never recurse into itself.
// Not recursive: the allocator never re-enters a lock it holds.
class MemoryLock {
public:
    constexpr MemoryLock() = default;
    MemoryLock(const MemoryLock&) = delete;
    MemoryLock& operator=(const MemoryLock&) = delete;

    void Lock() {
        if (__atomic_exchange_n(&m_state, 1u, __ATOMIC_ACQUIRE) != 0) LockSlow();
    }
    void Unlock() { __atomic_store_n(&m_state, 0u, __ATOMIC_RELEASE); }

private:
    void LockSlow();
    uint32_t m_state = 0;
};

class MemoryLockGuard {
public:
    explicit MemoryLockGuard(MemoryLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~MemoryLockGuard() { m_lock.Unlock(); }
    MemoryLockGuard(const MemoryLockGuard&) = delete;
    MemoryLockGuard& operator=(const MemoryLockGuard&) = delete;

private:
    MemoryLock& m_lock;
};

class MemoryPools;

// The count of one size class of a thread cache. Only the owning thread writes it; other threads
// read it (atomically) for the free counts.
struct PoolCacheBin {
    int32_t count = 0;
};

// A fixed-size block pool. Blocks are carved from chunks that are never returned.
class CBucketBase {
public:
    virtual void Init(MemoryPools* owner) = 0;
    virtual void CheckFreeList() = 0;
    virtual uint32_t BlockSize() const = 0;
    virtual bool Free(void* p) = 0;

protected:
    constexpr CBucketBase() = default;
    ~CBucketBase() = default;
};

template <uint32_t kBlockSize, uint32_t kChunkBytes, int kOne>
class CBucket final : public CBucketBase {
public:
    constexpr CBucket() = default;

    void Init(MemoryPools* owner) override;
    void CheckFreeList() override;
    uint32_t BlockSize() const override { return kBlockSize; }
    bool Free(void* p) override;

    void* Alloc(bool zeroFill);
    // Blocks parked in thread caches are free: they count in FreeBytes and FreeCount, not in
    // UsedCount. The caches keep their own counts, which these sum when read.
    int64_t FreeBytes();
    int32_t UsedCount();
    int32_t FreeCount();
    // The part of FreeCount that sits in thread caches.
    int32_t CachedCount();
    // Lends the empty bin a chain of free-list blocks: whole recorded batches, as many as reach
    // want without passing twice want, or else want blocks from the list's head. *first is its
    // first block; the count is returned (0: out of memory) and added to the bin's. The chain's
    // last link is left as it was. With the list empty the blocks come from the newest chunk's
    // unused part instead, at most want of them, and *fresh is set: they are then not linked but
    // lie side by side, *first the highest and the others each one block below, never written.
    int32_t Refill(PoolCacheBin& bin, int32_t want, void** first, bool* fresh);
    // Takes back the linked chain first..last of count blocks; the bin's count drops by count.
    void Absorb(PoolCacheBin& bin, void* first, void* last, int32_t count);
    // True when p lies in the block area of one of this bucket's chunks.
    bool OwnsBlock(const void* p);
    // The chunk whose block area holds p, or null.
    void* FindChunk(const void* p);
    // Gives every chunk back to the heap; only for pool sets that are not the process's own.
    void ReleaseChunks();
    // Batches recorded at the front of the free list.
    int32_t BatchCount();

    static constexpr uint32_t kChunkAllocation = 16 + kChunkBytes + kBlockSize;
    static constexpr int kIndex = kBlockSize == 16384 ? 7 : __builtin_ctz(kBlockSize) - 3;

private:
    bool AddChunk();
    // Under the lock: up to want blocks from the top of the unused part, the highest first.
    char* TakeFresh(int32_t want, int32_t* count);

    // The free list is a run of recorded batches, most recent first: chains that thread caches
    // gave back, blocks freed one at a time. A refill takes whole batches without walking them
    // under the lock. Only when the record cannot grow is it dropped; the list behind the
    // batches then is walked block by block.
    struct FreeBatch {
        void* head;
        void* tail;
        int32_t count;
    };
    FreeBatch& TopBatch() { return m_batches[m_batchCount - 1]; }
    void PushBatch(void* head, void* tail, int32_t count);
    // The largest batch a cache gives back (and can take in one refill).
    static int32_t MaxBatch();

    void* m_chunks = nullptr;
    void* m_freeList = nullptr;
    // The newest chunk's blocks that were never handed out: [m_freshBottom, m_freshTop), taken
    // from the top. Nothing writes them before that, so their pages stay untouched until a
    // program needs them. They count as free; the free list is used before them.
    char* m_freshBottom = nullptr;
    char* m_freshTop = nullptr;
    int32_t m_usedCount = 0;
    int32_t m_freeCount = 0;
    MemoryLock m_lock;
    MemoryPools* m_owner = nullptr;
    FreeBatch* m_batches = nullptr;  // bottom first, from the C heap
    uint32_t m_batchCount = 0;
    uint32_t m_batchCapacity = 0;
};

class PoolThreadCache;

// The eight pools with their table of chunk ranges. The process has one instance behind
// MemoryManager; other instances exist so that pool behaviour can be examined in isolation.
class MemoryPools {
public:
    // Chunks are carved in order from large regions. Once a set's chunks reach the threshold
    // its regions go over to huge pages: a large game's objects then cost the TLB little, while
    // a small game keeps the resident size of small pages (a huge page is resident whole).
    static constexpr size_t kRegionThreshold = size_t{16} << 20;
    static constexpr size_t kRegionBytes = size_t{64} << 20;
    static constexpr size_t kHugePageBytes = size_t{2} << 20;
    static_assert(kRegionThreshold < kRegionBytes, "the threshold is met in the first region");

    // tableLock guards the chunk-range table, the regions and the one-time set-up; null gives the
    // set its own.
    constexpr explicit MemoryPools(MemoryLock* tableLock = nullptr, size_t regionThreshold = kRegionThreshold)
        : m_tableLock(tableLock ? tableLock : &m_ownLock), m_regionThreshold(regionThreshold) {}
    MemoryPools(const MemoryPools&) = delete;
    MemoryPools& operator=(const MemoryPools&) = delete;

    // A block from the pool serving size, or null when no pool serves that size (or memory ran out).
    void* Alloc(size_t size, bool zeroFill);
    // The bucket owning p; when found, [*first, *last] is the chunk allocation holding p.
    CBucketBase* FindBucket(const void* p, uintptr_t* first = nullptr, uintptr_t* last = nullptr);
    int64_t FreeBytes();
    void CheckFreeLists();
    bool IsInitialised() const { return __atomic_load_n(&m_initialised, __ATOMIC_ACQUIRE); }
    // Returns every chunk to the heap and the regions to the OS and forgets them; the set can be
    // used again afterwards.
    void Release();

    // Memory for a chunk of bytes that stays while the set lives, carved from a region (a heap
    // block when no region can hold it). Null when out of memory.
    void* TakeChunk(size_t bytes);
    // Gives back a chunk that TakeChunk returned; a region's space goes only with Release.
    void ReturnChunk(void* chunk, size_t bytes);
    // Bytes handed out from regions so far.
    int64_t RegionBytes();
    // True once the set's regions are on huge pages.
    bool OnHugePages();

    // Index 0..7 of the bucket serving size, or -1.
    static int BucketIndex(size_t size);
    static constexpr uint32_t kBlockSizes[8] = {8, 16, 32, 64, 128, 256, 512, 16384};
    // Records a chunk allocation [first, first + bytes) of bucket index; false when the table
    // cannot grow.
    bool AddChunkRange(uintptr_t first, size_t bytes, int index);
    CBucketBase* Bucket(int index);

    // The thread caches in front of this set, kept so that the free counts can include them.
    void AttachCache(PoolThreadCache* cache);
    void DetachCache(PoolThreadCache* cache);
    // Blocks of bucket index parked in all attached caches.
    int32_t CachedCount(int index);
    // CBucket::Refill, CBucket::Absorb and CBucket::OwnsBlock of bucket index.
    int32_t Refill(int index, PoolCacheBin& bin, int32_t want, void** first, bool* fresh);
    void Absorb(int index, PoolCacheBin& bin, void* first, void* last, int32_t count);
    bool OwnsBlock(int index, const void* p);

private:
    void EnsureInit();
    // Under the table lock: bytes (a multiple of 16) from the newest region, or null.
    char* CarveRegion(size_t bytes);
    // Under the table lock: the regions go over to huge pages.
    void TurnHuge();
    template <class F>
    decltype(auto) WithBucket(int index, F&& f);

    MemoryLock m_ownLock;
    MemoryLock* m_tableLock;
    struct ChunkRange {
        uintptr_t first;
        uintptr_t last;
    };
    ChunkRange* m_ranges = nullptr;
    uint32_t m_rangeCount = 0;
    uint32_t m_rangeCapacity = 0;
    bool m_initialised = false;
    // Chunk space: the bytes carved so far and the newest region's unused part.
    size_t m_regionThreshold;
    bool m_huge = false;
    int64_t m_regionBytes = 0;
    char* m_regionNext = nullptr;
    char* m_regionEnd = nullptr;
    char* m_regions = nullptr;  // the newest region; each begins with a link to the one before
    MemoryLock m_cacheListLock;  // taken inside a bucket lock, never around one
    PoolThreadCache* m_caches = nullptr;

    CBucket<8, 131072, 1> m_bucket8;
    CBucket<16, 262144, 1> m_bucket16;
    CBucket<32, 262144, 1> m_bucket32;
    CBucket<64, 524288, 1> m_bucket64;
    CBucket<128, 524288, 1> m_bucket128;
    CBucket<256, 1048576, 1> m_bucket256;
    CBucket<512, 2097152, 1> m_bucket512;
    CBucket<16384, 262144, 1> m_bucket16384;
};

// A per-thread front of a pool set: allocation pops and free pushes without a lock. An empty
// bin refills from its bucket in one batch; a full bin (twice the batch) gives its oldest batch
// back. Cached blocks are held in arrays, not linked through their own memory: pooled blocks
// are aligned to their power-of-two size, so their first bytes crowd into few CPU cache sets,
// and a cache that never touches them avoids a miss on nearly every allocation and free.
// Used by one thread at a time; it must be detached before its storage goes away. The process
// gives every thread one, detached when the thread ends.
class PoolThreadCache {
public:
    constexpr PoolThreadCache() = default;
    PoolThreadCache(const PoolThreadCache&) = delete;
    PoolThreadCache& operator=(const PoolThreadCache&) = delete;

    void Attach(MemoryPools* pools);
    // Gives every cached block back to its bucket and leaves the set.
    void Detach();
    bool IsAttached() const { return m_pools != nullptr; }

    // A block of bucket index (MemoryPools::BucketIndex), or null when memory ran out.
    inline void* Alloc(int index, bool zeroFill);
    // p must be a block of bucket index of the attached set.
    inline void Free(void* p, int index);
    int32_t Count(int index) const { return __atomic_load_n(&m_bins[index].count, __ATOMIC_RELAXED); }
    // Stops the program when a cached block lies outside its bucket's chunks.
    void CheckFreeLists();

    // Blocks moved per refill or flush; a bin holds at most twice as many.
    static constexpr int32_t kBatch[8] = {128, 128, 128, 128, 64, 64, 64, 2};

private:
    friend class MemoryPools;
    bool Refill(int index);
    void Flush(int index);
    void GiveBack(int index, int32_t count);

    struct SlotOffsets {
        int32_t at[9];
    };
    // Where each bin's slots start; at[8] is the total.
    static constexpr SlotOffsets kSlotOffsets = [] {
        SlotOffsets offsets{};
        for (int i = 0; i < 8; ++i) offsets.at[i + 1] = offsets.at[i] + 2 * kBatch[i];
        return offsets;
    }();
    void** Slots(int index) { return m_slots + kSlotOffsets.at[index]; }

    PoolCacheBin m_bins[8];
    MemoryPools* m_pools = nullptr;
    PoolThreadCache* m_next = nullptr;  // the set's list of caches, under its cache-list lock
    PoolThreadCache* m_previous = nullptr;
    // Each bin's blocks, oldest first; the last one is handed out next.
    void* m_slots[kSlotOffsets.at[8]] = {};
};

// The two hot paths, inline so that the allocator's entry points carry no call.
inline void* PoolThreadCache::Alloc(int index, bool zeroFill) {
    PoolCacheBin& bin = m_bins[index];
    if (bin.count == 0 && !Refill(index)) [[unlikely]]
        return nullptr;
    const int32_t count = bin.count - 1;
    void* block = Slots(index)[count];
    __atomic_store_n(&bin.count, count, __ATOMIC_RELAXED);
    if (zeroFill) std::memset(block, 0, MemoryPools::kBlockSizes[index]);
    return block;
}

inline void PoolThreadCache::Free(void* p, int index) {
    PoolCacheBin& bin = m_bins[index];
    if (bin.count == 2 * kBatch[index]) [[unlikely]]
        Flush(index);
    const int32_t count = bin.count;
    Slots(index)[count] = p;
    __atomic_store_n(&bin.count, count + 1, __ATOMIC_RELAXED);
}

class MemoryManager {
public:
    using DumpCallback = void (*)(void* userData, const char* name, int64_t value);
    // Count of free units in a pool that another subsystem owns (it takes its own lock).
    using FreeCountHook = int64_t (*)();

    struct HeapStats {
        int64_t bytesInUse;    // requested sizes of live heap blocks, chunks included
        int64_t bytesMirror;   // kept in step with bytesInUse
        int32_t bytesMirror32; // the same, truncated to 32 bits
        int32_t liveBlocks;
        int64_t peakUsage;
    };

    static void Init();

    static void* Alloc(size_t size, const char* file, int line, bool zeroFill);
    static void* AllocChecked(size_t size, const char* file, int line, bool zeroFill);
    static void* AllocUncleared(size_t size);
    static void* AllocElements(size_t count, size_t elementSize);
    static char* DuplicateString(const char* text);
    static void* AllocAligned(size_t size, size_t alignment);
    // A block that is never freed, for a pool that carves it up itself: it is carved from the
    // pools' regions and goes over to huge pages with them. Null when out of memory, reported
    // as AllocChecked reports it.
    static void* AllocLasting(size_t size);
    static void Free(void* p);
    static void* ReAlloc(void* p, size_t newSize);
    // ReAlloc that leaves the bytes past the old size as they come: for a caller that writes them
    // before it reads them (a growing array sets only the elements it hands out), so that growth
    // does not clear the whole new block, nor touch pages that nothing has written yet.
    static void* ReAllocUncleared(void* p, size_t newSize);
    static void* ReAllocPtr(void** variable, size_t newSize);
    // ReAlloc that reports nothing: null when memory ran out (p then stays as it was), for an
    // owner that copes or that must not raise where it stands.
    static void* TryReAlloc(void* p, size_t newSize);
    // Ends the process for want of SIZE bytes, as a failure that cannot be reported does: the
    // memory message on standard error and exit code 1.
    [[noreturn]] static void EndForWantOf(size_t size);

    static bool IsHeapBlock(const void* p);
    static uint32_t GetHeapBlockSize(const void* p);
    static uint32_t PooledBlockSize(const void* p);
    static bool FreeToBucket(void* p);
    static CBucketBase* FindBucket(const void* p);
    static int64_t BucketFreeBytes();
    static void DumpMemory(DumpCallback callback, void* userData, bool quiet);
    static void CheckFreeLists();
    static char* CaptureStackTrace();

    static HeapStats GetHeapStats();
    // The VM stack-block pool and the value-slot pool report their free counts through these.
    static void SetStackBlockFreeCountHook(FreeCountHook hook);
    static void SetValueSlotFreeCountHook(FreeCountHook hook);

    // The global operators: never null (size 0 gives a unique block). A failure is reported as
    // AllocChecked reports it (raised to game code on the main thread); when the report returns,
    // the process ends with the error and exit code 1.
    static void* AllocForNew(size_t size);
    static void* AllocAlignedForNew(size_t size, size_t alignment);
    // AllocForNew without the clearing, for containers that construct every element they hand
    // out (UnclearedAllocator): the same failure, no pass over bytes about to be written.
    static void* AllocUnclearedForNew(size_t size);
    // The no-throw operators: null when memory ran out, with nothing reported, for the caller to
    // cope (a sort then works without its buffer).
    static void* TryAllocForNew(size_t size);
    static void* TryAllocAlignedForNew(size_t size, size_t alignment);

    // For tests: from now on the C heap refuses every request of at least `bytes` (SIZE_MAX: none
    // again), as a process out of address space has it refused; the pools' sizes go on as before.
    static void SetHeapRefusal(size_t bytes);
};

// Shorthands that record the calling place, as the allocation sites of the runner use them.
#define MEM_ALLOC(size) MemoryManager::AllocChecked((size), __FILE__, __LINE__, true)
#define MEM_ALLOC_UNCLEARED(size) MemoryManager::AllocChecked((size), __FILE__, __LINE__, false)
#define MEM_FREE(p) MemoryManager::Free(p)
