// Calls of a method value read from a local (push.l.v then call.v), which the loop makes without
// copying the callee to the stack, against what the call instruction does on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VMScriptFixture.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_CallStack.h"
#include "Platform/MemoryManager.h"

namespace vmtest {
namespace {

std::vector<std::string> g_stacks;

// stack(): records the call stack as it is at the call.
void RecordStack(RValue& r, CInstance*, CInstance*, int32_t, RValue*) {
    char* text = VM_GetCallStackText();
    g_stacks.emplace_back(text != nullptr ? text : "");
    MemoryManager::Free(text);
    SetReal(r, 0);
}

// grow(v): gives self member fast_calls_x the value v and forty new members, so that its map
// grows and every cell moves.
void GrowSelf(RValue& r, CInstance* self, CInstance*, int32_t, RValue* args) {
    auto* object = reinterpret_cast<CManagedObject*>(self);
    for (int i = 0; i < 40; ++i) {
        const std::string name = "fast_calls_grow" + std::to_string(i);
        RValue* cell = object->FindOrAddSlot(Variable_GetOrAddSlot(name.c_str()));
        RValue_Free(cell);
        SetReal(*cell, i);
    }
    RValue* x = object->FindOrAddSlot(Variable_GetOrAddSlot("fast_calls_x"));
    RValue_Free(x);
    SetReal(*x, Num(args[0]));
    SetReal(r, 0);
}

class VMFastCallsTest : public ScriptGame {
protected:
    void SetUp() override {
        ScriptGame::SetUp();
        VM_InitHandlers();
        g_stacks.clear();
        ids.emplace_back("STACK", Builtin("fast_calls_stack", RecordStack, 0));
        ids.emplace_back("M", Variable_GetOrAddSlot("fast_calls_m"));
        ids.emplace_back("GROW", Builtin("fast_calls_grow", GrowSelf, 1));
        ids.emplace_back("X", Variable_GetOrAddSlot("fast_calls_x"));
        bound = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        caller = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    }
    void TearDown() override {
        RValue_Free(&g_seen.method);
        ScriptGame::TearDown();
    }

    // A method object of script i, bound to `bound` unless told otherwise.
    CMethodObject* Method(int32_t script, bool boundSelf = true) {
        auto* method = new CMethodObject();
        method->function = Script_Get(script);
        if (boundSelf) {
            method->boundSelf.obj = bound;
            method->boundSelf.kind = VALUE_OBJECT;
        }
        return method;
    }
    void Serve(CManagedObject* method) {
        g_seen.method.obj = method;
        g_seen.method.flags = 0;
        g_seen.method.kind = VALUE_OBJECT;
    }

    int32_t Id(const std::string& name) const {
        for (const auto& [key, id] : ids)
            if (key == name) return id;
        ADD_FAILURE() << name;
        return -1;
    }

