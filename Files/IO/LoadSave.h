// Save area and file access: game-written names are resolved into the game's directory (read
// only) or the save area before they reach the file system.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Locations outside the game's folders that game code may use. Entries are only ever pushed
// at the head, so readers on other threads always walk a complete list.
struct PermittedPathEntry {
    PermittedPathEntry* next;
    char* path;
    uint8_t prefix;  // 1: every path that begins with the text; 0: the one path, case ignored
};
struct PermittedPathList {
    std::atomic<PermittedPathEntry*> head{nullptr};
};

extern PermittedPathList ExtraReadableDirs;  // consulted by LoadSave_BundlePath
extern PermittedPathList ExtraWritableDirs;  // consulted by LoadSave_SavePath

void PermittedPathList_Add(PermittedPathList& list, const char* text, bool prefix);
bool PermittedPathList_Matches(const PermittedPathList& list, const char* path);

// Lets every path through both resolvers (a switch of the game's options).
extern std::atomic<bool> LoadSave_Unrestricted;

// Resolve a game-written name ('\' or '/' separators) to a host path; the destination is
// empty when the name is refused. Return 0, or -1 for a null name (and, for the save area, an
// empty one).
int LoadSave_BundlePath(std::string& destination, const char* name);
int LoadSave_SavePath(std::string& destination, const char* name);

// Whether a regular file at a resolved path can be opened for reading.
bool LoadSave_FileExists(const char* path);
// The whole file at a resolved path followed by one zero byte (memory manager block, caller
// frees), its size through sizeOut; null when it cannot be read or exceeds 2 GiB.
uint8_t* LoadSave_ReadFile(const char* path, int32_t* sizeOut);
// Writes a whole file into the save area, creating missing directories.
bool LoadSave_WriteFile(const char* name, const void* bytes, size_t size);
// Opens the path unchanged.
FILE* File_OpenUTF8(const char* path, const char* mode);
// Creates the directory part of a file path with all missing parents.
void MakeParentDirectories(const char* path);
