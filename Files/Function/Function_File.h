// State of the file built-ins shared with the platform's file search.
#pragma once

#include <cstdint>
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
