// Method values: making them from functions, taking them apart, calling them with arguments from
// an array, and the function index a method stands for.
#pragma once

#include <cstdint>

#include "Files/Function/Function_Common.h"

class CMethodObject;
class CScript;

// The function index of the method's function: a built-in's table position for a wrapped
// built-in (the last entry with its implementation), 100000 plus the script index for a script;
// -1 when it names nothing.
int32_t Method_GetFunctionIndex(const RValue* value);
// The script a method runs, or null for a wrapped built-in.
CScript* Method_GetScript(const CMethodObject* method);
// The script that a function index's low 24 bits name: 100000 + i names script i, a smaller
// value the script whose code entry has that index. Null when none.
CScript* Method_FindScriptByFunctionIndex(int32_t index);
// Forgets the unbound methods made so far (a new game starts).
void Method_ForgetUnboundCache();

// method(self, f) or method(struct, f) with f a script's reference, as constructors bind their
// methods, answered in the loop (see QuickCallFn): the method is the one object made.
bool Method_QuickBind(RValue* arguments, int32_t count, CManagedObject* self);

FUNCTION_BUILTIN(F_Method);
FUNCTION_BUILTIN(F_MethodGetIndex);
FUNCTION_BUILTIN(F_MethodGetSelf);
FUNCTION_BUILTIN(F_MethodCall);
