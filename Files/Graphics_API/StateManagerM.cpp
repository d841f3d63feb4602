/*
 * Holds shadow copies of the render states, sampler states, lights and matrices, and passes them
 * to the GPU in one commit. A setter changes its shadow and sets a bit in s_dirty;
 * GR_D3D_CommitStateObjects turns the marked parts into state descriptions and constant buffers
 * and clears the bits it has served. Matrices also go to the current game shader as soon as they
 * are set, after a flush of the batch. All of this is file-wide state without a lock. Once
 * GR_D3D_ReleaseStateObjects has dropped the buffers, the next commit on a ready device builds
 * everything again.
 */
#include "Files/Graphics_API/StateManagerM.h"

#include <cfloat>
#include <cstring>

#include "Files/Base/Maths.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/ShaderM.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Host/Gpu/Host_Gpu.h"

namespace {
// Zero until states are applied or preset; a zero writeMask, for example, lets no colour channel
// through until state 24 arrives.
GRDescriptors g_Descriptors{};
// Repeats g_Descriptors.lighting; each function here that changes that field must change this one
// too.
bool g_LightingCopy = false;
}  // namespace

GRDescriptors& GR_D3D_Descriptors() { return g_Descriptors; }
bool GR_D3D_LightingOn() { return g_LightingCopy; }

