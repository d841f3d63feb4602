// Constructors that store numbers, strings, arrays and structs into self, in a whole game loaded
// from its file: the members read back are the values given, a member overwritten lets its old
// string go, and the structs a member holds live as long as their holder, also when every safe
// point collects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/AsmGame.h"
#include "support/GameRun.h"

namespace {

// Box(n, s, a, inner) keeps its four arguments; s is stored twice over, first over a string.
// main(count) makes count boxes, each from new values, and sums
// n + string_length(s) + a[2] + inner.v + string_length(second(0, s)) over them.
const char* const kBoxes = R"(
== qel_Script_Inner args=1 constructor
    push.v arg #0
    pop.v.v self $v$
    exit.i

== qel_Script_Box args=4 constructor
    push.v arg #0
    pop.v.v self $n$
    push.v arg #1
    pop.v.v self $s$
    push.v arg #1
    pop.v.v self $t$
    push.v arg #0
    pop.v.v self $t$
    push.v arg #2
    pop.v.v self $a$
    push.v arg #3
    pop.v.v self $inner$
    exit.i

== qel_Script_second args=2
    push.v builtin $argument1$
    ret.v

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $count$
    push.i.e 0
    pop.v.i local $i$
    push.i.e 0
    pop.v.i local $sum$
loop:
    push.l.v $i$
    push.l.v $count$
    set.v.v lt
    bf done
    push.l.v $i$
    pushref fn:qel_Script_Inner
    call.i @@NewQELObject@@ 2
    push.l.v $i$
    push.i.e 3
    conv.i.v
    call.i array_create 2
    push.l.v $i$
    call.i string 1
    push.l.v $i$
    pushref fn:qel_Script_Box
    call.i @@NewQELObject@@ 5
    pop.v.v local $b$
    push.l.v $sum$
    push.l.v $b$
    push.v holder $n$
    add.v.v
    push.l.v $b$
    push.v holder $s$
    call.i string_length 1
    add.v.v
    push.i.e 2
    conv.i.v
    push.l.v $b$
    push.v holder $a$
    call.i array_get 2
    add.v.v
    push.l.v $b$
    push.v holder $inner$
    push.v holder $v$
    add.v.v
    push.l.v $b$
    push.v holder $s$
    push.i.e 0
    conv.i.v
    call.i qel_Script_second 2
    call.i string_length 1
    add.v.v
    push.l.v $b$
    push.v holder $t$
    add.v.v
    pop.v.v local $sum$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b loop
done:
    push.l.v $sum$
    ret.v
)";

// Wide(k) stores k into twelve members, x and y among them: more than the maps that freed
// structs keep, so each object's map is made anew. main(count) keeps the first Wide, builds
// count more, and gives the member names of the first and of the last, then the sum of
// x + mp over the others.
const char* const kWide = R"(
== qel_Script_Wide args=1 constructor
    push.v arg #0
    pop.v.v self $x$
    push.v arg #0
    pop.v.v self $y$
    push.v arg #0
    pop.v.v self $vx$
    push.v arg #0
    pop.v.v self $vy$
    push.v arg #0
    pop.v.v self $w$
    push.v arg #0
    pop.v.v self $h$
    push.v arg #0
    pop.v.v self $tag$
    push.v arg #0
    pop.v.v self $team$
    push.v arg #0
    pop.v.v self $age$
    push.v arg #0
    pop.v.v self $rank$
    push.v arg #0
    pop.v.v self $score2$
    push.v arg #0
    pop.v.v self $mp$
    exit.i

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $count$
    push.i.e 0
    pop.v.i local $i$
    push.i.e 0
    pop.v.i local $sum$
    push.i.e 1
    conv.i.v
    pushref fn:qel_Script_Wide
    call.i @@NewQELObject@@ 2
    pop.v.v local $first$
loop:
    push.l.v $i$
    push.l.v $count$
    set.v.v lt
    bf done
    push.l.v $i$
    pushref fn:qel_Script_Wide
    call.i @@NewQELObject@@ 2
    pop.v.v local $last$
    push.l.v $sum$
    push.l.v $last$
    push.v holder $x$
    add.v.v
    push.l.v $last$
    push.v holder $mp$
    add.v.v
    pop.v.v local $sum$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b loop
done:
    push.l.v $first$
    call.i variable_struct_get_names 1
    call.i string 1
    push.s "|"
    conv.s.v
    add.v.v
    push.l.v $last$
    call.i variable_struct_get_names 1
    call.i string 1
    add.v.v
    push.s "|"
    conv.s.v
    add.v.v
    push.l.v $sum$
    call.i string 1
    add.v.v
    ret.v
)";


TEST(MemberStoreGameTest, ConstructorsKeepEveryKindOfValueTheyAreGiven) {
    constexpr int64_t kCount = 300;
    // For each i: n, a[2], inner.v and t are i; s and second(0, s) are as long as i's digits.
    int64_t expected = 0;
    for (int64_t i = 0; i < kCount; ++i) expected += 4 * i + 2 * static_cast<int64_t>(std::to_string(i).size());
    const std::vector<uint8_t> image = mbtest::BuildAsmGame("boxes", kBoxes, kCount);
    EXPECT_EQ(mbtest::PlayForResult(image), std::to_string(expected));
    EXPECT_EQ(mbtest::PlayForResult(image, true), std::to_string(expected));
}

