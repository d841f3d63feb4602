// Pools, references, stacks, queues, lists and priority queues as game code calls them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "DsFixture.h"
#include "Files/Base/Common.h"
#include "support/FileSandbox.h"

using namespace mbtest;
using testing::HasSubstr;

namespace {

// Drives the ds_* built-ins for pools, stacks, queues, lists and priority queues through the
// fixture's Call, S, Error and Make, and checks results, error messages and written texts. A call
// consumes its arguments, but container references hold nothing counted, so one reference from
// Make is passed to many calls. A few tests look at a container object directly to see positions
// or capacity that the calls do not return. Fixed slot numbers such as 0 hold because TearDown
// empties the pools between tests.
class DsPools : public DsFixture {};

TEST_F(DsPools, SlotsAreReusedLowestFirstAndCountsNeverShrink) {
    RValue s0 = Make("ds_stack_create");
    EXPECT_EQ(Show(s0), "ref 2000010:0");
    Call("ds_stack_destroy", {s0});
    EXPECT_EQ(Show(Make("ds_stack_create")), "ref 2000010:0");
    Make("ds_stack_create");
    RValue s2 = Make("ds_stack_create");
    // Slots 0, 1 and 2 are taken here. Freeing the middle one leaves a hole, and the next create
    // has to fill slot 1 instead of opening slot 3.
    Call("ds_stack_destroy", {Real(1)});
    EXPECT_EQ(Show(Make("ds_stack_create")), "ref 2000010:1");
    (void)s2;

    RValue q = Make("ds_queue_create");
    Call("ds_queue_destroy", {q});
    // The pool's count stays 1 after its one queue is destroyed, so the message names 1 as the max
    // although slot 0 is empty.
    EXPECT_THAT(Error("ds_queue_size", {Real(0)}),
                HasSubstr("ds_queue_size argument 1 invalid reference to (ds_queue) - requested 0 max is 1"));
}

TEST_F(DsPools, ReferencesOfAnotherKindAreRefusedButPlainIndicesAreNot) {
    RValue list = Make("ds_list_create");
    Make("ds_stack_create");
    // The list and the stack both have index 0, so the kind carried in the upper half of the
    // reference is what gets this call refused.
    EXPECT_THAT(Error("ds_stack_size", {list}),
                HasSubstr("ds_stack_size argument 1 incorrect type (ds_list) expecting a ds_stack"));
    EXPECT_THAT(Error("ds_stack_size", {Undefined()}),
                HasSubstr("ds_stack_size argument 1 incorrect type (undefined) expecting a ds_stack"));
    // A plain number carries no kind, so 0 simply names the first stack.
    EXPECT_EQ(S("ds_stack_size", {Real(0)}), "0");
}

TEST_F(DsPools, DsExistsAnswersWithoutErrors) {
    RValue list = Make("ds_list_create");
    Make("ds_stack_create");
    // The rows cover a matching kind, a reference of the wrong kind, a plain index, a negative
    // index, a kind number that yields false, and index 1, one past the single list. A bad
    // argument has to answer false and not raise.
    struct {
        RValue container;
        int kind;
        const char* expected;
    } cases[] = {
        {list, DS_KIND_LIST, "true"},  {list, DS_KIND_STACK, "false"}, {Real(0), DS_KIND_STACK, "true"},
        {Real(-1), DS_KIND_MAP, "false"}, {Real(0), 7, "false"},         {Real(1), DS_KIND_LIST, "false"},
    };
    for (auto& c : cases) EXPECT_EQ(S("ds_exists", {c.container, Real(c.kind)}), c.expected);
}

TEST_F(DsPools, PrecisionIsAbsoluteAndFreeingEverythingStartsOver) {
    Call("ds_set_precision", {Real(-0.25)});
    EXPECT_EQ(g_DsPrecision, 0.25);
    RValue list = Make("ds_list_create");
    Call("ds_list_add", {list, Real(1)});
    // 1.2 differs from the stored 1 by 0.2, which is within the precision of 0.25, so the search
    // finds index 0.
    EXPECT_EQ(S("ds_list_find_index", {list, Real(1.2)}), "0");
    Make("ds_map_create");
    Make("ds_grid_create", {Real(2), Real(2)});
    FreeAllDataStructures();
    EXPECT_EQ(S("ds_exists", {Real(0), Real(DS_KIND_LIST)}), "false");
    EXPECT_EQ(S("ds_exists", {Real(0), Real(DS_KIND_MAP)}), "false");
    // Slot 0 is handed out again, so the pool kept no trace of the freed list.
    EXPECT_EQ(Show(Make("ds_list_create")), "ref 2000001:0");
}

// ---- Stack and queue ----

class DsStackQueue : public DsFixture {};

TEST_F(DsStackQueue, OrderEmptinessAndEmptyResults) {
    RValue s = Make("ds_stack_create"), q = Make("ds_queue_create");
    EXPECT_EQ(S("ds_stack_pop", {s}), "undefined");
    EXPECT_EQ(S("ds_queue_dequeue", {q}), "undefined");
    EXPECT_EQ(S("ds_queue_tail", {q}), "undefined");
    // Describe names the kind as well as the value, so this pins the result as a real and not a
    // bool.
    EXPECT_EQ(Describe(Call("ds_stack_empty", {s}).v), "real 1");
    // Several values in one call go in from left to right, which leaves "three" on top of the
    // stack and at the tail of the queue.
    Call("ds_stack_push", {s, Real(1), Real(2), Str("three")});
    Call("ds_queue_enqueue", {q, Real(1), Real(2), Str("three")});
    EXPECT_EQ(S("ds_stack_top", {s}), "three");
    EXPECT_EQ(S("ds_stack_pop", {s}), "three");
    EXPECT_EQ(S("ds_stack_pop", {s}), "2");
    EXPECT_EQ(S("ds_queue_head", {q}), "1");
    EXPECT_EQ(S("ds_queue_tail", {q}), "three");
    EXPECT_EQ(S("ds_queue_dequeue", {q}), "1");
    EXPECT_EQ(S("ds_queue_size", {q}), "2");
    EXPECT_EQ(Describe(Call("ds_queue_empty", {q}).v), "real 0");
}

TEST_F(DsStackQueue, QueueCompactsWhenTheConsumedFrontOutgrowsTheRest) {
    Make("ds_queue_create");
    // The pointer is taken once and stays usable because no queue is created or destroyed while
    // the test watches head and tail.
    CDsQueue* q = g_DsQueuePool.Get(0);
    for (int i = 0; i < 40; ++i) Call("ds_queue_enqueue", {Real(0), Real(i)});
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(S("ds_queue_dequeue", {Real(0)}), std::to_string(i));
        EXPECT_EQ(q->head, i + 1);
    }
    // After 20 dequeues head is 20 and 20 values remain, so nothing has moved yet. The 21st makes
    // it 21 consumed against 19 remaining, and the 19 are moved to the front: head 0, tail 19.
    EXPECT_EQ(S("ds_queue_dequeue", {Real(0)}), "20");
    EXPECT_EQ(q->head, 0);
    EXPECT_EQ(q->tail, 19);
    EXPECT_EQ(S("ds_queue_head", {Real(0)}), "21");
}

