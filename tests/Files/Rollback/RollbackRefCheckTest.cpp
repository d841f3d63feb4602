// The check for instance references that a rollback state cannot carry: which variables of
// persistent managed instances it names, and what it passes over.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Rollback/Glue/Rollback_RefCheck.h"
#include "RollbackGameFixture.h"
#include "RollbackStateHelpers.h"

namespace {

using namespace rbtest;

std::string Warning(const std::string& variable) {
    return "Warning! Object referenced in variable '" + variable +
           "' does not exist in the current room. Likely caused by creating the object in a different room. This "
           "reference will be replaced with 'undefined' in Rollback state.";
}

TEST(RollbackRefCheck, NamesTheVariableOfEachReferenceToAnInstanceOutsideTheState) {
    RollbackGame game;
    // Object 0 is persistent and managed; object 1 is not managed, so references to it are lost.
    rbtest::GameObject& keeper = game.Add("obj_keeper");
    keeper.persistent = true;
    keeper.Create()
        .Call("lost", "instance_find", {N(1), N(0)})
        .Call("kept", "instance_find", {N(0), N(0)})
        .Raw(Get("lost") + "\n" + Get("lost") + "\n" + Get("lost") + "\ncall.i @@NewQELArray@@ 3\n" + Set("list"))
        .Call("holder", "json_parse", {S("{}")})
        .Raw(SetIn("holder", "inner", Get("lost")))
        .Raw("push.v self $holder$\npop.v.v global $shared$")
        .Raw(Num(0) + "\ncall.i @@NewQELArray@@ 1\n" + Set("loop"))
        .Call("", "array_push", {V("loop"), V("loop")})
        .Raw("call.i @@This@@ 0\n" + Set("me"))
        .Raw("pushref 0:1\n" + Set("asset"));
    game.Add("obj_free", false);
    // A second persistent managed instance holds the same struct: it is scanned once.
    rbtest::GameObject& other = game.Add("obj_other");
    other.persistent = true;
    other.Create().Raw("push.v global $shared$\n" + Set("alsoHolder"));
    // A managed instance that is not persistent: its references are not looked at.
    game.Add("obj_local").Create().Call("lost", "instance_find", {N(1), N(0)});
    game.Place(0);
    game.Place(1);
    game.Place(2);
    game.Place(3);
    std::vector<std::string> lines;
    game.Run(1, [&](int64_t frame) {
        if (frame != 0) return;
        TextBufferConsole log;
        RollbackRefCheck_Run(log);
        std::istringstream in(log.Text() != nullptr ? log.Text() : "");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    });
    std::vector<std::string> sorted = lines;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{Warning("inner"), Warning("list"), Warning("list"), Warning("list"),
                                                Warning("lost")}));
}

}  // namespace
