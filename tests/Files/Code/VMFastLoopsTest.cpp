// Counting loops, operator results stored into locals and array elements indexed by a local:
// sequences that preparation runs as one. Each program is also run with a "b" to the next
// instruction wedged into the sequence, which keeps it from being fused: both runs must agree,
// in results, kinds, errors and branch counts.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VMSplitFixture.h"
#include "support/Assembler.h"
#include "support/RuntimeNames.h"
#include "support/StringTable.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Runner/Run_Settings.h"
#include "Platform/MemoryManager.h"

namespace {

using mbtest::Outcome;
using mbtest::Split;
using mbtest::VMSplitFixture;

class VMFastLoopsTest : public VMSplitFixture {};

TEST_F(VMFastLoopsTest, OperatorResultsStoredIntoALocal) {
    // a = 7, b = 2 as reals; the result goes into c, which is fresh, a real, a string, or a itself.
    const std::string init = "push.d 7\npop.v.d local $a$\npush.d 2\npop.v.d local $b$\n";
    const std::string readC = "push.l.v $c$\nret.v";
    struct Case {
        std::string body;
        uint32_t kind;
        double value;
    } cases[] = {
        {"push.l.v $a$\npush.l.v $b$\nadd.v.v\n|pop.v.v local $c$\n", VALUE_REAL, 9},
        {"push.l.v $a$\npush.l.v $b$\nsub.v.v\n|pop.v.v local $c$\n", VALUE_REAL, 5},
        {"push.l.v $a$\npush.l.v $b$\nmul.v.v\n|pop.v.v local $c$\n", VALUE_REAL, 14},
        {"push.d 1\npop.v.d local $c$\npush.l.v $a$\npush.l.v $b$\nsub.v.v\n|pop.v.v local $c$\n", VALUE_REAL, 5},
        {"push.s \"t\"\npop.v.s local $c$\npush.l.v $b$\npush.l.v $a$\nsub.v.v\n|pop.v.v local $c$\n", VALUE_REAL, -5},
        // the store names an operand (b = a - b, a = b * a); an array held by c is let go
        {"push.l.v $a$\npush.l.v $b$\nsub.v.v\n|pop.v.v local $b$\npush.l.v $b$\npop.v.v local $c$\n", VALUE_REAL, 5},
        {"push.l.v $b$\npush.l.v $a$\nmul.v.v\n|pop.v.v local $a$\npush.l.v $a$\npop.v.v local $c$\n", VALUE_REAL, 14},
        {"push.d 1\npush.i 0\npop.v.d local $c$ []\npush.l.v $a$\npush.l.v $b$\nadd.v.v\n|pop.v.v local $c$\n", VALUE_REAL, 9},
        // a constant over the value on top: push.d, push.i, an immediate; each operator
        {"push.l.v $a$\npush.l.v $b$\nadd.v.v\npush.d 0.5\nmul.d.v\n|pop.v.v local $c$\n", VALUE_REAL, 4.5},
        {"push.l.v $a$\npush.l.v $b$\nadd.v.v\npush.i 4\nsub.i.v\n|pop.v.v local $c$\n", VALUE_REAL, 5},
        {"push.l.v $a$\npush.l.v $b$\nadd.v.v\npush.e -3\nadd.i.v\n|pop.v.v local $c$\n", VALUE_REAL, 6},
        {"push.l.v $a$\npush.l.v $b$\nadd.v.v\npush.i.e 3\nmul.i.v\n|pop.v.v local $c$\n", VALUE_REAL, 27},
        {"push.s \"t\"\npop.v.s local $c$\npush.l.v $a$\npush.l.v $b$\nmul.v.v\npush.d 1\nsub.d.v\n|pop.v.v local $c$\n",
         VALUE_REAL, 13},
        // other kinds of numbers take the instructions' own ways: an int64 stays one
        {"push.l 5\nconv.l.v\npush.l.v $b$\nmul.v.v\n|pop.v.v local $c$\n", VALUE_REAL, 10},
        {"push.l 5\nconv.l.v\npush.i 2\nmul.i.v\n|pop.v.v local $c$\n", VALUE_INT64, 10},
        {"push.b true\nconv.b.v\npush.l.v $a$\nadd.v.v\n|pop.v.v local $c$\n", VALUE_REAL, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const Outcome out = RunBoth(init + c.body + readC);
        EXPECT_EQ(out.error, "");
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.value, c.value);
    }
    // Strings concatenate through the operator's handler, and the local takes the new string.
    const Outcome text = RunBoth("push.s \"x\"\nconv.s.v\npush.s \"y\"\nconv.s.v\nadd.v.v\n|pop.v.v local $c$\n" + readC);
    EXPECT_EQ(text.kind, static_cast<uint32_t>(VALUE_STRING));
    EXPECT_EQ(text.error, "xy");
    // An operand the operator cannot take fails in the operator, fused or not.
    const Outcome bad = RunBoth("push.d 1\npush.i 2\npop.v.d local $arr$ []\npush.l.v $arr$\npush.d 1\n"
                                "add.d.v\n|pop.v.v local $c$\n" + readC);
    EXPECT_NE(bad.error, "");
}

TEST_F(VMFastLoopsTest, AnyOperandThatIsNotARealTakesTheOperatorsOwnWay) {
    // a = 7 and b = 2 are reals, n = 5 an int64: whichever place n takes among two or three
    // operands, the forms that test the operands' kinds together must see it.
    const std::string init = "push.d 7\npop.v.d local $a$\npush.d 2\npop.v.d local $b$\n"
                             "push.l 5\nconv.l.v\npop.v.v local $n$\n";
    const std::string readC = "push.l.v $c$\nret.v";
    // c = 1 when L < R holds, else 0, through set.v.v on the stack or on two locals.
    auto less = [](const char* l, const char* r) {
        return std::string("push.d 0\npop.v.d local $c$\npush.l.v ") + l + "\n|push.l.v " + r +
               "\n|set.v.v lt\nbf no\npush.d 1\npop.v.d local $c$\nno:\n";
    };
    struct Case {
        std::string body;
        double value;
    } cases[] = {
        {"push.l.v $n$\npush.l.v $a$\n|add.v.v\npop.v.v local $c$\n", 12},
        {"push.l.v $a$\npush.l.v $n$\n|sub.v.v\npop.v.v local $c$\n", 2},
        {"push.l.v $n$\npush.l.v $a$\n|sub.v.v\n|pop.v.v local $c$\n", -2},
        {"push.l.v $a$\npush.l.v $n$\n|mul.v.v\n|pop.v.v local $c$\n", 35},
        {less("$n$", "$a$"), 1},
        {less("$a$", "$n$"), 0},
        {less("$b$", "$n$"), 1},
        // c = x + y * z with n as each of the three
        {"push.l.v $n$\npush.l.v $a$\npush.l.v $b$\n|mul.v.v\n|add.v.v\n|pop.v.v local $c$\n", 19},
        {"push.l.v $a$\npush.l.v $n$\npush.l.v $b$\n|mul.v.v\n|add.v.v\n|pop.v.v local $c$\n", 17},
        {"push.l.v $a$\npush.l.v $b$\npush.l.v $n$\n|mul.v.v\n|add.v.v\n|pop.v.v local $c$\n", 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const Outcome out = RunBoth(init + c.body + readC);
        EXPECT_EQ(out.error, "");
        EXPECT_EQ(out.value, c.value);
    }
}

TEST_F(VMFastLoopsTest, ChainsOfConstantOperatorsOnALocal) {
    // j = 7 (a real, or an int64 in the last cases); a = 100; s holds a string.
    const std::string init = "push.d 7\npop.v.d local $j$\npush.d 100\npop.v.d local $a$\n"
                             "push.s \"t\"\npop.v.s local $s$\n";
    const std::string int64J = "push.l 7\nconv.l.v\npop.v.v local $j$\n";
    struct Case {
        std::string body;  // leaves the result in a
        uint32_t kind;
        double value;
    } cases[] = {
        // a = a op ((j * 3) & 255) and the like: the second operator's result goes into the op.v.v
        {"push.l.v $a$\npush.l.v $j$\npush.i 3\nmul.i.v\n|push.i 255\nand.i.v\n|add.v.v\npop.v.v local $a$\n",
         VALUE_REAL, 121},
        {"push.l.v $a$\npush.l.v $j$\npush.e 2\nmul.i.v\n|push.d 0.5\nadd.d.v\n|sub.v.v\npop.v.v local $a$\n",
         VALUE_REAL, 85.5},
        {"push.l.v $a$\npush.l.v $j$\npush.d 1\nsub.d.v\n|push.i.e 4\nxor.i.v\n|mul.v.v\npop.v.v local $a$\n",
         VALUE_REAL, 200},
        {"push.l.v $a$\npush.l.v $j$\npush.i 1\nadd.i.v\n|push.e 3\nor.i.v\n|add.v.v\npop.v.v local $s$\n"
         "push.l.v $s$\npop.v.v local $a$\n",
         VALUE_REAL, 111},
        // the second result pushed for something else
        {"push.l.v $j$\npush.d 2\nmul.d.v\n|push.d 1\nsub.d.v\n|conv.v.i\nconv.i.v\npop.v.v local $a$\n", VALUE_REAL,
         13},
        // ... or for an instruction with no form of its own, which its handler runs
        {"push.l.v $j$\npush.d 2\nmul.d.v\n|push.e 1\nadd.i.v\n|conv.v.l\nconv.l.v\npop.v.v local $a$\n",
         VALUE_INT64, 15},
        // the second with its store: a real, a fresh local, a string replaced
        {"push.l.v $j$\npush.d 1.5\nmul.d.v\n|push.d 0.5\nadd.d.v\npop.v.v local $a$\n", VALUE_REAL, 11},
        {"push.l.v $j$\npush.i 2\nsub.i.v\n|push.e 3\nmul.i.v\npop.v.v local $new$\npush.l.v $new$\n"
         "pop.v.v local $a$\n",
         VALUE_REAL, 15},
        {"push.l.v $j$\npush.i 2\nsub.i.v\n|push.e 3\nmul.i.v\npop.v.v local $s$\npush.l.v $s$\npop.v.v local $a$\n",
         VALUE_REAL, 15},
        // a mod first: into its store, on into another constant, by a negative divisor, of a fraction
        {"push.l.v $j$\npush.e 4\n|mod.i.v\npop.v.v local $a$\n", VALUE_REAL, 3},
        {"push.l.v $j$\npush.i 4\n|mod.i.v\npush.e 1\nadd.i.v\npop.v.v local $a$\n", VALUE_REAL, 4},
        {"push.l.v $j$\npush.e -4\n|mod.i.v\npop.v.v local $a$\n", VALUE_REAL, 3},
        {"push.d -7.5\npop.v.d local $j$\npush.l.v $j$\npush.i 2\n|mod.i.v\npop.v.v local $a$\n", VALUE_REAL, -1.5},
        // an int64 local or value on top: the instructions' own ways
        {int64J + "push.l.v $j$\npush.i 3\nmul.i.v\n|push.i 255\nand.i.v\n|pop.v.v local $a$\n", VALUE_INT64, 21},
        {int64J + "push.l.v $j$\npush.e 4\n|mod.i.v\npop.v.v local $a$\n", VALUE_INT64, 3},
        {"push.l 5\nconv.l.v\npop.v.v local $a$\npush.l.v $a$\npush.l.v $j$\npush.i 3\nmul.i.v\n|push.i 255\n"
         "and.i.v\n|add.v.v\npop.v.v local $a$\n",
         VALUE_REAL, 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const Outcome out = RunBoth(init + c.body + "push.l.v $a$\nret.v");
        EXPECT_EQ(out.error, "");
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.value, c.value);
    }
    // A zero divisor is reported as the mod's own form reports it.
    EXPECT_NE(RunBoth(init + "push.l.v $j$\npush.e 0\n|mod.i.v\npop.v.v local $a$\npush.l.v $a$\nret.v").error, "");
}

TEST_F(VMFastLoopsTest, ElementsIndexedByALocal) {
    // a = [0, 10, 20] (made by a store past the end); i holds the index as a real.
    const std::string make =
        "push.d 20\npush.i 2\npop.v.d local $a$ []\npush.d 10\npush.i 1\npop.v.d local $a$ []\n";
    auto read = [&](const std::string& index) {
        return RunBoth(make + index + "pop.v.v local $i$\npush.l.v $i$\nconv.v.i\n|push.v local $a$ []\nret.v");
    };
    auto write = [&](const std::string& index, const std::string& value, const std::string& at) {
        return RunBoth(make + index + "pop.v.v local $i$\n" + value + "push.l.v $i$\nconv.v.i\n|pop.v.v local $a$ []\n" +
                       "push.i " + at + "\npush.v local $a$ []\nret.v");
    };
    struct Case {
        const char* index;  // pushes the index variable
        uint32_t kind;
        double value;
        const char* error;  // part of the error raised, "" for none, null: only the agreement
    } reads[] = {
        {"push.d 1\nconv.d.v\n", VALUE_REAL, 10, ""},
        {"push.d 2.75\nconv.d.v\n", VALUE_REAL, 20, ""},   // truncated toward zero
        {"push.d -0.5\nconv.d.v\n", VALUE_REAL, 0, ""},    // -0 is 0
        {"push.l 2\nconv.l.v\n", VALUE_REAL, 20, ""},      // an int64 index
        {"push.d 3\nconv.d.v\n", VALUE_UNDEFINED, 0, "out of range"},
        {"push.d -1\nconv.d.v\n", VALUE_UNDEFINED, 0, "out of range"},
        {"push.d 0\npush.d 0\ndiv.d.d\nconv.d.v\n", VALUE_UNDEFINED, 0, nullptr},  // NaN
    };
    for (const Case& c : reads) {
        SCOPED_TRACE(std::string("read ") + c.index);
        const Outcome out = read(c.index);
        if (c.error == nullptr) continue;
        EXPECT_NE(out.error.find(c.error), std::string::npos) << out.error;
        if (*c.error != 0) continue;
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.value, c.value);
    }
    // Written in place, past the end (the array grows), a string value, an int64 index.
    EXPECT_EQ(write("push.d 1.5\nconv.d.v\n", "push.d 5\nconv.d.v\n", "1").value, 5.0);
    EXPECT_EQ(write("push.d 6\nconv.d.v\n", "push.d 5\nconv.d.v\n", "6").value, 5.0);
    EXPECT_EQ(write("push.d 2\nconv.d.v\n", "push.s \"s\"\nconv.s.v\n", "2").kind, static_cast<uint32_t>(VALUE_STRING));
    EXPECT_EQ(write("push.l 0\nconv.l.v\n", "push.d 4\nconv.d.v\n", "0").value, 4.0);
    EXPECT_NE(write("push.d -2\nconv.d.v\n", "push.d 4\nconv.d.v\n", "0").error, "");
    // A local that is no array: the element instruction reports it, fused or not.
    EXPECT_NE(RunBoth("push.d 1\npop.v.d local $n$\npush.d 0\npop.v.d local $i$\npush.l.v $i$\nconv.v.i\n|"
                      "push.v local $n$ []\nret.v")
                  .error,
              "");
    // s = s op a[i]: the element as the right operand, the result into s.
    struct Update {
        const char* s;      // pushes the value s starts with
        const char* index;  // pushes the index variable
        const char* op;
        uint32_t kind;
        double value;
        bool fails;
    } updates[] = {
        {"push.d 5\nconv.d.v\n", "push.d 1\nconv.d.v\n", "add.v.v", VALUE_REAL, 15, false},
        {"push.d 5\nconv.d.v\n", "push.d 2\nconv.d.v\n", "sub.v.v", VALUE_REAL, -15, false},
        {"push.d 5\nconv.d.v\n", "push.d 2.5\nconv.d.v\n", "mul.v.v", VALUE_REAL, 100, false},
        {"push.l 5\nconv.l.v\n", "push.d 1\nconv.d.v\n", "add.v.v", VALUE_REAL, 15, false},
        {"push.d 5\nconv.d.v\n", "push.d 4\nconv.d.v\n", "add.v.v", VALUE_UNDEFINED, 0, true},
        {"push.d 5\nconv.d.v\n", "push.d 0\nconv.d.v\n", "add.v.v", VALUE_REAL, 5, false},
    };
    for (const Update& u : updates) {
        SCOPED_TRACE(std::string(u.s) + u.index + u.op);
        const Outcome out = RunBoth(make + "push.d 0\nconv.d.v\npush.i 0\npop.v.v local $a$ []\n" + u.index +
                                    "pop.v.v local $i$\n" + u.s + "pop.v.v local $s$\npush.l.v $s$\npush.l.v $i$\n"
                                    "conv.v.i\npush.v local $a$ []\n|" + u.op + "\n|pop.v.v local $s$\npush.l.v $s$\nret.v");
        EXPECT_EQ(out.error.empty(), !u.fails) << out.error;
        if (u.fails) continue;
        EXPECT_EQ(out.kind, u.kind);
        EXPECT_EQ(out.value, u.value);
    }
    // An element holding a string concatenates through the handler.
    const Outcome joined = RunBoth(make + "push.s \"b\"\nconv.s.v\npush.i 1\npop.v.v local $a$ []\npush.d 1\n"
                                          "pop.v.d local $i$\npush.s \"a\"\npop.v.s local $s$\npush.l.v $s$\n"
                                          "push.l.v $i$\nconv.v.i\npush.v local $a$ []\n|add.v.v\n|pop.v.v local $s$\n"
                                          "push.l.v $s$\nret.v");
    EXPECT_EQ(joined.error, "ab");
    // a[i] = v from a local: a number, a string (the handler's), a local never set (an error).
    auto assign = [&](const std::string& v) {
        return RunBoth(make + v + "push.d 1\npop.v.d local $i$\npush.l.v $v$\n|push.l.v $i$\nconv.v.i\n"
                              "pop.v.v local $a$ []\npush.i 1\npush.v local $a$ []\nret.v");
    };
    EXPECT_EQ(assign("push.d 8\npop.v.d local $v$\n").value, 8.0);
    EXPECT_EQ(assign("push.s \"w\"\npop.v.s local $v$\n").error, "w");
    EXPECT_NE(assign("").error.find("not set before reading"), std::string::npos);
    // An element holding a struct is pushed as the struct.
    const Outcome member = RunBoth(make + "push.d 0\npop.v.d local $i$\n"
                                          "push.d 0\nconv.d.v\npush.i 0\npop.v.v local $a$ []\n"
                                          "push.l.v $i$\nconv.v.i\n|push.v local $a$ []\nret.v");
    EXPECT_EQ(member.value, 0.0);
}

TEST_F(VMFastLoopsTest, CountingLoopsRunEveryRoundAndCountBothBranches) {
    // The step (x = x op K) and the b back into the test of x; "|" keeps them apart.
    struct Case {
        const char* start;  // the first value of x
        const char* test;   // push.l.v x, the constant, the comparison and its branch to done
        const char* step;   // push.l.v x, the constant and the operator
        double result;
        uint32_t rounds;
    } cases[] = {
        {"push.d 0", "push.d 5\nset.d.v lt\nbf done", "push.d 1\nadd.d.v", 5, 5},
        {"push.d 0", "push.i 5\nset.i.v lt\nbf done", "push.i 1\nadd.i.v", 5, 5},
        {"push.d 0", "push.e 5\nset.i.v lt\nbf done", "push.e 1\nadd.i.v", 5, 5},
        {"push.d 0", "push.i.e 5\nset.i.v ge\nbt done", "push.i.e 2\nadd.i.v", 6, 3},
        // the test's constant of another kind than the step's, and bt
        {"push.d 0", "push.i 5\nset.i.v lt\nbf done", "push.d 1\nadd.d.v", 5, 5},
        {"push.d 0", "push.d 4.5\nset.d.v ge\nbt done", "push.e 1\nadd.i.v", 5, 5},
        {"push.d 10", "push.e 0\nset.i.v le\nbt done", "push.d 2.5\nsub.d.v", 0, 4},
        {"push.d 10", "push.d 0\nset.d.v gt\nbf done", "push.i 3\nsub.i.v", -2, 4},
        {"push.d 1", "push.i 100\nset.i.v lt\nbf done", "push.e 2\nmul.i.v", 128, 7},
        // within the epsilon 5 - 1e-7 is 5: the loop stops at 5
        {"push.d 0", "push.d 4.9999999\nset.d.v lt\nbf done", "push.d 1\nadd.d.v", 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.test) + " / " + c.step);
        const std::string source = std::string(c.start) + "\npop.v.d local $x$\nloop:\npush.l.v $x$\n" + c.test +
                                   "\npush.l.v $x$\n" + c.step + "\npop.v.v local $x$\n|b loop\ndone:\npush.l.v $x$\nret.v";
        const Outcome fused = Run(Split(source, false));
        EXPECT_EQ(fused.error, "");
        EXPECT_EQ(fused.value, c.result);
        // Each round a conditional branch and the b; then the conditional branch that leaves.
        EXPECT_EQ(fused.branches, 2 * c.rounds + 1);
        const Outcome apart = Run(Split(source, true));
        EXPECT_EQ(apart.value, c.result);
    }
    // The step stores into x but the b goes to the test of y: y must be the one tested.
    EXPECT_EQ(RunBoth("push.d 0\npop.v.d local $x$\npush.d 0\npop.v.d local $y$\nloop:\n"
                      "push.l.v $y$\npush.i 3\nset.i.v lt\nbf done\n"
                      "push.l.v $x$\npush.e 2\nadd.i.v\npop.v.v local $y$\n"
                      "push.l.v $x$\npush.i 1\nadd.i.v\npop.v.v local $x$\n|b loop\ndone:\npush.l.v $x$\nret.v")
                  .value,
              2.0);
    // The counter becomes an int64 in the first round: every later step and test is the
    // instructions' own, and the count of branches does not change (three a round).
    const Outcome changed = Run("push.d 0\npop.v.d local $x$\nloop:\npush.l.v $x$\npush.i 4\nset.i.v lt\nbf done\n"
                                "push.l.v $x$\npush.d 0\nset.d.v eq\nbf step\npush.l 0\nconv.l.v\npop.v.v local $x$\n"
                                "step:\npush.l.v $x$\npush.i 1\nadd.i.v\npop.v.v local $x$\nb loop\n"
                                "done:\npush.l.v $x$\nret.v");
    EXPECT_EQ(changed.error, "");
    EXPECT_EQ(changed.kind, static_cast<uint32_t>(VALUE_INT64));
    EXPECT_EQ(changed.value, 4.0);
    EXPECT_EQ(changed.branches, 13u);
    // Code that jumps to the b of a step: the test runs on the value the local holds.
    EXPECT_EQ(Run("push.d 3\npop.v.d local $x$\nb back\nloop:\npush.l.v $x$\npush.i 5\nset.i.v lt\nbf done\n"
                  "push.l.v $x$\npush.i 1\nadd.i.v\npop.v.v local $x$\nback:\nb loop\ndone:\npush.l.v $x$\nret.v")
                  .value,
              5.0);
}