namespace {

// Starts with each bit set, so the first commit sends everything whatever the setters did before
// it.
uint32_t s_dirty = 0xFFFFFFFFu;
// One slot, not a stack: a second save overwrites the first.
GRDescriptors s_saved{};

// One light slot. Setting its values and enabling it are separate steps, so a disabled light keeps
// its values.
struct Light {
    bool enabled = false;
    int32_t type = 0;  // 0 directional, 1 point
    // The direction for type 0, the position for type 1.
    float vector[3] = {0, 0, 0};
    float range = 0;
    float colour[4] = {0, 0, 0, 1};
};
Light s_lights[8];
float s_ambient[4] = {0, 0, 0, 1};

// Constant buffers of the embedded shaders: vertex slots 0 to 2, pixel slot 0.
uint32_t s_matrixBuffer = 0, s_vertexMaterialBuffer = 0, s_lightBuffer = 0, s_pixelMaterialBuffer = 0;

// Three matrices of 4 x 4 floats: 3 x 64 bytes.
constexpr int32_t kMatrixBytes = 192;
// 16 bytes of ambient colour, then 16 entries of 32 bytes, 8 directional and 8 point: 16 + 512 =
// 528.
constexpr int32_t kLightBytes = 528;

// Red lies in the lowest byte: 0x0000FF gives (1, 0, 0, 1). The top byte is ignored and alpha is
// set to 1.
void ColourToFloats(uint32_t bgr, float* out) {
    out[0] = static_cast<float>(bgr & 0xFF) / 255.0f;
    out[1] = static_cast<float>((bgr >> 8) & 0xFF) / 255.0f;
    out[2] = static_cast<float>((bgr >> 16) & 0xFF) / 255.0f;
    out[3] = 1.0f;
}

// Creates the buffer on first use, when its handle is still 0, then writes and binds it. The
// handle is kept between commits, so each handle must be used with one size.
void Upload(uint32_t* buffer, int32_t bytes, const void* data, int32_t stage, int32_t slot) {
    HostGpu& gpu = Host_Gpu();
    if (*buffer == 0) *buffer = gpu.CreateBuffer(HostGpuBufferKind::Constant, bytes);
    gpu.WriteBuffer(*buffer, 0, data, bytes, true);
    gpu.SetConstantBuffer(stage, slot, *buffer);
}

// In the order of the kMatrix_ indices. Entries 0 to 2 are set by callers; 3 and 4 are products
// that only MatricesChanged writes.
Matrix44 s_matrices[5];
bool s_matricesInitialised = false;
// Starts true so that the first GR_D3D_TakeViewChange reports a change even if no matrix was set.
bool s_viewChanged = true;
// Compare it for inequality only, as it can wrap around.
uint32_t s_generation = 1;

// Runs its loop once. The functions that set or hand out matrices call it first, so nobody sees
// the zero matrices of start-up. Identity also suits the two products, which need no
// multiplication here.
void EnsureIdentity() {
    if (s_matricesInitialised) return;
    for (Matrix44& m : s_matrices) {
        m = Matrix44{};
        for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
    }
    s_matricesInitialised = true;
}

// The products, their upload to the shader that draws, and the dirty bit of the matrix buffer.
void MatricesChanged() {
    // The order below matters: world-view must be ready before world-view-projection is built from
    // it, and both before the game shader receives the set.
    ++s_generation;
    Matrix_Multiply(s_matrices[kMatrix_WorldView], s_matrices[kMatrix_World], s_matrices[kMatrix_View]);
    Matrix_Multiply(s_matrices[kMatrix_WorldViewProj], s_matrices[kMatrix_WorldView], s_matrices[kMatrix_Projection]);
    Shader_UploadMatrices();
    s_dirty |= kDirty_Matrices;
}

// Fills vertex slot 0 with world, world-view and world-view-projection, in that order; this
// differs from the index order of s_matrices.
void UploadMatrices() {
    Matrix44 m[3];
    GR_D3D_GetMatrix(kMatrix_World, m[0]);
    GR_D3D_GetMatrix(kMatrix_WorldView, m[1]);
    GR_D3D_GetMatrix(kMatrix_WorldViewProj, m[2]);
    Upload(&s_matrixBuffer, kMatrixBytes, m, 0, 0);
}

// Sorts the eight slots by type into two tables: a light fills the entry of its own type, and its
// entry in the other table is written as unused. Slot numbers are kept, so gaps between enabled
// lights stay.
void UploadLights() {
    float data[kLightBytes / 4];
    std::memcpy(data, s_ambient, sizeof s_ambient);
    for (int32_t type = 0; type < 2; ++type) {
        for (int32_t slot = 0; slot < 8; ++slot) {
            // Skips the 4 ambient floats, then 8 floats an entry. A point light in slot 3 starts
            // at float 4 + (8 + 3) * 8 = 92.
            float* e = data + 4 + (type * 8 + slot) * 8;
            const Light& l = s_lights[slot];
            if (l.enabled && l.type == type) {
                std::memcpy(e, l.vector, 12);
                e[3] = l.range;
                std::memcpy(e + 4, l.colour, 16);
            } else {
                // A black light with a unit vector and range 1. It has to be written, because data
                // is not initialised and would otherwise send stack contents.
                const float unused[8] = {0, 1, 0, 1, 0, 0, 0, 0};
                std::memcpy(e, unused, sizeof unused);
            }
        }
    }
    Upload(&s_lightBuffer, kLightBytes, data, 0, 2);
}

void BuildBlend() {
    const GRDescriptors& d = g_Descriptors;
    HostGpuBlendDesc b;
    b.enable = d.blendEnable;
    b.srcColour = GR_D3D_ColourFactor(d.srcColour);
    b.dstColour = GR_D3D_ColourFactor(d.dstColour);
    b.opColour = GR_D3D_BlendOp(d.opColour);
    b.srcAlpha = GR_D3D_AlphaFactor(d.srcAlpha);
    b.dstAlpha = GR_D3D_AlphaFactor(d.dstAlpha);
    b.opAlpha = GR_D3D_BlendOp(d.opAlpha);
    // Only the low four bits count, one for each colour channel.
    b.writeMask = static_cast<uint8_t>(d.writeMask & 15);
    Host_Gpu().SetBlend(b);
}

void BuildDepthStencil() {
    const GRDescriptors& d = g_Descriptors;
    HostGpuDepthStencilDesc s;
    s.depthEnable = d.depthEnable;
    s.depthWrite = d.depthWrite;
    s.depthFunc = GR_D3D_Comparison(d.depthFunc);
    s.stencilEnable = d.stencilEnable;
    s.stencilReadMask = static_cast<uint8_t>(d.stencilReadMask & 0xFF);
    s.stencilWriteMask = static_cast<uint8_t>(d.stencilWriteMask & 0xFF);
    s.stencilFail = GR_D3D_StencilOp(d.stencilFail);
    s.stencilDepthFail = GR_D3D_StencilOp(d.stencilDepthFail);
    s.stencilPass = GR_D3D_StencilOp(d.stencilPass);
    s.stencilFunc = GR_D3D_Comparison(d.stencilFunc);
    s.stencilRef = static_cast<uint8_t>(d.stencilRef & 0xFF);
    Host_Gpu().SetDepthStencil(s);
}

void BuildRaster() {
    HostGpuRasterDesc r;
    // Point fill draws wireframe, as the device the runner was designed for has no point fill.
    r.wireframe = g_Descriptors.fillMode == 1 || g_Descriptors.fillMode == 2;
    // Engine cull modes 1 and 2 become device modes 2 and 3; other values mean mode 1, no culling.
    r.cull = g_Descriptors.cullMode == 1 ? 2 : g_Descriptors.cullMode == 2 ? 3 : 1;
    Host_Gpu().SetRaster(r);
}

void BuildSampler(int32_t stage) {
    const GRDescriptors& d = g_Descriptors;
    HostGpuSamplerDesc s;
    // A mip filter of 2 selects anisotropic filtering and 1 linear mips, so the two flags are
    // never set together.
    s.anisotropic = d.mipFilter[stage] == 2;
    s.magLinear = d.magFilter[stage] == 1;
    s.minLinear = d.minFilter[stage] == 1;
    s.mipLinear = d.mipFilter[stage] == 1;
    s.clampU = d.addressU[stage] != 0;
    s.clampV = d.addressV[stage] != 0;
    s.lodBias = d.lodBias[stage];
    s.maxAnisotropy = d.maxAniso[stage];
    s.minLod = d.minLod[stage];
    s.maxLod = d.maxLod[stage];
    Host_Gpu().SetSampler(stage, s);
}

}  // namespace

