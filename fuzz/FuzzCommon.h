// What every fuzz target shares: the runner's start-up as far as its readers need it, calls of
// built-ins that may end in the game's error, the collection that gives back what an input made
// (so that whatever is left is a leak the sanitizer reports), a save area of the target's own, and
// the seed mode: run with MB_FUZZ_SEED_DIR set, a target writes its seed corpus there and exits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <sanitizer/lsan_interface.h>

#include "Files/Base/Paths.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Code/Values/Code_ObjectTable.h"
#include "Files/Code/Values/Code_ValueModel.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Runner/Morrowbox.h"
#include "Files/Runner/Run_Settings.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Files/Variable/Interpreter/Variable_BuiltIn.h"
#include "Platform/Thread.h"

namespace fuzz {

// Seeds of one target: files named seed_NAME in the folder the seed mode was given.
class Seeds {
public:
    explicit Seeds(std::string dir) : m_dir(std::move(dir)) {}
    void Add(const std::string& name, const void* bytes, size_t size) const {
        const std::string path = m_dir + "/seed_" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || std::fwrite(bytes, 1, size, f) != size || std::fclose(f) != 0) {
            std::fprintf(stderr, "cannot write the seed %s\n", path.c_str());
            std::exit(1);
        }
    }
    void Add(const std::string& name, const std::vector<uint8_t>& bytes) const { Add(name, bytes.data(), bytes.size()); }
    void Add(const std::string& name, const std::string& text) const { Add(name, text.data(), text.size()); }

private:
    std::string m_dir;
};

// The seed mode: with MB_FUZZ_SEED_DIR set, writes the target's seeds there and ends the process.
inline void WriteSeedsWhenAsked(void (*write)(const Seeds&)) {
    const char* dir = std::getenv("MB_FUZZ_SEED_DIR");
    if (dir == nullptr || *dir == '\0') return;
    std::filesystem::create_directories(dir);
    write(Seeds(dir));
    std::exit(0);
}

// The start-up that every target needs: the runner's main thread (objects made off it get no
// collector entry), the services the lower floors are handed, errors that raise in game code
// rather than show a box, and an exit request that unwinds to the harness.
inline void StartRunner() {
    Thread_MarkMain();
    Run_SetErrorsShown(false);
    Runner_HandDownReports();
    Runner_HandDownServices();
    Variable_BuiltIn_Init();
    Run_SetInsideRun(true, true);
    // Pictures the size of the fuzzer's memory limit would only measure the limit.
    Image_SetMaxSide(1024);
}

// Puts the fuzzer's input where a reader of files finds it; false when it cannot be written.
inline bool WriteInput(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    std::fwrite(data, 1, size, f);
    return std::fclose(f) == 0;
}

// A save area of this process's own in memory, for the readers that go through files; removed
// when the process ends.
inline const std::string& SaveArea() {
    static const std::string area = [] {
        const std::string home = "/dev/shm/mbfuzz" + std::to_string(getpid());
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        Game_SetName("fuzz");
        const std::string save = Win32_GetSavePrePend();
        std::filesystem::create_directories(save);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all("/dev/shm/mbfuzz" + std::to_string(getpid()), ignored);
        });
        return save;
    }();
    return area;
}

// A value the harness holds: copies count as references, and it lets go of what it holds.
class Value {
public:
    Value() { RValue_SetUndefined(&v); }
    explicit Value(double d) { RValue_SetReal(&v, d); }
    explicit Value(int i) { RValue_SetReal(&v, i); }
    explicit Value(const char* text) {
        RValue_SetUndefined(&v);
        RValue_SetString(&v, text);
    }
    Value(const Value& other) {
        RValue_SetUndefined(&v);
        RValue_Copy(&v, &other.v);
    }
    Value& operator=(const Value&) = delete;
    ~Value() { RValue_Free(&v); }

    // The text it holds, or "".
    std::string Text() const {
        return (v.kind & RVALUE_KIND_MASK) == VALUE_STRING && v.str != nullptr ? v.str->text : "";
    }

    RValue v;
};

// Calls a registered built-in; the game's errors (run-time errors raise as game exceptions) are
// the expected end of bad input. False when the built-in is missing or raised.
inline bool CallBuiltin(const char* name, const std::vector<Value>& args, Value* result) {
    RValue_Free(&result->v);
    int32_t index = -1;
    if (!Function_Find(name, &index)) return false;
    std::vector<RValue> lent;
    for (const Value& a : args) lent.push_back(a.v);
    const BuiltinFunctionEntry* entry = Function_GetEntryPointer(index);
    try {
        RunningBuiltinScope running(entry);
        entry->implementation(result->v, nullptr, nullptr, static_cast<int32_t>(lent.size()), lent.data());
        return true;
    } catch (const XQQELException&) {
    } catch (const RunExitRequest&) {
    }
    return false;
}

// Lets a loaded game's global object and its container go, for RunCollected's collection to
// take what they held: the teardown's collection, less the stop of the collector's freeing thread,
// which the next load would only start again (on a busy machine a thread started and joined per
// input is most of the input's time). Inside RunCollected only: a collection of its own here
// would be the input's second, for nothing.
inline void ForgetLoadedGame() {
    GC_Unremember(GlobalObject);
    GlobalObject = nullptr;
    ObjectContainer_Detach();
    GC_Reset();
}

// Gives back everything an input made in the value model: the containers, then whatever the
// collector finds unreachable, so that what the sanitizer then finds still held is a leak.
inline void CollectInput() {
    FreeAllDataStructures();
    GC_CollectAll();
}

constexpr uint64_t kLeakCheckEvery = 2000;

// Runs an input's work and collects after it. Objects of the collector that outlive that are held
// by something: the first use of a kind of value makes what every later one shares (prototypes),
// so the work runs once more, and what a second run of the same bytes keeps on top of the first
// is an input that leaves objects held without reason.
template <class Work>
void RunCollected(const Work& work) {
    static int32_t kept = -1;
    if (kept < 0) {
        // The shelf of array proxies that the collector keeps for reuse is filled first: while it
        // fills, inputs keep blocks that no later one gives back, which the fuzzer takes for a
        // possible leak and checks at length.
        for (int32_t i = 0; i < 5000; ++i) RefArray_Create();
        CollectInput();
        kept = g_ObjectTable.used;
    }
    work();
    CollectInput();
    // The fuzzer checks for leaks after an input that made more blocks than it freed; where the
    // runner's caches make most inputs look so (interned names, objects kept for reuse), the
    // target runs without that (-detect_leaks=0, see scripts/fuzz.sh) and the leak check runs here
    // every so many inputs, and once more at exit.
    static uint64_t inputs = 0;
    if (++inputs % kLeakCheckEvery == 0 && __lsan_do_recoverable_leak_check() != 0) std::abort();
    if (g_ObjectTable.used <= kept) return;
    const int32_t first = g_ObjectTable.used;
    work();
    CollectInput();
    if (g_ObjectTable.used > first) {
        std::fprintf(stderr, "==FUZZ== each run of the input keeps %d more objects of the collector\n",
                     g_ObjectTable.used - first);
        std::abort();
    }
    kept = g_ObjectTable.used;
}

}  // namespace fuzz
