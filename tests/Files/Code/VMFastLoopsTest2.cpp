// Counting loops whose step leaves a value the fused test cannot take, and reals turned into
// indices at the limits of the int32 range. Each program also runs with a "b" to the next
// instruction wedged in where "|" stands, which keeps preparation from fusing there: both runs
// must agree in results, kinds and errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VMSplitFixture.h"
#include "support/Assembler.h"
#include "support/StringTable.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Runner/Run_Settings.h"
#include "Files/Variable/Interpreter/Variable_Access.h"
#include "Platform/MemoryManager.h"

namespace {

using mbtest::Outcome;
using mbtest::Split;
using mbtest::VMSplitFixture;

class VMFastLoopsTest2 : public VMSplitFixture {
protected:
    void SetMember(CManagedObject* object, const char* name, double d) {
        RValue v{};
        v.val = d;
        v.kind = VALUE_REAL;
        Variable_SetValue(object, *names.Variable(name), ARRAY_INDEX_NONE, &v);
    }
};

// The step turns the counter into NaN: the fused test gives the comparison back to its own form,
// and each branch counts once (apart adds only the wedged b of each round).
TEST_F(VMFastLoopsTest2, AStepThatLeavesNaNHandsTheTestToItsOwnForm) {
    // x starts at -inf (an overflow); the step multiplies by 0 (NaN) and the test is x < 3 on reals.
    const std::string loop =
        "push.d -1e308\npush.d 1e308\nmul.d.d\npop.v.d local $x$\n"
        "push.d 0\npop.v.d local $n$\n"
        "loop:\npush.l.v $x$\npush.d 3\nset.d.v lt\nbf done\n"
        "push.l.v $n$\npush.d 1\nadd.d.v\npop.v.v local $n$\n"
        "push.l.v $x$\npush.d 0\nmul.d.v\npop.v.v local $x$\n|b loop\n"
        "done:\npush.l.v $n$\nret.v";
    const Outcome fused = Run(Split(loop, false));
    const Outcome apart = Run(Split(loop, true));
    EXPECT_EQ(fused.error, apart.error);
    EXPECT_EQ(fused.kind, apart.kind);
    EXPECT_EQ(fused.value, apart.value);
    // Apart, each round runs one more b (the wedge).
    EXPECT_EQ(fused.branches + static_cast<uint32_t>(fused.value), apart.branches);
    EXPECT_GE(fused.value, 1.0);
}

// Reals that leave the int32 range (or are no number) all become INT32_MIN, never a wrapped or
// saturated index: the element's read then does what that index does.
TEST_F(VMFastLoopsTest2, IndicesOutsideTheInt32RangeBecomeINT32_MIN) {
    // a = [0, 10, 20]
    const std::string make =
        "push.d 20\npush.i 2\npop.v.d local $a$ []\npush.d 10\npush.i 1\npop.v.d local $a$ []\n"
        "push.d 0\npush.i 0\npop.v.d local $a$ []\n";
    const Outcome minimum = Run(make + "push.i -2147483648\npush.v local $a$ []\nret.v");
    struct Case {
        const char* index;
        bool outside;
        double value;  // the element read when inside
    } cases[] = {
        {"1e10", true, 0},
        {"-3e9", true, 0},
        {"4294967297", true, 0},     // 2^32 + 1: a wrap would give 1
        {"2147483648", true, 0},     // a saturation would give INT32_MAX
        {"-2147483648.5", true, 0},  // truncates to INT32_MIN itself
        {"-0.9", false, 0},          // toward zero: element 0
        {"1.999", false, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const std::string setIndex = std::string("push.d ") + c.index + "\npop.v.d local $i$\n";
        const Outcome read = RunBoth(make + setIndex + "push.l.v $i$\nconv.v.i\n|push.v local $a$ []\nret.v");
        if (c.outside) {
            EXPECT_EQ(read.kind, minimum.kind);
            EXPECT_EQ(read.error, minimum.error);
        } else {
            EXPECT_EQ(read.error, "");
            EXPECT_EQ(read.value, c.value);
        }
        // conv.v.i on its own gives the same int either way.
        const Outcome conv = RunBoth(setIndex + "push.l.v $i$\n|conv.v.i\nconv.i.v\nret.v");
        if (c.outside) {
            EXPECT_EQ(conv.kind, static_cast<uint32_t>(VALUE_REAL));
            EXPECT_EQ(conv.value, -2147483648.0);
        }
    }
}

// with (a[i]) over struct elements, entered by an index from a real at the edges: fused and apart
// agree on which element is updated and on the error.
TEST_F(VMFastLoopsTest2, WithOverAnElementIndexedByAnEdgeReal) {
    const char* indices[] = {"-0.5", "0.75", "1.5", "-1", "1e10", "4294967297"};
    for (const char* index : indices) {
        SCOPED_TRACE(index);
        std::vector<double> after[2];
        std::string errors[2];
        for (int apart = 0; apart < 2; ++apart) {
            // self.a = [struct{x: 5}, struct{x: 7}]
            CManagedObject* self = New();
            for (int k = 0; k < 2; ++k) {
                CManagedObject* element = New();
                SetMember(element, "x", 5.0 + 2 * k);
                RValue v{};
                v.obj = element;
                v.kind = VALUE_OBJECT;
                Variable_SetValue(self, *names.Variable("a"), k, &v);
            }
            const std::string source = std::string("push.v self $a$\npop.v.v local $a$\npush.d ") + index +
                                       "\npop.v.d local $i$\n"
                                       "push.l.v $i$\nconv.v.i\npush.v local $a$ []\n|pushenv leave struct\n"
                                       "body:\npush.v self $x$\npush.d 1\nadd.d.v\npop.v.v self $x$\n"
                                       "leave:\npopenv body\npush.d 0\nconv.d.v\nret.v";
            RValue result;
            RValue_SetUndefined(&result);
            try {
                VM_ExecuteCode(Asm(Split(source, apart != 0)), self, self, &result, nullptr, 0, nullptr);
            } catch (const XQQELException& e) {
                const char* text = XQQELException_GetLongMessage(&e.Value());
                errors[apart] = text != nullptr ? text : "<no text>";
            }
            RValue_Free(&result);
            for (int k = 0; k < 2; ++k) {
                RValue element;
                RValue_SetUnset(&element);
                Variable_GetValue(self, *names.Variable("a"), k, &element);
                ASSERT_EQ(element.kind, static_cast<uint32_t>(VALUE_OBJECT));
                RValue x;
                RValue_SetUnset(&x);
                Variable_GetValue(element.obj, *names.Variable("x"), ARRAY_INDEX_NONE, &x);
                after[apart].push_back(x.kind == VALUE_REAL ? x.val : -1);
                RValue_Free(&x);
                RValue_Free(&element);
            }
        }
        EXPECT_EQ(after[0], after[1]);
        EXPECT_EQ(errors[0], errors[1]);
        const std::string i = index;
        if (i == "-0.5" || i == "0.75") {
            EXPECT_EQ(after[0], (std::vector<double>{6, 7}));
        } else if (i == "1.5") {
            EXPECT_EQ(after[0], (std::vector<double>{5, 8}));
        }
        EXPECT_EQ(errors[0].empty(), i == "-0.5" || i == "0.75" || i == "1.5") << errors[0];
    }
}

// t = a op ((j * 3) & 255) and the like: a is read where it lies, never pushed, unless the
// chain stops short (a or j no real, t not a number: each instruction then runs alone).
TEST_F(VMFastLoopsTest2, ALocalHeldBackAsTheLeftOperandOfAChain) {
    struct Case {
        const char* a;  // pushes a's value ("" leaves a unset)
        const char* j;
        const char* t;
        const char* chain;  // the constants and operators after push.l.v $j$
        const char* op;
        uint32_t kind;
        double value;
        bool fails;
    } cases[] = {
        {"push.d 100\nconv.d.v\n", "push.d 5\nconv.d.v\n", "push.d 0\nconv.d.v\n",
         "push.i 3\nmul.i.v\npush.i 255\nand.i.v\n", "sub.v.v", VALUE_REAL, 85, false},
        {"push.d 100\nconv.d.v\n", "push.d 100\nconv.d.v\n", "push.d 0\nconv.d.v\n",
         "push.i 3\nmul.i.v\npush.i 255\nand.i.v\n", "add.v.v", VALUE_REAL, 144, false},
        {"push.d 2\nconv.d.v\n", "push.d 1.5\nconv.d.v\n", "push.d 0\nconv.d.v\n",
         "push.d 2\nmul.d.v\npush.d 0.5\nadd.d.v\n", "mul.v.v", VALUE_REAL, 7, false},
        {"push.d 2\nconv.d.v\n", "push.d 1.5\nconv.d.v\n", "push.d 0\nconv.d.v\n",
         "push.e 4\nsub.i.v\npush.e 3\nxor.i.v\n", "sub.v.v", VALUE_REAL, 2 - ((-2) ^ 3), false},
        // an operand of & past the int64 range is INT64_MIN, whose low bits are 0
        {"push.d 1\nconv.d.v\n", "push.d 1e30\nconv.d.v\n", "push.d 0\nconv.d.v\n",
         "push.i 3\nmul.i.v\npush.i 255\nand.i.v\n", "add.v.v", VALUE_REAL, 1, false},
        {"push.d 1\nconv.d.v\n", "push.d -1e30\nconv.d.v\n", "push.d 0\nconv.d.v\n",
         "push.i 3\nmul.i.v\npush.i 255\nor.i.v\n", "sub.v.v", VALUE_REAL, 1 - static_cast<double>(INT64_MIN | 255), false},
        // t holds a string: the chain stops before the store, over both operands
        {"push.d 100\nconv.d.v\n", "push.d 5\nconv.d.v\n", "push.s \"t\"\nconv.s.v\n",
         "push.i 3\nmul.i.v\npush.i 255\nand.i.v\n", "sub.v.v", VALUE_REAL, 85, false},
        // a or j no real
        {"push.l 7\nconv.l.v\n", "push.d 5\nconv.d.v\n", "push.d 0\nconv.d.v\n",
         "push.i 3\nmul.i.v\npush.i 255\nand.i.v\n", "add.v.v", VALUE_REAL, 22, false},
        {"push.d 1\nconv.d.v\n", "push.l 5\nconv.l.v\n", "push.d 0\nconv.d.v\n",
         "push.i 3\nmul.i.v\npush.i 255\nand.i.v\n", "sub.v.v", VALUE_REAL, -14, false},
        {"push.s \"s\"\nconv.s.v\n", "push.d 5\nconv.d.v\n", "push.d 0\nconv.d.v\n",
         "push.i 3\nmul.i.v\npush.i 255\nand.i.v\n", "mul.v.v", VALUE_UNDEFINED, 0, true},
        {"", "push.d 5\nconv.d.v\n", "push.d 0\nconv.d.v\n", "push.i 3\nmul.i.v\npush.i 255\nand.i.v\n",
         "add.v.v", VALUE_UNDEFINED, 0, true},
        {"push.d 1\nconv.d.v\n", "", "push.d 0\nconv.d.v\n", "push.i 3\nmul.i.v\npush.i 255\nand.i.v\n",
         "add.v.v", VALUE_UNDEFINED, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + c.j + c.t + c.chain + c.op);
        auto set = [](const char* value, const char* name) {
            return *value == 0 ? std::string() : std::string(value) + "pop.v.v local $" + name + "$\n";
        };
        const std::string prefix = set(c.a, "a") + set(c.j, "j") + set(c.t, "t");
        const Outcome out = RunBoth(prefix + "push.l.v $a$\n|push.l.v $j$\n" + c.chain + c.op +
                                    "\npop.v.v local $t$\npush.l.v $t$\nret.v");
        EXPECT_EQ(out.error.empty(), !c.fails) << out.error;
        if (c.fails) continue;
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.value, c.value);
        // Into a itself (a = a op ...).
        if (c.kind == VALUE_REAL && *c.t == 'p' && c.t[5] == 'd') {
            const Outcome self = RunBoth(prefix + "push.l.v $a$\n|push.l.v $j$\n" + c.chain + c.op +
                                         "\npop.v.v local $a$\npush.l.v $a$\nret.v");
            EXPECT_EQ(self.value, c.value);
        }
    }
    // A jump past the held-back push runs the chain with what is on the stack as its left.
    const Outcome jumped = RunBoth("push.d 5\npop.v.d local $j$\npush.d 1\npop.v.d local $a$\n"
                                   "push.d 1000\nconv.d.v\nb mid\npush.l.v $a$\nmid:\npush.l.v $j$\n"
                                   "push.i 3\nmul.i.v\npush.i 255\nand.i.v\nsub.v.v\npop.v.v local $a$\n"
                                   "push.l.v $a$\nret.v");
    EXPECT_EQ(jumped.value, 985.0);
}

// One local named by words with other flags (its elements, and itself whole) between handler
// calls: each form finds the local itself, whichever word found it last.
TEST_F(VMFastLoopsTest2, ALocalReadWholeAndByElementInTurn) {
    const std::string make = "push.d 20\npush.i 2\npop.v.d local $a$ []\npush.d 1\npop.v.d local $i$\n";
    const Outcome out = RunBoth(make + "push.l.v $i$\nconv.v.i\npush.v local $a$ []\n|push.l.v $a$\npop.v.v local $b$\n"
                                       "|push.i 2\npush.v local $a$ []\nadd.v.v\n|push.l.v $i$\nconv.v.i\n"
                                       "push.l.v $a$\npop.v.v local $c$\npush.v local $c$ []\nadd.v.v\nret.v");
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.kind, VALUE_REAL);
    EXPECT_EQ(out.value, 20.0);
}

