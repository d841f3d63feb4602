// The runner as a user meets it: the real executable started with a command line, its standard
// error and its exit code, and the signals that end it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <sstream>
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
#include "support/GraphicsFixture.h"
#include "support/LoadProof.h"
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
            kill(m_pid, SIGCONT);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool Started() const { return m_pid > 0; }

    // Waits at most `limit` for the process to end; its exit code, or -1 when it did not end
    // (or ended by a signal, which Signalled() then names). The limit is for liveness only: what
    // the runner did after a request is measured by CpuSince.
    int WaitFor(std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        int status = 0;
        rusage usage{};
        while (Clock::now() < until) {
            if (wait4(m_pid, &status, WNOHANG, &usage) == m_pid) {
                m_exited = true;
                m_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
                m_cpuAtExit = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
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
    // Stops the process where it stands (SIGSTOP) and waits until it has; Resume goes on.
    bool Stop() const {
        kill(m_pid, SIGSTOP);
        for (int i = 0; i < 60000; ++i) {
            if (State() == 'T') return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    void Resume() const { kill(m_pid, SIGCONT); }
    // The address space the running process holds (VmSize), in KiB; 0 when it cannot be read.
    long AddressSpaceKiB() const {
        const std::string status = mbtest::FileSandbox::Read("/proc/" + std::to_string(m_pid) + "/status");
        const size_t at = status.find("VmSize:");
        return at == std::string::npos ? 0 : std::strtol(status.c_str() + at + 7, nullptr, 10);
    }
    int Signalled() const { return m_signal; }
    std::string Out() const { return mbtest::FileSandbox::Read(m_out); }
    std::string Err() const { return mbtest::FileSandbox::Read(m_err); }
    // Processor time (user and system, all threads) the process has taken so far; -1 when it
    // cannot be read.
    double Cpu() const {
        const std::vector<std::string> f = StatFields();
        if (f.size() < 13) return -1;
        return static_cast<double>(std::stoll(f[11]) + std::stoll(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    // Processor time the process took from `then` (a Cpu() reading) until it ended: unlike the
    // time on the clock, a loaded machine does not stretch it.
    double CpuSince(double then) const { return m_exited && then >= 0 ? m_cpuAtExit - then : 1e9; }

private:
    static double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }
    // The fields of /proc/PID/stat after the command name: state first.
    std::vector<std::string> StatFields() const {
        const std::string stat = mbtest::FileSandbox::Read("/proc/" + std::to_string(m_pid) + "/stat");
        const size_t close = stat.rfind(')');
        std::vector<std::string> fields;
        if (close == std::string::npos) return fields;
        std::istringstream in(stat.substr(close + 1));
        for (std::string f; in >> f;) fields.push_back(f);
        return fields;
    }
    char State() const {
        const std::vector<std::string> f = StatFields();
        return f.empty() ? '?' : f[0][0];
    }

    std::string m_out, m_err;
    pid_t m_pid = -1;
    bool m_exited = false;
    int m_signal = 0;
    double m_cpuAtExit = 0;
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

// A game whose object's create event makes a GIF writer and a surface, says so, and then adds the
// surface to the GIF for ever, each call quantising a 256 x 256 frame.
std::vector<uint8_t> GifLoopingGame() {
    using mbtest::N;
    using mbtest::V;
    mbtest::ScriptGame game;
    mbtest::Script& s = game.Create();
    s.Call("g", "gif_open", {N(256), N(256)}).Call("s", "surface_create", {N(256), N(256)}).Say("looping");
    s.Raw("top:");
    s.Call("", "gif_add_surface", {V("g"), V("s"), N(0), N(0), N(0), N(3)});
    s.Raw("b top");
    return game.Build();
}

// Processor time that a runner may spend on acting on a request to end (finishing the step it
// is in, the teardown): seconds of it would be a runner that went on. A sanitizer build spends
// seconds of its own at exit (the leak check).
#if defined(__SANITIZE_ADDRESS__)
constexpr double kPromptCpuSeconds = 20;
#else
constexpr double kPromptCpuSeconds = 2;
#endif
using mbtest::kLiveness;

// Ctrl+C or a service manager's SIGTERM ends even a game stuck in its own code, promptly, and
// the exit code says which signal it was. Promptly is measured in the work the runner does after
// the request, which load does not stretch: a loop that each turn calls a slow built-in once took
// thousands of those calls (16 seconds) to see it.
TEST(RunnerExecutable, SignalsEndAGameThatLoopsForEver) {
    struct Case {
        const char* name;
        std::vector<uint8_t> game;
        int signal;
        int exitCode;
        bool drawsSurfaces;
    } cases[] = {
        {"SIGTERM in a bare loop", LoopingGame("top:\nb top\n"), SIGTERM, 143, false},
        {"SIGINT in a conditional loop", LoopingGame("top:\npush.b true\nbt top\n"), SIGINT, 130, false},
        {"SIGTERM in a loop of slow built-in calls", GifLoopingGame(), SIGTERM, 143, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.drawsSurfaces && !mbtest::GLAvailable()) continue;  // no surface to add without a device
        mbtest::FileSandbox box;
        mbtest::FileSandbox::Write(box.Game() + "data.win", std::string(c.game.begin(), c.game.end()));
        RunnerProcess runner(box, {"-game", box.Game() + "data.win"});
        ASSERT_TRUE(runner.Started());
        ASSERT_TRUE(runner.WaitForOutput("> looping", kLiveness)) << runner.Out() << runner.Err();
        const double cpu = runner.Cpu();
        runner.Signal(c.signal);
        EXPECT_EQ(runner.WaitFor(kLiveness), c.exitCode) << runner.Err();
        EXPECT_LT(runner.CpuSince(cpu), kPromptCpuSeconds);
    }
}

// A request to end that comes while the runner starts (the window, the device and its shaders, the
// splash, the load) ends it as promptly, each signal with its own exit code. Each case stops the
// runner right after a line of the start-up log appears and sends the signal then: a runner that
// had not yet told that it starts the room ("Run_Start", after which the start-up checks no more)
// never runs the game's code, and the work it does after the request is small.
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
        ASSERT_TRUE(RunnerProcess::WaitForText(log, c.line, kLiveness)) << runner.Out() << runner.Err();
        ASSERT_TRUE(runner.Stop());
        const bool beforeTheRoom = mbtest::FileSandbox::Read(log).find("Run_Start\n") == std::string::npos;
        const double cpu = runner.Cpu();
        runner.Signal(c.signal);
        runner.Resume();
        EXPECT_EQ(runner.WaitFor(kLiveness), c.exitCode) << runner.Err();
        EXPECT_LT(runner.CpuSince(cpu), kPromptCpuSeconds) << mbtest::FileSandbox::Read(log);
        if (beforeTheRoom) { EXPECT_EQ(runner.Out().find("> looping"), std::string::npos) << runner.Out(); }
    }
}

// A crash under -headless or -minidump prints the signal it ended on and ends with the exit code
// 1: an abort (a failed check of a library, an exception nothing caught) as well as a fault.
TEST(RunnerExecutable, ACrashPrintsItsSignalAndEndsWithCodeOne) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "in a sanitizer build the sanitizer's own report takes crashes";
#endif
    struct Case {
        const char* option;
        int signal;
    } cases[] = {{"-headless", SIGABRT}, {"-minidump", SIGABRT}, {"-minidump", SIGSEGV}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + strsignal(c.signal));
        mbtest::FileSandbox box;
        const std::vector<uint8_t> game = LoopingGame("top:\nb top\n");
        mbtest::FileSandbox::Write(box.Game() + "data.win", std::string(game.begin(), game.end()));
        RunnerProcess runner(box, {"-game", box.Game() + "data.win", c.option});
        ASSERT_TRUE(runner.Started());
        ASSERT_TRUE(runner.WaitForOutput("> looping", kLiveness)) << runner.Out() << runner.Err();
        runner.Signal(c.signal);
        EXPECT_EQ(runner.WaitFor(kLiveness), 1) << "signal " << runner.Signalled();
        EXPECT_NE(runner.Out().find("Exception happened code=" + std::to_string(c.signal) + "\n"), std::string::npos)
            << runner.Out();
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
        EXPECT_EQ(runner.WaitFor(kLiveness), 1);
        // The last line, and said once, not once per layer that noticed.
        const std::string err = runner.Err();
        ASSERT_GE(err.size(), c.said.size() + 1) << err;
        EXPECT_EQ(err.substr(err.size() - c.said.size() - 1), c.said + "\n") << err;
        EXPECT_EQ(err.find(c.said), err.size() - c.said.size() - 1) << err;
    }
    // The log keeps the loader's own words for a file of the wrong size.
    RunnerProcess runner(box, {"-game", "damaged.win"});
    ASSERT_TRUE(runner.Started());
    EXPECT_EQ(runner.WaitFor(kLiveness), 1);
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
        EXPECT_EQ(runner.WaitFor(kLiveness), 1) << runner.Err();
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
        EXPECT_EQ(runner.WaitFor(kLiveness), 1) << runner.Err();
        const std::string err = runner.Err();
        EXPECT_NE(err.find("requested 99"), std::string::npos) << err;
        EXPECT_EQ(err.find("LeakSanitizer"), std::string::npos) << err;
    }
}

// "-debug" and "-audiodebug" open the debug overlay before the game's first code runs; without
// them it stays shut. The game ends with 6 when the overlay is open and 5 when it is not.
TEST(RunnerExecutable, TheDebugOptionsOpenTheOverlayFromTheStart) {
    const std::string probe =
        "call.i is_debug_overlay_open 0\npush.i 5\nconv.i.v\nadd.v.v\ncall.i game_end 1\npopz.v\nexit.i\n";
    const struct {
        const char* name;
        std::vector<std::string> options;
        int exitCode;
    } cases[] = {
        {"no option", {}, 5},
        {"-debug", {"-debug"}, 6},
        {"-audiodebug", {"-audiodebug"}, 6},
        {"both", {"-debug", "-audiodebug"}, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mbtest::FileSandbox box;
        mbtest::GameDataWriter w;
        mbtest::RoomSpec room;
        room.name = "rm";
        room.creationCode = w.AddCode("gml_RoomCC_rm", mbtest::AssembleOrFail(probe, &w.Strings()));
        mbtest::AddRoomChunk(w, {room});
        w.Gen8().roomOrder = {0};
        const std::vector<uint8_t> game = w.Build();
        mbtest::FileSandbox::Write(box.Game() + "data.win", std::string(game.begin(), game.end()));
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"-game", box.Game() + "data.win"});
        RunnerProcess runner(box, arguments);
        ASSERT_TRUE(runner.Started());
        EXPECT_EQ(runner.WaitFor(kLiveness), c.exitCode) << runner.Err();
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
    EXPECT_EQ(runner.WaitFor(kLiveness), 7) << runner.Err();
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
    EXPECT_EQ(runner.WaitFor(kLiveness), 0) << runner.Err();
    EXPECT_NE(runner.Out().find("> particles 9"), std::string::npos) << runner.Out();
}

// The address space a runner holds on this machine once its window, graphics device and threads
// are up (drivers and thread stacks take very different amounts on different machines), read
// from a run of a game that waits in its first room.
long RunnerAddressSpaceKiB(const mbtest::FileSandbox& box) {
    const std::vector<uint8_t> game = LoopingGame("top:\nb top\n");
    mbtest::FileSandbox::Write(box.Game() + "idle.win", std::string(game.begin(), game.end()));
    RunnerProcess idle(box, {"-game", box.Game() + "idle.win"});
    if (!idle.Started() || !idle.WaitForOutput("> looping", std::chrono::seconds(60))) return 0;
    const long kib = idle.AddressSpaceKiB();
    idle.Signal(SIGKILL);
    idle.WaitFor(std::chrono::seconds(30));
    return kib;
}

// A game that makes instances until memory runs out is ended with the allocation's error and
// exit code 1, and its teardown frees what it made without needing memory of its own: never a
// signal. The address space is limited in the runner's process (a sanitizer reserves more address
// space than any limit would leave the game, so there the test has nothing to run under).
// The limit leaves the game a fixed room above what the runner itself holds, so that it runs
// out at the same point on every machine.
TEST(RunnerExecutable, RunningOutOfMemoryEndsTheGameWithItsError) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit leaves a sanitizer no room for its shadow memory";
#endif
    mbtest::FileSandbox box;
    const long baseKiB = RunnerAddressSpaceKiB(box);
    ASSERT_GT(baseKiB, 0) << "the runner's address space could not be read";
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
    RunnerProcess runner(box, {"-game", box.Game() + "data.win"}, baseKiB + (768L << 10));
    ASSERT_TRUE(runner.Started());
    EXPECT_EQ(runner.WaitFor(kLiveness), 1) << "signal " << runner.Signalled() << "\n" << runner.Err();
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
    EXPECT_EQ(runner.WaitFor(kLiveness), 7) << runner.Out() << runner.Err();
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
    EXPECT_EQ(runner.WaitFor(kLiveness), 3) << runner.Err();
    const std::string out = runner.Out() + runner.Err();
    EXPECT_NE(out.find("> hello 50 40"), std::string::npos) << out;
    EXPECT_NE(out.find("> hello 0 0"), std::string::npos) << out;
    EXPECT_NE(out.find("> moment at 6"), std::string::npos) << out;
}

#endif  // MB_RUNNER_EXE

}  // namespace

