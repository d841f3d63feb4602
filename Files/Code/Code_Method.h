// Calling method objects from native code.
#pragma once

#include <cstdint>

struct RValue;
class CManagedObject;
class CMethodObject;

// Calls the method with self and other; 0 when done, 2 when a game-code exception is being thrown.
int Method_Call(CManagedObject* self, CManagedObject* other, RValue* result, CMethodObject* method,
                int argumentCount, RValue* arguments);

// The prototype shared by all method objects, or null before it has been made.
CManagedObject* Method_GetPrototype();
void Method_SetPrototype(CManagedObject* prototype);
