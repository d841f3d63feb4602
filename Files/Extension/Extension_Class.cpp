/*
 * Compares optional texts by content and gives each new package a provisional tag such as
 * "temp42".
 */
#include "Files/Extension/Extension_Class.h"

#include <cstring>

#include "Files/Base/Common.h"

bool ExtensionText_Is(const ExtensionText& text, const char* name) {
    return text && name != nullptr && std::strcmp(text->c_str(), name) == 0;
}

ExtensionPackage::ExtensionPackage() : tag("temp" + std::to_string(Random_Next() % 999u)) {}
