// A switch whose cases mix texts and a number, in a whole game loaded from its file: every kind of
// subject must take the case that the instructions one by one take (each program also runs with
// a "b" wedged in at every "|"), in the first round, where the constants' records are made, and
// in the rounds after it.
#include <gtest/gtest.h>

#include <string>

#include "VMSplitFixture.h"
#include "support/AsmGame.h"
#include "support/GameRun.h"

namespace {

// main(n): n rounds of a switch over the value SUBJECT leaves, each adding the number of the case
// taken (100 for the default). The cases: "idle", "walk", the number 3, "", "7", and last a case
// compared for inequality with "run", which is no equality case: any value but "run" that gets
// there takes it.
std::string Program(const std::string& subject) {
    std::string s = "== qel_Script_main args=1\npush.v builtin $argument0$\npop.v.v local $n$\n"
                    "push.i.e 0\npop.v.i local $sum$\npush.i.e 0\npop.v.i local $k$\n"
                    "round:\npush.l.v $k$\npush.l.v $n$\nset.v.v lt\nbf done\n" + subject;
    const char* const cases[] = {"push.s \"idle\"\n|set.s.v eq", "push.s \"walk\"\n|set.s.v eq",
                                 "push.i.e 3\n|set.i.v eq",       "push.s \"\"\n|set.s.v eq",
                                 "push.s \"7\"\n|set.s.v eq",     "push.s \"run\"\n|set.s.v ne"};
    for (int i = 0; i < 6; ++i) s += "dup.v 0\n|" + std::string(cases[i]) + "\n|bt case" + std::to_string(i + 1) + "\n";
    s += "popz.v\npush.l.v $sum$\npush.i.e 100\nb add\n";
    for (int i = 1; i <= 6; ++i)
        s += "case" + std::to_string(i) + ":\npopz.v\npush.l.v $sum$\npush.i.e " + std::to_string(i) + "\nb add\n";
    return s + "add:\nadd.i.v\npop.v.v local $sum$\npush.l.v $k$\npush.i.e 1\nadd.i.v\npop.v.v local $k$\nb round\n"
               "done:\npush.l.v $sum$\nret.v\n";
}

// A text joined at run time from two constants: a record of its own.
std::string Joined(const std::string& a, const std::string& b) {
    return "push.s \"" + a + "\"\nconv.s.v\npush.s \"" + b + "\"\nconv.s.v\nadd.v.v\n";
}

std::string Played(const std::string& subject, int64_t rounds, bool apart) {
    return mbtest::PlayForResult(mbtest::BuildAsmGame("switch", mbtest::Split(Program(subject), apart), rounds));
}

TEST(StringSwitchGameTest, EveryKindOfSubjectTakesTheCaseOfTheInstructionsOneByOne) {
    const struct {
        const char* what;
        std::string subject;
        int taken;
    } cases[] = {
        {"the constant's own record", "push.s \"idle\"\nconv.s.v\n", 1},
        {"an equal text made at run time", Joined("wa", "lk"), 2},
        {"a longer text with the case's first bytes", Joined("walk", "s"), 6},
        {"a shorter one", Joined("wa", "l"), 6},
        {"an empty text", Joined("", ""), 4},
        {"the empty constant", "push.s \"\"\nconv.s.v\n", 4},
        {"a text that reads as the numeric case", "push.i.e 3\nconv.i.v\ncall.i string 1\n", 3},
        {"a number against the text case that reads as it", "push.d 7\nconv.d.v\n", 5},
        {"an int64 against the numeric case", "push.l 3\nconv.l.v\n", 3},
        {"an int64 against the text case", "push.l 7\nconv.l.v\n", 5},
        {"a number no equality case holds", "push.d 3.5\nconv.d.v\n", 6},
        {"undefined", "push.v builtin $undefined$\n", 6},
        {"a struct", "call.i @@NewObject@@ 0\n", 6},
        {"the text the inequality case excludes: the default", Joined("r", "un"), 100},
    };
    for (const auto& c : cases) {
        for (const bool apart : {false, true}) {
            EXPECT_EQ(Played(c.subject, 2, apart), std::to_string(2 * c.taken)) << c.what << (apart ? " (apart)" : " (fused)");
        }
    }
}

// Long enough for the count of branches to come round several times: the case that is due runs
// the instructions one by one, which hand the branch to its handler, and the run goes on the same.
TEST(StringSwitchGameTest, ARunOfCasesCountsItsBranchesAsTheInstructionsDo) {
    for (const bool apart : {false, true}) EXPECT_EQ(Played(Joined("wa", "lk"), 3000, apart), "6000") << apart;
}

}  // namespace
