// Built-ins the loop calls on their own short way (type tests and conversions of plain values):
// the result takes the arguments' place, missing arguments arrive undefined, the arguments are
// let go of, and a built-in's error or thrown value leaves the stack as the general call leaves
// it, with the built-in's name in the message.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "VMScriptFixture.h"
#include "support/ValueMakers.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Interpreter/VMBuffer.h"

namespace vmtest {
namespace {

std::vector<RValue> g_caught;  // copies of what the catch blocks received

// The try hook with its finally offset pushed first, then the catch offset; and its end.
std::string TryHook(const std::string& catchLabel) {
    return "push.i {-}\nconv.i.v\npush.i {" + catchLabel + "}\nconv.i.v\ncall.i {f:@@try_hook@@} 2\npopz.v\n";
}
const std::string kUnhook = "call.i {f:@@try_unhook@@} 0\npopz.v\n";

// Registered with two arguments: records what it got, gives 100 per defined argument plus the
// first one's number.
void Probe(RValue& r, CInstance*, CInstance*, int32_t argc, RValue* args) {
    g_seen.argc = argc;
    g_seen.kinds.clear();
    double total = 0;
    for (int32_t i = 0; i < argc; ++i) {
        g_seen.kinds.push_back(args[i].kind);
        if (args[i].kind != VALUE_UNDEFINED) total += 100;
    }
    SetReal(r, total + Num(args[0]));
}
// Its argument read as a number (an error naming the built-in for anything else), doubled.
void Twice(RValue& r, CInstance*, CInstance*, int32_t argc, RValue* args) { SetReal(r, 2 * Arg_GetReal(argc, args, 0)); }
// Throws its argument as game code's throw does.
void ThrowIt(RValue&, CInstance*, CInstance*, int32_t, RValue* args) { JS_ThrowValue(&args[0]); }
// Its argument back, as a text built-in gives a text.
void Same(RValue& r, CInstance*, CInstance*, int32_t, RValue* args) { RValue_Copy(&r, &args[0]); }
// The counts of its text arguments, as it sees them; gives 1.
std::vector<int32_t> g_textCounts;
void TextCounts(RValue& r, CInstance*, CInstance*, int32_t argc, RValue* args) {
    for (int32_t i = 0; i < argc; ++i)
        if (args[i].kind == VALUE_STRING) g_textCounts.push_back(args[i].str->refCount);
    SetReal(r, 1);
}
// How deep the owners' stack stands while it runs: the general call puts one there, the lean one
// none.
void OwnerDepth(RValue& r, CInstance*, CInstance*, int32_t, RValue*) { SetReal(r, g_ContextStack.count); }
void Catch(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue copy;
    RValue_SetUndefined(&copy);
    RValue_Copy(&copy, &args[0]);
    g_caught.push_back(copy);
}

class VMLeanBuiltinCallTest : public LabelledScriptGame {
protected:
    void SetUp() override {
        LabelledScriptGame::SetUp();
        // Names of the built-ins that are called the short way, not used by other tests here.
        Builtin("is_handle", Probe, 2);
        Builtin("array_length_1d", Twice, 1);
        Builtin("is_nan", ThrowIt, 1);
        Builtin("string_byte_length", Same, 1);
        Builtin("lean_test_catch", Catch, 1);
        Builtin("string_repeat", TextCounts, 1);
        Builtin("is_ptr", TextCounts, 1);
        Builtin("string", OwnerDepth, 1);
        // In neither list: the general call.
        Builtin("general_test_counts", TextCounts, 1);
        Builtin("general_test_twice", Twice, 1);
        g_textCounts.clear();
    }
    void TearDown() override {
        for (RValue& v : g_caught) RValue_Free(&v);
        g_caught.clear();
        LabelledScriptGame::TearDown();
    }
    // Whether preparation gave one of the first instructions of the script that form.
    bool HasForm(int32_t script, uint8_t form, int32_t within) const {
        const uint8_t* forms = Script_Get(script)->code->buffer->inlineOps;
        return std::find(forms, forms + within, form) != forms + within;
    }
};

TEST_F(VMLeanBuiltinCallTest, TheResultTakesTheArgumentsPlace) {
    const std::string sentinel = "push.d 42\nconv.d.v\n";
    struct Case {
        const char* name;
        std::string source;
        double result;
        std::vector<uint32_t> kinds;  // what the probe saw, when it ran
        int32_t script = -1;
    } cases[] = {
        {"both", "push.d 2\nconv.d.v\npush.d 3\nconv.d.v\ncall.i {f:is_handle} 2\nret.v", 203,
         {VALUE_REAL, VALUE_REAL}},
        // Fewer than registered: padded with undefined, by the general call.
        {"padded", "push.d 7\nconv.d.v\ncall.i {f:is_handle} 1\nret.v", 107, {VALUE_REAL, VALUE_UNDEFINED}},
        {"none", "call.i {f:is_handle} 0\nret.v", 0, {VALUE_UNDEFINED, VALUE_UNDEFINED}},
        // Exactly one value replaces the arguments: what lay below them comes back.
        {"below", sentinel + "push.d 2\nconv.d.v\npush.d 3\nconv.d.v\ncall.i {f:is_handle} 2\npopz.v\nret.v", 42,
         {VALUE_REAL, VALUE_REAL}},
        {"below none", sentinel + "call.i {f:is_handle} 0\npopz.v\nret.v", 42, {VALUE_UNDEFINED, VALUE_UNDEFINED}},
        {"then on", "push.d 4\nconv.d.v\ncall.i {f:array_length_1d} 1\ncall.i {f:array_length_1d} 1\nret.v", 16, {}},
        // A 4-byte integer below: the arguments lie off an 8-byte position, and the general call
        // moves them.
        {"off eight", "push.i 9\npush.d 2\nconv.d.v\npush.d 3\nconv.d.v\ncall.i {f:is_handle} 2\nret.v", 203, {VALUE_REAL, VALUE_REAL}},
    };
    for (Case& c : cases) c.script = Add(c.name, c.source);
    const int32_t text = Add("text", "push.s \"abc\"\nconv.s.v\ncall.i {f:string_byte_length} 1\nret.v");
    // Its text argument let go of by the loop's call and by the general call off an 8-byte
    // position: a text released twice, or never, shows under the sanitizers.
    const int32_t textOff = Add("text off eight", "push.i 9\npush.s \"abc\"\nconv.s.v\ncall.i {f:string_byte_length} 1\nret.v");
    Load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int run = 0; run < 2; ++run) {  // the second on prepared forms
            g_seen = Seen{};
            RValue result = Run(c.script);
            EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
            EXPECT_EQ(result.val, c.result);
            if (!c.kinds.empty()) {
                EXPECT_EQ(g_seen.kinds, c.kinds);
            }
        }
    }
    EXPECT_TRUE(HasForm(cases[0].script, VMIN_CALL_BUILTIN_LEAN, 5));
    for (int run = 0; run < 2; ++run) {
        RValue result = Run(text);
        ASSERT_EQ(result.kind, static_cast<uint32_t>(VALUE_STRING));
        EXPECT_STREQ(RValue_GetText(&result), "abc");
        RValue_Free(&result);
    }
    EXPECT_TRUE(HasForm(text, VMIN_CALL_BUILTIN_PLAIN, 3));
    for (int run = 0; run < 2; ++run) {
        RValue result = Run(textOff);
        ASSERT_EQ(result.kind, static_cast<uint32_t>(VALUE_STRING));
        EXPECT_STREQ(RValue_GetText(&result), "abc");
        RValue_Free(&result);
    }
}

