// The bitwise and shift operators and rem over every mix of reals, int32 and int64 numbers, as
// values and as raw typed operands: the loop's own forms and the handlers' short ways must give
// what the general path gives (the result's kind, the truncation of reals, counts that wrap,
// a right shift read back unsigned) and leave the rest, with its errors, to the general path.
// Each program also runs with a "b" wedged in where a "|" stands, which breaks up the fused
// constant forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "VMSplitFixture.h"
#include "support/ValueMakers.h"

namespace {

using mbtest::Split;

struct BitsOutcome {
    uint32_t kind = VALUE_UNDEFINED;
    double value = 0;  // a real's, or the integer's as a double
    std::string error;
};

struct Case {
    std::string body;  // leaves one value on the stack
    uint32_t kind;
    double value;
};

class VMBitsTest : public mbtest::VMSplitFixture {
protected:
    BitsOutcome RunOnce(const std::string& source) {
        RValue args[] = {mbtest::Int32(-1001), mbtest::Int32(12), mbtest::Bool(true), mbtest::String("7")};
        BitsOutcome out;
        RValue result;
        RValue_SetUndefined(&result);
        try {
            VM_ExecuteCode(Asm(source), nullptr, nullptr, &result, nullptr, 4, args);
        } catch (const XQQELException& e) {
            const char* text = XQQELException_GetLongMessage(&e.Value());
            out.error = text != nullptr ? text : "<no text>";
        }
        for (RValue& a : args) RValue_Free(&a);
        out.kind = result.kind & RVALUE_KIND_MASK;
        if (out.kind == VALUE_REAL) out.value = result.val;
        if (out.kind == VALUE_INT32) out.value = result.v32;
        if (out.kind == VALUE_INT64) out.value = static_cast<double>(result.v64);
        RValue_Free(&result);
        return out;
    }
    // Fused and apart; both must agree.
    BitsOutcome Run2(const std::string& source) {
        const BitsOutcome fused = RunOnce(Split(source, false));
        const BitsOutcome apart = RunOnce(Split(source, true));
        EXPECT_EQ(fused.kind, apart.kind);
        EXPECT_EQ(fused.value, apart.value);
        EXPECT_EQ(fused.error, apart.error);
        return fused;
    }
    template <size_t N>
    void Check(const Case (&cases)[N]) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.body);
            const BitsOutcome out = Run2(c.body + "ret.v");
            EXPECT_EQ(out.error, "");
            EXPECT_EQ(out.kind, c.kind);
            EXPECT_EQ(out.value, c.value);
        }
    }
};

// Left operands (all -1001 once truncated) and right ones (12, or 3 for a real count).
const std::string kRealL = "push.d -1001.75\nconv.d.v\n";
const std::string kLongL = "push.l -1001\nconv.l.v\n";
const std::string kIntL = "push.v arg #0\n";
const std::string kRealR = "push.d 12.5\nconv.d.v\n";
const std::string kLongR = "push.l 12\nconv.l.v\n";
const std::string kIntR = "push.v arg #1\n";
const std::string kRealCount = "push.d 3.9\nconv.d.v\n";

