// What containers hold survives collections, and stops being held once they let go of it.
#include <gtest/gtest.h>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/GCFixture.h"
#include "Files/Support/Values/Support_DsContainers.h"
#include "support/ValueMakers.h"

namespace {

// Stores managed objects and an array in ds containers, forces collections, and asks the fixture
// which of them are still alive. The containers are plain locals rather than pool entries, so
// their contents have to stay reachable without a pool. MakeGlobalObject runs first in both tests.
class DsCollector : public GCFixture {};

TEST_F(DsCollector, EveryKindKeepsItsStructsAliveUntilCleared) {
    MakeGlobalObject();
    CDsList list;
    CDsStack stack;
    CDsQueue queue;
    CDsMap map;
    CDsPriority priority;
    CDsGrid grid(2, 2);
    CManagedObject* held[6];
    for (CManagedObject*& o : held) o = New();
    list.Add(mbtest::ObjectValue(held[0]));
    stack.Push(mbtest::ObjectValue(held[1]));
    queue.Enqueue(mbtest::ObjectValue(held[2]));
    map.Add(mbtest::ObjectValue(held[3]), mbtest::Real(1));  // as a key
    priority.Add(mbtest::Real(1), mbtest::ObjectValue(held[4]));
    grid.SetCell(1, 1, mbtest::ObjectValue(held[5]));
    EXPECT_EQ(map.proxy != nullptr && list.proxy != nullptr, true);
    GC_CollectAll();
    GC_CollectAll();
    for (CManagedObject* o : held) EXPECT_TRUE(Alive(o));

    // The list alone is cleared, so held[0] has to die while held[3], a key of the map, lives on.
    list.Clear();
    EXPECT_EQ(list.proxy, nullptr);
    GC_CollectAll();
    GC_CollectAll();
    EXPECT_FALSE(Alive(held[0]));
    EXPECT_TRUE(Alive(held[3]));
}

TEST_F(DsCollector, ArraysReadFromTextsAreHeld) {
    MakeGlobalObject();
    CDsList list;
    // ASSERT stops the test on a refused text, since the lines below index items[0].
    ASSERT_TRUE(list.ReadFromString("2F01000001000000020000000100000000000000000000000000F03F", false));
    ASSERT_EQ(list.items[0].kind, VALUE_ARRAY);
    ArrayGCProxy* proxy = list.items[0].arr->proxy;
    GC_CollectAll();
    GC_CollectAll();
    EXPECT_TRUE(Alive(proxy));
    EXPECT_EQ(list.items[0].arr->items[0].val, 1.0);
}

}  // namespace
