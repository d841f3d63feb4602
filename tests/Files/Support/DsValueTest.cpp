// Value comparison and the byte records of the container text forms.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "DsFixture.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Support/Base/Support_Stream.h"
#include "Platform/MemoryManager.h"
#include "support/FileSandbox.h"

using namespace mbtest;
using testing::HasSubstr;

namespace {

class DsValue : public DsFixture {};

RValue Int64(int64_t i) {
    RValue v = Bits(VALUE_INT64, i);
    return v;
}

// A non-zero result is not a plain ordering: int32 3 against a ref of 3 gives 1 in both
// directions, so a caller cannot swap the operands and negate. The precision decides near misses:
// 0.1 + 0.2 is off 0.3 by about 5.6e-17, equal under 1e-8 but 1 under 0. 16777217 is 2^24 + 1,
// which single precision rounds to 16777216, hence the 0 against that int32.
TEST_F(DsValue, CompareValueFollowsTheKindPairTable) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The address is made up and points at no object, so the comparison must decide from the kinds
    // alone, and Ds_Release below must not read through it either.
    CManagedObject* object = reinterpret_cast<CManagedObject*>(uintptr_t{0x1000});
    struct Case {
        const char* what;
        RValue a, b;
        double eps;
        int expected;
    } cases[] = {
        {"0.1+0.2 vs 0.3 within precision", Real(0.1 + 0.2), Real(0.3), 1e-8, 0},
        {"0.1+0.2 vs 0.3 exactly", Real(0.1 + 0.2), Real(0.3), 0, 1},
        {"NaN vs NaN with eps", Real(nan), Real(nan), 1e-8, 1},
        {"NaN vs NaN without eps", Real(nan), Real(nan), 0, 0},
        {"inf vs inf", Real(inf), Real(inf), 1e-8, 0},
        {"inf vs -inf", Real(inf), Real(-inf), 1e-8, 1},
        {"\"10\" vs 10", Str("10"), Real(10), 1e-8, 0},
        {"\"abc\" vs 10", Str("abc"), Real(10), 1e-8, 1},
        {"10 vs \"abc\"", Real(10), Str("abc"), 1e-8, 1},
        {"\"0x10\" vs int64 16", Str("0x10"), Int64(16), 1e-8, 0},
        {"\"TRUE\" vs bool 1", Str("TRUE"), Bool(true), 1e-8, 0},
        {"16777217 vs int32 16777216 in single precision", Real(16777217), Int32(16777216), 1e-8, 0},
        {"\"B\" before \"a\"", Str("B"), Str("a"), 0, -1},
        {"byte above 127 after ASCII", Str("\xC3\xA9"), Str("z"), 0, 1},
        {"number vs struct", Real(1), ObjectValue(object), 0, -1},
        {"struct vs number", ObjectValue(object), Real(1), 0, 1},
        {"undefined vs number", Undefined(), Real(1), 0, -2},
        {"undefined vs undefined", Undefined(), Undefined(), 0, 0},
        {"undefined vs string", Undefined(), Str("x"), 0, 1},
        {"int32 vs ref of the same integer", Int32(3), Bits(VALUE_REF, 3), 0, 1},
        {"ref vs int32 of the same integer", Bits(VALUE_REF, 3), Int32(3), 0, 1},
        {"bool vs int64", Bool(true), Int64(2), 0, -1},
        {"ref vs ref orders tag and index", DsRef(REFTYPE_DS_LIST, 5), DsRef(REFTYPE_DS_MAP, 0), 0, -1},
        {"missing text equals empty text", Bits(VALUE_STRING, 0), Str(""), 0, 0},
        {"missing text vs text", Bits(VALUE_STRING, 0), Str("a"), 0, 1},
        {"text vs missing text", Str("a"), Bits(VALUE_STRING, 0), 0, 1},
        {"ptr vs the same ptr", Bits(VALUE_PTR, 8), Bits(VALUE_PTR, 8), 0, 0},
        {"lower ptr first", Bits(VALUE_PTR, 8), Bits(VALUE_PTR, 16), 0, 1},
        {"vec3 vs number", Bits(VALUE_VEC3, 0), Real(1), 0, 1},
        {"number vs null", Real(1), Bits(VALUE_NULL, 0), 0, -1},
    };
    for (Case& c : cases) {
        EXPECT_EQ(CompareValue(c.a, c.b, c.eps), c.expected) << c.what;
        Ds_Release(&c.a);
        Ds_Release(&c.b);
    }
}