TEST_F(VMFastLoopsTest, TwoLocalsComparedWithTheBranchOnTheResult) {
    // Every pair of these in a and b, every comparison and both branches: the program says
    // whether the branch was taken. Reals within the epsilon are equal; -inf against itself is a
    // NaN difference; an int64 and a string are the comparison's own business, and so is a
    // local never set.
    const char* values[] = {
        "push.d 2\npop.v.d local $L$\n",
        "push.d 3\npop.v.d local $L$\n",
        "push.d 2.00000001\npop.v.d local $L$\n",
        "push.d -1e308\npush.d 1e308\nmul.d.d\npop.v.d local $L$\n",
        "push.l 2\nconv.l.v\npop.v.v local $L$\n",
        "push.s \"2\"\nconv.s.v\npop.v.v local $L$\n",
        "",
    };
    auto set = [](std::string init, const char* local) {
        if (const size_t at = init.find("$L$"); at != std::string::npos) init.replace(at, 3, std::string("$") + local + "$");
        return init;
    };
    for (const char* a : values) {
        for (const char* b : values) {
            if (*a == '\0') continue;  // one local never set is enough
            for (const char* mode : {"lt", "le", "eq", "ne", "ge", "gt"}) {
                for (const char* branch : {"bf", "bt"}) {
                    const std::string source = set(a, "a") + set(b, "b") + "push.l.v $a$\npush.l.v $b$\nset.v.v " +
                                               mode + "\n|" + branch + " yes\npush.d 0\nconv.d.v\nret.v\n" +
                                               "yes:\npush.d 1\nconv.d.v\nret.v";
                    SCOPED_TRACE(source);
                    const Outcome fused = RunBoth(source);
                    if (fused.error.empty()) {
                        EXPECT_EQ(fused.kind, static_cast<uint32_t>(VALUE_REAL));
                        EXPECT_EQ(fused.branches, 1u);
                    }
                }
            }
        }
    }
    // Spot checks of the answers themselves: 2 < 3, not 3 < 2, not (-inf < -inf).
    const std::string two = set(values[0], "a"), three = set(values[1], "b");
    const std::string tail = "push.l.v $a$\npush.l.v $b$\nset.v.v lt\nbt yes\npush.d 0\nconv.d.v\nret.v\n"
                             "yes:\npush.d 1\nconv.d.v\nret.v";
    EXPECT_EQ(Run(two + three + tail).value, 1.0);
    EXPECT_EQ(Run(set(values[1], "a") + set(values[0], "b") + tail).value, 0.0);
    EXPECT_EQ(Run(set(values[3], "a") + set(values[3], "b") + tail).value, 0.0);
}

