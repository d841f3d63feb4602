// Method objects called from native code and accessor members whose functions are scripts: the
// self a call runs with, arguments padded to the declared length, the "Locals" struct freed or
// kept, the context-stack owner of native entries, and the exception result.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "VMScriptFixture.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Function/Function_Method.h"
#include "Files/Variable/Interpreter/Variable_Access.h"
#include "support/ValueMakers.h"

namespace {

using namespace mbtest;

std::vector<RValue> g_marks;
CManagedObject* g_seenLocals = nullptr;
CManagedObject* g_seenOwner = nullptr;
int g_methodResult = -1;

void TestMark(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue copy;
    RValue_SetUndefined(&copy);
    if (argc > 0) RValue_Copy(&copy, &args[0]);
    g_marks.push_back(copy);
}
// Notes the Locals struct of the frame that called it.
void TestLocals(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    g_seenLocals = g_pCurrentExec != nullptr ? VM_FrameLocals(g_pCurrentExec) : nullptr;
}
// Calls the method in g_seen.method from native code and records Method_Call's answer.
void TestCallMethod(RValue& result, CInstance* self, CInstance* other, int32_t, RValue*) {
    g_methodResult = Method_Call(reinterpret_cast<CManagedObject*>(self), reinterpret_cast<CManagedObject*>(other),
                                 &result, static_cast<CMethodObject*>(vmtest::g_seen.method.obj), 0, nullptr);
}
void NativeOwner(RValue&, CInstance*, CInstance*, int32_t, RValue*) { g_seenOwner = ContextStack_Top(); }
void PointerOwner(CManagedObject*, CManagedObject*, RValue* result, int argc, RValue** args) {
    g_seenOwner = ContextStack_Top();
    if (argc > 1) RValue_Copy(result, args[1]);
}

// Built-ins that answer which of them ran, noting the self they ran with.
void AnswerOne(RValue& result, CInstance* self, CInstance*, int32_t, RValue*) {
    g_seenOwner = reinterpret_cast<CManagedObject*>(self);
    result = Real(1);
}
void AnswerTwo(RValue& result, CInstance* self, CInstance*, int32_t, RValue*) {
    g_seenOwner = reinterpret_cast<CManagedObject*>(self);
    result = Real(2);
}

class MethodTest : public vmtest::ScriptGame {
protected:
    void SetUp() override {
        ScriptGame::SetUp();
        int32_t index = -1;
        if (!Function_Find("@@try_hook@@", &index)) JS_RegisterFunctions();
        ids.emplace_back("MARK", vmtest::Builtin("method_test_mark", TestMark, 1));
        ids.emplace_back("LOCALS", vmtest::Builtin("method_test_locals", TestLocals, 0));
        ids.emplace_back("T", Variable_GetOrAddSlot("method_test_t"));
        ids.emplace_back("CALLM", vmtest::Builtin("method_test_callmethod", TestCallMethod, 0));
        for (const char* name : {"@@try_hook@@", "@@try_unhook@@", "@@throw@@", "@@finish_catch@@"}) {
            Function_Find(name, &index);
            ids.emplace_back(name, index);
        }
        g_seenLocals = g_seenOwner = nullptr;
        g_methodResult = -1;
    }
    void TearDown() override {
        for (RValue& v : g_marks) RValue_Free(&v);
        g_marks.clear();
        RValue_Free(&vmtest::g_seen.method);
        Exception_Reset();
        ScriptGame::TearDown();
    }
    // A method for script index i, unbound, with an optional declared length.
    static CMethodObject* ScriptMethod(int32_t script, double length = -1) {
        auto* method = new CMethodObject();
        method->function = Script_Get(script);
        if (length >= 0) Struct_SetReal(method, "length", length);
        return method;
    }
    static CManagedObject* NewObject() {
        RValue v;
        JS_NewObject(&v);
        return v.obj;
    }
};

TEST_F(MethodTest, MissingDeclaredArgumentsArriveAsUndefined) {
    // Returns the argument count it saw; marks argument 1 and 2.
    const int32_t script = AddScript("args", "push.d 1\nconv.d.v\ncall.i {ARG} 1\ncall.i {MARK} 1\npopz.v\n"
                                             "push.d 2\nconv.d.v\ncall.i {ARG} 1\ncall.i {MARK} 1\npopz.v\n"
                                             "call.i {ARGC} 0\nret.v\n");
    Load();
    struct Case {
        double length;
        int passed;
        double seen;
    } cases[] = {{3, 1, 3}, {3, 3, 3}, {-1, 2, 2}, {1e9, 1, 1}};  // a huge declared length is not padded
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        for (RValue& v : g_marks) RValue_Free(&v);
        g_marks.clear();
        CMethodObject* method = ScriptMethod(script, c.length);
        RValue args[3] = {Real(10), Real(11), Real(12)};
        RValue result;
        RValue_SetUndefined(&result);
        EXPECT_EQ(Method_Call(nullptr, nullptr, &result, method, c.passed, args), 0);
        EXPECT_EQ(result.val, c.seen);
        ASSERT_EQ(g_marks.size(), 2u);
        EXPECT_EQ(g_marks[0].kind, static_cast<uint32_t>(c.passed > 1 ? VALUE_REAL : VALUE_UNDEFINED));
        EXPECT_EQ(g_marks[1].kind, static_cast<uint32_t>(c.passed > 2 ? VALUE_REAL : VALUE_UNDEFINED));
        EXPECT_EQ(args[0].val, 10.0);  // the caller's values came back unharmed
    }
}

