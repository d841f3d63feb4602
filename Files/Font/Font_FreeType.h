// The FreeType library instance shared by every font added from a file.
#pragma once

#include <cstdint>

class CFont;

// Starts FreeType once and reads its signed-distance-field spread.
void Font_InitFreeType();
// Pushes a font's spread into FreeType before its glyphs are rendered as distance fields; false
// when FreeType refuses it (the library spread stays).
bool Font_SetLibrarySpread(int32_t spread);
// Completes a font of InitFromFile: finds and reads the file, opens the face, builds the glyph
// table and the cache. Clears `valid` (with a log line) on failure.
bool Font_LoadFreeType(CFont* font);
