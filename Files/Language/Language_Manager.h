// The game's translated texts from the LANG chunk: entry names, and for each language its name,
// region and one text per entry. A language is chosen by name and region. The texts stay inside
// the game data image.
#pragma once

#include <cstdint>
#include <vector>

class ChunkView;

struct Language {
    const char* name;
    const char* region;
    std::vector<const char*> texts;  // one per entry, null for none
};

struct LanguageTable {
    std::vector<const char*> entryNames;
    std::vector<Language> languages;
    int32_t current = -1;
};
// The table read last.
const LanguageTable& Language_Table();

// Reads the LANG chunk: a word the reader skips, the language count L and entry count E, E entry
// names, then L records of (E + 2) text offsets (name, region, the texts). Every count and offset
// is checked against the chunk and the image; a damaged chunk is refused. The current language
// becomes 0; with no languages or no entries the table is empty and the current language -1.
bool LANG_Load(const ChunkView& chunk);
void Language_RegisterChunkReader();
// Empties the table.
void Language_Reset();
// Chooses the language of that name and region; without one, the first of that name whose region
// is empty (else the first of that name); without any of that name, language 0. Nothing happens
// for a null argument or an empty table.
void Language_Select(const char* name, const char* region);
// New copies (memory manager) of the current language's name and region; both null when there is
// no current language. Nothing happens when either out pointer is null.
void Language_GetCurrent(char** name, char** region);
