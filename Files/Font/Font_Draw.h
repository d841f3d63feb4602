// Text drawing: the draw_text family and the run drawers behind it.
#pragma once

#include <cstdint>

class CFont;

// draw_text and draw_text_ext (separation and wrap width -1 for none).
void Text_Draw(float x, float y, const char* text, int32_t separation, int32_t wrapWidth);
// draw_text_transformed and draw_text_ext_transformed (angle in degrees).
void Text_DrawTransformed(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, float xscale,
                          float yscale, float angle);
// One zero-terminated code-point run with the font in use; sx and sy include the font's scale.
void Font_DrawRun(float x, float y, const uint32_t* run, uint32_t colour, float alpha);
void Font_DrawRunTransformed(float x, float y, const uint32_t* run, float sx, float sy, float angle, uint32_t colour,
                             float alpha);

// The textures fonts draw with: the built-in picture of the default font, and the glyph cache of
// a font added from a file.
void Font_CreateDefaultTexture(CFont* font);
void Font_CreateCacheTexture(CFont* font);
