// The "break" family: nested element reads and writes, index checks, statics marks, array-owner
// bookkeeping, the nullish test and typed references.
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "VMProgramFixture.h"
#include "VMScriptFixture.h"
#include "support/ValueMakers.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Interpreter/VM_Break.h"
#include "Files/Code/Interpreter/Script_Class.h"
#include "Platform/MemoryManager.h"

namespace vmprog {
namespace {

// A new array value holding the elements (their references move in), owned by `owner`.
RValue Arr(std::initializer_list<RValue> elements, int64_t owner = 0, uint32_t flags = 0) {
    return mbtest::ArrayOf(elements, owner, flags);
}

std::string Show(const RValue& v) { return mbtest::ShowCompact(v); }

RefArray* g_growTarget = nullptr;

// test_grow(): grows g_growTarget to 4096 elements (its items move) and returns 2.
void GrowTarget(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue holder;
    holder.arr = g_growTarget;
    holder.flags = 0;
    holder.kind = VALUE_ARRAY;
    RValue one = Real(1);
    Array_SetElement(&holder, &one, nullptr, 4095);
    result = Real(2);
}

// test_grow_written(): grows the array whose element was last prepared for writing to 4096
// elements (its items move) and returns 2.
void GrowWritten(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    result = Real(2);
    if (g_LastWrittenArray == nullptr || g_LastWrittenArray->array == nullptr) return;
    RValue holder;
    holder.arr = g_LastWrittenArray->array;
    holder.flags = 0;
    holder.kind = VALUE_ARRAY;
    RValue one = Real(1);
    Array_SetElement(&holder, &one, nullptr, 4095);
}

class VMBreakTest : public VMProgramTest {
protected:
    void SetUp() override {
        VMProgramTest::SetUp();
        savedCopyOnWrite = g_ArrayCopyOnWrite;
        savedOwner = g_CurrentArrayOwner;
        g_ArrayCopyOnWrite = true;
        g_LastWrittenArray = nullptr;
        VM_ForgetSavedLastWrittenArray();
        ArrayIndexError_Clear();
    }
    void TearDown() override {
        g_ArrayCopyOnWrite = savedCopyOnWrite;
        g_CurrentArrayOwner = savedOwner;
        g_LastWrittenArray = nullptr;
        VM_ForgetSavedLastWrittenArray();
        ArrayIndexError_Clear();
        VMProgramTest::TearDown();
        EXPECT_EQ(g_ContextStack.count, 0);
    }

    // Runs the program and shows its result, or "error: <message>".
    std::string Outcome(const std::string& source) {
        std::string shown;
        try {
            RValue result = Run(source);
            shown = Show(result);
            RValue_Free(&result);
        } catch (const XQQELException& e) {
            shown = "error: " + MessageOf(e.Value());
        }
        return shown;
    }

