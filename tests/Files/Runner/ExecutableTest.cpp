// The runner as a user meets it: the real executable started with a command line, its standard
// error and its exit code, and the signals that end it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/Assembler.h"
#include "support/DialogStandIn.h"
#include "support/FileSandbox.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterParticles.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameDataWriterSequences.h"
#include "support/ScriptGame.h"

extern char** environ;

namespace {

#ifdef MB_RUNNER_EXE

using Clock = std::chrono::steady_clock;

// A started runner whose standard output and error go to files of the sandbox.
class RunnerProcess {
public:
    // MEMORY_KIB: when above 0, the address space the runner may take (the shell's ulimit -v).
    // ENVIRONMENT: "NAME=value" entries for the runner's environment besides the test's own.
    RunnerProcess(const mbtest::FileSandbox& box, std::vector<std::string> arguments, long memoryKiB = 0,
                  std::vector<std::string> environment = {})
        : m_out(box.root + "/out.txt"), m_err(box.root + "/err.txt") {
        arguments.insert(arguments.begin(), MB_RUNNER_EXE);
        const char* program = MB_RUNNER_EXE;
        if (memoryKiB > 0) {
            arguments.insert(arguments.begin(),
                             {"/bin/sh", "-c", "ulimit -v " + std::to_string(memoryKiB) + " && exec \"$0\" \"$@\""});
            program = "/bin/sh";
        }
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&files, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        std::vector<char*> envp;
        for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
        for (std::string& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&m_pid, program, &files, nullptr, argv.data(), envp.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&files);
    }
    ~RunnerProcess() {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool Started() const { return m_pid > 0; }

    // Waits at most `limit` for the process to end; its exit code, or -1 when it did not end
    // (or ended by a signal, which Signalled() then names).
    int WaitFor(std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        int status = 0;
        while (Clock::now() < until) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_exited = true;
                m_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }
    // Waits until standard output holds the text; false after `limit`.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit) const {
        return WaitForText(m_out, text, limit);
    }
    // Waits until a file the runner writes holds the text; false after `limit`.
    static bool WaitForText(const std::string& path, const std::string& text, std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            if (mbtest::FileSandbox::Read(path).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    void Signal(int signal) const { kill(m_pid, signal); }
    int Signalled() const { return m_signal; }
    std::string Out() const { return mbtest::FileSandbox::Read(m_out); }
    std::string Err() const { return mbtest::FileSandbox::Read(m_err); }

private:
    std::string m_out, m_err;
    pid_t m_pid = -1;
    bool m_exited = false;
    int m_signal = 0;
};

// A game whose first room's creation code says so and then never returns.
std::vector<uint8_t> LoopingGame(const std::string& loop) {
    mbtest::GameDataWriter w;
    const int code = w.AddCode("gml_RoomCC_loop", mbtest::AssembleOrFail(
        "push.s \"> looping\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n" + loop + "exit.i\n", &w.Strings()));
    mbtest::RoomSpec room;
    room.name = "rm_loop";
    room.creationCode = code;
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    return w.Build();
}

// A sanitizer build spends seconds of its own at exit (the leak check), apart from the runner.
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kPromptExit = std::chrono::seconds(5);
#else
// Well above the few milliseconds an idle machine takes, so that a loaded one (a parallel test
// run, two cores) does not fail it, and far below the ten seconds of a runner that went on.
constexpr auto kPromptExit = std::chrono::seconds(3);
#endif

// Ctrl+C or a service manager's SIGTERM ends even a game stuck in its own code, promptly, and
// the exit code says which signal it was.
TEST(RunnerExecutable, SignalsEndAGameThatLoopsForEver) {
    struct Case {
        const char* name;
        const char* loop;
        int signal;
        int exitCode;
    } cases[] = {
        {"SIGTERM in a bare loop", "top:\nb top\n", SIGTERM, 143},
        {"SIGINT in a conditional loop", "top:\npush.b true\nbt top\n", SIGINT, 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mbtest::FileSandbox box;
        const std::vector<uint8_t> game = LoopingGame(c.loop);
        mbtest::FileSandbox::Write(box.Game() + "data.win", std::string(game.begin(), game.end()));
        RunnerProcess runner(box, {"-game", box.Game() + "data.win"});
        ASSERT_TRUE(runner.Started());
        ASSERT_TRUE(runner.WaitForOutput("> looping", std::chrono::seconds(30))) << runner.Out() << runner.Err();
        const auto sent = Clock::now();
        runner.Signal(c.signal);
        EXPECT_EQ(runner.WaitFor(std::chrono::seconds(5)), c.exitCode) << runner.Err();
        EXPECT_LT(Clock::now() - sent, kPromptExit);
    }
}

// A request to end that comes while the runner starts (the window, the device and its shaders, the
// splash, the load) ends it as promptly, each signal with its own exit code. The splash makes the
// start-up take seconds; each case signals right after a line of the start-up log appears.
TEST(RunnerExecutable, SignalsEndTheStartUpPromptly) {
    struct Case {
        const char* line;
        int signal;
        int exitCode;
    } cases[] = {
        {"Create Error Form\n", SIGINT, 130},  // the first line of the start-up log
        {"Create Window\n", SIGTERM, 143},
        {"GR_D3D_Init()\n", SIGINT, 130},
        {"Splash!\n", SIGTERM, 143},
        {"LoadGameData()\n", SIGINT, 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        mbtest::FileSandbox box;
        const std::vector<uint8_t> game = LoopingGame("top:\nb top\n");
        mbtest::FileSandbox::Write(box.Game() + "data.win", std::string(game.begin(), game.end()));
        mbtest::FileSandbox::Write(box.Game() + "splash.png", "");
        const std::string log = box.root + "/start-up.txt";
        RunnerProcess runner(box, {"-game", box.Game() + "data.win", "-debugoutput", log});
        ASSERT_TRUE(runner.Started());
        ASSERT_TRUE(RunnerProcess::WaitForText(log, c.line, std::chrono::seconds(30))) << runner.Out() << runner.Err();
        const auto sent = Clock::now();
        runner.Signal(c.signal);
        EXPECT_EQ(runner.WaitFor(std::chrono::seconds(10)), c.exitCode) << runner.Err();
        EXPECT_LT(Clock::now() - sent, kPromptExit) << mbtest::FileSandbox::Read(log);
    }
}

// While the "Code Error" dialog waits for the player (here a stand-in for the dialog program that
// never answers), Ctrl+C or SIGTERM still ends the runner with the signal's exit code, and the
// dialog goes with it.
TEST(RunnerExecutable, SignalsEndTheRunnerWhileTheCodeErrorDialogIsOpen) {
    const struct {
        int signal;
        int exitCode;
    } cases[] = {{SIGTERM, 143}, {SIGINT, 130}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        mbtest::FileSandbox box;
        const mbtest::DialogStandIn dialogs(box.root);
        mbtest::GameDataWriter w;
        // Every step asks for a room that does not exist.
        const int code = w.AddCode("gml_Object_obj_Step_0", mbtest::AssembleOrFail(
            "push.i 99\nconv.i.v\ncall.i room_goto 1\npopz.v\nexit.i\n", &w.Strings()));
        mbtest::ObjectSpec o;
        o.name = "obj";
        o.events = {{.type = 3, .subtype = 0, .code = code}};
        mbtest::AddObjectChunk(w, {o});
        mbtest::RoomSpec room;
        room.name = "rm";
        room.instances = {{.x = 1, .y = 2, .object = 0, .id = 100001}};
        mbtest::AddRoomChunk(w, {room});
        w.Gen8().roomOrder = {0};
        w.Gen8().lastInstanceId = 100001;
        const std::vector<uint8_t> game = w.Build();
        mbtest::FileSandbox::Write(box.Game() + "data.win", std::string(game.begin(), game.end()));
        RunnerProcess runner(box, {"-game", box.Game() + "data.win"}, 0, {"MB_DIALOG_PROGRAM=" + dialogs.Program()});
        ASSERT_TRUE(runner.Started());
        const auto showing = dialogs.WaitForShowing(0, std::chrono::seconds(60));
        ASSERT_TRUE(showing) << runner.Out() << runner.Err();
        EXPECT_NE(std::find(showing->arguments.begin(), showing->arguments.end(), "--title=Code Error"),
                  showing->arguments.end());
        runner.Signal(c.signal);
        EXPECT_EQ(runner.WaitFor(std::chrono::seconds(30)), c.exitCode) << runner.Err();
        EXPECT_TRUE(mbtest::DialogStandIn::Gone(showing->pid)) << "the dialog was closed and reaped";
    }
}

// What cannot be played is named on standard error as it was given, with the reason.
TEST(RunnerExecutable, AGameThatCannotBeReadIsNamedWithTheReason) {
    mbtest::FileSandbox box;
    mbtest::FileSandbox::Write(box.root + "/work/empty.win", "");
    std::vector<uint8_t> damaged = LoopingGame("");
    mbtest::PutU32(damaged, 4, static_cast<uint32_t>(damaged.size()));
    mbtest::FileSandbox::Write(box.root + "/work/damaged.win", std::string(damaged.begin(), damaged.end()));
    struct Case {
        std::vector<std::string> arguments;
        std::string said;
    } cases[] = {
        {{"-game", "missing.win"}, "Cannot play \"missing.win\": there is no such file"},
        {{"-game", "."}, "Cannot play \".\": it is a folder, not a game data file"},
        {{"-game", "empty.win"}, "Cannot play \"empty.win\": the file is empty"},
        {{"-game"}, "-game needs the path of a game data file after it"},
        {{"-game", "damaged.win"},
         "Cannot play \"damaged.win\": the file is cut short: it holds " + std::to_string(damaged.size()) +
             " bytes where its header gives " + std::to_string(damaged.size() + 8)},
        // Nothing given, and no "data.win" beside the runner.
        {{}, "Cannot play \"data.win\": there is none beside the runner (give -game <file>)"},
        {{"-headless"}, "Cannot play \"data.win\": there is none beside the runner (give -game <file>)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        RunnerProcess runner(box, c.arguments);
        ASSERT_TRUE(runner.Started());
        EXPECT_EQ(runner.WaitFor(std::chrono::seconds(30)), 1);
        // The last line, and said once, not once per layer that noticed.
        const std::string err = runner.Err();
        ASSERT_GE(err.size(), c.said.size() + 1) << err;
        EXPECT_EQ(err.substr(err.size() - c.said.size() - 1), c.said + "\n") << err;
        EXPECT_EQ(err.find(c.said), err.size() - c.said.size() - 1) << err;
    }
    // The log keeps the loader's own words for a file of the wrong size.
    RunnerProcess runner(box, {"-game", "damaged.win"});
    ASSERT_TRUE(runner.Started());
    EXPECT_EQ(runner.WaitFor(std::chrono::seconds(30)), 1);
    EXPECT_NE(runner.Out().find("Error attempting to load wad file with unexpected size " + std::to_string(damaged.size()) +
                                " szFORM " + std::to_string(damaged.size()) + "\n"),
              std::string::npos)
        << runner.Out();
}

// A game of one room whose creation code runs `code` (assembler text) and then ends the game with
// the exit code.
std::vector<uint8_t> OneRoomGame(mbtest::GameDataWriter& w, const std::string& code = "", int exitCode = 0) {
    const int entry = w.AddCode("gml_RoomCC_rm", mbtest::AssembleOrFail(
        code + "push.i " + std::to_string(exitCode) + "\nconv.i.v\ncall.i game_end 1\npopz.v\nexit.i\n", &w.Strings()));
    mbtest::RoomSpec room;
    room.name = "rm";
    room.creationCode = entry;
    mbtest::AddRoomChunk(w, {room});
    if (w.Gen8().roomOrder.empty()) w.Gen8().roomOrder = {0};
    return w.Build();
}

// Every way a damaged game file stops the start-up ends the same way: one line on standard error
// that names the file as it was given and says why, and the exit code 1.
TEST(RunnerExecutable, EveryDamagedGameIsNamedOnStandardErrorWithItsReason) {
    using Image = std::vector<uint8_t>;
    struct Case {
        const char* name;
        std::function<Image()> make;
        std::string reason;
    } cases[] = {
        {"cut short", [] {
             mbtest::GameDataWriter w;
             Image i = OneRoomGame(w);
             i.resize(i.size() / 2);
             return i;
         }, "the file is cut short: it holds "},
        {"longer than its header says", [] {
             mbtest::GameDataWriter w;
             Image i = OneRoomGame(w);
             i.resize(i.size() + 5);
             return i;
         }, "the file is longer than its header says: it holds "},
        {"a chunk runs past the end", [] {
             mbtest::GameDataWriter w;
             Image i = OneRoomGame(w);
             i.resize(i.size() - 3);
             mbtest::PutU32(i, 4, static_cast<uint32_t>(i.size() - 8));
             return i;
         }, "overruns the file"},
        {"a damaged header", [] {
             mbtest::GameDataWriter w;
             Image i = OneRoomGame(w);
             mbtest::PutU32(i, w.Layout().chunkPayload.at("GEN8") + 128, 1000);
             return i;
         }, "Chunk GEN8: the room order"},
        {"a damaged string table", [] {
             mbtest::GameDataWriter w;
             Image i = OneRoomGame(w);
             mbtest::PutU32(i, w.Layout().chunkPayload.at("STRG") + 4, 0xFFFFFFF0);
             return i;
         }, "Chunk STRG: string 0"},
        {"a damaged room chunk", [] {
             mbtest::GameDataWriter w;
             Image i = OneRoomGame(w);
             mbtest::PutU32(i, w.Layout().chunkPayload.at("ROOM"), 0x7FFFFFFF);
             return i;
         }, "Chunk ROOM: "},
        {"a built-in the runner does not have", [] {
             mbtest::GameDataWriter w;
             return OneRoomGame(w, "call.i no_such_builtin 0\npopz.v\n");
         }, "Unable to find function no_such_builtin"},
        {"code that cannot be proven safe", [] {
             mbtest::GameDataWriter w;
             return OneRoomGame(w, "popz.v\n");
         }, "Invalid code in gml_RoomCC_rm"},
        {"textures before their pages", [] {
             mbtest::GameDataWriter w;
             w.AddRawChunk("TXTR", {0, 0, 0, 0});
             return OneRoomGame(w);
         }, "TPAG must precede TXTR"},
        {"no room to start in", [] {
             mbtest::GameDataWriter w;
             return w.Build();
         }, "no room to start in"},
        {"a first room that is not there", [] {
             mbtest::GameDataWriter w;
             w.Gen8().roomOrder = {3};
             return OneRoomGame(w);
         }, "names no room"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mbtest::FileSandbox box;
        const Image game = c.make();
        mbtest::FileSandbox::Write(box.root + "/work/game.win", std::string(game.begin(), game.end()));
        RunnerProcess runner(box, {"-game", "game.win"});
        ASSERT_TRUE(runner.Started());
        EXPECT_EQ(runner.WaitFor(std::chrono::seconds(30)), 1) << runner.Err();
        const std::string err = runner.Err();
        const std::string said = "Cannot play \"game.win\": ";
        const size_t at = err.find(said);
        ASSERT_NE(at, std::string::npos) << err;
        const std::string line = err.substr(at, err.find('\n', at) - at);
        EXPECT_NE(line.find(c.reason), std::string::npos) << err;
        // The last line of standard error, said once, not once per layer that noticed.
        EXPECT_EQ(at + line.size() + 1, err.size()) << err;
        EXPECT_EQ(err.find(c.reason, err.find(c.reason) + 1), std::string::npos) << err;
    }
}

// A run-time error that nothing catches while the game starts ends the run with 1, and the run
// still gives back everything it took (a leak report would replace the exit code in the
// sanitizer build).
TEST(RunnerExecutable, AnUncaughtErrorAtStartUpEndsTheRunCleanly) {
    // A room that does not exist.
    const std::string fail = "push.i 99\nconv.i.v\ncall.i room_goto 1\npopz.v\nexit.i\n";
    for (const bool inCreateEvent : {false, true}) {
        SCOPED_TRACE(inCreateEvent ? "in a Create event" : "in room creation code");
        mbtest::FileSandbox box;
        mbtest::GameDataWriter w;
        const int code = w.AddCode(inCreateEvent ? "gml_Object_obj_Create_0" : "gml_RoomCC_rm",
                                   mbtest::AssembleOrFail(fail, &w.Strings()));
        mbtest::RoomSpec room;
        room.name = "rm";
        if (inCreateEvent) {
            mbtest::ObjectSpec o;
            o.name = "obj";
            o.events = {{.type = 0, .subtype = 0, .code = code}};
            mbtest::AddObjectChunk(w, {o});
            room.instances = {{.x = 1, .y = 2, .object = 0, .id = 100001}};
            w.Gen8().lastInstanceId = 100001;
        } else {
            room.creationCode = code;
        }
        mbtest::AddRoomChunk(w, {room});
        w.Gen8().roomOrder = {0};
        const std::vector<uint8_t> game = w.Build();
        mbtest::FileSandbox::Write(box.Game() + "data.win", std::string(game.begin(), game.end()));
        RunnerProcess runner(box, {"-game", box.Game() + "data.win"});
        ASSERT_TRUE(runner.Started());
        EXPECT_EQ(runner.WaitFor(std::chrono::seconds(60)), 1) << runner.Err();
        const std::string err = runner.Err();
        EXPECT_NE(err.find("requested 99"), std::string::npos) << err;
        EXPECT_EQ(err.find("LeakSanitizer"), std::string::npos) << err;
    }
}

// A relative path is taken from the folder the runner was started in (the sandbox's work folder).
TEST(RunnerExecutable, ARelativeGamePathIsFoundFromTheStartingFolder) {
    mbtest::FileSandbox box;
    mbtest::GameDataWriter w;
    const int code = w.AddCode("gml_RoomCC_end", mbtest::AssembleOrFail(
        "push.i 7\nconv.i.v\ncall.i game_end 1\npopz.v\nexit.i\n", &w.Strings()));
    mbtest::RoomSpec room;
    room.name = "rm";
    room.creationCode = code;
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    const std::vector<uint8_t> game = w.Build();
    mbtest::FileSandbox::Write(box.root + "/work/sub/game.win", std::string(game.begin(), game.end()));
    RunnerProcess runner(box, {"-game", "sub/game.win"});
    ASSERT_TRUE(runner.Started());
    EXPECT_EQ(runner.WaitFor(std::chrono::seconds(30)), 7) << runner.Err();
}

// The executable plays a game whose room has a particle system on a layer: the system is made
// from its asset when the room starts, and its burst is there for the room's creation code.
TEST(RunnerExecutable, ARoomLayerParticleSystemRunsInTheExecutable) {
    mbtest::FileSandbox box;
    mbtest::GameDataWriter w;
    mbtest::ParticleEmitterSpec burst{.name = "burst", .mode = 1, .number = 9};
    burst.lifeMin = burst.lifeMax = 50;
    mbtest::AddParticleEmitterChunk(w, {burst});
    mbtest::AddParticleSystemChunk(w, {{.name = "ps_burst", .emitters = {0}}});
    const int code = w.AddCode("gml_RoomCC_rm", mbtest::AssembleOrFail(
        "push.d 0\nconv.d.v\ncall.i part_particles_count 1\npush.s \"> particles {0}\"\nconv.s.v\n"
        "call.i show_debug_message 2\npopz.v\npush.i 0\nconv.i.v\ncall.i game_end 1\npopz.v\nexit.i\n",
        &w.Strings()));
    mbtest::RoomSpec room;
    room.name = "rm";
    room.creationCode = code;
    room.formatVersion = 2;
    mbtest::RoomLayerSpec layer{.name = "Effects", .id = 1, .type = 3, .depth = 0};
    layer.particles = {{.name = "burst", .asset = 0, .x = 50, .y = 50}};
    room.layers = {layer};
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    const std::vector<uint8_t> game = w.Build();
    mbtest::FileSandbox::Write(box.root + "/work/game.win", std::string(game.begin(), game.end()));
    RunnerProcess runner(box, {"-game", "game.win"});
    ASSERT_TRUE(runner.Started());
    EXPECT_EQ(runner.WaitFor(std::chrono::seconds(30)), 0) << runner.Err();
    EXPECT_NE(runner.Out().find("> particles 9"), std::string::npos) << runner.Out();
}

// A game that makes instances until memory runs out is ended with the allocation's error and
// exit code 1, and its teardown frees what it made without needing memory of its own: never a
// signal. The address space is limited in the runner's process (a sanitizer reserves more address
// space than any limit would leave the game, so there the test has nothing to run under).
TEST(RunnerExecutable, RunningOutOfMemoryEndsTheGameWithItsError) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit leaves a sanitizer no room for its shadow memory";
#endif
    mbtest::FileSandbox box;
    mbtest::GameDataWriter w;
    const int code = w.AddCode("gml_RoomCC_fill", mbtest::AssembleOrFail(
        "push.s \"> filling\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n"
        "top:\npush.i 0\nconv.i.v\npush.i 0\nconv.i.v\npush.i 0\nconv.i.v\npush.i 0\nconv.i.v\n"
        "call.i instance_create_depth 4\npopz.v\nb top\nexit.i\n", &w.Strings()));
    mbtest::AddObjectChunk(w, {mbtest::ObjectSpec{.name = "obj_many"}});
    mbtest::RoomSpec room;
    room.name = "rm_fill";
    room.creationCode = code;
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    const std::vector<uint8_t> game = w.Build();
    mbtest::FileSandbox::Write(box.Game() + "data.win", std::string(game.begin(), game.end()));
    RunnerProcess runner(box, {"-game", box.Game() + "data.win"}, 2L << 20);
    ASSERT_TRUE(runner.Started());
    EXPECT_EQ(runner.WaitFor(std::chrono::seconds(120)), 1) << "signal " << runner.Signalled() << "\n" << runner.Err();
    EXPECT_EQ(runner.Signalled(), 0);
    const std::string out = runner.Out(), err = runner.Err();
    EXPECT_NE(out.find("> filling"), std::string::npos) << out;
    // The game's own error report, which names where the game was.
    EXPECT_NE(err.find("Memory allocation failed: Attempting to allocate"), std::string::npos) << err;
    EXPECT_NE(err.find("gml_RoomCC_fill"), std::string::npos) << err;
}

// A game that is not where it was named but in the save area is played from there; the log names
// it as it was given, then says where it is read from.
TEST(RunnerExecutable, AGameFoundInTheSaveAreaIsLoggedUnderItsGivenName) {
    mbtest::FileSandbox box;
    mbtest::GameDataWriter w;
    const std::vector<uint8_t> game = OneRoomGame(w, "", 7);
    // The save area before any game is loaded is the runner's own.
    const std::string saved = box.root + "/data/Morrowbox/elsewhere.win";
    mbtest::FileSandbox::Write(saved, std::string(game.begin(), game.end()));
    const std::string given = box.root + "/work/elsewhere.win";
    RunnerProcess runner(box, {"-game", given});
    ASSERT_TRUE(runner.Started());
    EXPECT_EQ(runner.WaitFor(std::chrono::seconds(30)), 7) << runner.Out() << runner.Err();
    const std::string out = runner.Out();
    EXPECT_NE(out.find("Game file: " + given + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Reading File " + saved + "\n"), std::string::npos) << out;
}


// A sequence on a room layer plays in the real runner: it places an instance and moves it, the
// instances hear its broadcast message, and its moment ends the game.
TEST(RunnerExecutable, ARoomSequenceMovesItsInstanceAndRaisesItsEvents) {
    using mbtest::F;
    using mbtest::T;
    using mbtest::W;
    mbtest::ScriptGame game;
    game.extraChunks = [](mbtest::GameDataWriter& w) {
        const std::string moment = "push.v self $headPosition$\npush.s \"> moment at {0}\"\nconv.s.v\n"
                                   "call.i show_debug_message 2\npopz.v\npush.i 3\nconv.i.v\ncall.i game_end 1\npopz.v\nexit.i\n";
        w.AddScript("qel_Script_moment", w.AddCode("qel_Script_moment", mbtest::AssembleOrFail(moment, &w.Strings())));
        mbtest::SequenceSpec s{.name = "seq_play", .playbackSpeed = 1, .playbackSpeedType = 1, .length = 10};
        s.messages = {{.frame = 3, .channels = {{W(0), W(1), T("hello")}}}};
        s.moments = {{.frame = 5, .channels = {{W(0), W(1), T("qel_Script_moment")}}}};
        mbtest::SeqTrackSpec position{.typeName = "KDRealTrack", .name = "position", .subType = 14, .interpolation = 1};
        position.keys = {{.frame = 0, .channels = {{W(0), F(0), W(0), W(-1)}, {W(1), F(0), W(0), W(-1)}}},
                         {.frame = 10, .channels = {{W(0), F(100), W(0), W(-1)}, {W(1), F(50), W(0), W(-1)}}}};
        mbtest::SeqTrackSpec mover{.typeName = "KDInstanceTrack", .name = "mover"};
        mover.keys = {{.frame = 0, .length = 10, .channels = {{W(0), W(0)}}}};
        mover.children = {position};
        s.tracks = {mover};
        mbtest::AddSequenceChunk(w, {s});
    };
    mbtest::RoomLayerSpec assets{.name = "Assets", .id = 2, .type = 3, .depth = 100};
    assets.sequences = {{.name = "played", .sprite = 0, .x = 10, .y = 20}};
    game.roomLayers = {assets};
    game.On(7, 76)
        .Raw("push.v builtin $event_data$\npop.v.v self $ed$")
        .Call("m", "ds_map_find_value", {mbtest::V("ed"), mbtest::S("message")})
        .ShowAll({mbtest::V("m"), mbtest::V("x"), mbtest::V("y")});
    mbtest::FileSandbox box;
    const std::vector<uint8_t> bytes = game.Build();
    mbtest::FileSandbox::Write(box.root + "/work/game.win", std::string(bytes.begin(), bytes.end()));
    RunnerProcess runner(box, {"-game", "game.win", "-noaudio"});
    ASSERT_TRUE(runner.Started());
    EXPECT_EQ(runner.WaitFor(std::chrono::seconds(60)), 3) << runner.Err();
    const std::string out = runner.Out() + runner.Err();
    EXPECT_NE(out.find("> hello 50 40"), std::string::npos) << out;
    EXPECT_NE(out.find("> hello 0 0"), std::string::npos) << out;
    EXPECT_NE(out.find("> moment at 6"), std::string::npos) << out;
}

#endif  // MB_RUNNER_EXE

}  // namespace
