// Native extensions as a player meets them: the real runner executable plays a game with its
// extension library beside it, with "-ext", and with libraries it must not or cannot load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExtensionGame.h"
#include "support/ExecutableRun.h"
#include "support/FileSandbox.h"
#include "support/GameDataWriter.h"
#include "support/ScriptGame.h"

namespace {

using mbtest::CorePackage;
using mbtest::ExtPackageSpec;
using mbtest::N;
using mbtest::S;
using mbtest::V;

#ifdef MB_RUNNER_PATH

// A game that calls plain and built-in style functions, hears an event its library posts from a
// thread of its own, and then ends itself.
mbtest::ScriptGame CallingGame(const std::string& fileName) {
    mbtest::ScriptGame game;
    game.Create()
        .Call("e", "echo", {S("text"), N(2)})
        .Call("w", "wide", {N(1), N(1), N(1), N(1), N(1), N(1), N(1), N(1), N(1), N(1), N(1), N(1), N(1), N(1), N(1), N(1)})
        .Call("c", "count", {N(4), S("x")})
        .ShowAll({V("e"), V("w"), V("c")})
        .Call("", "post_from_thread", {N(9)})
        .Call("", "log", {S("100% from the library")});
    game.On(7, 70)
        .Read("m", "async_load")
        .Call("s", "ds_map_find_value", {V("m"), S("source")})
        .ShowAll({V("s")})
        .Call("", "game_end");
    const ExtPackageSpec core =
        CorePackage({{.name = "echo", .external = "e_sd", .id = 1, .args = {1, 2}, .returnType = 1},
                     {.name = "wide", .external = "r_d16", .id = 2, .args = std::vector<int32_t>(16, 2)},
                     {.name = "count", .external = "core_count", .id = 3},
                     {.name = "post_from_thread", .external = "core_post_from_thread", .id = 4, .args = {2}},
                     {.name = "log", .external = "core_log", .id = 5, .args = {1}}},
                    fileName);
    game.extraChunks = [core](mbtest::GameDataWriter& w) { mbtest::AddExtensionChunk(w, {core}); };
    return game;
}

TEST(ExtensionExecutable, AGamePlaysWithItsLibraryBesideIt) {
    mbtest::FileSandbox box;
    mbtest::FileSandbox::Write(box.Game() + "libxqcore.so", mbtest::TestLibrary("libxqcore.so"));
    const mbtest::ExecutableRun run = mbtest::RunGameImage(MB_RUNNER_PATH, box, CallingGame("libxqcore.so").Build());
    ASSERT_TRUE(run.exited) << run.other;
    EXPECT_EQ(run.exitCode, 0) << run.other;
    EXPECT_EQ(run.said, (std::vector<std::string>{"> stext|d2 136 2004", "> thread"})) << run.other;
    EXPECT_NE(run.other.find("xqcore: initialised with 100% of 800 bytes"), std::string::npos) << run.other;
    EXPECT_NE(run.other.find("100% from the library"), std::string::npos);
}

TEST(ExtensionExecutable, TheExtSwitchLeavesPlainFunctionsUncalled) {
    mbtest::FileSandbox box;
    mbtest::FileSandbox::Write(box.Game() + "libxqcore.so", mbtest::TestLibrary("libxqcore.so"));
    mbtest::ScriptGame game = CallingGame("libxqcore.so");
    // No event is posted: the game ends itself at once.
    game.Create().Call("", "game_end");
    const mbtest::ExecutableRun run = mbtest::RunGameImage(MB_RUNNER_PATH, box, game.Build(), "", {"-ext"});
    ASSERT_TRUE(run.exited) << run.other;
    EXPECT_EQ(run.exitCode, 0) << run.other;
    // The built-in style count still runs.
    EXPECT_EQ(run.said, (std::vector<std::string>{"> 0 0 2004"})) << run.other;
}

TEST(ExtensionExecutable, LibrariesThatCannotOrMayNotBeLoadedLeaveTheGameRunning) {
    struct Case {
        const char* what;
        std::string fileName;
        std::string placeIn;  // "game", "save" or "" (nowhere)
        std::string bytes;
        std::string logged;
    } cases[] = {
        {"missing", "libxqcore.so", "", "", "libxqcore.so\") failed with error code 2 (\"No such file or directory\"). File doesn't exist."},
        {"a Windows DLL", "xqwin.dll", "game", "MZ" + std::string(300, '\0'), "Looks like a Windows binary (PE/DLL)."},
        {"in the save area", "libxqcore.so", "save", mbtest::TestLibrary("libxqcore.so"),
         "libxqcore.so\") failed with error code 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mbtest::FileSandbox box;
        if (c.placeIn == "game") mbtest::FileSandbox::Write(box.Game() + c.fileName, c.bytes);
        if (c.placeIn == "save") mbtest::FileSandbox::Write(box.Save() + c.fileName, c.bytes);
        mbtest::ScriptGame game = CallingGame(c.fileName);
        game.Create().Call("", "game_end");
        const mbtest::ExecutableRun run = mbtest::RunGameImage(MB_RUNNER_PATH, box, game.Build());
        ASSERT_TRUE(run.exited) << run.other;
        EXPECT_EQ(run.exitCode, 0) << run.other;
        // Every function gives 0; the game goes on to its end.
        EXPECT_EQ(run.said, (std::vector<std::string>{"> 0 0 0"})) << run.other;
        EXPECT_NE(run.other.find(c.logged), std::string::npos) << run.other;
    }
}

#endif

}  // namespace
