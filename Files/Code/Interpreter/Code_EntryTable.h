// The runner-wide table of code entries that no script owns: the code of instances placed in
// rooms (their creation code). Loaders store an entry's position in place of its code index.
#pragma once

#include <cstdint>

class CCode;

// Appends the entry for a code index (null for -1, or when the game has no code) and returns
// its position.
int32_t Code_AddEntry(int32_t codeIndex);
// The entry at a position, or null when the position is outside the table or holds none.
CCode* Code_GetEntry(int32_t position);
int32_t Code_GetEntryCount();
int32_t Code_GetEntryCapacity();
// Deletes every entry and empties the table (end of a game).
void Code_FreeEntries();
