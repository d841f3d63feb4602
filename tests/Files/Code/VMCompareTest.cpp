// "set" and "conv" run as assembled programs. The script comparisons were checked against node
// where the language has the same operator; the typed comparisons and the conversion table have
// no outside reference and follow the instruction set's own rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "support/StringTable.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Interpreter/VM_Compare.h"
#include "VMProgramFixture.h"

namespace {

using namespace vmprog;

// Programs are built as text and run by the base fixture. Value() stores a value and returns the
// instruction that pushes it; stored values are numbered from #0 in the order they are added, so
// the order of the Value() calls in a test must match the numbers in its programs.
class VMCompareTest : public VMProgramTest {
protected:
    // The epsilon is a global that one test lowers, so it is put back after each test; otherwise
    // the next test would compare with the wrong tolerance.
    void TearDown() override {
        g_CompareEpsilon = 0.00001;
        VMProgramTest::TearDown();
    }
    // Runs a program that ends with "ret.b"; -1 when the result is not a bool.
    int Truth(const std::string& source) {
        // The answer is worked out before the result is freed. A bool keeps its number in val, and
        // -1 matches neither expected answer (0 or 1), so a program that returns another kind
        // fails its case.
        RValue result = Run(source);
        const int truth = result.kind == VALUE_BOOL ? (result.val != 0.0 ? 1 : 0) : -1;
        RValue_Free(&result);
        return truth;
    }
    static RValue NewStruct() {
        RValue v = OfKind(VALUE_OBJECT);
        v.obj = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        return v;
    }
    static RValue NewArrayValue() {
        // Each call makes an array of its own. Two of these are equally empty yet not the same
        // array, which the equality cases rely on.
        RValue v = OfKind(VALUE_ARRAY);
        v.arr = RefArray_Create();
        return v;
    }
};

// One whole program and the bool it must return, as 0 or 1.
struct TruthCase {
    std::string source;
    int expected;
};

// Both constants compute their number at run time, 0/0 for NaN and 1/0 for infinity. Each leaves
// one real on the stack and ends with a newline, so it can be joined directly to the instructions
// that follow.
const char* const kNaNPush = "push.d 0\npush.d 0\ndiv.d.d\n";
const char* const kInfPush = "push.d 1\npush.d 0\ndiv.d.d\n";

TEST_F(VMCompareTest, TypedComparisonsUseTheEpsilon) {
    const std::string nan = kNaNPush, inf = kInfPush;
    // The operand pushed first is the left side, while the type letters name the top of the stack
    // first. So "push.d 2.5, push.i 2, set.i.d gt" asks whether 2.5 > 2. With the epsilon at
    // 0.00001, 1.0 and 1.000001 differ by only 0.000001 and count as equal: lt gives 0 and le
    // gives 1.
    const TruthCase cases[] = {
        {"push.d 0.1\npush.d 0.2\nadd.d.d\npush.d 0.3\nset.d.d eq\nret.b", 1},
        {"push.d 1.0\npush.d 1.000001\nset.d.d lt\nret.b", 0},
        {"push.d 1.0\npush.d 1.000001\nset.d.d le\nret.b", 1},
        {"push.d 1.0\npush.d 1.1\nset.d.d lt\nret.b", 1},
        {"push.i 2\npush.i 3\nset.i.i lt\nret.b", 1},
        {"push.i 3\npush.i 3\nset.i.i ge\nret.b", 1},
        {"push.i 3\npush.i 3\nset.i.i gt\nret.b", 0},
        // The 64-bit difference of the extremes must not overflow into the wrong sign.
        {"push.l -9223372036854775808\npush.l 9223372036854775807\nset.l.l lt\nret.b", 1},
        {"push.i 5\npush.l 5\nset.l.i eq\nret.b", 1},
        {"push.d 2.5\npush.i 2\nset.i.d gt\nret.b", 1},
        {"push.b 1\npush.i 1\nset.i.b eq\nret.b", 1},
        // NaN: equal and not-equal both false against a number; NaN against NaN counts as unequal.
        {nan + "push.d 1\nset.d.d eq\nret.b", 0},
        {nan + "push.d 1\nset.d.d ne\nret.b", 0},
        {nan + nan + "set.d.d eq\nret.b", 0},
        {nan + nan + "set.d.d ne\nret.b", 1},
        {inf + inf + "set.d.d eq\nret.b", 1},
        // Variables holding reals take the same path.
        {"push.d 1\nconv.d.v\npush.d 2\nset.d.v lt\nret.b", 1},
        {"push.d 1\npush.d 2\nconv.d.v\nset.v.d lt\nret.b", 1},
        {"push.d 3\npush.d 2\nconv.d.v\nset.v.d lt\nret.b", 0},
        {nan + "conv.d.v\n" + nan + "set.d.v ne\nret.b", 1},
        {"push.d 0.1\nconv.d.v\npush.d 0.10000001\nconv.d.v\nset.v.v eq\nret.b", 1},
    };
    // The program is printed with a failure, since the line number is the same for every case.
    for (const TruthCase& c : cases) EXPECT_EQ(Truth(c.source), c.expected) << c.source;

    // With the epsilon at 0.0000001 the same gap of 0.000001 is now large enough, so lt turns from
    // 0 to 1. The sum 0.1 + 0.2 misses 0.3 by only about 5.5e-17 and stays equal, so a tolerance
    // is still in use.
    g_CompareEpsilon = 0.0000001;
    EXPECT_EQ(Truth("push.d 1.0\npush.d 1.000001\nset.d.d lt\nret.b"), 1);
    EXPECT_EQ(Truth("push.d 0.1\npush.d 0.2\nadd.d.d\npush.d 0.3\nset.d.d eq\nret.b"), 1);
}

TEST_F(VMCompareTest, TypedComparisonsOfTextArraysAndUndefined) {
    // Two separate arrays: #0 equals itself but not #1, so arrays compare by identity and not by
    // content.
    Value(NewArrayValue());                       // #0
    Value(NewArrayValue());                       // #1
    Value(NewStruct());                           // #2
    Value(OfKind(VALUE_UNDEFINED));               // #3
    Value(OfKind(VALUE_NULL));                    // #4
    // A text against a number is compared as a number: "10" lt 9 gives 0, where a compare of the
    // characters would put "10" before "9" and give 1. Two texts compare by bytes, so "B" (66)
    // comes before "a" (97). A text that is no number, or an array, simply counts as unequal to a
    // number.
    const TruthCase cases[] = {
        {"push.s \"10\"\npush.d 9\nset.d.s lt\nret.b", 0},
        {"push.s \"abc\"\npush.d 5\nset.d.s eq\nret.b", 0},
        {"push.s \"abc\"\npush.d 5\nset.d.s ne\nret.b", 1},
        {"push.s \"a\"\npush.s \"b\"\nset.s.s lt\nret.b", 1},
        {"push.s \"B\"\npush.s \"a\"\nset.s.s lt\nret.b", 1},
        {"push.s \"ab\"\npush.s \"ab\"\nset.s.s eq\nret.b", 1},
        // Texts held by values, on either side: byte order, a shorter prefix first.
        {"push.s \"ab\"\nconv.s.v\npush.s \"abc\"\nset.s.v lt\nret.b", 1},
        {"push.s \"b\"\npush.s \"a\"\nconv.s.v\nset.v.s le\nret.b", 0},
        {"push.s \"b\"\nconv.s.v\npush.s \"a\"\nconv.s.v\nset.v.v gt\nret.b", 1},
        {"push.s \"cat\"\nconv.s.v\npush.s \"cat\"\nset.s.v eq\nret.b", 1},
        {"push.s \"cat\"\nconv.s.v\npush.s \"dog\"\nset.s.v ne\nret.b", 1},
        {"push.s \"a\"\nconv.s.v\npush.s \"\"\nset.s.v ge\nret.b", 1},
        {"push.i 16\npush.s \"0x10\"\nset.s.i eq\nret.b", 1},
        {"push.b 1\npush.s \"TRUE\"\nset.s.b eq\nret.b", 1},
        {"push.g.v #0\npush.d 1\nset.d.v eq\nret.b", 0},
        {"push.g.v #0\npush.d 1\nset.d.v ne\nret.b", 1},
        {"push.g.v #0\npush.g.v #0\nset.v.v eq\nret.b", 1},
        {"push.g.v #0\npush.g.v #1\nset.v.v eq\nret.b", 0},
        {"push.g.v #0\npush.g.v #3\nset.v.v lt\nret.b", 0},
        {"push.g.v #2\npush.g.v #3\nset.v.v eq\nret.b", 0},
        {"push.g.v #3\npush.g.v #3\nset.v.v eq\nret.b", 1},
        {"push.g.v #2\npush.g.v #2\nset.v.v eq\nret.b", 1},
    };
    for (const TruthCase& c : cases) EXPECT_EQ(Truth(c.source), c.expected) << c.source;

    // The same operands that answered eq and ne in the table raise an error for lt: without a
    // number there is no order to report.
    EXPECT_EQ(RunError("push.s \"abc\"\npush.d 5\nset.d.s lt\nret.b"), "unable to convert string \"abc\" to float");
    EXPECT_EQ(RunError("push.g.v #0\npush.d 1\nset.d.v lt\nret.b"), "illegal array use");
    // The number in the message tells the operands apart. A null pushed last, on the right, is
    // reported as :1:, and one pushed first, on the left, as :2:.
    EXPECT_EQ(RunError("push.d 1\npush.g.v #4\nset.v.d eq\nret.b"), "DoSet :1: Malformed variable");
    EXPECT_EQ(RunError("push.g.v #4\npush.d 1\nset.d.v eq\nret.b"), "DoSet :2: Malformed variable");
}

// A value holding a text against a pushed text, the compare of a switch on a string: every code,
// texts made apart that read the same, one record on both sides, a missing text, and values of
// other kinds, which the pushed text is converted for. Neither side's reference is kept or lost.
TEST_F(VMCompareTest, ValueHoldingATextAgainstAPushedText) {
    RValue held = OfKind(VALUE_STRING);
    held.str = RefString_Create("cat");
    // A second pointer to the record, kept without taking a reference, so that the loop can read
    // the count while the stored value holds the text.
    RefString* const record = held.str;
    const std::string cat = Value(held);  // #0
    // The kind says string but there is no record behind it, so the compare has to deal with a
    // null pointer before it reads any text.
    RValue missing = OfKind(VALUE_STRING);
    missing.str = nullptr;
    const std::string none = Value(missing);  // #1
    const TruthCase cases[] = {
        {cat + "\npush.s \"cat\"\nset.s.v eq\nret.b", 1},
        {cat + "\npush.s \"cat\"\nset.s.v ne\nret.b", 0},
        {cat + "\npush.s \"dog\"\nset.s.v lt\nret.b", 1},
        {cat + "\npush.s \"cab\"\nset.s.v le\nret.b", 0},
        {cat + "\npush.s \"cat\"\nset.s.v le\nret.b", 1},
        {cat + "\npush.s \"ca\"\nset.s.v gt\nret.b", 1},
        {cat + "\npush.s \"catalog\"\nset.s.v ge\nret.b", 0},
        {"push.s \"ca\"\npush.s \"t\"\nadd.s.s\nconv.s.v\npush.s \"cat\"\nset.s.v eq\nret.b", 1},
        {cat + "\ndup.v 0\nconv.v.s\nset.s.v eq\nret.b", 1},
        {none + "\npush.s \"\"\nset.s.v eq\nret.b", 1},
        {none + "\npush.s \"a\"\nset.s.v gt\nret.b", 1},
        {"push.d 5\nconv.d.v\npush.s \"5\"\nset.s.v eq\nret.b", 1},
        {"push.d 5\nconv.d.v\npush.s \"five\"\nset.s.v ne\nret.b", 1},
    };
    for (const TruthCase& c : cases) {
        // The count is read anew for each case, so a change made by one case is not blamed on the
        // next. A reference kept by the compare would leave the count higher, and one released too
        // often would leave it lower. The case with "dup.v" matters most here, as it puts the same
        // record on both sides.
        const int32_t before = record->refCount;
        EXPECT_EQ(Truth(c.source), c.expected) << c.source;
        EXPECT_EQ(record->refCount, before) << c.source;
    }
}

// A native method that ignores its arguments and returns 7. As the valueOf of a struct it makes
// the conversion to a number visible: the struct is loosely equal to 7.
void ValueOfSeven(RValue& result, CInstance*, CInstance*, int32_t, RValue*) { result = Real(7); }

TEST_F(VMCompareTest, ScriptComparisons) {
    // Struct #0 has both a valueOf method and a member "x"; struct #1 has neither. Against 7, #0
    // is equal and #1 is not, and "in" finds "x" but not "y" in #0.
    RValue withValue = NewStruct();
    auto* method = new CMethodObject();
    method->SetNative(reinterpret_cast<void*>(&ValueOfSeven));
    Struct_SetObject(withValue.obj, "valueOf", method, 0);
    Struct_SetReal(withValue.obj, "x", 1);
    Value(withValue);                      // #0
    Value(NewStruct());                    // #1
    Value(OfKind(VALUE_UNDEFINED));        // #2
    Value(OfKind(VALUE_NULL));             // #3
    Value(Int(5));                         // #4
    const std::string nan = kNaNPush;
    // NaN makes both jlt and jge false, so neither may be computed as the opposite of the other.
    // The loose forms (leq, lne) convert, the strict ones (seq, sne) compare kinds more closely:
    // undefined and null are equal under leq but not under seq, and "1" equals 1 only under leq.
    // Integer 5 and real 5 are equal under both, and bool 1 and real 1 pass seq.
    const TruthCase cases[] = {
        {"push.d 1\n" + nan + "set.d.d jlt\nret.b", 0},
        {"push.d 1\n" + nan + "set.d.d jge\nret.b", 0},
        {"push.s \"ab\"\npush.s \"abc\"\nset.s.s jlt\nret.b", 1},
        {"push.s \"abc\"\npush.s \"ab\"\nset.s.s jlt\nret.b", 0},
        {"push.s \"b\"\npush.s \"abc\"\nset.s.s jge\nret.b", 1},
        {"push.d 2\npush.d 1\nset.d.d jgt\nret.b", 1},
        {"push.d 1\npush.d 1\nset.d.d jle\nret.b", 1},
        {"push.s \"10\"\npush.d 9\nset.d.s jlt\nret.b", 0},
        {"push.s \"x\"\npush.g.v #0\nset.v.s in\nret.b", 1},
        {"push.s \"y\"\npush.g.v #0\nset.v.s in\nret.b", 0},
        {"push.g.v #2\npush.g.v #3\nset.v.v leq\nret.b", 1},
        {"push.s \"1\"\npush.d 1\nset.d.s leq\nret.b", 1},
        {"push.g.v #0\npush.d 7\nset.d.v leq\nret.b", 1},
        {"push.g.v #1\npush.d 7\nset.d.v leq\nret.b", 0},
        {"push.g.v #1\npush.d 7\nset.d.v lne\nret.b", 1},
        {"push.g.v #4\npush.d 5\nset.d.v leq\nret.b", 1},
        {"push.d 1\npush.s \"1\"\nset.s.d seq\nret.b", 0},
        {"push.d 1\npush.b 1\nset.b.d seq\nret.b", 1},
        {"push.g.v #0\npush.g.v #0\nset.v.v seq\nret.b", 1},
        {"push.g.v #0\npush.g.v #1\nset.v.v seq\nret.b", 0},
        {"push.g.v #0\npush.g.v #1\nset.v.v sne\nret.b", 1},
        {"push.g.v #4\npush.d 5\nset.d.v seq\nret.b", 1},
        {"push.g.v #2\npush.g.v #3\nset.v.v seq\nret.b", 0},
    };
    for (const TruthCase& c : cases) EXPECT_EQ(Truth(c.source), c.expected) << c.source;

    // Added after the table has run, so the numbers #0 to #4 used there stay as they are.
    Value(OfKind(VALUE_UNSET));  // #5
    // The message differs with the operator and with the side on which the unset value stands, so
    // these cases also check that the right operand is blamed.
    struct ErrorCase {
        const char* source;
        const char* message;
    } errors[] = {
        {"push.s \"x\"\npush.d 1\nset.d.s in\nret.b", "right-hand side of in operator must be an object"},
        {"push.g.v #5\npush.g.v #0\nset.v.v in\nret.b", "could not find variable before 'in'"},
        {"push.d 1\npush.g.v #5\nset.v.d leq\nret.b", "could not find variable after comparison"},
        {"push.g.v #5\npush.d 1\nset.d.v seq\nret.b", "could not find variable before '==='/'!=='"},
        {"push.g.v #5\npush.d 1\nset.d.v jlt\nret.b", "could not find lhs variable on assignment"},
    };
    for (const ErrorCase& e : errors) {
        const std::string raised = RunError(e.source);
        // Only a part of the raised text is looked for, so whatever surrounds the message does not
        // matter. The full text is printed when the part is missing.
        EXPECT_NE(raised.find(e.message), std::string::npos) << e.source << "\nraised: " << raised;
    }
}

TEST_F(VMCompareTest, TypedConversionTable) {
    // The kind decides which of the last three fields is compared: text for strings, integer for
    // both integer kinds, real for everything else, bools included. Fields that do not apply hold
    // 0 or nullptr and are not looked at.
    struct Case {
        std::string source;
        // The kind is checked as well as the number, because a conversion to a value may change
        // it: a 32-bit 7 becomes a real, while a 64-bit 7 stays a 64-bit integer.
        uint32_t kind;
        double real;
        int64_t integer;
        const char* text;
    } cases[] = {
        {"push.i -5\nconv.i.b\nret.b", VALUE_BOOL, 0, 0, nullptr},
        {"push.i 3\nconv.i.b\nret.b", VALUE_BOOL, 1, 0, nullptr},
        {"push.d 0.5\nconv.d.b\nret.b", VALUE_BOOL, 0, 0, nullptr},
        {"push.d 0.51\nconv.d.b\nret.b", VALUE_BOOL, 1, 0, nullptr},
        {"push.d -2.7\nconv.d.i\nret.i", VALUE_INT32, 0, -2, nullptr},
        {"push.d 1e300\nconv.d.i\nret.i", VALUE_INT32, 0, INT32_MIN, nullptr},
        {"push.l 0x100000001\nconv.l.i\nret.i", VALUE_INT32, 0, 1, nullptr},
        {"push.i -7\nconv.i.l\nret.l", VALUE_INT64, 0, -7, nullptr},
        {"push.f 2.75\nconv.f.d\nret.d", VALUE_REAL, 2.0, 0, nullptr},
        {"push.b 5\nconv.b.d\nret.d", VALUE_REAL, 1.0, 0, nullptr},
        {"push.i 7\nconv.i.v\nret.v", VALUE_REAL, 7.0, 0, nullptr},
        {"push.l 7\nconv.l.v\nret.v", VALUE_INT64, 0, 7, nullptr},
        {"push.b 3\nconv.b.v\nret.v", VALUE_BOOL, 1.0, 0, nullptr},
        {"push.b 0\nconv.b.v\nret.v", VALUE_BOOL, 0.0, 0, nullptr},
        {"push.d 0.1\nconv.d.s\nret.s", VALUE_STRING, 0, 0, "0.1"},
        {"push.d 1e20\nconv.d.s\nret.s", VALUE_STRING, 0, 0, "1e+20"},
        {"push.d 123456789\nconv.d.s\nret.s", VALUE_STRING, 0, 0, "1.23457e+08"},
        {std::string(kNaNPush) + "conv.d.s\nret.s", VALUE_STRING, 0, 0, "NaN"},
        {std::string(kInfPush) + "conv.d.s\nret.s", VALUE_STRING, 0, 0, "inf"},
        {"push.f 0.5\nconv.f.s\nret.s", VALUE_STRING, 0, 0, "0.5"},
        {"push.i -5\nconv.i.s\nret.s", VALUE_STRING, 0, 0, "-5"},
        {"push.l -9223372036854775808\nconv.l.s\nret.s", VALUE_STRING, 0, 0, "-9223372036854775808"},
        {"push.b 2\nconv.b.s\nret.s", VALUE_STRING, 0, 0, "true"},
        {"push.s \"2.5\"\nconv.s.d\nret.d", VALUE_REAL, 2.5, 0, nullptr},
        {"push.s \"0x10\"\nconv.s.i\nret.i", VALUE_INT32, 0, 16, nullptr},
        {"push.s \"12345678901234\"\nconv.s.l\nret.l", VALUE_INT64, 0, 12345678901234, nullptr},
        {"push.s \"TRUE\"\nconv.s.b\nret.b", VALUE_BOOL, 1, 0, nullptr},
        {"push.s \"abc\"\nconv.s.v\nret.v", VALUE_STRING, 0, 0, "abc"},
        {"push.s \"abc\"\nconv.s.s\nret.s", VALUE_STRING, 0, 0, "abc"},
        {"push.g.v #0\nconv.v.i\nret.i", VALUE_INT32, 0, -3, nullptr},
        {"push.g.v #1\nconv.v.b\nret.b", VALUE_BOOL, 0, 0, nullptr},
        // The truth of a real or a bool on the stack: above one half; a NaN is false.
        {"push.d 0.5\nconv.d.v\nconv.v.b\nret.b", VALUE_BOOL, 0, 0, nullptr},
        {"push.d 0.51\nconv.d.v\nconv.v.b\nret.b", VALUE_BOOL, 1, 0, nullptr},
        {"push.d -3\nconv.d.v\nconv.v.b\nret.b", VALUE_BOOL, 0, 0, nullptr},
        {std::string(kNaNPush) + "conv.d.v\nconv.v.b\nret.b", VALUE_BOOL, 0, 0, nullptr},
        {"push.b 1\nconv.b.v\nconv.v.b\nret.b", VALUE_BOOL, 1, 0, nullptr},
        {"push.g.v #0\nconv.v.b\nret.b", VALUE_BOOL, 0, 0, nullptr},
        {"push.g.v #2\nconv.v.b\nret.b", VALUE_BOOL, 1, 0, nullptr},
        {"push.g.v #2\nconv.v.s\nret.s", VALUE_STRING, 0, 0, "1234567890123"},
        {"push.d 0.5\nconv.d.v\nconv.v.d\nret.d", VALUE_REAL, 0.5, 0, nullptr},
        {"push.s \"0x1F \"\nconv.s.v num\nret.v", VALUE_REAL, 31, 0, nullptr},
        {"push.s \"\"\nconv.s.b truth\nret.b", VALUE_BOOL, 0, 0, nullptr},
        {"push.s \"0\"\nconv.s.b truth\nret.b", VALUE_BOOL, 1, 0, nullptr},
        {std::string(kNaNPush) + "conv.d.b truth\nret.b", VALUE_BOOL, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        // The three values are made again for each case, as the end of the loop empties the store:
        // #0 is -3, #1 is undefined and #2 is 1234567890123, too large for 32 bits.
        Value(Int(-3));
        Value(OfKind(VALUE_UNDEFINED));
        Value(Long(1234567890123));
        SCOPED_TRACE(c.source);
        RValue result = Run(c.source);
        // A wrong kind must stop the test here. The branches below read the field that belongs to
        // the expected kind, and reading str from a result that is no string would follow a
        // pointer that is not there.
        ASSERT_EQ(result.kind, c.kind);
        if (c.kind == VALUE_STRING) {
            EXPECT_STREQ(result.str->text, c.text);
            // The returned value must be the only holder of the text. A higher count would mean
            // that the conversion or the return left a reference behind.
            EXPECT_EQ(mbtest::References(result.str), 1);
        } else if (c.kind == VALUE_INT32) {
            EXPECT_EQ(result.v32, c.integer);
        } else if (c.kind == VALUE_INT64) {
            EXPECT_EQ(result.v64, c.integer);
        } else {
            // An exact compare is enough: the expected reals, such as 0.5, 2.5 and 31, all have an
            // exact binary form.
            EXPECT_EQ(result.val, c.real);
        }
        RValue_Free(&result);
        // The stored values are freed before the list is cleared, since the next case adds its own
        // and must find them numbered from #0 again.
        for (RValue& v : Values()) RValue_Free(&v);
        Values().clear();
    }
}

// Every conversion to text over numbers of each magnitude: the texts are the ones these forms
// have always printed (six significant digits for reals, whole digits for integers), kept byte
// for byte whatever way they are made.
TEST_F(VMCompareTest, NumberTextsOfTheConversionsToText) {
    const std::string nan = kNaNPush, inf = kInfPush;
    // The type letter is set into the conversion, so {'d', "push.d 7"} becomes "push.d 7",
    // "conv.d.s", "ret.s". It has to match the type that the push part leaves on the stack.
    struct Case {
        char type;  // of the pushed number
        // This may be several instructions, as long as they leave one number. It is how values
        // without a literal here are made, such as -0 from 0 times -1.
        std::string push;
        // Reals change to the exponent form once six digits cannot hold the whole part: 999999 is
        // printed in full, 1000000 as 1e+06. At the small end 0.0001 is still plain and 0.00001
        // becomes 1e-05. Integers are printed in full whatever their size.
        const char* text;
    } cases[] = {
        {'d', "push.d 0", "0"},
        {'d', "push.d 0\npush.d -1\nmul.d.d", "-0"},
        {'d', "push.d 7", "7"},
        {'d', "push.d -123", "-123"},
        {'d', "push.d 999999", "999999"},
        {'d', "push.d 1000000", "1e+06"},
        {'d', "push.d -1234567", "-1.23457e+06"},
        {'d', "push.d 9007199254740992", "9.0072e+15"},
        {'d', "push.d 9223372036854775808", "9.22337e+18"},
        {'d', "push.d 1e21", "1e+21"},
        {'d', "push.d 1e300", "1e+300"},
        {'d', "push.d 1.7976931348623157e308", "1.79769e+308"},
        {'d', "push.d 0.5", "0.5"},
        {'d', "push.d -0.5", "-0.5"},
        {'d', "push.d 0.125", "0.125"},
        {'d', "push.d 3.14159265358979", "3.14159"},
        {'d', "push.d 1\npush.d 3\ndiv.d.d", "0.333333"},
        {'d', "push.d 2\npush.d 3\ndiv.d.d", "0.666667"},
        {'d', "push.d 123.456", "123.456"},
        {'d', "push.d 99.995", "99.995"},
        {'d', "push.d 123456.5", "123456"},  // a tie at the sixth digit goes to the even one
        {'d', "push.d 123457.5", "123458"},
        {'d', "push.d 1234567.5", "1.23457e+06"},
        {'d', "push.d 0.0001", "0.0001"},
        {'d', "push.d 0.00001", "1e-05"},
        {'d', "push.d -1e-7", "-1e-07"},
        {'d', "push.d 0.000123456789", "0.000123457"},
        {'d', "push.d 5e-324", "4.94066e-324"},
        {'d', "push.d 2.2250738585072014e-308", "2.22507e-308"},
        {'d', "push.d 0.1\npush.d 0.2\nadd.d.d", "0.3"},
        {'d', nan, "NaN"},
        {'d', inf, "inf"},
        {'d', inf + "neg.d.d", "-inf"},
        {'f', "push.f 0.1", "0.1"},
        {'f', "push.f 16777217", "1.67772e+07"},
        {'f', "push.f -2.5", "-2.5"},
        {'i', "push.i 0", "0"},
        {'i', "push.i -7", "-7"},
        {'i', "push.i 2147483647", "2147483647"},
        {'i', "push.i -2147483648", "-2147483648"},
        {'l', "push.l 9223372036854775807", "9223372036854775807"},
        {'l', "push.l -9223372036854775808", "-9223372036854775808"},
        {'l', "push.l 10000000000", "10000000000"},
        {'b', "push.b 1", "true"},
        {'b', "push.b 0", "false"},
    };
    for (const Case& c : cases) {
        const std::string source = c.push + "\nconv." + c.type + ".s\nret.s";
        SCOPED_TRACE(source);
        RValue result = Run(source);
        ASSERT_EQ(result.kind, static_cast<uint32_t>(VALUE_STRING));
        ASSERT_NE(result.str, nullptr);
        // The text is first read by its stored length, then measured up to its terminator on the
        // next line. Both have to agree with the expected text, so a wrong length or a misplaced
        // terminator fails even if the characters are right.
        EXPECT_EQ(std::string(result.str->text, static_cast<size_t>(result.str->length)), c.text);
        EXPECT_EQ(std::strlen(result.str->text), std::strlen(c.text));
        RValue_Free(&result);
    }
}

TEST_F(VMCompareTest, ConversionErrors) {
    // Four values that cannot become a number or text, each for its own reason, so that each one
    // leads to a different message.
    Value(OfKind(VALUE_UNDEFINED));  // #0
    Value(NewArrayValue());          // #1
    Value(OfKind(VALUE_UNSET));      // #2
    Value(OfKind(VALUE_VEC3));       // #3
    // The plain conversions report through "DoConv", while those marked "truth" have messages of
    // their own. The same unset value #2 is therefore listed twice with different texts.
    struct ErrorCase {
        const char* source;
        const char* message;
    } errors[] = {
        {"push.s \"yes\"\nconv.s.b\nret.b", "unable to convert string \"yes\" to bool"},
        {"push.s \"x1\"\nconv.s.l\nret.l", "unable to convert string \"x1\" to int64"},
        {"push.g.v #0\nconv.v.d\nret.d", "DoConv :1: illegal undefined/null use"},
        {"push.g.v #1\nconv.v.i\nret.i", "DoConv :1: illegal array use"},
        {"push.g.v #2\nconv.v.d\nret.d", "DoConv :1: Could not find variable"},
        {"push.g.v #3\nconv.v.s\nret.s", "DoConv :1: Malformed variable"},
        {"push.d 1\nconv.d.ds\nret.v", "DoConv :: Execution Error"},
        {"push.g.v #2\nconv.v.b truth\nret.b", "could not find lhs variable on conv"},
        {"push.g.v #1\nconv.v.b truth\nret.b", "unhandled type (2) for JS_ToBoolean"},
    };
    for (const ErrorCase& e : errors) {
        const std::string raised = RunError(e.source);
        EXPECT_NE(raised.find(e.message), std::string::npos) << e.source << "\nraised: " << raised;
    }
    // Suppressed, the text conversions go on with 0 and the block goes on.
    g_ErrorState.suppressed = true;
    // The answer 0 also shows that the program reached its "ret.b" and returned a real bool, as
    // Truth gives -1 for any other kind.
    EXPECT_EQ(Truth("push.s \"yes\"\nconv.s.b\nret.b"), 0);
    // Suppressing an error does not hide it: the flag still records that one was raised.
    EXPECT_TRUE(g_ErrorState.flag);
    // The error state is global, so suppression is switched off again before another test expects
    // an error to be raised.
    g_ErrorState.suppressed = false;
}

}  // namespace
