// What the frame profiler costs a game: programs of bench/games played whole, as bench_games
// plays them, once with the profiler off and once measuring every frame ("-profiledump" with no
// interval, the report written at the end). The program runs in its instance's Create event, in
// the first measured frame, so every call it makes is a scope.
//
//   BM_Profiler/<name>/0   profiler off
//   BM_Profiler/<name>/1   profiler on
//   BM_ScopePair           one scope opened and closed while measuring
//
// The ratio of the two is the profiler's cost; BM_Profiler/<name>/0 against bench_games'
// BM_Game/<name> of a build without the profiler is the cost of its tests when it is off.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Run/Code_Services.h"
#include "Files/Debug/Profiler/Profiler.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "bench/QuietOutput.h"
#include "support/AsmGame.h"
#include "support/GameRun.h"

namespace {

struct Program {
    const char* name;
    int64_t size;
};
// Calls of scripts and built-ins dominate these, so they pay the most for being measured.
const Program kPrograms[] = {{"fib", 27}, {"callleaf", 1000000}, {"method", 1000000}, {"arith", 300000},
                             {"string", 10000}, {"binarytrees", 10}};

std::vector<uint8_t> BuildGame(const Program& p) {
    return mbtest::BuildAsmGameMeasured(p.name, mbtest::ReadAsmProgram(MB_GAMES_DIR, p.name), p.size);
}

void BM_Profiler(benchmark::State& state, const Program& program) {
    const std::vector<uint8_t> image = BuildGame(program);
    const bool profiled = state.range(0) != 0;
    char dump[] = "/tmp/mb_bench_profileXXXXXX";
    const int fd = ::mkstemp(dump);
    if (fd >= 0) ::close(fd);
    mbtest::GameRunOptions options = mbtest::GameRunOptions().Frames(2).NoWindow();
    if (profiled) options.Arg("-profiledump").Arg(dump).Arg("0");
    std::string result;
    for (auto _ : state) {
        QuietOutput quiet;
        const mbtest::GameRunResult r = mbtest::RunGame(image, options);
        const std::vector<std::string> said = r.DebugMessages("> result ");
        if (r.exitCode != 0 || said.size() != 1) {
            state.SkipWithError("the game gave no result");
            break;
        }
        result = said[0];
    }
    ::unlink(dump);
    state.SetLabel(result);
}

// One scope opened and closed under the same parent: what every measured call adds.
void BM_ScopePair(benchmark::State& state) {
    Profiler::Init(nullptr, 0);
    Profiler::SetEnabled(true);
    Profiler::StartFrame();
    for (auto _ : state) {
        const ProfileScope scope(PROFILE_BUILTIN, 7);
        benchmark::ClobberMemory();
    }
    Profiler::EndFrame();
    Profiler::Shutdown();
}
BENCHMARK(BM_ScopePair);

const bool kRegistered = [] {
    for (const Program& p : kPrograms)
        benchmark::RegisterBenchmark((std::string("BM_Profiler/") + p.name).c_str(),
                                     [&p](benchmark::State& s) { BM_Profiler(s, p); })
            ->Arg(0)
            ->Arg(1)
            ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace

int main(int argc, char** argv) {
    Thread_MarkMain();
    MemoryManager::Init();
    Code_InstallServices();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
