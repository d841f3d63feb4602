// The built-in variable table, the global marks and saved-game block, and the target readers and
// writers on a small world of objects and instances.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../Code/GCFixture.h"
#include "support/FileSandbox.h"
#include "support/ValueMakers.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Runner/Run_Settings.h"
#include "Files/Variable/Interpreter/Variable_Access.h"
#include "Files/Variable/Interpreter/Variable_BuiltIn.h"
#include "Host/Dialogs/Host_Dialogs.h"
#include "Platform/MemoryManager.h"

namespace {

using namespace mbtest;

// Calls the built-in variable table, the global marks and the variable readers and writers
// directly from C++, with no game script running. The table tests empty the shared table, fill it
// with stub accessors and check indices, names and refusals. The access tests use a fixture that
// builds a global object, a parent and a child object and three instances, then read and write
// through object indices, instance ids and object pointers. The table, marks, active list and
// pending lists outlive a test, so the tests start by resetting what they use and clean up
// afterwards.
bool GetZero(CInstance*, int32_t, RValue* out) {
    out->val = 0;
    out->flags = 0;
    out->kind = VALUE_REAL;
    return true;
}
// Reports success without storing anything, so a true result from a write shows that the setter
// was reached.
bool SetAny(CInstance*, int32_t, RValue*) { return true; }

// Only its address matters: the globals test compares it with the native pointer inside the method
// it reads.
void NopBuiltin(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

TEST(VariableBuiltInTableTest, NamesIndicesAndTheDump) {
    // The literal indices below count on an empty table: x becomes 0 and id becomes 1.
    Variable_BuiltIn_Free();
    Variable_BuiltIn_Add("x", GetZero, SetAny);
    Variable_BuiltIn_Add("id", GetZero, nullptr);
    // Splits the table: entries added before this call belong to instances, later ones are global.
    // Two names came before it, so the first global index is 2.
    Variable_BuiltIn_BeginGlobals();
    Variable_BuiltIn_Add("argument_relative", GetZero, nullptr);
    Variable_BuiltIn_Add("argument", GetZero, SetAny);
    // With argument_relative at g and argument at g + 1, argument0 lands on g + 2 and argument15
    // on g + 2 + 15 = g + 17.
    for (int i = 0; i < 16; ++i) Variable_BuiltIn_Add(("argument" + std::to_string(i)).c_str(), GetZero, SetAny);
    const int32_t g = Variable_BuiltIn_FirstGlobal();
    EXPECT_EQ(g, 2);
    EXPECT_EQ(Variable_BuiltIn_Find("argument"), g + 1);
    EXPECT_EQ(Variable_BuiltIn_Find("argument15"), g + 17);
    // Exact names only.
    EXPECT_EQ(Variable_BuiltIn_Find("X"), -1);
    EXPECT_EQ(Variable_BuiltIn_Find("argument1 "), -1);
    EXPECT_STREQ(Variable_BuiltIn_GetName(-1), "<unknown built-in variable>");
    // The count is one past the last index. Here 2 + 2 + 16 = 20 entries give valid indices 0 to
    // 19, so 20 must give the placeholder name just as -1 does.
    EXPECT_STREQ(Variable_BuiltIn_GetName(Variable_BuiltIn_Count()), "<unknown built-in variable>");
    EXPECT_STREQ(Variable_BuiltIn_GetName(1), "id");
    // Read-only entries refuse a write silently; unknown indices neither read nor write.
    RValue v = Real(1);
    // Index 1 is id, added with a null setter, while index 0 is x, which has one. The null
    // instance does no harm because the stubs ignore it.
    EXPECT_FALSE(Variable_BuiltIn_Set(nullptr, 1, ARRAY_INDEX_NONE, &v));
    EXPECT_TRUE(Variable_BuiltIn_Set(nullptr, 0, ARRAY_INDEX_NONE, &v));
    EXPECT_FALSE(Variable_BuiltIn_Get(nullptr, 999, ARRAY_INDEX_NONE, &v));

    // Must exist before the dump is written, because vnames.txt is read back from its work
    // directory.
    mbtest::FileSandbox sandbox;
    ASSERT_TRUE(Variable_BuiltIn_Dump());
    std::ifstream file(sandbox.Work() + "vnames.txt", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    const std::string dump = text.str();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The asterisk follows names that were added without a setter.
    EXPECT_EQ(dump.rfind("x\r\nid*\r\nargument_relative*\r\nargument\r\nargument0\r\n", 0), 0u) << dump;
    size_t lines = 0;
    for (char c : dump) lines += c == '\n';
    EXPECT_EQ(lines, static_cast<size_t>(Variable_BuiltIn_Count()));

    Variable_BuiltIn_Free();
    EXPECT_EQ(Variable_BuiltIn_Count(), 0);
    EXPECT_EQ(Variable_BuiltIn_Find("x"), -1);
}

TEST(VariableBuiltInTableTest, TheTableNeverGrowsPastItsCapacity) {
    std::vector<std::string> shown;
    // The callback captures nothing, so it reaches the vector through the data pointer registered
    // beside it.
    Host_Dialogs_SetAnswerer(
        [](void* data, const char*, const char* text) {
            static_cast<std::vector<std::string>*>(data)->push_back(text);
            return 0;
        },
        &shown);
    Variable_BuiltIn_Free();
    // Filling the table exactly to capacity must still be silent; the next addition is the first
    // to raise the dialog.
    for (int i = 0; i < BUILTIN_VARIABLE_CAPACITY; ++i)
        Variable_BuiltIn_Add(("v" + std::to_string(i)).c_str(), GetZero, nullptr);
    EXPECT_TRUE(shown.empty());
    Variable_BuiltIn_Add("one_too_many", GetZero, nullptr);
    // Taken out before the assertion that can leave the test early, because the registered pointer
    // refers to a local vector.
    Host_Dialogs_SetAnswerer(nullptr, nullptr);
    EXPECT_EQ(Variable_BuiltIn_Count(), BUILTIN_VARIABLE_CAPACITY);
    EXPECT_EQ(Variable_BuiltIn_Find("one_too_many"), -1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "INTERNAL ERROR: Adding too many variables");
    Variable_BuiltIn_Free();
}

TEST(VariableBuiltInTableTest, ColourAlphaIsClampedToAByte) {
    // The old alpha 0xAB is replaced and the colour bits 123456 stay. 0.5 * 255 = 127.5 is cut to
    // 127, or 0x7F, where rounding would give 0x80; 1.01 would pass 255 and is held at 0xFF, and
    // -0.1 is held at 0.
    struct Case {
        float alpha;
        uint32_t expected;
    } cases[] = {{0.5f, 0x7F123456u}, {1.0f, 0xFF123456u}, {1.01f, 0xFF123456u}, {-0.1f, 0x00123456u}};
    for (const Case& c : cases) EXPECT_EQ(Colour_WithAlpha(0xAB123456u, c.alpha), c.expected) << c.alpha;
}

TEST(VariableGlobalMarksTest, MarksGrowByThousandsAndStayOutsideTheBuiltInRange) {
    Variable_Global_Clear();
    // Asking before the marks are set up must answer 0 rather than fail.
    EXPECT_EQ(Variable_Global_IsMarked(100000), 0);
    Variable_Global_Init();
    EXPECT_EQ(Variable_Global_MarkCount(), 10000);
    EXPECT_EQ(Variable_Global_IsMarked(99999), 0);
    EXPECT_EQ(Variable_Global_IsMarked(100000), 0);
    Variable_Global_Mark(5);  // a built-in index is never a declared global
    // Counted from 100000 this is mark 20000, which needs at least 20001 marks; growing in
    // thousands makes that 21000.
    Variable_Global_Mark(120000);
    EXPECT_EQ(Variable_Global_MarkCount(), 21000);
    EXPECT_EQ(Variable_Global_IsMarked(120000), 1);
    Variable_Global_Mark(0x7FFFFFFF);  // refused rather than allocating gigabytes
    EXPECT_EQ(Variable_Global_MarkCount(), 21000);
    Variable_Global_Clear();
}

// ---- The global object and targets ----

class VariableAccessTest : public GCFixture {
protected:
    void SetUp() override {
        GCFixture::SetUp();
        Run_SetErrorsShown(false);
        g_ErrorState = ErrorState{};
        Variable_BuiltIn_Free();
        Variable_BuiltIn_BeginGlobals();
        Variable_Global_Init();
        // The global object is allocated into the last generation; the setting then goes back to 0
        // so that objects made by the tests start in the first one.
        GC_SetNewObjectGeneration(GC_GENERATION_COUNT - 1);
        // The 4 is the slot count, which the saved-game test changes to 5 to imitate another
        // layout.
        GlobalObject = AllocManagedObject(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
        ObjectContainer_Create(GlobalObject);
        GC_SetNewObjectGeneration(0);
        ObjectDef_Add(&player);
        ObjectDef_Add(&enemy);
        // a and b are instances of the child object, index 1, and c of the parent, index 0. A
        // write to 1 therefore misses c, while a write to 0 reaches a, b and c.
        a = new CInstance(100001, 1);
        b = new CInstance(100002, 1);
        c = new CInstance(100003, 0);
    }
    void TearDown() override {
        // The active and pending lists hold plain instance pointers, so they are emptied before
        // the instances are deleted.
        g_ActiveInstances = ActiveInstanceList{false, nullptr};
        Instance_Pending().activations.clear();
        Instance_Pending().objectChanges.clear();
        for (CInstance* i : {a, b, c}) {
            ObjectContainer_Release(i);
            i->Delete(true);
        }
        // The definitions are members of the fixture, so they have to leave the object table
        // before the fixture is destroyed.
        ObjectDef_Clear();
        Variable_Global_Clear();
        Function_Free();
        // Released before the state is overwritten, since the reset below would lose the pointer
        // to the text.
        RefString_ReleaseIfAny(g_ErrorState.lastText);
        g_ErrorState = ErrorState{};
        GCFixture::TearDown();
    }
    // Returns the same id for a name on repeated calls: a known name is looked up, and a new one
    // is added to the name list, offset by the slot base and registered for the next lookup.
    static int32_t Slot(const char* name) {
        int32_t id = Variable_GetSlotId(name);
        if (id >= 0) return id;
        id = VariableNames_Add(MemoryManager::DuplicateString(name)) + VARIABLE_SLOT_BASE;
        Variable_RegisterName(name, id);
        return id;
    }
    // Gives -999 when the member is missing or holds something other than a real, an int32
    // included. The value starts unset so that a read that finds nothing cannot pass for a number.
    static double Read(CManagedObject* o, const char* name) {
        RValue out;
        RValue_SetUnset(&out);
        Variable_GetValue(o, Slot(name), ARRAY_INDEX_NONE, &out);
        return out.kind == VALUE_REAL ? out.val : -999.0;
    }
    // Runs the body and returns the message of the error it raises, "<no text>" if the error
    // carries none, or an empty string if nothing was raised. It takes a plain function pointer,
    // so bodies cannot capture and must reach their data through globals or statics.
    static std::string Raised(bool (*body)()) {
        try {
            body();
        } catch (const XQQELException& e) {
            const RValue& v = e.Value();
            if (v.kind == VALUE_OBJECT && v.obj && v.obj->properties) {
                const RValue* m = v.obj->properties->Find(Variable_GetSlotId("message"));
                if (m && RValue_GetText(m)) return RValue_GetText(m);
            }
            return "<no text>";
        }
        return "";
    }

    CObjectDef player{0, "obj_player", nullptr};
    CObjectDef enemy{1, "obj_enemy", &player};
    CInstance* a = nullptr;
    CInstance* b = nullptr;
    CInstance* c = nullptr;
};

TEST_F(VariableAccessTest, ObjectWritesReachEveryLiveInstanceAndReadsTheFirst) {
    RValue v = Real(5);
    EXPECT_TRUE(Variable_SetOnTarget(1, Slot("hp"), ARRAY_INDEX_NONE, &v));
    EXPECT_EQ(Read(a, "hp"), 5.0);
    EXPECT_EQ(Read(b, "hp"), 5.0);
    EXPECT_EQ(Read(c, "hp"), -999.0);
    // The parent's index reaches the child's instances too.
    v = Real(2);
    Variable_SetOnTarget(0, Slot("lv"), ARRAY_INDEX_NONE, &v);
    EXPECT_EQ(Read(a, "lv"), 2.0);
    EXPECT_EQ(Read(c, "lv"), 2.0);

    // A deactivated instance is found by its id but not through its object.
    a->instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
    // With both a and b deactivated, object 1 has no live instance left; c belongs to the parent
    // and does not count for the child's index.
    b->instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
    RValue out;
    RValue_SetUnset(&out);
    EXPECT_TRUE(Variable_GetFromTarget(100001, Slot("hp"), ARRAY_INDEX_NONE, &out));
    EXPECT_EQ(out.val, 5.0);
    RValue_SetUnset(&out);
    // A read without an instance returns false and sets the flag, whereas the write that follows
    // raises an error.
    EXPECT_FALSE(Variable_GetFromTarget(1, Slot("hp"), ARRAY_INDEX_NONE, &out));
    EXPECT_TRUE(g_VariableNoInstance);
    EXPECT_EQ(Raised([] {
                  RValue w = Real(1);
                  return Variable_SetOnTarget(1, Slot("hp"), ARRAY_INDEX_NONE, &w);
              }),
              "Unable to find any instance for object index '1' name 'obj_enemy'");
    // A pending instance of the object counts for writes even when it is not live.
    Instance_Pending().activations.push_back(a);
    v = Real(8);
    EXPECT_TRUE(Variable_SetOnTarget(1, Slot("hp"), ARRAY_INDEX_NONE, &v));
    EXPECT_EQ(Read(a, "hp"), 8.0);

    // "all" in a room without live instances finds nothing.
    g_ActiveInstances = ActiveInstanceList{true, nullptr};
    RValue_SetUnset(&out);
    EXPECT_FALSE(Variable_GetFromTarget(TARGET_ALL, Slot("hp"), ARRAY_INDEX_NONE, &out));
    EXPECT_TRUE(g_VariableNoInstance);
}

TEST_F(VariableAccessTest, StructsHaveNoBuiltInsAndReadThroughPrototypes) {
    Variable_BuiltIn_Free();
    Variable_BuiltIn_Add("x", GetZero, nullptr);  // read-only instance built-in
    Variable_BuiltIn_BeginGlobals();
    CManagedObject* s = New();
    RValue out;
    RValue_SetUnset(&out);
    // Had the built-in been consulted, GetZero would have returned true and a real 0.
    EXPECT_FALSE(Variable_GetValue(s, 0, ARRAY_INDEX_NONE, &out));
    EXPECT_EQ(out.kind, static_cast<uint32_t>(VALUE_UNSET));
    RValue v = Real(3);
    // Succeeds although x has no setter, because on a struct index 0 is an ordinary member.
    EXPECT_TRUE(Variable_SetValue(s, 0, ARRAY_INDEX_NONE, &v));
    EXPECT_TRUE(Variable_GetValue(s, 0, ARRAY_INDEX_NONE, &out));
    EXPECT_EQ(out.val, 3.0);
    // The same id on an instance is the read-only built-in.
    EXPECT_EQ(Raised([] {
                  RValue w = Real(1);
                  return Variable_SetValue(Instance_Find(100001), 0, ARRAY_INDEX_NONE, &w);
              }),
              "unable to set built in variable x\n");
    // A member of the prototype is read through the chain.
    CManagedObject* proto = New();
    s->prototype = proto;
    v = Real(9);
    Variable_SetValue(proto, Slot("shared"), ARRAY_INDEX_NONE, &v);
    EXPECT_EQ(Read(s, "shared"), 9.0);
}

TEST_F(VariableAccessTest, NumbersOverAndOutOfMembersReleaseWhatWasHeld) {
    CManagedObject* s = New();
    const int32_t m = Slot("m");
    RValue text = String("kept");
    EXPECT_TRUE(Variable_SetValue(s, m, ARRAY_INDEX_NONE, &text));
    // One reference is held by the local value and one by the member; overwriting the member with
    // a number must give the second back.
    EXPECT_EQ(text.str->refCount, 2);
    RValue five = Int32(5);
    EXPECT_TRUE(Variable_SetValue(s, m, ARRAY_INDEX_NONE, &five));
    EXPECT_EQ(text.str->refCount, 1);

    // A number read into a value that held text lets the text go and takes the number's kind.
    RValue out;
    RValue_Copy(&out, &text);
    EXPECT_EQ(text.str->refCount, 2);
    EXPECT_TRUE(Variable_GetValue(s, m, ARRAY_INDEX_NONE, &out));
    EXPECT_EQ(text.str->refCount, 1);
    EXPECT_EQ(out.kind, static_cast<uint32_t>(VALUE_INT32));
    RValue_Free(&text);

    // Text stored over the number, then read, shares the one string.
    RValue again = String("again");
    Variable_SetValue(s, m, ARRAY_INDEX_NONE, &again);
    // The value holds an int32 here, so marking it unset drops no reference.
    RValue_SetUnset(&out);
    EXPECT_TRUE(Variable_GetValue(s, m, ARRAY_INDEX_NONE, &out));
    EXPECT_EQ(out.str, again.str);
    // Three holders share the string: the local value, the member and the value just read.
    EXPECT_EQ(again.str->refCount, 3);
    RValue_Free(&out);
    RValue_Free(&again);
}

TEST_F(VariableAccessTest, GlobalsKeepFlagsAndFallBackToBuiltInFunctions) {
    RValue v = Real(4);
    Variable_Global_SetValue(Slot("g"), ARRAY_INDEX_NONE, &v);
    RValue* cell = GlobalObject->properties->Find(Slot("g"));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->flags, 7u);
    // An unset global named like a built-in function reads as a method calling it.
    Function_Add("show_message", NopBuiltin, 1);
    RValue out;
    RValue_SetUnset(&out);
    EXPECT_TRUE(Variable_Global_GetValue(Slot("show_message"), ARRAY_INDEX_NONE, &out));
    // These two checks stop the test before the cast below, which is valid only for a method
    // object.
    ASSERT_EQ(out.kind, static_cast<uint32_t>(VALUE_OBJECT));
    ASSERT_EQ(out.obj->kind, OBJECT_KIND_METHOD);
    EXPECT_EQ(static_cast<CMethodObject*>(out.obj)->natives->native, reinterpret_cast<void*>(&NopBuiltin));
    // Deleting through the global scope clears a configurable global.
    EXPECT_TRUE(Variable_GlobalScope_Delete(Slot("g"), ARRAY_INDEX_NONE));
    // The pointer found earlier is still used after the delete: the entry stays in place and its
    // value becomes unset.
    EXPECT_EQ(cell->kind, static_cast<uint32_t>(VALUE_UNSET));
}

TEST_F(VariableAccessTest, SavedGlobalsRoundTripAndRefuseAnotherLayout) {
    RValue v = Real(6);
    Variable_Global_SetValue(VARIABLE_SLOT_BASE + 1, ARRAY_INDEX_NONE, &v);
    Variable_Global_Mark(VARIABLE_SLOT_BASE + 2);
    IBuffer saved(16, BUFFER_GROW, 1);
    Variable_Global_Save(&saved);

    // Both the value and the marks are changed after saving, so finding 6 and the mark again
    // proves that they came from the buffer.
    v = Real(1);
    Variable_Global_SetValue(VARIABLE_SLOT_BASE + 1, ARRAY_INDEX_NONE, &v);
    Variable_Global_Init();
    // Saving leaves the cursor behind the written data, so it is rewound before each load.
    saved.m_cursor = 0;
    ASSERT_TRUE(Variable_Global_Load(&saved));
    EXPECT_EQ(GlobalObject->properties->Find(VARIABLE_SLOT_BASE + 1)->val, 6.0);
    EXPECT_EQ(Variable_Global_IsMarked(VARIABLE_SLOT_BASE + 2), 1);

    // Another slot count is refused and changes nothing.
    GlobalObject->slotCount = 5;
    saved.m_cursor = 0;
    // A value different from the saved 6 shows whether the refused load wrote anything before it
    // raised.
    v = Real(2);
    Variable_Global_SetValue(VARIABLE_SLOT_BASE + 1, ARRAY_INDEX_NONE, &v);
    // The body passed to Raised cannot capture the local buffer, so a static pointer carries it.
    static IBuffer* s_buffer;
    s_buffer = &saved;
    EXPECT_EQ(Raised([] { return Variable_Global_Load(s_buffer); }), "Save game format has changed");
    EXPECT_EQ(GlobalObject->properties->Find(VARIABLE_SLOT_BASE + 1)->val, 2.0);
    GlobalObject->slotCount = 4;
}

}  // namespace
