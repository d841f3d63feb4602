#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_ObjectTable.h"

namespace {

// Distinct non-null stand-ins: the table only stores the pointers.
CManagedObject* Fake(int i) { return reinterpret_cast<CManagedObject*>(static_cast<uintptr_t>(0x1000 + 16 * i)); }

class ObjectTableTest : public testing::Test {
protected:
    void TearDown() override { table.Reset(); }
    ObjectTable table;
};

TEST_F(ObjectTableTest, SlotsAreHandedOutInOrderAndTheTableGrowsByHalf) {
    for (int i = 0; i < 128; ++i) ASSERT_EQ(table.AllocSlot(Fake(i), 0, 0), i);
    EXPECT_EQ(table.capacity, 128);
    EXPECT_EQ(table.AllocSlot(Fake(128), 0, 0), 128);
    EXPECT_EQ(table.capacity, 192);
    EXPECT_EQ(table.used, 129);
    EXPECT_EQ(table.AllocSlot(Fake(129), 0, 0), 129);
    for (int i = 0; i < 130; ++i) EXPECT_EQ(table.Get(i), Fake(i));
}

TEST_F(ObjectTableTest, ReleasedSlotsAreReusedLastFirst) {
    for (int i = 0; i < 10; ++i) table.AllocSlot(Fake(i), 0, 0);
    table.ReleaseSlot(3);
    table.ReleaseSlot(7);
    table.ReleaseSlot(7);  // a second release changes nothing
    EXPECT_EQ(table.used, 8);
    EXPECT_EQ(table.searchStart, 3);
    EXPECT_EQ(table.AllocSlot(Fake(20), 0, 0), 7);
    EXPECT_EQ(table.AllocSlot(Fake(21), 0, 0), 3);
    EXPECT_EQ(table.AllocSlot(Fake(22), 0, 0), 10);
}

TEST_F(ObjectTableTest, ReservedRangeIsNotReusedDuringACollection) {
    for (int i = 0; i < 40; ++i) table.AllocSlot(Fake(i), 0, 0);
    table.ReleaseSlot(15);
    // A collection is sweeping [10, 30): the freed slot inside it must wait.
    int32_t slot = table.AllocSlot(Fake(50), 10, 30);
    EXPECT_TRUE(slot < 10 || slot >= 30) << slot;
    EXPECT_EQ(table.Get(15), nullptr);
    // The popped slot was dropped from the free stack; once the collection is over the scan finds it.
    table.ClearFreeStack();
    table.searchStart = 0;
    EXPECT_EQ(table.AllocSlot(Fake(51), 0, 0), 15);
}

// The free entry on top of the stack is taken at once unless it lies in the range being
// collected: both ends of the range, the entries just outside it, and an empty range.
TEST_F(ObjectTableTest, TheFreeStacksTopIsTestedAgainstBothEndsOfTheRange) {
    struct Case {
        int32_t freed, low, high;
        bool taken;
    } const cases[] = {{9, 10, 20, true},  {10, 10, 20, false}, {19, 10, 20, false}, {20, 10, 20, true},
                       {0, 10, 20, true},  {15, 20, 10, true},  {15, 15, 15, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.freed << " in [" << c.low << ", " << c.high << ")");
        for (int i = 0; i < 40; ++i) ASSERT_EQ(table.AllocSlot(Fake(i), 0, 0), i);
        table.ReleaseSlot(c.freed);
        const int32_t slot = table.AllocSlot(Fake(99), c.low, c.high);
        EXPECT_EQ(slot == c.freed, c.taken) << slot;
        if (c.low < c.high) {
            EXPECT_TRUE(slot < c.low || slot >= c.high) << slot;
        }
        table.Reset();
    }
}

TEST_F(ObjectTableTest, ScansFromTheSearchStartAfterTheFreeStackWasCleared) {
    for (int i = 0; i < 60; ++i) table.AllocSlot(Fake(i), 0, 0);
    table.ReleaseSlot(5);
    table.ReleaseSlot(12);
    table.ReleaseSlot(25);
    table.ReleaseSlot(40);
    table.ClearFreeStack();
    table.searchStart = 10;
    // Below the reserved range [30, 50), from the search start.
    EXPECT_EQ(table.AllocSlot(Fake(70), 30, 50), 12);
    EXPECT_EQ(table.AllocSlot(Fake(71), 30, 50), 25);
    // Then above the range, and from the bottom.
    EXPECT_EQ(table.AllocSlot(Fake(72), 30, 50), 60);
}

TEST_F(ObjectTableTest, ScanWrapsAroundAndSkipsTheReservedRange) {
    for (int i = 0; i < 128; ++i) table.AllocSlot(Fake(i), 0, 0);
    table.ReleaseSlot(5);
    table.ReleaseSlot(31);
    table.ReleaseSlot(40);
    table.ReleaseSlot(70);  // keeps the used count below the growth point
    table.ClearFreeStack();
    table.searchStart = 100;
    // Nothing is free above the search start: the scan wraps to the bottom.
    EXPECT_EQ(table.AllocSlot(Fake(200), 30, 32), 5);
    // Slot 31 lies in the range being collected; 40 is the next usable one.
    EXPECT_EQ(table.AllocSlot(Fake(201), 30, 32), 40);
    EXPECT_EQ(table.Get(31), nullptr);
    EXPECT_EQ(table.capacity, 128);
}

TEST_F(ObjectTableTest, ProcessTableRefusesOtherThreads) {
    bool aborts = GC_GetThreadErrorAborts();
    GC_SetThreadErrorAborts(false);
    int32_t slot = 0;
    std::thread worker([&] { slot = ObjectTable_AllocSlot(Fake(1)); });
    worker.join();
    GC_SetThreadErrorAborts(aborts);
    EXPECT_EQ(slot, -1);
}

}  // namespace

TEST_F(ObjectTableTest, RebuiltFreeStackHandsOutEveryFreeEntryLowestFirst) {
    for (int i = 0; i < 40; ++i) table.AllocSlot(Fake(i), 0, 0);
    for (int32_t slot : {33, 7, 20}) table.ReleaseSlot(slot);
    // As after the collector moved entries: the stack no longer says what is free.
    table.ClearFreeStack();
    table.MoveEntry(39, 7);
    table.RebuildFreeStack();
    std::vector<int32_t> got;
    for (int i = 0; i < 3; ++i) got.push_back(table.AllocSlot(Fake(60 + i), 0, 0));
    EXPECT_EQ(got, (std::vector<int32_t>{20, 33, 39}));
    // Nothing taken was handed out twice.
    EXPECT_EQ(table.Get(7), Fake(39));
}
