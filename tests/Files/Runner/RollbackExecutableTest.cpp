// A rollback sync test as a developer runs one: the real executable plays a game that creates a
// local sync-test session and ends itself; a deterministic game agrees on every frame, and a
// game that keeps state outside the rolled-back world has its frames reported on the standard
// output, with the diff report in the log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../Rollback/RollbackGameFixture.h"
#include "../Rollback/RollbackStateHelpers.h"
#include "support/FileSandbox.h"

extern char** environ;

namespace {

#ifdef MB_RUNNER_EXE

struct Finished {
    int exitCode = -1;
    std::string out, log;
};

// Runs the executable on the game with its log in a file; waits generously for it to end.
Finished Play(const std::vector<uint8_t>& image) {
    mbtest::FileSandbox box;
    mbtest::FileSandbox::Write(box.Game() + "data.win", std::string(image.begin(), image.end()));
    const std::string out = box.root + "/out.txt", log = box.root + "/log.txt";
    std::vector<std::string> arguments = {MB_RUNNER_EXE, "-game", box.Game() + "data.win", "-debugoutput", log};
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    pid_t pid = -1;
    Finished f;
    if (posix_spawn(&pid, MB_RUNNER_EXE, &files, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&files);
    if (pid <= 0) return f;
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool ended = false;
    while (std::chrono::steady_clock::now() < until) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
        f.exitCode = WEXITSTATUS(status);
    }
    f.out = mbtest::FileSandbox::Read(out);
    f.log = mbtest::FileSandbox::Read(log);
    return f;
}

// An unmanaged controller creates the one-player sync test and, drawing, shows the frame the game
// reached and ends the game after six; a managed mover moves with the step that STEP gives it.
std::vector<uint8_t> SyncTestGame(const std::string& step) {
    using namespace rbtest;
    RollbackGame game;
    game.instancesLayer = true;
    GameObject& controller = game.Add("obj_ctrl", false);
    controller.Create().Raw(Num(0) + "\npop.v.v global $counter$").Raw(Num(0) + "\n" + Set("drawn")).Call("", "rollback_create_game", {N(1)});
    controller.Draw()
        .Read("f", "rollback_current_frame")
        .Show(V("f"))
        .Raw(Add("drawn", 1))
        .Raw(Get("drawn") + "\npush.d 6\nconv.d.v\nset.v.v ge\nbf going\npush.i 0\nconv.i.v\ncall.i game_end 1\npopz.v\n"
             "going:");
    game.Add("obj_mover").Step().Raw(step);
    game.Place(0);
    game.Place(1, 10, 10);
    return game.Build();
}

TEST(RollbackExecutable, ASyncTestOfADeterministicGameAgreesOnEveryFrame) {
    Finished f = Play(SyncTestGame(rbtest::Add("x", 3)));
    EXPECT_EQ(f.exitCode, 0) << f.out;
    for (int frame = 1; frame <= 6; ++frame)
        EXPECT_NE(f.out.find("> " + std::to_string(frame) + "\n"), std::string::npos) << frame << "\n" << f.out;
    EXPECT_EQ(f.out.find("does not match"), std::string::npos) << f.out;
    EXPECT_NE(f.log.find("Starting in local synctest mode, all events will fire twice."), std::string::npos);
}

TEST(RollbackExecutable, StateOutsideTheRolledBackWorldIsReportedFrameByFrame) {
    // The mover's x follows a global counter, which no rollback restores.
    Finished f = Play(SyncTestGame(
        "push.v global $counter$\n" + rbtest::Set("x") + "\npush.v global $counter$\npush.d 1\nconv.d.v\nadd.v.v\n"
        "pop.v.v global $counter$"));
    EXPECT_EQ(f.exitCode, 0) << f.out;
    EXPECT_NE(f.out.find("Checksum for frame "), std::string::npos) << f.out;
    EXPECT_NE(f.out.find(" does not match saved ("), std::string::npos) << f.out;
    EXPECT_NE(f.log.find("============= Diff ============="), std::string::npos) << f.log;
    EXPECT_NE(f.log.find("Instance 0 (obj_mover) diff in i_x: "), std::string::npos) << f.log;
    EXPECT_NE(f.log.find("** state summary **"), std::string::npos) << f.log;
}

#endif

}  // namespace
