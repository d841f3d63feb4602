// The built-in function table and the typed argument getters every built-in reads its arguments
// with (they hand out frame scratch memory, Code_Scratch.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Files/Code/Values/Code_Scratch.h"
#include "Files/Code/Values/JS_Object.h"

struct RValue;
struct RefArray;
class CInstance;
class CManagedObject;

// --- Function indices ---

// Below 100000 a built-in (its table position); from 100000 a script (script index + 100000);
// from 500000 a native extension function (its id + 500000).
constexpr int32_t FUNCTION_INDEX_SCRIPT_BASE = 100000;
constexpr int32_t FUNCTION_INDEX_EXTENSION_BASE = 500000;
// Function_GetArgCount of an index that names nothing.
constexpr int32_t FUNCTION_ARGCOUNT_NONE = -100;
// The argument count of a built-in taking any number of arguments.
constexpr int32_t FUNCTION_ARGCOUNT_VARIABLE = -1;

// --- The built-in function table ---

// Every built-in is a BuiltinFn (Files/Code/Values/JS_Object.h), the type the interpreter calls
// every native entry through.

struct BuiltinFunctionEntry {
    const char* name;  // static text; the table does not own it
    BuiltinFn implementation;
    int32_t argumentCount;  // FUNCTION_ARGCOUNT_VARIABLE for any number
};

// Answers that some built-ins give to some calls without being called, which the loop takes in
// place of the call. A pure one answers a one-argument call with a real (or declines: false);
// a quick one answers a call with nothing run, reported or taken out, and nothing made but a new
// object as its result: true when it has answered, having let go of the `count` arguments and
// left its result in the place of the last; false when it has touched nothing and the call must
// be made. SELF is the calling code's self, as the general call has it.
using PureUnaryFn = bool (*)(const RValue& argument, double* value);
using QuickCallFn = bool (*)(RValue* arguments, int32_t count, CManagedObject* self);
// How the table finds a built-in's answers (null: it has none). The built-ins live a floor up:
// start-up hands their look-ups down with their registration.
struct BuiltinAnswers {
    PureUnaryFn (*pureOf)(BuiltinFn implementation) = nullptr;
    QuickCallFn (*quickOf)(BuiltinFn implementation) = nullptr;
};
void Function_SetAnswers(const BuiltinAnswers& answers);
PureUnaryFn Function_PureAnswerOf(BuiltinFn implementation);
QuickCallFn Function_QuickAnswerOf(BuiltinFn implementation);

// The native extensions' functions (function index FUNCTION_INDEX_EXTENSION_BASE + id). The
// extension area hands down how to find and call them; until it does there are none.
struct ExtensionFunctions {
    // The registered argument count of the function of that id; FUNCTION_ARGCOUNT_NONE for none.
    int32_t (*argumentCount)(int32_t id) = nullptr;
    // The id of the first function of that exact name over the packages in order; -1 for none.
    int32_t (*find)(const char* name) = nullptr;
    // Calls the function of that id with the arguments into the result.
    bool (*call)(CManagedObject* self, CManagedObject* other, int32_t id, int32_t argumentCount, RValue* arguments,
                 RValue* result) = nullptr;
};
void Function_SetExtensions(const ExtensionFunctions& extensions);
// Calls an extension function as ExtensionFunctions::call does; without one the result is
// undefined and false comes back.
bool Function_CallExtension(CManagedObject* self, CManagedObject* other, int32_t id, int32_t argumentCount,
                            RValue* arguments, RValue* result);

// The table grows by this many entries at a time.
constexpr int32_t FUNCTION_TABLE_GROWTH = 500;

// Appends a built-in; its position is its built-in index. Names are not checked for duplicates:
// a later entry with the same name keeps its index but is never found by name.
void Function_Add(const char* name, BuiltinFn implementation, int32_t argumentCount);
// The first entry of that exact name gets the new implementation; name and count stay. An
// unknown name changes nothing. The release-mode switches swap built-in implementations by name
// through this call.
void Function_Replace(const char* name, BuiltinFn implementation);
// Copies the fields of an entry; leaves the outputs alone for an index outside the table.
void Function_GetEntry(int32_t index, const char** name, BuiltinFn* implementation, int32_t* argumentCount);
// The table itself, read inline: every call of a built-in and every method() looks its entry up.
extern BuiltinFunctionEntry* g_BuiltinFunctions;
extern int32_t g_BuiltinFunctionCount;
// The entry itself, or null outside the table. Valid until the table grows or is freed.
inline const BuiltinFunctionEntry* Function_GetEntryPointer(int32_t index) {
    return static_cast<uint32_t>(index) < static_cast<uint32_t>(g_BuiltinFunctionCount) ? &g_BuiltinFunctions[index]
                                                                                          : nullptr;
}
// Registered argument count of a built-in, -1 for a script, the extension function's count, or
// FUNCTION_ARGCOUNT_NONE for an index that names nothing.
int32_t Function_GetArgCount(int32_t index);
// Name to function index: scripts first, then extension functions, then built-ins (exact,
// case-sensitive). False with -1 when nothing has that name (or the name is null or empty).
bool Function_Find(const char* name, int32_t* index);
// The first built-in of that name only; false with -1 when there is none.
bool Function_FindBuiltin(const char* name, int32_t* index);
// Empties the table (end of a game).
void Function_Free();
inline int32_t Function_Count() { return g_BuiltinFunctionCount; }
int32_t Function_Capacity();

