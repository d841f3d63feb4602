// The OS built-ins and the timer as the real executable runs them: a game asks and ends itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ExecutableRun.h"
#include "support/FileSandbox.h"
#include "support/ScriptGame.h"

namespace {

using mbtest::N;
using mbtest::S;
using mbtest::V;

#ifdef MB_RUNNER_PATH
TEST(OsExecutable, TheRunnerAnswersTheOsQueriesAndTheTimer) {
    mbtest::ScriptGame game;
    game.Create()
        .Call("t0", "get_timer")
        .Read("ostype", "os_type")
        .Call("lang", "os_get_language")
        .Call("paused", "os_is_paused")
        .Call("dpi", "display_get_dpi_x")
        .Call("", "show_debug_message", {S("> os {0}"), V("ostype")})
        .Call("", "show_debug_message", {S("> paused {0}"), V("paused")})
        .Call("len", "string_length", {V("lang")})
        .Call("", "show_debug_message", {S("> language length {0}"), V("len")})
        .Call("", "show_debug_message", {S("> dpi {0}"), V("dpi")});
    game.Step()
        .Call("t1", "get_timer")
        .Call("", "show_debug_message", {S("> timer {0}"), V("t1")})
        .Call("", "game_end");
    mbtest::FileSandbox box;
    const mbtest::ExecutableRun run = mbtest::RunGameImage(MB_RUNNER_PATH, box, game.Build());
    const std::vector<std::string>& said = run.said;
    const std::string& all = run.other;
    ASSERT_TRUE(run.exited) << all;
    EXPECT_EQ(run.exitCode, 0) << all;
    ASSERT_GE(said.size(), 5u) << (said.empty() ? "" : said[0]);
    EXPECT_EQ(said[0].rfind("> os ", 0), 0u);
    EXPECT_GE(std::stod(said[0].substr(5)), 0);
    EXPECT_EQ(said[1], "> paused 0");
    EXPECT_EQ(said[2].rfind("> language length ", 0), 0u);
    EXPECT_GE(std::stoi(said[2].substr(18)), 2);
    EXPECT_EQ(said[3].rfind("> dpi ", 0), 0u);
    EXPECT_GT(std::stod(said[3].substr(6)), 0);
    EXPECT_EQ(said[4].rfind("> timer ", 0), 0u);
    EXPECT_GT(std::stod(said[4].substr(8)), 0);
}
#endif

}  // namespace
