// The Morrowbox runner's interface for native extensions.
//
// A native extension is a Linux shared object (ELF, 64-bit, built for the runner's machine) that
// a game ships in its own folder, beside its game data file. The runner loads it by absolute path
// from that folder only (never from the save area, never by a name searched on the system's
// library path), binds the functions the game data names, and calls them from game code.
//
// What the runner looks for in a library:
//   - XQExtensionInitialise: `void XQExtensionInitialise(const XQRunnerInterface*, size_t)`, as a
//     C++ function or declared extern "C". Called once for each extension file that names the
//     library, right after its functions are bound, with the table below and its size (800). The
//     table is valid only during the call: keep a copy of the 800 bytes to use it later. A result
//     of bool or double is ignored.
//   - Plain functions, exported extern "C" under the name the game data gives them: up to 4
//     arguments, each a double or a `const char*` (UTF-8, owned by the runner, valid during the
//     call), or 5 to 16 arguments that are all doubles; they return a double or a `const char*`
//     (copied by the runner at once; the library keeps ownership of its text).
//   - Built-in style functions, declared as C++ (not extern "C") with XQ_BUILTIN below: they take
//     the result value, self, other, the argument count and the argument values themselves, and
//     receive every argument game code passed, whatever their number.
//   - Any bound function whose name contains "RegisterCallbacks" is called as soon as it is bound
//     with four runner functions (XQRegisterCallbacksFn).
//   - "PreGraphicsInitialisation" (extern "C", one `const char*` argument): called before the
//     window opens for a library named by the "PreGraphicsInitFile" key of a section of
//     "options.ini", with that section's "PreGraphicsInitArg".
//
// Library names: a file named "ext.dll" or "ext.so" in the game data is looked for as that name
// in the game's folder, then as "libext.so", "ext.so", "ext_x64.so" and "libext_x64.so" on x86-64
// ("ext_arm64.so" and "libext_arm64.so" on 64-bit ARM). The dynamic loader does not search the
// library's own folder for its dependencies unless the library is linked with an RPATH or
// RUNPATH of $ORIGIN.
//
// Threads: call the table's functions from the thread that called into the library, except the
// ones that take the runner's locks (PostAsyncEvent, PostAsyncEventWithBuffer, CreateDsMap,
// DsMapAddReal, DsMapAddString, DsMapAddInt64, DsMapAddBool, DsMapAddValue, DsMapDestroyLocked,
// DsListAddMap, Buffer_CopyOut, Buffer_CopyIn and the Lock_* functions), which any thread may call.
// A run-time error that a table function raises (ReportRuntimeError, a wrong argument kind)
// reaches game code once the library's function has returned: the table function itself returns
// a neutral value (0, false, null) to the library.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Values of game code ----

#ifndef XQ_RUNNER_VALUE_DEFINED
// A value of game code: 16 bytes, the payload first, then the flags word and the kind word (its
// low 24 bits hold the kind, XQValueKind). Strings, arrays and structs hold a counted reference:
// copy and release them only with RValue_Copy, RValue_Clear and the other table functions.
struct RValue {
    union {
        double val;
        int32_t v32;
        int64_t v64;
        void* ptr;
    };
    uint32_t flags;
    uint32_t kind;
};
#endif

static_assert(sizeof(RValue) == 16, "a value is 16 bytes");
static_assert(offsetof(RValue, flags) == 8, "the flags word follows the 8-byte payload");
static_assert(offsetof(RValue, kind) == 12, "the kind word ends the value");

enum XQValueKind : uint32_t {
    XQ_VALUE_REAL = 0,
    XQ_VALUE_STRING = 1,
    XQ_VALUE_ARRAY = 2,
    XQ_VALUE_PTR = 3,
    XQ_VALUE_VEC3 = 4,
    XQ_VALUE_UNDEFINED = 5,
    XQ_VALUE_OBJECT = 6,
    XQ_VALUE_INT32 = 7,
    XQ_VALUE_VEC4 = 8,
    XQ_VALUE_VEC44 = 9,
    XQ_VALUE_INT64 = 10,
    XQ_VALUE_ACCESSOR = 11,
    XQ_VALUE_NULL = 12,
    XQ_VALUE_BOOL = 13,
    XQ_VALUE_ITERATOR = 14,
    XQ_VALUE_REF = 15,
    XQ_VALUE_UNSET = 0xFFFFFF,
};
constexpr uint32_t XQ_VALUE_KIND_MASK = 0xFFFFFF;

