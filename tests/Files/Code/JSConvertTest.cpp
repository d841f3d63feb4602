// The object runtime's conversions and comparisons. Expected values come from node where the
// script language has the same conversion; the deliberate differences (hexadecimal text becoming
// an int64, magnitudes of 2^63 and more giving 0, strict equality of numbers and bools) are marked.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Code/Values/JS_Convert.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Object/Instance.h"
#include "Files/Runner/Run_Settings.h"
#include "support/ValueMakers.h"

namespace {

using namespace mbtest;

// The tables below use these as inputs and as expected values. NaN is unequal to itself, so a row
// that expects kNaN has to be checked with std::isnan.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A string value that frees itself.
struct Text {
    // The overloaded operator& hands out the address of the inner value, so a test can write &text
    // where a conversion takes a const RValue*. The destructor drops the reference that
    // RValue_InitString made, so v must not be used after the Text has gone.
    RValue v;
    explicit Text(const char* text) {
        v.flags = 0;
        RValue_InitString(&v, text);
    }
    ~Text() { RValue_Free(&v); }
    const RValue* operator&() const { return &v; }
};

// A value without text gives "<null>", because building a std::string from a null pointer is
// undefined. A failed comparison then prints something readable.
std::string StringOf(const RValue& v) {
    const char* text = RValue_GetText(&v);
    return text != nullptr ? text : "<null>";
}

void ReturnSeven(RValue& result, CInstance*, CInstance*, int32_t, RValue*) { result = Real(7); }
// The result is a fresh string that belongs to the caller, which is why the tests free the output
// after each conversion that ends here.
void ReturnName(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    result.flags = 0;
    RValue_InitString(&result, "named");
}
// For a struct the self argument is a CManagedObject passed under the CInstance type, hence the
// cast. Returning it yields an object, which a conversion to a primitive cannot accept as its
// answer.
void ReturnStruct(RValue& result, CInstance* selfInstance, CInstance*, int32_t, RValue*) {
    auto* self = reinterpret_cast<CManagedObject*>(selfInstance);
    result = Bits(VALUE_OBJECT);
    result.obj = self;
}

class JSConvertTest : public testing::Test {
protected:
    // The name tables come first because struct members such as "valueOf" are stored by name. The
    // error state is emptied so that each test starts without an earlier error.
    void SetUp() override {
        Variable_InitNameTables(0, 8);
        Run_SetErrorsShown(false);
        g_ErrorState = ErrorState{};
    }
    // The text must be released before the state is overwritten, since the assignment drops the
    // pointer to it.
    void TearDown() override {
        RefString_ReleaseIfAny(g_ErrorState.lastText);
        g_ErrorState = ErrorState{};
        Variable_FreeNameTables();
    }
    static CMethodObject* Method(BuiltinFn entry) {
        auto* method = new CMethodObject();
        method->SetNative(reinterpret_cast<void*>(entry));
        return method;
    }
    // The class name matters to the conversions: a struct named "Date" is asked for its text first
    // when the caller gives no preference.
    static RValue Struct(const char* className = nullptr) {
        RValue v = Bits(VALUE_OBJECT);
        v.obj = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        if (className != nullptr) v.obj->SetClassName(className);
        return v;
    }
    // Whether the call raises a run-time error: "raised", or "" when it raises none.
    template <typename F>
    static std::string Raised(F f) {
        // Only the runtime's own exception counts as a raised error. Another exception type passes
        // through and fails the test instead of being reported as "raised".
        try {
            f();
        } catch (const XQQELException& e) {
            return "raised";
        }
        return "";
    }
};

TEST_F(JSConvertTest, TextToNumber) {
    // Hexadecimal text is read into 64 bits, and the kind depends on the size. 0x1F is 31 and
    // comes back as a real; 0x80000000 is 2147483648, one more than an int32 can hold, and stays
    // an int64. Sixteen F digits set all 64 bits, which is -1 as an int64, so that row is a real
    // again.
    struct Case {
        const char* text;
        uint32_t kind;
        double real;
        int64_t integer;
    } cases[] = {
        {" 0x1F ", VALUE_REAL, 31, 0},
        {"0x", VALUE_REAL, kNaN, 0},
        {"0x80000000", VALUE_INT64, 0, 2147483648},          // node: 2147483648 as a number
        {"0xFFFFFFFFFFFFFFFF", VALUE_REAL, -1, 0},           // the wrapped int64 fits int32
        {"0x1G", VALUE_REAL, kNaN, 0},
        {"0x123456789Z", VALUE_REAL, kNaN, 0},               // a spoiled int64 is NaN, not a huge number
        {"12abc", VALUE_REAL, kNaN, 0},
        {"", VALUE_REAL, 0, 0},
        {" \t\n ", VALUE_REAL, 0, 0},
        {"+Infinity", VALUE_REAL, kInf, 0},
        {"-Infinity", VALUE_REAL, -kInf, 0},
        {"Infinityx", VALUE_REAL, kNaN, 0},
        {" 1e3 ", VALUE_REAL, 1000, 0},
        {"-.5", VALUE_REAL, -0.5, 0},
        {"\xC2\xA0" "42\xE2\x80\xA8", VALUE_REAL, 42, 0},  // U+00A0 and U+2028 are white space
        {"abc", VALUE_REAL, kNaN, 0},
        {"+", VALUE_REAL, kNaN, 0},
    };
    for (const Case& c : cases) {
        Text text(c.text);
        // The start value 123 is no expected answer, so a conversion that reports done without
        // writing its output is caught.
        RValue out = Real(123);
        ASSERT_EQ(JS_ToNumber(&out, &text, false), JS_RESULT_DONE);
        // The kind decides which member of the value is read next, so a mismatch has to stop the
        // test here.
        ASSERT_EQ(out.kind, c.kind) << c.text;
        if (c.kind == VALUE_INT64) {
            EXPECT_EQ(out.v64, c.integer) << c.text;
        } else if (std::isnan(c.real)) {
            EXPECT_TRUE(std::isnan(out.val)) << c.text;
        } else {
            EXPECT_EQ(out.val, c.real) << c.text;
        }
    }
    // The int64 flag keeps even small hexadecimal numbers as integers.
    Text hex("0x10");
    // With the flag off, a number this small would come back as a real, as " 0x1F " does in the
    // table.
    RValue out = Real(0);
    JS_ToNumber(&out, &hex, true);
    EXPECT_EQ(out.kind, static_cast<uint32_t>(VALUE_INT64));
    EXPECT_EQ(out.v64, 16);
    // Text that is not a number gives the NaN with every payload bit set.
    Text bad("x");
    JS_ToNumber(&out, &bad, false);
    // Comparing doubles cannot tell one NaN from another, so the bits are copied out. The sign bit
    // is clear and the other 63 are set, unlike the usual quiet NaN 0x7FF8000000000000.
    uint64_t bits;
    std::memcpy(&bits, &out.val, 8);
    EXPECT_EQ(bits, 0x7FFFFFFFFFFFFFFFull);
}

TEST_F(JSConvertTest, IntegerConversions) {
    // The fraction is cut toward zero and the rest is taken modulo 2^32. -1.5 becomes -1, which as
    // unsigned is 4294967296 - 1 = 4294967295. 4294967297 is 2^32 + 1 and leaves 1 in both
    // columns.
    struct Case {
        double in;
        double int32;
        double uint32;
    } cases[] = {
        // Checked with node: (x | 0) and (x >>> 0).
        {2147483648.0, -2147483648.0, 2147483648.0},
        {-1.5, -1, 4294967295.0},
        {4294967297.0, 1, 1},
        {-1, -1, 4294967295.0},
        {kNaN, 0, 0},
        {kInf, 0, 0},
        {-kInf, 0, 0},
        {-0.0, 0, 0},
        {9223372036854775808.0, 0, 0},  // 2^63 and above: 0 here (node gives the value modulo 2^32)
    };
    for (const Case& c : cases) {
        RValue in = Real(c.in);
        RValue out = Real(99);
        ASSERT_EQ(JS_ToInt32(&out, &in), JS_RESULT_DONE);
        // Both results are delivered as doubles. The comparison treats 0 and -0 as equal, so the
        // sign of a zero result is not tested.
        EXPECT_EQ(out.val, c.int32) << c.in;
        ASSERT_EQ(JS_ToUint32(&out, &in), JS_RESULT_DONE);
        EXPECT_EQ(out.val, c.uint32) << c.in;
    }
    RValue out = Real(0);
    Text hex("0x80000000");  // an int64 from the text, cut to its low 32 bits
    JS_ToInt32(&out, &hex);
    // 0x80000000 has only bit 31 set, which is the sign bit of an int32, so the result is -2^31.
    EXPECT_EQ(out.val, -2147483648.0);

    RValue v = Real(-1.5);
    // JS_ToInteger returns its answer directly and does not wrap: it cuts the fraction, lets an
    // infinity through and turns NaN into 0.
    EXPECT_EQ(JS_ToInteger(&v), -1);
    v = Real(-kInf);
    EXPECT_EQ(JS_ToInteger(&v), -kInf);
    v = Real(kNaN);
    EXPECT_EQ(JS_ToInteger(&v), 0);
}

TEST_F(JSConvertTest, ValuesToText) {
    // The rows sit on the borders of the notation: 1e-6 is still written out while 1e-7 and 1e21
    // take an exponent. The int64 9007199254740993 is 2^53 + 1, which a double cannot hold, so its
    // text ends in 2. A bool holding NaN is not zero and therefore reads "true".
    struct Case {
        RValue value;
        const char* text;
    } cases[] = {
        {Real(1e21), "1e+21"},   {Real(1e-6), "0.000001"}, {Real(1e-7), "1e-7"},
        {Real(123.456), "123.456"}, {Real(-0.0), "0"},      {Int32(42), "42"},
        {Real(kNaN), "NaN"},     {Real(-kInf), "-Infinity"}, {Real(kInf), "Infinity"},
        {Bits(VALUE_INT64, 9007199254740993), "9007199254740992"},
        {Bits(VALUE_UNDEFINED), "undefined"}, {Bits(VALUE_NULL), "null"},
        {BoolHolding(1), "true"}, {BoolHolding(0), "false"}, {BoolHolding(kNaN), "true"},
        {Bits(VALUE_VEC3), "[[unknown]]"},
    };
    for (const Case& c : cases) {
        RValue out;
        ASSERT_EQ(JS_ToString(&out, &c.value), JS_RESULT_DONE);
        EXPECT_EQ(StringOf(out), c.text);
        // A count of 1 means the output holds the only reference, so the free below releases the
        // string.
        EXPECT_EQ(out.str->refCount, 1);
        RValue_Free(&out);
    }
    // A string is shared, not copied.
    Text text("same");
    RValue out;
    JS_ToString(&out, &text);
    EXPECT_EQ(out.str, text.v.str);
    // One reference belongs to the Text and one to the output. The free below gives back the
    // second, and the Text's destructor the first.
    EXPECT_EQ(out.str->refCount, 2);
    RValue_Free(&out);
}

TEST_F(JSConvertTest, StructsGoThroughTheirDefaultValue) {
    // The two methods give different answers, "named" and 7, so the result shows which one was
    // asked first: toString for the text hint, valueOf for the default hint on an ordinary struct.
    RValue named = Struct();
    Struct_SetObject(named.obj, "toString", Method(&ReturnName), 0);
    Struct_SetObject(named.obj, "valueOf", Method(&ReturnSeven), 0);
    RValue date = Struct("Date");
    Struct_SetObject(date.obj, "toString", Method(&ReturnName), 0);
    Struct_SetObject(date.obj, "valueOf", Method(&ReturnSeven), 0);
    RValue selfish = Struct();  // valueOf returns the struct itself: not a primitive
    Struct_SetObject(selfish.obj, "valueOf", Method(&ReturnStruct), 0);
    RValue plain = Struct();

    RValue out = Bits(VALUE_UNDEFINED);
    EXPECT_EQ(F_JS_ToPrimitive(&out, &named, VALUE_STRING), JS_RESULT_DONE);
    EXPECT_EQ(StringOf(out), "named");
    RValue_Free(&out);
    EXPECT_EQ(F_JS_ToPrimitive(&out, &named, JS_HINT_DEFAULT), JS_RESULT_DONE);
    EXPECT_EQ(out.val, 7);
    EXPECT_EQ(F_JS_ToPrimitive(&out, &date, JS_HINT_DEFAULT), JS_RESULT_DONE);  // Date: text first
    EXPECT_EQ(StringOf(out), "named");
    RValue_Free(&out);
    // The output held a string that was just freed, so it is reset before the next call writes to
    // it.
    out = Bits(VALUE_UNDEFINED);
    // No primitive: NaN for a number, failure for text.
    EXPECT_EQ(F_JS_ToPrimitive(&out, &selfish, VALUE_REAL), JS_RESULT_DONE);
    EXPECT_TRUE(std::isnan(out.val));
    EXPECT_EQ(F_JS_ToPrimitive(&out, &plain, VALUE_STRING), JS_RESULT_FAILED);
    RValue text;
    EXPECT_EQ(JS_ToString(&text, &plain), JS_RESULT_FAILED);
    RValue_Free(&text);

    RValue number = Real(0);
    // The same struct gives 7 here and "named" to JS_ToString, because each conversion asks for
    // its own kind of primitive.
    EXPECT_EQ(JS_ToNumber(&number, &named, false), JS_RESULT_DONE);
    EXPECT_EQ(number.val, 7);
    EXPECT_EQ(JS_ToString(&text, &named), JS_RESULT_DONE);
    EXPECT_EQ(StringOf(text), "named");
    RValue_Free(&text);

    RValue vec = Bits(VALUE_VEC3);
    // JS_ToString answers "[[unknown]]" for this kind, but asking for its primitive is an error.
    EXPECT_EQ(Raised([&] { F_JS_ToPrimitive(&out, &vec, VALUE_REAL); }), "raised");

    // An instance is its id, whatever members it has.
    RValue instance = Bits(VALUE_OBJECT);
    // The valueOf member added next would answer 7, so the expected 100007 proves that it was not
    // called.
    instance.obj = new CInstance(100007, -1);
    Struct_SetObject(instance.obj, "valueOf", Method(&ReturnSeven), 0);
    EXPECT_EQ(JS_ToNumber(&number, &instance, false), JS_RESULT_DONE);
    EXPECT_EQ(number.val, 100007);
    InstanceRegistry_DeleteAll();
}

TEST_F(JSConvertTest, TruthAndCallability) {
    RValue array = Bits(VALUE_ARRAY);
    array.arr = RefArray_Create();
    RValue method = Bits(VALUE_OBJECT);
    method.obj = Method(&ReturnSeven);
    Text empty("");
    Text zero("0");
    // Only empty text is false, so "0" is true. NaN is false as a real but true inside a bool. The
    // rows use the strings of the Text objects above, which must outlive the table.
    struct Case {
        RValue value;
        bool truth;
    } cases[] = {
        {empty.v, false}, {zero.v, true}, {Real(kNaN), false}, {Real(-0.0), false},
        {Int32(0), false}, {Bits(VALUE_INT64, 1), true}, {BoolHolding(kNaN), true},
        {Bits(VALUE_UNDEFINED), false}, {Bits(VALUE_NULL), false}, {method, true},
    };
    for (const Case& c : cases) EXPECT_EQ(JS_ToBoolean(&c.value), c.truth) << c.value.kind;

    EXPECT_TRUE(JS_IsCallable(&method));
    RValue real = Real(1);
    EXPECT_FALSE(JS_IsCallable(&real));
    // An array has no answer to either question and raises an error, whereas a plain number is
    // simply not callable.
    EXPECT_EQ(Raised([&] { JS_ToBoolean(&array); }), "raised");
    EXPECT_EQ(Raised([&] { JS_IsCallable(&array); }), "raised");
}

TEST_F(JSConvertTest, Equality) {
    RValue seven = Struct();
    Struct_SetObject(seven.obj, "valueOf", Method(&ReturnSeven), 0);
    RValue plain = Struct();
    Text one("1");
    Text empty("");
    // Text is turned into a number before it meets one, so "1" equals 1 and "" equals 0. A struct
    // is asked for its value: seven gives 7, while plain has none and the comparison still
    // finishes, with false. Two structs are compared by identity.
    struct Case {
        RValue left;
        RValue right;
        bool loose;
        bool strict;
    } cases[] = {
        // Loose results checked with node's ==; strict with === except where marked.
        {Bits(VALUE_UNDEFINED), Bits(VALUE_NULL), true, false},
        {one.v, Real(1), true, false},
        {empty.v, Real(0), true, false},
        {seven, Real(7), true, false},
        {Real(7), seven, true, false},
        {plain, Real(7), false, false},
        {BoolHolding(1), Real(1), true, true},  // strict: bools and numbers share a kind here
        {Int32(5), Int32(5), true, true},
        {Int32(5), Real(5), true, true},
        {Real(kNaN), Real(kNaN), false, false},
        {Real(0.0), Real(-0.0), true, true},
        {seven, seven, true, true},
        {seven, plain, false, false},
    };
    for (const Case& c : cases) {
        // The answer is written as 1.0 or 0.0, so -1 shows a comparison that wrote nothing.
        double equal = -1;
        ASSERT_EQ(JS_AbstractEquals(&equal, &c.left, &c.right), JS_RESULT_DONE);
        EXPECT_EQ(equal, c.loose ? 1.0 : 0.0) << c.left.kind << " == " << c.right.kind;
        EXPECT_EQ(JS_StrictEquals(&c.left, &c.right), c.strict) << c.left.kind << " === " << c.right.kind;
    }
    // SameValue: NaN never, zeros of both signs always, kinds must match.
    RValue nan = Real(kNaN), zero = Real(0.0), negativeZero = Real(-0.0), int1 = Int32(1), real1 = Real(1);
    EXPECT_FALSE(JS_SameValue(&nan, &nan));
    EXPECT_TRUE(JS_SameValue(&zero, &negativeZero));
    // Both hold the number one. JS_StrictEquals lets an int32 equal a real, as the table shows,
    // but JS_SameValue does not.
    EXPECT_FALSE(JS_SameValue(&int1, &real1));
}

TEST_F(JSConvertTest, LessThan) {
    struct Case {
        RValue left;
        RValue right;
        int expected;  // 1 true, 0 false, -1 undefined
    } cases[] = {
        // Checked with node's <, except the code-point order of the last row (node compares UTF-16
        // units and would put U+1F600 first).
        {Real(1), Real(2), 1},       {Real(2), Real(1), 0},         {Real(-0.0), Real(0.0), 0},
        {Real(-kInf), Real(kInf), 1}, {Real(kInf), Real(kInf), 0},  {Real(kNaN), Real(1), -1},
        {Real(1), Real(kNaN), -1},   {Int32(-3), Real(-2.5), 1},
    };
    for (const Case& c : cases) {
        RValue out;
        ASSERT_EQ(JS_LessThan(&out, &c.left, &c.right, true), JS_RESULT_DONE);
        // A NaN on either side makes the answer undefined, so the kind has to be looked at before
        // the number.
        const int got = out.kind == VALUE_UNDEFINED ? -1 : (out.val != 0.0 ? 1 : 0);
        EXPECT_EQ(got, c.expected) << c.left.val << " < " << c.right.val;
    }
    // Two texts are compared as text, even when both look like numbers: "10" comes before "9"
    // because '1' is less than '9'. A text that is the beginning of the other is the smaller one.
    // The last row holds U+FF61 and U+1F600.
    struct TextCase {
        const char* left;
        const char* right;
        bool expected;
    } texts[] = {
        {"ab", "abc", true}, {"abc", "ab", false}, {"b", "abc", false}, {"ab", "ab", false},
        {"", "a", true},     {"10", "9", true},    {"\xEF\xBD\xA1", "\xF0\x9F\x98\x80", true},
    };
    for (const TextCase& c : texts) {
        Text l(c.left), r(c.right);
        RValue out;
        ASSERT_EQ(JS_LessThan(&out, &l, &r, false), JS_RESULT_DONE);
        EXPECT_EQ(out.val != 0.0, c.expected) << c.left << " < " << c.right;
    }
    // Text against a number compares numbers.
    Text ten("10");
    // As text "10" would be less than "9", so the 0.0 proves that 10 and 9 were compared as
    // numbers.
    RValue nine = Real(9), out;
    JS_LessThan(&out, &ten, &nine, true);
    EXPECT_EQ(out.val, 0.0);
}

}  // namespace
