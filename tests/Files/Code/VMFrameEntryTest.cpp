// The frame entry and exit that the loop and the handlers share. Most calls here are made with
// the caller's stack 4 bytes off an 8-byte position (a 4-byte integer pushed
// below the arguments): the callee and the built-ins it calls find their arguments aligned, and
// every way in (the loop's call forms, the handlers') and every way back (the loop's return, the
// handlers' ret.v and exit, running off the end, an exception caught by the caller) puts the
// result where the caller left room for it, keeps what lies below and releases what it must.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "VMScriptFixture.h"
#include "support/ValueMakers.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Interpreter/VMBuffer.h"

namespace vmtest {
namespace {

// False once a built-in saw its own arguments, or those of the frame calling it, off an 8-byte
// position.
bool g_aligned = true;
bool Misaligned(const void* at) { return (reinterpret_cast<uintptr_t>(at) & 7u) != 0; }
// aligned(a, b...): a - b of its own arguments (0 without two), after the check.
void Aligned(RValue& r, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc > 0 && Misaligned(args)) g_aligned = false;
    if (g_VMArgumentCount > 0 && Misaligned(g_VMArguments)) g_aligned = false;
    SetReal(r, argc >= 2 ? args[0].val - args[1].val : 0);
}
// keep(): a new reference to one string, so that a test can count what the calls released.
RValue g_kept{};
void Keep(RValue& r, CInstance*, CInstance*, int32_t, RValue*) { RValue_Copy(&r, &g_kept); }
// struct(): a new empty struct.
void NewStruct(RValue& r, CInstance*, CInstance*, int32_t, RValue*) {
    r.obj = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    r.flags = 0;
    r.kind = VALUE_OBJECT;
}

// protos(): what a constructor sees of the prototypes while it runs.
struct Protos {
    CManagedObject* self = nullptr;
    CManagedObject* selfPrototype = nullptr;
    CManagedObject* callerPrototype = nullptr;
};
Protos g_protos;
CManagedObject* g_caller = nullptr;
void RecordProtos(RValue& r, CInstance*, CInstance*, int32_t, RValue*) {
    g_protos.self = g_pCurrentExec->self;
    g_protos.selfPrototype = g_protos.self != nullptr ? g_protos.self->prototype : nullptr;
    g_protos.callerPrototype = g_caller->prototype;
    SetReal(r, 0);
}

class VMFrameEntryTest : public LabelledScriptGame {
protected:
    void SetUp() override {
        LabelledScriptGame::SetUp();
        VM_InitHandlers();
        Builtin("frame_aligned", Aligned, 0);
        Builtin("frame_keep", Keep, 0);
        Builtin("frame_struct", NewStruct, 0);
        Builtin("frame_protos", RecordProtos, 0);
        g_aligned = true;
        g_kept = mbtest::String("kept");
    }
    void TearDown() override {
        RValue_Free(&g_kept);
        LabelledScriptGame::TearDown();
    }
    // Script n (the next one), declaring that many arguments.
    int32_t AddWith(const std::string& name, const std::string& source, uint16_t arguments) {
        mbtest::AsmStringList strings;
        const mbtest::AsmProgram first = mbtest::AssembleOrFail(Fill(source, nullptr), &strings);
        return AddScript(name, Fill(source, &first.labels), arguments);
    }
    // A caller, called in turn from a script of its own: its ret.v leaves a nested frame, which
    // releases what the caller still holds below its result. Returns the outer script.
    int32_t AddCaller(const std::string& source) {
        const int32_t caller = AddWith("caller", source, 0);
        return AddWith("outer", "call.i {s:" + std::to_string(caller) + "} 0\nret.v\n", 0);
    }
};

const std::string kCheck = "call.i {f:frame_aligned} 0\npopz.v\n";
// arg0 - arg1, with the check first; "b" keeps the ret.v apart from the sub, so that both the
// fused return and the plain one run.
const std::string kSub = "push.v arg #0\npush.v arg #1\nsub.v.v\n";
// The caller's part below the arguments: a counted value, then a 4-byte integer.
const std::string kBelow = "call.i {f:frame_keep} 0\npush.i 7\n";
// Arguments 4 and 10 (the first argument is pushed last).
const std::string kArguments = "push.d 10\nconv.d.v\npush.d 4\nconv.d.v\n";

TEST_F(VMFrameEntryTest, EveryWayInAndOutKeepsTheCallersStack) {
    struct Callee {
        const char* name;
        std::string body;
        uint16_t declared;
    } const callees[] = {
        {"fused", kSub + "ret.v\n", 2},                                   // the loop's return form
        {"checked", kCheck + kSub + "b r\nr:\nret.v\n", 2},               // the loop's plain return
        {"leftover", kCheck + "push.d 1\nconv.d.v\n" + kSub + "ret.v\n", 2},  // the handler's ret.v
        {"padded", kCheck + kSub + "ret.v\n", 3},                         // entered by the handler
        {"exit", kCheck + "exit.i\n", 2},                                 // undefined, by the handler
        {"end", kCheck, 2},                                               // off the end: 0
    };
    struct Case {
        int32_t callee;
        const char* tail;  // after the call, with the result on top of the integer 7
        double result;
    } const cases[] = {
        {0, "sub.v.i\n", 13},  {1, "sub.v.i\n", 13}, {2, "sub.v.i\n", 13},
        {3, "sub.v.i\n", 13},  {4, "popz.v\nconv.i.v\n", 7}, {5, "sub.v.i\n", 7},
        // a built-in called straight from the caller
        {-1, "sub.v.i\n", 13},
    };
    for (const Callee& c : callees) AddWith(c.name, c.body, c.declared);
    std::vector<int32_t> scripts;
    for (const Case& c : cases) {
        const std::string call = c.callee < 0 ? "call.i {f:frame_aligned} 2\n"
                                              : "call.i {s:" + std::to_string(c.callee) + "} 2\n";
        scripts.push_back(AddCaller(kBelow + kArguments + call + c.tail + "ret.v\n"));
    }
    Load();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].callee < 0 ? "built-in" : callees[cases[i].callee].name);
        const int32_t references = g_kept.str->refCount;
        RValue result = Run(scripts[i]);
        EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
        EXPECT_EQ(result.val, cases[i].result);
        RValue_Free(&result);
        EXPECT_TRUE(g_aligned);
        EXPECT_EQ(g_kept.str->refCount, references);
    }
}

