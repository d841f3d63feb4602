// Small arrays made, filled and dropped over and over, as a script that builds a local array in
// every call does, in a whole game loaded from its file, with and without a collection at every
// safe point: a new array starts empty and reads as the number 0 wherever it was made to reach,
// whatever the arrays before it held in the memory it may take over.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/AsmGame.h"
#include "support/GameRun.h"

namespace {

// main(n): for r < n, k = r % 13: a = array_create(k) and the sum of its elements added (all
// 0); a[j] = r + j for j < k and their sum added; b = [] filled by appending b[j] = j for j < k,
// its length times 1000 added; a read of b[k], one past its end, is refused when {PAST} asks.
const char* const kProgram = R"(
== qel_Script_main args=1
    push.i.e 0
    pop.v.i local $sum$
    push.i.e 0
    pop.v.i local $r$
rounds:
    push.l.v $r$
    push.v builtin $argument0$
    set.v.v lt
    bf done
    push.l.v $r$
    push.i.e 13
    mod.i.v
    pop.v.v local $k$
    push.l.v $k$
    call.i array_create 1
    pop.v.v local $a$
    push.i.e 0
    pop.v.i local $j$
zeros:
    push.l.v $j$
    push.l.v $k$
    set.v.v lt
    bf zeroed
    push.l.v $sum$
    push.l.v $j$
    conv.v.i
    push.v local $a$ []
    add.v.v
    pop.v.v local $sum$
    push.l.v $j$
    push.i.e 1
    add.i.v
    pop.v.v local $j$
    b zeros
zeroed:
    push.i.e 0
    pop.v.i local $j$
fill:
    push.l.v $j$
    push.l.v $k$
    set.v.v lt
    bf filled
    push.l.v $r$
    push.l.v $j$
    add.v.v
    push.l.v $j$
    conv.v.i
    pop.v.v local $a$ []
    push.l.v $sum$
    push.l.v $j$
    conv.v.i
    push.v local $a$ []
    add.v.v
    pop.v.v local $sum$
    push.l.v $j$
    push.i.e 1
    add.i.v
    pop.v.v local $j$
    b fill
filled:
    call.i @@NewQELArray@@ 0
    pop.v.v local $b$
    push.i.e 0
    pop.v.i local $j$
append:
    push.l.v $j$
    push.l.v $k$
    set.v.v lt
    bf appended
    push.l.v $j$
    push.l.v $j$
    conv.v.i
    pop.v.v local $b$ []
    push.l.v $j$
    push.i.e 1
    add.i.v
    pop.v.v local $j$
    b append
appended:
    {PAST}
    push.l.v $sum$
    push.l.v $b$
    call.i array_length 1
    push.i 1000
    mul.i.v
    add.v.v
    pop.v.v local $sum$
    push.l.v $r$
    push.i.e 1
    add.i.v
    pop.v.v local $r$
    b rounds
done:
    push.l.v $sum$
    ret.v
)";

std::string Program(bool past) {
    std::string text = kProgram;
    const std::string key = "{PAST}";
    text.replace(text.find(key), key.size(),
                 past ? "push.l.v $k$\n    conv.v.i\n    push.v local $b$ []\n    popz.v" : "");
    return text;
}

TEST(ArrayReuseGameTest, NewSmallArraysStartEmptyAndReadZerosWhereTheyReach) {
    constexpr int64_t kRounds = 400;
    int64_t expected = 0;
    for (int64_t r = 0; r < kRounds; ++r) {
        const int64_t k = r % 13;
        for (int64_t j = 0; j < k; ++j) expected += r + j;
        expected += 1000 * k;
    }
    const std::vector<uint8_t> image = mbtest::BuildAsmGame("reuse", Program(false), kRounds);
    for (const bool stress : {false, true})
        EXPECT_EQ(mbtest::PlayForResult(image, stress), std::to_string(expected)) << (stress ? "stressed" : "");
    const std::string past = mbtest::PlayForResult(mbtest::BuildAsmGame("reuse", Program(true), kRounds), true);
    EXPECT_NE(past.find("out of range"), std::string::npos) << past;
}

}  // namespace