TEST_F(MethodTest, BoundSelfWinsOverTheCallersSelf) {
    const int32_t script = AddScript("who", "call.i {SELF} 0\nret.v\n");
    Load();
    CManagedObject* bound = NewObject();
    CManagedObject* caller = NewObject();
    CManagedObject* other = NewObject();
    CMethodObject* method = ScriptMethod(script);
    RValue result;
    RValue_SetUndefined(&result);
    Method_Call(caller, other, &result, method, 0, nullptr);
    EXPECT_EQ(result.obj, caller);
    method->boundSelf.obj = bound;
    method->boundSelf.kind = VALUE_OBJECT;
    Method_Call(caller, other, &result, method, 0, nullptr);
    EXPECT_EQ(result.obj, bound);
    ASSERT_EQ(vmtest::g_seen.others.size(), 2u);
    EXPECT_EQ(vmtest::g_seen.others[1], other);

    // Native entries run with self as the context-stack owner, both forms alike.
    auto* native = new CMethodObject();
    native->SetNative(reinterpret_cast<void*>(NativeOwner));
    native->boundSelf = method->boundSelf;
    Method_Call(caller, other, &result, native, 0, nullptr);
    EXPECT_EQ(g_seenOwner, bound);
    auto* pointers = new CMethodObject();
    pointers->SetNativeArgs(reinterpret_cast<void*>(PointerOwner));
    RValue args[2] = {Real(1), Real(2)};
    Method_Call(caller, other, &result, pointers, 2, args);
    EXPECT_EQ(g_seenOwner, caller);
    EXPECT_EQ(result.val, 2.0);
    // A method with no entry at all does nothing.
    result = Real(5);
    EXPECT_EQ(Method_Call(caller, other, &result, new CMethodObject(), 0, nullptr), 0);
    EXPECT_EQ(result.val, 5.0);
}

// A local of the code's own: code that names none runs without a Locals struct.
const std::string kOwnLocal = "push.d 1\nconv.d.v\npop.v.v local #{T}\n";

// Built-ins wrapped by method(), bound or not, and a script method bound alike: each call runs
// the method's own entry with the self it was bound to (the caller's when unbound), each tells
// its own function index, and wrapped built-ins of one entry share what they call through while
// those of another entry do not.
TEST_F(MethodTest, WrappedBuiltinsAndScriptMethodsRunTheirOwnEntryWithTheirOwnSelf) {
    const int32_t script = AddScript("who", "call.i {SELF} 0\nret.v\n");
    const int32_t one = vmtest::Builtin("method_test_one", AnswerOne, 0);
    const int32_t two = vmtest::Builtin("method_test_two", AnswerTwo, 0);
    Load();
    CManagedObject* target = NewObject();
    CManagedObject* caller = NewObject();
    const auto bind = [](RValue on, int32_t index) {
        RValue args[2] = {on, Real(index)};
        RValue result = Undefined();
        F_Method(result, nullptr, nullptr, 2, args);
        EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_OBJECT));
        EXPECT_EQ(result.obj->kind, OBJECT_KIND_METHOD);
        return static_cast<CMethodObject*>(result.obj);
    };
    CMethodObject* oneBound = bind(ObjectValue(target), one);
    CMethodObject* oneFree = bind(Undefined(), one);
    CMethodObject* twoBound = bind(ObjectValue(target), two);
    CMethodObject* scriptBound = Method_CreateForScript(Script_Get(script), target);
    EXPECT_EQ(oneBound->natives, oneFree->natives);
    EXPECT_NE(oneBound->natives, twoBound->natives);
    EXPECT_EQ(scriptBound->natives, &MethodNatives::kNone);
    const struct Case {
        const char* what;
        CMethodObject* method;
        double answer;  // 0: the script, which answers its self
        CManagedObject* self;
        int32_t index;
    } cases[] = {{"built-in, bound", oneBound, 1, target, one},
                 {"built-in, unbound", oneFree, 1, caller, one},
                 {"another built-in, bound", twoBound, 2, target, two},
                 {"script, bound", scriptBound, 0, target, FUNCTION_INDEX_SCRIPT_BASE + script}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_seenOwner = nullptr;
        RValue result = Undefined();
        EXPECT_EQ(Method_Call(caller, caller, &result, c.method, 0, nullptr), 0);
        if (c.answer != 0) {
            EXPECT_EQ(result.val, c.answer);
            EXPECT_EQ(g_seenOwner, c.self);
        } else {
            ASSERT_EQ(result.kind, static_cast<uint32_t>(VALUE_OBJECT));
            EXPECT_EQ(result.obj, c.self);
        }
        const RValue value = ObjectValue(c.method);
        EXPECT_EQ(Method_GetFunctionIndex(&value), c.index);
        // A wrapped built-in is a function object still: instanceof asks it.
        EXPECT_EQ(c.method->natives->hasInstance, c.answer != 0 ? JS_FunctionHasInstance : nullptr);
    }
}

