// Reads and stores through every scope compiled code names (other, statics, globals' and other's
// arrays, kinds pushed on the stack, raw values stored into self and locals), in whole games
// loaded from their files. Each access runs in a loop, so that its first run (which makes the
// member, the array or the row) and the runs after it (over what is there) both count; and each
// way off the plain case (copy-on-write, a built-in's setter, a read-only built-in, an object
// index naming several instances, a destroyed instance, an index past the end) gives what the
// general store gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Runner/GameData/Runner_Options.h"
#include "support/AsmGame.h"
#include "support/GameRun.h"

namespace {

// i from 0 to 9 around BODY, in the local i; LABEL names the loop.
std::string Loop(const std::string& label, const std::string& body) {
    return "    push.i.e 0\n    pop.v.i local $i$\n" + label + ":\n    push.l.v $i$\n    push.i.e 10\n    set.i.v lt\n"
           "    bf " + label + "_done\n" + body +
           "    push.l.v $i$\n    push.i.e 1\n    add.i.v\n    pop.v.v local $i$\n    b " + label + "\n" + label +
           "_done:\n";
}

// A constructor run by main, whose other is main's instance: other's member, 1-D array (filled one
// past its end each time), a row of its 2-D array and a built-in float field, written and read
// back in the loop. main gives ov + 100 arr[9] + 10^4 grid[1][9] + 10^6 x + 10^7 osum.
std::string OtherScope() {
    return "== qel_Script_Rec args=0 constructor\n"
           "    call.i @@NewQELArray@@ 0\n    pop.v.v other $arr$\n"
           "    call.i @@NewQELArray@@ 0\n    pop.v.v other $grid$\n"
           "    push.i.e 0\n    conv.i.v\n    pop.v.v other $ov$\n"
           "    push.i.e 0\n    conv.i.v\n    pop.v.v local $s$\n" +
           Loop("fill",
                "    push.v other $ov$\n    push.l.v $i$\n    add.v.v\n    pop.v.v other $ov$\n"
                "    push.l.v $i$\n    push.i.e 2\n    mul.i.v\n    push.l.v $i$\n    conv.v.i\n"
                "    pop.v.v other $arr$ []\n"
                "    push.l.v $s$\n    push.l.v $i$\n    conv.v.i\n    push.v other $arr$ []\n    add.v.v\n"
                "    pop.v.v local $s$\n"
                "    push.l.v $i$\n    push.i.e 1\n    push.v other $grid$ +wr\n    push.l.v $i$\n    conv.v.i\n"
                "    popaf\n"
                "    push.l.v $i$\n    pop.v.v other $x$\n") +
           "    push.l.v $s$\n    pop.v.v other $osum$\n    exit.i\n"
           "== qel_Script_main args=1\n"
           "    pushref fn:qel_Script_Rec\n    call.i @@NewQELObject@@ 1\n    popz.v\n"
           "    push.v self $ov$\n"
           "    push.i.e 9\n    push.v self $arr$ []\n    push.i 100\n    mul.i.v\n    add.v.v\n"
           "    push.i.e 1\n    push.v self $grid$ []\n    push.i.e 9\n    pushaf\n    push.i 10000\n    mul.i.v\n"
           "    add.v.v\n"
           "    push.v self $x$\n    push.i 1000000\n    mul.i.v\n    add.v.v\n"
           "    push.v self $osum$\n    push.i 10000000\n    mul.i.v\n    add.v.v\n    ret.v\n";
}

// counter(k), called for k = 0..9: static n += k, sarr[k] = 3k, sgrid[0][k] = k; it gives
// n + 1000 sarr[k] + 10^6 sgrid[0][k], read back through the statics, and main their sum.
const char* const kStatics = R"(
== qel_Script_counter args=1
    isstaticok
    bt ready
    push.i.e 0
    conv.i.v
    pop.v.v static $n$
    call.i @@NewQELArray@@ 0
    pop.v.v static $sarr$
    call.i @@NewQELArray@@ 0
    pop.v.v static $sgrid$
    setstatic
ready:
    push.v static $n$
    push.v arg #0
    add.v.v
    pop.v.v static $n$
    push.v arg #0
    push.i.e 3
    mul.i.v
    push.v arg #0
    conv.v.i
    pop.v.v static $sarr$ []
    push.v arg #0
    push.i.e 0
    push.v static $sgrid$ +wr
    push.v arg #0
    conv.v.i
    popaf
    push.v static $n$
    push.v arg #0
    conv.v.i
    push.v static $sarr$ []
    push.i 1000
    mul.i.v
    add.v.v
    push.i.e 0
    push.v static $sgrid$ []
    push.v arg #0
    conv.v.i
    pushaf
    push.i 1000000
    mul.i.v
    add.v.v
    ret.v
)";