// x op K op K ... into a local: every operator of the chain runs on the value in hand and the
// last one's result goes straight into the store, unless an operand or the store is not what
// the forms take (a zero divisor, a local holding a string or not made yet).
TEST_F(VMFastLoopsTest2, AChainOfConstantOperatorsGoesOnIntoItsStore) {
    struct Case {
        const char* x;
        const char* t;  // pushes t's value ("" leaves t unmade)
        const char* chain;
        double value;
        bool fails;
    } cases[] = {
        {"push.d 7", "push.d 0\nconv.d.v\n", "push.e 75\n|mul.i.v\n|push.e 74\nadd.i.v\n|push.i 65537\nmod.i.v\n",
         (7 * 75 + 74) % 65537, false},
        // a dividend that is not whole, a negative divisor, a constant of each kind
        {"push.d 7.5", "push.d 0\nconv.d.v\n", "push.e 2\n|mul.i.v\n|push.e 4\nmod.i.v\n|push.e 1\nadd.i.v\n", 4, false},
        {"push.d 7", "push.d 0\nconv.d.v\n", "push.i 3\n|mul.i.v\n|push.i -4\nmod.i.v\n|push.d 0.5\nsub.d.v\n", 0.5, false},
        {"push.d 5", "push.d 0\nconv.d.v\n", "push.i 3\n|mul.i.v\n|push.i 255\nand.i.v\n|push.e 2\nmod.i.v\n|push.e 6\nxor.i.v\n",
         7, false},
        // a zero divisor is the operator's handler's
        {"push.d 5", "push.d 0\nconv.d.v\n", "push.e 3\n|mul.i.v\n|push.e 0\nmod.i.v\n", 0, true},
        // t holds a string, or is not made yet: the store is its own form's or the handler's
        {"push.d 5", "push.s \"t\"\nconv.s.v\n", "push.e 3\n|mul.i.v\n|push.e 1\nadd.i.v\n", 16, false},
        {"push.d 5", "", "push.e 3\n|mul.i.v\n|push.e 1\nadd.i.v\n", 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.x) + "\n" + c.t + c.chain);
        const std::string t = *c.t == 0 ? std::string() : std::string(c.t) + "pop.v.v local $t$\n";
        const Outcome out = RunBoth(std::string(c.x) + "\npop.v.d local $x$\n" + t + "push.l.v $x$\n|" + c.chain +
                                    "|pop.v.v local $t$\npush.l.v $t$\nret.v");
        EXPECT_EQ(out.error.empty(), !c.fails) << out.error;
        if (c.fails) continue;
        EXPECT_EQ(out.kind, VALUE_REAL);
        EXPECT_EQ(out.value, c.value);
    }
}