// Whether unset raises depends on the other operand: a number raises the error, a string falls
// through to an ordinary result of 1.
TEST_F(DsValue, ComparingUnsetWithANumberIsAnError) {
    RValue unset = Bits(VALUE_UNSET), one = Real(1);
    EXPECT_THAT(Raised([&] { CompareValue(unset, one, 0); }), HasSubstr("Cannot compare unset variables"));
    Held s(Str("x"));
    EXPECT_EQ(CompareValue(unset, s.v, 0), 1);  // strings are not among the checked kinds
}

// Hex of a list holding exactly one value, without the list header (16 digits).
std::string RecordOf(DsValue& t, RValue v) {
    RValue list = t.Make("ds_list_create");
    t.Call("ds_list_add", {list, v});
    // The 16 digits cut off are 8 bytes: the version word and the element count, 4 bytes each.
    // What is left starts at the value's kind word.
    return t.S("ds_list_write", {list}).substr(16);
}

// A record is a 4-byte kind word, lowest byte first, then whatever that kind stores. The number 1
// is the double 0x3FF0000000000000, so its bytes end in F03F; text has a 4-byte length, 2 for
// "ab", and no terminator; undefined has the kind word alone.
TEST_F(DsValue, RecordsHaveTheStoredLayout) {
    EXPECT_EQ(RecordOf(*this, Real(1)), "00000000000000000000F03F");
    EXPECT_EQ(RecordOf(*this, Str("ab")), "01000000020000006162");
    EXPECT_EQ(RecordOf(*this, Int32(5)), "0700000005000000");
    EXPECT_EQ(RecordOf(*this, Undefined()), "05000000");
    // An array holding the number 0 and undefined.
    RValue array = Undefined();
    RValue zero = Real(0), undef = Undefined();
    Variable_Assign(&array, &zero, nullptr, 0);
    Variable_Assign(&array, &undef, nullptr, 1);
    EXPECT_EQ(RecordOf(*this, array), "0200000002000000000000000000000000000000" "05000000");
}

// Kind word 6 goes out with no payload. On the way back the list still gets its one element, as
// undefined. The capture has to exist before the first write, or its message would be missed.
TEST_F(DsValue, StructsAreWrittenAsTheirKindOnlyAndReadBackUndefined) {
    LogCapture log;
    CManagedObject* object = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    EXPECT_EQ(RecordOf(*this, ObjectValue(object)), "06000000");
    EXPECT_TRUE(log.Contains("Attempting to WriteValue for unsupported type 6"));
    RValue list = Make("ds_list_create");
    Call("ds_list_read", {list, Str("2F0100000100000006000000")});
    EXPECT_TRUE(log.Contains("Attempting to ReadValue for unsupported type 6"));
    EXPECT_EQ(S("ds_list_find_value", {list, Real(0)}), "undefined");
}

// The first element of the list read from a header-less record text in the given version.
std::string ReadBack(DsValue& t, const char* version, const std::string& records) {
    RValue list = t.Make("ds_list_create");
    // The text is put together as version word, a count of 1, then the records, so a caller
    // supplies one element and can vary the version alone.
    t.Call("ds_list_read", {list, Str((std::string(version) + "01000000" + records).c_str())});
    Held first = t.Call("ds_list_find_value", {list, Real(0)});
    if (first.v.kind != VALUE_ARRAY) return Show(first.v);
    std::string out = "[";
    for (int32_t i = 0; i < first.v.arr->length; ++i) {
        const RValue& e = first.v.arr->items[i];
        if (e.kind == VALUE_ARRAY) {
            out += "[";
            for (int32_t j = 0; j < e.arr->length; ++j) out += Show(e.arr->items[j]) + (j + 1 < e.arr->length ? "," : "");
            out += "]";
        } else {
            out += Show(e);
        }
        if (i + 1 < first.v.arr->length) out += ",";
    }
    return out + "]";
}

