// The built-in variable table: names that game code uses like variables but whose storage is
// engine state. Indices share the slot-id space (ids up to 9999).
#pragma once

#include <cstdint>

struct RValue;
class CInstance;

using BuiltinGetter = bool (*)(CInstance* self, int32_t arrayIndex, RValue* out);
using BuiltinSetter = bool (*)(CInstance* self, int32_t arrayIndex, RValue* value);

constexpr int32_t BUILTIN_VARIABLE_CAPACITY = 500;

// Appends an entry (the name is copied); ignored once the table is full.
void Variable_BuiltIn_Add(const char* name, BuiltinGetter getter, BuiltinSetter setter);
// Table index of the name, or -1.
int32_t Variable_BuiltIn_Find(const char* name);
// The entry's name, or "<unknown built-in variable>" outside the table.
const char* Variable_BuiltIn_GetName(int32_t index);
int32_t Variable_BuiltIn_Count();
// Releases the names and empties the table.
void Variable_BuiltIn_Free();
