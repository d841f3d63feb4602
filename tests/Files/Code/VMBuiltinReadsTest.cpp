// Built-in variables that never change, read as the constants they are, and built-ins called from
// the loop without it dropping what it had found: each gives what the general way gives, and a
// call that runs game code after all is followed by fresh reads.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "VMScriptFixture.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Variable/Interpreter/Variable_BuiltIn.h"

namespace vmtest {
namespace {

// grow(v): gives self member reads_x the value v and forty new members, so that its map grows.
void GrowSelf(RValue& r, CInstance* self, CInstance*, int32_t, RValue* args) {
    auto* object = reinterpret_cast<CManagedObject*>(self);
    for (int i = 0; i < 40; ++i) {
        const std::string name = "reads_grow" + std::to_string(i);
        RValue* cell = object->FindOrAddSlot(Variable_GetOrAddSlot(name.c_str()));
        RValue_Free(cell);
        SetReal(*cell, i);
    }
    RValue* x = object->FindOrAddSlot(Variable_GetOrAddSlot("reads_x"));
    RValue_Free(x);
    SetReal(*x, Num(args[0]));
    SetReal(r, 0);
}

// A number built-in as the game's: its argument converted to a number, a struct's by its valueOf.
void Floor(RValue& r, CInstance*, CInstance*, int32_t, RValue* args) { SetReal(r, std::floor(RValue_ToReal(&args[0]))); }
// A type test as the game's: the argument's kind alone.
void IsUndefined(RValue& r, CInstance*, CInstance*, int32_t, RValue* args) {
    r.val = (args[0].kind & RVALUE_KIND_MASK) == VALUE_UNDEFINED ? 1.0 : 0.0;
    r.flags = 0;
    r.kind = VALUE_BOOL;
}

class VMBuiltinReadsTest : public ScriptGame {
protected:
    void SetUp() override {
        ScriptGame::SetUp();
        VM_InitHandlers();
        if (Variable_BuiltIn_Find("undefined") < 0) {
            Variable_BuiltIn_Free();
            Variable_BuiltIn_RegisterInstance();
            Variable_BuiltIn_RegisterGlobal();
            registered = true;
        }
        ids.emplace_back("GROW", Builtin("reads_grow", GrowSelf, 1));
        ids.emplace_back("FLOOR", Builtin("floor", Floor, 1));
        ids.emplace_back("ISUNDEF", Builtin("is_undefined", IsUndefined, 1));
        ids.emplace_back("X", Variable_GetOrAddSlot("reads_x"));
        ids.emplace_back("T", Variable_GetOrAddSlot("reads_t"));
        for (const char* name : {"undefined", "NaN", "infinity", "pointer_null", "pointer_invalid", "room_speed"})
            ids.emplace_back(name, Variable_BuiltIn_Find(name));
    }
    void TearDown() override {
        if (registered) Variable_BuiltIn_Free();
        ScriptGame::TearDown();
    }
    // The forms that preparation gave the first instructions of script i.
    std::vector<uint8_t> Forms(int script, int count) const {
        const VMBuffer* buffer = Script_Get(script)->code->buffer;
        return std::vector<uint8_t>(buffer->inlineOps, buffer->inlineOps + count);
    }
    int32_t Id(const std::string& name) const {
        for (const auto& [key, id] : ids)
            if (key == name) return id;
        return -1;
    }

