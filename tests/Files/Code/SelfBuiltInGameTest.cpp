// The instance's built-in variables (x, speed, image_speed...) and its members, read and written
// by the code of its own event in a whole game: a float field keeps the value in single
// precision, a setter's other work is done (the box, speed and direction follow), a read-only
// built-in refuses the write with its error, a member named like a global built-in stays the
// instance's own, and a raw number popped into self lands as a real. Each program runs as
// preparation makes it and again with a "b" wedged in at every "|", which keeps the
// instructions apart.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "VMSplitFixture.h"
#include "support/AsmGame.h"
#include "support/GameRun.h"

namespace {

struct Case {
    const char* name;
    const char* body;  // main's code, ending in ret.v
    std::string expected;
};

std::string Program(const char* body) { return std::string("== qel_Script_main args=1\n") + body; }

// What a float field gives back for v: the nearest single-precision value, as a real.
double AsStored(double v) { return static_cast<double>(static_cast<float>(v)); }

TEST(SelfBuiltInGameTest, BuiltInsAndMembersOfSelfGiveWhatTheirGettersAndSettersGive) {
    const std::vector<Case> cases = {
        {"plain fields", R"(
    push.d 2.5
    conv.d.v
    pop.v.v self $xprevious$
|    push.d 0.25
    conv.d.v
    pop.v.v self $image_speed$
|    push.v self $xprevious$
    push.v self $image_speed$
|    add.v.v
    push.i.e 4
    mul.i.v
    ret.v
)",
         "11"},
        {"single precision", R"(
    push.d 0.1
    conv.d.v
    pop.v.v self $x$
|    push.v self $x$
    push.d 1000000000.0
    mul.d.v
    call.i floor 1
    ret.v
)",
         std::to_string(static_cast<int64_t>(std::floor(AsStored(0.1) * 1e9)))},
        {"speed and direction follow hspeed and vspeed", R"(
    push.d 3.0
    conv.d.v
    pop.v.v self $hspeed$
|    push.i.e -4
    conv.i.v
    pop.v.v self $vspeed$
|    push.v self $speed$
    push.i 100000
    mul.i.v
    push.v self $direction$
    push.i.e 100
    mul.i.v
    call.i floor 1
    add.v.v
    ret.v
)",
         "505313"},  // speed 5, direction 53.13 degrees (up and to the right)
        {"a moved position marks the box", R"(
    push.v self $bbox_left$
    popz.v
|    push.i.e 7
    conv.i.v
    pop.v.v self $x$
|    push.i.e 9
    pop.v.i self $y$
|    push.v self $bbox_left$
    push.i.e 100
    mul.i.v
    push.v self $bbox_top$
    add.v.v
    ret.v
)",
         "709"},
        {"raw numbers into built-ins", R"(
    push.i.e 40
    pop.v.i self $y$
|    push.d 0.75
    pop.v.d self $image_speed$
|    push.i.e 3
    pop.v.i self $speed$
|    push.v self $y$
    push.v self $image_speed$
    add.v.v
    push.v self $speed$
    add.v.v
    push.i.e 4
    mul.i.v
    ret.v
)",
         "175"},
        {"raw numbers into members", R"(
    push.i.e 5
    pop.v.i self $timer$
|    push.i.e 6
    pop.v.i self $timer$
|    push.s "text"
    conv.s.v
    pop.v.v self $label$
|    push.d 1.5
    pop.v.d self $label$
|    push.v self $timer$
    push.v self $label$
|    add.v.v
    push.d 2.5
    pop.v.d self $timer$
|    push.v self $timer$
    add.v.v
    push.i.e 2
    mul.i.v
    ret.v
)",
         "20"},
        {"a member named like a global built-in", R"(
    push.i.e 7
    conv.i.v
    pop.v.v self $score$
|    push.v self $score$
    push.i.e 2
    mul.i.v
    pop.v.v self $score$
|    push.i.e 3
    pop.v.i self $lives$
|    push.v self $score$
    push.i.e 100
    mul.i.v
    push.v self $lives$
    add.v.v
    push.v builtin $score$
    add.v.v
    ret.v
)",
         "1403"},
    };
    for (const Case& c : cases) {
        for (const bool apart : {false, true}) {
            const std::string text = mbtest::Split(Program(c.body), apart);
            EXPECT_EQ(mbtest::PlayForResult(mbtest::BuildAsmGame("self_builtins", text, 1)), c.expected)
                << c.name << (apart ? " (apart)" : "");
        }
    }
}

TEST(SelfBuiltInGameTest, AWriteOfAReadOnlyBuiltInIsRefused) {
    const std::vector<std::pair<const char*, const char*>> stores = {
        {"push.i.e 1\n    conv.i.v\n    pop.v.v self $bbox_left$", "bbox_left"},
        {"push.i.e 1\n    pop.v.i self $bbox_top$", "bbox_top"},
        {"push.d 1.0\n    pop.v.d self $image_number$", "image_number"},
    };
    for (const auto& [store, name] : stores) {
        const std::string text = Program((std::string("    ") + store + "\n    push.i.e 0\n    conv.i.v\n    ret.v\n").c_str());
        const std::string said = mbtest::PlayForResult(mbtest::BuildAsmGame("self_builtins", text, 1));
        EXPECT_NE(said.find(std::string("unable to set built in variable ") + name), std::string::npos) << said;
    }
}

}  // namespace
