// The draw_text family: layout, alignment and line steps, and the passes of a distance-field
// font (its drop shadow first, then the text, each inside the SDF shader set-up).
#include <cmath>

#include "Files/Base/RealToInt.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Draw.h"
#include "Files/Font/Font_Effects.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Text.h"

namespace {

// Runs pass(shadow) for the shadow pass (when the font has one) and then the main pass.
template <typename Pass>
void DrawPasses(CFont* f, Pass pass, const FontEffectSettings* settings = nullptr) {
    // The shadow goes first so that the text is painted over it. The pass may run twice, so it
    // must not change the positions or other values it captured. Font_EndSDF closes each set-up
    // before the next one opens, as Font_BeginSDF does nothing while one is active.
    const bool sdf = f->sdfEnabled;
    if (sdf && Font_HasShadowPass(settings)) {
        Font_BeginSDF(true, settings);
        pass(true);
        Font_EndSDF();
    }
    if (sdf) Font_BeginSDF(false, settings);
    pass(false);
    if (sdf) Font_EndSDF();
}

// Lines stepped down the screen, each aligned by its own width. The colour form centres the
// block by whole steps; the plain form by a line height plus the steps between lines.
template <typename DrawLine>
void DrawFlat(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, bool colourForm,
              DrawLine drawLine) {
    // The current font is selected before anything else because the run drawers take theirs from
    // Font_InUse.
    CFont* f = Font_SelectCurrent();
    TextLineList list;
    Text_Layout(*f, text, wrapWidth, &list);
    const int32_t count = list.Count();
    if (count == 0) return;
    const auto lineHeight = Real_ToIntSaturated<int32_t>(f->lineHeight * f->scaleY);
    // Any negative separation means the font's scaled line height. A separation of 0 is kept and
    // puts all lines on top of each other.
    const int32_t step = separation >= 0 ? separation : lineHeight;
    const int32_t valign = Text_GetVAlign(), halign = Text_GetHAlign();
    // In 64 bits: game code may give any separation.
    const int64_t steps = static_cast<int64_t>(step) * count, between = static_cast<int64_t>(step) * (count - 1);
    // With line height 20, separation 30 and three lines, the colour form moves up by 90 / 2 = 45
    // when centred and 90 at the bottom; the plain form by 10 + 30 = 40 and 80. Without a
    // separation both forms give 30 and 60.
    if (colourForm) {
        if (valign == 1) y -= static_cast<float>(steps / 2);
        else if (valign == 2) y -= static_cast<float>(steps);
    } else {
        if (valign == 1) y -= static_cast<float>(lineHeight / 2 + between / 2);
        else if (valign == 2) y -= static_cast<float>(lineHeight + between);
    }
    DrawPasses(f, [&](bool shadow) {
        // The shadow's offset is added in unscaled screen units here, while DrawTurned scales and
        // rotates it with the text.
        const float ox = x + (shadow ? f->effects.dropShadowOffsetX : 0.0f);
        const float oy = y + (shadow ? f->effects.dropShadowOffsetY : 0.0f);
        for (int32_t j = 0; j < count; ++j) {
            const uint32_t* run = list.Text(list.lines[static_cast<size_t>(j)]);
            // An empty line draws nothing but keeps its place, since the height comes from the
            // index j.
            if (!*run) continue;
            const int32_t w = f->GetLineWidth(run, 0);
            // Halving in integers keeps centred lines on whole units: a width of 15 moves the line
            // left by 7.
            const int32_t offset = halign == 1 ? -(w / 2) : halign == 2 ? -w : 0;
            drawLine(ox + static_cast<float>(offset), oy + static_cast<float>(static_cast<int64_t>(j) * step), run);
        }
    });
}

// Lines stepped along the rotated down direction; drawLine gets the run's start and (sx, sy).
template <typename DrawLine>
void DrawTurned(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, float xscale,
                float yscale, float angle, DrawLine drawLine) {
    // As in DrawFlat, the font must be selected before the layout and before the run drawers ask
    // for it.
    CFont* f = Font_SelectCurrent();
    TextLineList list;
    Text_Layout(*f, text, wrapWidth, &list);
    const int32_t count = list.Count();
    if (count == 0) return;
    const float theta = angle * 3.1415927f / 180.0f, s = std::sin(theta), c = std::cos(theta);
    const int32_t step = separation >= 0 ? separation : Real_ToIntSaturated<int32_t>(f->lineHeight * f->scaleY);
    // The step from one line to the next follows the run's down direction (s, c). With a step of
    // 20 and yscale 1, an angle of 90 gives about (20, 0), so the lines advance to the right while
    // the text runs upwards.
    const float stepX = s * yscale * step, stepY = c * yscale * step;
    const int32_t valign = Text_GetVAlign(), halign = Text_GetHAlign();
    // The block moves back by whole steps, as in the colour form of DrawFlat: three lines with a
    // step of 20 go back 30 when centred and 60 at the bottom.
    if (valign == 1) {
        x -= count * stepX * 0.5f;
        y -= count * stepY * 0.5f;
    } else if (valign == 2) {
        x -= count * stepX;
        y -= count * stepY;
    }
    // The run drawers expect the font's scale already multiplied in.
    const float sx = xscale * f->scaleX, sy = yscale * f->scaleY;
    DrawPasses(f, [&](bool shadow) {
        // Each pass starts from its own copy of the position, because stepping through the lines
        // changes it and the main pass must begin where the shadow pass did.
        float lx = x, ly = y;
        if (shadow) {
            // The shadow's offset is scaled like the glyphs and then turned into the run's frame,
            // so the shadow stays on the same side of the letters at any angle.
            const float ddx = sx * f->effects.dropShadowOffsetX, ddy = sy * f->effects.dropShadowOffsetY;
            lx += ddx * c + ddy * s;
            ly += -ddx * s + ddy * c;
        }
        for (const TextLine& line : list.lines) {
            const uint32_t* run = list.Text(line);
            if (*run) {
                const int32_t w = f->GetLineWidth(run, 0);
                // The measured width already includes the font's own scale, so only xscale is
                // applied; using sx would count the font's scale twice.
                const float h = halign == 1 ? -(w * xscale * 0.5f) : halign == 2 ? -(w * xscale) : 0.0f;
                drawLine(lx + h * c, ly - h * s, run, sx, sy);
            }
            // Empty lines step too, otherwise the lines after them would move up.
            lx += stepX;
            ly += stepY;
        }
    });
}

}  // namespace

