// Text drawing: the draw_text family and the run drawers behind it.
#pragma once

#include <cstdint>

class CFont;
struct CTexture;
struct FontEffectSettings;
class TextLineList;

// The entry points lay the text out with the current font and draw it line by line; a font with
// a distance-field drop shadow draws everything twice, the shadow first. Separation and wrap width
// -1 mean none; angles in degrees; c1..c4 are the top-left, top-right, bottom-right and bottom-left
// colours of every line.
void Text_Draw(float x, float y, const char* text, int32_t separation, int32_t wrapWidth);
void Text_DrawTransformed(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, float xscale,
                          float yscale, float angle);
void Text_DrawColour(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, uint32_t c1,
                     uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
void Text_DrawTransformedColour(float x, float y, const char* text, int32_t separation, int32_t wrapWidth,
                                float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                                uint32_t c4, float alpha);
// The lines of a frame layout (Text_LayoutFrame) at (x, y) in the draw colour; settings null: the
// font's own effects.
void Text_DrawFrame(float x, float y, const TextLineList& lines, float characterSpacing,
                    const FontEffectSettings* settings);

// One zero-terminated code-point run with the font in use; sx and sy include the font's scale.
void Font_DrawRun(float x, float y, const uint32_t* run, uint32_t colour, float alpha);
// A line of a text frame: every code point advances by the character spacing more, every space
// also by the line's justification gap.
void Font_DrawRunSpaced(float x, float y, const uint32_t* run, uint32_t colour, float alpha, float characterSpacing,
                        float spaceExtra);
void Font_DrawRunTransformed(float x, float y, const uint32_t* run, float sx, float sy, float angle, uint32_t colour,
                             float alpha);
void Font_DrawRunColour(float x, float y, const uint32_t* run, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                        float alpha);
void Font_DrawRunTransformedColour(float x, float y, const uint32_t* run, float sx, float sy, float angle,
                                   uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);

// The font's texture and where its glyph cells start on it (texture null: nothing to draw with).
// A FreeType font uploads what its glyph cache changed since the last draw first.
struct FontTexture {
    CTexture* texture = nullptr;
    float px = 0, py = 0;
};
FontTexture Font_PrepareTexture(CFont* font);

// The textures fonts draw with: the built-in picture of the default font, and the glyph cache of
// a font added from a file.
void Font_CreateDefaultTexture(CFont* font);
void Font_CreateCacheTexture(CFont* font);
