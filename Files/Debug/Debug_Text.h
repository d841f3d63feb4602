// Text in the runner's built-in debug font (its embedded image 15), which the debug overlay draws
// in window pixels: white glyphs in the texture's alpha, tinted by the colour given.
#pragma once

#include <cstdint>

struct DebugTextDrawer;

// Line spacing: the glyph height and two pixels.
float DebugText_LineHeight();
// Width of the text in pixels at scale 1.
int32_t DebugText_Width(const char* text);
// Draws at most maxChars characters from (x, y), a tab going on to the next multiple of 64
// pixels; the width drawn.
int32_t DebugText_Draw(float x, float y, float xscale, float yscale, uint32_t colour, const char* text,
                       int32_t maxChars);
// The text in the outline colour one pixel off on each diagonal, then in the colour; the width
// plus 2.
int32_t DebugText_DrawOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* text);
// A filled rectangle in the colour, in window pixels.
void DebugBar_DrawRect(float x, float y, float width, float height, uint32_t colour);
// The outlined text as the lists of other areas take it.
const DebugTextDrawer& DebugText_Drawer();
