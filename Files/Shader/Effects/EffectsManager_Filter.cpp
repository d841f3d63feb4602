// The filter pass of a FilterHost around one room layer: everything drawn so far (or the layer
// alone, drawn into a temporary surface) goes through the filter's shader in one full-target quad.
#include <cmath>

#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/ShaderM.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Shader/Effects/EffectsManager.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

// Turns a speed v into a position that runs from 0 towards 1 and starts again, given as a fraction
// of the period and not as a distance. With v = 0.5, period = 2 and t = 5 the span is 4, the
// remainder 1 and the result 0.25; v = -0.5 gives -0.25. A period of zero or less passes v through
// unchanged, and so does v = 0, which would otherwise divide by zero.
double EffectParameter_Modulate(double v, float period, double t) {
    if (period <= 0.0f || std::fabs(v) <= 0.0) return v;
    const double span = period / std::fabs(v);
    const double r = std::fmod(t, span) / span;
    return v < 0 ? -r : r;
}

namespace {

// Negates the second element of all four rows, so applying it twice gives the first matrix back.
Matrix44 FlipY(const Matrix44& m) {
    Matrix44 r = m;
    for (int c = 0; c < 4; ++c) r.m[c][1] = -r.m[c][1];
    return r;
}

Matrix44 Identity() {
    Matrix44 m;
    Matrix_SetIdentity(m);
    return m;
}

void SetAllMatrices(const Matrix44& world, const Matrix44& view, const Matrix44& projection) {
    GR_D3D_SetMatrixAndMark(kMatrix_World, world);
    GR_D3D_SetMatrixAndMark(kMatrix_View, view);
    GR_D3D_SetMatrixAndMark(kMatrix_Projection, projection);
}

// Hands view and projection to the internal camera, whose Apply puts them in force. Without such a
// camera the matrices stay as they are.
void ApplyInternalCamera(const Matrix44& view, const Matrix44& projection) {
    CCamera* camera = Camera_Manager().GetInternalCamera();
    if (camera == nullptr) return;
    camera->SetViewMat(view);
    camera->SetProjMat(projection);
    camera->Apply();
}

// A negative handle marks a uniform with no place in the shader and is skipped, so callers pass
// handles on unchecked. Four values are laid out, but the count of 2 sends only a and b.
void SetFloats(int32_t handle, double a, double b = 0.0) {
    if (handle < 0) return;
    const double v[4] = {a, b, 0.0, 0.0};
    GR_Shader_SetUniformFloats(handle, 2, v);
}

void SetFloat(int32_t handle, double a) {
    if (handle < 0) return;
    const double v[4] = {a, 0.0, 0.0, 0.0};
    GR_Shader_SetUniformFloats(handle, 1, v);
}

// A side below 1 gives 0 instead of a division by zero; a side of 256 gives 0.00390625.
double TexelOf(int32_t side) { return side < 1 ? 0.0 : 1.0 / side; }

// An array value whose arr is null does not count as an array, so callers may use v->arr freely
// after a true result. v itself must not be null.
bool IsArray(const RValue* v) { return (v->kind & RVALUE_KIND_MASK) == VALUE_ARRAY && v->arr != nullptr; }

// Sends one parameter as floats or, for the types other than float, as integers; only floats go
// through EffectParameter_Modulate. In an array each element is modulated on its own with the same
// period and time. An empty array sends nothing, so the uniform keeps the value it had.
void UploadNumber(const EffectParameterInfo& p, int32_t handle, RValue* v, double t) {
    if (handle < 0) return;
    if (p.type == kEffectParam_Float) {
        if (IsArray(v)) {
            std::vector<float> values(static_cast<size_t>(v->arr->length));
            for (int32_t i = 0; i < v->arr->length; ++i)
                values[i] = static_cast<float>(EffectParameter_Modulate(Arg_GetReal(1, &v->arr->items[i], 0), p.period, t));
            if (!values.empty()) GR_Shader_SetUniformFloatArray(handle, static_cast<int32_t>(values.size()), values.data());
        } else {
            SetFloat(handle, EffectParameter_Modulate(Arg_GetReal(1, v, 0), p.period, t));
        }
        return;
    }
    if (IsArray(v)) {
        std::vector<int32_t> values(static_cast<size_t>(v->arr->length));
        for (int32_t i = 0; i < v->arr->length; ++i) values[i] = Arg_GetInt32(1, &v->arr->items[i], 0);
        if (!values.empty()) GR_Shader_SetUniformIntArray(handle, static_cast<int32_t>(values.size()), values.data());
    } else {
        const double value[4] = {static_cast<double>(Arg_GetInt32(1, v, 0)), 0, 0, 0};
        GR_Shader_SetUniformInts(handle, 1, value);
    }
}

// The texture of a sprite's first frame, -1 for none.
int32_t FirstFrameTexture(const CSprite* s) {
    // The entry of frame 0 wins over the sprite's own texture list, which serves only when that
    // entry is missing.
    if (!s->frameEntries.empty() && s->frameEntries[0] != nullptr) return s->frameEntries[0]->texture;
    return s->ownTextures.empty() ? -1 : s->ownTextures[0];
}

void BindStage(int32_t stage, GRTexture* texture) {
    RenderStateManager::SetStageTexture(stage, texture);
    GR_D3D_SetTexture(stage, texture);
}

// For a sampler the value handle is a texture stage, while dims and texel are ordinary uniform
// handles. A negative stage skips the binding, but the sizes are still sent.
void UploadSampler(const EffectParameterInfo& p, int32_t stage, int32_t dims, int32_t texel, RValue* v) {
    if (IsArray(v)) return;
    const int32_t count = Sprite_Count();
    const int64_t index = Arg_GetRef(1, v, 0, REFTYPE_ASSET_BASE | 1, true);
    // The index is checked in 64 bits before it is narrowed, so a huge value cannot wrap round to
    // a valid sprite. The return after the report matters when errors are suppressed and the
    // report comes back.
    if (index < 0 || index >= count || Sprite_Data(static_cast<int32_t>(index)) == nullptr) {
        const char* running = Function_GetRunningName();
        ReportRuntimeError("%s argument %d invalid reference to (%s) - requested %lld max is %d",
                           running != nullptr ? running : "Unknown Function", 1, "sprite",
                           static_cast<long long>(index), count);
        return;
    }
    const CSprite* s = Sprite_Data(static_cast<int32_t>(index));
    // Sprites of these two types leave the stage, its sampler states and both size uniforms
    // untouched.
    if (s->type == 1 || s->type == 2) return;
    if (stage >= 0) {
        // Vertices already batched must be drawn before the stage changes, or they would be drawn
        // with the new texture.
        GR_Batch_Flush();
        const int32_t texture = FirstFrameTexture(s);
        // A texture still loading leaves the stage empty rather than showing the stage's last one.
        GRTexture* gpu = texture >= 0 && Texture_Prepare(texture) ? Texture_GetGPUTexture(texture) : nullptr;
        BindStage(stage, gpu);
        RenderStateManager::SetTexRepeat(stage, p.repeat);
        RenderStateManager::SetTexFilter(stage, p.filter);
    }
    // These are the sizes of the whole sprite, not of the texture that holds its first frame.
    SetFloats(dims, s->width, s->height);
    SetFloats(texel, TexelOf(s->width), TexelOf(s->height));
}

// Needs identity matrices, as the quad is given directly in clip space: it starts at (-1, 1) and
// the scale stretches w by h pixels over the target. For 640 by 360 the scales are 0.003125 and
// about -0.00556, which puts the far corner at (1, -1). Neither side may be zero. The flush makes
// the draw happen under the shader and states set now, before the caller changes them.
void DrawFullTarget(int32_t surface, int32_t w, int32_t h) {
    Surface_DrawExt(surface, -1.0f, 1.0f, 2.0f / static_cast<float>(w), -2.0f / static_cast<float>(h), 0.0f, 0xFFFFFF, 1.0f);
    GR_Batch_Flush();
}

// Returns false when a texture is missing or format or size differ, and the caller then has to
// draw the copy itself.
bool CopyWhole(int32_t from, int32_t to) {
    GRTexture* source = Texture_GetGPUTexture(Surface_GetTexture(from));
    GRTexture* target = Texture_GetGPUTexture(Surface_GetTexture(to));
    if (source == nullptr || target == nullptr || source->format != target->format || source->width != target->width ||
        source->height != target->height)
        return false;
    return GR_D3D_CopyTexture(source, target);
}

}  // namespace