TEST_F(VMLeanBuiltinCallTest, ErrorsAndThrownValuesLeaveTheStackAsTheGeneralCallDoes) {
    // try { BODY } catch (e) { catch(e) } over 42, then 42 is returned: a resume at the wrong stack
    // position would show in the result.
    const auto guarded = [](const std::string& body) {
        return "push.d 42\nconv.d.v\n" + TryHook("catch") + body + kUnhook + "b end\ncatch:\n" + kUnhook +
               "call.i {f:lean_test_catch} 1\npopz.v\n" + "call.i {f:@@finish_catch@@} 0\npopz.v\nend:\nret.v\n";
    };
    const int32_t thrown = Add("thrown", guarded("push.s \"boom\"\nconv.s.v\ncall.i {f:is_nan} 1\npopz.v\n"));
    const int32_t failed = Add("failed", guarded("push.s \"x\"\nconv.s.v\ncall.i {f:array_length_1d} 1\npopz.v\n"));
    const int32_t unguarded = Add("unguarded", "push.s \"x\"\nconv.s.v\ncall.i {f:array_length_1d} 1\nret.v");
    Load();
    for (int run = 0; run < 2; ++run) {
        RValue result = Run(thrown);
        EXPECT_EQ(result.val, 42.0);
        result = Run(failed);
        EXPECT_EQ(result.val, 42.0);
    }
    ASSERT_EQ(g_caught.size(), 4u);
    EXPECT_STREQ(RValue_GetText(&g_caught[0]), "boom");
    EXPECT_TRUE(XQQELException_IsStruct(&g_caught[1]));
    const std::string message = RunError(unguarded);
    EXPECT_NE(message.find("array_length_1d argument 1"), std::string::npos) << message;
}

