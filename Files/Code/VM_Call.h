// Calling functions and method values from native code.
#pragma once

#include <cstdint>

struct RValue;
class CManagedObject;

// True for a method object, and for a number, bool or script reference whose value names a
// built-in or an existing script.
bool VM_IsCallable(const RValue* value);
// Calls a method or function value with the arguments (which stay the caller's) into the
// result. Errors for values that cannot be called.
RValue* VM_CallMethod(CManagedObject* self, CManagedObject* other, RValue* result, int32_t argumentCount,
                      const RValue* callee, RValue** arguments);
