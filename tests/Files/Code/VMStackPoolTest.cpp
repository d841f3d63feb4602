// The pool of stack blocks, taken and given back by the main thread and by workers at once: a
// block is never handed to two holders, and the counts come back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "Files/Code/Interpreter/VM_Exec.h"
#include "Platform/Thread.h"

namespace {

// Takes and gives back blocks in turns, stamping each with its holder while it holds it: a block
// handed out twice shows as a stamp changed under its holder.
void Churn(uint64_t stamp, int rounds, std::atomic<int>* clashes) {
    for (int i = 0; i < rounds; ++i) {
        uint8_t* held[3];
        for (uint8_t*& block : held) {
            block = VMStackPool_Take();
            ASSERT_NE(block, nullptr);
            std::memcpy(block + 64, &stamp, sizeof stamp);
        }
        for (uint8_t* block : held) {
            uint64_t seen;
            std::memcpy(&seen, block + 64, sizeof seen);
            if (seen != stamp) ++*clashes;
            EXPECT_TRUE(VMStackPool_Give(block));
        }
    }
}

TEST(VMStackPoolTest, TheMainThreadAndWorkersShareThePoolSafely) {
    ASSERT_TRUE(Thread_IsMain());
    const int32_t inUseBefore = VMStackPool_InUseCount();
    std::atomic<int> clashes{0};
    // A block taken on one thread and given back on the other is reused like any.
    uint8_t* fromMain = VMStackPool_Take();
    std::thread handOver([&] { EXPECT_TRUE(VMStackPool_Give(fromMain)); });
    handOver.join();
    std::thread worker([&] { Churn(0x1111, 2000, &clashes); });
    Churn(0x2222, 2000, &clashes);
    worker.join();
    EXPECT_EQ(clashes.load(), 0);
    EXPECT_EQ(VMStackPool_InUseCount(), inUseBefore);
    // Memory that is no block of the pool is not taken back.
    uint8_t outside[64];
    EXPECT_FALSE(VMStackPool_Give(outside));
    EXPECT_FALSE(VMStackPool_Give(nullptr));
}

// The counts follow each block whichever thread takes it and whichever gives it back.
TEST(VMStackPoolTest, ATakenBlockCountsAsInUseUntilGivenBack) {
    ASSERT_TRUE(Thread_IsMain());
    // A block given back first: the takes below find one without making more.
    EXPECT_TRUE(VMStackPool_Give(VMStackPool_Take()));
    const int32_t inUse = VMStackPool_InUseCount();
    const int32_t free = VMStackPool_FreeCount();
    uint8_t* fromMain = VMStackPool_Take();
    EXPECT_EQ(VMStackPool_InUseCount(), inUse + 1);
    EXPECT_EQ(VMStackPool_FreeCount(), free - 1);
    uint8_t* fromWorker = nullptr;
    std::thread([&] {
        EXPECT_TRUE(VMStackPool_Give(fromMain));
        fromWorker = VMStackPool_Take();
    }).join();
    EXPECT_EQ(VMStackPool_InUseCount(), inUse + 1);
    EXPECT_EQ(VMStackPool_FreeCount(), free - 1);
    EXPECT_TRUE(VMStackPool_Give(fromWorker));
    EXPECT_EQ(VMStackPool_InUseCount(), inUse);
    EXPECT_EQ(VMStackPool_FreeCount(), free);
}

// More blocks than a chunk holds, taken at once: the new chunks' blocks are handed out one by one,
// each aligned to its size, whole inside the pool, and never twice.
TEST(VMStackPoolTest, BlocksOfNewChunksAreHandedOutOnceEach) {
    ASSERT_TRUE(Thread_IsMain());
    const int32_t inUseBefore = VMStackPool_InUseCount();
    std::vector<uint8_t*> held;
    std::set<uint8_t*> seen;
    for (int i = 0; i < 70; ++i) {
        uint8_t* block = VMStackPool_Take();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % VM_STACK_BLOCK_SIZE, 0u);
        EXPECT_TRUE(seen.insert(block).second) << "block " << i << " handed out twice";
        block[0] = block[VM_STACK_BLOCK_SIZE - 1] = 1;  // its whole length is memory of its own
        held.push_back(block);
    }
    EXPECT_EQ(VMStackPool_InUseCount(), inUseBefore + 70);
    EXPECT_GE(VMStackPool_FreeCount(), 0);
    for (uint8_t* block : held) EXPECT_TRUE(VMStackPool_Give(block));
    EXPECT_EQ(VMStackPool_InUseCount(), inUseBefore);
}

}  // namespace
