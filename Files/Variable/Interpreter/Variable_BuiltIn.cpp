/*
 * Holds the built-in variables as one table in which an index names the same built-in in several
 * parallel arrays: its name with getter and setter, its remembered constant, and the field the
 * loop may touch directly. Registration appends entries one at a time and enters their names in a
 * hash map, so look-up by name gives an index and reads and writes go through the function
 * pointers at that index. The families must be set before Init, which clears everything and then
 * registers instance built-ins ahead of global ones. The debug text of values and the packing of
 * colours stand apart from the table.
 */
#include "Files/Variable/Interpreter/Variable_BuiltIn.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/RValue.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/Variable/Interpreter/Variable_Access.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

namespace {
struct BuiltinVariableEntry {
    char* name;
    BuiltinGetter getter;
    BuiltinSetter setter;
    bool settable;
};

// Slots from s_count upwards are blank, and the functions that take an index check it against
// s_count before they read a slot.
BuiltinVariableEntry s_entries[BUILTIN_VARIABLE_CAPACITY];
int32_t s_count = 0;
// Keys are the entries' own copies, so the map never outlives its names.
PlatformHashMap<const char*, int32_t> s_nameMap;
BuiltInFamilies s_families{};

void ClearEntries() {
    // A name a string record remembers as a built-in's index may stand for a game name next.
    Variable_ForgetFoundSlots();
    // The map goes before the names are freed below, because its keys point at those same strings.
    s_nameMap.Free();
    for (BuiltInConstant& c : g_VariableBuiltInConstants) c.known = false;
    for (BuiltInField& f : g_VariableBuiltInFields) f = BuiltInField{};
    for (BuiltinVariableEntry& e : s_entries) {
        if (e.name != nullptr) MemoryManager::Free(e.name);
        e = BuiltinVariableEntry{};
    }
    s_count = 0;
    // Back at 0, no index counts as an instance built-in until BeginGlobals records the boundary
    // again.
    g_VariableBuiltInFirstGlobal = 0;
}
}  // namespace

BuiltInConstant g_VariableBuiltInConstants[BUILTIN_VARIABLE_CAPACITY];
BuiltInField g_VariableBuiltInFields[BUILTIN_VARIABLE_CAPACITY];
int32_t g_VariableBuiltInFirstGlobal = 0;

// Clearing first lets this run again without doubling entries. The order of the two families
// decides the indices: the global family starts where the instance family stopped.
void Variable_BuiltIn_Init() {
    ClearEntries();
    Variable_BuiltIn_RegisterInstance();
    Variable_BuiltIn_RegisterGlobal();
}

void Variable_BuiltIn_SetFamilies(const BuiltInFamilies& families) { s_families = families; }

// The instance and global families add their entries here, in their fixed order: every index
// is part of the compiled code's contract.
void Variable_BuiltIn_RegisterInstance() {
    if (s_families.registerInstance != nullptr) s_families.registerInstance();
}

void Variable_BuiltIn_RegisterGlobal() {
    Variable_BuiltIn_BeginGlobals();
    if (s_families.registerGlobal != nullptr) s_families.registerGlobal();
}

// With 40 instance entries added, indices 0 to 39 lie below the boundary and the next entry, 40,
// is the first global. Called any earlier, it would make the remaining instance entries count as
// global.
void Variable_BuiltIn_BeginGlobals() { g_VariableBuiltInFirstGlobal = s_count; }

void Variable_BuiltIn_Add(const char* name, BuiltinGetter getter, BuiltinSetter setter) {
    // The last index that fits is 499; the add after it finds the count at 500 and changes
    // nothing.
    if (s_count >= BUILTIN_VARIABLE_CAPACITY) {
        ShowMessageBox("INTERNAL ERROR: Adding too many variables");
        return;
    }
    // An entry dropped here does not advance the count, so the entries after it take lower
    // indices.
    if (name == nullptr || getter == nullptr) return;
    BuiltinVariableEntry& e = s_entries[s_count];
    if (e.name != nullptr) MemoryManager::Free(e.name);
    e.name = MemoryManager::DuplicateString(name);
    e.getter = getter;
    e.setter = setter;
    e.settable = setter != nullptr;
    s_nameMap.Insert(e.name, s_count);
    // A record that found this name among the game's names must look again.
    Variable_ForgetFoundSlots();
    ++s_count;
}

