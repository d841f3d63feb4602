// Type tests, conversions, typeof and instanceof, weak references, and the check that a typed
// reference still names something alive.
#pragma once

#include <cstdint>

#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_Variable.h"

// Whether the reference (tag and index) names something that exists now.
bool Ref_IsValid(int32_t tag, int32_t index);
// The argument read as a real with errors suppressed: 0 for a value that cannot be read, and no
// trace of the refusal is left.
double Arg_GetRealQuiet(int32_t argc, RValue* args, int32_t index);
// The rule of is_nan.
bool Value_IsNaN(RValue* value);
// The answer without the call of a kind test or typeof (see QuickCallFn), or null.
QuickCallFn Type_QuickCallOf(BuiltinFn implementation);

FUNCTION_BUILTIN(F_IsBool);
FUNCTION_BUILTIN(F_IsReal);
FUNCTION_BUILTIN(F_IsNumeric);
FUNCTION_BUILTIN(F_IsString);
FUNCTION_BUILTIN(F_IsArray);
FUNCTION_BUILTIN(F_IsUndefined);
FUNCTION_BUILTIN(F_IsInt32);
FUNCTION_BUILTIN(F_IsInt64);
FUNCTION_BUILTIN(F_IsPtr);
FUNCTION_BUILTIN(F_IsStruct);
FUNCTION_BUILTIN(F_IsCallable);
FUNCTION_BUILTIN(F_IsHandle);
FUNCTION_BUILTIN(F_IsMethod);
FUNCTION_BUILTIN(F_IsNaN);
FUNCTION_BUILTIN(F_IsInfinity);
FUNCTION_BUILTIN(F_TypeOf);
FUNCTION_BUILTIN(F_InstanceOf);
FUNCTION_BUILTIN(F_IsInstanceOf);
FUNCTION_BUILTIN(F_Real);
FUNCTION_BUILTIN(F_Bool);
FUNCTION_BUILTIN(F_Int64);
FUNCTION_BUILTIN(F_Ptr);
FUNCTION_BUILTIN(F_WeakRefCreate);
FUNCTION_BUILTIN(F_WeakRefAlive);
FUNCTION_BUILTIN(F_WeakRefAnyAlive);
