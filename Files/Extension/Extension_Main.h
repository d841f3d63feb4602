// The game's extension packages: the reader of the EXTN chunk, the look-ups of packages and
// functions by name and id, the values of their options, the initialisation and finalisation
// functions of game start and game end, and the dispatch of calls to extension functions.
#pragma once

#include <cstdint>

#include "Files/Extension/Extension_Class.h"

class ChunkView;
class CManagedObject;
struct RValue;

// How the run treats native extensions; start-up hands the command line's choices down.
struct ExtensionRunFlags {
    bool callsEnabled = true;  // off with "-ext": plain native functions are not called
    bool wallpaper = false;    // live-wallpaper mode: no library is ever loaded
};
void Extension_SetRunFlags(const ExtensionRunFlags& flags);
// Read on every native call.
extern ExtensionRunFlags g_ExtensionRunFlags;
inline const ExtensionRunFlags& Extension_GetRunFlags() { return g_ExtensionRunFlags; }

// Builds the package list from the chunk, checking every offset, count and text against the file.
// False (with the load error) for a damaged chunk, the list then empty.
bool EXTN_Load(const ChunkView& chunk);
// Loads the native libraries of every package (but those tagged "TiloWorks"), binds their
// functions' ids and hands each library the runner interface.
void Extension_BindNative();
// The code pass's reader of the chunk: EXTN_Load, then the native libraries are bound.
bool Extension_ReadChunk(const ChunkView& chunk);
// Replaces the package list (the list of an earlier game and the bindings of its ids go).
void Extension_SetPackages(ExtensionPackageList packages);
void Extension_FreePackages();
int32_t Extension_PackageCount();
// The package at a position; null outside the list or for an empty position.
ExtensionPackage* Extension_Package(int32_t index);

// The first function of that exact name over the package's files in order, or null.
const ExtensionFunction* Extension_FindFunction(const ExtensionPackage* package, const char* name);
// The registered argument count of the function of that id over every package;
// FUNCTION_ARGCOUNT_NONE when no function has it.
int32_t Extension_FunctionArgumentCount(int32_t id);
// The id of the first function of that exact name over the packages in order; -1 for none.
int32_t Extension_FindFunctionId(const char* name);

// The position of the first package of exactly that name, -1 when none.
int32_t Extension_FindByName(const char* name);
// The option of that exact name of the package, decoded from base64 into the result: a bool for
// type 0 (true only for "True"), a real for type 1 (read as a 32-bit float), a string for type 2.
// Undefined for a package or option that does not exist, or another type.
void Extension_GetOptionValue(int32_t package, const char* optionName, RValue* result);
// The same for the package of that name.
void Extension_GetOptionValueByName(RValue* result, const char* extensionName, const char* optionName);

// Runs every file's initialisation (finalisation) function, package by package and file by file:
// a script named "qel_Script_" and the name, else a bound native function of the package. False,
// after the run-time error, at the first that cannot be found or whose script fails.
bool Extension_Initialize();
bool Extension_Finalize();

// Calls the extension function of that id: false, with the result untouched, when the id names no
// bound function.
bool Extension_CallFunction(CManagedObject* self, CManagedObject* other, int32_t id, int32_t argumentCount,
                            RValue* arguments, RValue* result);