TEST_F(DsStackQueue, TextFormsAndTheirVersions) {
    RValue s = Make("ds_stack_create"), q = Make("ds_queue_create");
    EXPECT_EQ(S("ds_stack_write", {s}), "6700000000000000");
    EXPECT_EQ(S("ds_queue_write", {q}), "CB000000000000000000000000000000");
    // A queue writes every slot of its storage.
    Call("ds_queue_enqueue", {q, Real(7)});
    std::string text = S("ds_queue_write", {q});
    EXPECT_EQ(text.substr(0, 32), "CB000000010000000000000010000000");
    // The header takes 32 characters and a slot 24. The value 7 fills one slot and the other 15 of
    // the 16 allocated are written too, 416 characters in all.
    EXPECT_EQ(text.size(), 32u + 24 + 15 * 24);
    // After a clear the kept storage reads as undefined beyond the new value.
    Call("ds_queue_clear", {q});
    Call("ds_queue_enqueue", {q, Real(7)});
    // Position 56 is the 32 header characters plus the 24 of slot 0, so these eight characters
    // open slot 1.
    EXPECT_EQ(S("ds_queue_write", {q}).substr(56, 8), "05000000");

    Call("ds_stack_push", {s, Real(1), Str("x")});
    const std::string written = S("ds_stack_write", {s});
    RValue s2 = Make("ds_stack_create");
    Call("ds_stack_read", {s2, Str(written.c_str())});
    EXPECT_EQ(S("ds_stack_pop", {s2}), "x");
    EXPECT_EQ(S("ds_stack_pop", {s2}), "1");
    // A queue text is not a stack text.
    Call("ds_stack_push", {s2, Real(5)});
    // The two pops emptied s2, so 5 is its sole item and would be lost if the refused text cleared
    // the stack first.
    Call("ds_stack_read", {s2, Str(S("ds_queue_write", {q}).c_str())});
    EXPECT_EQ(S("ds_stack_top", {s2}), "5");
}

