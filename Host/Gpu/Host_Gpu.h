// The graphics device: a small interface in the terms of the device the runner was designed for
// (textures with views, blend, depth-stencil, rasterizer and sampler descriptions, constant and
// vertex buffers, input layouts, shader programs, draw, clear, read-back, present), with the
// OpenGL 3.3 core implementation and a recording fake (Host_GpuFake.h).
//
// Every code number here (blend factors and ops, comparisons, stencil ops, cull modes, texture
// formats) is the runner's own and is mapped to OpenGL only inside the implementation. Texture
// rows run from the top: row 0 of a texture or a read-back is the top row of the image, and a
// drawn clip-space y of +1 is the top of the target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class HostWindow;

// Texture formats, by the runner's format codes.
enum : int32_t {
    HOST_FORMAT_BC1 = 1,       // also 2
    HOST_FORMAT_BC2 = 3,       // also 4
    HOST_FORMAT_BC3 = 5,
    HOST_FORMAT_RGBA8 = 6,     // bytes R, G, B, A
    HOST_FORMAT_R16F = 9,
    HOST_FORMAT_R32F = 10,
    HOST_FORMAT_BGRA4 = 11,    // 16-bit words: B bits 0-3, G 4-7, R 8-11, A 12-15
    HOST_FORMAT_R8 = 12,
    HOST_FORMAT_RG8 = 13,
    HOST_FORMAT_RGBA16F = 14,
    HOST_FORMAT_RGBA32F = 15,
    HOST_FORMAT_BC7 = 16,
};

// Bytes of one row of w pixels (of a row of 4 x 4 blocks for a compressed format); 0 for an
// unknown format.
int32_t Host_Gpu_FormatRowBytes(int32_t format, int32_t width);
// Rows of a w x h image as stored (block rows for compressed formats).
int32_t Host_Gpu_FormatRows(int32_t format, int32_t height);
bool Host_Gpu_FormatIsCompressed(int32_t format);

struct HostGpuCaps {
    int32_t maxTextureSize = 0;
    uint32_t multisampleMask = 0;  // bit n set when n samples are usable (2, 4, 8, 16)
    bool compressedBC = false;     // BC1-3 uploads
    bool compressedBC7 = false;
    bool anisotropic = false;
    bool clipControl = false;      // top-left origin and 0..1 depth in hardware
    std::string renderer;
};

struct HostGpuTextureDesc {
    int32_t width = 1, height = 1;
    int32_t mips = 1;
    int32_t format = HOST_FORMAT_RGBA8;
    bool renderTarget = false;
    bool depth = false;  // a depth-stencil surface of the same size goes with it
};

// Blend factors 1..11 (zero, one, source colour, inverse source colour, source alpha, inverse
// source alpha, destination alpha, inverse, destination colour, inverse, source alpha
// saturated), 14 blend factor, 15 inverse blend factor. Ops 1 add, 2 subtract, 3 reverse
// subtract, 4 min, 5 max.
struct HostGpuBlendDesc {
    bool enable = false;
    int32_t srcColour = 2, dstColour = 1, opColour = 1;
    int32_t srcAlpha = 2, dstAlpha = 1, opAlpha = 1;
    uint8_t writeMask = 15;  // bit 0 red ... bit 3 alpha
};

// Comparisons 1 never, 2 less, 3 equal, 4 less or equal, 5 greater, 6 not equal, 7 greater or
// equal, 8 always. Stencil ops 1 keep, 2 zero, 3 replace, 4 increment and clamp, 5 decrement
// and clamp, 6 invert, 7 increment and wrap, 8 decrement and wrap.
struct HostGpuDepthStencilDesc {
    bool depthEnable = false;
    bool depthWrite = true;
    int32_t depthFunc = 4;
    bool stencilEnable = false;
    uint8_t stencilReadMask = 0xFF, stencilWriteMask = 0xFF;
    int32_t stencilFail = 1, stencilDepthFail = 1, stencilPass = 1, stencilFunc = 8;
    uint8_t stencilRef = 0;
};

// Cull 1 none, 2 front (clockwise on screen), 3 back.
struct HostGpuRasterDesc {
    bool wireframe = false;
    int32_t cull = 1;
};

struct HostGpuSamplerDesc {
    bool magLinear = true, minLinear = true, mipLinear = true, anisotropic = false;
    bool clampU = true, clampV = true;
    float minLod = 0.0f, maxLod = 3.402823466e+38f, lodBias = 0.0f;
    int32_t maxAnisotropy = 16;
};

// Index buffers hold 32-bit vertex numbers.
enum class HostGpuBufferKind : uint8_t { DynamicVertex, Vertex, Constant, DynamicIndex };

// One attribute of an input layout: where it sits in a vertex and which shader input reads it.
enum class HostGpuAttribType : uint8_t { Float, UNorm8, UInt8 };
struct HostGpuInputElement {
    int32_t location = 0;    // the vertex shader's input location
    int32_t components = 4;  // 1 to 4
    HostGpuAttribType type = HostGpuAttribType::Float;
    int32_t offset = 0;
};

// Topologies 1 point list, 2 line list, 3 line strip, 4 triangle list, 5 triangle strip.
struct HostGpuDraw {
    int32_t topology = 4;
    uint32_t program = 0;
    uint32_t layout = 0;
    uint32_t buffer = 0;
    int32_t stride = 0;
    int32_t offset = 0;  // bytes: a multiple of the stride
    int32_t count = 0;   // vertices, or indices when drawn through an index buffer
    // With an index buffer the draw takes count 32-bit indices from indexOffset (bytes) on, each
    // counting vertices from offset.
    uint32_t indexBuffer = 0;
    int32_t indexOffset = 0;
};

