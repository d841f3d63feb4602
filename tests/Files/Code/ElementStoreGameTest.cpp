// Structs, strings and rows stored into elements of arrays held by a local and by self, in a
// whole game loaded from its file: a reversal swaps structs between elements as a binary heap
// does, and every value reads back where it was put, with the instructions fused and kept apart,
// and when every safe point collects (a struct that only a young element holds must be kept by
// the array's write barrier).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VMSplitFixture.h"
#include "support/AsmGame.h"
#include "support/GameRun.h"

namespace {

// main(count): recs and names (locals) and self.heap are made count long first, so that every
// store below lands on an element that exists. For each i: recs[i] = new Rec(i), self.heap[i] =
// recs[i], names[i] = string(i), self.rows[i] = array_create(2, i). Then recs is reversed in place
// by swaps through a local, and the program gives
// sum of recs[i].v * i + self.heap[i].v + string_length(names[i]) + self.rows[i][1].
const char* const kElements = R"(
== qel_Script_Rec args=1 constructor
    push.v arg #0
    pop.v.v self $v$
    exit.i

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $count$
    push.i.e 0
    conv.i.v
    push.l.v $count$
    call.i array_create 2
    pop.v.v local $recs$
    push.i.e 0
    conv.i.v
    push.l.v $count$
    call.i array_create 2
    pop.v.v local $names$
    push.i.e 0
    conv.i.v
    push.l.v $count$
    call.i array_create 2
    pop.v.v self $heap$
    push.i.e 0
    pop.v.i local $i$
fill:
    push.l.v $i$
    push.l.v $count$
    set.v.v lt
    bf filled
    push.l.v $i$
    pushref fn:qel_Script_Rec
    call.i @@NewQELObject@@ 2
    push.l.v $i$
    |conv.v.i
    |pop.v.v local $recs$ []
    push.l.v $i$
    |conv.v.i
    |push.v local $recs$ []
    push.l.v $i$
    |conv.v.i
    |pop.v.v self $heap$ []
    push.l.v $i$
    call.i string 1
    push.l.v $i$
    |conv.v.i
    |pop.v.v local $names$ []
    push.l.v $i$
    push.i.e 2
    conv.i.v
    call.i array_create 2
    push.l.v $i$
    |conv.v.i
    |pop.v.v self $rows$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b fill
filled:
    push.i.e 0
    pop.v.i local $i$
swap:
    push.l.v $count$
    push.l.v $i$
    sub.v.v
    push.i.e 1
    sub.i.v
    pop.v.v local $j$
    push.l.v $i$
    push.l.v $j$
    set.v.v lt
    bf swapped
    push.l.v $i$
    |conv.v.i
    |push.v local $recs$ []
    |pop.v.v local $t$
    push.l.v $j$
    |conv.v.i
    |push.v local $recs$ []
    push.l.v $i$
    |conv.v.i
    |pop.v.v local $recs$ []
    push.l.v $t$
    |push.l.v $j$
    |conv.v.i
    |pop.v.v local $recs$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b swap
swapped:
    push.i.e 0
    pop.v.i local $i$
    push.i.e 0
    pop.v.i local $sum$
add_up:
    push.l.v $i$
    push.l.v $count$
    set.v.v lt
    bf done
    push.l.v $sum$
    push.l.v $i$
    |conv.v.i
    |push.v local $recs$ []
    push.v holder $v$
    push.l.v $i$
    mul.v.v
    add.v.v
    push.l.v $i$
    |conv.v.i
    |push.v self $heap$ []
    push.v holder $v$
    add.v.v
    push.l.v $i$
    |conv.v.i
    |push.v local $names$ []
    call.i string_length 1
    add.v.v
    push.i.e 1
    conv.i.v
    push.l.v $i$
    |conv.v.i
    |push.v self $rows$ []
    call.i array_get 2
    add.v.v
    pop.v.v local $sum$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b add_up
done:
    push.l.v $sum$
    ret.v
)";

TEST(ElementStoreGameTest, StructsStringsAndRowsStayWhereTheyWereStored) {
    constexpr int64_t kCount = 300;
    // After the reversal recs[i].v is count - 1 - i; heap[i].v and rows[i][1] are i.
    int64_t expected = 0;
    for (int64_t i = 0; i < kCount; ++i)
        expected += (kCount - 1 - i) * i + 2 * i + static_cast<int64_t>(std::to_string(i).size());
    for (const bool apart : {false, true}) {
        const std::vector<uint8_t> image =
            mbtest::BuildAsmGame("elements", mbtest::Split(kElements, apart), kCount);
        for (const bool stress : {false, true}) {
            const std::string said = mbtest::PlayForResult(image, stress);
            EXPECT_EQ(said, std::to_string(expected)) << (apart ? "apart" : "fused") << (stress ? ", stressed" : "");
        }
    }
}

