#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/MemoryManager.h"
#include "Platform/Platform_Report.h"

namespace {

#ifdef MB_MM_PASSTHROUGH
constexpr bool kPassthrough = true;
#else
constexpr bool kPassthrough = false;
#endif

#define SKIP_IN_PASSTHROUGH() \
    if (kPassthrough) GTEST_SKIP() << "the process's pools are off in sanitizer builds"

// Taken by a static initialiser, before MemoryManager::Init enables the pools.
void* g_earlyBlock = MemoryManager::Alloc(24, __FILE__, __LINE__, true);

// A pool set of the test's own, so that pool behaviour does not depend on what the process
// allocated before.
class PrivatePools : public ::testing::Test {
protected:
    void TearDown() override { pools.Release(); }
    MemoryPools pools;
};

TEST_F(PrivatePools, RoutesEachSizeToTheSmallestFittingPool) {
    struct Case {
        size_t size;
        uint32_t blockSize;  // 0: no pool serves it
    };
    const Case cases[] = {{0, 8},     {1, 8},     {8, 8},       {9, 16},      {16, 16},   {17, 32},
                          {33, 64},   {65, 128},  {129, 256},   {256, 256},   {257, 512}, {512, 512},
                          {513, 0},   {16383, 0}, {16384, 16384}, {16385, 0}, {1 << 20, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        void* p = pools.Alloc(c.size, true);
        if (c.blockSize == 0) {
            EXPECT_EQ(p, nullptr);
            continue;
        }
        ASSERT_NE(p, nullptr);
        CBucketBase* owner = pools.FindBucket(p);
        ASSERT_NE(owner, nullptr);
        EXPECT_EQ(owner->BlockSize(), c.blockSize);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.blockSize, 0u) << "blocks are aligned to their size";
        EXPECT_TRUE(owner->Free(p));
    }
}

TEST_F(PrivatePools, FreshChunkHandsOutBlocksFromItsEndDownwards) {
    for (size_t blockSize : {8u, 64u, 512u, 16384u}) {
        SCOPED_TRACE(blockSize);
        char* previous = static_cast<char*>(pools.Alloc(blockSize, false));
        ASSERT_NE(previous, nullptr);
        for (int i = 0; i < 10; ++i) {
            char* next = static_cast<char*>(pools.Alloc(blockSize, false));
            ASSERT_EQ(next, previous - blockSize);
            previous = next;
        }
    }
    // A freed block is the next one handed out.
    void* a = pools.Alloc(40, false);
    pools.FindBucket(a)->Free(a);
    EXPECT_EQ(pools.Alloc(33, false), a);
    pools.CheckFreeLists();
}

TEST_F(PrivatePools, NewBlocksCarryTheFillPatternUnlessZeroFilled) {
    unsigned char* raw = static_cast<unsigned char*>(pools.Alloc(100, false));
    for (int i = 8; i < 128; ++i) ASSERT_EQ(raw[i], 0x78) << i;  // the first 8 bytes held the link
    unsigned char* zero = static_cast<unsigned char*>(pools.Alloc(100, true));
    for (int i = 0; i < 128; ++i) ASSERT_EQ(zero[i], 0) << i;
}

// True when no byte of [from, to) was ever written: a private set's chunks come from fresh
// mappings, which read as zeros.
bool NeverWritten(const char* from, const char* to) {
    for (const char* p = from; p < to; p += 8) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if (word != 0) return false;
    }
    return true;
}

TEST_F(PrivatePools, AChunkIsWrittenOnlyAsFarAsItsBlocksWereHandedOut) {
    for (size_t blockSize : {8u, 64u, 256u, 16384u}) {
        SCOPED_TRACE(blockSize);
        char* lowest = nullptr;
        for (int i = 0; i < 3; ++i) lowest = static_cast<char*>(pools.Alloc(blockSize, i == 1));
        ASSERT_NE(lowest, nullptr);
        uintptr_t first = 0;
        ASSERT_NE(pools.FindBucket(lowest, &first), nullptr);
        EXPECT_TRUE(NeverWritten(reinterpret_cast<char*>(first) + 16, lowest));
        EXPECT_EQ(static_cast<unsigned char>(lowest[blockSize - 1]), 0x78);
    }
}

TEST_F(PrivatePools, FreedBlocksAreHandedOutBeforeTheChunksUnusedPart) {
    std::vector<char*> blocks;
    for (int i = 0; i < 6; ++i) blocks.push_back(static_cast<char*>(pools.Alloc(32, false)));
    CBucketBase* bucket = pools.FindBucket(blocks[0]);
    bucket->Free(blocks[1]);
    bucket->Free(blocks[4]);
    EXPECT_EQ(pools.Alloc(32, false), blocks[4]);
    EXPECT_EQ(pools.Alloc(32, false), blocks[1]);
    EXPECT_EQ(pools.Alloc(32, false), blocks[5] - 32) << "the unused part goes on where it stopped";
    pools.CheckFreeLists();
}

TEST_F(PrivatePools, PointersOutsideEveryChunkHaveNoOwner) {
    char* p = static_cast<char*>(pools.Alloc(16, false));
    int local = 0;
    void* heap = MemoryManager::Alloc(1000, __FILE__, __LINE__, false);
    EXPECT_EQ(pools.FindBucket(&local), nullptr);
    EXPECT_EQ(pools.FindBucket(heap), nullptr);
    EXPECT_EQ(pools.FindBucket(nullptr), nullptr);
    EXPECT_NE(pools.FindBucket(p + 15), nullptr);
    MemoryManager::Free(heap);
}

// The chunk allocation of the 16384-byte pool: its header, 16 blocks' room, one block of slack
// for the alignment. Each chunk hands out 15 blocks.
constexpr size_t kBigChunk = 16 + 262144 + 16384;
constexpr int kBigBlocksPerChunk = 15;

// A private set with its own region threshold; blocks of its 16384-byte pool make new chunks
// quickly.
class RegionPools : public ::testing::Test {
protected:
    void TearDown() override { pools.Release(); }
    // A block from the set's next fresh chunk, and that chunk's first byte.
    uintptr_t NextChunk() {
        void* p = nullptr;
        for (int i = 0; i < kBigBlocksPerChunk; ++i) p = pools.Alloc(16384, false);
        uintptr_t first = 0;
        EXPECT_NE(pools.FindBucket(p, &first), nullptr);
        return first;
    }
    MemoryPools pools{nullptr, 3 * kBigChunk};
};