// Goes through Variable_BuiltIn_Add first and attaches the field afterwards, so without a usable
// field the entry still works through its getter and setter.
void Variable_BuiltIn_AddField(const char* name, BuiltinGetter getter, BuiltinSetter setter, uint16_t offset,
                               BuiltInFieldStore write, BuiltinFloatStore store) {
    const int32_t index = s_count;
    Variable_BuiltIn_Add(name, getter, setter);
    // Add returns nothing, so the count tells whether it took the entry: from 12 it must now be
    // 13, and the new entry is index 12. A refused add must not write field data at an index that
    // has no entry.
    if (s_count != index + 1 || offset == 0) return;
    // A write the loop cannot do as the setter would stays the setter's.
    if (setter == nullptr || (write == BUILTIN_STORE_CALL && store == nullptr)) write = BUILTIN_STORE_NONE;
    g_VariableBuiltInFields[index] = BuiltInField{store, offset, write};
}

void Variable_BuiltIn_AddConstant(const char* name, BuiltinGetter getter) {
    const int32_t index = s_count;
    Variable_BuiltIn_Add(name, getter, nullptr);
    if (s_count != index + 1) return;
    RValue value;
    RValue_SetUnset(&value);
    // The getter runs during registration with no instance and no array index, so it must manage
    // without either. If it fails, the entry stays and is read through its getter.
    if (!getter(nullptr, ARRAY_INDEX_NONE, &value)) return;
    const uint32_t kind = value.kind & RVALUE_KIND_MASK;
    // The value is kept as raw bytes that nobody releases, so a kind that owns memory or a
    // reference may not enter; a pointer passes only without the owned flag.
    const bool holdsNothing = kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 ||
                              kind == VALUE_BOOL || kind == VALUE_UNDEFINED ||
                              (kind == VALUE_PTR && (value.flags & RVALUE_FLAG_OWNED_PTR) == 0);
    if (!holdsNothing) {
        RValue_Free(&value);
        return;
    }
    BuiltInConstant& c = g_VariableBuiltInConstants[index];
    // The bytes are copied into plain storage, so no RValue assignment or destructor ever runs on
    // the table's copy. An RValue must therefore fit in the 16 bytes.
    std::memcpy(c.value, &value, sizeof value);
    c.known = true;
}

const RValue* Variable_BuiltIn_Constant(int32_t index) {
    if (index < 0 || index >= s_count || !g_VariableBuiltInConstants[index].known) return nullptr;
    return reinterpret_cast<const RValue*>(g_VariableBuiltInConstants[index].value);
}

int32_t Variable_BuiltIn_Find(const char* name) {
    if (name == nullptr) return -1;
    const int32_t* index = s_nameMap.FindValue(name);
    return index ? *index : -1;
}

// The returned text belongs to the table and is gone once the entries are cleared.
const char* Variable_BuiltIn_GetName(int32_t index) {
    if (index < 0 || index >= s_count) return "<unknown built-in variable>";
    return s_entries[index].name;
}

int32_t Variable_BuiltIn_Count() { return s_count; }


bool Variable_BuiltIn_IsSettable(int32_t index) { return index >= 0 && index < s_count && s_entries[index].settable; }

bool Variable_BuiltIn_Get(CInstance* self, int32_t index, int32_t arrayIndex, RValue* out) {
    // For an index outside the table, out is left as the caller had it; it is made unset only when
    // a getter is about to run.
    if (index < 0 || index >= s_count) return false;
    RValue_SetUnset(out);
    return s_entries[index].getter(self, arrayIndex, out);
}