// An instance or struct of game code; only passed back to the runner.
class CInstance;

// Declares a built-in style function: `XQ_BUILTIN(my_function) { ... }`. The result starts as the
// real 0; args holds argc values.
#define XQ_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

// ---- Handles the runner gives out ----

struct XQBuffer;       // a buffer of the buffer table
struct XQHttpRequest;  // an HTTP request in flight
struct XQLock;         // a recursive lock of the library's own

// Called on the main thread when an HTTP request has ended: stores a ds_map index through `map`
// and returns the asynchronous event subtype to deliver it as (below 60: nothing is delivered).
typedef int32_t (*XQHttpCompletion)(XQHttpRequest* request, void* context, int32_t* map);
// Called after the completion (or when the game ends first) to free the context.
typedef void (*XQHttpCleanup)(XQHttpRequest* request);

typedef void (*XQPostAsyncEventFn)(int32_t map, int32_t subtype);
typedef int32_t (*XQCreateDsMapFn)(int32_t n, ...);
typedef bool (*XQDsMapAddRealFn)(int32_t map, const char* key, double value);
typedef bool (*XQDsMapAddStringFn)(int32_t map, const char* key, const char* value);
typedef void (*XQRegisterCallbacksFn)(XQPostAsyncEventFn postAsyncEvent, XQCreateDsMapFn createDsMap,
                                      XQDsMapAddRealFn dsMapAddReal, XQDsMapAddStringFn dsMapAddString);

// ---- The table: 100 slots of 8 bytes, in this order ----

struct XQRunnerInterface {
    // Logging and messages. The printf-style texts are written as they format, never formatted
    // again; the general log takes at most 1,031 bytes of a line.
    void (*Log_GeneralPrintf)(const char* format, ...);                  // 0
    void (*Log_OutputPrintf)(const char* format, ...);                   // 1
    void (*ShowMessageBox)(const char* text);                            // 2
    void (*ReportRuntimeError)(const char* format, ...);                 // 3

    // Memory of the runner's memory manager.
    void* (*Memory_AllocChecked)(size_t size);                           // 4
    void* (*Memory_ReAlloc)(void* block, size_t size);                   // 5
    void (*Memory_Free)(void* block);                                    // 6
    char* (*String_Duplicate)(const char* text);                         // 7

    // Arguments of a built-in style function (args, index from 0).
    bool (*Arg_GetBool)(RValue* args, int32_t index);                    // 8
    float (*Arg_GetFloat)(RValue* args, int32_t index);                  // 9
    double (*Arg_GetReal)(RValue* args, int32_t index);                  // 10
    int32_t (*Arg_GetInt32)(RValue* args, int32_t index);                // 11
    uint32_t (*Arg_GetUInt32)(RValue* args, int32_t index);              // 12
    int64_t (*Arg_GetInt64)(RValue* args, int32_t index);                // 13
    void* (*Arg_GetPtr)(RValue* args, int32_t index);                    // 14
    int64_t (*Arg_GetNumberOrPtr)(RValue* args, int32_t index);          // 15
    const char* (*Arg_GetString)(RValue* args, int32_t index);           // 16

    // Values.
    bool (*RValue_ToBool)(const RValue* value);                          // 17
    double (*RValue_AsReal)(const RValue* value);                        // 18
    int64_t (*RValue_ToPtr)(const RValue* value);                        // 19
    int64_t (*RValue_ToInt64)(const RValue* value);                      // 20
    int32_t (*RValue_ToInt32)(const RValue* value);                      // 21
    uint32_t (*RValue_Hash)(const RValue* value);                        // 22
    // Stores a copy of the source into the target (into element arrayIndex of the array it
    // holds, unless arrayIndex is 0x80000000); owner is the struct or instance that holds it.
    void (*Variable_Assign)(RValue* target, const RValue* source, CInstance* owner, int32_t arrayIndex);  // 23
    bool (*Array_GetElement)(RValue* result, RValue* array, CInstance* self, int32_t index, bool writing,
                             bool grow);                                 // 24
    void (*RValue_Copy)(RValue* target, const RValue* source);           // 25
    uint32_t (*RValue_GetKind)(const RValue* value);                     // 26
    void (*RValue_Clear)(RValue* value);                                 // 27
    void (*RValue_SetString)(RValue* value, const char* text);           // 28
    void (*RValue_SetRealArray)(RValue* value, int32_t count, const double* reals);  // 29

