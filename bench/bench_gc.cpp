// The collector with 10^4, 10^5 and 10^6 live objects (a tree of structs under the global
// object, eight children each): the time of a whole collection, and the pause of one
// incremental step with the default budget of 100 microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Files/Code/Run/Code_Services.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_ObjectTable.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Support/Base/Support_Time.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

namespace {

constexpr int kFanOut = 8;

// Builds the tree under the global object; the objects stay in generation 0.
void BuildLiveObjects(int count) {
    static std::vector<std::string> names;
    if (names.empty())
        for (int i = 0; i < kFanOut; ++i) names.push_back("c" + std::to_string(i));
    std::vector<CManagedObject*> objects(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) objects[i] = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < kFanOut; ++k) {
            int child = i * kFanOut + k + 1;
            if (child >= count) break;
            Struct_SetObject(objects[i], names[k].c_str(), objects[child], 0);
        }
    Struct_SetObject(GlobalObject, "tree", objects[0], 0);
}

void DropLiveObjects() {
    Struct_SetReal(GlobalObject, "tree", 0.0);
    // Its remembered-set entry keeps the tree's root alive in collections of its own generation.
    GC_Collect(1);
    GC_Collect(1);
}

void BM_FullCollection(benchmark::State& state) {
    BuildLiveObjects(static_cast<int>(state.range(0)));
    for (auto _ : state) GC_Collect(0);
    state.counters["live"] = static_cast<double>(g_GC.generations[0].touched);
    DropLiveObjects();
}
BENCHMARK(BM_FullCollection)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// An array under the global object holding structs of two number members in an order unrelated
// to their addresses (a priority queue, a sorted list): every collection of all generations
// goes through the array, then through the table for the survivors' generations.
void BM_FullCollectionOfShuffledArray(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::vector<CManagedObject*> objects(static_cast<size_t>(count));
    for (auto& object : objects) {
        object = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        Struct_SetReal(object, "pri", 1.0);
        Struct_SetReal(object, "id", 2.0);
    }
    std::shuffle(objects.begin(), objects.end(), std::mt19937(12345));
    RValue arrayValue;
    arrayValue.arr = RefArray_Create();
    arrayValue.flags = 0;
    arrayValue.kind = VALUE_ARRAY;
    Struct_SetValue(GlobalObject, "items", &arrayValue, 0);
    RValue_Free(&arrayValue);
    RValue* cell = GlobalObject->FindOrAddSlot(Variable_GetOrAddSlot("items"));
    for (int i = 0; i < count; ++i) {
        RValue item;
        item.obj = objects[static_cast<size_t>(i)];
        item.flags = 0;
        item.kind = VALUE_OBJECT;
        Array_SetElement(cell, &item, nullptr, i);
        GC_WriteBarrier(cell->arr->proxy, item.obj);
    }
    for (auto _ : state) GC_Collect(GC_GENERATION_COUNT - 1);
    Struct_SetReal(GlobalObject, "items", 0.0);
    GC_Collect(GC_GENERATION_COUNT - 1);
}
BENCHMARK(BM_FullCollectionOfShuffledArray)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_IncrementalStepPause(benchmark::State& state) {
    BuildLiveObjects(static_cast<int>(state.range(0)));
    g_GC.targetFrameTime = 100;
    int64_t longest = 0;
    int64_t collections = 0;
    for (auto _ : state) {
        // One frame's step; a collection that completes is followed by a fresh one. The last step
        // of each collection also sweeps, which has no budget.
        if (g_GC.state == 0) {
            g_GC.nextGeneration = 0;
            ++collections;
        }
        int64_t start = Timing_Time();
        GC_Collect(-1);
        int64_t pause = Timing_Time() - start;
        if (pause > longest) longest = pause;
    }
    state.counters["max_pause_us"] = static_cast<double>(longest);
    state.counters["steps_per_collection"] =
        static_cast<double>(state.iterations()) / static_cast<double>(collections > 0 ? collections : 1);
    GC_Collect(0);  // finish the last one
    DropLiveObjects();
}
BENCHMARK(BM_IncrementalStepPause)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    Thread_MarkMain();
    MemoryManager::Init();
    Code_InstallServices();
    Timing_Init();
    Variable_InitNameTables(0, 8);
    GC_SetNewObjectGeneration(GC_GENERATION_COUNT - 1);
    GlobalObject = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    ObjectContainer_Create(GlobalObject);
    GC_SetNewObjectGeneration(0);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    GC_Shutdown();
    GC_CollectAll();
    Variable_FreeNameTables();
    return 0;
}
