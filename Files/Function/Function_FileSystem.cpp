// File-system built-ins: searches, tests, deletes, renames and copies, directories, file-name
// parts, the command line and the environment. Tests and copies look in the save area and the
// game's directory; everything that changes the file system acts only inside the save area.
#include <cstdio>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_FileInternal.h"
#include "Files/Base/Paths.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/Support/Base/Support_FileM.h"
#include "Platform/MemoryManager.h"

namespace {

// The single search shared by file_find_first, file_find_next and file_find_close, so starting a
// new search ends the one before. The index marks the name handed out last.
FileFindList g_find;

// Wraps a path function that fills a string so that its path can be used as a value. The return
// code is dropped, so callers that must notice a name without a path test the string for being
// empty.
std::string Resolved(int (*resolve)(std::string&, const char*), const char* name) {
    std::string path;
    resolve(path, name);
    return path;
}

// Takes a text block of the platform helpers into the result and frees it.
void SetOwnedText(RValue& result, char* text) {
    // The block has to come from MemoryManager, and it is freed only after its text has gone into
    // the result. A null block gives an empty string.
    RValue_SetString(&result, text ? text : "");
    MemoryManager::Free(text);
}

void F_FileFindFirst(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetString(&result, "");
    // Cleared before anything is looked up, so a search that matches nothing leaves no names of
    // the previous one for file_find_next.
    FileFindList_Clear(g_find);
    const char* mask = Arg_GetString(argc, args, 0);
    const std::string save = Resolved(LoadSave_SavePath, mask);
    const std::string bundle = Resolved(LoadSave_BundlePath, mask);
    File_FindMatching(g_find, save.c_str(), bundle.c_str(), Arg_GetInt32(argc, args, 1));
    if (g_find.names.empty()) return;
    // Set only when something matched, so file_find_next after an empty search returns "" at once.
    // The first name is handed out here, which relies on the clear having put the index back to 0.
    g_find.active = true;
    RValue_SetString(&result, g_find.names[0].c_str());
}

void F_FileFindNext(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetString(&result, "");
    // With the names a and b, the first call moves the index from 0 to 1 and gives b, the second
    // moves it to 2 and gives "", and later calls leave it at 2.
    if (!g_find.active) return;
    // The index stops one past the end, so calls after the last name keep giving "".
    if (g_find.index < static_cast<int32_t>(g_find.names.size())) ++g_find.index;
    if (g_find.index < static_cast<int32_t>(g_find.names.size()))
        RValue_SetString(&result, g_find.names[static_cast<size_t>(g_find.index)].c_str());
}

void F_FileFindClose(RValue&, CInstance*, CInstance*, int32_t, RValue*) { FileFindList_Clear(g_find); }

void F_FileExists(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const char* name = Arg_GetString(argc, args, 0);
    // The game's directory is asked with the plain name but the save area with a resolved path, so
    // the two tests cannot swap their arguments. Either hit is enough.
    const bool found = LoadSave_BundleFileExists(name) || LoadSave_FileExists(Resolved(LoadSave_SavePath, name).c_str());
    RValue_SetReal(&result, found ? 1 : 0);
}

void F_FileDelete(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const std::string path = Resolved(LoadSave_SavePath, Arg_GetString(argc, args, 0));
    // A missing file gives 0 without a delete being tried.
    RValue_SetReal(&result, LoadSave_FileExists(path.c_str()) && LoadSave_DeleteFile(path.c_str()) ? 1 : 0);
}

void F_FileRename(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, 0);
    const std::string from = Resolved(LoadSave_SavePath, Arg_GetString(argc, args, 0));
    if (!LoadSave_FileExists(from.c_str())) return;
    const std::string to = Resolved(LoadSave_SavePath, Arg_GetString(argc, args, 1));
    // File_Rename gives 0 on success, the reverse of this built-in, which gives 1. An empty
    // destination path is never passed on.
    if (!to.empty() && File_Rename(from.c_str(), to.c_str()) == 0) RValue_SetReal(&result, 1);
}