    CManagedObject* bound = nullptr;
    CManagedObject* caller = nullptr;
};

// The callee records its self and returns its arguments as digits; the caller records its own
// self after the call, so a frame that came back with the wrong self shows, and returns the
// call's result.
constexpr const char* kCallee = "call.i {SELF} 0\npopz.v\ncall.i {DIGITS} 0\nret.v";
constexpr const char* kCallFromLocal = R"(
    call.i {METHOD} 0
    pop.v.v local #{M}
    push.d 3
    conv.d.v
    THIS
    push.l.v #{M}
    call.v 1
    call.i {SELF} 0
    popz.v
    ret.v
)";

std::string WithThis(const std::string& self) {
    std::string source = kCallFromLocal;
    source.replace(source.find("THIS"), 4, self);
    return source;
}

TEST_F(VMFastCallsTest, LocalCalleesOfEveryKindGiveWhatTheCallGives) {
    AddScript("m", kCallee, 1);
    // "this" as a real, as an int (which a bound callee's call leaves unpushed) and as a string
    // (which the call releases); for an unbound callee a number keeps the caller's self and a
    // string gives none.
    struct This {
        const char* source;
        CManagedObject* unboundSelf;
    } const thisForms[] = {{"push.d -1\nconv.d.v", caller},
                           {"push.i -1\nconv.i.v", caller},
                           {"push.e -1\nconv.i.v", caller},
                           {"push.s \"this\"\nconv.s.v", nullptr}};
    for (const This& t : thisForms) AddScript("caller" + std::to_string(&t - thisForms), WithThis(t.source));
    Load();

    CMethodObject* plainBound = Method(0);
    CMethodObject* unbound = Method(0, false);
    CMethodObject* padded = Method(0);
    SetReal(*padded->FindOrAddSlot(Variable_GetOrAddSlot("length")), 3);
    CMethodObject* lengthGiven = Method(0);
    SetReal(*lengthGiven->FindOrAddSlot(Variable_GetOrAddSlot("length")), 1);
    CMethodObject* withBoundArgs = Method(0);
    CManagedObject* args = AllocManagedObject(2, VALUE_UNDEFINED, OBJECT_KIND_STRUCT);
    if (args->slots == nullptr) args->AllocSlots(2);
    SetReal(args->slots[0], 1);
    SetReal(args->slots[1], 2);
    CManagedObject* holder = AllocManagedObject(2, VALUE_UNDEFINED, OBJECT_KIND_STRUCT);
    if (holder->slots == nullptr) holder->AllocSlots(2);
    holder->slots[1].obj = args;
    holder->slots[1].kind = VALUE_OBJECT;
    RValue* boundArgs = withBoundArgs->FindOrAddSlot(Variable_GetOrAddSlot("[[BoundArgs]]"));
    boundArgs->obj = holder;
    boundArgs->kind = VALUE_OBJECT;

    struct Case {
        const char* name;
        RValue callee;
        double result;
        bool callsM;      // the script m runs (and records its self)
        bool boundSelf;   // m runs with the bound self; else with the caller's for a number
                          // "this", and with none for a string one
    } cases[] = {
        {"bound method", {.obj = plainBound, .flags = 0, .kind = VALUE_OBJECT}, 3, true, true},
        {"unbound method", {.obj = unbound, .flags = 0, .kind = VALUE_OBJECT}, 3, true, false},
        {"declared length as given", {.obj = lengthGiven, .flags = 0, .kind = VALUE_OBJECT}, 3, true, true},
        {"declared length pads", {.obj = padded, .flags = 0, .kind = VALUE_OBJECT}, 300, true, true},
        {"bound arguments go in front", {.obj = withBoundArgs, .flags = 0, .kind = VALUE_OBJECT}, 123, true, true},
        {"script id", {.val = 100000, .flags = 0, .kind = VALUE_REAL}, 3, true, false},
        {"built-in id", {.val = static_cast<double>(Id("SUM")), .flags = 0, .kind = VALUE_REAL}, 3, false, false},
    };
    for (const This& t : thisForms) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", this: " + t.source);
            g_seen.method = c.callee;
            g_seen.selves.clear();
            RValue r = Run(1 + static_cast<int32_t>(&t - thisForms), caller);
            EXPECT_EQ(r.kind, static_cast<uint32_t>(VALUE_REAL));
            EXPECT_EQ(r.val, c.result);
            // The caller's self is back after the call.
            std::vector<CManagedObject*> selves{caller};
            if (c.callsM) selves.insert(selves.begin(), c.boundSelf ? bound : t.unboundSelf);
            EXPECT_EQ(g_seen.selves, selves);
        }
    }
}

TEST_F(VMFastCallsTest, ALocalThatCannotBeCalledIsReportedByTheCall) {
    AddScript("text", "push.s \"f\"\nconv.s.v\npop.v.v local #{M}\npush.d -1\nconv.d.v\npush.l.v #{M}\ncall.v 0\nret.v");
    Load();
    EXPECT_NE(RunError(0).find("Invalid callv target #2"), std::string::npos);
}

