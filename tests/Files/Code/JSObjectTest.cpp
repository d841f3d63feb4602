// The object runtime's property protocol over hand-built objects: prototype chains, attributes,
// put / define / delete with their refusals, descriptors, accessor members, "Arguments" and
// "Array" elements, "Property" accessors, the method prototype, statics structs and struct texts.
#include <gtest/gtest.h>

#include <string>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Property.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Runner/Run_Settings.h"
#include "Files/Variable/Interpreter/Variable_Access.h"
#include "support/ValueMakers.h"

namespace {

using namespace mbtest;

// The fallback keeps a null pointer out of std::string and makes a comparison with the expected
// text fail visibly.
std::string Text(const RValue& v) {
    const char* text = RValue_GetText(&v);
    return text != nullptr ? text : "<not a string>";
}

// Plain native functions can carry no state of their own, so they report through these globals.
// SetUp clears them for each test; a test that counts calls in a loop resets its counter itself.
int g_getterCalls = 0;
int g_setterCalls = 0;
RValue g_setterArgument;
CManagedObject* g_accessorSelf = nullptr;

// The recorded self lets a test tell the object being read from the prototype that merely holds
// the accessor. The fixed answer 99 is stored in no member, so seeing it proves the call.
void NativeGetter(RValue& result, CInstance* selfInstance, CInstance*, int32_t, RValue*) {
    auto* self = reinterpret_cast<CManagedObject*>(selfInstance);
    ++g_getterCalls;
    g_accessorSelf = self;
    result = Real(99);
}
// A call without arguments records -1, which keeps it apart from a put of one of the tests' own
// values. The argument is kept by plain assignment, which suffices for the numbers used here.
void NativeSetter(RValue&, CInstance* selfInstance, CInstance*, int32_t argc, RValue* args) {
    auto* self = reinterpret_cast<CManagedObject*>(selfInstance);
    ++g_setterCalls;
    g_accessorSelf = self;
    g_setterArgument = argc > 0 ? args[0] : Real(-1);
}

// "Property" accessor entries: the getter answers with the index it was given.
void PropertyGetter(CManagedObject* self, CManagedObject*, RValue& result, int, RValue** args) {
    // These entries differ from the native ones above: self is already a CManagedObject, and the
    // arguments are an array of pointers to values. The index arrives as an integer, so it is read
    // from v64.
    ++g_getterCalls;
    g_accessorSelf = self;
    result = Real(static_cast<double>(args[0]->v64));
}
void PropertySetter(CManagedObject* self, CManagedObject*, RValue&, int, RValue** args) {
    ++g_setterCalls;
    g_accessorSelf = self;
    // Here the first argument is the value being assigned, not an index as in the getter.
    g_setterArgument = *args[0];
}

class JSObjectTest : public testing::Test {
protected:
    // The runtime keeps its prototypes between calls. One left from an earlier test would hold
    // members under slots of name tables that have since been freed, so the prototypes are dropped
    // here as well as in TearDown.
    void SetUp() override {
        Variable_InitNameTables(0, 8);
        Run_SetErrorsShown(false);
        g_ErrorState = ErrorState{};
        JS_ForgetPrototypes();
        g_getterCalls = g_setterCalls = 0;
        g_accessorSelf = nullptr;
        g_setterArgument = Real(0);
    }
    // The prototypes go before the name tables their members depend on, and the error text is
    // released before the assignment drops the pointer to it.
    void TearDown() override {
        JS_ForgetPrototypes();
        RefString_ReleaseIfAny(g_ErrorState.lastText);
        g_ErrorState = ErrorState{};
        Variable_FreeNameTables();
    }

