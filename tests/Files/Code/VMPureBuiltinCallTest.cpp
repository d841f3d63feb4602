// One-argument calls of the maths built-ins, of array_length and of string_length and ord, which
// the loop answers in place for a real (an array, a text): the answer is the built-in's own for
// every argument, the arguments it does not take are called as before (conversions, errors), and
// an array or text argument is let go of once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "VMScriptFixture.h"
#include "support/ValueMakers.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_Scalar.h"
#include "Files/Function/Function_String.h"

namespace vmtest {
namespace {

// The count of its text argument, as it sees it.
std::vector<int32_t> g_counts;
void TextCount(RValue& r, CInstance*, CInstance*, int32_t, RValue* args) {
    g_counts.push_back(args[0].str->refCount);
    SetReal(r, 0);
}

class VMPureBuiltinCallTest : public LabelledScriptGame {
protected:
    void SetUp() override {
        LabelledScriptGame::SetUp();
        const struct {
            const char* name;
            BuiltinFn fn;
        } builtins[] = {{"abs", F_Abs},   {"floor", F_Floor}, {"ceil", F_Ceil}, {"round", F_Round}, {"sign", F_Sign},
                        {"frac", F_Frac}, {"sqr", F_Sqr},     {"sqrt", F_Sqrt}, {"sin", F_Sin},     {"cos", F_Cos},
                        {"dsin", F_DSin}, {"dcos", F_DCos},   {"tan", F_Tan},   {"dtan", F_DTan},   {"exp", F_Exp},
                        {"ln", F_Ln},     {"log2", F_Log2},   {"log10", F_Log10}, {"arctan", F_ArcTan},
                        {"darctan", F_DArcTan}, {"degtorad", F_DegToRad}, {"radtodeg", F_RadToDeg},
                        {"array_length", F_ArrayLength},
                        {"array_create", F_ArrayCreate}, {"string_length", F_StringLength}, {"ord", F_Ord}};
        for (const auto& b : builtins) Builtin(b.name, b.fn, 1);
        Builtin("string_char_at", F_StringCharAt, 2);
        Builtin("string_ord_at", F_StringOrdAt, 2);
        Builtin("string_byte_at", F_StringByteAt, 2);
        Builtin("string_copy", F_StringCopy, 3);
        Builtin("chr", F_Chr, 1);
        Builtin("pure_test_count", TextCount, 1);
    }
    bool HasForm(int32_t script, uint8_t form, int32_t within) const {
        const uint8_t* forms = Script_Get(script)->code->buffer->inlineOps;
        return std::find(forms, forms + within, form) != forms + within;
    }
};

// The built-in called on the value directly, as the general call would.
double CalledOn(const char* name, RValue argument) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    RValue result;
    RValue_SetUndefined(&result);
    Function_GetEntryPointer(id)->implementation(result, nullptr, nullptr, 1, &argument);
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL)) << name;
    return result.val;
}

TEST_F(VMPureBuiltinCallTest, RealsAreAnsweredAsTheBuiltInAnswers) {
    const char* names[] = {"abs", "floor", "ceil",  "round", "sign",  "frac",   "sqr",     "sqrt",     "sin",
                           "cos", "dsin",  "dcos",  "tan",   "dtan",  "exp",    "ln",      "log2",     "log10",
                           "arctan", "darctan", "degtorad", "radtodeg"};
    const double inputs[] = {2.5, -2.5, 0.5, -0.5, 3.0, -0.0, 1e300, 7.25, 30.0};
    struct Case {
        const char* name;
        double input;
        int32_t script;
    };
    std::vector<Case> cases;
    for (const char* name : names)
        for (double input : inputs) {
            if (std::string(name) == "sqrt" && input < 0) continue;  // an error, below
            char source[160];
            std::snprintf(source, sizeof source, "push.d %.17g\nconv.d.v\ncall.i {f:%s} 1\nret.v", input, name);
            cases.push_back({name, input, Add(std::string(name) + std::to_string(cases.size()), source)});
        }
    Load();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.input));
        const double expected = CalledOn(c.name, mbtest::Real(c.input));
        for (int run = 0; run < 2; ++run) {
            RValue result = Run(c.script);
            ASSERT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
            EXPECT_EQ(std::signbit(result.val), std::signbit(expected));
            if (std::isnan(expected))
                EXPECT_TRUE(std::isnan(result.val));
            else
                EXPECT_EQ(result.val, expected);
        }
        EXPECT_TRUE(HasForm(c.script, VMIN_CALL_PURE1, 3));
    }
}

