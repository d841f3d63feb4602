// The fonts installed on the system, for font_add names that are neither in the save area nor
// among the game's files. Only a bare file name is looked up: a name with a path separator or
// ".." never leaves the system font folders.
#pragma once

#include <string>

// Full path of the installed font file of exactly that name, else of name + ".ttf"; "" when
// none (or the name is not a bare file name).
std::string Host_FindSystemFont(const char* fileName);
