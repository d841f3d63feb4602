// A frame's Locals struct: made only when something asks for it (a local reached by name, a
// native that wants it, the owner of an array write), given back at the frame's exit, and the
// statics link of a method call kept for it until then.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VMScriptFixture.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Interpreter/VM_Locals.h"

namespace vmtest {
namespace {

// What probe() saw in the frame that called it: the pool's count, whether the frame had made a
// struct, and its statics link.
struct Probe {
    int pool = -1;
    bool made = false;
    CManagedObject* link = nullptr;
};
std::vector<Probe> g_probes;
void ProbeFrame(RValue& r, CInstance*, CInstance*, int32_t, RValue*) {
    const VMExec* ctx = g_pCurrentExec;
    g_probes.push_back(Probe{LocalsPool_Count(), ctx->locals != nullptr, VM_FrameStaticsLink(ctx)});
    RValue_SetUndefined(&r);
}
// make_locals(): the calling frame's struct, as a native that reads its locals by name gets it.
void MakeLocals(RValue& r, CInstance*, CInstance*, int32_t, RValue*) {
    VM_FrameLocals(g_pCurrentExec);
    RValue_SetUndefined(&r);
}

class VMFrameLocalsTest : public LabelledScriptGame {
protected:
    void SetUp() override {
        LabelledScriptGame::SetUp();
        g_probes.clear();
        ids.emplace_back("PROBE", Builtin("frame_locals_probe", ProbeFrame, 0));
        ids.emplace_back("MAKE", Builtin("frame_locals_make", MakeLocals, 0));
        for (const char* name : {"N", "T", "B", "A"})
            ids.emplace_back(name, Variable_GetOrAddSlot((std::string("frame_locals_") + name).c_str()));
        ids.emplace_back("ARR", Variable_GetOrAddSlot("frame_locals_arr"));
        // Enough listed structs that a frame taking one shows in the count (the list keeps 256).
        std::vector<CManagedObject*> taken;
        for (int i = 0; i < 300; ++i) taken.push_back(LocalsPool_TakeOwned());
        for (CManagedObject* locals : taken) LocalsPool_Give(locals);
        m_copyOnWrite = g_ArrayCopyOnWrite;
    }
    void TearDown() override {
        g_ArrayCopyOnWrite = m_copyOnWrite;
        RValue_Free(&g_seen.method);
        LabelledScriptGame::TearDown();
    }
    // rec(n) as script SELF: a text and a number in locals, PROBE at the bottom (and BEFORE first
    // in every frame); returns the number after the call below returns.
    int32_t AddRecursive(const std::string& name, int32_t self, const std::string& before) {
        return Script(name, before + "push.s \"deep\"\nconv.s.v\npop.v.v local #{T}\npush.v arg #0\npop.v.v local #{N}\n"
                                  "push.l.v #{N}\npush.i 0\nset.i.v gt\nbf bottom\n"
                                  "push.l.v #{N}\npush.i 1\nsub.i.v\ncall.i {s:" + std::to_string(self) + "} 1\npopz.v\nb done\n"
                                  "bottom:\ncall.i {PROBE} 0\npopz.v\n"
                                  "done:\npush.l.v #{T}\npopz.v\npush.l.v #{N}\nret.v\n");
    }
    // Script n (the next one), with the test's names ({PROBE}, {N}...) filled in first.
    int32_t Script(const std::string& name, const std::string& source) { return Add(name, Expand(source)); }
    bool m_copyOnWrite = false;
};

// A deep recursion of code whose locals all live in cells takes no struct per call, and one whose
// frames each make theirs gives every one back.
TEST_F(VMFrameLocalsTest, RecursiveFramesTakeAStructOnlyWhenTheyAskForOne) {
    ASSERT_EQ(AddRecursive("quiet", 0, ""), 0);
    ASSERT_EQ(AddRecursive("asking", 1, "call.i {MAKE} 0\npopz.v\n"), 1);
    const int32_t outers[] = {Script("outer0", "push.i 200\nconv.i.v\ncall.i {s:0} 1\nret.v\n"),
                              Script("outer1", "push.i 200\nconv.i.v\ncall.i {s:1} 1\nret.v\n")};
    Load();
    for (const bool ask : {false, true}) {
        SCOPED_TRACE(ask ? "every frame asks" : "none asks");
        g_probes.clear();
        const int before = LocalsPool_Count();
        ASSERT_GT(before, 201);
        RValue result = Run(outers[ask]);
        EXPECT_EQ(Num(result), 200);
        ASSERT_EQ(g_probes.size(), 1u);
        EXPECT_EQ(g_probes[0].made, ask);
        // The 201 frames of rec; the outer one asks for none.
        EXPECT_EQ(g_probes[0].pool, ask ? before - 201 : before);
        EXPECT_EQ(LocalsPool_Count(), before);
    }
}

// Locals past the last number live in the struct: each frame of a recursion makes its own,
// keeps its value there across the call below, and gives it back.
TEST_F(VMFrameLocalsTest, LocalsFoundByNameAreEachFramesOwn) {
    std::string fill;
    for (int32_t i = 0; i < VMVAR_LOCAL_NUMBERS; ++i) {
        const int32_t slot = Variable_GetOrAddSlot(("frame_locals_" + std::to_string(i)).c_str());
        fill += "push.i 0\npop.v.i local #" + std::to_string(slot) + "\n";
    }
    const std::string far = "#" + std::to_string(Variable_GetOrAddSlot("frame_locals_far"));
    // rec(n) = n + rec(n - 1), with n kept in a local past the last number across the call.
    Script("rec", fill + "push.v arg #0\npop.v.v local " + far + "\npush.l.v " + far +
                   "\npush.i 0\nset.i.v gt\nbf bottom\npush.l.v " + far + "\npush.i 1\nsub.i.v\ncall.i {s:0} 1\npush.l.v " +
                   far + "\nadd.v.v\nret.v\nbottom:\ncall.i {PROBE} 0\npopz.v\npush.i 0\nconv.i.v\nret.v\n");
    const int32_t outer = Script("outer", "push.i 50\nconv.i.v\ncall.i {s:0} 1\nret.v\n");
    Load();
    const int before = LocalsPool_Count();
    RValue result = Run(outer);
    EXPECT_EQ(Num(result), 50 * 51 / 2);
    ASSERT_EQ(g_probes.size(), 1u);
    EXPECT_TRUE(g_probes[0].made);  // the local is past the numbered ones
    EXPECT_EQ(g_probes[0].pool, before - 51);
    EXPECT_EQ(LocalsPool_Count(), before);
}

// An array moved into a local (from self, from an argument) and written there: with copy-on-write
// a write under another owner than the one that made it copies a shared array, else the array
// itself changes. Returns self.arr[0] * 1000 + b[0].
TEST_F(VMFrameLocalsTest, ArraysWrittenThroughLocalsCopyOnWriteAsTheyDid) {
    // self.arr = [1, 2, 3] under owner 1, and b = self.arr (or self.arr made a number: unshared).
    auto make = [](bool shared) {
        std::string s = "push.i 1\nsetowner\n";
        for (int k = 0; k < 3; ++k)
            s += "push.d " + std::to_string(k + 1) + "\nconv.d.v\npush.i " + std::to_string(k) + "\npop.v.v self #{ARR} []\n";
        s += "push.v self #{ARR}\npop.v.v local #{B}\n";
        if (!shared) s += "push.d 0\nconv.d.v\npop.v.v self #{ARR}\n";
        return s;
    };
    auto write = [](int owner, const std::string& local) {
        return "push.i " + std::to_string(owner) + "\nsetowner\npush.d 99\nconv.d.v\npush.i 0\npop.v.v local " + local + " []\n";
    };
    const std::string result = "push.i 0\npush.v self #{ARR} []\npush.i 1000\nmul.i.v\n";
    // Script 0: writer(a) under owner 2, script 1 under owner 1; a goes into local A first.
    Script("writer2", "push.v arg #0\npop.v.v local #{A}\n" + write(2, "#{A}") + "push.i 0\npush.v local #{A} []\nret.v\n");
    Script("writer1", "push.v arg #0\npop.v.v local #{A}\n" + write(1, "#{A}") + "push.i 0\npush.v local #{A} []\nret.v\n");
    struct Case {
        const char* name;
        int32_t script;
        double expected;
    } const cases[] = {
        {"shared, written here by another owner", Script("here2", make(true) + write(2, "#{B}") + result +
                                                                   "push.i 0\npush.v local #{B} []\nadd.v.v\nret.v\n"),
         1099},
        {"shared, written here by its owner", Script("here1", make(true) + write(1, "#{B}") + result +
                                                              "push.i 0\npush.v local #{B} []\nadd.v.v\nret.v\n"),
         99099},
        {"unshared, written here by another owner", Script("alone", make(false) + write(2, "#{B}") +
                                                                     "push.i 0\npush.v local #{B} []\nret.v\n"),
         99},
        {"shared, written by a callee under another owner",
         Script("call2", make(true) + "push.l.v #{B}\ncall.i {s:0} 1\n" + result + "add.v.v\nret.v\n"), 1099},
        {"shared, written by a callee under its owner",
         Script("call1", make(true) + "push.l.v #{B}\ncall.i {s:1} 1\n" + result + "add.v.v\nret.v\n"), 99099},
    };
    Load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_ArrayCopyOnWrite = true;
        CManagedObject* self = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        const int before = LocalsPool_Count();
        EXPECT_EQ(RunError(c.script, self), "");
        RValue r = Run(c.script, self);
        EXPECT_EQ(Num(r), c.expected);
        RValue_Free(&r);
        EXPECT_EQ(LocalsPool_Count(), before);
    }
}

// A method's statics link (its bound value) reaches the callee's argument-scope reads whether the
// callee has made its struct or not, entered by the loop (a bound self), by the call handler
// (none) or from native code; the struct is taken only when asked for.
TEST_F(VMFrameLocalsTest, MethodCallsKeepTheStaticsLinkUntilTheStructIsMade) {
    // The bound value as a nested function's is: a struct whose member 0 holds an object whose
    // member 1 holds the enclosing call's arguments [7, 8].
    auto boundValue = [] {
        CManagedObject* arguments = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        RefArray* elements = RefArray_Create();
        RefArray_Grow(elements, 1);
        SetReal(elements->items[0], 7);
        SetReal(elements->items[1], 8);
        RValue* container = arguments->FindOrAddSlot(1);
        container->arr = elements;
        container->flags = 0;
        container->kind = VALUE_ARRAY;
        CManagedObject* bound = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        RValue* first = bound->FindOrAddSlot(0);
        first->obj = arguments;
        first->flags = 0;
        first->kind = VALUE_OBJECT;
        return bound;
    };
    // Argument 1 of the enclosing call (depth 1), read before and after the callee makes its struct.
    const std::string read = "push.v arg #257\n";
    const int32_t callee = Script("callee", "push.d 1\nconv.d.v\npop.v.v local #{N}\ncall.i {PROBE} 0\npopz.v\n" + read +
                                             "call.i {MAKE} 0\npopz.v\ncall.i {PROBE} 0\npopz.v\n" + read +
                                             "push.i 10\nmul.i.v\nadd.v.v\nret.v\n");
    const int32_t caller = Script("caller", "push.i -1\nconv.i.v\ncall.i {METHOD} 0\ncall.v 0\nret.v\n");
    Load();
    enum Way { kLoop, kHandler, kNative };
    for (const Way way : {kLoop, kHandler, kNative}) {
        SCOPED_TRACE(way == kLoop ? "loop" : way == kHandler ? "handler" : "native");
        g_probes.clear();
        CManagedObject* bound = boundValue();
        CMethodObject* method =
            BoundScriptMethod(callee, way == kLoop ? AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT) : nullptr);
        if (way != kLoop) RValue_SetUndefined(&method->boundSelf);
        method->boundValue.obj = bound;
        method->boundValue.kind = VALUE_OBJECT;
        RValue_Free(&g_seen.method);
        ServeMethod(method);
        const int before = LocalsPool_Count();
        RValue r;
        RValue_SetUndefined(&r);
        if (way == kNative)
            EXPECT_EQ(Method_Call(nullptr, nullptr, &r, method, 0, nullptr), 0);
        else
            r = Run(caller);
        EXPECT_EQ(Num(r), 88);
        ASSERT_EQ(g_probes.size(), 2u);
        EXPECT_FALSE(g_probes[0].made);
        EXPECT_EQ(g_probes[0].pool, before);
        EXPECT_EQ(g_probes[0].link, bound);
        EXPECT_TRUE(g_probes[1].made);
        EXPECT_EQ(g_probes[1].pool, before - 1);
        EXPECT_EQ(g_probes[1].link, bound);
        EXPECT_EQ(LocalsPool_Count(), before);
    }
}

}  // namespace
}  // namespace vmtest
