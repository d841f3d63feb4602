// The language's built-ins on the work that games give them, each paired with the same work in
// Lua 5.4 and CPython 3.11 (bench/lang_compare/lang.lua and lang.py); bench/compare_lang.sh runs
// the three and prints the ratios.
//
// - strings: string_split, string_replace_all, string_pos and string_join_ext over 1 MB of UTF-8
//   text made of words with one-, two-, three- and four-byte characters;
// - arrays: array_push of 1e6 numbers from an interpreted loop; array_sort of 1e6 numbers with
//   the built-in order and with an interpreted comparator;
// - variable_clone of a deep struct tree (members of every kind, nested arrays);
// - one frame step of 10,000 running time sources, each calling an interpreted function.
//
// Every benchmark checks what it computed, so a broken built-in is never timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BenchNames.h"
#include "support/Assembler.h"
#include "Files/Runner/Morrowbox.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Time.h"
#include "Files/Function/Function_TimeSource.h"
#include "Files/Object/Instance.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Runner/Run_Settings.h"
#include "Files/Code/Interpreter/Script_Class.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "bench/BenchValues.h"

namespace {

// ---- Sizes; the Lua and Python sides use the same ones ----
constexpr size_t kTextBytes = 1000000;
constexpr int kPushCount = 1000000;
constexpr int kSortCount = 1000000;
constexpr int kCloneDepth = 6, kCloneFanOut = 4;
constexpr int kTimeSources = 10000;

// ---- The shared data ----

// Words of syllables in the four UTF-8 lengths, separated by spaces, up to kTextBytes, then
// " needle" (found once, at the end).
std::string MakeText() {
    const char* syllables[] = {"la", "k\xC3\xA9", "\xE4\xB8\xAD", "mo", "\xF0\x9F\x99\x82", "ri", "\xC3\x9F", "ta"};
    std::string text;
    for (int i = 0; text.size() < kTextBytes; ++i) {
        if (i > 0) text += ' ';
        text += syllables[i % 8];
        text += syllables[(i * 5 + 3) % 8];
        text += static_cast<char>('0' + i % 10);
    }
    return text + " needle";
}

const std::string& Text() {
    static const std::string text = MakeText();
    return text;
}

// The numbers to sort: a 31-bit linear congruential sequence, each taken modulo 1e6.
std::vector<double> SortInput() {
    std::vector<double> v(kSortCount);
    uint64_t x = 12345;
    for (double& d : v) {
        x = (x * 1103515245 + 12345) % 2147483648u;
        d = static_cast<double>(x % 1000000);
    }
    return v;
}

// ---- Scripts the built-ins call back into, and the programs run through the interpreter ----

// cmp(a, b): a - b
constexpr const char* kCompare = R"(
    push.v arg #0
    push.v arg #1
    sub.v.v
    ret.v
)";

// tick(): global.ticks += 1
constexpr const char* kTick = R"(
    push.v global $ticks$
    push.d 1
    add.d.v
    pop.v.v global $ticks$
    exit.i
)";

// arr = array_create(0); for (i = 0; i < N; i++) array_push(arr, i); return array_length(arr)
constexpr const char* kPush = R"(
    push.d 0
    conv.d.v
    call.i array_create 1
    pop.v.v local $arr$
    push.i 0
    pop.v.i local $i$
loop:
    push.l.v $i$
    push.i {N}
    set.i.v lt
    bf done
    push.l.v $i$
    push.v local $arr$
    call.i array_push 2
    popz.v
    push.l.v $i$
    push.i 1
    add.i.v
    pop.v.v local $i$
    b loop
done:
    push.v local $arr$
    call.i array_length 1
    ret.v
)";

struct ScriptSource {
    const char* name;
    const char* source;
    int32_t args;
};
const ScriptSource kScripts[] = {{"cmp", kCompare, 2}, {"tick", kTick, 0}};

using Names = bench::ScriptNames;

struct Assembled {
    mbtest::AsmProgram program;
    std::unique_ptr<CCode> code;
    std::string name;
};

