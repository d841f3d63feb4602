// Unpaced frames of a room full of instances whose object handles the Step event, so that every
// frame walks the begin step, alarm, step, motion, other and end step passes and dispatches one
// event per instance.
//
// BM_UnpacedFrames   hand-made instances whose handler has no code: the frame's own cost per
//                    instance
// BM_GameFrames      a whole game written to a file and played by the runner in-process, its
//                    instances running a small Step handler on their own variables; the time of
//                    a run that stops before its first frame is taken off the time of a run of N
//                    frames, so that start-up, room entry and teardown are not counted
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Files/Code/Run/Code_Services.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_Main.h"
#include "Files/Support/Base/Support_Time.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

#if MB_BENCH_WHOLE_GAME
#include <fcntl.h>
#include <unistd.h>

#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameRun.h"
#endif

namespace {

void BM_UnpacedFrames(benchmark::State& state) {
    const int32_t count = static_cast<int32_t>(state.range(0));
    CObjectDef object(0, "obj_mover", nullptr);
    object.SetEvent(kEventType_Step, kEventStep_Normal, new CEvent(nullptr, 0));
    ObjectDef_Add(&object);
    int32_t handlers[] = {0};
    g_EventObjectLists[kEventType_Step][kEventStep_Normal].objects = handlers;
    g_EventObjectCounts[kEventType_Step][kEventStep_Normal] = 1;

    CRoom room;
    room.width = room.height = 1000;
    Run_Room = &room;
    g_ActiveInstances = {true, nullptr};
    std::vector<CInstance*> instances;
    instances.reserve(count);
    for (int32_t n = 0; n < count; ++n) {
        CInstance* i = new CInstance(static_cast<float>(n % 1000), static_cast<float>(n / 1000), 0, 0, true);
        i->id = INSTANCE_ID_BASE + n;
        i->hspeed = (n & 1) ? 0.5f : -0.5f;
        i->nextActive = nullptr;
        if (instances.empty()) g_ActiveInstances.first = i;
        else instances.back()->nextActive = i;
        instances.push_back(i);
    }

    // The instances are held by the benchmark, not by the game's roots: the collector stays off.
    const bool collecting = g_GC.enabled;
    g_GC.enabled = false;
    TimingManualClock clock(1000000, 0);
    Timing_SetClock(&clock);
    FrameTimer_SetTargetFPS(60.0);
    Run_SetTimingMethod(kTimingMethod_None);
    Run_ResetFrameClock();
    Run_SetRunState(1);
    RoomChangeCode = kRoomChange_None;

    for (auto _ : state) {
        clock.Advance(16666);
        benchmark::DoNotOptimize(Run_Frame());
    }
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["instances"] = count;

    Run_SetRunState(0);
    Timing_SetClock(nullptr);
    FrameTimer_SetTargetFPS(0.0);
    g_ActiveInstances = {false, nullptr};
    Run_Room = nullptr;
    for (CInstance* i : instances) delete i;
    g_EventObjectCounts[kEventType_Step][kEventStep_Normal] = 0;
    g_EventObjectLists[kEventType_Step][kEventStep_Normal].objects = nullptr;
    ObjectDef_Clear();
    g_GC.enabled = collecting;
}
BENCHMARK(BM_UnpacedFrames)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

#if MB_BENCH_WHOLE_GAME

// Each mover walks right one pixel a frame and wraps at the room's edge, and counts its step in
// a global so that the run can prove every instance stepped every frame.
const char* const kMoverStep = R"(
        push.v self $x$
        push.i 1
        add.i.v
        pop.v.v self $x$
        push.v self $x$
        push.v builtin $room_width$
        set.v.v gt
        bf inside
        push.i 0
        pop.v.i self $x$
inside: push.v global $steps$
        push.i 1
        add.i.v
        pop.v.v global $steps$
        exit.i
)";

// The watcher is created first and reports, as the game ends, the step count and the first
// mover's x.
const char* const kWatcherCreate = R"(
        push.i 0
        pop.v.i global $steps$
        exit.i
)";
const char* const kWatcherGameEnd = R"(
        push.i 100002
        push.v stack $x$
        push.v global $steps$
        push.s "> {0} {1}"
        conv.s.v
        call.i show_debug_message 3
        popz.v
        exit.i
)";

constexpr int32_t kRoomWidth = 1000;

// The runner logs its start-up and end to standard output, which would bury the results; the
// lines still reach the driver's capture, where the check reads them.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        m_saved = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (m_saved >= 0 && null >= 0) dup2(null, STDOUT_FILENO);
        if (null >= 0) close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        if (m_saved >= 0) {
            dup2(m_saved, STDOUT_FILENO);
            close(m_saved);
        }
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int m_saved = -1;
};

mbtest::GameRunResult Play(const std::vector<uint8_t>& image, int64_t frames) {
    QuietStdout quiet;
    return mbtest::RunGame(image, mbtest::GameRunOptions().Frames(frames).NoWindow());
}