// Members whose ids share a home slot in the struct's map: the ones pushed aside by another are
// found further along, by the fused reads and updates as by the single forms.
TEST_F(VMFastLoopsTest2, MembersAwayFromTheirHomeSlot) {
    // m0 .. m39 get consecutive ids; m0, m16, m32 and m8, m24 share a home slot in any map of
    // 8 or 16 slots.
    for (int k = 0; k < 40; ++k) names.Variable("m" + std::to_string(k));
    const int members[] = {32, 16, 0, 24, 8};
    for (bool apart : {false, true}) {
        SCOPED_TRACE(apart ? "apart" : "fused");
        CManagedObject* self = New();
        CManagedObject* s = New();
        for (int m : members) SetMember(s, ("m" + std::to_string(m)).c_str(), m + 0.5);
        RValue v{};
        v.obj = s;
        v.kind = VALUE_OBJECT;
        Variable_SetValue(self, *names.Variable("s"), ARRAY_INDEX_NONE, &v);
        // sum of every member read through the local, then each one bumped by 1 in place
        std::string source = "push.v self $s$\npop.v.v local $s$\npush.d 0\npop.v.d local $sum$\n";
        for (int m : members) {
            const std::string name = "$m" + std::to_string(m) + "$";
            source += "push.l.v $sum$\npush.l.v $s$\n|push.v holder " + name + "\nadd.v.v\npop.v.v local $sum$\n";
            source += "push.l.v $s$\npush.v holder " + name + "\n|push.d 1\nadd.d.v\npush.l.v $s$\n|pop.v.v holder " +
                      name + "\n";
        }
        source += "push.l.v $sum$\nret.v";
        RValue result;
        RValue_SetUndefined(&result);
        VM_ExecuteCode(Asm(Split(source, apart)), self, self, &result, nullptr, 0, nullptr);
        EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
        EXPECT_EQ(result.val, 32.5 + 16.5 + 0.5 + 24.5 + 8.5);
        RValue_Free(&result);
        for (int m : members) {
            RValue x;
            RValue_SetUnset(&x);
            Variable_GetValue(s, *names.Variable("m" + std::to_string(m)), ARRAY_INDEX_NONE, &x);
            EXPECT_EQ(x.val, m + 1.5) << m;
            RValue_Free(&x);
        }
    }
}

