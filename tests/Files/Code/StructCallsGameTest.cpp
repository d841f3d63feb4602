// The struct built-ins (variable_struct_exists / get / set / get_names) called in loops of a
// whole game loaded from its file, where most calls are answered without the built-in's frame: the
// counts they keep come out as the general call keeps them, a set that adds a member hides the
// prototype's member that the loop read before, every listed name reads back its member, and the
// locals and members the loop holds survive every kind of call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/AsmGame.h"
#include "support/GameRun.h"
#include "Files/Code/Values/Code_Array.h"

namespace {

// main(n): counts n words drawn from four in a struct used as a map, while a local and a member
// of another struct are read and written around every call; then sums count * (index + 1) over
// the words, plus the length of the text that the member "note" holds, the local and the member.
// The member "list" holds an array, which a get cannot read as it lies.
const char* const kCounts = R"(
== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    push.s "ab"
    conv.s.v
    push.s "cd"
    conv.s.v
    push.s "ef"
    conv.s.v
    push.s "gh"
    conv.s.v
    call.i @@NewQELArray@@ 4
    pop.v.v local $words$
    call.i @@NewObject@@ 0
    pop.v.v local $counts$
    call.i @@NewObject@@ 0
    pop.v.v local $other$
    push.i.e 0
    conv.i.v
    push.l.v $other$
    pop.v.v holder $seen$
    push.s "xyz"
    conv.s.v
    push.s "note"
    conv.s.v
    push.l.v $counts$
    call.i variable_struct_set 3
    popz.v
    push.i.e 3
    conv.i.v
    call.i array_create 1
    push.s "list"
    conv.s.v
    push.l.v $counts$
    call.i variable_struct_set 3
    popz.v
    push.i.e 0
    pop.v.i local $i$
    push.i.e 0
    pop.v.i local $tally$
draw:
    push.l.v $i$
    push.l.v $n$
    set.v.v lt
    bf drawn
    push.l.v $i$
    push.i.e 7
    mul.i.v
    push.i.e 4
    mod.i.v
    conv.v.i
    push.v local $words$ []
    pop.v.v local $w$
    push.l.v $other$
    push.v holder $seen$
    push.i.e 1
    add.i.v
    push.l.v $other$
    pop.v.v holder $seen$
    push.l.v $w$
    push.l.v $counts$
    call.i variable_struct_exists 2
    conv.v.b
    bf first
    push.l.v $w$
    push.l.v $counts$
    call.i variable_struct_get 2
    push.i.e 1
    add.i.v
    push.l.v $w$
    push.l.v $counts$
    call.i variable_struct_set 3
    popz.v
    b counted
first:
    push.i.e 1
    conv.i.v
    push.l.v $w$
    push.l.v $counts$
    call.i variable_struct_set 3
    popz.v
counted:
    push.s "list"
    conv.s.v
    push.l.v $counts$
    call.i variable_struct_get 2
    call.i array_length 1
    push.l.v $tally$
    add.v.v
    pop.v.v local $tally$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b draw
drawn:
    push.i.e 0
    pop.v.i local $sum$
    push.i.e 0
    pop.v.i local $k$
sum:
    push.l.v $k$
    push.i.e 4
    set.i.v lt
    bf summed
    push.l.v $k$
    conv.v.i
    push.v local $words$ []
    push.l.v $counts$
    call.i variable_struct_get 2
    push.l.v $k$
    push.i.e 1
    add.i.v
    mul.v.v
    push.l.v $sum$
    add.v.v
    pop.v.v local $sum$
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b sum
summed:
    push.s "note"
    conv.s.v
    push.l.v $counts$
    call.i variable_struct_get 2
    call.i string_length 1
    push.l.v $sum$
    add.v.v
    push.l.v $tally$
    add.v.v
    push.l.v $other$
    push.v holder $seen$
    add.v.v
    ret.v
)";

// main(n): s takes p as its prototype, whose member m is 1. Each of n rounds adds s.m (read
// through the holder, which finds p's member until s has its own) to the sum and then sets s's
// own m to 10 by name: the first set adds the member, which from then on hides p's.
const char* const kShadow = R"(
== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    call.i @@NewObject@@ 0
    pop.v.v local $p$
    push.i.e 1
    conv.i.v
    push.l.v $p$
    pop.v.v holder $m$
    call.i @@NewObject@@ 0
    pop.v.v local $s$
    push.l.v $p$
    push.l.v $s$
    call.i static_set 2
    popz.v
    push.i.e 0
    pop.v.i local $i$
    push.i.e 0
    pop.v.i local $sum$
round:
    push.l.v $i$
    push.l.v $n$
    set.v.v lt
    bf done
    push.l.v $sum$
    push.l.v $s$
    push.v holder $m$
    add.v.v
    pop.v.v local $sum$
    push.i.e 10
    conv.i.v
    push.s "m"
    conv.s.v
    push.l.v $s$
    call.i variable_struct_set 3
    popz.v
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b round
done:
    push.l.v $sum$
    push.l.v $p$
    push.v holder $m$
    add.v.v
    ret.v
)";

