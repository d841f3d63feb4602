// Constructors that store numbers, strings, arrays and structs into self, in a whole game loaded
// from its file: the members read back are the values given, a member overwritten lets its old
// string go, and the structs a member holds live as long as their holder, also when every safe
// point collects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/AsmGame.h"
#include "support/GameRun.h"
#include "Files/Code/Code_GC.h"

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

std::string Play(const std::vector<uint8_t>& image) {
    const mbtest::GameRunResult r = mbtest::RunGame(image, mbtest::GameRunOptions().Frames(1).NoWindow());
    const std::vector<std::string> said = r.DebugMessages("> result ");
    if (!r.dialogs.empty()) return "error: " + r.dialogs[0];
    if (r.exitCode != 0 || said.size() != 1) return "no result, exit code " + std::to_string(r.exitCode);
    return said[0].substr(std::string("> result ").size());
}

TEST(MemberStoreGameTest, ConstructorsKeepEveryKindOfValueTheyAreGiven) {
    constexpr int64_t kCount = 300;
    // For each i: n, a[2], inner.v and t are i; s and second(0, s) are as long as i's digits.
    int64_t expected = 0;
    for (int64_t i = 0; i < kCount; ++i) expected += 4 * i + 2 * static_cast<int64_t>(std::to_string(i).size());
    const std::vector<uint8_t> image = mbtest::BuildAsmGame("boxes", kBoxes, kCount);
    EXPECT_EQ(Play(image), std::to_string(expected));
    GC_SetCollectAtEverySafePoint(true);
    const std::string stressed = Play(image);
    GC_SetCollectAtEverySafePoint(false);
    EXPECT_EQ(stressed, std::to_string(expected));
}

}  // namespace
