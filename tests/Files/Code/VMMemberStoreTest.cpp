// Stores of any value into members of self (first stores and overwrites) and argument reads of
// any value: the loop runs them in place, and what they leave (the member's value, reference
// counts, array owners, the collector's view of a young value in an old struct) must be what
// the general store and read leave.
#include <gtest/gtest.h>

#include <string>

#include "VMSplitFixture.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Property.h"
#include "Files/Object/Instance.h"
#include "Files/Variable/Interpreter/Variable_Access.h"
#include "Files/Variable/Interpreter/Variable_BuiltIn.h"

namespace {

class VMMemberStoreTest : public mbtest::VMSplitFixture {
protected:
    void SetUp() override {
        VMSplitFixture::SetUp();
        VM_InitHandlers();
        // The built-in argumentN, for reads of it.
        Variable_BuiltIn_RegisterInstance();
        Variable_BuiltIn_RegisterGlobal();
        m_savedCopyOnWrite = g_ArrayCopyOnWrite;
    }
    void TearDown() override {
        g_ArrayCopyOnWrite = m_savedCopyOnWrite;
        VMSplitFixture::TearDown();
    }

    int32_t Id(const char* name) { return *names.Variable(name); }
    // The cell of member NAME of the object, or null.
    RValue* Member(CManagedObject* object, const char* name) {
        RValue* cell = object->SlotCell(Id(name));
        if (cell == nullptr && object->properties != nullptr) cell = object->properties->Find(Id(name));
        return cell;
    }
    // Runs the code with self and other the object and the arguments given; the error, if any.
    std::string RunOn(const std::string& source, CManagedObject* self, int32_t argc, RValue* args,
                      RValue* result = nullptr) {
        RValue ignored;
        RValue_SetUndefined(&ignored);
        std::string error;
        try {
            VM_ExecuteCode(Asm(source), self, self, result != nullptr ? result : &ignored, nullptr, argc, args);
        } catch (const XQQELException& e) {
            const char* text = XQQELException_GetLongMessage(&e.Value());
            error = text != nullptr ? text : "<no text>";
        }
        RValue_Free(&ignored);
        return error;
    }

    static RValue Text(RefString* s) {
        RValue v{};
        v.str = s;
        v.kind = VALUE_STRING;
        return v;
    }
    static RValue Array(RefArray* a) {
        RValue v{};
        v.arr = a;
        v.kind = VALUE_ARRAY;
        return v;
    }
    static RValue Object(CManagedObject* o) {
        RValue v{};
        v.obj = o;
        v.kind = VALUE_OBJECT;
        return v;
    }

    bool m_savedCopyOnWrite = false;
};

// self.m = argument0 (a new member) and self.n = argument0 (over a string, over an array): the
// first store makes the member, the second releases what the member held.
const char* const kStoreTwice = R"(
        push.v arg #0
        pop.v.v self $m$
        push.v arg #0
        pop.v.v self $n$
        exit.i
)";

TEST_F(VMMemberStoreTest, AStringStoredIntoMembersIsHeldByThemAndTheOldOneReleased) {
    CManagedObject* self = New();
    RefString* text = RefString_Create("text");
    RefString* old = RefString_Create("old");
    RValue oldValue = Text(RefString_AddRef(old));
    Variable_SetValue(self, Id("n"), ARRAY_INDEX_NONE, &oldValue);
    RValue_Free(&oldValue);
    ASSERT_EQ(old->refCount, 2);

    RValue argument = Text(RefString_AddRef(text));
    EXPECT_EQ(RunOn(kStoreTwice, self, 1, &argument), "");
    ASSERT_NE(Member(self, "m"), nullptr);
    EXPECT_EQ(Member(self, "m")->kind, VALUE_STRING);
    EXPECT_EQ(Member(self, "m")->str, text);
    EXPECT_EQ(Member(self, "n")->str, text);
    // Ours, the argument's, and the two members'.
    EXPECT_EQ(text->refCount, 4);
    EXPECT_EQ(old->refCount, 1);
    RValue_Free(&argument);

    // The struct dies: its members let the string go.
    GC_CollectAll();
    GC_FinishDeferredFrees();
    EXPECT_EQ(text->refCount, 1);
    RefString_Release(text);
    RefString_Release(old);
}

