// Method calls in the interpreter's loop: a member of self updated by the frame's argument in
// one step, and the caller's locals as they are after a method call that the loop made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VMFailureHook.h"
#include "VMScriptFixture.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Interpreter/VMBuffer.h"

namespace vmtest {
namespace {

using mbtest::g_failedAt;

// pick_method(i): the method value the test put in g_methods[i].
RValue g_methods[2];
void PickMethod(RValue& r, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_Copy(&r, &g_methods[static_cast<int32_t>(args[0].val) & 1]);
}
// pick_handler(i): the method value the test put in g_handlers[i % count].
constexpr int32_t kHandlerCount = 20;
RValue g_handlers[kHandlerCount];
void PickHandler(RValue& r, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_Copy(&r, &g_handlers[static_cast<int32_t>(args[0].val) % kHandlerCount]);
}
// rebind(): the method in g_methods[0] runs script 1 from now on, as a method made anew at the
// address of one that was freed would.
void Rebind(RValue& r, CInstance*, CInstance*, int32_t, RValue*) {
    static_cast<CMethodObject*>(g_methods[0].obj)->function = Script_Get(1);
    RValue_SetUndefined(&r);
}

class VMFastMethodCallTest : public ScriptGame {
protected:
    void SetUp() override {
        ScriptGame::SetUp();
        VM_InitHandlers();
        mbtest::InstallFailureHook();
        for (const char* name : {"N", "Y", "Z", "X", "T", "I", "M"})
            ids.emplace_back(name, Variable_GetOrAddSlot((std::string("fast_method_") + name).c_str()));
    }
    void TearDown() override {
        mbtest::RemoveFailureHook();
        RValue_Free(&g_seen.method);
        ScriptGame::TearDown();
    }

