// The game's extension packages and the look-ups of their functions.
#pragma once

#include <cstdint>

#include "Files/Extension/Extension_Class.h"

// The package list in chunk order; a position may be empty (null).
extern int32_t Extension_Main_number;
extern ExtensionPackage** Extension_Main_packages;

// The first function of that exact name over the package's files in order, or null.
const ExtensionFunction* Extension_FindFunction(const ExtensionPackage* package, const char* name);

struct RValue;
class CManagedObject;

// The registered argument count of the function of that id over every package;
// FUNCTION_ARGCOUNT_NONE when no function has it.
int32_t Extension_FunctionArgumentCount(int32_t id);
// The id of the first function of that exact name over the packages in order; -1 for none.
int32_t Extension_FindFunctionId(const char* name);

// The position of the first package of exactly that name, -1 when none.
int32_t Extension_FindByName(const char* name);
// The option of that exact name of the package, decoded from base64 into the result: a bool for
// type 0 (true only for "True"), a real for type 1 (read as a 32-bit float), a string for type 2.
// Undefined for a package or option that does not exist.
void Extension_GetOptionValue(int32_t package, const char* optionName, RValue* result);

// Calls the extension function of that id with the arguments into the result. While no native
// extension can be loaded, the call only logs and leaves the result undefined; false then.
bool Extension_CallFunction(CManagedObject* self, CManagedObject* other, int32_t id, int32_t argumentCount,
                            RValue* arguments, RValue* result);
