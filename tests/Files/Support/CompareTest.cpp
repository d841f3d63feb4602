// The three-way comparison of values of any kinds: one row per pair of kinds that behaves apart.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Support/Values/Support_Compare.h"
#include "support/ValueMakers.h"

namespace {

using namespace mbtest;

// The payload holds both tag and index, and the tag weighs more: in the table below (0x1000001, 1)
// sorts before (0x1000002, 0) although its index is greater.
RValue Ref(int32_t tag, int32_t index) { return Bits(VALUE_REF, RValue_MakeRefPayload(tag, index)); }

TEST(CompareValue, KindPairs) {
    // 1 and 1.000001 lie 0.000001 apart, a tenth of this, so their row expects 0.
    const double e = 0.00001;
    const double inf = std::numeric_limits<double>::infinity();
    // Named here rather than made inside the rows, so that the loop at the end can free each one
    // once although s5 and sAbc serve several rows.
    RValue s5 = String("5"), sAbc = String("abc"), sAbd = String("abd"), sTrue = String("true"), empty = String("");
    RValue noText = Bits(VALUE_STRING);
    // Results are matched exactly, not by sign, since undefined against a number has to give -2.
    // In the int32 row 16777217 is 2^24 + 1, which single precision rounds to 16777216, so the two
    // sides are equal.
    const struct {
        const char* what;
        RValue a, b;
        int expected;
    } cases[] = {
        {"numbers within epsilon", Real(1), Real(1.000001), 0},
        {"numbers apart", Real(1), Real(2), -1},
        {"bool and number", Bool(true), Real(0.5), 1},
        {"infinities", Real(inf), Real(inf), 0},
        {"NaN is just outside", Real(std::nan("")), Real(1), 1},
        {"number and text", Real(5), s5, 0},
        {"text not a number", sAbc, Real(5), 1},
        {"number and text not a number", Real(5), sAbc, 1},
        {"number and int32 in single precision", Real(16777217), Int32(16777216), 0},
        {"number and int64", Real(3), Bits(VALUE_INT64, 4), -1},
        {"bool and int32", Bool(true), Int32(1), 0},
        {"int32 and reference", Int32(1), Ref(0x1000001, 1), 1},
        {"references whole", Ref(0x1000001, 1), Ref(0x1000002, 0), -1},
        {"texts by bytes", sAbc, sAbd, -1},
        {"no text and empty text", noText, empty, 0},
        {"text as bool", sTrue, Bool(true), 0},
        {"text as int64", s5, Bits(VALUE_INT64, 5), 0},
        {"undefined and undefined", Undefined(), Undefined(), 0},
        {"undefined and number", Undefined(), Real(0), -2},
        {"array and undefined", Bits(VALUE_ARRAY), Undefined(), 0},
        {"struct and number", Bits(VALUE_OBJECT, 16), Real(0), 1},
        {"number and struct", Real(0), Bits(VALUE_OBJECT, 16), -1},
        {"pointers", Bits(VALUE_PTR, 16), Bits(VALUE_PTR, 32), 1},
        {"unset and text", Bits(VALUE_UNSET), sAbc, 1},
        {"vec3 and anything", Bits(VALUE_VEC3), Real(0), 1},
    };
    for (const auto& c : cases) EXPECT_EQ(CompareValue(c.a, c.b, e), c.expected) << c.what;
    for (RValue* v : {&s5, &sAbc, &sAbd, &sTrue, &empty}) RValue_Free(v);
}

TEST(CompareValue, UnsetAgainstAValueIsAnError) {
    Variable_InitNameTables(0, 8);
    // Starts from a default state, because a suppressed flag left set would keep the call below
    // from throwing.
    g_ErrorState = ErrorState{};
    bool raised = false;
    try {
        CompareValue(Bits(VALUE_UNSET), Real(1), 0.00001);
    } catch (const XQQELException&) {
        raised = true;
    }
    EXPECT_TRUE(raised);
    // The operands change sides here and the call stands outside the try: with errors suppressed
    // it has to return 0, as an exception would fail the test.
    g_ErrorState.suppressed = true;
    EXPECT_EQ(CompareValue(Real(1), Bits(VALUE_UNSET), 0.00001), 0);
    g_ErrorState = ErrorState{};
    Variable_FreeNameTables();
}

}  // namespace
