// Rollback games: the cost of a sync-test frame against the same game's frame without rollback,
// and of saving and restoring the rolled-back state. The games are played in-process; the
// benchmarks run between their frames.
//
// BM_FramePlain     one frame (DoAStep) of a room of 500 managed instances, no rollback game
// BM_FrameSyncTest  one frame of the same room in a one-player sync test: the frame, its state
//                   saved, the frame before loaded and simulated again, saved again and compared
// BM_SaveState      the state of 1,000 managed instances (five variables each, one of them a
//                   struct shared by all) saved through the session's save callback
// BM_LoadState      that state loaded back over the room through the load callback
// Ratio printed at the end: synctest_over_plain (target: 2.5 or less). Targets of the state:
// BM_SaveState and BM_LoadState under 1 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "Files/Code/Run/Code_Services.h"
#include "Files/Rollback/Glue/Rollback_Glue.h"
#include "Files/Rollback/Lib/RollbackSession.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameRun.h"

namespace {

// A controller (unmanaged) that creates the sync test when asked, and managed movers that keep
// five variables, one of them a struct all of them share, and move every step.
std::vector<uint8_t> BuildGame(int instances, bool syncTest) {
    mbtest::GameDataWriter w;
    const std::string create = syncTest ? "push.d 1\nconv.d.v\ncall.i rollback_create_game 1\npopz.v\n" : "";
    const int ctrlCreate = w.AddCode("gml_Object_obj_ctrl_0", mbtest::AssembleOrFail(
        "push.s \"{\\\"k\\\":5}\"\nconv.s.v\ncall.i json_parse 1\npop.v.v global $shared$\n" + create + "exit.i",
        &w.Strings()));
    const int moverCreate = w.AddCode("gml_Object_obj_mover_0", mbtest::AssembleOrFail(
        "push.d 1.5\npop.v.d self $a$\npush.d 2.5\npop.v.d self $b$\npush.s \"mover\"\nconv.s.v\npop.v.v self $name$\n"
        "push.i 3\nconv.i.v\npop.v.v self $count$\npush.v global $shared$\npop.v.v self $shared$\nexit.i",
        &w.Strings()));
    const int moverStep = w.AddCode("gml_Object_obj_mover_1", mbtest::AssembleOrFail(
        "push.v self $x$\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v self $x$\n"
        "push.v self $a$\npush.v self $b$\nadd.v.v\npop.v.v self $a$\nexit.i",
        &w.Strings()));
    mbtest::ObjectSpec ctrl;
    ctrl.name = "obj_ctrl";
    ctrl.managed = false;
    ctrl.events.push_back({0, 0, ctrlCreate});
    mbtest::ObjectSpec mover;
    mover.name = "obj_mover";
    mover.managed = true;
    mover.events.push_back({0, 0, moverCreate});
    mover.events.push_back({3, 0, moverStep});
    mbtest::AddObjectChunk(w, {ctrl, mover});
    mbtest::RoomSpec room;
    room.name = "rm_rollback";
    room.width = 4096;
    room.height = 4096;
    room.instances.push_back({.x = 0, .y = 0, .object = 0, .id = 100001});
    for (int i = 0; i < instances; ++i)
        room.instances.push_back({.x = i % 4000, .y = i / 4000 * 10, .object = 1, .id = 100002 + i});
    mbtest::RoomLayerSpec layer;
    layer.name = "Instances", layer.id = 1, layer.type = 2;
    for (const mbtest::RoomInstanceSpec& i : room.instances) layer.instanceIds.push_back(i.id);
    room.layers = {layer};
    room.formatVersion = 2;
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    w.Gen8().lastInstanceId = 200000;
    return w.Build();
}

void BM_Frame(benchmark::State& state) {
    for (auto _ : state) DoAStep();
    state.counters["instances"] = Run_Room != nullptr ? Run_Room->active.count : 0;
}

struct SavedState {
    uint8_t* state = nullptr;
    int32_t size = 0;
    uint8_t* extra = nullptr;
    int32_t extraSize = 0;
};

void BM_SaveState(benchmark::State& state) {
    RollbackCallbacks& callbacks = Rollback_RunnerCallbacks();
    SavedState s;
    for (auto _ : state) {
        callbacks.SaveState(&s.state, &s.size, &s.extra, &s.extraSize);
        state.PauseTiming();
        callbacks.Free(s.state);
        callbacks.Free(s.extra);
        state.ResumeTiming();
    }
    state.counters["bytes"] = s.size;
}

SavedState g_saved;

void BM_LoadState(benchmark::State& state) {
    RollbackCallbacks& callbacks = Rollback_RunnerCallbacks();
    for (auto _ : state)
        if (!callbacks.LoadState(g_saved.state, g_saved.size, g_saved.extra, g_saved.extraSize))
            state.SkipWithError("the load failed");
}

void RunFrameBenchmark(RatioReporter& reporter, const char* name, bool syncTest) {
    mbtest::RunGame(BuildGame(500, syncTest), mbtest::GameRunOptions().Frames(4).NoWindow().BeforeFrame([&](int64_t frame) {
        if (frame != 3) return;
        benchmark::RegisterBenchmark(name, BM_Frame)->Unit(benchmark::kMicrosecond);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::ClearRegisteredBenchmarks();
    }));
}

}  // namespace

int main(int argc, char** argv) {
    Thread_MarkMain();
    MemoryManager::Init();
    Code_InstallServices();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    RunFrameBenchmark(reporter, "BM_FramePlain", false);
    RunFrameBenchmark(reporter, "BM_FrameSyncTest", true);
    mbtest::RunGame(BuildGame(1000, true), mbtest::GameRunOptions().Frames(3).NoWindow().BeforeFrame([&](int64_t frame) {
        if (frame != 2) return;
        RollbackCallbacks& callbacks = Rollback_RunnerCallbacks();
        callbacks.SaveState(&g_saved.state, &g_saved.size, &g_saved.extra, &g_saved.extraSize);
        benchmark::RegisterBenchmark("BM_SaveState", BM_SaveState)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_LoadState", BM_LoadState)->Unit(benchmark::kMicrosecond);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        callbacks.Free(g_saved.state);
        callbacks.Free(g_saved.extra);
        g_saved = SavedState{};
    }));
    reporter.PrintRatio("synctest_over_plain", "BM_FrameSyncTest", "BM_FramePlain");
    benchmark::Shutdown();
    return 0;
}
