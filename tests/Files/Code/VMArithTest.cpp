// The arithmetic and bitwise instructions, run as assembled programs. Expected numbers of the
// script modes were checked against node; the typed results follow the instruction set's own
// rules (no outside reference), with the float arithmetic checked in python.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Interpreter/VM_Arith.h"
#include "VMProgramFixture.h"
#include "support/StringTable.h"

namespace {

using namespace vmprog;

// The kind picks the one payload that Check compares, so the fields that do not belong to it can
// keep their defaults. I(3), for example, sets the kind to VALUE_INT32 and integer to 3, and real
// stays 0 without being read.
struct Expected {
    uint32_t kind;
    // Bools are compared as doubles too, which lets a row expect a bool that is neither 0 nor 1,
    // such as the B(-1) from negating true.
    double real = 0;        // VALUE_REAL / VALUE_BOOL payload
    // Wide enough for both integer kinds; a 32-bit result is widened for the comparison, so its
    // sign is kept.
    int64_t integer = 0;    // VALUE_INT32 / VALUE_INT64
    // Borrowed, not owned: the rows pass string literals, which outlive every table.
    const char* text = nullptr;
};
Expected R(double d) { return {VALUE_REAL, d}; }
Expected I(int32_t i) { return {VALUE_INT32, 0, i}; }
Expected L(int64_t i) { return {VALUE_INT64, 0, i}; }
Expected B(double d) { return {VALUE_BOOL, d}; }
Expected S(const char* t) { return {VALUE_STRING, 0, 0, t}; }

// One table row: the program's text, one instruction per line, and the value its closing ret must
// hand back.
struct Case {
    std::string source;
    Expected expected;
};

// Check runs a program that must return a value and ExpectError one that must raise; both add the
// program's text to any failure, as the rows share the same assertion lines. Slots read by
// push.g.v come from the list that a test fills through Value, and the test itself has to free and
// clear that list between rows.
class VMArithTest : public VMProgramTest {
protected:
    // Compares kind first, then the payload for that kind, then gives the result back. A failed
    // ASSERT leaves only this method, so the caller's loop still goes on to its next row.
    void Check(const Case& c) {
        SCOPED_TRACE(c.source);
        RValue result = Run(c.source);
        // Must come before the payload checks, because the kind decides which field of the result
        // may be read.
        ASSERT_EQ(result.kind, c.expected.kind);
        switch (c.expected.kind) {
        case VALUE_REAL:
        case VALUE_BOOL:
            // NaN is unequal to everything, itself included, so EXPECT_EQ could not pass for a row
            // that expects it.
            if (std::isnan(c.expected.real)) {
                EXPECT_TRUE(std::isnan(result.val)) << result.val;
            } else {
                EXPECT_EQ(result.val, c.expected.real);
                // -0.0 == 0.0 holds, so the line above cannot tell the zeros apart. Rows such as
                // -8 mod 4, which expects R(-0.0), depend on this sign check.
                EXPECT_EQ(std::signbit(result.val), std::signbit(c.expected.real));
            }
            break;
        case VALUE_INT32: EXPECT_EQ(result.v32, c.expected.integer); break;
        case VALUE_INT64: EXPECT_EQ(result.v64, c.expected.integer); break;
        case VALUE_STRING:
            // Stops here on a null record, as the next two checks read through it.
            ASSERT_NE(result.str, nullptr);
            EXPECT_STREQ(result.str->text, c.expected.text);
            // The result should hold the sole reference. If an operator kept an operand's
            // reference, the count would be above 1; this matters most where an empty half makes
            // the result one of the operand records itself.
            EXPECT_EQ(mbtest::References(result.str), 1);
            break;
        default: break;
        }
        // Comes after the checks, since the text and its reference count are read from the record
        // that this call gives up.
        RValue_Free(&result);
    }
    // Looks for the message anywhere in the raised text, so a row may name just the telling part,
    // such as "illegal array use". A program that raises nothing gives an empty text and fails,
    // because no row's message is empty.
    void ExpectError(const std::string& source, const std::string& message) {
        SCOPED_TRACE(source);
        const std::string raised = RunError(source);
        EXPECT_NE(raised.find(message), std::string::npos) << "raised: " << raised;
    }
};

// Instruction names read first type (the top, right-hand operand) then second type (left).
TEST_F(VMArithTest, TypedAddSubMulDivFollowThePromotionRules) {
    // Worked rows: 65536 * 65536 is 2^32, whose low 32 bits are 0, so mul.i.i gives 0. 1.5 + "2.7"
    // cuts the text to 2 and gives 3.5, while 10 - "2.5" keeps the fraction and gives 7.5. A
    // repeat count of 2.9 is cut to 2, giving "abab". Rows with unequal operands, such as 3 - 2.5
    // = 0.5, would change sign if the two sides were swapped.
    const Case cases[] = {
        // Integers wrap at the width of the result.
        {"push.i 0x7FFFFFFF\npush.i 1\nadd.i.i\nret.i", I(INT32_MIN)},
        {"push.l 9223372036854775807\npush.i 1\nadd.i.l\nret.l", L(INT64_MIN)},
        {"push.i -2147483648\npush.i 1\nsub.i.i\nret.i", I(INT32_MAX)},
        {"push.i 65536\npush.i 65536\nmul.i.i\nret.i", I(0)},
        {"push.i 3\npush.l 4\nmul.l.i\nret.l", L(12)},
        {"push.i 3\npush.d 0.5\nsub.d.i\nret.d", R(2.5)},
        // A real plus text: the parsed number is cut to an integer first; an integer reads hex.
        {"push.d 1.5\npush.s \"2.7\"\nadd.s.d\nret.d", R(3.5)},
        {"push.i 5\npush.s \"0x10\"\nadd.s.i\nret.i", I(21)},
        {"push.l 5\npush.s \"0b101\"\nadd.s.l\nret.l", L(10)},
        {"push.s \"ab\"\npush.s \"cd\"\nadd.s.s\nret.s", S("abcd")},
        // Texts held by values join into a whole value, each operand's reference given back;
        // an empty half gives the other's record.
        {"push.s \"ab\"\nconv.s.v\npush.s \"cd\"\nadd.s.v\nret.v", S("abcd")},
        {"push.s \"ab\"\npush.s \"cd\"\nconv.s.v\nadd.v.s\nret.v", S("abcd")},
        {"push.s \"ab\"\nconv.s.v\npush.s \"cd\"\nconv.s.v\nadd.v.v\nret.v", S("abcd")},
        {"push.s \"\"\nconv.s.v\npush.s \"x\"\nadd.s.v\nret.v", S("x")},
        // Other operators read text as a number.
        {"push.d 10\npush.s \"2.5\"\nsub.s.d\nret.d", R(7.5)},
        // Repetition: the count is the left operand.
        {"push.i 3\npush.s \"ab\"\nmul.s.i\nret.s", S("ababab")},
        {"push.d 2.9\npush.s \"ab\"\nmul.s.d\nret.s", S("abab")},
        {"push.i 0\npush.s \"ab\"\nmul.s.i\nret.s", S("")},
        {"push.i -2\npush.s \"ab\"\nmul.s.i\nret.s", S("")},
        // Division: IEEE for reals, truncation for integers, the minimum by -1 wraps.
        {"push.d 1\npush.d 0\ndiv.d.d\nret.d", R(std::numeric_limits<double>::infinity())},
        {"push.i 7\npush.i 2\ndiv.i.i\nret.i", I(3)},
        {"push.i -7\npush.i 2\ndiv.i.i\nret.i", I(-3)},
        {"push.i -2147483648\npush.i -1\ndiv.i.i\nret.i", I(INT32_MIN)},
        {"push.l -9223372036854775808\npush.i -1\ndiv.i.l\nret.l", L(INT64_MIN)},
        // A variable operand makes the result a whole value; a variable bool counts as a real.
        {"push.g.v #0\npush.i 1\nadd.i.v\nret.v", I(INT32_MIN)},
        {"push.b true\nconv.b.v\npush.i 1\nadd.i.v\nret.v", R(2)},
        {"push.l 7\nconv.l.v\npush.d 0.5\nmul.d.v\nret.v", R(3.5)},
        {"push.d 5\nconv.d.v\npush.d 1\nsub.d.v\nret.v", R(4)},
        {"push.d 5\npush.d 1\nconv.d.v\nsub.v.d\nret.v", R(4)},
        {"push.d 5\nconv.d.v\npush.d 2\nconv.d.v\ndiv.v.v\nret.v", R(2.5)},
        // A raw int on the left of a value: the order of the operands holds.
        {"push.i 3\npush.d 2.5\nconv.d.v\nsub.v.i\nret.v", R(0.5)},
        {"push.i 3\npush.d 2.5\nconv.d.v\nadd.v.i\nret.v", R(5.5)},
        {"push.i -3\npush.d 2.5\nconv.d.v\nmul.v.i\nret.v", R(-7.5)},
        {"push.i 3\npush.l 5\nconv.l.v\nmul.v.i\nret.v", L(15)},
        {"push.i 3\npush.s \"x\"\nconv.s.v\nmul.v.i\nret.v", S("xxx")},
    };
    for (const Case& c : cases) {
        // Slot #0 for the row that adds 1 to a variable holding INT32_MAX: the value stays a
        // 32-bit integer and wraps to INT32_MIN. The slot is filled anew for each row, though the
        // other rows do not read it.
        Value(Int(INT32_MAX));
        Check(c);
        // Free first, then clear: once the list is empty there is nothing left to pass to
        // RValue_Free. Without the clear, #0 would still name the freed value in the next row.
        for (RValue& v : Values()) RValue_Free(&v);
        Values().clear();
    }
}

TEST_F(VMArithTest, TypedRemModAndBitwiseOperators) {
    // Some rows tell two methods apart. -7 rem 2.5 expects -3, because 2.5 is cut to 2 before
    // dividing; dividing first would give -2.8 and then -2. 17 mod 4294967301 expects 17: the
    // divisor is 2^32 + 5, so keeping only its low 32 bits would give 17 mod 5 = 2. 1 shifted left
    // by 33 is 2 for 32-bit integers, where the count becomes 1, but 8589934592 for reals, which
    // shift in 64 bits.
    const Case cases[] = {
        // rem is the truncated quotient of integers.
        {"push.d 7.9\npush.d 2.5\nrem.d.d\nret.d", R(3)},
        {"push.d 7.0\npush.l 2\nrem.l.d\nret.l", L(3)},
        {"push.i -7\npush.d 2.5\nrem.d.i\nret.d", R(-3)},
        {"push.i -2147483648\npush.i -1\nrem.i.i\nret.i", I(INT32_MIN)},
        {"push.s \"9\"\npush.i 2\nrem.i.s\nret.d", R(4)},
        {"push.d 7.9\nconv.d.v\npush.i 2\nrem.i.v\nret.v", R(3)},
        {"push.d -7.9\nconv.d.v\npush.i 2\nrem.i.v\nret.v", R(-3)},
        {"push.d 9e15\nconv.d.v\npush.i -1\nrem.i.v\nret.v", R(-9e15)},
        {"push.b 1\nconv.b.v\npush.i 1\nrem.i.v\nret.v", R(1)},
        // Powers of two as divisors are masks and shifts: negative dividends still truncate
        // toward zero.
        {"push.d -7\nconv.d.v\npush.i 4\nrem.i.v\nret.v", R(-1)},
        {"push.d -8\nconv.d.v\npush.i 4\nrem.i.v\nret.v", R(-2)},
        {"push.d 1e15\nconv.d.v\npush.i 64\nrem.i.v\nret.v", R(15625000000000)},
        {"push.d -9e15\nconv.d.v\npush.i 1\nrem.i.v\nret.v", R(-9e15)},
        {"push.d -7\nconv.d.v\npush.i 4\nmod.i.v\nret.v", R(-3)},
        {"push.d -8\nconv.d.v\npush.i 4\nmod.i.v\nret.v", R(-0.0)},
        {"push.d 77\nconv.d.v\npush.i 64\nmod.i.v\nret.v", R(13)},
        {"push.d -2147483648\nconv.d.v\npush.i 1073741824\nmod.i.v\nret.v", R(-0.0)},
        {"push.d -10000000001\nconv.d.v\npush.d 1024\nconv.d.v\nmod.v.v\nret.v", R(-1)},
        // mod keeps the sign of the left operand.
        {"push.d 5.5\npush.d 2\nmod.d.d\nret.d", R(1.5)},
        {"push.d -7.5\npush.d 2\nmod.d.d\nret.d", R(-1.5)},
        {"push.d -7.5\nconv.d.v\npush.d 2\nconv.d.v\nmod.v.v\nret.v", R(-1.5)},
        {"push.d 7\nconv.d.v\npush.d -2.5\nconv.d.v\nmod.v.v\nret.v", R(2)},
        {"push.i -7\npush.i 2\nmod.i.i\nret.i", I(-1)},
        {"push.i 7\npush.i -3\nmod.i.i\nret.i", I(1)},
        {"push.i -2147483648\npush.i -1\nmod.i.i\nret.i", I(0)},
        {"push.l -9223372036854775808\npush.l -1\nmod.l.l\nret.l", L(0)},
        // mod of a real value: whole numbers take the integer remainder, which must agree with
        // fmod, the sign of a zero included; the rest are fmod's.
        {"push.d 17\nconv.d.v\npush.i 5\nmod.i.v\nret.v", R(2)},
        {"push.d -17\nconv.d.v\npush.i 5\nmod.i.v\nret.v", R(-2)},
        {"push.d -15\nconv.d.v\npush.i 5\nmod.i.v\nret.v", R(-0.0)},
        {"push.d -0\nconv.d.v\npush.i 3\nmod.i.v\nret.v", R(-0.0)},
        {"push.d 17\nconv.d.v\npush.i -5\nmod.i.v\nret.v", R(2)},
        {"push.d -2147483648\nconv.d.v\npush.i -1\nmod.i.v\nret.v", R(-0.0)},
        {"push.d -2147483648\nconv.d.v\npush.i 7\nmod.i.v\nret.v", R(-2)},
        {"push.d 10000000000\nconv.d.v\npush.i 7\nmod.i.v\nret.v", R(4)},
        {"push.d 7.5\nconv.d.v\npush.i 2\nmod.i.v\nret.v", R(1.5)},
        {"push.d 17\nconv.d.v\npush.d 5\nmod.d.v\nret.v", R(2)},
        {"push.d 17\nconv.d.v\npush.d 2.5\nmod.d.v\nret.v", R(2)},
        {"push.d 17\nconv.d.v\npush.d 5\nconv.d.v\nmod.v.v\nret.v", R(2)},
        {"push.d 17\nconv.d.v\npush.d 4294967301\nconv.d.v\nmod.v.v\nret.v", R(17)},
        // Bitwise: reals are truncated to 64 bits, bools stay bools.
        {"push.d 6.9\npush.d 3.2\nand.d.d\nret.d", R(2)},
        {"push.b 1\npush.b 0\nand.b.b\nret.b", B(0)},
        {"push.b 1\npush.b 0\nxor.b.b\nret.b", B(1)},
        {"push.b 1\npush.d 4\nor.d.b\nret.d", R(5)},
        {"push.b -1\npush.d 4.5\nand.d.b\nret.d", R(4)},
        {"push.i -1\npush.l 255\nxor.l.i\nret.l", L(-256)},
        {"push.i 12\npush.i 10\nor.i.i\nret.i", I(14)},
        // Shifts: the count is taken modulo the width.
        {"push.i 1\npush.i 33\nshl.i.i\nret.i", I(2)},
        {"push.d 1\npush.d 33\nshl.d.d\nret.d", R(8589934592.0)},
        {"push.i 1\npush.l 40\nshl.l.i\nret.l", L(int64_t{1} << 40)},
        {"push.i -1\npush.d 31\nshl.d.i\nret.d", R(-2147483648.0)},
        {"push.l 1\npush.i 64\nshl.i.l\nret.l", L(1)},
        {"push.d -8\npush.d 1\nshr.d.d\nret.d", R(18446744073709551616.0)},
        {"push.i -8\npush.i 1\nshr.i.i\nret.i", I(-4)},
        {"push.i -8\npush.i 1\nshr.i.i unsigned\nret.i", I(0x7FFFFFFC)},
        {"push.i -8\npush.d 1\nshr.d.i\nret.d", R(4294967292.0)},
        {"push.i 1\npush.i 32\nshr.i.i\nret.i", I(1)},
        {"push.l -1\npush.i 0\nshr.i.l unsigned\nret.l", L(INT64_MAX)},
    };
    // These programs push all their operands themselves, so no slots need filling or freeing
    // between rows.
    for (const Case& c : cases) Check(c);
}

// The whole-number division helpers against C's own operators, powers of two and others, over
// dividends of both signs and the extremes.
TEST(VMWholeDivision, RemainderAndQuotientAgreeWithCsOperators) {
    // The values around 64 lie on both sides of a shift boundary. -65 by 64 must give quotient -1
    // and remainder -1, whereas a bare arithmetic shift would give -2 and a bare mask 63.
    const int64_t dividends[] = {0, 1, -1, 5, -5, 63, -63, 64, -64, 65, -65, 1000003, -1000003,
                                 INT32_MAX, INT32_MIN, int64_t{1} << 40, -(int64_t{1} << 40) - 3,
                                 INT64_MAX, INT64_MIN};
    // 1 is the smallest power of two and 2^62 the largest positive one here. INT64_MIN has a
    // single bit set but is negative, so a test that looks only at the bits would take it for a
    // power of two. Zero is left out because C++ does not define division by it.
    const int64_t divisors[] = {1, 2, 3, 4, 7, 64, 100, 1024, 1 << 30, INT32_MAX,
                                int64_t{1} << 62, -1, -2, -4, -64, INT64_MIN};
    for (const int64_t l : dividends) {
        for (const int64_t r : divisors) {
            SCOPED_TRACE(std::to_string(l) + " by " + std::to_string(r));
            // The quotient 2^63 does not fit in int64_t, so l / r and l % r on the expected side
            // would themselves be undefined and may trap.
            if (!(l == INT64_MIN && r == -1)) {
                EXPECT_EQ(VM_WholeRemainder(l, r), l % r);
                EXPECT_EQ(VM_WholeQuotient(l, r), l / r);
            }
            // Narrowing keeps the low 32 bits, which makes new pairs: -(2^40) - 3 becomes -3,
            // INT64_MAX becomes -1, and 2^40 becomes 0.
            const auto l32 = static_cast<int32_t>(l), r32 = static_cast<int32_t>(r);
            // The divisors 2^62 and INT64_MIN narrow to 0, so a zero check is needed here though
            // the 64-bit list has no zero. The second condition is the 32-bit form of the overflow
            // skipped above.
            if (r32 != 0 && !(l32 == INT32_MIN && r32 == -1)) {
                EXPECT_EQ(VM_WholeRemainder(l32, r32), l32 % r32);
                EXPECT_EQ(VM_WholeQuotient(l32, r32), l32 / r32);
            }
        }
    }
}

TEST_F(VMArithTest, NegAndNotWorkInPlace) {
    // On numbers, not cuts to an integer and flips the bits: 5.7 becomes 5 and then -6, and -2.5
    // becomes -2 and then 1. On a typed bool it is logical instead, so 7 gives 0. neg flips the
    // sign of zero both ways, from 0 to -0.0 and from -0 to 0.0, which only the sign check in
    // Check can see.
    const Case cases[] = {
        {"push.b true\nconv.b.v\nneg.v.v\nret.v", B(-1)},
        {"push.d 2.5\nconv.d.v\nneg.v.v\nret.v", R(-2.5)},
        {"push.d -0\nconv.d.v\nneg.v.v\nret.v", R(0.0)},
        {"push.i 7\nconv.i.v\nneg.v.v\npush.d 1\nconv.d.v\nadd.v.v\nret.v", R(-6)},
        {"push.l 5\nconv.l.v\nneg.v.v\nret.v", L(-5)},
        {"push.d 5.7\nconv.d.v\nnot.v.v\nret.v", R(-6)},
        {"push.d 0\nneg.d.d\nret.d", R(-0.0)},
        {"push.i -2147483648\nneg.i.i\nret.i", I(INT32_MIN)},
        {"push.l 5\nneg.l.l\nret.l", L(-5)},
        {"push.s \"2.5\"\nneg.s.s\nret.v", R(-2.5)},
        {"push.s \"5\"\nnot.s.s\nret.v", R(-6)},
        {"push.b 0\nnot.b.b\nret.b", B(1)},
        {"push.b 7\nnot.b.b\nret.b", B(0)},
        {"push.i 0\nnot.i.i\nret.i", I(-1)},
        {"push.d -2.5\nnot.d.d\nret.d", R(1)},
        {"push.f 2.5\nnot.f.f\nconv.f.v\nret.v", R(-3)},
    };
    for (const Case& c : cases) Check(c);
    // Compared whole rather than searched for, so this row also fixes that nothing stands before
    // or after the message.
    EXPECT_EQ(RunError("push.s \"ab\"\nconv.s.v\nneg.v.v\nret.v"), "unable to convert string \"ab\" to float");
}

// The rows cover operand types with no handler, text that does not parse, zero divisors and values
// of kinds that arithmetic refuses.
TEST_F(VMArithTest, TypedErrorsNameTheHandlerAndTheOperand) {
    struct ErrorCase {
        std::string source;
        const char* message;
    };
    // Values 0..4: undefined, an array, a pointer, null, a ref.
    const std::string undef = "push.g.v #0\n", array = "push.g.v #1\n", ptr = "push.g.v #2\n",
                      null = "push.g.v #3\n", ref = "push.g.v #4\n";
    // In texts with an operand number, 1 is the top, right-hand operand and 2 the left: undef
    // pushed last gives "DoSub :1:", array pushed first gives "DoSub :2:". A divisor can count as
    // zero without being 0: rem cuts 0.5 to 0, and mod refuses 1e-11 of either sign. The type
    // beside a text picks the parse that fails, float next to a real and int64 next to an integer
    // in add.
    const ErrorCase cases[] = {
        {"push.s \"abc\"\npush.d 1\nadd.d.s\nret.v", "DoAdd :: Execution Error"},
        {"push.d 1\npush.s \"abc\"\nadd.s.d\nret.d", "unable to convert string \"abc\" to float"},
        {"push.i 1\npush.s \"abc\"\nadd.s.i\nret.i", "unable to convert string \"abc\" to int64"},
        {"push.d 1\npush.s \"abc\"\nsub.s.d\nret.d", "unable to convert string \"abc\" to float"},
        {"push.s \"x\"\npush.i 3\nmul.i.s\nret.v", "DoMul :: Execution Error"},
        {"push.l 3\npush.s \"x\"\nmul.s.l\nret.v", "DoMul :: Execution Error"},
        {"push.f 1\npush.f 2\nadd.f.f\nret.v", "DoAdd :: Execution Error"},
        {"push.b 1\npush.i 2\nsub.i.b\nret.v", "DoSub:: Execution Error"},
        {"push.d 1\npush.b 1\nxor.b.d\nret.v", "DoXor :: Execution Error"},
        {"push.i 1\npush.i 0\ndiv.i.i\nret.i", "DoDiv :: Divide by zero"},
        {"push.l 1\npush.l 0\ndiv.l.l\nret.l", "DoDiv :: Divide by zero"},
        {"push.d 1\npush.d 0.5\nrem.d.d\nret.d", "DoRem :: Divide by zero"},
        {"push.i 1\npush.i 0\nrem.i.i\nret.i", "DoRem :: Divide by zero"},
        {"push.d 1\nconv.d.v\npush.i 0\nrem.i.v\nret.v", "DoRem :: Divide by zero"},
        {"push.d 1\npush.d 1e-11\nmod.d.d\nret.d", "DoMod :: Divide by zero"},
        {"push.d 1\nconv.d.v\npush.d -1e-11\nconv.d.v\nmod.v.v\nret.v", "DoMod :: Divide by zero"},
        {"push.i 7\npush.i 0\nmod.i.i\nret.i", "DoMod :: Divide by zero"},
        {"push.d 7\npush.i 0\nmod.i.d\nret.d", "DoMod :: Divide by zero"},
        {"push.d 7\nconv.d.v\npush.i 0\nmod.i.v\nret.v", "DoMod :: Divide by zero"},
        {"push.d 1\n" + undef + "sub.v.d\nret.v", "DoSub :1: undefined value"},
        {array + "push.d 1\nsub.d.v\nret.v", "DoSub :2: illegal array use"},
        {"push.d 1\n" + ptr + "shl.v.d\nret.v", "DoShl :: illegal pointer use"},
        {null + "push.d 1\nadd.d.v\nret.v", "DoAdd :2: Malformed variable"},
        {"push.d 1\n" + array + "mul.v.d\nret.v", "illegal array use"},
        {array + "push.d 1\nmul.d.v\nret.v", "Variable is malformed"},
        {array + "neg.v.v\nret.v", "DoNeg :1: illegal array use"},
        {ref + "neg.v.v\nret.v", "DoNeg :1: illegal reference use"},
        {undef + "not.v.v\nret.v", "DoNot :: Malformed variable"},
        {"push.i 3\npush.s \"x\"\ndiv.s.i\nret.d", "unable to convert string \"x\" to float"},
    };
    for (const ErrorCase& c : cases) {
        // The order of these Value calls sets the slot numbers, so it has to match #0 to #4 in the
        // prefixes above.
        Value(OfKind(VALUE_UNDEFINED));
        RValue a = OfKind(VALUE_ARRAY);
        // The value needs a real array behind it, since RValue_Free runs on it at the end of the
        // row.
        a.arr = RefArray_Create();
        Value(a);
        Value(OfKind(VALUE_PTR, 0x1000));
        Value(OfKind(VALUE_NULL));
        Value(OfKind(VALUE_REF, RValue_MakeRefPayload(REFTYPE_INSTANCE, 3)));
        ExpectError(c.source, c.message);
        // The slots are rebuilt for every row, so one program cannot pass a changed or freed value
        // on to the next.
        for (RValue& v : Values()) RValue_Free(&v);
        Values().clear();
    }
}

// With suppression on, an error shows only in the flag and not as text. Two outcomes are covered:
// sub ends the run on bad text, while add carries on with 0.
TEST_F(VMArithTest, SuppressedErrorsStopTheRunWithoutLeaks) {
    // The string operands' references are given back on the way out (the sanitizer build checks).
    g_ErrorState.suppressed = true;
    // The instructions after sub.s.d would return 9 if the run went on past the failed conversion.
    EXPECT_EQ(RunError("push.d 1\npush.s \"abc\"\nsub.s.d\npush.d 9\nconv.d.v\nret.v"), "");
    EXPECT_TRUE(g_ErrorState.flag);
    // Cleared by hand so that the flag check after the next run proves that run's own error and
    // not this one.
    g_ErrorState.flag = false;
    // A run-time error alone lets the instruction go on with 0.
    RValue sum = Run("push.d 1.5\npush.s \"abc\"\nadd.s.d\nret.d");
    // 1.5 plus the 0 that stands in for the unreadable "abc".
    EXPECT_EQ(sum.val, 1.5);
    EXPECT_TRUE(g_ErrorState.flag);
    // The error state is global, so suppression has to be switched off again. The EXPECT checks
    // above do not return on failure, so they cannot skip this line.
    g_ErrorState.suppressed = false;
}

TEST_F(VMArithTest, DynamicModesFollowTheScriptOperators) {
    // Only marks a row as expecting NaN; Check accepts NaN with any payload.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The same instruction differs by mode. add under dyn joins when one side is text, so 1 and
    // "2" give "12", while under num "1" and 2 give 3. not is logical under dyn, turning 0.5 into
    // 0, but bitwise under num, turning 5.9 into -6. Bit operators work in 32 bits here: 1 shifted
    // by 33 gives 2, unlike the typed real shift, and 2147483648 or 0 wraps to -2147483648.
    const Case cases[] = {
        {"push.d 1\npush.s \"2\"\nadd.s.d dyn\nret.v", S("12")},
        {"push.s \"a\"\npush.b 1\nadd.b.s dyn\nret.v", S("atrue")},
        {"push.d 1\npush.s \"2\"\nsub.s.d dyn\nret.v", R(-1)},
        {"push.d 1.5\npush.i 2\nadd.i.d dyn\nret.v", R(3.5)},
        {"push.s \"6\"\npush.s \"4\"\nmul.s.s dyn\nret.v", R(24)},
        {"push.d 1\npush.d 0\ndiv.d.d dyn\nret.v", R(std::numeric_limits<double>::infinity())},
        {"push.d 5\npush.d 0\nmod.d.d dyn\nret.v", R(nan)},
        {"push.d -0\npush.d 3\nmod.d.d dyn\nret.v", R(-0.0)},
        {"push.d -7.5\npush.d 2\nmod.d.d dyn\nret.v", R(-1.5)},
        {"push.d 5.5\npush.d 3\nand.d.d dyn\nret.v", R(1)},
        {"push.d -1\npush.d 4294967295\nxor.d.d dyn\nret.v", R(0)},
        {"push.d 1\npush.d 33\nshl.d.d dyn\nret.v", R(2)},
        {"push.d -1\npush.d 0\nshr.d.d dyn unsigned\nret.v", R(4294967295.0)},
        {"push.d -1\npush.d 0\nshr.d.d dyn\nret.v", R(-1)},
        {"push.d 2147483648\npush.d 0\nor.d.d dyn\nret.v", R(-2147483648.0)},
        {"push.s \"1\"\npush.d 2\nadd.d.s num\nret.v", R(3)},
        {"push.s \"0x10\"\nneg.s.s num\nret.v", R(16)},
        {"push.s \"x\"\nneg.s.s dyn\nret.v", R(nan)},
        {"push.d 5.9\nnot.d.d num\nret.v", R(-6)},
        {"push.s \"\"\nnot.s.s dyn\nret.b", B(1)},
        {"push.d 0.5\nnot.d.d dyn\nret.b", B(0)},
    };
    for (const Case& c : cases) Check(c);
    // The NaN of unary minus has every payload bit set.
    RValue negated = Run("push.s \"x\"\nneg.s.s dyn\nret.v");
    uint64_t bits;
    // Copies the bytes out because only the bit pattern can tell one NaN from another; comparing
    // the doubles would fail even for equal patterns.
    std::memcpy(&bits, &negated.val, 8);
    // Sign bit clear, then all 11 exponent bits and all 52 fraction bits set.
    EXPECT_EQ(bits, 0x7FFFFFFFFFFFFFFFull);
}

// An unset operand must raise rather than count as NaN or 0, in both dyn and num mode.
TEST_F(VMArithTest, DynamicModesRaiseReferenceErrorsForUnsetOperands) {
    struct ErrorCase {
        std::string source;
        const char* message;
    };
    // For add, sub and or, "before" means the left operand and "after" the right, which is the one
    // pushed last. With both unset, the sub.v.v row expects "before", so the left operand is
    // reported first. The last row differs: its array is set, but it cannot be turned into a bool.
    const ErrorCase cases[] = {
        {"push.g.v #0\npush.d 1\nadd.d.v dyn\nret.v", "could not find variable before '+' operator"},
        {"push.d 1\npush.g.v #0\nadd.v.d dyn\nret.v", "could not find variable after '+' operator"},
        {"push.g.v #0\npush.g.v #0\nsub.v.v dyn\nret.v", "could not find variable before '-'"},
        {"push.d 1\npush.g.v #0\nadd.v.d num\nret.v", "could not find variable after '+'"},
        {"push.d 1\npush.g.v #0\nmul.v.d dyn\nret.v", "could not find lhs variable on multiply"},
        {"push.d 1\npush.g.v #0\nor.v.d dyn\nret.v", "could not find variable after '|'"},
        {"push.g.v #0\nneg.v.v dyn\nret.v", "could not find lhs variable in unary-"},
        {"push.g.v #0\nnot.v.v dyn\nret.i", "could not find lhs variable in logical not"},
        {"push.g.v #1\nnot.v.v dyn\nret.i", "unhandled type (2) for JS_ToBoolean"},
    };
    for (const ErrorCase& c : cases) {
        // Slot #0 is VALUE_UNSET here, not the VALUE_UNDEFINED that the typed error rows use; the
        // array below becomes slot #1.
        Value(OfKind(VALUE_UNSET));
        RValue a = OfKind(VALUE_ARRAY);
        a.arr = RefArray_Create();
        Value(a);
        SCOPED_TRACE(c.source);
        const std::string raised = RunError(c.source);
        // Searches for a part of the text, as several rows stop at the operator's sign and leave
        // out the words after it.
        EXPECT_NE(raised.find(c.message), std::string::npos) << "raised: " << raised;
        // Gives back the array made for this row before the list forgets it.
        for (RValue& v : Values()) RValue_Free(&v);
        Values().clear();
    }
}

}  // namespace
