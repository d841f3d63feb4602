// Structs, strings and rows stored into elements of arrays held by a local and by self, in a
// whole game loaded from its file: a reversal swaps structs between elements as a binary heap
// does, and every value reads back where it was put, with the instructions fused and kept apart,
// and when every safe point collects (a struct that only a young element holds must be kept by
// the array's write barrier).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Runner/GameData/Runner_Options.h"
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

// main(count): the scope of each array named on the stack (-7 a local, -5 a global) as compiled
// code names it, and the same program with the scope in the word. a[i] = 2i (local), g[i] = 5i
// (global); b = a shares a's array; then a[i] += 1 and g[i] += 1 with the kind and index
// duplicated and the value stored first; poke(a) stores 777 into element 0 of its own copy of
// a (another scope's array, copied on write, when copy-on-write is on); then the sum of
// a[i] + 1000 b[i] + 1000000 g[i], read by kind.
// {KL} and {KG} push the kind before an index, {A} and {G} name the scope of a local's and a
// global's element; {END} returns the sum, or reads one past a's end, which must be refused.
const char* const kScopeOnStack = R"(
== qel_Script_poke args=1
    push.v builtin $argument0$
    pop.v.v local $x$
    {POKE_OWNER}
    push.i 777
    conv.i.v
    {KL}
    push.i.e 0
    pop.v.v {A} $x$ []
    exit.i

== qel_Script_main args=1
    {MAIN_OWNER}
    call.i @@NewQELArray@@ 0
    pop.v.v local $a$
    call.i @@NewQELArray@@ 0
    pop.v.v global $g$
    push.i.e 0
    pop.v.i local $i$
fill:
    push.l.v $i$
    push.v builtin $argument0$
    set.v.v lt
    bf filled
    push.l.v $i$
    push.i.e 2
    mul.i.v
    {KL}
    push.l.v $i$
    conv.v.i
    pop.v.v {A} $a$ []
    push.l.v $i$
    push.i.e 5
    mul.i.v
    {KG}
    push.l.v $i$
    conv.v.i
    pop.v.v {G} $g$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b fill
filled:
    push.l.v $a$
    pop.v.v local $b$
    push.i.e 0
    pop.v.i local $i$
bump:
    push.l.v $i$
    push.v builtin $argument0$
    set.v.v lt
    bf bumped
    push.i.e -7
    push.l.v $i$
    conv.v.i
    dup.i 1
    push.v stack $a$ []
    push.i.e 1
    add.i.v
    pop.i.v stack $a$ []
    push.i.e -5
    push.l.v $i$
    conv.v.i
    dup.i 1
    push.v stack $g$ []
    push.i.e 1
    add.i.v
    pop.i.v stack $g$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b bump
bumped:
    push.l.v $a$
    call.i qel_Script_poke 1
    popz.v
    push.i.e 0
    pop.v.i local $sum$
    push.i.e 0
    pop.v.i local $i$
add_up:
    push.l.v $i$
    push.v builtin $argument0$
    set.v.v lt
    bf done
    push.l.v $sum$
    {KL}
    push.l.v $i$
    conv.v.i
    push.v {A} $a$ []
    add.v.v
    {KL}
    push.l.v $i$
    conv.v.i
    push.v {A} $b$ []
    push.i 1000
    mul.i.v
    add.v.v
    {KG}
    push.l.v $i$
    conv.v.i
    push.v {G} $g$ []
    push.i 1000000
    mul.i.v
    add.v.v
    pop.v.v local $sum$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b add_up
done:
    {END}
)";

// OWNERS: main and poke each claim arrays as their own, as compiled scripts do, so that under
// copy-on-write poke's store into main's array copies it.
std::string ScopeProgram(bool onStack, bool pastTheEnd, bool owners = false) {
    std::string text = kScopeOnStack;
    const auto put = [&text](const std::string& key, const std::string& with) {
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + with.size()))
            text.replace(at, key.size(), with);
    };
    const auto claim = [owners](int owner) {
        return owners ? "push.i " + std::to_string(owner) + "\n    conv.i.v\n    call.i @@array_set_owner@@ 1\n    popz.v"
                      : std::string();
    };
    put("{MAIN_OWNER}", claim(1));
    put("{POKE_OWNER}", claim(2));
    put("{END}", pastTheEnd ? "{KL}\n    push.v builtin $argument0$\n    conv.v.i\n    push.v {A} $a$ []\n    ret.v"
                            : "push.l.v $sum$\n    ret.v");
    put("{KL}", onStack ? "push.i.e -7" : "");
    put("{KG}", onStack ? "push.i.e -5" : "");
    put("{A}", onStack ? "stack" : "local");
    put("{G}", onStack ? "stack" : "global");
    return text;
}

TEST(ElementStoreGameTest, ScopeNamedOnTheStackReadsAndStoresAsInTheWord) {
    constexpr int64_t kCount = 150;
    // b shares a's array until a is written: copy-on-write leaves b (and main's a, against
    // poke) as it was; without it b and poke's x are a itself. Either way the kind on the stack
    // must give what the kind in the word gives.
    int64_t shared = 0, apart = 0;
    for (int64_t i = 0; i < kCount; ++i) {
        const int64_t a = 2 * i + 1, g = 5 * i + 1;
        shared += 1001 * (i == 0 ? 777 : a) + 1000000 * g;
        apart += a + 1000 * (2 * i) + 1000000 * g;
    }
    std::string said[2];
    for (const bool onStack : {false, true}) {
        said[onStack] = mbtest::PlayForResult(mbtest::BuildAsmGame("scopes", ScopeProgram(onStack, false), kCount));
        EXPECT_TRUE(said[onStack] == std::to_string(shared) || said[onStack] == std::to_string(apart)) << said[onStack];
        // One past the end is refused, whichever way the scope is named.
        const std::string past =
            mbtest::PlayForResult(mbtest::BuildAsmGame("scopes", ScopeProgram(onStack, true), kCount));
        EXPECT_NE(past.find("out of range"), std::string::npos) << past;
    }
    EXPECT_EQ(said[0], said[1]);
}

// Under copy-on-write, poke's store through the kind on the stack must copy main's array as the
// store through the kind in the word does, leaving main's a[0] alone; main's own stores into a
// while b shares it do not copy, since main owns the array.
TEST(ElementStoreGameTest, ScopeNamedOnTheStackCopiesAnotherScriptsArrayOnWrite) {
    constexpr int64_t kCount = 150;
    int64_t expected = 0;
    for (int64_t i = 0; i < kCount; ++i) expected += 1001 * (2 * i + 1) + 1000000 * (5 * i + 1);
    for (const bool onStack : {false, true}) {
        const std::string said = mbtest::PlayForResult(
            mbtest::BuildAsmGame("scopes", ScopeProgram(onStack, false, true), kCount, OPTION_ARRAY_COPY_ON_WRITE));
        EXPECT_EQ(said, std::to_string(expected)) << (onStack ? "kind on the stack" : "kind in the word");
    }
}

}  // namespace
