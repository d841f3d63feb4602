// Starting another runner: launch parameters split into arguments without any shell reading
// them, the new runner's folder, and the host's start of a program in a folder of its own.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Files/Run/World/Run_Relaunch.h"
#include "Host/Process/Host_Process.h"
#include "support/FileSandbox.h"

namespace {

using Args = std::vector<std::string>;

TEST(Relaunch, LaunchParametersSplitAtBlanksOutsideQuotes) {
    struct Case {
        const char* text;
        Args args;
    };
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"-game other.win", {"-game", "other.win"}},
        {"  -game\t other.win  ", {"-game", "other.win"}},
        {"-game \"my games/a b.win\" -exit x", {"-game", "my games/a b.win", "-exit", "x"}},
        {"\"\" x", {"", "x"}},
        {"$HOME `id` ;rm *", {"$HOME", "`id`", ";rm", "*"}},
        {"a\"b c\"d", {"ab cd"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Runner_SplitLaunchParameters(c.text), c.args) << c.text;
}

TEST(Relaunch, TheNewFolderFollowsTheCurrentOne) {
    struct Case {
        const char* current;
        const char* given;
        const char* folder;
    };
    const Case cases[] = {
        {"/home/u/game", "", "/home/u/game"},
        {"/home/u/game", "/levels", "/home/u/game/levels"},
        {"/home/u/game", "levels", "/home/u/game/levels"},
        {"/home/u/game/", "/levels", "/home/u/game/levels"},
        {"/home/u/game/", "levels", "/home/u/game/levels"},
        {"", "levels", "levels"},
    };
    for (const Case& c : cases) EXPECT_EQ(Runner_RelaunchFolder(c.current, c.given), c.folder) << c.current << " + " << c.given;
}

int WaitForChild(int pid) {
    int code = -1;
    for (int i = 0; i < 500 && !Host_Process_ChildEnded(pid, &code); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return code;
}

// The arguments reach the program as they are, and it runs in the folder asked for.
TEST(Relaunch, SpawnedProgramsGetTheirArgumentsAndFolderVerbatim) {
    mbtest::FileSandbox box;
    int error = -1;
    const int pid = Host_Process_Spawn(
        "/bin/sh", {"sh", "-c", "pwd > out.txt; for a in \"$@\"; do echo \"[$a]\" >> out.txt; done; exit 3", "sh",
                    "a b", "$HOME", "*", "; rm -rf x"},
        box.Work(), &error);
    ASSERT_GT(pid, 0) << error;
    EXPECT_EQ(WaitForChild(pid), 3);
    std::string folder = box.Work();
    folder.pop_back();
    EXPECT_EQ(mbtest::FileSandbox::Read(box.Work() + "out.txt"), folder + "\n[a b]\n[$HOME]\n[*]\n[; rm -rf x]\n");

    EXPECT_EQ(Host_Process_Spawn(box.Work() + "no_such_program", {"x"}, "", &error), -1);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(Host_Process_Spawn("/bin/sh", {"sh", "-c", "exit 0"}, box.Work() + "no_such_folder", &error), -1);
    EXPECT_EQ(error, ENOENT);
    int code = 0;
    EXPECT_FALSE(Host_Process_ChildEnded(-1, &code));
}

}  // namespace