TEST_F(MethodTest, LocalsGoAtOnceUnlessTheCodeKeepsThem) {
    struct Case {
        uint16_t flags;
        bool kept;
    } cases[] = {{0, false}, {1, true}, {2, true}};
    std::vector<int32_t> scripts;
    for (const Case& c : cases)
        scripts.push_back(AddScript("locals" + std::to_string(c.flags), kOwnLocal + "call.i {LOCALS} 0\npopz.v\nexit.i\n", 0,
                                    c.flags));
    Load();
    for (size_t i = 0; i < scripts.size(); ++i) {
        SCOPED_TRACE(cases[i].flags);
        g_seenLocals = nullptr;
        RValue result;
        RValue_SetUndefined(&result);
        CManagedObject* bound = NewObject();
        CMethodObject* method = ScriptMethod(scripts[i]);
        method->boundValue.obj = bound;
        method->boundValue.kind = VALUE_OBJECT;
        Method_Call(nullptr, nullptr, &result, method, 0, nullptr);
        ASSERT_NE(g_seenLocals, nullptr);
        if (cases[i].kept) {
            EXPECT_GE(g_seenLocals->tableSlot, 0);
            EXPECT_STREQ(g_seenLocals->ClassName(), "Locals");
            EXPECT_EQ(g_seenLocals->prototype, bound);  // the statics link to the bound value
        } else {
            EXPECT_EQ(g_seenLocals->tableSlot, -1);  // freed: out of the object table
        }
    }
}

// The statics link that argument-scope reads follow, as the running frame's Locals struct has it.
CManagedObject* g_seenLink = nullptr;
void TestLink(RValue& r, CInstance*, CInstance*, int32_t, RValue*) {
    const CManagedObject* locals = g_pCurrentExec != nullptr ? VM_FrameLocals(g_pCurrentExec) : nullptr;
    g_seenLink = locals != nullptr ? locals->prototype : nullptr;
    RValue_SetUndefined(&r);
}

// call.v of a method value links the callee's new Locals struct to the method's bound value,
// whether the call frees that struct on return or leaves it to the collector, and whether the
// loop enters the callee itself (a bound self) or the call handler does (none).
TEST_F(MethodTest, CalledMethodsLinkTheirLocalsToTheBoundValue) {
    ids.emplace_back("LINK", vmtest::Builtin("method_test_link", TestLink, 0));
    const int32_t freed = AddScript("freed", kOwnLocal + "call.i {LINK} 0\npopz.v\nexit.i\n", 0, 0);
    const int32_t kept = AddScript("kept", kOwnLocal + "call.i {LINK} 0\npopz.v\nexit.i\n", 0, 2);
    const int32_t caller =
        AddScript("caller", "push.d -1\nconv.d.v\ncall.i {METHOD} 0\ncall.v 0\npopz.v\nexit.i\n");
    Load();
    for (const int32_t script : {freed, kept}) {
        for (const bool boundSelf : {true, false}) {
            SCOPED_TRACE(std::to_string(script) + (boundSelf ? " bound self" : " no self"));
            CManagedObject* bound = NewObject();
            CMethodObject* method = ScriptMethod(script);
            method->boundValue.obj = bound;
            method->boundValue.kind = VALUE_OBJECT;
            if (boundSelf) {
                method->boundSelf.obj = NewObject();
                method->boundSelf.kind = VALUE_OBJECT;
            }
            RValue_Free(&vmtest::g_seen.method);
            vmtest::g_seen.method.obj = method;
            vmtest::g_seen.method.flags = 0;
            vmtest::g_seen.method.kind = VALUE_OBJECT;
            g_seenLink = nullptr;
            RValue result = Run(caller);
            RValue_Free(&result);
            EXPECT_EQ(g_seenLink, bound);
        }
    }
}