TEST_F(RegionPools, ChunksAreCarvedInOrderFromAHugePageAlignedRegion) {
    const uintptr_t first = NextChunk();
    // The region's first bytes link it to the one before.
    EXPECT_EQ(first % MemoryPools::kHugePageBytes, 16u);
    uintptr_t previous = first;
    for (int i = 0; i < 5; ++i) {
        const uintptr_t next = NextChunk();
        EXPECT_EQ(next, previous + kBigChunk) << "chunk " << i + 1;
        previous = next;
    }
    // The 8-byte pool's chunk is no multiple of 16 long; the chunk after it still starts aligned.
    uintptr_t small = 0;
    ASSERT_NE(pools.FindBucket(pools.Alloc(8, false), &small), nullptr);
    EXPECT_EQ(small, previous + kBigChunk);
    EXPECT_EQ(NextChunk(), small + ((16 + 131072 + 8 + 15) & ~size_t{15}));
    // Blocks keep their alignment and the fill of a fresh chunk.
    unsigned char* block = static_cast<unsigned char*>(pools.Alloc(16384, false));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16384, 0u);
    for (int i = 8; i < 16384; i += 509) ASSERT_EQ(block[i], 0x78) << i;
    pools.CheckFreeLists();
}

TEST_F(RegionPools, TheSetTurnsToHugePagesOnlyOnceItsChunksReachTheThreshold) {
    for (int chunk = 1; chunk <= 4; ++chunk) {
        NextChunk();
        EXPECT_EQ(pools.RegionBytes(), static_cast<int64_t>(chunk * kBigChunk));
        EXPECT_EQ(pools.OnHugePages(), chunk >= 3) << "after chunk " << chunk;
    }
    // Other pools' chunks count alike: one more chunk of the 8-byte pool changes nothing now.
    EXPECT_NE(pools.Alloc(8, false), nullptr);
    EXPECT_TRUE(pools.OnHugePages());
    // A released set starts over below the threshold, in a fresh region.
    pools.Release();
    EXPECT_EQ(pools.RegionBytes(), 0);
    EXPECT_FALSE(pools.OnHugePages());
    EXPECT_EQ(NextChunk() % MemoryPools::kHugePageBytes, 16u);
    EXPECT_FALSE(pools.OnHugePages());
}

TEST_F(RegionPools, RegionChunksAreBookedLikeHeapBlocks) {
    const MemoryManager::HeapStats before = MemoryManager::GetHeapStats();
    NextChunk();
    NextChunk();
    const MemoryManager::HeapStats during = MemoryManager::GetHeapStats();
    EXPECT_EQ(during.bytesInUse - before.bytesInUse, static_cast<int64_t>(2 * kBigChunk));
    EXPECT_EQ(during.liveBlocks - before.liveBlocks, 2);
    EXPECT_EQ(during.bytesMirror, during.bytesInUse);
    EXPECT_GE(during.peakUsage, during.bytesInUse);
    pools.Release();
    const MemoryManager::HeapStats after = MemoryManager::GetHeapStats();
    EXPECT_EQ(after.bytesInUse, before.bytesInUse);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
}

TEST_F(RegionPools, RequestsTooLargeForARegionAreHeapBlocks) {
    void* big = pools.TakeChunk(MemoryPools::kRegionBytes / 4);
    ASSERT_NE(big, nullptr);
    EXPECT_TRUE(MemoryManager::IsHeapBlock(big));
    EXPECT_EQ(pools.RegionBytes(), 0);
    pools.ReturnChunk(big, MemoryPools::kRegionBytes / 4);
    EXPECT_FALSE(MemoryManager::IsHeapBlock(big));
}

TEST(MemoryManager, LastingBlocksLieBetweenChunksWithoutBelongingToAnyPool) {
    SKIP_IN_PASSTHROUGH();
    // Lasting blocks of odd sizes, each followed by enough blocks to need a fresh chunk of the
    // process's pools: the owner look-up must tell each apart from the chunks around it.
    std::vector<void*> blocks;
    for (size_t size : {24u, 1000u, 70000u}) {
        SCOPED_TRACE(size);
        char* lasting = static_cast<char*>(MemoryManager::AllocLasting(size));
        ASSERT_NE(lasting, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(lasting) % 16, 0u);
        std::memset(lasting, 0x5A, size);
        for (int i = 0; i < kBigBlocksPerChunk; ++i)
            blocks.push_back(MemoryManager::Alloc(16384, __FILE__, __LINE__, false));
        EXPECT_EQ(MemoryManager::FindBucket(lasting), nullptr);
        EXPECT_EQ(MemoryManager::FindBucket(lasting + size - 1), nullptr);
        EXPECT_FALSE(MemoryManager::IsHeapBlock(lasting));
        EXPECT_EQ(lasting[size - 1], 0x5A);
    }
    for (void* block : blocks) {
        EXPECT_EQ(MemoryManager::PooledBlockSize(block), 16384u);
        MemoryManager::Free(block);
    }
}

