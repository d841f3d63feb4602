// Native libraries of the game: found in the game's own folder under the names an extension file
// or external_define gives (with the name forms of other builds), loaded, inspected when they
// cannot be loaded, and their entry points bound into the DLL function list, whose positions are
// the handles that external_define returns and the extension ids' bindings point to.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Files/Extension/Extension_Class.h"

// One bound entry point.
struct DLLFunction {
    std::string path;         // the resolved path of the library it was bound from
    void* module = nullptr;   // cleared when the library is freed
    std::string entryName;
    void* entry = nullptr;
    int32_t callKind = 0;     // 0 plain name, 1 standard-call name, 2 built-in shape
    int32_t argumentCount = 0;
    std::array<int32_t, kExtensionMaxArguments> argumentFlags{};  // 1 for a string argument
    int32_t returnsString = 0;
};

// The list itself; read on every native call.
extern std::vector<std::unique_ptr<DLLFunction>> g_DLLFunctions;
// The entry at a position of the list, or null.
inline DLLFunction* DLL_GetFunction(int32_t index) {
    return index >= 0 && static_cast<size_t>(index) < g_DLLFunctions.size() ? g_DLLFunctions[static_cast<size_t>(index)].get()
                                                                             : nullptr;
}
inline int32_t DLL_FunctionCount() { return static_cast<int32_t>(g_DLLFunctions.size()); }

// The path a library name stands for: the name inside the game's folder (a missing component
// found again ignoring case). False, with *path naming where it was looked for, when the name
// leads outside the game's folder or into the save area or the run's temporary and cache
// folders, which game code can write: a library is never loaded from there.
bool DLL_ResolvePath(const char* name, std::string* path);
// Loads the library a name stands for: the name itself, else (for a name with an extension) the
// name forms of the libraries other builds ship. A failure is logged with the reason. The
// resolved path of the name itself goes to *path.
void* DLL_Load(const char* name, std::string* path);
// Loads one name: the module of an entry already bound from its path, else the library.
void* DLL_LoadFile(const char* name, std::string* path);
// Why the file at path cannot be a library this runner loads; empty when nothing wrong was found.
std::string DLL_DiagnoseFile(const char* path);
// The entry under its plain name (kind 0), its standard-call name (1) or the built-in shape's
// name (2); null, *kind unchanged, when there is none.
void* DLL_FindEntry(void* module, const char* name, int32_t* kind, int32_t argumentCount, const int32_t* flags);
// Binds an entry (or refreshes the binding of the same path and name) and returns its position
// in the list; -1 without a module, for more than 16 arguments, for more than 4 arguments that
// are not all numbers, or when the entry is not found (logged when flags are given).
int32_t DLL_DefineFunction(void* module, const char* path, const char* entryName, int32_t kindHint,
                           int32_t argumentCount, const int32_t* flags, int32_t returnsString);
void DLL_ReportMissingFunction(const char* path, const char* name, int32_t argumentCount, const int32_t* flags);
// external_free: frees the library loaded from the path the name resolves to, once, and clears
// the module of every entry bound from it.
void DLL_FreeByPath(const char* name);
// The "PreGraphicsInitFile" of "options.ini": runs the "PreGraphicsInitialisation" entry of the
// first library of the '|'-separated list that exists, with the argument.
void Extension_RunPreGraphicsInit(const char* fileList, const char* argument);
