// Text into the vertex batch: two triangles per glyph on the font's texture, or one sprite frame
// per glyph for sprite fonts.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_DefaultData.h"
#include "Files/Font/Font_Draw.h"
#include "Files/Font/Font_GlyphCache.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {

// EmitGlyph writes batch memory through this struct, so the order and size of its fields (24 bytes
// in all) must stay those of kVertexFormat_Textured.
struct Vertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// Replaces the top byte of the colour with the alpha, cut down rather than rounded: 0.5 gives
// 127.5, then 127, so 0x0000FF becomes 0x7F0000FF. The clamp keeps an alpha outside 0 to 1 from
// spilling into a wrong byte value.
uint32_t VertexColour(uint32_t colour, float alpha) {
    const float a = std::trunc(alpha * 255.0f);
    return (colour & 0xFFFFFFu) | static_cast<uint32_t>(std::clamp(a, 0.0f, 255.0f)) << 24;
}

// The corner colours of a glyph quad (with the corner numbers in corner-id mode).
void CornerColours(uint32_t word, uint32_t out[4]) {
    // In corner-id mode bits 0 and 16 of the colour carry the corner number in binary: 0xFFFFFFFF
    // becomes 0xFFFEFFFE, 0xFFFEFFFF, 0xFFFFFFFE and 0xFFFFFFFF for corners 0 to 3. Otherwise all
    // four corners get the word as it is.
    const bool id = Graphics_GetCornerIdMode();
    for (uint32_t k = 0; k < 4; ++k)
        out[k] = id ? (word & ~0x10001u) | ((k == 1 || k == 3) ? 1u : 0u) | ((k == 2 || k == 3) ? 0x10000u : 0u) : word;
}

}  // namespace

// A texture page entry wins over the font's own texture, and its position becomes the origin of
// the glyph cells; with an own texture that origin stays at 0, 0.
FontTexture Font_PrepareTexture(CFont* f) {
    FontTexture t;
    if (f->pageEntry) {
        t.texture = Texture_Get(f->pageEntry->texture);
        t.px = f->pageEntry->x;
        t.py = f->pageEntry->y;
    } else if (f->texture >= 0) {
        t.texture = Texture_Get(f->texture);
    }
    // An entry without a GRTexture counts as no texture, so callers need to test just t.texture
    // before reading through it.
    if (t.texture && !t.texture->texture) t.texture = nullptr;
    CGlyphCache* c = f->cache;
    if (t.texture && c && !c->dirty.Empty()) {
        GRTexture* g = t.texture->texture;
        const GlyphCacheRect r = c->dirty;
        // The copy needs a pixel store of four bytes per cache pixel, as Font_CreateCacheTexture
        // sets it up. Rows go one at a time because the changed rectangle may be narrower than the
        // texture: with a width of 256, row 2 from column 10 starts at pixel 522, byte 2088.
        if (g->pixels.size() == c->pixels.size() * 4) {
            for (int32_t y = r.top; y < r.bottom; ++y)
                std::memcpy(g->pixels.data() + (static_cast<size_t>(y) * c->textureWidth + r.left) * 4,
                            c->pixels.data() + static_cast<size_t>(y) * c->textureWidth + r.left,
                            static_cast<size_t>(r.right - r.left) * 4);
            GR_Texture_UploadRect(g, r.left, r.top, r.right - r.left, r.bottom - r.top);
        }
        c->dirty = GlyphCacheRect{};
    }
    return t;
}

namespace {

// Corners come in the order top-left, top-right, bottom-right, bottom-left. The quad shows the
// glyph cell plus one texel on each side: a glyph at x 10 with width 8 samples texels 9 to 19, so
// callers must place corners for a cell of w + 2 by h + 2.
void EmitGlyph(const FontTexture& t, const CFontGlyph* g, const float xs[4], const float ys[4], const uint32_t colours[4]) {
    auto* v = static_cast<Vertex*>(GR_Batch_AllocVertices(kPrim_TriangleList, t.texture->texture, kVertexFormat_Textured, 6));
    // Without vertex memory this glyph is dropped and the run goes on.
    if (!v) return;
    const float tw = t.texture->texelWidth, th = t.texture->texelHeight;
    const float uL = (t.px + g->x - 1) * tw, vT = (t.py + g->y - 1) * th;
    const float uR = (t.px + g->x - 1 + g->w + 2) * tw, vB = (t.py + g->y - 1 + g->h + 2) * th;
    const float us[4] = {uL, uR, uR, uL}, vs[4] = {vT, vT, vB, vB};
    // Two triangles, 0-1-2 and 2-3-0, that share the diagonal from top-left to bottom-right.
    static const int kOrder[6] = {0, 1, 2, 2, 3, 0};
    const float z = Graphics_GetDepth();
    for (int i = 0; i < 6; ++i) {
        const int k = kOrder[i];
        v[i] = Vertex{us[k], vs[k], colours[k], xs[k], ys[k], z};
    }
}

}  // namespace

