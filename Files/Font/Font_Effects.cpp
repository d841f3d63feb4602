// Distance-field fonts: switching SDF and the spread, effect settings to and from game structs,
// and the shader set-up around each drawing pass.
#include "Files/Font/Font_Effects.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Font/Font_GlyphCache.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Common.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/ShaderM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Shader/Shader_Main.h"

namespace {

constexpr int32_t kLinearFilter = 1;

// The index is the kind of pass: Font_InitSDFShaders fills the shader slots in this order and
// Font_BeginSDF picks from them by kind.
const char* const kShaderNames[3] = {"__xq_sdf_shader", "__xq_sdf_effect_shader", "__xq_sdf_blur_shader"};

// Uniforms of the effect shader, then of the blur shader.
enum Uniform : int32_t {
    // Everything before kBlurMinMax is looked up in the effect shader and the rest in the blur
    // shader, so a new uniform must go into the right half.
    kDrawGlow, kGlowMinMax, kGlowCol, kDrawOutline, kOutlineThresh, kOutlineCol, kCoreThresh, kCoreCol,
    kBlurMinMax, kBlurCol, kUniformCount
};
// Runs parallel to the enum above; both must change together, or values go to the wrong uniforms.
const char* const kUniformNames[kUniformCount] = {
    "kd_SDF_DrawGlow", "kd_SDF_Glow_MinMax", "kd_SDF_Glow_Col", "kd_SDF_DrawOutline", "kd_SDF_Outline_Thresh",
    "kd_SDF_Outline_Col", "kd_SDF_Core_Thresh", "kd_SDF_Core_Col", "kd_SDF_Blur_MinMax", "kd_SDF_Blur_Col"};

// One set-up is shared by all fonts. The shader pointers and uniform numbers stay until
// Font_ForgetSDFShaders, while the last four fields describe the pass that is open and let
// Font_EndSDF undo it.
struct SDFState {
    bool lookedUp = false;
    CShader* shaders[3] = {};
    int32_t uniforms[kUniformCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int32_t activeKind = kSDF_None;
    int32_t stage = -1;
    int32_t savedMag = 0, savedMin = 0;
};
SDFState s_sdf;

// Writes to whichever shader is current, so the shader must be committed first. A uniform that was
// not found (negative) is skipped. The size is passed in bytes, four per float.
void SetFloats(int32_t uniform, const float* values, int32_t count) {
    CShader* active = Shader_Current();
    if (uniform < 0 || !active) return;
    GRShader_SetUniformData(GRShader_Get(active->nativeIndex), uniform, values, count * 4, 0);
}

// Red sits in the lowest byte: 0x0000FF gives 1, 0, 0 with the alpha as fourth value.
void SetColour(int32_t uniform, uint32_t colour, float alpha) {
    const float v[4] = {static_cast<float>(colour & 0xFF) / 255.0f, static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
                        static_cast<float>((colour >> 16) & 0xFF) / 255.0f, alpha};
    SetFloats(uniform, v, 4);
}

void SetEffectUniforms(const FontEffectSettings& e, int32_t spread) {
    const int32_t* u = s_sdf.uniforms;
    const float glow = e.glowEnable ? 1.0f : 0.0f, outline = e.outlineEnable ? 1.0f : 0.0f;
    // Thresholds fall as the distance grows, so the outer end of the glow is the lower bound. With
    // spread 8, thickness 0, start 0 and end 4 the range is 0.25 to 0.5.
    const float glowRange[2] = {Font_SDFThreshold(e.thickness + e.glowEnd, spread),
                                Font_SDFThreshold(e.thickness + e.glowStart, spread)};
    // Thickness is added to every distance, so thicker text carries its outline and glow outwards
    // with it.
    const float outlineAt = Font_SDFThreshold(e.thickness + e.outlineDistance, spread);
    const float coreAt = Font_SDFThreshold(e.thickness, spread);
    SetFloats(u[kDrawGlow], &glow, 1);
    SetFloats(u[kGlowMinMax], glowRange, 2);
    SetColour(u[kGlowCol], e.glowColour, e.glowAlpha);
    SetFloats(u[kDrawOutline], &outline, 1);
    SetFloats(u[kOutlineThresh], &outlineAt, 1);
    SetColour(u[kOutlineCol], e.outlineColour, e.outlineAlpha);
    SetFloats(u[kCoreThresh], &coreAt, 1);
    SetColour(u[kCoreCol], e.coreColour, e.coreAlpha);
}

void SetBlurUniforms(const FontEffectSettings& e, int32_t spread) {
    // The softness is split evenly about the glyph's edge. With spread 8, thickness 0 and softness
    // 4 the range is 0.375 to 0.625; with softness 32 the lower edge is clamped to 0.001 and the
    // upper one is 1.5.
    const float half = e.dropShadowSoftness * 0.5f;
    const float f = 1.0f / (2.0f * static_cast<float>(spread > 0 ? spread : 1));
    // The upper edge of the blur may pass 1: the shadow fades out beyond the glyph's core.
    const float range[2] = {Font_SDFThreshold(e.thickness + half, spread), 1.0f - ((e.thickness - half) * f + 0.5f)};
    SetFloats(s_sdf.uniforms[kBlurMinMax], range, 2);
    SetColour(s_sdf.uniforms[kBlurCol], e.dropShadowColour, e.dropShadowAlpha);
}

// The spread is a setting of the font library shared by all fonts, so it is set again whenever
// another font's value is in force. A failure is only logged, and drawing goes on.
void PushSpread(CFont* font) {
    if (!font->IsFreeType() || font->sdfSpread == Font_LibrarySpread) return;
    if (!Font_SetLibrarySpread(font->sdfSpread))
        MainLogConsole.Output("Could not set spread value of %d for SDF rendering of font %s\n", font->sdfSpread,
                              font->name.empty() ? "unknown" : font->name.c_str());
}

// ---- Reading effect settings from game structs ----

// A number kept in [low, high]; not a number, or at or above high, gives high.
float Limited(const RValue* v, float low, float high) {
    const double d = Arg_GetReal(1, const_cast<RValue*>(v), 0);
    // The test for NaN has to be explicit: NaN fails both comparisons and would otherwise come
    // through as the result.
    if (std::isnan(d) || d >= high) return high;
    return d <= low ? low : static_cast<float>(d);
}

uint32_t Unsigned(const RValue* v) {
    // Goes through 64 bits and keeps the lower 32, so -1 becomes 0xFFFFFFFF.
    return static_cast<uint32_t>(Double_TruncToInt64(Arg_GetReal(1, const_cast<RValue*>(v), 0)));
}

// The member into *out (borrowed); false when the struct has none.
bool Member(CManagedObject* o, const char* name, RValue* out) { return JS_GetProperty(o, out, name) != VALUE_UNSET; }

// A colour member under its "Colour" name, else its "Color" one.
void ReadColour(CManagedObject* o, const char* stem, uint32_t* out) {
    RValue v;
    // The second name is looked up only when the first is missing. With neither present the old
    // colour stays.
    if (Member(o, (std::string(stem) + "Colour").c_str(), &v) || Member(o, (std::string(stem) + "Color").c_str(), &v))
        *out = Unsigned(&v);
}

void ReadLimited(CManagedObject* o, const char* name, float low, float high, float* out) {
    RValue v;
    // A member the struct lacks leaves the setting as it was; the other readers work the same way.
    if (Member(o, name, &v)) *out = Limited(&v, low, high);
}
void ReadBool(CManagedObject* o, const char* name, bool* out) {
    RValue v;
    if (Member(o, name, &v)) *out = Arg_GetBool(1, &v, 0);
}
void ReadNumber(CManagedObject* o, const char* name, float* out) {
    RValue v;
    if (Member(o, name, &v)) *out = static_cast<float>(Arg_GetReal(1, &v, 0));
}

}  // namespace

// Maps a distance from the glyph's edge to a field value: 0 gives 0.5, a full spread outwards
// gives 0 and inwards gives 1, both then pulled just inside the range to 0.001 and 0.9999. A
// spread of 0 or less counts as 1 to avoid dividing by zero.
float Font_SDFThreshold(float distance, int32_t spread) {
    const float f = 1.0f / (2.0f * static_cast<float>(spread > 0 ? spread : 1));
    const float t = 1.0f - (distance * f + 0.5f);
    return std::clamp(t, 0.001f, 0.9999f);
}

// Drops the borrowed shader pointers and the record of an open pass. The next Font_BeginSDF that
// gets as far as choosing a shader looks them up again.
void Font_ForgetSDFShaders() { s_sdf = SDFState{}; }

void Font_InitSDFShaders() {
    // A shader that is not found leaves its slot as it was, null after a reset, and Font_BeginSDF
    // then sets nothing up for that kind.
    for (int32_t kind = 0; kind < 3; ++kind)
        if (const int32_t i = Shader_FindByName(kShaderNames[kind]); i >= 0) s_sdf.shaders[kind] = Shader_Get(i);
    for (int32_t u = 0; u < kUniformCount; ++u)
        s_sdf.uniforms[u] = GR_Shader_FindUniform(s_sdf.shaders[u < kBlurMinMax ? kSDF_Effects : kSDF_Blur],
                                                  kUniformNames[u]);
    s_sdf.lookedUp = true;
}

int32_t Font_ActiveSDFKind() { return s_sdf.activeKind; }

bool Font_HasShadowPass(const FontEffectSettings* settings) {
    const CFont* f = Font_InUse();
    // While the game has a shader of its own set there is no separate shadow pass, since
    // Font_BeginSDF would leave that shader in place and the text would simply be drawn twice.
    if (!f || Shader_Current() || Shader_GetCurrentIndex() >= 0 || !f->sdfEnabled) return false;
    const FontEffectSettings& e = settings ? *settings : f->effects;
    return e.effectsEnabled && e.dropShadowEnable;
}

void Font_BeginSDF(bool shadowPass, const FontEffectSettings* settings) {
    CFont* f = Font_InUse();
    if (!f) return;
    // Done before the early returns below, so the library's spread fits the font even when the
    // game's own shader draws the text.
    PushSpread(f);
    const FontEffectSettings& e = settings ? *settings : f->effects;
    // A shader set by the game stays in charge, and an open pass is not nested.
    if (Shader_Current() || Shader_GetCurrentIndex() >= 0 || s_sdf.activeKind != kSDF_None) return;
    if (!s_sdf.lookedUp) Font_InitSDFShaders();
    // Without effects the plain shader is used for either pass. With them, the shadow pass takes
    // the blur shader if the drop shadow is on, and the main pass takes the effect shader.
    const int32_t kind = !e.effectsEnabled ? kSDF_Plain : shadowPass && e.dropShadowEnable ? kSDF_Blur : kSDF_Effects;
    CShader* shader = s_sdf.shaders[kind];
    // activeKind is still kSDF_None here, so the matching Font_EndSDF does nothing.
    if (!shader) return;
    Shader_Request(shader);
    // Must come before the uniforms, which are written to the current shader.
    Shader_CommitCurrent();
    if (kind == kSDF_Effects) SetEffectUniforms(e, f->sdfSpread);
    else if (kind == kSDF_Blur) SetBlurUniforms(e, f->sdfSpread);
    s_sdf.stage = shader->baseTextureStage;
    // Filters are read back just for stages 0 to 7; for any other stage the saved values are 0.
    const bool known = s_sdf.stage >= 0 && s_sdf.stage <= 7;
    s_sdf.savedMag = known ? RenderStateManager::GetSamplerState(s_sdf.stage, kSS_MagFilter) : 0;
    s_sdf.savedMin = known ? RenderStateManager::GetSamplerState(s_sdf.stage, kSS_MinFilter) : 0;
    RenderStateManager::SetSamplerState(s_sdf.stage, kSS_MagFilter, kLinearFilter);
    RenderStateManager::SetSamplerState(s_sdf.stage, kSS_MinFilter, kLinearFilter);
    // Set last, once there is something to undo: this is what makes Font_EndSDF restore the
    // filters and the shader.
    s_sdf.activeKind = kind;
}

void Font_EndSDF() {
    // Font_BeginSDF may have returned early; then there are no saved filters to put back, and a
    // shader of the game must not be cleared.
    if (s_sdf.activeKind == kSDF_None) return;
    // The glyphs of the pass go out with the filters they were batched under.
    GR_Batch_Flush();
    RenderStateManager::SetSamplerState(s_sdf.stage, kSS_MagFilter, s_sdf.savedMag);
    RenderStateManager::SetSamplerState(s_sdf.stage, kSS_MinFilter, s_sdf.savedMin);
    Shader_Request(nullptr);
    Shader_CommitCurrent();
    s_sdf.activeKind = kSDF_None;
}

// ---- CFont ----

void CFont::EnableSDF(bool on) {
    // Other fonts ignore the switch. The cache is told as well because its glyph pictures depend
    // on the mode.
    if (!IsFreeType()) return;
    sdfEnabled = on;
    if (cache) cache->SetSDF(on);
}

void CFont::SetSDFSpread(int32_t spread) {
    if (!IsFreeType()) return;
    sdfSpread = spread;
    // Font and cache must hold the same spread: the drawers use the font's value to place the
    // cells the cache has filled.
    if (cache) cache->SetSpread(spread);
}

// Updates only the settings the struct names and keeps the rest, so game code can pass a single
// member. effectsEnabled is not among them and has to be switched elsewhere.
void CFont::SetEffectParams(CManagedObject* o) {
    if (!o) return;
    FontEffectSettings& e = effects;
    // Out-of-range numbers are moved to the nearer limit: 100 becomes 32 and -100 becomes -32.
    ReadLimited(o, "thickness", -32.0f, 32.0f, &e.thickness);
    ReadColour(o, "core", &e.coreColour);
    ReadLimited(o, "coreAlpha", 0.0f, 1.0f, &e.coreAlpha);
    ReadBool(o, "glowEnable", &e.glowEnable);
    ReadLimited(o, "glowStart", 0.0f, 64.0f, &e.glowStart);
    ReadLimited(o, "glowEnd", 0.0f, 64.0f, &e.glowEnd);
    ReadColour(o, "glow", &e.glowColour);
    ReadLimited(o, "glowAlpha", 0.0f, 1.0f, &e.glowAlpha);
    ReadBool(o, "outlineEnable", &e.outlineEnable);
    ReadLimited(o, "outlineDistance", 0.0f, 64.0f, &e.outlineDistance);
    ReadColour(o, "outline", &e.outlineColour);
    ReadLimited(o, "outlineAlpha", 0.0f, 1.0f, &e.outlineAlpha);
    ReadBool(o, "dropShadowEnable", &e.dropShadowEnable);
    ReadLimited(o, "dropShadowSoftness", 0.0f, 64.0f, &e.dropShadowSoftness);
    // The offsets have no limits, unlike the other numbers.
    ReadNumber(o, "dropShadowOffsetX", &e.dropShadowOffsetX);
    ReadNumber(o, "dropShadowOffsetY", &e.dropShadowOffsetY);
    ReadColour(o, "dropShadow", &e.dropShadowColour);
    ReadLimited(o, "dropShadowAlpha", 0.0f, 1.0f, &e.dropShadowAlpha);
}

// Builds a new struct on each call, so changing it does not affect the font until it is given to
// SetEffectParams. The names match those read there, with colours under the "Colour" spelling that
// is tried first. effectsEnabled is left out here too.
CManagedObject* CFont::GetEffectParams() const {
    CManagedObject* o = Struct_NewPlain();
    const FontEffectSettings& e = effects;
    Struct_SetReal(o, "thickness", e.thickness);
    Struct_SetReal(o, "coreColour", e.coreColour);
    Struct_SetReal(o, "coreAlpha", e.coreAlpha);
    Struct_SetBool(o, "glowEnable", e.glowEnable);
    Struct_SetReal(o, "glowStart", e.glowStart);
    Struct_SetReal(o, "glowEnd", e.glowEnd);
    Struct_SetReal(o, "glowColour", e.glowColour);
    Struct_SetReal(o, "glowAlpha", e.glowAlpha);
    Struct_SetBool(o, "outlineEnable", e.outlineEnable);
    Struct_SetReal(o, "outlineDistance", e.outlineDistance);
    Struct_SetReal(o, "outlineColour", e.outlineColour);
    Struct_SetReal(o, "outlineAlpha", e.outlineAlpha);
    Struct_SetBool(o, "dropShadowEnable", e.dropShadowEnable);
    Struct_SetReal(o, "dropShadowSoftness", e.dropShadowSoftness);
    Struct_SetReal(o, "dropShadowOffsetX", e.dropShadowOffsetX);
    Struct_SetReal(o, "dropShadowOffsetY", e.dropShadowOffsetY);
    Struct_SetReal(o, "dropShadowColour", e.dropShadowColour);
    Struct_SetReal(o, "dropShadowAlpha", e.dropShadowAlpha);
    return o;
}