// Redirects the layer into a temporary surface when the host asks for a single layer. Otherwise
// tempSurface stays negative, which LayerEnd takes as the sign to filter everything drawn so far.
void FilterHost::LayerBegin() {
    RValue* single = Struct_FindMemberByName(this, "kdAffectsSingleLayerOnly");
    if (single == nullptr || !Arg_GetBool(1, single, 0)) return;
    const int32_t bound = Surface_GetTargetExt(0);
    int32_t w = 0, h = 0;
    if (bound >= 0) {
        w = Surface_GetWidth(bound);
        h = Surface_GetHeight(bound);
    } else {
        // No bound surface means the layer goes to the window, so its client area gives the size.
        GR_Window_GetClientSize(&w, &h);
    }
    tempSurface = EffectsManager::AcquireTempSurface(w, h);
    // Without a surface nothing has been changed yet, and LayerEnd falls back to filtering the
    // whole target.
    if (tempSurface < 0) return;
    // The matrices are read before the target switch so that the layer is drawn into the temporary
    // surface with the view it would have had on the real target. LayerEnd uses the same saved
    // copies again.
    GR_D3D_GetMatrix(kMatrix_World, savedWorld);
    GR_D3D_GetMatrix(kMatrix_View, savedView);
    Matrix44 projection;
    GR_D3D_GetMatrix(kMatrix_Projection, projection);
    savedProjection = FlipY(projection);
    Surface_SetTarget(0, tempSurface);
    // Whatever the surface held before would go through the filter along with the layer, so it is
    // cleared first.
    GR_D3D_Clear(0, 1.0f, 0, 7);
    GR_D3D_SetMatrixAndMark(kMatrix_World, savedWorld);
    ApplyInternalCamera(savedView, savedProjection);
    // LayerEnd pops this, so the blend change below lasts only as long as the layer.
    RenderStateManager::PushStates();
    using namespace RenderStateManager;
    // Only this one blend pairing without separate alpha is given its own alpha factors; other
    // blend settings stay as they were.
    if (GetRenderState(kRS_SepAlphaEnable) == 0 && GetRenderState(kRS_SrcBlend) == 5 && GetRenderState(kRS_DestBlend) == 6) {
        SetRenderState(kRS_SepAlphaEnable, 1);
        SetRenderState(kRS_SrcBlendAlpha, 8);
        SetRenderState(kRS_DestBlendAlpha, 2);
    }
}

