/*
 * Reads the LANG chunk into one global table and keeps the index of the current language. A load
 * empties the table, fills a local one and moves it in only when every string was accepted, so a
 * refused chunk leaves no languages behind. Selecting changes just the index, which
 * Language_GetCurrent checks again before use.
 */
#include "Files/Language/Language_Manager.h"

#include <cstring>

#include "Files/Runner/GameData/Runner_Form.h"
#include "Platform/MemoryManager.h"

namespace {
LanguageTable g_Languages;
}  // namespace

const LanguageTable& Language_Table() { return g_Languages; }

namespace {

// Null equals nothing, not even another null, so a language without a region can be chosen only as
// a fallback.
bool Same(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

}  // namespace

void Language_Reset() { g_Languages = LanguageTable{}; }

bool LANG_Load(const ChunkView& c) {
    Language_Reset();
    uint32_t languageCount = 0, entryCount = 0;
    if (!c.U32(4, &languageCount) || !c.U32(8, &entryCount)) return c.Fail("the language header is cut short");
    // The cast makes counts from 2147483648 up negative, so they end as an empty table like 0
    // does.
    if (static_cast<int32_t>(languageCount) <= 0 || static_cast<int32_t>(entryCount) <= 0) return true;
    // Cannot wrap in 64 bits: the largest counts give (2^31 - 1) * (2^31 + 1) * 4 = 2^64 - 4.
    const uint64_t records = uint64_t{languageCount} * (uint64_t{entryCount} + 2) * 4;
    // With 2 languages and 3 entries, the names fill bytes 12 to 23 and the records the 2 * 5 * 4
    // = 40 bytes from 24. Checking this before the resizes bounds the allocations and lets the
    // loops below ignore the results of U32.
    if (!c.Has(12, uint64_t{entryCount} * 4) || !c.Has(12 + uint64_t{entryCount} * 4, records))
        return c.Fail("%u languages of %u entries do not fit in the chunk", languageCount, entryCount);
    LanguageTable table;
    table.entryNames.resize(entryCount);
    for (uint32_t e = 0; e < entryCount; ++e) {
        uint32_t at = 0;
        c.U32(12 + size_t{e} * 4, &at);
        if (!c.String(at, &table.entryNames[e], "language entry name")) return false;
    }
    size_t cursor = 12 + size_t{entryCount} * 4;
    table.languages.resize(languageCount);
    for (Language& language : table.languages) {
        uint32_t nameAt = 0, regionAt = 0;
        c.U32(cursor, &nameAt);
        c.U32(cursor + 4, &regionAt);
        if (!c.String(nameAt, &language.name, "language name") || !c.String(regionAt, &language.region, "language region"))
            return false;
        cursor += 8;
        language.texts.resize(entryCount);
        for (uint32_t e = 0; e < entryCount; ++e, cursor += 4) {
            uint32_t at = 0;
            c.U32(cursor, &at);
            if (!c.String(at, &language.texts[e], "language text")) return false;
        }
    }
    table.current = 0;
    g_Languages = std::move(table);
    return true;
}

void Language_RegisterChunkReader() {
    GameData_RegisterChunkReader(
        GameData_Tag("LANG"), [](GameImage&, const ChunkView& c) { return LANG_Load(c); }, Language_Reset);
}

void Language_Select(const char* name, const char* region) {
    if (name == nullptr || region == nullptr || g_Languages.languages.empty()) return;
    int32_t fallback = -1;
    // An exact match ends the search, but a fallback has to wait for the end, as the exact one may
    // come later. Asking for "en" and "FR" among "en"/"US", "en"/"" and "en"/"GB" first notes 0,
    // then 1, and keeps 1.
    for (size_t i = 0; i < g_Languages.languages.size(); ++i) {
        const Language& language = g_Languages.languages[i];
        if (!Same(language.name, name)) continue;
        if (Same(language.region, region)) {
            g_Languages.current = static_cast<int32_t>(i);
            return;
        }
        // The first of that name, replaced by a later one whose region is empty.
        if (fallback < 0 || language.region == nullptr || language.region[0] == '\0') fallback = static_cast<int32_t>(i);
    }
    g_Languages.current = fallback >= 0 ? fallback : 0;
}

void Language_GetCurrent(char** name, char** region) {
    if (name == nullptr || region == nullptr) return;
    *name = *region = nullptr;
    // The index is -1 while the table is empty; both results are then already null.
    const int32_t i = g_Languages.current;
    if (i < 0 || i >= static_cast<int32_t>(g_Languages.languages.size())) return;
    const Language& language = g_Languages.languages[static_cast<size_t>(i)];
    *name = MemoryManager::DuplicateString(language.name ? language.name : "");
    *region = MemoryManager::DuplicateString(language.region ? language.region : "");
}
