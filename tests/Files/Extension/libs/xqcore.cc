// A native extension as a game would ship one, built against the public runner interface only:
// plain functions of every argument shape, built-in style functions that call back into the
// runner, a callback registration and the initialisation and pre-graphics entries.
#include <morrowbox/XQRunnerInterface.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>

namespace {

XQRunnerInterface g_runner;
size_t g_initialiseSize = 0;
int g_initialiseCalls = 0;
std::string g_preGraphicsArgument = "(not called)";
XQPostAsyncEventFn g_post = nullptr;
XQCreateDsMapFn g_createMap = nullptr;
XQDsMapAddRealFn g_addReal = nullptr;
XQDsMapAddStringFn g_addString = nullptr;
int g_registrations = 0;

struct Arg {
    bool text;
    double real;
    const char* string;
};
Arg A(double d) { return {false, d, nullptr}; }
Arg A(const char* s) { return {true, 0, s}; }

// The arguments as text, "d<real>" or "s<text>" (or "s(null)"), joined by "|".
const char* Echo(std::initializer_list<Arg> args) {
    static std::string text;
    text.clear();
    for (const Arg& a : args) {
        if (!text.empty()) text += "|";
        char number[64];
        std::snprintf(number, sizeof number, "%g", a.real);
        text += a.text ? "s" + std::string(a.string != nullptr ? a.string : "(null)") : "d" + std::string(number);
    }
    return text.c_str();
}

double Sum(std::initializer_list<Arg> args) {
    double sum = 0;
    int position = 1;
    for (const Arg& a : args) {
        const double value = a.text ? (a.string != nullptr ? 1000.0 * static_cast<double>(std::strlen(a.string)) : -1.0)
                                    : a.real;
        sum += position++ * value;
    }
    return sum;
}

}  // namespace

#include "xqshapes.inc"

// ---- Entries the runner looks for ----

void XQExtensionInitialise(const XQRunnerInterface* runner, size_t size) {
    // The table lives only during this call: a copy is kept.
    std::memcpy(&g_runner, runner, sizeof g_runner);
    g_initialiseSize = size;
    ++g_initialiseCalls;
    g_runner.Log_GeneralPrintf("xqcore: initialised with %d%% of %zu bytes\n", 100, size);
}

extern "C" void PreGraphicsInitialisation(const char* argument) { g_preGraphicsArgument = argument; }

extern "C" void MyRegisterCallbacksV2(XQPostAsyncEventFn post, XQCreateDsMapFn createMap, XQDsMapAddRealFn addReal,
                                      XQDsMapAddStringFn addString) {
    g_post = post;
    g_createMap = createMap;
    g_addReal = addReal;
    g_addString = addString;
    ++g_registrations;
}

// ---- Plain functions that report on the library's own state ----

extern "C" double core_initialise_calls() { return g_initialiseCalls; }
extern "C" double core_initialise_size() { return static_cast<double>(g_initialiseSize); }
extern "C" double core_registrations() { return g_registrations; }
extern "C" const char* core_pre_graphics() { return g_preGraphicsArgument.c_str(); }
extern "C" const char* core_null_text() { return nullptr; }

// Posts event 70 with {"source": "callbacks", "value": value} through the registered callbacks.
extern "C" double core_post_by_callbacks(double value) {
    if (g_createMap == nullptr) return -1;
    const int32_t map = g_createMap(1, "source", 0.0, "callbacks");
    g_addReal(map, "value", value);
    g_post(map, 70);
    return map;
}

// The same from a thread of the library's own, joined before it returns.
extern "C" double core_post_from_thread(double value) {
    int32_t map = -1;
    std::thread worker([&] {
        map = g_runner.CreateDsMap(2, "source", 0.0, "thread", "value", value, nullptr);
        g_runner.DsMapAddInt64(map, "big", int64_t{1} << 40);
        g_runner.DsMapAddBool(map, "flag", true);
        g_runner.PostAsyncEvent(map, 70);
    });
    worker.join();
    return map;
}

// Adds to a map that does not exist: the runner refuses instead of writing anywhere.
extern "C" double core_add_to_missing_map(double map) {
    const bool real = g_runner.DsMapAddReal(static_cast<int32_t>(map), "k", 1);
    const bool text = g_runner.DsMapAddString(static_cast<int32_t>(map), "k", "v");
    const bool big = g_runner.DsMapAddInt64(static_cast<int32_t>(map), "k", 1);
    return (real ? 1 : 0) + (text ? 10 : 0) + (big ? 100 : 0);
}

// Writes "tail" into the buffer at offset 2 and reads the whole back: "<end offset>:<bytes>".
extern "C" const char* core_buffer_round_trip(double buffer) {
    static std::string text;
    const int32_t end = g_runner.Buffer_CopyIn(static_cast<int32_t>(buffer), 2, "tail", 4, true, false);
    void* block = nullptr;
    int32_t size = -1;
    const bool ok = g_runner.Buffer_CopyOut(static_cast<int32_t>(buffer), &block, &size);
    text = std::to_string(end) + ":" + (ok ? std::string(static_cast<const char*>(block), static_cast<size_t>(size)) : "none");
    g_runner.Memory_Free(block);
    return text.c_str();
}

