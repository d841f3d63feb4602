// Containers and JSON through their built-ins, side by side with std::unordered_map and json-c
// alone on the same work; bench/compare_ds.sh sets them against a Lua 5.4 table and Python's json.
#include <benchmark/benchmark.h>
#include <json-c/json.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Run/Code_Services.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Json.h"
#include "Files/Support/Values/Support_DsContainers.h"
#include "Files/Support/Values/Support_Json.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "bench/BenchValues.h"

namespace {

// Process-wide setup in the constructor, lookup by name in Get. The registrations have to run
// before the first Get, so benchmarks that use built-ins call Setup first.
struct Builtins {
    Builtins() {
        Thread_MarkMain();
        MemoryManager::Init();
        Code_InstallServices();
        Variable_InitNameTables(0, 8);
        Function_Data_Structures_Register();
        Function_Json_Register();
    }
    // The name must already be registered, because the index found is used at once. Benchmarks
    // fetch their pointers before the timed loop, so the search by name is not measured.
    static BuiltinFn Get(const char* name) {
        int32_t index = -1;
        Function_Find(name, &index);
        return Function_GetEntryPointer(index)->implementation;
    }
};
// The local static runs the constructor on the first call only, so each benchmark can call this
// whatever the order or filter of the run.
Builtins& Setup() {
    static Builtins b;
    return b;
}

// Builds a string value that the caller must release with RValue_Free. The text is passed as a C
// string, so it would end at an embedded zero byte.
RValue Text(const std::string& s) {
    RValue v;
    v.flags = 0;
    RValue_InitString(&v, s.c_str());
    return v;
}

// Calls a built-in as compiled code does: arguments in an array, the result released after.
void Call(BuiltinFn fn, RValue* args, int32_t argc, RValue& result) {
    // Both instance arguments are null, so only built-ins that need no calling instance fit here.
    // Callers set result to undefined beforehand and release it themselves where it holds
    // something to free.
    fn(result, nullptr, nullptr, argc, args);
}

// Number keys are multiples of 7 (0, 7, 14), string keys are key0, key1 and so on. The
// std::unordered_map benchmarks use the same keys, so change them together.
std::vector<RValue> Keys(int64_t n, bool strings) {
    std::vector<RValue> keys;
    keys.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) keys.push_back(strings ? Text("key" + std::to_string(i)) : Num(static_cast<double>(i * 7)));
    return keys;
}

// Each round creates a map, sets n keys, finds them all and destroys the map, all of it timed. The
// std::unordered_map versions likewise build and destroy their map within the round.
void MapSetFind(benchmark::State& state, bool strings) {
    Setup();
    const int64_t n = state.range(0);
    std::vector<RValue> keys = Keys(n, strings);
    const BuiltinFn create = Builtins::Get("ds_map_create"), set = Builtins::Get("ds_map_set"),
                    find = Builtins::Get("ds_map_find_value"), destroy = Builtins::Get("ds_map_destroy");
    double sum = 0;
    for (auto _ : state) {
        RValue map;
        RValue_SetUndefined(&map);
        Call(create, nullptr, 0, map);
        RValue result;
        RValue_SetUndefined(&result);
        for (int64_t i = 0; i < n; ++i) {
            RValue args[3] = {map, keys[i], Num(static_cast<double>(i))};
            Call(set, args, 3, result);
        }
        for (int64_t i = 0; i < n; ++i) {
            RValue args[2] = {map, keys[i]};
            Call(find, args, 2, result);
            // Each value found is the number stored for that key, so the sum depends on every
            // lookup.
            sum += result.val;
        }
        Call(destroy, &map, 1, result);
    }
    benchmark::DoNotOptimize(sum);
    // The same keys serve every round, so they are released once, after the last map is gone.
    for (RValue& k : keys) RValue_Free(&k);
    // A set and a find count as one item each: a million keys make two million items a round.
    state.SetItemsProcessed(state.iterations() * n * 2);
}

