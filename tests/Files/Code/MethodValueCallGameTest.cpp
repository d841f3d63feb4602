// Calls of method values and exits from nested frames in a whole game loaded from its file, as
// the interpreter's loop makes them: an unbound method (a constructor's static one, a function
// kept in a variable) runs with the self its "this" gives, whichever object that is on each
// call, an exit hands its caller undefined while the caller's values stay where they were, and a
// script given fewer arguments than it declares reads the rest as undefined.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/AsmGame.h"
#include "support/GameRun.h"

namespace {

// getx(d) returns self.x + d; drop(v) keeps v in self.last and exits.
// main(n): f is getx unbound; a.x = 10, b.x = 1000, the instance's x = 5. Each round adds
// f(i) called on a, on b, and with a number as "this" (the caller's self), then 1 for each of
// two drop calls (one with a text argument) that gave undefined, to a total held on the stack
// under those calls.
const char* const kUnbound = R"(
== qel_Script_getx args=1
    push.v self $x$
    push.v arg #0
    add.v.v
    ret.v

== qel_Script_drop args=1
    push.v arg #0
    pop.v.v self $last$
    exit.i

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    call.i @@NewObject@@ 0
    pop.v.v local $a$
    push.i.e 10
    conv.i.v
    push.l.v $a$
    pop.v.v holder $x$
    call.i @@NewObject@@ 0
    pop.v.v local $b$
    push.i 1000
    conv.i.v
    push.l.v $b$
    pop.v.v holder $x$
    push.i.e 5
    conv.i.v
    pop.v.v self $x$
    pushref fn:qel_Script_getx
    push.v builtin $undefined$
    call.i method 2
    pop.v.v local $f$
    push.i.e 0
    pop.v.i local $total$
    push.i.e 0
    pop.v.i local $i$
loop:
    push.l.v $i$
    push.l.v $n$
    set.v.v lt
    bf done
    push.l.v $total$
    push.l.v $i$
    push.l.v $a$
    push.l.v $f$
    call.v 1
    add.v.v
    push.l.v $i$
    push.l.v $b$
    push.l.v $f$
    call.v 1
    add.v.v
    push.l.v $i$
    push.i.e -1
    conv.i.v
    push.l.v $f$
    call.v 1
    add.v.v
    push.l.v $i$
    call.i qel_Script_drop 1
    call.i is_undefined 1
    add.v.v
    push.s "text"
    conv.s.v
    call.i qel_Script_drop 1
    call.i is_undefined 1
    add.v.v
    pop.v.v local $total$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b loop
done:
    push.l.v $total$
    ret.v
)";

TEST(MethodValueCallGameTest, AnUnboundMethodRunsWithTheSelfItsThisGivesAndAnExitGivesUndefined) {
    constexpr int64_t kRounds = 40;
    // Per round: (10 + i) + (1000 + i) + (5 + i) + 2.
    const int64_t expected = kRounds * 1017 + 3 * kRounds * (kRounds - 1) / 2;
    const std::vector<uint8_t> image = mbtest::BuildAsmGame("unbound", kUnbound, kRounds);
    for (const bool stress : {false, true}) EXPECT_EQ(mbtest::PlayForResult(image, stress), std::to_string(expected)) << stress;
}

// part(a, b, c, d): 1000 * argument_count + a, plus 100 for each of b, c and d that is undefined,
// plus b where it is not. main(n) sums part(i) + part(i, 7) over n rounds, recursing once through
// part3(i), which calls part with three arguments, so the frames that pad sit at two depths.
const char* const kPadded = R"(
== qel_Script_part args=4
    push.v builtin $argument_count$
    push.i 1000
    mul.i.v
    push.v arg #0
    add.v.v
    push.v arg #1
    call.i is_undefined 1
    conv.v.b
    bt b_unset
    push.v arg #1
    add.v.v
    b c_check
b_unset:
    push.i.e 100
    add.i.v
c_check:
    push.v arg #2
    call.i is_undefined 1
    conv.v.b
    bf d_check
    push.i.e 100
    add.i.v
d_check:
    push.v arg #3
    call.i is_undefined 1
    conv.v.b
    bf done
    push.i.e 100
    add.i.v
done:
    ret.v

== qel_Script_part3 args=1
    push.i.e 5
    conv.i.v
    push.i.e 0
    conv.i.v
    push.v arg #0
    call.i qel_Script_part 3
    ret.v

== qel_Script_main args=1
    push.i.e 0
    pop.v.i local $total$
    push.i.e 0
    pop.v.i local $i$
loop:
    push.l.v $i$
    push.v builtin $argument0$
    set.v.v lt
    bf finish
    push.l.v $total$
    push.l.v $i$
    call.i qel_Script_part 1
    add.v.v
    push.i.e 7
    conv.i.v
    push.l.v $i$
    call.i qel_Script_part 2
    add.v.v
    push.l.v $i$
    call.i qel_Script_part3 1
    add.v.v
    pop.v.v local $total$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b loop
finish:
    push.l.v $total$
    ret.v
)";

TEST(MethodValueCallGameTest, AScriptGivenFewerArgumentsThanItDeclaresReadsTheRestAsUndefined) {
    constexpr int64_t kRounds = 30;
    // Each frame counts the four arguments its script declares. part(i): 4000 + i + 300;
    // part(i, 7): 4000 + i + 7 + 200; part(i, 0, 5) through part3: 4000 + i + 0 + 100.
    const int64_t expected = kRounds * (3 * 4000 + 300 + 207 + 100) + 3 * kRounds * (kRounds - 1) / 2;
    const std::vector<uint8_t> image = mbtest::BuildAsmGame("padded", kPadded, kRounds);
    for (const bool stress : {false, true}) EXPECT_EQ(mbtest::PlayForResult(image, stress), std::to_string(expected)) << stress;
}

}  // namespace