// The loop's return lets go of the strings among a frame's arguments, whatever the other
// arguments are (numbers of other kinds, a struct) and wherever the string lies among them.
TEST_F(VMFrameEntryTest, ReturnsReleaseStringArgumentsAmongOtherKinds) {
    const std::string kString = "call.i {f:frame_keep} 0\n";
    const std::string kInteger = "push.i 3\nconv.i.v\n";
    const std::string kStruct = "call.i {f:frame_struct} 0\n";
    struct Case {
        std::string pushes;  // the first argument pushed last
        int count;
    } const cases[] = {
        {kInteger + kString, 2}, {kString + kInteger, 2}, {kStruct + kString, 2},
        {kString + kStruct, 2},  {kString + kStruct + kString, 3}, {kString + kStruct + kInteger, 3},
    };
    std::vector<int32_t> scripts;
    for (const Case& c : cases) {
        const int32_t callee = AddWith("callee", "push.d 1\nconv.d.v\nret.v\n", static_cast<uint16_t>(c.count));
        scripts.push_back(AddCaller(c.pushes + "call.i {s:" + std::to_string(callee) + "} " + std::to_string(c.count) +
                                    "\nret.v\n"));
    }
    Load();
    for (size_t i = 0; i < scripts.size(); ++i) {
        SCOPED_TRACE(cases[i].pushes);
        const int32_t references = g_kept.str->refCount;
        RValue result = Run(scripts[i]);
        EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
        EXPECT_EQ(result.val, 1);
        RValue_Free(&result);
        EXPECT_EQ(g_kept.str->refCount, references);
    }
}

