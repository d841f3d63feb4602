// Collections in the middle of a long event: the programs of the benchmark set (allocation of
// structs, arrays, methods, closures, strings in structs, "with" over structs, recursion) give
// the same results when the collector runs at every safe point of the interpreter, and an event
// that makes garbage all along holds memory that follows what it keeps, not what it made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Values/Code_GC.h"
#include "support/AsmGame.h"
#include "support/GameRun.h"

namespace {


class EverySafePoint {
public:
    EverySafePoint() { GC_SetCollectAtEverySafePoint(true); }
    ~EverySafePoint() { GC_SetCollectAtEverySafePoint(false); }
    EverySafePoint(const EverySafePoint&) = delete;
    EverySafePoint& operator=(const EverySafePoint&) = delete;
};

TEST(GCSafePointTest, ProgramsGiveTheSameResultsWhenEverySafePointCollects) {
    // Small sizes: every branch collects.
    const struct {
        const char* program;
        int64_t size;
    } cases[] = {
        {"binarytrees", 4}, {"particles", 4},   {"struct", 200},   {"method", 200},    {"with", 3},
        {"quicksort", 60},  {"string", 40},     {"replace", 2},    {"fannkuch", 5},    {"matmul", 5},
        {"powernorm", 4},   {"statemachine", 200}, {"array", 200}, {"fib", 8},         {"global", 100},
        {"arith", 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const std::vector<uint8_t> image =
            mbtest::BuildAsmGame(c.program, mbtest::ReadAsmProgram(MB_GAMES_DIR, c.program), c.size);
        const std::string plain = mbtest::PlayForResult(image);
        ASSERT_EQ(plain.rfind("error", 0), std::string::npos) << plain;
        const int32_t before = g_GC.safePointCollections;
        std::string stressed;
        {
            EverySafePoint every;
            stressed = mbtest::PlayForResult(image);
        }
        EXPECT_EQ(stressed, plain);
        EXPECT_GT(g_GC.safePointCollections, before);
    }
}

// One struct with a string member made per round and dropped at the next; the sum of their
// numbers is the result.
const char* const kGarbage = R"(
== qel_Script_Item args=2 constructor
    push.v arg #0
    pop.v.v self $n$
    push.v arg #1
    pop.v.v self $name$
    exit.i

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $count$
    push.i.e 0
    pop.v.i local $k$
    push.i.e 0
    pop.v.i local $sum$
loop:
    push.l.v $k$
    push.l.v $count$
    set.v.v lt
    bf done
    push.s "item"
    conv.s.v
    push.l.v $k$
    pushref fn:qel_Script_Item
    call.i @@NewQELObject@@ 3
    pop.v.v local $last$
    push.l.v $sum$
    push.l.v $last$
    push.v holder $n$
    add.v.v
    pop.v.v local $sum$
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b loop
done:
    push.l.v $sum$
    ret.v
)";

TEST(GCSafePointTest, AnEventThatMakesGarbageAllAlongHoldsLittle) {
    constexpr int64_t kCount = 300000;
    const int32_t collections = g_GC.safePointCollections;
    g_GC.safePointPeakUsed = 0;
    const std::string result = mbtest::PlayForResult(mbtest::BuildAsmGame("garbage", kGarbage, kCount));
    ASSERT_EQ(result.find_first_not_of("0123456789.e+"), std::string::npos) << result;
    EXPECT_EQ(std::stod(result), static_cast<double>(kCount * (kCount - 1) / 2));
    EXPECT_GT(g_GC.safePointCollections, collections);
    // Every round made a struct: without collections in the event the table would hold them all.
    EXPECT_LT(g_GC.safePointPeakUsed, 4 * kSafePointMinimumGrowth);
}

// What a call or a thrown value makes is garbage once the call returns or the catch is done:
// a recursion that builds a local array in every call and a loop that throws a struct from two
// calls deep hold only a few growths of the table, however many they made.
TEST(GCSafePointTest, WhatCallsAndThrowsMakeIsReusedAtOnce) {
    const struct {
        const char* program;
        int64_t size;
        int32_t made;  // arrays or structs the run makes, at least
    } cases[] = {
        {"permute", 2, 100000},
        {"throwdeep", 150000, 100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const int32_t collections = g_GC.safePointCollections;
        g_GC.safePointPeakUsed = 0;
        const std::string result =
            mbtest::PlayForResult(mbtest::BuildAsmGame(c.program, mbtest::ReadAsmProgram(MB_GAMES_DIR, c.program), c.size));
        ASSERT_EQ(result.rfind("error", 0), std::string::npos) << result;
        EXPECT_GT(g_GC.safePointCollections, collections);
        EXPECT_LT(g_GC.safePointPeakUsed, c.made / 20);
        EXPECT_LT(g_GC.safePointPeakUsed, 4 * kSafePointMinimumGrowth);
    }
}

// A method made in each round and handed to a built-in that calls it back: the safe points
// that fall inside the callbacks cannot collect (the built-in's values are no roots), and the
// collection they wanted comes at the next safe point of the event's own run, not half a table
// of garbage later each time.
TEST(GCSafePointTest, GarbageMadeAroundBuiltinCallbacksIsCollectedOnceTheyReturn) {
    constexpr int64_t kRounds = 12000;  // one method a round for array_foreach, 64 callbacks each
    const int32_t collections = g_GC.safePointCollections;
    g_GC.safePointPeakUsed = 0;
    const std::string result =
        mbtest::PlayForResult(mbtest::BuildAsmGame("hooks", mbtest::ReadAsmProgram(MB_GAMES_DIR, "hooks"), kRounds));
    ASSERT_EQ(result.find_first_not_of("0123456789.e+"), std::string::npos) << result;
    EXPECT_GT(g_GC.safePointCollections, collections);
    // The program's live set and a growth and a fifth (at most 1536 each) over it, whatever
    // the collections before it left the growth at: far below the methods the rounds made.
    EXPECT_LT(g_GC.safePointPeakUsed, kRounds / 4);
}

// A list grown at its tail: each new node is stored into the one made just before, while both
// are young, and only the head and the tail are held by locals. At every safe point the tail's
// predecessor moves up a generation while the tail stays young, so the list lives only if the
// young collections remember that the older node holds the younger one. A dropped node per
// round keeps the collector busy.
const char* const kTailList = R"(
== qel_Script_Node args=1 constructor
    push.v arg #0
    pop.v.v self $n$
    push.v builtin $undefined$
    pop.v.v self $next$
    exit.i

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $count$
    push.i.e 0
    conv.i.v
    pushref fn:qel_Script_Node
    call.i @@NewQELObject@@ 2
    pop.v.v local $head$
    push.l.v $head$
    pop.v.v local $tail$
    push.i.e 1
    pop.v.i local $k$
grow:
    push.l.v $k$
    push.l.v $count$
    set.v.v lt
    bf walk
    push.l.v $k$
    pushref fn:qel_Script_Node
    call.i @@NewQELObject@@ 2
    pop.v.v local $node$
    push.l.v $node$
    push.l.v $tail$
    pop.v.v holder $next$
    push.l.v $node$
    pop.v.v local $tail$
    push.l.v $k$
    pushref fn:qel_Script_Node
    call.i @@NewQELObject@@ 2
    popz.v
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b grow
walk:
    push.i.e 0
    pop.v.i local $sum$
    push.l.v $head$
    pop.v.v local $p$
step:
    push.l.v $p$
    call.i is_undefined 1
    conv.v.b
    bt done
    push.l.v $sum$
    push.l.v $p$
    push.v holder $n$
    add.v.v
    pop.v.v local $sum$
    push.l.v $p$
    push.v holder $next$
    pop.v.v local $p$
    b step
done:
    push.l.v $sum$
    ret.v
)";

TEST(GCSafePointTest, AListGrownAtItsTailSurvivesYoungCollectionsAtEverySafePoint) {
    constexpr int64_t kCount = 3000;
    const std::vector<uint8_t> image = mbtest::BuildAsmGame("taillist", kTailList, kCount);
    const int32_t before = g_GC.safePointCollections;
    std::string result;
    {
        EverySafePoint every;
        result = mbtest::PlayForResult(image);
    }
    EXPECT_EQ(result, std::to_string(kCount * (kCount - 1) / 2));
    // Most of them young: the list must have lived through them, not through full ones.
    EXPECT_GT(g_GC.safePointCollections - before, 2 * kCount);
}


// A list of argument0 nodes built and kept, each new node at its head, then GARBAGE times as
// many structs made and dropped at once; the result is the sum of the list's numbers.
const char* const kBuildThenGarbage = R"(
== qel_Script_Node args=2 constructor
    push.v arg #0
    pop.v.v self $n$
    push.v arg #1
    pop.v.v self $next$
    exit.i

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $count$
    push.l.v $count$
    push.i.e GARBAGE
    mul.i.v
    pop.v.v local $garbage$
    push.v builtin $undefined$
    pop.v.v local $head$
    push.i.e 0
    pop.v.i local $k$
build:
    push.l.v $k$
    push.l.v $count$
    set.v.v lt
    bf churn
    push.l.v $head$
    push.l.v $k$
    pushref fn:qel_Script_Node
    call.i @@NewQELObject@@ 3
    pop.v.v local $head$
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b build
churn:
    push.l.v $garbage$
    push.i.e 0
    set.i.v gt
    bf walk
    push.v builtin $undefined$
    push.l.v $garbage$
    pushref fn:qel_Script_Node
    call.i @@NewQELObject@@ 3
    popz.v
    push.l.v $garbage$
    push.i.e 1
    sub.i.v
    pop.v.v local $garbage$
    b churn
walk:
    push.i.e 0
    pop.v.i local $sum$
    push.l.v $head$
    pop.v.v local $p$
step:
    push.l.v $p$
    call.i is_undefined 1
    conv.v.b
    bt done
    push.l.v $sum$
    push.l.v $p$
    push.v holder $n$
    add.v.v
    pop.v.v local $sum$
    push.l.v $p$
    push.v holder $next$
    pop.v.v local $p$
    b step
done:
    push.l.v $sum$
    ret.v
)";

