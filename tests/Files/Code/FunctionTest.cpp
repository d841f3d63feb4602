// The built-in function table, the argument getters with their messages, and the scratch arena.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "support/ValueMakers.h"

namespace {

using namespace mbtest;

// Nop and Other do nothing; they are two separate functions so that a test can tell by address
// which implementation a table entry holds.
void Nop(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}
void Other(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

// The message of a raised run-time error: the report puts it after the header's blank lines.
std::string RaisedMessage(const std::function<void()>& call) {
    // Only XQQELException is caught here. Anything else leaves this helper and fails the running
    // test.
    try {
        call();
    } catch (const XQQELException& e) {
        const char* text = XQQELException_GetLongMessage(&e.Value());
        std::string s = text ? text : "<no text>";
        // The message starts after the first run of three newlines: "header\n\n\ntext\n" gives
        // "text". Without that run the whole report is kept, so a changed layout shows up in the
        // failed comparison instead of as an empty string.
        const size_t start = s.find("\n\n\n");
        if (start != std::string::npos) s = s.substr(start + 3);
        // Just one closing newline is dropped; a second one would stay and make the comparison
        // fail.
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    // This marker comes back when the call returns normally. One test below compares against it to
    // check that something was raised, so the wording must stay the same in both places.
    return "<nothing raised>";
}

// Seventeen significant digits are enough to tell any two doubles apart, and %g leaves out
// trailing zeros, so 4294967297 prints whole and 0.5 stays "0.5". NaN is spelled by hand because
// printf may write it differently or with a sign, depending on the platform.
std::string Num(double d) {
    if (std::isnan(d)) return "nan";
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", d);
    return text;
}

// Game code is loaded (errors are raised, not shown), the table holds a running built-in, and
// no scripts or extensions exist unless a test lends its own.
class FunctionTest : public testing::Test {
protected:
    // The function table is emptied before test_fn is added, which gives test_fn index 0. The
    // tests below count on this: the first function they add themselves has index 1.
    void SetUp() override {
        Function_Free();
        Variable_FreeNameTables();
        Variable_InitNameTables(0, 8);
        g_ErrorState = ErrorState{};
        Function_Add("test_fn", Nop, 2);
        // This points at the table's own entry and must not be used after Function_Free. The tests
        // that use it add at most one more function, well inside the first capacity of 500.
        running = Function_GetEntryPointer(0);
    }
    // The script tables belong to the tests, so the globals are set back to empty here and no
    // later test can look through them. Scratch_Reset takes back the texts that Arg_GetString
    // printed, and the fresh ErrorState ends any suppression a test switched on.
    void TearDown() override {
        Script_Main_number = 0;
        Script_Main_items = nullptr;
        Script_Main_names = nullptr;
        Extension_FreePackages();
        Function_Free();
        Scratch_Reset();
        g_ErrorState = ErrorState{};
        Variable_FreeNameTables();
    }

    // Tests hand this entry to a RunningBuiltinScope, which is what puts "test_fn" at the front of
    // the expected messages.
    const BuiltinFunctionEntry* running = nullptr;
};

// --- The table ---

TEST_F(FunctionTest, TableGrowsBy500AndKeepsEveryIndex) {
    // The test_fn entry from SetUp has to go first, or every fn_i would sit at index i + 1.
    Function_Free();
    EXPECT_EQ(Function_Capacity(), 0);
    std::vector<std::string> names;
    // All names are made before the first one is registered. The table is checked below for the
    // very pointers it was given, and a vector that grew later would move short strings together
    // with their characters.
    for (int i = 0; i < 1001; ++i) names.push_back("fn_" + std::to_string(i));
    // Implementations alternate and the argument counts run from -1 to 5 and start over, so an
    // entry that moved to a wrong index would most likely show a wrong function or count.
    for (int i = 0; i < 500; ++i) Function_Add(names[i].c_str(), i % 2 ? Nop : Other, i % 7 - 1);
    // Growth comes only when an add finds the table full: 500 entries still fit in 500, the 501st
    // makes it 1000 and the 1001st makes it 1500.
    EXPECT_EQ(Function_Capacity(), 500);
    Function_Add(names[500].c_str(), Nop, 3);
    EXPECT_EQ(Function_Capacity(), 1000);
    for (int i = 501; i < 1001; ++i) Function_Add(names[i].c_str(), Nop, 0);
    EXPECT_EQ(Function_Capacity(), 1500);
    EXPECT_EQ(Function_Count(), 1001);

    // These indices lie on both sides of each growth step, at 499/500 and 999/1000, where entries
    // lost or shifted by a copy would show.
    for (int i : {0, 1, 499, 500, 999, 1000}) {
        int32_t index = -7;
        EXPECT_TRUE(Function_Find(names[i].c_str(), &index));
        EXPECT_EQ(index, i);
        const char* name = nullptr;
        BuiltinFn fn = nullptr;
        int32_t count = -50;
        Function_GetEntry(i, &name, &fn, &count);
        // Both sides are plain character pointers, so this compares addresses: the table keeps the
        // caller's pointer and does not copy the name. Names given to Function_Add must therefore
        // outlive the table.
        EXPECT_EQ(name, names[i].c_str());
        EXPECT_EQ(fn, i < 500 ? (i % 2 ? Nop : Other) : Nop);
        EXPECT_EQ(count, i < 500 ? i % 7 - 1 : (i == 500 ? 3 : 0));
    }

    Function_Free();
    EXPECT_EQ(Function_Count(), 0);
    EXPECT_EQ(Function_Capacity(), 0);
    // After the table is freed even index 0 counts as unknown, so the result is the "none" value
    // and not a stale count.
    EXPECT_EQ(Function_GetArgCount(0), FUNCTION_ARGCOUNT_NONE);
}

// The lookup is case-sensitive and wants the whole name, so "dra" and "draw " both miss. A miss
// returns false and also writes -1; null and the empty name are ordinary misses, not errors.
TEST_F(FunctionTest, FindTakesTheFirstExactNameAndReportsMisses) {
    Function_Add("draw", Nop, 1);   // 1
    Function_Add("Draw", Nop, 2);   // 2
    Function_Add("draw", Other, 3); // 3: same name, unreachable by name
    struct Case {
        const char* name;
        bool found;
        int32_t index;
    } cases[] = {
        {"draw", true, 1}, {"Draw", true, 2}, {"DRAW", false, -1}, {"dra", false, -1},
        {"draw ", false, -1}, {"", false, -1}, {nullptr, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        // No case expects 12345, so it would show up if a miss left the output untouched.
        int32_t index = 12345;
        EXPECT_EQ(Function_Find(c.name, &index), c.found);
        EXPECT_EQ(index, c.index);
    }
    // The duplicate keeps its own index and count.
    EXPECT_EQ(Function_GetArgCount(3), 3);
}

// The index tells where a function comes from: built-ins count from 0, scripts from 100000 by
// slot, and extension functions from 500000 by their id. The lookup prefers scripts, then
// extensions, then built-ins.
TEST_F(FunctionTest, ScriptsThenExtensionsHideBuiltinsOfTheSameName) {
    Function_Add("alpha", Nop, 1);  // 1
    Function_Add("beta", Nop, 1);   // 2
    Function_Add("gamma", Nop, 1);  // 3

    // Scripts 0..3; slot 2 is empty, and "alpha" is there twice: the later one wins. The tables
    // are static because the script and extension lists keep pointers to them until TearDown.
    static int dummy = 0;
    // This is the address of an int and not a real script. It only makes a slot non-null, so it
    // serves just as long as the lookup does not read through it.
    static CScript* some = reinterpret_cast<CScript*>(&dummy);
    static CScript* scripts[] = {some, some, nullptr, some};
    static char alpha[] = "alpha", other[] = "other", gamma[] = "gamma";
    static char* scriptNames[] = {alpha, other, gamma, alpha};
    // The count and the two arrays describe the same four slots and have to be set together; a
    // name counts only if the item in the same slot is not null.
    Script_Main_number = 4;
    Script_Main_items = scripts;
    Script_Main_names = scriptNames;

    // Two packages (one position empty); "beta" is in both, the first in list order wins.
    auto function = [](const char* name, int32_t id, int32_t count) {
        ExtensionFunction f;
        f.name = name;
        f.id = id;
        f.argumentCount = count;
        return f;
    };
    // Functions hang below a file and not directly below the package, so each test package gets
    // one file to hold them.
    auto package = [](std::vector<ExtensionFunction> functions) {
        auto p = std::make_unique<ExtensionPackage>();
        p->files.emplace_back();
        p->files.back().functions = std::move(functions);
        return p;
    };
    ExtensionPackageList packages;
    // The list may have empty positions, and the lookup has to step over this one to reach "beta"
    // and "delta".
    packages.push_back(nullptr);
    packages.push_back(package({function("beta", 7, 2), function("delta", 9, -1)}));
    packages.push_back(package({function("beta", 11, 5)}));
    Extension_SetPackages(std::move(packages));

    // "alpha" is in slots 0 and 3 and the later one wins: 100000 + 3. "beta" is built-in 2, but
    // the extension function with id 7 hides it: 500000 + 7. "gamma" falls back to built-in 3
    // because its script slot is null.
    struct Case {
        const char* name;
        int32_t index;
    } cases[] = {
        {"alpha", 100003},  // last script of the name
        {"gamma", 3},       // its script slot is empty
        {"beta", 500007},
        {"delta", 500009},
        {"other", 100001},
        {"test_fn", 0},
        {"none", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t index = 12345;
        EXPECT_EQ(Function_Find(c.name, &index), c.index >= 0);
        EXPECT_EQ(index, c.index);
    }

    // Any index in the script range answers -1, even the empty slot 100002 and the unused 499999.
    // In the extension range the id must exist: 500008 has none. The second "beta" cannot be
    // reached by name, yet its own index 500011 still gives its count of 5.
    struct CountCase {
        int32_t index;
        int32_t count;
    } counts[] = {
        {0, 2},           {3, 1},           {4, FUNCTION_ARGCOUNT_NONE}, {-1, FUNCTION_ARGCOUNT_NONE},
        {100000, -1},     {100002, -1},     {499999, -1},                {500007, 2},
        {500009, -1},     {500011, 5},      {500008, FUNCTION_ARGCOUNT_NONE},
    };
    for (const CountCase& c : counts) EXPECT_EQ(Function_GetArgCount(c.index), c.count) << c.index;
}

// Replacing changes the implementation alone; name, argument count and index stay, so indices
// found before a switch remain valid after it.
TEST_F(FunctionTest, ReplaceSwapsTheFirstEntryOfANameOnly) {
    // The release-mode switch swaps whole sets by name and back.
    const char* set[] = {"vertex_colour", "vertex_color", "ds_grid_get"};
    for (const char* name : set) Function_Add(name, Nop, 3);
    Function_Add("vertex_colour", Nop, 4);  // a duplicate keeps its implementation

    for (const char* name : set) Function_Replace(name, Other);
    // The three names have indices 1 to 3, because SetUp put test_fn at 0.
    for (int32_t i = 1; i <= 3; ++i) {
        const BuiltinFunctionEntry* e = Function_GetEntryPointer(i);
        EXPECT_EQ(e->implementation, Other);
        EXPECT_EQ(e->argumentCount, 3);
        EXPECT_STREQ(e->name, set[i - 1]);
    }
    EXPECT_EQ(Function_GetEntryPointer(4)->implementation, Nop);

    // Switching back has to leave the whole table on Nop, including test_fn and the duplicate at
    // index 4, which were never replaced.
    for (const char* name : set) Function_Replace(name, Nop);
    for (int32_t i = 0; i < Function_Count(); ++i) EXPECT_EQ(Function_GetEntryPointer(i)->implementation, Nop);

    // Names that are not registered change nothing.
    Function_Replace("vertex_submit", Other);
    // A null name is accepted and matches nothing, just like an unknown one.
    Function_Replace(nullptr, Other);
    for (int32_t i = 0; i < Function_Count(); ++i) EXPECT_EQ(Function_GetEntryPointer(i)->implementation, Nop);
}

// The table holds only test_fn, so 1 is the first index past its end, and 100000 belongs to the
// script range. Function_GetEntry reports nothing for these, so callers must set their outputs
// beforehand; Function_GetEntryPointer answers null.
TEST_F(FunctionTest, GetEntryOutsideTheTableLeavesTheOutputs) {
    for (int32_t index : {-1, 1, 100000}) {
        const char* name = "kept";
        BuiltinFn fn = Other;
        int32_t count = 42;
        Function_GetEntry(index, &name, &fn, &count);
        EXPECT_STREQ(name, "kept");
        EXPECT_EQ(fn, Other);
        EXPECT_EQ(count, 42);
        EXPECT_EQ(Function_GetEntryPointer(index), nullptr);
    }
}

TEST_F(FunctionTest, RunningNameIsRestoredWhenAnErrorUnwinds) {
    // With no built-in running the name is a fixed text, which also stands at the front of
    // messages raised outside any scope.
    EXPECT_STREQ(Function_GetRunningName(), "Unknown Function");
    RValue s = String("x");
    EXPECT_EQ(RaisedMessage([&] { Arg_GetReal(1, &s, 0); }),
              "Unknown Function argument 1 incorrect type (string) expecting a Number (XQTR)");
    EXPECT_EQ(RaisedMessage([&] {
                  // The scope lives inside the lambda, so the raised error unwinds through its
                  // destructor before RaisedMessage catches it. Without the restore there, later
                  // errors would blame test_fn.
                  RunningBuiltinScope scope(running);
                  EXPECT_STREQ(Function_GetRunningName(), "test_fn");
                  Arg_GetReal(1, &s, 0);
              }),
              "test_fn argument 1 incorrect type (string) expecting a Number (XQTR)");
    EXPECT_EQ(g_RunningBuiltin, nullptr);
    RValue_Free(&s);
}

// --- Argument getters: every kind through every scalar getter ---

// A cell is the result as text, or "!" for the getter's type error naming the kind.
struct GetterCase {
    const char* label;
    // Makes a new value for each getter call, because the loops below free the value after every
    // use.
    std::function<RValue()> make;
    // The kind as the messages spell it, filled into Getter::format for the "!" cells.
    const char* kindName;
    const char* real;
    // Checked after widening the float back to double. A float holds 24 significant bits, so
    // 4294967297 comes back as 4294967296.
    const char* flt;
    const char* i32;
    // Negative values wrap around: -1.5 is cut to -1 and then read as 4294967295.
    const char* u32;
    const char* i64;
    // Arg_GetNumberOrPtr takes real numbers, integers, pointers and references, but refuses bools,
    // strings and structs that the plain number getters accept.
    const char* numOrPtr;
    const char* boolean;
    const char* string;  // null: printed form not checked here
};

// One row per getter. `call` turns the result into text so that getters of different types share
// one loop, and `expected` is a pointer to member that picks the getter's column in GetterCase.
struct Getter {
    const char* name;
    const char* format;  // the message, with the kind name as %s
    // The text of the value returned when the error is suppressed. It is -1 for
    // Arg_GetNumberOrPtr, where the other number getters give 0.
    const char* fallback;
    std::string (*call)(int32_t argc, RValue* args, int32_t index);
    const char* GetterCase::*expected;
};

// A new getter needs a row here and a column in GetterCase. Each format must hold exactly one %s
// and the words "argument 1", which a later test replaces with other positions.
const Getter kGetters[] = {
    {"Arg_GetReal", "test_fn argument 1 incorrect type (%s) expecting a Number (XQTR)", "0",
     [](int32_t n, RValue* a, int32_t i) { return Num(Arg_GetReal(n, a, i)); }, &GetterCase::real},
    {"Arg_GetFloat", "test_fn argument 1 incorrect type (%s) expecting a Number (XQTF)", "0",
     [](int32_t n, RValue* a, int32_t i) { return Num(Arg_GetFloat(n, a, i)); }, &GetterCase::flt},
    {"Arg_GetInt32", "test_fn argument 1 incorrect type (%s) expecting a Number (XQTI32)", "0",
     [](int32_t n, RValue* a, int32_t i) { return std::to_string(Arg_GetInt32(n, a, i)); }, &GetterCase::i32},
    {"Arg_GetUInt32", "test_fn argument 1 incorrect type (%s) expecting a Number (XQTU32)", "0",
     [](int32_t n, RValue* a, int32_t i) { return std::to_string(Arg_GetUInt32(n, a, i)); }, &GetterCase::u32},
    {"Arg_GetInt64", "test_fn argument 1 incorrect type (%s) expecting a Number", "0",
     [](int32_t n, RValue* a, int32_t i) { return std::to_string(Arg_GetInt64(n, a, i)); }, &GetterCase::i64},
    {"Arg_GetNumberOrPtr", "test_fn argument 1 incorrect type (%s) expecting a Number or Pointer", "-1",
     [](int32_t n, RValue* a, int32_t i) { return std::to_string(Arg_GetNumberOrPtr(n, a, i)); },
     &GetterCase::numOrPtr},
    {"Arg_GetBool", "test_fn argument 1 incorrect type (%s) expecting a Boolean (XQTB)", "false",
     [](int32_t n, RValue* a, int32_t i) { return std::string(Arg_GetBool(n, a, i) ? "true" : "false"); },
     &GetterCase::boolean},
    {"Arg_GetString", "test_fn argument 1 incorrect type (%s) expecting a String (XQTS)", "",
     [](int32_t n, RValue* a, int32_t i) { return std::string(Arg_GetString(n, a, i)); }, &GetterCase::string},
};

// The 64-bit getters give this for NaN. It is a global because Cases() hands out its character
// pointer, which has to stay valid after that function returns.
const std::string kInt64Min = std::to_string(INT64_MIN);

std::string Format(const char* format, const char* kindName) {
    char text[256];
    std::snprintf(text, sizeof text, format, kindName);
    return text;
}

class GetterTest : public FunctionTest {
protected:
    void SetUp() override {
        FunctionTest::SetUp();
        // The base SetUp has already run, so the variable name tables exist before the objects and
        // the array are made; TearDown goes the other way round.
        structObject = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        methodObject = new CMethodObject();
        array = RValue{};
        // The value starts as undefined, and the first assignment to an index turns it into an
        // array. The loop stores 1 at index 0 and 2 at index 1, which prints as "[ 1,2 ]".
        array.kind = VALUE_UNDEFINED;
        for (int i = 1; i <= 2; ++i) {
            RValue e = Real(i);
            Variable_Assign(&array, &e, nullptr, i - 1);
        }
    }
    void TearDown() override {
        RValue_Free(&array);
        FreeManagedObject(structObject);
        FreeManagedObject(methodObject);
        FunctionTest::TearDown();
    }

    // The rows fix the conversion rules. Fractions are cut toward zero, and 32-bit getters keep
    // the low bits, so 2^32+1 becomes 1. As booleans, 0.5 and negative numbers are false. Numeric
    // strings count as numbers, hex included, but never as booleans, and "-1" is taken by
    // Arg_GetFloat alone. Structs and methods read as NaN.
    std::vector<GetterCase> Cases() {
        const char* E = "!";
        // The payload joins a type tag with an index. Number getters see only the index 3, while
        // the tag decides the printed "ref ds_map 3".
        const int64_t mapRef = RValue_MakeRefPayload(0x2000002, 3);
        const char* int64Min = kInt64Min.c_str();
        return {
            {"real 0.5", [] { return Real(0.5); }, "number", "0.5", "0.5", "0", "0", "0", "0", "false", "0.50"},
            {"real -1.5", [] { return Real(-1.5); }, "number", "-1.5", "-1.5", "-1", "4294967295", "-1", "-1",
             "false", "-1.50"},
            {"real 2^32+1", [] { return Real(4294967297.0); }, "number", "4294967297", "4294967296", "1", "1",
             "4294967297", "4294967297", "true", "4294967297"},
            {"real NaN", [] { return Real(std::numeric_limits<double>::quiet_NaN()); }, "number", "nan", "nan",
             "0", "0", int64Min, int64Min, "false", "NaN"},
            {"bool true", [] { return Bool(true); }, "bool", "1", "1", "1", "1", "1", E, "true", "1"},
            {"bool NaN", [] {
                 // Only the kind is changed, so the value is a bool that holds NaN. It reads as
                 // true and prints as "1", while a real NaN reads as false.
                 RValue v = Real(std::numeric_limits<double>::quiet_NaN());
                 v.kind = VALUE_BOOL;
                 return v;
             }, "bool", "nan", "nan", "0", "0", int64Min, E, "true", "1"},
            {"string 12", [] { return String("12"); }, "string", "12", "12", "12", "12", "12", E, E, "12"},
            {"string 0x1F", [] { return String("0x1F"); }, "string", "31", "31", "31", "31", "31", E, E, "0x1F"},
            {"string -1", [] { return String("-1"); }, "string", E, "-1", E, E, E, E, E, "-1"},
            {"string -", [] { return String("-"); }, "string", E, E, E, E, E, E, E, "-"},
            {"string abc", [] { return String("abc"); }, "string", E, E, E, E, E, E, E, "abc"},
            {"string without text", [] { return Bits(VALUE_STRING, 0); }, "string", E, E, E, E, E, E, E, ""},
            {"array", [this] {
                 // The loops free every made value, so this one needs its own hold on the shared
                 // array; otherwise the first free would take the array from the rows and tests
                 // that follow.
                 RValue v;
                 RValue_Copy(&v, &array);
                 return v;
             }, "array", E, E, E, E, E, E, E, "[ 1,2 ]"},
            {"ptr", [] { return Bits(VALUE_PTR, 0x1234); }, "ptr", E, E, E, E, E, "4660", "true", "0000000000001234"},
            {"null ptr", [] { return Bits(VALUE_PTR, 0); }, "ptr", E, E, E, E, E, "0", "false", "null"},
            {"vec3", [] { return Bits(VALUE_VEC3, 0); }, "vec3", E, E, E, E, E, E, E, E},
            {"undefined", [] { return Bits(VALUE_UNDEFINED, 0); }, "undefined", E, E, E, E, E, E, "false",
             "undefined"},
            {"struct", [this] { return ObjectValue(structObject); }, "struct", "nan", "nan", "0", "0",
             int64Min, E, "true", nullptr},
            {"method", [this] { return ObjectValue(methodObject); }, "method", "nan", "nan", "0", "0",
             int64Min, E, "true", nullptr},
            {"int32 -7", [] { return Bits(VALUE_INT32, static_cast<uint32_t>(-7)); }, "int32", "-7", "-7", "-7",
             "4294967289", "-7", "-7", "false", "-7"},
            {"vec4", [] { return Bits(VALUE_VEC4, 0); }, "vec4", E, E, E, E, E, E, E, E},
            {"vec44", [] { return Bits(VALUE_VEC44, 0); }, "vec44", E, E, E, E, E, E, E, E},
            {"int64 2^32+5", [] { return Bits(VALUE_INT64, 0x100000005LL); }, "int64", "4294967301", "4294967296",
             "5", "5", "4294967301", "4294967301", "true", "4294967301"},
            {"accessor", [] { return Bits(VALUE_ACCESSOR, 0); }, "accessor", E, E, E, E, E, E, E, E},
            {"null", [] { return Bits(VALUE_NULL, 0); }, "null", E, E, E, E, E, E, E, E},
            {"iterator", [] { return Bits(VALUE_ITERATOR, 0); }, "iterator", E, E, E, E, E, E, E, E},
            {"ref ds_map 3", [mapRef] { return Bits(VALUE_REF, mapRef); }, "ref", "3", "3", "3", "3", "3", "3",
             "true", "ref ds_map 3"},
            {"unset", [] { return Bits(VALUE_UNSET, 0); }, "unknown", E, E, E, E, E, E, E, E},
        };
    }

    CManagedObject* structObject = nullptr;
    CMethodObject* methodObject = nullptr;
    RValue array;
};

TEST_F(GetterTest, EveryKindThroughEveryGetterRaisingErrors) {
    // The scope stays open for all calls, since every expected message begins with test_fn.
    RunningBuiltinScope scope(running);
    for (const GetterCase& c : Cases()) {
        for (const Getter& g : kGetters) {
            const char* expected = c.*(g.expected);
            // Only the string column of structs and methods is null; their printed form is not
            // compared here.
            if (!expected) continue;
            SCOPED_TRACE(std::string(c.label) + " / " + g.name);
            RValue arg = c.make();
            if (std::strcmp(expected, "!") == 0) {
                // Both sides name argument 1, because the messages count positions from one while
                // the getter is given index 0.
                EXPECT_EQ(RaisedMessage([&] { g.call(1, &arg, 0); }), Format(g.format, c.kindName));
            } else {
                std::string got;
                EXPECT_NO_THROW(got = g.call(1, &arg, 0));
                EXPECT_EQ(got, expected);
            }
            RValue_Free(&arg);
        }
    }
}

// With suppression on, a refused argument raises nothing: the getter returns its fallback and sets
// g_ErrorState.flag. The flag is the only way to tell a fallback of 0 from a real 0.
TEST_F(GetterTest, SuppressedErrorsGiveTheFallbackAndSetTheFlag) {
    RunningBuiltinScope scope(running);
    g_ErrorState.suppressed = true;
    for (const GetterCase& c : Cases()) {
        for (const Getter& g : kGetters) {
            const char* expected = c.*(g.expected);
            if (!expected) continue;
            SCOPED_TRACE(std::string(c.label) + " / " + g.name);
            RValue arg = c.make();
            // Cleared before each call, because a flag left over from an earlier refusal would
            // look like one of this getter's.
            g_ErrorState.flag = false;
            const bool refused = std::strcmp(expected, "!") == 0;
            EXPECT_EQ(g.call(1, &arg, 0), refused ? g.fallback : expected);
            EXPECT_EQ(g_ErrorState.flag, refused);
            RValue_Free(&arg);
        }
    }
}

TEST_F(GetterTest, ArgumentsBeyondTheCountAreRefusedNotRead) {
    RunningBuiltinScope scope(running);
    // Real numbers past the count: a getter that read them would succeed.
    RValue args[3] = {Real(1), Real(2), Real(3)};
    for (const Getter& g : kGetters) {
        SCOPED_TRACE(g.name);
        EXPECT_EQ(g.call(1, args, 0), std::strcmp(g.name, "Arg_GetBool") == 0 ? "true" : "1");
        // The kind is "unknown" although a number sits in that place: the getter checks the count
        // first and never looks at the value.
        std::string message = Format(g.format, "unknown");
        message.replace(message.find("argument 1"), 10, "argument 2");
        EXPECT_EQ(RaisedMessage([&] { g.call(1, args, 1); }), message);
        // Index -1 is refused too, even with three arguments present, and is reported as "argument
        // 0" because the message adds one.
        message.replace(message.find("argument 2"), 10, "argument 0");
        EXPECT_EQ(RaisedMessage([&] { g.call(3, args, -1); }), message);
        // With no arguments the array pointer may be null, so the count has to be checked before
        // anything is read.
        EXPECT_NE(RaisedMessage([&] { g.call(0, nullptr, 0); }), "<nothing raised>");
    }
    EXPECT_EQ(RaisedMessage([&] { Arg_GetPtr(1, args, 1); }),
              "test_fn argument 2 incorrect type (unknown) expecting a Pointer");
    EXPECT_EQ(RaisedMessage([&] { Arg_GetStruct(1, args, 1); }),
              "test_fn argument 2 incorrect type (unknown) needs to be a struct");
    EXPECT_EQ(RaisedMessage([&] { Arg_GetArray(1, args, 1, false); }), "test_fn :: argument 1 is not an array");
    // A reference past the count does not get a reference message: the call ends in the 32-bit
    // integer getter's error.
    EXPECT_EQ(RaisedMessage([&] { Arg_GetRef(1, args, 1, 0x2000001, false); }),
              "test_fn argument 2 incorrect type (unknown) expecting a Number (XQTI32)");
    EXPECT_EQ(RaisedMessage([&] { Arg_GetMethod(1, args, 1, nullptr, nullptr); }),
              "test_fn :: argument 1 is neither a method or a function");
}

TEST_F(GetterTest, PrintedArgumentsLiveInScratchMemory) {
    RValue args[2] = {Real(3), Bits(VALUE_INT64, 123456789012345LL)};
    // The caller does not free the text. It stays valid until the scratch arena is reset, which
    // happens here in TearDown.
    const char* three = Arg_GetString(2, args, 0);
    const char* big = Arg_GetString(2, args, 1);
    EXPECT_STREQ(three, "3");
    EXPECT_STREQ(big, "123456789012345");  // longer than the first 16-byte buffer
    EXPECT_NE(three, big);
    EXPECT_STREQ(three, "3");  // the second text did not overwrite the first
}

TEST_F(GetterTest, PointerStructAndArrayGetters) {
    RunningBuiltinScope scope(running);
    CManagedObject* instance = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_INSTANCE);
    // By index: 0 pointer, 1 struct, 2 method, 3 instance, 4 object value with a null pointer, 5
    // array, 6 array value without a record, 7 number.
    RValue args[] = {Bits(VALUE_PTR, 0x40), ObjectValue(structObject), ObjectValue(methodObject),
                     ObjectValue(instance), ObjectValue(nullptr), array, Bits(VALUE_ARRAY, 0), Real(1)};
    EXPECT_EQ(Arg_GetPtr(8, args, 0), reinterpret_cast<void*>(0x40));
    EXPECT_EQ(RaisedMessage([&] { Arg_GetPtr(8, args, 7); }),
              "test_fn argument 8 incorrect type (number) expecting a Pointer");

    EXPECT_EQ(Arg_GetStruct(8, args, 1), structObject);
    EXPECT_EQ(Arg_GetStruct(8, args, 2), methodObject);  // a method is a struct here
    // An instance has the same value kind as a struct, so the message calls it "struct" even while
    // refusing it; the getter must look at the object's own kind. The null object is refused with
    // the same words.
    EXPECT_EQ(RaisedMessage([&] { Arg_GetStruct(8, args, 3); }),
              "test_fn argument 4 incorrect type (struct) needs to be a struct");
    EXPECT_EQ(RaisedMessage([&] { Arg_GetStruct(8, args, 4); }),
              "test_fn argument 5 incorrect type (struct) needs to be a struct");
    RValue tagged = ObjectValue(structObject);
    tagged.kind |= 0x1000000;  // the whole kind word must be the object kind
    EXPECT_EQ(RaisedMessage([&] { Arg_GetStruct(1, &tagged, 0); }),
              "test_fn argument 1 incorrect type (unknown) needs to be a struct");

    // Arrays print the index itself, not the position.
    EXPECT_EQ(Arg_GetArray(8, args, 5, true), array.arr);
    EXPECT_EQ(Arg_GetArray(8, args, 6, true), nullptr);  // no array record: no message
    EXPECT_EQ(RaisedMessage([&] { Arg_GetArray(8, args, 2, false); }), "test_fn :: argument 2 is not an array");
    // The flag sits on the shared array record, so args[5] sees it as well. Only a getter called
    // with true as its last argument refuses such an array; a caller that passes false still gets
    // it.
    array.arr->flags |= REFARRAY_FLAG_IMMUTABLE;
    EXPECT_EQ(Arg_GetArray(8, args, 5, false), array.arr);
    EXPECT_EQ(RaisedMessage([&] { Arg_GetArray(8, args, 5, true); }),
              "test_fn :: argument 5 cannot be an immutable array");
    // The array belongs to the fixture, so it is made writable again before the test goes on.
    array.arr->flags &= ~REFARRAY_FLAG_IMMUTABLE;

    // Only instances pass the instance-context check.
    EXPECT_TRUE(Function_CheckInstanceContext(instance));
    EXPECT_EQ(RaisedMessage([&] { Function_CheckInstanceContext(structObject); }),
              "test_fn() must be called in an instance context");
    EXPECT_EQ(RaisedMessage([&] { Function_CheckInstanceContext(nullptr); }),
              "test_fn() must be called in an instance context");
    FreeManagedObject(instance);
}

// A validity check for Arg_GetRefValidated: it accepts index 4, which the test asks for.
bool EvenIsValid(int32_t index) { return index % 2 == 0; }

TEST_F(GetterTest, ReferenceGetters) {
    RunningBuiltinScope scope(running);
    const int32_t kList = 0x2000001;
    const int32_t kMap = 0x2000002;
    RValue args[] = {Bits(VALUE_REF, RValue_MakeRefPayload(kList, 4)),
                     Bits(VALUE_REF, RValue_MakeRefPayload(kMap, 4)),
                     Bits(VALUE_UNDEFINED, 0),
                     ObjectValue(structObject),
                     Real(6.9),
                     String("2"),
                     Bits(VALUE_NULL, 0),
                     Real(10)};
    const int32_t n = 8;
    // A matching reference comes back as the whole payload, tag included, while plain numbers
    // below come back as bare indices. Callers that need an index use Arg_GetRefIndex.
    EXPECT_EQ(Arg_GetRef(n, args, 0, kList, false), RValue_MakeRefPayload(kList, 4));
    EXPECT_EQ(RaisedMessage([&] { Arg_GetRef(n, args, 1, kList, false); }),
              "test_fn argument 2 incorrect type (ds_map) expecting a ds_list");
    EXPECT_EQ(RaisedMessage([&] { Arg_GetRef(n, args, 2, kList, false); }),
              "test_fn argument 3 incorrect type (undefined) expecting a ds_list");
    EXPECT_EQ(RaisedMessage([&] { Arg_GetRef(n, args, 3, kList, false); }),
              "test_fn argument 4 incorrect type (struct) expecting a ds_list");
    // With true as the last argument, a reference of another type, undefined and a struct give -1
    // instead of an error.
    for (int32_t i : {1, 2, 3}) EXPECT_EQ(Arg_GetRef(n, args, i, kList, true), -1) << i;
    EXPECT_EQ(Arg_GetRef(n, args, 4, kList, true), 6);  // plain numbers are indices
    EXPECT_EQ(Arg_GetRef(n, args, 5, kList, true), 2);
    // Null is not among the kinds that give -1: it goes on to the integer getter and raises even
    // with the last argument true.
    EXPECT_EQ(RaisedMessage([&] { Arg_GetRef(n, args, 6, kList, true); }),
              "test_fn argument 7 incorrect type (null) expecting a Number (XQTI32)");

    void* table[10] = {};
    // Slot 4 needs any non-null pointer to count as taken; the other nine slots are empty.
    table[4] = table;
    EXPECT_EQ(Arg_GetRefIndex(n, args, 0, kList, 10, table, false, false), 4);
    // Without a table only the range is checked, not whether the slot is taken.
    EXPECT_EQ(Arg_GetRefIndex(n, args, 0, kList, 10, nullptr, false, false), 4);
    // The limit itself is out of range: with a maximum of 10 the last valid index is 9.
    EXPECT_EQ(RaisedMessage([&] { Arg_GetRefIndex(n, args, 7, kList, 10, nullptr, false, false); }),
              "test_fn argument 8 invalid reference to (ds_list) - requested 10 max is 10");
    // 6.9 is cut to 6, which is in range, but slot 6 is empty, so the reference is refused with
    // the same message.
    EXPECT_EQ(RaisedMessage([&] { Arg_GetRefIndex(n, args, 4, kList, 10, table, false, false); }),
              "test_fn argument 5 invalid reference to (ds_list) - requested 6 max is 10");
    // The wrong type first becomes -1, as the last argument allows, and the range check then
    // refuses that -1.
    EXPECT_EQ(RaisedMessage([&] { Arg_GetRefIndex(n, args, 1, kList, 10, table, false, true); }),
              "test_fn argument 2 invalid reference to (ds_list) - requested -1 max is 10");
    EXPECT_EQ(Arg_GetRefIndex(n, args, 7, kList, 10, table, true, false), 10);  // allowed, not read

    EXPECT_EQ(Arg_GetRefValidated(n, args, 0, kList, EvenIsValid, false, false), 4);
    // The message names no maximum here, since a check function has no table size to report.
    EXPECT_EQ(RaisedMessage([&] { Arg_GetRefValidated(n, args, 4, kList, [](int32_t) { return false; }, false, false); }),
              "test_fn argument 5 invalid reference to (ds_list) - requested 6");
    // The flag after the check function lets an index through that the check refuses. Without a
    // check function, as in the next line, every index passes.
    EXPECT_EQ(Arg_GetRefValidated(n, args, 4, kList, [](int32_t) { return false; }, true, false), 6);
    EXPECT_EQ(Arg_GetRefValidated(n, args, 4, kList, nullptr, false, false), 6);
    RValue_Free(&args[5]);
}

// Stands in for the `method` built-in: records its call and answers with a marker.
struct MethodCall {
    int calls = 0;
    CInstance* self = nullptr;
    int32_t argc = 0;
    uint32_t firstKind = 0;
    double function = 0;
} g_methodCall;
// Reads args[1] without looking at argc, so it must be called with at least two arguments: what to
// bind to, then the function. It notes the values right away and does not keep the argument
// pointer.
void FakeMethod(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    ++g_methodCall.calls;
    g_methodCall.self = self;
    g_methodCall.argc = argc;
    g_methodCall.firstKind = args[0].kind;
    g_methodCall.function = args[1].val;
    result = Real(-42);
}

TEST_F(GetterTest, MethodGetterMakesMethodsOfScriptIndices) {
    RunningBuiltinScope scope(running);
    // It gets index 1, after test_fn. This also makes Real(1) below a valid built-in index and
    // Real(2) the first one past the table.
    Function_Add("method", FakeMethod, 2);  // index 1
    static int dummy = 0;
    // Slot 0 is filled and slot 1 empty, so 100000 names a script and 100001 does not.
    static CScript* scripts[] = {reinterpret_cast<CScript*>(&dummy), nullptr};
    Script_Main_number = 2;
    Script_Main_items = scripts;
    // The record is global and would otherwise still hold the calls of an earlier run of this
    // test.
    g_methodCall = MethodCall{};

    auto* self = reinterpret_cast<CInstance*>(&dummy);
    RValue args[] = {ObjectValue(methodObject),
                     Real(1),
                     Real(100000.7),
                     Bits(VALUE_REF, RValue_MakeRefPayload(0x1000005, 100000)),
                     Bits(VALUE_INT64, 100001),
                     Real(2),
                     ObjectValue(structObject),
                     Bits(VALUE_REF, RValue_MakeRefPayload(0x1000001, 0)),
                     String("test_fn")};
    const int32_t n = 9;
    // An argument that is already a method is returned as the caller's own slot, with no copy and
    // no call.
    EXPECT_EQ(Arg_GetMethod(n, args, 0, self, self), &args[0]);
    EXPECT_EQ(Arg_GetMethod(n, args, 1, self, self), &args[1]);  // a built-in index stays as it is
    EXPECT_EQ(g_methodCall.calls, 0);

    for (int32_t i : {2, 3}) {
        SCOPED_TRACE(i);
        RValue* made = Arg_GetMethod(n, args, i, self, self);
        ASSERT_NE(made, nullptr);
        EXPECT_NE(made, &args[i]);
        EXPECT_EQ(made->kind, VALUE_REAL);
        EXPECT_EQ(made->val, -42);
        EXPECT_EQ(g_methodCall.self, self);
        EXPECT_EQ(g_methodCall.argc, 2);
        EXPECT_EQ(g_methodCall.firstKind, VALUE_UNDEFINED);
        EXPECT_EQ(g_methodCall.function, 100000.0);
    }
    EXPECT_EQ(g_methodCall.calls, 2);

    // An empty script slot, an index past the table, other kinds and other reference tags.
    for (int32_t i : {4, 5, 6, 7, 8}) {
        EXPECT_EQ(RaisedMessage([&] { Arg_GetMethod(n, args, i, self, self); }),
                  "test_fn :: argument " + std::to_string(i) + " is neither a method or a function");
    }
    // The refusals came before any call, so the count has not moved.
    EXPECT_EQ(g_methodCall.calls, 2);
    RValue_Free(&args[8]);
}

// --- Scratch arena ---

class ScratchTest : public testing::Test {
protected:
    // Other tests use the same arena, so it is shut down before each test to start without a main
    // block, and afterwards so that no test inherits its size.
    void SetUp() override { Scratch_Shutdown(); }
    void TearDown() override { Scratch_Shutdown(); }
};

TEST_F(ScratchTest, OverflowSetsTheTargetThatTheResetAdopts) {
    ScratchArenaStats s = Scratch_GetStats();
    EXPECT_EQ(s.mainBlockSize, 0u);
    EXPECT_EQ(s.targetSize, 0u);

    // Nothing fits at first: an overflow block half as large again as the request.
    auto* a = static_cast<char*>(Scratch_Alloc(100));
    ASSERT_NE(a, nullptr);
    s = Scratch_GetStats();
    EXPECT_EQ(s.overflowBlocks, 1);
    // A request of 100 sets a target of at least 150. Only a lower bound is checked, as the arena
    // may round up.
    EXPECT_GE(s.targetSize, 150u);
    const size_t firstTarget = s.targetSize;

    Scratch_Reset();
    s = Scratch_GetStats();
    EXPECT_EQ(s.overflowBlocks, 0);
    // The reset drops the overflow block and makes the main block as large as the target, so the
    // next round of the same size needs no overflow.
    EXPECT_EQ(s.mainBlockSize, firstTarget);
    EXPECT_EQ(s.remaining, firstTarget);

    // The same demand now fits in the main block; a larger one overflows and grows the target.
    auto* b = static_cast<char*>(Scratch_Alloc(100));
    EXPECT_EQ(Scratch_GetStats().overflowBlocks, 0);
    // Non-zero bytes are left here on purpose, so that the zero check further down can notice
    // memory that comes back uncleaned.
    std::memset(b, 0xFF, 100);
    // The main block is exactly this large and 100 bytes are already taken, so the request cannot
    // fit and has to overflow.
    Scratch_Alloc(firstTarget);
    s = Scratch_GetStats();
    EXPECT_EQ(s.overflowBlocks, 1);
    EXPECT_GE(s.targetSize, firstTarget * 3 / 2);
    const size_t secondTarget = s.targetSize;

    Scratch_Reset();
    s = Scratch_GetStats();
    EXPECT_EQ(s.mainBlockSize, secondTarget);
    EXPECT_EQ(s.overflowBlocks, 0);

    // Memory handed out again is zero-filled, whatever the last frame left in it.
    Scratch_Reset();
    auto* c = static_cast<unsigned char*>(Scratch_Alloc(100));
    for (int i = 0; i < 100; ++i) ASSERT_EQ(c[i], 0) << i;
    // A steady demand leaves the main block alone.
    Scratch_Reset();
    // The last rounds needed no overflow, so the target did not grow and the reset keeps the same
    // block size.
    EXPECT_EQ(Scratch_GetStats().mainBlockSize, secondTarget);
}

TEST_F(ScratchTest, AllocationsAreAlignedDistinctAndGivenBackOnlyWhenLast) {
    // The overflow from this request lets the reset make a main block of at least 96 bytes, half
    // as much again as 64. Everything below fits in it, so `remaining` can be compared exactly.
    Scratch_Alloc(64);
    Scratch_Reset();  // a main block to work in

    void* odd = Scratch_Alloc(3);
    // A request for no bytes still gets an address of its own, different from its neighbours.
    void* zero = Scratch_Alloc(0);
    void* value = Scratch_Alloc(16);
    for (void* p : {odd, zero, value}) EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    EXPECT_NE(odd, zero);
    EXPECT_NE(zero, value);

    // Two allocations; giving back the first returns nothing.
    const size_t before = Scratch_GetStats().remaining;
    // Each takes exactly 8 bytes. Giving back `first` changes nothing because `second` came after
    // it; giving back `second` returns 8 and the next request gets the same address.
    void* first = Scratch_Alloc(8);
    void* second = Scratch_Alloc(8);
    Scratch_FreeLast(first);
    EXPECT_EQ(Scratch_GetStats().remaining, before - 16);
    Scratch_FreeLast(second);
    EXPECT_EQ(Scratch_GetStats().remaining, before - 8);
    EXPECT_EQ(Scratch_Alloc(8), second);
    // Only once: the allocation before it is not the last one any more.
    Scratch_FreeLast(second);
    // The arena remembers one last allocation only. After `second` is given back, `first` stays
    // taken until a reset, so 8 bytes remain in use.
    Scratch_FreeLast(first);
    EXPECT_EQ(Scratch_GetStats().remaining, before - 8);
}

TEST_F(ScratchTest, ThreadsNeverGetOverlappingMemory) {
    constexpr int kThreads = 4;
    constexpr int kAllocations = 2000;
    // The outer vector has its full size before the threads start and each thread adds only to its
    // own entry, so the bookkeeping needs no lock.
    std::vector<std::vector<uint32_t*>> blocks(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &blocks] {
            for (int i = 0; i < kAllocations; ++i) {
                auto* p = static_cast<uint32_t*>(Scratch_Alloc(24));
                // Every block gets a number of its own, from 0 to 3 * 2000 + 1999 = 7999, written
                // to all six words of its 24 bytes. If two blocks overlapped, one would end up
                // with the other's number.
                for (int w = 0; w < 6; ++w) p[w] = static_cast<uint32_t>(t * kAllocations + i);
                blocks[t].push_back(p);
            }
        });
    }
    // The check waits for all threads, since a late write could still damage a block that looked
    // right earlier. There is no reset in between, so all blocks are still valid when they are
    // read.
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kAllocations; ++i) {
            for (int w = 0; w < 6; ++w)
                ASSERT_EQ(blocks[t][i][w], static_cast<uint32_t>(t * kAllocations + i)) << t << " " << i;
        }
    }
}

}  // namespace
