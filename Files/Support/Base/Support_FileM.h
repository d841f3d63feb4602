// File-system helpers of the game's file built-ins: attributes, renames, recursive delete, files
// written whole or not at all, and the file search. The run's temporary directory and the game's
// cache directory are with the save area (LoadSave.h); path text and folders in Paths.h.
//
// Texts returned as char* are new blocks of the memory manager; the caller frees them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The names found by the last file_find_first, in the order found.
struct FileFindList {
    int32_t index = 0;
    std::vector<std::string> names;
    bool active = false;
};

// Appends a copy of name unless it is ".", ".." or already held (byte for byte).
void FileFindList_Add(FileFindList& list, const char* name);
void FileFindList_Clear(FileFindList& list);

// Attribute bits handed to game code.
enum : int32_t {
    FILE_ATTR_READONLY = 1,
    FILE_ATTR_HIDDEN = 2,
    FILE_ATTR_SYSTEM = 4,
    FILE_ATTR_DIRECTORY = 16,
    FILE_ATTR_ARCHIVE = 32,
    FILE_ATTR_MASK = 1 | 2 | 4 | 16 | 32,
};

// ---- Actions on host paths. The path text, and the tests and creation of folders, are in
// Files/Base/Paths.h.
// The attributes of a game-written name, resolved in the save area, else in the game's directory.
int32_t File_GetAttributes(const char* name);
// 0 when renamed; an existing target is never replaced (the rename then fails).
int File_Rename(const char* oldPath, const char* newPath);
bool Directory_DeleteRecursive(const char* path);
// A file that is written whole or not at all: File_CreateBeside opens a new file in the same
// directory as path (its name through tempPath; null when none can be made), and
// File_CommitBeside closes it and, when everything was written, renames it over path. On any
// failure the temporary file goes and path keeps what it held; true when path holds the new file.
std::FILE* File_CreateBeside(const std::string& path, std::string* tempPath);
bool File_CommitBeside(std::FILE* file, const std::string& tempPath, const std::string& path, bool written);
char* Platform_GetEnv(const char* name);
char* Platform_GetCurrentDirectory();

// Lists the entries matching the save-area pattern and then the game-directory pattern
// ('*' and '?' wildcards, case ignored as on Windows) into the find list, filtered by mask.
void File_FindMatching(FileFindList& list, const char* savePattern, const char* bundlePattern,
                       int32_t mask);
