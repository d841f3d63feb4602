// Running game code is a root: a collection started from native code that game code called must
// keep what that code still holds on its VM stacks, in its frames' Locals structs and arguments,
// as its self and other, and as the value being thrown.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/Assembler.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Runner/Run_Settings.h"
#include "GCFixture.h"
#include "support/ValueMakers.h"

void VM_RegisterCallHandlers();

namespace {

using namespace mbtest;

// What the test built-ins saw: the id members of the structs they were asked about (-1 for a
// value that was no live struct).
std::vector<double> g_seen;
int g_madeCount = 0;
CCode* g_inner = nullptr;   // what gcroot_nest runs
CCode* g_callee = nullptr;  // the script of "call.i 100000"
int g_depth = 0;
int g_maxDepth = 0;
VMHandler g_realCall = nullptr;

bool IsLive(const CManagedObject* o) { return o->tableSlot >= 0 && g_ObjectTable.Get(o->tableSlot) == o; }

double IdOf(const RValue& v) {
    if (v.kind != VALUE_OBJECT || v.obj == nullptr || !IsLive(v.obj)) return -1;
    RValue* id = v.obj->FindOrAddSlotByName("id");
    return id->kind == VALUE_REAL ? id->val : -1;
}

CManagedObject* MakeStruct() {
    CManagedObject* s = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    Struct_SetReal(s, "id", ++g_madeCount);
    return s;
}

void Make(RValue& result, CInstance*, CInstance*, int32_t, RValue*) { result = ObjectValue(MakeStruct()); }
void Collect(RValue&, CInstance*, CInstance*, int32_t, RValue*) { GC_CollectAll(); }
void SeeId(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    g_seen.push_back(argc > 0 ? IdOf(args[0]) : -1);
}
void KeepLocal(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc > 0) Struct_SetValue(VM_FrameLocals(g_pCurrentExec), "kept", &args[0], 0);
}
void SeeLocal(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    CManagedObject* locals = VM_FrameLocals(g_pCurrentExec);
    // A struct that its frame frees at return has no table entry: no collection frees it, and
    // what it holds is what must survive.
    const bool live = locals != nullptr && (locals->tableSlot < 0 || IsLive(locals));
    g_seen.push_back(live ? IdOf(*locals->FindOrAddSlotByName("kept")) : -1);
}
void SeeSelfOther(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    g_seen.push_back(IdOf(ObjectValue(g_pCurrentExec->self)));
    g_seen.push_back(IdOf(ObjectValue(g_pCurrentExec->other)));
}
// The first argument of the frame that is running (a script's, not the built-in's).
void SeeFrameArgument(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    if (g_VMArgumentCount > 0 && g_VMArguments[0].kind == VALUE_OBJECT) g_seen.push_back(IdOf(g_VMArguments[0]));
}
void Nest(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    VM_ExecuteCode(g_inner, nullptr, nullptr, &result, nullptr, 0, nullptr);
}

const struct {
    const char* name;
    BuiltinFn fn;
    int32_t argc;
} kBuiltins[] = {
    {"gcroot_make", Make, 0},          {"gcroot_collect", Collect, 0},
    {"gcroot_see", SeeId, 1},          {"gcroot_keep_local", KeepLocal, 1},
    {"gcroot_see_local", SeeLocal, 0}, {"gcroot_see_self_other", SeeSelfOther, 0},
    {"gcroot_see_argument", SeeFrameArgument, 0}, {"gcroot_nest", Nest, 0},
};

// "call.i 100000 N" opens a frame of g_callee until g_maxDepth frames are open, then collects
// and returns undefined; every other call is the real one.
uint8_t* TestCall(VMInstruction word, uint8_t* sp, const uint8_t* operand, VMExec* ctx) {
    if (VM_Read<int32_t>(operand) != VM_SCRIPT_ID_BASE) return g_realCall(word, sp, operand, ctx);
    if (g_depth < g_maxDepth) {
        ++g_depth;
        return VM_PushFrame(ctx, g_callee, sp, VMInstruction_Immediate(word), nullptr);
    }
    GC_CollectAll();
    RValue undefined;
    RValue_SetUndefined(&undefined);
    return VM_Push(sp + 16 * static_cast<size_t>(VMInstruction_Immediate(word)), undefined);
}