namespace {

// What the pass changes and gives back, so that an error raised on the way (a sampler naming no
// sprite) leaves the surface and state stacks as it found them.
struct FilterPass {
    bool singleLayer = false;
    // In single-layer mode source is the host's temporary surface and target stays -1, as the draw
    // goes to the surface or window already bound.
    int32_t source = -1, target = -1, w = 0, h = 0;
    // True only while target is bound by this pass, so FinishPass knows whether one more reset is
    // due.
    bool targetBound = false;
    int32_t previousShader = -1;
    float depth = 0.0f;
    Matrix44 world{}, view{}, projection{};
};

// Runs after a normal pass and after an exception alike, so each step depends on how far the pass
// got. The target is unbound before its surface is released, and tempSurface goes back to -1 so
// the next LayerEnd does not take a released surface for a layer.
void FinishPass(FilterHost* host, FilterPass& p) {
    if (p.targetBound) Surface_ResetTarget();
    if (p.target >= 0) EffectsManager::ReleaseTempSurface(p.target);
    if (p.singleLayer) {
        EffectsManager::ReleaseTempSurface(host->tempSurface);
        host->tempSurface = -1;
    }
    RenderStateManager::PopStates(true);
    Shader_SetByIndex(p.previousShader);
    Shader_CommitCurrent();
    Graphics_SetDepthUnclamped(p.depth);
    // The pass leaves identity matrices behind, so the caller's three are put back at the end.
    SetAllMatrices(p.world, p.view, p.projection);
}

// Reads each parameter from the host's member of the same name on every pass, so a changed member
// takes effect at the next one. The handle lists run parallel to params; parameters beyond
// valueHandles, or without a matching member, are skipped.
void UploadParameters(FilterHost* host, double t) {
    const EffectDescription* d = host->description.get();
    if (d == nullptr) return;
    for (size_t i = 0; i < d->params.size() && i < host->valueHandles.size(); ++i) {
        const EffectParameterInfo& p = d->params[i];
        RValue* v = p.name ? Struct_FindMemberByName(host, p.name->c_str()) : nullptr;
        if (v == nullptr) continue;
        if (p.type == kEffectParam_Sampler)
            UploadSampler(p, host->valueHandles[i], host->dimensionHandles[i], host->texelHandles[i], v);
        else if (p.type != kEffectParam_None)
            UploadNumber(p, host->valueHandles[i], v, t);
    }
}

void DrawPass(FilterHost* host, FilterPass& p) {
    const CCamera* active = Camera_Manager().GetActive();
    const double camX = active != nullptr ? active->viewX : 0.0, camY = active != nullptr ? active->viewY : 0.0;
    // In single-layer mode LayerEnd has already brought the layer's real target back. Otherwise
    // source is the bound surface and cannot be read while it is drawn to, so the result goes to a
    // second one.
    if (!p.singleLayer) p.targetBound = Surface_SetTarget(0, p.target);
    // The uniforms below go to the current program, so the filter's shader has to be committed
    // before any upload.
    Shader_SetByIndex(host->shader);
    Shader_CommitCurrent();
    using namespace RenderStateManager;
    SetRenderState(kRS_ZTestEnable, 0);
    SetRenderState(kRS_ZWriteEnable, 0);
    SetRenderState(kRS_BlendEnable, 0);
    SetRenderState(kRS_ColourWriteEnable, -1);
    SetRenderState(kRS_CullMode, 0);
    SetAllMatrices(Identity(), Identity(), Identity());
    // An elapsed count of 2500000 gives t = 2.5.
    const double t = static_cast<double>(host->elapsed) / 1000000.0;
    const int32_t* handles = host->handles;
    SetFloat(handles[FilterHost::kTime], t);
    SetFloat(handles[FilterHost::kPTime], t);
    SetFloats(handles[FilterHost::kSurfaceDimensions], p.w, p.h);
    SetFloats(handles[FilterHost::kSurfaceTexelSize], TexelOf(p.w), TexelOf(p.h));
    SetFloats(handles[FilterHost::kCamOffset], camX, camY);
    SetFloat(handles[FilterHost::kPreMultiplyAlpha], p.singleLayer ? 1.0 : 0.0);
    UploadParameters(host, t);
    // The filtered layer is blended over what the real target already shows; with blending off it
    // would replace it.
    if (p.singleLayer) {
        SetRenderState(kRS_BlendEnable, 1);
        SetRenderState(kRS_SepAlphaEnable, 0);
        SetRenderState(kRS_SrcBlend, 2);
        SetRenderState(kRS_DestBlend, 6);
    }
    Graphics_SetDepthUnclamped(0.0f);
    DrawFullTarget(p.source, p.w, p.h);
    if (p.singleLayer) return;
    Surface_ResetTarget();
    // Cleared right after the reset, or FinishPass would reset a target that is no longer this
    // pass's.
    p.targetBound = false;
    // Blending is off and the quad covers the target exactly: drawing T over S is a copy, which
    // the device makes without a draw when the two textures match.
    if (CopyWhole(p.target, p.source)) return;
    // The target has changed since the filter's draw, so the matrices are set anew. The shader is
    // taken off as well, or the filter would be applied a second time.
    SetAllMatrices(Identity(), Identity(), Identity());
    Shader_SetByIndex(-1);
    Shader_CommitCurrent();
    DrawFullTarget(p.target, p.w, p.h);
}

}  // namespace

