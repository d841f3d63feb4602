// Exceptions of game code: try/catch/finally over assembled programs, unwinding across frames and
// across native layers, the exception values and the report of what nobody caught.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/StringTable.h"
#include "VMScriptFixture.h"
#include "support/Assembler.h"
#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Runner/Run_Settings.h"
#include "Files/Code/Interpreter/Script_Class.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "Platform/MemoryManager.h"
#include "support/RaisedError.h"
#include "support/ValueMakers.h"

namespace {

using namespace mbtest;

// ---- Test built-ins ----

std::vector<RValue> g_marked;        // copies of what test_mark received
int32_t g_deepest = 0;               // test_deep: depth at which it throws
int32_t g_depth = 0;
int32_t g_largestStack = 0;
bool g_deepNative = false;           // test_deep raises a run-time error instead of throwing
std::vector<std::string> g_events;   // what the native layer saw

void TestMark(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue copy;
    RValue_SetUndefined(&copy);
    if (argc > 0) RValue_Copy(&copy, &args[0]);
    g_marked.push_back(copy);
}

void TestFail(RValue&, CInstance*, CInstance*, int32_t, RValue*) { ReportRuntimeError("test failure %d", 7); }

void TestReferenceError(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    JS_ThrowReferenceError("no such variable");
}

// Counts the frames; at the deepest one it throws (or raises) and records the stack block size.
void TestDeep(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    if (++g_depth < g_deepest) return;
    g_largestStack = g_pCurrentExec->stackSize;
    if (g_deepNative) ReportRuntimeError("too deep");
    RValue text;
    RValue_SetUndefined(&text);
    RValue_InitString(&text, "deep");
    JS_ThrowValue(&text);
    RValue_Free(&text);
}

// A native layer: runs script argument 0 on a context of its own, and notes that it came back.
void TestRun(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    const int32_t index = Arg_GetInt32(argc, args, 0);
    g_events.push_back("enter");
    VM_ExecuteCode(Script_Get(index)->code, reinterpret_cast<CManagedObject*>(self),
                   reinterpret_cast<CManagedObject*>(other), &result, nullptr, 0, nullptr);
    g_events.push_back(g_VMException.unwinding ? "returned unwinding" : "returned");
}

// The member of a struct value, looked up as game code would.
RValue Member(const RValue& value, const char* name) {
    RValue out;
    RValue_SetUnset(&out);
    if (value.kind == VALUE_OBJECT) JS_GetProperty(value.obj, &out, name);
    return out;
}
std::string Text(const RValue& value) {
    const char* text = RValue_GetText(&value);
    return text != nullptr ? text : "<not a string>";
}

class ExceptionTest : public vmtest::LabelledScriptGame {
protected:
    void SetUp() override {
        LabelledScriptGame::SetUp();
        vmtest::Builtin("test_mark", TestMark, 1);
        vmtest::Builtin("test_fail", TestFail, 0);
        vmtest::Builtin("test_referr", TestReferenceError, 0);
        vmtest::Builtin("test_deep", TestDeep, 0);
        vmtest::Builtin("test_run", TestRun, 1);
        g_events.clear();
        g_depth = 0;
        g_deepest = 0;
        g_largestStack = 0;
        g_deepNative = false;
    }
    void TearDown() override {
        ClearMarks();
        EXPECT_FALSE(g_VMException.unwinding);
        Exception_Reset();
        Exception_ResetUnhandledHandler();
        LabelledScriptGame::TearDown();
    }
    static void ClearMarks() {
        for (RValue& v : g_marked) RValue_Free(&v);
        g_marked.clear();
    }

