// The runner's allocator against glibc malloc on a mixed small-block workload: a working set of
// live blocks of 8 to 512 bytes, each step freeing a random one and allocating a new random size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Platform/MemoryManager.h"
#include "bench/BenchRatio.h"
#include "Platform/Thread.h"

namespace {

constexpr size_t kLiveBlocks = 4096;
constexpr size_t kSteps = 1 << 16;  // pre-drawn steps, replayed cyclically

struct Workload {
    std::vector<uint32_t> slot;
    std::vector<uint32_t> size;
    std::vector<uint32_t> initialSize;
};

// Draws every random number before the timing starts, so the timed loop only reads arrays. The
// seed fixes the whole sequence, so two allocators given the same seed replay the same sizes and
// slots.
Workload MakeWorkload(unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<uint32_t> sizes(8, 512);
    std::uniform_int_distribution<uint32_t> slots(0, kLiveBlocks - 1);
    Workload w;
    w.slot.resize(kSteps);
    w.size.resize(kSteps);
    w.initialSize.resize(kLiveBlocks);
    for (auto& s : w.initialSize) s = sizes(random);
    for (size_t i = 0; i < kSteps; ++i) {
        w.slot[i] = slots(random);
        w.size[i] = sizes(random);
    }
    return w;
}

struct Ours {
    static void* Alloc(size_t n) { return MemoryManager::Alloc(n, __FILE__, __LINE__, false); }
    static void Free(void* p) { MemoryManager::Free(p); }
};

struct Glibc {
    static void* Alloc(size_t n) { return std::malloc(n); }
    static void Free(void* p) { std::free(p); }
};

// The live set belongs to one thread, and each block is freed by the thread that allocated it: the
// 4-thread runs measure parallel use, not blocks passed between threads.
template <class A>
void MixedSmallBlocks(benchmark::State& state) {
    // Thread 0 seeds with 12345 and thread 3 with 12348, for Ours and Glibc alike.
    const Workload w = MakeWorkload(12345u + static_cast<unsigned>(state.thread_index()));
    std::vector<void*> live(kLiveBlocks);
    for (size_t i = 0; i < kLiveBlocks; ++i) {
        live[i] = A::Alloc(w.initialSize[i]);
        static_cast<char*>(live[i])[0] = 1;
    }
    size_t step = 0;
    // Every slot holds a live block before and after a step, so the last loop can free them all.
    for (auto _ : state) {
        const uint32_t s = w.slot[step];
        A::Free(live[s]);
        char* p = static_cast<char*>(A::Alloc(w.size[step]));
        p[0] = 1;
        live[s] = p;
        // The mask wraps 65535 + 1 back to 0 and works only while kSteps is a power of two.
        step = (step + 1) & (kSteps - 1);
    }
    benchmark::DoNotOptimize(live.data());
    for (void* p : live) A::Free(p);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_TEMPLATE(MixedSmallBlocks, Ours)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(MixedSmallBlocks, Glibc)->Threads(1)->Threads(4)->UseRealTime();

// The suffix must match the names that the registrations above produce: UseRealTime adds
// /real_time and Threads(4) adds /threads:4. A name that matches no run prints no line. A ratio
// below 1 means that Ours took less time.
void PrintRatio(const RatioReporter& reporter, const char* label, const char* threads) {
    const std::string suffix = std::string("/real_time/threads:") + threads;
    const std::string text = std::string("allocator ratio ours/glibc (") + label + ")";
    reporter.PrintRatio(text.c_str(), "MixedSmallBlocks<Ours>" + suffix, "MixedSmallBlocks<Glibc>" + suffix);
}

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv, [](const RatioReporter& reporter) {
        PrintRatio(reporter, "1 thread", "1");
        PrintRatio(reporter, "4 threads", "4");
    });
}