    // Functions of the game.
    int32_t (*Script_FindFunctionIndex)(const char* name);               // 30
    void* reserved31;                                                    // 31, null
    bool (*Function_Find)(const char* name, int32_t* index);             // 32

    // HTTP and images from the web.
    void (*Http_Get)(const char* url, XQHttpCompletion completion, XQHttpCleanup cleanup, void* context);  // 33
    void (*Http_Post)(const char* url, const char* body, XQHttpCompletion completion, XQHttpCleanup cleanup,
                      void* context);                                    // 34
    void (*Http_Request)(const char* url, const char* method, const char* headers, const void* body,
                         XQHttpCompletion completion, XQHttpCleanup cleanup, void* context,
                         int32_t bodySize);                              // 35
    int32_t (*SpriteDownload_Complete)(XQHttpRequest* request, void* context, int32_t* map);  // 36
    void (*SpriteDownload_Cleanup)(XQHttpRequest* request);              // 37
    // A new empty sprite (its index through spriteIndex) and the context that, given to Http_Get
    // with slots 36 and 37, loads the image into it. Flags: 2 remove background, 4 smooth.
    void* (*SpriteDownload_Begin)(int32_t* spriteIndex, int32_t xOrigin, int32_t yOrigin, int32_t frames,
                                  int32_t flags);                        // 38

    // Time and locks.
    int64_t (*Timing_Time)(void);                                        // 39, microseconds
    void (*Timing_Sleep)(int64_t micros);                                // 40
    XQLock* (*Lock_Create)(void);                                        // 41
    void (*Lock_Destroy)(XQLock* lock);                                  // 42
    void (*Lock_Enter)(XQLock* lock);                                    // 43
    void (*Lock_Leave)(XQLock* lock);                                    // 44

    // Asynchronous events and their ds_map payloads.
    void (*PostAsyncEvent)(int32_t map, int32_t subtype);                // 45
    void (*PostAsyncEventWithBuffer)(int32_t map, int32_t buffer, int32_t subtype);  // 46
    // n triples {const char* key, double real, const char* text or null}.
    int32_t (*CreateDsMap)(int32_t n, ...);                              // 47
    bool (*DsMapAddReal)(int32_t map, const char* key, double value);    // 48
    bool (*DsMapAddString)(int32_t map, const char* key, const char* value);  // 49
    bool (*DsMapAddInt64)(int32_t map, const char* key, int64_t value);  // 50

    // Buffers.
    // A copy of the bytes written so far (free it with Memory_Free); false without a buffer.
    bool (*Buffer_CopyOut)(int32_t buffer, void** block, int32_t* size);  // 51
    int32_t (*Buffer_CopyIn)(int32_t buffer, int32_t offset, const void* data, int32_t size, bool grow,
                             bool wrap);                                 // 52
    int32_t (*Buffer_Create)(int32_t size, int32_t type, int32_t alignment);  // 53

    uint8_t* libraryFlag;                                                // 54, the runner never reads it
    int32_t* asyncRequestIdCounter;                                      // 55

    // Lists and maps.
    int32_t (*DsListCreate)(void);                                       // 56
    void (*DsMapAddList)(int32_t map, const char* key, int32_t list);    // 57
    void (*DsListAddMap)(int32_t list, int32_t map);                     // 58
    void (*DsMapClear)(int32_t map);                                     // 59
    void (*DsListClear)(int32_t list);                                   // 60

    // Files of the game's folder and of its save area.
    bool (*LoadSave_BundleFileExists)(const char* name);                 // 61
    bool (*LoadSave_BundlePathOk)(char* path, size_t size, const char* name);  // 62
    bool (*LoadSave_SaveFileExists)(const char* name);                   // 63
    bool (*LoadSave_SavePathOk)(char* path, size_t size, const char* name);  // 64
    bool (*Base64_EncodeChecked)(const void* data, size_t length, char* text, size_t size);  // 65
    void (*DsListAddInt64)(int32_t list, int64_t value);                 // 66
    // The places outside its own folders that game code may read or write.
    void (*ReadList_AddPrefix)(const char* path);                        // 67
    void (*ReadList_AddExact)(const char* path);                         // 68
    void (*WriteList_AddPrefix)(const char* path);                       // 69
    void (*WriteList_AddExact)(const char* path);                        // 70

