// Saved games of a large room: game_save and game_load of a room of 10,000 instances with ten
// variables each, against a plain binary writer and reader of the same values (every field of
// the instance record and every variable, appended to a byte vector and read back into plain
// records). The game is played in-process; the benchmarks run inside its first frame.
//
// BM_GameSave      GameSave_Write of the whole game into a grow buffer
// BM_PlainWrite    the same values appended to a std::vector<uint8_t>
// BM_GameLoad      GameLoad_Read of that saved game: read, checked, and the room rebuilt; the
//                  room it replaced is collected after each load, untimed, as the frame after a
//                  load would collect it (without that every load takes fresh pages)
// BM_GameLoadRead  the reading and checking alone (GameLoad_Check)
// BM_PlainRead     the plain bytes read back into plain records
// Ratios printed at the end: save_over_plain_write, load_read_over_plain_read (target: 2 or less)
// and load_over_plain_read, which adds the rebuilding of the room and its 10,000 instances.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Run/Code_Services.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/SaveGame/SaveGame_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameRun.h"

namespace {

constexpr int kInstances = 10000;
constexpr int kVariables = 10;

std::vector<uint8_t> BuildGame() {
    mbtest::GameDataWriter w;
    std::string code;
    for (int v = 0; v < kVariables; ++v)
        code += "push.d " + std::to_string(v * 1.5 + 1) + "\npop.v.d self $var" + std::to_string(v) + "$\n";
    const int create = w.AddCode("gml_Object_obj_Create_0", mbtest::AssembleOrFail(code + "exit.i", &w.Strings()));
    mbtest::ObjectSpec object;
    object.name = "obj";
    object.events.push_back({0, 0, create});
    mbtest::AddObjectChunk(w, {object});
    mbtest::RoomSpec room;
    room.name = "rm_big";
    room.width = 4096;
    room.height = 4096;
    for (int i = 0; i < kInstances; ++i)
        room.instances.push_back({.x = i % 4000, .y = i / 4000 * 10, .object = 0, .id = 100001 + i});
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    w.Gen8().lastInstanceId = 100000 + kInstances;
    return w.Build();
}

// ---- The plain writer and reader ----

struct PlainInstance {
    int32_t id, objectIndex, spriteIndex, maskIndex, layerId;
    uint32_t flags, blend;
    float image[6], depth, motion[13], box[4];
    int32_t persistent, alarms[12];
    int32_t slots[kVariables];
    double values[kVariables];
};

template <typename T>
void Append(std::vector<uint8_t>& out, const T& v) {
    const size_t at = out.size();
    out.resize(at + sizeof v);
    std::memcpy(out.data() + at, &v, sizeof v);
}

template <typename T>
T Take(const std::vector<uint8_t>& in, size_t& at) {
    T v;
    std::memcpy(&v, in.data() + at, sizeof v);
    at += sizeof v;
    return v;
}

void PlainWrite(std::vector<uint8_t>& out) {
    out.clear();
    for (CInstance* i = Run_Room->active.first; i != nullptr; i = i->nextActive) {
        for (int32_t n : {i->id, i->objectIndex, i->spriteIndex, i->maskIndex, i->layerId}) Append(out, n);
        Append(out, i->instanceFlags);
        Append(out, i->imageBlend);
        for (float f : {i->imageIndex, i->imageSpeed, i->imageXScale, i->imageYScale, i->imageAngle, i->imageAlpha,
                        i->depth, i->x, i->y, i->xstart, i->ystart, i->xprevious, i->yprevious, i->direction, i->speed,
                        i->friction, i->gravityDirection, i->gravity, i->hspeed, i->vspeed, i->bboxLeft, i->bboxRight,
                        i->bboxTop, i->bboxBottom})
            Append(out, f);
        Append(out, int32_t{0});
        for (int32_t a : i->alarm) Append(out, a);
        int32_t count = 0;
        const PropertyMap* map = i->properties;
        for (int s = 0; map != nullptr && s < map->Capacity(); ++s) count += map->IsOccupied(s) ? 1 : 0;
        Append(out, count);
        for (int s = 0; map != nullptr && s < map->Capacity(); ++s)
            if (map->IsOccupied(s)) {
                Append(out, map->KeyAt(s));
                Append(out, map->ValueAt(s)->val);
            }
    }
}

void PlainRead(const std::vector<uint8_t>& in, std::vector<PlainInstance>& out) {
    out.clear();
    size_t at = 0;
    while (at < in.size()) {
        PlainInstance p;
        for (int32_t* n : {&p.id, &p.objectIndex, &p.spriteIndex, &p.maskIndex, &p.layerId}) *n = Take<int32_t>(in, at);
        p.flags = Take<uint32_t>(in, at);
        p.blend = Take<uint32_t>(in, at);
        for (float& f : p.image) f = Take<float>(in, at);
        p.depth = Take<float>(in, at);
        for (float& f : p.motion) f = Take<float>(in, at);
        for (float& f : p.box) f = Take<float>(in, at);
        p.persistent = Take<int32_t>(in, at);
        for (int32_t& a : p.alarms) a = Take<int32_t>(in, at);
        const int32_t count = Take<int32_t>(in, at);
        for (int32_t k = 0; k < count; ++k) {
            const int32_t slot = Take<int32_t>(in, at);
            const double value = Take<double>(in, at);
            if (k < kVariables) {
                p.slots[k] = slot;
                p.values[k] = value;
            }
        }
        out.push_back(p);
    }
}

IBuffer* g_saved = nullptr;

void BM_GameSave(benchmark::State& state) {
    IBuffer buffer(1 << 20, BUFFER_GROW, 1);
    for (auto _ : state) {
        buffer.m_cursor = 0;
        if (!GameSave_Write(&buffer)) state.SkipWithError("the save failed");
    }
    state.counters["bytes"] = buffer.m_cursor;
}

void BM_PlainWrite(benchmark::State& state) {
    std::vector<uint8_t> out;
    out.reserve(1 << 20);
    for (auto _ : state) {
        PlainWrite(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}

void BM_GameLoad(benchmark::State& state) {
    std::string why;
    for (auto _ : state) {
        g_saved->m_cursor = 0;
        if (!GameLoad_Read(g_saved, &why)) state.SkipWithError(why.c_str());
        state.PauseTiming();
        GC_CollectAll();
        state.ResumeTiming();
    }
    state.counters["instances"] = Run_Room != nullptr ? Run_Room->active.count : 0;
}

void BM_GameLoadRead(benchmark::State& state) {
    std::string why;
    for (auto _ : state) {
        g_saved->m_cursor = 0;
        if (!GameLoad_Check(g_saved, &why)) state.SkipWithError(why.c_str());
    }
}

void BM_PlainRead(benchmark::State& state) {
    std::vector<uint8_t> bytes;
    PlainWrite(bytes);
    std::vector<PlainInstance> records;
    records.reserve(kInstances);
    for (auto _ : state) {
        PlainRead(bytes, records);
        benchmark::DoNotOptimize(records.data());
    }
}

}  // namespace

int main(int argc, char** argv) {
    Thread_MarkMain();
    MemoryManager::Init();
    Code_InstallServices();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    mbtest::RunGame(BuildGame(), mbtest::GameRunOptions().Frames(2).NoWindow().BeforeFrame([&](int64_t frame) {
        if (frame != 1) return;
        IBuffer saved(1 << 20, BUFFER_GROW, 1);
        GameSave_Write(&saved);
        g_saved = &saved;
        benchmark::RegisterBenchmark("BM_GameSave", BM_GameSave)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_PlainWrite", BM_PlainWrite)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_GameLoad", BM_GameLoad)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_GameLoadRead", BM_GameLoadRead)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_PlainRead", BM_PlainRead)->Unit(benchmark::kMillisecond);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        g_saved = nullptr;
    }));
    reporter.PrintRatio("save_over_plain_write", "BM_GameSave", "BM_PlainWrite");
    reporter.PrintRatio("load_read_over_plain_read", "BM_GameLoadRead", "BM_PlainRead");
    reporter.PrintRatio("load_over_plain_read", "BM_GameLoad", "BM_PlainRead");
    benchmark::Shutdown();
    return 0;
}