TEST_F(VMPureBuiltinCallTest, OtherArgumentsAreCalledAsBefore) {
    // A text converted by the built-in, an integer, a negative within epsilon that sqrt clamps,
    // a non-array length, and the errors.
    const int32_t text = Add("text", "push.s \"2.5\"\nconv.s.v\ncall.i {f:floor} 1\nret.v");
    const int32_t integer = Add("integer", "push.i -7\nconv.i.v\ncall.i {f:abs} 1\nret.v");
    const int32_t clamped = Add("clamped", "push.d -1e-12\nconv.d.v\ncall.i {f:sqrt} 1\nret.v");
    const int32_t notArray = Add("not array", "push.d 4\nconv.d.v\ncall.i {f:array_length} 1\nret.v");
    const int32_t negative = Add("negative", "push.d -4\nconv.d.v\ncall.i {f:sqrt} 1\nret.v");
    const int32_t nan = Add("nan", "push.d 0\nconv.d.v\npush.d 0\nconv.d.v\ndiv.v.v\ncall.i {f:sqrt} 1\nret.v");
    Load();
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(Run(text).val, 2.0);
        const RValue abs = Run(integer);
        EXPECT_EQ(abs.kind, static_cast<uint32_t>(VALUE_REAL));
        EXPECT_EQ(abs.val, 7.0);
        EXPECT_EQ(Run(clamped).val, 0.0);
        EXPECT_EQ(Run(notArray).val, 0.0);
        EXPECT_NE(RunError(negative).find("negative"), std::string::npos);
    }
    EXPECT_NE(RunError(nan).find("NaN"), std::string::npos) << RunError(nan);
}

TEST_F(VMPureBuiltinCallTest, AnArrayArgumentIsLetGoOfOnce) {
    // Two lengths of one array, the first read from a copy on the stack: a copy dropped twice
    // would free the array under the second read.
    const int32_t twice = Add("twice",
                              "push.d 5\nconv.d.v\ncall.i {f:array_create} 1\ndup.v 0\ncall.i {f:array_length} 1\n"
                              "popz.v\ncall.i {f:array_length} 1\nret.v");
    Load();
    for (int run = 0; run < 3; ++run) EXPECT_EQ(Run(twice).val, 5.0);
    EXPECT_TRUE(HasForm(twice, VMIN_CALL_PURE1, 8));
}

TEST_F(VMPureBuiltinCallTest, TextsAreAnsweredAsTheBuiltInAnswersAndLetGoOfOnce) {
    const char* texts[] = {"", "abc", "h\xc3\xa9llo", "\xe2\x82\xacuro"};
    struct Case {
        const char* name;
        size_t text;
        int32_t script;
    };
    std::vector<Case> cases;
    for (const char* name : {"string_length", "ord"})
        for (size_t i = 0; i < std::size(texts); ++i)
            cases.push_back({name, i, Add(std::string(name) + std::to_string(i),
                                           std::string("push.s \"") + texts[i] + "\"\nconv.s.v\ncall.i {f:" + name + "} 1\nret.v")});
    // The same constant text read by the counting built-in after each length: one count more the
    // second time would be a text never let go of, one less one let go of twice.
    const std::string text = "push.s \"counted\"\nconv.s.v\n";
    const std::string lengthThenCount =
        text + "call.i {f:string_length} 1\npopz.v\n" + text + "call.i {f:pure_test_count} 1\npopz.v\n";
    const int32_t counted = Add("counted", lengthThenCount + lengthThenCount + text + "call.i {f:string_length} 1\nret.v");
    // A number is converted by the call, as before.
    const int32_t number = Add("number", "push.d 123\nconv.d.v\ncall.i {f:string_length} 1\nret.v");
    Load();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.text));
        RValue argument = mbtest::String(texts[c.text]);
        const double expected = CalledOn(c.name, argument);
        RValue_Free(&argument);
        for (int run = 0; run < 2; ++run) {
            RValue result = Run(c.script);
            ASSERT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
            EXPECT_EQ(result.val, expected);
        }
        EXPECT_TRUE(HasForm(c.script, VMIN_CALL_PURE1, 3));
    }
    for (int run = 0; run < 2; ++run) {
        g_counts.clear();
        EXPECT_EQ(Run(counted).val, 7.0);
        ASSERT_EQ(g_counts.size(), 2u);
        EXPECT_EQ(g_counts[0], g_counts[1]);
        EXPECT_EQ(Run(number).val, 3.0);
    }
}