TEST_F(MethodTest, AThrowInsideTheMethodAnswersTwo) {
    // outer: try { test_callmethod() } catch (e) { mark e }; the method throws "m".
    const int32_t thrower = AddScript("thrower", "push.s \"m\"\nconv.s.v\ncall.i {@@throw@@} 1\npopz.v\nexit.i\n");
    const std::string body = "push.i -1\nconv.i.v\npush.i {catch}\nconv.i.v\ncall.i {@@try_hook@@} 2\npopz.v\n"
                             "call.i {CALLM} 0\npopz.v\ncall.i {@@try_unhook@@} 0\npopz.v\nexit.i\n"
                             "catch:\ncall.i {@@try_unhook@@} 0\npopz.v\ncall.i {MARK} 1\npopz.v\n"
                             "call.i {@@finish_catch@@} 0\npopz.v\nexit.i\n";
    mbtest::AsmStringList strings;
    std::string source = Expand(body);
    const mbtest::AsmProgram first = mbtest::AssembleOrFail(
        std::string(source).replace(source.find("{catch}"), 7, "0"), &strings);
    source.replace(source.find("{catch}"), 7, std::to_string(first.labels.at("catch")));
    const int32_t outer = AddScript("outer", source);
    Load();
    vmtest::g_seen.method.obj = ScriptMethod(thrower);
    vmtest::g_seen.method.kind = VALUE_OBJECT;
    RValue result = Run(outer);
    RValue_Free(&result);
    EXPECT_EQ(g_methodResult, 2);
    ASSERT_EQ(g_marks.size(), 1u);
    EXPECT_STREQ(RValue_GetText(&g_marks[0]), "m");
}

TEST_F(MethodTest, ScriptAccessorsRunForTheObjectAndTheInterpreterHooksReachThem) {
    // The getter answers with its self; the setter marks the value it is given.
    const int32_t getter = AddScript("getter", "call.i {SELF} 0\nret.v\n");
    const int32_t setter = AddScript("setter", "push.d 0\nconv.d.v\ncall.i {ARG} 1\ncall.i {MARK} 1\npopz.v\nexit.i\n");
    Load();
    CManagedObject* object = NewObject();
    CManagedObject* pair = JS_NewAccessorPair();
    RValue* get = pair->FindOrAddSlot(0);
    get->obj = ScriptMethod(getter);
    get->kind = VALUE_ACCESSOR;
    RValue* set = pair->FindOrAddSlot(1);
    set->obj = ScriptMethod(setter);
    set->kind = VALUE_ACCESSOR;
    RValue member;
    member.obj = pair;
    member.flags = JS_ATTR_ALL;
    member.kind = VALUE_OBJECT;
    ASSERT_EQ(JS_DefineProperty(object, "p", &member, false), 1);

    RValue out;
    JS_Get(object, &out, "p");
    EXPECT_EQ(out.obj, object);
    RValue value = Real(6);
    JS_PutProperty(object, &value, "p");
    ASSERT_EQ(g_marks.size(), 1u);
    EXPECT_EQ(g_marks[0].val, 6.0);

    // The interpreter's variable access reaches the same calls through its hooks.
    const VariableRunningCode& running = Variable_GetRunningCode();
    ASSERT_NE(running.callGetter, nullptr);
    RValue_SetUnset(&out);
    EXPECT_EQ(running.callGetter(pair, object, &out), 0);
    EXPECT_EQ(out.obj, object);
    value = Real(7);
    EXPECT_EQ(running.callSetter(pair, object, &value), 0);
    ASSERT_EQ(g_marks.size(), 2u);
    EXPECT_EQ(g_marks[1].val, 7.0);

    // An unset setter slot: nothing is called and the accessor argument becomes undefined.
    CManagedObject* readOnly = JS_NewAccessorPair();
    RValue accessor;
    accessor.obj = readOnly;
    accessor.flags = 0;
    accessor.kind = VALUE_OBJECT;
    JS_CallSetter(object, &value, &accessor);
    EXPECT_EQ(accessor.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_EQ(g_marks.size(), 2u);
}

// The slot of "length" is looked up by name once and kept: a name that comes to name another
// slot must be looked up again, or a stale slot would answer for it.
TEST_F(MethodTest, DeclaredLengthFollowsTheSlotItsNameNames) {
    const int32_t script = AddScript("one", "exit.i\n");
    Load();
    CMethodObject* method = ScriptMethod(script, 2);
    EXPECT_EQ(Method_GetLength(method), 2.0);
    const int32_t old = Variable_GetSlotId("length");
    Variable_RegisterName("length", old + 1000);
    EXPECT_EQ(Method_GetLength(method), -1.0);
    Struct_SetReal(method, "length", 5);
    EXPECT_EQ(Method_GetLength(method), 5.0);
    Variable_RegisterName("length", old);
    EXPECT_EQ(Method_GetLength(method), 2.0);
}

}  // namespace
