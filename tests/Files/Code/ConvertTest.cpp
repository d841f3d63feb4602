// Values to numbers, hashes and text, and the serialised form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Property.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/JS_Convert.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Platform/MemoryManager.h"
#include "support/RaisedError.h"
#include "support/ValueMakers.h"

namespace {

using namespace mbtest;
using testing::HasSubstr;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Elements are stored at indices 0, 1, 2 and so on, in list order, so the length equals the list
// size and an empty list leaves the array without elements. The caller still holds whatever it
// passed in and must free it separately from the array.
RValue NewArray(std::initializer_list<RValue> elements) {
    RValue v = Bits(VALUE_ARRAY, 0);
    v.arr = RefArray_Create();
    int32_t i = 0;
    for (const RValue& e : elements) {
        Array_SetElement(&v, &e, nullptr, i++);
    }
    return v;
}

// The printed form; the block is freed even when printing raises an error.
std::string Printed(const RValue& v) {
    struct Text {
        char* start = nullptr;
        char* pos = nullptr;
        int capacity = 0;
        ~Text() {
            if (start) MEM_FREE(start);
        }
    } text;
    RValue_AppendText(&text.pos, &text.start, &text.capacity, &v);
    // The start pointer stays null when nothing was appended, and a std::string must not be built
    // from null. The returned string is a copy made before the destructor of text frees the block.
    return text.start ? text.start : "";
}

class ConvertTest : public testing::Test {
protected:
    // The tables are freed before they are set up again, so that names registered by an earlier
    // test cannot reach this one. The error state is reset too, since a suppressed flag left on
    // would stop errors from being raised.
    void SetUp() override {
        Variable_FreeNameTables();
        // With the game's code loaded, a reported error is raised as a game-code exception.
        Variable_InitNameTables(0, 8);
        g_ErrorState = ErrorState{};
    }
    void TearDown() override {
        g_ErrorState = ErrorState{};
        Variable_FreeNameTables();
        // The check runs after each test, including those where printing is cut short by a raised
        // error, so a nesting count that is raised but not lowered shows up in the test that
        // caused it.
        EXPECT_EQ(Print_NestingDepth(), 0);
    }
};

// --- Numbers ---

TEST_F(ConvertTest, DoublesToIntegersHaveFixedResultsOutOfRange) {
    // In-range values are cut towards zero, so -2.9 gives -2. Outside 32 bits the result is
    // INT32_MIN whatever the sign: both 2147483648.0 and -3e9 give it. The 64-bit form differs:
    // NaN gives 0, the infinities go to the matching limit, and finite values too large, such as
    // 1e300, give INT64_MIN.
    struct Case {
        double value;
        int32_t i32;
        int64_t i64;  // RValue_ToInt64
    };
    const Case cases[] = {
        {2.9, 2, 2},
        {-2.9, -2, -2},
        {2147483647.9, 2147483647, 2147483647},
        {-2147483648.9, INT32_MIN, -2147483648LL},
        {2147483648.0, INT32_MIN, 2147483648LL},
        {-3e9, INT32_MIN, -3000000000LL},
        {kNaN, INT32_MIN, 0},
        {kInf, INT32_MIN, INT64_MAX},
        {-kInf, INT32_MIN, INT64_MIN},
        {9223372036854775807.0, INT32_MIN, INT64_MIN},  // 2^63: beyond int64
        {-9223372036854775808.0, INT32_MIN, INT64_MIN},
        {1e300, INT32_MIN, INT64_MIN},
        {4503599627370497.0, INT32_MIN, 4503599627370497LL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        RValue v = Real(c.value);
        EXPECT_EQ(RValue_ToInt32(&v), c.i32);
        EXPECT_EQ(RValue_ToInt64(&v), c.i64);
        // Only the kind changes; the double stays in place. A bool holds its value as a double, so
        // it must convert to the same integer as the real did, even for values such as 2.9.
        v.kind = VALUE_BOOL;
        EXPECT_EQ(RValue_ToInt32(&v), c.i32);
    }
}

TEST_F(ConvertTest, TextsToNumbers) {
    // The three conversions parse differently. "1e3" is 1000 as a real but 1 as an integer,
    // because the integer parse stops at the letter. Trailing text as in "42abc" is ignored. The
    // 18 hex digits stand for 2^72 - 1, which a double holds approximately while both integer
    // forms stop at their maximum.
    struct Case {
        const char* text;
        double real;
        int32_t i32;
        int64_t i64;
    };
    // Expected values as python3 computes them (float(), int(text, base)), with the 32-bit
    // integer parse saturating at its limits.
    const Case cases[] = {
        {"0x1F", 31.0, 31, 31},
        {"0b101", 5.0, 5, 5},
        {"42abc", 42.0, 42, 42},
        {"  -17.75", -17.75, -17, -17},
        {"1e3", 1000.0, 1, 1},
        {"9999999999", 9999999999.0, INT32_MAX, 9999999999LL},
        {"-9999999999", -9999999999.0, INT32_MIN, -9999999999LL},
        {"0x7FFFFFFFFFFFFFFF", 9.223372036854776e18, INT32_MAX, INT64_MAX},
        {"0xFFFFFFFFFFFFFFFFFF", 4.722366482869645e+21, INT32_MAX, INT64_MAX},
        {"0.1", 0.1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RValue v = String(c.text);
        EXPECT_EQ(RValue_ToReal(&v), c.real);
        EXPECT_EQ(RValue_ToInt32(&v), c.i32);
        EXPECT_EQ(RValue_ToInt64(&v), c.i64);
        RValue_Free(&v);
    }
    // A typed reference's text reads back as its index.
    RValue ref = String("ref 5");
    EXPECT_EQ(RValue_ToReal(&ref), 5.0);
    RValue_Free(&ref);
}

TEST_F(ConvertTest, OtherKindsToNumbers) {
    // A reference converts to its index alone and the type part of the payload is dropped. The
    // negative index checks that the sign survives packing and unpacking.
    RValue ref = Bits(VALUE_REF, RValue_MakeRefPayload(0x2000002, -3));
    EXPECT_EQ(RValue_ToReal(&ref), -3.0);
    EXPECT_EQ(RValue_ToInt32(&ref), -3);
    EXPECT_EQ(RValue_ToInt64(&ref), -3);
    EXPECT_EQ(RValue_ToPtr(&ref), -3);

    // This value needs 33 bits. Converting an int64 to 32 bits keeps the low bits, so the leading
    // 1 is lost and 0x23456789 remains, whereas an oversized double gives INT32_MIN and an
    // oversized text stops at the limit.
    RValue big = Bits(VALUE_INT64, 0x123456789LL);
    EXPECT_EQ(RValue_ToReal(&big), 4886718345.0);
    EXPECT_EQ(RValue_ToInt32(&big), 0x23456789);
    EXPECT_EQ(RValue_ToInt64(&big), 0x123456789LL);

    RValue negative = Int32(-5);
    EXPECT_EQ(RValue_ToInt64(&negative), -5);
    EXPECT_EQ(RValue_ToPtr(&negative), -5);

    // A string value with a zero payload counts as zero and false without an error, unlike a text
    // such as "abc" that cannot be read as a number.
    RValue nullString = Bits(VALUE_STRING, 0);
    EXPECT_EQ(RValue_ToReal(&nullString), 0.0);
    EXPECT_EQ(RValue_ToInt32(&nullString), 0);
    EXPECT_FALSE(RValue_ToBool(&nullString));

    // Pointer conversion reads text as hexadecimal with or without the prefix: "ff" gives 255 and
    // "0x10" gives 16. The other conversions need the 0x prefix to read hex.
    RValue hex = String("ff");
    EXPECT_EQ(RValue_ToPtr(&hex), 255);
    RValue_SetString(&hex, "0x10");
    EXPECT_EQ(RValue_ToPtr(&hex), 16);
    RValue_Free(&hex);

    RValue real = Real(-7.9);
    EXPECT_EQ(RValue_ToPtr(&real), -7);
}

TEST_F(ConvertTest, Booleans) {
    struct Case {
        RValue value;
        bool expected;
    };
    // Its address serves only as a pointer that is certain not to be null.
    int anchor = 0;
    // A real must be greater than 0.5, so 0.5 itself is false, and NaN is false because it
    // compares greater than nothing. Integers must be positive, so -1 is false. A pointer is true
    // when it is not null.
    const Case cases[] = {
        {Real(0.6), true},         {Real(0.5), false},        {Real(kNaN), false},
        {BoolHolding(1.0), true},    {Int32(1), true},          {Int32(-1), false},
        {Bits(VALUE_INT64, -1), false}, {Bits(VALUE_INT64, 2), true},
        {Bits(VALUE_PTR, 0), false}, {Bits(VALUE_PTR, reinterpret_cast<intptr_t>(&anchor)), true},
        {Bits(VALUE_UNDEFINED, 0), false}, {Bits(VALUE_OBJECT, 0), false},
    };
    for (const Case& c : cases) EXPECT_EQ(RValue_ToBool(&c.value), c.expected) << c.value.kind;

    // The words true and false match in any letter case; other texts are read as numbers and held
    // to the same 0.5 threshold, so "0.6" is true and "0.4" false. Naming std::pair in the first
    // entry lets the type of the remaining entries be deduced.
    for (auto [text, expected] : {std::pair{"TRUE", true}, {"false", false}, {"0.6", true}, {"0.4", false},
                                  {"tRuE", true}, {"1", true}}) {
        RValue v = String(text);
        EXPECT_EQ(RValue_ToBool(&v), expected) << text;
        RValue_Free(&v);
    }
}

TEST_F(ConvertTest, StructsConvertThroughValueOf) {
    // C++ has no nested functions, so a static member of a local struct supplies the plain
    // function pointer that SetNative takes.
    struct Native {
        static void ValueOf(RValue& result, CInstance*, CInstance*, int32_t, RValue*) { result = Real(42.5); }
    };
    CMethodObject* method = new CMethodObject();
    method->SetNative(reinterpret_cast<void*>(&Native::ValueOf));
    CManagedObject* object = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    // The conversions find the method by this member name and convert what it returns. The 42.5
    // stays whole as a real and is cut to 42 by both integer forms.
    Struct_SetObject(object, "valueOf", method, 0);

    RValue v = Bits(VALUE_OBJECT, 0);
    v.obj = object;
    EXPECT_EQ(RValue_ToReal(&v), 42.5);
    EXPECT_EQ(RValue_ToInt32(&v), 42);
    EXPECT_EQ(RValue_ToInt64(&v), 42);

    // Without a valueOf the number is NaN.
    CManagedObject* plain = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    v.obj = plain;
    EXPECT_TRUE(std::isnan(RValue_ToReal(&v)));
}

TEST_F(ConvertTest, ConversionErrorsAreReportedAndGiveTheFallback) {
    RValue array = NewArray({});
    RValue undefined = Bits(VALUE_UNDEFINED, 0);
    RValue unset = Bits(VALUE_UNSET, 0);
    RValue vec3 = Bits(VALUE_VEC3, 0);
    RValue abc = String("abc");
    RValue yes = String("yes");
    struct Case {
        const char* message;
        // Each conversion is widened to double so that one table can hold them all and one
        // comparison with 0.0 covers the fallback, false and an empty printed text included. The
        // lambdas capture by reference, so the values they use may be freed only after the loop.
        std::function<double()> convert;
    };
    const Case cases[] = {
        {"unable to convert string \"abc\" to number", [&] { return RValue_ToReal(&abc); }},
        {"unable to convert string \"abc\" to integer", [&] { return RValue_ToInt32(&abc); }},
        {"unable to convert string \"abc\" to int64", [&] { return double(RValue_ToInt64(&abc)); }},
        {"unable to convert string \"yes\" to bool", [&] { return double(RValue_ToBool(&yes)); }},
        {"REAL argument is unset", [&] { return RValue_ToReal(&unset); }},
        {"REAL argument incorrect type array", [&] { return RValue_ToReal(&array); }},
        {"I32 argument is array", [&] { return RValue_ToInt32(&array); }},
        {"I32 argument is undefined", [&] { return RValue_ToInt32(&undefined); }},
        {"I32 argument is unset", [&] { return RValue_ToInt32(&unset); }},
        {"I32 argument incorrect type 4", [&] { return RValue_ToInt32(&vec3); }},
        {"INT64 argument is array", [&] { return double(RValue_ToInt64(&array)); }},
        {"I64 argument is undefined", [&] { return double(RValue_ToInt64(&undefined)); }},
        {"I64 argument incorrect type 4", [&] { return double(RValue_ToInt64(&vec3)); }},
        {"bool argument is array", [&] { return double(RValue_ToBool(&array)); }},
        {"bool argument is unset", [&] { return double(RValue_ToBool(&unset)); }},
        {"bool argument incorrect type 4", [&] { return double(RValue_ToBool(&vec3)); }},
        {"PTR argument is undefined", [&] { return double(RValue_ToPtr(&undefined)); }},
        {"PTR argument is unset", [&] { return double(RValue_ToPtr(&unset)); }},
        {"PTR argument incorrect type 4", [&] { return double(RValue_ToPtr(&vec3)); }},
        {"HASH argument is unset", [&] { return double(RValue_ToHash(&unset)); }},
        {"STRING argument is unset", [&] { return double(Printed(unset).size()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Suppression is off here, so the report arrives as a raised error whose text is compared.
        EXPECT_THAT(Raised([&] { c.convert(); }), HasSubstr(c.message));
        // Suppressed, the report comes back and the conversion gives its zero.
        g_ErrorState.suppressed = true;
        // Clearing the flag first makes the later check prove that this very conversion reported,
        // not an earlier one.
        g_ErrorState.flag = false;
        EXPECT_EQ(c.convert(), 0.0);
        EXPECT_TRUE(g_ErrorState.flag);
        // Reporting has to raise again for the next case, whose first check depends on it.
        g_ErrorState.suppressed = false;
    }
    RValue_Free(&abc);
    RValue_Free(&yes);
}

TEST_F(ConvertTest, Hashes) {
    // CRC-32 without the final inversion, as python3 gives it: zlib.crc32(b) ^ 0xFFFFFFFF.
    RValue empty = String("");
    RValue abc = String("abc");
    RValue nullText = String(nullptr);
    RValue nullRecord = Bits(VALUE_STRING, 0);
    // The inversion matters to the numbers: the plain CRC-32 of an empty text is 0, so without the
    // final inversion it is 0xFFFFFFFF. A null text hashes like an empty one, while a string value
    // with a zero payload gives 0.
    EXPECT_EQ(RValue_ToHash(&empty), 0xFFFFFFFFLL);
    EXPECT_EQ(RValue_ToHash(&abc), 0xCADBBE3DLL);
    EXPECT_EQ(RValue_ToHash(&nullText), 0xFFFFFFFFLL);
    EXPECT_EQ(RValue_ToHash(&nullRecord), 0);
    EXPECT_EQ(RValue_Hash32(&empty), 0xFFFFFFFFu);
    EXPECT_EQ(RValue_Hash32(&abc), 0xCADBBE3Du);

    RValue undefined = Bits(VALUE_UNDEFINED, 0);
    EXPECT_EQ(RValue_ToHash(&undefined), 1);
    RValue minusOne = Int32(-1);
    EXPECT_EQ(RValue_ToHash(&minusOne), -1);
    // The 64-bit hash of a real is its bit pattern, and 1.0 is stored as 0x3FF0000000000000. The
    // 32-bit hash gives 1 instead; the low half of that pattern would be 0.
    RValue one = Real(1.0);
    EXPECT_EQ(RValue_ToHash(&one), 0x3FF0000000000000LL);
    EXPECT_EQ(RValue_Hash32(&one), 1u);

    // Arrays hash by identity and not by content: two arrays with equal elements differ, while a
    // copy of the value refers to the same array and hashes the same.
    RValue a = NewArray({Real(1)});
    RValue b = NewArray({Real(1)});
    RValue a2;
    RValue_Copy(&a2, &a);
    EXPECT_NE(RValue_ToHash(&a), RValue_ToHash(&b));
    EXPECT_EQ(RValue_ToHash(&a), RValue_ToHash(&a2));
    // The 32-bit form is the low half of the address of the element block, not of the array object
    // that owns it.
    EXPECT_EQ(RValue_Hash32(&a), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a.arr->items)));

    for (RValue* v : {&empty, &abc, &nullText, &a, &a2, &b}) RValue_Free(v);
}

TEST_F(ConvertTest, RuntimeNumbersOfTexts) {
    struct Case {
        const char* text;
        uint32_t kind;
        double real;  // NaN for text that is no number
        int64_t i64;
    };
    // This parse is stricter than RValue_ToReal: "12abc" is NaN rather than 12, and no error is
    // raised. Blank text is 0. Hex that fits a signed 32-bit integer becomes a real, while
    // 0x80000000 is one too large and stays an int64. Sixteen F digits are the 64-bit pattern of
    // -1, which fits again and gives the real -1.
    const Case cases[] = {
        {" 0x1F ", VALUE_REAL, 31.0, 0},
        {"0x", VALUE_REAL, kNaN, 0},
        {"0x80000000", VALUE_INT64, 0, 2147483648LL},
        {"0xFFFFFFFFFFFFFFFF", VALUE_REAL, -1.0, 0},
        {"12abc", VALUE_REAL, kNaN, 0},
        {"", VALUE_REAL, 0.0, 0},
        {"  \t", VALUE_REAL, 0.0, 0},
        {"+Infinity", VALUE_REAL, kInf, 0},
        {"-Infinity ", VALUE_REAL, -kInf, 0},
        {"Infinityx", VALUE_REAL, kNaN, 0},
        {" -2.5e1\n", VALUE_REAL, -25.0, 0},
        {"abc", VALUE_REAL, kNaN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RValue text = String(c.text);
        // Starting from undefined lets the kind check show that the call wrote a result.
        RValue out = Bits(VALUE_UNDEFINED, 0);
        EXPECT_EQ(JS_ToNumber(&out, &text, false), JS_RESULT_DONE);
        EXPECT_EQ(out.kind, c.kind);
        if (c.kind == VALUE_INT64)
            EXPECT_EQ(out.v64, c.i64);
        else if (std::isnan(c.real))
            EXPECT_TRUE(std::isnan(out.val));
        else
            EXPECT_EQ(out.val, c.real);
        RValue_Free(&text);
    }
}

// --- Text forms ---

TEST_F(ConvertTest, PrintedNumbers) {
    // A whole number within the int64 range prints without decimals: -2^63 does, while 2^63 lies
    // just outside and gets ".00". Exact ties round to the even digit, so 0.125 gives 0.12 and
    // 0.375 gives 0.38. The double nearest 2.675 lies slightly below the tie and gives 2.67. A
    // tiny negative keeps its sign as "-0.00", but -0.0 prints "0".
    struct Case {
        double value;
        const char* text;
    };
    // The two-decimal texts are python3's '%.2f' of the same doubles.
    const Case cases[] = {
        {2.0, "2"},
        {2.5, "2.50"},
        {-2.5, "-2.50"},
        {-0.0, "0"},
        {1.0 / 3.0, "0.33"},
        {0.125, "0.12"},
        {0.375, "0.38"},
        {2.675, "2.67"},
        {-1e-5, "-0.00"},
        {1e20, "100000000000000000000.00"},
        {9223372036854775808.0, "9223372036854775808.00"},
        {-9223372036854775808.0, "-9223372036854775808"},
        {123456789.98765433, "123456789.99"},
        {kNaN, "NaN"},
        {-kNaN, "NaN"},
        {kInf, "inf"},
        {-kInf, "-inf"},
    };
    for (const Case& c : cases) EXPECT_EQ(Printed(Real(c.value)), c.text) << c.value;

    const std::string huge = Printed(Real(1e300));
    // 1e300 has 301 digits before the point, and ".00" makes 304 characters. The digits are those
    // of the exact stored double, which is why 525 appears after the leading zeros.
    EXPECT_EQ(huge.size(), 304u);
    EXPECT_EQ(huge.substr(0, 20), "10000000000000000525");
    EXPECT_EQ(huge.substr(huge.size() - 3), ".00");
}

TEST_F(ConvertTest, PrintedScalars) {
    struct Case {
        RValue value;
        const char* text;
    };
    // A pointer prints as 16 upper-case hex digits padded with zeros, or as null when zero. A bool
    // holding NaN prints 1, although a real NaN converts to false. A reference of an unrecognised
    // type still prints its index. The null and vec3 kinds print nothing and report nothing.
    const Case cases[] = {
        {Int32(-5), "-5"},
        {Bits(VALUE_INT64, INT64_MIN), "-9223372036854775808"},
        {BoolHolding(1.0), "1"},
        {BoolHolding(0.0), "0"},
        {BoolHolding(kNaN), "1"},
        {Bits(VALUE_UNDEFINED, 0), "undefined"},
        {Bits(VALUE_PTR, 0), "null"},
        {Bits(VALUE_PTR, 0xABCDEF12), "00000000ABCDEF12"},
        {Bits(VALUE_OBJECT, 0), "null"},
        {Bits(VALUE_REF, RValue_MakeRefPayload(0x2000002, 3)), "ref ds_map 3"},
        {Bits(VALUE_REF, RValue_MakeRefPayload(0x7, -1)), "ref unknown -1"},
        {Bits(VALUE_NULL, 0), ""},
        {Bits(VALUE_VEC3, 5), ""},
        {Bits(VALUE_STRING, 0), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Printed(c.value), c.text) << c.value.kind;

    // Text on its own prints bare and its inner quotes are not escaped; the surrounding quotes
    // appear only when the text is an array element.
    RValue s = String("top \"level\"");
    EXPECT_EQ(Printed(s), "top \"level\"");
    RValue_Free(&s);
}

TEST_F(ConvertTest, PrintedArrays) {
    RValue empty = NewArray({});
    RValue s = String("abc");
    RValue nested = NewArray({Real(1), s, empty});
    // The empty array shows two spaces because the opening "[ " and the closing " ]" are written
    // with nothing between them.
    EXPECT_EQ(Printed(nested), "[ 1,\"abc\",[  ] ]");

    // Siblings sharing an element print it in full each time.
    RValue shared = NewArray({Real(7)});
    // The record of visited arrays may cover only those still being printed. If a finished array
    // stayed in it, the second sibling would print the recursion warning instead of its 7.
    RValue pair = NewArray({shared, shared});
    EXPECT_EQ(Printed(pair), "[ [ 7 ],[ 7 ] ]");

    // An array containing itself warns where it recurs, and printing leaves no state behind.
    RValue self = NewArray({Real(1)});
    Array_SetElement(&self, &self, nullptr, 1);
    const std::string expected = "[ 1,\"Warning: recursive array found\" ]";
    EXPECT_EQ(Printed(self), expected);
    EXPECT_EQ(Printed(self), expected);
    EXPECT_FALSE(PrintVisited_Contains(self.arr));

    // An array value with a null payload prints the same warning as a recursive one, though
    // nothing recurs here.
    RValue nullArray = NewArray({Bits(VALUE_ARRAY, 0)});
    EXPECT_EQ(Printed(nullArray), "[ \"Warning: recursive array found\" ]");

    for (RValue* v : {&empty, &s, &nested, &shared, &pair, &self, &nullArray}) RValue_Free(v);
}

// The getter receives the element's index as an int64 in its first argument. Adding 100 makes the
// output show both that the getter ran and which index it was given.
void IndexGetter(CManagedObject*, CManagedObject*, RValue& result, int, RValue** arguments) {
    result = Real(100.0 + static_cast<double>(arguments[0]->v64));
}

TEST_F(ConvertTest, AccessorElementsPrintWhatTheirGetterGives) {
    CManagedObject* context = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    RValue accessor = Bits(VALUE_OBJECT, 0);
    RValue_MakePropertyAccessor(&accessor, context, &IndexGetter, nullptr);
    RValue array = NewArray({Real(1), accessor});
    // The accessor sits at index 1, so its getter yields 100 + 1 = 101, while the plain element
    // beside it prints as stored.
    EXPECT_EQ(Printed(array), "[ 1,101 ]");
    RValue_Free(&array);
}

void ToStringNative(RValue& result, CInstance* selfInstance, CInstance*, int32_t, RValue*) {
    auto* self = reinterpret_cast<CManagedObject*>(selfInstance);
    // Prints its own struct again, as a member-listing toString of a self-referencing struct does.
    RValue me = Bits(VALUE_OBJECT, 0);
    me.obj = self;
    // This call enters printing again for a struct whose toString is still running, so the inner
    // call must give the warning instead of calling toString once more without end.
    RValue_SetString(&result, ("<" + Printed(me) + ">").c_str());
}

TEST_F(ConvertTest, StructsPrintTheirToStringAndWarnOnRecursion) {
    CMethodObject* method = new CMethodObject();
    method->SetNative(reinterpret_cast<void*>(&ToStringNative));
    CManagedObject* proto = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    Struct_SetObject(proto, "toString", method, 0);
    CManagedObject* object = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    // The method lives on the prototype and not on the object itself, so printing has to follow
    // the prototype link to find it.
    object->prototype = proto;

    RValue v = Bits(VALUE_OBJECT, 0);
    v.obj = object;
    EXPECT_EQ(Printed(v), "<\"Warning: recursive struct found\">");

    // The same struct appears twice. Each one runs its toString and warns only inside it, which
    // shows that the visited mark is removed between siblings.
    RValue array = NewArray({v, v});
    EXPECT_EQ(Printed(array),
              "[ <\"Warning: recursive struct found\">,<\"Warning: recursive struct found\"> ]");
    RValue_Free(&array);

    // A toString that is no method prints nothing; one of a kind that cannot be called is reported.
    Struct_SetReal(proto, "toString", 3.0);
    EXPECT_EQ(Printed(v), "");
    RValue arrayMember = NewArray({});
    Struct_SetValue(proto, "toString", &arrayMember, 0);
    // The 2 in the message is the kind number of an array, the value just stored under toString.
    EXPECT_THAT(Raised([&] { Printed(v); }), HasSubstr("unhandled type for JS_IsCallable 2"));
    // The error leaves printing halfway, and the mark must still be gone. A mark left behind would
    // make the next print of this struct warn of a recursion that does not exist.
    EXPECT_FALSE(PrintVisited_Contains(object));
    RValue_Free(&arrayMember);
}

TEST_F(ConvertTest, AppendGrowsTheBufferByTheRule) {
    // The three variables describe one block and are passed together: growing may move the block,
    // so start and pos must both be updated. The caller owns the block and frees it through start.
    char* start = nullptr;
    char* pos = nullptr;
    int capacity = 0;
    RValue_AppendString(&pos, &start, &capacity, "abc");
    EXPECT_EQ(capacity, 5);  // used + n + 2
    // Three characters are in use, so the first rule would ask for 3 + 2 + 2 = 7. Twice the old
    // capacity of 5 is larger and wins.
    RValue_AppendString(&pos, &start, &capacity, "de");
    EXPECT_EQ(capacity, 10);  // twice the old capacity
    RValue v = Real(0.5);
    RValue_AppendText(&pos, &start, &capacity, &v);
    // A null text appends nothing and leaves the position alone.
    RValue_AppendString(&pos, &start, &capacity, nullptr);
    EXPECT_STREQ(start, "abcde0.50");
    // The position rests on the terminator after the nine characters, so the next append
    // overwrites it and the text stays continuous.
    EXPECT_EQ(pos, start + 9);
    MEM_FREE(start);
}

// --- Serialised form ---

std::vector<uint8_t> Contents(const IBuffer& buffer) {
    // Only the used part is copied; a growing buffer may have allocated more than was written.
    return std::vector<uint8_t>(buffer.m_data, buffer.m_data + buffer.m_usedSize);
}

// The lowest byte goes first whatever the byte order of the machine: 2 in four bytes becomes 02 00
// 00 00. At most 8 bytes may be asked for, since a shift by 64 or more is undefined.
void AppendLE(std::vector<uint8_t>& out, uint64_t bits, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

std::vector<uint8_t> Serialised(const RValue& v) {
    // The buffer starts at 16 bytes and grows, so records larger than that also exercise its
    // growth.
    IBuffer buffer(16, BUFFER_GROW, 1);
    RValue_Serialise(&v, &buffer);
    return Contents(buffer);
}

// A buffer over a copy of the bytes, sized exactly.
struct Input {
    explicit Input(const std::vector<uint8_t>& bytes) : buffer(static_cast<int32_t>(bytes.size()), BUFFER_FIXED, 1) {
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!bytes.empty()) std::memcpy(buffer.m_data, bytes.data(), bytes.size());
    }
    IBuffer buffer;
};

TEST_F(ConvertTest, SerialisedArrayOfTwoNumbers) {
    RValue array = NewArray({Real(1.5), Real(-2.0)});
    // The record is the array's kind, 2, then its length, 2, then each element as a four-byte
    // kind, 0 for a real, and the eight bytes of the double. That makes 4 + 4 + 2 * 12 = 32 bytes.
    std::vector<uint8_t> expected;
    AppendLE(expected, 2, 4);
    AppendLE(expected, 2, 4);
    AppendLE(expected, 0, 4);
    AppendLE(expected, 0x3FF8000000000000ull, 8);
    AppendLE(expected, 0, 4);
    AppendLE(expected, 0xC000000000000000ull, 8);
    EXPECT_EQ(Serialised(array), expected);
    RValue_Free(&array);
}

TEST_F(ConvertTest, SerialisedValuesReadBack) {
    // The array takes its own reference to the text; the test lets go of the one it made.
    RValue hi = String("hi");
    RValue inner = NewArray({hi, Bits(VALUE_STRING, 0), Bits(VALUE_UNDEFINED, 0)});
    RValue_Free(&hi);
    RValue outer = NewArray({inner, Int32(-7), Bits(VALUE_INT64, INT64_MIN), BoolHolding(1.0),
                             Bits(VALUE_REF, RValue_MakeRefPayload(0x1000001, 4)), Bits(VALUE_PTR, 0x1234),
                             Bits(VALUE_NULL, 0), Real(kNaN)});
    // A flag is set on one element to show that flags are not carried through the record: the
    // element reads back with flags 0.
    outer.arr->items[1].flags = RVALUE_FLAG_WRITABLE;
    const std::vector<uint8_t> bytes = Serialised(outer);

    Input input(bytes);
    RValue back;
    RValue_SetUndefined(&back);
    // The assertion ends the test on failure, because the lines below follow pointers inside the
    // value read back.
    ASSERT_TRUE(RValue_Deserialise(&back, &input.buffer));
    // The cursor must stop exactly at the end of the record; otherwise a value stored after it in
    // the same buffer would be read from the wrong place.
    EXPECT_EQ(input.buffer.m_cursor, static_cast<int32_t>(bytes.size()));
    ASSERT_EQ(back.kind, VALUE_ARRAY);
    ASSERT_EQ(back.arr->length, 8);
    const RValue* e = back.arr->items;
    ASSERT_EQ(e[0].kind, VALUE_ARRAY);
    ASSERT_EQ(e[0].arr->length, 3);
    EXPECT_STREQ(RValue_GetText(&e[0].arr->items[0]), "hi");
    EXPECT_STREQ(RValue_GetText(&e[0].arr->items[1]), "");  // a missing text comes back empty
    EXPECT_EQ(e[0].arr->items[2].kind, VALUE_UNDEFINED);
    EXPECT_EQ(e[1].kind, VALUE_INT32);
    EXPECT_EQ(e[1].v32, -7);
    EXPECT_EQ(e[1].flags, 0u);
    EXPECT_EQ(e[2].kind, VALUE_INT64);
    EXPECT_EQ(e[2].v64, INT64_MIN);
    EXPECT_EQ(e[3].kind, VALUE_BOOL);
    EXPECT_EQ(e[3].val, 1.0);
    EXPECT_EQ(e[4].kind, VALUE_REF);
    EXPECT_EQ(e[4].v64, RValue_MakeRefPayload(0x1000001, 4));
    // An address read from outside is never a pointer again.
    EXPECT_EQ(e[5].kind, VALUE_INT64);
    EXPECT_EQ(e[5].v64, 0x1234);
    EXPECT_EQ(e[6].kind, VALUE_NULL);
    EXPECT_TRUE(std::isnan(e[7].val));
    // The former pointer now prints as the decimal 4660, which is 0x1234, instead of padded hex,
    // and the null element leaves nothing between its commas.
    EXPECT_EQ(Printed(back), "[ [ \"hi\",\"\",undefined ],-7,-9223372036854775808,1,ref sprite 4,4660,,NaN ]");

    RValue_Free(&back);
    RValue_Free(&outer);
    RValue_Free(&inner);
}

TEST_F(ConvertTest, SelfContainingArrayIsWrittenWithUndefinedWhereItRecurs) {
    RValue self = NewArray({Real(1)});
    Array_SetElement(&self, &self, nullptr, 1);
    Input input(Serialised(self));
    RValue back;
    RValue_SetUndefined(&back);
    ASSERT_TRUE(RValue_Deserialise(&back, &input.buffer));
    // The slot that held the array itself is kept, so the length is still 2 and the elements keep
    // their indices.
    ASSERT_EQ(back.arr->length, 2);
    EXPECT_EQ(back.arr->items[1].kind, VALUE_UNDEFINED);
    RValue_Free(&back);
    RValue_Free(&self);
}

TEST_F(ConvertTest, ArraysNestedBeyondTheReadLimitAreCutWhenWritten) {
    RValue top = NewArray({});
    // This points at the innermost array so far. Each round stores a new array in its slot 0,
    // replacing the number there, and then steps into that slot, which gives 1101 levels including
    // the outermost.
    RValue* level = &top;
    for (int i = 0; i < 1100; ++i) {
        RValue inner = NewArray({Real(i)});
        Array_SetElement(level, &inner, nullptr, 0);
        // The parent slot holds its own reference, so the new array outlives this release and the
        // step into it below stays valid.
        RValue_Free(&inner);
        level = &level->arr->items[0];
    }
    Input input(Serialised(top));
    RValue back;
    RValue_SetUndefined(&back);
    ASSERT_TRUE(RValue_Deserialise(&back, &input.buffer));
    int depth = 0;
    for (const RValue* v = &back; v->kind == VALUE_ARRAY; v = &v->arr->items[0]) ++depth;
    // The writer cuts at the same depth the reader accepts, so 1101 levels come back as 1024.
    // Without the cut the program would write records it then refuses to read.
    EXPECT_EQ(depth, 1024);
    RValue_Free(&back);
    RValue_Free(&top);
}

TEST_F(ConvertTest, DamagedRecordsFailCleanly) {
    auto expectFailure = [](const std::vector<uint8_t>& bytes, const char* what) {
        SCOPED_TRACE(what);
        Input input(bytes);
        RValue back;
        RValue_SetUndefined(&back);
        EXPECT_FALSE(RValue_Deserialise(&back, &input.buffer));
        // A failed read must leave the target undefined, so that the caller never sees a
        // half-built value.
        EXPECT_EQ(back.kind, VALUE_UNDEFINED);
    };
    std::vector<uint8_t> bytes;
    expectFailure(bytes, "empty");
    AppendLE(bytes, 99, 4);
    expectFailure(bytes, "unknown kind");

    bytes.clear();
    AppendLE(bytes, VALUE_ARRAY, 4);
    // The length claims over two thousand million elements while only four bytes follow, so it has
    // to be rejected against what the input can hold.
    AppendLE(bytes, 0x7FFFFFFF, 4);
    AppendLE(bytes, 0, 4);
    expectFailure(bytes, "length beyond the input");

    bytes.clear();
    AppendLE(bytes, VALUE_ARRAY, 4);
    AppendLE(bytes, static_cast<uint32_t>(-1), 4);
    expectFailure(bytes, "negative length");

    // Deep nesting costs 8 bytes a level in the input but a stack frame to read.
    bytes.clear();
    // Each level has a believable length of 1 and the record is properly closed by an undefined
    // value, so the nesting depth, far beyond the limit of 1024, is the only ground for refusing
    // it.
    for (int i = 0; i < 200000; ++i) {
        AppendLE(bytes, VALUE_ARRAY, 4);
        AppendLE(bytes, 1, 4);
    }
    AppendLE(bytes, VALUE_UNDEFINED, 4);
    expectFailure(bytes, "deep nesting");

    // Every truncation of a good record fails; none reads past the end.
    RValue text = String("text");
    RValue inner = NewArray({text, Int32(3)});
    RValue_Free(&text);
    RValue good = NewArray({Real(2), inner, Bits(VALUE_INT64, 5)});
    const std::vector<uint8_t> record = Serialised(good);
    // The loop stops short of the full size, since the complete record is valid and would read
    // successfully.
    for (size_t n = 0; n < record.size(); ++n) {
        std::vector<uint8_t> cut(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(n));
        Input input(cut);
        RValue back;
        RValue_SetUndefined(&back);
        bool ok = RValue_Deserialise(&back, &input.buffer);
        EXPECT_FALSE(ok) << "cut at " << n;
        RValue_Free(&back);
    }
    RValue_Free(&good);
    RValue_Free(&inner);
}

TEST_F(ConvertTest, GarbageNeverCrashesOrOverAllocates) {
    // The fixed seed gives the same bytes on every run, so a failing round can be repeated.
    std::mt19937 random(12345);
    // Measured once before the first round, so the final check covers the growth of the 1000
    // rounds together.
    const int64_t before = MemoryManager::GetHeapStats().bytesInUse;
    for (int round = 0; round < 1000; ++round) {
        std::vector<uint8_t> bytes(random() % 64);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        // Steer some rounds towards plausible kinds so the deeper paths run.
        if (bytes.size() >= 4 && (round & 1)) bytes[0] = static_cast<uint8_t>(random() % 16);
        Input input(bytes);
        RValue back;
        RValue_SetUndefined(&back);
        // The result is ignored because random bytes may happen to form a valid record; the checks
        // below must hold either way.
        RValue_Deserialise(&back, &input.buffer);
        // The cursor may end one past the size but no further, however wild the lengths in the
        // input are.
        EXPECT_LE(input.buffer.m_cursor, input.buffer.m_size + 1);
        EXPECT_EQ(back.flags, 0u);
        EXPECT_NE(back.kind, VALUE_PTR);
        RValue_Free(&back);
    }
    // Arrays are the collector's to free; nothing near a large block may have been taken.
    EXPECT_LT(MemoryManager::GetHeapStats().bytesInUse - before, 16 * 1024 * 1024);
}

}  // namespace