TEST(MemberStoreGameTest, EveryObjectOfAConstructorListsItsMembersInTheOrderOfTheFirst) {
    // A constructor's later objects start with maps sized by the ones before them; their members
    // must come out as those of an object whose map grew while it was filled.
    constexpr int64_t kCount = 300;
    const std::vector<uint8_t> image = mbtest::BuildAsmGame("wide", kWide, kCount);
    for (const bool stress : {false, true}) {
        const std::string said = mbtest::PlayForResult(image, stress);
        const size_t bar = said.find('|');
        const size_t bar2 = said.rfind('|');
        ASSERT_TRUE(bar != std::string::npos && bar2 > bar) << said;
        const std::string first = said.substr(0, bar);
        EXPECT_EQ(said.substr(bar + 1, bar2 - bar - 1), first) << "stress " << stress;
        for (const char* name : {"\"x\"", "\"y\"", "\"vx\"", "\"rank\"", "\"score2\"", "\"mp\""})
            EXPECT_NE(first.find(name), std::string::npos) << first;
        EXPECT_EQ(said.substr(bar2 + 1), std::to_string(kCount * (kCount - 1))) << "stress " << stress;
    }
}

// Compound assignments through a holder, as compilers write them: the holder and its kind -9
// (or the holder, kind and index) are copied as 4-byte words with dup.i, the member is read
// through the copy, and the result is stored value first with the kind taken from the stack.
TEST(MemberStoreGameTest, CompoundAssignmentsThroughAHolderAsCompilersWriteThem) {
    struct Case {
        const char* name;
        const char* program;
        const char* result;
    } cases[] = {
        // self.hp = 10; inst = self; inst.hp -= 3
        {"instance", R"(
== qel_Script_main args=1
    push.i.e 10
    conv.i.v
    pop.v.v self $hp$
    call.i @@This@@ 0
    push.i.e -9
    dup.i 4
    push.v stack $hp$
    push.i.e 3
    sub.i.v
    pop.i.v stack $hp$
    push.v self $hp$
    ret.v
)",
         "7"},
        // s = {hp: 10}; s.hp -= 3; s.hp
        {"struct", R"(
== qel_Script_main args=1
    push.i.e 10
    conv.i.v
    push.s "hp"
    conv.s.v
    call.i @@NewObject@@ 2
    pop.v.v local $s$
    push.l.v $s$
    push.i.e -9
    dup.i 4
    push.v stack $hp$
    push.i.e 3
    sub.i.v
    pop.i.v stack $hp$
    push.l.v $s$
    push.v holder $hp$
    ret.v
)",
         "7"},
        // s = {a: [1, 2, 3]}; s.a[2] += 5; s.a[2]
        {"struct element", R"(
== qel_Script_main args=1
    push.i.e 3
    conv.i.v
    push.i.e 2
    conv.i.v
    push.i.e 1
    conv.i.v
    call.i @@NewQELArray@@ 3
    push.s "a"
    conv.s.v
    call.i @@NewObject@@ 2
    pop.v.v local $s$
    push.l.v $s$
    push.i.e -9
    push.i.e 2
    dup.i 5
    push.v stack $a$ []
    push.i.e 5
    add.i.v
    pop.i.v stack $a$ []
    push.l.v $s$
    push.i.e 2
    push.v holder $a$ []
    ret.v
)",
         "8"},
        // s = {hp: 10}; s[$ "hp"] -= 3: the key (a string value) and the struct copied with the
        // kind -10 as words, each copy of the key holding the string.
        {"struct by key", R"(
== qel_Script_main args=1
    push.i.e 10
    conv.i.v
    push.s "hp"
    conv.s.v
    call.i @@NewObject@@ 2
    pop.v.v local $s$
    push.s "hp"
    conv.s.v
    push.l.v $s$
    push.i.e -10
    dup.i 8
    push.v stack #0
    push.i.e 3
    sub.i.v
    pop.i.v stack #0
    push.l.v $s$
    push.v holder $hp$
    ret.v
)",
         "7"},
        // A string value copied as words: each copy holds the string, so letting one go leaves
        // the other whole.
        {"counted value", R"(
== qel_Script_main args=1
    push.s "kept"
    conv.s.v
    dup.i 3
    pop.v.v local $a$
    pop.v.v local $b$
    push.i.e 0
    conv.i.v
    pop.v.v local $a$
    push.l.v $b$
    ret.v
)",
         "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> image = mbtest::BuildAsmGame(c.name, c.program, 1);
        EXPECT_EQ(mbtest::PlayForResult(image), c.result);
        EXPECT_EQ(mbtest::PlayForResult(image, true), c.result);
    }
}

}  // namespace