bool Variable_BuiltIn_Set(CInstance* self, int32_t index, int32_t arrayIndex, RValue* value) {
    if (index < 0 || index >= s_count || !s_entries[index].settable) return false;
    return s_entries[index].setter(self, arrayIndex, value);
}

bool Variable_BuiltIn_Dump() {
    // Opened in binary mode with explicit CR LF, so the file is the same on every platform.
    FILE* file = File_OpenUTF8("vnames.txt", "wb");
    if (file == nullptr) return false;
    for (int32_t i = 0; i < s_count; ++i)
        std::fprintf(file, s_entries[i].settable ? "%s\r\n" : "%s*\r\n", s_entries[i].name);
    // The close writes out what is still buffered, so a failure there counts as a failed dump.
    return std::fclose(file) == 0;
}

void Variable_BuiltIn_Free() {
    ClearEntries();
    Variable_Global_Clear();
}

// Arrays are written by calling this again for each element, so nested arrays appear in place: an
// array of 1 and 2 gives "{ 1 ,2 }".
void RValue_AppendDebugText(IConsole* sink, const RValue* value) {
    if (sink == nullptr || value == nullptr) return;
    switch (value->kind & RVALUE_KIND_MASK) {
    case VALUE_REAL: {
        const double d = value->val;
        // Whole numbers lose their decimals: 3.0 prints as 3, 2.5 as 2.500000. The bound of 2 to
        // the 31st keeps the cast to int in range, so 3000000000.0 takes the %f path, as do
        // infinities and NaN.
        if (std::isfinite(d) && d == std::nearbyint(d) && std::fabs(d) < 2147483648.0)
            sink->Output("%d", static_cast<int>(std::nearbyint(d)));
        else
            sink->Output("%f", d);
        break;
    }
    case VALUE_STRING: sink->Output("\"%s\"", RValue_GetText(value) != nullptr ? RValue_GetText(value) : ""); break;
    case VALUE_ARRAY: {
        sink->Output("{ ");
        const RefArray* a = value->arr;
        const int32_t n = a != nullptr ? a->length : 0;
        // At most 30 elements are written; an array of 31 shows the first 30 and then the dots.
        for (int32_t i = 0; i < n && i < 30; ++i) {
            if (i > 0) sink->Output(" ,");
            RValue_AppendDebugText(sink, &a->items[i]);
        }
        if (n > 30) sink->Output(" ... ");
        sink->Output(" }");
        break;
    }
    case VALUE_PTR: sink->Output("%016" PRIX64, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value->ptr))); break;
    case VALUE_UNDEFINED: sink->Output("undefined"); break;
    case VALUE_OBJECT:
        sink->Output("[[Object %016" PRIX64 "]]", static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value->obj)));
        break;
    case VALUE_INT32:
    case VALUE_REF: sink->Output("%d", value->v32); break;
    case VALUE_INT64: sink->Output("%" PRId64, value->v64); break;
    case VALUE_BOOL: sink->Output(value->val != 0.0 ? "true" : "false"); break;
    case VALUE_ITERATOR: sink->Output("iterator"); break;
    case VALUE_UNSET: sink->Output("unset"); break;
    default: sink->Output("UNKNOWN TYPE!!!"); break;
    }
}

// The alpha is cut down, not rounded: 0.5 gives 127.5, hence 127, and colour 0x0000FF becomes
// 0x7F0000FF. Bits above the low 24 of the colour are dropped.
uint32_t Colour_WithAlpha(uint32_t colour, float alpha) {
    const float scaled = alpha * 255.0f;
    // Range is settled before the cast, because converting a negative, NaN or too large float to
    // an unsigned integer is undefined.
    uint32_t a;
    if (!(scaled >= 0.0f))
        a = 0;  // negative, and NaN
    else if (scaled >= 256.0f)
        a = 255;
    else
        a = static_cast<uint32_t>(scaled);
    if (a > 255) a = 255;
    return (a << 24) | (colour & 0xFFFFFFu);
}
