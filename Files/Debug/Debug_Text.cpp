/*
 * Draws debug text and filled rectangles as textured quads added to the graphics batch. A
 * character code becomes a cell of the font image, the cell becomes texture coordinates, and a pen
 * moves right glyph by glyph; measuring uses the same glyph widths without drawing. The outlined
 * form is built from repeated plain draws.
 */
#include "Files/Debug/Debug_Text.h"

#include <climits>
#include <cmath>

#include "Files/Base/BuiltinImages.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/TexturesM.h"

namespace {

constexpr int32_t kFontImage = 15;
constexpr float kFontWidth = 256.0f, kFontHeight = 128.0f;
constexpr int32_t kFirst = 32, kLast = 136;
// Each character's cell is 16 pixels square, in rows of 16 from code 32; its ink lies in the
// cell's columns 3 to 12 and rows 1 to 14. A glyph takes the ink and a column on either side.
constexpr int32_t kGlyphWidth = 12, kGlyphHeight = 14;

struct Glyph {
    int32_t x, y, width, height;
};

bool HasGlyph(uint8_t c) { return c >= kFirst && c <= kLast; }

// The code gives a row and column in the cell grid: 'A' is 65, so cell 33, column 1, row 2, and
// the glyph starts at x 18, y 33. Callers check HasGlyph first, as codes below 32 would give a
// negative cell.
Glyph GlyphOf(uint8_t c) {
    const int32_t cell = c - kFirst;
    return Glyph{cell % 16 * 16 + 2, cell / 16 * 16 + 1, kGlyphWidth, kGlyphHeight};
}

// Made once and kept for the run: the image's bytes live as long, and a new device takes the
// texture up again.
GRTexture* FontTexture() {
    static GRTexture* texture = BuiltinImage_Decode(kFontImage, nullptr);
    return texture;
}

}  // namespace

float DebugText_LineHeight() { return static_cast<float>(GlyphOf('@').height + 2); }

// Tabs and codes without a glyph add nothing, so "AB" measures 24 with or without a tab in it.
int32_t DebugText_Width(const char* text) {
    int32_t width = 0;
    for (const char* p = text ? text : ""; *p != '\0'; ++p)
        if (HasGlyph(static_cast<uint8_t>(*p))) width += GlyphOf(static_cast<uint8_t>(*p)).width;
    return width;
}

int32_t DebugText_Draw(float x, float y, float xscale, float yscale, uint32_t colour, const char* text,
                       int32_t maxChars) {
    GRTexture* texture = FontTexture();
    const float start = std::trunc(x), top = std::trunc(y);
    float pen = start;
    const uint32_t colours[4] = {colour, colour, colour, colour};
    int32_t n = 0;
    // maxChars counts bytes, including tabs and bytes without a glyph.
    for (const char* p = text ? text : ""; *p != '\0' && n < maxChars; ++p, ++n) {
        const auto c = static_cast<uint8_t>(*p);
        if (c == '\t') {
            // Tab stops are measured from the window's left edge, not from the text's start: a pen
            // at 70 moves to 128, and one already at 64 stays.
            pen = std::floor((pen + 63.0f) / 64.0f) * 64.0f;
            continue;
        }
        if (!HasGlyph(c)) continue;
        const Glyph g = GlyphOf(c);
        const float right = pen + static_cast<float>(g.width) * xscale;
        // A space, or a missing font texture, draws nothing but still moves the pen, so the width
        // returned stays the same.
        if (c != ' ' && texture != nullptr) {
            const float bottom = top + static_cast<float>(g.height) * yscale;
            const float xs[4] = {pen, right, right, pen}, ys[4] = {top, top, bottom, bottom};
            Texture_BatchQuad(texture, xs, ys, static_cast<float>(g.x) / kFontWidth, static_cast<float>(g.y) / kFontHeight,
                              static_cast<float>(g.x + g.width) / kFontWidth,
                              static_cast<float>(g.y + g.height) / kFontHeight, colours);
        }
        pen = right;
    }
    return static_cast<int32_t>(pen - start);
}

int32_t DebugText_DrawOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* text) {
    static const float kAround[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    for (const auto& d : kAround) DebugText_Draw(x + d[0], y + d[1], 1.0f, 1.0f, outline, text, INT32_MAX);
    // Drawn last, so that it covers the four outline copies.
    return DebugText_Draw(x, y, 1.0f, 1.0f, colour, text, INT32_MAX) + 2;
}

void DebugBar_DrawRect(float x, float y, float width, float height, uint32_t colour) {
    CTexture* white = Texture_Get(GR_D3D_WhitePixelTexture());
    if (white == nullptr) return;
    const float xs[4] = {x, x + width, x + width, x}, ys[4] = {y, y, y + height, y + height};
    const uint32_t colours[4] = {colour, colour, colour, colour};
    Texture_BatchQuad(white->texture, xs, ys, 0.0f, 0.0f, 1.0f, 1.0f, colours);
}

const DebugTextDrawer& DebugText_Drawer() {
    static const DebugTextDrawer drawer{DebugText_LineHeight(), DebugText_Width, DebugText_DrawOutlined};
    return drawer;
}
