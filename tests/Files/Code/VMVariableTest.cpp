// Variable instructions run as assembled programs against a small world: a global object, two
// objects (one the child of the other), their instances in a room, and a few built-in variables.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "GCFixture.h"
#include "support/Assembler.h"
#include "support/RuntimeNames.h"
#include "support/StringTable.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Runner/Run_Settings.h"
#include "Files/Variable/Interpreter/Variable_Access.h"
#include "Files/Variable/Interpreter/Variable_BuiltIn.h"
#include "Platform/MemoryManager.h"

namespace {

std::string ErrorText(const RValue& value);

double g_instanceX = 0.0;
double g_score = 0.0;

bool GetX(CInstance*, int32_t, RValue* out) {
    out->val = g_instanceX;
    out->flags = 0;
    out->kind = VALUE_REAL;
    return true;
}
bool SetX(CInstance*, int32_t, RValue* value) {
    g_instanceX = value->val;
    return true;
}
bool GetScore(CInstance*, int32_t, RValue* out) {
    out->val = g_score;
    out->flags = 0;
    out->kind = VALUE_REAL;
    return true;
}
bool SetScore(CInstance*, int32_t, RValue* value) {
    g_score = value->val;
    return true;
}
bool GetNothing(CInstance*, int32_t, RValue* out) {
    RValue_SetUndefined(out);
    return true;
}

using Names = mbtest::RuntimeNames;

class VMVariableTest : public GCFixture {
protected:
    void SetUp() override {
        GCFixture::SetUp();
        Run_SetErrorsShown(false);
        g_ErrorState = ErrorState{};
        g_CodeTables = CodeGameTables{};

        Variable_BuiltIn_Free();
        Variable_BuiltIn_Add("x", GetX, SetX);
        Variable_BuiltIn_Add("id", GetNothing, nullptr);
        Variable_BuiltIn_BeginGlobals();
        Variable_BuiltIn_Add("argument_relative", GetNothing, nullptr);
        Variable_BuiltIn_Add("argument", GetNothing, SetScore);
        for (int i = 0; i < 16; ++i)
            Variable_BuiltIn_Add(("argument" + std::to_string(i)).c_str(), GetNothing, SetScore);
        Variable_BuiltIn_Add("score", GetScore, SetScore);
        Variable_BuiltIn_Add("fps", GetScore, nullptr);
        g_instanceX = g_score = 0.0;
        Variable_Global_Init();

        GC_SetNewObjectGeneration(GC_GENERATION_COUNT - 1);
        GlobalObject = AllocManagedObject(8, VALUE_UNSET, OBJECT_KIND_STRUCT);
        ObjectContainer_Create(GlobalObject);
        GC_SetNewObjectGeneration(0);

        ObjectDef_Add(&player);
        ObjectDef_Add(&enemy);
        first = new CInstance(100001, 0);
        second = new CInstance(100002, 1);
        first->nextActive = second;
        g_ActiveInstances = ActiveInstanceList{true, first};
    }
    void TearDown() override {
        codes.clear();
        g_ActiveInstances = ActiveInstanceList{false, nullptr};
        Instance_Pending().activations.clear();
        Instance_Pending().objectChanges.clear();
        for (CInstance* i : {first, second}) {
            ObjectContainer_Release(i);
            i->Delete(true);
        }
        ObjectDef_Clear();
        g_VariableBadRefsIgnore = false;
        g_CodeTables = CodeGameTables{};
        RefString_ReleaseIfAny(g_ErrorState.lastText);
        g_ErrorState = ErrorState{};
        GCFixture::TearDown();
    }

    int32_t Id(const std::string& name) { return *names.Variable(name); }
    int32_t G() const { return Variable_BuiltIn_FirstGlobal(); }

