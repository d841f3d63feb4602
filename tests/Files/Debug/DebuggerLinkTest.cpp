// The debugger link as the editor's debugger meets it: a debugger written apart from the runner
// (debugger_client.py, Python's standard library only) starts the real executable on a game,
// connects to its debug server and drives it, then tries packets that no debugger sends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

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

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Patch32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// The debug-information file: the step event's line table (pairs of bytecode offset and source
// position) and its source text, the other code entries without either.
std::vector<uint8_t> DebugInfoFile(int32_t codeCount, int32_t stepCode, const std::vector<uint32_t>& lineStarts,
                                   const std::string& source, const std::vector<uint32_t>& sourcePositions) {
    std::vector<uint8_t> f = {'F', 'O', 'R', 'M', 0, 0, 0, 0};
    // DBGI: code index -> debug entry, then the entries' offsets.
    f.insert(f.end(), {'D', 'B', 'G', 'I'});
    const size_t dbgiLength = f.size();
    Put32(f, 0);
    const size_t dbgiStart = f.size();
    Put32(f, static_cast<uint32_t>(codeCount));
    for (int32_t i = 0; i < codeCount; ++i) Put32(f, i == stepCode ? 0u : 0xFFFFFFFFu);
    Put32(f, 1);
    const size_t entryOffsetAt = f.size();
    Put32(f, 0);
    Patch32(f, dbgiLength, static_cast<uint32_t>(f.size() - dbgiStart));
    // SCPT: code index -> the offset of a word holding the source text's offset.
    f.insert(f.end(), {'S', 'C', 'P', 'T'});
    const size_t scptLength = f.size();
    Put32(f, 0);
    const size_t scptStart = f.size();
    Put32(f, static_cast<uint32_t>(codeCount));
    const size_t sourceWordAt = f.size() + 4 * static_cast<size_t>(codeCount);
    for (int32_t i = 0; i < codeCount; ++i) Put32(f, i == stepCode ? static_cast<uint32_t>(sourceWordAt) : 0u);
    const size_t sourceWord = f.size();
    Put32(f, 0);
    // The line table and the text ride in the chunk too.
    Patch32(f, entryOffsetAt, static_cast<uint32_t>(f.size()));
    Put32(f, static_cast<uint32_t>(2 * lineStarts.size()));
    for (size_t i = 0; i < lineStarts.size(); ++i) {
        Put32(f, lineStarts[i]);
        Put32(f, sourcePositions[i]);
    }
    Patch32(f, sourceWord, static_cast<uint32_t>(f.size()));
    f.insert(f.end(), source.begin(), source.end());
    f.push_back(0);
    while (f.size() % 4 != 0) f.push_back(0);
    Patch32(f, scptLength, static_cast<uint32_t>(f.size() - scptStart));
    Patch32(f, 4, static_cast<uint32_t>(f.size() - 8));
    return f;
}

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
    g.debugInfo = DebugInfoFile(2, stepCode, {0, g.line2, g.line3}, source, {0, 21, 50});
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
