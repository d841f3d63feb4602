// Construction with new and static inheritance over assembled constructors, and the internal
// built-ins called as compiled code calls them: typeof, instanceof, delete, literals, accessor
// pairs, the printing and failing functions, and their errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VMScriptFixture.h"
#include "Files/Base/Console.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Function/Function_Method.h"
#include "Files/Code/Values/Code_Globals.h"
#include "support/RaisedError.h"
#include "support/ValueMakers.h"

namespace {

using namespace mbtest;

// Exercises construction and the internal built-ins in two ways: through assembled scripts run by
// the fixture, and by calling a built-in's table entry directly with a hand-made argument array.
// Scripts report back through the MARK built-in, which appends to g_marks, and console output
// gathers in g_log. The fixture gives each test a new global object and forgets the cached
// prototypes before and after it. A test that runs or binds scripts adds them first, a named
// script before the source that names it, then calls Load(), and only then runs them or inspects
// their statics.
std::vector<RValue> g_marks;
std::string g_log;

// Keeps a copy of argument 0, since the caller's argument does not outlast the call, or undefined
// when called with none. The copy is not freed here; TearDown frees every entry.
void TestMark(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue copy;
    RValue_SetUndefined(&copy);
    if (argc > 0) RValue_Copy(&copy, &args[0]);
    g_marks.push_back(copy);
}
// Appends rather than replaces, so output that arrives in several pieces can still be searched as
// one string.
void CaptureLog(const char* line) { g_log += line; }

// Answers a fixed 31, which the accessor test looks for to prove that the getter ran. Elsewhere it
// only serves as some native function to point at.
void NativeAnswer(RValue& result, CInstance*, CInstance*, int32_t, RValue*) { result = Real(31); }

class ConstructTest : public vmtest::ScriptGame {
protected:
    void SetUp() override {
        ScriptGame::SetUp();
        int32_t index = -1;
        // Registers the built-ins only when the lookup fails, so a function table that already
        // holds them is not filled a second time.
        if (!Function_Find("@@NewQELObject@@", &index)) JS_RegisterFunctions();
        // Each entry in ids lets assembled source name a function in braces, such as {MARK} or
        // {@@CopyStatic@@}, instead of by its index.
        ids.emplace_back("MARK", vmtest::Builtin("construct_test_mark", TestMark, 1));
        for (const char* name : {"@@NewQELObject@@", "@@CopyStatic@@"}) {
            Function_Find(name, &index);
            ids.emplace_back(name, index);
        }
        // Prototypes left by an earlier test must go before the global object is made, so that
        // this object and all later ones start from prototypes of this test.
        JS_ForgetPrototypes();
        Method_SetPrototype(nullptr);
        RValue global;
        JS_NewObject(&global);
        GlobalObject = global.obj;
        g_log.clear();
    }
    // Releases the marks while the game still stands, then undoes the global state. The log
    // callback is cleared here too, because a test that stops early may not reach its own reset.
    void TearDown() override {
        for (RValue& v : g_marks) RValue_Free(&v);
        g_marks.clear();
        Console_SetLogCallback(nullptr);
        Exception_Reset();
        GlobalObject = nullptr;
        Method_SetPrototype(nullptr);
        JS_ForgetPrototypes();
        ScriptGame::TearDown();
    }
    // A constructor script: its code index carries the constructor bit.
    int32_t AddConstructor(const std::string& name, const std::string& source) {
        const int code = w.AddCode(name, mbtest::AssembleOrFail(Expand(source), &w.Strings()), 8, 0, 0);
        // The id is worked out before the script is added, so the current script count is the
        // index it is about to get: with two scripts present the new one has index 2 and is named
        // 100002. Adding the script first would make the id one too high.
        ids.emplace_back("s:" + name, 100000 + static_cast<int32_t>(w.scripts.size()));
        return w.AddScript(name, code, true);
    }
    // Calls the built-in as compiled code would: the result starts undefined.
    static RValue Call(const char* name, std::vector<RValue> args, CManagedObject* self = nullptr) {
        int32_t index = -1;
        // A missing name is reported but does not stop the helper, since a fatal assertion cannot
        // be used in a function that returns a value.
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        const BuiltinFunctionEntry* entry = Function_GetEntryPointer(index);
        RValue result;
        RValue_SetUndefined(&result);
        // The same object is passed as self and as other, which is why @@This@@ and @@Other@@ give
        // the same answer in these tests. The array is this helper's own, so a change that a
        // built-in makes to its arguments cannot be seen by the caller.
        entry->implementation(result, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(self),
                              static_cast<int32_t>(args.size()), args.data());
        return result;
    }
    // The member comes back with its attribute flags as well as its value. A name that is not
    // found gives VALUE_UNSET, which the test of a deleted global relies on.
    static RValue Member(CManagedObject* object, const char* name) {
        RValue out;
        JS_GetProperty(object, &out, name);
        return out;
    }
};

TEST_F(ConstructTest, NewBuildsTheStaticsChainOfItsConstructors) {
    // Parent marks its self; Child links its statics to Parent's, then marks self and argument 0.
    const int32_t parent = AddConstructor("qel_Script_Parent", "call.i {SELF} 0\ncall.i {MARK} 1\npopz.v\nexit.i\n");
    // Child's first call passes Parent's id to @@CopyStatic@@, which links the statics. The last
    // part pushes 0 and calls {ARG} to fetch Child's argument 0 for marking.
    const int32_t child = AddConstructor(
        "qel_Script_Child", "push.i {s:qel_Script_Parent}\nconv.i.v\ncall.i {@@CopyStatic@@} 1\npopz.v\n"
                            "call.i {SELF} 0\ncall.i {MARK} 1\npopz.v\n"
                            "push.d 0\nconv.d.v\ncall.i {ARG} 1\ncall.i {MARK} 1\npopz.v\nexit.i\n");
    // Arguments are pushed last first, so the constructor, pushed last, is the built-in's argument
    // 0 and is included in the count. `new Child(5)` therefore passes 2. The Parent built before
    // it is dropped and leaves only its mark.
    const int32_t driver = AddScript(
        "driver", "push.i {s:qel_Script_Parent}\nconv.i.v\ncall.i {@@NewQELObject@@} 1\npopz.v\n"
                  "push.d 5\nconv.d.v\npush.i {s:qel_Script_Child}\nconv.i.v\ncall.i {@@NewQELObject@@} 2\nret.v\n");
    Load();
    RValue made = Run(driver);
    ASSERT_EQ(made.kind, static_cast<uint32_t>(VALUE_OBJECT));
    CManagedObject* object = made.obj;
    // Mark 0 is the dropped Parent, marks 1 and 2 are Child's self and its argument. A fourth mark
    // would mean that linking the statics had also run Parent's body.
    ASSERT_EQ(g_marks.size(), 3u);
    EXPECT_EQ(g_marks[1].obj, object);  // the constructor ran with the new object as self
    EXPECT_EQ(g_marks[2].val, 5.0);

    // The chain checked below runs from the object to Child's statics, to Parent's statics, to the
    // Object prototype. The statics belong to the constructor's code, so objects built by one
    // constructor share them.
    CManagedObject* childStatics = Script_Get(child)->code->statics;
    CManagedObject* parentStatics = Script_Get(parent)->code->statics;
    ASSERT_NE(childStatics, nullptr);
    ASSERT_NE(parentStatics, nullptr);
    EXPECT_EQ(object->prototype, childStatics);
    EXPECT_EQ(childStatics->prototype, parentStatics);
    EXPECT_EQ(parentStatics->prototype, JS_GetObjectPrototype());
    EXPECT_STREQ(object->ClassName(), "qel_Script_Child");
    EXPECT_EQ(object->GetOwnHook(), &JS_GetOwnPropertyDefault);  // named, still an object's hooks
    EXPECT_EQ(Script_Get(child)->statics, childStatics);

    // The constructor is kept as a global member and keeps the object it built as its self.
    RValue constructor = Member(GlobalObject, "Child");
    // The global member is called "Child", without the "qel_Script_" prefix, while the object's
    // class name above keeps the whole script name.
    ASSERT_EQ(constructor.kind, static_cast<uint32_t>(VALUE_OBJECT));
    auto* method = static_cast<CMethodObject*>(constructor.obj);
    EXPECT_NE(method->flags & MANAGED_FLAG_CONSTRUCTOR, 0u);
    EXPECT_EQ(method->boundSelf.obj, object);
    EXPECT_EQ(method->statics, childStatics);

    // Printing the object goes through the Object prototype's toString at the chain's end.
    Struct_SetReal(object, "hp", 3);
    RValue text;
    RValue_SetUndefined(&text);
    JS_ObjectToString(text, reinterpret_cast<CInstance*>(object), nullptr, 0, nullptr);
    EXPECT_STREQ(RValue_GetText(&text), "{ hp : 3 }");
    RValue_Free(&text);
}

// Compares two objects from one constructor: the first is swollen after it was built, and the
// second must still start with a small member map.
TEST_F(ConstructTest, AConstructorsLastObjectGrownIntoADictionaryDoesNotSizeTheNextOnes) {
    // A new object's member map starts as large as its constructor's last object's: one that
    // gained many members after it was built must not make every later object that large.
    AddConstructor("qel_Script_Bag", "exit.i\n");
    const int32_t driver = AddScript("driver", "push.i {s:qel_Script_Bag}\nconv.i.v\ncall.i {@@NewQELObject@@} 1\nret.v\n");
    Load();
    RValue first = Run(driver);
    ASSERT_EQ(first.kind, static_cast<uint32_t>(VALUE_OBJECT));
    for (int i = 0; i < 40; ++i) Struct_SetReal(first.obj, ("key" + std::to_string(i)).c_str(), i);
    // Proves that the first object's map really grew past the preset limit. Without this the check
    // on the next object could pass with nothing to guard against.
    ASSERT_GE(first.obj->properties->Capacity(), 64);
    RValue next = Run(driver);
    ASSERT_EQ(next.kind, static_cast<uint32_t>(VALUE_OBJECT));
    ASSERT_NE(next.obj, first.obj);
    // An object without members may have no map at all, which counts as capacity 0 and satisfies
    // the limit.
    const int capacity = next.obj->properties != nullptr ? next.obj->properties->Capacity() : 0;
    EXPECT_LE(capacity, PropertyMap::kMaxPresetCapacity);
    // Bounds the limit itself, so raising the constant cannot quietly empty the check above of
    // meaning.
    EXPECT_LE(PropertyMap::kMaxPresetCapacity, 16);
}

TEST_F(ConstructTest, ConstructionErrors) {
    const int32_t plain = AddScript("qel_Script_Plain", "exit.i\n");
    Load();
    // Has native code to call but not the constructor flag, so it gets past the test for a
    // function and fails the one for a constructor.
    auto* notConstructor = new CMethodObject();
    notConstructor->SetNative(reinterpret_cast<void*>(NativeAnswer));
    CManagedObject* function = Member(GlobalObject, "toString").obj;  // a function object without construct entry
    // The rows go through the stages at which each built-in can refuse its argument: unset, not an
    // object or function, then a function that cannot construct. For @@NewQELObject@@ the number 3
    // names no script and is no function, while 100000 plus Plain's index does name one and fails
    // only for not being a constructor.
    struct Case {
        const char* builtin;
        RValue argument;
        const char* error;
    } cases[] = {
        {"@@NewQELObject@@", Bits(VALUE_UNSET), "Trying to find a constructor which does not exist"},
        {"@@NewQELObject@@", Real(3), "Trying to construct something that isn't a function"},
        {"@@NewQELObject@@", ObjectValue(notConstructor), "target function for 'new' must be a constructor"},
        {"@@NewQELObject@@", Real(100000 + plain), "target function for 'new' must be a constructor"},
        {"@@new@@", Bits(VALUE_UNSET), "Trying to find a constructor which does not exist"},
        {"@@new@@", Real(1), "Trying to construct something which isn't an object"},
        {"@@new@@", ObjectValue(GlobalObject), "Trying to construct something that isn't a function"},
        {"@@new@@", ObjectValue(function), "Trying to construct something that does not have a constructor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.builtin) + " / " + c.error);
        const std::string raised = Raised([&] {
            RValue result = Call(c.builtin, {c.argument});
            RValue_Free(&result);
        });
        EXPECT_NE(raised.find(c.error), std::string::npos) << raised;
        // Clears the exception state that the raised error leaves behind, so that the next row
        // starts afresh.
        Exception_Reset();
    }
}

TEST_F(ConstructTest, TypeOfNamesEveryKind) {
    auto* method = new CMethodObject();
    RValue text;
    text.flags = 0;
    RValue_InitString(&text, "s");
    // The less obvious rows: a reference counts as a number, an unset value reads as undefined,
    // and both a null object pointer and VALUE_NULL are "object". Of the objects, the method is a
    // "function" and the plain global an "object". Kinds with no name of their own give
    // "[[unknown]]".
    const struct {
        RValue value;
        const char* name;
    } cases[] = {
        {Real(1), "number"},           {Bits(VALUE_INT32), "number"},      {Bits(VALUE_INT64), "number"},
        {Bits(VALUE_REF), "number"},   {text, "string"},                   {Bits(VALUE_UNDEFINED), "undefined"},
        {Bits(VALUE_UNSET), "undefined"}, {ObjectValue(method), "function"},
        {ObjectValue(GlobalObject), "object"}, {ObjectValue(nullptr), "object"}, {Bits(VALUE_NULL), "object"},
        {Bits(VALUE_BOOL), "boolean"}, {Bits(VALUE_PTR), "[[unknown]]"},   {Bits(VALUE_VEC3), "[[unknown]]"},
        {Bits(VALUE_ITERATOR), "[[unknown]]"},
    };
    for (const auto& c : cases) {
        RValue result = Call("@@typeof@@", {c.value});
        EXPECT_STREQ(RValue_GetText(&result), c.name) << c.name << " kind " << c.value.kind;
        RValue_Free(&result);
    }
    // The calls above do not take over the string, so the test that made it frees it once the
    // table is done with.
    RValue_Free(&text);
}

TEST_F(ConstructTest, InstanceOfFollowsThePrototypeChain) {
    // A function whose slot-0 member is the prototype its instances carry.
    CMethodObject* function = JS_NewCppFunction(NativeAnswer, 0);
    RValue prototypeValue;
    JS_NewObject(&prototypeValue);
    *function->FindOrAddSlot(0) = prototypeValue;
    RValue instance;
    JS_NewObject(&instance);
    // Prototypes are linked by hand, without running a constructor: instance is one step from the
    // function's prototype, grandchild two, and stranger never reaches it.
    instance.obj->prototype = prototypeValue.obj;
    RValue grandchild;
    JS_NewObject(&grandchild);
    grandchild.obj->prototype = instance.obj;
    RValue stranger;
    JS_NewObject(&stranger);
    const RValue fn = ObjectValue(function);

    // A left side that is not an object, like the number 4, answers false and raises nothing.
    const struct {
        RValue lhs;
        double answer;
    } answers[] = {{instance, 1}, {grandchild, 1}, {stranger, 0}, {Real(4), 0}};
    for (const auto& c : answers) {
        // The function, the right side of instanceof, is argument 0 and the value tested is
        // argument 1.
        RValue result = Call("@@instanceof@@", {fn, c.lhs});
        EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_BOOL));
        EXPECT_EQ(result.val, c.answer);
    }
    // A null object on the right is no error either; it answers false even for an instance that
    // has a prototype.
    RValue nullObject = Call("@@instanceof@@", {ObjectValue(nullptr), instance});
    EXPECT_EQ(nullObject.val, 0.0);