    CCode* Asm(const std::string& source) {
        mbtest::AsmProgram program = mbtest::AssembleOrFail(source, &names);
        // Every text any program named so far, so that earlier programs keep theirs.
        if (!names.strings.empty()) mbtest::InstallStringTable(names.strings, stringImage, stringOffsets);
        blocks.push_back(std::make_unique<std::vector<uint8_t>>(program.bytes));
        auto code = std::make_unique<CCode>(-1);
        code->buffer = new VMBuffer();
        code->buffer->bytecode = blocks.back()->data();
        code->buffer->length = static_cast<int32_t>(program.bytes.size());
        code->name = "test";
        codes.push_back(std::move(code));
        return codes.back().get();
    }
    RValue Run(const std::string& source, CManagedObject* self = nullptr, CManagedObject* other = nullptr,
               int32_t argc = 0, RValue* args = nullptr) {
        RValue result;
        RValue_SetUndefined(&result);
        try {
            VM_ExecuteCode(Asm(source), self != nullptr ? self : first, other != nullptr ? other : second, &result,
                           nullptr, argc, args);
        } catch (const XQQELException& e) {
            ADD_FAILURE() << "unexpected error: " << ErrorText(e.Value()) << "\n" << source;
        }
        return result;
    }
    std::string RunError(const std::string& source, int32_t argc = 0, RValue* args = nullptr) {
        try {
            RValue result;
            RValue_SetUndefined(&result);
            VM_ExecuteCode(Asm(source), first, second, &result, nullptr, argc, args);
            RValue_Free(&result);
        } catch (const XQQELException& e) {
            return ErrorText(e.Value());
        }
        return "";
    }
    double Real(CManagedObject* object, const std::string& name, int32_t index = ARRAY_INDEX_NONE) {
        RValue out;
        RValue_SetUnset(&out);
        EXPECT_TRUE(Variable_GetValue(object, Id(name), index, &out)) << name;
        const double v = out.kind == VALUE_REAL ? out.val : -999.0;
        RValue_Free(&out);
        return v;
    }
    double GlobalReal(const std::string& name) {
        RValue out;
        RValue_SetUnset(&out);
        Variable_Global_GetValue(Id(name), ARRAY_INDEX_NONE, &out);
        const double v = out.kind == VALUE_REAL ? out.val : -999.0;
        RValue_Free(&out);
        return v;
    }

public:
    Names names;
    CObjectDef player{0, "obj_player", nullptr};
    CObjectDef enemy{1, "obj_enemy", &player};
    CInstance* first = nullptr;
    CInstance* second = nullptr;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> blocks;
    std::vector<std::unique_ptr<CCode>> codes;
    std::vector<uint8_t> stringImage;
    std::vector<uint8_t> stringOffsets;
};

// The message of a raised error: the exception struct's "message", or the thrown text itself.
std::string ErrorText(const RValue& value) {
    if (const char* text = RValue_GetText(&value)) return text;
    if (value.kind != VALUE_OBJECT || value.obj == nullptr || value.obj->properties == nullptr) return "<no text>";
    const RValue* message = value.obj->properties->Find(Variable_GetSlotId("message"));
    const char* text = message != nullptr ? RValue_GetText(message) : nullptr;
    return text != nullptr ? text : "<no text>";
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(VMVariableTest, StoresAndReadsInEveryScope) {
    // Each program stores a number in one scope and reads it back through the same scope.
    struct Case {
        const char* scope;
        CManagedObject* (*where)(VMVariableTest*);
    } cases[] = {
        {"self", [](VMVariableTest* t) -> CManagedObject* { return t->first; }},
        {"other", [](VMVariableTest* t) -> CManagedObject* { return t->second; }},
        {"global", [](VMVariableTest*) -> CManagedObject* { return GlobalObject; }},
        {"local", [](VMVariableTest*) -> CManagedObject* { return nullptr; }},
        {"builtin", [](VMVariableTest* t) -> CManagedObject* { return t->first; }},   // an ordinary id: self
        {"localself", [](VMVariableTest* t) -> CManagedObject* { return t->first; }}, // no declared global: self
        {"2", [](VMVariableTest* t) -> CManagedObject* { return t->second; }},  // instance id, with +id
        {"1", [](VMVariableTest* t) -> CManagedObject* { return t->second; }},       // object index
    };
    double n = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scope);
        const std::string var = std::string("v_") + c.scope;
        const std::string flags = std::string(c.scope) == "2" ? " +id" : "";
        const std::string src = "push.d " + std::to_string(n) + "\npop.v.d " + c.scope + " $" + var + "$" + flags +
                                "\npush.v " + c.scope + " $" + var + "$" + flags + "\nret.v";
        RValue result = Run(src);
        EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
        EXPECT_EQ(result.val, n);
        if (CManagedObject* where = c.where(this)) {
            if (where == GlobalObject)
                EXPECT_EQ(GlobalReal(var), n);
            else
                EXPECT_EQ(Real(where, var), n);
        }
        ++n;
    }
    // "all" reads the first live instance of the room and writes every one of them.
    RValue all = Run("push.d 9\npop.v.d 1 $hp$ +id\npush.d 4\npop.v.d 2 $hp$ +id\npush.v all $hp$\nret.v");
    EXPECT_EQ(all.val, 9.0);
    EXPECT_NE(RunError("push.d 5\npop.v.d all $hp$"), "");  // refused: invalid object
    // The object index of the parent reaches the child's instance too.
    Run("push.d 3\npop.v.d 0 $shared$");
    EXPECT_EQ(Real(first, "shared"), 3.0);
    EXPECT_EQ(Real(second, "shared"), 3.0);
}

TEST_F(VMVariableTest, KindFromTheStackAndInstanceIdBit) {
    // Bit 29 clear: the kind is popped after the index; bit 30 adds 100000 to it.
    Run("push.d 6\npop.v.d 2 $n$ +id");
    RValue r = Run("push.i 2\npush.v stack $n$ +id\nret.v");
    EXPECT_EQ(r.val, 6.0);
    // With an index as well, the index is on top and the kind below it.
    RValue e = Run("push.d 8\npush.i 1\npush.i 1\npop.v.d stack $arr$ [] +id\npush.i 1\npush.i 1\n"
                   "push.v stack $arr$ [] +id\nret.v");
    EXPECT_EQ(e.val, 8.0);
    EXPECT_EQ(Real(first, "arr", 1), 8.0);
}

TEST_F(VMVariableTest, ArraysGrowOnWriteInRowsAndColumns) {
    RValue r = Run(R"(
        push.d 7
        push.i 3
        pop.v.d self $a$ []
        push.d 5
        push.i 1
        pop.v.d local $l$ []
        push.d 2
        push.i 4
        pop.v.d global $g$ []
        push.i 3
        push.v self $a$ []
        push.i 1
        push.v local $l$ []
        add.v.v
        push.i 4
        push.v global $g$ []
        add.v.v
        ret.v
    )");
    EXPECT_EQ(r.val, 14.0);
    RValue a;
    RValue_SetUnset(&a);
    ASSERT_TRUE(Variable_GetValue(first, Id("a"), ARRAY_INDEX_NONE, &a));
    ASSERT_EQ(a.kind, static_cast<uint32_t>(VALUE_ARRAY));
    EXPECT_EQ(a.arr->length, 4);
    RValue_Free(&a);

    // A push for writing makes the element a row, growing the outer array to reach it.
    Run("push.i 2\npush.v self $m$ +wr\npopz.v\npush.d 0\nconv.d.v\nret.v");
    RValue m;
    RValue_SetUnset(&m);
    ASSERT_TRUE(Variable_GetValue(first, Id("m"), ARRAY_INDEX_NONE, &m));
    ASSERT_EQ(m.kind, static_cast<uint32_t>(VALUE_ARRAY));
    EXPECT_EQ(m.arr->length, 3);
    EXPECT_EQ(m.arr->items[2].kind, static_cast<uint32_t>(VALUE_ARRAY));
    RValue_Free(&m);

    // A local read with the write flag turns a number into an empty array first.
    Run("push.d 1\npop.v.d local $k$\npush.i 0\npush.v local $k$ +wr\npopz.v\npush.d 0\nconv.d.v\nret.v");
}

TEST_F(VMVariableTest, FastPushesReadLocalsGlobalsAndBuiltIns) {
    g_score = 12.0;
    RValue r = Run("push.d 3\npop.v.d local $t$\npush.d 4\npop.v.d global $u$\npush.l.v $t$\npush.g.v $u$\n"
                   "add.v.v\npush.b.v #" + std::to_string(Variable_BuiltIn_Find("score")) + "\nadd.v.v\nret.v");
    EXPECT_EQ(r.val, 19.0);
}