// The pen moves along (c, -s) from (x, y); glyph corners are placed in the run's own frame.
void Font_DrawRunTransformed(float x, float y, const uint32_t* run, float sx, float sy, float angle, uint32_t colour,
                             float alpha) {
    CFont* f = Font_InUse();
    // Angles under a thousandth of a degree count as none and use an exact sine of 0 and cosine of
    // 1.
    const bool turned = std::fabs(angle) >= 0.001f;
    const float theta = angle * 0.017453292f;
    const float s = turned ? std::sin(theta) : 0.0f, c = turned ? std::cos(theta) : 1.0f;
    // The ascender offset is taken back along the run's own down direction (s, c), so the text
    // keeps its place relative to (x, y) when it turns.
    float penX = x - f->ascenderOffset * sy * s, penY = y - f->ascenderOffset * sy * c;
    if (f->spriteIndex >= 0) {
        const CSprite* sprite = Sprite_Data(f->spriteIndex);
        for (const uint32_t* p = run; sprite && *p; ++p) {
            const CFontGlyph* g = f->GetGlyph(*p);
            if (!g) continue;
            // In a sprite font the glyph's w holds the frame number, not a width. A space advances
            // the pen without drawing its frame.
            if (*p != 32)
                sprite->DrawExt(g->w, penX + g->offset * sx * c, penY - g->offset * sx * s, sx, sy, angle, colour, alpha);
            penX += g->shift * sx * c;
            penY -= g->shift * sx * s;
        }
        return;
    }
    const FontTexture t = Font_PrepareTexture(f);
    if (!t.texture) return;
    const float spread = f->sdfEnabled ? static_cast<float>(f->sdfSpread) : 0.0f;
    uint32_t colours[4];
    CornerColours(VertexColour(colour, alpha), colours);
    const CFontGlyph* previous = nullptr;
    uint32_t previousCode = 0;
    for (const uint32_t* p = run; *p; ++p) {
        CFontGlyph* g = f->GetGlyph(*p);
        if (!g) {
            // A code point without a glyph advances nothing and ends the pair, so no kerning is
            // applied across it.
            previous = nullptr;
            continue;
        }
        // Kerning is stored with the right-hand glyph and looked up by the code before it, so the
        // pen must move before this glyph is placed.
        if (previous && g->kerningCount > 0)
            if (const FontKerningPair* k = g->FindKerning(static_cast<int32_t>(previousCode))) {
                penX += k->amount * sx * c;
                penY -= k->amount * sx * s;
            }
        if (g->w > 0 && g->h > 0) {
            // The corner steps back by the offset's share of border and spread, all scaled. With
            // offset 2, spread 0, width 8 and sx 2, the left edge is (2 - 1) * 2 = 2 and the right
            // one 2 + 10 * 2 = 22.
            const float l = (g->offset - spread - 1) * sx, top = -(spread + 1) * sy;
            const float r = l + (g->w + 2) * sx, b = top + (g->h + 2) * sy;
            const float lx[4] = {l, r, r, l}, ly[4] = {top, top, b, b};
            float xs[4], ys[4];
            for (int k = 0; k < 4; ++k) {
                xs[k] = penX + lx[k] * c + ly[k] * s;
                ys[k] = penY - lx[k] * s + ly[k] * c;
            }
            EmitGlyph(t, g, xs, ys, colours);
        }
        penX += g->shift * sx * c;
        penY -= g->shift * sx * s;
        previous = g;
        previousCode = *p;
    }
}