// Closes what LayerBegin opened, saves the caller's state, runs DrawPass and restores through
// FinishPass. With the window as target and no temporary surface there is nothing to read from,
// and it returns at once.
void FilterHost::LayerEnd() {
    FilterPass p;
    p.source = Surface_GetTargetExt(0);
    if (p.source < 0) return;
    p.singleLayer = tempSurface >= 0;
    if (p.singleLayer) {
        // Undoes LayerBegin in full before the pass saves anything, so the values FinishPass later
        // restores are those of the real target.
        RenderStateManager::PopStates(true);
        Surface_ResetTarget();
        GR_D3D_SetMatrixAndMark(kMatrix_World, savedWorld);
        ApplyInternalCamera(savedView, savedProjection);
        p.source = tempSurface;
    } else {
        p.target = EffectsManager::AcquireTempSurface(Surface_GetWidth(p.source), Surface_GetHeight(p.source));
        // Nothing has been pushed or saved at this point, so a plain return is enough.
        if (p.target < 0) return;
    }
    p.w = Surface_GetWidth(p.source);
    p.h = Surface_GetHeight(p.source);
    // All that FinishPass gives back has to be captured here, before DrawPass changes shader,
    // states, depth and matrices.
    p.previousShader = Shader_GetCurrentIndex();
    RenderStateManager::PushStates();
    p.depth = Graphics_GetDepth();
    GR_D3D_GetMatrix(kMatrix_World, p.world);
    GR_D3D_GetMatrix(kMatrix_View, p.view);
    GR_D3D_GetMatrix(kMatrix_Projection, p.projection);
    try {
        DrawPass(this, p);
    } catch (...) {
        FinishPass(this, p);
        throw;
    }
    FinishPass(this, p);
}
