// File names and folders: path text, the host path layer that turns game-written names into host
// paths, tests and creation of folders, and the game's name with the folders the runner derives
// from it (the save area, the game's own directory and the directory of the game data file).
//
// Texts returned as char* are new blocks of the memory manager; the caller frees them.
#pragma once

#include <string>
#include <string_view>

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

// ---- Tests and creation of host paths.
bool File_Exists(const char* path);
bool Directory_Exists(const char* path);
bool Directory_Create(const char* path);
bool Directory_CreateRecursive(const char* path);

// ---- The game's name and folders.

// The name under which the game keeps its save area; empty when the game has none. Setting
// it forgets the save-area prefix computed from the previous name.
void Game_SetName(const char* name);
std::string Game_GetName();

// The save area: $XDG_DATA_HOME/<game>/ (else ~/.local/share/<game>/), the name reduced to one
// path component. Always an absolute path that ends with '/'. Computed once per name.
std::string Win32_GetSavePrePend();

// The directory of the game data file, absolute and ending with '/'. Until one is set it is
// the working directory at the time of the call.
void Game_SetDirectory(const char* directory);
std::string Win32_GetGameDirectory();

// The directory of the game data file being loaded, with its separator; empty when none.
void Game_SetFileDirectory(const char* directory);
std::string Game_GetFileDirectory();
