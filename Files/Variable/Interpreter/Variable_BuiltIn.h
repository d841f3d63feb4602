// The built-in variable table: names that game code uses like variables but whose storage is
// engine state. Indices share the slot-id space (ids up to 9999): instance built-ins first,
// then, from the first global index, the global built-ins.
#pragma once

#include <cstdint>
#include <cstring>

struct RValue;
class CInstance;
class IConsole;

// Writes a complete value into out; false only after reporting an error itself.
using BuiltinGetter = bool (*)(CInstance* self, int32_t arrayIndex, RValue* out);
// Takes the value; false when the write failed.
using BuiltinSetter = bool (*)(CInstance* self, int32_t arrayIndex, RValue* value);

constexpr int32_t BUILTIN_VARIABLE_CAPACITY = 500;
// Ids up to this one are built-in indices.
constexpr int32_t BUILTIN_VARIABLE_MAX_ID = 9999;

// Whether a slot id is in the built-in range (negative ids are not).
inline bool Variable_IsBuiltInId(int32_t id) { return static_cast<uint32_t>(id) <= BUILTIN_VARIABLE_MAX_ID; }

// The families of built-ins, which add their entries in index order. The built-ins live a floor
// up: start-up hands their registrations down before the first Variable_BuiltIn_Init; a family
// not handed down adds nothing.
struct BuiltInFamilies {
    void (*registerInstance)();
    void (*registerGlobal)();
};
void Variable_BuiltIn_SetFamilies(const BuiltInFamilies& families);
// Empties the table and registers every built-in: the instance family, then the global one.
void Variable_BuiltIn_Init();
// The families' registrations, in index order. RegisterGlobal starts by recording the first
// global index.
void Variable_BuiltIn_RegisterInstance();
void Variable_BuiltIn_RegisterGlobal();
// Records the current count as the first global index: entries added after it are global
// built-ins. RegisterGlobal calls it; tests that build a table by hand call it too.
void Variable_BuiltIn_BeginGlobals();

// Appends an entry (the name is copied); once the table is full every add is refused with the
// "INTERNAL ERROR: Adding too many variables" message box.
void Variable_BuiltIn_Add(const char* name, BuiltinGetter getter, BuiltinSetter setter);
// The same for a built-in whose value can never change (undefined, NaN...): its value is read
// once here, and a read of it in the loop is a copy of that value. Only values that hold
// nothing (numbers, pointers, undefined) are kept; any other is read by its getter every time.
void Variable_BuiltIn_AddConstant(const char* name, BuiltinGetter getter);
// Table index of the name (exact), or -1.
int32_t Variable_BuiltIn_Find(const char* name);
// The entry's name, or "<unknown built-in variable>" outside the table.
const char* Variable_BuiltIn_GetName(int32_t index);
int32_t Variable_BuiltIn_Count();
// The first global index: ids below it are the instance built-ins. A variable for the loop,
// whose look-ups of members of an instance ask it.
extern int32_t g_VariableBuiltInFirstGlobal;
inline int32_t Variable_BuiltIn_FirstGlobal() { return g_VariableBuiltInFirstGlobal; }
// Whether the entry has a setter (false outside the table).
bool Variable_BuiltIn_IsSettable(int32_t index);
// The getter's result after out was made unset; false for an index that is no entry.
bool Variable_BuiltIn_Get(CInstance* self, int32_t index, int32_t arrayIndex, RValue* out);
// The setter's result; false for an index that is no entry or a read-only one.
bool Variable_BuiltIn_Set(CInstance* self, int32_t index, int32_t arrayIndex, RValue* value);
// Writes "vnames.txt" into the working directory: one name a line, a star after read-only ones.
// False when the file could not be written.
bool Variable_BuiltIn_Dump();
// The value of every constant built-in, by index; `known` is false for every other entry, and for
// all of them once the table is emptied.
struct BuiltInConstant {
    alignas(16) unsigned char value[16];  // the RValue, as the stack holds one
    bool known;
};
extern BuiltInConstant g_VariableBuiltInConstants[BUILTIN_VARIABLE_CAPACITY];
// The constant's value, or null for an index that is no constant.
const RValue* Variable_BuiltIn_Constant(int32_t index);
// How the loop may read and write an instance built-in in place, without its getter and setter:
// the built-ins whose value is a float field of the instance, read as the real it is. A write
// takes the value as a float: stored as it is (STORE_FIELD), or handed to `store`, which does
// what the setter does around the field (a moved position marks the box). Filled by the
// registration of each such built-in, so the list of built-ins stays the one source.
// Non-zero while managed instances are locked (Variable_Managed.h).
extern constinit uint8_t g_ManagedWritesLocked;
enum BuiltInFieldStore : uint8_t { BUILTIN_STORE_NONE, BUILTIN_STORE_FIELD, BUILTIN_STORE_CALL };
using BuiltinFloatStore = void (*)(CInstance* self, float value);
struct BuiltInField {
    BuiltinFloatStore store;
    uint16_t offset;  // of the float in the instance; 0 for an entry the loop does not read
    BuiltInFieldStore write;
};
extern BuiltInField g_VariableBuiltInFields[BUILTIN_VARIABLE_CAPACITY];
// Stores V into the field of INSTANCE as its setter would; false, with nothing done, for a
// built-in whose write is the setter's alone, and for every one while managed instances are
// locked (the setter's way checks the write).
inline bool BuiltInField_Store(const BuiltInField& field, CInstance* instance, float v) {
    if (__builtin_expect(g_ManagedWritesLocked != 0, 0)) return false;
    if (field.write == BUILTIN_STORE_FIELD) {
        std::memcpy(reinterpret_cast<uint8_t*>(instance) + field.offset, &v, sizeof v);
        return true;
    }
    if (field.write != BUILTIN_STORE_CALL) return false;
    field.store(instance, v);
    return true;
}
// Appends an entry as Variable_BuiltIn_Add does and records the field it reads (and, unless
// write is BUILTIN_STORE_NONE, how a write stores it).
void Variable_BuiltIn_AddField(const char* name, BuiltinGetter getter, BuiltinSetter setter, uint16_t offset,
                               BuiltInFieldStore write, BuiltinFloatStore store);
// Releases the names, empties the table and the global marks.
void Variable_BuiltIn_Free();

// The debug text of a value, written through the sink (the instance dump uses it).
void RValue_AppendDebugText(IConsole* sink, const RValue* value);
// A 24-bit colour with an alpha byte made from alpha in 0..1.
uint32_t Colour_WithAlpha(uint32_t colour, float alpha);