// While the event only builds, a young collection would free nothing and leave the full one due:
// the safe points collect everything at once. Once it makes garbage, the young collections that
// free it come back, and full ones grow rare again.
TEST(GCSafePointTest, BuildingPassesOverYoungCollectionsAndGarbageBringsThemBack) {
    constexpr int64_t kKept = 120000;
    const struct {
        const char* garbage;  // structs made and dropped per node kept
        bool youngMostly;
    } cases[] = {{"0", false}, {"20", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.garbage);
        std::string text = kBuildThenGarbage;
        text.replace(text.find("GARBAGE"), 7, c.garbage);
        const int32_t collections = g_GC.safePointCollections;
        const int32_t young = g_GC.safePointYoungCollections;
        const int32_t full = g_GC.safePointFullCollections;
        const std::string result =
            mbtest::PlayForResult(mbtest::BuildAsmGame("buildthengarbage", text, kKept));
        EXPECT_EQ(result, std::to_string(kKept * (kKept - 1) / 2));
        const int32_t madeCollections = g_GC.safePointCollections - collections;
        const int32_t madeYoung = g_GC.safePointYoungCollections - young;
        const int32_t madeFull = g_GC.safePointFullCollections - full;
        ASSERT_GE(madeCollections, 6);
        // Only the first of the building safe points tries a young collection first.
        EXPECT_LE(madeYoung, 2 + (c.youngMostly ? madeCollections : 0));
        if (c.youngMostly) {
            EXPECT_GT(madeYoung, 2 * madeFull);
        }
    }
}