TEST_F(VMVariableTest, BuiltInScopeAndBuiltInVariables) {
    const std::string score = "#" + std::to_string(Variable_BuiltIn_Find("score"));
    const std::string x = "#" + std::to_string(Variable_BuiltIn_Find("x"));
    // Global built-ins go through their setter and getter; instance built-ins through the instance.
    RValue r = Run("push.d 5\npop.v.d builtin " + score + "\npush.d 2\npop.v.d self " + x +
                   "\npush.v builtin " + score + "\npush.v self " + x + "\nadd.v.v\nret.v");
    EXPECT_EQ(r.val, 7.0);
    EXPECT_EQ(g_score, 5.0);
    EXPECT_EQ(g_instanceX, 2.0);
    // A declared global wins over the built-in scope's other readings.
    Variable_Global_Mark(Id("decl"));
    Run("push.d 11\npop.v.d builtin $decl$");
    EXPECT_EQ(GlobalReal("decl"), 11.0);
    // On a struct, an instance built-in's id is an ordinary member.
    CManagedObject* s = New();
    RValue v{};
    v.val = 4;
    v.kind = VALUE_REAL;
    EXPECT_TRUE(Variable_SetValue(s, Variable_BuiltIn_Find("x"), ARRAY_INDEX_NONE, &v));
    EXPECT_EQ(g_instanceX, 2.0);
}

