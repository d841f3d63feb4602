// The kind tests and typeof called in a loop of a whole game loaded from its file, where the calls
// are answered without the built-in's frame: every kind of value gets the answers and the kind name
// the built-ins give, and the values asked about (strings made at run time, a method, an array)
// come out of the asking intact, round after round and with a collection at every safe point.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/AsmGame.h"
#include "support/GameRun.h"

namespace {

// score(v): is_struct + 2 is_array + 4 is_string + 8 is_undefined + 16 is_method
//           + 32 (typeof(v) == "number") + 64 is_numeric + 128 is_bool.
// show(v): "<typeof v>:<score v>;".
// main(n): n rounds of the text of show over seven values, the last round's text returned.
const char* const kKinds = R"(
== qel_Script_score args=1
    push.i.e 0
    pop.v.i local $s$
    push.l.v $s$
    push.v arg #0
    call.i is_struct 1
    push.i.e 1
    mul.i.v
    add.v.v
    pop.v.v local $s$
    push.l.v $s$
    push.v arg #0
    call.i is_array 1
    push.i.e 2
    mul.i.v
    add.v.v
    pop.v.v local $s$
    push.l.v $s$
    push.v arg #0
    call.i is_string 1
    push.i.e 4
    mul.i.v
    add.v.v
    pop.v.v local $s$
    push.l.v $s$
    push.v arg #0
    call.i is_undefined 1
    push.i.e 8
    mul.i.v
    add.v.v
    pop.v.v local $s$
    push.l.v $s$
    push.v arg #0
    call.i is_method 1
    push.i.e 16
    mul.i.v
    add.v.v
    pop.v.v local $s$
    push.l.v $s$
    push.v arg #0
    call.i typeof 1
    push.s "number"
    set.s.v eq
    conv.b.v
    push.i.e 32
    mul.i.v
    add.v.v
    pop.v.v local $s$
    push.l.v $s$
    push.v arg #0
    call.i is_numeric 1
    push.i.e 64
    mul.i.v
    add.v.v
    pop.v.v local $s$
    push.l.v $s$
    push.v arg #0
    call.i is_bool 1
    push.i.e 128
    mul.i.v
    add.v.v
    ret.v

== qel_Script_show args=1
    push.v arg #0
    call.i typeof 1
    push.s ":"
    conv.s.v
    add.v.v
    push.v arg #0
    call.i qel_Script_score 1
    call.i string 1
    add.v.v
    push.s ";"
    conv.s.v
    add.v.v
    ret.v

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    call.i @@NewQELArray@@ 0
    pop.v.v local $arr$
    call.i @@NewObject@@ 0
    pop.v.v local $obj$
    pushref fn:qel_Script_score
    push.v builtin $undefined$
    call.i method 2
    pop.v.v local $m$
    push.s ""
    conv.s.v
    pop.v.v local $text$
    push.i.e 0
    pop.v.i local $r$
round:
    push.l.v $r$
    push.l.v $n$
    set.v.v lt
    bf done
    push.s ""
    conv.s.v
    push.i.e 3
    conv.i.v
    push.i.e 2
    conv.i.d
    div.d.v
    call.i qel_Script_show 1
    add.v.v
    push.s "ab"
    conv.s.v
    push.l.v $r$
    call.i string 1
    add.v.v
    call.i qel_Script_show 1
    add.v.v
    push.l.v $arr$
    call.i qel_Script_show 1
    add.v.v
    push.l.v $obj$
    call.i qel_Script_show 1
    add.v.v
    push.l.v $r$
    push.l.v $r$
    set.v.v eq
    conv.b.v
    call.i qel_Script_show 1
    add.v.v
    push.v builtin $undefined$
    call.i qel_Script_show 1
    add.v.v
    push.l.v $m$
    call.i qel_Script_show 1
    add.v.v
    pop.v.v local $text$
    push.l.v $r$
    push.i.e 1
    add.i.v
    pop.v.v local $r$
    b round
done:
    push.l.v $text$
    push.l.v $arr$
    call.i array_length 1
    call.i string 1
    add.v.v
    ret.v
)";

TEST(KindTestsGameTest, EveryKindGetsTheBuiltInsAnswersRoundAfterRound) {
    const std::vector<uint8_t> image = mbtest::BuildAsmGame("kinds", kKinds, 40);
    const std::string expected = "number:96;string:4;array:2;struct:1;bool:192;undefined:8;method:17;0";
    for (const bool stress : {false, true}) {
        const std::string said = mbtest::PlayForResult(image, stress);
        EXPECT_EQ(said, expected) << stress;
    }
}

}  // namespace
