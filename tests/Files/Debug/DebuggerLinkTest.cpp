// The debugger link as the editor's debugger meets it: a debugger written apart from the runner
// (debugger_client.py, Python's standard library only) starts the real executable on a game,
// connects to its debug server and drives it, then tries packets that no debugger sends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DebugInfoFile.h"
#include "support/Assembler.h"
#include "support/FileSandbox.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"

namespace {

#ifdef MB_RUNNER_PATH

struct DebugGame {
    std::vector<uint8_t> image;
    std::vector<uint8_t> debugInfo;  // the ".xqdebug" file
    uint32_t line2 = 0, line3 = 0;   // offsets of the step event's second and third lines
};

// One instance whose Step event adds one to global.counter (line 1), shows "> tick" (line 2)
// and ends the game once the counter reaches `ticks` (line 3).
DebugGame CountingGame(int ticks) {
    DebugGame g;
    mbtest::GameDataWriter w;
    w.Gen8().debuggerDisabled = 0;
    const std::string step =
        "push.v global $counter$\npush.i 1\nadd.i.v\npop.v.v global $counter$\n"
        "line2: push.s \"> tick\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n"
        "line3: push.v global $counter$\npush.i " + std::to_string(ticks) + "\nset.i.v ge\nbf done\n"
        "call.i game_end 0\npopz.v\n"
        "done: exit.i\n";
    const mbtest::AsmProgram stepProgram = mbtest::AssembleOrFail(step, &w.Strings());
    g.line2 = stepProgram.labels.at("line2");
    g.line3 = stepProgram.labels.at("line3");
    const int stepCode = w.AddCode("gml_Object_obj_Step_0", stepProgram);
    const int createCode = w.AddCode("gml_Object_obj_Create_0", mbtest::AssembleOrFail(
        "push.i 0\nconv.i.v\npop.v.v global $counter$\nexit.i\n", &w.Strings()));
    mbtest::ObjectSpec o;
    o.name = "obj";
    o.events = {{.type = 0, .subtype = 0, .code = createCode}, {.type = 3, .subtype = 0, .code = stepCode}};
    mbtest::AddObjectChunk(w, {o});
    mbtest::RoomSpec room;
    room.name = "rm";
    room.speed = 60;
    room.instances = {{.x = 1, .y = 2, .object = 0, .id = 100001}};
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    w.Gen8().lastInstanceId = 100001;
    // Ports of the tests that run beside this one are left to them: the server moves on.
    w.Gen8().debuggerPort = 20000 + static_cast<uint32_t>(getpid() % 20000);
    g.image = w.Build();
    const std::string source = "global.counter += 1;\nshow_debug_message(\"> tick\");\nif (global.counter >= N) game_end();\n";
    g.debugInfo = mbtest::BuildDebugInfoFile(2, {{stepCode, {{0, g.line2, g.line3}, {0, 21, 51}, source}}});
    return g;
}

// Runs the debugger client on the game; its lines, and whether it said every check passed.
struct ClientRun {
    std::string output;
    bool passed = false;
};
ClientRun RunClient(const std::vector<std::string>& arguments) {
    std::string command = "timeout 300 python3 '" MB_DEBUG_TEST_DIR "/debugger_client.py'";
    for (const std::string& a : arguments) command += " '" + a + "'";
    command += " 2>&1";
    ClientRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) run.output += line;
    run.passed = ::pclose(pipe) == 0 && run.output.find("DONE 0") != std::string::npos;
    return run;
}

std::string PlaceGame(const mbtest::FileSandbox& box, const DebugGame& g) {
    const std::string path = box.Game() + "data.win";
    mbtest::FileSandbox::Write(path, std::string(g.image.begin(), g.image.end()));
    mbtest::FileSandbox::Write(box.Game() + "data.xqdebug", std::string(g.debugInfo.begin(), g.debugInfo.end()));
    return path;
}

// The watch the client sends: the global named by its one variable group, read at offset 0.
std::string WatchCodeHex() {
    const mbtest::AsmProgram watch = mbtest::AssembleOrFail("push.v global #0\n");
    std::string hex;
    char two[3];
    for (uint8_t b : watch.bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

bool HavePython() { return access("/usr/bin/python3", X_OK) == 0; }

TEST(DebuggerLink, ADebuggerStopsTheGameAtABreakpointStepsReadsItsStateAndLetsItGoOn) {
    if (!HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    mbtest::FileSandbox box;
    const DebugGame g = CountingGame(25);
    const std::string game = PlaceGame(box, g);
    const ClientRun run = RunClient({"session", MB_RUNNER_PATH, game, std::to_string(g.line2), std::to_string(g.line3),
                                     WatchCodeHex()});
    EXPECT_TRUE(run.passed) << run.output << "\n--- runner ---\n" << mbtest::FileSandbox::Read(box.Game() + "runner.out");
}

TEST(DebuggerLink, SplitAndMergedRequestsAreAnsweredAndDamagedOnesCloseTheConnection) {
    if (!HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    mbtest::FileSandbox box;
    const std::string game = PlaceGame(box, CountingGame(1000000000));
    const ClientRun run = RunClient({"hostile", MB_RUNNER_PATH, game});
    EXPECT_TRUE(run.passed) << run.output << "\n--- runner ---\n" << mbtest::FileSandbox::Read(box.Game() + "runner.out");
}

#endif  // MB_RUNNER_PATH

}  // namespace