    bool registered = false;
};

TEST_F(VMBuiltinReadsTest, ConstantBuiltinsReadAsTheirGettersGiveThem) {
    // Each constant by both instructions that read a built-in; room_speed, which a game sets,
    // is the general read's.
    struct Case {
        std::string name;
        std::string read;
        uint8_t form;
    };
    std::vector<Case> cases;
    for (const char* name : {"undefined", "NaN", "infinity", "pointer_null", "pointer_invalid"}) {
        ASSERT_GE(Id(name), 0) << name;
        cases.push_back({std::string("push.v ") + name, "push.v builtin #{" + std::string(name) + "}",
                         VMIN_PUSH_BUILTIN_CONST});
        cases.push_back({std::string("push.b.v ") + name, "push.b.v #{" + std::string(name) + "}",
                         VMIN_PUSH_BUILTIN_CONST});
    }
    std::vector<int> scripts;
    for (const Case& c : cases) scripts.push_back(AddScript(c.name, c.read + "\nret.v"));
    const int variable = AddScript("room_speed", "push.v builtin #{room_speed}\nret.v");
    Load();
    ASSERT_GE(Id("room_speed"), 0);
    ASSERT_TRUE(Script_Get(variable)->code->buffer->PrepareEntry(0));
    EXPECT_EQ(Forms(variable, 1), std::vector<uint8_t>{VMIN_NONE});
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string name = cases[i].name.substr(cases[i].name.find(' ') + 1);
        RValue expected;
        ASSERT_TRUE(Variable_BuiltIn_Get(nullptr, Id(name), ARRAY_INDEX_NONE, &expected));
        for (int run = 0; run < 2; ++run) {  // the second on prepared tables
            RValue result = Run(scripts[i]);
            EXPECT_EQ(Describe(result), Describe(expected));
            EXPECT_EQ(result.kind, expected.kind);
            EXPECT_EQ(result.flags, expected.flags);
            RValue_Free(&result);
        }
        RValue_Free(&expected);
        EXPECT_EQ(Forms(scripts[i], 1), std::vector<uint8_t>{cases[i].form});
    }
}

TEST_F(VMBuiltinReadsTest, BuiltinsCallFormsFollowWhatTheyMayChange) {
    // A type test keeps what the loop found, a number built-in keeps it unless given a struct or
    // an array, any other built-in drops it; a later entry of a lean one's name is another
    // built-in.
    const int32_t shadow = static_cast<int32_t>(Function_Count());
    Function_Add("is_undefined", Floor, 1);
    ids.emplace_back("SHADOW", shadow);
    const int script = AddScript("calls",
                                 "push.d 1\nconv.d.v\ncall.i {ISUNDEF} 1\npopz.v\n"
                                 "push.d 1\nconv.d.v\ncall.i {FLOOR} 1\npopz.v\n"
                                 "push.d 1\nconv.d.v\ncall.i {INC} 1\npopz.v\n"
                                 "push.d 1\nconv.d.v\ncall.i {SHADOW} 1\nret.v");
    Load();
    RValue result = Run(script);
    EXPECT_EQ(Num(result), 1.0);
    RValue_Free(&result);
    const std::vector<uint8_t> forms = Forms(script, 15);
    EXPECT_EQ(forms[2], VMIN_CALL_BUILTIN_LEAN);
    EXPECT_EQ(forms[6], VMIN_CALL_BUILTIN_PLAIN);
    EXPECT_EQ(forms[10], VMIN_CALL_BUILTIN);
    EXPECT_EQ(forms[14], VMIN_CALL_BUILTIN);
}

// A number built-in given a struct runs the struct's valueOf in the middle of the call, which
// here changes the caller's self and adds forty members to it: the caller reads what it wrote,
// in the frame the call began in and in one that the loop entered. Given a number, nothing runs.
TEST_F(VMBuiltinReadsTest, MembersThatAStructsConversionChangesAreReadAfterIt) {
    const int valueOf = AddScript("value_of", "push.d 5\nconv.d.v\ncall.i {GROW} 1\npopz.v\npush.d 3.5\nconv.d.v\nret.v");
    // x read (after the argument: reading a struct member is the handler's), floor(ARG), then
    // 10 * x after + the floor.
    const std::string reader = R"(
        ARG
        push.v self #{X}
        popz.v
        call.i {FLOOR} 1
        push.v self #{X}
        push.d 10
        conv.d.v
        mul.v.v
        add.v.v
        ret.v)";
    auto with = [&](const std::string& arg) {
        std::string source = reader;
        source.replace(source.find("ARG"), 3, arg);
        return source;
    };
    const int byStruct = AddScript("by_struct", with("push.v self #{T}"));
    const int byNumber = AddScript("by_number", with("push.d 2.5\nconv.d.v"));
    const int outer = AddScript("outer", "call.i {s:by_struct} 0\nret.v");
    Load();
    struct Case {
        int script;
        double expected;
    };
    // Each twice: the second run is on prepared tables.
    for (const Case& c : {Case{byStruct, 53.0}, Case{byStruct, 53.0}, Case{outer, 53.0}, Case{outer, 53.0},
                          Case{byNumber, 12.0}, Case{byNumber, 12.0}}) {
        SCOPED_TRACE(Script_Get(c.script)->name);
        CManagedObject* self = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        SetReal(*self->FindOrAddSlot(Id("X")), 1);
        CManagedObject* holder = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        auto* method = new CMethodObject();
        method->function = Script_Get(valueOf);
        method->boundSelf.obj = self;
        method->boundSelf.kind = VALUE_OBJECT;
        RValue* cell = holder->FindOrAddSlot(Variable_GetOrAddSlot("valueOf"));
        cell->obj = method;
        cell->flags = 0;
        cell->kind = VALUE_OBJECT;
        cell = self->FindOrAddSlot(Id("T"));
        cell->obj = holder;
        cell->flags = 0;
        cell->kind = VALUE_OBJECT;
        RValue result = Run(c.script, self);
        EXPECT_EQ(Num(result), c.expected);
        RValue_Free(&result);
    }
}

}  // namespace
}  // namespace vmtest
