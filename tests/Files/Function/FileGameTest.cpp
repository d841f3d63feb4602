// Files that game code opens for writing where it may not write: outside the game's folders or
// through a link that leads out of the save area.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace
