// The OS built-ins and the timer as the real executable runs them: a game asks and ends itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "Files/Run/World/Run_SharedRunnerBlock.h"
#include "Host/Memory/Host_SharedMemory.h"
#include "support/ExecutableRun.h"
#include "support/FileSandbox.h"
#include "support/GameDataWriter.h"
#include "support/ScriptGame.h"

namespace {

using mbtest::N;
using mbtest::S;
using mbtest::V;

#ifdef MB_RUNNER_PATH
// The language and region come from the locale the runner was started under; the display of
// SDL's offscreen driver has no DPI of its own, so the default stands.
TEST(OsExecutable, TheRunnerAnswersTheOsQueriesAndTheTimer) {
    mbtest::ScriptGame game;
    game.Create()
        .Call("t0", "get_timer")
        .Read("ostype", "os_type")
        .Call("lang", "os_get_language")
        .Call("region", "os_get_region")
        .Call("paused", "os_is_paused")
        .Call("dpi", "display_get_dpi_x")
        .Call("", "show_debug_message", {S("> os {0}"), V("ostype")})
        .Call("", "show_debug_message", {S("> paused {0}"), V("paused")})
        .Call("", "show_debug_message", {S("> language {0} {1}"), V("lang"), V("region")})
        .Call("", "show_debug_message", {S("> dpi {0}"), V("dpi")});
    game.Step()
        .Call("t1", "get_timer")
        .Call("", "show_debug_message", {S("> timer {0} {1}"), V("t0"), V("t1")})
        .Call("", "game_end");
    mbtest::FileSandbox box;
    const mbtest::ExecutableRun run = mbtest::RunGameImage(MB_RUNNER_PATH, box, game.Build(),
                                                           "SDL_VIDEODRIVER=offscreen LC_ALL= LC_MESSAGES= LANG=pt_BR.UTF-8");
    const std::vector<std::string>& said = run.said;
    const std::string& all = run.other;
    ASSERT_TRUE(run.exited) << all;
    EXPECT_EQ(run.exitCode, 0) << all;
    ASSERT_EQ(said.size(), 5u) << all;
    EXPECT_EQ(said[0], "> os 0");
    EXPECT_EQ(said[1], "> paused 0");
    EXPECT_EQ(said[2], "> language pt BR");
    EXPECT_EQ(said[3], "> dpi 96");
    // Microseconds since the runner started: under a minute here, and never going back.
    double t0 = 0, t1 = 0;
    ASSERT_EQ(std::sscanf(said[4].c_str(), "> timer %lf %lf", &t0, &t1), 2) << said[4];
    EXPECT_GT(t0, 0);
    EXPECT_GE(t1, t0);
    EXPECT_LT(t1, 60e6);
}

// game_change starts the runner again with the launch parameters; this runner ends, and the new
// one plays the other game. A runner that cannot be started leaves the old game running.
TEST(OsExecutable, GameChangeHandsOverToANewRunner) {
    mbtest::FileSandbox box;
    mbtest::ScriptGame second;
    second.Create().Say("second").Call("", "game_end");
    const std::vector<uint8_t> image = second.Build();
    mbtest::FileSandbox::Write(box.Game() + "second game.win", std::string(image.begin(), image.end()));

    mbtest::ScriptGame first;
    first.Create()
        .Say("first")
        .Call("", "game_change", {S("no such folder"), S("-game \"" + box.Game() + "second game.win\"")})
        .Say("still here")
        .Call("", "game_change", {S(""), S("-game \"" + box.Game() + "second game.win\"")})
        .Say("not reached");
    first.On(7, 3).Say("game end");  // the old runner runs no more of the game's code
    const mbtest::ExecutableRun run = mbtest::RunGameImage(MB_RUNNER_PATH, box, first.Build());
    ASSERT_TRUE(run.exited) << run.other;
    EXPECT_EQ(run.exitCode, 0) << run.other;
    // The new runner writes to the same output while this one ends: only each runner's own
    // lines keep their order.
    std::vector<std::string> said = run.said;
    std::sort(said.begin(), said.end());
    EXPECT_EQ(said, (std::vector<std::string>{"> first", "> second", "> still here"})) << run.other;
    EXPECT_NE(run.other.find("CreateProcess() failed with error code: 0x2"), std::string::npos) << run.other;
}

// The new runner opens its window at the old one's size, not its own game's, and the block's
// name is gone from its environment once it has mapped it.
TEST(OsExecutable, GameChangeHandsTheWindowToTheNewRunner) {
    mbtest::FileSandbox box;
    mbtest::ScriptGame second;
    second.Create()
        .Call("w", "window_get_width")
        .Call("h", "window_get_height")
        .Call("env", "environment_get_variable", {S("MORROWBOX_RUNNER_BLOCK_HANDLE")})
        .Call("", "show_debug_message", {S("> size {0}x{1} [{2}]"), V("w"), V("h"), V("env")})
        .Call("", "game_end");
    const std::vector<uint8_t> image = second.Build();
    mbtest::FileSandbox::Write(box.Game() + "second.win", std::string(image.begin(), image.end()));

    mbtest::ScriptGame first;
    first.extraChunks = [](mbtest::GameDataWriter& w) {
        w.Gen8().windowWidth = 320;
        w.Gen8().windowHeight = 200;
    };
    first.Create().Call("", "game_change", {S(""), S("-game \"" + box.Game() + "second.win\"")}).Say("not reached");
    const mbtest::ExecutableRun run = mbtest::RunGameImage(MB_RUNNER_PATH, box, first.Build());
    ASSERT_TRUE(run.exited) << run.other;
    EXPECT_EQ(run.exitCode, 0) << run.other;
    EXPECT_EQ(run.said, (std::vector<std::string>{"> size 320x200 []"})) << run.other;
}

// The block handed to a runner carries the window's style, its size limits and the vsync setting
// on from runner to runner. Here the test hands the first runner a block: it opens borderless and
// paces without vsync as the block says, shows its border and sets a limit, and hands the block
// on to the second runner, which sees both and writes them back.
TEST(OsExecutable, GameChangePassesTheWindowStyleLimitsAndVsyncOn) {
    int fd = -1, error = 0;
    auto* block = static_cast<SharedRunnerBlock*>(Host_SharedMemory_Create(sizeof(SharedRunnerBlock), &fd, &error));
    ASSERT_NE(block, nullptr) << error;
    *block = SharedRunnerBlock_Defaults();
    block->borderedStyle = kWindowStyleCaption | kWindowStyleThickFrame;
    block->borderlessStyle = kWindowStylePopup;
    block->windowedStyle = kWindowStylePopup;
    block->minClientWidth = 200;
    block->vsyncSuppressed = 1;

    mbtest::FileSandbox box;
    const auto report = [](mbtest::Script& step, const std::string& who) -> mbtest::Script& {
        return step.Call("timing", "display_get_timing_method")
            .Call("border", "window_get_showborder")
            .Call("", "show_debug_message", {S("> " + who + " border {0} timing {1}"), V("border"), V("timing")});
    };
    mbtest::ScriptGame second;
    second.Create().Call("", "display_set_timing_method", {N(1)});
    report(second.Step(), "second").Call("", "game_end");
    const std::vector<uint8_t> image = second.Build();
    mbtest::FileSandbox::Write(box.Game() + "second.win", std::string(image.begin(), image.end()));

    mbtest::ScriptGame first;
    first.Create().Call("", "display_set_timing_method", {N(1)});
    report(first.Step(), "first")
        .Call("", "window_set_showborder", {N(1)})
        .Call("", "window_set_min_height", {N(150)})
        .Call("", "game_change", {S(""), S("-game \"" + box.Game() + "second.win\"")});
    char handle[64];
    std::snprintf(handle, sizeof handle, "MORROWBOX_RUNNER_BLOCK_HANDLE=%X", static_cast<unsigned>(fd));
    const mbtest::ExecutableRun run = mbtest::RunGameImage(MB_RUNNER_PATH, box, first.Build(), handle);
    ASSERT_TRUE(run.exited) << run.other;
    EXPECT_EQ(run.exitCode, 0) << run.other;
    std::vector<std::string> said = run.said;
    std::sort(said.begin(), said.end());
    EXPECT_EQ(said, (std::vector<std::string>{"> first border 0 timing 0", "> second border 1 timing 0"})) << run.other;

    EXPECT_EQ(block->windowedStyle, block->borderedStyle);
    EXPECT_NE(block->borderedStyle & kWindowStyleThickFrame, 0u);
    EXPECT_EQ(block->minClientWidth, 200);
    EXPECT_EQ(block->minClientHeight, 150);
    EXPECT_EQ(block->maxClientWidth, -1);
    EXPECT_EQ(block->vsyncSuppressed, 1);
    EXPECT_EQ(SharedRunnerBlock_GetPlacement(*block).length, 44u);
    ::munmap(block, sizeof(SharedRunnerBlock));
    ::close(fd);
}

// game_change from exclusive full screen: the old runner warns and gives the mode up, and the new
// runner starts in full screen all the same.
TEST(OsExecutable, GameChangeFromFullScreenStartsTheNewRunnerInFullScreen) {
    mbtest::FileSandbox box;
    mbtest::ScriptGame second;
    second.Create()
        .Call("full", "window_get_fullscreen")
        .Call("", "show_debug_message", {S("> second full screen {0}"), V("full")})
        .Call("", "game_end");
    const std::vector<uint8_t> image = second.Build();
    mbtest::FileSandbox::Write(box.Game() + "second.win", std::string(image.begin(), image.end()));
    mbtest::ScriptGame first;
    first.Create().Call("", "window_set_fullscreen", {N(1)});
    first.Step().Call("", "game_change", {S(""), S("-game \"" + box.Game() + "second.win\"")}).Say("not reached");
    const mbtest::ExecutableRun run = mbtest::RunGameImage(MB_RUNNER_PATH, box, first.Build());
    ASSERT_TRUE(run.exited) << run.other;
    EXPECT_EQ(run.exitCode, 0) << run.other;
    EXPECT_EQ(run.said, (std::vector<std::string>{"> second full screen 1"})) << run.other;
    EXPECT_NE(run.other.find("WARNING: game_change() called while in full-screen mode!"), std::string::npos) << run.other;
}

// A runner named a block that it cannot map ends with a failure before it opens any window.
TEST(OsExecutable, AnInheritedBlockThatCannotBeMappedEndsTheRunner) {
    mbtest::FileSandbox box;
    mbtest::ScriptGame game;
    game.Create().Say("played").Call("", "game_end");
    for (const char* handle : {"3FF", "not-hex"}) {
        const mbtest::ExecutableRun run = mbtest::RunGameImage(
            MB_RUNNER_PATH, box, game.Build(), std::string("MORROWBOX_RUNNER_BLOCK_HANDLE=") + handle);
        ASSERT_TRUE(run.exited) << run.other;
        EXPECT_EQ(run.exitCode, 1) << handle << "\n" << run.other;
        EXPECT_TRUE(run.said.empty()) << handle;
        EXPECT_NE(run.other.find("Unable to map inherited SharedRunnerBlock"), std::string::npos) << run.other;
    }
}

// A new runner that fails to load its game does not leave the old one waiting: the old game
// goes on, and the block is no longer named in its environment.
TEST(OsExecutable, GameChangeToAFailingRunnerGoesOnWithTheGame) {
    mbtest::FileSandbox box;
    mbtest::FileSandbox::Write(box.Game() + "broken.win", "FORM but not a game");
    mbtest::ScriptGame first;
    first.Create()
        .Call("", "game_change", {S(""), S("-game \"" + box.Game() + "broken.win\"")})
        .Call("env", "environment_get_variable", {S("MORROWBOX_RUNNER_BLOCK_HANDLE")})
        .Call("", "show_debug_message", {S("> still here [{0}]"), V("env")})
        .Call("", "game_end");
    const mbtest::ExecutableRun run = mbtest::RunGameImage(MB_RUNNER_PATH, box, first.Build());
    ASSERT_TRUE(run.exited) << run.other;
    EXPECT_EQ(run.said, (std::vector<std::string>{"> still here []"})) << run.other;
    EXPECT_NE(run.other.find("the new runner ended with exit code 1"), std::string::npos) << run.other;
}
#endif

}  // namespace