TEST_F(VMVariableTest, ArgumentVariables) {
    RValue args[2];
    for (int i = 0; i < 2; ++i) {
        args[i].val = 10 + i;
        args[i].flags = 0;
        args[i].kind = VALUE_REAL;
    }
    const std::string argument = "#" + std::to_string(G() + 1);
    const std::string argument1 = "#" + std::to_string(G() + 3);
    RValue r = Run("push.i 0\npush.v bargs " + argument + " []\npush.v bargs " + argument1 + "\nadd.v.v\n"
                   "push.v arg #1\nadd.v.v\nret.v", nullptr, nullptr, 2, args);
    EXPECT_EQ(r.val, 10.0 + 11.0 + 11.0);
    Run("push.d 30\npop.v.d bargs " + argument1, nullptr, nullptr, 2, args);
    EXPECT_EQ(args[1].val, 30.0);
    // A number beyond the supplied arguments is read as undefined and refused for writing.
    RValue missing = Run("push.i 5\npush.v bargs " + argument + " []\nret.v", nullptr, nullptr, 2, args);
    EXPECT_EQ(missing.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_EQ(RunError("push.d 1\npush.i 2\npop.v.d bargs " + argument + " []", 2, args),
              "Pop :: Execution Error - Variable set failed argument - read only variable?");
}

TEST_F(VMVariableTest, ArgumentReadsAndLocalStoresCountStringsButCopyNumbers) {
    RValue args[2];
    args[0].str = RefString_Create("ab");
    args[0].flags = 0;
    args[0].kind = VALUE_STRING;
    args[1].val = 2;
    args[1].flags = 0;
    args[1].kind = VALUE_REAL;
    // A string argument read out is a reference of its own.
    RValue read = Run("push.v arg #0\nret.v", nullptr, nullptr, 2, args);
    ASSERT_EQ(read.kind, static_cast<uint32_t>(VALUE_STRING));
    EXPECT_EQ(read.str, args[0].str);
    EXPECT_EQ(args[0].str->refCount, 2);
    RValue_Free(&read);
    // Stores into one local that switch between a number and a string: each string that the
    // local drops is released once, the one it keeps is still counted.
    const struct {
        const char* source;
        uint32_t kind;
    } cases[] = {
        {"push.v arg #1\npop.v.v local $s$\npush.v arg #0\npop.v.v local $s$\npush.v arg #1\npop.v.v local $s$\n"
         "push.v local $s$\nret.v",
         VALUE_REAL},
        {"push.v arg #1\npop.v.v local $s$\npush.v arg #0\npop.v.v local $s$\npush.v local $s$\n"
         "push.v arg #1\npop.v.v local $s$\nret.v",
         VALUE_STRING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        RValue r = Run(c.source, nullptr, nullptr, 2, args);
        ASSERT_EQ(r.kind, c.kind);
        if (c.kind == VALUE_REAL) {
            EXPECT_EQ(r.val, 2.0);
        }
        RValue_Free(&r);
        EXPECT_EQ(args[0].str->refCount, 1);
    }
    RValue_Free(&args[0]);
}

TEST_F(VMVariableTest, HolderAndContainerForms) {
    CManagedObject* s = New();
    RValue v{};
    v.val = 21;
    v.kind = VALUE_REAL;
    Variable_SetValue(s, Id("member"), ARRAY_INDEX_NONE, &v);
    RValue holder{};
    holder.obj = s;
    holder.kind = VALUE_OBJECT;
    Variable_SetValue(first, Id("s"), ARRAY_INDEX_NONE, &holder);

    // A struct holder reads its member; a number holder names an object's first instance.
    EXPECT_EQ(Run("push.v self $s$\npush.v holder $member$\nret.v").val, 21.0);
    Run("push.d 4\npop.v.d self $w$");
    EXPECT_EQ(Run("push.d 0\nconv.d.v\npush.v holder $w$\nret.v").val, 4.0);
    Run("push.d 6\npush.v self $s$\npop.v.d holder $member$");
    EXPECT_EQ(Real(s, "member"), 6.0);
    EXPECT_EQ(RunError("push.d 7\nconv.d.v\npush.v holder $w$\nret.v"), "Unable to find instance for object index 7");

    // An array container with a key outside it pushes 0 and leaves the index error set.
    RValue r = Run("push.d 1\npush.i 2\npop.v.d self $c$ []\npush.d 5\nconv.d.v\npush.v self $c$\n"
                   "push.v container $c$\nret.v");
    EXPECT_EQ(r.kind, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(r.val, 0.0);
    EXPECT_TRUE(g_ArrayIndexError.set);
    EXPECT_EQ(g_ArrayIndexError.index, 5);
    EXPECT_EQ(g_ArrayIndexError.length, 3);

    // Undefined holders: an error, or undefined while the bad-references switch is on.
    RValue undef{};
    RValue_SetUndefined(&undef);
    Variable_SetValue(first, Id("undef"), ARRAY_INDEX_NONE, &undef);
    EXPECT_TRUE(Contains(RunError("push.v self $undef$\npush.v holder $member$\nret.v"), "cannot be resolved."));
    g_VariableBadRefsIgnore = true;
    EXPECT_EQ(Run("push.v self $undef$\npush.v holder $member$\nret.v").kind, static_cast<uint32_t>(VALUE_UNDEFINED));
}

TEST_F(VMVariableTest, StoreFormsAndTheStackShuffle) {
    // The usual form keeps an int64; the value-first form stores it as a number.
    Run("push.l 7\npop.v.l self $big$");
    Run("push.l 7\npop.i.l self $num$");
    RValue big;
    RValue_SetUnset(&big);
    Variable_GetValue(first, Id("big"), ARRAY_INDEX_NONE, &big);
    EXPECT_EQ(big.kind, static_cast<uint32_t>(VALUE_INT64));
    EXPECT_EQ(Real(first, "num"), 7.0);
    // Low byte 4 with values: the top two values change places.
    RValue top = Run("push.d 1\nconv.d.v\npush.d 2\nconv.d.v\npop.e.v imm=4\nret.v");
    EXPECT_EQ(top.val, 1.0);
}

TEST_F(VMVariableTest, ErrorsNameWhatWasNotFound) {
    const int32_t count = Variable_BuiltIn_Count();
    struct Case {
        std::string source;
        std::string error;
    } cases[] = {
        {"pushv.v local", "Variable <unknown_object>.<unknown built-in variable>(-1, -2147483648) not set before reading it."},
        {"push.v self $never$\nret.v", "Variable obj_player.never(" + std::to_string(Id("never")) +
                                           ", -2147483648) not set before reading it."},
        {"push.l.v $never$\nret.v", "local variable never(" + std::to_string(Id("never")) + ") not set before reading it."},
        {"push.g.v $never$\nret.v",
         "global variable name 'never' index (" + std::to_string(Id("never")) + ") not set before reading it."},
        {"push.b.v #400\nret.v", "DoPushBuiltin :: variable index is out of range 400 max is " + std::to_string(count)},
        {"push.v 5 $never$\nret.v", "Unable to find any instance for object index '5' name '<undefined>'"},
        {"push.d 1\npop.v.d noone $never$", "Pop :: Execution Error - Variable references invalid object (-4).never"},
        {".word 0x0503FFFF", "Pop :: Execution Error - Instruction malformed"},
        {"push.d 1\npop.v.f self $never$", "Pop :: Execution Engine"},
        {"push.d 1\npop.v.d builtin #" + std::to_string(Variable_BuiltIn_Find("fps")),
         "unable to set built in variable fps\n"},
        {"push.d 1\npush.i 1\npop.v.d self $short$ []\npush.i 9\npush.v self $short$ []\nret.v",
         "Push :: Execution Error - Variable Index [9] out of range [2] - -1.short(" + std::to_string(Id("short")) +
             ",9)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(RunError(c.source), c.error);
    }
    // Nothing leaks out of a failed instruction: the VM runs again afterwards.
    EXPECT_EQ(Run("push.d 3\nconv.d.v\nret.v").val, 3.0);
}

TEST_F(VMVariableTest, StructMembersThroughALocalReadAndWriteInPlace) {
    CManagedObject* s = New();
    RValue v{};
    v.val = 21;
    v.kind = VALUE_REAL;
    Variable_SetValue(s, Id("member"), ARRAY_INDEX_NONE, &v);
    RValue text{};
    text.str = RefString_Create("words");
    text.kind = VALUE_STRING;
    Variable_SetValue(s, Id("label"), ARRAY_INDEX_NONE, &text);
    RValue_Free(&text);
    RValue holder{};
    holder.obj = s;
    holder.kind = VALUE_OBJECT;
    Variable_SetValue(first, Id("s"), ARRAY_INDEX_NONE, &holder);
    const std::string setup = "push.v self $s$\npop.v.v local $ls$\n";

    EXPECT_EQ(Run(setup + "push.l.v $ls$\npush.v holder $member$\nret.v").val, 21.0);
    Run(setup + "push.d 6\nconv.d.v\npush.l.v $ls$\npop.v.v holder $member$");
    EXPECT_EQ(Real(s, "member"), 6.0);
    // A member that does not exist yet is made by the store.
    Run(setup + "push.d 9\nconv.d.v\npush.l.v $ls$\npop.v.v holder $fresh$");
    EXPECT_EQ(Real(s, "fresh"), 9.0);
    // A string member is read with its own reference; a string stored over a number replaces it.
    RValue label = Run(setup + "push.l.v $ls$\npush.v holder $label$\nret.v");
    ASSERT_EQ(label.kind, static_cast<uint32_t>(VALUE_STRING));
    EXPECT_STREQ(label.str->text, "words");
    EXPECT_EQ(label.str->refCount, 2);
    RValue_Free(&label);
    Run(setup + "push.l.v $ls$\npush.v holder $label$\npush.l.v $ls$\npop.v.v holder $member$");
    RValue member;
    RValue_SetUnset(&member);
    ASSERT_TRUE(Variable_GetValue(s, Id("member"), ARRAY_INDEX_NONE, &member));
    ASSERT_EQ(member.kind, static_cast<uint32_t>(VALUE_STRING));
    EXPECT_STREQ(member.str->text, "words");
    RValue_Free(&member);
    // Code that jumps to the member read finds the holder that was pushed before the jump.
    const std::string jump = setup +
                             "push.d 2\nconv.d.v\npush.l.v $ls$\npop.v.v holder $member$\n"
                             "push.l.v $ls$\nb read\npush.l.v $ls$\nread:\npush.v holder $member$\nret.v";
    EXPECT_EQ(Run(jump).val, 2.0);
    // A local holding a number names the first instance of that object index.
    Run("push.d 4\npop.v.d self $w$");
    EXPECT_EQ(Run("push.d 0\npop.v.d local $n$\npush.l.v $n$\npush.v holder $w$\nret.v").val, 4.0);
    // Self's members: a number in place, an unset one reported.
    Run("push.d 3\nconv.d.v\npop.v.v self $hp$\npush.v self $hp$\npush.d 1\nadd.d.v\npop.v.v self $hp$");
    EXPECT_EQ(Real(first, "hp"), 4.0);
    EXPECT_TRUE(Contains(RunError("push.v self $nothing$\nret.v"), "not set before reading it."));
}

// A built-in's name (x) names a member of a struct like any other, but an instance's built-in:
// read and written through self, a holder on the stack, a struct in a local, and the one-step
// updates of self, each must reach the right one.
TEST_F(VMVariableTest, ABuiltInsNameIsAStructsMemberAndAnInstancesBuiltIn) {
    // As a game's loader names it: by the built-in's id.
    names.ids["x"] = Variable_BuiltIn_Find("x");
    ASSERT_GE(Id("x"), 0);
    // A loaded game's instances have a slot array by id, the built-ins' ids among them.
    if (first->slots == nullptr) first->AllocSlots(8);
    ASSERT_NE(first->SlotCell(Id("x")), nullptr);
    const uint32_t untouched = first->SlotCell(Id("x"))->kind;
    const std::string programs[] = {
        "push.d 5\nconv.d.v\npop.v.v self $x$\npush.v self $x$\npush.i.e 2\nadd.i.v\npop.v.v self $x$\n"
        "push.v self $x$\nret.v",
        "push.d 5\nconv.d.v\npop.v.v self $x$\npush.v self $x$\npush.v self $x$\nadd.v.v\npop.v.v self $x$\n"
        "push.v self $x$\npush.i.e 3\nsub.i.v\nret.v",
        "push.v self $me$\npop.v.v local $h$\npush.d 5\nconv.d.v\npush.l.v $h$\npop.v.v holder $x$\n"
        "push.l.v $h$\npush.v holder $x$\npush.i.e 2\nadd.i.v\npush.l.v $h$\npop.v.v holder $x$\n"
        "push.v self $me$\npush.v holder $x$\nret.v",
    };
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        // self a struct: x is its member, the instance's built-in is left alone.
        CManagedObject* s = New();
        RValue me{};
        me.obj = s;
        me.kind = VALUE_OBJECT;
        Variable_SetValue(s, Id("me"), ARRAY_INDEX_NONE, &me);
        g_instanceX = 100;
        EXPECT_EQ(Run(program, s).val, 7.0);
        EXPECT_EQ(Real(s, "x"), program == programs[1] ? 10.0 : 7.0);
        EXPECT_EQ(g_instanceX, 100.0);
        // self an instance: x is its built-in; its slot by that id is never used.
        me.obj = first;
        Variable_SetValue(first, Id("me"), ARRAY_INDEX_NONE, &me);
        EXPECT_EQ(Run(program, first).val, 7.0);
        EXPECT_EQ(g_instanceX, program == programs[1] ? 10.0 : 7.0);
        EXPECT_EQ(first->SlotCell(Id("x"))->kind, untouched);
    }
}

TEST_F(VMVariableTest, AGlobalStoredOverKeepsItsFlags) {
    // The first store makes the global with the flags of a new one; later ones change the value only.
    Run("push.d 1\nconv.d.v\npop.v.v global $gv$");
    RValue* cell = GlobalObject->FindOrAddSlot(Id("gv"));
    const uint32_t made = cell->flags;
    EXPECT_EQ(made, RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
    cell->flags = RVALUE_FLAG_ENUMERABLE;
    Run("push.d 2\nconv.d.v\npop.v.v global $gv$\npush.l 3\nconv.l.v\npop.v.v global $gv$");
    EXPECT_EQ(cell->kind, static_cast<uint32_t>(VALUE_INT64));
    EXPECT_EQ(cell->v64, 3);
    EXPECT_EQ(cell->flags, static_cast<uint32_t>(RVALUE_FLAG_ENUMERABLE));
    EXPECT_EQ(Run("push.g.v $gv$\npush.d 1\nconv.d.v\nadd.v.v\nret.v").val, 4.0);
}

TEST_F(VMVariableTest, ElementsOfALocalArrayInRangeAndOut) {
    // Made by a store past its end, written in place, read back; reads outside it are errors.
    const std::string make = "push.d 1\npush.i 2\npop.v.d local $a$ []\n";
    EXPECT_EQ(Run(make + "push.d 7\nconv.d.v\npush.i 1\npop.v.v local $a$ []\npush.i 1\npush.v local $a$ []\nret.v").val,
              7.0);
    EXPECT_EQ(Run(make + "push.i 2\npush.v local $a$ []\nret.v").val, 1.0);
    EXPECT_EQ(Run(make + "push.d 5\nconv.d.v\npush.i 6\npop.v.v local $a$ []\npush.i 6\npush.v local $a$ []\nret.v").val,
              5.0);
    EXPECT_EQ(RunError(make + "push.i 9\npush.v local $a$ []\nret.v"),
              "Push :: Execution Error - Variable Index [9] out of range [3] - -7.a(" + std::to_string(Id("a")) + ",9)");
    EXPECT_TRUE(Contains(RunError(make + "push.i -1\npush.v local $a$ []\nret.v"), "out of range"));
    // An element holding a struct reads as the struct.
    CManagedObject* s = New();
    RValue v{};
    v.val = 8;
    v.kind = VALUE_REAL;
    Variable_SetValue(s, Id("member"), ARRAY_INDEX_NONE, &v);
    RValue holder{};
    holder.obj = s;
    holder.kind = VALUE_OBJECT;
    Variable_SetValue(first, Id("s"), ARRAY_INDEX_NONE, &holder);
    EXPECT_EQ(Run("push.v self $s$\npush.i 0\npop.v.v local $b$ []\npush.i 0\npush.v local $b$ []\n"
                  "push.v holder $member$\nret.v")
                  .val,
              8.0);
    // with (b[0]): the struct is self inside the block, and self comes back after it.
    Run("push.d 5\npop.v.d self $mark$");
    const std::string with = R"(
        push.v self $s$
        push.i 0
        pop.v.v local $b$ []
        push.i 0
        push.v local $b$ []
        pushenv leave struct
    body:
        push.v self $member$
        push.d 1
        add.d.v
        pop.v.v self $member$
    leave:
        popenv body
        push.v self $mark$
        ret.v
    )";
    EXPECT_EQ(Run(with).val, 5.0);
    EXPECT_EQ(Real(s, "member"), 9.0);
}

// ---- Sequences that run as one: a constant with its operator, after a local, argument or
// member push and before a store; a local turned into an index. Each must give what the instructions give
// one by one, and fall back to them for other kinds of values ----

TEST_F(VMVariableTest, FusedConstantSequencesAgreeWithTheInstructionsOneByOne) {
    const std::string a7 = "push.d 7\npop.v.d local $a$\n";
    struct Case {
        std::string source;
        uint32_t kind;
        double value;
    } cases[] = {
        // local, then each kind of constant (push.d, push.i, an immediate) and operator
        {a7 + "push.l.v $a$\npush.d 2\nsub.d.v\nret.v", VALUE_REAL, 5},
        {a7 + "push.l.v $a$\npush.i 2\nsub.i.v\nret.v", VALUE_REAL, 5},
        {a7 + "push.l.v $a$\npush.i.e 2\nsub.i.v\nret.v", VALUE_REAL, 5},
        {a7 + "push.l.v $a$\npush.e -2\nmul.i.v\nret.v", VALUE_REAL, -14},
        {a7 + "push.l.v $a$\npush.d 0.5\nadd.d.v\nret.v", VALUE_REAL, 7.5},
        {a7 + "push.l.v $a$\npush.i 3\nmul.i.v\nret.v", VALUE_REAL, 21},
        // a constant with its operator over any value on top; bitwise ones truncate the left
        {a7 + "push.l.v $a$\npush.d 0.75\nadd.d.v\npush.i 6\nand.i.v\nret.v", VALUE_REAL, 6},
        {a7 + "push.l.v $a$\npush.d 0.75\nadd.d.v\npush.i.e 8\nor.i.v\nret.v", VALUE_REAL, 15},
        {a7 + "push.l.v $a$\npush.d 0.75\nadd.d.v\npush.e 5\nxor.i.v\nret.v", VALUE_REAL, 2},
        {a7 + "push.l.v $a$\npush.l.v $a$\npush.d 3\nmul.d.v\nadd.v.v\nret.v", VALUE_REAL, 28},
        // stored into a local: itself, another one, one not made yet, one holding a string
        {a7 + "push.l.v $a$\npush.i 1\nadd.i.v\npop.v.v local $a$\npush.l.v $a$\nret.v", VALUE_REAL, 8},
        {a7 + "push.l.v $a$\npush.d 1\nsub.d.v\npop.v.v local $fresh$\npush.l.v $fresh$\nret.v", VALUE_REAL, 6},
        {a7 + "push.s \"t\"\npop.v.s local $b$\npush.l.v $a$\npush.e 3\nadd.i.v\npop.v.v local $b$\npush.l.v $b$\nret.v",
         VALUE_REAL, 10},
        // kinds that are no real take the handlers' way: an int64 stays one, a string concatenates
        {"push.l 7\nconv.l.v\npop.v.v local $a$\npush.l.v $a$\npush.i 2\nsub.i.v\nret.v", VALUE_INT64, 5},
        {"push.l 7\nconv.l.v\npop.v.v local $a$\npush.l.v $a$\npush.i 2\nsub.i.v\npop.v.v local $a$\npush.l.v $a$\nret.v",
         VALUE_INT64, 5},
        {"push.b true\nconv.b.v\npop.v.v local $a$\npush.l.v $a$\npush.d 2\nadd.d.v\nret.v", VALUE_REAL, 3},
        // a member of self into itself, into one made by the store, into one holding a string
        {"push.d 4\npop.v.d self $m$\npush.v self $m$\npush.i 3\nadd.i.v\npop.v.v self $m$\npush.v self $m$\nret.v",
         VALUE_REAL, 7},
        {"push.d 4\npop.v.d self $m$\npush.v self $m$\npush.d 2\nmul.d.v\npop.v.v self $made$\npush.v self $made$\nret.v",
         VALUE_REAL, 8},
        {"push.d 4\npop.v.d self $m$\npush.s \"t\"\npop.v.s self $st$\npush.v self $m$\npush.e 1\nsub.i.v\n"
         "pop.v.v self $st$\npush.v self $st$\nret.v",
         VALUE_REAL, 3},
        {"push.l 4\nconv.l.v\npop.v.v self $m$\npush.v self $m$\npush.i 3\nadd.i.v\npop.v.v self $m$\npush.v self $m$\nret.v",
         VALUE_INT64, 7},
        // the argument as the left operand
        {"push.v arg #0\npush.d 1\nsub.d.v\nret.v", VALUE_REAL, 9},
        {"push.v arg #1\npush.i.e 4\nmul.i.v\nret.v", VALUE_INT64, 8},
        // a local turned into an index
        {"push.d 2.75\npop.v.d local $i$\npush.l.v $i$\nconv.v.i\nconv.i.v\nret.v", VALUE_REAL, 2},
        {"push.d -2.75\npop.v.d local $i$\npush.l.v $i$\nconv.v.i\nconv.i.v\nret.v", VALUE_REAL, -2},
        {"push.l 5\nconv.l.v\npop.v.v local $i$\npush.l.v $i$\nconv.v.i\nconv.i.v\nret.v", VALUE_REAL, 5},
    };
    RValue args[2];
    args[0].val = 10;
    args[0].flags = 0;
    args[0].kind = VALUE_REAL;
    args[1].v64 = 2;
    args[1].flags = 0;
    args[1].kind = VALUE_INT64;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        RValue r = Run(c.source, nullptr, nullptr, 2, args);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.kind == VALUE_INT64 ? static_cast<double>(r.v64) : r.val, c.value);
        RValue_Free(&r);
    }
    // A string on the left of a fused add concatenates through the handler.
    RValue text = Run("push.s \"n\"\npop.v.s local $a$\npush.l.v $a$\npush.s \"m\"\nadd.s.v\nret.v");
    ASSERT_EQ(text.kind, static_cast<uint32_t>(VALUE_STRING));
    EXPECT_STREQ(text.str->text, "nm");
    RValue_Free(&text);
}

TEST_F(VMVariableTest, FusedComparisonsDecideTheirBranchAndCountIt) {
    // while (i < 5) i += 1, with every kind of constant, bf and bt.
    struct Case {
        const char* test;  // pushes the left operand, the constant, compares and branches to done
        double result;
    } cases[] = {
        {"push.l.v $i$\npush.d 5\nset.d.v ge\nbt done", 5},
        {"push.l.v $i$\npush.i 5\nset.i.v lt\nbf done", 5},
        {"push.l.v $i$\npush.i.e 5\nset.i.v lt\nbf done", 5},
        {"push.l.v $i$\npush.e 5\nset.i.v ge\nbt done", 5},
        // within the epsilon, 5 - 1e-7 equals 5
        {"push.l.v $i$\npush.d 4.9999999\nset.d.v lt\nbf done", 5},
    };
    RValue arg;
    arg.val = 3;
    arg.flags = 0;
    arg.kind = VALUE_REAL;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.test);
        const std::string source = std::string("push.d 0\npop.v.d local $i$\nloop:\n") + c.test +
                                   "\npush.l.v $i$\npush.d 1\nadd.d.v\npop.v.v local $i$\nb loop\ndone:\npush.l.v $i$\nret.v";
        const uint32_t before = g_VMBranchCount;
        RValue r = Run(source);
        EXPECT_EQ(r.val, c.result);
        // Five rounds of a conditional branch and a "b", and the conditional branch that leaves.
        EXPECT_EQ(g_VMBranchCount - before, 11u);
    }
    // The argument compared: 3 < 5 leaves at once, 7 does not.
    const std::string argTest = "push.v arg #0\npush.i 5\nset.i.v lt\nbt small\npush.d 2\nconv.d.v\nret.v\n"
                                "small:\npush.d 1\nconv.d.v\nret.v";
    EXPECT_EQ(Run(argTest, nullptr, nullptr, 1, &arg).val, 1.0);
    arg.val = 7;
    EXPECT_EQ(Run(argTest, nullptr, nullptr, 1, &arg).val, 2.0);
    // A NaN satisfies no comparison, not even "not equal".
    EXPECT_EQ(Run("push.d 0\npush.d 0\ndiv.d.d\npop.v.d local $n$\npush.l.v $n$\npush.d 1\nset.d.v ne\nbt yes\n"
                  "push.d 0\nconv.d.v\nret.v\nyes:\npush.d 1\nconv.d.v\nret.v")
                  .val,
              0.0);
    // Every 4096th branch goes through its handler, which lets the window breathe: a long loop
    // made of fused comparisons still does.
    static int pumped = 0;
    pumped = 0;
    VM_SetPumpMessages([] { ++pumped; });
    g_VMBranchCount = 0;
    Run("push.d 0\npop.v.d local $i$\nloop:\npush.l.v $i$\npush.d 5000\nset.d.v lt\nbf done\n"
        "push.l.v $i$\npush.d 1\nadd.d.v\npop.v.v local $i$\nb loop\ndone:\npush.l.v $i$\nret.v");
    VM_SetPumpMessages(nullptr);
    EXPECT_EQ(pumped, 10001 / 4096);
}