    const char* (*RValue_GetKindName)(const RValue* value);              // 71
    void (*DsMapAddBool)(int32_t map, const char* key, bool value);      // 72
    void (*DsMapAddValue)(int32_t map, const char* key, const RValue* value);  // 73
    void (*DsMapDestroyLocked)(int32_t map);                             // 74

    // Structs.
    void (*Struct_CreateEmpty)(RValue* out);                             // 75
    void (*Struct_AddBool)(RValue* target, const char* name, bool value);        // 76
    void (*Struct_AddReal)(RValue* target, const char* name, double value);      // 77
    void (*Struct_AddInt)(RValue* target, const char* name, int32_t value);      // 78
    void (*Struct_AddValue)(RValue* target, const char* name, const RValue* value);  // 79
    void (*Struct_AddString)(RValue* target, const char* name, const char* text);    // 80

    bool (*ReadList_HasPrefixFor)(const char* path);                     // 81
    bool (*WriteList_Allows)(const char* path);                          // 82
    void (*ReadList_Add)(const char* path, bool prefix);                 // 83
    bool (*Directory_Exists)(const char* path);                          // 84

    XQBuffer* (*Buffer_Get)(int32_t buffer);                             // 85, null for no buffer
    int32_t (*Buffer_GetCursor)(XQBuffer* buffer);                       // 86
    void* (*Buffer_GetData)(XQBuffer* buffer);                           // 87
    const char* (*Win32_GetSavePrePend)(void);                           // 88, the save area, ending in '/'

    void (*Struct_AddInt32)(RValue* target, const char* name, int32_t value);    // 89
    void (*Struct_AddInt64)(RValue* target, const char* name, int64_t value);    // 90
    RValue* (*Struct_GetMember)(RValue* target, const char* name);       // 91
    // Stores up to *count member names (valid while the struct lives), writes back how many it
    // stored, and returns the struct's member count.
    int32_t (*Struct_GetMemberNames)(RValue* target, const char** names, int32_t* count);  // 92
    RValue* (*Arg_GetStruct)(RValue* args, int32_t index);               // 93

    // The options of the game's extension packages.
    void (*ExtensionOption_Get)(RValue* result, const char* extension, const char* option);  // 94
    // The option's text; it stays valid as long as the game runs.
    const char* (*ExtensionOption_GetString)(const char* extension, const char* option);  // 95
    double (*ExtensionOption_GetReal)(const char* extension, const char* option);          // 96
    uint8_t (*GameInfo_GetFlagBit16)(void);                              // 97
    int32_t (*RValue_ArrayLength)(const RValue* value);                  // 98, -1 for no array
    const char* (*Extension_GetVersionText)(const char* extension);      // 99
};