TEST_F(VMPureBuiltinCallTest, AnArgumentOffAnEightBytePositionIsAnsweredAndLetGoOfOnce) {
    // A 4-byte integer below the argument leaves it 4 bytes off: it is answered from a copy,
    // which must be let go of in the argument's place, once.
    const std::string text = "push.s \"h\xc3\xa9llo\"\nconv.s.v\n";
    const std::string lengthThenCount =
        text + "call.i {f:string_length} 1\npopz.v\n" + text + "call.i {f:pure_test_count} 1\npopz.v\n";
    const int32_t offset = Add("offset", "push.i 7\n" + lengthThenCount + lengthThenCount + text +
                                             "call.i {f:string_length} 1\nret.v");
    const int32_t real = Add("real", "push.i 7\npush.d -2.5\nconv.d.v\ncall.i {f:floor} 1\nret.v");
    Load();
    for (int run = 0; run < 2; ++run) {
        g_counts.clear();
        EXPECT_EQ(Run(offset).val, 5.0);
        ASSERT_EQ(g_counts.size(), 2u);
        EXPECT_EQ(g_counts[0], g_counts[1]);
        EXPECT_EQ(Run(real).val, -3.0);
    }
    EXPECT_TRUE(HasForm(offset, VMIN_CALL_PURE1, 4));
    EXPECT_TRUE(HasForm(real, VMIN_CALL_PURE1, 4));
}

// The built-in called directly on the arguments (the first one first), against the loop's answer
// of the script that pushes them the other way round.
void ExpectAnswerOf(const char* builtin, std::vector<RValue> arguments, RValue result) {
    int32_t id = -1;
    ASSERT_TRUE(Function_Find(builtin, &id));
    RValue expected;
    RValue_SetUndefined(&expected);
    Function_GetEntryPointer(id)->implementation(expected, nullptr, nullptr, static_cast<int32_t>(arguments.size()),
                                                 arguments.data());
    for (RValue& a : arguments) RValue_Free(&a);
    ASSERT_EQ(result.kind, expected.kind);
    if (expected.kind == VALUE_STRING)
        EXPECT_STREQ(RValue_GetText(&result), RValue_GetText(&expected));
    else
        EXPECT_EQ(result.val, expected.val);
    RValue_Free(&expected);
}

TEST_F(VMPureBuiltinCallTest, ACopyAndACharacterAreAnsweredAsTheBuiltInAnswers) {
    struct Case {
        const char* builtin;
        std::vector<double> numbers;  // after the text, for string_copy
        int32_t script = -1;
    } cases[] = {
        {"string_copy", {2, 3}}, {"string_copy", {0, 2}},   {"string_copy", {5, 10}}, {"string_copy", {9, 1}},
        {"string_copy", {1, -1}}, {"chr", {65}},             {"chr", {233}},           {"chr", {8364}},
        {"chr", {0}},
    };
    const char* text = "h\xc3\xa9llo";
    for (Case& c : cases) {
        std::string source;
        for (size_t i = c.numbers.size(); i-- > 0;) source += "push.d " + std::to_string(c.numbers[i]) + "\nconv.d.v\n";
        if (std::string(c.builtin) == "string_copy") source += std::string("push.s \"") + text + "\"\nconv.s.v\n";
        c.script = Add(std::string(c.builtin) + std::to_string(&c - cases),
                       source + "call.i {f:" + c.builtin + "} " + std::to_string(c.numbers.size() + (c.builtin[0] == 's')) +
                           "\nret.v");
    }
    Load();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.builtin) + " " + std::to_string(c.numbers[0]));
        for (int run = 0; run < 2; ++run) {
            std::vector<RValue> arguments;
            if (c.builtin[0] == 's') arguments.push_back(mbtest::String(text));
            for (double n : c.numbers) arguments.push_back(mbtest::Real(n));
            RValue result = Run(c.script);
            ExpectAnswerOf(c.builtin, arguments, result);
            RValue_Free(&result);
        }
        EXPECT_TRUE(HasForm(c.script, VMIN_CALL_QUICK, 8));
    }
}