// A tree of 1364 objects rebuilt every eighth round, while each round makes about 700 dead
// arrays: the young collections after a rebuild find the new tree again until it moves up. It is
// kept, not replaced, so the growth between collections stays the one its live set sets, rather
// than doubling and letting twice the garbage gather.
TEST(GCSafePointTest, ATreeKeptForSomeRoundsDoesNotWidenTheGrowth) {
    const std::vector<uint8_t> image =
        mbtest::BuildAsmGame("jsontree", mbtest::ReadAsmProgram(MB_GAMES_DIR, "jsontree"), 120);
    g_GC.safePointPeakUsed = 0;
    const std::string result = mbtest::PlayForResult(image);
    ASSERT_EQ(result.rfind("error", 0), std::string::npos) << result;
    constexpr int64_t kTree = 1364;
    EXPECT_LT(g_GC.safePointPeakUsed, kTree + GC_SafePointGrowthFor(kTree) + 256);
}

// A hundred particles, each holding two vectors (a struct and its bound methods) that every step
// replaces: about 920 entries live, nearly all of them young survivors that each young collection
// marks again. Their marking raises the growth by a fifth of it at most, so that what gathers
// between two collections stays within 1.2 growths rather than three to four times the live set.
TEST(GCSafePointTest, ASmallSetReplacedAllAlongPeaksWithinOnePointTwoGrowths) {
    const std::vector<uint8_t> image =
        mbtest::BuildAsmGame("particles", mbtest::ReadAsmProgram(MB_GAMES_DIR, "particles"), 120);
    g_GC.safePointPeakUsed = 0;
    const int32_t collections = g_GC.safePointCollections;
    const std::string result = mbtest::PlayForResult(image);
    ASSERT_EQ(result.rfind("error", 0), std::string::npos) << result;
    EXPECT_GT(g_GC.safePointCollections - collections, 20);
    constexpr int64_t kLive = 922;
    EXPECT_LT(g_GC.safePointPeakUsed, kLive + GC_SafePointGrowthFor(kLive) * 6 / 5 + 256);
}

}  // namespace