#define XQ_SLOT(member, slot)                                                     \
    static_assert(offsetof(XQRunnerInterface, member) == (slot) * sizeof(void*), \
                  "slot " #slot " of the runner interface is " #member)
XQ_SLOT(Log_GeneralPrintf, 0);
XQ_SLOT(Log_OutputPrintf, 1);
XQ_SLOT(ShowMessageBox, 2);
XQ_SLOT(ReportRuntimeError, 3);
XQ_SLOT(Memory_AllocChecked, 4);
XQ_SLOT(Memory_ReAlloc, 5);
XQ_SLOT(Memory_Free, 6);
XQ_SLOT(String_Duplicate, 7);
XQ_SLOT(Arg_GetBool, 8);
XQ_SLOT(Arg_GetFloat, 9);
XQ_SLOT(Arg_GetReal, 10);
XQ_SLOT(Arg_GetInt32, 11);
XQ_SLOT(Arg_GetUInt32, 12);
XQ_SLOT(Arg_GetInt64, 13);
XQ_SLOT(Arg_GetPtr, 14);
XQ_SLOT(Arg_GetNumberOrPtr, 15);
XQ_SLOT(Arg_GetString, 16);
XQ_SLOT(RValue_ToBool, 17);
XQ_SLOT(RValue_AsReal, 18);
XQ_SLOT(RValue_ToPtr, 19);
XQ_SLOT(RValue_ToInt64, 20);
XQ_SLOT(RValue_ToInt32, 21);
XQ_SLOT(RValue_Hash, 22);
XQ_SLOT(Variable_Assign, 23);
XQ_SLOT(Array_GetElement, 24);
XQ_SLOT(RValue_Copy, 25);
XQ_SLOT(RValue_GetKind, 26);
XQ_SLOT(RValue_Clear, 27);
XQ_SLOT(RValue_SetString, 28);
XQ_SLOT(RValue_SetRealArray, 29);
XQ_SLOT(Script_FindFunctionIndex, 30);
XQ_SLOT(reserved31, 31);
XQ_SLOT(Function_Find, 32);
XQ_SLOT(Http_Get, 33);
XQ_SLOT(Http_Post, 34);
XQ_SLOT(Http_Request, 35);
XQ_SLOT(SpriteDownload_Complete, 36);
XQ_SLOT(SpriteDownload_Cleanup, 37);
XQ_SLOT(SpriteDownload_Begin, 38);
XQ_SLOT(Timing_Time, 39);
XQ_SLOT(Timing_Sleep, 40);
XQ_SLOT(Lock_Create, 41);
XQ_SLOT(Lock_Destroy, 42);
XQ_SLOT(Lock_Enter, 43);
XQ_SLOT(Lock_Leave, 44);
XQ_SLOT(PostAsyncEvent, 45);
XQ_SLOT(PostAsyncEventWithBuffer, 46);
XQ_SLOT(CreateDsMap, 47);
XQ_SLOT(DsMapAddReal, 48);
XQ_SLOT(DsMapAddString, 49);
XQ_SLOT(DsMapAddInt64, 50);
XQ_SLOT(Buffer_CopyOut, 51);
XQ_SLOT(Buffer_CopyIn, 52);
XQ_SLOT(Buffer_Create, 53);
XQ_SLOT(libraryFlag, 54);
XQ_SLOT(asyncRequestIdCounter, 55);
XQ_SLOT(DsListCreate, 56);
XQ_SLOT(DsMapAddList, 57);
XQ_SLOT(DsListAddMap, 58);
XQ_SLOT(DsMapClear, 59);
XQ_SLOT(DsListClear, 60);
XQ_SLOT(LoadSave_BundleFileExists, 61);
XQ_SLOT(LoadSave_BundlePathOk, 62);
XQ_SLOT(LoadSave_SaveFileExists, 63);
XQ_SLOT(LoadSave_SavePathOk, 64);
XQ_SLOT(Base64_EncodeChecked, 65);
XQ_SLOT(DsListAddInt64, 66);
XQ_SLOT(ReadList_AddPrefix, 67);
XQ_SLOT(ReadList_AddExact, 68);
XQ_SLOT(WriteList_AddPrefix, 69);
XQ_SLOT(WriteList_AddExact, 70);
XQ_SLOT(RValue_GetKindName, 71);
XQ_SLOT(DsMapAddBool, 72);
XQ_SLOT(DsMapAddValue, 73);
XQ_SLOT(DsMapDestroyLocked, 74);
XQ_SLOT(Struct_CreateEmpty, 75);
XQ_SLOT(Struct_AddBool, 76);
XQ_SLOT(Struct_AddReal, 77);
XQ_SLOT(Struct_AddInt, 78);
XQ_SLOT(Struct_AddValue, 79);
XQ_SLOT(Struct_AddString, 80);
XQ_SLOT(ReadList_HasPrefixFor, 81);
XQ_SLOT(WriteList_Allows, 82);
XQ_SLOT(ReadList_Add, 83);
XQ_SLOT(Directory_Exists, 84);
XQ_SLOT(Buffer_Get, 85);
XQ_SLOT(Buffer_GetCursor, 86);
XQ_SLOT(Buffer_GetData, 87);
XQ_SLOT(Win32_GetSavePrePend, 88);
XQ_SLOT(Struct_AddInt32, 89);
XQ_SLOT(Struct_AddInt64, 90);
XQ_SLOT(Struct_GetMember, 91);
XQ_SLOT(Struct_GetMemberNames, 92);
XQ_SLOT(Arg_GetStruct, 93);
XQ_SLOT(ExtensionOption_Get, 94);
XQ_SLOT(ExtensionOption_GetString, 95);
XQ_SLOT(ExtensionOption_GetReal, 96);
XQ_SLOT(GameInfo_GetFlagBit16, 97);
XQ_SLOT(RValue_ArrayLength, 98);
XQ_SLOT(Extension_GetVersionText, 99);
#undef XQ_SLOT
static_assert(sizeof(XQRunnerInterface) == 800, "the runner interface is 100 slots of 8 bytes");

// The entry the runner calls once per extension file; the size is sizeof(XQRunnerInterface).
typedef void (*XQExtensionInitialiseFn)(const XQRunnerInterface* runner, size_t size);
