#include "Files/Function/Function_File.h"

#include <cstring>

void FileFindList_Add(FileFindList& list, const char* name) {
    if (name == nullptr || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
    for (const std::string& held : list.names) {
        if (held == name) return;
    }
    list.names.emplace_back(name);
}

void FileFindList_Clear(FileFindList& list) {
    list.names.clear();
    list.index = 0;
    list.active = false;
}