// A value on top (an argument's, an operator's result, a switch's copy of its subject) compared
// with a constant of each kind, the branch on the result: every comparison, both branches, and
// values that are the comparison's own business (a NaN, an int64, a string).
TEST_F(VMFastLoopsTest, AValueOnTopComparedWithAConstant) {
    const char* values[] = {"push.d 2\nconv.d.v", "push.d 3\nconv.d.v", "push.d 1.99999999\nconv.d.v",
                            "push.d -1e308\npush.d 1e308\nmul.d.d\npush.d 1e308\nmul.d.d\nconv.d.v",
                            "push.l 2\nconv.l.v", "push.s \"2\"\nconv.s.v"};
    const char* constants[][2] = {{"push.d 2", "d"}, {"push.i 2", "i"}, {"push.e 2", "i"}};
    for (const char* value : values)
        for (const auto& k : constants)
            for (const char* mode : {"lt", "le", "eq", "ne", "ge", "gt"})
                for (const char* branch : {"bf", "bt"}) {
                    // The value is pushed over a 7 that must still be there after the test.
                    const std::string source = std::string("push.d 7\nconv.d.v\n") + value + "\n" + k[0] + "\n|set." +
                                               k[1] + ".v " + mode + "\n" + branch +
                                               " yes\npush.d 10\nconv.d.v\nadd.v.v\nret.v\nyes:\nret.v";
                    SCOPED_TRACE(source);
                    const Outcome fused = RunBoth(source);
                    if (fused.error.empty()) {
                        EXPECT_EQ(fused.branches, 1u);
                    }
                }
    // A switch's chain of case tests on a copy of its subject, which stays under them.
    const std::string chain = "push.d 2\nconv.d.v\ndup.v 0\npush.e 0\n|set.i.v eq\nbt other\ndup.v 0\npush.e 1\n"
                              "set.i.v eq\nbt other\ndup.v 0\npush.e 2\nset.i.v eq\nbt two\nother:\npopz.v\n"
                              "push.d 0\nconv.d.v\nret.v\ntwo:\npush.d 5\nconv.d.v\nadd.v.v\nret.v";
    const Outcome out = RunBoth(chain);
    EXPECT_EQ(out.value, 7.0);
    EXPECT_EQ(out.branches, 3u);
    // The chain over subjects of every kind: a case that holds within the epsilon, none that
    // holds, a NaN, and subjects that are not reals (the cases' own forms decide those).
    const struct {
        const char* subject;
        double result;
    } subjects[] = {
        {"push.d 0\nconv.d.v", 0}, {"push.d 1.99999999\nconv.d.v", 1.99999999 + 5}, {"push.d 9\nconv.d.v", 0},
        {"push.d 4\nconv.d.v", 0}, {"push.d -1e308\npush.d 1e308\nmul.d.d\npush.d 1e308\nmul.d.d\nconv.d.v", 0},
        {"push.l 2\nconv.l.v", -1}, {"push.e 2\nconv.i.v", 7}, {"push.s \"2\"\nconv.s.v", -1},
    };
    for (const auto& s : subjects) {
        const std::string source = std::string(s.subject) + "\ndup.v 0\npush.e 0\n|set.i.v eq\nbt zero\ndup.v 0\n"
                                   "push.i 2\nset.i.v eq\nbt two\ndup.v 0\npush.i 4\nset.i.v ne\nbt other\n"
                                   "zero:\npopz.v\npush.d 0\nconv.d.v\nret.v\nother:\npopz.v\npush.d 0\nconv.d.v\n"
                                   "ret.v\ntwo:\npush.d 5\nconv.d.v\nadd.v.v\nret.v";
        SCOPED_TRACE(source);
        const Outcome both = RunBoth(source);
        if (s.result >= 0) {
            EXPECT_EQ(both.error, "");
            EXPECT_EQ(both.value, s.result);
        }
    }
    // Spot checks: 3 > 2 takes a bt; 1.99999999 is 2 within the epsilon.
    EXPECT_EQ(Run("push.d 7\nconv.d.v\npush.d 3\nconv.d.v\npush.e 2\nset.i.v gt\nbt yes\npush.d 10\nconv.d.v\n"
                  "add.v.v\nret.v\nyes:\nret.v").value, 7.0);
    EXPECT_EQ(Run("push.d 7\nconv.d.v\npush.d 1.99999999\nconv.d.v\npush.d 2\nset.d.v eq\nbf no\nret.v\nno:\n"
                  "push.d 10\nconv.d.v\nadd.v.v\nret.v").value, 7.0);
}

