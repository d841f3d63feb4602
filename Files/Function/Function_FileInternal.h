// The parts of the file built-in family, registered together by Function_File_Register.
#pragma once

void FileText_Register();
void FileText_CloseAll();
void FileSystem_Register();
void Ini_Register();
void Ini_CloseOpen();
// The http_* built-ins (Function_Http.cpp).
void Http_Register();