TEST_F(DsStackQueue, QueueTextsWithImpossiblePositionsAreRefused) {
    RValue q = Make("ds_queue_create");
    Call("ds_queue_enqueue", {q, Real(9)});
    for (const char* bad : {"CB00000005000000000000000100000005000000",   // tail beyond the slots
                            "CB00000000000000010000000100000005000000",   // head beyond tail
                            "CB000000FFFFFFFF000000000100000005000000"}) {  // negative tail
        // The 9 has to survive all three texts, so a read must check the positions before it
        // touches the queue's contents.
        Call("ds_queue_read", {q, Str(bad)});
        EXPECT_EQ(S("ds_queue_head", {q}), "9") << bad;
    }
}

TEST_F(DsStackQueue, CopiesAreIndependent) {
    RValue a = Make("ds_stack_create"), b = Make("ds_stack_create");
    Call("ds_stack_push", {a, Str("a"), Str("b")});
    Call("ds_stack_copy", {b, a});
    // Popping the source after the copy shows that the two stacks do not share storage.
    Call("ds_stack_pop", {a});
    EXPECT_EQ(S("ds_stack_size", {b}), "2");
    // Copying a stack onto itself has to keep both items; clearing the target before reading the
    // source would lose them.
    Call("ds_stack_copy", {b, b});
    EXPECT_EQ(S("ds_stack_top", {b}), "b");
    Call("ds_stack_copy", {b, Make("ds_stack_create")});
    EXPECT_EQ(S("ds_stack_size", {b}), "0");
}

// ---- List ----

class DsList : public DsFixture {};