// The result of a local's constant operators (x mod 2, x * 3 + 1) compared with a constant, the
// branch on the comparison: every comparison, both branches, each kind of constant, and a
// NaN result (the remainder of an infinity), which is the comparison's own business.
TEST_F(VMFastLoopsTest, AChainsResultComparedWithAConstant) {
    const char* xs[] = {"push.d 7", "push.d 8", "push.d -1e308\npush.d 1e308\nmul.d.d"};
    const char* chains[] = {"push.e 2\nmod.i.v", "push.e 3\nmul.i.v\npush.i 1\nadd.i.v"};
    const char* constants[][2] = {{"push.d 1", "d"}, {"push.i 22", "i"}, {"push.e 0", "i"}};
    for (const char* x : xs)
        for (const char* chain : chains)
            for (const auto& k : constants)
                for (const char* mode : {"lt", "le", "eq", "ne", "ge", "gt"})
                    for (const char* branch : {"bf", "bt"}) {
                        // A 7 under the chain must still be there after the test.
                        const std::string source = std::string(x) + "\npop.v.d local $x$\npush.d 7\nconv.d.v\n" +
                                                   "push.l.v $x$\n" + chain + "\n" + k[0] + "\n|set." + k[1] + ".v " +
                                                   mode + "\n" + branch +
                                                   " yes\npush.d 10\nconv.d.v\nadd.v.v\nret.v\nyes:\nret.v";
                        SCOPED_TRACE(source);
                        const Outcome fused = RunBoth(source);
                        EXPECT_EQ(fused.error, "");
                        EXPECT_EQ(fused.branches, 1u);
                    }
    // Spot checks: 8 mod 2 is 0; 7 * 3 + 1 is 22, not below it.
    EXPECT_EQ(Run("push.d 8\npop.v.d local $x$\npush.d 7\nconv.d.v\npush.l.v $x$\npush.e 2\nmod.i.v\npush.e 0\n"
                  "set.i.v eq\nbt yes\npush.d 10\nconv.d.v\nadd.v.v\nret.v\nyes:\nret.v").value, 7.0);
    EXPECT_EQ(Run("push.d 7\npop.v.d local $x$\npush.d 7\nconv.d.v\npush.l.v $x$\npush.e 3\nmul.i.v\npush.i 1\n"
                  "add.i.v\npush.i 22\nset.i.v lt\nbf no\nret.v\nno:\npush.d 10\nconv.d.v\nadd.v.v\nret.v").value, 17.0);
}

