// Games that call the functions of a native extension shipped beside them: every argument shape
// of plain functions, built-in style functions, the run-time errors a library raises, and "-ext".
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ExtensionGame.h"
#include "support/GameDataWriter.h"
#include "support/ScriptGame.h"

namespace {

using mbtest::ExtFileSpec;
using mbtest::ExtFunctionSpec;
using mbtest::ExtPackageSpec;
using mbtest::N;
using mbtest::S;
using mbtest::V;

// The argument letters of every plain shape: 0 to 4 arguments mixing numbers (d) and texts (s),
// then 5 to 16 numbers.
std::vector<std::string> AllShapes() {
    std::vector<std::string> shapes;
    for (int n = 0; n <= 4; ++n)
        for (int mask = 0; mask < (1 << n); ++mask) {
            std::string letters;
            for (int i = 0; i < n; ++i) letters += (mask >> i) & 1 ? 's' : 'd';
            shapes.push_back(letters);
        }
    for (int n = 5; n <= 16; ++n) shapes.push_back(std::string(static_cast<size_t>(n), 'd'));
    return shapes;
}

std::string EntrySuffix(const std::string& letters) {
    return letters.size() <= 4 ? letters : "d" + std::to_string(letters.size());
}

// Argument i: the number i + 0.5, or a text of i + 1 letters "t".
mbtest::ScriptArg ShapeArgument(char letter, size_t i) {
    return letter == 's' ? S(std::string(i + 1, 't')) : N(static_cast<double>(i) + 0.5);
}

// As the library prints a number, and as game code prints a real (two decimals unless whole).
std::string LibraryNumber(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}
std::string GameNumber(double value) {
    char text[64];
    std::snprintf(text, sizeof text, value == static_cast<double>(static_cast<int64_t>(value)) ? "%.0f" : "%.2f", value);
    return text;
}

// What the library's echo and weighted sum give for those arguments.
std::string ExpectedEcho(const std::string& letters) {
    std::string text;
    for (size_t i = 0; i < letters.size(); ++i) {
        if (i > 0) text += "|";
        text += letters[i] == 's' ? "s" + std::string(i + 1, 't') : "d" + LibraryNumber(static_cast<double>(i) + 0.5);
    }
    return text;
}

double ExpectedSum(const std::string& letters) {
    double sum = 0;
    for (size_t i = 0; i < letters.size(); ++i)
        sum += static_cast<double>(i + 1) * (letters[i] == 's' ? 1000.0 * static_cast<double>(i + 1) : static_cast<double>(i) + 0.5);
    return sum;
}

std::vector<int32_t> Types(const std::string& letters) {
    std::vector<int32_t> types;
    for (char c : letters) types.push_back(c == 's' ? 1 : 2);
    return types;
}

using mbtest::CorePackage;
using mbtest::RunWithCore;

TEST(ExtensionCall, EveryPlainShapeGetsItsArgumentsInOrder) {
    std::vector<ExtFunctionSpec> functions;
    mbtest::ScriptGame game;
    std::vector<std::string> expected;
    // Function index 500000 + id: ids start at 1.
    int32_t id = 1;
    for (const std::string& letters : AllShapes()) {
        const std::string suffix = EntrySuffix(letters);
        functions.push_back({.name = "echo_" + suffix, .external = "e_" + suffix, .id = id++, .args = Types(letters),
                             .returnType = 1});
        functions.push_back({.name = "sum_" + suffix, .external = "r_" + suffix, .id = id++, .args = Types(letters)});
        std::vector<mbtest::ScriptArg> args;
        for (size_t i = 0; i < letters.size(); ++i) args.push_back(ShapeArgument(letters[i], i));
        game.Create().Call("e", "echo_" + suffix, args).Show(V("e")).Call("r", "sum_" + suffix, args).Show(V("r"));
        expected.push_back("> " + ExpectedEcho(letters));
        expected.push_back("> " + GameNumber(ExpectedSum(letters)));
    }
    const mbtest::GameRunResult r = RunWithCore(game, {CorePackage(functions)});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.DebugMessages(), expected);
}