void Text_Draw(float x, float y, const char* text, int32_t separation, int32_t wrapWidth) {
    // Colour and alpha are read once, so every line of both passes uses the same values.
    const uint32_t colour = Graphics_GetColour();
    const float alpha = static_cast<float>(Graphics_GetAlpha());
    DrawFlat(x, y, text, separation, wrapWidth, false,
             [&](float lx, float ly, const uint32_t* run) { Font_DrawRun(lx, ly, run, colour, alpha); });
}

void Text_DrawColour(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, uint32_t c1,
                     uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
    // Takes its alpha from the caller instead of the draw state, and asks for the colour form of
    // the vertical alignment.
    DrawFlat(x, y, text, separation, wrapWidth, true, [&](float lx, float ly, const uint32_t* run) {
        Font_DrawRunColour(lx, ly, run, c1, c2, c3, c4, alpha);
    });
}

void Text_DrawTransformed(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, float xscale,
                          float yscale, float angle) {
    const uint32_t colour = Graphics_GetColour();
    const float alpha = static_cast<float>(Graphics_GetAlpha());
    // The angle goes to the run drawer in degrees; DrawTurned and the drawer each convert it for
    // themselves.
    DrawTurned(x, y, text, separation, wrapWidth, xscale, yscale, angle,
               [&](float lx, float ly, const uint32_t* run, float sx, float sy) {
                   Font_DrawRunTransformed(lx, ly, run, sx, sy, angle, colour, alpha);
               });
}

void Text_DrawTransformedColour(float x, float y, const char* text, int32_t separation, int32_t wrapWidth,
                                float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                                uint32_t c4, float alpha) {
    DrawTurned(x, y, text, separation, wrapWidth, xscale, yscale, angle,
               [&](float lx, float ly, const uint32_t* run, float sx, float sy) {
                   Font_DrawRunTransformedColour(lx, ly, run, sx, sy, angle, c1, c2, c3, c4, alpha);
               });
}

// The layout has already given each line its own position, so the alignment settings are not read
// here. The lines must have been laid out for the font that is current now.
void Text_DrawFrame(float x, float y, const TextLineList& list, float characterSpacing,
                    const FontEffectSettings* settings) {
    CFont* f = Font_SelectCurrent();
    // The resolved settings go both to the shadow's offset and to DrawPasses, so the shader set-up
    // and the positions agree even when the caller gave none.
    const FontEffectSettings& e = settings ? *settings : f->effects;
    const uint32_t colour = Graphics_GetColour();
    const float alpha = static_cast<float>(Graphics_GetAlpha());
    DrawPasses(
        f,
        [&](bool shadow) {
            const float dx = shadow ? e.dropShadowOffsetX : 0.0f, dy = shadow ? e.dropShadowOffsetY : 0.0f;
            for (const TextLine& line : list.lines) {
                const uint32_t* run = list.Text(line);
                // The line's gap widens its spaces on top of the character spacing.
                if (*run) Font_DrawRunSpaced(x + line.x + dx, y + line.y + dy, run, colour, alpha, characterSpacing, line.gap);
            }
        },
        &e);
}