TEST_F(VMBitsTest, AndOrXorTakeTheKindOfTheWidestOperand) {
    // -1001 & 12 = 4, -1001 | 12 = -993, -1001 ^ 12 = -997; a real truncates toward zero and
    // makes the result a real, else an int64 makes it an int64.
    const Case cases[] = {
        {kRealL + kRealR + "and.v.v\n", VALUE_REAL, 4},
        {kRealL + kLongR + "or.v.v\n", VALUE_REAL, -993},
        {kLongL + kRealR + "xor.v.v\n", VALUE_REAL, -997},
        {kLongL + kLongR + "and.v.v\n", VALUE_INT64, 4},
        {kLongL + kLongR + "or.v.v\n", VALUE_INT64, -993},
        {kLongL + kLongR + "xor.v.v\n", VALUE_INT64, -997},
        {kIntL + kIntR + "or.v.v\n", VALUE_INT32, -993},
        {kIntL + kLongR + "xor.v.v\n", VALUE_INT64, -997},
        {kLongL + kIntR + "and.v.v\n", VALUE_INT64, 4},
        {kIntL + kRealR + "or.v.v\n", VALUE_REAL, -993},
        {kRealL + kIntR + "xor.v.v\n", VALUE_REAL, -997},
        // a raw int32 constant over a value (the fused constant forms, then the operator's own)
        {kRealL + "push.i.e 12\n|and.i.v\n", VALUE_REAL, 4},
        {kLongL + "push.i 12\n|or.i.v\n", VALUE_INT64, -993},
        {kIntL + "push.i.e 12\n|xor.i.v\n", VALUE_INT32, -997},
        {kLongL + "push.i.e 12\n|and.i.v\n", VALUE_INT64, 4},
        {kIntL + "push.i 12\n|or.i.v\n", VALUE_INT32, -993},
        {kLongL + "push.i -2\n|xor.i.v\n", VALUE_INT64, 1001},
        // raw typed operands: raw results, or a value when either side is one
        {"push.l -1001\npush.l 12\nand.l.l\nconv.l.v\n", VALUE_INT64, 4},
        {"push.d -1001.75\npush.i 12\nxor.i.d\nconv.d.v\n", VALUE_REAL, -997},
        {"push.l -1001\n" + kRealR + "xor.v.l\n", VALUE_REAL, -997},
        {"push.i -1001\n" + kLongR + "or.v.i\n", VALUE_INT64, -993},
        {kIntL + "push.l 12\nand.l.v\n", VALUE_INT64, 4},
        // a bool and a numeric string take the general path: both count as reals
        {"push.v arg #2\npush.i.e 3\n|and.i.v\n", VALUE_REAL, 1},
        {"push.v arg #3\npush.i.e 3\n|and.i.v\n", VALUE_REAL, 3},
    };
    Check(cases);
    EXPECT_NE(Run2("push.s \"x\"\nconv.s.v\n" + kIntR + "xor.v.v\nret.v").error, "");
    EXPECT_NE(Run2("push.s \"x\"\nconv.s.v\npush.i.e 3\n|or.i.v\nret.v").error, "");
}