std::string StaticScope() {
    return std::string(kStatics) + "== qel_Script_main args=1\n    push.i.e 0\n    conv.i.v\n    pop.v.v local $sum$\n" +
           Loop("calls", "    push.l.v $sum$\n    push.l.v $i$\n    call.i qel_Script_counter 1\n    add.v.v\n"
                         "    pop.v.v local $sum$\n") +
           "    push.l.v $sum$\n    ret.v\n";
}

// global g[i] = 5i (one past the end each time) and global gr[0][i] = i, then the sum of g plus
// 1000 gr[0][9].
std::string GlobalArrays() {
    return "== qel_Script_main args=1\n"
           "    call.i @@NewQELArray@@ 0\n    pop.v.v global $g$\n"
           "    call.i @@NewQELArray@@ 0\n    pop.v.v global $gr$\n"
           "    push.i.e 0\n    conv.i.v\n    pop.v.v local $sum$\n" +
           Loop("fill", "    push.l.v $i$\n    push.i.e 5\n    mul.i.v\n    push.l.v $i$\n    conv.v.i\n"
                        "    pop.v.v global $g$ []\n"
                        "    push.l.v $i$\n    push.i.e 0\n    push.v global $gr$ +wr\n    push.l.v $i$\n"
                        "    conv.v.i\n    popaf\n") +
           Loop("sum", "    push.l.v $sum$\n    push.l.v $i$\n    conv.v.i\n    push.v global $g$ []\n    add.v.v\n"
                       "    pop.v.v local $sum$\n") +
           "    push.l.v $sum$\n    push.i.e 0\n    push.v global $gr$ []\n    push.i.e 9\n    pushaf\n"
           "    push.i 1000\n    mul.i.v\n    add.v.v\n    ret.v\n";
}

// Arrays of arrays written through the grid's value (pushac): global food[1][i] = i, the row made
// by the first store and there for the rest; main gives food[1][9] + 100 length + 1000 food[1][4].
// NOT_ARRAY: the value under the index is a number instead.
std::string Nested(bool notArray) {
    if (notArray)
        return "== qel_Script_main args=1\n    push.i.e 1\n    conv.i.v\n    push.i.e 5\n    conv.i.v\n"
               "    push.i.e 0\n    pushac\n    push.i.e 0\n    popaf\n    push.i.e 0\n    conv.i.v\n    ret.v\n";
    return "== qel_Script_main args=1\n    call.i @@NewQELArray@@ 0\n    pop.v.v global $food$\n" +
           Loop("fill", "    push.l.v $i$\n    push.g.v $food$\n    push.i.e 1\n    pushac\n    push.l.v $i$\n"
                        "    conv.v.i\n    popaf\n") +
           "    push.i.e 1\n    push.v global $food$ []\n    push.i.e 9\n    pushaf\n"
           "    push.v global $food$\n    call.i array_length 1\n    push.i.e 100\n    mul.i.v\n    add.v.v\n"
           "    push.i.e 1\n    push.v global $food$ []\n    push.i.e 4\n    pushaf\n    push.i 1000\n    mul.i.v\n"
           "    add.v.v\n    ret.v\n";
}