// main(n): s holds x (stored by compiled code), y and id (names of built-in variables), a text, a
// struct inner and an array of two. Each of n rounds lists s's names and reads every member back
// by the name it got: a number adds itself, the text and the array their lengths, and inner its x,
// which the round then raises by one through the value the get gave.
const char* const kListed = R"(
== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    call.i @@NewObject@@ 0
    pop.v.v local $s$
    push.i.e 3
    conv.i.v
    push.l.v $s$
    pop.v.v holder $x$
    push.i.e 4
    conv.i.v
    push.s "y"
    conv.s.v
    push.l.v $s$
    call.i variable_struct_set 3
    popz.v
    push.i.e 5
    conv.i.v
    push.s "id"
    conv.s.v
    push.l.v $s$
    call.i variable_struct_set 3
    popz.v
    push.s "ab"
    conv.s.v
    push.s "label"
    conv.s.v
    push.l.v $s$
    call.i variable_struct_set 3
    popz.v
    call.i @@NewObject@@ 0
    pop.v.v local $inner$
    push.i.e 7
    conv.i.v
    push.l.v $inner$
    pop.v.v holder $x$
    push.l.v $inner$
    push.s "inner"
    conv.s.v
    push.l.v $s$
    call.i variable_struct_set 3
    popz.v
    push.i.e 2
    conv.i.v
    call.i array_create 1
    push.s "list"
    conv.s.v
    push.l.v $s$
    call.i variable_struct_set 3
    popz.v
    push.i.e 0
    pop.v.i local $total$
    push.i.e 0
    pop.v.i local $r$
round:
    push.l.v $r$
    push.l.v $n$
    set.v.v lt
    bf done
    push.l.v $s$
    call.i variable_struct_get_names 1
    pop.v.v local $names$
    push.i.e 0
    pop.v.i local $i$
member:
    push.l.v $i$
    push.l.v $names$
    call.i array_length 1
    set.v.v lt
    bf next_round
    push.l.v $i$
    conv.v.i
    push.v local $names$ []
    push.l.v $s$
    call.i variable_struct_get 2
    pop.v.v local $v$
    push.l.v $v$
    call.i is_struct 1
    conv.v.b
    bf not_struct
    push.l.v $v$
    push.v holder $x$
    push.l.v $total$
    add.v.v
    pop.v.v local $total$
    push.l.v $v$
    push.v holder $x$
    push.i.e 1
    add.i.v
    push.l.v $v$
    pop.v.v holder $x$
    b counted
not_struct:
    push.l.v $v$
    call.i is_array 1
    conv.v.b
    bf not_array
    push.l.v $v$
    call.i array_length 1
    b add
not_array:
    push.l.v $v$
    call.i is_string 1
    conv.v.b
    bf number
    push.l.v $v$
    call.i string_length 1
    b add
number:
    push.l.v $v$
add:
    push.l.v $total$
    add.v.v
    pop.v.v local $total$
counted:
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b member
next_round:
    push.l.v $r$
    push.i.e 1
    add.i.v
    pop.v.v local $r$
    b round
done:
    push.l.v $total$
    ret.v
)";

TEST(StructCallsGameTest, CountsKeptThroughTheStructBuiltInsComeOutAsCounted) {
    constexpr int64_t kDraws = 203;
    int64_t counts[4] = {};
    for (int64_t i = 0; i < kDraws; ++i) ++counts[(i * 7) % 4];
    int64_t expected = 0;
    for (int k = 0; k < 4; ++k) expected += counts[k] * (k + 1);
    // "xyz", three elements of "list" per draw, and one "seen" per draw.
    expected += 3 + 3 * kDraws + kDraws;
    const std::vector<uint8_t> image = mbtest::BuildAsmGame("counts", kCounts, kDraws);
    for (const bool stress : {false, true}) EXPECT_EQ(mbtest::PlayForResult(image, stress), std::to_string(expected)) << stress;
}

TEST(StructCallsGameTest, ASetThatAddsAMemberHidesThePrototypesFromTheNextRead) {
    // 1 from p, then 10 from s's own member in each later round; p keeps its 1.
    const std::vector<uint8_t> image = mbtest::BuildAsmGame("shadow", kShadow, 4);
    for (const bool stress : {false, true}) EXPECT_EQ(mbtest::PlayForResult(image, stress), "32") << stress;
}

TEST(StructCallsGameTest, EveryListedNameReadsBackItsMemberWhateverItHolds) {
    // Per round 3 + 4 + 5 + 2 + 2, and inner's x: 7, 8, ... raised once a round.
    constexpr int64_t kRounds = 5;
    const int64_t expected = kRounds * 16 + kRounds * 7 + kRounds * (kRounds - 1) / 2;
    const std::vector<uint8_t> image = mbtest::BuildAsmGame("listed", kListed, kRounds);
    for (const bool stress : {false, true}) EXPECT_EQ(mbtest::PlayForResult(image, stress), std::to_string(expected)) << stress;
}

TEST(StructCallsGameTest, ANamesListingIsCutAtTheArrayLimitOnlyWhenItDoesNotFit) {
    // s has six members: with arrays limited to six elements the listing fits exactly and must
    // neither lose a name nor report an index past the limit; with five, the sixth name is
    // reported as the general store reports it.
    const std::vector<uint8_t> image = mbtest::BuildAsmGame("listed", kListed, 1);
    const struct {
        int32_t limit;
        const char* said;
        bool reported;
    } cases[] = {{6, "23", false}, {5, "21", true}};
    for (const auto& c : cases) {
        const int32_t savedLimit = g_ArrayGrowLimit;
        g_ArrayGrowLimit = c.limit;
        ArrayIndexError_Clear();
        const std::string said = mbtest::PlayForResult(image);
        const ArrayIndexError error = g_ArrayIndexError;
        g_ArrayGrowLimit = savedLimit;
        EXPECT_EQ(said, c.said) << c.limit;
        EXPECT_EQ(error.set, c.reported) << c.limit << ": index " << error.index;
        if (c.reported) {
            EXPECT_EQ(error.index, c.limit);
        }
    }
}

}  // namespace
