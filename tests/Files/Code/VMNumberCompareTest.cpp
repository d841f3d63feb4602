// Typed comparisons of numbers of every kind a value holds (a real, an int32, an int64, a bool)
// against each other and against constants, as the loop's forms take them: two locals, a local
// and a constant, the value on top and a constant, a switch's case. Each must give what the
// comparison's handler gives: an int against an int compared exactly, an int against a real as
// the int's nearest real, a bool as the real it holds, the epsilon either way, and any other pair
// (undefined, ints whose difference does not fit in 64 bits) as the handler decides it. Each
// program also runs with a "b" wedged in where a "|" stands, which breaks up the fused forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "VMSplitFixture.h"
#include "support/ValueMakers.h"

namespace {

// The six comparisons' bits in the mask a program adds up: lt 1, le 2, eq 4, ne 8, ge 16, gt 32.
const char* const kModes[] = {"lt", "le", "eq", "ne", "ge", "gt"};
constexpr double kBelow = 1 + 2 + 8;
constexpr double kEqual = 2 + 4 + 16;
constexpr double kAbove = 8 + 16 + 32;
constexpr double kOnlyNotEqual = 8;

RValue Long(int64_t v) { return mbtest::Bits(VALUE_INT64, v); }

// The mask of the comparisons that hold between left and right, each tested by TEST (given the
// mode and the label past the count), the two held by locals $a$ and $b$ (arguments 0 and 1).
template <typename Test>
std::string MaskProgram(Test test) {
    std::string s = "push.v arg #0\npop.v.v local $a$\npush.v arg #1\npop.v.v local $b$\n"
                    "push.i.e 0\npop.v.i local $m$\n";
    for (int i = 0; i < 6; ++i) {
        const std::string skip = "skip" + std::to_string(i);
        s += test(kModes[i], skip);
        s += "push.l.v $m$\npush.i.e " + std::to_string(1 << i) + "\nadd.i.v\npop.v.v local $m$\n" + skip + ":\n";
    }
    return s + "push.l.v $m$\nret.v\n";
}

class VMNumberCompareTest : public mbtest::VMSplitFixture {
protected:
    double Mask(const std::string& program, RValue left, RValue right) {
        RValue args[] = {left, right};
        const mbtest::Outcome out = RunBoth(program, 2, args);
        EXPECT_EQ(out.error, "");
        EXPECT_EQ(out.kind, VALUE_REAL);
        return out.value;
    }
};

TEST_F(VMNumberCompareTest, TwoLocalsOfAnyNumberKindsCompareAsTheHandlerComparesThem) {
    // push.l.v a; push.l.v b; set.v.v; bf
    const std::string locals = MaskProgram([](const std::string& mode, const std::string& skip) {
        return "push.l.v $a$\n|push.l.v $b$\n|set.v.v " + mode + "\n|bf " + skip + "\n";
    });
    constexpr int64_t kTwo53 = int64_t{1} << 53;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        const char* what;
        RValue left, right;
        double mask;
    };
    const Case cases[] = {
        // Two ints differ where their nearest reals would not.
        {"int64 above int64 by one past 2^53", Long(kTwo53 + 1), Long(kTwo53), kAbove},
        {"int64 below int64", Long(-7), Long(5), kBelow},
        {"int32 below int64", mbtest::Int32(-5), Long(3), kBelow},
        {"int64 equal to int32", Long(-5), mbtest::Int32(-5), kEqual},
        // An int against a real is its nearest real, within the epsilon.
        {"int64 rounded to the real it equals", Long(kTwo53 + 1), mbtest::Real(9007199254740992.0), kEqual},
        {"int64 within the epsilon of a real", Long(3), mbtest::Real(3.000001), kEqual},
        {"real above int32", mbtest::Real(2.5), mbtest::Int32(2), kAbove},
        {"int32 below real", mbtest::Int32(2), mbtest::Real(2.5), kBelow},
        // A bool is the real it holds.
        {"bool equal to int32", mbtest::Bool(true), mbtest::Int32(1), kEqual},
        {"bool above real", mbtest::Bool(true), mbtest::Real(0.5), kAbove},
        {"bool below int64", mbtest::Bool(false), Long(1), kBelow},
        {"two bools", mbtest::Bool(true), mbtest::Bool(false), kAbove},
        // The handler's own: a difference past 64 bits, undefined against a number.
        {"int64 extremes", Long(kMin), Long(kMax), kBelow},
        {"int64 extremes the other way", Long(kMax), Long(kMin), kAbove},
        {"undefined against int32", mbtest::Undefined(), mbtest::Int32(0), kOnlyNotEqual},
        {"int64 against undefined", Long(0), mbtest::Undefined(), kOnlyNotEqual},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Mask(locals, c.left, c.right), c.mask);
    }
}