uint32_t GR_D3D_DirtyMask() { return s_dirty; }
// Also called from the texture code, which marks a stage's sampler when a texture comes to an
// empty stage.
void GR_D3D_MarkStateDirty(uint32_t bits) { s_dirty |= bits; }
void GR_D3D_ClearStateDirty(uint32_t bits) { s_dirty &= ~bits; }

// Lets through the blend factors the device knows; others, such as 0, 12 or 13, become 1, which is
// zero in Direct3D 11's numbering.
int32_t GR_D3D_ColourFactor(int32_t v) { return (v >= 2 && v <= 11) || v == 14 || v == 15 ? v : 1; }

// Direct3D 11 takes no colour factors in the alpha equation, so each becomes its alpha
// counterpart: 3 (source colour) turns into 5 (source alpha), 10 (inverse destination colour) into
// 8. Unknown values become 1, as in GR_D3D_ColourFactor.
int32_t GR_D3D_AlphaFactor(int32_t v) {
    switch (v) {
    case 2: return 2;
    case 3: case 5: return 5;
    case 4: case 6: return 6;
    case 7: case 9: return 7;
    case 8: case 10: return 8;
    case 11: case 14: case 15: return v;
    default: return 1;
    }
}

int32_t GR_D3D_BlendOp(int32_t v) {
    // Engine operations 1 and 2 swap places: engine 1 is the device's reverse subtract (3), engine
    // 2 its subtract (2).
    static constexpr int32_t kOps[5] = {1, 3, 2, 4, 5};
    return v >= 0 && v <= 4 ? kOps[v] : 1;
}

// Values outside 1 to 7 fall back to 8, the comparison that always passes in Direct3D's numbering.
int32_t GR_D3D_Comparison(int32_t v) { return v >= 1 && v <= 7 ? v : 8; }
// Values outside 2 to 8 fall back to 1, which keeps the stencil value in Direct3D's numbering.
int32_t GR_D3D_StencilOp(int32_t v) { return v >= 2 && v <= 8 ? v : 1; }