// Uniform-block and sampler names of a program, with the slots they are bound to. Vertex
// constant slot n and pixel constant slot n are binding points n and 8 + n.
struct HostGpuProgramBindings {
    std::vector<std::pair<std::string, int32_t>> blocks;
    std::vector<std::pair<std::string, int32_t>> samplers;  // name, texture stage
};

// An active uniform of a linked program, as game shaders find them by name.
struct HostGpuUniformInfo {
    std::string name;  // without a trailing "[0]"
    int32_t location = -1;
    uint32_t glType = 0;     // the GLSL type (GL enum), or 0
    int32_t columns = 0, rows = 0, elements = 0;
    bool sampler = false;
};

// What the device has carried out since it was made (Init), for tests and benchmarks that check
// that work which would change no pixel is left undone.
struct HostGpuCounters {
    int64_t clears = 0;   // clears carried out: one per target cleared
    int64_t draws = 0;    // draw calls
    int64_t copies = 0;   // texture copies carried out (CopyTexture and the present's copy)
    int64_t presents = 0;
};

class HostGpu {
public:
    virtual ~HostGpu() = default;

    // Makes the device on the window; false, logged, when the window can carry none.
    virtual bool Init(HostWindow& window) = 0;
    virtual void Shutdown() = 0;
    virtual bool IsReady() const = 0;
    virtual const HostGpuCaps& Caps() const = 0;

    // Textures (0 is none). Uploads take rows top first, pitch bytes apart (0: packed).
    virtual uint32_t CreateTexture(const HostGpuTextureDesc& desc) = 0;
    virtual void DestroyTexture(uint32_t texture) = 0;
    virtual void UploadTexture(uint32_t texture, int32_t mip, int32_t x, int32_t y, int32_t w, int32_t h,
                               const void* data, int32_t pitch) = 0;
    // Copies a rectangle of mip 0 out in the texture's format, rows top first, packed. False for
    // a compressed texture or a rectangle outside it.
    virtual bool ReadTexture(uint32_t texture, int32_t x, int32_t y, int32_t w, int32_t h, void* out) = 0;
    virtual void SetTexture(int32_t stage, uint32_t texture) = 0;
    virtual void SetSampler(int32_t stage, const HostGpuSamplerDesc& desc) = 0;

    // Render targets: up to 4 colour textures and the texture whose depth surface is used (0
    // none). No colour texture at all draws into the window's back buffer.
    virtual void SetRenderTargets(const uint32_t colour[4], uint32_t depth) = 0;
    // The back buffer is as big as the window's client area when it is (re)made.
    virtual void ResizeBackBuffer(int32_t width, int32_t height) = 0;
    virtual void BackBufferSize(int32_t* width, int32_t* height) const = 0;
    // Viewport and scissor together, in pixels from the top left of the target.
    virtual void SetViewport(int32_t x, int32_t y, int32_t w, int32_t h) = 0;
    // Clears the bound targets whole, whatever the viewport, masks and states say. rgba 0..1.
    virtual void Clear(bool colour, const float rgba[4], bool depthStencil, float depth, uint8_t stencil) = 0;
    // Copies the colour of one texture whole into another of the same size and format (0: the
    // back buffer), whatever the viewport, masks and states say; the depth surface is not
    // copied. False, nothing copied, when the two differ, are one, or either is missing.
    virtual bool CopyTexture(uint32_t source, uint32_t target) = 0;

    virtual void SetBlend(const HostGpuBlendDesc& desc) = 0;
    virtual void SetDepthStencil(const HostGpuDepthStencilDesc& desc) = 0;
    virtual void SetRaster(const HostGpuRasterDesc& desc) = 0;

    virtual uint32_t CreateBuffer(HostGpuBufferKind kind, int32_t bytes) = 0;
    virtual void DestroyBuffer(uint32_t buffer) = 0;
    // Writes bytes at offset of a buffer; discard says nothing already in it is needed again.
    virtual void WriteBuffer(uint32_t buffer, int32_t offset, const void* data, int32_t bytes, bool discard) = 0;
    // Constant buffer slot of the vertex (0) or pixel (1) stage.
    virtual void SetConstantBuffer(int32_t stage, int32_t slot, uint32_t buffer) = 0;

    // Compiles and links GLSL 330 sources. 0 on failure, with the compiler's text in error and the
    // stage that failed (0 vertex, 1 pixel; a failed link counts as the pixel stage).
    virtual uint32_t CreateProgram(const char* vertex, const char* pixel, const HostGpuProgramBindings& bindings,
                                   std::string* error, int32_t* failedStage) = 0;
    virtual void DestroyProgram(uint32_t program) = 0;
    virtual std::vector<HostGpuUniformInfo> ProgramUniforms(uint32_t program) = 0;
    // Input location of a named vertex input, -1 when the program has none.
    virtual int32_t ProgramInput(uint32_t program, const char* name) = 0;
    // Plain uniforms of game programs: count values of the uniform's own type from floats or ints.
    virtual void SetUniform(uint32_t program, const HostGpuUniformInfo& uniform, const void* data, int32_t bytes) = 0;

    virtual uint32_t CreateInputLayout(const HostGpuInputElement* elements, int32_t count) = 0;
    virtual void DestroyInputLayout(uint32_t layout) = 0;

    virtual void Draw(const HostGpuDraw& draw) = 0;
    // Shows the back buffer; interval 0 at once, n after n vertical blanks where the driver can.
    virtual void Present(int32_t interval) = 0;
    // True once after the device was lost (reset by the driver): everything made on it is gone.
    virtual bool TakeDeviceLost() = 0;
    virtual HostGpuCounters Counters() const = 0;
};

HostGpu& Host_Gpu();
void Host_Gpu_Install(HostGpu* gpu);
HostGpu& Host_Gpu_GL();