    // Nothing is put in this function's slot 0, so there is no prototype to search for, and that
    // raises an error instead of answering false.
    CMethodObject* unprototyped = JS_NewCppFunction(NativeAnswer, 0);
    const struct {
        RValue rhs;
        RValue lhs;
        // The two numbered messages tell different refusals apart: (2) comes for an object that is
        // no method at all, (1) for a method object with no code set.
        const char* error;
    } errors[] = {
        {fn, Bits(VALUE_UNSET), "lhs of instanceof does not exist"},
        {Bits(VALUE_UNSET), instance, "rhs of instanceof does not exist"},
        {Real(1), instance, "Trying to look for instances of something which isn't an object"},
        {ObjectValue(GlobalObject), instance, "Trying to find instances of something which isn't a function (2)"},
        {ObjectValue(new CMethodObject()), instance,
         "Trying to find instances of something which isn't a function (1)"},
        {ObjectValue(unprototyped), instance, "Left-hand side of instanceof is not an object"},
    };
    for (const auto& c : errors) {
        SCOPED_TRACE(c.error);
        const std::string raised = Raised([&] { Call("@@instanceof@@", {c.rhs, c.lhs}); });
        EXPECT_NE(raised.find(c.error), std::string::npos) << raised;
        Exception_Reset();
    }
}

