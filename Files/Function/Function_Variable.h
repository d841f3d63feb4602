// Variables and struct members by name or slot id, their listing and removal, statics, and the
// deep copy of values.
#pragma once

#include "Files/Function/Function_Common.h"

// Whether the object has the member: an instance when reading it gives a set value (its built-in
// variables included), any other object when it or a prototype holds the member.
bool Struct_HasMember(CManagedObject* object, const char* name);

// A built-in's quick answer (QuickCallFn, in the built-in function table's header), or null.
QuickCallFn Function_QuickCallOf(BuiltinFn implementation);

FUNCTION_BUILTIN(F_VariableGlobalExists);
FUNCTION_BUILTIN(F_VariableGlobalGet);
FUNCTION_BUILTIN(F_VariableGlobalSet);
FUNCTION_BUILTIN(F_VariableInstanceExists);
FUNCTION_BUILTIN(F_VariableInstanceGet);
FUNCTION_BUILTIN(F_VariableInstanceSet);
FUNCTION_BUILTIN(F_VariableStructSetPre);
FUNCTION_BUILTIN(F_VariableStructSetPost);
FUNCTION_BUILTIN(F_VariableInstanceGetNames);
FUNCTION_BUILTIN(F_VariableInstanceNamesCount);
FUNCTION_BUILTIN(F_VariableStructRemove);
FUNCTION_BUILTIN(F_VariableGetHash);
FUNCTION_BUILTIN(F_StructGetFromHash);
FUNCTION_BUILTIN(F_StructSetFromHash);
FUNCTION_BUILTIN(F_StructForeach);
FUNCTION_BUILTIN(F_StaticGet);
FUNCTION_BUILTIN(F_StaticSet);
FUNCTION_BUILTIN(F_VariableClone);