    int32_t Id(const std::string& name) const {
        for (const auto& [key, id] : ids)
            if (key == name) return id;
        ADD_FAILURE() << name;
        return -1;
    }
    // Serves a method of script i bound to self for the METHOD built-in.
    void Serve(int32_t script, CManagedObject* self) {
        RValue_Free(&g_seen.method);
        auto* method = new CMethodObject();
        method->function = Script_Get(script);
        method->boundSelf.obj = self;
        method->boundSelf.kind = VALUE_OBJECT;
        g_seen.method.obj = method;
        g_seen.method.flags = 0;
        g_seen.method.kind = VALUE_OBJECT;
    }
    RValue* Member(CManagedObject* object, const char* name) { return object->FindOrAddSlot(Id(name)); }
};

// self.n = self.n <op> argument, and the same into another member or one not there yet: every
// operator, over every kind of argument and member, gives what the single instructions give
// (a branch to the argument's push keeps them single), and an error is raised by the same
// instruction.
TEST_F(VMFastMethodCallTest, SelfMemberUpdatedByTheArgument) {
    const char* operators[] = {"add", "sub", "mul"};
    const char* targets[] = {"N", "Y", "Z"};
    std::vector<std::string> callees;
    for (const char* o : operators)
        for (const char* target : targets)
            for (const bool split : {false, true}) {
                std::string source = "push.v self #{N}\n";
                if (split) source += "b next\nnext:\n";
                source += std::string("push.v arg #0\n") + o + ".v.v\npop.v.v self #{" + target +
                          "}\npush.v self #{" + target + "}\nret.v";
                callees.push_back(source);
            }
    for (size_t i = 0; i < callees.size(); ++i) AddScript("update" + std::to_string(i), callees[i], 1);
    // The callers: the argument, "this" as a number, the method from a local, called.
    // (No string argument: a run that an error ends leaves one unreleased, fused or not.)
    const char* arguments[] = {"push.d 2.5\nconv.d.v", "push.i 3\nconv.i.v", ""};
    const int32_t firstCaller = static_cast<int32_t>(callees.size());
    for (const char* argument : arguments) {
        const bool none = *argument == '\0';
        AddScript("caller" + std::to_string(&argument - arguments),
                  std::string("call.i {METHOD} 0\npop.v.v local #{M}\n") + argument + "\npush.i -1\nconv.i.v\n" +
                      "push.l.v #{M}\ncall.v " + (none ? "0" : "1") + "\nret.v");
    }
    Load();

    struct Shape {
        const char* name;
        void (*make)(RValue* n);
    } const shapes[] = {
        {"real", [](RValue* n) { SetReal(*n, 1.25); }},
        {"int32", [](RValue* n) {
             n->v32 = 4;
             n->flags = 0;
             n->kind = VALUE_INT32;
         }},
        {"string", [](RValue* n) {
             n->str = RefString_Create("s");
             n->flags = 0;
             n->kind = VALUE_STRING;
         }},
        {"unset", [](RValue* n) { RValue_SetUnset(n); }},
    };
    struct Outcome {
        std::string result, error, n, y, z;
        int32_t failedAt;
    };
    for (size_t callee = 0; callee < callees.size(); callee += 2)
        for (size_t a = 0; a < std::size(arguments); ++a)
            for (const Shape& shape : shapes) {
                SCOPED_TRACE(callees[callee] + "\nargument: " + arguments[a] + "\nself.n: " + shape.name);
                Outcome outcomes[2];
                for (int split = 0; split < 2; ++split) {
                    CManagedObject* self = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
                    shape.make(Member(self, "N"));
                    SetReal(*Member(self, "Y"), -7);
                    Serve(static_cast<int32_t>(callee) + split, self);
                    g_failedAt = -1;
                    Outcome& out = outcomes[split];
                    try {
                        RValue r = Run(firstCaller + static_cast<int32_t>(a));
                        out.result = Describe(r);
                        RValue_Free(&r);
                    } catch (const XQQELException& e) {
                        const char* text = XQQELException_GetLongMessage(&e.Value());
                        out.error = text != nullptr ? text : "<no text>";
                        // The two callees differ in name only.
                        const std::string name = "update" + std::to_string(callee + split);
                        for (size_t at; (at = out.error.find(name)) != std::string::npos;)
                            out.error.replace(at, name.size(), "update");
                    }
                    // The split callee's instructions after its branch lie 4 bytes further on.
                    out.failedAt = split && g_failedAt > 8 ? g_failedAt - 4 : g_failedAt;
                    const RValue* z = self->properties != nullptr ? self->properties->Find(Id("Z")) : nullptr;
                    out.n = Describe(*Member(self, "N"));
                    out.y = Describe(*Member(self, "Y"));
                    out.z = z != nullptr ? Describe(*z) : "absent";
                    // The struct outlives the test; the strings it holds must not.
                    for (const char* m : {"N", "Y", "Z"}) {
                        RValue* cell = Member(self, m);
                        RValue_Free(cell);
                        RValue_SetUndefined(cell);
                    }
                }
                EXPECT_EQ(outcomes[0].result, outcomes[1].result);
                EXPECT_EQ(outcomes[0].error, outcomes[1].error);
                EXPECT_EQ(outcomes[0].failedAt, outcomes[1].failedAt);
                EXPECT_EQ(outcomes[0].n, outcomes[1].n);
                EXPECT_EQ(outcomes[0].y, outcomes[1].y);
                EXPECT_EQ(outcomes[0].z, outcomes[1].z);
                if (a == 0 && &shape == shapes) {
                    EXPECT_EQ(outcomes[0].error, "");
                }
            }

    // Spot checks of the arithmetic itself, in the one-step form.
    CManagedObject* self = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    SetReal(*Member(self, "N"), 1.25);
    Serve(2, self);  // add into Y
    EXPECT_EQ(Describe(Run(firstCaller)), "real 3.75");
    EXPECT_EQ(Describe(*Member(self, "N")), "real 1.25");
    Serve(12, self);  // mul into N
    EXPECT_EQ(Describe(Run(firstCaller)), "real 3.125");
}

// A loop calls a method from a local, with its own locals on either side of the call. The
// callee's locals share the caller's names (slots): the callee must see only its own, and the
// caller only its own after every return, whether the callee ran wholly in the loop, called a
// built-in on the way, has no locals at all, or has none but calls a script that has.
TEST_F(VMFastMethodCallTest, CallersKeepTheirOwnLocalsAcrossMethodCalls) {
    // x = 10; total = 0; repeat i in 0..3: total = total + m(i) + x; return total * 1000 + i
    const std::string caller = R"(
        push.d 10
        pop.v.d local #{X}
        push.d 0
        pop.v.d local #{T}
        push.d 0
        pop.v.d local #{I}
        call.i {METHOD} 0
        pop.v.v local #{M}
    loop:
        push.l.v #{I}
        push.d 4
        set.d.v lt
        bf done
        push.l.v #{T}
        push.l.v #{I}
        push.i -1
        conv.i.v
        push.l.v #{M}
        call.v 1
        add.v.v
        push.l.v #{X}
        add.v.v
        pop.v.v local #{T}
        push.l.v #{I}
        push.d 1
        add.d.v
        pop.v.v local #{I}
        b loop
    done:
        push.l.v #{T}
        push.d 1000
        mul.d.v
        push.l.v #{I}
        add.v.v
        ret.v
    )";
    // x = k * 100; i = 7; total = -1; (a built-in's call); self.n = self.n + k; return x + self.n
    const std::string withLocals = R"(
        push.v arg #0
        push.d 100
        mul.d.v
        pop.v.v local #{X}
        push.d 7
        pop.v.d local #{I}
        push.d -1
        pop.v.d local #{T}
        BUILTIN
        push.v self #{N}
        push.v arg #0
        add.v.v
        pop.v.v self #{N}
        push.l.v #{X}
        push.v self #{N}
        add.v.v
        ret.v
    )";
    std::string inLoop = withLocals, withBuiltin = withLocals;
    inLoop.replace(inLoop.find("BUILTIN"), 7, "");
    withBuiltin.replace(withBuiltin.find("BUILTIN"), 7, "call.i {DIGITS} 0\npopz.v");
    AddScript("inLoop", inLoop, 1);
    AddScript("withBuiltin", withBuiltin, 1);
    AddScript("noLocals", "push.v self #{N}\npush.v arg #0\nadd.v.v\npop.v.v self #{N}\npush.v arg #0\npush.d 100\n"
                          "mul.d.v\npush.v self #{N}\nadd.v.v\nret.v",
              1, static_cast<uint16_t>(CODE_FLAG_NO_LOCALS));
    // No locals of its own, but it calls a script that has them.
    AddScript("throughScript", "push.v arg #0\ncall.i {s:inLoop} 1\nret.v", 1,
              static_cast<uint16_t>(CODE_FLAG_NO_LOCALS));
    AddScript("caller", caller);
    Load();
    // m(i) gives 100 i + (0 + 1 + ... + i): 0, 101, 203, 306; with x = 10 each time the total is 650.
    for (int32_t callee : {0, 1, 2, 3}) {
        SCOPED_TRACE(callee);
        CManagedObject* self = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        SetReal(*Member(self, "N"), 0);
        Serve(callee, self);
        EXPECT_EQ(Describe(Run(4)), "real 650004");
        EXPECT_EQ(Describe(*Member(self, "N")), "real 6");
    }
}