std::unique_ptr<Assembled> AssembleCode(Names& names, const std::string& name, std::string source, int32_t args,
                                        int32_t flags) {
    for (size_t at; (at = source.find("{N}")) != std::string::npos;) source.replace(at, 3, std::to_string(kPushCount));
    auto a = std::make_unique<Assembled>();
    a->name = name;
    std::string error;
    if (!mbtest::Assemble(source, names, &a->program, &error)) {
        std::fprintf(stderr, "bench_lang: %s: %s\n", name.c_str(), error.c_str());
        std::abort();
    }
    a->code = std::make_unique<CCode>(-1);
    a->code->buffer = new VMBuffer();
    a->code->buffer->bytecode = a->program.bytes.data();
    a->code->buffer->length = static_cast<int32_t>(a->program.bytes.size());
    a->code->argumentCount = args;
    a->code->flags = flags;
    a->code->localsCount = 16;
    a->code->name = a->name.c_str();
    return a;
}

void InstallStrings(const Names& names) { names.InstallStrings(); }

// ---- The world the built-ins run in ----

struct World {
    Names names{kScripts};
    std::vector<std::unique_ptr<Assembled>> scripts;
    std::vector<CScript*> scriptItems;
    std::unique_ptr<Assembled> push;
    CInstance* instance = nullptr;
};

World& TheWorld() {
    static World* world = [] {
        auto* w = new World();
        Variable_InitNameTables(0, 8);  // game code is loaded: errors raise exceptions
        Run_SetErrorsShown(false);
        Runner_HandDownServices();
        VM_InitHandlers();
        Function_Math_Register();
        Function_Misc_Register();
        Function_Time_Register();
        GC_SetNewObjectGeneration(GC_GENERATION_COUNT - 1);
        GlobalObject = AllocManagedObject(8, VALUE_UNSET, OBJECT_KIND_STRUCT);
        ObjectContainer_Create(GlobalObject);
        GC_SetNewObjectGeneration(0);
        w->instance = new CInstance(INSTANCE_ID_BASE + 1, 0);
        Struct_SetObject(GlobalObject, "bench_instance", w->instance, 0);
        Struct_SetReal(GlobalObject, "ticks", 0.0);
        for (const ScriptSource& s : kScripts) {
            w->scripts.push_back(AssembleCode(w->names, s.name, s.source, s.args, 0));
            auto* item = new CScript(s.name);
            item->code = w->scripts.back()->code.get();
            w->scriptItems.push_back(item);
        }
        Script_Main_items = w->scriptItems.data();
        Script_Main_number = static_cast<int32_t>(w->scriptItems.size());
        w->push = AssembleCode(w->names, "push", kPush, 0, 0);
        InstallStrings(w->names);
        return w;
    }();
    return *world;
}

