#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Code/Interpreter/VM_PreparedArena.h"

// Blocks of many sizes, released out of order: each is aligned and writable whole without
// touching its neighbours, and once the last is released no chunk is left.
TEST(VMPreparedArena, BlocksStayApartAndEveryChunkGoesBack) {
    const int before = VMPreparedArena_ChunkCount();
    std::vector<std::pair<uint8_t*, size_t>> blocks;
    const size_t sizes[] = {1, 24, 100, 4000, 15000, 70000, 300000, 8};
    for (int round = 0; round < 40; ++round)
        for (size_t size : sizes) {
            auto* p = static_cast<uint8_t*>(VMPreparedArena_Alloc(size));
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
            std::memset(p, static_cast<int>(blocks.size() & 0xFF), size);
            blocks.emplace_back(p, size);
        }
    EXPECT_GT(VMPreparedArena_ChunkCount(), before);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const auto [p, size] = blocks[i];
        const auto fill = static_cast<uint8_t>(i & 0xFF);
        ASSERT_EQ(p[0], fill) << i;
        ASSERT_EQ(p[size - 1], fill) << i;
    }
    // Every other block first, then the rest: chunks half released must stay.
    for (size_t i = 0; i < blocks.size(); i += 2) VMPreparedArena_Release(blocks[i].first);
    for (size_t i = 1; i < blocks.size(); i += 2) {
        ASSERT_EQ(blocks[i].first[0], static_cast<uint8_t>(i & 0xFF));
        VMPreparedArena_Release(blocks[i].first);
    }
    EXPECT_EQ(VMPreparedArena_ChunkCount(), before);
    VMPreparedArena_Release(nullptr);
}

// A block between the first chunk's size and the size that gets a chunk of its own, asked for
// when no chunk is left (the arena starts small again): its chunk must still hold it whole.
TEST(VMPreparedArena, ABlockLargerThanTheFirstChunkFitsAfterAReset) {
    void* first = VMPreparedArena_Alloc(8);
    VMPreparedArena_Release(first);  // the last block of the chunk: the arena is back at its start
    const size_t size = 40000;
    auto* big = static_cast<uint8_t*>(VMPreparedArena_Alloc(size));
    std::memset(big, 0xAB, size);
    auto* after = static_cast<uint8_t*>(VMPreparedArena_Alloc(64));
    std::memset(after, 0xCD, 64);
    EXPECT_EQ(big[0], 0xAB);
    EXPECT_EQ(big[size - 1], 0xAB);
    EXPECT_EQ(after[0], 0xCD);
    VMPreparedArena_Release(after);
    VMPreparedArena_Release(big);
}