// A constant of each kind stored into a local: over a number, a string, a local never set and
// one that does not exist yet; the result is the real the constant is.
TEST_F(VMFastLoopsTest, AConstantStoredIntoALocal) {
    const char* before[] = {"push.d 9\npop.v.d local $x$\n", "push.s \"old\"\nconv.s.v\npop.v.v local $x$\n",
                            "push.l 5\nconv.l.v\npop.v.v local $x$\n", ""};
    const char* stores[][2] = {{"push.d 2.5", "pop.v.d"}, {"push.i -7", "pop.v.i"}, {"push.e 3", "pop.v.i"}};
    const double values[] = {2.5, -7, 3};
    for (const char* b : before)
        for (int k = 0; k < 3; ++k) {
            const std::string source = std::string(b) + stores[k][0] + "\n|" + stores[k][1] +
                                       " local $x$\npush.l.v $x$\nret.v";
            SCOPED_TRACE(source);
            const Outcome out = RunBoth(source);
            EXPECT_EQ(out.error, "");
            EXPECT_EQ(out.kind, static_cast<uint32_t>(VALUE_REAL));
            EXPECT_EQ(out.value, values[k]);
        }
    // The stack under the store is left as it was.
    EXPECT_EQ(RunBoth("push.d 4\nconv.d.v\npush.e 1\n|pop.v.i local $x$\npush.l.v $x$\nadd.v.v\nret.v").value, 5.0);
}