void BM_DsMapSetFindNumber(benchmark::State& state) { MapSetFind(state, false); }
void BM_DsMapSetFindString(benchmark::State& state) { MapSetFind(state, true); }
BENCHMARK(BM_DsMapSetFindNumber)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DsMapSetFindString)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_UnorderedMapSetFindNumber(benchmark::State& state) {
    const int64_t n = state.range(0);
    double sum = 0;
    for (auto _ : state) {
        std::unordered_map<double, double> map;
        for (int64_t i = 0; i < n; ++i) map[static_cast<double>(i * 7)] = static_cast<double>(i);
        // The result of find can be dereferenced unchecked because the loop above has just
        // inserted every key.
        for (int64_t i = 0; i < n; ++i) sum += map.find(static_cast<double>(i * 7))->second;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * n * 2);
}
void BM_UnorderedMapSetFindString(benchmark::State& state) {
    const int64_t n = state.range(0);
    std::vector<std::string> keys;
    // The strings are built ahead of the timing, as Keys does for the built-in; the map still
    // copies each one when it inserts it.
    for (int64_t i = 0; i < n; ++i) keys.push_back("key" + std::to_string(i));
    double sum = 0;
    for (auto _ : state) {
        std::unordered_map<std::string, double> map;
        for (int64_t i = 0; i < n; ++i) map[keys[i]] = static_cast<double>(i);
        for (int64_t i = 0; i < n; ++i) sum += map.find(keys[i])->second;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * n * 2);
}
BENCHMARK(BM_UnorderedMapSetFindNumber)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapSetFindString)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_DsListAddSort(benchmark::State& state) {
    Setup();
    const int64_t n = state.range(0);
    const BuiltinFn create = Builtins::Get("ds_list_create"), add = Builtins::Get("ds_list_add"),
                    sort = Builtins::Get("ds_list_sort"), destroy = Builtins::Get("ds_list_destroy");
    // Declared outside the loop, so every round continues the sequence and sorts different
    // numbers.
    uint32_t x = 12345;
    for (auto _ : state) {
        RValue list, result;
        RValue_SetUndefined(&list);
        RValue_SetUndefined(&result);
        Call(create, nullptr, 0, list);
        for (int64_t i = 0; i < n; ++i) {
            x = x * 1664525u + 1013904223u;
            // Dividing by 2 to the power 32 maps the 32-bit state to a number from 0 up to but not
            // including 1.
            RValue args[2] = {list, Num(x / 4294967296.0)};
            Call(add, args, 2, result);
        }
        RValue args[2] = {list, Num(1)};
        Call(sort, args, 2, result);
        Call(destroy, &list, 1, result);
    }
    // Items are the elements added; the time per item therefore also carries its share of the sort
    // and the destruction.
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DsListAddSort)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A document of about 20 MB: objects of numbers, strings, nested arrays and flags.
const std::string& Document() {
    // Built once, on the first call, and shared by all four JSON benchmarks, so the bytes per
    // second refer to the same text.
    static std::string doc = [] {
        std::string s = "{\"items\":[";
        // The size is tested before each item, so the text ends with the first whole item that
        // takes it to 20 MB or beyond.
        for (int i = 0; s.size() < 20u * 1024 * 1024; ++i) {
            if (i) s += ',';
            // std::to_string writes a double with six decimals, so item 3 has the price 0.750000.
            // Positions wrap at 640 and 480: item 1000 gets [360,40].
            s += "{\"id\":" + std::to_string(i) + ",\"name\":\"item number " + std::to_string(i) +
                 "\",\"price\":" + std::to_string(i * 0.25) + ",\"tags\":[\"a\",\"b\",\"c\"],\"ok\":true,\"pos\":[" +
                 std::to_string(i % 640) + "," + std::to_string(i % 480) + "]}";
        }
        return s + "]}";
    }();
    return doc;
}

void BM_JsonParse(benchmark::State& state) {
    Setup();
    const BuiltinFn parse = Builtins::Get("json_parse");
    RValue text = Text(Document());
    for (auto _ : state) {
        RValue result;
        RValue_SetUndefined(&result);
        Call(parse, &text, 1, result);
        // Releasing the result is timed; the collection that follows is not.
        RValue_Free(&result);
        state.PauseTiming();
        GC_CollectAll();  // the structs of the round go before the next one
        state.ResumeTiming();
    }
    RValue_Free(&text);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Document().size()));
}
void BM_JsonParseJsonC(benchmark::State& state) {
    for (auto _ : state) {
        // The tokener is made and freed in each round, so its cost is part of the parse. A depth
        // of 128 is far above the few levels the document nests.
        json_tokener* tok = json_tokener_new_ex(128);
        // A length of -1 tells json-c that the text ends at its zero byte.
        json_object* root = json_tokener_parse_ex(tok, Document().c_str(), -1);
        benchmark::DoNotOptimize(root);
        json_object_put(root);
        json_tokener_free(tok);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Document().size()));
}
void BM_JsonStringify(benchmark::State& state) {
    Setup();
    const BuiltinFn parse = Builtins::Get("json_parse"), stringify = Builtins::Get("json_stringify");
    RValue text = Text(Document());
    RValue value;
    RValue_SetUndefined(&value);
    // The document is parsed once before the loop, and each round writes out the same value.
    Call(parse, &text, 1, value);
    for (auto _ : state) {
        RValue result;
        RValue_SetUndefined(&result);
        Call(stringify, &value, 1, result);
        RValue_Free(&result);
    }
    RValue_Free(&text);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Document().size()));
}
void BM_JsonStringifyJsonC(benchmark::State& state) {
    json_object* root = json_tokener_parse(Document().c_str());
    for (auto _ : state) {
        // json-c keeps the text inside the tree: a fresh copy of the tree each round keeps the
        // serialisation from being cached.
        state.PauseTiming();
        // Must be null: json_object_deep_copy refuses a destination that already points to
        // something.
        json_object* copy = nullptr;
        json_object_deep_copy(root, &copy, nullptr);
        state.ResumeTiming();
        // The text returned belongs to copy and goes with it, so it is taken into a string before
        // the put below. That extra copy of the text is timed.
        std::string text = json_object_to_json_string_ext(copy, JSON_C_TO_STRING_PLAIN);
        benchmark::DoNotOptimize(text);
        state.PauseTiming();
        json_object_put(copy);
        state.ResumeTiming();
    }
    json_object_put(root);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Document().size()));
}
// No argument is given because the size is fixed by Document.
BENCHMARK(BM_JsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonParseJsonC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonStringify)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonStringifyJsonC)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