class BuiltinNames : public mbtest::AsmStringList {
public:
    std::optional<int32_t> Function(const std::string& name) override {
        int32_t index;
        if (Function_Find(name.c_str(), &index)) return index;
        return std::nullopt;
    }
};

class GCRunningCodeTest : public GCFixture {
protected:
    void SetUp() override {
        GCFixture::SetUp();
        Run_SetErrorsShown(false);
        Function_Free();
        for (const auto& b : kBuiltins) Function_Add(b.name, b.fn, b.argc);
        VM_InitHandlers();
        g_realCall = VM_GetHandler(VMOP_CALL);
        ASSERT_NE(g_realCall, nullptr);
        VM_RegisterHandler(VMOP_CALL, TestCall, nullptr);
        VM_RegisterPredecoded(VMPRE_CALL_SCRIPT, nullptr);
        VM_RegisterPredecoded(VMPRE_CALL_BUILTIN, nullptr);
        g_seen.clear();
        g_madeCount = 0;
        g_depth = g_maxDepth = 0;
        g_inner = g_callee = nullptr;

        // Garbage with a weak reference on it, which shows that the collections really ran.
        MakeGlobalObject();
        m_garbageProbe = new WeakRef();
        CManagedObject* garbage = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        m_garbageProbe->SetTarget(garbage);
        WeakRef_Register(garbage, m_garbageProbe);
        ObjectContainer_Add(m_garbageProbe);
    }

    void TearDown() override {
        m_codes.clear();
        VM_RegisterCallHandlers();
        Function_Free();
        EXPECT_EQ(g_pCurrentExec, nullptr);
        GCFixture::TearDown();
    }

    CCode* Asm(const std::string& source, int32_t args = 0) {
        BuiltinNames names;
        mbtest::AsmProgram program = mbtest::AssembleOrFail(source, &names);
        m_blocks.push_back(std::make_unique<std::vector<uint8_t>>(program.bytes));
        auto code = std::make_unique<CCode>(-1);
        code->buffer = new VMBuffer();
        code->buffer->bytecode = m_blocks.back()->data();
        code->buffer->length = static_cast<int32_t>(program.bytes.size());
        code->argumentCount = args;
        code->name = "gc_roots_test";
        // Its built-ins keep values in the frame's Locals struct, which code that names no
        // local would otherwise run without: marked as looked at, and needing one.
        code->flags |= CODE_FLAG_LOCALS_CHECKED;
        m_codes.push_back(std::move(code));
        return m_codes.back().get();
    }

    void Run(CCode* code, CManagedObject* self = nullptr, CManagedObject* other = nullptr) {
        RValue result;
        RValue_SetUndefined(&result);
        VM_ExecuteCode(code, self, other, &result, nullptr, 0, nullptr);
        RValue_Free(&result);
        EXPECT_EQ(m_garbageProbe->target, nullptr) << "the collection did not run";
    }

    WeakRef* m_garbageProbe = nullptr;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> m_blocks;
    std::vector<std::unique_ptr<CCode>> m_codes;
};