// A value on top taken modulo an int constant: whole and fractional dividends of either sign, a
// negative divisor, a zero one (an error), dividends past 32 bits, and values that are the
// operator's own business.
TEST_F(VMFastLoopsTest, AValueOnTopModuloAConstant) {
    const char* values[] = {"push.d 17\nconv.d.v", "push.d -7\nconv.d.v", "push.d -6\nconv.d.v",
                            "push.d 7.5\nconv.d.v", "push.d 1e10\nconv.d.v", "push.d 0\nconv.d.v",
                            "push.l 9\nconv.l.v", "push.s \"9\"\nconv.s.v"};
    for (const char* value : values)
        for (const char* divisor : {"push.e 3", "push.i 4", "push.i -3", "push.e 0", "push.i 65537"}) {
            const std::string source = std::string(value) + "\n" + divisor + "\n|mod.i.v\nret.v";
            SCOPED_TRACE(source);
            RunBoth(source);
        }
    const struct {
        const char* source;
        double result;
    } cases[] = {
        {"push.d 17\nconv.d.v\npush.e 3\nmod.i.v\nret.v", 2},
        {"push.d -7\nconv.d.v\npush.e 3\nmod.i.v\nret.v", -1},
        {"push.d 7.5\nconv.d.v\npush.i 2\nmod.i.v\nret.v", 1.5},
        {"push.d 1e10\nconv.d.v\npush.i 7\nmod.i.v\nret.v", 4},
    };
    for (const auto& c : cases) EXPECT_EQ(Run(c.source).value, c.result) << c.source;
    // The sign of a zero remainder is the dividend's.
    EXPECT_TRUE(std::signbit(Run("push.d -6\nconv.d.v\npush.e 3\nmod.i.v\nret.v").value));
    EXPECT_NE(Run("push.d 5\nconv.d.v\npush.e 0\nmod.i.v\nret.v").error, "");
}