// t = s + a * b in one form, fused and apart alike: the product is rounded before it is added
// (no fused multiply-add: 1 + 2^-30 times 1 - 2^-30 is 1 as a real, so the sum is exactly 0),
// and what the form does not take (a string operand, a target local holding a string) runs the
// three instructions as they are.
TEST_F(VMFastLoopsTest2, AProductAddedIntoALocal) {
    auto real = [](double d) {
        char text[64];
        std::snprintf(text, sizeof text, "push.d %.17g\nconv.d.v\n", d);
        return std::string(text);
    };
    const std::string text = "push.s \"2\"\nconv.s.v\n";
    struct Case {
        std::string s, a, b;
        bool stringTarget;
        std::optional<double> expected;  // none: whatever the instructions apart make of it
    };
    const Case cases[] = {
        {real(1), real(3), real(4), false, 13.0},
        {real(-1), real(1 + std::ldexp(1.0, -30)), real(1 - std::ldexp(1.0, -30)), false, 0.0},
        {real(1e16), real(1), real(1), false, 1e16},
        {real(1), real(3), real(4), true, 13.0},
        {real(1), text, real(4), false, std::nullopt},
        {text, real(3), real(4), false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s + c.a + c.b + (c.stringTarget ? " into a string" : ""));
        const std::string target = c.stringTarget ? "push.s \"x\"\nconv.s.v\npop.v.v local $t$\n" : "";
        const Outcome out = RunBoth(target + c.s + c.a + c.b + "mul.v.v\n|add.v.v\n|pop.v.v local $t$\npush.l.v $t$\nret.v");
        if (c.expected) {
            EXPECT_EQ(out.error, "");
            EXPECT_EQ(out.kind, static_cast<uint32_t>(VALUE_REAL));
            EXPECT_EQ(out.value, *c.expected);
        }
    }
}