TEST_F(DsList, SetGrowsInsertAndDeleteStayInside) {
    LogCapture log;
    RValue l = Make("ds_list_create");
    // Setting index 5 of an empty list makes six items, and the skipped indices 0 to 4 are filled
    // with real 0, as the check of index 2 shows.
    Call("ds_list_set", {l, Real(5), Str("v")});
    EXPECT_EQ(S("ds_list_size", {l}), "6");
    EXPECT_EQ(Describe(Call("ds_list_find_value", {l, Real(2)}).v), "real 0");
    // With a negative index the plain set writes a log line and carries on, while ds_list_set_pre
    // raises an error.
    Call("ds_list_set", {l, Real(-1), Str("w")});
    EXPECT_TRUE(log.Contains("LIST 0 index is negative (-1)"));
    EXPECT_THAT(Error("ds_list_set_pre", {l, Real(-2), Real(1)}), HasSubstr("DS_LIST index is negative (-2)"));
    // The post form returns the old value. Index 7 lies past the six items, so real 0 comes back,
    // while index 5 gives the "v" stored above. The pre form returns the new value.
    EXPECT_EQ(Describe(Call("ds_list_set_post", {l, Real(7), Real(1)}).v), "real 0");
    EXPECT_EQ(S("ds_list_set_post", {l, Real(5), Real(2)}), "v");
    EXPECT_EQ(S("ds_list_set_pre", {l, Real(5), Real(3)}), "3");

    RValue m = Make("ds_list_create");
    // The list goes from [2] to [1, 2] to [1, 2, 3]; the insert at 9 and the delete at -1 then
    // have to leave it alone.
    Call("ds_list_insert", {m, Real(0), Real(2)});
    Call("ds_list_insert", {m, Real(0), Real(1)});
    Call("ds_list_insert", {m, Real(2), Real(3)});  // at the count: appends
    Call("ds_list_insert", {m, Real(9), Real(4)});  // beyond: nothing
    Call("ds_list_delete", {m, Real(-1)});
    // Comparing written texts checks count, order and kinds at once against a list built by plain
    // adds.
    EXPECT_EQ(S("ds_list_write", {m}), S("ds_list_write", {[&] {
                                            RValue n = Make("ds_list_create");
                                            Call("ds_list_add", {n, Real(1), Real(2), Real(3)});
                                            return n;
                                        }()}));
    // Unlike ds_list_set, replace does not grow the list: index 3 of three items is an error.
    EXPECT_THAT(Error("ds_list_replace", {m, Real(3), Real(0)}),
                HasSubstr("ds_list_replace :: Trying to access an out-of-bounds index [| 3]"));
    EXPECT_EQ(S("ds_list_find_index", {m, Real(4)}), "-1");
}

TEST_F(DsList, GrowthStepsBySixteenThenByAnEighth) {
    CDsList list;
    std::vector<int32_t> capacities;
    // Capacity rises by 16 up to 144, where an eighth becomes the larger step: 144 + 18 = 162,
    // then 162 + 20 = 182 with the fraction dropped. The 163rd add is the one that outgrows 162.
    for (int i = 0; i < 163; ++i) {
        list.Add(Real(i));
        if (capacities.empty() || capacities.back() != list.capacity) capacities.push_back(list.capacity);
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{16, 32, 48, 64, 80, 96, 112, 128, 144, 162, 182}));
}

TEST_F(DsList, MarkedItemsGoWithTheirListButNotWhenDeleted) {
    RValue l = Make("ds_list_create");
    RValue m1 = Make("ds_map_create"), m2 = Make("ds_map_create");
    Call("ds_list_add", {l, m1, m2});
    EXPECT_EQ(Show(Call("ds_list_mark_as_map", {l, Real(0)}).v), "ref 2000002:0");
    Call("ds_list_mark_as_map", {l, Real(1)});
    // Marking a missing index answers -1, whereas asking about the mark of a missing index answers
    // undefined.
    EXPECT_EQ(S("ds_list_mark_as_list", {l, Real(5)}), "-1");
    EXPECT_EQ(S("ds_list_is_map", {l, Real(0)}), "true");
    EXPECT_EQ(S("ds_list_is_list", {l, Real(0)}), "false");
    EXPECT_EQ(S("ds_list_is_map", {l, Real(9)}), "undefined");
    // Deleting the item drops its mark without destroying the map it names, so m2 outlives the
    // list while m1, still marked, goes with it.
    Call("ds_list_delete", {l, Real(1)});
    Call("ds_list_destroy", {l});
    EXPECT_EQ(S("ds_exists", {m1, Real(DS_KIND_MAP)}), "false");
    EXPECT_EQ(S("ds_exists", {m2, Real(DS_KIND_MAP)}), "true");
    // Destroying an emptied slot inside the pool is harmless.
    EXPECT_EQ(Error("ds_list_destroy", {l}), "");
}

