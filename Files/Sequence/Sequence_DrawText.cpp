#include "Files/Sequence/Sequence_DrawText.h"

#include <cmath>

#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Draw.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Sequence/Sequence_Class.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_ParamKind.h"
#include "Files/Sequence/Sequence_Track.h"

namespace {

FontEffectSettings EffectsOf(const SequenceTextEffects& t) {
    FontEffectSettings e;
    e.effectsEnabled = t.effectsEnabled;
    e.thickness = t.thickness;
    e.coreColour = t.coreColour;
    e.coreAlpha = t.coreAlpha;
    e.glowEnable = t.glowEnabled;
    e.glowStart = t.glowStart;
    e.glowEnd = t.glowEnd;
    e.glowColour = t.glowColour;
    e.glowAlpha = t.glowAlpha;
    e.outlineEnable = t.outlineEnabled;
    e.outlineDistance = t.outlineDist;
    e.outlineColour = t.outlineColour;
    e.outlineAlpha = t.outlineAlpha;
    e.dropShadowEnable = t.dropShadowEnabled;
    e.dropShadowSoftness = t.shadowSoftness;
    e.dropShadowOffsetX = t.shadowOffsetX;
    e.dropShadowOffsetY = t.shadowOffsetY;
    e.dropShadowColour = t.shadowColour;
    e.dropShadowAlpha = t.shadowAlpha;
    return e;
}

// The draw state a text track changes, given back when the track is drawn.
class DrawStateScope {
public:
    DrawStateScope() : m_font(Font_GetCurrent()), m_colour(Graphics_GetColour()), m_alpha(Graphics_GetAlpha()) {}
    ~DrawStateScope() {
        Font_SetCurrent(m_font);
        Graphics_SetColour(m_colour);
        Graphics_SetAlpha(m_alpha);
    }
    DrawStateScope(const DrawStateScope&) = delete;
    DrawStateScope& operator=(const DrawStateScope&) = delete;

private:
    int32_t m_font;
    uint32_t m_colour;
    double m_alpha;
};

}  // namespace

void TextTrack_Draw(const SequenceEvalNode* n, SequenceTrack* track, float head, const Sequence* s, uint32_t colour,
                    float alpha) {
    const SequenceKeyframeStore* store = track->EffectiveKeyframeStore();
    const SequenceKeyframe* key = store != nullptr ? store->FindKeyframeAt(head, s->length) : nullptr;
    const SequenceKeyframeData* data = key != nullptr ? key->FirstChannel() : nullptr;
    if (data == nullptr || data->text == nullptr) return;
    DrawStateScope restore;
    Font_SetCurrent(data->fontIndex);
    Graphics_SetColour(colour & 0xFFFFFFu);
    Graphics_SetAlpha(alpha < 0 ? 0 : alpha > 1 ? 1 : alpha);
    const bool framed = n->HasKind(PARAM_FRAME_SIZE);
    const auto w = framed ? static_cast<int32_t>(n->frameSizeX) : -1;
    const auto h = framed ? static_cast<int32_t>(n->frameSizeY) : -1;
    const float characterSpacing = n->HasKind(PARAM_CHARACTER_SPACING) ? n->characterSpacing : 0;
    const float lineSpacing = n->HasKind(PARAM_LINE_SPACING) ? n->lineSpacing : 0;
    const float paragraphSpacing = n->HasKind(PARAM_PARAGRAPH_SPACING) ? n->paragraphSpacing : 0;
    CFont* font = Font_SelectCurrent();
    if (font == nullptr) return;
    TextLineList lines;
    float laidWidth = 0, laidHeight = 0;
    Text_LayoutFrame(*font, data->text, &lines, w, h, data->alignment, data->wrap, characterSpacing, lineSpacing,
                     paragraphSpacing, &laidWidth, &laidHeight);
    // Lines lie in the track's local space: the world matrix places them, not the layer offset.
    if (n->textEffects != nullptr) {
        const FontEffectSettings effects = EffectsOf(*n->textEffects);
        Text_DrawFrame(0, 0, lines, characterSpacing, &effects);
    } else {
        Text_DrawFrame(0, 0, lines, characterSpacing, nullptr);
    }
}
