// external_define, external_call and external_free as game code uses them, and their errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExtensionGame.h"
#include "support/ScriptGame.h"

namespace {

using mbtest::N;
using mbtest::S;
using mbtest::ScriptArg;
using mbtest::V;

// One frame is enough because these tests put all their calls in the create event. The library is
// handed to the run under the same bare name that Define passes to external_define, so the two
// strings have to stay equal.
mbtest::GameRunResult RunBeside(const mbtest::ScriptGame& game) {
    return game.Run(mbtest::GameRunOptions().Frames(1).NoWindow().File("libxqcore.so", mbtest::TestLibrary("libxqcore.so")));
}

// Builds the argument list of external_define: library, function, a fixed 0, result type, argument
// count, then one type per argument. The count comes from the list itself, so Define("e_sd", 1,
// {1, 0}) ends in 1, 2, 1, 0 and can never disagree with the types that follow.
std::vector<ScriptArg> Define(const std::string& function, double resultType, std::vector<double> types) {
    std::vector<ScriptArg> args = {S("libxqcore.so"), S(function), N(0), N(resultType), N(static_cast<double>(types.size()))};
    for (double t : types) args.push_back(N(t));
    return args;
}

// One game walks through the whole life of a definition, and the order of its calls matters: the
// results stored before external_free are shown first, then those from the freed indices, then the
// one made after defining again.
TEST(ExtensionBuiltins, DefineCallAndFreeALibraryFunction) {
    mbtest::ScriptGame game;
    game.Create()
        .Call("add", "external_define", Define("r_dd", 0, {0, 0}))
        .Call("echo", "external_define", Define("e_sd", 1, {1, 0}))
        .Call("count", "external_define", Define("core_count", 0, {}))
        .Call("r", "external_call", {V("add"), N(1), N(2)})
        .Call("e", "external_call", {V("echo"), S("x"), N(4)})
        .Call("c", "external_call", {V("count"), N(1), N(2), N(3)})  // built-in shape: any count
        .Call("w", "external_call", {V("add"), N(1)})                // wrong count: not called
        .Call("m", "external_call", {N(-1)})
        .ShowAll({V("r"), V("e"), V("c"), V("w"), V("m")})
        // The same function again: the same index, with the signature given now.
        .Call("again", "external_define", Define("r_dd", 0, {0, 0}))
        .Call("", "external_free", {S("libxqcore.so")})
        .Call("f", "external_call", {V("add"), N(1), N(2)})
        .Call("g", "external_call", {V("echo"), S("x"), N(4)})
        // Defined once more after the free: the library is loaded again under the old index.
        .Call("back", "external_define", Define("r_dd", 0, {0, 0}))
        .Call("h", "external_call", {V("back"), N(2), N(3)})
        .ShowAll({V("f"), V("g"), V("h")})
        .ShowAll({V("add"), V("again"), V("back")});
    const mbtest::GameRunResult r = RunBeside(game);
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<std::string> said = r.DebugMessages();
    ASSERT_EQ(said.size(), 3u);
    // In order: add, echo, count with three arguments though it was defined with none, add with
    // one argument too few (0), and the index -1 (-1).
    EXPECT_EQ(said[0], "> 5 sx|d4 3006 0 -1");
    // After the free both old indices answer a plain 0, even echo, whose result is text; the 8
    // needs the library loaded again.
    EXPECT_EQ(said[1], "> 0 0 8");
    // The three definitions of r_dd share one index.
    const std::string add = said[2].substr(2, said[2].find(' ', 2) - 2);
    // The index is cut out of the line itself, so its value is not fixed here: "> 4 4 4" would
    // give "4".
    EXPECT_EQ(said[2], "> " + add + " " + add + " " + add);
}

TEST(ExtensionBuiltins, DefinitionsThatCannotBeMadeAreRunTimeErrors) {
    // Rows that Define cannot express, such as a count of 0 followed by one type or another
    // library, spell out their arguments by hand.
    struct Case {
        const char* what;
        std::vector<ScriptArg> args;
        const char* error;
    } cases[] = {
        {"a count that disagrees", {S("libxqcore.so"), S("r_"), N(0), N(0), N(0), N(0)},
         "Wrong number of arguments to external_define()"},
        {"too few arguments", {S("libxqcore.so"), S("r_"), N(0), N(0)}, "Wrong number of arguments to external_define()"},
        {"seventeen arguments", Define("r_d16", 0, std::vector<double>(17, 0)), "DLL functions can have at most 16 arguments"},
        {"a text among five", Define("r_d5", 0, {0, 0, 1, 0, 0}),
         "DLL functions with more than 4 arguments cannot have string arguments"},
        {"no such entry", Define("no_such_function", 0, {0}), "Error defining an external function."},
        {"no such library", {S("nothing.so"), S("r_"), N(0), N(0), N(0)}, "Error defining an external function."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mbtest::ScriptGame game;
        game.Create().Call("id", "external_define", c.args).Say("defined");
        const mbtest::GameRunResult r = RunBeside(game);
        // The error ends the event before its next statement, so "defined" is never said.
        EXPECT_TRUE(r.DebugMessages().empty());
        ASSERT_FALSE(r.dialogs.empty());
        EXPECT_NE(r.dialogs[0].find(c.error), std::string::npos) << r.dialogs[0];
    }
    mbtest::ScriptGame game;
    game.Create().Call("id", "external_define", Define("no_such_function", 0, {1, 0}));
    // The expected text stops at the opening quote, which leaves the library's path open.
    EXPECT_TRUE(RunBeside(game).Logged("Could not find function \"no_such_function\" in \""));
}

}  // namespace