// Stores one state in the descriptors and marks the state object or constant buffer built from it.
// It does not compare with the old value, so setting the same value again still causes a rebuild.
// Numbers without a case are ignored.
void GR_D3D_ApplyRenderState(int32_t index, int32_t value) {
    GRDescriptors& d = g_Descriptors;
    float f;
    // States 17 and 18 carry a float's bits in the integer: 1065353216 (0x3F800000) is 1.0. The
    // copy reads the bits without converting the number.
    std::memcpy(&f, &value, 4);
    switch (index) {
    case 1: d.depthEnable = value != 0; s_dirty |= kDirty_DepthStencil; break;
    case 2: d.fillMode = value; s_dirty |= kDirty_Raster; break;
    case 4: d.depthWrite = value != 0; s_dirty |= kDirty_DepthStencil; break;
    case 5: d.alphaTest = value != 0; s_dirty |= kDirty_PixelMaterial; break;
    case 6: d.srcColour = value; s_dirty |= kDirty_Blend; break;
    case 7: d.dstColour = value; s_dirty |= kDirty_Blend; break;
    case 8: d.cullMode = value; s_dirty |= kDirty_Raster; break;
    case 9: d.depthFunc = value; s_dirty |= kDirty_DepthStencil; break;
    case 10: d.alphaRef = value; s_dirty |= kDirty_PixelMaterial; break;
    case 12: d.blendEnable = value != 0; s_dirty |= kDirty_Blend; break;
    // Both materials hold a fog switch, so both buffers must be rebuilt.
    case 13: d.fog = value != 0; s_dirty |= kDirty_PixelMaterial | kDirty_VertexMaterial; break;
    case 15: d.fogColour = static_cast<uint32_t>(value); s_dirty |= kDirty_PixelMaterial; break;
    case 17: d.fogStart = f; s_dirty |= kDirty_VertexMaterial; break;
    case 18: d.fogEnd = f; s_dirty |= kDirty_VertexMaterial; break;
    case 21:
        d.lighting = value != 0;
        // Kept in step at once, because GR_D3D_LightingOn reads the copy and does not wait for a
        // commit.
        g_LightingCopy = d.lighting;
        s_dirty |= kDirty_VertexMaterial;
        break;
    case 24: d.writeMask = value; s_dirty |= kDirty_Blend; break;
    case 25: d.stencilEnable = value != 0; s_dirty |= kDirty_DepthStencil; break;
    case 26: d.stencilFail = value; s_dirty |= kDirty_DepthStencil; break;
    case 27: d.stencilDepthFail = value; s_dirty |= kDirty_DepthStencil; break;
    case 28: d.stencilPass = value; s_dirty |= kDirty_DepthStencil; break;
    case 29: d.stencilFunc = value; s_dirty |= kDirty_DepthStencil; break;
    case 30: d.stencilRef = value; s_dirty |= kDirty_DepthStencil; break;
    case 31: d.stencilReadMask = value; s_dirty |= kDirty_DepthStencil; break;
    case 32: d.stencilWriteMask = value; s_dirty |= kDirty_DepthStencil; break;
    case 34: d.srcAlpha = value; s_dirty |= kDirty_Blend; break;
    case 35: d.dstAlpha = value; s_dirty |= kDirty_Blend; break;
    case 36: d.opColour = value; s_dirty |= kDirty_Blend; break;
    case 37: d.opAlpha = value; s_dirty |= kDirty_Blend; break;
    default: break;
    }
}

void GR_D3D_SetSamplerDescriptor(int32_t stage, int32_t field, int32_t value) {
    // The bound protects the eight-element arrays and keeps the shifted sampler bit below
    // kDirty_PixelMaterial: stage 7 gives 0x800.
    if (stage < 0 || stage > 7) return;
    GRDescriptors& d = g_Descriptors;
    float f;
    // Fields 5 to 7 carry float bits, as the fog distances do in GR_D3D_ApplyRenderState.
    std::memcpy(&f, &value, 4);
    switch (field) {
    case 0: d.magFilter[stage] = value; break;
    case 1: d.minFilter[stage] = value; break;
    case 2: d.addressU[stage] = value; break;
    case 3: d.addressV[stage] = value; break;
    case 4: d.mipFilter[stage] = value; break;
    case 5: d.minLod[stage] = f; break;
    case 6: d.maxLod[stage] = f; break;
    case 7: d.lodBias[stage] = f; break;
    case 8: d.maxAniso[stage] = value; break;
    default: return;
    }
    // A stage without a texture is marked when a texture is bound to it.
    if (RenderStateManager_StageHasBoundTexture(stage)) s_dirty |= kDirty_Sampler0 << stage;
}