// A local pushed as the right operand of the operator after it runs as one form with it: the
// local's kind ranks as the pushed value's would, and anything the form does not take (a string,
// a local never set, a left operand that is no number) gives what the push and operator give.
TEST_F(VMBitsTest, ALocalAsTheRightOperandGivesWhatItsPushAndTheOperatorGive) {
    const auto withLocal = [](const std::string& right, const std::string& left, const std::string& op) {
        return right + "pop.v.v local $r$\n" + left + "push.l.v $r$\n|" + op + ".v.v\n";
    };
    // The left operand a local as well, pushed just before.
    const auto withLocals = [](const std::string& right, const std::string& left, const std::string& op) {
        return right + "pop.v.v local $r$\n" + left + "pop.v.v local $l$\npush.l.v $l$\n|push.l.v $r$\n|" + op +
               ".v.v\n";
    };
    const Case cases[] = {
        {withLocal(kLongR, kLongL, "and"), VALUE_INT64, 4},
        {withLocal(kLongR, kLongL, "or"), VALUE_INT64, -993},
        {withLocal(kLongR, kLongL, "xor"), VALUE_INT64, -997},
        {withLocal(kIntR, kIntL, "or"), VALUE_INT32, -993},
        {withLocal(kIntR, kLongL, "xor"), VALUE_INT64, -997},
        {withLocal(kLongR, kIntL, "and"), VALUE_INT64, 4},
        {withLocal(kLongR, kRealL, "or"), VALUE_REAL, -993},
        {withLocal(kRealR, kIntL, "xor"), VALUE_REAL, -997},
        {withLocal(kRealR, kRealL, "add"), VALUE_REAL, -989.25},
        {withLocal(kRealR, kRealL, "sub"), VALUE_REAL, -1014.25},
        {withLocal(kRealR, kRealL, "mul"), VALUE_REAL, -12521.875},
        {withLocal(kRealR, kRealL, "div"), VALUE_REAL, -1001.75 / 12.5},
        {withLocal(kRealR, kRealL, "mod"), VALUE_REAL, -1.75},
        {withLocal("push.d 12\nconv.d.v\n", "push.d -1001\nconv.d.v\n", "mod"), VALUE_REAL, -5},
        {withLocal("push.d -12\nconv.d.v\n", "push.d 1001\nconv.d.v\n", "mod"), VALUE_REAL, 5},
        // the result goes on into the next operator with another local
        {withLocal(kRealR, kRealL, "mul") + "push.l.v $r$\n|add.v.v\n", VALUE_REAL, -12509.375},
        {withLocal(kLongR, kLongL, "xor") + "push.l.v $r$\n|and.v.v\n", VALUE_INT64, 8},
    };
    Check(cases);
    // The same programs with both operands in locals.
    Case both[std::size(cases)];
    for (size_t i = 0; i < std::size(cases); ++i) {
        both[i] = cases[i];
        const size_t at = both[i].body.find("push.l.v $r$\n|");
        ASSERT_NE(at, std::string::npos);
        both[i].body.replace(at, 0, "pop.v.v local $l$\npush.l.v $l$\n|");
    }
    Check(both);
    const std::string text = "push.s \"x\"\nconv.s.v\n";
    EXPECT_NE(Run2(withLocal("push.d 0\nconv.d.v\n", kRealL, "mod") + "ret.v").error, "");
    for (const char* op : {"add", "sub", "mul", "div", "mod", "and", "or", "xor"}) {
        SCOPED_TRACE(op);
        Run2(withLocal(kLongR, kRealL, op) + "ret.v");
        Run2(withLocal(kIntR, kRealL, op) + "ret.v");
        Run2(withLocal(kRealR, "push.v arg #2\n", op) + "ret.v");
        Run2(withLocal(text, kRealL, op) + "ret.v");
        Run2(withLocal(kRealR, text, op) + "ret.v");
        Run2(withLocals(kLongR, kIntL, op) + "ret.v");
        Run2(withLocals(text, kRealL, op) + "ret.v");
        Run2(withLocals(kRealR, text, op) + "ret.v");
        EXPECT_NE(Run2(kRealR + "pop.v.v local $r$\npush.l.v $never$\n|push.l.v $r$\n|" + op + ".v.v\nret.v").error, "");
        EXPECT_NE(Run2(kRealL + "push.l.v $never$\n|" + op + ".v.v\nret.v").error, "");
    }
}

TEST_F(VMBitsTest, ShiftsWrapTheirCountToTheOperandsWidth) {
    const Case cases[] = {
        // an int32 shifts in 32 bits: 33 wraps to 1; a real count makes a real, and a right
        // shift's real is the 32 bits read unsigned
        {kIntL + "push.i 33\n|shl.i.v\n", VALUE_INT32, -2002},
        {kIntL + kRealCount + "shl.v.v\n", VALUE_REAL, -8008},
        {kIntL + kRealCount + "shr.v.v\n", VALUE_REAL, 4294967170.0},
        {kIntL + "push.i.e 3\nshr.i.v unsigned\n", VALUE_INT32, 2147483522},
        // an int64 or a real shifts in 64 bits: 70 wraps to 6, -1 to 63
        {kLongL + "push.i 40\n|shl.i.v\n", VALUE_INT64, -1100611139403776.0},
        {kLongL + "push.i 70\nshr.i.v\n", VALUE_INT64, -16},
        {kLongL + "push.i -1\nshr.i.v\n", VALUE_INT64, -1},
        {kLongL + "push.i -1\nshl.i.v\n", VALUE_INT64, -9223372036854775808.0},
        {kRealL + "push.i.e 3\n|shl.i.v\n", VALUE_REAL, -8008},
        {kRealL + "push.i.e 3\nshr.i.v\n", VALUE_REAL, 18446744073709551616.0},
        {kIntL + kLongR + "shr.v.v\n", VALUE_INT64, -1},
        // raw operands
        {"push.i 1\n" + kRealCount + "shl.v.i\n", VALUE_REAL, 8},
        {"push.l -1001\npush.i 3\nshr.i.l\nconv.l.v\n", VALUE_INT64, -126},
        {"push.v arg #2\npush.i.e 3\nshl.i.v\n", VALUE_REAL, 8},
    };
    Check(cases);
    EXPECT_NE(Run2("push.s \"x\"\nconv.s.v\npush.i.e 3\nshl.i.v\nret.v").error, "");
}