    // Adds script n (the next one) to the game; a first pass finds the labels' offsets.
    RValue RunScript(int32_t script) { return Run(script); }
    // The long message of the exception that escapes the run ("" when none escapes).
    std::string Escaped(int32_t script) {
        return mbtest::Raised([&] {
            RValue result = Run(script);
            RValue_Free(&result);
        });
    }
    static std::vector<std::string> MarkedTexts() {
        std::vector<std::string> texts;
        for (const RValue& v : g_marked) {
            if (v.kind == VALUE_STRING) {
                texts.push_back(Text(v));
            } else if (v.kind == VALUE_REAL) {
                texts.push_back(std::to_string(static_cast<int>(v.val)));
            } else if (v.kind == VALUE_OBJECT) {
                texts.push_back(std::string("struct ") + (v.obj->ClassName() ? v.obj->ClassName() : ""));
            } else {
                texts.push_back("kind " + std::to_string(v.kind));
            }
        }
        return texts;
    }
};

// The try hook's two arguments: the finally offset is pushed first, then the catch offset.
std::string Hook(const std::string& catchLabel, const std::string& finallyLabel) {
    return "push.i {" + finallyLabel + "}\nconv.i.v\npush.i {" + catchLabel +
           "}\nconv.i.v\ncall.i {f:@@try_hook@@} 2\npopz.v\n";
}
const std::string kUnhook = "call.i {f:@@try_unhook@@} 0\npopz.v\n";
const std::string kFinishCatch = "call.i {f:@@finish_catch@@} 0\npopz.v\n";
const std::string kFinishFinally = "call.i {f:@@finish_finally@@} 0\npopz.v\n";
std::string Mark(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\ncall.i {f:test_mark} 1\npopz.v\n"; }
std::string Throw(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\ncall.i {f:@@throw@@} 1\npopz.v\n"; }
const std::string kMarkTop = "call.i {f:test_mark} 1\npopz.v\n";  // marks (and consumes) the value on top
// Leaves 42 below everything, so that a resume at the wrong stack position shows in the result.
const std::string kSentinel = "push.d 42\nconv.d.v\n";
const std::string kReturnTop = "ret.v\n";

// ---- Within one frame ----

TEST_F(ExceptionTest, CatchAndFinallyOnNormalAndExceptionalExit) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> marks;
        double result = 42;
        int32_t script = -1;
    } cases[] = {
        {"throw", Throw("boom") + Mark("not reached"), {"boom", "finally"}},
        {"normal", Mark("body"), {"body", "finally"}},
        {"run-time error", "call.i {f:test_fail} 0\npopz.v\n" + Mark("not reached"),
         {"struct XQQELException", "finally"}},
        // Leaving the code with the try still entered: its record goes with the run.
        {"return", "push.d 7\nconv.d.v\nret.v\n", {}, 7},
    };
    for (Case& c : cases) {
        c.script = Add(std::string("try_") + c.name,
                       kSentinel + Hook("catch", "finally") + c.body + kUnhook + "b finally\n" + "catch:\n" + kUnhook +
                           kMarkTop + kFinishCatch + "finally:\n" + Mark("finally") + kFinishFinally + kReturnTop);
    }
    Load();
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearMarks();
        RValue result = RunScript(c.script);
        EXPECT_EQ(MarkedTexts(), c.marks);
        EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
        EXPECT_EQ(result.val, c.result);
        // The catch finished the exception: nothing is pending for the finally to pass on.
        EXPECT_FALSE(g_VMException.pending);
        EXPECT_FALSE(g_VMException.unwinding);
    }
}

// A try still entered when its code returns leaves its record on the frame: the run's exit (or
// the frame's) must free it, whether the frame is the run's bottom one or a called script's, and
// whether the run is the outermost or one that a native layer started.
TEST_F(ExceptionTest, ARecordLeftByAReturnIsFreedWithItsFrame) {
    const int32_t hooked = Add("hooked", Hook("catch", "-") + "push.d 7\nconv.d.v\nret.v\ncatch:\n" + kUnhook +
                                             kMarkTop + kFinishCatch + "push.d 0\nconv.d.v\nret.v\n");
    const std::string callHooked = "call.i {s:" + std::to_string(hooked) + "} 0\nret.v\n";
    const std::string runHooked = "push.d " + std::to_string(hooked) + "\nconv.d.v\ncall.i {f:test_run} 1\nret.v\n";
    struct Case {
        const char* name;
        int32_t script;
    } cases[] = {
        {"bottom frame", hooked},
        {"called frame", Add("calls_hooked", callHooked)},
        {"bottom frame of a nested run", Add("runs_hooked", runHooked)},
        {"nested run whose own code hooks too",
         Add("hooks_and_runs", Hook("catch", "-") + runHooked + "catch:\n" + kUnhook + kMarkTop + kFinishCatch +
                                   "push.d 0\nconv.d.v\nret.v\n")},
    };
    Load();
    constexpr int kRuns = 2000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RValue first = RunScript(c.script);  // (any first-use allocation happens here)
        EXPECT_EQ(first.val, 7.0);
        // (Small blocks come from pools, whose chunks count whole: their free bytes are taken off.)
        const auto used = [] { return MemoryManager::GetHeapStats().bytesInUse - MemoryManager::BucketFreeBytes(); };
        const int64_t before = used();
        for (int i = 0; i < kRuns; ++i) {
            RValue result = RunScript(c.script);
            RValue_Free(&result);
            g_events.clear();  // (the native layer's notes would grow the heap too)
        }
        // A record kept per run would be kRuns records of more than 16 bytes each.
        EXPECT_LT(used() - before, int64_t{16} * kRuns);
        EXPECT_TRUE(g_marked.empty());
        EXPECT_FALSE(g_VMException.unwinding);
    }
}

