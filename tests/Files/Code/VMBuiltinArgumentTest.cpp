// Reads of the built-in argument variables (argument0 .. argument15, through push.b.v and through
// push.v of kind builtin) give the frame's own argument, whatever it holds and whether or not the
// call passed it, as the variable's getter does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VMScriptFixture.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Variable/Variable_BuiltIn.h"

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

}  // namespace
}  // namespace vmtest