void F_FileCopy(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Here 0 means success and -1 failure, unlike file_rename and file_delete, where 1 is success.
    // Starting at -1 lets each early return report the failure.
    RValue_SetReal(&result, -1);
    const std::string source = Arg_GetString(argc, args, 0);
    const std::string destination = Arg_GetString(argc, args, 1);
    std::string from = Resolved(LoadSave_SavePath, source.c_str());
    // A copy in the save area wins over the one in the game's directory. When neither exists, the
    // read below gives null and the message is logged.
    if (!LoadSave_FileExists(from.c_str())) from = Resolved(LoadSave_BundlePath, source.c_str());
    const std::string to = Resolved(LoadSave_SavePath, destination.c_str());
    // Opening with "wb" creates a file but no directories, so they have to exist before that.
    MakeParentDirectories(to.c_str());
    int32_t size = 0;
    // The whole source is in memory before the destination is opened, so a file copied onto itself
    // is not emptied before it is read. The block must be freed on each path from here on.
    uint8_t* bytes = LoadSave_ReadFile(from.c_str(), &size);
    if (bytes == nullptr) {
        MainLogConsole.Output("Unable to open source file %s\n", source.c_str());
        return;
    }
    FILE* out = File_OpenUTF8(to.c_str(), "wb");
    if (out == nullptr) {
        MainLogConsole.Output("Unable to open destination file %s\n", destination.c_str());
        MemoryManager::Free(bytes);
        return;
    }
    // Written data may still sit in the stream's buffer, so the close can fail after a full
    // fwrite; both results count. The close stands first in the condition below, so it also runs
    // after a short write.
    const bool complete = std::fwrite(bytes, 1, static_cast<size_t>(size), out) == static_cast<size_t>(size);
    MemoryManager::Free(bytes);
    // A copy cut short by a full disk is a failed copy.
    if (std::fclose(out) == 0 && complete) RValue_SetReal(&result, 0);
}

void F_DirectoryExists(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const char* name = Arg_GetString(argc, args, 0);
    const bool found = Directory_Exists(Resolved(LoadSave_SavePath, name).c_str()) ||
                       Directory_Exists(Resolved(LoadSave_BundlePath, name).c_str());
    RValue_SetReal(&result, found ? 1 : 0);
}

void F_DirectoryCreate(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, 0);
    const std::string path = Resolved(LoadSave_SavePath, Arg_GetString(argc, args, 0));
    if (path.empty()) return;
    // A directory that already exists counts as success and gives 1.
    if (!Directory_Exists(path.c_str())) {
        // An empty parent means there is nothing above the path to create. The text is a
        // MemoryManager block, freed before the early return.
        char* parent = Path_GetDirectory(path.c_str(), false);
        const bool parentMade = parent[0] == '\0' || Directory_CreateRecursive(parent);
        MemoryManager::Free(parent);
        if (!parentMade) return;
        // The path is tested again because making the parents may have brought it into being;
        // creating it a second time would then be taken for an error.
        if (!Directory_Exists(path.c_str()) && !Directory_Create(path.c_str())) {
            MainLogConsole.Output("Error creating directory %s\n", path.c_str());
            return;
        }
    }
    RValue_SetReal(&result, 1);
}

void F_DirectoryDestroy(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const std::string path = Resolved(LoadSave_SavePath, Arg_GetString(argc, args, 0));
    // The delete takes everything below the path with it, so an empty path must not reach it.
    if (!path.empty()) Directory_DeleteRecursive(path.c_str());
}

void F_FileAttributes(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const int32_t asked = Arg_GetInt32(argc, args, 1);
    // Only the bits asked for survive: asking for 3 when the file has 1 gives 1. A non-zero result
    // means at least one of the bits is set, not that they all are.
    RValue_SetReal(&result, asked & File_GetAttributes(Arg_GetString(argc, args, 0)));
}

void F_FilenameName(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetOwnedText(result, Path_GetFileName(Arg_GetString(argc, args, 0)));
}

// A plain name is looked for in the save area, then in the game's directory; the directory of
// what was found, or "" when nothing was.
std::string ResolvedDirectory(const char* name) {
    std::string path = Resolved(LoadSave_SavePath, name);
    if (!LoadSave_FileExists(path.c_str())) {
        if (!LoadSave_BundleFileExists(name)) return std::string();
        path = Resolved(LoadSave_BundlePath, name);
    }
    char* directory = Path_GetDirectory(path.c_str(), false);
    // The text is copied into the string before its block is freed.
    std::string out = directory;
    MemoryManager::Free(directory);
    return out;
}

