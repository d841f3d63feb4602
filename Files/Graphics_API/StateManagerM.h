// The device's state objects and the embedded shaders' constant buffers, built from shadows of
// every field a render or sampler state can reach, and rebuilt only where a dirty bit says so.
#pragma once

#include <cstdint>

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

extern GRDescriptors g_Descriptors;
extern bool g_LightingCopy;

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