TEST(ExtensionCall, ArgumentsOfAnotherKindArriveAsZeroOrNull) {
    mbtest::ScriptGame game;
    game.Create()
        .Call("e", "echo_ds", {S("text"), N(2)})  // a text for a number, a number for a text
        .Show(V("e"))
        .Call("t", "bool", {N(1)})
        .Call("big", "int64", {N(7)})
        .Call("e", "echo_dd", {V("t"), V("big")})
        .Show(V("e"))
        .Call("e", "null_text", {})
        .Call("n", "string_length", {V("e")})
        .Show(V("n"))
        .Call("r", "sum_dd", {N(1), N(2), N(3)})  // three arguments for two: not called
        .Show(V("r"));
    const mbtest::GameRunResult r = RunWithCore(
        game, {CorePackage({{.name = "echo_ds", .external = "e_ds", .id = 1, .args = {2, 1}, .returnType = 1},
                            {.name = "echo_dd", .external = "e_dd", .id = 2, .args = {2, 2}, .returnType = 1},
                            {.name = "null_text", .external = "core_null_text", .id = 3, .returnType = 1},
                            {.name = "sum_dd", .external = "r_dd", .id = 4, .args = {2, 2}}})});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> d0|s(null)", "> d1|d7", "> 0", "> 0"}));
    EXPECT_TRUE(r.Logged("Extension function r_dd takes 2 arguments, called with 3: not called"));
}

TEST(ExtensionCall, BuiltinShapedFunctionsTakeTheValuesThemselves) {
    mbtest::ScriptGame game;
    game.Create()
        .Call("c", "count", {N(1), N(2), S("x")})  // any number of arguments
        .Show(V("c"))
        .Call("s", "make_struct", {S("made")})
        .Call("n", "variable_struct_get", {V("s"), S("name")})
        .Call("k", "variable_struct_get", {V("s"), S("count")})
        .Call("l", "variable_struct_get", {V("s"), S("list")})
        .Call("l1", "array_get", {V("l"), N(1)})
        .ShowAll({V("n"), V("k"), V("l1")})
        .Call("m", "member_names", {V("s")})
        .Show(V("m"));
    const mbtest::GameRunResult r =
        RunWithCore(game, {CorePackage({{.name = "count", .external = "core_count", .id = 1, .args = {2}},
                                        {.name = "make_struct", .external = "core_make_struct", .id = 2},
                                        {.name = "member_names", .external = "core_member_names", .id = 3}})});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 3003", "> made 1 2.50", "> 2/3"}));
}

TEST(ExtensionCall, ExtSwitchStopsPlainCallsButNotBuiltinShapedOnes) {
    mbtest::ScriptGame game;
    game.Create().Call("r", "sum_dd", {N(1), N(2)}).Show(V("r")).Call("c", "count", {N(4)}).Show(V("c"));
    const std::vector<ExtPackageSpec> packages = {
        CorePackage({{.name = "sum_dd", .external = "r_dd", .id = 1, .args = {2, 2}},
                     {.name = "count", .external = "core_count", .id = 2, .args = {2}}})};
    EXPECT_EQ(RunWithCore(game, packages).DebugMessages(), (std::vector<std::string>{"> 5", "> 1004"}));
    EXPECT_EQ(RunWithCore(game, packages, mbtest::GameRunOptions().Frames(1).NoWindow().Arg("-ext")).DebugMessages(),
              (std::vector<std::string>{"> 0", "> 1004"}));
}

// An error the library raises through the runner, a wrong argument it reads, or an exception of its
// own reaches the game once the library function has returned: the code after the call never runs.
TEST(ExtensionCall, ErrorsRaisedInsideTheLibraryReachTheGameAfterItReturns) {
    struct Case {
        const char* function;
        std::vector<mbtest::ScriptArg> args;
        const char* error;
    } cases[] = {
        {"fail", {}, "core_fail was told to fail with 0"},
        {"wants_number", {S("not a number")}, "argument 1 incorrect type (string)"},
        {"reads_past", {N(1)}, "incorrect type (unknown)"},
        // An exception of the library's own becomes the game's error too.
        {"throw_plain", {}, "An extension function raised an exception: plain boom"},
        {"throw_builtin", {}, "An extension function raised an exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        mbtest::ScriptGame game;
        game.Create().Say("before").Call("r", c.function, c.args).Say("after");
        const mbtest::GameRunResult r =
            RunWithCore(game, {CorePackage({{.name = "fail", .external = "core_fail", .id = 1},
                                            {.name = "wants_number", .external = "core_wants_number", .id = 2},
                                            {.name = "reads_past", .external = "core_reads_past", .id = 3},
                                            {.name = "throw_plain", .external = "core_throw_plain", .id = 4},
                                            {.name = "throw_builtin", .external = "core_throw_builtin", .id = 5}})});
        EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> before"}));
        ASSERT_FALSE(r.dialogs.empty());
        EXPECT_NE(r.dialogs[0].find(c.error), std::string::npos) << r.dialogs[0];
    }
}

}  // namespace