TEST_F(VMVariableTest, ABackEdgeIntoAFusedComparisonCountsAndPumpsAsTwoBranches) {
    // The "b" that closes the loop runs straight into the comparison at its target: both
    // branches still count, and whichever of them is the 4096th goes through its handler.
    static int pumped = 0;
    VM_SetPumpMessages([] { ++pumped; });
    RValue arg;
    arg.val = 0;
    arg.flags = 0;
    arg.kind = VALUE_REAL;
    const char* loops[] = {
        "push.d 0\npop.v.d local $i$\nloop:\npush.l.v $i$\npush.i 3\nset.i.v lt\nbf done\n"
        "push.l.v $i$\npush.d 1\nadd.d.v\npop.v.v local $i$\nb loop\ndone:\npush.l.v $i$\nret.v",
        "loop:\npush.v arg #0\npush.e 3\nset.i.v ge\nbt done\n"
        "push.v arg #0\npush.d 1\nadd.d.v\npop.v.v arg #0\nb loop\ndone:\npush.v arg #0\nret.v",
    };
    for (const char* loop : loops) {
        // Three rounds of two branches and the one that leaves: the pump lands on each in turn.
        for (uint32_t k = 1; k <= 8; ++k) {
            SCOPED_TRACE(testing::Message() << loop << " k=" << k);
            pumped = 0;
            arg.val = 0;
            g_VMBranchCount = 4096u - k;
            RValue r = Run(loop, nullptr, nullptr, 1, &arg);
            EXPECT_EQ(r.val, 3.0);
            EXPECT_EQ(g_VMBranchCount, 4096u - k + 7u);
            EXPECT_EQ(pumped, k <= 7 ? 1 : 0);
        }
    }
    VM_SetPumpMessages(nullptr);
    // The loop's counter turns into another kind of number after the first round, so every later
    // back edge arrives at a comparison that must hand over to the instructions' own forms.
    RValue one;
    one.v64 = 1;
    one.flags = 0;
    one.kind = VALUE_INT64;
    const uint32_t before = g_VMBranchCount;
    RValue r = Run("push.d 0\npop.v.d local $i$\nloop:\npush.l.v $i$\npush.i 3\nset.i.v lt\nbf done\n"
                   "push.l.v $i$\npush.v arg #0\nadd.v.v\npop.v.v local $i$\nb loop\ndone:\npush.l.v $i$\nret.v",
                   nullptr, nullptr, 1, &one);
    EXPECT_EQ(r.kind == VALUE_INT64 ? static_cast<double>(r.v64) : r.val, 3.0);
    EXPECT_EQ(g_VMBranchCount - before, 7u);
    RValue_Free(&r);
}

