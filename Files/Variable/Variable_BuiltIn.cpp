/*
 * Keeps a fixed array of named getter and setter pairs beside a hash map from name to array index.
 * Adding an entry fills both in step, and the count, raised last, bounds the indices that name
 * lookups accept. Freeing empties both, so the table can then be filled again from index 0.
 */
#include "Files/Variable/Variable_BuiltIn.h"

#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

namespace {
struct BuiltinVariableEntry {
    char* name;
    BuiltinGetter getter;
    BuiltinSetter setter;
    bool settable;
};

BuiltinVariableEntry s_entries[BUILTIN_VARIABLE_CAPACITY];
int32_t s_count = 0;
// Keys are the entries' own copies, so the map never outlives its names.
PlatformHashMap<const char*, int32_t> s_nameMap;
}  // namespace

void Variable_BuiltIn_Add(const char* name, BuiltinGetter getter, BuiltinSetter setter) {
    if (!name || s_count >= BUILTIN_VARIABLE_CAPACITY) return;
    BuiltinVariableEntry& e = s_entries[s_count];
    e.name = MemoryManager::DuplicateString(name);
    e.getter = getter;
    e.setter = setter;
    // An entry added with a null setter is marked as not settable.
    e.settable = setter != nullptr;
    s_nameMap.Insert(e.name, s_count);
    ++s_count;
}

int32_t Variable_BuiltIn_Find(const char* name) {
    if (!name) return -1;
    const int32_t* index = s_nameMap.FindValue(name);
    return index ? *index : -1;
}

const char* Variable_BuiltIn_GetName(int32_t index) {
    if (index < 0 || index >= s_count) return "<unknown built-in variable>";
    return s_entries[index].name;
}

int32_t Variable_BuiltIn_Count() { return s_count; }

void Variable_BuiltIn_Free() {
    // The map goes first, because its keys point at the names freed below.
    s_nameMap.Free();
    for (int32_t i = 0; i < s_count; ++i) {
        MemoryManager::Free(s_entries[i].name);
        s_entries[i] = BuiltinVariableEntry{};
    }
    s_count = 0;
}
