// The game's name and the folders the runner derives from it: the save area, the game's own
// directory and the directory of the game data file being loaded.
#pragma once

#include <string>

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