// Stores the fog range as a reciprocal: a start of 100 and an end of 300 give 1 / 200 = 0.005. An
// end at or before the start gives 1.0, so there is no division by zero and no negative factor.
GRVertexMaterial GR_D3D_VertexMaterial() {
    const GRDescriptors& d = g_Descriptors;
    const float range = d.fogEnd - d.fogStart;
    return GRVertexMaterial{d.lighting ? 1 : 0, d.fog ? 1 : 0, d.fogStart, range > 0.0f ? 1.0f / range : 1.0f};
}

GRPixelMaterial GR_D3D_PixelMaterial() {
    const GRDescriptors& d = g_Descriptors;
    GRPixelMaterial p{};
    p.fogEnable = d.fog ? 1 : 0;
    p.alphaTestEnable = d.alphaTest ? 1 : 0;
    // The reference is given as 0 to 255 and becomes 0 to 1, so 128 gives about 0.502.
    p.alphaRef = static_cast<float>(d.alphaRef) / 255.0f;
    ColourToFloats(d.fogColour, p.fogColour);
    return p;
}

// Serves the dirty bits before a draw. While the device is not ready the bits stay set, so no
// change is lost.
void GR_D3D_CommitStateObjects(bool builtIn) {
    if (s_dirty == 0 || !Host_Gpu().IsReady()) return;
    // The constant buffers belong to the embedded shaders, so they are written only when one of
    // those draws.
    if (builtIn) {
        if (s_dirty & kDirty_Matrices) UploadMatrices();
        if (s_dirty & kDirty_VertexMaterial) {
            const GRVertexMaterial m = GR_D3D_VertexMaterial();
            Upload(&s_vertexMaterialBuffer, sizeof m, &m, 0, 1);
        }
        if (s_dirty & kDirty_Lights) UploadLights();
        if (s_dirty & kDirty_PixelMaterial) {
            const GRPixelMaterial m = GR_D3D_PixelMaterial();
            Upload(&s_pixelMaterialBuffer, sizeof m, &m, 1, 0);
        }
    }
    if (s_dirty & kDirty_Blend) BuildBlend();
    if (s_dirty & kDirty_DepthStencil) BuildDepthStencil();
    if (s_dirty & kDirty_Raster) BuildRaster();
    for (int32_t stage = 0; stage < 8; ++stage)
        if (s_dirty & (kDirty_Sampler0 << stage)) BuildSampler(stage);
    // Under a game shader the constant-buffer bits stay for the next embedded draw: 0x2006 (vertex
    // material, depth-stencil, blend) becomes 0x2000.
    s_dirty = builtIn ? 0 : (s_dirty & kDirty_ConstantBuffers);
}

// Sets only the fields listed here; the others, such as the filters and the stencil, keep their
// values.
void GR_D3D_PresetDescriptors() {
    GRDescriptors& d = g_Descriptors;
    d.srcColour = d.srcAlpha = 2;
    d.dstColour = d.dstAlpha = 1;
    d.blendEnable = false;
    d.depthEnable = true;
    d.lighting = true;
    g_LightingCopy = true;
    d.fillMode = 3;
    d.cullMode = 0;
    // The mask 0x3FFE leaves out the matrices and the lights, which are not part of the
    // descriptors.
    s_dirty |= kDirty_AllStates;
}

void GR_D3D_SaveDescriptors() { s_saved = g_Descriptors; }

