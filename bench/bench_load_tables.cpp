// Loading games with very many objects or rooms: the cost must grow with their number, not with
// its square. Each game is written once per size with the test writer and then put through both
// loader passes and the unloading that ends a game, as the runner does at start-up and teardown.
//
// BM_LoadObjects/n   n objects: a tenth of them parents of the next nine, each with a Create and
//                    a Step event whose code entries the objects share; the load includes the
//                    per-event object lists that the game's start builds from them (lists_s)
// BM_LoadRooms/n     n rooms, each with a name, creation code and two instances
// BM_LoadRoomsWithViews/n   the same rooms with their eight views each, as a game's rooms have
//                    them: one camera per view is made at load
//
// The target is about a second for a million rooms, well under three seconds each for the load
// and the unload of a million objects, and under ten seconds for 200,000 rooms with views
// (load_s: the load, unload_s: the teardown after it; cold_load_s: the first load of the process,
// see RunLoads). The *_cpu_s counters give the CPU time of the same phases, which a machine busy
// with other work does not stretch as it does the wall clock.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"
#include "Files/Code/Run/Code_Services.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Run_Settings.h"
#include "Files/Runner/Morrowbox.h"
#include "Files/Runner/GameData/Runner_Code.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Variable/Interpreter/Variable_BuiltIn.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "Files/Variable/Builtins/Variable_Global.h"
#include "Files/Variable/Builtins/Variable_Instance.h"

