// The render-state manager: requested (pending) and committed (applied) render and sampler
// states with the dirty bits between them, and the stack of saved GPU states.
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/StateManagerM.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Host/Gpu/Host_Gpu.h"

namespace {

// Sampler states of every stage lie in one flat array, stage by stage, at index stage *
// kSamplerStateCount + state.
constexpr int32_t kSamplerTotal = kTextureStages * kSamplerStateCount;

// One saved snapshot: the requested values, not the applied ones, and the texture of each stage.
// PushStates fills it and PopStates feeds it back through the setters.
struct GPUStateBlock {
    int32_t render[kRenderStateCount];
    int32_t sampler[kSamplerTotal];
    // Borrowed pointers. ForgetTexture clears them in the entries in use, so a saved block does
    // not bring back a texture that has been forgotten.
    GRTexture* textures[kTextureStages];
};

// The manager is the device's render-state cache: the batch and the textures reach it through the
// cache it hands down when it starts.
struct Manager final : GRStateCache {
    // The namespace qualifier is needed on these forwarders: without it each member would call
    // itself without end. The free functions work on s_m, not on this.
    void CommitStates() override { RenderStateManager::CommitStates(); }
    void ForceCommitAll() override { RenderStateManager::ForceCommitAll(); }
    void SetStageTexture(int32_t stage, GRTexture* t) override { RenderStateManager::SetStageTexture(stage, t); }
    void ForgetTexture(GRTexture* texture) override { RenderStateManager::ForgetTexture(texture); }
    int32_t GetMipEnable(int32_t stage) override { return RenderStateManager::GetMipEnable(stage); }

    // One bit for each render state whose pending value still has to reach the device. Init and
    // ForceCommitAll also set bits for values that have not changed, to have them sent again.
    uint64_t renderDirty = 0;
    // Two words because the flat sampler index goes past 63: entry n uses bit n % 64 of word n /
    // 64.
    uint64_t samplerDirty[2] = {0, 0};
    int32_t appliedRender[kRenderStateCount] = {};
    int32_t appliedSampler[kSamplerTotal] = {};
    GRTexture* stageTextures[kTextureStages] = {};
    int32_t pendingRender[kRenderStateCount] = {};
    int32_t pendingSampler[kSamplerTotal] = {};
    GPUStateBlock stack[kGPUStateStackSize] = {};
    // Number of entries in use and also the index of the next free one, so the newest saved block
    // is stack[depth - 1].
    int32_t depth = 0;
};
Manager s_m;

// Copies the bit pattern, so float states can share the integer arrays: 1.0f becomes 0x3F800000. A
// cast would convert the value instead.
int32_t FloatBits(float f) {
    int32_t i;
    std::memcpy(&i, &f, 4);
    return i;
}

// The result is useful as zero or non-zero only: bit 0 can stand for render state 0 or for some
// sampler state.
void UpdateAnyPending() {
    s_m.anyPending = s_m.renderDirty | ((s_m.samplerDirty[0] | s_m.samplerDirty[1]) ? 1u : 0u);
}

// Start values; states 0, 36 and 37 keep what they hold.
constexpr int32_t kRenderDefaults[kRenderStateCount] = {
    0, 0, 3, 2, 1, 0, 5, 6, 0, 4, 0, 5, 1, 0, 0, 0, 1, 0, 0x3F800000, 0,
    0, 0, 0, 3, 15, 0, 1, 1, 1, 8, 0, -1, -1, 0, 5, 6, 0, 0};

// The mip limits and the bias are float states, so their defaults are stored as float bits; the
// others are plain integers.
int32_t SamplerDefault(int32_t state) {
    switch (state) {
    case kSS_MagFilter: case kSS_MinFilter: case kSS_AddressU: case kSS_AddressV: case kSS_MipFilter: return 1;
    case kSS_MinMip: return FloatBits(0.0f);
    case kSS_MaxMip: return FloatBits(16.0f);
    case kSS_MipBias: return FloatBits(0.0f);
    case kSS_MaxAniso: return 16;
    case kSS_MipEnable: return 2;
    default: return 0;
    }
}

}  // namespace