TEST_F(ExceptionTest, AFinallyWithoutCatchRunsThenPassesTheExceptionOutward) {
    // inner: try { throw "x" } finally { mark }  inside  outer: try { ... } catch (e) { mark e }
    const int32_t script =
        Add("nested", kSentinel + Hook("outer_catch", "-") + Hook("-", "inner_handler") + Throw("x") + kUnhook +
                          "b inner_finally\n" + "inner_handler:\n" + kUnhook +
                          "popz.v\n" +  // the handler drops the value; the finally reads the pending one
                          "inner_finally:\n" + Mark("inner finally") + kFinishFinally + Mark("not reached") + kUnhook +
                          "b end\n" + "outer_catch:\n" + kUnhook + kMarkTop + kFinishCatch + "end:\n" + kReturnTop);
    Load();
    RValue result = RunScript(script);
    EXPECT_EQ(MarkedTexts(), (std::vector<std::string>{"inner finally", "x"}));
    EXPECT_EQ(result.val, 42.0);
    EXPECT_FALSE(g_VMException.pending);
}

TEST_F(ExceptionTest, AFinallyWithNothingOutsideGoesOnWhenReportsAreSuppressed) {
    // No handler takes the exception on: the report is suppressed, the code goes on after the
    // finally with the value as the call's result, which holds a reference of its own.
    const int32_t script = Add("suppressed", Hook("-", "handler") + Throw("lost") + kUnhook + "b finally\n" +
                                                 "handler:\n" + kUnhook + "popz.v\n" + "finally:\n" +
                                                 "call.i {f:@@finish_finally@@} 0\n" + kMarkTop + Mark("after") +
                                                 "exit.i\n");
    Load();
    g_ErrorState.suppressed = true;
    RValue result = RunScript(script);
    g_ErrorState.suppressed = false;
    RValue_Free(&result);
    EXPECT_TRUE(g_ErrorState.flag);
    EXPECT_EQ(MarkedTexts(), (std::vector<std::string>{"lost", "after"}));
    EXPECT_FALSE(g_VMException.pending);  // a later finally has nothing to pass on
    ASSERT_EQ(g_marked.size(), 2u);
    EXPECT_EQ(mbtest::References(g_marked[0].str), 2);  // the mark and the pending value
}

TEST_F(ExceptionTest, ACatchBlockRethrowsToTheEnclosingTry) {
    const int32_t script =
        Add("rethrow", kSentinel + Hook("outer_catch", "-") + Hook("inner_catch", "-") + Throw("again") + kUnhook +
                           "b inner_end\n" + "inner_catch:\n" + kUnhook + "dup.v 0\n" + kMarkTop +
                           "call.i {f:@@throw@@} 1\npopz.v\n" + Mark("not reached") + kFinishCatch + "inner_end:\n" +
                           kUnhook + "b end\n" + "outer_catch:\n" + kUnhook + kMarkTop + kFinishCatch + "end:\n" +
                           kReturnTop);
    Load();
    RValue result = RunScript(script);
    EXPECT_EQ(MarkedTexts(), (std::vector<std::string>{"again", "again"}));
    EXPECT_EQ(result.val, 42.0);
    // The caught value and the pending one each hold their own reference, and nothing else does.
    ASSERT_EQ(g_marked.size(), 2u);
    EXPECT_EQ(g_marked[0].str, g_marked[1].str);
    EXPECT_EQ(mbtest::References(g_marked[0].str), 3);  // two marks and the pending value
}

// ---- Across frames ----

