// Struct literals made in a loop, in a whole game loaded from its file: each member lands under
// the name it was given whether the name is new, shared with another literal, a constructor's or
// an instance's, and whatever ids a game loaded before gave the same names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/AsmGame.h"
#include "support/GameRun.h"

namespace {

// Box(v): self.a = v, self.b = 5.
// main(n): self.a = 1000; for i < n:
//   s = {a: i, b: 2, c: 3, d: 4, e: 5, f: 6, g: 7, h: 8, k: 9, m: 10}; t = {m: 1, a: i};
//   s.z = 100; box = new Box(i);
//   sum += s.a + s.m + s.z + t.m + t.a + s[$ "k"] + box.a + box.b
// then returns sum + self.a: 3 * n(n-1)/2 + 125n + 1000.
const char* const kLiterals = R"(
== qel_Script_Box args=1 constructor
    push.v arg #0
    pop.v.v self $a$
    push.i.e 5
    conv.i.v
    pop.v.v self $b$
    exit.i

== qel_Script_main args=1
    push.i 1000
    conv.i.v
    pop.v.v self $a$
    push.i.e 0
    pop.v.i local $i$
    push.i.e 0
    pop.v.i local $sum$
loop:
    push.l.v $i$
    push.v builtin $argument0$
    set.v.v lt
    bf done
    push.i.e 10
    conv.i.v
    push.s "m"
    conv.s.v
    push.i.e 9
    conv.i.v
    push.s "k"
    conv.s.v
    push.i.e 8
    conv.i.v
    push.s "h"
    conv.s.v
    push.i.e 7
    conv.i.v
    push.s "g"
    conv.s.v
    push.i.e 6
    conv.i.v
    push.s "f"
    conv.s.v
    push.i.e 5
    conv.i.v
    push.s "e"
    conv.s.v
    push.i.e 4
    conv.i.v
    push.s "d"
    conv.s.v
    push.i.e 3
    conv.i.v
    push.s "c"
    conv.s.v
    push.i.e 2
    conv.i.v
    push.s "b"
    conv.s.v
    push.l.v $i$
    push.s "a"
    conv.s.v
    call.i @@NewObject@@ 20
    pop.v.v local $s$
    push.l.v $i$
    push.s "a"
    conv.s.v
    push.i.e 1
    conv.i.v
    push.s "m"
    conv.s.v
    call.i @@NewObject@@ 4
    pop.v.v local $t$
    push.i 100
    conv.i.v
    push.l.v $s$
    pop.v.v holder $z$
    push.l.v $i$
    pushref fn:qel_Script_Box
    call.i @@NewQELObject@@ 2
    pop.v.v local $box$
    push.l.v $sum$
    push.l.v $s$
    push.v holder $a$
    add.v.v
    push.l.v $s$
    push.v holder $m$
    add.v.v
    push.l.v $s$
    push.v holder $z$
    add.v.v
    push.l.v $t$
    push.v holder $m$
    add.v.v
    push.l.v $t$
    push.v holder $a$
    add.v.v
    push.s "k"
    conv.s.v
    push.l.v $s$
    push.v container $k$
    add.v.v
    push.l.v $box$
    push.v holder $a$
    add.v.v
    push.l.v $box$
    push.v holder $b$
    add.v.v
    pop.v.v local $sum$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b loop
done:
    push.l.v $sum$
    push.v self $a$
    add.v.v
    ret.v
)";

// Other names before the same one-letter ones, so that they come to other ids:
// u = {}; u.q = 1; u.r = 2; s = {m: 7}; s.q = 1; s.r = 2; returns s.m * 10 + s.q + s.r.
const char* const kOtherIds = R"(
== qel_Script_main args=1
    call.i @@NewObject@@ 0
    pop.v.v local $unused$
    push.i.e 1
    conv.i.v
    push.l.v $unused$
    pop.v.v holder $q$
    push.i.e 2
    conv.i.v
    push.l.v $unused$
    pop.v.v holder $r$
    push.i.e 7
    conv.i.v
    push.s "m"
    conv.s.v
    call.i @@NewObject@@ 2
    pop.v.v local $s$
    push.i.e 1
    conv.i.v
    push.l.v $s$
    pop.v.v holder $q$
    push.i.e 2
    conv.i.v
    push.l.v $s$
    pop.v.v holder $r$
    push.l.v $s$
    push.v holder $m$
    push.i.e 10
    mul.i.v
    push.l.v $s$
    push.v holder $q$
    add.v.v
    push.l.v $s$
    push.v holder $r$
    add.v.v
    ret.v
)";

TEST(StructLiteralGameTest, MembersLandUnderTheirNamesAcrossLiteralsConstructorsAndGames) {
    const std::vector<uint8_t> literals = mbtest::BuildAsmGame("literals", kLiterals, 50);
    const std::string expected = std::to_string(3 * 50 * 49 / 2 + 125 * 50 + 1000);
    EXPECT_EQ(mbtest::PlayForResult(literals), expected);
    EXPECT_EQ(mbtest::PlayForResult(literals, true), expected);
    // A game whose names come in another order gives "m" another id: a slot found for it in
    // the game before must not follow it into this one.
    EXPECT_EQ(mbtest::PlayForResult(mbtest::BuildAsmGame("other ids", kOtherIds, 1)), "73");
    EXPECT_EQ(mbtest::PlayForResult(literals), expected);
}

}  // namespace