namespace RenderStateManager {

// Pending and applied values are made equal, yet every dirty bit is set, so the next commit sends
// the whole set to the device whatever it held before. The stack of saved states is left alone.
void Init() {
    GR_D3D_SetStateCache(&s_m);
    for (int32_t i = 0; i < kRenderStateCount; ++i) {
        if (i != 0 && i != 36 && i != 37) s_m.appliedRender[i] = kRenderDefaults[i];
        // This also drops an uncommitted request for the three states without a start value: they
        // fall back to what was last applied.
        s_m.pendingRender[i] = s_m.appliedRender[i];
    }
    for (int32_t n = 0; n < kSamplerTotal; ++n)
        s_m.appliedSampler[n] = s_m.pendingSampler[n] = SamplerDefault(n % kSamplerStateCount);
    for (GRTexture*& t : s_m.stageTextures) t = nullptr;
    s_m.renderDirty = ~0ull;
    s_m.samplerDirty[0] = s_m.samplerDirty[1] = ~0ull;
    s_m.anyPending = ~0ull;
}

// Does what Init does and empties the stack as well. Init has to come last, because it marks
// everything dirty and clearing the sampler words after it would lose that.
void Reset() {
    s_m.samplerDirty[0] = s_m.samplerDirty[1] = 0;
    s_m.depth = 0;
    Init();
}

// Records a request without touching the device; CommitStates sends it. An index out of range is
// ignored.
void SetRenderState(int32_t i, int32_t v) {
    if (i < 0 || i >= kRenderStateCount || v == s_m.pendingRender[i]) return;
    // The constant must be 64 bits wide, since state numbers go above 31.
    const uint64_t bit = 1ull << i;
    // Comparing with the applied value lets requests cancel out: with 1 applied, asking for 2 sets
    // the bit and asking for 1 again clears it, so nothing is sent.
    if (v != s_m.appliedRender[i]) s_m.renderDirty |= bit;
    else s_m.renderDirty &= ~bit;
    s_m.pendingRender[i] = v;
    UpdateAnyPending();
}

void SetRenderStateFloat(int32_t i, float v) { SetRenderState(i, FloatBits(v)); }

// Works like SetRenderState on the flat sampler index. With ten states a stage, stage 6 state 5 is
// entry 65, which is bit 1 of the second dirty word.
void SetSamplerState(int32_t stage, int32_t state, int32_t v) {
    if (stage < 0 || stage > 7 || state < 0 || state > 9) return;
    const int32_t n = stage * kSamplerStateCount + state;
    if (v == s_m.pendingSampler[n]) return;
    const uint64_t bit = 1ull << (n % 64);
    if (v != s_m.appliedSampler[n]) s_m.samplerDirty[n / 64] |= bit;
    else s_m.samplerDirty[n / 64] &= ~bit;
    s_m.pendingSampler[n] = v;
    UpdateAnyPending();
}

// Gives the requested value, so a caller sees its own change before it is committed. An index out
// of range gives 0.
int32_t GetRenderState(int32_t i) { return i >= 0 && i < kRenderStateCount ? s_m.pendingRender[i] : 0; }

int32_t GetSamplerState(int32_t stage, int32_t state) {
    if (stage < 0 || stage > 7 || state < 0 || state > 9) return 0;
    return s_m.pendingSampler[stage * kSamplerStateCount + state];
}

// Reads the applied value, unlike GetSamplerState: a new request shows here only after a commit.
int32_t GetMipEnable(int32_t stage) {
    return stage >= 0 && stage <= 7 ? s_m.appliedSampler[stage * kSamplerStateCount + kSS_MipEnable] : 0;
}

// Only records which texture the stage has; the device call is left to the caller, as in
// PopStates.
void SetStageTexture(int32_t stage, GRTexture* t) {
    if (stage >= 0 && stage <= 7) s_m.stageTextures[stage] = t;
}

GRTexture* GetStageTexture(int32_t stage) { return stage >= 0 && stage <= 7 ? s_m.stageTextures[stage] : nullptr; }

// Clears each reference to the texture, in the current stages and in the saved entries below
// depth. Entries above that need no care, because PushStates overwrites them before they can be
// read.
void ForgetTexture(GRTexture* t) {
    if (!t) return;
    for (GRTexture*& s : s_m.stageTextures)
        if (s == t) s = nullptr;
    for (int32_t d = 0; d < s_m.depth; ++d)
        for (GRTexture*& s : s_m.stack[d].textures)
            if (s == t) s = nullptr;
}

// Saves the pending values, so requests not yet committed are kept too. On a full stack nothing is
// saved and depth stays, so a pop meant for that push would take the entry below it.
void PushStates() {
    if (s_m.depth >= kGPUStateStackSize) {
        MainLogConsole.Output("GPU state stack has run out of space\n");
        return;
    }
    GPUStateBlock& b = s_m.stack[s_m.depth++];
    std::memcpy(b.render, s_m.pendingRender, sizeof b.render);
    std::memcpy(b.sampler, s_m.pendingSampler, sizeof b.sampler);
    std::memcpy(b.textures, s_m.stageTextures, sizeof b.textures);
}

void PopStates(bool restoreTextures) {
    // Restoring a bottom entry that was never saved would request all-zero states (no colour
    // written, zero blend factors): an unbalanced pop changes nothing.
    if (s_m.depth == 0) {
        MainLogConsole.Output("Attempting to drop below bottom of GPU state stack\n");
        return;
    }
    --s_m.depth;
    const GPUStateBlock b = s_m.stack[s_m.depth];
    // Going through the setters marks only the values that differ from the applied ones, so a push
    // and pop with no change between them costs no device call.
    for (int32_t i = 0; i < kRenderStateCount; ++i) SetRenderState(i, b.render[i]);
    for (int32_t n = 0; n < kSamplerTotal; ++n)
        SetSamplerState(n / kSamplerStateCount, n % kSamplerStateCount, b.sampler[n]);
    if (!restoreTextures) return;
    // The textures below change on the device at once, not at the next commit, so the vertices
    // already queued are flushed first.
    GR_Batch_Flush();
    for (int32_t stage = 0; stage < kTextureStages; ++stage) {
        s_m.stageTextures[stage] = b.textures[stage];
        GR_D3D_SetTexture(stage, b.textures[stage]);
    }
}

// Reads the newest saved block without removing it. The 0 for an empty stack or a bad index cannot
// be told from a saved 0.
int32_t PeekPrevState(int32_t i) {
    if (s_m.depth < 1) {
        MainLogConsole.Output("RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n");
        return 0;
    }
    return i >= 0 && i < kRenderStateCount ? s_m.stack[s_m.depth - 1].render[i] : 0;
}

int32_t PeekPrevSamplerState(int32_t stage, int32_t state) {
    if (s_m.depth < 1) {
        MainLogConsole.Output("RenderStateManager::PeekPrevSamplerState() - state stack is empty so nothing to read\n");
        return 0;
    }
    if (stage < 0 || stage > 7 || state < 0 || state > 9) return 0;
    return s_m.stack[s_m.depth - 1].sampler[stage * kSamplerStateCount + state];
}

// Sends each state whose bit is set, copies it to the applied array and then clears the bits,
// after which pending and applied agree.
void CommitStates() {
    if (s_m.renderDirty) {
        for (int32_t i = 0; i < kRenderStateCount; ++i) {
            if (!(s_m.renderDirty & (1ull << i))) continue;
            GR_D3D_ApplyRenderState(i, s_m.pendingRender[i]);
            s_m.appliedRender[i] = s_m.pendingRender[i];
        }
        s_m.renderDirty = 0;
    }
    if (s_m.samplerDirty[0] | s_m.samplerDirty[1]) {
        for (int32_t n = 0; n < kSamplerTotal; ++n) {
            if (!(s_m.samplerDirty[n / 64] & (1ull << (n % 64)))) continue;
            const int32_t stage = n / kSamplerStateCount, state = n % kSamplerStateCount;
            // States numbered above kSS_MaxAniso get no descriptor call. They are still recorded
            // as applied, where GetMipEnable looks for its value.
            if (state <= kSS_MaxAniso) GR_D3D_SetSamplerDescriptor(stage, state, s_m.pendingSampler[n]);
            s_m.appliedSampler[n] = s_m.pendingSampler[n];
        }
        s_m.samplerDirty[0] = s_m.samplerDirty[1] = 0;
    }
    s_m.anyPending = 0;
}

// Marks every existing state dirty and commits, so the device is brought into line even where the
// applied copy already matches.
void ForceCommitAll() {
    // The shift leaves one bit for each state: with 38 states it is 26, which keeps bits 0 to 37.
    s_m.renderDirty = ~0ull >> (64 - kRenderStateCount);
    s_m.samplerDirty[0] = ~0ull;
    // The second word covers the entries from 64 up: with 80 sampler entries the shift is 48,
    // which keeps 16 bits.
    s_m.samplerDirty[1] = ~0ull >> (128 - kSamplerTotal);
    s_m.anyPending = ~0ull;
    CommitStates();
}

// Writes the pending values from state 1 on, leaving out state 0, and returns how many were
// written. A double holds each 32-bit integer exactly, so nothing is lost on the way.
int32_t WriteRenderStates(IBuffer* buffer) {
    for (int32_t i = 1; i < kRenderStateCount; ++i) {
        RValue v{};
        v.kind = VALUE_REAL;
        v.val = static_cast<double>(s_m.pendingRender[i]);
        buffer->Write(BUFFER_S32, &v);
    }
    return kRenderStateCount - 1;
}

// Does nothing until the device is ready. The forced commit comes last so that it sends the
// requests made here along with all the others, over whatever the preset descriptors held.
void ResetToDefaults(bool interpolate) {
    if (!Host_Gpu().IsReady()) return;
    GR_D3D_PresetDescriptors();
    SetRenderState(kRS_BlendEnable, 1);
    s_m.stageTextures[0] = nullptr;
    GR_D3D_SetTexture(0, nullptr);
    SetAllTexFilters(interpolate);
    GR_Batch_Flush();
    ForceCommitAll();
}

// Uses the same pair of factors for the colour and the alpha channel.
void SetBlendFactors(int32_t src, int32_t dst) {
    SetRenderState(kRS_SrcBlend, src);
    SetRenderState(kRS_DestBlend, dst);
    SetRenderState(kRS_SrcBlendAlpha, src);
    SetRenderState(kRS_DestBlendAlpha, dst);
}

void SetBlendAdditive() { SetBlendFactors(5, 2); }
void SetCulling(bool on) { SetRenderState(kRS_CullMode, on ? 2 : 0); }
void SetLighting(bool on) { SetRenderState(kRS_Lighting, on ? 1 : 0); }
void SetShading(bool smooth) { SetRenderState(kRS_Shading, smooth ? 2 : 1); }
void DisableFog() { SetRenderState(kRS_FogEnable, 0); }
bool GetAlphaTestEnable() { return s_m.pendingRender[kRS_AlphaTestEnable] != 0; }
void SetAlphaTestRef(int32_t v) { SetRenderState(kRS_AlphaTestRef, v); }
int32_t GetAlphaTestRef() { return s_m.pendingRender[kRS_AlphaTestRef]; }
void SetAlphaTestFunc(int32_t v) { SetRenderState(kRS_AlphaTestFunc, v); }
int32_t GetAlphaTestFunc() { return s_m.pendingRender[kRS_AlphaTestFunc]; }

// Changes requests on every stage; GetTexFilter reports stage 0 alone.
void SetAllTexFilters(bool linear) {
    for (int32_t stage = 0; stage < kTextureStages; ++stage) SetTexFilter(stage, linear);
}

void SetTexFilter(int32_t stage, bool linear) {
    SetSamplerState(stage, kSS_MagFilter, linear ? 1 : 0);
    SetSamplerState(stage, kSS_MinFilter, linear ? 1 : 0);
}

void SetAllTexRepeat(bool repeat) {
    for (int32_t stage = 0; stage < kTextureStages; ++stage) SetTexRepeat(stage, repeat);
}

// Address value 0 repeats and 1 does not; SamplerDefault starts each stage with 1.
void SetTexRepeat(int32_t stage, bool repeat) {
    SetSamplerState(stage, kSS_AddressU, repeat ? 0 : 1);
    SetSamplerState(stage, kSS_AddressV, repeat ? 0 : 1);
}

// Without a stage offset the index falls in stage 0, so this answers for the first stage only.
bool GetTexRepeat() { return s_m.pendingSampler[kSS_AddressU] == 0; }
bool GetTexRepeatStage(int32_t stage) {
    return stage >= 0 && stage <= 7 && s_m.pendingSampler[stage * kSamplerStateCount + kSS_AddressU] == 0;
}
bool GetTexFilter() { return s_m.pendingSampler[kSS_MagFilter] == 1; }

// Zero means there is nothing to commit; the single bits carry no reliable meaning, as
// UpdateAnyPending mixes render and sampler states.
uint64_t AnyPending() { return s_m.anyPending; }
uint64_t RenderDirtyMask() { return s_m.renderDirty; }
uint64_t SamplerDirtyWord(int32_t word) { return word == 0 || word == 1 ? s_m.samplerDirty[word] : 0; }
int32_t StackDepth() { return s_m.depth; }

}  // namespace RenderStateManager
