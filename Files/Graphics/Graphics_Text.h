// Text layout and measuring: UTF-8 decoded into code points and cut into lines, either at hard
// breaks and a wrap width (draw_text, string_width) or into a frame with paragraphs, spacing and
// alignment (text tracks of sequences).
#pragma once

#include <cstdint>
#include <vector>

// What layout reads of a font: the advance of a code point, the width of a run, the space's own
// advance, and the line height with the scales. The font area's fonts are text fonts.
class TextFont {
public:
    virtual ~TextFont() = default;
    // Advance of a code point in font units (unscaled).
    virtual int32_t GetGlyphShift(uint32_t codePoint) = 0;
    // Width of a zero-terminated run: integer steps, spacing between glyphs.
    virtual int32_t GetLineWidth(const uint32_t* run, float spacing) = 0;
    // Advance of the space glyph itself; 0 when the font has none.
    virtual float GetSpaceShift() = 0;

    int32_t lineHeight = 0;
    float scaleX = 1.0f, scaleY = 1.0f;
};

struct TextLine {
    uint32_t start = 0;  // index of the line's first code point in the buffer (zero-terminated)
    float x = 0, y = 0;  // frame layout: offset of the line
    float gap = 0;       // frame layout: extra advance after each space of a justified line
    float width = 0;     // frame layout: width of the line
    bool paragraphEnd = false;
    int32_t words = 0;
};

class TextLineList {
public:
    void Clear();
    void AddLine(uint32_t start, float x, float y, float width, float gap, int32_t words);
    int32_t Count() const { return static_cast<int32_t>(lines.size()); }
    const uint32_t* Text(const TextLine& line) const { return buffer.data() + line.start; }

    std::vector<uint32_t> buffer;  // decoded code points; each line a zero-terminated run in it
    std::vector<TextLine> lines;
};

// U+0000, tab to CR, space, U+0085 and the Unicode spaces that may break a line.
bool Text_IsBreakSpace(uint32_t codePoint);
// Code points of a zero-terminated run.
int32_t Text_RunLength(const uint32_t* run);

// General layout with a font; a wrap width below 0 means none.
void Text_Layout(TextFont& font, const char* utf8, int32_t wrapWidth, TextLineList* list);
// Frame layout with a font. alignment: bits 0-7 horizontal (0 left, 1 centre, 2 right, 3 justify),
// bits 8-15 vertical (0 top, 1 middle, 2 bottom).
void Text_LayoutFrame(TextFont& font, const char* utf8, TextLineList* list, int32_t frameWidth, int32_t frameHeight,
                      int32_t alignment, bool wrap, float charSpacing, float lineSpacing, float paragraphSpacing,
                      float* outWidth, float* outHeight);