// main(count): global table[i] = i * 3 and global names[i] = string(i) for i < count; then the
// sum of the numbers read back plus the strings' lengths.
const char* const kGlobalTable = R"(
== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $count$
    push.i.e 0
    pop.v.i local $i$
fill:
    push.l.v $i$
    push.l.v $count$
    set.v.v lt
    bf filled
    push.l.v $i$
    push.i.e 3
    mul.i.v
    push.l.v $i$
    |conv.v.i
    |pop.v.v global $table$ []
    push.l.v $i$
    call.i string 1
    push.l.v $i$
    |conv.v.i
    |pop.v.v global $names$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b fill
filled:
    push.i.e 0
    pop.v.i local $sum$
    push.i.e 0
    pop.v.i local $i$
add_up:
    push.l.v $i$
    push.l.v $count$
    set.v.v lt
    bf done
    push.l.v $sum$
    push.l.v $i$
    |conv.v.i
    |push.v global $table$ []
    add.v.v
    push.l.v $i$
    |conv.v.i
    |push.v global $names$ []
    call.i string_length 1
    add.v.v
    pop.v.v local $sum$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b add_up
done:
    push.l.v $sum$
    ret.v
)";

TEST(ElementStoreGameTest, ElementsOfAGlobalArrayReadBackAsStored) {
    constexpr int64_t kCount = 200;
    int64_t expected = 0;
    for (int64_t i = 0; i < kCount; ++i) expected += 3 * i + static_cast<int64_t>(std::to_string(i).size());
    for (const bool apart : {false, true}) {
        const std::vector<uint8_t> image =
            mbtest::BuildAsmGame("globals", mbtest::Split(kGlobalTable, apart), kCount);
        EXPECT_EQ(mbtest::PlayForResult(image), std::to_string(expected)) << (apart ? "apart" : "fused");
    }
}

// main(count), count a prime: elements addressed by indices computed on the stack. vals[7i mod
// count] = i and names[3i mod count] = string(i) (locals), self.ring[i] = 2i; then the sum of
// vals[7i mod count], self.ring[(i + 1) mod count] and the lengths of names[3i mod count].
const char* const kComputedIndices = R"(
== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $count$
    push.i.e 0
    conv.i.v
    push.l.v $count$
    call.i array_create 2
    pop.v.v local $vals$
    push.i.e 0
    conv.i.v
    push.l.v $count$
    call.i array_create 2
    pop.v.v local $names$
    push.i.e 0
    conv.i.v
    push.l.v $count$
    call.i array_create 2
    pop.v.v self $ring$
    push.i.e 0
    pop.v.i local $i$
fill:
    push.l.v $i$
    push.l.v $count$
    set.v.v lt
    bf filled
    push.l.v $i$
    push.l.v $i$
    push.i.e 7
    mul.i.v
    push.l.v $count$
    mod.v.v
    |conv.v.i
    |pop.v.v local $vals$ []
    push.l.v $i$
    call.i string 1
    push.l.v $i$
    push.i.e 3
    mul.i.v
    push.l.v $count$
    mod.v.v
    |conv.v.i
    |pop.v.v local $names$ []
    push.l.v $i$
    push.i.e 2
    mul.i.v
    push.l.v $i$
    conv.v.i
    pop.v.v self $ring$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b fill
filled:
    push.i.e 0
    pop.v.i local $sum$
    push.i.e 0
    pop.v.i local $i$
add_up:
    push.l.v $i$
    push.l.v $count$
    set.v.v lt
    bf done
    push.l.v $sum$
    push.l.v $i$
    push.i.e 7
    mul.i.v
    push.l.v $count$
    mod.v.v
    |conv.v.i
    |push.v local $vals$ []
    add.v.v
    push.l.v $i$
    push.i.e 1
    add.i.v
    push.l.v $count$
    mod.v.v
    |conv.v.i
    |push.v self $ring$ []
    add.v.v
    push.l.v $i$
    push.i.e 3
    mul.i.v
    push.l.v $count$
    mod.v.v
    |conv.v.i
    |push.v local $names$ []
    call.i string_length 1
    add.v.v
    pop.v.v local $sum$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b add_up
done:
    push.l.v $sum$
    ret.v
)";

TEST(ElementStoreGameTest, IndicesComputedOnTheStackReachTheSameElements) {
    constexpr int64_t kCount = 293;
    int64_t expected = 0;
    for (int64_t i = 0; i < kCount; ++i)
        expected += i + 2 * ((i + 1) % kCount) + static_cast<int64_t>(std::to_string(i).size());
    for (const bool apart : {false, true}) {
        const std::vector<uint8_t> image =
            mbtest::BuildAsmGame("computed", mbtest::Split(kComputedIndices, apart), kCount);
        for (const bool stress : {false, true}) {
            const std::string said = mbtest::PlayForResult(image, stress);
            EXPECT_EQ(said, std::to_string(expected)) << (apart ? "apart" : "fused") << (stress ? ", stressed" : "");
        }
    }
}

}  // namespace