TEST(MemoryManager, ProcessPoolsServeSmallSizesAndTheHeapTheRest) {
    SKIP_IN_PASSTHROUGH();
    struct Case {
        size_t size;
        uint32_t pooled;  // block size, or 0 for a heap block
    };
    const Case cases[] = {{1, 8},   {8, 8},       {9, 16},         {512, 512},
                          {513, 0}, {16383, 0},   {16384, 16384},  {16385, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        void* p = MemoryManager::Alloc(c.size, __FILE__, __LINE__, false);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(MemoryManager::PooledBlockSize(p), c.pooled);
        EXPECT_EQ(MemoryManager::IsHeapBlock(p), c.pooled == 0);
        EXPECT_EQ(MemoryManager::GetHeapBlockSize(p), c.pooled == 0 ? c.size : 0u);
        MemoryManager::Free(p);
    }
}

TEST(MemoryManager, HeapBlocksAreCountedAndUncounted) {
    const MemoryManager::HeapStats before = MemoryManager::GetHeapStats();
    void* p = MemoryManager::AllocChecked(100000, __FILE__, __LINE__, true);
    ASSERT_NE(p, nullptr);
    const MemoryManager::HeapStats during = MemoryManager::GetHeapStats();
    EXPECT_EQ(during.bytesInUse - before.bytesInUse, 100000);
    EXPECT_EQ(during.bytesMirror, during.bytesInUse);
    EXPECT_EQ(during.liveBlocks - before.liveBlocks, 1);
    EXPECT_GE(during.peakUsage, during.bytesInUse);
    for (int i = 0; i < 100000; i += 997) ASSERT_EQ(static_cast<char*>(p)[i], 0);
    MemoryManager::Free(p);
    const MemoryManager::HeapStats after = MemoryManager::GetHeapStats();
    EXPECT_EQ(after.bytesInUse, before.bytesInUse);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    EXPECT_FALSE(MemoryManager::IsHeapBlock(p));
}

TEST(MemoryManager, SizesBeyondFourGigabytesAreKeptWhole) {
    const size_t size = (size_t{1} << 32) + 48;
    const MemoryManager::HeapStats before = MemoryManager::GetHeapStats();
    void* p = MemoryManager::Alloc(size, __FILE__, __LINE__, false);
    if (p == nullptr) GTEST_SKIP() << "no room for a 4 GiB block";
    const MemoryManager::HeapStats during = MemoryManager::GetHeapStats();
    EXPECT_EQ(during.bytesInUse - before.bytesInUse, static_cast<int64_t>(size));
    // Shrinking copies what the new size holds, not a count cut down to 32 bits.
    std::memset(p, 0x5A, 100);
    char* q = static_cast<char*>(MemoryManager::ReAlloc(p, 100));
    ASSERT_NE(q, nullptr);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(q[i], 0x5A);
    EXPECT_EQ(MemoryManager::GetHeapStats().bytesInUse, before.bytesInUse + (MemoryManager::IsHeapBlock(q) ? 100 : 0));
    MemoryManager::Free(q);
}

TEST(MemoryManager, ResizeKeepsOrMovesTheBlockByExactSize) {
    SKIP_IN_PASSTHROUGH();
    char* p = static_cast<char*>(MemoryManager::AllocChecked(5, __FILE__, __LINE__, true));
    std::memcpy(p, "abcde", 5);
    // A pooled block stays put only for exactly its block size.
    EXPECT_EQ(MemoryManager::ReAlloc(p, 8), p);
    char* q = static_cast<char*>(MemoryManager::ReAlloc(p, 6));
    ASSERT_NE(q, p);
    EXPECT_EQ(MemoryManager::PooledBlockSize(q), 8u);
    EXPECT_EQ(std::memcmp(q, "abcde", 5), 0);
    char* r = static_cast<char*>(MemoryManager::ReAlloc(q, 1000));
    EXPECT_EQ(std::memcmp(r, "abcde", 5), 0);
    for (int i = 8; i < 1000; ++i) ASSERT_EQ(r[i], 0) << "bytes past the old size are zero";
    MemoryManager::Free(r);
}

// The uncleared resize moves a block between every pair of homes (pool to pool, pool to heap,
// heap to heap where the C heap resizes it, heap back to pool) with what it held and its books.
TEST(MemoryManager, UnclearedResizeKeepsContentsAcrossEveryMove) {
    const size_t sizes[] = {5, 6, 1000, size_t{4} << 20, 100, 16};
    const MemoryManager::HeapStats before = MemoryManager::GetHeapStats();
    auto* p = static_cast<unsigned char*>(MemoryManager::AllocChecked(sizes[0], __FILE__, __LINE__, false));
    for (size_t i = 0; i < sizes[0]; ++i) p[i] = static_cast<unsigned char>(i + 1);
    size_t held = sizes[0];
    for (size_t k = 1; k < std::size(sizes); ++k) {
        SCOPED_TRACE(sizes[k]);
        p = static_cast<unsigned char*>(MemoryManager::ReAllocUncleared(p, sizes[k]));
        ASSERT_NE(p, nullptr);
        const size_t kept = std::min(held, sizes[k]);
        for (size_t i = 0; i < kept; ++i) ASSERT_EQ(p[i], static_cast<unsigned char>(i + 1)) << i;
        // The new bytes are the caller's to write.
        for (size_t i = kept; i < sizes[k]; ++i) p[i] = static_cast<unsigned char>(i + 1);
        held = sizes[k];
    }
    MemoryManager::Free(p);
    const MemoryManager::HeapStats after = MemoryManager::GetHeapStats();
    EXPECT_EQ(after.bytesInUse, before.bytesInUse);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
}

// A large heap block is resized by the C heap, which can grow it where it lies: a growing
// array's peak is then its new block alone. What it held stays, the new bytes are zero, and the
// books follow the block to its new size and address.
TEST(MemoryManager, HeapBlocksAreResizedWithTheirContentsAndBooks) {
    const size_t small = size_t{4} << 20, large = size_t{6} << 20;
    auto* p = static_cast<unsigned char*>(MemoryManager::AllocChecked(small, __FILE__, __LINE__, false));
    ASSERT_TRUE(MemoryManager::IsHeapBlock(p));
    for (size_t i = 0; i < small; i += 4093) p[i] = static_cast<unsigned char>(i * 7 + 1);
    p[small - 1] = 0xA5;
    const MemoryManager::HeapStats before = MemoryManager::GetHeapStats();

    auto* q = static_cast<unsigned char*>(MemoryManager::ReAlloc(p, large));
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(MemoryManager::IsHeapBlock(q));
    if (q != p) { EXPECT_FALSE(MemoryManager::IsHeapBlock(p)); }
    EXPECT_EQ(MemoryManager::GetHeapBlockSize(q), large);
    for (size_t i = 0; i < small; i += 4093) ASSERT_EQ(q[i], static_cast<unsigned char>(i * 7 + 1)) << i;
    EXPECT_EQ(q[small - 1], 0xA5);
    for (size_t i = small; i < large; i += 511) ASSERT_EQ(q[i], 0) << "bytes past the old size are zero";
    EXPECT_EQ(q[large - 1], 0);
    MemoryManager::HeapStats after = MemoryManager::GetHeapStats();
    EXPECT_EQ(after.bytesInUse - before.bytesInUse, static_cast<int64_t>(large - small));
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);

    auto* r = static_cast<unsigned char*>(MemoryManager::ReAlloc(q, small));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[small - 1], 0xA5);
    EXPECT_EQ(MemoryManager::GetHeapStats().bytesInUse, before.bytesInUse);
    MemoryManager::Free(r);
    EXPECT_EQ(MemoryManager::GetHeapStats().liveBlocks, before.liveBlocks - 1);
}

TEST(MemoryManager, ResizeOfNullAllocatesAndToZeroFrees) {
    char* p = static_cast<char*>(MemoryManager::ReAlloc(nullptr, 700));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 700; ++i) ASSERT_EQ(p[i], 0);
    EXPECT_EQ(MemoryManager::ReAlloc(p, 700), p);
    const int32_t live = MemoryManager::GetHeapStats().liveBlocks;
    EXPECT_EQ(MemoryManager::ReAlloc(p, 0), nullptr);
    EXPECT_EQ(MemoryManager::GetHeapStats().liveBlocks, live - 1);

    void* variable = MemoryManager::Alloc(20, __FILE__, __LINE__, true);
    void* grown = MemoryManager::ReAllocPtr(&variable, 3000);
    EXPECT_EQ(variable, grown);
    MemoryManager::Free(variable);
}