// A local given a string twice (the second store over the first) and returned: when the frame
// is gone, the result is the string's only holder besides ours and the argument.
TEST_F(VMMemberStoreTest, AStringStoredTwiceIntoALocalIsHeldOnce) {
    RefString* text = RefString_Create("text");
    RValue argument = Text(RefString_AddRef(text));
    RValue result;
    RValue_SetUndefined(&result);
    EXPECT_EQ(RunOn("push.v arg #0\npop.v.v local $l$\npush.v arg #0\npop.v.v local $l$\n"
                    "push.v arg #0\npop.v.v local $l$\npush.l.v $l$\nret.v\n",
                    nullptr, 1, &argument, &result),
              "");
    EXPECT_EQ(result.kind, VALUE_STRING);
    EXPECT_EQ(result.str, text);
    EXPECT_EQ(text->refCount, 3);
    RValue_Free(&result);
    RValue_Free(&argument);
    EXPECT_EQ(text->refCount, 1);
    RefString_Release(text);
}

TEST_F(VMMemberStoreTest, AnArrayStoredIntoMembersCountsItsHoldersAndGetsAnOwner) {
    for (const bool copyOnWrite : {true, false}) {
        SCOPED_TRACE(copyOnWrite ? "copy on write" : "shared arrays");
        g_ArrayCopyOnWrite = copyOnWrite;
        CManagedObject* self = New();
        RefArray* array = RefArray_Create();
        ASSERT_TRUE(RefArray_Grow(array, 2));
        // A member that holds an array already: the store over it claims the new one too.
        RValue before = Array(RefArray_Create());
        Variable_SetValue(self, Id("n"), ARRAY_INDEX_NONE, &before);
        RValue_Free(&before);
        array->owner = 0;
        const int32_t counted = array->refCount;

        RValue argument = Array(array);
        EXPECT_EQ(RunOn(kStoreTwice, self, 1, &argument), "");
        EXPECT_EQ(Member(self, "m")->arr, array);
        EXPECT_EQ(Member(self, "n")->arr, array);
        // The two members count as holders where arrays are counted; the argument still holds it.
        EXPECT_EQ(array->refCount, counted + (copyOnWrite ? 2 : 0));
        EXPECT_NE(array->owner, 0);
        // The general store of the same value gives the same.
        CManagedObject* other = New();
        RValue copy;
        RValue_Copy(&copy, &argument);
        const int32_t general = array->refCount;
        Variable_SetValue(other, Id("m"), ARRAY_INDEX_NONE, &copy);
        RValue_Free(&copy);
        EXPECT_EQ(array->refCount, general);
        RValue_Free(&argument);
    }
}

TEST_F(VMMemberStoreTest, AYoungStructStoredIntoAnOldOneSurvivesAYoungCollection) {
    GC_SetNewObjectGeneration(GC_GENERATION_COUNT - 1);
    CManagedObject* self = New();
    GC_Remember(self, GC_GENERATION_COUNT - 1);
    GC_SetNewObjectGeneration(0);
    CManagedObject* young = New();
    const int32_t slot = young->tableSlot;
    RValue argument = Object(young);
    EXPECT_EQ(RunOn(kStoreTwice, self, 1, &argument), "");
    EXPECT_EQ(Member(self, "m")->obj, young);
    // Only the member holds it now: a collection of the young generation must find it there.
    GC_Collect(0);
    GC_FinishDeferredFrees();
    EXPECT_EQ(g_ObjectTable.Get(slot), young);
    GC_Unremember(self);
}

