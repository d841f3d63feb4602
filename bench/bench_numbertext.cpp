// Shortest double text against the raw digit generator and printf's round-trip form.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "Files/Code/Values/Code_Number.h"

namespace {

// Typical game numbers (small integers, short decimals) and arbitrary bit patterns.
std::vector<double> MakeValues(bool arbitrary) {
    // The fixed seed gives every benchmark the same values, so their times are comparable.
    std::mt19937_64 random(1);
    // The count is a power of two, so the loops can wrap their index with & 4095: 4096 becomes 0.
    std::vector<double> values(4096);
    for (double& v : values) {
        if (arbitrary) {
            uint64_t bits;
            // An exponent field of all ones means infinity or NaN, so those patterns are drawn
            // again; zeros and subnormals stay.
            do bits = random(); while (((bits >> 52) & 0x7FF) == 0x7FF);
            std::memcpy(&v, &bits, sizeof v);
        } else {
            // The cast comes before the subtraction, so the result can be negative: 12345 gives
            // -87655, then -87655 or -876.55.
            v = double(int64_t(random() % 200000) - 100000) / (random() % 4 == 0 ? 1.0 : 100.0);
        }
    }
    return values;
}

void RunFormatShortest(benchmark::State& state, bool arbitrary) {
    const auto values = MakeValues(arbitrary);
    char buffer[DOUBLE_SHORTEST_BUFFER_SIZE];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Double_FormatShortest(buffer, values[i++ & 4095]));
        // Makes the compiler assume memory is read here, so stores to it are not dropped.
        benchmark::ClobberMemory();
    }
}

void RunToChars(benchmark::State& state, bool arbitrary) {
    const auto values = MakeValues(arbitrary);
    char buffer[64];
    size_t i = 0;
    for (auto _ : state) {
        const double value = values[i++ & 4095];
        // Without a precision argument, to_chars writes the fewest digits that read back as the
        // same double.
        benchmark::DoNotOptimize(
            std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr);
        benchmark::ClobberMemory();
    }
}

void RunPrintf17g(benchmark::State& state, bool arbitrary) {
    const auto values = MakeValues(arbitrary);
    char buffer[64];
    size_t i = 0;
    for (auto _ : state) {
        // Seventeen significant digits identify any double but are often more than needed: 0.1
        // prints as 0.10000000000000001.
        benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer, "%.17g", values[i++ & 4095]));
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK_CAPTURE(RunFormatShortest, game_numbers, false);
BENCHMARK_CAPTURE(RunFormatShortest, arbitrary_bits, true);
BENCHMARK_CAPTURE(RunToChars, game_numbers, false);
BENCHMARK_CAPTURE(RunToChars, arbitrary_bits, true);
BENCHMARK_CAPTURE(RunPrintf17g, game_numbers, false);
BENCHMARK_CAPTURE(RunPrintf17g, arbitrary_bits, true);

BENCHMARK_MAIN();