// A local and an immediate constant into a bitwise or shift operator: the local's kind decides
// the result's as the pushed value's would, and a local that holds no number is refused.
TEST_F(VMBitsTest, ALocalAndAConstantIntoABitwiseOperatorGiveWhatThePushesGive) {
    const auto withLocal = [](const std::string& left, const std::string& k, const std::string& op) {
        return left + "pop.v.v local $x$\npush.l.v $x$\n|push.i.e " + k + "\n|" + op + "\n";
    };
    const Case cases[] = {
        {withLocal(kLongL, "12", "and.i.v"), VALUE_INT64, 4},
        {withLocal(kRealL, "12", "or.i.v"), VALUE_REAL, -993},
        {withLocal(kIntL, "12", "xor.i.v"), VALUE_INT32, -997},
        {withLocal(kLongL, "-2", "xor.i.v"), VALUE_INT64, 1001},
        // an int32 shifts in 32 bits, an int64 or a real in 64; the count wraps to the width
        {withLocal(kIntL, "33", "shl.i.v"), VALUE_INT32, -2002},
        {withLocal(kIntL, "3", "shr.i.v"), VALUE_INT32, -126},
        {withLocal(kLongL, "40", "shl.i.v"), VALUE_INT64, -1100611139403776.0},
        {withLocal(kLongL, "70", "shr.i.v"), VALUE_INT64, -16},
        {withLocal(kLongL, "-1", "shl.i.v"), VALUE_INT64, -9223372036854775808.0},
        {withLocal(kRealL, "3", "shl.i.v"), VALUE_REAL, -8008},
        {withLocal(kRealL, "3", "shr.i.v"), VALUE_REAL, 18446744073709551616.0},
        {withLocal("push.l 4294967295\nconv.l.v\n", "8", "shr.i.v"), VALUE_INT64, 16777215},
        // the result goes on into the operators after it
        {withLocal(kLongL, "8", "shr.i.v") + "push.i 255\n|and.i.v\n", VALUE_INT64, 252},
        {withLocal(kRealL, "5", "shl.i.v") + "push.l.v $x$\n|xor.v.v\n", VALUE_REAL, 32503},
        // a bool is the general path's: it counts as a real
        {withLocal("push.v arg #2\n", "3", "and.i.v"), VALUE_REAL, 1},
    };
    Check(cases);
    // The unsigned shift is no part of the form.
    const BitsOutcome logical = Run2(withLocal(kIntL, "3", "shr.i.v unsigned") + "ret.v");
    EXPECT_EQ(logical.kind, VALUE_INT32);
    EXPECT_EQ(logical.value, 2147483522);
    for (const char* op : {"and.i.v", "or.i.v", "xor.i.v", "shl.i.v", "shr.i.v"}) {
        SCOPED_TRACE(op);
        EXPECT_NE(Run2(withLocal("push.s \"x\"\nconv.s.v\n", "3", op) + "ret.v").error, "");
        EXPECT_NE(Run2("push.l.v $never$\n|push.i.e 3\n|" + std::string(op) + "\nret.v").error, "");
    }
}

