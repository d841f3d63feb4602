#include <gtest/gtest.h>

#include <string>

#include "VMScriptFixture.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Interpreter/VM_Call.h"

namespace vmtest {
namespace {

using VMCallTest = ScriptGame;

TEST_F(VMCallTest, BuiltinCallsReplaceTheirArgumentsByTheResult) {
    struct Case {
        const char* source;
        double result;
        int32_t argcSeen;
    } cases[] = {
        {"push.d 1\nconv.d.v\npush.d 2\nconv.d.v\npush.d 3\nconv.d.v\ncall.i {SUM} 3\nret.v", 6, 3},
        // Fewer arguments than registered: the rest arrive undefined, nothing is read past them.
        {"push.d 4\nconv.d.v\ncall.i {SUM} 1\nret.v", 4, 3},
        {"call.i {SUM} 0\nret.v", 0, 3},
        // The value below the arguments is untouched: exactly one value replaces them.
        {"push.d 10\nconv.d.v\npush.d 1\nconv.d.v\ncall.i {SUM} 1\npopz.v\nret.v", 10, 3},
        // The same through the generic handler: the id comes from the stack.
        {"push.d 5\nconv.d.v\npush.d {SUM}\nconv.d.v\ncall.i 499999 2\nret.v", 5, 3},
    };
    for (const Case& c : cases) AddScript(std::string("s") + std::to_string(&c - cases), c.source);
    Load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        g_seen.argc = -1;
        RValue r = Run(static_cast<int32_t>(&c - cases));
        EXPECT_EQ(r.kind, static_cast<uint32_t>(VALUE_REAL));
        EXPECT_EQ(r.val, c.result);
        EXPECT_EQ(g_seen.argc, c.argcSeen);
    }
    EXPECT_EQ(g_seen.kinds, (std::vector<uint32_t>{VALUE_REAL, VALUE_UNDEFINED, VALUE_UNDEFINED}));
}

TEST_F(VMCallTest, ScriptsNestRecurseAndPadTheirArguments) {
    // count(n) = count(n - 1) + 1 through callv of the function id that pick chooses: the script
    // itself, or at the bottom a built-in.
    AddScript("count", R"(
        push.d 0
        conv.d.v
        call.i {ARG} 1
        call.i {DEC} 1
        push.d -1
        conv.d.v
        push.d 0
        conv.d.v
        call.i {ARG} 1
        call.i {PICK} 1
        call.v 1
        call.i {INC} 1
        ret.v
    )", 1);
    AddScript("padded", "call.i {ARGC} 0\nret.v", 3);
    AddScript("caller", "push.d 77\nconv.d.v\npush.d 1\nconv.d.v\ncall.i {s:padded} 1\nret.v");
    AddScript("below", "push.d 77\nconv.d.v\npush.d 1\nconv.d.v\ncall.i {s:padded} 1\npopz.v\nret.v");
    AddScript("exiter", "push.d 5\nconv.d.v\nexit.i", 1);
    AddScript("exit", "push.d 1\nconv.d.v\ncall.i {s:exiter} 1\nret.v");
    AddScript("missing", "call.i 100050 0\nret.v");
    AddScript("top", "push.d 30\nconv.d.v\ncall.i {s:count} 1\nret.v");
    Load();
    EXPECT_EQ(Run(7).val, 30.0);
    EXPECT_EQ(Run(2).val, 3.0);   // declared 3, called with 1
    EXPECT_EQ(Run(3).val, 77.0);  // the result replaced the one argument, nothing more
    EXPECT_EQ(Run(5).kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    const std::string missing = RunError(6);
    EXPECT_NE(missing.find("call to non-existent script"), std::string::npos) << missing;
}

TEST_F(VMCallTest, MethodValuesBindSelfAndArguments) {
    AddScript("m", "call.i {SELF} 0\npopz.v\ncall.i {DIGITS} 0\nret.v");
    AddScript("callm", "push.d 3\nconv.d.v\npush.d -1\nconv.d.v\ncall.i {METHOD} 0\ncall.v 1\nret.v");
    AddScript("argc", "call.i {ARGC} 0\nret.v");
    AddScript("calla", "push.d 3\nconv.d.v\npush.d -1\nconv.d.v\ncall.i {METHOD} 0\ncall.v 1\nret.v");
    Load();
    CManagedObject* bound = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    CMethodObject* method = BoundScriptMethod(0, bound);
    CManagedObject* args = AllocManagedObject(2, VALUE_UNDEFINED, OBJECT_KIND_STRUCT);
    if (args->slots == nullptr) args->AllocSlots(2);
    SetReal(args->slots[0], 1);
    SetReal(args->slots[1], 2);
    CManagedObject* holder = AllocManagedObject(2, VALUE_UNDEFINED, OBJECT_KIND_STRUCT);
    if (holder->slots == nullptr) holder->AllocSlots(2);
    holder->slots[1].obj = args;
    holder->slots[1].kind = VALUE_OBJECT;
    RValue* member = method->FindOrAddSlot(Variable_GetOrAddSlot("[[BoundArgs]]"));
    member->obj = holder;
    member->kind = VALUE_OBJECT;
    g_seen.method.obj = method;
    g_seen.method.kind = VALUE_OBJECT;
    EXPECT_EQ(Run(1).val, 123.0);  // bound 1, 2 in front of the passed 3
    ASSERT_EQ(g_seen.selves.size(), 1u);
    EXPECT_EQ(g_seen.selves[0], bound);

    // An unbound method whose length is 3 called with one argument.
    auto* plain = new CMethodObject();
    plain->function = Script_Get(2);
    SetReal(*plain->FindOrAddSlot(Variable_GetOrAddSlot("length")), 3);
    g_seen.method.obj = plain;
    EXPECT_EQ(Run(3).val, 3.0);

    // From native code, with the arguments left to the caller.
    RValue three;
    SetReal(three, 3);
    RValue* argv[] = {&three};
    RValue result;
    RValue_SetUndefined(&result);
    g_seen.method.obj = method;
    VM_CallMethod(nullptr, nullptr, &result, 1, &g_seen.method, argv);
    EXPECT_EQ(result.val, 123.0);
    EXPECT_EQ(three.val, 3.0);
}

TEST_F(VMCallTest, MethodCallsSwitchSelfBothWaysAndPadOnlyWhatTheyDeclare) {
    // m records its self and returns its arguments as digits; the caller records its own self
    // after the call. "this" is a string, which the call drops.
    AddScript("m", "call.i {SELF} 0\npopz.v\ncall.i {DIGITS} 0\nret.v", 2);
    AddScript("callm", "push.d 2\nconv.d.v\npush.d 1\nconv.d.v\npush.s \"this\"\nconv.s.v\ncall.i {METHOD} 0\n"
                       "call.v 2\ncall.i {SELF} 0\npopz.v\nret.v");
    Load();
    CManagedObject* bound = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    CManagedObject* caller = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    // No own members; then a declared length the call covers; then one it does not.
    for (double length : {-1.0, 2.0, 3.0}) {
        SCOPED_TRACE(length);
        CMethodObject* method = BoundScriptMethod(0, bound);
        if (length >= 0) SetReal(*method->FindOrAddSlot(Variable_GetOrAddSlot("length")), length);
        ServeMethod(method);
        g_seen.selves.clear();
        RValue r = Run(1, caller);
        EXPECT_EQ(r.val, length > 2 ? 120.0 : 12.0);  // a third, undefined argument reads as 0
        EXPECT_EQ(g_seen.selves, (std::vector<CManagedObject*>{bound, caller}));
    }
}

// The caller's self, other and Locals struct come back whichever way its callee leaves: a
// method value's frame runs with another self and a Locals struct of its own holding a local of
// the caller's name; the last callee changes self and other in a "with" and returns from inside it.
TEST_F(VMCallTest, TheCallersStateComesBackOnEveryWayOut) {
    ids.emplace_back("X", Variable_GetOrAddSlot("frame_state_x"));
    const std::string own = "push.d 1\npop.v.d local #{X}\n";
    const struct {
        const char* name;
        std::string body;
    } callees[] = {
        {"loop", own + "push.l.v #{X}\nret.v"},                               // the loop's return
        {"leftover", own + "push.d 5\nconv.d.v\npush.l.v #{X}\nret.v"},       // the handler's ret.v
        {"end", own},                                                        // off the end
        {"with", own + "call.i {SELF} 0\npushenv pop struct\nbody:\npush.l.v #{X}\nret.v\n"
                       "pop:\npopenv body\npush.d 0\nconv.d.v\nret.v"},      // from inside a "with"
    };
    for (const auto& c : callees) AddScript(c.name, c.body, 0);
    AddScript("caller", "push.d 42\npop.v.d local #{X}\npush.i -1\nconv.i.v\ncall.i {METHOD} 0\ncall.v 0\npopz.v\n"
                        "call.i {SELF} 0\npopz.v\npush.l.v #{X}\nret.v");
    Load();
    CManagedObject* bound = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    CManagedObject* caller = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    for (int32_t i = 0; i < static_cast<int32_t>(std::size(callees)); ++i) {
        SCOPED_TRACE(callees[i].name);
        ServeMethod(BoundScriptMethod(i, bound));
        // Twice: the first call of a script is the handler's, the next one the loop's.
        for (int round = 0; round < 2; ++round) {
            g_seen.selves.clear();
            g_seen.others.clear();
            EXPECT_EQ(Describe(Run(static_cast<int32_t>(std::size(callees)), caller)), "real 42");
            ASSERT_FALSE(g_seen.selves.empty());
            EXPECT_EQ(g_seen.selves.back(), caller);
            EXPECT_EQ(g_seen.others.back(), caller);
        }
    }
}

// owner(): the array owner that the calling code runs with, recorded and returned.
std::vector<int64_t> g_owners;
void Owner(RValue& r, CInstance*, CInstance*, int32_t, RValue*) {
    g_owners.push_back(g_CurrentArrayOwner);
    SetReal(r, static_cast<double>(g_owners.size()));
}

TEST_F(VMCallTest, CallsAndReturnsSetTheArrayOwnerOfTheSelfThatRunsOn) {
    // A script's first call goes through the handler, the later ones through the loop's own
    // frame entry and exit; a setowner on either side must not outlive the call or the return.
    ids.emplace_back("OWNER", Builtin("test_owner", Owner, 0));
    AddScript("owner", "call.i {OWNER} 0\nret.v");
    AddScript("sets9", "push.i 9\nsetowner\npush.d 0\nconv.d.v\nret.v");
    AddScript("probe",
              "call.i {s:owner} 0\npopz.v\ncall.i {s:sets9} 0\npopz.v\n"
              "call.i {s:owner} 0\npopz.v\n"
              "push.i 7\nsetowner\ncall.i {s:owner} 0\npopz.v\n"
              "call.i {s:sets9} 0\npopz.v\ncall.i {OWNER} 0\nret.v");
    // Through a method value bound to another self, twice, then the caller's own.
    AddScript("callm", "push.s \"this\"\nconv.s.v\ncall.i {METHOD} 0\ncall.v 0\npopz.v\n"
                       "push.s \"this\"\nconv.s.v\ncall.i {METHOD} 0\ncall.v 0\npopz.v\n"
                       "call.i {OWNER} 0\nret.v");
    Load();
    CManagedObject* self = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    CManagedObject* bound = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    const int64_t selfOwner = ArrayOwner_Of(self), boundOwner = ArrayOwner_Of(bound);
    ASSERT_NE(selfOwner, boundOwner);

    g_owners.clear();
    Run(2, self);
    EXPECT_EQ(g_owners, (std::vector<int64_t>{selfOwner, selfOwner, selfOwner, selfOwner}));
    // Without a self the owner is 0, which a setowner must not leave behind either.
    g_owners.clear();
    Run(2);
    EXPECT_EQ(g_owners, (std::vector<int64_t>{0, 0, 0, 0}));

    auto* method = new CMethodObject();
    method->function = Script_Get(0);
    method->boundSelf.obj = bound;
    method->boundSelf.kind = VALUE_OBJECT;
    g_seen.method.obj = method;
    g_seen.method.kind = VALUE_OBJECT;
    g_owners.clear();
    Run(3, self);
    EXPECT_EQ(g_owners, (std::vector<int64_t>{boundOwner, boundOwner, selfOwner}));
}

TEST_F(VMCallTest, CallablesAndInvalidTargets) {
    AddScript("str", "push.d -1\nconv.d.v\npush.s \"f\"\nconv.s.v\ncall.v 0\nret.v");
    AddScript("num", "push.d -1\nconv.d.v\npush.d 99999999\nconv.d.v\ncall.v 0\nret.v");
    AddScript("builtin", "push.d 4\nconv.d.v\npush.d -1\nconv.d.v\npush.d {SUM}\nconv.d.v\ncall.v 1\nret.v");
    w.AddEmptyScript();
    Load();
    EXPECT_NE(RunError(0).find("Invalid callv target #2"), std::string::npos);
    EXPECT_NE(RunError(1).find("attempting to call invalid function with script index"), std::string::npos);
    EXPECT_EQ(Run(2).val, 4.0);

    struct Case {
        RValue value;
        bool callable;
    } cases[] = {
        {{.val = 100000.0, .flags = 0, .kind = VALUE_REAL}, true},
        {{.val = 100003.0, .flags = 0, .kind = VALUE_REAL}, false},  // an empty slot
        {{.val = 100009.0, .flags = 0, .kind = VALUE_REAL}, false},
        {{.val = 0.0, .flags = 0, .kind = VALUE_REAL}, true},
        {{.v64 = RValue_MakeRefPayload(REFTYPE_ASSET_BASE + 5, 100001), .flags = 0, .kind = VALUE_REF}, true},
        {{.v64 = RValue_MakeRefPayload(REFTYPE_ASSET_BASE + 4, 100001), .flags = 0, .kind = VALUE_REF}, false},
        {{.v64 = 0, .flags = 0, .kind = VALUE_UNDEFINED}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(VM_IsCallable(&c.value), c.callable) << (&c - cases);
}

}  // namespace
}  // namespace vmtest