TEST_F(GCRunningCodeTest, WhatTheRunningCodeHoldsSurvivesACollectionItStarts) {
    struct Case {
        const char* what;
        const char* source;
        std::vector<double> seen;
    };
    const Case cases[] = {
        {"a value on the VM stack",
         "call.i gcroot_make 0\n"
         "call.i gcroot_collect 0\npopz.v\n"
         "call.i gcroot_see 1\nret.v",
         {1}},
        {"the frame's Locals struct",  // the stack slot is cleared when the argument is released
         "call.i gcroot_make 0\ncall.i gcroot_keep_local 1\npopz.v\n"
         "call.i gcroot_collect 0\npopz.v\n"
         "call.i gcroot_see_local 0\nret.v",
         {1}},
        {"values of an outer context while an inner one collects",
         "call.i gcroot_make 0\ncall.i gcroot_make 0\n"
         "call.i gcroot_nest 0\npopz.v\n"
         "call.i gcroot_see 1\npopz.v\ncall.i gcroot_see 1\nret.v",
         {2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_seen.clear();
        g_madeCount = 0;
        g_inner = Asm("call.i gcroot_collect 0\nret.v");
        Run(Asm(c.source));
        EXPECT_EQ(g_seen, c.seen);
    }
}

TEST_F(GCRunningCodeTest, SelfAndOtherOfTheRunningContextSurvive) {
    CManagedObject* self = MakeStruct();
    CManagedObject* other = MakeStruct();
    Run(Asm("call.i gcroot_collect 0\npopz.v\ncall.i gcroot_see_self_other 0\nret.v"), self, other);
    EXPECT_EQ(g_seen, (std::vector<double>{1, 2}));
}

TEST_F(GCRunningCodeTest, CallersLocalsAndArgumentsSurviveACollectionDeepInScriptFrames) {
    // The caller keeps struct 1 in its Locals struct and passes struct 2 to a script that
    // recurses far enough to outgrow the first stack block; the deepest call collects. On the
    // way back the first frame still has its argument, and the caller its Locals struct.
    g_callee = Asm("call.i 100000 0\npopz.v\ncall.i gcroot_see_argument 0\nret.v", 1);
    g_maxDepth = 400;
    Run(Asm("call.i gcroot_make 0\ncall.i gcroot_keep_local 1\npopz.v\n"
            "call.i gcroot_make 0\ncall.i 100000 1\npopz.v\n"
            "call.i gcroot_see_local 0\nret.v"));
    EXPECT_EQ(g_depth, 400);
    EXPECT_EQ(g_seen, (std::vector<double>{2, 1}));
}

TEST_F(GCRunningCodeTest, TheValueBeingThrownSurvives) {
    CManagedObject* thrown = MakeStruct();
    RValue saved = g_VMException.pendingValue;
    g_VMException.pendingValue = ObjectValue(thrown);
    GC_CollectAll();
    g_VMException.pendingValue = saved;
    EXPECT_TRUE(IsLive(thrown));
    EXPECT_EQ(m_garbageProbe->target, nullptr);
    // Once it is no longer held it goes with the next collection.
    GC_CollectAll();
    EXPECT_FALSE(IsLive(thrown));
}

TEST_F(GCRunningCodeTest, AnArrayNamedOnlyByItsRecordSurvivesWithItsElement) {
    // A dead array first: its proxy's emptied entry still reads as an array's when the walk
    // of the second collection passes it.
    RValue dropped;
    dropped.arr = RefArray_Create();
    dropped.flags = 0;
    dropped.kind = VALUE_ARRAY;
    const int32_t droppedSlot = dropped.arr->proxy->tableSlot;
    RValue_Free(&dropped);
    GC_CollectAll();
    ASSERT_EQ(g_ObjectTable.Get(droppedSlot), nullptr);

    RValue held;
    held.arr = RefArray_Create();
    held.flags = 0;
    held.kind = VALUE_ARRAY;
    CManagedObject* element = MakeStruct();
    const RValue elementValue = ObjectValue(element);
    Array_SetElement(&held, &elementValue, nullptr, 0);
    CManagedObject* proxy = held.arr->proxy;
    RValue saved = g_VMException.pendingValue;
    g_VMException.pendingValue = held;
    GC_CollectAll();
    EXPECT_TRUE(IsLive(proxy));
    EXPECT_TRUE(IsLive(element));
    g_VMException.pendingValue = saved;
    RValue_Free(&held);
}

}  // namespace