TEST_F(DsList, ListsMarkedInsideEachOtherAreDestroyedOnce) {
    RValue a = Make("ds_list_create"), b = Make("ds_list_create");
    Call("ds_list_add", {a, b, a});
    Call("ds_list_mark_as_list", {a, Real(0)});
    Call("ds_list_mark_as_list", {a, Real(1)});  // a marks itself
    Call("ds_list_add", {b, a});
    Call("ds_list_mark_as_list", {b, Real(0)});  // and b marks a back
    // The marks lead from a to b and back to a, and from a to itself. Clearing a has to destroy b,
    // end in spite of the loops, and leave a itself in place because it was cleared and not
    // destroyed.
    Call("ds_list_clear", {a});
    EXPECT_EQ(S("ds_exists", {a, Real(DS_KIND_LIST)}), "true");
    EXPECT_EQ(S("ds_exists", {b, Real(DS_KIND_LIST)}), "false");
}

TEST_F(DsList, SortShuffleAndTextRoundTrip) {
    RValue l = Make("ds_list_create");
    Call("ds_list_add", {l, Real(3), Real(1 + 1e-10), Str("b"), Real(2), Real(1)});
    Call("ds_list_delete", {l, Real(2)});
    // False sorts downwards. The text "b" was deleted first, so just numbers are compared here.
    Call("ds_list_sort", {l, Bool(false)});
    std::vector<std::string> got;
    // The first character is enough, and needed: 1 + 1e-10 prints with more digits than 1. Either
    // order of these two passes.
    for (int i = 0; i < 4; ++i) got.push_back(S("ds_list_find_value", {l, Real(i)}).substr(0, 1));
    EXPECT_EQ(got, (std::vector<std::string>{"3", "2", "1", "1"}));
    Call("ds_list_add", {l, Str("b")});
    got.push_back("b");

    const std::string before = S("ds_list_write", {l});
    Random_SetSeed(42);
    Call("ds_list_shuffle", {l});
    const std::string first = S("ds_list_write", {l});
    std::vector<std::string> shuffled;
    for (int i = 0; i < 5; ++i) shuffled.push_back(S("ds_list_find_value", {l, Real(i)}).substr(0, 1));
    // Both sides are sorted, so the comparison proves that the shuffle neither lost nor doubled an
    // item, whatever order it gave.
    std::sort(shuffled.begin(), shuffled.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(shuffled, got);
    // The order depends on the starting order as well as the seed, so the list is put back to its
    // state before the first shuffle.
    Call("ds_list_read", {l, Str(before.c_str())});
    Random_SetSeed(42);
    Call("ds_list_shuffle", {l});
    EXPECT_EQ(S("ds_list_write", {l}), first);  // the same seed gives the same order

    RValue copy = Make("ds_list_create");
    Call("ds_list_read", {copy, Str(first.c_str())});
    EXPECT_EQ(S("ds_list_write", {copy}), first);
    EXPECT_EQ(S("ds_list_write", {Make("ds_list_create")}), "2F01000000000000");
    Call("ds_list_read", {copy, Str("3001000000000000")});  // version 304: unchanged
    EXPECT_EQ(S("ds_list_size", {copy}), "5");
    Call("ds_list_read", {copy, Str("2F01000000000000")});
    EXPECT_EQ(S("ds_list_size", {copy}), "0");
}

// ---- Priority ----

class DsPriority : public DsFixture {};

TEST_F(DsPriority, EarliestPairWinsTiesAndRemovalMovesTheLastPair) {
    RValue p = Make("ds_priority_create");
    Call("ds_priority_add", {p, Str("a"), Real(5)});
    Call("ds_priority_add", {p, Str("b"), Real(1)});
    Call("ds_priority_add", {p, Str("c"), Real(1)});
    // b and c tie at 1 and b was added first, so b wins; once it is deleted, c is the lowest and
    // a, at 5, the highest.
    EXPECT_EQ(S("ds_priority_find_min", {p}), "b");
    EXPECT_EQ(S("ds_priority_delete_min", {p}), "b");
    EXPECT_EQ(S("ds_priority_find_min", {p}), "c");
    EXPECT_EQ(S("ds_priority_find_max", {p}), "a");

    RValue q = Make("ds_priority_create");
    Call("ds_priority_add", {q, Str("a"), Real(1)});
    Call("ds_priority_add", {q, Str("b"), Real(2)});
    // This is above a's 1 by less than the precision of 1e-08, so it counts as a tie and a, added
    // earlier, stays the minimum.
    Call("ds_priority_add", {q, Str("c"), Real(1 + 1e-9)});
    EXPECT_EQ(S("ds_priority_delete_max", {q}), "b");
    EXPECT_EQ(S("ds_priority_find_min", {q}), "a");
    Call("ds_priority_add", {q, Str("a"), Real(0)});
    // The value "a" now has two pairs, with priorities 1 and 0. The search afterwards reports 9,
    // and deleting the value takes one pair, leaving two of three.
    Call("ds_priority_change_priority", {q, Str("a"), Real(9)});
    EXPECT_EQ(S("ds_priority_find_priority", {q, Str("a")}), "9");
    Call("ds_priority_delete_value", {q, Str("a")});
    EXPECT_EQ(S("ds_priority_size", {q}), "2");
    EXPECT_EQ(S("ds_priority_find_priority", {q, Str("zz")}), "undefined");
}

// The lowest and the highest pair are found by comparing each pair with the best one so far:
// numbers within the precision of it do not take its place, and the pairs that are not plain
// numbers (texts, NaN, two infinities) follow the general comparison wherever they stand.
TEST_F(DsPriority, EachPairIsComparedWithTheBestSoFar) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<RValue> priorities;
        double precision;
        const char* min;
        const char* max;
    };
    // The order of the pairs matters with NaN. In the row 3, NaN, 1 the maximum moves from 3 to
    // NaN and then from NaN to 1, so c wins although 3 is greater than 1.
    const Case cases[] = {
        {{Real(1), Real(0.4), Real(0.2)}, 0.5, "b", "a"},  // 0.2 is within 0.5 of 0.4, the best by then
        {{Real(2), Real(1), Real(1 + 1e-9), Real(2)}, 1e-8, "b", "a"},
        {{Real(3), Real(nan), Real(1)}, 1e-8, "c", "c"},
        {{Real(3), Real(1), Real(nan)}, 1e-8, "b", "c"},
        {{Real(inf), Real(inf), Real(-inf)}, 1e-8, "c", "a"},
        {{Real(5), Str("x"), Real(2)}, 1e-8, "c", "c"},
        {{Str("9"), Real(5), Real(7)}, 1e-8, "b", "a"},
        {{Real(1), Real(3), Real(0), Str("z"), Real(-1)}, 1e-8, "e", "e"},
        {{Real(1), Real(1)}, nan, "a", "b"},
    };
    for (const Case& c : cases) {
        // The precision is global and is left at the last row's NaN after the loop; TearDown puts
        // 1e-08 back.
        g_DsPrecision = c.precision;
        RValue p = Make("ds_priority_create");
        // The pairs are named a, b, c and so on in order of adding, so an expected letter is the
        // position of the winning pair.
        char name[2] = "a";
        for (const RValue& priority : c.priorities) {
            // The call releases what it is given, so it gets a second reference and the table
            // keeps its own for the trace message and the release at the end.
            Call("ds_priority_add", {p, Str(name), Dup(priority)});
            ++name[0];
        }
        SCOPED_TRACE(testing::Message() << c.priorities.size() << " pairs, the first " << Show(c.priorities[0]));
        EXPECT_EQ(S("ds_priority_find_min", {p}), c.min);
        EXPECT_EQ(S("ds_priority_find_max", {p}), c.max);
        EXPECT_EQ(S("ds_priority_delete_min", {p}), c.min);
        Call("ds_priority_destroy", {p});
    }
    // Held takes over the table's reference and releases it when the loop body ends.
    for (const Case& c : cases)
        for (const RValue& priority : c.priorities) Held release(priority);
}

