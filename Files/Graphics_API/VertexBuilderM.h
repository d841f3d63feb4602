// The vertex batch every drawer writes into, the ring of dynamic vertex buffers it is drawn from,
// the draw call itself and the embedded shaders that draw while no game shader is current.
#pragma once

#include <cstdint>

struct GRTexture;

// PrimitiveType.
enum : int32_t { kPrim_None = -1, kPrim_PointList = 1, kPrim_LineList = 2, kPrim_LineStrip = 3,
                 kPrim_TriangleList = 4, kPrim_TriangleStrip = 5, kPrim_TriangleFan = 6 };

// Built-in vertex formats, named by their stride.
constexpr int32_t kVertexFormat_Colour = 16;    // x, y, z, colour
constexpr int32_t kVertexFormat_Textured = 24;  // u, v, colour, x, y, z
constexpr int32_t kVertexFormat_Normal = 36;    // x, y, z, nx, ny, nz, colour, u, v
constexpr int32_t kVertexFormat_CustomBit = 0x1000000;

struct GRVertexBuffer {
    GRVertexBuffer* next = nullptr;
    uint32_t flags = 0;  // 2: dynamic
    uint32_t buffer = 0;
    int32_t formatId = 0;
    int32_t stride = 0;
    int32_t writeOffset = 0;
    int32_t capacity = 0;
    uint64_t lastFrame = 0;
};

void* GR_Batch_AllocVertices(int32_t type, GRTexture* texture, int32_t formatId, int32_t count);
void GR_Batch_Flush();
void GR_Batch_ReturnVertices(int32_t count);
// A texture about to go: a pending batch that uses it is drawn first.
void GR_Batch_ForgetTexture(GRTexture* texture);
int32_t GR_Batch_GetMaxVertices();
int32_t GR_Batch_GetMinBufferBytes();
void GR_Batch_SetTextureStage(int32_t stage);
int32_t GR_Batch_GetTextureStage();
// Drops what is pending without drawing and forgets the primitive type (frame end, shutdown).
void GR_Batch_ResetType();

void GR_D3D_DrawVertices(int32_t type, int32_t count, int32_t offset, int32_t formatId, uint32_t buffer);
void GR_D3D_DrawVertexBuffer(int32_t type, int32_t count, int32_t offset, int32_t formatId, GRTexture* texture,
                             GRVertexBuffer* buffer);

bool GR_VertexBuffer_Init(GRVertexBuffer* buffer, int32_t formatId, int32_t vertexCount, uint32_t flags);
void GR_VertexBuffer_Upload(GRVertexBuffer* buffer, const void* data, int32_t bytes);
void GR_VertexBuffer_Release(GRVertexBuffer* buffer);
void GR_VertexBuffer_Delete(GRVertexBuffer* buffer);

int32_t GR_VertexFormat_GetStride(int32_t formatId);
bool GR_VertexFormat_IsCustom(int32_t formatId);

// The built-in layouts, and the embedded shaders made ready to be built at their first draw;
// the ring and the shaders go at device loss.
bool VertexBuilder_CreateShaders();
void VertexBuilder_ReleaseAll();

// The GLSL of the embedded shaders (checked by the shader validator in CI).
struct EmbeddedShaderSource {
    const char* name;
    const char* vertex;
    const char* pixel;
};
const EmbeddedShaderSource* VertexBuilder_ShaderSources(int32_t* count);

// Statistics for the debug overlay and the benchmarks.
struct GRBatchStats {
    uint32_t reservations = 0;
    uint32_t batchesDrawn = 0;
    uint32_t frameVertices = 0;
    uint32_t peakVertices = 0;
    uint32_t ringBuffers = 0;
};
GRBatchStats& GR_Batch_Stats();
uint64_t GR_D3D_FrameNumber();
void GR_D3D_AdvanceFrameNumber();