// A value on top divided by a constant of each kind, alone and after a chain on a local: a zero
// divisor gives an infinity, not an error; values that are not reals are the operator's own.
TEST_F(VMFastLoopsTest, AValueOnTopDividedByAConstant) {
    const char* values[] = {"push.d 7\nconv.d.v", "push.d -7\nconv.d.v", "push.d 0\nconv.d.v",
                            "push.l 9\nconv.l.v", "push.s \"9\"\nconv.s.v"};
    const char* divisors[][2] = {{"push.e 2", "div.i.v"}, {"push.i -4", "div.i.v"}, {"push.d 0.5", "div.d.v"},
                                 {"push.e 0", "div.i.v"}, {"push.d 0", "div.d.v"}};
    for (const char* value : values)
        for (const auto& d : divisors) {
            const std::string source = std::string(value) + "\n" + d[0] + "\n|" + d[1] + "\nret.v";
            SCOPED_TRACE(source);
            RunBoth(source);
        }
    const struct {
        const char* source;
        double result;
    } cases[] = {
        {"push.d 7\nconv.d.v\npush.e 2\ndiv.i.v\nret.v", 3.5},
        {"push.d 7\nconv.d.v\npush.i -4\ndiv.i.v\nret.v", -1.75},
        {"push.d 7\nconv.d.v\npush.d 0.5\ndiv.d.v\nret.v", 14},
        {"push.d -7\nconv.d.v\npush.e 0\ndiv.i.v\nret.v", -INFINITY},
        // a chain on a local that ends in a division, and one that goes on after it
        {"push.d 5\npop.v.d local $x$\npush.l.v $x$\npush.e 3\nmul.i.v\npush.e 2\ndiv.i.v\nret.v", 7.5},
        {"push.d 5\npop.v.d local $x$\npush.l.v $x$\npush.e 1\nadd.i.v\npush.d 4\ndiv.d.v\npush.e 1\n"
         "sub.i.v\npop.v.v local $y$\npush.l.v $y$\nret.v", 0.5},
    };
    for (const auto& c : cases) {
        const Outcome out = RunBoth(c.source);
        EXPECT_EQ(out.error, "") << c.source;
        EXPECT_EQ(out.value, c.result) << c.source;
    }
}