TEST(MemoryManager, BlockTakenBeforeInitIsAHeapBlockFreedThroughTheHeap) {
    ASSERT_NE(g_earlyBlock, nullptr);
    EXPECT_TRUE(MemoryManager::IsHeapBlock(g_earlyBlock));
    EXPECT_EQ(MemoryManager::GetHeapBlockSize(g_earlyBlock), 24u);
    EXPECT_EQ(MemoryManager::PooledBlockSize(g_earlyBlock), 0u);
    const int32_t live = MemoryManager::GetHeapStats().liveBlocks;
    MemoryManager::Free(g_earlyBlock);
    EXPECT_EQ(MemoryManager::GetHeapStats().liveBlocks, live - 1);
    g_earlyBlock = nullptr;
}

TEST(MemoryManager, AlignedBlocksAreAlignedAndFreeable) {
    for (size_t alignment : {8u, 16u, 64u, 256u, 4096u}) {
        for (size_t size : {1u, 100u, 5000u}) {
            SCOPED_TRACE(testing::Message() << size << " @ " << alignment);
            char* p = static_cast<char*>(MemoryManager::AllocAligned(size, alignment));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
            std::memset(p, 1, size);
            MemoryManager::Free(p);
        }
    }
    EXPECT_EQ(MemoryManager::AllocAligned(0, 16), nullptr);
    EXPECT_EQ(MemoryManager::AllocAligned(16, 24), nullptr) << "alignment must be a power of two";
}

TEST(MemoryManager, ElementCountOverflowIsAFailedAllocation) {
    // Off the main thread a failure is logged and null returned.
    void* result = reinterpret_cast<void*>(1);
    std::thread worker([&] { result = MemoryManager::AllocElements(SIZE_MAX / 2, 3); });
    worker.join();
    EXPECT_EQ(result, nullptr);
    void* ok = MemoryManager::AllocElements(10, 30);
    ASSERT_NE(ok, nullptr);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(static_cast<char*>(ok)[i], 0);
    MemoryManager::Free(ok);
}

TEST(MemoryManager, ForeignPointersAreNeverTouched) {
    // Neither a stack address nor a C heap block large enough to be mapped on its own (nothing
    // readable in front of it) may crash the free or be mistaken for a heap block.
    int local = 7;
    void* mapped = std::malloc(1 << 20);
    ASSERT_NE(mapped, nullptr);
    const MemoryManager::HeapStats before = MemoryManager::GetHeapStats();
    for (void* p : {static_cast<void*>(&local), mapped}) {
        EXPECT_FALSE(MemoryManager::IsHeapBlock(p));
        EXPECT_EQ(MemoryManager::GetHeapBlockSize(p), 0u);
        EXPECT_EQ(MemoryManager::PooledBlockSize(p), 0u);
        EXPECT_FALSE(MemoryManager::FreeToBucket(p));
        MemoryManager::Free(p);
    }
    const MemoryManager::HeapStats after = MemoryManager::GetHeapStats();
    EXPECT_EQ(after.bytesInUse, before.bytesInUse);
    EXPECT_EQ(local, 7);
    std::free(mapped);
}

TEST(MemoryManagerDeathTest, ResizingAForeignPointerStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static int local;
    EXPECT_DEATH(MemoryManager::ReAlloc(&local, 10), "");
}

struct Figures {
    std::vector<std::string> names;
    std::vector<int64_t> values;
};

void CollectFigure(void* userData, const char* name, int64_t value) {
    auto* figures = static_cast<Figures*>(userData);
    figures->names.push_back(name);
    figures->values.push_back(value);
}

int64_t TwoFreeStackBlocks() { return 2; }
int64_t ThreeFreeValueSlots() { return 3; }

TEST(MemoryManager, DumpMemoryReportsNonZeroFiguresInOrder) {
    MemoryManager::SetStackBlockFreeCountHook(&TwoFreeStackBlocks);
    MemoryManager::SetValueSlotFreeCountHook(&ThreeFreeValueSlots);
    Figures figures;
    figures.names.reserve(3);
    figures.values.reserve(3);
    testing::internal::CaptureStdout();
    const int64_t bucketFree = MemoryManager::BucketFreeBytes();
    MemoryManager::DumpMemory(&CollectFigure, &figures, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "quiet prints nothing";
    MemoryManager::SetStackBlockFreeCountHook(nullptr);
    MemoryManager::SetValueSlotFreeCountHook(nullptr);

    EXPECT_GE(bucketFree, 2 * 32768);
    const int64_t peak = MemoryManager::GetHeapStats().peakUsage;
    ASSERT_EQ(figures.names.size(), 3u);
    EXPECT_EQ(figures.names[0], "totalUsed");
    EXPECT_EQ(figures.names[1], "free");
    EXPECT_EQ(figures.values[1], bucketFree + 48);
    EXPECT_EQ(figures.names[2], "peakUsage");
    EXPECT_EQ(figures.values[2], peak);

    testing::internal::CaptureStdout();
    MemoryManager::DumpMemory(nullptr, nullptr, false);
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("Peak memory used = " + std::to_string(peak) + " (0x"), std::string::npos) << text;
    // With nothing free anywhere the "free" figure is left out entirely.
    if (MemoryManager::BucketFreeBytes() == 0) {
        EXPECT_EQ(text.find("Free memory"), std::string::npos) << text;
    }
}

TEST(MemoryManager, CaptureStackTraceCountsFramesDownToZero) {
    char* text = MemoryManager::CaptureStackTrace();
    ASSERT_NE(text, nullptr);
    const std::string trace = text;
    std::free(text);
    EXPECT_NE(trace.find("0: "), std::string::npos) << trace;
    EXPECT_NE(trace.find(" - 0x"), std::string::npos) << trace;
    EXPECT_EQ(trace.substr(trace.size() - 2), "\r\n");
}

