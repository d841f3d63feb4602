// Programs written the way compiled game code is, each a whole game: bench/games/<name>.asm holds
// its scripts, bench/games/<name>.lua its Lua 5.4 twin. The game has one instance whose Create
// event calls the script "qel_Script_main" with the program's size, shows "> result <value>" and
// ends the game. Every name (locals, instance variables, built-ins, scripts) is linked by the
// loader through VARI, FUNC and the code-locals table, as in a game file; nothing is resolved in
// the assembler and no entry is marked to skip work.
//
//   bench_games                          Google Benchmark: BM_Game/<name>, one whole run per
//                                        iteration (load, Create event, end) at the full size;
//                                        BM_Base, the same for a run that does next to nothing
//   bench_games --list                   "<name> <full size> <small size>" per program
//   bench_games --write NAME SIZE PATH   writes the game file
//   bench_games --run NAME SIZE          plays it once here: "result R", "cpu_s S", "peak_kb K"
//
// bench/compare_games_lua.sh sets them side by side with Lua through --run, one process per run:
// later iterations of BM_Game reuse the memory the first one took, which a player's game never
// does. A ctest test plays every program at its small size in the runner executable and compares
// its result with the twin's.
//
// A .asm file holds sections, each one code entry of a block of its own:
//   == qel_Script_name args=N [constructor]
// or a block of several functions, as a script file of many compiles to, with a script for each
// of its ".entry qel_Script_name args=N" lines.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Code/Run/Code_Services.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "bench/QuietOutput.h"
#include "support/AsmGame.h"
#include "support/GameRun.h"

namespace {

struct GameProgram {
    const char* name;
    int64_t full;   // the size the comparison times; the Lua twin's default
    int64_t small;  // the size the agreement test plays
};

// One list: the benchmarks, --list and the comparison script all take it from here.
const GameProgram kPrograms[] = {
    {"fib", 32, 15},           {"arith", 1000000, 3000},   {"string", 25000, 300},
    {"array", 3000000, 1000},  {"struct", 4000000, 1000},  {"method", 4000000, 1000},
    {"global", 5000000, 1000}, {"with", 100000, 20},       {"quicksort", 200000, 500},
    {"binarytrees", 12, 4},    {"matmul", 200, 12},        {"fannkuch", 9, 6},
    {"powernorm", 250, 10}, {"statemachine", 5000000, 2000}, {"replace", 4000, 5},
    {"particles", 1500, 10},   {"sieve", 4000000, 100},   {"nbody", 200000, 10},
    {"textbuild", 40000, 5},   {"collatz", 110000, 100},  {"life", 1000, 2},
    {"actor", 3000000, 100},     {"heap", 150000, 200},      {"tokenize", 1000, 2},
    {"wordcount", 8000000, 1000}, {"floodfill", 500, 2},     {"crc32", 15000000, 1000},
    {"collide", 4000, 100},     {"pathfind", 500, 10},      {"inventory", 6000000, 1000},
    {"leaderboard", 200000, 1000}, {"eventbus", 1000000, 1000}, {"nqueens", 11, 6},
    {"steering", 20000, 20},    {"stackvm", 60000, 20},     {"jsontree", 1000, 3},
    {"swarm", 30000, 20},       {"receipt", 50000, 20},     {"mathlib", 1000000, 100},
    {"variadic", 1000000, 100}, {"strswitch", 5000000, 1000},
    {"dsqueue", 2000000, 1000}, {"strscan", 200000, 100},
    // Written from the bytecode format alone, without the interpreter at hand, in the forms
    // compiled code takes (argument scope, nested arrays, other instances, try, statics).
    {"argrec", 12, 2},          {"matmul2", 240, 16},       {"life2", 1000, 5},
    {"swarmids", 2000, 10},     {"throwdeep", 600000, 2000}, {"permute", 12, 1},
    {"append", 1000000, 20000}, {"strbuild", 300000, 2000}, {"globsim", 3000, 10},
    {"oop", 500000, 2000},      {"wordfreq", 1000000, 5000}, {"sortcmp", 100, 1},
    // Calls of three to five arguments read through the argument scope: a recursion, and leaf
    // scripts called 10^7 times.
    {"callrec", 22, 4},         {"callleaf", 5000000, 1000},
    // Everyday game code written without the interpreter at hand: structs with methods, grids
    // on instance variables, instances reading each other, buffers, callbacks, try/catch, a
    // state machine with switch, a HUD line built as text.
    {"bodies", 12000, 20},      {"tileheat", 1000, 5},
    {"squadai", 30000, 50},     {"netpack", 8000, 20},
    {"hooks", 15000, 20},       {"guarded", 1000000, 3000},
    {"enemyfsm", 40000, 300},   {"hudline", 200000, 500},
};

const GameProgram* FindProgram(const std::string& name) {
    for (const GameProgram& p : kPrograms)
        if (name == p.name) return &p;
    return nullptr;
}

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "bench_games: %s\n", message.c_str());
    std::exit(2);
}

