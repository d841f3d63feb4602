// Values that an exception or an abandoned run drops from the VM stack: the frame that raises,
// the frames the exception passes through, the catching frame past its try, the contexts of a
// native layer, "with" frames, and the points whose layout the code does not tell.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "VMScriptFixture.h"
#include "support/Assembler.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Code/Interpreter/VM_Unwind.h"
#include "Files/Code/Interpreter/VM_Verify.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "Files/Variable/Interpreter/Variable_Access.h"

namespace {

// The string and the array that the programs take copies of; the test holds one reference each.
RValue g_text;
RValue g_array;

void TestText(RValue& result, CInstance*, CInstance*, int32_t, RValue*) { RValue_Copy(&result, &g_text); }
void TestArray(RValue& result, CInstance*, CInstance*, int32_t, RValue*) { RValue_Copy(&result, &g_array); }
// A thrown number holds nothing, so every reference left afterwards is the stack's.
void TestThrow(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    RValue number;
    number.val = 9;
    number.flags = 0;
    number.kind = VALUE_REAL;
    JS_ThrowValue(&number);
}
void TestFail(RValue&, CInstance*, CInstance*, int32_t, RValue*) { ReportRuntimeError("unwind test failure"); }
// A native layer: runs script argument 0 on a context of its own.
void TestRun(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    VM_ExecuteCode(Script_Get(Arg_GetInt32(argc, args, 0))->code, reinterpret_cast<CManagedObject*>(self),
                   reinterpret_cast<CManagedObject*>(other), &result, nullptr, 0, nullptr);
}

// The test's array lives as long as the test: a collection must not take it.
void QueueTestArray(int32_t) {
    if (g_array.kind == VALUE_ARRAY && g_array.arr != nullptr && g_array.arr->proxy != nullptr)
        GC_QueueForMark(g_array.arr->proxy, true);
}
void ForgetTestArray() {}
const GCRootHolder kTestArrayHolder{QueueTestArray, ForgetTestArray};

const std::string kText = "call.i {f:unwind_text} 0\n";
const std::string kArray = "call.i {f:unwind_array} 0\n";
// Raw numbers of both widths between the values: a release that misplaces a value shows.
const std::string kNumbers = "push.i 7\npush.d 2.5\n";
const std::string kUnhook = "call.i {f:@@try_unhook@@} 0\npopz.v\n";
const std::string kFinishCatch = "call.i {f:@@finish_catch@@} 0\npopz.v\n";
std::string Hook(const std::string& catchLabel) {
    return "push.i -1\nconv.i.v\npush.i {" + catchLabel + "}\nconv.i.v\ncall.i {f:@@try_hook@@} 2\npopz.v\n";
}
// What a body pushed before it raises, dropped after the raise: every path must leave the stack
// as the try found it, the one that never runs included.
const std::string kDropHeld = "popz.i\npopz.v\npopz.d\npopz.i\npopz.v\n";
// The catch drops the exception and returns what lies below the try (the text pushed first).
std::string Catching(const std::string& body) {
    return kText + Hook("catch") + body + kUnhook + "b end\ncatch:\n" + kUnhook + "popz.v\n" + kFinishCatch +
           "end:\nret.v\n";
}
std::string CallScript(int32_t script, int32_t argc = 0) {
    return "call.i {s:" + std::to_string(script) + "} " + std::to_string(argc) + "\n";
}

struct Raise {
    const char* name;
    std::string call;
};
const Raise kRaises[] = {
    {"thrown value", "call.i {f:unwind_throw} 0\n"},
    {"run-time error", "call.i {f:unwind_fail} 0\n"},
    // The raising call's own argument is the call's to release, whoever catches.
    {"thrown by a call given a string", kText + "call.i {f:unwind_throw} 1\n"},
};
constexpr int kRaiseCount = static_cast<int>(std::size(kRaises));

class VMUnwindReleaseTest : public vmtest::LabelledScriptGame {
protected:
    void SetUp() override {
        LabelledScriptGame::SetUp();
        vmtest::Builtin("unwind_text", TestText, 0);
        vmtest::Builtin("unwind_array", TestArray, 0);
        vmtest::Builtin("unwind_throw", TestThrow, 0);
        vmtest::Builtin("unwind_fail", TestFail, 0);
        vmtest::Builtin("unwind_run", TestRun, 1);
        GC_AddRootHolder(&kTestArrayHolder);
        RValue_SetUndefined(&g_text);
        RValue_InitString(&g_text, "held by the test");
        g_array.arr = RefArray_Create();
        g_array.flags = 0;
        g_array.kind = VALUE_ARRAY;
    }
    void TearDown() override {
        RValue_Free(&g_text);
        RValue_Free(&g_array);
        Exception_Reset();
        LabelledScriptGame::TearDown();
    }