TEST_F(VMVariableTest, CodeThatJumpsIntoAFusedSequenceRunsOnlyItsOwnPart) {
    // Each program jumps past the head of a sequence that preparation runs as one.
    struct Case {
        const char* source;
        double result;
    } cases[] = {
        // to the constant: it applies to the value already on top
        {"push.d 10\nconv.d.v\nb mid\npush.d 100\npop.v.d local $a$\npush.l.v $a$\nmid:\npush.d 1\nadd.d.v\nret.v", 11},
        // to the operator: both operands were pushed elsewhere
        {"push.d 10\nconv.d.v\npush.d 3\nb op\npush.l.v $a$\npush.d 1\nop:\nsub.d.v\nret.v", 7},
        // to the store of a local + constant + store
        {"push.d 4\npop.v.d local $a$\npush.d 9\nconv.d.v\nb st\npush.l.v $a$\npush.i 1\nadd.i.v\nst:\n"
         "pop.v.v local $a$\npush.l.v $a$\nret.v",
         9},
        // to the comparison of a fused loop test: the flag is decided elsewhere
        {"push.d 2\nconv.d.v\npush.i 5\nb cmp\npush.l.v $a$\npush.i 5\ncmp:\nset.i.v lt\nbf no\npush.d 1\nconv.d.v\nret.v\n"
         "no:\npush.d 0\nconv.d.v\nret.v",
         1},
        // to the conversion of a local index
        {"push.d 6.5\nconv.d.v\nb cv\npush.l.v $a$\ncv:\nconv.v.i\nconv.i.v\nret.v", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(Run(c.source).val, c.result);
    }
}

TEST_F(VMVariableTest, ErrorsInsideAFusedSequenceNameTheInstructionThatFailed) {
    // An undefined local read: the push itself fails, at its own offset, fused or not.
    EXPECT_EQ(RunError("push.l.v $never$\npush.d 1\nadd.d.v\nret.v"),
              "local variable never(" + std::to_string(Id("never")) + ") not set before reading it.");
    // A local that holds an array: the operator's handler reports it, as when nothing is fused.
    const std::string array = "push.d 1\npush.i 2\npop.v.d local $a$ []\n";
    const std::string fused = RunError(array + "push.l.v $a$\npush.d 1\nsub.d.v\nret.v");
    EXPECT_FALSE(fused.empty());
    EXPECT_EQ(fused, RunError(array + "push.l.v $a$\npush.d 1\nconv.d.v\nsub.v.v\nret.v"));
    EXPECT_EQ(RunError(array + "push.l.v $a$\npush.i 1\nadd.i.v\npop.v.v local $b$\nexit.i"),
              RunError(array + "push.l.v $a$\npush.i 1\nconv.i.v\nadd.v.v\npop.v.v local $b$\nexit.i"));
}

}  // namespace

