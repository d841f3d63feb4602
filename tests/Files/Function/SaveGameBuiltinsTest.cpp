// game_save, game_save_buffer, game_load and game_load_buffer as game code calls them: the load
// waits for the next frame, the last queued buffer wins, a file load blocks further loads, and a
// saved game outlives the runner that wrote it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ExecutableRun.h"
#include "support/GameDataWriter.h"
#include "support/FileSandbox.h"
#include "support/ScriptGame.h"

namespace {

using mbtest::N;
using mbtest::S;
using mbtest::V;

TEST(SaveGameBuiltins, ALoadWaitsForTheNextFrameAndTheLastQueuedBufferWins) {
    mbtest::ScriptGame game;
    game.Create()
        .Call("b1", "buffer_create", {N(256), N(1), N(1)})
        .Call("b2", "buffer_create", {N(256), N(1), N(1)})
        .Call("v", "real", {N(1)})
        .Call("ok", "game_save_buffer", {V("b1")})
        .Show(V("ok"))
        .Call("v", "real", {N(2)})
        .Call("", "game_save_buffer", {V("b2")})
        .Call("v", "real", {N(3)})
        .Call("", "game_load_buffer", {V("b1")})
        .Call("", "game_load_buffer", {V("b2")})
        // Still this frame's value: the load comes at the start of the next frame.
        .Show(V("v"));
    game.Step().Show(V("v"));
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(1).NoWindow());
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 1", "> 3", "> 2"}));
}

TEST(SaveGameBuiltins, AFileLoadBlocksOtherLoadsUntilItIsDone) {
    mbtest::ScriptGame game;
    game.Create()
        .Call("b", "buffer_create", {N(256), N(1), N(1)})
        .Call("v", "real", {N(1)})
        .Call("saved", "game_save", {S("slot.sav")})
        .Call("", "game_save_buffer", {V("b")})
        .Call("v", "real", {N(2)})
        .Call("first", "game_load", {S("slot.sav")})
        .Call("second", "game_load_buffer", {V("b")})
        .Call("missing", "game_load", {S("nothing-here.sav")})
        .ShowAll({V("saved"), V("first"), V("second"), V("missing")});
    game.Step().Show(V("v"));
    mbtest::FileSandbox box;
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(1).NoWindow().DataHome(box.root + "/data"));
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 1 1 0 0", "> 1"}));
    EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "WARNING: Load game being ignored due to load game already queued"),
              r.lines.end());
}

TEST(SaveGameBuiltins, ASaveIsReplacedWholeAndLeavesNoPartFilesBehind) {
    mbtest::ScriptGame game;
    game.Create()
        .Call("a", "game_save", {S("slot.sav")})
        .Call("b", "game_save", {S("slot.sav")})
        .ShowAll({V("a"), V("b")});
    mbtest::FileSandbox box;
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(1).NoWindow().DataHome(box.root + "/data"));
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 1 1"}));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(box.root + "/data"))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"slot.sav"}));
}

// A loaded instance is visible and solid as its object makes it, whatever it was when saved;
// the rest of it (its position here) comes back as saved.
TEST(SaveGameBuiltins, ALoadedInstanceTakesItsObjectsVisibilityAndSolidity) {
    mbtest::ScriptGame game;
    game.Create()
        .Raw("push.d 0\nconv.d.v\npop.v.v builtin $visible$\npush.d 1\nconv.d.v\npop.v.v builtin $solid$")
        .Raw("push.d 30\nconv.d.v\npop.v.v builtin $x$")
        .Call("b", "buffer_create", {N(256), N(1), N(1)})
        .Call("", "game_save_buffer", {V("b")})
        .Raw("push.d 50\nconv.d.v\npop.v.v builtin $x$")
        .Call("", "game_load_buffer", {V("b")})
        .Read("v", "visible")
        .Read("s", "solid")
        .Read("px", "x")
        .ShowAll({V("v"), V("s"), V("px")});
    game.Step().Read("v", "visible").Read("s", "solid").Read("px", "x").ShowAll({V("v"), V("s"), V("px")});
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(1).NoWindow());
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 0 1 50", "> 1 0 30"}));
}

// Two games that differ only in their game id share a save area: the second loads the first's
// saved game and carries on as that game, id included.
TEST(SaveGameBuiltins, ASavedGameOfAnotherGameIsLoadedAndItsIdTaken) {
    auto build = [](uint32_t gameId) {
        mbtest::ScriptGame game;
        game.extraChunks = [gameId](mbtest::GameDataWriter& w) { w.Gen8().gameId = gameId; };
        game.Create()
            .Call("had", "file_exists", {S("slot.sav")})
            .Call("loading", "game_load", {S("slot.sav")})
            .Call("saved", "game_save", {S("slot.sav")})
            .Read("gid", "game_id")
            .ShowAll({V("had"), V("loading"), V("saved"), V("gid")});
        game.Step().Read("gid", "game_id").ShowAll({V("had"), V("gid")}).Call("", "game_end");
        return game;
    };
    mbtest::FileSandbox box;
    const auto options = mbtest::GameRunOptions().Frames(3).NoWindow().DataHome(box.root + "/data");
    const mbtest::GameRunResult first = build(11).Run(options);
    EXPECT_EQ(first.DebugMessages(), (std::vector<std::string>{"> 0 0 1 11", "> 0 11"}));
    const mbtest::GameRunResult second = build(22).Run(options);
    EXPECT_EQ(second.DebugMessages(), (std::vector<std::string>{"> 1 1 1 22", "> 0 11"}));
}

#ifdef MB_RUNNER_PATH
// The first run saves; the second starts afresh with another value, loads the first run's save
// and shows the value it held.
TEST(SaveGameBuiltins, ASavedGameOutlivesTheRunnerThatWroteIt) {
    mbtest::ScriptGame game;
    game.Create()
        .Call("v", "environment_get_variable", {S("SAVE_RUN")})
        .Call("loading", "game_load", {S("slot.sav")})
        .Call("saved", "game_save", {S("slot.sav")})
        .ShowAll({V("v"), V("loading"), V("saved")});
    game.Step().Show(V("v")).Call("", "game_end");
    mbtest::FileSandbox box;
    const std::vector<uint8_t> image = game.Build();
    const mbtest::ExecutableRun first = mbtest::RunGameImage(MB_RUNNER_PATH, box, image, "SAVE_RUN=first");
    ASSERT_TRUE(first.exited) << first.other;
    EXPECT_EQ(first.said, (std::vector<std::string>{"> first 0 1", "> first"})) << first.other;
    const mbtest::ExecutableRun second = mbtest::RunGameImage(MB_RUNNER_PATH, box, image, "SAVE_RUN=second");
    ASSERT_TRUE(second.exited) << second.other;
    EXPECT_EQ(second.exitCode, 0) << second.other;
    EXPECT_EQ(second.said, (std::vector<std::string>{"> second 1 1", "> first"})) << second.other;
}
#endif

}  // namespace
