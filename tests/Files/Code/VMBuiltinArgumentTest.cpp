// Reads of the built-in argument variables (argument0 .. argument15, through push.b.v and through
// push.v of kind builtin) give the frame's own argument, whatever it holds and whether or not the
// call passed it, as the variable's getter does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VMScriptFixture.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Variable/Interpreter/Variable_BuiltIn.h"

namespace vmtest {
namespace {

class VMBuiltinArgumentTest : public ScriptGame {
protected:
    void SetUp() override {
        ScriptGame::SetUp();
        VM_InitHandlers();
        first = Variable_BuiltIn_Find("argument0");
        if (first < 0) {
            Variable_BuiltIn_Free();
            Variable_BuiltIn_RegisterInstance();
            Variable_BuiltIn_RegisterGlobal();
            registered = true;
            first = Variable_BuiltIn_Find("argument0");
        }
    }
    void TearDown() override {
        if (registered) Variable_BuiltIn_Free();
        ScriptGame::TearDown();
    }
    std::string Slot(int n) const { return "#" + std::to_string(first + n); }

    int32_t first = -1;
    bool registered = false;
};

TEST_F(VMBuiltinArgumentTest, ArgumentNReadsTheFramesArgument) {
    ASSERT_GE(first, 0);
    ASSERT_EQ(Variable_BuiltIn_Find("argument15"), first + 15);
    // pick(a, b, c) returns argumentN by each way of reading it; callers pass values of every
    // kind, and fewer than three.
    struct Read {
        const char* name;
        std::string source;
    };
    const std::vector<Read> reads = {
        {"push.b.v argument1", "push.b.v " + Slot(1) + "\nret.v"},
        {"push.v builtin argument1", "push.v builtin " + Slot(1) + "\nret.v"},
        {"push.b.v argument2", "push.b.v " + Slot(2) + "\nret.v"},
        // argument1 + argument0 through the forms of two reads and an add.
        {"argument1 + argument0", "push.b.v " + Slot(1) + "\npush.v builtin " + Slot(0) + "\nadd.v.v\nret.v"},
    };
    for (const Read& read : reads) AddScript(read.name, read.source, 0);
    struct Call {
        std::string pushes;
        int count;
        std::vector<std::string> expected;  // by read
    };
    // The last value pushed is argument0.
    const std::vector<Call> calls = {
        {"push.d 1\nconv.d.v\npush.d 2.5\nconv.d.v\npush.d 3\nconv.d.v\n", 3,
         {"real 2.5", "real 2.5", "real 1", "real 5.5"}},
        {"push.i 7\nconv.i.v\npush.d 1\nconv.d.v\n", 2, {"real 7", "real 7", "undefined", "real 8"}},
        {"push.s \"ab\"\nconv.s.v\npush.d 1\nconv.d.v\n", 2, {"string ab", "string ab", "undefined", ""}},
        {"push.d 4\nconv.d.v\n", 1, {"undefined", "undefined", "undefined", ""}},
    };
    std::vector<int> callers;
    for (size_t c = 0; c < calls.size(); ++c)
        for (size_t r = 0; r < reads.size(); ++r)
            callers.push_back(AddScript("caller" + std::to_string(c) + "_" + std::to_string(r),
                                        calls[c].pushes + "call.i " + std::to_string(100000 + r) + " " +
                                            std::to_string(calls[c].count) + "\nret.v"));
    Load();
    for (size_t c = 0; c < calls.size(); ++c) {
        for (size_t r = 0; r < reads.size(); ++r) {
            const std::string& expected = calls[c].expected[r];
            if (expected.empty()) continue;  // what the add makes of a string or undefined: not this test's
            SCOPED_TRACE(std::string(reads[r].name) + ", call " + std::to_string(c));
            for (int run = 0; run < 2; ++run) {  // the second runs on prepared tables
                RValue result = Run(callers[c * reads.size() + r]);
                EXPECT_EQ(Describe(result), expected);
                RValue_Free(&result);
            }
        }
    }
}


// argument[i] and argument_count read the running call's own arguments, as their getters do; an
// index outside them is an error, not a value.
TEST_F(VMBuiltinArgumentTest, ArgumentArrayAndCountReadTheRunningCall) {
    const int32_t array = Variable_BuiltIn_Find("argument");
    const int32_t count = Variable_BuiltIn_Find("argument_count");
    ASSERT_GE(array, 0);
    ASSERT_GE(count, 0);
    const std::string element = "push.v builtin #" + std::to_string(array) + " []\n";
    const std::string countV = "push.v builtin #" + std::to_string(count) + "\n";
    const std::string countB = "push.b.v #" + std::to_string(count) + "\n";
    // at(i, a, b): argument[i], the index converted as game code converts it.
    const int at = AddScript("at", "push.v builtin " + Slot(0) + "\nconv.v.i\n" + element + "ret.v", 3);
    // counts(a, b): argument_count by both pushes of a built-in, as count * 10 + count.
    const int counts = AddScript("counts", countV + "push.i 10\nconv.i.v\nmul.v.v\n" + countB + "add.v.v\nret.v", 2);
    // outer(a, b, c): its argument_count and argument[2] read before and after at(1, 5) runs with
    // arguments of its own: count + at(1, 5) + argument[2] + count.
    const int outer = AddScript("outer",
                                countV + "push.i 5\nconv.i.v\npush.i 1\nconv.i.v\ncall.i " +
                                    std::to_string(100000 + at) + " 2\nadd.v.v\npush.i 2\n" + element +
                                    "add.v.v\n" + countV + "add.v.v\nret.v",
                                3);
    struct Case {
        const char* name;
        int script;
        std::string pushes;  // the last one pushed is argument0
        int argc;
        std::string expected;  // empty: the read is the getter's error
    };
    const std::vector<Case> cases = {
        {"argument[1]", at, "push.s \"ab\"\nconv.s.v\npush.d 10\nconv.d.v\npush.d 1\nconv.d.v\n", 3, "real 10"},
        {"argument[2], a string", at, "push.s \"ab\"\nconv.s.v\npush.d 10\nconv.d.v\npush.d 2\nconv.d.v\n", 3,
         "string ab"},
        {"argument[0], the index itself", at, "push.d 0\nconv.d.v\n", 1, "real 0"},
        {"argument[1.75] reads argument[1]", at, "push.d 7\nconv.d.v\npush.d 1.75\nconv.d.v\n", 2, "real 7"},
        {"argument[argument_count]", at, "push.d 9\nconv.d.v\npush.d 8\nconv.d.v\npush.d 3\nconv.d.v\n", 3, ""},
        {"argument[-1]", at, "push.d 9\nconv.d.v\npush.d -1\nconv.d.v\n", 2, ""},
        {"argument_count, fewer than declared", counts, "push.d 1\nconv.d.v\n", 1, "real 22"},
        {"argument_count, as declared", counts, "push.d 2\nconv.d.v\npush.d 1\nconv.d.v\n", 2, "real 22"},
        {"argument_count, more than declared", counts,
         "push.d 4\nconv.d.v\npush.d 3\nconv.d.v\npush.d 2\nconv.d.v\npush.d 1\nconv.d.v\n", 4, "real 44"},
        {"reads around a nested call", outer, "push.d 30\nconv.d.v\npush.d 20\nconv.d.v\npush.d 10\nconv.d.v\n", 3,
         "real 41"},
    };
    std::vector<int> callers;
    for (size_t c = 0; c < cases.size(); ++c)
        callers.push_back(AddScript("arg_caller" + std::to_string(c),
                                    cases[c].pushes + "call.i " + std::to_string(100000 + cases[c].script) + " " +
                                        std::to_string(cases[c].argc) + "\nret.v"));
    Load();
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(cases[c].name);
        for (int run = 0; run < 2; ++run) {  // the second runs on prepared tables
            if (cases[c].expected.empty()) {
                EXPECT_NE(RunError(callers[c]).find("argument is not provided"), std::string::npos);
                continue;
            }
            RValue result = Run(callers[c]);
            EXPECT_EQ(Describe(result), cases[c].expected);
            RValue_Free(&result);
        }
    }
}

// The argument scope (kind -15: `argument` then argument0.. after the first global) and `arg`
// read and store the running frame's own arguments as the built-ins do: a store is seen by the
// reads after it in the same frame and not by the caller's, whatever the values' kinds; a
// declared argument the call did not pass reads undefined until stored, one past them undefined.
TEST_F(VMBuiltinArgumentTest, ArgumentScopeReadsAndStoresTheRunningFrame) {
    const int32_t g = Variable_BuiltIn_FirstGlobal();
    ASSERT_EQ(Variable_BuiltIn_Find("argument"), g + 1);
    ASSERT_EQ(first, g + 2);
    const std::string scoped = "#" + std::to_string(g + 1);
    auto scopedN = [&](int n) { return "#" + std::to_string(g + 2 + n); };
    // Each body runs with the arguments (a, b) = (10, 20) unless the case says otherwise.
    struct Case {
        const char* name;
        std::string body;
        std::string pushes;  // the caller's, the last one pushed is argument0
        int argc;
        std::string expected;
    };
    const std::string ab = "push.d 20\nconv.d.v\npush.d 10\nconv.d.v\n";
    const std::vector<Case> cases = {
        {"argument1 - argument0", "push.v bargs " + scopedN(1) + "\npush.v bargs " + scopedN(0) + "\nsub.v.v\nret.v",
         ab, 2, "real 10"},
        {"argument[1] by an index", "push.i 1\npush.v bargs " + scoped + " []\nret.v", ab, 2, "real 20"},
        {"argument[2] not passed", "push.i 2\npush.v bargs " + scoped + " []\nret.v", ab, 2, "undefined"},
        {"argument1 not passed", "push.v bargs " + scopedN(1) + "\nret.v", "push.d 1\nconv.d.v\n", 1, "undefined"},
        {"argument0 = argument0 + 5, read back",
         "push.v bargs " + scopedN(0) + "\npush.d 5\nconv.d.v\nadd.v.v\npop.v.v bargs " + scopedN(0) +
             "\npush.v bargs " + scopedN(0) + "\nret.v",
         ab, 2, "real 15"},
        {"arg #1 stored, read through the scope",
         "push.d 7\nconv.d.v\npop.v.v arg #1\npush.i 1\npush.v bargs " + scoped + " []\nret.v", ab, 2, "real 7"},
        {"a string over a number", "push.s \"hi\"\nconv.s.v\npop.v.v bargs " + scopedN(1) + "\npush.v arg #1\nret.v",
         ab, 2, "string hi"},
        {"a number over a string", "push.d 3\nconv.d.v\npop.v.v arg #0\npush.v bargs " + scopedN(0) + "\nret.v",
         "push.d 1\nconv.d.v\npush.s \"x\"\nconv.s.v\n", 2, "real 3"},
        {"a store into a declared argument not passed, read back", "push.d 3\nconv.d.v\npop.v.v bargs " + scopedN(1) +
             "\npush.v bargs " + scopedN(1) + "\nret.v", "push.d 1\nconv.d.v\n", 1, "real 3"},
    };
    const int inner = AddScript("inner", "push.d 99\nconv.d.v\npop.v.v bargs " + scopedN(0) + "\npush.d 98\nconv.d.v\n"
                                         "pop.v.v arg #1\npush.d 0\nconv.d.v\nret.v", 2);
    // The caller's own arguments after a call that stored into its frame's: (10, 20) still.
    const int outer = AddScript("outer", "push.d 2\nconv.d.v\npush.d 1\nconv.d.v\ncall.i " + std::to_string(100000 + inner) +
                                             " 2\npopz.v\npush.v bargs " + scopedN(0) + "\npush.v arg #1\nadd.v.v\nret.v",
                                2);
    std::vector<int> callers;
    for (size_t c = 0; c < cases.size(); ++c) {
        const int script = AddScript("body" + std::to_string(c), cases[c].body, 2);
        callers.push_back(AddScript("scope_caller" + std::to_string(c),
                                    cases[c].pushes + "call.i " + std::to_string(100000 + script) + " " +
                                        std::to_string(cases[c].argc) + "\nret.v"));
    }
    const int outerCaller = AddScript("outer_caller", ab + "call.i " + std::to_string(100000 + outer) + " 2\nret.v");
    Load();
    for (int run = 0; run < 2; ++run) {  // the second runs on prepared tables
        for (size_t c = 0; c < cases.size(); ++c) {
            SCOPED_TRACE(std::string(cases[c].name) + ", run " + std::to_string(run));
            RValue result = Run(callers[c]);
            EXPECT_EQ(Describe(result), cases[c].expected);
            RValue_Free(&result);
        }
        RValue result = Run(outerCaller);
        EXPECT_EQ(Describe(result), "real 30");
        RValue_Free(&result);
    }
}

}  // namespace
}  // namespace vmtest