std::vector<uint8_t> BuildGame(const std::string& name, int64_t size) {
    return mbtest::BuildAsmGame(name, mbtest::ReadAsmProgram(MB_GAMES_DIR, name), size);
}

// The value the game showed, or the reason there is none.
bool PlayOnce(const std::vector<uint8_t>& image, std::string* result) {
    QuietOutput quiet;
    const mbtest::GameRunResult r = mbtest::RunGame(image, mbtest::GameRunOptions().Frames(1).NoWindow());
    const std::vector<std::string> said = r.DebugMessages("> result ");
    if (r.exitCode != 0 || !r.dialogs.empty() || said.size() != 1) {
        *result = !r.dialogs.empty() ? r.dialogs[0] : "no result (exit code " + std::to_string(r.exitCode) + ")";
        return false;
    }
    *result = said[0].substr(std::strlen("> result "));
    return true;
}

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_Game(benchmark::State& state, const GameProgram& program) {
    const std::vector<uint8_t> image = BuildGame(program.name, program.full);
    std::string result;
    for (auto _ : state) {
        if (!PlayOnce(image, &result)) {
            state.SkipWithError(result.c_str());
            break;
        }
    }
    state.SetLabel("result=" + result);
}

// What a run costs besides its program (start-up, load, teardown): fib(1) played whole. The
// comparison script takes it off every program's time, as Lua's harness times only the program.
void BM_Base(benchmark::State& state) {
    const std::vector<uint8_t> image = BuildGame("fib", 1);
    std::string result;
    for (auto _ : state) {
        if (!PlayOnce(image, &result)) {
            state.SkipWithError(result.c_str());
            break;
        }
    }
}
BENCHMARK(BM_Base)->Unit(benchmark::kMillisecond);

const bool kRegistered = [] {
    for (const GameProgram& p : kPrograms)
        benchmark::RegisterBenchmark((std::string("BM_Game/") + p.name).c_str(),
                                     [&p](benchmark::State& s) { BM_Game(s, p); })
            ->Unit(benchmark::kMillisecond);
    return true;
}();

int64_t SizeArgument(const char* text) {
    char* end = nullptr;
    const long long n = std::strtoll(text, &end, 10);
    if (end == text || *end != 0 || n < 0) Fail(std::string("not a size: ") + text);
    return n;
}

const GameProgram& ProgramArgument(const char* name) {
    const GameProgram* p = FindProgram(name);
    if (p == nullptr) Fail(std::string("no program named ") + name);
    return *p;
}

int Tool(int argc, char** argv) {
    const std::string mode = argv[1];
    if (mode == "--list" && argc == 2) {
        for (const GameProgram& p : kPrograms)
            std::printf("%s %lld %lld\n", p.name, static_cast<long long>(p.full), static_cast<long long>(p.small));
        return 0;
    }
    if (mode == "--write" && argc == 5) {
        const std::vector<uint8_t> image = BuildGame(ProgramArgument(argv[2]).name, SizeArgument(argv[3]));
        std::ofstream out(argv[4], std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        if (!out) Fail(std::string("cannot write ") + argv[4]);
        return 0;
    }
    if (mode == "--run" && argc == 4) {
        const std::vector<uint8_t> image = BuildGame(ProgramArgument(argv[2]).name, SizeArgument(argv[3]));
        const double t0 = CpuSeconds();
        std::string result;
        const bool ok = PlayOnce(image, &result);
        const double t1 = CpuSeconds();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        if (!ok) Fail(std::string(argv[2]) + ": " + result);
        std::printf("result %s\ncpu_s %.6f\npeak_kb %ld\n", result.c_str(), t1 - t0, usage.ru_maxrss);
        return 0;
    }
    Fail("usage: bench_games [--list | --write NAME SIZE PATH | --run NAME SIZE | benchmark flags]");
}

}  // namespace

int main(int argc, char** argv) {
    // As the runner's own entry point does: without the pools every small block is a C-heap block.
    Thread_MarkMain();
    MemoryManager::Init();
    Code_InstallServices();
    if (argc >= 2 && std::strncmp(argv[1], "--", 2) == 0 && std::strncmp(argv[1], "--benchmark", 11) != 0)
        return Tool(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