TEST(MemoryManager, ConcurrentAllocationAndFreeKeepEveryBlockIntact) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    constexpr int kLive = 256;
    std::atomic<int> damaged{0};
    const int32_t liveBefore = MemoryManager::GetHeapStats().liveBlocks;
    // Each thread frees half of its blocks and leaves the other half to its neighbour, so blocks
    // also cross threads.
    std::vector<std::vector<void*>> handOver(kThreads);
    auto work = [&](int index) {
        std::mt19937 random(static_cast<unsigned>(index) + 1);
        std::uniform_int_distribution<int> sizeOf(1, 2000);
        struct Block {
            unsigned char* p;
            int size;
        };
        std::vector<Block> live(kLive, Block{nullptr, 0});
        for (int round = 0; round < kRounds; ++round) {
            Block& b = live[random() % kLive];
            if (b.p != nullptr) {
                for (int i = 0; i < b.size; i += 7)
                    if (b.p[i] != static_cast<unsigned char>(index + b.size)) ++damaged;
                MemoryManager::Free(b.p);
            }
            b.size = (round % 50 == 0) ? 16384 : sizeOf(random);
            b.p = static_cast<unsigned char*>(MemoryManager::Alloc(b.size, __FILE__, __LINE__, false));
            std::memset(b.p, index + b.size, b.size);
        }
        for (int i = 0; i < kLive; ++i) {
            if (i % 2) handOver[index].push_back(live[i].p);
            else MemoryManager::Free(live[i].p);
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back(work, i);
    for (auto& t : threads) t.join();
    threads.clear();
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            for (void* p : handOver[(i + 1) % kThreads]) MemoryManager::Free(p);
        });
    for (auto& t : threads) t.join();
    handOver = {};
    EXPECT_EQ(damaged.load(), 0);
    // Pools may have grown new chunks (heap blocks themselves); without pools every block is
    // a heap block and all of them must be gone.
    if (kPassthrough) {
        EXPECT_EQ(MemoryManager::GetHeapStats().liveBlocks, liveBefore);
    }
    MemoryManager::CheckFreeLists();
}