// A number over a struct, and an argument that holds nothing: the read reports it, nothing stored.
TEST_F(VMMemberStoreTest, ANumberOverAStructAndAnUnsetArgumentRunAsBefore) {
    // A number over a member holding a struct, and undefined over a string, in place.
    CManagedObject* self = New();
    RValue number{};
    number.val = 2.5;
    number.kind = VALUE_REAL;
    RValue held = Object(New());
    Variable_SetValue(self, Id("n"), ARRAY_INDEX_NONE, &held);
    EXPECT_EQ(RunOn(kStoreTwice, self, 1, &number), "");
    EXPECT_EQ(Member(self, "m")->kind, VALUE_REAL);
    EXPECT_EQ(Member(self, "n")->kind, VALUE_REAL);
    EXPECT_EQ(Member(self, "n")->val, 2.5);
    // An unset argument reads as an error, before anything is stored.
    RValue unset;
    RValue_SetUnset(&unset);
    CManagedObject* fresh = New();
    EXPECT_NE(RunOn(kStoreTwice, fresh, 1, &unset), "");
    EXPECT_EQ(Member(fresh, "m"), nullptr);
}

// return argument0 / argument1, read by the argument scope and as the built-in: the result
// holds its own reference, the argument keeps its own.
TEST_F(VMMemberStoreTest, ArgumentReadsOfEveryKindTakeTheirReference) {
    const int32_t first = Variable_BuiltIn_Find("argument0");
    ASSERT_GE(first, 0);
    const std::string builtin = "push.v builtin #" + std::to_string(first + 1) + "\nret.v\n";
    const char* reads[] = {"push.v arg #1\nret.v\n", builtin.c_str()};
    for (const bool copyOnWrite : {true, false}) {
        g_ArrayCopyOnWrite = copyOnWrite;
        for (const char* read : reads) {
            SCOPED_TRACE(std::string(read) + (copyOnWrite ? " copy on write" : ""));
            RefString* text = RefString_Create("abc");
            RefArray* array = RefArray_Create();
            CManagedObject* object = New();
            RValue values[] = {Text(text), Array(array), Object(object)};
            for (RValue& value : values) {
                RValue args[2];
                RValue_SetUndefined(&args[0]);
                args[1] = value;
                const int32_t strings = text->refCount;
                const int32_t arrays = array->refCount;
                RValue result;
                RValue_SetUndefined(&result);
                EXPECT_EQ(RunOn(read, nullptr, 2, args, &result), "");
                EXPECT_EQ(result.kind, value.kind);
                EXPECT_EQ(result.v64, value.v64);
                EXPECT_EQ(text->refCount, strings + (value.kind == VALUE_STRING ? 1 : 0));
                EXPECT_EQ(array->refCount, arrays + (value.kind == VALUE_ARRAY && copyOnWrite ? 1 : 0));
                RValue_Free(&result);
            }
            RValue_Free(&values[0]);
            RValue_Free(&values[1]);
        }
    }
}

// A string or array member read of self, of a struct on the stack and of a struct in a local:
// the reading takes its own reference, the member keeps its own.
TEST_F(VMMemberStoreTest, MemberReadsOfStringsAndArraysTakeTheirReference) {
    const char* reads[] = {
        "push.v self $m$\nret.v\n",
        "push.v arg #0\npush.v holder $m$\nret.v\n",
        "push.v arg #0\npop.v.v local $l$\npush.l.v $l$\npush.v holder $m$\nret.v\n",
    };
    for (const bool copyOnWrite : {true, false}) {
        g_ArrayCopyOnWrite = copyOnWrite;
        for (const char* read : reads) {
            SCOPED_TRACE(std::string(read) + (copyOnWrite ? " copy on write" : ""));
            RefString* text = RefString_Create("abc");
            RefArray* array = RefArray_Create();
            for (RValue value : {Text(RefString_AddRef(text)), Array(array)}) {
                CManagedObject* self = New();
                const RValue stored = value;
                Variable_SetValue(self, Id("m"), ARRAY_INDEX_NONE, &value);
                RValue_Free(&value);
                const int32_t strings = text->refCount;
                const int32_t arrays = array->refCount;
                RValue holder = Object(self);
                RValue result;
                RValue_SetUndefined(&result);
                EXPECT_EQ(RunOn(read, self, 1, &holder, &result), "");
                EXPECT_EQ(result.kind, stored.kind);
                EXPECT_EQ(result.v64, stored.v64);
                EXPECT_EQ(text->refCount, strings + (stored.kind == VALUE_STRING ? 1 : 0));
                EXPECT_EQ(array->refCount, arrays + (stored.kind == VALUE_ARRAY && copyOnWrite ? 1 : 0));
                RValue_Free(&result);
            }
            RefString_Release(text);
        }
    }
}

