// Recursion as the loop runs it: an argument's test followed by the return of that argument goes
// straight to the return, and an argument's n - 1 followed by a script call goes straight to the
// call. Each script comes twice: as written, and with a b wedged in where each "|" stands, which
// keeps those instructions apart; both must give the same results and errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "VMScriptFixture.h"
#include "VMSplitFixture.h"
#include "Files/Code/Interpreter/VMBuffer.h"

namespace vmtest {
namespace {

class VMFastRecursionTest : public ScriptGame {
protected:
    void SetUp() override {
        ScriptGame::SetUp();
        VM_InitHandlers();
    }

    // Adds the script as written ("f" + name) and apart ("r" + name); each may call itself by
    // {self}. Returns the index of the first.
    int AddPair(const std::string& name, const std::string& body, uint16_t args) {
        const int first = static_cast<int>(w.scripts.size());
        for (int i = 0; i < 2; ++i) {
            const std::string own = std::string(i == 0 ? "f" : "r") + name;
            ids.emplace_back("self", 100000 + first + i);
            AddScript(own, mbtest::Split(body, i == 1), args);
            ids.erase(std::find_if(ids.begin(), ids.end(), [](const auto& id) { return id.first == "self"; }));
        }
        return first;
    }
    // A script that calls the pair's scripts with the argument pushes given, for each layout.
    std::pair<int, int> AddCaller(int pair, const std::string& pushes, int count) {
        const int first = static_cast<int>(w.scripts.size());
        for (int i = 0; i < 2; ++i)
            AddScript("call" + std::to_string(first + i),
                      pushes + "call.i " + std::to_string(100000 + pair + i) + " " + std::to_string(count) + "\nret.v");
        return {first, first + 1};
    }
    // What the script gives, or its error with the names of the two layouts made alike (and the
    // offsets, which the wedges move).
    std::string Outcome(int script) {
        std::string text = RunError(script);
        if (text.empty()) {
            RValue result = Run(script);
            text = Describe(result);
            RValue_Free(&result);
        }
        for (size_t at = 0; (at = text.find("rfib", at)) != std::string::npos;) text[at] = 'f';
        for (size_t at = 0; (at = text.find("rsum", at)) != std::string::npos;) text[at] = 'f';
        for (size_t at = 0; (at = text.find("rpick", at)) != std::string::npos;) text[at] = 'f';
        return std::regex_replace(text, std::regex("offset [0-9]+"), "offset N");
    }
};

const char* const kFib =
    "push.v arg #0\npush.d 2\nset.d.v lt\nbf recurse\n|push.v arg #0\nret.v\n"
    "recurse:\npush.v arg #0\npush.d 1\nsub.d.v\n|call.i {self} 1\n"
    "push.v arg #0\npush.d 2\nsub.d.v\n|call.i {self} 1\nadd.v.v\nret.v";

// sum(n) = n + sum(n - 1) down to n < 1, which returns n: one frame per step of n.
const char* const kSum =
    "push.v arg #0\npush.d 1\nset.d.v lt\nbf recurse\n|push.v arg #0\nret.v\n"
    "recurse:\npush.v arg #0\npush.v arg #0\npush.d 1\nsub.d.v\n|call.i {self} 1\nadd.v.v\nret.v";

// Arguments of every kind the forms take or must leave to the handlers, small and deep.
TEST_F(VMFastRecursionTest, RecursionGivesWhatTheInstructionsGiveOneByOne) {
    const int fib = AddPair("fib", kFib, 1);
    const int sum = AddPair("sum", kSum, 1);
    struct Case {
        int pair;
        std::string argument;
        std::string expected;  // the fused layout's outcome
    };
    const std::vector<Case> cases = {
        {fib, "push.d 0\nconv.d.v", "real 0"},
        {fib, "push.d 1\nconv.d.v", "real 1"},
        {fib, "push.d 2\nconv.d.v", "real 1"},
        {fib, "push.d 20\nconv.d.v", "real 6765"},
        {fib, "push.d -3.5\nconv.d.v", "real -3.5"},
        {fib, "push.d 2.5\nconv.d.v", "real 2"},  // fib(1.5) + fib(0.5)
        {fib, "push.i 12\nconv.i.v", "real 144"},
        {fib, "push.s \"ab\"\nconv.s.v", ""},  // whatever the handlers make of it, alike
        // Deep enough that the stack grows under the calls that follow an n - 1.
        {sum, "push.d 5000\nconv.d.v", "real 12502500"},
        {sum, "push.d 0.25\nconv.d.v", "real 0.25"},
    };
    std::vector<std::pair<int, int>> callers;
    for (const Case& c : cases) callers.push_back(AddCaller(c.pair, c.argument + "\n", 1));
    Load();
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string fused = Outcome(callers[i].first);
        EXPECT_EQ(fused, Outcome(callers[i].second)) << cases[i].argument;
        if (!cases[i].expected.empty()) {
            EXPECT_EQ(fused, cases[i].expected) << cases[i].argument;
        }
        // Runs that prepared the buffers through the handlers, then runs that enter them.
        EXPECT_EQ(Outcome(callers[i].first), fused) << cases[i].argument << ", second run";
    }
}

// The argument returned is not the one tested, or holds what the return form leaves to the
// handler; the call after an n - 1 names no script, or has too few arguments in the frame.
TEST_F(VMFastRecursionTest, TheUnusualCasesGoToTheirOwnForms) {
    const int pick = AddPair("pick",
                             "push.v arg #0\npush.d 1\nset.d.v lt\nbf other\n|push.v arg #1\nret.v\n"
                             "other:\npush.v arg #0\npush.d 1\nsub.d.v\n|call.i 100999 1\nret.v",
                             2);
    const int tooFew = AddPair("fib2", "push.v arg #0\npush.d 1\nsub.d.v\n|call.i {self} 2\nret.v", 2);
    const std::vector<std::pair<std::string, int>> calls = {
        {"push.s \"kept\"\nconv.s.v\npush.d 0\nconv.d.v\n", pick},  // returns arg 1, a string
        {"push.d 9\nconv.d.v\npush.d 0.5\nconv.d.v\n", pick},     // returns arg 1, a real
        {"push.d 9\nconv.d.v\npush.d 3\nconv.d.v\n", pick},       // calls no script
        {"push.d 9\nconv.d.v\npush.d 3\nconv.d.v\n", tooFew},     // calls with two, finds one
    };
    std::vector<std::pair<int, int>> callers;
    for (const auto& [pushes, pair] : calls) callers.push_back(AddCaller(pair, pushes, 2));
    Load();
    ASSERT_EQ(Outcome(callers[0].first), "string kept");
    ASSERT_EQ(Outcome(callers[1].first), "real 9");
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Outcome(callers[i].first), Outcome(callers[i].second)) << i;
    // The errors are the call's; a callee whose call takes more than it holds never runs.
    EXPECT_NE(RunError(callers[2].first).find("call to non-existent script\n\nat fpick"), std::string::npos)
        << RunError(callers[2].first);
    for (const int caller : {callers[3].first, callers[3].second})
        EXPECT_NE(RunError(caller).find("finds nothing where it takes a value"), std::string::npos)
            << RunError(caller);
}

// A test and return of an argument in the bottom frame of a run: there is no caller for the loop
// to return to, and the handlers end the run with the argument.
TEST_F(VMFastRecursionTest, ALeafAtTheBottomFrameEndsTheRun) {
    const int sum = AddPair("sum", kSum, 1);
    Load();
    for (int script : {sum, sum + 1}) {
        RValue argument;
        argument.val = 0.5;
        argument.flags = 0;
        argument.kind = VALUE_REAL;
        RValue result;
        RValue_SetUndefined(&result);
        ASSERT_TRUE(Script_Perform(100000 + script, nullptr, nullptr, 1, &result, &argument));
        EXPECT_EQ(Describe(result), "real 0.5");
        RValue_Free(&result);
    }
}

}  // namespace
}  // namespace vmtest