// The method value of script i, unbound.
RValue ScriptMethod(int32_t script) {
    auto* method = new CMethodObject();
    method->function = Script_Get(script);
    RValue v;
    v.obj = method;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

// Keeps a value reachable from the global struct while a benchmark holds it in native code.
void Hold(const char* name, const RValue& value) { Struct_SetValue(GlobalObject, name, &value, 0); }
void Drop(const char* name) {
    RValue undefined;
    RValue_SetUndefined(&undefined);
    Struct_SetValue(GlobalObject, name, &undefined, 0);
}

RValue Str(const std::string& s) {
    RValue v;
    RValue_SetUndefined(&v);
    RValue_SetStringN(&v, s.data(), s.size());
    return v;
}

RValue NewArray(const std::vector<double>& items) {
    RValue a;
    a.arr = RefArray_Create();
    a.flags = 0;
    a.kind = VALUE_ARRAY;
    for (size_t i = items.size(); i-- > 0;) {
        const RValue item = Num(items[i]);
        Array_SetElement(&a, &item, nullptr, static_cast<int32_t>(i));
    }
    return a;
}

// Calls a registered built-in with the values (which it may change) and returns its result; a
// run-time error ends the benchmark with its message.
bool Call(benchmark::State& state, const char* name, std::vector<RValue>& args, RValue* result) {
    int32_t index = -1;
    if (!Function_Find(name, &index)) {
        state.SkipWithError("no such built-in");
        return false;
    }
    const BuiltinFunctionEntry* entry = Function_GetEntryPointer(index);
    RValue_SetUndefined(result);
    try {
        RunningBuiltinScope running(entry);
        entry->implementation(*result, TheWorld().instance, TheWorld().instance, static_cast<int32_t>(args.size()),
                              args.data());
    } catch (const XQQELException&) {
        state.SkipWithError("the built-in raised an error");
        return false;
    }
    return true;
}

void FreeAll(std::vector<RValue>& values) {
    for (RValue& v : values) RValue_Free(&v);
}

void Collect(benchmark::State& state) {
    state.PauseTiming();
    GC_CollectAll();
    GC_CollectAll();
    state.ResumeTiming();
}

// ---- Strings ----

// The words of the text: the number of spaces plus one.
int32_t WordCount() {
    int32_t n = 1;
    for (char c : Text()) n += c == ' ';
    return n;
}

void BM_StringSplit(benchmark::State& state) {
    TheWorld();
    const int32_t words = WordCount();
    for (auto _ : state) {
        std::vector<RValue> args{Str(Text()), Str(" ")};
        RValue r;
        if (!Call(state, "string_split", args, &r)) break;
        const bool right = r.kind == VALUE_ARRAY && r.arr && r.arr->length == words;
        RValue_Free(&r);
        FreeAll(args);
        if (!right) {
            state.SkipWithError("wrong number of pieces");
            break;
        }
        Collect(state);
    }
}

void BM_StringReplaceAll(benchmark::State& state) {
    TheWorld();
    for (auto _ : state) {
        std::vector<RValue> args{Str(Text()), Str("k\xC3\xA9"), Str("KE")};
        RValue r;
        if (!Call(state, "string_replace_all", args, &r)) break;
        const char* out = RValue_GetText(&r);
        // Each of the 8 syllable pairs holds "ké" at most twice; it is one byte shorter as "KE".
        const bool right = out && std::strstr(out, "k\xC3\xA9") == nullptr && std::strlen(out) < Text().size();
        RValue_Free(&r);
        FreeAll(args);
        if (!right) {
            state.SkipWithError("wrong replacement");
            break;
        }
    }
}

void BM_StringPos(benchmark::State& state) {
    TheWorld();
    RValue text = Str(Text());
    RValue needle = Str("needle");
    int32_t codePoints = 0;
    for (char c : Text()) codePoints += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    const double expected = codePoints - 5;
    for (auto _ : state) {
        std::vector<RValue> args{needle, text};
        RValue r;
        if (!Call(state, "string_pos", args, &r)) break;
        if (r.val != expected) {
            state.SkipWithError("wrong position");
            break;
        }
    }
    RValue_Free(&text);
    RValue_Free(&needle);
}

void BM_StringJoin(benchmark::State& state) {
    TheWorld();
    std::vector<RValue> splitArgs{Str(Text()), Str(" ")};
    RValue words;
    if (!Call(state, "string_split", splitArgs, &words)) return;
    FreeAll(splitArgs);
    Hold("bench_words", words);
    for (auto _ : state) {
        std::vector<RValue> args{Str(" "), words};
        RValue r;
        if (!Call(state, "string_join_ext", args, &r)) break;
        const char* out = RValue_GetText(&r);
        const bool right = out && Text() == out;
        RValue_Free(&r);
        RValue_Free(&args[0]);
        if (!right) {
            state.SkipWithError("wrong join");
            break;
        }
    }
    RValue_Free(&words);
    Drop("bench_words");
    GC_CollectAll();
}

// ---- Arrays ----

void BM_ArrayPush(benchmark::State& state) {
    World& w = TheWorld();
    for (auto _ : state) {
        RValue r;
        RValue_SetUndefined(&r);
        try {
            VM_ExecuteCode(w.push->code.get(), nullptr, nullptr, &r, nullptr, 0, nullptr);
        } catch (const XQQELException&) {
            state.SkipWithError("the program raised an error");
            break;
        }
        if (r.val != kPushCount) {
            state.SkipWithError("wrong length");
            break;
        }
        Collect(state);
    }
}

void SortBenchmark(benchmark::State& state, bool withScript) {
    TheWorld();
    const std::vector<double> input = SortInput();
    std::vector<double> expected = input;
    std::sort(expected.begin(), expected.end());
    RValue order = withScript ? ScriptMethod(0) : RValue{};
    if (withScript) Hold("bench_compare", order);
    else {
        order.val = 1;
        order.flags = 0;
        order.kind = VALUE_BOOL;
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<RValue> args{NewArray(input), order};
        Hold("bench_sorted", args[0]);
        state.ResumeTiming();
        RValue r;
        if (!Call(state, "array_sort", args, &r)) break;
        state.PauseTiming();
        bool right = args[0].arr->length == kSortCount;
        for (int32_t i = 0; right && i < kSortCount; ++i) right = args[0].arr->items[i].val == expected[i];
        RValue_Free(&args[0]);
        Drop("bench_sorted");
        GC_CollectAll();
        state.ResumeTiming();
        if (!right) {
            state.SkipWithError("wrong order");
            break;
        }
    }
    if (withScript) Drop("bench_compare");
}

void BM_ArraySortBuiltin(benchmark::State& state) { SortBenchmark(state, false); }
void BM_ArraySortScript(benchmark::State& state) { SortBenchmark(state, true); }

// ---- variable_clone ----

// A tree of structs: each has a name, a number, an array of three numbers and, above the leaves,
// an array of kCloneFanOut children.
CManagedObject* MakeTree(int depth, int* count) {
    ++*count;
    CManagedObject* s = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    Struct_SetString(s, "name", "node");
    Struct_SetReal(s, "value", depth);
    RValue list = NewArray({1, 2, 3});
    Struct_SetValue(s, "list", &list, 0);
    RValue_Free(&list);
    if (depth > 1) {
        RValue kids = NewArray({});
        for (int i = 0; i < kCloneFanOut; ++i) {
            RValue child;
            child.obj = MakeTree(depth - 1, count);
            child.flags = 0;
            child.kind = VALUE_OBJECT;
            Array_SetElement(&kids, &child, nullptr, i);
        }
        Struct_SetValue(s, "kids", &kids, 0);
        RValue_Free(&kids);
    }
    return s;
}

int CountStructs(const RValue& v) {
    if (v.kind != VALUE_OBJECT || v.obj == nullptr) return 0;
    int n = 1;
    const RValue* kids = v.obj->properties ? v.obj->properties->Find(Variable_GetSlotId("kids")) : nullptr;
    if (kids && kids->kind == VALUE_ARRAY && kids->arr)
        for (int32_t i = 0; i < kids->arr->length; ++i) n += CountStructs(kids->arr->items[i]);
    return n;
}

void BM_VariableClone(benchmark::State& state) {
    TheWorld();
    int count = 0;
    RValue tree;
    tree.obj = MakeTree(kCloneDepth, &count);
    tree.flags = 0;
    tree.kind = VALUE_OBJECT;
    Hold("bench_tree", tree);
    for (auto _ : state) {
        std::vector<RValue> args{tree};
        RValue r;
        if (!Call(state, "variable_clone", args, &r)) break;
        const bool right = r.kind == VALUE_OBJECT && r.obj != tree.obj && CountStructs(r) == count;
        RValue_Free(&r);
        if (!right) {
            state.SkipWithError("wrong clone");
            break;
        }
        Collect(state);
    }
    Drop("bench_tree");
}

// ---- Time sources ----

double Ticks() {
    const RValue* v = GlobalObject->properties->Find(Variable_GetSlotId("ticks"));
    return v ? v->val : -1;
}

void BM_TimeSourceFrame(benchmark::State& state) {
    TheWorld();
    const RValue callback = ScriptMethod(1);
    std::vector<int32_t> sources;
    for (int i = 0; i < kTimeSources; ++i) {
        const int32_t index =
            TimeSource_Create(TIMESOURCE_GAME_ROOT, 1, TIMESOURCE_FRAMES, &callback, nullptr, -1, TIMESOURCE_EXPIRE_AFTER);
        TimeSourceRegistry::Find(index)->Start();
        sources.push_back(index);
    }
    Struct_SetReal(GlobalObject, "ticks", 0.0);
    double frames = 0;
    for (auto _ : state) {
        try {
            TimeSource_UpdateAll(16667);
        } catch (const XQQELException&) {
            state.SkipWithError("a callback raised an error");
            break;
        }
        ++frames;
    }
    if (Ticks() != frames * kTimeSources) state.SkipWithError("wrong number of calls");
    for (int32_t index : sources) TimeSource_Destroy(index);
    TimeSource_UpdateAll(0);
    GC_CollectAll();
}

BENCHMARK(BM_StringSplit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringReplaceAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringPos)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringJoin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrayPush)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArraySortBuiltin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArraySortScript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VariableClone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimeSourceFrame)->Unit(benchmark::kMillisecond);

}  // namespace

// The runner's memory manager in the mode the runner runs it in, set up before any allocation.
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