TEST(MemoryManager, GlobalNewOfNothingGivesDistinctBlocks) {
    // Through a volatile pointer so that the compiler cannot elide the calls.
    void* (*volatile allocate)(size_t) = &::operator new;
    void* a = allocate(0);
    void* b = allocate(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    ::operator delete(a);
    ::operator delete(b);
    auto* over = new (std::align_val_t{128}) char[300];
    EXPECT_EQ(reinterpret_cast<uintptr_t>(over) % 128, 0u);
    ::operator delete[](over, std::align_val_t{128});
}

// A request that global new cannot serve is reported as the other forms report it: a report
// that raises makes the new raise; when the report returns, or when the report itself runs out,
// the process ends with the message and exit code 1, never a signal.
TEST(MemoryManagerDeathTest, AFailedGlobalNewIsReportedAndNeverAborts) {
    SKIP_IN_PASSTHROUGH();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr size_t kHuge = size_t{1} << 62;
    void* (*volatile allocate)(size_t) = &::operator new;

    struct Raising final : PlatformReport {
        void Failure(const char* text) override { throw std::runtime_error(text); }
    } raising;
    PlatformReport& previous = Platform_Report();
    Platform_SetReport(&raising);
    try {
        allocate(kHuge);
        ADD_FAILURE() << "the new returned";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Memory allocation failed: Attempting to allocate 4611686018427387904 bytes\n");
    }
    Platform_SetReport(&previous);

    struct Returning final : PlatformReport {
        void Log(const char*) override {}
    };
    struct ReportingNeedsMore final : PlatformReport {
        void Log(const char*) override {}
        void Failure(const char*) override { (*allocate)(kHuge / 2); }
        void* (*volatile allocate)(size_t) = &::operator new;
    };
    EXPECT_EXIT(
        {
            static Returning report;
            Platform_SetReport(&report);
            allocate(kHuge);
        },
        testing::ExitedWithCode(1), "Memory allocation failed: Attempting to allocate 4611686018427387904 bytes");
    EXPECT_EXIT(
        {
            static ReportingNeedsMore report;
            Platform_SetReport(&report);
            allocate(kHuge);
        },
        testing::ExitedWithCode(1), "Memory allocation failed: Attempting to allocate 2305843009213693952 bytes");
}

// The no-throw forms give null where memory ran out and report nothing: a report may raise, and
// nothing may be raised through them. Their callers cope (a stable sort merges without its buffer).
TEST(MemoryManager, NoThrowNewGivesNullWhereMemoryRanOut) {
    SKIP_IN_PASSTHROUGH();
    struct Raising final : PlatformReport {
        void Log(const char*) override {}
        void Failure(const char* text) override { throw std::runtime_error(text); }
    } raising;
    PlatformReport& previous = Platform_Report();
    Platform_SetReport(&raising);
    struct Refusal {
        Refusal() { MemoryManager::SetHeapRefusal(size_t{1} << 20); }
        ~Refusal() { MemoryManager::SetHeapRefusal(SIZE_MAX); }
    };
    constexpr size_t kLarge = size_t{4} << 20;
    // Keys with many equal ones, and each pair's place: the sort keeps equal keys in order.
    std::vector<std::pair<int32_t, int32_t>> items(300000);
    for (int32_t i = 0; i < static_cast<int32_t>(items.size()); ++i) items[static_cast<size_t>(i)] = {(i * 7919) % 101, i};
    {
        Refusal refusal;
        void* (*volatile plain)(size_t, const std::nothrow_t&) noexcept = &::operator new;
        void* (*volatile array)(size_t, const std::nothrow_t&) noexcept = &::operator new[];
        void* (*volatile aligned)(size_t, std::align_val_t, const std::nothrow_t&) noexcept = &::operator new;
        void* (*volatile alignedArray)(size_t, std::align_val_t, const std::nothrow_t&) noexcept = &::operator new[];
        EXPECT_EQ(plain(kLarge, std::nothrow), nullptr);
        EXPECT_EQ(array(kLarge, std::nothrow), nullptr);
        EXPECT_EQ(aligned(kLarge, std::align_val_t{64}, std::nothrow), nullptr);
        EXPECT_EQ(alignedArray(kLarge, std::align_val_t{64}, std::nothrow), nullptr);
        void* small = plain(64, std::nothrow);
        EXPECT_NE(small, nullptr);
        ::operator delete(small);

        std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        EXPECT_TRUE(std::is_sorted(items.begin(), items.end()));
    }
    Platform_SetReport(&previous);
    void* (*volatile plain)(size_t, const std::nothrow_t&) noexcept = &::operator new;
    void* block = plain(kLarge, std::nothrow);
    EXPECT_NE(block, nullptr);
    ::operator delete(block);
}

// ---- Thread caches

// A private pool set with one cache in front of it, as every thread of the process has.
class CachedPools : public ::testing::Test {
protected:
    void SetUp() override { cache.Attach(&pools); }
    void TearDown() override {
        if (cache.IsAttached()) cache.Detach();
        pools.Release();
    }
    template <uint32_t B, uint32_t C>
    CBucket<B, C, 1>& BucketOf(void* p) {
        return *static_cast<CBucket<B, C, 1>*>(pools.FindBucket(p));
    }
    MemoryPools pools;
    PoolThreadCache cache;
};

TEST_F(CachedPools, FreshChunkStillHandsOutBlocksFromItsEndDownwards) {
    // Long enough runs to cross several refills of each bin.
    for (size_t blockSize : {8u, 512u, 16384u}) {
        SCOPED_TRACE(blockSize);
        const int index = MemoryPools::BucketIndex(blockSize);
        char* previous = static_cast<char*>(cache.Alloc(index, false));
        ASSERT_NE(previous, nullptr);
        const int run = blockSize == 16384 ? 12 : 3 * PoolThreadCache::kBatch[index];
        for (int i = 0; i < run; ++i) {
            char* next = static_cast<char*>(cache.Alloc(index, false));
            ASSERT_EQ(next, previous - blockSize) << "allocation " << i;
            previous = next;
        }
    }
    // The cache is last in, first out.
    const int index = MemoryPools::BucketIndex(40);
    void* a = cache.Alloc(index, false);
    cache.Free(a, index);
    EXPECT_EQ(cache.Alloc(index, true), a);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(static_cast<char*>(a)[i], 0) << "zero fill covers the block";
}

TEST_F(CachedPools, CountsStayTruthfulWhileBlocksSitInTheCache) {
    const int index = MemoryPools::BucketIndex(64);
    const int32_t limit = 2 * PoolThreadCache::kBatch[index];
    std::vector<void*> blocks;
    for (int i = 0; i < 1000; ++i) blocks.push_back(cache.Alloc(index, false));
    auto& bucket = BucketOf<64, 524288>(blocks[0]);
    const int32_t carved = 524288 / 64 - 1;  // one chunk
    auto expectCounts = [&](int32_t live) {
        EXPECT_EQ(bucket.UsedCount(), live);
        EXPECT_EQ(bucket.FreeCount(), carved - live);
        EXPECT_EQ(bucket.FreeBytes(), int64_t{carved - live} * 64);
        EXPECT_EQ(bucket.CachedCount(), cache.Count(index));
        EXPECT_EQ(pools.CachedCount(index), cache.Count(index));
        EXPECT_LE(cache.Count(index), limit);
        EXPECT_EQ(pools.FreeBytes(), bucket.FreeBytes()) << "only this bucket has chunks";
    };
    expectCounts(1000);
    EXPECT_GT(cache.Count(index), 0) << "a refill brings a batch, not a block";
    // Freeing more than the bound gives blocks back to the bucket.
    for (int i = 0; i < 700; ++i) cache.Free(blocks[i], index);
    expectCounts(300);
    EXPECT_GE(cache.Count(index), PoolThreadCache::kBatch[index]);
    cache.CheckFreeLists();
    pools.CheckFreeLists();
    // The bucket's own path and the cache share the blocks and the counts.
    void* direct = pools.Alloc(64, false);
    expectCounts(301);
    bucket.Free(direct);
    for (int i = 700; i < 1000; ++i) cache.Free(blocks[i], index);
    expectCounts(0);
    cache.Detach();
    EXPECT_EQ(pools.CachedCount(index), 0);
    EXPECT_EQ(bucket.FreeCount(), carved);
    pools.CheckFreeLists();
}

TEST_F(CachedPools, BatchesGivenBackAreTakenWholeByAnotherCache) {
    const int index = MemoryPools::BucketIndex(256);
    std::vector<void*> blocks;
    for (int i = 0; i < 500; ++i) blocks.push_back(cache.Alloc(index, false));
    for (void* p : blocks) cache.Free(p, index);
    cache.Detach();
    // A second cache, and the locked path in between, draw from what the first gave back
    // without losing or repeating a block.
    PoolThreadCache other;
    other.Attach(&pools);
    std::vector<void*> again;
    for (int i = 0; i < 250; ++i) {
        again.push_back(other.Alloc(index, false));
        again.push_back(pools.Alloc(200, false));
    }
    std::sort(again.begin(), again.end());
    EXPECT_EQ(std::adjacent_find(again.begin(), again.end()), again.end()) << "a block handed out twice";
    auto& bucket = BucketOf<256, 1048576>(blocks[0]);
    EXPECT_EQ(bucket.UsedCount(), 500);
    EXPECT_EQ(bucket.UsedCount() + bucket.FreeCount(), 1048576 / 256 - 1) << "no new chunk was needed";
    pools.CheckFreeLists();
    other.CheckFreeLists();
    other.Detach();
}

TEST_F(CachedPools, BlocksFreedOneAtATimeAreRefilledAsWholeBatches) {
    const int index = MemoryPools::BucketIndex(64);
    const int32_t batch = PoolThreadCache::kBatch[index];
    std::vector<void*> blocks;
    for (int i = 0; i < 300; ++i) blocks.push_back(pools.Alloc(64, false));
    auto& bucket = BucketOf<64, 524288>(blocks[0]);
    // A new chunk's blocks are handed out from its unused part, which needs no records.
    const int32_t carved = 524288 / 64 - 1;
    EXPECT_EQ(bucket.BatchCount(), 0);

    const int32_t before = bucket.BatchCount();
    for (void* p : blocks) bucket.Free(p);
    // They fill the top batch up and then start new ones, never one batch per block.
    EXPECT_GE(bucket.BatchCount(), before + 300 / batch);
    EXPECT_LE(bucket.BatchCount(), before + (300 + batch - 1) / batch);
    pools.CheckFreeLists();

    // The refill gets the blocks freed last, in the order they were freed, at least a batch of
    // them and no more than a bin holds.
    PoolCacheBin bin;
    void* first = nullptr;
    bool fresh = true;
    const int32_t count = bucket.Refill(bin, batch, &first, &fresh);
    EXPECT_FALSE(fresh);
    ASSERT_GE(count, batch);
    ASSERT_LE(count, 2 * batch);
    EXPECT_EQ(bin.count, count);
    void* block = first;
    for (int32_t i = 0; i < count; ++i) {
        ASSERT_EQ(block, blocks[299 - i]) << i;
        if (i + 1 < count) std::memcpy(&block, block, sizeof block);
    }
    EXPECT_EQ(bucket.UsedCount(), count);
    pools.CheckFreeLists();
    bin.count = 0;  // standing in for a cache that hands the blocks back one at a time
    for (int32_t i = count - 1; i >= 0; --i) bucket.Free(blocks[299 - i]);
    EXPECT_EQ(bucket.FreeCount(), carved);
    pools.CheckFreeLists();
}

TEST_F(CachedPools, RefillsHandOutTheFreeListInItsOwnOrderWhateverFilledIt) {
    // A refill finds its blocks by links written at several times: chains that a cache gave
    // back, blocks freed and taken one at a time on the locked path in between. Each block a
    // cache hands out must be the one the previous block links to, every time.
    for (size_t blockSize : {8u, 16u, 64u, 256u}) {
        SCOPED_TRACE(blockSize);
        const int index = MemoryPools::BucketIndex(blockSize);
        const int32_t batch = PoolThreadCache::kBatch[index];
        PoolThreadCache first;
        first.Attach(&pools);
        std::vector<void*> blocks;
        for (int i = 0; i < 5 * batch; ++i) blocks.push_back(first.Alloc(index, false));
        for (int i = 0; i < 5 * batch; i += 2) first.Free(blocks[i], index);
        std::vector<void*> single;
        for (int i = 0; i < 5; ++i) single.push_back(pools.Alloc(blockSize, false));
        for (int i = 1; i < 5 * batch; i += 2) first.Free(blocks[i], index);
        first.Detach();
        auto& bucket = *pools.FindBucket(single[0]);
        for (int i = 0; i < 3; ++i) bucket.Free(single[i]);
        pools.CheckFreeLists();

        PoolThreadCache other;
        other.Attach(&pools);
        std::vector<void*> taken{other.Alloc(index, false)};
        bool listEnded = false;
        for (int i = 1; i < 6 * batch; ++i) {
            taken.push_back(other.Alloc(index, false));
            char* previous = static_cast<char*>(taken[taken.size() - 2]);
            void* link;
            std::memcpy(&link, previous, sizeof link);
            // Past the list's end the chunk's unused part follows, from the top down.
            if (listEnded) {
                ASSERT_EQ(taken.back(), previous - blockSize) << "allocation " << i;
            } else if (link != nullptr) {
                ASSERT_EQ(taken.back(), link) << "allocation " << i;
            }
            listEnded = listEnded || link == nullptr;
        }
        EXPECT_TRUE(listEnded) << "the run reaches past the free list";
        std::sort(taken.begin(), taken.end());
        EXPECT_EQ(std::adjacent_find(taken.begin(), taken.end()), taken.end()) << "a block handed out twice";
        other.CheckFreeLists();
        other.Detach();
    }
}

TEST_F(CachedPools, EveryBatchGivenBackStaysRecorded) {
    // Far more batches than a small fixed record would keep: each refill must still find one.
    const int index = MemoryPools::BucketIndex(256);
    const int32_t batch = PoolThreadCache::kBatch[index];
    std::vector<void*> blocks;
    for (int i = 0; i < 100 * batch; ++i) blocks.push_back(cache.Alloc(index, false));
    auto& bucket = BucketOf<256, 1048576>(blocks[0]);
    const int32_t recordedBefore = bucket.BatchCount();
    for (void* p : blocks) cache.Free(p, index);
    EXPECT_GE(bucket.BatchCount(), recordedBefore + 98);
    pools.CheckFreeLists();
    cache.Detach();
    PoolThreadCache other;
    other.Attach(&pools);
    for (int i = 0; i < 100 * batch; ++i) {
        ASSERT_NE(other.Alloc(index, false), nullptr);
        if (i % batch == 0) pools.CheckFreeLists();
    }
    EXPECT_EQ(bucket.UsedCount(), 100 * batch);
    other.Detach();
}

TEST_F(CachedPools, ARefillWritesOnlyTheBlocksItLends) {
    for (size_t blockSize : {8u, 64u, 512u}) {
        SCOPED_TRACE(blockSize);
        const int index = MemoryPools::BucketIndex(blockSize);
        char* top = static_cast<char*>(cache.Alloc(index, false));
        ASSERT_NE(top, nullptr);
        uintptr_t first = 0;
        ASSERT_NE(pools.FindBucket(top, &first), nullptr);
        const int32_t lent = cache.Count(index) + 1;
        EXPECT_EQ(lent, PoolThreadCache::kBatch[index]);
        char* lowest = top - static_cast<size_t>(lent - 1) * blockSize;
        for (const char* p = lowest; p < top + blockSize; ++p)
            ASSERT_EQ(static_cast<unsigned char>(*p), 0x78) << "byte " << p - lowest;
        EXPECT_TRUE(NeverWritten(reinterpret_cast<char*>(first) + 16, lowest));
    }
}

TEST_F(CachedPools, BlocksGivenBackAreLentBeforeTheChunksUnusedPart) {
    // Cache and locked path share a chunk's unused part and the free list in front of it,
    // across several chunks of the 16384-byte pool: no block may be handed out twice, and
    // nothing fresh is taken while freed blocks wait.
    const int index = MemoryPools::BucketIndex(16384);
    std::vector<void*> blocks;
    for (int i = 0; i < 40; ++i) blocks.push_back(i % 3 ? cache.Alloc(index, false) : pools.Alloc(16384, false));
    std::vector<void*> sorted = blocks;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a block handed out twice";
    auto& bucket = BucketOf<16384, 262144>(blocks[0]);
    EXPECT_EQ(bucket.UsedCount() + bucket.FreeCount(), 3 * kBigBlocksPerChunk);

    for (int i = 0; i < 20; ++i) cache.Free(blocks[i], index);
    // The cache's unused blocks go back with the freed ones.
    const int32_t waiting = 20 + cache.Count(index);
    cache.Detach();
    PoolThreadCache other;
    other.Attach(&pools);
    std::vector<void*> again;
    for (int i = 0; i < waiting; ++i) again.push_back(other.Alloc(index, false));
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(std::count(again.begin(), again.end(), blocks[i]), i < 20 ? 1 : 0) << "block " << i;
    std::sort(again.begin(), again.end());
    EXPECT_EQ(std::adjacent_find(again.begin(), again.end()), again.end()) << "a block handed out twice";
    EXPECT_EQ(bucket.UsedCount() + bucket.FreeCount(), 3 * kBigBlocksPerChunk) << "no chunk was added";
    pools.CheckFreeLists();
    other.CheckFreeLists();
    other.Detach();
}

TEST(PoolThreadCacheDeathTest, CheckFindsABlockOutsideTheChunks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            MemoryPools pools;
            PoolThreadCache cache;
            cache.Attach(&pools);
            void* p = cache.Alloc(0, false);
            alignas(8) static char outside[8];
            cache.Free(outside, 0);  // a foreign block slipped into the cache
            cache.Free(p, 0);
            cache.CheckFreeLists();
        },
        "outside its chunks");
}