TEST_F(ExceptionTest, AnErrorInACalledScriptIsCaughtByTheCallerWithItsDetails) {
    const int32_t thrower =
        Add("thrower", "call.i {f:test_fail} 0\npopz.v\n" + Mark("not reached") + "ret.e\n");
    const int32_t caller =
        Add("caller", kSentinel + Hook("catch", "-") + "call.i {s:" + std::to_string(thrower) + "} 0\npopz.v\n" +
                          kUnhook + "b end\n" + "catch:\n" + kUnhook + kMarkTop + kFinishCatch + "end:\n" + kReturnTop);
    Load();
    RValue result = RunScript(caller);
    EXPECT_EQ(result.val, 42.0);
    ASSERT_EQ(g_marked.size(), 1u);
    const RValue& e = g_marked[0];
    ASSERT_TRUE(XQQELException_IsStruct(&e));
    EXPECT_EQ(Text(Member(e, "message")), "test failure 7");
    EXPECT_NE(Text(Member(e, "longMessage")).find("test failure 7"), std::string::npos);
    EXPECT_EQ(Text(Member(e, "script")), Script_GetFullName(thrower));  // the callee, where it happened
    RValue line = Member(e, "line");
    EXPECT_EQ(line.kind, static_cast<uint32_t>(VALUE_REAL));
    RValue stack = Member(e, "stacktrace");
    ASSERT_EQ(stack.kind, static_cast<uint32_t>(VALUE_ARRAY));
    ASSERT_EQ(stack.arr->length, 2);
    EXPECT_NE(Text(stack.arr->items[0]).find("thrower"), std::string::npos);
    EXPECT_NE(Text(stack.arr->items[1]).find("caller"), std::string::npos);
    // Its prototype gives it a text of its own members.
    char* buffer = nullptr;
    char* write = nullptr;
    int capacity = 0;
    RValue_AppendText(&write, &buffer, &capacity, &e);
    ASSERT_NE(buffer, nullptr);
    EXPECT_NE(std::string(buffer).find("message : \"test failure 7\""), std::string::npos) << buffer;
    MemoryManager::Free(buffer);
}

TEST_F(ExceptionTest, ACatchAfterTheStackGrewResumesInTheRightPlace) {
    // Two thousand frames deep inside the try the block has grown several times; the catch must
    // still find the sentinel below the value and the try's own frame state.
    const int32_t rec = Add("rec", "call.i {f:test_deep} 0\npopz.v\ncall.i {s:0} 0\nret.v\n");
    ASSERT_EQ(rec, 0);
    const int32_t caller = Add("caller", kSentinel + Hook("catch", "-") + "call.i {s:0} 0\npopz.v\n" + kUnhook +
                                             "b end\n" + "catch:\n" + kUnhook + kMarkTop + kFinishCatch + "end:\n" +
                                             kReturnTop);
    Load();
    for (bool native : {false, true}) {
        SCOPED_TRACE(native ? "run-time error" : "thrown value");
        ClearMarks();
        g_depth = 0;
        g_deepest = 2000;
        g_deepNative = native;
        RValue result = RunScript(caller);
        EXPECT_GT(g_largestStack, VM_STACK_BLOCK_SIZE + 2 * VM_STACK_GROWTH);
        EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
        EXPECT_EQ(result.val, 42.0);
        EXPECT_EQ(MarkedTexts(), (std::vector<std::string>{native ? "struct XQQELException" : "deep"}));
    }
}

TEST_F(ExceptionTest, AThrowAcrossANativeLayerIsCaughtOutsideAndTheVMGoesOn) {
    // caller: try { test_run(inner) } catch (e) { mark e }; inner calls a script that fails.
    struct Case {
        const char* name;
        std::string failing;
        std::string mark;
        int32_t caller = -1;
    } cases[] = {
        // Either way the inner loop turns it into a thrown value for the outer try and leaves;
        // the native layer returns normally and sees the unwinding.
        {"thrown value", Throw("across"), "across"},
        {"run-time error", "call.i {f:test_fail} 0\npopz.v\n", "struct XQQELException"},
    };
    for (Case& c : cases) {
        const int32_t failing = Add(std::string("failing_") + c.name, c.failing + Mark("not reached") + "ret.e\n");
        const int32_t inner = Add(std::string("inner_") + c.name, kSentinel + "call.i {s:" + std::to_string(failing) +
                                                                      "} 0\npopz.v\n" + Mark("not reached") + "ret.e\n");
        c.caller = Add(std::string("caller_") + c.name,
                       kSentinel + Hook("catch", "-") + "push.d " + std::to_string(inner) +
                           "\nconv.d.v\ncall.i {f:test_run} 1\npopz.v\n" + Mark("not reached") + kUnhook + "b end\n" +
                           "catch:\n" + kUnhook + kMarkTop + kFinishCatch + "end:\n" + kReturnTop);
    }
    const int32_t plain = Add("plain", "push.d 3\nconv.d.v\nret.v\n");
    Load();
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearMarks();
        g_events.clear();
        RValue result = RunScript(c.caller);
        EXPECT_EQ(result.val, 42.0);
        EXPECT_EQ(g_events, (std::vector<std::string>{"enter", "returned unwinding"}));
        EXPECT_EQ(MarkedTexts(), (std::vector<std::string>{c.mark}));
        EXPECT_EQ(g_pCurrentExec, nullptr);
        EXPECT_EQ(VMStackPool_InUseCount(), inUseBefore);
    }
    // The VM runs again as if nothing had happened.
    RValue again = RunScript(plain);
    EXPECT_EQ(again.val, 3.0);
}

