// The frame profiler: its call tree, totals, debugger block and report, on a clock the test
// moves, and the tree a small game's frames build.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Debug/Profiler/Profiler.h"
#include "Files/Debug/Run/Debug_Link.h"
#include "Files/Networking/Networking_Protocol.h"
#include "support/FileSandbox.h"
#include <filesystem>
#include "Platform/Timing.h"
#include "support/AsmGame.h"
#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/ScriptGame.h"

namespace {

struct Block {
    int32_t frames = 0;
    float frameMs = 0, stepMs = 0, frameToFrameMs = 0;
    struct Node {
        uint32_t id, calls, time;
        int32_t firstChild, nextSibling;
    };
    std::vector<Node> nodes;
    size_t size = 0;
};

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
           static_cast<uint32_t>(b[at + 3]) << 24;
}
float F32(const std::vector<uint8_t>& b, size_t at) {
    const uint32_t bits = U32(b, at);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Reads the block as a debugger would; fails the test when its length does not add up.
Block Decode(const std::vector<uint8_t>& b) {
    Block out;
    out.size = b.size();
    out.frames = static_cast<int32_t>(U32(b, 0));
    if (out.frames == 0) return out;
    out.frameMs = F32(b, 4);
    out.stepMs = F32(b, 8);
    out.frameToFrameMs = F32(b, 12);
    const uint32_t count = U32(b, 16);
    size_t at = 20;
    if (count >= 2) {
        for (uint32_t i = 0; i < count; ++i, at += 20)
            out.nodes.push_back({U32(b, at), U32(b, at + 4), U32(b, at + 8), static_cast<int32_t>(U32(b, at + 12)),
                                 static_cast<int32_t>(U32(b, at + 16))});
    }
    EXPECT_EQ(b.size(), at + 4) << "the reserved word ends the block";
    EXPECT_EQ(U32(b, at), 0u);
    return out;
}

// Every node of the tree by its path of ids from the root ("a/b/c") with its calls.
void Paths(const Block& block, int32_t node, const std::string& prefix, std::map<std::string, uint32_t>& out,
           const std::function<std::string(uint32_t)>& name) {
    for (int32_t c = block.nodes[static_cast<size_t>(node)].firstChild; c >= 0;
         c = block.nodes[static_cast<size_t>(c)].nextSibling) {
        const std::string path = prefix + (prefix.empty() ? "" : "/") + name(block.nodes[static_cast<size_t>(c)].id);
        out[path] += block.nodes[static_cast<size_t>(c)].calls;
        Paths(block, c, path, out, name);
    }
}

class ProfilerClock : public ::testing::Test {
protected:
    void SetUp() override {
        Timing_SetClock(&clock);
        clock.Set(1000);
    }
    void TearDown() override {
        Profiler::Shutdown();
        Timing_SetClock(nullptr);
    }
    // A frame of one scope of the built-in under the section, each taking the given time.
    void Frame(int32_t section, int32_t builtin, int64_t micros) {
        Profiler::StartFrame();
        Profiler::Begin(PROFILE_SECTION, section);
        Profiler::Begin(PROFILE_BUILTIN, builtin);
        clock.Advance(micros);
        Profiler::End();
        Profiler::End();
        Profiler::EndFrame();
    }
    TimingManualClock clock;
};

TEST_F(ProfilerClock, SerialisesTheTreeItMeasuredAndStartsAfresh) {
    Profiler::Init(nullptr, 0);
    Profiler::SetEnabled(true);
    Frame(PROFILE_HandleStep, 7, 100);
    clock.Advance(900);  // between frames: frame-to-frame time, no frame time
    Frame(PROFILE_HandleStep, 7, 50);
    Frame(PROFILE_HandleAlarm, 7, 10);

    std::vector<uint8_t> bytes;
    Profiler::Serialise(bytes);
    const Block b = Decode(bytes);
    EXPECT_EQ(b.frames, 3);
    EXPECT_FLOAT_EQ(b.frameMs, 0.16f);
    EXPECT_FLOAT_EQ(b.frameToFrameMs, (1000.0f + 50.0f) / 1000.0f);
    // root, HandleStep, its built-in, HandleAlarm, its built-in: the same built-in under two
    // parents is two nodes.
    ASSERT_EQ(b.nodes.size(), 5u);
    EXPECT_EQ(b.nodes[0].id, 0u);
    EXPECT_EQ(b.nodes[1].id, 600000u + PROFILE_HandleStep);
    EXPECT_EQ(b.nodes[1].calls, 2u);
    EXPECT_EQ(b.nodes[1].time, 150u);
    EXPECT_EQ(b.nodes[2].id, 7u);
    EXPECT_EQ(b.nodes[1].firstChild, 2);
    EXPECT_EQ(b.nodes[1].nextSibling, 3);
    EXPECT_EQ(b.nodes[3].id, 600000u + PROFILE_HandleAlarm);
    EXPECT_EQ(b.nodes[4].time, 10u);

    // The update reset the profile: the next one carries only what followed it.
    bytes.clear();
    Profiler::Serialise(bytes);
    EXPECT_EQ(Decode(bytes).frames, 0);
    EXPECT_EQ(bytes.size(), 4u);
}

TEST_F(ProfilerClock, BlockEdgeCases) {
    Profiler::Init(nullptr, 0);
    Profiler::SetEnabled(true);
    // A measured frame with no scopes: only the root, and no node records.
    Profiler::StartFrame();
    clock.Advance(20);
    Profiler::EndFrame();
    // An update answered inside a frame (a breakpoint) sends only the zero and keeps the data.
    Profiler::StartFrame();
    std::vector<uint8_t> bytes;
    Profiler::Serialise(bytes);
    EXPECT_EQ(bytes, std::vector<uint8_t>(4, 0));
    Profiler::EndFrame();
    bytes.clear();
    Profiler::Serialise(bytes);
    const Block b = Decode(bytes);
    EXPECT_EQ(b.frames, 2);
    EXPECT_EQ(bytes.size(), 24u) << "frames, three times, node count 1, reserved word";
    EXPECT_EQ(U32(bytes, 16), 1u);
}

TEST_F(ProfilerClock, SwitchingOffStopsAtOnceAndPausedFramesAreNotMeasured) {
    Profiler::Init(nullptr, 0);
    Profiler::SetEnabled(true);
    Profiler::StartFrame();
    ASSERT_TRUE(g_ProfilerActive);
    Profiler::Begin(PROFILE_SECTION, PROFILE_DoAStep);
    EXPECT_FALSE(Profiler::SetEnabled(false));
    EXPECT_FALSE(g_ProfilerActive);
    Profiler::EndFrame();
    EXPECT_EQ(Profiler::FrameCount(), 0);
    Profiler::SetEnabled(true);
    // The scope left open is dropped by the next frame; a close with nothing open is harmless.
    Frame(PROFILE_HandleStep, 1, 5);
    Profiler::End();
    EXPECT_EQ(Profiler::FrameCount(), 1);
    EXPECT_EQ(Profiler::Nodes()[0].firstChild >= 0 ? Profiler::Nodes()[static_cast<size_t>(Profiler::Nodes()[0].firstChild)].key
                                                     : 0u,
              static_cast<uint32_t>(PROFILE_SECTION) << 28 | PROFILE_DoAStep);

    Profiler::SetPaused(true);
    Frame(PROFILE_HandleStep, 1, 5);
    EXPECT_FALSE(g_ProfilerActive);
    EXPECT_EQ(Profiler::FrameCount(), 1);
}

TEST_F(ProfilerClock, OverheadIsLeftOutOfScopesAndFrames) {
    Profiler::Init(nullptr, 0);
    Profiler::SetEnabled(true);
    // Every clock reading moves the clock by 3 us: Begin's own two readings are overhead.
    Profiler::StartFrame();
    clock.SetStep(3);
    Profiler::Begin(PROFILE_SECTION, PROFILE_HandleStep);
    clock.Advance(100);
    Profiler::End();
    clock.SetStep(0);
    Profiler::EndFrame();
    EXPECT_EQ(Profiler::Nodes()[1].time, 103u) << "the reading inside Begin and End's own reading";
    EXPECT_EQ(Profiler::TotalFrameTime(), 106u);
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(ProfilerClock, ReportMergesRowsAndDumpsOnItsInterval) {
    mbtest::FileSandbox dir;
    const std::string path = dir.Temp() + "profile.txt";
    ProfilerNames names;
    names.gamePath = "/games/data.win";
    names.builtinCount = [] { return 10; };
    names.builtinName = [](int32_t i) -> const char* { return i == 7 ? "abs" : nullptr; };
    Profiler::Init(path.c_str(), 5, names);
    Frame(PROFILE_HandleStep, 7, 100);
    Frame(PROFILE_HandleAlarm, 7, 300);
    Frame(PROFILE_HandleAlarm, 9, 2);
    EXPECT_FALSE(FileExists(path)) << "not before the interval has passed";
    clock.Advance(5000001);
    Frame(PROFILE_HandleAlarm, 9, 2);
    ASSERT_TRUE(FileExists(path));
    const std::string report = ReadFile(path);
    std::istringstream lines(report);
    std::vector<std::string> l;
    for (std::string line; std::getline(lines, line);) l.push_back(line);
    ASSERT_GE(l.size(), 12u) << report;
    EXPECT_EQ(l[0], "/games/data.win (Linux)");
    EXPECT_EQ(l[1], "");
    EXPECT_EQ(l[2], "Frame Count:                   4");
    EXPECT_EQ(l[7], "CALL                                               MS/FRAME     MS/CALL      CALLS/FRAME");
    // abs under two sections is one row; the largest time comes first; an unknown built-in is "<?>".
    EXPECT_EQ(l[8], "abs                                                0.100        0.200        0.500") << report;
    EXPECT_EQ(l[9], "[HandleAlarm]                                      0.076        0.101        0.750");
    EXPECT_EQ(l[10], "[HandleStep]                                       0.025        0.100        0.250");
    EXPECT_EQ(l[11], "<?>                                                0.001        0.002        0.500");
}

TEST_F(ProfilerClock, AnIntervalBeyondThirtyTwoBitsOfMicrosecondsStillWaits) {
    mbtest::FileSandbox dir;
    const std::string path = dir.Temp() + "profile.txt";
    Profiler::Init(path.c_str(), 3000, {});
    Frame(PROFILE_HandleStep, 1, 1);
    clock.Advance(60 * 1000000);
    Frame(PROFILE_HandleStep, 1, 1);
    EXPECT_FALSE(FileExists(path));
    clock.Advance(int64_t{3000} * 1000000);
    Frame(PROFILE_HandleStep, 1, 1);
    EXPECT_TRUE(FileExists(path));
}

// A game whose step event calls a script that calls abs twice (a maths built-in the interpreter
// would otherwise answer without a call) and writes a line: the tree holds each call under the
// scopes that enclosed it.
TEST(ProfilerGame, TheTreeFollowsTheCallsTheGameMakes) {
    mbtest::ScriptGame game;
    game.extraChunks = [](mbtest::GameDataWriter& w) {
        // Profiling belongs to games built for debugging.
        w.Gen8().debuggerDisabled = 0;
        const std::string work = "push.d -2\nconv.d.v\ncall.i abs 1\npopz.v\npush.d 3\nconv.d.v\ncall.i abs 1\n"
                                 "ret.v\n";
        w.AddScript("qel_Script_work", w.AddCode("qel_Script_work", mbtest::AssembleOrFail(work, &w.Strings())));
    };
    game.Step().Raw("call.i qel_Script_work 0\npopz.v").Say("step");
    std::map<std::string, uint32_t> paths;
    mbtest::FileSandbox dir;
    const std::string dump = dir.Temp() + "prof.txt";
    const mbtest::GameRunResult r =
        game.Run(mbtest::GameRunOptions().NoWindow().Frames(4).Arg("-profiledump").Arg(dump).Arg("0").BeforeFrame(
            [&](int64_t frame) {
                if (frame != 3) return;
                std::vector<uint8_t> bytes;
                Profiler::Serialise(bytes);
                const Block b = Decode(bytes);
                ASSERT_EQ(b.frames, 3);
                std::map<int32_t, std::string> codeNames;
                for (CCode* c = Code_FirstEntry(); c != nullptr; c = c->next)
                    if (c->name != nullptr) codeNames[c->codeIndex] = c->name;
                Paths(b, 0, "", paths, [&](uint32_t id) -> std::string {
                    if (id >= 600000) return "[" + std::string(Profiler_SectionName(static_cast<int32_t>(id - 600000))) + "]";
                    if (id >= 100000) return codeNames[static_cast<int32_t>(id - 100000)];
                    return Function_GetEntryPointer(static_cast<int32_t>(id))->name;
                });
            }));
    EXPECT_EQ(r.exitCode, 0);
    std::string step;
    for (const auto& [path, calls] : paths)
        if (path.find("qel_Script_work") != std::string::npos && path.rfind("/qel_Script_work") + 16 == path.size())
            step = path.substr(0, path.rfind('/'));
    ASSERT_FALSE(step.empty()) << "the script was called inside a code entry";
    EXPECT_EQ(step.rfind("[DoAStep]/[HandleStep]/", 0), 0u) << step;
    EXPECT_EQ(paths[step], 3u);
    EXPECT_EQ(paths[step + "/qel_Script_work"], 3u);
    EXPECT_EQ(paths[step + "/qel_Script_work/abs"], 6u);
    EXPECT_EQ(paths[step + "/show_debug_message"], 3u);
    EXPECT_EQ(paths["[DoAStep]/[HandleStep]"], 9u) << "begin, normal and end step of three frames";
    EXPECT_EQ(paths["[DoAStep]"], 3u);

    // The report at the game's end covers the frame after the update.
    const std::string report = ReadFile(dump);
    EXPECT_NE(report.find("Frame Count:                   1"), std::string::npos) << report;
    EXPECT_NE(report.find("\nabs "), std::string::npos) << report;
}

struct Played {
    std::vector<std::string> said;
    int32_t exitCode = -1;
    std::string report;
};

Played Play(const std::vector<uint8_t>& image, bool profiled) {
    mbtest::FileSandbox dir;
    const std::string dump = dir.Temp() + "prof.txt";
    mbtest::GameRunOptions options = mbtest::GameRunOptions().NoWindow().Frames(2);
    if (profiled) options.Arg("-profiledump").Arg(dump).Arg("0");
    const mbtest::GameRunResult r = mbtest::RunGame(image, options);
    Played p;
    p.said = r.DebugMessages("> result ");
    p.exitCode = r.exitCode;
    if (profiled) p.report = ReadFile(dump);
    return p;
}

// The calls of a report's row: its calls per frame times the frames.
double ReportCalls(const std::string& report, const std::string& name) {
    std::istringstream lines(report);
    double frames = 0, calls = -1;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Frame Count:", 0) == 0) frames = std::stod(line.substr(12));
        if (line.rfind(name + " ", 0) == 0) calls = std::stod(line.substr(line.find_last_of(' ') + 1));
    }
    return calls * frames;
}

// Measuring is looking only: a game computes the same with the profiler on, through recursion
// deeper than the native stack would allow nested runs, through exceptions that leave frames
// below a try block, and through methods and constructors. Every frame that a throw left is
// still counted as one call of its code entry.
TEST(ProfilerGame, MeasuringChangesNothingAGameComputes) {
    const std::string deepSum =
        "== qel_Script_main args=1\npush.v arg #0\ncall.i qel_Script_sum 1\nret.v\n"
        "== qel_Script_sum args=1\npush.v arg #0\npush.d 1\nset.d.v lt\nbf recurse\npush.v arg #0\nret.v\n"
        "recurse:\npush.v arg #0\npush.v arg #0\npush.d 1\nsub.d.v\ncall.i qel_Script_sum 1\nadd.v.v\nret.v\n";
    const struct {
        const char* name;
        std::string text;
        int64_t size;
    } cases[] = {
        {"sum", deepSum, 60000},
        {"throwdeep", mbtest::ReadAsmProgram(MB_GAMES_DIR, "throwdeep"), 2000},
        {"fib", mbtest::ReadAsmProgram(MB_GAMES_DIR, "fib"), 12},
        {"method", mbtest::ReadAsmProgram(MB_GAMES_DIR, "method"), 1000},
        {"oop", mbtest::ReadAsmProgram(MB_GAMES_DIR, "oop"), 500},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> image = mbtest::BuildAsmGameMeasured(c.name, c.text, c.size);
        const Played off = Play(image, false), on = Play(image, true);
        EXPECT_EQ(off.exitCode, 0) << c.name;
        ASSERT_EQ(off.said.size(), 1u) << c.name;
        EXPECT_EQ(on.exitCode, 0) << c.name;
        EXPECT_EQ(on.said, off.said) << c.name;
        EXPECT_NE(on.report.find("Frame Count:"), std::string::npos) << c.name;
        if (std::string(c.name) == "sum") {
            EXPECT_EQ(ReportCalls(on.report, "qel_Script_sum"), 60001.0) << on.report;
        }
    }
    // A throw two calls below the try: each parse_digit frame it left closed with it.
    const Played thrown = Play(mbtest::BuildAsmGameMeasured("throwdeep", cases[1].text, 2000), true);
    EXPECT_EQ(ReportCalls(thrown.report, "qel_Script_parse_digit"), 2000.0) << thrown.report;
    EXPECT_EQ(ReportCalls(thrown.report, "qel_Script_parse_token"), 2000.0) << thrown.report;
}

// The debugger's update request: its echo word and flags (bit 0: measure).
std::vector<uint8_t> UpdateRequest(uint32_t flags) {
    const uint32_t words[6] = {kNetDebugMagic, 44, 24, kDebugCmd_Update, 7, flags};
    std::vector<uint8_t> p(sizeof words);
    std::memcpy(p.data(), words, sizeof words);
    return p;
}

// The reply to one request, as the link would send it.
std::vector<uint8_t> Ask(const std::vector<uint8_t>& request) {
    std::vector<uint8_t> reply;
    Debug_ProcessPacket(request.data(), static_cast<int32_t>(request.size()),
                        [](const uint8_t* bytes, size_t length, void* user) {
                            static_cast<std::vector<uint8_t>*>(user)->assign(bytes, bytes + length);
                        },
                        &reply);
    return reply;
}

// Where the reply's profile block (which ends it) starts, for a block of that many frames.
size_t ProfileBlockAt(const std::vector<uint8_t>& reply, uint32_t frames) {
    for (size_t at = 0; at + 24 <= reply.size(); ++at) {
        if (U32(reply, at) != frames) continue;
        const uint32_t count = U32(reply, at + 16);
        const size_t records = count >= 2 ? 20 * static_cast<size_t>(count) : 0;
        if (count >= 1 && at + 20 + records + 4 == reply.size()) return at;
    }
    return std::string::npos;
}

// The debugger switches measuring with its update's flag, receives in the next update what was
// measured since (the frames, their tree) and so starts the profile afresh; while it holds the
// game nothing is measured.
TEST(ProfilerGame, TheDebuggersUpdateSwitchesMeasuringAndCarriesTheProfile) {
    mbtest::ScriptGame game;
    game.extraChunks = [](mbtest::GameDataWriter& w) { w.Gen8().debuggerDisabled = 0; };
    game.Step().Call("", "abs", {mbtest::N(-2)});
    std::vector<uint8_t> first, second;
    int32_t measured = -1, afterUpdate = -1, whilePaused = -1;
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().Frames(9).BeforeFrame([&](int64_t frame) {
        if (frame == 2) first = Ask(UpdateRequest(1));
        if (frame == 5) {
            measured = Profiler::FrameCount();
            second = Ask(UpdateRequest(1));
            afterUpdate = Profiler::FrameCount();
            Profiler::SetPaused(true);
        }
        if (frame == 8) {
            whilePaused = Profiler::FrameCount();
            Profiler::SetPaused(false);
        }
    }));
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(U32(first, first.size() - 4), 0u) << "nothing measured yet: the block is the zero alone";
    EXPECT_EQ(measured, 3) << "frames 2, 3 and 4";
    const size_t at = ProfileBlockAt(second, 3);
    ASSERT_NE(at, std::string::npos);
    EXPECT_GE(U32(second, at + 16), 3u) << "the root, the step and abs under it at least";
    EXPECT_EQ(afterUpdate, 0);
    EXPECT_EQ(whilePaused, 0);
}

}  // namespace