// The process's per-bucket counts, read through the bucket that serves a size.
struct BucketCounts {
    int32_t used;
    int32_t free;
    int32_t cached;
};

template <uint32_t B, uint32_t C>
BucketCounts CountsFor() {
    void* probe = MemoryManager::Alloc(B, __FILE__, __LINE__, false);
    auto* bucket = static_cast<CBucket<B, C, 1>*>(MemoryManager::FindBucket(probe));
    MemoryManager::Free(probe);
    return {bucket->UsedCount(), bucket->FreeCount(), bucket->CachedCount()};
}

// An array: a vector's own storage would count in the figures it holds.
std::array<BucketCounts, 8> ProcessCounts() {
    return {CountsFor<8, 131072>(),   CountsFor<16, 262144>(),   CountsFor<32, 262144>(),
            CountsFor<64, 524288>(),  CountsFor<128, 524288>(),  CountsFor<256, 1048576>(),
            CountsFor<512, 2097152>(), CountsFor<16384, 262144>()};
}

TEST(MemoryManager, BlockFreedOnAnotherThreadIsReusedThere) {
    SKIP_IN_PASSTHROUGH();
    void* p = MemoryManager::Alloc(300, __FILE__, __LINE__, false);
    void* reused = nullptr;
    std::thread([&] {
        MemoryManager::Free(p);
        reused = MemoryManager::Alloc(257, __FILE__, __LINE__, false);
    }).join();
    EXPECT_EQ(reused, p);
    MemoryManager::Free(reused);
    MemoryManager::CheckFreeLists();
}