// Raw values stored into members of self and into locals, each in the loop: an int and a real
// into self, an int64, a bool and a text into a local and into self, read back with their kinds.
std::string RawStores() {
    return "== qel_Script_main args=1\n" +
           Loop("raw", "    push.i.e 7\n    pop.v.i self $a$\n    push.d 2.5\n    pop.v.d self $b$\n"
                       "    push.l 5000000000\n    pop.v.l local $l$\n    push.b true\n    pop.v.b local $t$\n"
                       "    push.s \"abc\"\n    pop.v.s local $s$\n"
                       "    push.l 6000000000\n    pop.v.l self $sl$\n    push.b true\n    pop.v.b self $st$\n"
                       "    push.s \"abcd\"\n    pop.v.s self $ss$\n") +
           // a + b + l/10^9 + 10 is_bool(t) + 100 len(s) + 10^3 sl/10^9 + 10^4 is_bool(st)
           // + 10^5 len(ss) + 10^6 is_int64(l) + 10^7 is_int64(sl)
           "    push.v self $a$\n    push.v self $b$\n    add.v.v\n"
           "    push.v local $l$\n    push.d 1e9\n    conv.d.v\n    div.v.v\n    add.v.v\n"
           "    push.v local $t$\n    call.i is_bool 1\n    push.i.e 10\n    mul.i.v\n    add.v.v\n"
           "    push.v local $s$\n    call.i string_length 1\n    push.i.e 100\n    mul.i.v\n    add.v.v\n"
           "    push.v self $sl$\n    push.d 1e6\n    conv.d.v\n    div.v.v\n    add.v.v\n"
           "    push.v self $st$\n    call.i is_bool 1\n    push.i 10000\n    mul.i.v\n    add.v.v\n"
           "    push.v self $ss$\n    call.i string_length 1\n    push.i 100000\n    mul.i.v\n    add.v.v\n"
           "    push.v local $l$\n    call.i is_int64 1\n    push.i 1000000\n    mul.i.v\n    add.v.v\n"
           "    push.v self $sl$\n    call.i is_int64 1\n    push.i 10000000\n    mul.i.v\n    add.v.v\n    ret.v\n";
}

// Kinds pushed on the stack: -1 (self) and -2 (other, in a constructor), and -9 with the holder
// below it, a struct or another instance's id: a member, a built-in float field (x) and one whose
// setter does more (speed sets hspeed). main gives m + 10 sm + 100 hp + 10^3 x + 10^4 hspeed
// + 10^5 om.
const char* const kStackKinds = R"(
== qel_Script_Empty args=0 constructor
    exit.i
== qel_Script_Other args=0 constructor
    push.i.e 3
    conv.i.v
    push.i.e -2
    pop.v.v stack $om$
    push.i.e -2
    push.v stack $om$
    push.i.e 3
    add.i.v
    push.i.e -2
    pop.v.v stack $om$
    exit.i
== qel_Script_main args=1
    pushref fn:qel_Script_Empty
    call.i @@NewQELObject@@ 1
    pop.v.v local $s$
    push.b false
    conv.b.v
    call.i instance_copy 1
    pop.v.v local $inst$
    pushref fn:qel_Script_Other
    call.i @@NewQELObject@@ 1
    popz.v
)";

std::string StackKinds() {
    const auto store = [](const std::string& holder, const std::string& name) {
        return "    push.l.v $i$\n" + holder + "    push.i.e -9\n    pop.v.v stack $" + name + "$\n";
    };
    const std::string inst = "    push.l.v $inst$\n";
    return std::string(kStackKinds) +
           Loop("kinds", store("    push.l.v $s$\n", "m") + "    push.l.v $i$\n    push.i.e -1\n    pop.v.v stack $sm$\n" +
                             store(inst, "hp") + store(inst, "x") + store(inst, "speed")) +
           "    push.l.v $s$\n    push.v holder $m$\n"
           "    push.i.e -1\n    push.v stack $sm$\n    push.i.e 10\n    mul.i.v\n    add.v.v\n"
           "    push.l.v $inst$\n    push.i.e -9\n    push.v stack $hp$\n    push.i.e 100\n    mul.i.v\n    add.v.v\n"
           "    push.l.v $inst$\n    push.i.e -9\n    push.v stack $x$\n    push.i 1000\n    mul.i.v\n    add.v.v\n"
           "    push.l.v $inst$\n    push.i.e -9\n    push.v stack $hspeed$\n    push.i 10000\n    mul.i.v\n"
           "    add.v.v\n"
           "    push.v self $om$\n    push.i 100000\n    mul.i.v\n    add.v.v\n    ret.v\n";
}