TEST_F(DsValue, OlderLayoutsReadArraysInTheirRowForms) {
    const std::string two = "000000000000000000000040";  // the number 2
    const std::string three = "000000000000000000000840";  // the number 3
    // Kind 2, a count of 1, then a row of two values.
    const std::string oneRow = "02000000" "01000000" "02000000" + two + three;
    EXPECT_EQ(ReadBack(*this, "2E010000", oneRow), "[2,3]");      // version 302: one row comes back flat
    EXPECT_EQ(ReadBack(*this, "2D010000", oneRow), "[[2,3]]");    // version 301: always rows
    // The current form has no row level: the word after the kind is the number of values, 2. The
    // older text spends one more word, a row count of 1 and then the row's length of 2.
    EXPECT_EQ(ReadBack(*this, "2F010000", "02000000" "02000000" + two + three), "[2,3]");  // current
}

TEST_F(DsValue, LegacyFlagReadsKindDoubleAndString) {
    RValue list = Make("ds_list_create");
    // Each record: kind, an 8-byte double, a length-prefixed string.
    const std::string number = "00000000" "000000000000F03F" "00000000";
    // Both payload fields are present whichever kind is named, so a text record still carries 8
    // bytes of double, here zero, before the length 2 and the bytes of "hi".
    const std::string text = "01000000" "0000000000000000" "02000000" "6869";
    Call("ds_list_read", {list, Str(("2F01000002000000" + number + text).c_str()), Real(1)});
    EXPECT_EQ(S("ds_list_find_value", {list, Real(0)}), "1");
    EXPECT_EQ(S("ds_list_find_value", {list, Real(1)}), "hi");
}

TEST_F(DsValue, DamagedRecordsNeverBecomeMarksPointersOrHugeCounts) {
    RValue list = Make("ds_list_create");
    RValue victim = Make("ds_list_create");
    // A number record whose kind word carries the nested-list mark, naming list 1.
    Call("ds_list_read", {list, Str("2F0100000100000000000040" "000000000000F03F")});
    // Clearing a list takes down the containers marked as nested in it. Had the mark survived the
    // read, this call would destroy list 1 and the existence check would fail.
    Call("ds_list_clear", {list});
    EXPECT_EQ(S("ds_exists", {victim, Real(DS_KIND_LIST)}), "true");

    // A stored pointer comes back as plain bits.
    Call("ds_list_read", {list, Str("2F010000010000000300000078563412000000000")});
    // The bytes 78563412 followed by zeros, lowest first, are 0x12345678, in decimal 305419896.
    EXPECT_EQ(Describe(Call("ds_list_find_value", {list, Real(0)}).v), "int64 305419896");

    // A count of two billion with nothing behind it, and an array that claims as much.
    Call("ds_list_read", {list, Str("2F010000FFFFFF7F")});
    // FFFFFF7F is 2147483647, the largest int32. The reader stops when the bytes run out, so the
    // list does not get its size from the count.
    EXPECT_EQ(S("ds_list_size", {list}), "0");
    Call("ds_list_read", {list, Str("2F0100000100000002000000FFFFFF7F05000000")});
    Held array = Call("ds_list_find_value", {list, Real(0)});
    // ASSERT rather than EXPECT, because the next line reads through arr. One undefined record
    // follows the claimed 2147483647, so the length is cut to 1.
    ASSERT_EQ(array.v.kind, VALUE_ARRAY);
    EXPECT_EQ(array.v.arr->length, 1);

    // Arrays nested far deeper than any game writes: the reader stops instead of recursing on.
    std::string deep = "2F01000001000000";
    // Each round opens an array with one element, which is the next array, so the text asks for
    // 5000 levels. The outermost array still counts as an element, so the list ends with size 1.
    for (int i = 0; i < 5000; ++i) deep += "0200000001000000";
    Call("ds_list_read", {list, Str(deep.c_str())});
    EXPECT_EQ(S("ds_list_size", {list}), "1");
}

TEST_F(DsValue, HexTextReadsEitherCaseAndStopsAtTheFirstNonPair) {
    RValue a = Make("ds_list_create");
    Call("ds_list_read", {a, Str("2f01000001000000000000000000000000000840")});
    EXPECT_EQ(S("ds_list_find_value", {a, Real(0)}), "3");
    // A trailing odd digit ends the data; so does a non-hex character.
    Call("ds_list_read", {a, Str("2F010000010000000700000005000000F")});
    EXPECT_EQ(Describe(Call("ds_list_find_value", {a, Real(0)}).v), "int32 5");
    Call("ds_list_read", {a, Str("0G12")});
    // The pair "0G" already fails, so no bytes are decoded and there is no version word to accept;
    // the one element from the read before stays.
    EXPECT_EQ(S("ds_list_size", {a}), "1");  // not a list text: unchanged
}

}  // namespace
