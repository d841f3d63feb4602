// Game-shaped programs run through the interpreter, each paired with a Lua 5.4 script of the same
// algorithm in bench/lua_compare/vm_<program>.lua; bench/compare_vm_lua.sh puts the two side by
// side. The programs are written the way the compiler emits them: named locals in the Locals
// struct, numbers as real values, compare + bf loops, script calls with arguments, member access
// through a holder on the stack, "with" over struct values.
//
// Each benchmark reports its program's result (the script compares it with Lua's) and the number
// of instructions executed per second. The count comes from the shape of the program: how many
// instructions lie between its labels, times how often each stretch runs. A run whose result is
// wrong is reported as an error, so a broken interpreter is never timed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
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
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Object/Instance.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Runner/Run_Settings.h"
#include "Files/Code/Interpreter/Script_Class.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "Platform/Thread.h"

namespace {

// ---- Sizes; the Lua scripts use the same ones ----
constexpr int kFibN = 32;
constexpr int kArithOuter = 10, kArithInner = 1000000;
constexpr int kStringAppends = 25000;
constexpr int kArrayLength = 1000000;
constexpr int kStructRounds = 4000000;
constexpr int kMethodCalls = 4000000;
constexpr int kGlobalRounds = 5000000;
constexpr int kWithStructs = 100, kWithRounds = 100000;

// ---- Built-ins the programs call ----

void SetReal(RValue& r, double d) {
    r.val = d;
    r.flags = 0;
    r.kind = VALUE_REAL;
}

// string_length(s): bytes of the text (the programs build ASCII only).
void StringLength(RValue& r, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* text = RValue_GetText(&args[0]);
    SetReal(r, text != nullptr ? static_cast<double>(std::strlen(text)) : 0.0);
}

// bench_struct(): the struct literal { x: 0, y: 0, z: 0, n: 0 }.
void NewStruct(RValue& r, CInstance*, CInstance*, int32_t, RValue*) {
    CManagedObject* s = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    for (const char* name : {"x", "y", "z", "n"}) Struct_SetReal(s, name, 0.0);
    r.obj = s;
    r.flags = 0;
    r.kind = VALUE_OBJECT;
}

// bench_array(n): an array of n zeros (what array_create(n) gives).
void NewArray(RValue& r, CInstance*, CInstance*, int32_t, RValue* args) {
    r.arr = RefArray_Create();
    r.flags = 0;
    r.kind = VALUE_ARRAY;
    RValue zero;
    SetReal(zero, 0.0);
    const int32_t n = static_cast<int32_t>(args[0].val);
    if (n > 0) Array_SetElement(&r, &zero, nullptr, n - 1);
}

int32_t g_addScript = -1;  // script index of the method body

// bench_method(s): the method value of the script "add" bound to s (what "s.add" yields).
void NewMethod(RValue& r, CInstance*, CInstance*, int32_t, RValue* args) {
    auto* method = new CMethodObject();
    method->function = Script_Get(g_addScript);
    method->boundSelf.obj = args[0].obj;
    method->boundSelf.flags = 0;
    method->boundSelf.kind = VALUE_OBJECT;
    r.obj = method;
    r.flags = 0;
    r.kind = VALUE_OBJECT;
}

// ---- Scripts ----

// fib(n): both recursive calls and the sum, on the argument read back each time.
constexpr const char* kFib = R"(
    push.v arg #0
    push.d 2
    set.d.v lt
    bf recurse
    push.v arg #0
    ret.v
recurse:
    push.v arg #0
    push.d 1
    sub.d.v
    call.i fib 1
    push.v arg #0
    push.d 2
    sub.d.v
    call.i fib 1
    add.v.v
    ret.v
end:
)";

// add(k): self.n += k; return self.n
constexpr const char* kAdd = R"(
    push.v self $n$
    push.v arg #0
    add.v.v
    pop.v.v self $n$
    push.v self $n$
    ret.v
end:
)";

struct ScriptSource {
    const char* name;
    const char* source;
    int32_t args;
    int32_t flags;
};
const ScriptSource kScripts[] = {
    {"fib", kFib, 1, CODE_FLAG_NO_LOCALS},
    {"add", kAdd, 1, CODE_FLAG_NO_LOCALS},
};

// ---- Assembly against the process's name tables ----