// A global named by its kind on the stack (-5): gv += i in the loop, read and stored so; then a
// text stored so over the number, and main gives gv's value then the text's length.
const char* const kStackGlobal = R"(
== qel_Script_main args=1
    push.i.e 0
    conv.i.v
    pop.v.v global $gv$
    push.i.e 0
    pop.v.i local $i$
loop:
    push.l.v $i$
    push.i.e 10
    set.i.v lt
    bf done
    push.i.e -5
    push.v stack $gv$
    push.l.v $i$
    add.v.v
    push.i.e -5
    pop.v.v stack $gv$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b loop
done:
    push.i.e -5
    push.v stack $gv$
    push.i.e 100
    mul.i.v
    push.l.v $i$
    call.i string 1
    push.i.e -5
    pop.v.v stack $gv$
    push.i.e -5
    push.v stack $gv$
    call.i string_length 1
    add.v.v
    ret.v
)";

// Elements of arrays held by another instance and by self, named by the kind on the stack (the
// instance's id, -1), stored one past the end and read back in the loop: sum of i + 3i.
std::string StackKindElements() {
    return "== qel_Script_main args=1\n    push.b false\n    conv.b.v\n    call.i instance_copy 1\n"
           "    pop.v.v local $inst$\n    call.i @@NewQELArray@@ 0\n    push.l.v $inst$\n    conv.v.i\n"
           "    pop.v.v stack $arr$\n    call.i @@NewQELArray@@ 0\n    pop.v.v self $sarr$\n"
           "    push.i.e 0\n    conv.i.v\n    pop.v.v local $sum$\n" +
           Loop("elems", "    push.l.v $i$\n    push.l.v $inst$\n    conv.v.i\n    push.l.v $i$\n    conv.v.i\n"
                         "    pop.v.v stack $arr$ []\n"
                         "    push.l.v $i$\n    push.i.e 3\n    mul.i.v\n    push.i.e -1\n    push.l.v $i$\n"
                         "    conv.v.i\n    pop.v.v stack $sarr$ []\n"
                         "    push.l.v $sum$\n    push.l.v $inst$\n    conv.v.i\n    push.l.v $i$\n    conv.v.i\n"
                         "    push.v stack $arr$ []\n    add.v.v\n    push.i.e -1\n    push.l.v $i$\n    conv.v.i\n"
                         "    push.v stack $sarr$ []\n    add.v.v\n    pop.v.v local $sum$\n") +
           "    push.l.v $sum$\n    ret.v\n";
}

// argument0 named as a built-in, stored into in the loop and read back.
std::string BuiltinArgument() {
    return "== qel_Script_twice args=1\n" +
           Loop("args", "    push.v builtin $argument0$\n    push.i.e 2\n    mul.i.v\n    pop.v.v builtin $argument0$\n") +
           "    push.v arg #0\n    ret.v\n"
           "== qel_Script_main args=1\n    push.i.e 3\n    conv.i.v\n    call.i qel_Script_twice 1\n    ret.v\n";
}