    // Runs a script that catches; its result is the text it pushed below the try.
    void RunCaught(int32_t script) {
        RValue result = Run(script);
        ASSERT_EQ(result.kind, static_cast<uint32_t>(VALUE_STRING));
        EXPECT_EQ(result.str, g_text.str);
        EXPECT_EQ(g_text.str->refCount, 2);  // the result's and the test's
        RValue_Free(&result);
    }
    static void ExpectOnlyTheTestHolds() {
        EXPECT_EQ(g_text.str->refCount, 1);
        EXPECT_EQ(g_array.arr->refCount, 1);
    }
};

TEST_F(VMUnwindReleaseTest, TheCatchingFrameReleasesWhatLiesBetweenTheRaiseAndTheTry) {
    int32_t scripts[kRaiseCount];
    for (int i = 0; i < kRaiseCount; ++i)
        scripts[i] = Add(std::string("same_frame_") + kRaises[i].name,
                         Catching(kText + kNumbers + kArray + "push.i 3\n" + kRaises[i].call + "popz.v\n" +
                                  kDropHeld));
    Load();
    for (int i = 0; i < kRaiseCount; ++i) {
        SCOPED_TRACE(kRaises[i].name);
        RunCaught(scripts[i]);
        ExpectOnlyTheTestHolds();
    }
}

TEST_F(VMUnwindReleaseTest, FramesThatTheExceptionLeavesReleaseTheirValues) {
    // caller (try; text; array) -> middle (array; text; numbers; calls with the text as its
    // argument) -> raising (array; raises)
    int32_t callers[kRaiseCount];
    for (int i = 0; i < kRaiseCount; ++i) {
        const std::string n = kRaises[i].name;
        const int32_t raising = Add("raising " + n, kArray + kNumbers + kRaises[i].call + "ret.v\n");
        const int32_t middle =
            Add("middle " + n, kArray + kText + kNumbers + kText + CallScript(raising, 1) + "ret.v\n");
        callers[i] = Add("caller " + n, Catching(kText + kArray + CallScript(middle) + "popz.v\npopz.v\npopz.v\n"));
    }
    Load();
    for (int i = 0; i < kRaiseCount; ++i) {
        SCOPED_TRACE(kRaises[i].name);
        RunCaught(callers[i]);
        ExpectOnlyTheTestHolds();
    }
}

TEST_F(VMUnwindReleaseTest, ContextsOfANativeLayerReleaseTheirValuesWhenTheCatchIsOutside) {
    int32_t callers[kRaiseCount];
    for (int i = 0; i < kRaiseCount; ++i) {
        const std::string n = kRaises[i].name;
        const int32_t raising = Add("raising " + n, kText + kRaises[i].call + "ret.v\n");
        const int32_t inner = Add("inner " + n, kArray + kText + CallScript(raising) + "ret.v\n");
        callers[i] = Add("caller " + n, Catching(kArray + "push.i " + std::to_string(inner) +
                                                 "\nconv.i.v\ncall.i {f:unwind_run} 1\npopz.v\npopz.v\n"));
    }
    Load();
    for (int i = 0; i < kRaiseCount; ++i) {
        SCOPED_TRACE(kRaises[i].name);
        RunCaught(callers[i]);
        ExpectOnlyTheTestHolds();
    }
}

TEST_F(VMUnwindReleaseTest, AnUncaughtErrorReleasesWhatEveryFrameOfTheAbandonedRunHolds) {
    const int32_t raising = Add("raising", kArray + kNumbers + "call.i {f:unwind_fail} 0\nret.v\n");
    const int32_t middle = Add("middle", kText + kArray + kText + CallScript(raising, 1) + "ret.v\n");
    const int32_t direct = Add("direct", kText + kArray + CallScript(middle) + "exit.i\n");
    // The same through a native layer: both contexts are abandoned.
    const int32_t layered = Add("layered", kArray + kText + "push.i " + std::to_string(direct) +
                                               "\nconv.i.v\ncall.i {f:unwind_run} 1\nexit.i\n");
    Load();
    for (int32_t script : {direct, layered}) {
        SCOPED_TRACE(script == direct ? "one context" : "native layer");
        const std::string error = RunError(script);
        EXPECT_NE(error.find("unwind test failure"), std::string::npos) << error;
        ExpectOnlyTheTestHolds();
        EXPECT_EQ(VMStackPool_InUseCount(), inUseBefore);
    }
}

// The Locals structs of an abandoned run's frames hold what their locals held until the collector
// takes them: each frame's own, with no table entry while it ran, is handed to the collector then.
TEST_F(VMUnwindReleaseTest, TheLocalsOfAnAbandonedRunGoToTheCollector) {
    const std::string local = std::to_string(Variable_GetOrAddSlot("unwind_test_local"));
    const int32_t raising =
        Add("raising", kArray + "pop.v.v local #" + local + "\ncall.i {f:unwind_fail} 0\nret.v\n");
    const int32_t direct =
        Add("direct", kText + "pop.v.v local #" + local + "\n" + CallScript(raising) + "exit.i\n");
    const int32_t layered = Add("layered", kArray + "pop.v.v local #" + local + "\npush.i " +
                                               std::to_string(direct) + "\nconv.i.v\ncall.i {f:unwind_run} 1\nexit.i\n");
    Load();
    for (int32_t script : {direct, layered}) {
        SCOPED_TRACE(script == direct ? "one context" : "native layer");
        const std::string error = RunError(script);
        EXPECT_NE(error.find("unwind test failure"), std::string::npos) << error;
        GC_CollectAll();
        GC_FinishDeferredFrees();
        ExpectOnlyTheTestHolds();
    }
}

TEST_F(VMUnwindReleaseTest, AWithFrameOpenAtTheRaiseIsSteppedOver) {
    // try { text; with (self) { array; numbers; raise } }: values on both sides of the
    // environment frame go; the frame itself holds no counted values.
    int32_t scripts[kRaiseCount];
    for (int i = 0; i < kRaiseCount; ++i)
        scripts[i] = Add(std::string("with_") + kRaises[i].name,
                         Catching(kText + "push.i.e -1\npushenv pop\nbody:\n" + kArray + kNumbers + kRaises[i].call +
                                  "popz.v\npopz.d\npopz.i\npopz.v\npop:\npopenv body\npopz.v\n"));
    Load();
    for (int i = 0; i < kRaiseCount; ++i) {
        SCOPED_TRACE(kRaises[i].name);
        RunCaught(scripts[i]);
        ExpectOnlyTheTestHolds();
    }
}

TEST_F(VMUnwindReleaseTest, EveryPointOfVerifiedCodeHasALayoutToRelease) {
    // A raw integer division raising (by zero) still has its values released: verification
    // followed its effect. Code whose paths meet with different values never runs at all.
    const int32_t division = Add("division", Catching(kText + kArray + "push.i 1\npush.i 0\ndiv.i.i\npopz.i\n"
                                                                        "popz.v\npopz.v\n"));
    const int32_t meeting = Add("meeting", Catching(kText + "push.i 0\nbt other\n" + kArray +
                                                    "b join\nother:\npush.d 1.5\njoin:\ncall.i {f:unwind_throw} 0\n"
                                                    "popz.v\n"));
    Load();
    RunCaught(division);
    ExpectOnlyTheTestHolds();
    const std::string error = RunError(meeting);
    EXPECT_NE(error.find("Invalid code in meeting"), std::string::npos) << error;
    ExpectOnlyTheTestHolds();
}

// A frame that returns or exits while it still holds values (a switch's value, say) releases
// them with it, whichever return form runs: the loop's own (a result, an argument, an operator's
// result) or the handler's (a raw result, exit). Each callee runs twice: the first call goes
// through the handlers, the second is entered by the loop.
TEST_F(VMUnwindReleaseTest, AReturnReleasesWhatTheFrameStillHolds) {
    const std::string held = kText + kNumbers + kArray;
    struct Case {
        const char* name;
        std::string tail;
    } const cases[] = {
        {"whole result", "push.d 1\nconv.d.v\nret.v\n"},
        {"an argument", "push.v arg #0\nret.v\n"},
        {"an operator's result", "push.v arg #0\npush.v arg #0\nadd.v.v\nret.v\n"},
        {"a raw result", "push.d 1\nret.d\n"},
        {"exit", "exit.i\n"},
    };
    std::vector<int32_t> callers;
    for (const Case& c : cases) {
        const int32_t callee = Add(std::string("holding, ") + c.name, held + c.tail);
        callers.push_back(Add(std::string("caller, ") + c.name,
                              "push.d 2\nconv.d.v\n" + CallScript(callee, 1) + "popz.v\npush.d 2\nconv.d.v\n" +
                                  CallScript(callee, 1) + "popz.v\npush.d 0\nconv.d.v\nret.v\n"));
    }
    Load();
    for (size_t i = 0; i < callers.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(RunError(callers[i]), "");
        ExpectOnlyTheTestHolds();
    }
}

// A value of every kind, thrown two calls below the try through frames that hold values of
// their own, reaches the catch as it was thrown; each frame left lets go of what it held, and
// the thrown value's references are the catch's alone (run twice: nothing builds up).
TEST_F(VMUnwindReleaseTest, ValuesOfEveryKindThrownThroughNestedCallsArriveIntact) {
    struct Thrown {
        const char* name;
        std::string push;
        uint32_t kind;
    } const thrown[] = {
        {"real", "push.d 2.5\nconv.d.v\n", VALUE_REAL},
        {"int64", "push.l 5000000000\nconv.l.v\n", VALUE_INT64},
        {"bool", "push.i.e 1\nconv.b.v\n", VALUE_BOOL},
        {"string", kText, VALUE_STRING},
        {"array", kArray, VALUE_ARRAY},
        {"struct", "push.d 3\nconv.d.v\npush.s \"a\"\nconv.s.v\ncall.i {f:@@NewObject@@} 2\n", VALUE_OBJECT},
    };
    std::vector<int32_t> callers;
    for (const Thrown& t : thrown) {
        const std::string n = t.name;
        const int32_t raising = Add("raising " + n, kArray + kNumbers + t.push + "call.i {f:@@throw@@} 1\npopz.v\n"
                                                   "popz.d\npopz.i\nret.v\n");
        const int32_t middle =
            Add("middle " + n, kText + kArray + kNumbers + CallScript(raising) + "popz.v\npopz.d\npopz.i\npopz.v\nret.v\n");
        // The catch gives back what it caught.
        callers.push_back(Add("caller " + n, Hook("catch") + CallScript(middle) + "popz.v\n" + kUnhook +
                                                 "push.d 0\nconv.d.v\nret.v\ncatch:\n" + kUnhook + kFinishCatch +
                                                 "ret.v\n"));
    }
    Load();
    for (size_t i = 0; i < callers.size(); ++i) {
        SCOPED_TRACE(thrown[i].name);
        for (int run = 0; run < 2; ++run) {
            RValue caught = Run(callers[i]);
            ASSERT_EQ(caught.kind, thrown[i].kind);
            switch (caught.kind) {
            case VALUE_REAL: EXPECT_EQ(caught.val, 2.5); break;
            case VALUE_INT64: EXPECT_EQ(caught.v64, 5000000000LL); break;
            case VALUE_BOOL: EXPECT_EQ(caught.val, 1.0); break;
            case VALUE_STRING: EXPECT_EQ(caught.str, g_text.str); break;
            case VALUE_ARRAY: EXPECT_EQ(caught.arr, g_array.arr); break;
            case VALUE_OBJECT: {
                RValue a{};
                JS_GetProperty(caught.obj, &a, "a");
                EXPECT_EQ(a.val, 3.0);
                break;
            }
            }
            // The pending exception still holds its own copy until the next one.
            Exception_Reset();
            RValue_Free(&caught);
            ExpectOnlyTheTestHolds();
        }
    }
}

// The layouts that the unwinding relies on, read straight from verification: the layout after
// the instruction at "op" and how many values that instruction takes; paths that meet with other
// values are refused.
TEST_F(VMUnwindReleaseTest, LayoutsFollowEachInstructionsStackEffect) {
    struct Case {
        const char* name;
        std::string code;
        const char* after;  // at the label "at"; null: unknown
        int consumed;
    } cases[] = {
        {"constants and a raw string", "push.i 1\npush.d 2\npush.g.v #0\nconv.v.s\nop: push.i.e -9\n", "idsk", 0},
        {"a holder access takes the holder", "push.g.v #0\npush.i.e -9\nop: push.v stack #1\n", "v", 2},
        {"call.v takes the callee, this and its arguments",
         "push.d 1\npush.g.v #0\npush.g.v #0\npush.g.v #0\npush.g.v #0\nop: call.v 2\n", "dv", 4},
        {"the shuffle puts the top element below", "push.g.v #0\npush.d 1\npush.d 2\npush.g.v #0\nop: pop.e.v imm=4\n",
         "vvdd", 3},
        {"swap exchanges the groups", "push.i 1\npush.g.v #0\npush.i 2\nop: dup.i swap 1 4\n", "iiv", 2},
        {"an environment frame over the body", "push.g.v #0\npush.i.e -1\nop: pushenv at\nbody: push.i 3\npopz.i\n"
         "at: popenv body\n", "vw", 1},
        {"paths meeting with other values", "push.i 0\nbt l\npush.g.v #0\nb at\nl: push.d 1\nop: b at\n", nullptr,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mbtest::AsmStringList strings;
        std::string code = Fill(c.code, nullptr);
        if (code.find("at:") == std::string::npos) code += "at: ";
        const mbtest::AsmProgram program = mbtest::AssembleOrFail(code + "exit.i\n", &strings);
        VMBuffer buffer;
        buffer.bytecode = program.bytes.data();
        buffer.length = static_cast<int32_t>(program.bytes.size());
        buffer.uncached = true;
        if (c.after == nullptr) {
            EXPECT_FALSE(buffer.PrepareEntry(0));
            continue;
        }
        ASSERT_TRUE(buffer.PrepareEntry(0)) << buffer.error;
        const VMVerifiedCode* verified = buffer.Verified();
        const int32_t at = buffer.offsets[program.labels.at("at") >> 2];
        ASSERT_GE(verified->LayoutBefore(at), 0);
        EXPECT_EQ(verified->Kinds(verified->LayoutBefore(at)), c.after);
        const int32_t opAt = static_cast<int32_t>(program.labels.at("op"));
        const int32_t op = buffer.offsets[opAt >> 2];
        const VMInstruction word = VMInstruction_Read(buffer.bytecode, opAt);
        EXPECT_EQ(VM_VerifyConsumed(word, buffer.bytecode + opAt + 4, verified->Kinds(verified->LayoutBefore(op))),
                  c.consumed);
    }
}

}  // namespace
