// Four-colour text runs: every glyph cell is drawn as a texture part whose corner colours blend
// across the run, the top edge from c1 to c2 and the bottom edge from c4 to c3.
#include <algorithm>
#include <cmath>

#include "Files/Base/Colour.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Draw.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {

// How far along a run of the given width a point lies, as the blend fraction of its colours. A
// run without width (every glyph advances nothing) keeps the first colours throughout instead of
// blending by 0 / 0; kerning can carry the last edge past the measured width, which must not
// push the blend past the end colours.
float RunFraction(float d, int32_t width) {
    if (width <= 0) return 0.0f;
    return std::clamp(d / static_cast<float>(width), 0.0f, 1.0f);
}

struct Corners {
    uint32_t c[4];  // top-left, top-right, bottom-right, bottom-left
};

Corners Blend(const uint32_t colours[4], float d, float advance, int32_t width) {
    const float t0 = RunFraction(d, width), t1 = RunFraction(d + advance, width);
    return Corners{{Colour_Merge(colours[0], colours[1], t0), Colour_Merge(colours[0], colours[1], t1),
                    Colour_Merge(colours[3], colours[2], t1), Colour_Merge(colours[3], colours[2], t0)}};
}

// The pen walks along (c, -s); a point (u, v) of the run's own frame lies at pen + (u c + v s, -u s + v c).
struct Pen {
    float x, y, s, c;
    void Advance(float u) {
        x += u * c;
        y -= u * s;
    }
    float X(float u, float v) const { return x + u * c + v * s; }
    float Y(float u, float v) const { return y - u * s + v * c; }
};

// Glyph cells of a font with a texture. angle in radians; border and spread are scaled by
// (sx, sy) when `scaledBorder`, else unscaled as the flat run draws them.
void DrawCells(CFont* f, Pen pen, const uint32_t* run, float sx, float sy, float angle, bool scaledBorder,
               const uint32_t colours[4], float alpha) {
    if (!Font_PrepareTexture(f).texture) return;
    const int32_t width = f->GetLineWidth(run, 0);
    const float spread = f->sdfEnabled ? static_cast<float>(f->sdfSpread) : 0.0f;
    const float bx = scaledBorder ? sx : 1.0f, by = scaledBorder ? sy : 1.0f;
    float d = 0;
    const CFontGlyph* previous = nullptr;
    uint32_t previousCode = 0;
    for (const uint32_t* p = run; *p; ++p) {
        CFontGlyph* g = f->GetGlyph(*p);
        if (!g) {
            previous = nullptr;
            continue;
        }
        if (previous && g->kerningCount > 0)
            if (const FontKerningPair* k = g->FindKerning(static_cast<int32_t>(previousCode))) pen.Advance(k->amount * sx);
        const float advance = g->shift * f->scaleX;
        if (g->w > 0 && g->h > 0) {
            const Corners k = Blend(colours, d, advance, width);
            const float u = (g->offset - spread - 1) * bx, v = -(spread + 1) * by;
            const float left = g->x - 1, top = g->y - 1, w = g->w + 2, h = g->h + 2;
            if (f->pageEntry)
                TPE_DrawGeneral(f->pageEntry, left, top, w, h, pen.X(u, v), pen.Y(u, v), sx, sy, angle, k.c[0], k.c[1],
                                k.c[2], k.c[3], alpha);
            else
                Texture_DrawGeneral(f->texture, left, top, w, h, pen.X(u, v), pen.Y(u, v), scaledBorder ? sx : 1.0f,
                                    scaledBorder ? sy : 1.0f, angle, k.c[0], k.c[1], k.c[2], k.c[3], alpha);
        }
        pen.Advance(g->shift * sx);
        d += advance;
        previous = g;
        previousCode = *p;
    }
}

// Sprite-font frames: the frame's origin sits at the pen; spaces advance without drawing.
void DrawFrames(CFont* f, Pen pen, const uint32_t* run, float sx, float sy, float angleDegrees,
                const uint32_t colours[4], float alpha) {
    const CSprite* sprite = Sprite_Data(f->spriteIndex);
    if (!sprite) return;
    const int32_t width = f->GetLineWidth(run, 0);
    const float ox = sprite->xorigin * sx, oy = sprite->yorigin * sy;
    pen = Pen{pen.X(-ox, -oy), pen.Y(-ox, -oy), pen.s, pen.c};
    float d = 0;
    for (const uint32_t* p = run; *p; ++p) {
        const CFontGlyph* g = f->GetGlyph(*p);
        if (!g) continue;
        const float advance = g->shift * f->scaleX;
        if (*p != 32) {
            const Corners k = Blend(colours, d, advance, width);
            const float u = g->offset * sx;
            sprite->DrawGeneral(g->w, 0, 0, static_cast<float>(sprite->width), static_cast<float>(sprite->height),
                                pen.X(u, 0), pen.Y(u, 0), sx, sy, angleDegrees, k.c[0], k.c[1], k.c[2], k.c[3], alpha);
        }
        pen.Advance(g->shift * sx);
        d += advance;
    }
}

}  // namespace

void Font_DrawRunColour(float x, float y, const uint32_t* run, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                        float alpha) {
    CFont* f = Font_InUse();
    const uint32_t colours[4] = {c1, c2, c3, c4};
    const Pen pen{x, y - f->ascenderOffset * f->scaleY, 0.0f, 1.0f};
    if (f->spriteIndex >= 0) DrawFrames(f, pen, run, f->scaleX, f->scaleY, 0.0f, colours, alpha);
    else DrawCells(f, pen, run, f->scaleX, f->scaleY, 0.0f, false, colours, alpha);
}

void Font_DrawRunTransformedColour(float x, float y, const uint32_t* run, float sx, float sy, float angle,
                                   uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
    CFont* f = Font_InUse();
    const uint32_t colours[4] = {c1, c2, c3, c4};
    const float theta = angle * 0.017453292f, s = std::sin(theta), c = std::cos(theta);
    const Pen pen{x - f->ascenderOffset * sy * s, y - f->ascenderOffset * sy * c, s, c};
    if (f->spriteIndex >= 0) DrawFrames(f, pen, run, sx, sy, angle, colours, alpha);
    else DrawCells(f, pen, run, sx, sy, theta, true, colours, alpha);
}