TEST_F(VMFastLoopsTest, CodeThatJumpsIntoTheMiddleRunsOnlyThePartAfter) {
    // Each program jumps past the head of a fused sequence; the locals the skipped part would
    // read are never set, so running it would fail.
    const std::string make = "push.d 20\npush.i 2\npop.v.d local $a$ []\n";
    struct Case {
        std::string source;
        double result;
    } cases[] = {
        // to the store after an operator: the value comes from elsewhere
        {"push.d 9\nconv.d.v\nb st\npush.l.v $p$\npush.l.v $q$\nadd.v.v\nst:\npop.v.v local $c$\npush.l.v $c$\nret.v", 9},
        {"push.d 9\nconv.d.v\nb st\npush.l.v $p$\npush.d 2\nmul.d.v\nst:\npop.v.v local $c$\npush.l.v $c$\nret.v", 9},
        // to the second constant of a chain
        {"push.d 6\nconv.d.v\nb k2\npush.l.v $j$\npush.i 3\nmul.i.v\nk2:\npush.i 4\nand.i.v\nret.v", 4},
        // to the element read of s = s + a[i]: the index pushed elsewhere
        {make + "push.d 1\nconv.d.v\npush.i 2\nb el\npush.l.v $i$\nconv.v.i\nel:\npush.v local $a$ []\nadd.v.v\n"
                "pop.v.v local $s$\npush.l.v $s$\nret.v",
         21},
        // to the index of a[i] = v: the value pushed elsewhere
        {make + "push.d 1\npop.v.d local $i$\npush.d 4\nconv.d.v\nb ix\npush.l.v $v$\nix:\npush.l.v $i$\nconv.v.i\n"
                "pop.v.v local $a$ []\npush.i 1\npush.v local $a$ []\nret.v",
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const Outcome out = Run(c.source);
        EXPECT_EQ(out.error, "");
        EXPECT_EQ(out.value, c.result);
    }
}

TEST_F(VMFastLoopsTest, TheMessagePumpLandsOnEitherBranchOfAFusedRound) {
    // Three rounds of two branches and the one that leaves: started k branches short of the
    // 4096th, the pump runs once for k up to 7, whichever branch (and form) that is.
    static int pumped = 0;
    VM_SetPumpMessages([] { ++pumped; });
    const char* loops[] = {
        "push.d 0\npop.v.d local $x$\nloop:\npush.l.v $x$\npush.i 3\nset.i.v lt\nbf done\n"
        "push.l.v $x$\npush.i 1\nadd.i.v\npop.v.v local $x$\nb loop\ndone:\npush.l.v $x$\nret.v",
        // the test's constant of another kind than the step's
        "push.d 0\npop.v.d local $x$\nloop:\npush.l.v $x$\npush.d 3\nset.d.v ge\nbt done\n"
        "push.l.v $x$\npush.e 1\nadd.i.v\npop.v.v local $x$\nb loop\ndone:\npush.l.v $x$\nret.v",
        // the bound in a local
        "push.d 3\npop.v.d local $n$\npush.d 0\npop.v.d local $x$\nloop:\npush.l.v $x$\npush.l.v $n$\nset.v.v lt\n"
        "bf done\npush.l.v $x$\npush.i 1\nadd.i.v\npop.v.v local $x$\nb loop\ndone:\npush.l.v $x$\nret.v",
        // the test's result kept as a bool value, whose truth the bf takes
        "push.d 0\npop.v.d local $x$\nloop:\npush.l.v $x$\npush.i 3\nset.i.v lt\nconv.b.v\npop.v.v local $go$\n"
        "push.l.v $go$\nconv.v.b\nbf done\npush.l.v $x$\npush.i 1\nadd.i.v\npop.v.v local $x$\nb loop\ndone:\n"
        "push.l.v $x$\nret.v",
        // the test on the result of the local's constant operator
        "push.d 0\npop.v.d local $x$\nloop:\npush.l.v $x$\npush.e 1\nmul.i.v\npush.i 3\nset.i.v lt\nbf done\n"
        "push.l.v $x$\npush.i 1\nadd.i.v\npop.v.v local $x$\nb loop\ndone:\npush.l.v $x$\nret.v",
        // the test a switch's case on the value the loop pushed
        "push.d 0\npop.v.d local $x$\nloop:\npush.l.v $x$\ndup.v 0\npush.e 3\nset.i.v eq\nbt done\npopz.v\n"
        "push.l.v $x$\npush.i 1\nadd.i.v\npop.v.v local $x$\nb loop\ndone:\npopz.v\npush.l.v $x$\nret.v",
    };
    for (const char* loop : loops) {
        for (uint32_t k = 1; k <= 8; ++k) {
            SCOPED_TRACE(testing::Message() << loop << " k=" << k);
            pumped = 0;
            g_VMBranchCount = 4096u - k;
            const Outcome out = Run(loop);
            EXPECT_EQ(out.value, 3.0);
            EXPECT_EQ(g_VMBranchCount, 4096u - k + 7u);
            EXPECT_EQ(pumped, k <= 7 ? 1 : 0);
        }
    }
}

TEST_F(VMFastLoopsTest, TheMessagePumpLandsOnAnyCaseOfASwitch) {
    // A switch of three cases in a loop over 0, 1, 2: the cases fail in a run, one holds on the
    // way (1), none holds (0, 2). 17 branches in all: started k short of the 4096th, the pump
    // runs once for k up to 17, on whichever case's bt or other branch that is.
    static int pumped = 0;
    VM_SetPumpMessages([] { ++pumped; });
    const std::string loop =
        "push.d 0\npop.v.d local $x$\npush.d 0\npop.v.d local $s$\n"
        "loop:\npush.l.v $x$\npush.i 3\nset.i.v lt\nbf done\npush.l.v $x$\n"
        "dup.v 0\npush.e 5\nset.i.v eq\nbt next\n"
        "dup.v 0\npush.e 1\nset.i.v eq\nbt one\n"
        "dup.v 0\npush.i 2000\nset.i.v eq\nbt next\nb next\n"
        "one:\npush.l.v $s$\npush.e 10\nadd.i.v\npop.v.v local $s$\n"
        "next:\npopz.v\npush.l.v $x$\npush.i 1\nadd.i.v\npop.v.v local $x$\nb loop\n"
        "done:\npush.l.v $s$\nret.v";
    for (uint32_t k = 1; k <= 18; ++k) {
        SCOPED_TRACE(testing::Message() << "k=" << k);
        pumped = 0;
        g_VMBranchCount = 4096u - k;
        const Outcome out = Run(loop);
        EXPECT_EQ(out.error, "");
        EXPECT_EQ(out.value, 10.0);
        EXPECT_EQ(g_VMBranchCount, 4096u - k + 17u);
        EXPECT_EQ(pumped, k <= 17 ? 1 : 0);
    }
}

}  // namespace
