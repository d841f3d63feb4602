// The file built-ins of game code: numbered text and binary file handles, the file-system
// built-ins and the ini document, with the state they share with the platform's file search.
#pragma once

#include <cstdint>

// FileFindList, the state shared with the platform's file search.
#include "Files/Support/Base/Support_FileM.h"

// Registers the text, binary, file-system and ini built-ins.
void Function_File_Register();
// The program's parameters that parameter_count and parameter_string read: the argument list of
// the command line, which start-up hands in after each parse.
void File_SetParameters(const std::vector<std::string>& parameters);
const std::vector<std::string>& File_GetParameters();
// End of the game: every open file is closed, writable ones written, and the open ini document
// is closed (written when it changed), so that nothing a game wrote is lost.
void FileSlots_CloseAll();

// Handles and slots of the text and binary file tables.
constexpr int32_t FILE_SLOT_COUNT = 31;