// The built-in running now, named by the argument getters' messages; null when none. The call
// sites set it around each call, preferably through RunningBuiltinScope.
extern const BuiltinFunctionEntry* g_RunningBuiltin;
// The running built-in's name, or "Unknown Function".
const char* Function_GetRunningName();

// Makes an entry the running built-in for the scope and restores the previous one on every way
// out, unwinding included.
class RunningBuiltinScope {
public:
    explicit RunningBuiltinScope(const BuiltinFunctionEntry* entry) : m_previous(g_RunningBuiltin) {
        g_RunningBuiltin = entry;
    }
    ~RunningBuiltinScope() { g_RunningBuiltin = m_previous; }
    RunningBuiltinScope(const RunningBuiltinScope&) = delete;
    RunningBuiltinScope& operator=(const RunningBuiltinScope&) = delete;

private:
    const BuiltinFunctionEntry* m_previous;
};

// --- Argument getters ---
//
// Each reads argument `index` of the array of `argumentCount` values, accepts the kinds that can
// stand for the wanted type and converts them; any other kind is reported as a run-time error
// naming the running built-in, the position and the kind, and the getter gives its fallback
// value (when the error is raised it does not return at all). An index outside the arguments
// reads as an unset value, which every getter refuses, so a getter never reads past the array.

double Arg_GetReal(int32_t argumentCount, RValue* args, int32_t index);
float Arg_GetFloat(int32_t argumentCount, RValue* args, int32_t index);
int32_t Arg_GetInt32(int32_t argumentCount, RValue* args, int32_t index);
uint32_t Arg_GetUInt32(int32_t argumentCount, RValue* args, int32_t index);
int64_t Arg_GetInt64(int32_t argumentCount, RValue* args, int32_t index);
// Numbers and pointers as 64 bits; -1 on error.
int64_t Arg_GetNumberOrPtr(int32_t argumentCount, RValue* args, int32_t index);
bool Arg_GetBool(int32_t argumentCount, RValue* args, int32_t index);
// A string's own text, or the printed form of most other kinds in scratch memory (valid until
// the next Scratch_Reset). Never null.
const char* Arg_GetString(int32_t argumentCount, RValue* args, int32_t index);
void* Arg_GetPtr(int32_t argumentCount, RValue* args, int32_t index);
// A struct that is no instance, or null.
CManagedObject* Arg_GetStruct(int32_t argumentCount, RValue* args, int32_t index);
// The array, or null; with writable set an immutable array is refused.
RefArray* Arg_GetArray(int32_t argumentCount, RValue* args, int32_t index, bool writable);
// A typed reference of the expected tag: its whole payload (the low 32 bits are the index).
// Plain numbers are accepted as indices. -1 for a reference of another tag, undefined or a
// struct (reported unless silent).
int64_t Arg_GetRef(int32_t argumentCount, RValue* args, int32_t index, int32_t expectedTag, bool silent);
// Arg_GetRef's index, checked against [0, tableSize) and, with a table, its entry being non-null,
// unless allowInvalid is set. The index comes back in every case.
int32_t Arg_GetRefIndex(int32_t argumentCount, RValue* args, int32_t index, int32_t expectedTag, int32_t tableSize,
                        void* const* table, bool allowInvalid, bool silent);
using RefIndexValidator = bool (*)(int32_t index);
// Arg_GetRef's index, checked by the validator unless skipCheck is set or there is none.
int32_t Arg_GetRefValidated(int32_t argumentCount, RValue* args, int32_t index, int32_t expectedTag,
                            RefIndexValidator validator, bool skipCheck, bool silent);
// A callable argument: a script index (as a number or a script reference) becomes a method value
// in scratch memory; any other callable value is returned as it is. Null when not callable.
RValue* Arg_GetMethod(int32_t argumentCount, RValue* args, int32_t index, CInstance* self, CInstance* other);

// Built-ins that only make sense for an instance check their self with this: false (after the
// report) when self is no instance.
bool Function_CheckInstanceContext(const CManagedObject* self);
