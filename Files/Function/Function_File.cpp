/*
 * Passes registration on to four parts, and closing to the two that hold open files.
 */
#include "Files/Function/Function_File.h"

#include "Files/Function/Function_FileInternal.h"

void Function_File_Register() {
    FileText_Register();
    FileSystem_Register();
    Ini_Register();
    Http_Register();
}

void FileSlots_CloseAll() {
    FileText_CloseAll();
    Ini_CloseOpen();
}