// Members of self read and updated on both sides of method calls, the caller's self and the
// callee's bound self holding members of the same names: each frame reads and writes its own.
TEST_F(VMFastMethodCallTest, EachFrameUsesTheMembersOfItsOwnSelf) {
    // total = 0; repeat i in 0..2: total = self.n + m(i) + self.n + total; self.n = self.n + self.y
    AddScript("callee", "push.v self #{N}\npush.v arg #0\nadd.v.v\npop.v.v self #{N}\npush.v self #{N}\nret.v", 1,
              static_cast<uint16_t>(CODE_FLAG_NO_LOCALS));
    AddScript("caller", R"(
        push.d 0
        pop.v.d local #{T}
        push.d 0
        pop.v.d local #{I}
        call.i {METHOD} 0
        pop.v.v local #{M}
    loop:
        push.l.v #{I}
        push.d 3
        set.d.v lt
        bf done
        push.v self #{N}
        push.l.v #{I}
        push.i -1
        conv.i.v
        push.l.v #{M}
        call.v 1
        add.v.v
        push.v self #{N}
        add.v.v
        push.l.v #{T}
        add.v.v
        pop.v.v local #{T}
        push.v self #{N}
        push.v self #{Y}
        add.v.v
        pop.v.v self #{N}
        push.l.v #{I}
        push.d 1
        add.d.v
        pop.v.v local #{I}
        b loop
    done:
        push.l.v #{T}
        ret.v
    )");
    Load();
    CManagedObject* mine = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    SetReal(*Member(mine, "N"), 1000);
    SetReal(*Member(mine, "Y"), 5);
    CManagedObject* bound = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    SetReal(*Member(bound, "N"), 0);
    Serve(0, bound);
    // 2 (1000 + 1005 + 1010) for the caller's reads, 0 + 1 + 3 for the callee's results.
    EXPECT_EQ(Describe(Run(1, mine)), "real 6034");
    EXPECT_EQ(Describe(*Member(mine, "N")), "real 1015");
    EXPECT_EQ(Describe(*Member(bound, "N")), "real 3");
}