bool AddCode(mbtest::GameDataWriter& w, const std::string& name, const char* source, int* index) {
    mbtest::AsmProgram program;
    std::string error;
    if (!mbtest::Assemble(source, w.Strings(), &program, &error)) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        return false;
    }
    *index = w.AddCode(name, program);
    return true;
}

// A room of `count` movers behind one watcher; empty on an assembly error.
std::vector<uint8_t> BuildGame(int32_t count) {
    mbtest::GameDataWriter w;
    int step = -1, create = -1, gameEnd = -1;
    if (!AddCode(w, "gml_Object_obj_mover_Step_0", kMoverStep, &step) ||
        !AddCode(w, "gml_Object_obj_watcher_Create_0", kWatcherCreate, &create) ||
        !AddCode(w, "gml_Object_obj_watcher_Other_3", kWatcherGameEnd, &gameEnd))
        return {};
    mbtest::ObjectSpec watcher;
    watcher.name = "obj_watcher";
    watcher.events = {{.type = kEventType_Create, .subtype = 0, .code = create},
                      {.type = kEventType_Other, .subtype = 3, .code = gameEnd}};
    mbtest::ObjectSpec mover;
    mover.name = "obj_mover";
    mover.events = {{.type = kEventType_Step, .subtype = kEventStep_Normal, .code = step}};
    mbtest::AddObjectChunk(w, {watcher, mover});

    mbtest::RoomSpec room;
    room.name = "rm_crowd";
    room.width = kRoomWidth;
    room.height = 1000;
    room.instances.reserve(static_cast<size_t>(count) + 1);
    room.instances.push_back({.object = 0, .id = INSTANCE_ID_BASE + 1});
    for (int32_t n = 0; n < count; ++n)
        room.instances.push_back({.x = n % kRoomWidth, .y = n / kRoomWidth, .object = 1, .id = INSTANCE_ID_BASE + 2 + n});
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    w.Gen8().lastInstanceId = static_cast<uint32_t>(INSTANCE_ID_BASE + 2 + count);
    return w.Build();
}

void BM_GameFrames(benchmark::State& state) {
    const int32_t count = static_cast<int32_t>(state.range(0));
    const int64_t frames = state.range(1);
    const std::vector<uint8_t> image = BuildGame(count);
    if (image.empty()) {
        state.SkipWithError("the game's code does not assemble");
        return;
    }
    // The first mover starts at x 0 and wraps once it passes the room's width.
    const std::string expected =
        "> " + std::to_string(static_cast<int64_t>(count) * frames) + " " + std::to_string(frames % (kRoomWidth + 1));

    using Clock = std::chrono::steady_clock;
    double startUpSeconds = 0.0, frameSeconds = 0.0;
    for (auto _ : state) {
        const Clock::time_point a = Clock::now();
        const mbtest::GameRunResult bare = Play(image, 0);
        const Clock::time_point b = Clock::now();
        const mbtest::GameRunResult played = Play(image, frames);
        const Clock::time_point c = Clock::now();

        const std::vector<std::string> said = played.DebugMessages();
        if (bare.exitCode != 0 || played.exitCode != 0 || said.size() != 1 || said[0] != expected) {
            std::string got;
            for (const std::string& line : played.lines) got += "\n  " + line;
            std::fprintf(stderr, "BM_GameFrames/%d: expected \"%s\", the run logged:%s\n", count, expected.c_str(),
                         got.c_str());
            state.SkipWithError("the game did not run its code as expected");
            return;
        }
        const double bareSeconds = std::chrono::duration<double>(b - a).count();
        // Run-to-run noise in start-up may exceed a very short frame budget; never report a
        // negative time.
        const double playSeconds = std::max(std::chrono::duration<double>(c - b).count() - bareSeconds, 1e-9);
        state.SetIterationTime(playSeconds);
        startUpSeconds += bareSeconds;
        frameSeconds += playSeconds;
    }
    const double iterations = static_cast<double>(state.iterations());
    const double framesPlayed = static_cast<double>(frames) * iterations;
    state.counters["frames_per_s"] = framesPlayed / frameSeconds;
    state.counters["ns_per_inst_frame"] = frameSeconds * 1e9 / (framesPlayed * count);
    state.counters["startup_ms"] = startUpSeconds * 1e3 / iterations;
    state.counters["instances"] = count;
}
// Arguments: instances, frames per run. The frames keep each run well above start-up noise.
BENCHMARK(BM_GameFrames)
    ->Args({1000, 2000})
    ->Args({10000, 300})
    ->Args({50000, 150})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMicrosecond);

#endif  // MB_BENCH_WHOLE_GAME

}  // namespace

int main(int argc, char** argv) {
    Thread_MarkMain();
    MemoryManager::Init();
    Code_InstallServices();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