    bool savedCopyOnWrite = true;
    int64_t savedOwner = 0;
};

struct Case {
    const char* name;
    std::vector<RValue (*)()> values;  // made fresh for each case: #0, #1, ...
    std::string source;
    std::string expected;  // the result shown, or "error: <message>"
};

// ---- Index check and the sub-opcodes that do not exist ----

TEST_F(VMBreakTest, IndexCheckPassesTheRangeAndStopsOutsideIt) {
    const Case cases[] = {
        {"zero", {}, "push.i 0\nchkindex\nconv.i.v\nret.v", "0"},
        {"last allowed", {}, "push.i 31999\nchkindex\nconv.i.v\nret.v", "31999"},
        {"too large", {}, "push.i 32000\nchkindex\nconv.i.v\nret.v", "error: Array index must be < 32000"},
        {"negative", {}, "push.i -1\nchkindex\nconv.i.v\nret.v", "error: Array index must be positive"},
        {"next sub-opcode", {}, "break -12", "error: Unhandled break instruction 0000fff4"},
        {"positive sub-opcode", {}, "break 3", "error: Unhandled break instruction 00000003"},
        // Refused before they run: verification finds what they would take missing.
        {"index check on an empty stack", {}, "chkindex",
         "error: Invalid code in test: chkindex at offset 0 finds nothing where it reads a 4-byte number"},
        {"element store short of its value", {}, "push.d 1\nconv.d.v\npush.i 0\npopaf",
         "error: Invalid code in test: popaf at offset 24 finds nothing where it takes a value"},
    };
    for (const Case& c : cases) EXPECT_EQ(Outcome(c.source), c.expected) << c.name;
}

TEST_F(VMBreakTest, TypedReferenceWithoutItsOperandIsRefusedAtPreparation) {
    CCode* code = Asm(".word 0xFF0FFFF5");
    EXPECT_FALSE(code->buffer->Prepare());
    EXPECT_STREQ(code->buffer->error, "pushref at offset 0 has no 32-bit operand");
}

// ---- Nested element reads and writes ----

RValue Empty() { return Arr({}); }
RValue OneTwo() { return Arr({Real(1), Real(2)}); }
RValue Rows() { return Arr({Arr({Real(1), Real(2)}), Arr({Real(3)})}); }
RValue SevenAndRow() { return Arr({Real(7), Arr({Real(5)})}); }
RValue Word() { return Text("abc"); }
RValue FrozenFlat() { return Arr({Real(1)}, 0, REFARRAY_FLAG_IMMUTABLE); }
RValue FrozenRows() { return Arr({Arr({Real(1)})}, 0, REFARRAY_FLAG_IMMUTABLE); }
// A pointer value to storage that is no array element (a cell holding an array, to tempt a write).
RValue g_foreignCell;
RValue Foreign() { return OfKind(VALUE_PTR, reinterpret_cast<intptr_t>(&g_foreignCell)); }
RValue FrozenRow() { return Arr({Arr({Real(1)}, 0, REFARRAY_FLAG_IMMUTABLE)}); }
RValue RowsOfText() { return Arr({Arr({Text("ab"), Real(4)}), Arr({Arr({Text("deep")})})}); }

// push v, push a, push i, pushac, push j, popaf, then a is returned.
std::string NestedStore(const std::string& value, int i, int j) {
    return value + "\npush.g.v #0\npush.i " + std::to_string(i) + "\npushac\npush.i " + std::to_string(j) +
           "\npopaf\npush.g.v #0\nret.v";
}

TEST_F(VMBreakTest, NestedElementAccess) {
    const std::string nine = "push.d 9\nconv.d.v";
    const Case cases[] = {
        // Writes through a prepared element.
        {"a[1][2] = 9 on an empty array", {Empty}, NestedStore(nine, 1, 2), "[0,[0,0,9]]"},
        {"number element becomes a row", {SevenAndRow}, NestedStore(nine, 0, 1), "[[0,9],[5]]"},
        {"row element is kept", {SevenAndRow}, NestedStore(nine, 1, 1), "[7,[5,9]]"},
        {"growth past the end", {OneTwo},
         "push.g.v #0\npush.i 5\npushac\npopz.v\npush.g.v #0\nret.v", "[1,2,0,0,0,[]]"},
        {"three levels", {Empty},
         nine + "\npush.g.v #0\npush.i 0\npushac\npush.i 1\npushac\npush.i 2\npopaf\npush.g.v #0\nret.v",
         "[[0,[0,0,9]]]"},
        {"string value stored", {Rows}, NestedStore("push.s \"x\"\nconv.s.v", 1, 0), "[[1,2],[\"x\"]]"},
        {"row of an immutable array is writable", {FrozenRows}, NestedStore(nine, 0, 1), "[[1,9]]"},
        {"container is no array", {Word}, NestedStore(nine, 0, 0), "error: variable is not an array"},
        {"negative index", {OneTwo}, NestedStore(nine, -1, 0), "error: Variable Index [-1] out of range [2]"},
        {"immutable array cannot grow", {FrozenFlat}, NestedStore(nine, 3, 0),
         "error: Unable to write to immutable array"},
        {"immutable array keeps its number element", {FrozenFlat}, NestedStore(nine, 0, 0),
         "error: Unable to write to immutable array"},
        {"immutable row", {FrozenRow}, NestedStore(nine, 0, 0), "error: Unable to write to immutable array"},
        {"store without a prepared element", {},
         "push.s \"v\"\nconv.s.v\npush.d 3\nconv.d.v\npush.i 0\npopaf\npush.d 1\nconv.d.v\nret.v",
         "error: Array setup incorrect"},
        {"negative index at the store", {Empty}, NestedStore(nine, 0, -2),
         "error: Variable Index [-2] out of range [0]"},
        // A pointer that names no element is never written or read through.
        {"store through a foreign pointer", {Foreign},
         nine + "\npush.g.v #0\npush.i 0\npopaf\npush.d 1\nconv.d.v\nret.v", "error: Array setup incorrect"},
        {"prepare through a foreign pointer", {Foreign},
         "push.g.v #0\npush.i 0\npushac\npopz.v\npush.d 1\nconv.d.v\nret.v", "error: variable is not an array"},
        {"read through a foreign pointer", {Foreign}, "push.g.v #0\npush.i 0\npushaf\nret.v",
         "error: trying to index a variable which is not an array"},

        // Reads.
        {"a[0][1]", {Rows}, "push.g.v #0\npush.i 0\npushaf\npush.i 1\npushaf\nret.v", "2"},
        {"read through a prepared element", {Rows}, "push.g.v #0\npush.i 0\npushac\npush.i 1\npushaf\nret.v",
         "2"},
        // A row, a text and a row of rows read through the rows, each with its own reference.
        {"a row returned whole", {Rows}, "push.g.v #0\npush.i 1\npushaf\nret.v", "[3]"},
        {"a text through its row", {RowsOfText}, "push.g.v #0\npush.i 0\npushaf\npush.i 0\npushaf\nret.v",
         "\"ab\""},
        {"a text two rows down", {RowsOfText},
         "push.g.v #0\npush.i 1\npushaf\npush.i 0\npushaf\npush.i 0\npushaf\nret.v", "\"deep\""},
        {"read past the end", {OneTwo}, "push.g.v #0\npush.i 5\npushaf\nret.v",
         "error: Variable Index [5] out of range [2]"},
        {"read of a row past its end", {Rows}, "push.g.v #0\npush.i 1\npushaf\npush.i 1\npushaf\nret.v",
         "error: Variable Index [1] out of range [1]"},
        {"read from a number", {}, "push.d 3\nconv.d.v\npush.i 0\npushaf\nret.v",
         "error: trying to index a variable which is not an array"},

        // The first level written through a variable push, as compiled code does: x[1][2] = 9.
        {"store through a variable's element", {},
         nine + "\npush.i 1\npush.v local #100000 +wr\npush.i 2\npopaf\npush.v local #100000\nret.v",
         "[0,[0,0,9]]"},
    };
    for (const Case& c : cases) {
        for (auto make : c.values) Value(make());
        EXPECT_EQ(Outcome(c.source), c.expected) << c.name;
        for (RValue& v : Values()) RValue_Free(&v);
        Values().clear();
    }
}

// a[1][f()] = 9 where f grows a: the prepared element must be found again in the moved items.
TEST_F(VMBreakTest, IndexExpressionThatGrowsTheArrayDoesNotLoseTheWrite) {
    int32_t grow = -1;
    if (!Function_Find("test_grow", &grow)) {
        Function_Add("test_grow", GrowTarget, 0);
        ASSERT_TRUE(Function_Find("test_grow", &grow));
    }
    Value(Arr({Real(5), Arr({Real(6)})}));
    g_growTarget = Values()[0].arr;
    const RValue* itemsBefore = g_growTarget->items;
    RValue result = Run("push.d 9\nconv.d.v\npush.g.v #0\npush.i 1\npushac\ncall.i " + std::to_string(grow) +
                        " 0\nconv.v.i\npopaf\npush.g.v #0\nret.v");
    ASSERT_EQ(result.kind, VALUE_ARRAY);
    EXPECT_NE(result.arr->items, itemsBefore);
    EXPECT_EQ(result.arr->length, 4096);
    EXPECT_EQ(Show(result.arr->items[1]), "[6,0,9]");
    EXPECT_EQ(Show(result.arr->items[4095]), "1");
    RValue_Free(&result);
    g_growTarget = nullptr;
}

// a[1][f()] = 9 as compiled code writes it: the first level comes from a variable push for
// writing, and f grows a before the store. The store must land in the moved items.
TEST_F(VMBreakTest, VariableElementSurvivesAnIndexCallThatGrowsTheArray) {
    int32_t grow = -1;
    if (!Function_Find("test_grow_written", &grow)) {
        Function_Add("test_grow_written", GrowWritten, 0);
        ASSERT_TRUE(Function_Find("test_grow_written", &grow));
    }
    const std::string call = "call.i " + std::to_string(grow) + " 0\nconv.v.i\n";
    const std::string local = "local #" + std::to_string(Variable_GetOrAddSlot("eref_a"));
    const std::string first = "push.d 9\nconv.d.v\npush.i 1\npush.v " + local + " +wr\n";
    struct Shape {
        const char* name;
        std::string store;
        bool rowGrows;        // f grows a[1] (the array prepared last) instead of a
        std::string written;  // the element written into, afterwards: a[1], or a[1][0]
    };
    const Shape shapes[] = {
        {"a[1][f()] = 9", first + call + "popaf\n", false, "[6,0,9]"},
        {"a[1][f()][0] = 9", first + call + "pushac\npush.i 0\npopaf\n", false, "[6,0,[9]]"},
        {"a[1][0][f()] = 9", first + "push.i 0\npushac\n" + call + "popaf\n", true, "[0,0,9]"},
    };
    for (const Shape& s : shapes) {
        Value(Arr({Real(5), Arr({Real(6)})}));
        RValue result = Run("push.g.v #0\npop.v.v " + local + "\n" + s.store + "push.v " + local + "\nret.v");
        ASSERT_EQ(result.kind, VALUE_ARRAY) << s.name;
        EXPECT_EQ(Show(result.arr->items[0]), "5") << s.name;
        const RValue& grown = s.rowGrows ? result.arr->items[1] : result;
        ASSERT_EQ(grown.kind, VALUE_ARRAY) << s.name;
        EXPECT_EQ(grown.arr->length, 4096) << s.name;
        EXPECT_EQ(Show(grown.arr->items[4095]), "1") << s.name;
        EXPECT_EQ(Show(s.rowGrows ? grown.arr->items[0] : grown.arr->items[1]), s.written) << s.name;
        RValue_Free(&result);
        for (RValue& v : Values()) RValue_Free(&v);
        Values().clear();
    }
}

// A row shared with a variable of another scope is copied before it is written, at every level.
TEST_F(VMBreakTest, NestedWritesCopySharedRowsOfAnotherScope) {
    constexpr int64_t kOtherScope = 777;
    struct Shape {
        const char* name;
        std::string levels;   // pushes between the container and popaf
        std::string written;  // a afterwards
        std::string shared;   // the other variable's row afterwards
    };
    const Shape shapes[] = {
        {"a[0][1] = 9", "push.i 0\npushac\npush.i 1", "[[[5],9]]", "[[5],2]"},
        {"a[0][0][0] = 9", "push.i 0\npushac\npush.i 0\npushac\npush.i 0", "[[[9],2]]", "[[5],2]"},
    };
    for (const Shape& s : shapes) {
        RValue row = Arr({Arr({Real(5)}, kOtherScope), Real(2)}, kOtherScope);
        Value(Arr({row}));
        RValue other;
        RValue_Copy(&other, &row);  // the other scope's variable shares the row
        Value(other);
        EXPECT_EQ(Outcome("push.d 9\nconv.d.v\npush.g.v #0\n" + s.levels + "\npopaf\npush.g.v #0\nret.v"), s.written)
            << s.name;
        EXPECT_EQ(Show(Values()[1]), s.shared) << s.name;
        for (RValue& v : Values()) RValue_Free(&v);
        Values().clear();
    }
}

// ---- Owner, saved array reference, nullish test, typed references ----

TEST_F(VMBreakTest, OwnerAndSavedArrayReference) {
    Value(Arr({}));
    Value(Arr({}));
    ArrayGCProxy* first = Values()[0].arr->proxy;

    EXPECT_EQ(Outcome("push.i -5\nsetowner\npush.g.v #0\npush.i 0\npushac\npopz.v\npush.d 0\nconv.d.v\nret.v"), "0");
    EXPECT_EQ(Values()[0].arr->owner, -5) << "the owner is sign-extended";
    EXPECT_EQ(g_LastWrittenArray, first);

    EXPECT_EQ(Outcome("push.g.v #0\npush.i 0\npushac\npopz.v\nsavearef\npush.g.v #1\npush.i 0\npushac\npopz.v\n"
                      "restorearef\npush.d 0\nconv.d.v\nret.v"),
              "0");
    EXPECT_EQ(g_LastWrittenArray, first);
    EXPECT_EQ(VM_GetSavedLastWrittenArray(), nullptr);

    EXPECT_EQ(Outcome("restorearef\npush.d 0\nconv.d.v\nret.v"), "0");
    EXPECT_EQ(g_LastWrittenArray, nullptr) << "a second restore brings back nothing";

    EXPECT_EQ(Outcome("push.d 4\nconv.d.v\npush.g.v #0\npush.i 0\npushac\npush.i 0\npopaf\npush.d 0\nconv.d.v\nret.v"),
              "0");
    EXPECT_EQ(g_LastWrittenArray, nullptr) << "the store ends the write";
}

RValue Undef() { return OfKind(VALUE_UNDEFINED); }
RValue NullPointer() { return OfKind(VALUE_PTR, 0); }
RValue SomePointer() { return OfKind(VALUE_PTR, 0x1000); }
RValue Zero() { return Real(0); }
RValue EmptyText() { return Text(""); }
RValue NullValue() { return OfKind(VALUE_NULL); }

TEST_F(VMBreakTest, NullishTestAndTypedReferences) {
    // The flag is returned; the tested value must still lie below it for popz.v.
    const std::string nullish = "push.g.v #0\nisnullish\nconv.i.v\ndup.v swap 1 1\npopz.v\nret.v";
    const Case cases[] = {
        {"undefined", {Undef}, nullish, "1"},
        {"null pointer", {NullPointer}, nullish, "1"},
        {"pointer", {SomePointer}, nullish, "0"},
        {"real 0", {Zero}, nullish, "0"},
        {"empty string", {EmptyText}, nullish, "0"},
        {"null", {NullValue}, nullish, "0"},
        {"instance 7", {}, "pushref 14:7\nret.v", "ref 4000001:7"},
        {"sprite 2", {}, "pushref 1:2\nret.v", "ref 1000001:2"},
        {"object 0, largest index", {}, "pushref 0:16777215\nret.v", "ref 1000000:16777215"},
        {"script through its function", {}, "pushref 0x05000003\nret.v", "ref 1000005:3"},
    };
    for (const Case& c : cases) {
        for (auto make : c.values) Value(make());
        EXPECT_EQ(Outcome(c.source), c.expected) << c.name;
        for (RValue& v : Values()) RValue_Free(&v);
        Values().clear();
    }
}

// ---- Statics ----

TEST_F(VMBreakTest, StaticsAreMarkedOnceForTheEntry) {
    CCode* code = Asm("isstaticok\nconv.i.v\nsetstatic\nret.v");
    std::vector<std::string> seen;
    for (int run = 0; run < 3; ++run) {
        RValue result;
        RValue_SetUndefined(&result);
        VM_ExecuteCode(code, nullptr, nullptr, &result, nullptr, 0, nullptr);
        seen.push_back(Show(result));
        RValue_Free(&result);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"0", "1", "1"}));
    ASSERT_NE(code->statics, nullptr);
    EXPECT_STREQ(code->statics->ClassName(), "test");
}

}  // namespace
}  // namespace vmprog

namespace vmtest {
namespace {

// The statics struct the break instructions make is the script's, whichever way it is reached.
TEST_F(ScriptGame, StaticsMarkIsSharedWithTheScript) {
    const int f = AddScript("qel_Script_f", "isstaticok\nconv.i.v\nsetstatic\nret.v");
    Load();
    RValue first = Run(f);
    RValue second = Run(f);
    EXPECT_EQ(Num(first), 0.0);
    EXPECT_EQ(Num(second), 1.0);
    CScript* script = Script_Get(f);
    ASSERT_NE(script->code->statics, nullptr);
    EXPECT_EQ(script->statics, script->code->statics);
}

}  // namespace
}  // namespace vmtest