// Two method values called in turn from locals, and one of them with fewer arguments than it
// declares: every call runs the callee of its own value, with its own arguments.
TEST_F(VMFastMethodCallTest, EachCallRunsItsOwnMethod) {
    ids.emplace_back("PICK_METHOD", Builtin("fast_method_pick", PickMethod, 1));
    AddScript("tens", "push.v arg #0\npush.d 10\nmul.d.v\nret.v", 1, static_cast<uint16_t>(CODE_FLAG_NO_LOCALS));
    AddScript("digits", "call.i {DIGITS} 0\nret.v", 1, static_cast<uint16_t>(CODE_FLAG_NO_LOCALS));
    // total = 0; repeat 3: total = total + tens(1) + digits(7) + digits() * 100 + tens(2)
    AddScript("caller", R"(
        push.d 0
        pop.v.d local #{T}
        push.d 0
        pop.v.d local #{I}
        push.d 0
        conv.d.v
        call.i {PICK_METHOD} 1
        pop.v.v local #{M}
        push.d 1
        conv.d.v
        call.i {PICK_METHOD} 1
        pop.v.v local #{Y}
    loop:
        push.l.v #{I}
        push.d 3
        set.d.v lt
        bf done
        push.l.v #{T}
        push.d 1
        conv.d.v
        push.i -1
        conv.i.v
        push.l.v #{M}
        call.v 1
        add.v.v
        push.d 7
        conv.d.v
        push.i -1
        conv.i.v
        push.l.v #{Y}
        call.v 1
        add.v.v
        push.i -1
        conv.i.v
        push.l.v #{Y}
        call.v 0
        push.d 100
        mul.d.v
        add.v.v
        push.d 2
        conv.d.v
        push.i -1
        conv.i.v
        push.l.v #{M}
        call.v 1
        add.v.v
        pop.v.v local #{T}
        push.l.v #{I}
        push.d 1
        add.d.v
        pop.v.v local #{I}
        b loop
    done:
        push.l.v #{T}
        ret.v
    )");
    Load();
    CManagedObject* self = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    for (int32_t script : {0, 1}) {
        Serve(script, self);
        RValue_Copy(&g_methods[script], &g_seen.method);
    }
    EXPECT_EQ(Describe(Run(2)), "real 111");
    for (RValue& method : g_methods) RValue_Free(&method);
}