// A bitwise result stored by the pop.v.v right after it into a local the loop has seen: it lands
// in the local with its own kind whatever the local held (a real, an int64, a string whose
// reference goes), and the operands are read before the store when the local is one of them.
TEST_F(VMBitsTest, ABitwiseResultPoppedIntoALocalKeepsItsKind) {
    // t is set and read first, so that the loop knows where it lives before the operator runs.
    const auto into = [](const std::string& held, const std::string& operation) {
        return held + "pop.v.v local $t$\npush.l.v $t$\npopz.v\n" + operation + "|pop.v.v local $t$\npush.l.v $t$\n";
    };
    const std::string real = "push.d 2.5\nconv.d.v\n", text = "push.s \"x\"\nconv.s.v\n";
    const Case cases[] = {
        {into(real, kLongL + kLongR + "xor.v.v\n"), VALUE_INT64, -997},
        {into(kLongL, kRealL + kRealR + "and.v.v\n"), VALUE_REAL, 4},
        {into(text, kLongL + kLongR + "or.v.v\n"), VALUE_INT64, -993},
        {into(real, kLongL + "push.i 255\n|and.i.v\n"), VALUE_INT64, 23},
        // the local as an operand: t = t & m, t = t ^ t
        {into(kLongL, kLongR + "pop.v.v local $m$\npush.l.v $t$\n|push.l.v $m$\n|and.v.v\n"), VALUE_INT64, 4},
        {into(kLongL, "push.l.v $t$\npush.l.v $t$\n|push.i.e 0\n|shl.i.v\nxor.v.v\n"), VALUE_INT64, 0},
        // a mix of kinds is the general path's, which stores it as the pop does
        {into(real, kLongL + kRealR + "xor.v.v\n"), VALUE_REAL, -997},
    };
    Check(cases);
}

TEST_F(VMBitsTest, RemOfRealsIsTheQuotientOfTheirTruncations) {
    const std::string l = "push.d -17.9\nconv.d.v\n";
    const Case cases[] = {
        {l + "push.d 4.2\nconv.d.v\nrem.v.v\n", VALUE_REAL, -4},
        {l + "push.d -4.2\nconv.d.v\nrem.v.v\n", VALUE_REAL, 4},
        {l + "push.i.e 4\n|rem.i.v\n", VALUE_REAL, -4},
        {l + "push.i -4\nrem.i.v\n", VALUE_REAL, 4},
        {"push.l 17\nconv.l.v\npush.d 4.2\nconv.d.v\nrem.v.v\n", VALUE_REAL, 4},
        {kIntL + "push.i.e 4\nrem.i.v\n", VALUE_INT32, -250},
        // a constant divisor: pushed, or with the local it divides (n div 2)
        {l + "push.i 4\n|rem.i.v\n", VALUE_REAL, -4},
        {l + "push.i.e -4\n|rem.i.v\n", VALUE_REAL, 4},
        {l + "pop.v.v local $x$\npush.l.v $x$\n|push.i.e 4\n|rem.i.v\n", VALUE_REAL, -4},
        {l + "pop.v.v local $x$\npush.l.v $x$\n|push.i.e -4\n|rem.i.v\n", VALUE_REAL, 4},
        {kIntL + "pop.v.v local $x$\npush.l.v $x$\n|push.i.e 4\n|rem.i.v\n", VALUE_INT32, -250},
        {kLongL + "pop.v.v local $x$\npush.l.v $x$\n|push.i.e 4\n|rem.i.v\n", VALUE_INT64, -250},
    };
    Check(cases);
    // A divisor that truncates to zero is refused, by a real or an int.
    EXPECT_NE(Run2(l + "push.d 0.5\nconv.d.v\nrem.v.v\nret.v").error, "");
    EXPECT_NE(Run2(l + "push.i.e 0\n|rem.i.v\nret.v").error, "");
    EXPECT_NE(Run2(l + "push.i 0\n|rem.i.v\nret.v").error, "");
    EXPECT_NE(Run2(l + "pop.v.v local $x$\npush.l.v $x$\n|push.i.e 0\n|rem.i.v\nret.v").error, "");
}

}  // namespace