TEST(MemoryManager, EndingThreadGivesItsCachedBlocksBack) {
    SKIP_IN_PASSTHROUGH();
    using Bucket = CBucket<256, 1048576, 1>;
    void* probe = MemoryManager::Alloc(256, __FILE__, __LINE__, false);
    auto* bucket = static_cast<Bucket*>(MemoryManager::FindBucket(probe));
    MemoryManager::Free(probe);
    const int32_t used = bucket->UsedCount();
    const int32_t free = bucket->FreeCount();
    const int32_t cached = bucket->CachedCount();
    int32_t cachedWhileRunning = 0;
    int32_t usedWhileHolding = 0;
    std::thread([&] {
        std::vector<void*> blocks(300);
        for (void*& p : blocks) p = MemoryManager::Alloc(200, __FILE__, __LINE__, false);
        usedWhileHolding = bucket->UsedCount();
        for (void* p : blocks) MemoryManager::Free(p);
        cachedWhileRunning = bucket->CachedCount();
    }).join();
    EXPECT_EQ(usedWhileHolding, used + 300);
    EXPECT_GT(cachedWhileRunning, cached);
    EXPECT_EQ(bucket->CachedCount(), cached) << "the ended thread's cache is empty and gone";
    EXPECT_EQ(bucket->UsedCount(), used);
    EXPECT_GE(bucket->FreeCount(), free);  // more only if a chunk was added
}

// A thread-specific-data destructor registered after the allocator's runs after the thread's
// cache is gone; the allocator must still serve it.
pthread_key_t g_lateKey;
std::atomic<bool> g_lateServed{false};

void AllocateLate(void*) {
    void* p = MemoryManager::Alloc(100, __FILE__, __LINE__, true);
    const bool ok = p != nullptr && MemoryManager::PooledBlockSize(p) == 128;
    MemoryManager::Free(p);
    g_lateServed = ok;
}

TEST(MemoryManager, ThreadEndingPastItsCacheStillAllocates) {
    SKIP_IN_PASSTHROUGH();
    ASSERT_EQ(pthread_key_create(&g_lateKey, &AllocateLate), 0);
    const int32_t used = ProcessCounts()[4].used;
    std::thread([] {
        MemoryManager::Free(MemoryManager::Alloc(100, __FILE__, __LINE__, false));
        pthread_setspecific(g_lateKey, &g_lateKey);
    }).join();
    EXPECT_TRUE(g_lateServed.load());
    EXPECT_EQ(ProcessCounts()[4].used, used);
    pthread_key_delete(g_lateKey);
    MemoryManager::CheckFreeLists();
}

TEST(MemoryManager, ManyThreadsHandingBlocksAroundKeepCountsBalanced) {
    SKIP_IN_PASSTHROUGH();
    constexpr int kThreads = 16;
    constexpr int kRounds = 20000;
    const std::array<BucketCounts, 8> before = ProcessCounts();
    std::atomic<int> damaged{0};
    {
        // Blocks are left in a shared pile and freed by whichever thread takes them.
        struct Block {
            unsigned char* p;
            uint32_t size;
            unsigned char mark;
        };
        std::mutex pileLock;
        std::vector<Block> pile;
        pile.reserve(kThreads * kRounds);
        auto check = [&](const Block& b) {
            for (uint32_t i = 0; i < b.size; i += 5)
                if (b.p[i] != b.mark) {
                    ++damaged;
                    break;
                }
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                std::mt19937 random(static_cast<unsigned>(t) * 7919u + 1);
                std::vector<Block> mine;
                for (int round = 0; round < kRounds; ++round) {
                    const uint32_t size = round % 97 == 0 ? 16384 : 1 + random() % 512;
                    const auto mark = static_cast<unsigned char>(random());
                    auto* p = static_cast<unsigned char*>(MemoryManager::Alloc(size, __FILE__, __LINE__, false));
                    std::memset(p, mark, size);
                    mine.push_back({p, size, mark});
                    if (mine.size() > 64) {
                        const size_t at = random() % mine.size();
                        Block b = mine[at];
                        mine[at] = mine.back();
                        mine.pop_back();
                        if (random() % 2) {
                            check(b);
                            MemoryManager::Free(b.p);
                        } else {
                            std::lock_guard<std::mutex> guard(pileLock);
                            pile.push_back(b);
                        }
                    }
                    if (round % 16 == 0) {
                        Block b{nullptr, 0, 0};
                        {
                            std::lock_guard<std::mutex> guard(pileLock);
                            if (!pile.empty()) {
                                b = pile.back();
                                pile.pop_back();
                            }
                        }
                        if (b.p != nullptr) {
                            check(b);
                            MemoryManager::Free(b.p);
                        }
                    }
                }
                for (const Block& b : mine) {
                    check(b);
                    MemoryManager::Free(b.p);
                }
            });
        for (auto& t : threads) t.join();
        for (const Block& b : pile) {
            check(b);
            MemoryManager::Free(b.p);
        }
    }
    EXPECT_EQ(damaged.load(), 0);
    const std::array<BucketCounts, 8> after = ProcessCounts();
    for (size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(MemoryPools::kBlockSizes[i]);
        EXPECT_EQ(after[i].used, before[i].used);
        EXPECT_GE(after[i].free, before[i].free);
        // Only the main thread's cache is left.
        EXPECT_LE(after[i].cached, 2 * PoolThreadCache::kBatch[i]);
    }
    MemoryManager::CheckFreeLists();
}

}  // namespace
