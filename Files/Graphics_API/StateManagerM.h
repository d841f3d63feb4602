// The device's state objects and the embedded shaders' constant buffers, built from shadows of
// every field a render or sampler state can reach, and rebuilt only where a dirty bit says so; the
// render-state cache they are committed from, and the transform matrices.
#pragma once

#include <cstdint>

#include "Files/Base/Maths.h"

struct GRTexture;

// Bits of the device dirty mask.
constexpr uint32_t kDirty_Matrices = 0x1;
constexpr uint32_t kDirty_Blend = 0x2;
constexpr uint32_t kDirty_DepthStencil = 0x4;
constexpr uint32_t kDirty_Raster = 0x8;
constexpr uint32_t kDirty_Sampler0 = 0x10;  // shifted left by the stage
constexpr uint32_t kDirty_PixelMaterial = 0x1000;
constexpr uint32_t kDirty_VertexMaterial = 0x2000;
constexpr uint32_t kDirty_Lights = 0x4000;
constexpr uint32_t kDirty_AllStates = 0x3FFE;
constexpr uint32_t kDirty_ConstantBuffers = 0x7001;

struct GRDescriptors {
    int32_t srcColour, dstColour, srcAlpha, dstAlpha, opColour, opAlpha;
    int32_t writeMask;
    bool blendEnable;
    bool depthEnable;
    int32_t depthFunc;
    bool depthWrite;
    bool lighting;
    int32_t cullMode, fillMode;
    int32_t magFilter[8], minFilter[8], mipFilter[8], addressU[8], addressV[8];
    float minLod[8], maxLod[8], lodBias[8];
    int32_t maxAniso[8];
    bool alphaTest;
    int32_t alphaRef;
    bool fog;
    uint32_t fogColour;
    float fogStart, fogEnd;
    bool stencilEnable;
    int32_t stencilRef, stencilReadMask, stencilWriteMask, stencilFunc, stencilFail, stencilDepthFail, stencilPass;
};

// The descriptors in force; the state functions below change them and mark what changed dirty.
GRDescriptors& GR_D3D_Descriptors();
// The lighting switch as the last commit left it: the vertex batch picks its lit or unlit
// shaders by it.
bool GR_D3D_LightingOn();

uint32_t GR_D3D_DirtyMask();
void GR_D3D_MarkStateDirty(uint32_t bits);
void GR_D3D_ClearStateDirty(uint32_t bits);

void GR_D3D_ApplyRenderState(int32_t index, int32_t value);
// field 0 mag filter, 1 min filter, 2 address U, 3 address V, 4 mip filter, 5 min LOD, 6 max LOD,
// 7 LOD bias, 8 max anisotropy (the sampler state numbering).
void GR_D3D_SetSamplerDescriptor(int32_t stage, int32_t field, int32_t value);
void GR_D3D_CommitStateObjects(bool builtInShaders);
void GR_D3D_PresetDescriptors();
void GR_D3D_SaveDescriptors();
void GR_D3D_RestoreDescriptors();
void GR_D3D_ReleaseStateObjects();

// Lights of the lit embedded shader.
void GR_D3D_SetLightDirectional(int32_t slot, float dx, float dy, float dz, uint32_t colour);
void GR_D3D_SetLightPoint(int32_t slot, float x, float y, float z, float range, uint32_t colour);
void GR_D3D_EnableLight(int32_t slot, bool on);
void GR_D3D_SetAmbientLight(uint32_t colour);

// Conversions from the engine's numbers to the device's (exposed for tests).
int32_t GR_D3D_ColourFactor(int32_t engine);
int32_t GR_D3D_AlphaFactor(int32_t engine);
int32_t GR_D3D_BlendOp(int32_t engine);  // device numbering: 1 add, 2 sub, 3 reverse sub, 4 min, 5 max
int32_t GR_D3D_Comparison(int32_t engine);
int32_t GR_D3D_StencilOp(int32_t engine);

// The byte images of the embedded shaders' constant buffers (tests read them).
struct GRVertexMaterial {
    int32_t lightingEnable, fogEnable;
    float fogStart, rcpFogRange;
};
// Our own std140 layout of the pixel material: the GLSL block of the embedded shaders matches it.
struct GRPixelMaterial {
    int32_t fogEnable, alphaTestEnable;
    float alphaRef, pad;
    float fogColour[4];
};
GRVertexMaterial GR_D3D_VertexMaterial();
GRPixelMaterial GR_D3D_PixelMaterial();

// ---- The render-state cache above the device ----------------------------------------------------
// The render-state manager keeps the render and sampler states that drawing requests: the batch
// starts a new batch while any is pending and commits them after each draw, the stage slots follow
// the textures drawn with, a freed texture leaves them, and a recreated device gets every state
// again. The graphics layer hands its manager down when it starts; until then nothing is pending
// and a commit does nothing.
class GRStateCache {
public:
    virtual void CommitStates() {}
    virtual void ForceCommitAll() {}
    virtual void SetStageTexture(int32_t, GRTexture*) {}
    virtual void ForgetTexture(GRTexture*) {}
    // The committed mip switch of a stage (sampler state 9).
    virtual int32_t GetMipEnable(int32_t) { return 0; }

    // Non-zero while a requested state differs from the committed one (read by every reservation).
    uint64_t anyPending = 0;

protected:
    // Never deleted through the device; a cache lives as long as the program.
    ~GRStateCache() = default;
};
void GR_D3D_SetStateCache(GRStateCache* cache);
GRStateCache& GR_D3D_StateCache();

// ---- Transform matrices --------------------------------------------------------------------------
enum : int32_t { kMatrix_View = 0, kMatrix_Projection = 1, kMatrix_World = 2, kMatrix_WorldView = 3,
                 kMatrix_WorldViewProj = 4 };

// index 0..2. Nothing without a device; otherwise the batch is drawn first, the products are kept
// current, the set goes to the current game shader and the matrix buffer is marked dirty.
void GR_D3D_SetMatrix(int32_t index, const Matrix44& m);
// The given ones (null: unchanged) with one flush.
void GR_D3D_SetMatrices(const Matrix44* world, const Matrix44* view, const Matrix44* projection);
void GR_D3D_GetMatrix(int32_t index, Matrix44& out);
// The five matrices in index order (for the game shader's matrices uniform).
const Matrix44* GR_D3D_Matrices();
// Changes whenever the world, view or projection matrix is set.
uint32_t GR_D3D_MatrixGeneration();
// True once after each change of the view or the projection (the frustum is derived again).
bool GR_D3D_TakeViewChange();