void F_FilenamePath(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const char* name = Arg_GetString(argc, args, 0);
    char* directory = Path_GetDirectory(name, true);
    // SetOwnedText frees the directory text, so the Free below belongs to the other branch only.
    // An empty name gives an empty result without a lookup.
    if (directory[0] != '\0' || name[0] == '\0') return SetOwnedText(result, directory);
    MemoryManager::Free(directory);
    const std::string found = ResolvedDirectory(name);
    // ResolvedDirectory gives no trailing separator, so one is added. When nothing was found the
    // result stays "", since a lone "/" would name the root directory.
    RValue_SetString(&result, found.empty() ? "" : (found + "/").c_str());
}

void F_FilenameDir(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const char* name = Arg_GetString(argc, args, 0);
    char* directory = Path_GetDirectory(name, false);
    // A name with a directory part is answered from its text alone, whether or not the file
    // exists; only a plain name is looked up.
    if (directory[0] != '\0' || name[0] == '\0') return SetOwnedText(result, directory);
    MemoryManager::Free(directory);
    RValue_SetString(&result, ResolvedDirectory(name).c_str());
}

void F_FilenameDrive(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetOwnedText(result, Path_GetDrive(Arg_GetString(argc, args, 0)));
}

void F_FilenameExt(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetOwnedText(result, Path_GetExtension(Arg_GetString(argc, args, 0)));
}

void F_FilenameChangeExt(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    std::string name = Arg_GetString(argc, args, 0);
    const std::string extension = Arg_GetString(argc, args, 1);
    // Everything from the last dot on is replaced: "save.old.txt" with ".bak" gives
    // "save.old.bak". A name without a dot gets one if the extension brings none, so "save" with
    // "bak" gives "save.bak".
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        name.resize(dot);
    } else if (!extension.empty() && extension[0] != '.') {
        name += '.';
    }
    RValue_SetString(&result, (name + extension).c_str());
}

// The list is created on first use, so it can be set or read whatever the order in which the
// program's static objects are initialised.
std::vector<std::string>& Parameters() {
    static std::vector<std::string> parameters;
    return parameters;
}

void F_ParameterCount(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, static_cast<double>(Parameters().size()));
}

void F_ParameterString(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const int32_t index = Arg_GetInt32(argc, args, 0);
    const std::vector<std::string>& parameters = Parameters();
    // With two parameters the valid indices are 0 and 1; others give "" and no error.
    const bool inside = index >= 0 && static_cast<size_t>(index) < parameters.size();
    RValue_SetString(&result, inside ? parameters[static_cast<size_t>(index)].c_str() : "");
}

void F_EnvironmentGetVariable(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetOwnedText(result, Platform_GetEnv(Arg_GetString(argc, args, 0)));
}

}  // namespace

// The number in each row is the argument count. file_find_next and file_find_close take none,
// because their search lives in g_find.
void FileSystem_Register() {
    Function_Add("file_exists", F_FileExists, 1);
    Function_Add("file_delete", F_FileDelete, 1);
    Function_Add("file_rename", F_FileRename, 2);
    Function_Add("file_copy", F_FileCopy, 2);
    Function_Add("directory_exists", F_DirectoryExists, 1);
    Function_Add("directory_create", F_DirectoryCreate, 1);
    Function_Add("directory_destroy", F_DirectoryDestroy, 1);
    Function_Add("file_find_first", F_FileFindFirst, 2);
    Function_Add("file_find_next", F_FileFindNext, 0);
    Function_Add("file_find_close", F_FileFindClose, 0);
    Function_Add("file_attributes", F_FileAttributes, 2);
    Function_Add("filename_name", F_FilenameName, 1);
    Function_Add("filename_path", F_FilenamePath, 1);
    Function_Add("filename_dir", F_FilenameDir, 1);
    Function_Add("filename_drive", F_FilenameDrive, 1);
    Function_Add("filename_ext", F_FilenameExt, 1);
    Function_Add("filename_change_ext", F_FilenameChangeExt, 2);
    Function_Add("parameter_count", F_ParameterCount, 0);
    Function_Add("parameter_string", F_ParameterString, 1);
    Function_Add("environment_get_variable", F_EnvironmentGetVariable, 1);
}

// Replaces the whole list, so parameters from an earlier parse do not pile up. A reference
// obtained from File_GetParameters shows the new contents.
void File_SetParameters(const std::vector<std::string>& parameters) { Parameters() = parameters; }
const std::vector<std::string>& File_GetParameters() { return Parameters(); }