// The value a "Property" setter was last given, for the store through a prototype's accessor.
double g_setterValue = 0;
void RecordSetter(CManagedObject*, CManagedObject*, RValue&, int, RValue** args) { g_setterValue = args[0]->val; }

// self.m = 7 and self.x = 7 on objects of every make: a first store into a plain struct makes the
// member in place; a prototype's member of that name stays the prototype's (the struct gets its
// own), its accessor takes the write, and an instance's built-in takes it as the instance's own.
TEST_F(VMMemberStoreTest, AFirstStoreMakesTheMemberOnlyWhereNothingElseTakesIt) {
    RValue seven{};
    seven.val = 7;
    seven.kind = VALUE_REAL;
    RValue one{};
    one.val = 1;
    one.kind = VALUE_REAL;
    struct Case {
        const char* name;
        const char* member;
        int prototype;  // 0 none, 1 holds m = 1, 2 holds other members only, 3 holds an accessor m
        bool instance;
    };
    const Case cases[] = {
        {"plain struct", "m", 0, false},
        {"prototype with m", "m", 1, false},
        {"prototype with other members", "m", 2, false},
        {"prototype with an accessor m", "m", 3, false},
        {"instance member", "m", 0, true},
        {"instance built-in", "x", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CInstance* instance = c.instance ? new CInstance(100001, 0) : nullptr;
        CManagedObject* self = c.instance ? instance : New();
        CManagedObject* prototype = c.prototype != 0 ? New() : nullptr;
        if (c.prototype == 1) Variable_SetValue(prototype, Id("m"), ARRAY_INDEX_NONE, &one);
        if (c.prototype == 2) Variable_SetValue(prototype, Id("other"), ARRAY_INDEX_NONE, &one);
        if (c.prototype == 3) {
            RValue accessor;
            RValue_MakePropertyAccessor(&accessor, nullptr, nullptr, RecordSetter);
            RValue* cell = prototype->FindOrAddSlot(Id("m"));
            ASSERT_NE(cell, nullptr);
            *cell = accessor;
        }
        self->prototype = prototype;
        g_setterValue = 0;

        RValue argument = seven;
        const std::string code = std::string("push.v arg #0\npop.v.v self $") + c.member + "$\nexit.i\n";
        EXPECT_EQ(RunOn(code, self, 1, &argument), "");

        if (c.prototype == 3) {
            EXPECT_EQ(g_setterValue, 7);
            EXPECT_EQ(Member(self, "m"), nullptr);
        } else {
            RValue read;
            RValue_SetUndefined(&read);
            Variable_GetValue(self, Id(c.member), ARRAY_INDEX_NONE, &read, false, false);
            EXPECT_EQ(RValue_ToReal(&read), 7);
            RValue_Free(&read);
        }
        if (c.prototype == 1) {
            EXPECT_EQ(Member(prototype, "m")->val, 1);
        }
        if (c.prototype != 0) {
            EXPECT_NE(Member(prototype, c.prototype == 2 ? "other" : "m"), nullptr);
        }
        if (instance != nullptr) {
            instance->prototype = nullptr;
            instance->Delete(true);
        }
    }
}

}  // namespace