// The path of a file of the game's folder, into a buffer of the given size.
extern "C" const char* core_bundle_path(const char* name, double size) {
    static char path[4096];
    const bool ok = g_runner.LoadSave_BundlePathOk(path, static_cast<size_t>(size), name);
    return ok ? path : "refused";
}

extern "C" const char* core_base64(const char* text, double size) {
    static char out[256];
    if (!g_runner.Base64_EncodeChecked(text, std::strlen(text), out, static_cast<size_t>(size))) return "refused";
    return out;
}

extern "C" const char* core_option_text(const char* extension, const char* option) {
    return g_runner.ExtensionOption_GetString(extension, option);
}

extern "C" double core_option_real(const char* extension, const char* option) {
    return g_runner.ExtensionOption_GetReal(extension, option);
}

extern "C" const char* core_version(const char* extension) { return g_runner.Extension_GetVersionText(extension); }

// A text that outlives the call: the pointer is kept and read again on the next call.
extern "C" const char* core_option_text_kept(const char* extension, const char* option) {
    static const char* kept = nullptr;
    const char* now = g_runner.ExtensionOption_GetString(extension, option);
    if (kept == nullptr) kept = now;
    return kept;
}

extern "C" double core_lock_round_trip() {
    XQLock* lock = g_runner.Lock_Create();
    g_runner.Lock_Enter(lock);
    g_runner.Lock_Enter(lock);  // a lock of the library's own may be taken again on its thread
    g_runner.Lock_Leave(lock);
    g_runner.Lock_Leave(lock);
    g_runner.Lock_Destroy(lock);
    return g_runner.Timing_Time() > 0 ? 1 : 0;
}

extern "C" double core_game_flag() { return g_runner.GameInfo_GetFlagBit16(); }

// ---- Built-in style functions ----

// The result is the number of arguments and the sum of those that are numbers. It reads the
// values itself: external_define binds it without an initialisation, so without the table.
XQ_BUILTIN(core_count) {
    double sum = 0;
    for (int i = 0; i < argc; ++i)
        if ((args[i].kind & XQ_VALUE_KIND_MASK) == XQ_VALUE_REAL) sum += args[i].val;
    result.kind = XQ_VALUE_REAL;
    result.val = argc * 1000 + sum;
}

// A struct {name: the first argument's text, count: argc, list: [1.5, 2.5]}.
XQ_BUILTIN(core_make_struct) {
    g_runner.Struct_CreateEmpty(&result);
    g_runner.Struct_AddString(&result, "name", argc > 0 ? g_runner.Arg_GetString(args, 0) : "");
    g_runner.Struct_AddInt(&result, "count", argc);
    RValue list;
    list.kind = XQ_VALUE_UNDEFINED;
    list.flags = 0;
    list.v64 = 0;
    const double reals[] = {1.5, 2.5};
    g_runner.RValue_SetRealArray(&list, 2, reals);
    g_runner.Struct_AddValue(&result, "list", &list);
    g_runner.RValue_Clear(&list);
}

// The names of the struct's members, at most two of them, and its member count: "a,b/5".
XQ_BUILTIN(core_member_names) {
    RValue* target = g_runner.Arg_GetStruct(args, 0);
    if (target == nullptr) return;
    const char* names[2] = {nullptr, nullptr};
    int32_t count = 2;
    const int32_t members = g_runner.Struct_GetMemberNames(target, names, &count);
    std::string text = std::to_string(count) + "/" + std::to_string(members);
    g_runner.RValue_SetString(&result, text.c_str());
}

// Raises a run-time error and goes on: the error reaches the game once this returns.
XQ_BUILTIN(core_fail) {
    g_runner.ReportRuntimeError("core_fail was told to fail with %d", argc);
    result.kind = XQ_VALUE_REAL;
    result.val = 99;
}

// Reads its first argument as a number: a text there is the game's error, raised after return.
XQ_BUILTIN(core_wants_number) {
    const double value = g_runner.Arg_GetReal(args, 0);
    result.kind = XQ_VALUE_REAL;
    result.val = value + 1;
}

// Reads an argument past the ones it was given.
XQ_BUILTIN(core_reads_past) {
    g_runner.Arg_GetReal(args, argc + 3);
    result.kind = XQ_VALUE_REAL;
    result.val = 5;
}

// Logs its text argument through both logs, unchanged.
XQ_BUILTIN(core_log) {
    const char* text = g_runner.Arg_GetString(args, 0);
    g_runner.Log_GeneralPrintf("%s\n", text);
    g_runner.Log_OutputPrintf("out: %s\n", text);
}

// ---- Initialisation and finalisation functions of an extension file ----

namespace {
int g_started = 0;
}  // namespace

extern "C" double core_start() { return ++g_started; }
extern "C" double core_started() { return g_started; }
extern "C" double core_stop() {
    g_runner.Log_GeneralPrintf("xqcore: stopped after %d start(s)\n", g_started);
    return 0;
}

// ---- Exceptions of the library's own ----

#include <stdexcept>

extern "C" double core_throw_plain() { throw std::runtime_error("plain boom"); }
XQ_BUILTIN(core_throw_builtin) { throw 42; }