namespace {

// Extra advances of a text-frame run: after every code point, and after every space.
struct RunSpacing {
    // Besides switching on the extra advances, this flag changes where the run starts vertically,
    // so a spaced run with both extras at 0 still differs from a plain one.
    bool spaced = false;
    float character = 0, space = 0;
};

void DrawSpriteRunFlat(CFont* f, float x, float y, const uint32_t* run, uint32_t colour, float alpha,
                       const RunSpacing& spacing) {
    const CSprite* sprite = Sprite_Data(f->spriteIndex);
    if (!sprite) return;
    // y already holds the vertical shift from DrawRunFlat; a text frame moves the start by the
    // sprite's scaled origin as well.
    if (spacing.spaced) {
        x += sprite->xorigin * f->scaleX;
        y += sprite->yorigin * f->scaleY;
    }
    for (const uint32_t* p = run; *p; ++p) {
        const CFontGlyph* g = f->GetGlyph(*p);
        if (!g) continue;
        if (*p != 32) sprite->DrawExt(g->w, x + g->offset * f->scaleX, y, f->scaleX, f->scaleY, 0, colour, alpha);
        x += g->shift * f->scaleX + (spacing.spaced ? spacing.character : 0.0f);
    }
}

// The unrotated run at the font's own scale: the cell's one-texel border and the spread stay
// unscaled at its left and top edges.
void DrawRunFlat(float x, float y, const uint32_t* run, uint32_t colour, float alpha, const RunSpacing& spacing) {
    CFont* f = Font_InUse();
    // A text frame places the line by its height and ascender, a plain run by the ascender offset
    // alone. With line height 20, ascender 15, ascender offset 2 and scale 1, y moves by +3 in a
    // frame and by -2 otherwise.
    y += spacing.spaced ? (f->lineHeight - f->ascender - f->ascenderOffset) * f->scaleY : -f->ascenderOffset * f->scaleY;
    if (f->spriteIndex >= 0) return DrawSpriteRunFlat(f, x, y, run, colour, alpha, spacing);
    const FontTexture t = Font_PrepareTexture(f);
    if (!t.texture) return;
    const float spread = f->sdfEnabled ? static_cast<float>(f->sdfSpread) : 0.0f;
    uint32_t colours[4];
    CornerColours(VertexColour(colour, alpha), colours);
    const CFontGlyph* previous = nullptr;
    uint32_t previousCode = 0;
    for (const uint32_t* p = run; *p; ++p) {
        // Worked out before the glyph lookup because a code point without a glyph still takes the
        // extra advance in a text frame.
        const float extra = spacing.spaced ? spacing.character + (*p == 32 ? spacing.space : 0.0f) : 0.0f;
        CFontGlyph* g = f->GetGlyph(*p);
        if (!g) {
            previous = nullptr;
            x += extra;
            continue;
        }
        if (previous && g->kerningCount > 0)
            if (const FontKerningPair* k = g->FindKerning(static_cast<int32_t>(previousCode))) x += k->amount * f->scaleX;
        if (g->w > 0 && g->h > 0) {
            // Just the glyph's offset and size follow the font's scale here. At x 100 with scale
            // 2, offset 1, width 8 and no spread, the left edge is 100 + 2 - 1 = 101 and the right
            // one 101 + 20 = 121.
            const float l = x + (g->offset - spread) * f->scaleX - 1, top = y - 1 - spread;
            const float r = l + (g->w + 2) * f->scaleX, b = top + (g->h + 2) * f->scaleY;
            const float xs[4] = {l, r, r, l}, ys[4] = {top, top, b, b};
            EmitGlyph(t, g, xs, ys, colours);
        }
        x += g->shift * f->scaleX + extra;
        previous = g;
        previousCode = *p;
    }
}

}  // namespace

void Font_DrawRun(float x, float y, const uint32_t* run, uint32_t colour, float alpha) {
    DrawRunFlat(x, y, run, colour, alpha, RunSpacing{});
}

void Font_DrawRunSpaced(float x, float y, const uint32_t* run, uint32_t colour, float alpha, float characterSpacing,
                        float spaceExtra) {
    DrawRunFlat(x, y, run, colour, alpha, RunSpacing{true, characterSpacing, spaceExtra});
}

// ---- Textures of fonts ----

void Font_CreateDefaultTexture(CFont* f) {
    // A font that already has a texture keeps it, so repeated calls create nothing new.
    if (f->texture >= 0) return;
    f->texture = Texture_CreateFromImage(kDefaultFontPng, static_cast<int32_t>(kDefaultFontPngSize));
}

void Font_CreateCacheTexture(CFont* f) {
    CGlyphCache* c = f->cache;
    // Nothing happens for a font without a cache, for a cache that already has its texture, or
    // before the cache has a size.
    if (!c || c->textureId >= 0 || c->textureWidth <= 0) return;
    const int32_t id = Texture_CreateEmpty(c->textureWidth, c->textureHeight, false, false, 6);
    CTexture* t = Texture_Get(id);
    if (!t || !t->texture) {
        // The id goes back and textureId stays negative, so a later call can try again.
        Texture_Free(id);
        return;
    }
    // Font_PrepareTexture compares against this size before it copies: a 256 by 256 cache needs
    // 262144 bytes.
    t->texture->pixels.assign(static_cast<size_t>(c->textureWidth) * c->textureHeight * 4, 0);
    c->textureId = f->texture = id;
    c->flushBatch = GR_Batch_Flush;
    // The whole texture counts as changed, so the first draw also uploads glyphs that entered the
    // cache before the texture existed.
    c->dirty = GlyphCacheRect{0, 0, c->textureWidth, c->textureHeight};
}