    // The object outlives the local value, which is deliberately not freed; the caller gets the
    // bare pointer.
    static CManagedObject* NewObject() {
        RValue v;
        JS_NewObject(&v);
        return v.obj;
    }
    // A data member with the given attributes, defined as the runtime defines members.
    static void Define(CManagedObject* object, const char* name, RValue value, uint32_t attributes) {
        // Attributes travel in the flags of the value, so it is taken by copy and the caller's own
        // stays untouched. The assertion ends only this helper, not the test that called it.
        value.flags = attributes;
        ASSERT_EQ(JS_DefineProperty(object, name, &value, false), 1) << name;
    }
    // Looks at the object alone, without its prototypes. A missing member shows as VALUE_UNSET,
    // which is different from a member that exists and is undefined.
    static RValue Own(CManagedObject* object, const char* name) {
        RValue out;
        JS_GetOwnProperty(object, &out, name);
        return out;
    }
    // Follows the prototype chain. Tests that need a getter to run use JS_Get instead.
    static RValue Get(CManagedObject* object, const char* name) {
        RValue out;
        JS_GetProperty(object, &out, name);
        return out;
    }
    // The message of the run-time error the call raises ("" when none).
    template <typename F>
    static std::string Raised(F f) {
        // The exception carries an object whose "message" member holds the text, so the tests can
        // compare the exact wording and not just the fact of an error.
        try {
            f();
        } catch (const XQQELException& e) {
            RValue message = Get(e.Value().obj, "message");
            return Text(message);
        }
        return "";
    }
};

// ---- Objects and prototypes ----

TEST_F(JSObjectTest, NewObjectsAndFunctionsHangOffTheRuntimePrototypes) {
    // The object has to be made first: the Object prototype is null until the runtime needs it, as
    // the check after JS_ForgetPrototypes shows.
    CManagedObject* object = NewObject();
    CManagedObject* objectPrototype = JS_GetObjectPrototype();
    ASSERT_NE(objectPrototype, nullptr);
    EXPECT_EQ(object->prototype, objectPrototype);
    EXPECT_STREQ(object->ClassName(), "Object");
    EXPECT_EQ(objectPrototype->kind, OBJECT_KIND_PROTOTYPE);
    // The null link ends each chain that runs through the Object prototype.
    EXPECT_EQ(objectPrototype->prototype, nullptr);

    // The Object prototype's "toString" is a hidden function object of length 0.
    RValue toString = Own(objectPrototype, "toString");
    // This assertion protects the lines below, which follow the object pointer.
    ASSERT_EQ(toString.kind, static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_EQ(toString.flags, JS_ATTR_HIDDEN);
    CManagedObject* function = toString.obj;
    EXPECT_EQ(function->kind, OBJECT_KIND_METHOD);
    EXPECT_STREQ(function->ClassName(), "Function");
    EXPECT_EQ(function->prototype, JS_GetFunctionPrototype());
    EXPECT_STREQ(JS_GetFunctionPrototype()->ClassName(), "[[Method]]");
    RValue length = Own(function, "length");
    EXPECT_EQ(length.kind, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(length.val, 0.0);
    // Flags of 0 mean that the length cannot be written, enumerated or reconfigured.
    EXPECT_EQ(length.flags, 0u);
    // The cast to CMethodObject relies on the kind checked above.
    EXPECT_EQ(static_cast<CMethodObject*>(function)->natives->hasInstance, JS_FunctionHasInstance);

    // A second object shares the prototype; forgetting makes the next game start afresh.
    EXPECT_EQ(NewObject()->prototype, objectPrototype);
    JS_ForgetPrototypes();
    EXPECT_EQ(JS_GetObjectPrototype(), nullptr);
    // Objects made earlier keep pointing at the old prototype; only new ones get the replacement.
    EXPECT_NE(NewObject()->prototype, objectPrototype);
}

TEST_F(JSObjectTest, LookupsWalkTheChainAndOwnMembersWin) {
    CManagedObject* base = NewObject();
    CManagedObject* derived = NewObject();
    // This replaces the Object prototype as the direct link. The chain is now derived, base,
    // Object prototype, which is why "toString" can still be found from derived.
    derived->prototype = base;
    Define(base, "shared", Real(1), JS_ATTR_ALL);
    Define(base, "inherited", Real(2), JS_ATTR_ALL);
    Define(derived, "shared", Real(3), JS_ATTR_ALL);

    // The search stops at the first hit, so the 3 on derived hides the 1 on base.
    EXPECT_EQ(Get(derived, "shared").val, 3.0);
    EXPECT_EQ(Get(derived, "inherited").val, 2.0);
    EXPECT_EQ(Own(derived, "inherited").kind, static_cast<uint32_t>(VALUE_UNSET));
    RValue missing;
    EXPECT_EQ(JS_GetProperty(derived, &missing, "missing"), static_cast<uint32_t>(VALUE_UNSET));
    EXPECT_TRUE(JS_HasProperty(derived, "inherited"));
    EXPECT_TRUE(JS_HasProperty(derived, "toString"));  // from the Object prototype
    EXPECT_FALSE(JS_HasProperty(derived, "missing"));

    // An object without a callback of its own uses the one found on its chain, called for itself.
    CManagedObject* bare = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    // With its own callback cleared, bare depends on the one that base has. That callback must be
    // given bare and not base, or "own" would not be found.
    bare->SetGetOwnHook(nullptr);
    bare->prototype = base;
    Struct_SetReal(bare, "own", 5);
    EXPECT_EQ(Get(bare, "own").val, 5.0);
    EXPECT_EQ(Get(bare, "inherited").val, 2.0);
}

TEST_F(JSObjectTest, PutHonoursWritabilityExtensibilityAndInheritedAccessors) {
    CManagedObject* base = NewObject();
    // Without JS_ATTR_WRITABLE this member refuses puts, also those made on objects that inherit
    // it.
    Define(base, "readOnly", Real(1), JS_ATTR_ENUMERABLE | JS_ATTR_CONFIGURABLE);
    Define(base, "writable", Real(2), JS_ATTR_ALL);
    RValue pair = ObjectValue(JS_NewNativeAccessor(NativeGetter, NativeSetter));
    pair.flags = JS_ATTR_ALL;
    ASSERT_EQ(JS_DefineProperty(base, "accessor", &pair, false), 1);

    // Each row puts 7 on a fresh object below base and then looks only at the object's own
    // members. For "writable" the object gains its own 7 with full attributes, while for
    // "readOnly" it gains nothing although it is extensible itself.
    struct Case {
        const char* name;
        bool extensible;
        bool ownHidden;  // an own non-enumerable member exists first
        double expect;   // the own member afterwards (-1: none)
        uint32_t attributes;
        int setterCalls;
    } cases[] = {
        {"fresh", true, false, 7, JS_ATTR_ALL, 0},
        {"fresh", false, false, -1, 0, 0},               // not extensible: nothing added
        {"readOnly", true, false, -1, 0, 0},             // an inherited read-only member blocks the put
        {"writable", true, false, 7, JS_ATTR_ALL, 0},    // shadowed by a new own member
        {"own", true, true, 7, JS_ATTR_HIDDEN, 0},       // an own member keeps its attributes
        {"accessor", true, false, -1, 0, 1},             // the inherited setter takes the value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.extensible ? "" : " (not extensible)"));
        g_setterCalls = 0;
        CManagedObject* object = NewObject();
        object->prototype = base;
        // The own member must be defined before the extensible flag is cleared, since a closed
        // object refuses new members.
        if (c.ownHidden) Define(object, c.name, Real(0), JS_ATTR_HIDDEN);
        if (!c.extensible) object->flags &= ~MANAGED_FLAG_EXTENSIBLE;
        RValue value = Real(7);
        JS_PutProperty(object, &value, c.name);
        RValue own = Own(object, c.name);
        if (c.expect < 0) {
            // An expected -1 stands for no own member, so there is no value or flag to compare.
            EXPECT_EQ(own.kind, static_cast<uint32_t>(VALUE_UNSET));
        } else {
            EXPECT_EQ(own.val, c.expect);
            EXPECT_EQ(own.flags, c.attributes);
        }
        EXPECT_EQ(g_setterCalls, c.setterCalls);
        if (c.setterCalls > 0) {
            // The accessor lives on base, but the setter has to receive the object on which the
            // put was made.
            EXPECT_EQ(g_accessorSelf, object);
            EXPECT_EQ(g_setterArgument.val, 7.0);
        }
    }
    // An own non-writable member stays as it was.
    CManagedObject* object = NewObject();
    Define(object, "fixed", Real(1), JS_ATTR_ENUMERABLE);
    RValue value = Real(2);
    JS_PutProperty(object, &value, "fixed");
    // The member is only enumerable, so the put has no effect. It raises no error either.
    EXPECT_EQ(Own(object, "fixed").val, 1.0);
}

TEST_F(JSObjectTest, DefineRejectsWhatAFixedMemberForbids) {
    // The member starts as 1 and is fixed when it lacks the configurable bit. A fixed member
    // accepts the same definition again and, if writable, a new value: 1 becomes 3. It refuses
    // changed attributes. A configurable one takes anything, here the value 4 and attributes that
    // make it fixed from then on.
    struct Case {
        const char* what;
        uint32_t existing;
        RValue descriptor;
        uint32_t attributes;
        int result;        // with the throw flag off; 2 replaces 0 when it is on
        double afterwards;
    } cases[] = {
        {"same value and attributes", JS_ATTR_ENUMERABLE, Real(1), JS_ATTR_ENUMERABLE, 1, 1},
        {"another value", JS_ATTR_ENUMERABLE, Real(2), JS_ATTR_ENUMERABLE, 0, 1},
        {"made writable", JS_ATTR_ENUMERABLE, Real(1), JS_ATTR_ENUMERABLE | JS_ATTR_WRITABLE, 0, 1},
        {"made configurable", JS_ATTR_WRITABLE, Real(1), JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE, 0, 1},
        {"made enumerable", JS_ATTR_WRITABLE, Real(1), JS_ATTR_ENUMERABLE | JS_ATTR_WRITABLE, 0, 1},
        {"writable, new value", JS_ATTR_WRITABLE, Real(3), JS_ATTR_WRITABLE, 1, 3},
        {"configurable, anything", JS_ATTR_CONFIGURABLE, Real(4), JS_ATTR_ENUMERABLE, 1, 4},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The flag changes only how a refusal is reported, 2 instead of 0. The member must end up
        // the same in both rounds.
        for (bool throwFlag : {false, true}) {
            // Each round needs a new object, because an accepted definition would alter the
            // starting state of the next.
            CManagedObject* object = NewObject();
            Define(object, "m", Real(1), c.existing);
            c.descriptor.flags = c.attributes;
            const int expected = (c.result == 0 && throwFlag) ? 2 : c.result;
            EXPECT_EQ(JS_DefineProperty(object, "m", &c.descriptor, throwFlag), expected);
            RValue own = Own(object, "m");
            EXPECT_EQ(own.val, c.afterwards);
            // An accepted definition replaces the attributes as a whole; a refused one leaves the
            // old set in place.
            EXPECT_EQ(own.flags, c.result == 1 ? c.attributes : c.existing);
        }
    }

    // A data member becoming an accessor keeps only the enumerable and configurable bits it had.
    CManagedObject* object = NewObject();
    Define(object, "m", Real(1), JS_ATTR_CONFIGURABLE);
    RValue pair = ObjectValue(JS_NewNativeAccessor(NativeGetter, nullptr));
    pair.flags = JS_ATTR_ALL;
    EXPECT_EQ(JS_DefineProperty(object, "m", &pair, false), 1);
    RValue own = Own(object, "m");
    EXPECT_TRUE(JS_IsAccessorMember(&own));
    // The pair asked for JS_ATTR_ALL. The enumerable bit is not taken over because the old member
    // lacked it.
    EXPECT_EQ(own.flags, JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE);

    // Not extensible: no new member.
    CManagedObject* closed = NewObject();
    closed->flags &= ~MANAGED_FLAG_EXTENSIBLE;
    RValue value = Real(1);
    value.flags = JS_ATTR_ALL;
    // The throw flag is on, so the refusal is reported as 2.
    EXPECT_EQ(JS_DefineProperty(closed, "m", &value, true), 2);
    EXPECT_EQ(Own(closed, "m").kind, static_cast<uint32_t>(VALUE_UNSET));
}

TEST_F(JSObjectTest, DeleteRemovesConfigurableMembersAndElements) {
    CManagedObject* object = NewObject();
    Define(object, "gone", Real(1), JS_ATTR_ALL);
    Define(object, "fixed", Real(2), JS_ATTR_WRITABLE);
    RValue answer;
    RValue_SetUndefined(&answer);

    // The rows share one object and run in order: the second "gone" depends on the first having
    // removed it. The answer says whether the member is absent afterwards, not whether something
    // was deleted.
    struct Case {
        const char* name;
        bool strict;
        bool answer;
        bool stays;
    } cases[] = {
        {"gone", false, true, false},
        {"gone", false, true, false},        // deleting again: nothing there, still true
        {"never", false, true, false},
        {"fixed", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JS_DeleteProperty(object, &answer, c.name, c.strict);
        EXPECT_EQ(answer.kind, static_cast<uint32_t>(VALUE_BOOL));
        EXPECT_EQ(answer.val != 0, c.answer);
        EXPECT_EQ(Own(object, c.name).kind != VALUE_UNSET, c.stays);
    }
    // Strict mode turns the false answer of the last row into an error, and the member still keeps
    // its value.
    EXPECT_EQ(Raised([&] { JS_DeleteProperty(object, &answer, "fixed", true); }),
              "Trying to delete a non-configurable variable in a strict mode script.");
    EXPECT_EQ(Own(object, "fixed").val, 2.0);

    // Elements of an "Arguments" object: inside the count they become undefined.
    RValue values[3] = {Real(10), Real(11), Real(12)};
    RValue arguments;
    // Three values give the elements 0 to 2. Deleting "2" answers true and leaves an undefined
    // element, while "3" is just past the end and answers false.
    JS_CreateArgumentsObject(&arguments, nullptr, 3, values);
    CManagedObject* args = arguments.obj;
    JS_DeleteProperty(args, &answer, "2", false);
    EXPECT_EQ(answer.val, 1.0);
    EXPECT_EQ(Own(args, "2").kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_EQ(Own(args, "1").val, 11.0);
    JS_DeleteProperty(args, &answer, "3", false);
    EXPECT_EQ(answer.val, 0.0);
    // This number does not fit in 64 bits. It has to count as out of range and must not wrap round
    // to an existing element.
    JS_DeleteProperty(args, &answer, "99999999999999999999", false);
    EXPECT_EQ(answer.val, 0.0);
    // The empty name is an ordinary name here, and no member has it.
    JS_DeleteProperty(args, &answer, "", false);
    EXPECT_EQ(answer.val, 1.0);
    // Reading the empty name gives element 0, but deleting it must leave that element alone.
    EXPECT_EQ(Own(args, "0").val, 10.0);
}

TEST_F(JSObjectTest, DescriptorsConvertBothWays) {
    // A data descriptor and back.
    CManagedObject* source = NewObject();
    // The source has no "configurable" member, and a missing attribute counts as off. With
    // writable 1 and enumerable 0, only JS_ATTR_WRITABLE remains in the flags.
    Define(source, "value", Real(5), JS_ATTR_ALL);
    Define(source, "writable", Real(1), JS_ATTR_ALL);
    Define(source, "enumerable", Real(0), JS_ATTR_ALL);
    RValue descriptor;
    RValue sourceValue = ObjectValue(source);
    // Here 0 means success and 1 a refusal, the reverse of JS_DefineProperty, where 1 means
    // accepted.
    ASSERT_EQ(JS_ToPropertyDescriptor(&descriptor, &sourceValue), 0);
    EXPECT_EQ(descriptor.val, 5.0);
    EXPECT_EQ(descriptor.flags, JS_ATTR_WRITABLE);

    RValue back;
    JS_FromPropertyDescriptor(&back, &descriptor);
    ASSERT_EQ(back.kind, static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_EQ(Get(back.obj, "value").val, 5.0);
    EXPECT_EQ(Get(back.obj, "writable").val, 1.0);
    EXPECT_EQ(Get(back.obj, "enumerable").val, 0.0);
    // The way back writes out each attribute, even this one that the source did not have. It adds
    // no "get" for a data member.
    EXPECT_EQ(Get(back.obj, "configurable").val, 0.0);
    EXPECT_EQ(Get(back.obj, "get").kind, static_cast<uint32_t>(VALUE_UNSET));

    // An accessor descriptor becomes an accessor pair holding the functions.
    CManagedObject* accessor = NewObject();
    RValue getter = ObjectValue(JS_NewCppFunction(NativeGetter, 0));
    Define(accessor, "get", getter, JS_ATTR_ALL);
    RValue accessorValue = ObjectValue(accessor);
    ASSERT_EQ(JS_ToPropertyDescriptor(&descriptor, &accessorValue), 0);
    ASSERT_TRUE(JS_IsAccessorMember(&descriptor));
    JS_FromPropertyDescriptor(&back, &descriptor);
    // The pair holds the same function object, not a copy. The side that was not given comes back
    // as a present but undefined "set", unlike the data descriptor, where "get" is unset.
    EXPECT_EQ(Get(back.obj, "get").obj, getter.obj);
    EXPECT_EQ(Get(back.obj, "set").kind, static_cast<uint32_t>(VALUE_UNDEFINED));

    // Refusals: no object, a getter that is no method, a getter next to a value.
    RValue number = Real(1);
    EXPECT_EQ(JS_ToPropertyDescriptor(&descriptor, &number), 1);
    // The same object, which was accepted a moment ago, is now refused only because of its numeric
    // "set".
    Define(accessor, "set", Real(3), JS_ATTR_ALL);
    EXPECT_EQ(JS_ToPropertyDescriptor(&descriptor, &accessorValue), 1);
    CManagedObject* both = NewObject();
    Define(both, "get", getter, JS_ATTR_ALL);
    Define(both, "value", Real(1), JS_ATTR_ALL);
    RValue bothValue = ObjectValue(both);
    EXPECT_EQ(JS_ToPropertyDescriptor(&descriptor, &bothValue), 1);
    // An unset value stands for a member that does not exist, and its description is undefined and
    // not an empty object.
    RValue absent;
    RValue_SetUnset(&absent);
    JS_FromPropertyDescriptor(&back, &absent);
    EXPECT_EQ(back.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
}

TEST_F(JSObjectTest, AccessorMembersReadAndWriteThroughTheirFunctions) {
    CManagedObject* object = NewObject();
    RValue pair = ObjectValue(JS_NewNativeAccessor(NativeGetter, NativeSetter));
    pair.flags = JS_ATTR_ALL;
    ASSERT_EQ(JS_DefineProperty(object, "p", &pair, false), 1);
    // For an accessor, having a setter is what makes the member writable; the one below with only
    // a getter answers false.
    EXPECT_TRUE(JS_CanPut(object, "p"));

    RValue out;
    // JS_Get runs the getter. The count of 1 shows that one read makes one call.
    JS_Get(object, &out, "p");
    EXPECT_EQ(out.val, 99.0);
    EXPECT_EQ(g_getterCalls, 1);
    EXPECT_EQ(g_accessorSelf, object);

    RValue value = Real(4);
    JS_PutProperty(object, &value, "p");
    EXPECT_EQ(g_setterCalls, 1);
    EXPECT_EQ(g_setterArgument.val, 4.0);
    EXPECT_TRUE(JS_IsAccessorMember(&pair));  // the member is still the accessor

    // Without a getter the member reads as undefined; without a setter it cannot be put.
    CManagedObject* getterless = NewObject();
    // The null getter is legal in a pair. The read gives undefined and raises no error.
    RValue setterOnly = ObjectValue(JS_NewNativeAccessor(nullptr, NativeSetter));
    setterOnly.flags = JS_ATTR_ALL;
    JS_DefineProperty(getterless, "p", &setterOnly, false);
    JS_Get(getterless, &out, "p");
    EXPECT_EQ(out.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    RValue reader = ObjectValue(JS_NewNativeAccessor(NativeGetter, nullptr));
    // The pair is handed over directly, without a member lookup, and still gives undefined for its
    // missing getter.
    JS_CallGetter(getterless, &out, &setterOnly);
    EXPECT_EQ(out.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    reader.flags = JS_ATTR_ALL;
    JS_DefineProperty(getterless, "q", &reader, false);
    EXPECT_FALSE(JS_CanPut(getterless, "q"));

    // Accessor calls on values that are no accessor pair do nothing.
    RValue number = Real(1);
    // The 8 is a marker: if the call wrote even undefined to the output, the last check would
    // fail.
    out = Real(8);
    JS_CallGetter(object, &out, &number);
    JS_CallSetter(object, &value, &number);
    EXPECT_EQ(out.val, 8.0);
}

// ---- "Arguments" and "Array" ----

TEST_F(JSObjectTest, ArgumentsObjectsCoverTheDeclaredLength) {
    // The function declares three parameters and receives one. Elements 0 to 2 are therefore all
    // readable, the last two as undefined, while "length" reports the single argument passed.
    CMethodObject* method = JS_NewCppFunction(NativeGetter, 3);
    RValue passed[1];
    RValue_InitString(&passed[0], "first");
    RValue arguments;
    JS_CreateArgumentsObject(&arguments, method, 1, passed);
    RValue_Free(&passed[0]);  // the element holds its own reference
    CManagedObject* args = arguments.obj;

    EXPECT_STREQ(args->ClassName(), "Arguments");
    EXPECT_EQ(Own(args, "length").val, 1.0);
    EXPECT_EQ(Own(args, "length").flags, JS_ATTR_HIDDEN);
    EXPECT_EQ(Own(args, "callee").obj, method);
    EXPECT_EQ(Text(Own(args, "0")), "first");
    // Elements carry full attributes, whereas "length" is hidden.
    EXPECT_EQ(Own(args, "0").flags, JS_ATTR_ALL);
    EXPECT_EQ(Own(args, "").kind, static_cast<uint32_t>(VALUE_STRING));  // the empty name reads element 0
    EXPECT_EQ(Own(args, "2").kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_EQ(Own(args, "5").kind, static_cast<uint32_t>(VALUE_UNSET));  // beyond: an ordinary lookup

    // A put of an element writes the container; other names become members.
    RValue value = Real(6);
    // Index 2 lies inside the declared three, so the put lands in an element although no argument
    // was passed for it.
    JS_PutProperty(args, &value, "2");
    EXPECT_EQ(Own(args, "2").val, 6.0);
    JS_PutProperty(args, &value, "extra");
    EXPECT_EQ(Own(args, "extra").val, 6.0);
}

TEST_F(JSObjectTest, ArrayObjectsGrowAndShrinkTheirElements) {
    // This builds an array by hand from the parts the JSArray functions look for: the class name,
    // the lookup callback, and a container object in slot 1. The elements live in the container
    // and not among the array's own members.
    CManagedObject* array = NewObject();
    array->SetClassName("Array");
    array->SetGetOwnHook(JSArray_GetOwn);
    // The default is VALUE_UNDEFINED, not the VALUE_UNSET of the other hand-built objects.
    CManagedObject* container = AllocManagedObject(0, VALUE_UNDEFINED, OBJECT_KIND_STRUCT);
    RValue* holder = array->FindOrAddSlot(1);
    *holder = ObjectValue(container);
    RValue arrayValue = ObjectValue(array);
    EXPECT_TRUE(JSArray_IsArray(&arrayValue));
    EXPECT_EQ(JSArray_GetLength(array), 0.0);

    RValue value = Real(5);
    JSArray_Put(array, &value, "4");
    // The length is the highest index plus one: a put at 4 gives 5, although 0 to 3 were not
    // written.
    EXPECT_EQ(JSArray_GetLength(array), 5.0);
    RValue out;
    JSArray_GetElement(array, 4, &out);
    EXPECT_EQ(out.val, 5.0);
    JSArray_GetElement(array, 9, &out);
    EXPECT_EQ(out.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_EQ(Own(array, "4").val, 5.0);
    // Index 7 is past the length of 5 and reads as undefined. An "Arguments" object answers unset
    // in that case.
    EXPECT_EQ(Own(array, "7").kind, static_cast<uint32_t>(VALUE_UNDEFINED));

    // Shrinking to 2 drops the element at 4. Growing to 6 brings that index back into range, which
    // would reveal a value that had only been hidden.
    JSArray_SetLength(array, 2);
    EXPECT_EQ(JSArray_GetLength(array), 2.0);
    JSArray_SetLength(array, 6);
    JSArray_GetElement(array, 4, &out);
    EXPECT_EQ(out.kind, static_cast<uint32_t>(VALUE_UNDEFINED));  // the dropped element did not come back
    RValue notArray = ObjectValue(NewObject());
    EXPECT_FALSE(JSArray_IsArray(&notArray));
    // Asking an ordinary object for its length is allowed and gives 0.
    EXPECT_EQ(JSArray_GetLength(notArray.obj), 0.0);
}

// ---- "Property" accessors, method prototype, statics ----

TEST_F(JSObjectTest, PropertyAccessorsComputeTheirValueForTheRightTarget) {
    CManagedObject* self = NewObject();
    CManagedObject* context = NewObject();
    // The context decides whom the accessor functions see as self. With one, it is used and the
    // target is ignored; with null, the target itself is passed on.
    RValue bound;
    RValue_MakePropertyAccessor(&bound, context, PropertyGetter, PropertySetter);
    RValue loose;
    RValue_MakePropertyAccessor(&loose, nullptr, PropertyGetter, PropertySetter);

    RValue out = Real(0);
    Property_GetValue(&out, &bound, self, 3);
    EXPECT_EQ(out.val, 3.0);
    EXPECT_EQ(g_accessorSelf, context);
    // Without an index the getter still receives ARRAY_INDEX_NONE, and since this getter echoes
    // its index, that number comes out.
    Property_GetValue(&out, &loose, self, ARRAY_INDEX_NONE);
    EXPECT_EQ(out.val, -2147483648.0);
    EXPECT_EQ(g_accessorSelf, self);

    // A prototype as the target is never asked: the destination stays as it was.
    CManagedObject* prototype = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_PROTOTYPE);
    out = Real(42);
    const int callsBefore = g_getterCalls;
    Property_GetValue(&out, &loose, prototype, 0);
    EXPECT_EQ(out.val, 42.0);
    EXPECT_EQ(g_getterCalls, callsBefore);
    // With neither a context nor a target there is no self to pass, so the read is an error.
    EXPECT_EQ(Raised([&] { Property_GetValue(&out, &loose, nullptr, 0); }),
              "Dynamically bound property called with NULL self");

    // Assigning to the cell runs the setter and keeps the accessor.
    RValue cell = loose;
    RValue value = Real(8);
    Property_Assign(&cell, &value, self, 0);
    EXPECT_EQ(g_setterArgument.val, 8.0);
    EXPECT_EQ(cell.obj, loose.obj);
    // A cell assigned to itself is left alone, its string not released.
    RValue text;
    text.flags = 0;
    RValue_InitString(&text, "kept");
    Property_Assign(&text, &text, self, 0);
    EXPECT_EQ(Text(text), "kept");
    RValue_Free(&text);

    RValue getterless;
    // An accessor can be made without functions; the errors come only when it is read or assigned.
    // A member pair without a getter, by contrast, reads as undefined.
    RValue_MakePropertyAccessor(&getterless, context, nullptr, nullptr);
    EXPECT_EQ(Raised([&] { Property_GetValue(&out, &getterless, self, 0); }), "Unable to get property");
    EXPECT_EQ(Raised([&] { Property_Assign(&getterless, &value, self, 0); }), "Unable to set property");
}

// A member store goes through an accessor that the direct prototype holds under that name, and
// otherwise makes the object's own member, whatever else the prototype holds.
TEST_F(JSObjectTest, MemberStoresTakeThePrototypesAccessorOrMakeAnOwnMember) {
    // The members go straight into slots, without JS_DefineProperty, so the test depends only on
    // what the store finds in the prototype.
    CManagedObject* prototype = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_PROTOTYPE);
    RValue accessor;
    RValue_MakePropertyAccessor(&accessor, nullptr, PropertyGetter, PropertySetter);
    *prototype->FindOrAddSlot(Variable_GetOrAddSlot("p")) = accessor;
    *prototype->FindOrAddSlot(Variable_GetOrAddSlot("q")) = Real(1);
    // This covers a prototype that has no members at all, next to the row with no prototype.
    CManagedObject* empty = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_PROTOTYPE);

    struct Case {
        CManagedObject* prototype;
        const char* name;
        bool throughSetter;
    };
    // Only the first row has an accessor under the name being stored. "q" is plain data and "r" is
    // missing, and both must end as an own member of the object.
    for (const Case& c : {Case{prototype, "p", true}, Case{prototype, "q", false}, Case{prototype, "r", false},
                          Case{empty, "p", false}, Case{nullptr, "p", false}}) {
        SCOPED_TRACE(c.name);
        CManagedObject* object = NewObject();
        // The assignment replaces the Object prototype from NewObject, so the row's prototype is
        // the only one that can hold an accessor.
        object->prototype = c.prototype;
        g_setterCalls = 0;
        RValue value = Real(7);
        const int32_t id = Variable_GetOrAddSlot(c.name);
        ASSERT_TRUE(Variable_SetValue(object, id, ARRAY_INDEX_NONE, &value));
        EXPECT_EQ(g_setterCalls, c.throughSetter ? 1 : 0);
        // The table is searched directly so that nothing from the prototype can slip in. It may be
        // null on an object without members, which then counts as not having the member.
        RValue* own = object->properties != nullptr ? object->properties->Find(id) : nullptr;
        if (c.throughSetter) {
            EXPECT_EQ(own, nullptr);
            EXPECT_EQ(g_setterArgument.val, 7.0);
        } else {
            ASSERT_NE(own, nullptr);
            EXPECT_EQ(own->val, 7.0);
        }
    }
    // The prototype's own data member is not the one written.
    EXPECT_EQ(prototype->FindOrAddSlot(Variable_GetOrAddSlot("q"))->val, 1.0);
}

TEST_F(JSObjectTest, MethodPrototypeNamesMethodsAndStaticsHangOffTheObjectPrototype) {
    // An earlier prototype has to be cleared first, because Method_CreatePrototype returns the
    // existing one when there is one, as the second call below shows.
    Method_SetPrototype(nullptr);
    CManagedObject* prototype = Method_CreatePrototype();
    ASSERT_NE(prototype, nullptr);
    EXPECT_EQ(Method_CreatePrototype(), prototype);
    EXPECT_STREQ(prototype->ClassName(), "[[Method]]");

    RValue method;
    // The flags are set beforehand because RValue_MakeMethodObject fills in the object but has to
    // leave them as they are.
    method.flags = 0x6;
    RValue_MakeMethodObject(&method);
    EXPECT_EQ(method.kind, static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_EQ(method.flags, 0x6u);
    EXPECT_EQ(method.obj->prototype, prototype);

    RValue toString = Get(method.obj, "toString");
    ASSERT_EQ(toString.kind, static_cast<uint32_t>(VALUE_OBJECT));
    RValue text;
    RValue_SetUndefined(&text);
    // The method object is both the self and the place where "toString" was found through its
    // prototype. The call returns 0 when it was made, and 1 for a value that is no method, such as
    // the number further down.
    ASSERT_EQ(Method_CallWithSelf(method.obj, &text, &toString, 0, nullptr), 0);
    EXPECT_EQ(Text(text), "function");
    // The name is read at the time of the call, so the text changes from "function" to "function
    // foo" without making a new method.
    static_cast<CMethodObject*>(method.obj)->name = "foo";
    Method_CallWithSelf(method.obj, &text, &toString, 0, nullptr);
    EXPECT_EQ(Text(text), "function foo");
    RValue_Free(&text);
    RValue number = Real(1);
    EXPECT_EQ(Method_CallWithSelf(method.obj, &text, &number, 0, nullptr), 1);

    CManagedObject* statics = CreateStaticsStruct();
    // A statics struct has the class name of the method prototype but hangs off the Object
    // prototype.
    EXPECT_EQ(statics->prototype, JS_GetObjectPrototype());
    EXPECT_STREQ(statics->ClassName(), "[[Method]]");
    EXPECT_EQ(statics->GetOwnHook(), JS_GetOwnPropertyDefault);
    EXPECT_EQ(statics->DefineHook(), nullptr);
    // The method prototype is cleared again so that it does not outlive the name tables freed in
    // TearDown.
    Method_SetPrototype(nullptr);
}

// ---- The text of a struct ----

TEST_F(JSObjectTest, StructTextListsMembersAndInheritedPropertyAccessors) {
    RValue text;
    RValue_SetUndefined(&text);
    CManagedObject* empty = NewObject();
    // The native is called directly, so the object is cast to the CInstance type of its self
    // parameter. With no members, the opening "{ " and the closing " }" meet and leave two spaces.
    // The inherited "toString" is not listed.
    JS_ObjectToString(text, reinterpret_cast<CInstance*>(empty), nullptr, 0, nullptr);
    EXPECT_EQ(Text(text), "{  }");

    CManagedObject* prototype = NewObject();
    RValue accessor;
    RValue_MakePropertyAccessor(&accessor, nullptr, PropertyGetter, nullptr);
    // The attributes are 0, so the member is not enumerable, yet it still has to appear in the
    // text.
    Define(prototype, "computed", accessor, 0);
    Define(prototype, "plain", Real(9), JS_ATTR_ALL);  // inherited data members are not listed

    CManagedObject* object = NewObject();
    object->prototype = prototype;
    Struct_SetReal(object, "a", 1);
    Struct_SetString(object, "s", "x");
    RValue undefined;
    RValue_SetUndefined(&undefined);
    Struct_SetValue(object, "u", &undefined, 0);
    // A name beginning with "@@" is left out of the text, although it is an ordinary own member
    // here.
    Struct_SetReal(object, "@@hidden", 2);
    // This makes the struct a member of itself, so printing it without a check for repeats would
    // not end.
    Struct_SetObject(object, "me", object, 0);
    JS_ObjectToString(text, reinterpret_cast<CInstance*>(object), nullptr, 0, nullptr);
    const std::string printed = Text(text);
    EXPECT_EQ(printed.substr(0, 2), "{ ");
    EXPECT_EQ(printed.substr(printed.size() - 2), " }");
    // Each part is looked for anywhere in the text, so the order of the members is left open. The
    // accessor is read without an index, and its getter echoes ARRAY_INDEX_NONE as -2147483648.
    for (const char* part : {"a : 1", "s : \"x\"", "u : undefined", "computed : -2147483648"})
        EXPECT_NE(printed.find(part), std::string::npos) << part << " in " << printed;
    EXPECT_EQ(printed.find("hidden"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("plain"), std::string::npos) << printed;
    // The struct refers to itself: printed once, then the warning instead of the recursion.
    EXPECT_NE(printed.find("Warning: recursive struct found"), std::string::npos) << printed;
    RValue_Free(&text);
}

}  // namespace