void GR_D3D_RestoreDescriptors() {
    g_Descriptors = s_saved;
    // Without this the batch would go on choosing shaders by the lighting switch from before the
    // restore.
    g_LightingCopy = g_Descriptors.lighting;
    s_dirty |= kDirty_AllStates;
}

void GR_D3D_ReleaseStateObjects() {
    HostGpu& gpu = Host_Gpu();
    // A handle set back to 0 makes Upload create the buffer anew; a stale one would be written to
    // after its destruction.
    for (uint32_t* b : {&s_matrixBuffer, &s_vertexMaterialBuffer, &s_lightBuffer, &s_pixelMaterialBuffer}) {
        if (*b) gpu.DestroyBuffer(*b);
        *b = 0;
    }
    s_dirty = 0xFFFFFFFFu;
}

// Fills the slot but does not switch it on; GR_D3D_EnableLight does that. Slots outside 0 to 7 are
// ignored.
void GR_D3D_SetLightDirectional(int32_t slot, float dx, float dy, float dz, uint32_t colour) {
    if (slot < 0 || slot > 7) return;
    Light& l = s_lights[slot];
    l.type = 0;
    l.vector[0] = dx;
    l.vector[1] = dy;
    l.vector[2] = dz;
    l.range = 0.0f;
    ColourToFloats(colour, l.colour);
    s_dirty |= kDirty_Lights;
}

// Replaces whatever the slot held, a directional light included, as one slot has one type at a
// time.
void GR_D3D_SetLightPoint(int32_t slot, float x, float y, float z, float range, uint32_t colour) {
    if (slot < 0 || slot > 7) return;
    Light& l = s_lights[slot];
    l.type = 1;
    l.vector[0] = x;
    l.vector[1] = y;
    l.vector[2] = z;
    l.range = range;
    ColourToFloats(colour, l.colour);
    s_dirty |= kDirty_Lights;
}

void GR_D3D_EnableLight(int32_t slot, bool on) {
    if (slot < 0 || slot > 7) return;
    s_lights[slot].enabled = on;
    s_dirty |= kDirty_Lights;
}

void GR_D3D_SetAmbientLight(uint32_t colour) {
    ColourToFloats(colour, s_ambient);
    s_dirty |= kDirty_Lights;
}

// ---- Transform matrices ----

void GR_D3D_SetMatrix(int32_t index, const Matrix44& m) {
    // Runs even when the call is refused below, so the matrices are valid from the first call on.
    EnsureIdentity();
    if (!GR_D3D_HasDisplay() || index < 0 || index > 2) return;
    // Vertices already batched belong to the old matrices and must be drawn before they change.
    GR_Batch_Flush();
    s_matrices[index] = m;
    MatricesChanged();
    if (index == kMatrix_View || index == kMatrix_Projection) s_viewChanged = true;
}

void GR_D3D_SetMatrices(const Matrix44* world, const Matrix44* view, const Matrix44* projection) {
    EnsureIdentity();
    if (!GR_D3D_HasDisplay()) return;
    GR_Batch_Flush();
    if (world) s_matrices[kMatrix_World] = *world;
    if (view) s_matrices[kMatrix_View] = *view;
    if (projection) s_matrices[kMatrix_Projection] = *projection;
    // A change of the world matrix alone does not count as a change of view.
    if (view || projection) s_viewChanged = true;
    // Called once after all three are in place, so the products are computed and sent once; it
    // also runs when all three pointers are null.
    MatricesChanged();
}

void GR_D3D_GetMatrix(int32_t index, Matrix44& out) {
    EnsureIdentity();
    // An index outside 0 to 4 leaves out untouched.
    if (index >= 0 && index < 5) out = s_matrices[index];
}

const Matrix44* GR_D3D_Matrices() {
    EnsureIdentity();
    // This is the live array: its contents change with the next setter, so copy what must last.
    return s_matrices;
}

uint32_t GR_D3D_MatrixGeneration() { return s_generation; }

// Reading clears the flag, so there can be one consumer; a second caller would miss the change.
bool GR_D3D_TakeViewChange() {
    const bool changed = s_viewChanged;
    s_viewChanged = false;
    return changed;
}
