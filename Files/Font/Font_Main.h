// The font list (font ids are its slots), the FONT chunk and the current font of text drawing.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Font/Font_Class.h"

class ChunkView;

bool FONT_Load(const ChunkView& chunk);
void Font_RegisterChunkReader();
// Starts FreeType and empties the list.
void Font_Reset();

int32_t Font_GetCount();
bool Font_Exists(int32_t index);
CFont* Font_Get(int32_t index);
// "<undefined>" for a slot without a font.
const char* Font_GetName(int32_t index);
int32_t Font_Find(const char* name);
void Font_GetIds(std::vector<int32_t>* out);
int32_t Font_CountLive();
// Appends a font of the kind; the index, or -1 (and no new slot) when it cannot be built.
int32_t Font_Add(const char* fileName, float size, bool bold, bool italic, int32_t first, int32_t last);
int32_t Font_AddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation);
int32_t Font_AddSpriteExt(int32_t sprite, const char* utf8, bool proportional, int32_t separation);
bool Font_ReplaceSprite(int32_t font, int32_t sprite, int32_t first, bool proportional, int32_t separation);
bool Font_ReplaceSpriteExt(int32_t font, int32_t sprite, const char* utf8, bool proportional, int32_t separation);
bool Font_Delete(int32_t index);
void Font_FreeAll();

// The current font index (-1: the default font) and the font text is measured and drawn with.
void Font_SetCurrent(int32_t index);
int32_t Font_GetCurrent();
CFont* Font_SelectCurrent();
CFont* Font_InUse();
CFont* Font_EnsureDefault();

// Alignment of draw_text: horizontal 0 left, 1 centre, 2 right; vertical 0 top, 1 middle, 2 bottom.
void Text_SetHAlign(int32_t kind);
int32_t Text_GetHAlign();
void Text_SetVAlign(int32_t kind);
int32_t Text_GetVAlign();
// string_width and string_height with their wrapping forms, measured with the current font.
int32_t Text_Width(const char* utf8, int32_t wrapWidth);
int32_t Text_Height(const char* utf8, int32_t separation, int32_t wrapWidth);
// Float width of at most count code points of a run with the font in use.
float Font_GetRunWidth(const uint32_t* run, int32_t count, float spacing);
// (int)(lineHeight x scaleY) of the font in use.
int32_t Font_GetLineHeight();
// Font, alignments (and, with the graphics back end, colour and alpha) back to their start.
void Text_ResetState();
void Text_Shutdown();
