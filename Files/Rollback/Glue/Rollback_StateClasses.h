// What a saved state records of a struct's make and of a method, so that a restored struct is of
// the same class as the saved one and a restored method runs the same function: the function
// index of a method, the prototype code and class name of a struct, and the objects made from
// them again. Main thread only.
#pragma once

#include <cstdint>

class CManagedObject;
class CMethodObject;

// A new unbound method object for a built-in's function index (below 100000). The built-ins
// live a floor up: start-up hands their maker down; without one no built-in method is made.
using RollbackBuiltinMethodMaker = CMethodObject* (*)(int32_t functionIndex);
void RollbackState_SetBuiltinMethodMaker(RollbackBuiltinMethodMaker maker);

// The function index of the method's function: 100000 plus the script's index for a script, the
// built-in's index for a wrapped built-in, -1 for anything else.
int32_t RollbackState_MethodFunctionIndex(const CMethodObject* method);
// A new unbound method for a function index; null when it names no script and no built-in.
CMethodObject* RollbackState_NewMethod(int32_t functionIndex);

// Whether a struct is a plain one as the engine makes them (json_parse): the plain structs'
// prototype and the class "___struct___". Every other struct records its make.
bool RollbackState_IsPlainStruct(const CManagedObject* object);
// The prototype code of a struct (kRollbackProto* or a script's function index).
int32_t RollbackState_PrototypeCode(const CManagedObject* object);
// A new struct with no prototype yet, for a class that is read after it.
CManagedObject* RollbackState_NewBareStruct();
// Gives a struct the prototype the code names (PROTOTYPE for kRollbackProtoWritten) and the
// class name; a code that names nothing gives the plain structs' prototype.
void RollbackState_SetStructClass(CManagedObject* object, int32_t prototypeCode, CManagedObject* prototype,
                                  const char* className);
// A new plain struct.
CManagedObject* RollbackState_NewPlainStruct();