// Under copy-on-write (main claims its arrays as 1, poke as 2): poke's stores into the array that
// main's local a shares with global g, and into the one b shares with other's member arr (main's
// instance), copy them, leaving a and b as they were. main gives a[0] + 10 g[0] + 100 b[0] + 1000 arr[0].
const char* const kCopyOnWrite = R"(
== qel_Script_poke args=0 constructor
    push.i 2
    conv.i.v
    call.i @@array_set_owner@@ 1
    popz.v
    push.i.e 5
    conv.i.v
    push.i.e 0
    pop.v.v global $g$ []
    push.i.e 7
    conv.i.v
    push.i.e 0
    pop.v.v other $arr$ []
    push.i.e 6
    conv.i.v
    push.i.e 0
    pop.v.v global $g$ []
    push.i.e 8
    conv.i.v
    push.i.e 0
    pop.v.v other $arr$ []
    exit.i
== qel_Script_main args=1
    push.i 1
    conv.i.v
    call.i @@array_set_owner@@ 1
    popz.v
    call.i @@NewQELArray@@ 0
    pop.v.v local $a$
    push.i.e 1
    conv.i.v
    push.i.e 0
    pop.v.v local $a$ []
    push.l.v $a$
    pop.v.v global $g$
    call.i @@NewQELArray@@ 0
    pop.v.v local $b$
    push.i.e 2
    conv.i.v
    push.i.e 0
    pop.v.v local $b$ []
    push.l.v $b$
    pop.v.v self $arr$
    pushref fn:qel_Script_poke
    call.i @@NewQELObject@@ 1
    popz.v
    push.i.e 0
    push.v local $a$ []
    push.i.e 0
    push.v global $g$ []
    push.i.e 10
    mul.i.v
    add.v.v
    push.i.e 0
    push.v local $b$ []
    push.i.e 100
    mul.i.v
    add.v.v
    push.i.e 0
    push.v self $arr$ []
    push.i 1000
    mul.i.v
    add.v.v
    ret.v
)";

// An object index naming the game's instance and two copies of it: the store reaches all three.
const char* const kObjectIndex = R"(
== qel_Script_main args=1
    push.b false
    conv.b.v
    call.i instance_copy 1
    pop.v.v local $p$
    push.b false
    conv.b.v
    call.i instance_copy 1
    pop.v.v local $q$
    push.i.e 4
    conv.i.v
    pop.v.v 0 $v$
    push.i.e 5
    conv.i.v
    pop.v.v 0 $v$
    push.v self $v$
    push.l.v $p$
    push.i.e -9
    push.v stack $v$
    add.v.v
    push.l.v $q$
    push.i.e -9
    push.v stack $v$
    add.v.v
    ret.v
)";

// STORE (with the value below it) once the member m holds a number, in the loop, through the kind
// -9 over the instance in inst: the instance is destroyed before the loop.
std::string DestroyedInstance() {
    return "== qel_Script_main args=1\n    push.b false\n    conv.b.v\n    call.i instance_copy 1\n"
           "    pop.v.v local $inst$\n"
           "    push.i.e 1\n    conv.i.v\n    push.l.v $inst$\n    push.i.e -9\n    pop.v.v stack $m$\n"
           "    push.l.v $inst$\n    call.i instance_destroy 1\n    popz.v\n" +
           Loop("store", "    push.l.v $i$\n    push.l.v $inst$\n    push.i.e -9\n    pop.v.v stack $m$\n") +
           "    push.i.e 0\n    conv.i.v\n    ret.v\n";
}

// A store into a read-only built-in of self, and of other in a constructor, in the loop.
std::string ReadOnly(const std::string& scope) {
    const std::string store = Loop("store", "    push.l.v $i$\n    pop.v.v " + scope + " $id$\n");
    if (scope == "self") return "== qel_Script_main args=1\n" + store + "    push.i.e 0\n    conv.i.v\n    ret.v\n";
    return "== qel_Script_Rec args=0 constructor\n" + store + "    exit.i\n== qel_Script_main args=1\n"
           "    pushref fn:qel_Script_Rec\n    call.i @@NewQELObject@@ 1\n    popz.v\n    push.i.e 0\n"
           "    conv.i.v\n    ret.v\n";
}