// Long queues against the rule itself: each pair compared with the best so far by the general
// comparison. Near-equal numbers, NaN, infinities and texts land at every place within and
// across the runs that are scanned together.
TEST_F(DsPriority, LongQueuesFollowTheRuleWhereverTheOddPairsStand) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A fixed seed makes a failing round repeat. The arithmetic relies on unsigned wrap-around,
    // and the shift hands out the upper 16 bits.
    uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int round = 0; round < 300; ++round) {
        const int n = 1 + static_cast<int>(next() % 40);
        // Kind 1 mixes in NaN and infinities, and kind 2 adds texts to those.
        const int oddOnes = round % 3;  // 0: numbers only
        std::vector<RValue> priorities;
        for (int i = 0; i < n; ++i) {
            // Out of 100 draws, 0 to 3 give NaN, 4 to 6 an infinity and 7 to 10 a text. Numbers
            // carry an offset of 0, 0.6e-8 or 1.2e-8: neighbouring offsets tie under the precision
            // of 1e-08 but the outer two do not, so the winner depends on the order of comparison.
            const uint32_t r = next() % 100;
            if (oddOnes >= 1 && r < 4) priorities.push_back(Real(nan));
            else if (oddOnes >= 1 && r < 7) priorities.push_back(Real(r % 2 ? inf : -inf));
            else if (oddOnes == 2 && r < 11) priorities.push_back(Str(r % 2 ? "3" : "x"));
            else priorities.push_back(Real(static_cast<double>(next() % 8) + static_cast<double>(next() % 3) * 0.6e-8));
        }
        // Returns the winner's index as text. The pairs below are added with their index as value,
        // so it can be compared directly with what the queue returns. The strict comparison keeps
        // the earlier pair on a tie.
        auto expected = [&](bool highest) {
            int best = 0;
            for (int i = 1; i < n; ++i) {
                const int c = CompareValue(priorities[i], priorities[best], g_DsPrecision);
                if (highest ? c > 0 : c < 0) best = i;
            }
            return std::to_string(best);
        };
        RValue p = Make("ds_priority_create");
        for (int i = 0; i < n; ++i) Call("ds_priority_add", {p, Real(i), Dup(priorities[i])});
        SCOPED_TRACE(testing::Message() << "round " << round);
        EXPECT_EQ(S("ds_priority_find_min", {p}), expected(false));
        EXPECT_EQ(S("ds_priority_find_max", {p}), expected(true));
        Call("ds_priority_destroy", {p});
        for (RValue& priority : priorities) Held release(priority);
    }
}

