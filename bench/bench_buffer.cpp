// Ten million u32 elements written into a growing buffer and read back, through the buffer
// built-ins as compiled code calls them and through the buffer class, side by side with a plain
// C loop that stores and loads the same little-endian words in a block that doubles as it fills.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Function/Function_Buffer.h"
#include "bench/BenchRatio.h"
#include "bench/BenchValues.h"

namespace {

constexpr int64_t kCount = 10000000;

BuiltinFn Builtin(const char* name) {
    static bool registered = false;
    if (!registered) {
        Variable_InitNameTables(0, 8);
        Function_Buffer_Register();
        registered = true;
    }
    int32_t index = -1;
    Function_Find(name, &index);
    return Function_GetEntryPointer(index)->implementation;
}

// Arg 0: a growing buffer from size 0; arg 1: a fixed buffer of the whole size.
void BM_BufferBuiltins(benchmark::State& state) {
    BuiltinFn create = Builtin("buffer_create"), write = Builtin("buffer_write"), read = Builtin("buffer_read"),
              seek = Builtin("buffer_seek"), del = Builtin("buffer_delete");
    const bool fixed = state.range(0) == 1;
    for (auto _ : state) {
        RValue result = Num(0);
        RValue cargs[3] = {Num(fixed ? 4 * kCount : 0), Num(fixed ? BUFFER_FIXED : BUFFER_GROW), Num(1)};
        create(result, nullptr, nullptr, 3, cargs);
        const RValue id = result;
        RValue args[3] = {id, Num(BUFFER_U32), Num(0)};
        for (int64_t i = 0; i < kCount; ++i) {
            args[2].val = static_cast<double>(i);
            write(result, nullptr, nullptr, 3, args);
        }
        RValue sargs[3] = {id, Num(BUFFER_SEEK_START), Num(0)};
        seek(result, nullptr, nullptr, 3, sargs);
        int64_t sum = 0;
        for (int64_t i = 0; i < kCount; ++i) {
            read(result, nullptr, nullptr, 2, args);
            sum += result.v64;
        }
        benchmark::DoNotOptimize(sum);
        RValue dargs[1] = {id};
        del(result, nullptr, nullptr, 1, dargs);
    }
}
BENCHMARK(BM_BufferBuiltins)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BufferClass(benchmark::State& state) {
    for (auto _ : state) {
        IBuffer b(0, BUFFER_GROW, 1);
        RValue v = Num(0);
        for (int64_t i = 0; i < kCount; ++i) {
            v.val = static_cast<double>(i);
            b.Write(BUFFER_U32, &v);
        }
        b.Seek(BUFFER_SEEK_START, 0);
        int64_t sum = 0;
        RValue out = Num(0);
        for (int64_t i = 0; i < kCount; ++i) {
            b.Read(BUFFER_U32, &out);
            sum += out.v64;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_BufferClass)->Unit(benchmark::kMillisecond);

// Arg 0: a block that doubles from 4 bytes; arg 1: a block of the whole size.
void BM_CLoop(benchmark::State& state) {
    for (auto _ : state) {
        size_t capacity = state.range(0) == 1 ? 4 * kCount : 4, used = 0;
        auto* block = static_cast<uint8_t*>(std::calloc(capacity, 1));
        for (int64_t i = 0; i < kCount; ++i) {
            if (used + 4 > capacity) {
                capacity *= 2;
                block = static_cast<uint8_t*>(std::realloc(block, capacity));
            }
            const auto word = static_cast<uint32_t>(static_cast<double>(i));
            std::memcpy(block + used, &word, 4);
            used += 4;
        }
        int64_t sum = 0;
        for (size_t at = 0; at + 4 <= used; at += 4) {
            uint32_t word;
            std::memcpy(&word, block + at, 4);
            sum += word;
        }
        benchmark::DoNotOptimize(sum);
        std::free(block);
    }
}
BENCHMARK(BM_CLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv, [](const RatioReporter& reporter) {
        reporter.PrintRatio("buffer_write/buffer_read, growing, vs C loop", "BM_BufferBuiltins/0", "BM_CLoop/0");
        reporter.PrintRatio("buffer_write/buffer_read, sized, vs C loop", "BM_BufferBuiltins/1", "BM_CLoop/1");
        reporter.PrintRatio("IBuffer Write/Read, growing, vs C loop", "BM_BufferClass", "BM_CLoop/0");
    });
}
