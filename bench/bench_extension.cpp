// What a native call costs game code: a loop of external_call of a library function of two
// doubles, against the same loop calling a built-in of two arguments, each less the loop alone.
// The target: the external call costs at most twice the built-in call (the counter "ratio").
//
// The library (bench/extension/xqbench.c) is loaded the way a game's is: from the game's folder,
// which is the folder the build put it in.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchNames.h"
#include "support/Assembler.h"
#include "Files/Base/Paths.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Runner/Morrowbox.h"
#include "Files/Runner/Run_Settings.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

namespace {

constexpr int kCalls = 200000;

// bench_builtin_add(a, b): a built-in of two arguments doing what the library function does.
void BuiltinAdd(RValue& r, CInstance*, CInstance*, int32_t, RValue* args) {
    r.val = RValue_ToReal(&args[0]) + RValue_ToReal(&args[1]);
    r.flags = 0;
    r.kind = VALUE_REAL;
}

// sum = 0; for (i = 0; i < N; i++) sum = {CALL}; return sum, where CALL leaves i + 2 on the stack.
// The numbers are reals, as game code's numbers are.
constexpr const char* kLoop = R"(
    push.d 0
    pop.v.d local $sum$
    push.d 0
    pop.v.d local $i$
loop:
    push.l.v $i$
    push.d {N}
    set.d.v lt
    bf done
{CALL}
    pop.v.v local $sum$
    push.l.v $i$
    push.d 1
    add.d.v
    pop.v.v local $i$
    b loop
done:
    push.v local $sum$
    ret.v
)";

const char* const kBuiltinCall = "    push.d 2\n    conv.d.v\n    push.l.v $i$\n    call.i bench_builtin_add 2";
const char* const kExternalCall =
    "    push.d 2\n    conv.d.v\n    push.l.v $i$\n    push.d {ID}\n    conv.d.v\n    call.i external_call 3";
// The loop alone: the same value made without a call.
const char* const kNoCall = "    push.l.v $i$\n    push.d 2\n    add.d.v";

struct NoScript {
    const char* name;
};
const NoScript kNoScripts[] = {{"<none>"}};

struct Program {
    mbtest::AsmProgram program;
    std::unique_ptr<CCode> code;
};

std::string Replace(std::string text, const std::string& key, const std::string& value) {
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    return text;
}

struct World {
    bench::ScriptNames names{kNoScripts};
    std::unique_ptr<Program> builtin, external, alone;
    int32_t libraryFunction = -1;
};

std::unique_ptr<Program> Assemble(World& w, const char* call) {
    std::string source = Replace(Replace(kLoop, "{CALL}", call), "{N}", std::to_string(kCalls));
    source = Replace(source, "{ID}", std::to_string(w.libraryFunction));
    auto p = std::make_unique<Program>();
    std::string error;
    if (!mbtest::Assemble(source, w.names, &p->program, &error)) {
        std::fprintf(stderr, "bench_extension: %s\n", error.c_str());
        std::abort();
    }
    p->code = std::make_unique<CCode>(-1);
    p->code->buffer = new VMBuffer();
    p->code->buffer->bytecode = p->program.bytes.data();
    p->code->buffer->length = static_cast<int32_t>(p->program.bytes.size());
    p->code->localsCount = 16;
    p->code->name = "bench_extension";
    return p;
}

// external_define("libxqbench.so", "bench_add", 0, 0, 2, 0, 0), as game code would call it.
int32_t DefineLibraryFunction() {
    int32_t index = -1;
    if (!Function_Find("external_define", &index)) return -1;
    RValue args[7];
    RValue_SetUndefined(&args[0]);
    RValue_SetString(&args[0], "libxqbench.so");
    RValue_SetUndefined(&args[1]);
    RValue_SetString(&args[1], "bench_add");
    const double numbers[] = {0, 0, 2, 0, 0};
    for (int i = 0; i < 5; ++i) RValue_SetReal(&args[2 + i], numbers[i]);
    RValue result;
    RValue_SetUndefined(&result);
    const BuiltinFunctionEntry* entry = Function_GetEntryPointer(index);
    RunningBuiltinScope running(entry);
    entry->implementation(result, nullptr, nullptr, 7, args);
    for (RValue& a : args) RValue_Free(&a);
    return static_cast<int32_t>(result.val);
}

World& TheWorld() {
    static World* world = [] {
        auto* w = new World();
        Variable_InitNameTables(0, 8);
        Run_SetErrorsShown(false);
        VM_InitHandlers();
        Function_Misc_Register();
        Function_Add("bench_builtin_add", BuiltinAdd, 2);
        GC_SetNewObjectGeneration(GC_GENERATION_COUNT - 1);
        GlobalObject = AllocManagedObject(8, VALUE_UNSET, OBJECT_KIND_STRUCT);
        ObjectContainer_Create(GlobalObject);
        GC_SetNewObjectGeneration(0);
        Game_SetDirectory(MB_BENCH_LIBRARY_DIR);
        w->libraryFunction = DefineLibraryFunction();
        w->builtin = Assemble(*w, kBuiltinCall);
        w->external = Assemble(*w, kExternalCall);
        w->alone = Assemble(*w, kNoCall);
        w->names.InstallStrings();
        return w;
    }();
    return *world;
}

// Runs the loop once; false (the benchmark skipped) when it raised an error or summed wrongly.
bool RunOnce(benchmark::State& state, const Program& program) {
    RValue r;
    RValue_SetUndefined(&r);
    try {
        VM_ExecuteCode(program.code.get(), nullptr, nullptr, &r, nullptr, 0, nullptr);
    } catch (const XQQELException&) {
        state.SkipWithError("a loop raised an error");
        return false;
    }
    if (r.val != (kCalls - 1) + 2) {
        state.SkipWithError("a loop computed a wrong sum");
        return false;
    }
    return true;
}

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The three loops in turn, many times, each loop's quickest run kept: on a busy machine the
// slower runs measure the machine as much as the call, and taking the loops in turn gives each
// the same machine. Reported: nanoseconds per call of each kind, the loop taken off, and their
// ratio.
void BM_CallCosts(benchmark::State& state) {
    World& w = TheWorld();
    if (w.libraryFunction < 0) {
        state.SkipWithError("the library function could not be defined");
        return;
    }
    const Program* programs[3] = {w.alone.get(), w.builtin.get(), w.external.get()};
    double quickest[3] = {1e30, 1e30, 1e30};
    for (auto _ : state) {
        for (int k = 0; k < 3; ++k) {
            const double start = ThreadSeconds();
            if (!RunOnce(state, *programs[k])) return;
            quickest[k] = std::min(quickest[k], ThreadSeconds() - start);
        }
    }
    const double builtin = (quickest[1] - quickest[0]) * 1e9 / kCalls;
    const double external = (quickest[2] - quickest[0]) * 1e9 / kCalls;
    state.counters["builtin_ns"] = builtin;
    state.counters["external_ns"] = external;
    state.counters["ratio"] = builtin > 0 ? external / builtin : 0;
}

BENCHMARK(BM_CallCosts)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

int main(int argc, char** argv) {
    Thread_MarkMain();
    MemoryManager::Init();
    Runner_HandDownServices();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
