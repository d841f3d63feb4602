// PlatformHashMap against std::unordered_map: insert and find of 100000 integer keys and of
// 100000 name keys (the same key sets for both). After the runs it prints the time ratios
// ours/std; 1.0 or less means the platform map is at least as fast.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

namespace {

// Size of each key set and bound of each insert loop, so every key is stored with its index, 0 to
// 99999, as its value.
constexpr int kKeys = 100000;

// The two pointer lists point into the text owned by the two name lists. Those lists must not be
// changed or reordered once the constructor is done, and a copy of the struct would still point
// into the original.
struct KeySets {
    std::vector<int> ints;          // distinct, random
    std::vector<int> intLookups;    // the same keys, shuffled
    std::vector<std::string> names; // distinct, 6 to 20 characters
    std::vector<std::string> nameLookups;  // equal text at other addresses, shuffled
    std::vector<const char*> namePtrs;
    std::vector<const char*> nameLookupPtrs;

    KeySets() {
        // The fixed seed gives the same distinct keys on each run, so timings of separate runs can
        // be compared.
        std::mt19937 rng(12345);
        std::unordered_set<int> seenInts;
        // Runs until enough distinct keys are found, as a repeated draw is dropped; the count is
        // therefore exact.
        while (static_cast<int>(ints.size()) < kKeys) {
            int k = static_cast<int>(rng());
            if (seenInts.insert(k).second) ints.push_back(k);
        }
        intLookups = ints;
        std::shuffle(intLookups.begin(), intLookups.end(), rng);

        static const char* const kParts[] = {"obj_", "spr_", "snd_", "room_", "global.", "self.", "x", "image_"};
        std::unordered_set<std::string> seenNames;
        while (static_cast<int>(names.size()) < kKeys) {
            // Prefix, number and an optional ending come from three separate draws, for example
            // "obj_" + "42" + "_speed". That allows some 16 million combinations, so repeats are
            // few and the loop ends soon.
            std::string s = kParts[rng() % 8];
            s += std::to_string(rng() % 1000000);
            if (rng() & 1) s += "_speed";
            if (seenNames.insert(s).second) names.push_back(s);
        }
        nameLookups = names;
        std::shuffle(nameLookups.begin(), nameLookups.end(), rng);
        // Pointers are taken only after the shuffle, because swapping strings can move their text.
        for (auto& s : names) namePtrs.push_back(s.c_str());
        for (auto& s : nameLookups) nameLookupPtrs.push_back(s.c_str());
    }
};

const KeySets& Keys() {
    // Built on the first call and kept until the program exits, so it outlives every map that
    // holds pointers or views into it.
    static KeySets keys;
    return keys;
}

// ---- integer keys ----

void BM_IntInsert_Ours(benchmark::State& state) {
    const auto& k = Keys();
    for (auto _ : state) {
        // The map is made and destroyed inside the timed loop, so the cost of both counts along
        // with the inserts.
        PlatformHashMap<int, int> map(8);
        for (int i = 0; i < kKeys; ++i) map.Insert(k.ints[i], i);
        benchmark::DoNotOptimize(map.Count());
    }
}
BENCHMARK(BM_IntInsert_Ours)->Unit(benchmark::kMicrosecond);

void BM_IntInsert_Std(benchmark::State& state) {
    const auto& k = Keys();
    for (auto _ : state) {
        // No reserve is made, so the rehashing as the table grows is part of the measured time.
        std::unordered_map<int, int> map;
        for (int i = 0; i < kKeys; ++i) map[k.ints[i]] = i;
        benchmark::DoNotOptimize(map.size());
    }
}
BENCHMARK(BM_IntInsert_Std)->Unit(benchmark::kMicrosecond);

void BM_IntFind_Ours(benchmark::State& state) {
    const auto& k = Keys();
    PlatformHashMap<int, int> map(8);
    for (int i = 0; i < kKeys; ++i) map.Insert(k.ints[i], i);
    for (auto _ : state) {
        long sum = 0;
        // The result of Find goes straight to ValueAt without a test for a miss, which holds
        // because the lookups are a permutation of the inserted keys.
        for (int key : k.intLookups) sum += map.ValueAt(map.Find(key));
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_IntFind_Ours)->Unit(benchmark::kMicrosecond);

void BM_IntFind_Std(benchmark::State& state) {
    const auto& k = Keys();
    std::unordered_map<int, int> map;
    for (int i = 0; i < kKeys; ++i) map[k.ints[i]] = i;
    for (auto _ : state) {
        long sum = 0;
        // The iterator is dereferenced unchecked, so every lookup key must be in the map. The
        // values add up to 4999950000, more than 32 bits hold.
        for (int key : k.intLookups) sum += map.find(key)->second;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_IntFind_Std)->Unit(benchmark::kMicrosecond);

// ---- name keys ----
// Both maps keep a view of the caller's text rather than a copy, as the platform name map does.

void BM_StringInsert_Ours(benchmark::State& state) {
    const auto& k = Keys();
    for (auto _ : state) {
        PlatformHashMap<const char*, int> map(8);
        for (int i = 0; i < kKeys; ++i) map.Insert(k.namePtrs[i], i);
        benchmark::DoNotOptimize(map.Count());
    }
}
BENCHMARK(BM_StringInsert_Ours)->Unit(benchmark::kMicrosecond);

void BM_StringInsert_Std(benchmark::State& state) {
    const auto& k = Keys();
    for (auto _ : state) {
        std::unordered_map<std::string_view, int> map;
        // Making the view measures the length of the text, and that scan is timed with the insert.
        for (int i = 0; i < kKeys; ++i) map[std::string_view(k.namePtrs[i])] = i;
        benchmark::DoNotOptimize(map.size());
    }
}
BENCHMARK(BM_StringInsert_Std)->Unit(benchmark::kMicrosecond);

void BM_StringFind_Ours(benchmark::State& state) {
    const auto& k = Keys();
    PlatformHashMap<const char*, int> map(8);
    for (int i = 0; i < kKeys; ++i) map.Insert(k.namePtrs[i], i);
    for (auto _ : state) {
        long sum = 0;
        // These pointers differ from the inserted ones, so a hit has to come from equal text and
        // not from an equal address.
        for (const char* key : k.nameLookupPtrs) sum += map.ValueAt(map.Find(key));
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_StringFind_Ours)->Unit(benchmark::kMicrosecond);

void BM_StringFind_Std(benchmark::State& state) {
    const auto& k = Keys();
    std::unordered_map<std::string_view, int> map;
    for (int i = 0; i < kKeys; ++i) map[std::string_view(k.namePtrs[i])] = i;
    for (auto _ : state) {
        long sum = 0;
        for (const char* key : k.nameLookupPtrs) sum += map.find(std::string_view(key))->second;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_StringFind_Std)->Unit(benchmark::kMicrosecond);

// Keeps the console output and remembers the time per iteration of every run.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by the full benchmark name; if a benchmark is repeated, the last repetition's time
    // stays.
    std::map<std::string, double> timeByName;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Leaves out aggregate rows such as mean and median, and runs that completed no
            // iterations.
            if (run.iterations > 0 && run.run_type == Run::RT_Iteration)
                timeByName[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    MemoryManager::Init();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Builds the keys before the first benchmark asks for them.
    Keys();
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    struct Line {
        const char* label;
        const char* ours;
        const char* std;
    };
    // The names must equal the registered ones exactly. Adding an argument to a benchmark puts a
    // suffix on its name, and its line would then vanish from the output without an error.
    const Line lines[] = {
        {"int insert", "BM_IntInsert_Ours", "BM_IntInsert_Std"},
        {"int find", "BM_IntFind_Ours", "BM_IntFind_Std"},
        {"string insert", "BM_StringInsert_Ours", "BM_StringInsert_Std"},
        {"string find", "BM_StringFind_Ours", "BM_StringFind_Std"},
    };
    for (const Line& l : lines) {
        auto a = reporter.timeByName.find(l.ours);
        auto b = reporter.timeByName.find(l.std);
        // A pair is skipped when a filter left out either half, and a zero time is never divided
        // by.
        if (a == reporter.timeByName.end() || b == reporter.timeByName.end() || b->second <= 0) continue;
        // Both times are in microseconds, so the unit cancels: 1500 against 2000 prints 0.750.
        std::printf("hashmap ratio ours/std %s: %.3f\n", l.label, a->second / b->second);
    }
    return 0;
}
