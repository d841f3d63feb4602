// Raw numbers stored into array elements as compilers write a[i] = 0 (pop.v.i, pop.v.d, pop.v.b,
// pop.v.l: the index on top, the number of its own type below it) into arrays held by a local,
// a global and self, in a whole game loaded from its file. Each program runs twice: with the
// typed stores, and with the same numbers made whole values first and stored by pop.v.v; both
// must give the same result, errors, kinds and copies on write included.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Files/Runner/GameData/Runner_Options.h"
#include "support/AsmGame.h"
#include "support/GameRun.h"

namespace {

// main(n): a = [] (a fresh array that no scope owns yet), filled past its end one element at a
// time with a[i] = 3i (int); a[n + 4] = 2.5 (real) past the end, leaving a gap; a[1] = a string,
// then a[1] = true (bool) over it; a[2] = 5 (int64); poke(a) stores 777 into element 0 of its
// own variable (another scope's array: copied on write when copy-on-write is on). The result is
// the sum of a[j] * (j + 1) + 1000000 * length + 7 * is_bool(a[1]) + 11 * is_int64(a[2]).
// {S} names the scope of a, {Tx} and {Px} make and store a number of type x, {END} returns the
// sum or stores at index -1, which must be refused.
const char* const kProgram = R"(
== qel_Script_poke args=1
    push.v builtin $argument0$
    pop.v.v local $x$
    {POKE_OWNER}
    push.i 777
    {Ti}
    push.i.e 0
    {Pi} local $x$ []
    exit.i

== qel_Script_main args=1
    {MAIN_OWNER}
    call.i @@NewQELArray@@ 0
    pop.v.v {S} $a$
    push.i.e 0
    pop.v.i local $i$
fill:
    push.l.v $i$
    push.v builtin $argument0$
    set.v.v lt
    bf filled
    push.l.v $i$
    push.i.e 3
    mul.i.v
    {Tvi}
    push.l.v $i$
    conv.v.i
    {Pi} {S} $a$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b fill
filled:
    push.d 2.5
    {Td}
    push.v builtin $argument0$
    push.i.e 4
    add.i.v
    conv.v.i
    {Pd} {S} $a$ []
    push.i.e 1
    conv.i.v
    call.i string 1
    push.i.e 1
    pop.v.v {S} $a$ []
    push.i.e 1
    conv.i.b
    {Tb}
    push.i.e 1
    {Pb} {S} $a$ []
    push.l 5
    {Tl}
    push.i.e 2
    {Pl} {S} $a$ []
    push.v {S} $a$
    call.i qel_Script_poke 1
    popz.v
    push.i.e 0
    pop.v.i local $sum$
    push.i.e 0
    pop.v.i local $j$
add_up:
    push.l.v $j$
    push.v {S} $a$
    call.i array_length 1
    set.v.v lt
    bf summed
    push.l.v $sum$
    push.l.v $j$
    conv.v.i
    push.v {S} $a$ []
    push.l.v $j$
    push.i.e 1
    add.i.v
    mul.v.v
    add.v.v
    pop.v.v local $sum$
    push.l.v $j$
    push.i.e 1
    add.i.v
    pop.v.v local $j$
    b add_up
summed:
    push.l.v $sum$
    push.v {S} $a$
    call.i array_length 1
    push.i 1000000
    mul.i.v
    add.v.v
    push.i.e 1
    push.v {S} $a$ []
    call.i is_bool 1
    push.i.e 7
    mul.i.v
    add.v.v
    push.i.e 2
    push.v {S} $a$ []
    call.i is_int64 1
    push.i.e 11
    mul.i.v
    add.v.v
    pop.v.v local $sum$
    {END}
)";

std::string Program(const std::string& scope, bool typed, bool owners, bool refused) {
    std::string text = kProgram;
    const auto put = [&text](const std::string& key, const std::string& with) {
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + with.size()))
            text.replace(at, key.size(), with);
    };
    const auto claim = [owners](int owner) {
        return owners ? "push.i " + std::to_string(owner) + "\n    conv.i.v\n    call.i @@array_set_owner@@ 1\n    popz.v"
                      : std::string();
    };
    put("{POKE_OWNER}", claim(2));
    put("{MAIN_OWNER}", claim(1));
    put("{END}", refused ? "push.i 9\n    {Ti}\n    push.i.e -1\n    {Pi} {S} $a$ []\n    push.l.v $sum$\n    ret.v"
                         : "push.l.v $sum$\n    ret.v");
    put("{Tvi}", typed ? "conv.v.i" : "");
    for (const char* type : {"i", "d", "b", "l"}) {
        const std::string t = type;
        // The raw number of the type, or that number made a whole value first.
        put("{T" + t + "}", typed ? "" : "conv." + t + ".v");
        put("{P" + t + "}", typed ? "pop.v." + t : "pop.v.v");
    }
    put("{S}", scope);
    return text;
}

int64_t Expected(int64_t n, bool shared) {
    double sum = 0;
    for (int64_t j = 0; j < n + 5; ++j) {
        double element = j < n ? 3.0 * static_cast<double>(j) : j == n + 4 ? 2.5 : 0.0;
        if (j == 0) element = shared ? 777 : 0;
        if (j == 1) element = 1;
        if (j == 2) element = 5;
        sum += element * static_cast<double>(j + 1);
    }
    return static_cast<int64_t>(sum) + 1000000 * (n + 5) + 7 + 11;
}

TEST(NumberElementStoreGameTest, TypedStoresGiveWhatWholeValueStoresGive) {
    constexpr int64_t kCount = 41;  // a length of 46 makes 2.5 * 46 whole
    for (const char* scope : {"local", "global", "self"}) {
        for (const bool cow : {false, true}) {
            std::string said[2];
            for (const bool typed : {false, true}) {
                said[typed] = mbtest::PlayForResult(mbtest::BuildAsmGame(
                    "typed", Program(scope, typed, cow, false), kCount, cow ? OPTION_ARRAY_COPY_ON_WRITE : 0));
                // Without copy-on-write poke's x is main's array itself.
                EXPECT_EQ(said[typed], std::to_string(Expected(kCount, !cow)))
                    << scope << (typed ? ", typed" : ", whole") << (cow ? ", copy-on-write" : "");
            }
            EXPECT_EQ(said[0], said[1]) << scope;
        }
        for (const bool typed : {false, true}) {
            const std::string refused =
                mbtest::PlayForResult(mbtest::BuildAsmGame("typed", Program(scope, typed, false, true), kCount));
            EXPECT_NE(refused.find("out of range"), std::string::npos) << scope << ": " << refused;
        }
    }
}

}  // namespace
