// Variables and struct members by name or slot id, their listing and removal, statics, and the
// deep copy of values.
#pragma once

#include "Files/Function/Function_Common.h"

// Whether the object has the member: an instance when reading it gives a set value (its built-in
// variables included), any other object when it or a prototype holds the member.
bool Struct_HasMember(CManagedObject* object, const char* name);

// A built-in's answer to a call that it can give with nothing run, reported or taken out, and
// nothing made but a new object as its result: true when it has answered, having let go of the
// `count` arguments and left its result in the place of the last; false when it has touched
// nothing and the call must be made. SELF is the calling code's self, as the general call has
// it. Null for built-ins without such answers.
using QuickCallFn = bool (*)(RValue* arguments, int32_t count, CManagedObject* self);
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
