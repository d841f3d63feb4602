// Save area and file access: game-written names are resolved into the game's directory (read
// only), the save area, or the run's temporary and cache directories before they reach the file
// system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The two lists of locations outside the game's folders that game code may use: the readable
// ones are consulted by LoadSave_BundlePath, the writable ones by LoadSave_SavePath. Entries are
// only ever added, and readers on other threads always see a complete list. A prefix entry
// admits every path below it (on whole components); another admits the one path, case ignored.
enum class PermittedPaths : uint8_t { Readable, Writable };
void PermittedPathList_Add(PermittedPaths list, const char* text, bool prefix);
bool PermittedPathList_Matches(PermittedPaths list, const char* path);
// Whether a prefix entry of the list admits the path (the entries of single paths not counted).
bool PermittedPathList_HasPrefixFor(PermittedPaths list, const char* path);
// Adds a folder named by game code (a buffer group's relocation folder) to the write list as a
// prefix entry, but only when it lies inside the save area or the run's temporary folder: game
// code must not be able to widen its own sandbox. False, with the refusal logged, otherwise.
bool LoadSave_PermitGameFolder(const char* folder);

// Lets every path through both resolvers (a switch of the game's options); off at start.
void LoadSave_SetUnrestricted(bool unrestricted);

// Resolve a game-written name ('\' or '/' separators) to a host path; the destination is
// empty when the name is refused. Return 0, or -1 for a null name (and, for the save area, an
// empty one).
int LoadSave_BundlePath(std::string& destination, const char* name);
int LoadSave_SavePath(std::string& destination, const char* name);

// Whether a regular file at a resolved path can be opened for reading.
bool LoadSave_FileExists(const char* path);
// LoadSave_FileExists of the name resolved in the game's directory.
bool LoadSave_BundleFileExists(const char* name);
// The whole file at a resolved path followed by one zero byte (memory manager block, caller
// frees), its size through sizeOut; null when it cannot be read or exceeds 2 GiB.
uint8_t* LoadSave_ReadFile(const char* path, int32_t* sizeOut);
// A game file by name: the save area's copy first, then the game's own; empty when neither
// exists or it reads empty.
std::vector<uint8_t> LoadSave_ReadGameFile(const std::string& name);
// The whole of a large file at a resolved path read into memory of its own (huge pages where the
// system has them), with a zero byte after its contents; null for files below 1 MiB (read them
// with LoadSave_ReadFile) and files that cannot be read. The memory takes *mappedLength bytes and
// goes back with LoadSave_UnmapFile.
uint8_t* LoadSave_MapFile(const char* path, int32_t* sizeOut, size_t* mappedLength);
void LoadSave_UnmapFile(uint8_t* bytes, size_t mappedLength);
// Reads the file that LoadSave_BundlePath gives on a job-manager worker and hands callback the
// block (or null, size 0) there; the callback owns the block. False for a null name or callback
// or when no job could be queued.
using LoadSaveReadCallback = void (*)(uint8_t* block, int32_t size, void* userData);
bool LoadSave_ReadFileAsync(const char* name, LoadSaveReadCallback callback, void* userData);
// Writes a whole file into the save area, creating missing directories; the file holds either
// its old bytes or all of the new ones.
bool LoadSave_WriteFile(const char* name, const void* bytes, size_t size);
// Deletes the file that LoadSave_SavePath gives; true when it was deleted. Links are removed,
// never followed, and directories are left alone.
bool LoadSave_DeleteFile(const char* name);
// Opens the path unchanged.
FILE* File_OpenUTF8(const char* path, const char* mode);
// Creates the directory part of a file path with all missing parents.
void MakeParentDirectories(const char* path);

// ---- The run's temporary directory and the game's cache directory. Both are made private to
// the user and, once made, readable and writable by game code.
bool TempDir_Create();
const char* TempDir_Get();
void TempDir_Delete();
const char* CacheDir_Get();
// The system's temporary folder ($TMPDIR when it names a directory, else /tmp), ending with '/'.
std::string TempDir_GetSystemFolder();