TEST_F(DsPriority, EmptyQueuesTextsAndCopies) {
    RValue p = Make("ds_priority_create");
    // On an empty queue deleting gives 0, while finding gives undefined.
    EXPECT_EQ(S("ds_priority_delete_min", {p}), "0");
    EXPECT_EQ(S("ds_priority_find_min", {p}), "undefined");
    EXPECT_EQ(S("ds_priority_write", {p}), "F701000000000000");
    // One pair has a text as its value and the other a text as its priority, so the round trip
    // covers texts on both sides.
    Call("ds_priority_add", {p, Str("x"), Real(2)});
    Call("ds_priority_add", {p, Real(7), Str("p")});
    const std::string text = S("ds_priority_write", {p});
    RValue q = Make("ds_priority_create");
    Call("ds_priority_read", {q, Str(text.c_str())});
    EXPECT_EQ(S("ds_priority_write", {q}), text);
    // A text with another leading number is refused and the two pairs read before stay.
    Call("ds_priority_read", {q, Str("F801000000000000")});
    EXPECT_EQ(S("ds_priority_size", {q}), "2");
    RValue c = Make("ds_priority_create");
    Call("ds_priority_copy", {c, p});
    Call("ds_priority_delete_max", {p});
    EXPECT_EQ(S("ds_priority_size", {c}), "2");
    EXPECT_EQ(S("ds_priority_empty", {c}), "0");
}

}  // namespace
