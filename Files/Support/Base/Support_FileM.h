// File-system helpers: path text, file and directory tests, recursive create and delete,
// file search, the run's temporary directory and the game's cache directory.
//
// Texts returned as char* are new blocks of the memory manager; the caller frees them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

struct FileFindList;

// Attribute bits handed to game code.
enum : int32_t {
    FILE_ATTR_READONLY = 1,
    FILE_ATTR_HIDDEN = 2,
    FILE_ATTR_SYSTEM = 4,
    FILE_ATTR_DIRECTORY = 16,
    FILE_ATTR_ARCHIVE = 32,
    FILE_ATTR_MASK = 1 | 2 | 4 | 16 | 32,
};

// ---- Path text. Both '\' and '/' separate: names come from game code written on Windows as
// well as from this host. The texts are never rewritten, only cut.
char* Path_GetDirectory(const char* path, bool keepSeparator);
char* Path_GetFileName(const char* path);
char* Path_GetExtension(const char* name);
// The drive letter and colon a Windows-written name begins with, else empty.
char* Path_GetDrive(const char* path);
void Path_StripTrailingBackslash(char* path);
bool Path_HasBackslashAt(const char* path, int i);

// ---- Host path layer: turns game-written names into host paths and keeps them inside the
// folders the game may use.
// '\' becomes '/'.
std::string Path_ToHost(std::string_view name);
// Folds "." and ".." and repeated separators without touching the disk; ".." never climbs
// above the root of an absolute path. A trailing separator is kept.
std::string Path_Normalise(std::string_view path);
// Whether path equals root or lies below it, compared on whole components.
bool Path_IsUnder(std::string_view path, std::string_view root);
// The part of path below root, without a leading separator (path must be under root).
std::string Path_Below(std::string_view path, std::string_view root);
// root joined with rest; a component of rest that does not exist is looked up again ignoring
// (ASCII) case in the directory that holds it. Components that match nothing stay as given.
std::string Path_FindNoCase(std::string_view root, std::string_view rest);
// False when a symbolic link along path (below root) leads outside root, or dangles.
bool Path_StaysInside(std::string_view root, std::string_view path);
// The name reduced to one path component: separators and control characters become '_';
// null for an empty name, "." or "..".
char* Path_SanitiseComponent(const char* name);

// ---- Tests and simple actions on host paths.
bool File_Exists(const char* path);
bool Directory_Exists(const char* path);
int32_t File_GetAttributes(const char* name);
bool Directory_Create(const char* path);
bool Directory_CreateRecursive(const char* path);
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

// ---- The run's temporary directory and the game's cache directory. Both are made private to
// the user and, once made, readable and writable by game code.
bool TempDir_Create();
const char* TempDir_Get();
void TempDir_Delete();
const char* CacheDir_Get();
// The system's temporary folder ($TMPDIR when it names a directory, else /tmp), ending with '/'.
std::string TempDir_GetSystemFolder();