TEST_F(ExceptionTest, ATryWithNeitherCatchNorFinallyHidesTheFramesBelow) {
    // The callee's record without handlers decides for the whole context: the caller's catch is
    // not searched and the error escapes the run, freeing the abandoned records on the way.
    const int32_t callee = Add("callee", Hook("-", "-") + "call.i {f:test_fail} 0\npopz.v\nret.e\n");
    const int32_t caller = Add("caller", Hook("catch", "-") + "call.i {s:" + std::to_string(callee) +
                                             "} 0\npopz.v\n" + kUnhook + "b end\ncatch:\n" + kUnhook + kMarkTop +
                                             kFinishCatch + "end:\nexit.i\n");
    Load();
    EXPECT_NE(Escaped(caller).find("test failure 7"), std::string::npos);
    EXPECT_TRUE(g_marked.empty());
}

// ---- Error objects ----

TEST_F(ExceptionTest, ReferenceErrorsAreCatchableErrorObjects) {
    const int32_t caught = Add("caught", kSentinel + Hook("catch", "-") + "call.i {f:test_referr} 0\npopz.v\n" +
                                             kUnhook + "b end\ncatch:\n" + kUnhook + kMarkTop + kFinishCatch +
                                             "end:\n" + kReturnTop);
    const int32_t uncaught = Add("uncaught", "call.i {f:test_referr} 0\npopz.v\nexit.i\n");
    Load();
    RValue result = RunScript(caught);
    EXPECT_EQ(result.val, 42.0);
    ASSERT_EQ(g_marked.size(), 1u);
    const RValue& e = g_marked[0];
    ASSERT_EQ(e.kind, static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_STREQ(e.obj->ClassName(), "Error");
    EXPECT_EQ(e.obj->prototype, nullptr);
    EXPECT_EQ(Text(Member(e, "name")), "ReferenceError");
    EXPECT_EQ(Text(Member(e, "message")), "no such variable");
    EXPECT_NE(Text(Member(e, "callstack")).find("caught"), std::string::npos);
    // Slot 0 holds the prototype whose constructor is the error itself.
    RValue* slot = e.obj->FindOrAddSlot(0);
    ASSERT_EQ(slot->kind, static_cast<uint32_t>(VALUE_OBJECT));
    RValue constructor = Member(*slot, "constructor");
    EXPECT_EQ(constructor.obj, e.obj);

    // Nobody catches it: reported with its name, message and the call stack.
    const std::string escaped = Escaped(uncaught);
    EXPECT_NE(escaped.find("Unable to find a handler for exception ReferenceError: no such variable\n"),
              std::string::npos)
        << escaped;
    EXPECT_NE(escaped.find("uncaught:"), std::string::npos) << escaped;
}

// ---- Nobody catches it ----

TEST_F(ExceptionTest, UncaughtValuesLeaveTheVMAsNativeExceptions) {
    struct Case {
        const char* name;
        std::string body;
        std::string expected;
        int32_t script = -1;
    } cases[] = {
        {"number", "push.d 5\nconv.d.v\ncall.i {f:@@throw@@} 1\npopz.v\n", "Unable to find a handler for exception 5\n"},
        {"string", Throw("plain"), "Unable to find a handler for exception plain\n"},
        {"run-time error", "call.i {f:test_fail} 0\npopz.v\n", "test failure 7"},
    };
    for (Case& c : cases) c.script = Add(std::string("uncaught_") + c.name, c.body + Mark("not reached") + "exit.i\n");
    Load();
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string escaped = Escaped(c.script);
        EXPECT_NE(escaped.find(c.expected), std::string::npos) << escaped;
        EXPECT_TRUE(g_marked.empty());
        // Nothing stays pending for a later finally to rethrow.
        EXPECT_FALSE(g_VMException.pending);
        EXPECT_EQ(VMStackPool_InUseCount(), inUseBefore);
    }
}

void WriteLogToStderr(const char* line) { std::fputs(line, stderr); }

