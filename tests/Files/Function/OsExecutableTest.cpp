// The OS built-ins and the timer as the real executable runs them: a game asks and ends itself.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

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
    const std::string path = box.Game() + "data.win";
    {
        const std::vector<uint8_t> image = game.Build();
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    const std::string command = std::string("'") + MB_RUNNER_PATH + "' -game '" + path + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> said;
    std::string all;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.rfind("> ", 0) == 0) said.push_back(text);
        else all += text + "\n";
    }
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << all;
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
