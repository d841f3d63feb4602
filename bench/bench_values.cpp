// Value moves on the hot paths: copying and dropping a value of each kind, joining two strings
// into a new string value, and reading and writing members of structs of several sizes.
//
// The struct cases report the time per access; bench/compare_lua.sh reads BM_StructAccess from here
// and sets it against the same work done on a Lua table.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Run/Code_Services.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_StringBuilder.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/RValue.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "tests/support/ValueMakers.h"

namespace {

using namespace mbtest;

// Reports the time of one access alongside the time of one iteration.
void ReportPerAccess(benchmark::State& state, int64_t accessesPerIteration) {
    const double accesses = static_cast<double>(state.iterations() * accessesPerIteration);
    state.SetItemsProcessed(static_cast<int64_t>(accesses));
    // An inverted rate: seconds per access, which the console prints as "per_access=1.23ns".
    state.counters["per_access"] =
        benchmark::Counter(accesses, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- copy and free by kind ----

// An owner on the context stack, as while game code runs, so that copying a reference goes
// through the whole write barrier rather than its no-owner exit.
class OwnerScope {
public:
    OwnerScope() : m_owner(AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT)), m_scope(m_owner) {}
    ~OwnerScope() = default;

private:
    CManagedObject* m_owner;  // left to the collector, like any other struct
    ContextStackScope m_scope;
};

template <typename MakeFn>
void BM_CopyFree(benchmark::State& state, MakeFn make) {
    OwnerScope owner;
    RValue src = make();
    for (auto _ : state) {
        RValue dst;
        RValue_Copy(&dst, &src);
        benchmark::DoNotOptimize(dst);
        RValue_Free(&dst);
        benchmark::ClobberMemory();
    }
    RValue_Free(&src);
}

BENCHMARK_CAPTURE(BM_CopyFree, real, [] { return Real(1.5); });
BENCHMARK_CAPTURE(BM_CopyFree, int32, [] { return Bits(VALUE_INT32, 42); });
BENCHMARK_CAPTURE(BM_CopyFree, int64, [] { return Bits(VALUE_INT64, int64_t{1} << 40); });
BENCHMARK_CAPTURE(BM_CopyFree, bool, [] { return Bits(VALUE_BOOL, 0x3FF0000000000000); });  // 1.0
BENCHMARK_CAPTURE(BM_CopyFree, undefined, [] { return Bits(VALUE_UNDEFINED, 0); });
BENCHMARK_CAPTURE(BM_CopyFree, string, [] {
    RValue v = Bits(VALUE_UNDEFINED, 0);
    RValue_InitString(&v, "a shared string");
    return v;
});
// With copy-on-write on (the default), a copy counts the array and claims its owner.
BENCHMARK_CAPTURE(BM_CopyFree, array, [] {
    RValue v = Bits(VALUE_ARRAY, 0);
    v.arr = RefArray_Create();
    return v;
});
BENCHMARK_CAPTURE(BM_CopyFree, object, [] {
    RValue v = Bits(VALUE_OBJECT, 0);
    v.obj = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    return v;
});

// ---- string concatenation ----

// Two string values of range(0) bytes each into a new string value, dropping the previous
// result, as adding two strings does.

// Through a builder kept across joins, the text then copied into its record.
void BM_StringConcat_Builder(benchmark::State& state) {
    const std::string piece(static_cast<size_t>(state.range(0)), 'x');
    RValue a = Bits(VALUE_UNDEFINED, 0);
    RValue b = Bits(VALUE_UNDEFINED, 0);
    RValue_InitString(&a, piece.c_str());
    RValue_InitString(&b, piece.c_str());
    RValue result = Bits(VALUE_UNDEFINED, 0);
    StringBuilder builder;
    StringBuilder_Init(&builder);
    for (auto _ : state) {
        StringBuilder_Append(&builder, RValue_GetText(&a));
        StringBuilder_Append(&builder, RValue_GetText(&b));
        RValue_SetString(&result, StringBuilder_Take(&builder));
        benchmark::DoNotOptimize(result);
    }
    StringBuilder_Free(&builder);
    RValue_Free(&result);
    RValue_Free(&a);
    RValue_Free(&b);
    state.SetBytesProcessed(state.iterations() * 2 * state.range(0));
}
BENCHMARK(BM_StringConcat_Builder)->Arg(8)->Arg(64)->Arg(1024);

// One block of the joined length, filled from the two records' known lengths and handed to a
// new record: one copy of the text instead of two. No routine yet gives a record a block it
// takes over, so the record is built here; this is what the builder path can be held against.
void BM_StringConcat_Direct(benchmark::State& state) {
    const std::string piece(static_cast<size_t>(state.range(0)), 'x');
    RValue a = Bits(VALUE_UNDEFINED, 0);
    RValue b = Bits(VALUE_UNDEFINED, 0);
    RValue_InitString(&a, piece.c_str());
    RValue_InitString(&b, piece.c_str());
    RValue result = Bits(VALUE_UNDEFINED, 0);
    for (auto _ : state) {
        const RefString* sa = a.str;
        const RefString* sb = b.str;
        const size_t la = static_cast<size_t>(sa->length);
        const size_t lb = static_cast<size_t>(sb->length);
        char* text = static_cast<char*>(MemoryManager::AllocChecked(la + lb + 1, __FILE__, __LINE__, false));
        std::memcpy(text, sa->text, la);
        std::memcpy(text + la, sb->text, lb);
        text[la + lb] = '\0';
        auto* joined = new RefString{text, 1, static_cast<int32_t>(la + lb)};
        RValue_Free(&result);
        result.str = joined;
        result.flags = 0;
        result.kind = VALUE_STRING;
        benchmark::DoNotOptimize(result);
    }
    RValue_Free(&result);
    RValue_Free(&a);
    RValue_Free(&b);
    state.SetBytesProcessed(state.iterations() * 2 * state.range(0));
}
BENCHMARK(BM_StringConcat_Direct)->Arg(8)->Arg(64)->Arg(1024);

// ---- struct members through the property map ----

// A struct of range(0) real members named m0, m1, ... and their slot ids, in the order the
// accesses visit them.
struct StructFixture {
    CManagedObject* object;
    std::vector<int32_t> ids;

    explicit StructFixture(int64_t members) : object(AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT)) {
        const RValue zero = Real(0.0);
        for (int64_t i = 0; i < members; ++i) {
            const std::string name = "m" + std::to_string(i);
            const int32_t id = Variable_GetOrAddSlot(name.c_str());
            ids.push_back(id);
            RValue_Assign(object->GetOrAddOwnProperty(id), &zero);
        }
    }
    ~StructFixture() { FreeManagedObject(object); }
    StructFixture(const StructFixture&) = delete;
    StructFixture& operator=(const StructFixture&) = delete;
};

// x = s.m_k for every member.
void BM_StructGet(benchmark::State& state) {
    StructFixture s(state.range(0));
    for (auto _ : state) {
        for (int32_t id : s.ids) {
            const RValue* cell = s.object->GetProperty(id);
            benchmark::DoNotOptimize(cell->val);
        }
    }
    ReportPerAccess(state, state.range(0));
}

// s.m_k = 1.5 for every member.
void BM_StructSet(benchmark::State& state) {
    StructFixture s(state.range(0));
    const RValue value = Real(1.5);
    for (auto _ : state) {
        for (int32_t id : s.ids) RValue_Assign(s.object->GetOrAddOwnProperty(id), &value);
        benchmark::ClobberMemory();
    }
    ReportPerAccess(state, state.range(0));
}

// s.m_k = s.m_k + 1 for every member: one read and one write each, counted as two accesses.
// This is the case set against the Lua table.
void BM_StructAccess(benchmark::State& state) {
    StructFixture s(state.range(0));
    for (auto _ : state) {
        for (int32_t id : s.ids) {
            const RValue* read = s.object->GetProperty(id);
            const RValue sum = Real(read->val + 1.0);
            RValue_Assign(s.object->GetOrAddOwnProperty(id), &sum);
        }
        benchmark::ClobberMemory();
    }
    ReportPerAccess(state, 2 * state.range(0));
}

BENCHMARK(BM_StructGet)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK(BM_StructSet)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK(BM_StructAccess)->Arg(4)->Arg(16)->Arg(64);

}  // namespace

int main(int argc, char** argv) {
    Thread_MarkMain();
    MemoryManager::Init();
    Code_InstallServices();
    Variable_InitNameTables(0, 8);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Variable_FreeNameTables();
    return 0;
}
