// A string table laid out as the game data lays it out, for tests that run code before a loader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Code/Interpreter/Code_Main.h"

namespace mbtest {

// Offsets to {u32 length, text, NUL} records in image; the code tables then read their strings
// from there. The two vectors hold the bytes and must outlive the code that reads them.
inline void InstallStringTable(const std::vector<std::string>& strings, std::vector<uint8_t>& image,
                               std::vector<uint8_t>& offsets) {
    image.assign(4, 0);
    offsets.clear();
    for (const std::string& s : strings) {
        uint32_t at = static_cast<uint32_t>(image.size());
        uint32_t length = static_cast<uint32_t>(s.size());
        image.insert(image.end(), reinterpret_cast<uint8_t*>(&length), reinterpret_cast<uint8_t*>(&length) + 4);
        image.insert(image.end(), s.begin(), s.end());
        image.push_back(0);
        offsets.insert(offsets.end(), reinterpret_cast<uint8_t*>(&at), reinterpret_cast<uint8_t*>(&at) + 4);
    }
    g_CodeTables.data = image.data();
    g_CodeTables.dataSize = image.size();
    g_CodeTables.stringCount = static_cast<int32_t>(strings.size());
    g_CodeTables.stringOffsets = offsets.data();
    Code_ForgetConstantStrings();
}

// The references that values hold to a string record: a record shared by the pushes of a
// string-table entry starts from a count of its own.
inline int32_t References(const RefString* s) {
    return (s->form & REFSTRING_STATIC) != 0 ? s->refCount - CODE_CONSTANT_STRING_COUNT : s->refCount;
}

}  // namespace mbtest