// The step by an immediate and the b back to the test, which run as one: the b still counts,
// the 4096th lands on it, and a step that cannot store in place (a counter turned int64, a
// target holding a text) or code that jumps to the b alone runs the instructions' own forms.
TEST_F(VMFastLoopsTest2, AStepAndTheBBackToTheTest) {
    struct Case {
        const char* source;
        uint32_t kind;
        double value;
        uint32_t branches;  // fused: two a round and the one that leaves
    } cases[] = {
        {"push.d 0\npop.v.d local $x$\nloop:\npush.l.v $x$\npush.i 3\nset.i.v lt\nbf done\n"
         "push.l.v $x$\npush.i.e 1\n|add.i.v\npop.v.v local $x$\nb loop\ndone:\npush.l.v $x$\nret.v",
         VALUE_REAL, 3, 7},
        {"push.d 6\npop.v.d local $x$\nloop:\npush.l.v $x$\npush.e 3\nset.i.v gt\nbf done\n"
         "push.l.v $x$\npush.e 1\n|sub.i.v\npop.v.v local $x$\nb loop\ndone:\npush.l.v $x$\nret.v",
         VALUE_REAL, 3, 7},
        // the counter an int64 after the first round: three branches a round
        {"push.d 0\npop.v.d local $x$\nloop:\npush.l.v $x$\npush.i 3\nset.i.v lt\nbf done\n"
         "push.l.v $x$\npush.d 0\nset.d.v eq\nbf step\npush.l 0\nconv.l.v\npop.v.v local $x$\n"
         "step:\npush.l.v $x$\npush.e 1\n|add.i.v\npop.v.v local $x$\nb loop\ndone:\npush.l.v $x$\nret.v",
         VALUE_INT64, 3, 10},
        // the step stores into y, which holds a text in the first round
        {"push.s \"t\"\npop.v.s local $y$\npush.d 0\npop.v.d local $x$\nloop:\npush.l.v $x$\npush.i 3\n"
         "set.i.v lt\nbf done\npush.l.v $x$\npush.e 1\n|add.i.v\npop.v.v local $y$\npush.l.v $y$\n"
         "pop.v.v local $x$\nb loop\ndone:\npush.l.v $y$\nret.v",
         VALUE_REAL, 3, 7},
        // code that jumps to the b of the step: only the b runs
        {"push.d 3\npop.v.d local $x$\nb back\nloop:\npush.l.v $x$\npush.i 5\nset.i.v lt\nbf done\n"
         "push.l.v $x$\npush.e 1\n|add.i.v\npop.v.v local $x$\nback:\nb loop\ndone:\npush.l.v $x$\nret.v",
         VALUE_REAL, 5, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const Outcome fused = RunBoth(c.source);
        EXPECT_EQ(fused.error, "");
        EXPECT_EQ(fused.kind, c.kind);
        EXPECT_EQ(fused.value, c.value);
        EXPECT_EQ(fused.branches, c.branches);
    }
    // Started k branches short of the 4096th, the pump runs once for k up to 7, on the fused b
    // for every other k.
    static int pumped = 0;
    VM_SetPumpMessages([] { ++pumped; });
    for (uint32_t k = 1; k <= 8; ++k) {
        SCOPED_TRACE(testing::Message() << "k=" << k);
        pumped = 0;
        g_VMBranchCount = 4096u - k;
        const Outcome out = Run(Split(cases[1].source, false));
        EXPECT_EQ(out.value, 3.0);
        EXPECT_EQ(g_VMBranchCount, 4096u - k + 7u);
        EXPECT_EQ(pumped, k <= 7 ? 1 : 0);
    }
}

// A loop's test of two locals that also pushes the local its body starts with, when the test
// does not branch: a plain number is pushed, anything else (an int64, a text, a local never set)
// is the push's own form's, and a branch taken pushes nothing.
TEST_F(VMFastLoopsTest2, ALoopTestThatPushesTheFirstLocalOfTheBody) {
    const char* values[] = {
        "push.d 2\npop.v.d local $v$\n",
        "push.l 2\nconv.l.v\npop.v.v local $v$\n",
        "push.s \"ab\"\npop.v.s local $v$\n",
        "",
    };
    for (const char* value : values) {
        // s = v + s for i in 0..2, then s: the push of v follows the test's bf.
        const std::string source = std::string(value) +
                                   "push.d 0\npop.v.d local $s$\npush.d 0\npop.v.d local $i$\npush.d 3\n"
                                   "pop.v.d local $n$\nloop:\npush.l.v $i$\npush.l.v $n$\nset.v.v lt\nbf done\n|"
                                   "push.l.v $v$\npush.l.v $s$\nadd.v.v\npop.v.v local $s$\npush.l.v $i$\n"
                                   "push.e 1\nadd.i.v\npop.v.v local $i$\nb loop\ndone:\npush.l.v $s$\nret.v";
        SCOPED_TRACE(source);
        const Outcome out = RunBoth(source);
        if (value == values[0]) {
            EXPECT_EQ(out.error, "");
            EXPECT_EQ(out.kind, static_cast<uint32_t>(VALUE_REAL));
            EXPECT_EQ(out.value, 6.0);
            EXPECT_EQ(out.branches, 7u);
        }
    }
}

// An immediate and its conversion to a real, run as one: the value at both ends of the
// immediate's range, and over another value that must stay under it.
TEST_F(VMFastLoopsTest2, AnImmediatePushedAsAReal) {
    for (int k : {-32768, -1, 0, 7, 32767}) {
        const std::string source = "push.e " + std::to_string(k) + "\n|conv.i.v\nret.v";
        SCOPED_TRACE(source);
        const Outcome out = RunBoth(source);
        EXPECT_EQ(out.error, "");
        EXPECT_EQ(out.kind, static_cast<uint32_t>(VALUE_REAL));
        EXPECT_EQ(out.value, static_cast<double>(k));
    }
    EXPECT_EQ(RunBoth("push.d 5\nconv.d.v\npush.i.e -3\n|conv.i.v\nsub.v.v\nret.v").value, 8.0);
}

// Two locals pushed as one form: numbers, texts (each push takes its reference) and an int64 go
// on the stack as the pushes leave them; a local never set is the handler's, first or second.
TEST_F(VMFastLoopsTest2, TwoLocalsPushedInTurn) {
    struct Case {
        const char* a;
        const char* b;
        uint32_t kind;  // of a + b, or VALUE_UNSET for an error
        double value;
    } cases[] = {
        {"push.d 2\npop.v.d local $a$\n", "push.d 3\npop.v.d local $b$\n", VALUE_REAL, 5},
        {"push.s \"x\"\npop.v.s local $a$\n", "push.s \"y\"\npop.v.s local $b$\n", VALUE_STRING, 0},
        {"push.l 2\nconv.l.v\npop.v.v local $a$\n", "push.d 3\npop.v.d local $b$\n", VALUE_UNSET, 0},
        {"", "push.d 3\npop.v.d local $b$\n", VALUE_UNSET, 0},
        {"push.d 2\npop.v.d local $a$\n", "", VALUE_UNSET, 0},
    };
    for (const Case& c : cases) {
        // a + b twice, so that a text pushed without its reference would be freed under the second
        const std::string source = std::string(c.a) + c.b +
                                   "push.l.v $a$\n|push.l.v $b$\nadd.v.v\npop.v.v local $c$\npush.l.v $a$\n|"
                                   "push.l.v $b$\nadd.v.v\npush.l.v $c$\nadd.v.v\nret.v";
        SCOPED_TRACE(source);
        const Outcome out = RunBoth(source);
        if (c.kind == VALUE_REAL) {
            EXPECT_EQ(out.error, "");
            EXPECT_EQ(out.value, 2 * c.value);
        } else if (c.kind == VALUE_STRING) {
            EXPECT_EQ(out.kind, c.kind);
            EXPECT_EQ(out.error, "xyxy");  // the outcome's text
        }
    }
}

// An argument stored into a local as one form: a number or a struct goes in as the push and the
// store leave it; a local holding a struct or an array, and an argument not given, take the two
// one by one (the array's release included), with the same results.
TEST_F(VMFastLoopsTest2, AnArgumentStoredIntoALocal) {
    CManagedObject* point = New();
    SetMember(point, "x", 4);
    RValue args[3]{};
    args[0].val = 3;
    args[0].kind = VALUE_REAL;
    args[1].obj = point;
    args[1].kind = VALUE_OBJECT;
    args[2].v64 = 7;
    args[2].kind = VALUE_INT64;
    const std::string structInA = "push.v arg #1\npop.v.v local $a$\n";
    const struct {
        std::string source;
        uint32_t kind;
        double value;
    } cases[] = {
        {"push.v arg #0\n|pop.v.v local $a$\npush.l.v $a$\nret.v", VALUE_REAL, 3},
        {"push.v arg #1\n|pop.v.v local $a$\npush.l.v $a$\npush.v holder $x$\nret.v", VALUE_REAL, 4},
        {"push.v arg #2\n|pop.v.v local $a$\npush.l.v $a$\nret.v", VALUE_INT64, 7},
        {structInA + "push.v arg #0\n|pop.v.v local $a$\npush.l.v $a$\nret.v", VALUE_REAL, 3},
        {structInA + "push.v arg #1\n|pop.v.v local $a$\npush.l.v $a$\npush.v holder $x$\nret.v", VALUE_REAL, 4},
        {"push.d 1\nconv.d.v\npush.i 0\npop.v.v local $a$ []\npush.v arg #0\n|pop.v.v local $a$\npush.l.v $a$\nret.v",
         VALUE_REAL, 3},
        {"push.v arg #2\npop.v.v local $a$\npush.v arg #3\n|pop.v.v local $a$\npush.l.v $a$\nret.v", VALUE_UNSET, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const Outcome out = RunBoth(c.source, 3, args);
        if (c.kind == VALUE_UNSET) continue;  // whatever the handler makes of it, fused or apart
        EXPECT_EQ(out.error, "");
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.value, c.value);
    }
}


// Numbers that are not reals (int64, int32, bools) moved between locals by the forms that test
// two reals at once and other plain numbers after: two pushes in turn, a store into a local, an
// element or an argument moved into one. Each goes where it goes with its own kind, over a local
// that is fresh, holds a number of another kind or holds a text, as the single forms leave it.
TEST_F(VMFastLoopsTest2, NumbersOfOtherKindsMovedBetweenLocals) {
    RValue args[2]{};
    args[0].v32 = 6;
    args[0].kind = VALUE_INT32;
    args[1].v64 = 9;
    args[1].kind = VALUE_INT64;
    const std::string longA = "push.l 2\nconv.l.v\npop.v.v local $a$\n";
    const std::string longB = "push.l 3\nconv.l.v\npop.v.v local $b$\n";
    const std::string boolB = "push.b true\nconv.b.v\npop.v.v local $b$\n";
    const std::string realB = "push.d 3\npop.v.d local $b$\n";
    const std::string textT = "push.s \"x\"\npop.v.s local $t$\n";
    const std::string element = "push.l 7\nconv.l.v\npush.i 0\npop.v.v local $arr$ []\npush.d 0\npop.v.d local $i$\n";
    const std::string readElement = "push.l.v $i$\n|conv.v.i\npush.v local $arr$ []\npop.v.v local $t$\n";
    const struct {
        std::string source;
        uint32_t kind;
        double value;
    } cases[] = {
        // two locals pushed in turn, both int64, or an int64 beside a bool or a real
        {longA + longB + "push.l.v $a$\n|push.l.v $b$\nconv.v.i\npop.v.i local $c$\npop.v.v local $t$\npush.l.v $t$\nret.v",
         VALUE_INT64, 2},
        {longA + boolB + "push.l.v $b$\n|push.l.v $a$\nconv.v.i\npop.v.i local $c$\npop.v.v local $t$\npush.l.v $c$\nret.v",
         VALUE_REAL, 2},
        {longA + realB + "push.l.v $b$\n|push.l.v $a$\nconv.v.i\npop.v.i local $c$\npop.v.v local $t$\npush.l.v $t$\nret.v",
         VALUE_REAL, 3},
        // a store into a fresh local, over a number of another kind, over a text
        {"push.l 7\nconv.l.v\npop.v.v local $t$\npush.l.v $t$\nret.v", VALUE_INT64, 7},
        {boolB + "push.l 7\nconv.l.v\npop.v.v local $b$\npush.l.v $b$\nret.v", VALUE_INT64, 7},
        {longB + "push.d 4\nconv.d.v\npop.v.v local $b$\npush.l.v $b$\nret.v", VALUE_REAL, 4},
        {textT + "push.l 7\nconv.l.v\npop.v.v local $t$\npush.l.v $t$\nret.v", VALUE_INT64, 7},
        // an element into a fresh local, over a bool, over a text
        {element + readElement + "push.l.v $t$\nret.v", VALUE_INT64, 7},
        {element + "push.b false\nconv.b.v\npop.v.v local $t$\n" + readElement + "push.l.v $t$\nret.v", VALUE_INT64, 7},
        {element + textT + readElement + "push.l.v $t$\nret.v", VALUE_INT64, 7},
        // an int32 or int64 argument over a bool or an int64
        {boolB + "push.v arg #1\n|pop.v.v local $b$\npush.l.v $b$\nret.v", VALUE_INT64, 9},
        {longB + "push.v arg #0\n|pop.v.v local $b$\npush.v arg #1\n|pop.v.v local $a$\npush.l.v $a$\nret.v", VALUE_INT64, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const Outcome out = RunBoth(c.source, 2, args);
        EXPECT_EQ(out.error, "");
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.value, c.value);
    }
    // A local never set, first or second of the two pushed, is still the handler's to report.
    EXPECT_NE(RunBoth(longA + "push.l.v $a$\n|push.l.v $b$\nconv.v.i\npop.v.i local $c$\npop.v.v local $t$\npush.l.v $c$\nret.v", 2, args).error, "");
    EXPECT_NE(RunBoth(longB + "push.l.v $a$\n|push.l.v $b$\nconv.v.i\npop.v.i local $c$\npop.v.v local $t$\npush.l.v $c$\nret.v", 2, args).error, "");
}

}  // namespace
