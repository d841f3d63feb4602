#include "Files/Sequence/Sequence_DrawText.h"

#include <cmath>

#include "Files/Base/RealToInt.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Draw.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/VertexBuilderM.h"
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

// The render states a clipped text frame changes, in the order they are requested; a field left
// at kUnset is not requested.
constexpr int32_t kUnset = static_cast<int32_t>(0xCAFEBABEu);
constexpr int32_t kClipStates[9] = {kRS_StencilRef,      kRS_StencilEnable,     kRS_StencilFunc,
                                    kRS_StencilPass,     kRS_ColourWriteEnable, kRS_ZWriteEnable,
                                    kRS_AlphaTestEnable, kRS_AlphaTestRef,      kRS_AlphaTestFunc};
enum ClipField { kRef, kEnable, kFunc, kPass, kColourWrite, kDepthWrite, kAlphaTest, kAlphaRef, kAlphaFunc };
struct TextClipState {
    int32_t v[9] = {kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset};
};

void ApplyState(const TextClipState& r) {
    for (int k = 0; k < 9; ++k)
        if (r.v[k] != kUnset) RenderStateManager::SetRenderState(kClipStates[k], r.v[k]);
}

// The frame's rectangle (one pixel wider and taller than its size) as an opaque strip, so that
// only the stencil sees it.
void DrawFrameStrip(int32_t w, int32_t h) {
    struct V16 {
        float x, y, z;
        uint32_t colour;
    };
    CTexture* white = Texture_Get(GR_D3D_WhitePixelTexture());
    auto* v = static_cast<V16*>(
        GR_Batch_AllocVertices(kPrim_TriangleStrip, white != nullptr ? white->texture : nullptr, kVertexFormat_Colour, 4));
    const float z = Graphics_GetDepth();
    const auto right = static_cast<float>(w + 1), bottom = static_cast<float>(h + 1);
    v[0] = {0, 0, z, 0xFFFFFFFFu};
    v[1] = {0, bottom, z, 0xFFFFFFFFu};
    v[2] = {right, 0, z, 0xFFFFFFFFu};
    v[3] = {right, bottom, z, 0xFFFFFFFFu};
    GR_Batch_Flush();
}

// Wrapped text that overflows its frame is drawn only inside it: the frame is written into the
// stencil first, the text drawn where the stencil holds it, and the frame taken out again when
// the scope ends, which also gives the captured states back.
class TextFrameClip {
public:
    TextFrameClip(int32_t w, int32_t h) : m_w(w), m_h(h) {
        // What is already batched was meant to be drawn under the states in force.
        GR_Batch_Flush();
        for (int k = 0; k < 9; ++k) m_base.v[k] = RenderStateManager::GetRenderState(kClipStates[k]);
        RenderStateManager::SetRenderState(kRS_StencilEnable, 1);
        TextClipState frame;
        frame.v[kRef] = 1;
        frame.v[kFunc] = 5;
        frame.v[kPass] = 3;
        frame.v[kColourWrite] = 0;
        frame.v[kDepthWrite] = 0;
        ApplyState(frame);
        AlphaTestOpaque();
        DrawFrameStrip(m_w, m_h);
        TextClipState text;
        text.v[kPass] = 7;
        text.v[kFunc] = 4;
        text.v[kColourWrite] = m_base.v[kColourWrite];
        text.v[kDepthWrite] = m_base.v[kDepthWrite];
        if (m_base.v[kAlphaTest] == 0) {
            text.v[kAlphaTest] = 0;
            text.v[kAlphaRef] = m_base.v[kAlphaRef];
            text.v[kAlphaFunc] = m_base.v[kAlphaFunc];
        }
        ApplyState(text);
    }
    ~TextFrameClip() {
        GR_Batch_Flush();
        AlphaTestOpaque();
        TextClipState unclip;
        unclip.v[kPass] = 2;
        unclip.v[kFunc] = 3;
        unclip.v[kColourWrite] = 0;
        unclip.v[kDepthWrite] = 0;
        ApplyState(unclip);
        DrawFrameStrip(m_w, m_h);
        ApplyState(m_base);
    }
    TextFrameClip(const TextFrameClip&) = delete;
    TextFrameClip& operator=(const TextFrameClip&) = delete;

private:
    // Without an alpha test of its own the strip is tested for opacity while it marks the stencil.
    void AlphaTestOpaque() const {
        if (m_base.v[kAlphaTest] != 0) return;
        RenderStateManager::SetRenderState(kRS_AlphaTestEnable, 1);
        RenderStateManager::SetRenderState(kRS_AlphaTestRef, 0);
        RenderStateManager::SetRenderState(kRS_AlphaTestFunc, 5);
    }

    TextClipState m_base;
    int32_t m_w, m_h;
};

void DrawLines(const SequenceEvalNode* n, const TextLineList& lines, float characterSpacing) {
    // Lines lie in the track's local space: the world matrix places them, not the layer offset.
    if (n->textEffects != nullptr) {
        const FontEffectSettings effects = EffectsOf(*n->textEffects);
        Text_DrawFrame(0, 0, lines, characterSpacing, &effects);
    } else {
        Text_DrawFrame(0, 0, lines, characterSpacing, nullptr);
    }
}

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
    const auto w = framed ? Real_ToIntSaturated<int32_t>(n->frameSizeX) : -1;
    const auto h = framed ? Real_ToIntSaturated<int32_t>(n->frameSizeY) : -1;
    const float characterSpacing = n->HasKind(PARAM_CHARACTER_SPACING) ? n->characterSpacing : 0;
    const float lineSpacing = n->HasKind(PARAM_LINE_SPACING) ? n->lineSpacing : 0;
    const float paragraphSpacing = n->HasKind(PARAM_PARAGRAPH_SPACING) ? n->paragraphSpacing : 0;
    CFont* font = Font_SelectCurrent();
    if (font == nullptr) return;
    TextLineList lines;
    float laidWidth = 0, laidHeight = 0;
    Text_LayoutFrame(*font, data->text, &lines, w, h, data->alignment, data->wrap, characterSpacing, lineSpacing,
                     paragraphSpacing, &laidWidth, &laidHeight);
    const bool clipped = data->wrap && (laidWidth > static_cast<float>(w) + 2 || laidHeight > static_cast<float>(h) + 2);
    if (!clipped) {
        DrawLines(n, lines, characterSpacing);
        return;
    }
    TextFrameClip clip(w, h);
    DrawLines(n, lines, characterSpacing);
}