// Elements past the end: a read of other's arr[10] (ten long), a store into static sarr[-1], and a
// store three past the end of global g, which grows it (main gives its length and g[12]).
std::string PastTheEnd(const std::string& which) {
    if (which == "other read")
        return OtherScope().substr(0, OtherScope().find("    push.l.v $s$\n    pop.v.v other $osum$")) +
               "    push.i.e 10\n    push.v other $arr$ []\n    popz.v\n    exit.i\n"
               "== qel_Script_main args=1\n    pushref fn:qel_Script_Rec\n    call.i @@NewQELObject@@ 1\n"
               "    popz.v\n    push.i.e 0\n    conv.i.v\n    ret.v\n";
    if (which == "static store")
        return std::string(kStatics) + "== qel_Script_neg args=0\n    isstaticok\n    bt ok\n"
               "    call.i @@NewQELArray@@ 0\n    pop.v.v static $sarr$\n    setstatic\nok:\n" +
               Loop("st", "    push.l.v $i$\n    push.l.v $i$\n    push.i.e 9\n    sub.i.v\n    conv.v.i\n"
                          "    pop.v.v static $sarr$ []\n") +
               "    push.i.e 0\n    conv.i.v\n    ret.v\n== qel_Script_main args=1\n    call.i qel_Script_neg 0\n    ret.v\n";
    return GlobalArrays().substr(0, GlobalArrays().find("    push.l.v $sum$\n    push.i.e 0")) +
           "    push.i.e 4\n    conv.i.v\n    push.i.e 12\n    pop.v.v global $g$ []\n"
           "    push.v global $g$\n    call.i array_length 1\n    push.i.e 12\n    push.v global $g$ []\n"
           "    push.i.e 100\n    mul.i.v\n    add.v.v\n    ret.v\n";
}

struct Case {
    const char* name;
    std::string program;
    uint64_t options;
    std::string expected;  // the result, or "!" and a part of the error it reports
};

TEST(ScopeFormsGameTest, EveryScopeReadsAndStoresAsTheGeneralPathDoes) {
    const Case cases[] = {
        {"other: member, elements, row, built-in", OtherScope(), 0, "909091845"},
        {"statics: member, elements, row", StaticScope(), 0, "45135165"},
        {"global arrays: elements and row", GlobalArrays(), 0, "9225"},
        {"raw values into self and locals", RawStores(), 0, "11416324.50"},
        {"kinds on the stack: self, other, holders", StackKinds(), 0, "699999"},
        {"argument0 named as a built-in", BuiltinArgument(), 0, "3072"},
        {"a global named by its kind on the stack", kStackGlobal, 0, "4502"},
        {"elements through an instance's id and self on the stack", StackKindElements(), 0, "180"},
        {"copy-on-write of a shared global's and other's array", kCopyOnWrite, OPTION_ARRAY_COPY_ON_WRITE, "8261"},
        {"object index naming three instances", kObjectIndex, 0, "15"},
        {"store into a destroyed instance", DestroyedInstance(), 0, "!Variable set failed m - read only variable?"},
        {"read-only built-in of self", ReadOnly("self"), 0, "!unable to set built in variable id"},
        {"read-only built-in of other", ReadOnly("other"), 0, "!unable to set built in variable id"},
        {"element read past the end of other's array", PastTheEnd("other read"), 0, "!Variable Index [10] out of range [10]"},
        {"negative index into a static array", PastTheEnd("static store"), 0, "!Variable Index [-9] out of range [0]"},
        {"global array grown past its end", PastTheEnd("global grown"), 0, "413"},
        {"arrays of arrays through the grid's value", Nested(false), 0, "4209"},
        {"a number taken for a grid", Nested(true), 0, "!variable is not an array"},
    };
    for (const Case& c : cases) {
        const std::string said = mbtest::PlayForResult(mbtest::BuildAsmGame("scopes", c.program, 10, c.options));
        if (c.expected[0] == '!')
            EXPECT_NE(said.find(c.expected.substr(1)), std::string::npos) << c.name << ": " << said;
        else
            EXPECT_EQ(said, c.expected) << c.name;
    }
}

}  // namespace
