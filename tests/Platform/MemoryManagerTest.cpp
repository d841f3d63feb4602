#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Platform/MemoryManager.h"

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

}  // namespace