namespace {

// Another instance's variables through the ways compiled code names it by a value it keeps (a
// reference to the instance, its id as a number, or the instance itself): read and written in
// place as self's are, its built-ins through their getters and setters, the same in a loop that
// finds it again and again, and a removed instance not found at all.
TEST_F(VMVariableTest, AnotherInstancesVariablesThroughAValueNamingIt) {
    struct Holder {
        const char* name;
        RValue value;
        bool number;  // may be converted to the kind (conv.v.i; push.v stack)
    };
    RValue ref{}, real{}, object{};
    ref.v64 = RValue_MakeRefPayload(REFTYPE_INSTANCE, 100002);
    ref.kind = VALUE_REF;
    real.val = 100002.0;
    real.kind = VALUE_REAL;
    object.obj = second;
    object.kind = VALUE_OBJECT;
    const std::vector<Holder> holders = {{"a reference", ref, true}, {"an id", real, true}, {"the instance", object, false}};
    // Each way reads hp and adds 1 to it, reading through READ and writing through WRITE.
    struct Way {
        const char* name;
        const char* read;   // after the holder's push
        const char* write;  // after the value's and the holder's pushes
        bool numbersOnly;
    };
    const std::vector<Way> ways = {
        {"holder in the word", "push.v holder $hp$\n", "pop.v.v holder $hp$\n", false},
        {"-9 on the stack", "push.i.e -9\npush.v stack $hp$\n", "push.i.e -9\npop.v.v stack $hp$\n", false},
        {"the id as the kind", "conv.v.i\npush.v stack $hp$\n", "conv.v.i\npop.v.v stack $hp$\n", true},
    };
    for (const Holder& holder : holders) {
        for (const Way& way : ways) {
            if (way.numbersOnly && !holder.number) continue;
            SCOPED_TRACE(std::string(holder.name) + ", " + way.name);
            RValue held = holder.value;
            ASSERT_TRUE(Variable_SetValue(first, Id("inst"), ARRAY_INDEX_NONE, &held));
            RValue five{};
            five.val = 5;
            five.kind = VALUE_REAL;
            ASSERT_TRUE(Variable_SetValue(second, Id("hp"), ARRAY_INDEX_NONE, &five));
            // hp += 1 ten times, then hp read back; and x, a built-in, through the same way.
            const std::string loop = std::string("push.i.e 0\npop.v.i local $i$\nloop:\npush.l.v $i$\npush.i.e 10\n"
                                                 "set.i.v lt\nbf done\npush.v self $inst$\n") +
                                     way.read + "push.i.e 1\nadd.i.v\npush.v self $inst$\n" + way.write +
                                     "push.l.v $i$\npush.i.e 1\nadd.i.v\npop.v.v local $i$\nb loop\ndone:\n"
                                     "push.v self $inst$\n" + way.read + "ret.v";
            for (int run = 0; run < 2; ++run) {
                RValue r = Run(loop, first, first);
                EXPECT_EQ(r.val, 15.0 + 10.0 * run);
                EXPECT_EQ(Real(second, "hp"), 15.0 + 10.0 * run);
            }
            g_instanceX = 3.0;
            std::string x = way.read;
            x.replace(x.find("$hp$"), 4, "#" + std::to_string(Variable_BuiltIn_Find("x")));
            EXPECT_EQ(Run("push.v self $inst$\n" + x + "ret.v", first, first).val, 3.0);
            // A string stored through the way is stored as a member's store stores it.
            std::string w = way.write;
            EXPECT_EQ(Run("push.s \"ok\"\nconv.s.v\npush.v self $inst$\n" + w + "push.v self $inst$\n" + way.read + "ret.v",
                          first, first).kind,
                      static_cast<uint32_t>(VALUE_STRING));
        }
    }
    // A removed instance is not found by its id, whatever the way.
    RValue held = real;
    ASSERT_TRUE(Variable_SetValue(first, Id("inst"), ARRAY_INDEX_NONE, &held));
    second->instanceFlags |= INSTANCE_FLAG_REMOVED;
    for (const Way& way : ways)
        EXPECT_NE(RunError("push.v self $inst$\n" + std::string(way.read) + "ret.v"), "") << way.name;
    second->instanceFlags &= ~INSTANCE_FLAG_REMOVED;
}

}  // namespace