using Names = bench::ScriptNames;

struct Assembled {
    std::string name;
    mbtest::AsmProgram program;
    std::unique_ptr<CCode> code;

    // Instructions from label `from` up to label `to` (either may be "" for the start / end).
    int64_t Span(const std::string& from, const std::string& to) const {
        const uint32_t lo = from.empty() ? 0 : program.labels.at(from);
        const uint32_t hi = to.empty() ? static_cast<uint32_t>(program.bytes.size()) : program.labels.at(to);
        int64_t n = 0;
        for (int32_t at : program.lineOffsets)
            if (at >= 0 && static_cast<uint32_t>(at) >= lo && static_cast<uint32_t>(at) < hi) ++n;
        return n;
    }
};

Names& TheNames() {
    static Names names{kScripts};
    return names;
}

std::unique_ptr<Assembled> AssembleCode(const std::string& name, const std::string& source, int32_t args = 0,
                                        int32_t flags = 0) {
    auto a = std::make_unique<Assembled>();
    a->name = name;
    std::string error;
    if (!mbtest::Assemble(source, TheNames(), &a->program, &error)) {
        std::fprintf(stderr, "bench_vm_pairs: %s: %s\n", name.c_str(), error.c_str());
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

// The string table of every program, laid out as the game data holds it.
void InstallStrings() { TheNames().InstallStrings(); }

// ---- The programs ----

std::string Sized(std::string text, const std::map<std::string, int>& sizes) {
    for (const auto& [key, value] : sizes) {
        const std::string k = "{" + key + "}";
        for (size_t at; (at = text.find(k)) != std::string::npos;) text.replace(at, k.size(), std::to_string(value));
    }
    return text;
}

struct Program {
    const char* name;
    std::string source;
    double expected;
    // Instructions one run executes.
    std::function<int64_t(const Assembled&)> count;
    bool asInstance = false;  // run with the instance as self
};

double FibOf(int n) {
    double a = 0, b = 1;
    for (int i = 0; i < n; ++i) {
        const double s = a + b;
        a = b;
        b = s;
    }
    return a;
}

std::vector<Program> MakePrograms(const Assembled* fib, const Assembled* add) {
    std::vector<Program> p;

    // Calls of fib(n) that end at once, and those that recurse.
    const double leaves = FibOf(kFibN + 1), inner = FibOf(kFibN + 1) - 1;
    p.push_back({"fib", Sized("push.d {N}\nconv.d.v\ncall.i fib 1\nret.v\n", {{"N", kFibN}}), FibOf(kFibN),
                 [fib, leaves, inner](const Assembled& a) {
                     return a.Span("", "") + static_cast<int64_t>(leaves) * fib->Span("", "recurse") +
                            static_cast<int64_t>(inner) * (4 + fib->Span("recurse", "end"));
                 }});

    {
        double acc = 0, accd = 0;
        for (int o = 0; o < kArithOuter; ++o)
            for (int j = 0; j < kArithInner; ++j) {
                acc += (j * 3) & 255;
                accd = accd * 1.0000001 + 0.5;
            }
        p.push_back({"arith", Sized(R"(
    push.i 0
    pop.v.i local $acc$
    push.d 0
    pop.v.d local $accd$
    push.i 0
    pop.v.i local $o$
outer:
    push.l.v $o$
    push.i {OUTER}
    set.i.v lt
    bf done
    push.i 0
    pop.v.i local $j$
inner:
    push.l.v $j$
    push.i {INNER}
    set.i.v lt
    bf next
    push.l.v $acc$
    push.l.v $j$
    push.i 3
    mul.i.v
    push.i 255
    and.i.v
    add.v.v
    pop.v.v local $acc$
    push.l.v $accd$
    push.d 1.0000001
    mul.d.v
    push.d 0.5
    add.d.v
    pop.v.v local $accd$
    push.l.v $j$
    push.i 1
    add.i.v
    pop.v.v local $j$
    b inner
next:
    push.l.v $o$
    push.i 1
    add.i.v
    pop.v.v local $o$
    b outer
done:
    push.l.v $acc$
    push.l.v $accd$
    add.v.v
    ret.v
)", {{"OUTER", kArithOuter}, {"INNER", kArithInner}}),
                     acc + accd, [](const Assembled& a) {
                         return a.Span("", "outer") + 4 + a.Span("done", "") +
                                int64_t{kArithOuter} * (a.Span("outer", "inner") + 4 + a.Span("next", "done") +
                                                        int64_t{kArithInner} * a.Span("inner", "next"));
                     }});
    }

    p.push_back({"string", Sized(R"(
    push.s ""
    pop.v.s local $s$
    push.d 0
    pop.v.d local $i$
loop:
    push.l.v $i$
    push.d {N}
    set.d.v lt
    bf done
    push.l.v $s$
    push.s "ab"
    add.s.v
    pop.v.v local $s$
    push.l.v $i$
    push.d 1
    add.d.v
    pop.v.v local $i$
    b loop
done:
    push.l.v $s$
    call.i string_length 1
    ret.v
)", {{"N", kStringAppends}}),
                 2.0 * kStringAppends, [](const Assembled& a) {
                     return a.Span("", "loop") + 4 + a.Span("done", "") + int64_t{kStringAppends} * a.Span("loop", "done");
                 }});

    // Made at its full length: growing an array one element at a time copies it each time.
    p.push_back({"array", Sized(R"(
    push.d {N}
    conv.d.v
    call.i bench_array 1
    pop.v.v local $a$
    push.d 0
    pop.v.d local $i$
fill:
    push.l.v $i$
    push.d {N}
    set.d.v lt
    bf filled
    push.l.v $i$
    push.l.v $i$
    conv.v.i
    pop.v.v local $a$ []
    push.l.v $i$
    push.d 1
    add.d.v
    pop.v.v local $i$
    b fill
filled:
    push.d 0
    pop.v.d local $sum$
    push.d 0
    pop.v.d local $i$
sum:
    push.l.v $i$
    push.d {N}
    set.d.v lt
    bf done
    push.l.v $sum$
    push.l.v $i$
    conv.v.i
    push.v local $a$ []
    add.v.v
    pop.v.v local $sum$
    push.l.v $i$
    push.d 1
    add.d.v
    pop.v.v local $i$
    b sum
done:
    push.l.v $sum$
    ret.v
)", {{"N", kArrayLength}}),
                 (static_cast<double>(kArrayLength) - 1) * kArrayLength / 2, [](const Assembled& a) {
                     return a.Span("", "fill") + 4 + a.Span("filled", "sum") + 4 + a.Span("done", "") +
                            int64_t{kArrayLength} * (a.Span("fill", "filled") + a.Span("sum", "done"));
                 }});

    // s.x += 1; s.y += s.x; s.z = s.y - s.z
    {
        double x = 0, y = 0, z = 0;
        for (int i = 0; i < kStructRounds; ++i) {
            x += 1;
            y += x;
            z = y - z;
        }
        p.push_back({"struct", Sized(R"(
    call.i bench_struct 0
    pop.v.v local $s$
    push.d 0
    pop.v.d local $i$
loop:
    push.l.v $i$
    push.d {N}
    set.d.v lt
    bf done
    push.l.v $s$
    push.v holder $x$
    push.d 1
    add.d.v
    push.l.v $s$
    pop.v.v holder $x$
    push.l.v $s$
    push.v holder $y$
    push.l.v $s$
    push.v holder $x$
    add.v.v
    push.l.v $s$
    pop.v.v holder $y$
    push.l.v $s$
    push.v holder $y$
    push.l.v $s$
    push.v holder $z$
    sub.v.v
    push.l.v $s$
    pop.v.v holder $z$
    push.l.v $i$
    push.d 1
    add.d.v
    pop.v.v local $i$
    b loop
done:
    push.l.v $s$
    push.v holder $z$
    ret.v
)", {{"N", kStructRounds}}),
                     z, [](const Assembled& a) {
                         return a.Span("", "loop") + 4 + a.Span("done", "") + int64_t{kStructRounds} * a.Span("loop", "done");
                     }});
    }

    // m = s.add; repeat N: total += m(1) (the method returns the running count).
    p.push_back({"method", Sized(R"(
    call.i bench_struct 0
    pop.v.v local $s$
    push.l.v $s$
    call.i bench_method 1
    pop.v.v local $m$
    push.d 0
    pop.v.d local $total$
    push.d 0
    pop.v.d local $i$
loop:
    push.l.v $i$
    push.d {N}
    set.d.v lt
    bf done
    push.l.v $total$
    push.d 1
    conv.d.v
    push.i -1
    conv.i.v
    push.l.v $m$
    call.v 1
    add.v.v
    pop.v.v local $total$
    push.l.v $i$
    push.d 1
    add.d.v
    pop.v.v local $i$
    b loop
done:
    push.l.v $total$
    ret.v
)", {{"N", kMethodCalls}}),
                 static_cast<double>(kMethodCalls) * (kMethodCalls + 1) / 2, [add](const Assembled& a) {
                     return a.Span("", "loop") + 4 + a.Span("done", "") +
                            int64_t{kMethodCalls} * (a.Span("loop", "done") + add->Span("", "end"));
                 }});

    // global.g += 1; self.hp += global.g, with self an instance.
    p.push_back({"global", Sized(R"(
    push.d 0
    pop.v.d global $g$
    push.d 0
    pop.v.d self $hp$
    push.d 0
    pop.v.d local $i$
loop:
    push.l.v $i$
    push.d {N}
    set.d.v lt
    bf done
    push.g.v $g$
    push.d 1
    add.d.v
    pop.v.v global $g$
    push.v self $hp$
    push.g.v $g$
    add.v.v
    pop.v.v self $hp$
    push.l.v $i$
    push.d 1
    add.d.v
    pop.v.v local $i$
    b loop
done:
    push.v self $hp$
    ret.v
)", {{"N", kGlobalRounds}}),
                 static_cast<double>(kGlobalRounds) * (kGlobalRounds + 1) / 2,
                 [](const Assembled& a) {
                     return a.Span("", "loop") + 4 + a.Span("done", "") + int64_t{kGlobalRounds} * a.Span("loop", "done");
                 },
                 true});

    // K structs in an array; R rounds of: with (arr[k]) x += 1 for each k.
    p.push_back({"with", Sized(R"(
    push.d 0
    pop.v.d local $k$
make:
    push.l.v $k$
    push.d {K}
    set.d.v lt
    bf made
    call.i bench_struct 0
    push.l.v $k$
    conv.v.i
    pop.v.v local $arr$ []
    push.l.v $k$
    push.d 1
    add.d.v
    pop.v.v local $k$
    b make
made:
    push.d 0
    pop.v.d local $r$
round:
    push.l.v $r$
    push.d {R}
    set.d.v lt
    bf done
    push.d 0
    pop.v.d local $k$
each:
    push.l.v $k$
    push.d {K}
    set.d.v lt
    bf next
    push.l.v $k$
    conv.v.i
    push.v local $arr$ []
    pushenv leave struct
body:
    push.v self $x$
    push.d 1
    add.d.v
    pop.v.v self $x$
leave:
    popenv body
    push.l.v $k$
    push.d 1
    add.d.v
    pop.v.v local $k$
    b each
next:
    push.l.v $r$
    push.d 1
    add.d.v
    pop.v.v local $r$
    b round
done:
    push.i 0
    push.v local $arr$ []
    push.v holder $x$
    push.i {LAST}
    push.v local $arr$ []
    push.v holder $x$
    add.v.v
    ret.v
)", {{"K", kWithStructs}, {"R", kWithRounds}, {"LAST", kWithStructs - 1}}),
                 2.0 * kWithRounds, [](const Assembled& a) {
                     return a.Span("", "make") + 4 + int64_t{kWithStructs} * a.Span("make", "made") +
                            a.Span("made", "round") + 4 + a.Span("done", "") +
                            int64_t{kWithRounds} * (a.Span("round", "each") + 4 + a.Span("next", "done") +
                                                    int64_t{kWithStructs} * a.Span("each", "next"));
                 }});
    return p;
}

// ---- The world the programs run in ----

struct World {
    std::vector<std::unique_ptr<Assembled>> scripts;
    std::vector<CScript*> scriptItems;
    std::vector<Program> programs;
    std::vector<std::unique_ptr<Assembled>> codes;
    CInstance* instance = nullptr;
};

World& TheWorld() {
    static World* world = [] {
        auto* w = new World();
        Thread_MarkMain();
        Variable_InitNameTables(0, 8);  // game code is loaded: errors raise exceptions
        Run_SetErrorsShown(false);
        Runner_HandDownServices();
        VM_InitHandlers();
        Function_Add("string_length", StringLength, 1);
        Function_Add("bench_struct", NewStruct, 0);
        Function_Add("bench_method", NewMethod, 1);
        Function_Add("bench_array", NewArray, 1);

        GC_SetNewObjectGeneration(GC_GENERATION_COUNT - 1);
        GlobalObject = AllocManagedObject(8, VALUE_UNSET, OBJECT_KIND_STRUCT);
        ObjectContainer_Create(GlobalObject);
        GC_SetNewObjectGeneration(0);
        w->instance = new CInstance(INSTANCE_ID_BASE + 1, 0);
        // Held by a global so that the collections between runs keep it.
        Struct_SetObject(GlobalObject, "bench_instance", w->instance, 0);

        for (const ScriptSource& s : kScripts) {
            w->scripts.push_back(AssembleCode(s.name, s.source, s.args, s.flags));
            auto* item = new CScript(s.name);
            item->code = w->scripts.back()->code.get();
            w->scriptItems.push_back(item);
        }
        Script_Main_items = w->scriptItems.data();
        Script_Main_number = static_cast<int32_t>(w->scriptItems.size());
        g_addScript = 1;

        w->programs = MakePrograms(w->scripts[0].get(), w->scripts[1].get());
        for (const Program& p : w->programs) w->codes.push_back(AssembleCode(p.name, p.source));
        InstallStrings();
        return w;
    }();
    return *world;
}

std::string ErrorText(const RValue& value) {
    if (const char* text = RValue_GetText(&value)) return text;
    if (value.kind != VALUE_OBJECT || value.obj == nullptr || value.obj->properties == nullptr) return "<no text>";
    const RValue* message = value.obj->properties->Find(Variable_GetSlotId("message"));
    const char* text = message != nullptr ? RValue_GetText(message) : nullptr;
    return text != nullptr ? text : "<no text>";
}

// Runs program i once; false (with the reason) when it fails or computes something else.
bool RunOnce(size_t i, double* result, std::string* why) {
    World& w = TheWorld();
    const Program& p = w.programs[i];
    RValue r;
    RValue_SetUndefined(&r);
    CManagedObject* self = p.asInstance ? w.instance : nullptr;
    try {
        VM_ExecuteCode(w.codes[i]->code.get(), self, self, &r, nullptr, 0, nullptr);
    } catch (const XQQELException& e) {
        *why = "error: " + ErrorText(e.Value());
        return false;
    }
    const bool real = (r.kind & RVALUE_KIND_MASK) == VALUE_REAL;
    *result = real ? r.val : std::nan("");
    RValue_Free(&r);
    if (!real || !(std::fabs(*result - p.expected) <= 1e-9 * std::fabs(p.expected))) {
        char text[128];
        std::snprintf(text, sizeof text, "result %.17g, expected %.17g", *result, p.expected);
        *why = text;
        return false;
    }
    return true;
}

void BM_Pair(benchmark::State& state, const std::string& name) {
    World& w = TheWorld();
    size_t i = 0;
    while (i < w.programs.size() && w.programs[i].name != name) ++i;
    if (i == w.programs.size()) {
        state.SkipWithError("no such program");
        return;
    }
    const int64_t instructions = w.programs[i].count(*w.codes[i]);
    double result = 0;
    std::string why;
    for (auto _ : state) {
        if (!RunOnce(i, &result, &why)) {
            state.SkipWithError(why.c_str());
            break;
        }
        // The garbage of this run (strings, arrays, structs) is not the next run's cost.
        state.PauseTiming();
        GC_CollectAll();
        GC_CollectAll();
        state.ResumeTiming();
    }
    // In full: the comparison script checks it against Lua's.
    char label[64];
    std::snprintf(label, sizeof label, "result=%.17g", result);
    state.SetLabel(label);
    state.counters["instructions"] = static_cast<double>(instructions);
    state.counters["instructions/s"] =
        benchmark::Counter(static_cast<double>(instructions) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

const bool kRegistered = [] {
    const char* names[] = {"fib", "arith", "string", "array", "struct", "method", "global", "with"};
    for (const char* name : names)
        benchmark::RegisterBenchmark((std::string("BM_Pair/") + name).c_str(),
                                     [name](benchmark::State& s) { BM_Pair(s, name); })
            ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
