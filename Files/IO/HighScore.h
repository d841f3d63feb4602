// The classic high-score table: ten named scores, best first, kept between runs in
// "hiscore.dat" of the save area. Main thread only.
#pragma once

#include <cstdint>

constexpr int32_t HIGHSCORE_ENTRIES = 10;

// Every entry "<nobody>" with score 0; the changed flag stays as it is.
void HighScore_Reset();
// Inserts the score at its place (an equal score stays ahead); nothing when every entry is
// higher. A null name stays null.
void HighScore_Add(const char* name, int32_t score);
// Entries 1..10; null and 0 outside them.
const char* HighScore_GetName(int32_t entry);
int32_t HighScore_GetScore(int32_t entry);
bool HighScore_Changed();

// Writes the table to a host path; lowers the changed flag either way.
void HighScore_Save(const char* path);
// Writes "hiscore.dat" in the save area when the table changed.
void HighScore_SaveFile();
// Reads the table from a host path; a missing or malformed file leaves it unchanged (a record
// that claims more than the file holds ends the reading there). Lowers the changed flag.
void HighScore_Load(const char* path);
void HighScore_LoadFile();