// A method value called by the loop's call form (a bound self and a script) and by the handler
// (a length longer than the arguments, which it pads).
TEST_F(VMFrameEntryTest, MethodCallsAlignTheirArguments) {
    const int32_t callee = AddWith("m", kCheck + kSub + "ret.v\n", 2);
    const int32_t caller =
        AddCaller(kBelow + kArguments + "push.d -1\nconv.d.v\ncall.i {f:test_method} 0\ncall.v 2\nsub.v.i\nret.v\n");
    Load();
    CManagedObject* bound = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    auto* direct = new CMethodObject();
    direct->function = Script_Get(callee);
    direct->boundSelf.obj = bound;
    direct->boundSelf.kind = VALUE_OBJECT;
    auto* padded = new CMethodObject();
    padded->function = Script_Get(callee);
    SetReal(*padded->FindOrAddSlot(Variable_GetOrAddSlot("length")), 3);
    for (CMethodObject* method : {direct, padded}) {
        SCOPED_TRACE(method == direct ? "direct" : "padded");
        g_seen.method.obj = method;
        g_seen.method.kind = VALUE_OBJECT;
        const int32_t references = g_kept.str->refCount;
        RValue result = Run(caller);
        EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
        EXPECT_EQ(result.val, 13.0);
        RValue_Free(&result);
        EXPECT_TRUE(g_aligned);
        EXPECT_EQ(g_kept.str->refCount, references);
    }
    RValue_SetUndefined(&g_seen.method);
}

// An exception thrown in a callee whose arguments were moved is caught by the caller: what the
// caller held above its try (a counted value, the integer) is released once, and the catch runs
// on the caller's stack as it stood at the try.
TEST_F(VMFrameEntryTest, AnExceptionLeavesAMovedFrameForTheCallersCatch) {
    const int32_t thrower = AddWith(
        "thrower", kCheck + "push.s \"x\"\nconv.s.v\ncall.i {f:@@throw@@} 1\npopz.v\npush.d 0\nconv.d.v\nret.v\n", 2);
    const std::string hook = "push.i {-}\nconv.i.v\npush.i {catch}\nconv.i.v\ncall.i {f:@@try_hook@@} 2\npopz.v\n";
    const std::string unhook = "call.i {f:@@try_unhook@@} 0\npopz.v\n";
    const int32_t caller = AddWith("catcher",
                                   "push.d 42\nconv.d.v\n" + hook + kBelow + kArguments + "call.i {s:" +
                                       std::to_string(thrower) + "} 2\npopz.v\npopz.i\npopz.v\n" + unhook +
                                       "ret.v\ncatch:\n" + unhook +
                                       "popz.v\ncall.i {f:@@finish_catch@@} 0\npopz.v\nret.v\n",
                                   0);
    Load();
    const int32_t references = g_kept.str->refCount;
    RValue result = Run(caller);
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(result.val, 42.0);
    RValue_Free(&result);
    EXPECT_TRUE(g_aligned);
    EXPECT_EQ(g_kept.str->refCount, references);
    EXPECT_FALSE(g_VMException.pending);
}

// A constructor called through a method value by the handler: the frame runs with the method's
// bound self, whose prototype the constructor's statics replace until it returns; the caller's
// self keeps its own all along.
TEST_F(VMFrameEntryTest, AConstructorSwapsThePrototypeOfItsOwnSelfOnly) {
    const int code = w.AddCode("ctor", mbtest::AssembleOrFail(Fill(kCheck + "call.i {f:frame_protos} 0\npopz.v\nexit.i\n", nullptr),
                                                              &w.Strings()),
                               8, 0, 0);
    const int32_t constructor = w.AddScript("ctor", code, true);
    const int32_t caller = AddCaller(kBelow + "push.d -1\nconv.d.v\ncall.i {f:test_method} 0\ncall.v 0\npopz.v\npopz.i\nret.v\n");
    Load();
    CManagedObject* statics = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    Script_Get(constructor)->code->statics = statics;
    CManagedObject* callerPrototype = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    CManagedObject* builtPrototype = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    g_caller = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    g_caller->prototype = callerPrototype;
    CManagedObject* built = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    built->prototype = builtPrototype;
    ServeMethod(BoundScriptMethod(constructor, built));
    g_protos = Protos{};
    const int32_t references = g_kept.str->refCount;
    RValue result = Run(caller, g_caller);
    RValue_Free(&result);
    RValue_SetUndefined(&g_seen.method);
    EXPECT_EQ(g_protos.self, built);
    EXPECT_EQ(g_protos.selfPrototype, statics);
    EXPECT_EQ(g_protos.callerPrototype, callerPrototype);
    EXPECT_EQ(g_caller->prototype, callerPrototype);
    EXPECT_EQ(built->prototype, builtPrototype);
    EXPECT_TRUE(g_aligned);
    EXPECT_EQ(g_kept.str->refCount, references);
}

}  // namespace
}  // namespace vmtest