TEST_F(ConstructTest, LiteralsAccessorPairsAndDelete) {
    // Struct literal: name and value pairs with full attributes on a plain object.
    RValue name;
    name.flags = 0;
    RValue_InitString(&name, "a");
    RValue text;
    text.flags = 0;
    RValue_InitString(&text, "t");
    // Names and values alternate in one flat argument list, so one member takes two arguments.
    RValue object = Call("@@NewObject@@", {name, Real(1)});
    EXPECT_EQ(object.obj->prototype, JS_GetObjectPrototype());
    RValue a = Member(object.obj, "a");
    EXPECT_EQ(a.val, 1.0);
    EXPECT_EQ(a.flags, JS_ATTR_ALL);
    RValue empty = Call("@@NewObject@@", {});
    EXPECT_EQ(empty.obj->prototype, JS_GetObjectPrototype());
    // An empty literal may have no member map or an empty one; both are accepted.
    EXPECT_EQ(empty.obj->properties == nullptr || empty.obj->properties->Count() == 0, true);

    // Array literal: the arguments in source order.
    RValue array = Call("@@NewQELArray@@", {Real(1), text, Real(3)});
    ASSERT_EQ(array.kind, static_cast<uint32_t>(VALUE_ARRAY));
    ASSERT_EQ(array.arr->length, 3);
    EXPECT_EQ(array.arr->items[0].val, 1.0);
    EXPECT_STREQ(RValue_GetText(&array.arr->items[1]), "t");
    EXPECT_EQ(array.arr->items[2].val, 3.0);
    RValue_Free(&array);

    // Accessor pair from (setter, getter): reading the member runs the getter.
    RValue getter = ObjectValue(JS_NewCppFunction(NativeAnswer, 0));
    // The setter comes first and is left undefined here, so the pair can only be read.
    RValue pair = Call("@@NewProperty@@", {Bits(VALUE_UNDEFINED), getter});
    ASSERT_TRUE(JS_IsAccessorMember(&pair));
    // The pair is given full attributes by hand before it is defined as a member.
    pair.flags = JS_ATTR_ALL;
    JS_DefineProperty(object.obj, "p", &pair, false);
    RValue read;
    // JS_Get must return what the getter answers, 31, and not the pair stored under the name.
    JS_Get(object.obj, &read, "p");
    EXPECT_EQ(read.val, 31.0);

    // delete releases the value it is given and answers undefined.
    RValue doomed;
    doomed.flags = 0;
    RValue_InitString(&doomed, "doomed");
    // The test keeps this array itself instead of using Call, because it has to see that the
    // built-in cleared the argument in place. The string is released through this copy, so doomed
    // is not freed again below.
    std::vector<RValue> args = {doomed};
    int32_t index = -1;
    Function_Find("@@delete@@", &index);
    // Starts as the number 1, so the undefined found afterwards must have been written by the
    // built-in.
    RValue result = Real(1);
    Function_GetEntryPointer(index)->implementation(result, nullptr, nullptr, 1, args.data());
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_EQ(args[0].kind, static_cast<uint32_t>(VALUE_UNDEFINED));

    // The small value makers.
    CManagedObject* self = object.obj;
    EXPECT_EQ(Call("@@This@@", {}, self).obj, self);
    EXPECT_EQ(Call("@@Other@@", {}, self).obj, self);
    EXPECT_EQ(Call("@@Global@@", {}).obj, GlobalObject);
    EXPECT_EQ(Call("@@GlobalScope@@", {}).obj, GlobalObject);
    EXPECT_EQ(Call("@@Null@@", {}).kind, static_cast<uint32_t>(VALUE_NULL));
    // Unlike @@Null@@, which gives the kind VALUE_NULL, this gives an object value whose pointer
    // is null.
    RValue nullObject = Call("@@NullObject@@", {});
    EXPECT_EQ(nullObject.kind, static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_EQ(nullObject.obj, nullptr);
    // An id that names no instance gives a null object here, where method() raises an error for
    // one.
    RValue none = Call("@@GetInstance@@", {Real(123456)});
    EXPECT_EQ(none.kind, static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_EQ(none.obj, nullptr);
    RValue_Free(&name);
    RValue_Free(&text);
}

TEST_F(ConstructTest, PrintWritesTextAsItIsAndTheFailingFamilyReportsIt) {
    Console_SetLogCallback(CaptureLog);
    RValue text;
    text.flags = 0;
    // The percent signs matter: text treated as a format string would turn "%d" into something
    // else, or read an argument that was never passed.
    RValue_InitString(&text, "100% done %d");
    RValue result = Call("$PRINT", {text});
    Console_SetLogCallback(nullptr);
    EXPECT_NE(g_log.find("100% done %d"), std::string::npos) << g_log;
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    // All four names must raise an error that carries the text unchanged, percent signs included.
    for (const char* name : {"$FAIL", "$ERROR", "ERROR", "testFailed"}) {
        const std::string raised = Raised([&] { Call(name, {text}); });
        EXPECT_NE(raised.find("100% done %d"), std::string::npos) << name << ": " << raised;
    }
    RValue_Free(&text);
}

// method(target, f) with f a script's reference, as constructors bind their methods: self (-1),
// a struct, or nothing (unbound, and then the same object each time); an id naming no instance
// is an error. Every method of one script shares the script's statics.
TEST_F(ConstructTest, MethodBindsAScriptToItsTarget) {
    const int32_t script = AddScript("qel_Script_six", "push.d 6\nconv.d.v\nret.v\n");
    Load();
    // A script reference holds its type tag in the high 32 bits and 100000 plus the script's index
    // in the low 32. Script 0 is thus 100000 in the low half.
    const RValue ref = Bits(VALUE_REF, (int64_t{REFTYPE_ASSET_BASE + 5} << 32) | (100000 + script));
    RValue self, other;
    JS_NewObject(&self);
    JS_NewObject(&other);
    // Passes self as both the calling instance and its other, so a target of -1 must bind to self.
    auto method = [&](RValue target) {
        std::vector<RValue> args{target, ref};
        RValue result;
        RValue_SetUndefined(&result);
        F_Method(result, reinterpret_cast<CInstance*>(self.obj), reinterpret_cast<CInstance*>(self.obj), 2, args.data());
        return result;
    };
    struct Case {
        const char* what;
        RValue target;
        CManagedObject* bound;
    } cases[] = {
        {"self", Real(-1), self.obj},
        {"struct", ObjectValue(other.obj), other.obj},
        {"undefined", Bits(VALUE_UNDEFINED), nullptr},
    };
    // Taken from the first method made; the later cases and the script's code must then show the
    // same pointer.
    CManagedObject* statics = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RValue made = method(c.target);
        ASSERT_EQ(made.kind, static_cast<uint32_t>(VALUE_OBJECT));
        ASSERT_EQ(made.obj->kind, OBJECT_KIND_METHOD);
        auto* m = static_cast<CMethodObject*>(made.obj);
        EXPECT_EQ(Method_GetScript(m), Script_Get(script));
        // An unbound method's object pointer is not looked at, because only its VALUE_UNSET kind
        // carries meaning.
        EXPECT_EQ(c.bound != nullptr ? m->boundSelf.obj : nullptr, c.bound);
        EXPECT_EQ(m->boundSelf.kind, static_cast<uint32_t>(c.bound != nullptr ? VALUE_OBJECT : VALUE_UNSET));
        if (statics == nullptr) statics = m->statics;
        EXPECT_EQ(m->statics, statics);
        EXPECT_EQ(Script_Get(script)->code->statics, statics);
        RValue answer;
        RValue_SetUndefined(&answer);
        // The return value 0 is expected along with the answer. The call passes other as self in
        // every case, and the script returns 6 whatever it is bound to.
        EXPECT_EQ(Method_CallWithSelf(other.obj, &answer, &made, 0, nullptr), 0);
        EXPECT_EQ(answer.val, 6.0);
        // Bound methods are new each time; the unbound one is kept.
        RValue again = method(c.target);
        EXPECT_EQ(again.obj == made.obj, c.bound == nullptr);
    }
    ASSERT_NE(statics, nullptr);

    // The function as compiled code names it, as a number, and with bits above the low 24: the
    // same script, unless bit 0x1000000 says it is none (or it is -1).
    struct Form {
        // Only the low 24 bits name the script: 0x2000000 + 100000 still reads as 100000, so that
        // form binds. Bit 0x1000000 refuses the value even though its low 24 bits are valid, and
        // one past the only script added here names nothing.
        const char* what;
        RValue function;
        bool binds;
    } forms[] = {
        {"reference", ref, true},
        {"number", Real(100000 + script), true},
        {"high bits", Bits(VALUE_REF, (int64_t{REFTYPE_ASSET_BASE + 5} << 32) | (0x2000000 + 100000 + script)), true},
        {"not a script", Bits(VALUE_REF, (int64_t{REFTYPE_ASSET_BASE + 5} << 32) | (0x1000000 + 100000 + script)), false},
        {"none", Bits(VALUE_REF, (int64_t{REFTYPE_ASSET_BASE + 5} << 32) | 0xFFFFFFFFu), false},
        {"past the scripts", Bits(VALUE_REF, (int64_t{REFTYPE_ASSET_BASE + 5} << 32) | (100000 + script + 1)), false},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.what);
        std::vector<RValue> args{Real(-1), f.function};
        RValue made;
        RValue_SetUndefined(&made);
        F_Method(made, reinterpret_cast<CInstance*>(self.obj), reinterpret_cast<CInstance*>(self.obj), 2, args.data());
        // A function that cannot be bound leaves the result something other than an object and
        // raises nothing, unlike the unknown target id tested at the end.
        ASSERT_EQ(made.kind == VALUE_OBJECT, f.binds);
        if (!f.binds) continue;
        auto* m = static_cast<CMethodObject*>(made.obj);
        EXPECT_EQ(Method_GetScript(m), Script_Get(script));
        EXPECT_EQ(m->boundSelf.obj, self.obj);
    }

    const std::string raised = Raised([&] { method(Real(12345)); });
    EXPECT_NE(raised.find("Unable to find instance for id 12345"), std::string::npos) << raised;
    Exception_Reset();
}