TEST_F(VMPureBuiltinCallTest, ATextAndAPositionAreAnsweredAsTheBuiltInAnswers) {
    const char* texts[] = {"", "abc", "h\xc3\xa9llo"};
    // (The first argument is pushed last.) The last position is no plain number: the call
    // converts it, as before.
    const char* positions[] = {"push.d -1\nconv.d.v", "push.d 0\nconv.d.v", "push.d 1\nconv.d.v", "push.d 2.7\nconv.d.v",
                               "push.d 4\nconv.d.v",  "push.d 1e9\nconv.d.v", "push.i 2\nconv.i.v"};
    const RValue values[] = {mbtest::Real(-1), mbtest::Real(0),    mbtest::Real(1),  mbtest::Real(2.7),
                             mbtest::Real(4),  mbtest::Real(1e9), mbtest::Int32(2)};
    struct Case {
        std::string name;
        const char* builtin;
        size_t text, position;
        int32_t script;
    };
    std::vector<Case> cases;
    for (const char* builtin : {"string_char_at", "string_ord_at", "string_byte_at"})
        for (size_t t = 0; t < std::size(texts); ++t)
            for (size_t p = 0; p < std::size(positions); ++p) {
                const std::string name = std::string(builtin) + " " + std::to_string(t) + " " + std::to_string(p);
                cases.push_back({name, builtin, t, p,
                                 Add(name, std::string(positions[p]) + "\npush.s \"" + texts[t] + "\"\nconv.s.v\ncall.i {f:" +
                                               builtin + "} 2\nret.v")});
            }
    // As for the lengths: a text let go of once shows the same count each time.
    const std::string text = "push.s \"counted\"\nconv.s.v\n";
    const std::string atThenCount = "push.d 2\nconv.d.v\n" + text + "call.i {f:string_char_at} 2\npopz.v\n" + text +
                                    "call.i {f:pure_test_count} 1\npopz.v\n";
    const int32_t counted = Add("counted", atThenCount + atThenCount + "push.d 0\nconv.d.v\nret.v");
    Load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t id = -1;
        ASSERT_TRUE(Function_Find(c.builtin, &id));
        RValue arguments[2] = {mbtest::String(texts[c.text]), values[c.position]};
        RValue expected;
        RValue_SetUndefined(&expected);
        Function_GetEntryPointer(id)->implementation(expected, nullptr, nullptr, 2, arguments);
        RValue_Free(&arguments[0]);
        for (int run = 0; run < 2; ++run) {
            RValue result = Run(c.script);
            ASSERT_EQ(result.kind, expected.kind);
            if (expected.kind == VALUE_STRING)
                EXPECT_STREQ(RValue_GetText(&result), RValue_GetText(&expected));
            else
                EXPECT_EQ(result.val, expected.val);
            RValue_Free(&result);
        }
        RValue_Free(&expected);
        if (c.position < 6) {
            EXPECT_TRUE(HasForm(c.script, VMIN_CALL_QUICK, 5));
        }
    }
    for (int run = 0; run < 2; ++run) {
        g_counts.clear();
        Run(counted);
        ASSERT_EQ(g_counts.size(), 2u);
        EXPECT_EQ(g_counts[0], g_counts[1]);
    }
}

// Stand-ins that tell their calls apart from the built-ins' answers.
void Replacement(RValue& r, CInstance*, CInstance*, int32_t argc, RValue*) { SetReal(r, 1000 + argc); }

TEST_F(VMPureBuiltinCallTest, ABuiltInReplacedBetweenCallsIsCalledNotAnswered) {
    // Code prepared once, run before, while and after its built-ins are replaced: each run calls
    // what the table names then, with both kinds of in-place answer. The other built-ins keep
    // their answers all along.
    const int32_t one = Add("one", "push.d 2.5\nconv.d.v\ncall.i {f:floor} 1\nret.v");
    const int32_t two = Add("two", "push.d 1\nconv.d.v\npush.s \"abc\"\nconv.s.v\ncall.i {f:string_char_at} 2\nret.v");
    const int32_t other = Add("other", "push.d 2.5\nconv.d.v\ncall.i {f:ceil} 1\nret.v");
    Load();
    struct Restore {
        ~Restore() {
            Function_Replace("floor", F_Floor);
            Function_Replace("string_char_at", F_StringCharAt);
        }
    } restore;
    const auto expect = [&](double floorAnswer, const char* charAnswer, const char* when) {
        SCOPED_TRACE(when);
        for (int run = 0; run < 2; ++run) {
            EXPECT_EQ(Run(one).val, floorAnswer);
            RValue text = Run(two);
            if (charAnswer != nullptr) {
                ASSERT_EQ(text.kind, static_cast<uint32_t>(VALUE_STRING));
                EXPECT_STREQ(RValue_GetText(&text), charAnswer);
            } else {
                ASSERT_EQ(text.kind, static_cast<uint32_t>(VALUE_REAL));
                EXPECT_EQ(text.val, 1002.0);
            }
            RValue_Free(&text);
            EXPECT_EQ(Run(other).val, 3.0);
        }
    };
    expect(2.0, "a", "before");
    Function_Replace("floor", Replacement);
    Function_Replace("string_char_at", Replacement);
    expect(1001.0, nullptr, "replaced");
    Function_Replace("floor", F_Floor);
    Function_Replace("string_char_at", F_StringCharAt);
    expect(2.0, "a", "put back");
    EXPECT_TRUE(HasForm(one, VMIN_CALL_PURE1, 3));
    EXPECT_TRUE(HasForm(two, VMIN_CALL_QUICK, 5));
    EXPECT_TRUE(HasForm(other, VMIN_CALL_PURE1, 3));
}

}  // namespace
}  // namespace vmtest