namespace {

constexpr int kSharedCode = 64;  // code entries that the objects' events and the rooms share

void AddSharedCode(mbtest::GameDataWriter& w) {
    const int block = w.AddBlock(mbtest::AssembleOrFail("push.i 1\nconv.i.v\npopz.v\nexit.i\n", &w.Strings()));
    for (int i = 0; i < kSharedCode; ++i)
        w.AddCode(mbtest::CodeSpec{"gml_Object_shared_" + std::to_string(i), block, 0, 0, 0, 0});
}

std::vector<uint8_t> ObjectGame(int64_t n) {
    mbtest::GameDataWriter w;
    w.Gen8().roomOrder = {};
    AddSharedCode(w);
    std::vector<mbtest::ObjectSpec> objects(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        mbtest::ObjectSpec& o = objects[static_cast<size_t>(i)];
        o.name = "obj_" + std::to_string(i);
        o.parent = i % 10 == 0 ? -1 : static_cast<int32_t>(i - i % 10);
        o.events = {{.type = 0, .subtype = 0, .code = static_cast<int32_t>(i % kSharedCode)},
                    {.type = 3, .subtype = 0, .code = static_cast<int32_t>((i + 1) % kSharedCode)}};
    }
    mbtest::AddObjectChunk(w, objects);
    return w.Build();
}

std::vector<uint8_t> RoomGame(int64_t n, bool views) {
    mbtest::GameDataWriter w;
    AddSharedCode(w);
    mbtest::AddObjectChunk(w, {mbtest::ObjectSpec{.name = "obj_thing"}});
    std::vector<mbtest::RoomSpec> rooms(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        mbtest::RoomSpec& r = rooms[static_cast<size_t>(i)];
        r.name = "rm_" + std::to_string(i);
        r.creationCode = static_cast<int32_t>(i % kSharedCode);
        const int32_t id = 100001 + static_cast<int32_t>(2 * i);
        r.instances = {{.x = 10, .y = 20, .object = 0, .id = id}, {.x = 30, .y = 40, .object = 0, .id = id + 1}};
        if (views) {
            r.views.resize(8);
            r.views[0].object = 0;
            for (size_t v = 1; v < r.views.size(); ++v) r.views[v].visible = false;
        }
    }
    mbtest::AddRoomChunk(w, rooms);
    w.Gen8().roomOrder = {0};
    w.Gen8().lastInstanceId = static_cast<uint32_t>(100001 + 2 * n);
    return w.Build();
}
std::vector<uint8_t> RoomGameWithoutViews(int64_t n) { return RoomGame(n, false); }
std::vector<uint8_t> RoomGameWithViews(int64_t n) { return RoomGame(n, true); }

void Setup() {
    static bool done = false;
    if (done) return;
    done = true;
    Thread_MarkMain();
    MemoryManager::Init();  // the pooled small blocks, as the runner's own entry point has them
    Code_InstallServices();
    Run_SetErrorsShown(false);
    Variable_BuiltIn_SetFamilies({Variable_Instance_Register, Variable_Global_Register});
    Variable_BuiltIn_Init();
    Object_RegisterChunkReader();
    Room_RegisterChunkReader();
}

// The game of each size, written on first use.
const std::vector<uint8_t>& Game(std::map<int64_t, std::vector<uint8_t>>& cache, int64_t n,
                                 std::vector<uint8_t> (*write)(int64_t)) {
    auto it = cache.find(n);
    if (it == cache.end()) it = cache.emplace(n, write(n)).first;
    return it->second;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The CPU time of this thread: on a shared machine the wall clock also counts what other
// programs took, which this does not.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Seconds of the wall clock and of the thread's CPU of one phase.
struct Phase {
    double wall = 0, cpu = 0;
    Phase& operator+=(const Phase& o) {
        wall += o.wall;
        cpu += o.cpu;
        return *this;
    }
};

// One load of the game and the teardown after it; the seconds of each, false with the reason.
// LISTS: when not null, the per-event object lists are built after the load, as the game's start
// builds them, and their seconds (a part of the load's) go there.
bool LoadOnce(const std::vector<uint8_t>& game, Phase* load, Phase* unload, std::string* error,
              Phase* lists = nullptr) {
    std::vector<uint8_t> bytes = game;  // the loader patches the image in place
    GameData_ClearLoadError();
    const double c0 = ThreadSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    RunnerSession session;
    RunningGame running(session);
    GameImage& image = running.image;
    GameImage_Wrap(bytes.data(), bytes.size(), &image);
    bool ok = Code_Load(image);
    if (ok) {
        Runner_TakeCodePassResults(image);
        InitQELFunctions();
    }
    ok = ok && LoadGameData(image);
    const double cLoaded = ThreadSeconds();
    const auto loaded = std::chrono::steady_clock::now();
    if (ok && lists != nullptr) Object_BuildEventLists();
    const double c1 = ThreadSeconds();
    const auto t1 = std::chrono::steady_clock::now();
    if (lists != nullptr) *lists = {Seconds(t1 - loaded), c1 - cLoaded};
    if (!ok) *error = GameData_GetLoadError();
    Runner_Teardown(running);
    const double c2 = ThreadSeconds();
    const auto t2 = std::chrono::steady_clock::now();
    *load = {Seconds(t1 - t0), c1 - c0};
    *unload = {Seconds(t2 - t1), c2 - c1};
    return ok;
}

// The first load of a process also pays for the pages its memory manager takes from the system
// for the first time, which on some hosts costs more than the loading itself: it is reported
// apart (cold_load_s), and the timed loads (load_s) reuse the memory as a second game would.
void RunLoads(benchmark::State& state, const std::vector<uint8_t>& game, bool buildLists = false) {
    std::string error;
    Phase cold, coldUnload, coldLists;
    if (!LoadOnce(game, &cold, &coldUnload, &error, buildLists ? &coldLists : nullptr)) {
        state.SkipWithError(error.c_str());
        return;
    }
    Phase load, unload, lists;
    for (auto _ : state) {
        Phase l, u, e;
        if (!LoadOnce(game, &l, &u, &error, buildLists ? &e : nullptr)) {
            state.SkipWithError(error.c_str());
            break;
        }
        load += l;
        unload += u;
        lists += e;
        state.SetIterationTime(l.wall + u.wall);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["cold_load_s"] = cold.wall;
    if (n > 0) {
        state.counters["load_s"] = load.wall / n;
        state.counters["unload_s"] = unload.wall / n;
        state.counters["load_cpu_s"] = load.cpu / n;
        state.counters["unload_cpu_s"] = unload.cpu / n;
        if (buildLists) {
            state.counters["lists_s"] = lists.wall / n;
            state.counters["lists_cpu_s"] = lists.cpu / n;
        }
    }
}

void BM_LoadObjects(benchmark::State& state) {
    Setup();
    static std::map<int64_t, std::vector<uint8_t>> games;
    RunLoads(state, Game(games, state.range(0), ObjectGame), true);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadObjects)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

void BM_LoadRooms(benchmark::State& state) {
    Setup();
    static std::map<int64_t, std::vector<uint8_t>> games;
    RunLoads(state, Game(games, state.range(0), RoomGameWithoutViews));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadRooms)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

void BM_LoadRoomsWithViews(benchmark::State& state) {
    Setup();
    static std::map<int64_t, std::vector<uint8_t>> games;
    RunLoads(state, Game(games, state.range(0), RoomGameWithViews));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadRoomsWithViews)->Arg(40000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