TEST_F(VMFastCallsTest, JumpsIntoTheSequenceRunWhatTheyReach) {
    // The local holds another script's id, and the values before the branch are the bound method
    // (for the call) or a string "this" (for the push of the local): a branch to the call must
    // take the callee on the stack, and one to the push must call the local with that "this".
    AddScript("m", kCallee, 1);
    AddScript("other", "push.d 99\nconv.d.v\nret.v");
    AddScript("toCall", R"(
        push.d {s:other}
        conv.d.v
        pop.v.v local #{M}
        push.d 7
        conv.d.v
        push.d -1
        conv.d.v
        call.i {METHOD} 0
        b docall
        push.i -1
        conv.i.v
        push.l.v #{M}
    docall:
        call.v 1
        ret.v
    )");
    AddScript("toPush", R"(
        call.i {METHOD} 0
        pop.v.v local #{M}
        push.d 7
        conv.d.v
        push.s "this"
        conv.s.v
        b load
        push.i -1
        conv.i.v
    load:
        push.l.v #{M}
        call.v 1
        ret.v
    )");
    Load();
    Serve(Method(0));
    for (int32_t script : {2, 3}) {
        SCOPED_TRACE(script);
        g_seen.selves.clear();
        EXPECT_EQ(Run(script, caller).val, 7.0);
        EXPECT_EQ(g_seen.selves, std::vector<CManagedObject*>{bound});
    }
}

TEST_F(VMFastCallsTest, FramesEnteredFromALocalNestUnwindAndGrowTheStack) {
    // down(n): n > 0 calls itself through the method in the local with n - 1, else records the
    // call stack; every level adds 1 on the way back. Once with a real "this", once with an int.
    const std::string down = R"(
        push.v arg #0
        push.d 0
        set.d.v gt
        bf bottom
        call.i {METHOD} 0
        pop.v.v local #{M}
        push.v arg #0
        push.d 1
        sub.d.v
        THIS
        push.l.v #{M}
        call.v 1
        push.d 1
        add.d.v
        ret.v
    bottom:
        call.i {STACK} 0
        popz.v
        push.d 0
        conv.d.v
        ret.v
    )";
    const char* const thisForms[] = {"push.d -1\nconv.d.v", "push.i -1\nconv.i.v"};
    for (const char* form : thisForms) {
        std::string source = down;
        source.replace(source.find("THIS"), 4, form);
        AddScript("down", source, 1);
    }
    AddScript("top0", "push.d 2\nconv.d.v\ncall.i {s:down} 1\nret.v");
    AddScript("top1", "push.d 2\nconv.d.v\ncall.i 100001 1\nret.v");
    AddScript("deep0", "push.d 3000\nconv.d.v\ncall.i {s:down} 1\nret.v");
    AddScript("deep1", "push.d 3000\nconv.d.v\ncall.i 100001 1\nret.v");
    Load();
    for (int32_t form : {0, 1}) {
        SCOPED_TRACE(thisForms[form]);
        Serve(Method(form));
        g_stacks.clear();
        EXPECT_EQ(Run(2 + form).val, 2.0);
        ASSERT_EQ(g_stacks.size(), 1u);
        const std::string top = "top" + std::to_string(form);
        EXPECT_EQ(g_stacks[0], "down:-1\ndown:-1\ndown:-1\n" + top + ":-1\n");
        // Far past what one stack block holds: the calls that find no room grow it and go on.
        EXPECT_EQ(Run(4 + form).val, 3000.0);
    }
}

}  // namespace
}  // namespace vmtest

namespace vmtest {
namespace {

// A built-in called from the loop may move or change any member: what the loop had found before
// the call is found again after it, in the caller and in a frame that the loop entered.
TEST_F(VMFastCallsTest, MembersThatABuiltinMovesAreReadAfresh) {
    // Reads self.x, has the built-in set it to 5 (moving it), reads it again: 10 * before + after.
    const char* reader = R"(
        push.v self #{X}
        popz.v
        push.d 5
        conv.d.v
        call.i {GROW} 1
        popz.v
        push.v self #{X}
        push.d 10
        conv.d.v
        mul.v.v
        push.v self #{X}
        add.v.v
        ret.v)";
    const int direct = AddScript("grow_reader", reader);
    const int outer = AddScript("grow_outer", "call.i {s:grow_reader} 0\nret.v");
    Load();
    for (const int script : {direct, outer}) {
        CManagedObject* self = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        SetReal(*self->FindOrAddSlot(Id("X")), 1);
        RValue result = Run(script, self);
        EXPECT_EQ(Num(result), 55.0) << Script_Get(script)->name;
        RValue_Free(&result);
    }
}

}  // namespace
}  // namespace vmtest