TEST_F(VMNumberCompareTest, ANumberOfAnyKindAgainstAConstantComparesAsTheHandlerComparesIt) {
    // The constant as an immediate, a 4-byte int and a real, after a local (push.l.v; push K;
    // set.K.v; bf), after another value on top (push K; set.K.v; bf), and as a switch's case (dup.v
    // 0; push K; set.K.v; bt).
    const auto afterLocal = [](const std::string& constant, const std::string& set) {
        return MaskProgram([=](const std::string& mode, const std::string& skip) {
            return "push.l.v $a$\n|" + constant + "\n|" + set + " " + mode + "\n|bf " + skip + "\n";
        });
    };
    const auto onTop = [](const std::string& constant, const std::string& set) {
        return MaskProgram([=](const std::string& mode, const std::string& skip) {
            const std::string apart = "top" + skip;
            return "push.l.v $a$\nb " + apart + "\n" + apart + ":\n" + constant + "\n|" + set + " " + mode + "\n|bf " +
                   skip + "\n";
        });
    };
    const auto asCase = [](const std::string& constant, const std::string& set) {
        return MaskProgram([=](const std::string& mode, const std::string& skip) {
            const std::string holds = "holds" + skip;
            return "push.l.v $a$\ndup.v 0\n|" + constant + "\n|" + set + " " + mode + "\n|bt " + holds + "\npopz.v\nb " +
                   skip + "\n" + holds + ":\npopz.v\n";
        });
    };
    struct Case {
        const char* what;
        RValue value;
        const char* constant;
        const char* set;
        double mask;
    };
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    const Case cases[] = {
        {"int64 above an immediate", Long(4), "push.i.e 3", "set.i.v", kAbove},
        {"int32 equal to a 4-byte int", mbtest::Int32(-70000), "push.i -70000", "set.i.v", kEqual},
        {"int64 below a real", Long(2), "push.d 2.5", "set.d.v", kBelow},
        {"int64 within the epsilon of a real", Long(2), "push.d 2.000001", "set.d.v", kEqual},
        {"bool equal to an immediate", mbtest::Bool(true), "push.i.e 1", "set.i.v", kEqual},
        {"bool below a real", mbtest::Bool(false), "push.d 0.25", "set.d.v", kBelow},
        {"int64 whose difference from the constant is past 64 bits", Long(kMin), "push.i.e 1", "set.i.v", kBelow},
        {"undefined against an immediate", mbtest::Undefined(), "push.i.e 0", "set.i.v", kOnlyNotEqual},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only immediates and 4-byte ints are a switch's cases.
        const bool isCase = std::string(c.set) == "set.i.v";
        EXPECT_EQ(Mask(afterLocal(c.constant, c.set), c.value, mbtest::Undefined()), c.mask);
        EXPECT_EQ(Mask(onTop(c.constant, c.set), c.value, mbtest::Undefined()), c.mask);
        if (isCase) {
            EXPECT_EQ(Mask(asCase(c.constant, c.set), c.value, mbtest::Undefined()), c.mask);
        }
    }
}

TEST_F(VMNumberCompareTest, ComparedValuesOnTheStackOfAnyNumberKinds) {
    // set.v.v, set.v.d, set.d.v and set.v.i over values computed on the stack (no local pushed
    // right before the comparison), with and without the bf after it.
    struct Case {
        const char* what;
        std::string body;  // pushes the flag of the comparison "lt" of -5 against the right side
        double flag;
    };
    const std::string leftLong = "push.l -5\nconv.l.v\n", leftInt = "push.v arg #0\n";
    const Case cases[] = {
        {"int64 and int32 values", leftLong + "push.v arg #0\nset.v.v lt\n", 0},
        {"int64 and a real value", leftLong + "push.d -4.5\nconv.d.v\nset.v.v lt\n", 1},
        {"int32 value and a raw real", leftInt + "push.d -5.5\nset.d.v lt\n", 0},
        {"raw real and an int64 value", "push.d -6\n" + leftLong + "set.v.d lt\n", 1},
        {"int64 value and a raw int", leftLong + "push.i 100\nset.i.v lt\n", 1},
        {"int32 value and a raw int", leftInt + "push.i -5\nset.i.v lt\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RValue args[] = {mbtest::Int32(-5)};
        // The flag alone, as a real.
        const mbtest::Outcome alone = RunBoth(c.body + "conv.b.v\nconv.v.d\nconv.d.v\nret.v\n", 1, args);
        EXPECT_EQ(alone.error, "");
        EXPECT_EQ(alone.kind, VALUE_REAL);
        EXPECT_EQ(alone.value, c.flag);
        const mbtest::Outcome branched =
            RunBoth(c.body + "|bf no\npush.i.e 1\nconv.i.v\nret.v\nno:\npush.i.e 0\nconv.i.v\nret.v\n", 1, args);
        EXPECT_EQ(branched.error, "");
        EXPECT_EQ(branched.kind, VALUE_REAL);
        EXPECT_EQ(branched.value, c.flag);
    }
}

TEST_F(VMNumberCompareTest, StoresOfNumbersOverNumbersKeepTheStoredKind) {
    // A local holding each number kind in turn, then a text and a number over it again: the kind
    // and payload read back are the last store's.
    const std::string stores =
        "push.l 5\nconv.l.v\npop.v.v local $x$\n"
        "push.v arg #0\n|pop.v.v local $x$\n"
        "push.v arg #1\n|pop.v.v local $x$\n";
    const std::string tail[] = {"", "push.l -9\nconv.l.v\n|pop.v.v local $x$\n",
                                "push.s \"t\"\nconv.s.v\n|pop.v.v local $x$\npush.l -9\nconv.l.v\n|pop.v.v local $x$\n"};
    RValue args[] = {mbtest::Int32(3), mbtest::Bool(true)};
    const mbtest::Outcome asBool = RunBoth(stores + tail[0] + "push.l.v $x$\nret.v\n", 2, args);
    EXPECT_EQ(asBool.kind, VALUE_BOOL);
    for (int i = 1; i < 3; ++i) {
        const mbtest::Outcome out = RunBoth(stores + tail[i] + "push.l.v $x$\nret.v\n", 2, args);
        EXPECT_EQ(out.error, "");
        EXPECT_EQ(out.kind, VALUE_INT64);
        EXPECT_EQ(out.value, -9);
    }
}

}  // namespace