TEST_F(VMLeanBuiltinCallTest, EachArgumentIsLetGoOfOnceWhateverTheOthersHold) {
    // The same constant text is passed to the same call twice: the count the built-in sees must
    // be the same both times (one more would be a text never let go of, one less one let go of
    // twice).
    const std::string t = "push.s \"lean text\"\nconv.s.v\n", one = "push.d 1\nconv.d.v\n",
                      array = "call.i {f:@@NewQELArray@@} 0\n";
    struct Case {
        const char* name;
        std::string arguments;
        int32_t count;
        const char* builtin;
        size_t texts;  // text arguments per call
    } cases[] = {
        {"text alone", t, 1, "string_repeat", 1},
        {"text and number", t + one, 2, "string_repeat", 1},
        {"number, text, text", one + t + t, 3, "string_repeat", 2},
        {"four", t + one + t + one, 4, "string_repeat", 2},
        // Something else that holds a count beside the text: the array is let go of too.
        {"text and array", t + array, 2, "is_ptr", 1},
        {"array, text, text", array + t + t, 3, "is_ptr", 2},
        // The general call lets go of them too, whichever of its ways the count takes it.
        {"general: text and number", t + one, 2, "general_test_counts", 1},
        {"general: number, text, text", one + t + t, 3, "general_test_counts", 2},
        {"general: four", t + one + t + one, 4, "general_test_counts", 2},
        {"general: array, text, text", array + t + t, 3, "general_test_counts", 2},
    };
    std::vector<int32_t> scripts;
    for (const Case& c : cases) {
        const std::string call = c.arguments + "call.i {f:" + c.builtin + "} " + std::to_string(c.count) + "\npopz.v\n";
        scripts.push_back(Add(c.name, call + call + t + "ret.v"));
    }
    Load();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        for (int run = 0; run < 2; ++run) {  // the second on prepared forms
            g_textCounts.clear();
            RValue result = Run(scripts[i]);
            ASSERT_EQ(result.kind, static_cast<uint32_t>(VALUE_STRING));
            EXPECT_STREQ(RValue_GetText(&result), "lean text");
            RValue_Free(&result);
            ASSERT_EQ(g_textCounts.size(), 2 * cases[i].texts);
            const std::vector<int32_t> first(g_textCounts.begin(), g_textCounts.begin() + cases[i].texts);
            const std::vector<int32_t> second(g_textCounts.begin() + cases[i].texts, g_textCounts.end());
            EXPECT_EQ(first, second);
        }
    }
}

TEST_F(VMLeanBuiltinCallTest, AConversionOfAStructOrArrayTakesTheGeneralCall) {
    // string() of plain values is lean; of an array (whose items it converts, perhaps by their
    // code) it is the general call, with an owner on the stack while it runs.
    const int32_t plain = Add("plain", "push.d 5\nconv.d.v\ncall.i {f:string} 1\nret.v");
    const int32_t array = Add("array", "call.i {f:@@NewQELArray@@} 0\ncall.i {f:string} 1\nret.v");
    Load();
    for (int run = 0; run < 2; ++run) {
        const int32_t depth = g_ContextStack.count;
        RValue result = Run(plain);
        EXPECT_EQ(result.val, depth);
        result = Run(array);
        EXPECT_EQ(result.val, depth + 1);
    }
    EXPECT_TRUE(HasForm(plain, VMIN_CALL_BUILTIN_PLAIN, 3));
}

TEST_F(VMLeanBuiltinCallTest, AGeneralCallLeftByAnErrorRestoresWhatItSet) {
    // The argument error leaves the built-in as a native exception: its text argument is let go
    // of (twice, or never, shows under the sanitizers), and the running built-in and the owners'
    // stack are as they were before the call.
    const std::string t = "push.s \"general text\"\nconv.s.v\n";
    const int32_t failing = Add("failing", t + t + "call.i {f:general_test_twice} 1\nret.v");
    Load();
    for (int run = 0; run < 2; ++run) {  // the second on prepared forms
        const BuiltinFunctionEntry* const running = g_RunningBuiltin;
        const int32_t depth = g_ContextStack.count;
        const std::string message = RunError(failing);
        EXPECT_NE(message.find("general_test_twice argument 1"), std::string::npos) << message;
        EXPECT_EQ(g_RunningBuiltin, running);
        EXPECT_EQ(g_ContextStack.count, depth);
    }
    EXPECT_TRUE(HasForm(failing, VMIN_CALL_BUILTIN, 5));
}

}  // namespace
}  // namespace vmtest