// A handler set by the game decides the exit code.
void HandlerReturningThree(RValue& result, CInstance*, CInstance*, int32_t, RValue*) { result = Real(3); }
void HandlerReturningZero(RValue& result, CInstance*, CInstance*, int32_t, RValue*) { result = Real(0); }

TEST_F(ExceptionTest, TheUnhandledReportEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int32_t failing = Add("failing", "call.i {f:test_fail} 0\npopz.v\nexit.i\n");
    Load();
    auto reportEscaped = [&] {
        Console_SetLogCallback(WriteLogToStderr);
        try {
            RunScript(failing);
        } catch (const XQQELException& e) {
            VM_ReportUnhandledException(&e.Value());
        }
    };
    const std::string rule(92, '#');
    EXPECT_EXIT(reportEscaped(), testing::ExitedWithCode(1),
                rule + "\n(.|\n)*test failure 7(.|\n)*" + rule + "\n[^\n]*failing \\(line -?[0-9]+\\)\n");

    // A thrown value that is no exception is reported in the language's own text of it.
    const std::pair<RValue, const char*> thrown[] = {
        {Real(5), "5"}, {Real(0.5), "0.5"}, {Bool(true), "true"}, {Undefined(), "undefined"}};
    for (const auto& [value, text] : thrown) {
        SCOPED_TRACE(text);
        EXPECT_EXIT(
            {
                Console_SetLogCallback(WriteLogToStderr);
                VM_ReportUnhandledException(&value);
            },
            testing::ExitedWithCode(1), std::string("ERROR!!! :: ") + text + "\n");
    }

    const std::pair<BuiltinFn, int> handlers[] = {{HandlerReturningThree, 3}, {HandlerReturningZero, 0}};
    for (auto [handler, code] : handlers) {
        EXPECT_EXIT(
            {
                int32_t index = -1;
                Function_Add("test_handler", handler, 1);
                Function_Find("test_handler", &index);
                RValue argument = Real(index);
                RValue previous;
                RValue_SetUndefined(&previous);
                F_ExceptionUnhandledHandler(previous, nullptr, nullptr, 1, &argument);
                reportEscaped();
            },
            testing::ExitedWithCode(code), "");
    }
}

TEST_F(ExceptionTest, SettingTheUnhandledHandler) {
    int32_t index = -1;
    ASSERT_TRUE(Function_Find("test_mark", &index));
    RValue argument = Real(index);
    RValue previous;
    RValue_SetUndefined(&previous);
    F_ExceptionUnhandledHandler(previous, nullptr, nullptr, 1, &argument);
    EXPECT_EQ(previous.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    const RValue* handler = Exception_GetUnhandledHandler();
    ASSERT_EQ(handler->kind, static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_EQ(handler->obj->kind, OBJECT_KIND_METHOD);
    CManagedObject* method = handler->obj;

    // Undefined removes it and gives the previous one back.
    RValue undefined;
    RValue_SetUndefined(&undefined);
    F_ExceptionUnhandledHandler(previous, nullptr, nullptr, 1, &undefined);
    ASSERT_EQ(previous.kind, static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_EQ(previous.obj, method);
    EXPECT_EQ(Exception_GetUnhandledHandler()->kind, static_cast<uint32_t>(VALUE_UNDEFINED));

    struct Case {
        RValue argument;
        const char* message;
    } cases[] = {
        {Real(99999), "attempting to call invalid function with script index 99999"},
        {Real(100000 + 12345), "attempting to call invalid function with script index 112345"},
        {Real(-1), "attempting to call invalid function with script index -1"},
    };
    for (Case& c : cases) {
        try {
            F_ExceptionUnhandledHandler(previous, nullptr, nullptr, 1, &c.argument);
            ADD_FAILURE() << c.message << " was not raised";
        } catch (const XQQELException& e) {
            EXPECT_NE(LongMessageOf(e).find(c.message), std::string::npos);
        }
    }
    RValue text;
    RValue_SetUndefined(&text);
    RValue_InitString(&text, "not callable");
    EXPECT_THROW(F_ExceptionUnhandledHandler(previous, nullptr, nullptr, 1, &text), XQQELException);
    // With errors suppressed the report returns, and the argument is installed all the same.
    g_ErrorState.suppressed = true;
    F_ExceptionUnhandledHandler(previous, nullptr, nullptr, 1, &text);
    g_ErrorState.suppressed = false;
    EXPECT_STREQ(RValue_GetText(Exception_GetUnhandledHandler()), "not callable");
    RValue_Free(&text);
    RValue_Free(&previous);
}

}  // namespace