// `new` of a script builds with whatever the global of the script's name holds at that moment:
// the same again, another constructor stored there, the member moved by the map's growth, and a
// new constructor made once the member is gone.
TEST_F(ConstructTest, NewFollowsTheGlobalThatHoldsItsConstructor) {
    AddConstructor("qel_Script_Parent", "exit.i\n");
    AddConstructor("qel_Script_Child", "exit.i\n");
    const int32_t child = AddScript(
        "newChild", "push.i {s:qel_Script_Child}\nconv.i.v\ncall.i {@@NewQELObject@@} 1\nret.v\n");
    const int32_t parent = AddScript(
        "newParent", "push.i {s:qel_Script_Parent}\nconv.i.v\ncall.i {@@NewQELObject@@} 1\nret.v\n");
    Load();
    // Returns the class name of what the driver built, or an empty string if it built no object,
    // so a failure shows as a mismatch and not as a read through a bad pointer.
    auto built = [&](int32_t driver) {
        RValue made = Run(driver);
        EXPECT_EQ(made.kind, static_cast<uint32_t>(VALUE_OBJECT));
        return made.kind == VALUE_OBJECT ? std::string(made.obj->ClassName()) : std::string();
    };
    // The names the global's map grows by are known from the start, as a game's are.
    RValue scratch;
    JS_NewObject(&scratch);
    auto fill = [](CManagedObject* object) {
        for (int i = 0; i < 40; ++i) Struct_SetReal(object, ("filler" + std::to_string(i)).c_str(), i);
    };
    fill(scratch.obj);
    EXPECT_EQ(built(child), "qel_Script_Child");
    // The first build put this constructor into the global. The second must find it there and
    // reuse it, so the pointer stays the same.
    CManagedObject* childConstructor = Member(GlobalObject, "Child").obj;
    EXPECT_EQ(built(child), "qel_Script_Child");
    EXPECT_EQ(Member(GlobalObject, "Child").obj, childConstructor);

    EXPECT_EQ(built(parent), "qel_Script_Parent");
    // With Parent's constructor stored under Child's name, the driver that asks for Child must
    // build a Parent. A constructor remembered from the earlier builds would give the wrong class.
    Struct_SetObject(GlobalObject, "Child", Member(GlobalObject, "Parent").obj, 0);
    EXPECT_EQ(built(child), "qel_Script_Parent");

    // The member is put back as configurable, which the deletion further down needs. Forty more
    // members then make the global's map grow, so a remembered position of "Child" would no longer
    // hold.
    Struct_SetObject(GlobalObject, "Child", childConstructor, JS_ATTR_CONFIGURABLE);
    fill(GlobalObject);
    EXPECT_EQ(built(child), "qel_Script_Child");

    RValue answer;
    RValue_SetUndefined(&answer);
    JS_DeleteProperty(GlobalObject, &answer, "Child", false);
    EXPECT_EQ(Member(GlobalObject, "Child").kind, static_cast<uint32_t>(VALUE_UNSET));
    // With the global gone, `new` has to make a constructor again and store it under the name, and
    // that must be a different object from the first.
    EXPECT_EQ(built(child), "qel_Script_Child");
    const RValue remade = Member(GlobalObject, "Child");
    ASSERT_EQ(remade.kind, static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_NE(remade.obj, childConstructor);
}

TEST_F(ConstructTest, InternalBuiltinsSitTogetherInTheirOrder) {
    const char* const names[] = {
        "@@NewQELObject@@", "@@NewQELArray@@", "@@This@@", "@@Global@@", "@@try_hook@@", "@@try_unhook@@",
        "@@throw@@", "@@finish_catch@@", "@@finish_finally@@", "$PRINT", "$FAIL", "$ERROR", "ERROR", "testFailed",
        "@@typeof@@", "@@new@@", "@@delete@@", "exception_unhandled_handler", "@@instanceof@@", "@@Null@@",
        "@@NullObject@@", "@@Other@@", "@@GetInstance@@", "@@GlobalScope@@", "@@NewObject@@", "@@NewProperty@@",
        "@@CopyStatic@@"};
    int32_t base = -1;
    ASSERT_TRUE(Function_Find("@@NewQELObject@@", &base));
    // The count must match the length of names. Positions are taken relative to @@NewQELObject@@,
    // so the block may start anywhere in the table, but an entry inserted or moved within it
    // shifts those after it and fails here.
    for (int32_t i = 0; i < 27; ++i) {
        const char* name = nullptr;
        BuiltinFn implementation = nullptr;
        int32_t count = -5;
        Function_GetEntry(base + i, &name, &implementation, &count);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, names[i]);
    }
}

}  // namespace