// More handlers than the loop remembers, each a method of one script bound to a struct of its
// own, called in turn round after round: every call runs with its own bound self.
TEST_F(VMFastMethodCallTest, AListOfHandlersEachRunsWithItsOwnSelf) {
    ids.emplace_back("PICK_HANDLER", Builtin("fast_method_pick_handler", PickHandler, 1));
    // self.n = self.n + argument; return self.n
    AddScript("handler", "push.v self #{N}\npush.v arg #0\nadd.v.v\npop.v.v self #{N}\npush.v self #{N}\nret.v", 1,
              static_cast<uint16_t>(CODE_FLAG_NO_LOCALS));
    // total = 0; for i in 0 .. 3 * count - 1: total = total + pick_handler(i)(i % count + 1)
    AddScript("caller", R"(
        push.d 0
        pop.v.d local #{T}
        push.d 0
        pop.v.d local #{I}
    loop:
        push.l.v #{I}
        push.d 60
        set.d.v lt
        bf done
        push.l.v #{T}
        push.l.v #{I}
        push.d 20
        mod.d.v
        push.d 1
        add.d.v
        push.i -1
        conv.i.v
        push.l.v #{I}
        call.i {PICK_HANDLER} 1
        call.v 1
        add.v.v
        pop.v.v local #{T}
        push.l.v #{I}
        push.d 1
        add.d.v
        pop.v.v local #{I}
        b loop
    done:
        push.l.v #{T}
        ret.v
    )");
    Load();
    std::vector<CManagedObject*> selves;
    for (RValue& handler : g_handlers) {
        CManagedObject* self = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        SetReal(*Member(self, "N"), 0);
        selves.push_back(self);
        Serve(0, self);
        RValue_Copy(&handler, &g_seen.method);
    }
    // Handler k returns (k + 1), 2 (k + 1), 3 (k + 1) in the three rounds: 6 * (1 + ... + 20).
    EXPECT_EQ(Describe(Run(1)), "real 1260");
    for (int32_t k = 0; k < kHandlerCount; ++k)
        EXPECT_EQ(Describe(*Member(selves[static_cast<size_t>(k)], "N")), "real " + std::to_string(3 * (k + 1))) << k;
    for (RValue& handler : g_handlers) RValue_Free(&handler);
}

// A method value whose object runs other code after a built-in's call (as one made at the
// address of a freed one does): the calls after it run the new code, not what the loop found
// for the object before.
TEST_F(VMFastMethodCallTest, AMethodChangedByABuiltinRunsItsNewCode) {
    ids.emplace_back("PICK_METHOD", Builtin("fast_method_pick", PickMethod, 1));
    ids.emplace_back("REBIND", Builtin("fast_method_rebind", Rebind, 0));
    AddScript("tens", "push.v arg #0\npush.d 10\nmul.d.v\nret.v", 1, static_cast<uint16_t>(CODE_FLAG_NO_LOCALS));
    AddScript("hundreds", "push.v arg #0\npush.d 100\nmul.d.v\nret.v", 1, static_cast<uint16_t>(CODE_FLAG_NO_LOCALS));
    // total = 0; m = pick_method(0); for i in 0 .. 3: { total = total + m(1); if i == 1: rebind() }
    AddScript("caller", R"(
        push.d 0
        pop.v.d local #{T}
        push.d 0
        pop.v.d local #{I}
        push.d 0
        conv.d.v
        call.i {PICK_METHOD} 1
        pop.v.v local #{M}
    loop:
        push.l.v #{I}
        push.d 4
        set.d.v lt
        bf done
        push.l.v #{T}
        push.d 1
        conv.d.v
        push.i -1
        conv.i.v
        push.l.v #{M}
        call.v 1
        add.v.v
        pop.v.v local #{T}
        push.l.v #{I}
        push.d 1
        set.d.v eq
        bf next
        call.i {REBIND} 0
        popz.v
    next:
        push.l.v #{I}
        push.d 1
        add.d.v
        pop.v.v local #{I}
        b loop
    done:
        push.l.v #{T}
        ret.v
    )");
    Load();
    CManagedObject* self = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    Serve(0, self);
    RValue_Copy(&g_methods[0], &g_seen.method);
    EXPECT_EQ(Describe(Run(2)), "real 220");
    RValue_Free(&g_methods[0]);
}

}  // namespace
}  // namespace vmtest
