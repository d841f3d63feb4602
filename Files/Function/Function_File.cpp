#include "Files/Function/Function_File.h"

#include <cstring>

#include "Files/Function/Function_FileInternal.h"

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

void Function_File_Register() {
    FileText_Register();
    FileSystem_Register();
    Ini_Register();
}

void FileSlots_CloseAll() {
    FileText_CloseAll();
    Ini_CloseOpen();
}
