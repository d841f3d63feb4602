// Files that game code opens for writing where it may not write: outside the game's folders or
// through a link that leads out of the save area.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/GameDataWriter.h"
#include "support/ScriptGame.h"

namespace fs = std::filesystem;
using mbtest::N;
using mbtest::S;
using mbtest::V;

namespace {

// A refused open gives -1 with the log line of a failed open, and nothing is written anywhere;
// a name inside the save area still opens.
TEST(FileGame, WritesThatAreRefusedFailToOpen) {
    char home[] = "/tmp/mbfilegameXXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    const std::string outside = std::string(home) + "/outside";
    fs::create_directories(outside);

    mbtest::ScriptGame game;
    game.Create()
        .Call("a", "file_text_open_write", {S(outside + "/direct.txt")})
        .Call("b", "file_text_open_append", {S(outside + "/direct.txt")})
        .Call("c", "file_text_open_write", {S("escape/linked.txt")})
        .Call("d", "file_text_open_append", {S("escape/linked.txt")})
        .Call("e", "file_bin_open", {S("escape/linked.bin"), N(1)})
        .Call("f", "file_bin_open", {S("escape/linked.bin"), N(2)})
        .Call("g", "file_text_open_write", {S("fine.txt")})
        .Call("", "file_text_write_string", {V("g"), S("kept")})
        .Call("", "file_text_close", {V("g")})
        .ShowAll({V("a"), V("b"), V("c"), V("d"), V("e"), V("f"), V("g")});
    // A first run makes the save area; the link is put there for the second.
    const mbtest::GameRunResult first = game.Run(mbtest::GameRunOptions().NoWindow().DataHome(home));
    ASSERT_FALSE(first.saveDirectory.empty());
    fs::create_directories(first.saveDirectory);
    fs::remove_all(first.saveDirectory + "/escape");
    fs::create_directory_symlink(outside, first.saveDirectory + "/escape");

    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().DataHome(home));
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> -1 -1 -1 -1 -1 -1 1"}));
    EXPECT_TRUE(r.Logged("ERROR!!! :: Failed to open file: " + outside + "/direct.txt"));
    EXPECT_TRUE(r.Logged("ERROR!!! :: Failed to open file: escape/linked.txt"));
    EXPECT_TRUE(r.Logged("Error opening binary file escape/linked.bin"));
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::exists(first.saveDirectory + "/fine.txt"));
    fs::remove_all(home);
}

// A game whose options turn the sandbox off reads and writes files anywhere by name (a file left
// open is written as the game ends); the next game, without that option, is sandboxed again.
TEST(FileGame, AGameWithoutTheSandboxReachesFilesAnywhere) {
    char home[] = "/tmp/mbfilegameXXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    const std::string outside = std::string(home) + "/outside";
    fs::create_directories(outside);
    {
        std::FILE* f = std::fopen((outside + "/there.txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    const struct {
        bool sandboxOff;
        const char* said;
        bool written;
    } cases[] = {{true, "> 1 1", true}, {false, "> 0 -1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sandboxOff);
        fs::remove(outside + "/made.txt");
        mbtest::ScriptGame game;
        game.Create()
            .Call("seen", "file_exists", {S(outside + "/there.txt")})
            .Call("f", "file_text_open_write", {S(outside + "/made.txt")})
            .ShowAll({V("seen"), V("f")});
        if (c.sandboxOff) game.extraChunks = [](mbtest::GameDataWriter& w) { w.Options().flags = 1ull << 28; };
        const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().DataHome(home));
        EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{c.said}));
        EXPECT_EQ(fs::exists(outside + "/made.txt"), c.written);
    }
    fs::remove_all(home);
}

}  // namespace
