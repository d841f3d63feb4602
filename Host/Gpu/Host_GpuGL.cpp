// OpenGL 3.3 core behind the graphics device interface. The window's own framebuffer only ever
// receives the finished frame: the back buffer is a texture of ours, and the present copies it
// to the window upside down (OpenGL's window rows run from the bottom). With clip control set to
// an upper-left origin, every texture holds its top row first and a viewport's y counts rows from
// the top, as the runner expects.
#include <SDL.h>
#include <dlfcn.h>
#include <link.h>

#define GL_GLEXT_PROTOTYPES 0
#include <GL/glcorearb.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "Platform/Platform_Report.h"
#include "Host/Gpu/Host_Gpu.h"
#include "Host/Gpu/Host_GpuGLFunctions.h"
#include "Host/Window/Host_Window.h"

#ifndef GL_COMPRESSED_RGBA_S3TC_DXT1_EXT
#define GL_COMPRESSED_RGBA_S3TC_DXT1_EXT 0x83F1
#define GL_COMPRESSED_RGBA_S3TC_DXT3_EXT 0x83F2
#define GL_COMPRESSED_RGBA_S3TC_DXT5_EXT 0x83F3
#endif
#ifndef GL_TEXTURE_MAX_ANISOTROPY_EXT
#define GL_TEXTURE_MAX_ANISOTROPY_EXT 0x84FE
#endif

namespace {

struct FormatGL {
    GLenum internal, format, type;
};

FormatGL FormatOf(int32_t code) {
    switch (code) {
    case 1: case 2: return {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0};
    case 3: case 4: return {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0};
    case 5: return {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0};
    case 16: return {GL_COMPRESSED_RGBA_BPTC_UNORM, 0, 0};
    case 9: return {GL_R16F, GL_RED, GL_HALF_FLOAT};
    case 10: return {GL_R32F, GL_RED, GL_FLOAT};
    case 11: return {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV};
    case 12: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
    case 13: return {GL_RG8, GL_RG, GL_UNSIGNED_BYTE};
    case 14: return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
    case 15: return {GL_RGBA32F, GL_RGBA, GL_FLOAT};
    default: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
    }
}

constexpr GLenum kBlendFactor[16] = {GL_ZERO, GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA,
                                     GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_DST_COLOR,
                                     GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA_SATURATE, GL_ZERO, GL_ZERO,
                                     GL_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_COLOR};
constexpr GLenum kBlendOp[6] = {GL_FUNC_ADD, GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};
constexpr GLenum kCompare[9] = {GL_ALWAYS, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL,
                                GL_ALWAYS};
constexpr GLenum kStencilOp[9] = {GL_KEEP, GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP,
                                  GL_DECR_WRAP};
constexpr GLenum kTopology[6] = {GL_POINTS, GL_POINTS, GL_LINES, GL_LINE_STRIP, GL_TRIANGLES, GL_TRIANGLE_STRIP};

GLenum Pick(const GLenum* table, int32_t size, int32_t code) {
    return table[code >= 0 && code < size ? code : 0];
}

// The graphics driver's libraries stay loaded until the process ends: state they keep for the
// process then stays theirs, instead of being cut loose when the window system lets go of them.
int PinDriverLibrary(dl_phdr_info* info, size_t, void*) {
    const char* path = info->dlpi_name;
    if (!path || !*path) return 0;
    if (std::strstr(path, "_dri.so") || std::strstr(path, "mesa") || std::strstr(path, "gallium") ||
        std::strstr(path, "libLLVM"))
        dlopen(path, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    return 0;
}

// What a texture (or its depth surface) holds everywhere while nothing has written it since a
// clear put it there. A pending fill is a clear not carried out yet: it is carried out when the
// texture is next read or drawn into, and is never carried out when the texture is first cleared
// to something else or copied over whole. A clear to what a texture already holds does nothing.
struct Fill {
    bool known = false;
    bool pending = false;
    float value[4] = {0, 0, 0, 0};  // colour, or depth and stencil

    void ClearTo(const float v[4]) {
        if (known && std::memcmp(value, v, sizeof value) == 0) return;
        std::memcpy(value, v, sizeof value);
        known = pending = true;
    }
    void Forget() { known = pending = false; }
};

struct Texture {
    GLuint name = 0;
    GLuint depth = 0;  // depth-stencil renderbuffer
    HostGpuTextureDesc desc;
    Fill colour, depthFill;
    uint32_t copyOf = 0;  // holds this texture's pixels: a copy noted and not carried out (NoteCopy)
};

struct Layout {
    GLuint vao = 0;
    std::vector<HostGpuInputElement> elements;
    GLuint boundBuffer = 0;
    int32_t boundStride = -1;
};

struct Buffer {
    GLuint name = 0;
    GLenum target = GL_ARRAY_BUFFER;
    int32_t bytes = 0;
};

// A table of objects named by small numbers (0 is none); freed slots are used again.
template <typename T>
struct Table {
    std::vector<T> items;
    std::vector<uint32_t> free;
    uint32_t Add(const T& item) {
        if (!free.empty()) {
            const uint32_t id = free.back();
            free.pop_back();
            items[id - 1] = item;
            return id;
        }
        items.push_back(item);
        return static_cast<uint32_t>(items.size());
    }
    T* Get(uint32_t id) { return id >= 1 && id <= items.size() ? &items[id - 1] : nullptr; }
    void Remove(uint32_t id) {
        if (!Get(id)) return;
        items[id - 1] = T{};
        free.push_back(id);
    }
};

class GLGpu final : public HostGpu {
public:
    bool Init(HostWindow& window) override;
    void Shutdown() override;
    bool IsReady() const override { return context_ != nullptr; }
    const HostGpuCaps& Caps() const override { return caps_; }

    uint32_t CreateTexture(const HostGpuTextureDesc& desc) override;
    void DestroyTexture(uint32_t texture) override;
    void UploadTexture(uint32_t texture, int32_t mip, int32_t x, int32_t y, int32_t w, int32_t h, const void* data,
                       int32_t pitch) override;
    bool ReadTexture(uint32_t texture, int32_t x, int32_t y, int32_t w, int32_t h, void* out) override;
    void SetTexture(int32_t stage, uint32_t texture) override;
    void SetSampler(int32_t stage, const HostGpuSamplerDesc& desc) override;

    void SetRenderTargets(const uint32_t colour[4], uint32_t depth) override;
    void ResizeBackBuffer(int32_t width, int32_t height) override;
    void BackBufferSize(int32_t* width, int32_t* height) const override {
        *width = backWidth_;
        *height = backHeight_;
    }
    void SetViewport(int32_t x, int32_t y, int32_t w, int32_t h) override;
    void Clear(bool colour, const float rgba[4], bool depthStencil, float depth, uint8_t stencil) override;
    bool CopyTexture(uint32_t source, uint32_t target) override;

    void SetBlend(const HostGpuBlendDesc& desc) override;
    void SetDepthStencil(const HostGpuDepthStencilDesc& desc) override;
    void SetRaster(const HostGpuRasterDesc& desc) override;

    uint32_t CreateBuffer(HostGpuBufferKind kind, int32_t bytes) override;
    void DestroyBuffer(uint32_t buffer) override;
    void WriteBuffer(uint32_t buffer, int32_t offset, const void* data, int32_t bytes, bool discard) override;
    void SetConstantBuffer(int32_t stage, int32_t slot, uint32_t buffer) override;

    uint32_t CreateProgram(const char* vertex, const char* pixel, const HostGpuProgramBindings& bindings,
                           std::string* error, int32_t* failedStage) override;
    void DestroyProgram(uint32_t program) override;
    std::vector<HostGpuUniformInfo> ProgramUniforms(uint32_t program) override;
    int32_t ProgramInput(uint32_t program, const char* name) override;
    void SetUniform(uint32_t program, const HostGpuUniformInfo& uniform, const void* data, int32_t bytes) override;

    uint32_t CreateInputLayout(const HostGpuInputElement* elements, int32_t count) override;
    void DestroyInputLayout(uint32_t layout) override;

    void Draw(const HostGpuDraw& draw) override;
    void Present(int32_t interval) override;
    // Mesa's contexts here are not robust ones: the device is never reported lost.
    bool TakeDeviceLost() override { return false; }
    HostGpuCounters Counters() const override { return counters_; }

private:
    GLuint FramebufferFor(const std::array<uint32_t, 5>& key);
    void ForgetFramebuffersOf(uint32_t texture);
    void ApplyScissorAndMasks();
    void OpenScissorAndMasks();
    void RebindTarget();
    void Realise(uint32_t texture);
    void PrepareDraw();
    void PresentFrom(Texture& back, int32_t w, int32_t h);
    void Blit(const Texture& source, const Texture& target);
    void FillBack();
    void Look(uint32_t texture);
    void Touch(uint32_t texture, bool whole = false);
    void NoteCopy(uint32_t source, uint32_t target);
    void Materialise(uint32_t texture);
    void ReleaseCopiesOf(uint32_t source, bool whole);
    void HandOver(uint32_t from, uint32_t to);
    void Reattach(uint32_t texture);
    void UseProgram(GLuint program) {
        if (program != program_) gl_.UseProgram(program);
        program_ = program;
    }
    GLuint CompileStage(GLenum stage, const char* source, std::string* error);

    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
    GLFunctions gl_{};
    HostGpuCaps caps_;
    Table<Texture> textures_;
    Table<Buffer> buffers_;
    Table<Layout> layouts_;
    std::map<std::array<uint32_t, 5>, GLuint> framebuffers_;
    uint32_t backBuffer_ = 0;
    int32_t backWidth_ = 0, backHeight_ = 0;
    std::vector<uint32_t> noted_;  // textures whose copyOf is set
    uint32_t backSource_ = 0;     // the texture whose pixels the back buffer holds (FillBack)
    bool backPresented_ = false;  // and the present has shown them
    std::array<uint32_t, 5> target_{};
    GLuint samplers_[8] = {};
    GLuint program_ = 0;
    GLuint readFramebuffer_ = 0;
    GLuint scratchFramebuffer_ = 0;  // carries out the pending clears of textures not bound
    HostGpuBlendDesc blend_;
    HostGpuDepthStencilDesc depth_;
    HostGpuRasterDesc raster_;
    int32_t viewport_[4] = {0, 0, 0, 0};
    int32_t swapInterval_ = -1;
    GLuint bound_[8] = {};  // texture of each stage's unit as last bound there
    uint32_t stageIds_[8] = {};  // and its id
    HostGpuCounters counters_;
    GLuint vao_ = 0;
    GLuint defaultVao_ = 0;
};

bool GLGpu::Init(HostWindow& window) {
    if (context_) return true;
    window_ = static_cast<SDL_Window*>(window.NativeHandle());
    if (!window_) {
        Platform_Log("Graphics: no main window to draw in\n");
        return false;
    }
    context_ = SDL_GL_CreateContext(window_);
    if (!context_) {
        Platform_Log("Graphics: no OpenGL 3.3 core context: %s\n", SDL_GetError());
        return false;
    }
    SDL_GL_MakeCurrent(window_, context_);
    dl_iterate_phdr(PinDriverLibrary, nullptr);
    if (!GLFunctions_Load(&gl_)) {
        Platform_Log("Graphics: the OpenGL driver lacks a core entry point\n");
        Shutdown();
        return false;
    }
    caps_ = HostGpuCaps{};
    caps_.clipControl = SDL_GL_ExtensionSupported("GL_ARB_clip_control") && gl_.ClipControl != nullptr;
    if (!caps_.clipControl) {
        // Every matrix, texture row and depth of the runner assumes the top-left origin.
        Platform_Log("Graphics: the OpenGL driver lacks clip control\n");
        Shutdown();
        return false;
    }
    gl_.ClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    GLint size = 0;
    gl_.GetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    caps_.maxTextureSize = std::min<GLint>(size, 16384);
    caps_.compressedBC = SDL_GL_ExtensionSupported("GL_EXT_texture_compression_s3tc") == SDL_TRUE;
    caps_.compressedBC7 = SDL_GL_ExtensionSupported("GL_ARB_texture_compression_bptc") == SDL_TRUE;
    caps_.anisotropic = SDL_GL_ExtensionSupported("GL_EXT_texture_filter_anisotropic") == SDL_TRUE ||
                        SDL_GL_ExtensionSupported("GL_ARB_texture_filter_anisotropic") == SDL_TRUE;
    GLint samples = 0;
    gl_.GetIntegerv(GL_MAX_SAMPLES, &samples);
    for (uint32_t n = 2; n <= 16; n *= 2)
        if (static_cast<GLint>(n) <= samples) caps_.multisampleMask |= n;
    const GLubyte* renderer = gl_.GetString(GL_RENDERER);
    const GLubyte* version = gl_.GetString(GL_VERSION);
    caps_.renderer = renderer ? reinterpret_cast<const char*>(renderer) : "";
    Platform_Log("Graphics: %s, OpenGL %s\n", caps_.renderer.c_str(),
                 version ? reinterpret_cast<const char*>(version) : "");

    // The core profile draws nothing without a vertex array bound.
    gl_.GenVertexArrays(1, &defaultVao_);
    gl_.BindVertexArray(defaultVao_);
    gl_.GenFramebuffers(1, &readFramebuffer_);
    gl_.GenFramebuffers(1, &scratchFramebuffer_);
    counters_ = HostGpuCounters{};
    gl_.GenSamplers(8, samplers_);
    for (int32_t i = 0; i < 8; ++i) {
        gl_.BindSampler(static_cast<GLuint>(i), samplers_[i]);
        SetSampler(i, HostGpuSamplerDesc{});
    }
    gl_.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl_.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl_.Enable(GL_SCISSOR_TEST);
    // Clockwise triangles on screen face the viewer.
    gl_.FrontFace(GL_CW);
    int32_t w = 0, h = 0;
    window.GetClientSize(&w, &h);
    ResizeBackBuffer(w, h);
    SetBlend(HostGpuBlendDesc{});
    SetDepthStencil(HostGpuDepthStencilDesc{});
    SetRaster(HostGpuRasterDesc{});
    return true;
}

void GLGpu::Shutdown() {
    if (!context_) return;
    // Everything made here goes before the context, so the driver keeps nothing of it.
    if (gl_.DeleteFramebuffers) {
        for (auto& [key, fbo] : framebuffers_) gl_.DeleteFramebuffers(1, &fbo);
        for (Texture& t : textures_.items) {
            if (t.name) gl_.DeleteTextures(1, &t.name);
            if (t.depth) gl_.DeleteRenderbuffers(1, &t.depth);
        }
        for (Buffer& b : buffers_.items)
            if (b.name) gl_.DeleteBuffers(1, &b.name);
        for (Layout& l : layouts_.items)
            if (l.vao) gl_.DeleteVertexArrays(1, &l.vao);
        gl_.DeleteSamplers(8, samplers_);
        gl_.DeleteFramebuffers(1, &readFramebuffer_);
        gl_.DeleteFramebuffers(1, &scratchFramebuffer_);
        gl_.DeleteVertexArrays(1, &defaultVao_);
        gl_.BindFramebuffer(GL_FRAMEBUFFER, 0);
        gl_.UseProgram(0);
    }
    framebuffers_.clear();
    SDL_GL_DeleteContext(context_);
    context_ = nullptr;
    swapInterval_ = -1;
    gl_ = GLFunctions{};
    textures_ = {};
    buffers_ = {};
    layouts_ = {};
    backBuffer_ = 0;
    backWidth_ = backHeight_ = 0;
    backSource_ = 0;
    noted_.clear();
    target_ = {};
    program_ = 0;
    readFramebuffer_ = 0;
    scratchFramebuffer_ = 0;
    vao_ = 0;
    std::fill(std::begin(bound_), std::end(bound_), 0u);
    std::fill(std::begin(stageIds_), std::end(stageIds_), 0u);
    std::fill(std::begin(samplers_), std::end(samplers_), 0u);
}

uint32_t GLGpu::CreateTexture(const HostGpuTextureDesc& desc) {
    if (!context_) return 0;
    Texture t;
    t.desc = desc;
    t.desc.width = std::max(1, desc.width);
    t.desc.height = std::max(1, desc.height);
    t.desc.mips = std::max(1, desc.mips);
    const FormatGL f = FormatOf(desc.format);
    gl_.GenTextures(1, &t.name);
    gl_.ActiveTexture(GL_TEXTURE0 + 15);
    gl_.BindTexture(GL_TEXTURE_2D, t.name);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, t.desc.mips - 1);
    if (desc.format == HOST_FORMAT_R8 || desc.format == HOST_FORMAT_R16F || desc.format == HOST_FORMAT_R32F) {
        // One-channel textures read as (r, 0, 0, 1) on both devices.
    }
    for (int32_t mip = 0; mip < t.desc.mips; ++mip) {
        const int32_t w = std::max(1, t.desc.width >> mip), h = std::max(1, t.desc.height >> mip);
        if (Host_Gpu_FormatIsCompressed(desc.format)) {
            const int32_t bytes = Host_Gpu_FormatRowBytes(desc.format, w) * Host_Gpu_FormatRows(desc.format, h);
            std::vector<uint8_t> zero(static_cast<size_t>(bytes), 0);
            gl_.CompressedTexImage2D(GL_TEXTURE_2D, mip, f.internal, w, h, 0, bytes, zero.data());
        } else {
            // A render target of 8-bit colour is stored blue first, as Mesa stores the window:
            // the present copies it into the window as it is instead of shading every pixel. (Only
            // an unsized internal format lets the driver follow the layout of the data given.)
            const bool windowLayout = desc.renderTarget && desc.format == HOST_FORMAT_RGBA8;
            gl_.TexImage2D(GL_TEXTURE_2D, mip, windowLayout ? GL_RGBA : static_cast<GLint>(f.internal), w, h, 0,
                           windowLayout ? GL_BGRA : f.format, f.type, nullptr);
        }
    }
    if (desc.depth) {
        gl_.GenRenderbuffers(1, &t.depth);
        gl_.BindRenderbuffer(GL_RENDERBUFFER, t.depth);
        gl_.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, t.desc.width, t.desc.height);
    }
    return textures_.Add(t);
}

void GLGpu::DestroyTexture(uint32_t texture) {
    Texture* t = textures_.Get(texture);
    if (!t || !context_) return;
    if (texture == backBuffer_) backSource_ = 0;
    else Touch(texture, true);
    ForgetFramebuffersOf(texture);
    for (GLuint& b : bound_)
        if (b == t->name) b = 0;
    for (uint32_t& id : stageIds_)
        if (id == texture) id = 0;
    gl_.DeleteTextures(1, &t->name);
    if (t->depth) gl_.DeleteRenderbuffers(1, &t->depth);
    textures_.Remove(texture);
}

void GLGpu::UploadTexture(uint32_t texture, int32_t mip, int32_t x, int32_t y, int32_t w, int32_t h,
                          const void* data, int32_t pitch) {
    Texture* t = textures_.Get(texture);
    if (!t || !data || w <= 0 || h <= 0) return;
    Touch(texture);
    Realise(texture);
    t->colour.Forget();
    const FormatGL f = FormatOf(t->desc.format);
    gl_.ActiveTexture(GL_TEXTURE0 + 15);
    gl_.BindTexture(GL_TEXTURE_2D, t->name);
    if (Host_Gpu_FormatIsCompressed(t->desc.format)) {
        const int32_t bytes = Host_Gpu_FormatRowBytes(t->desc.format, w) * Host_Gpu_FormatRows(t->desc.format, h);
        gl_.CompressedTexSubImage2D(GL_TEXTURE_2D, mip, x, y, w, h, f.internal, bytes, data);
        return;
    }
    const int32_t unit = Host_Gpu_FormatRowBytes(t->desc.format, 1);
    gl_.PixelStorei(GL_UNPACK_ROW_LENGTH, pitch > 0 && unit > 0 ? pitch / unit : 0);
    gl_.TexSubImage2D(GL_TEXTURE_2D, mip, x, y, w, h, f.format, f.type, data);
    gl_.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

bool GLGpu::ReadTexture(uint32_t texture, int32_t x, int32_t y, int32_t w, int32_t h, void* out) {
    if (texture == 0) texture = backBuffer_;
    Texture* t = textures_.Get(texture);
    if (!t || Host_Gpu_FormatIsCompressed(t->desc.format)) return false;
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > t->desc.width || y + h > t->desc.height) return false;
    Look(texture);
    Materialise(texture);
    Realise(texture);
    const FormatGL f = FormatOf(t->desc.format);
    gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer_);
    gl_.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->name, 0);
    gl_.ReadBuffer(GL_COLOR_ATTACHMENT0);
    gl_.ReadPixels(x, y, w, h, f.format, f.type, out);
    gl_.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return true;
}

void GLGpu::SetTexture(int32_t stage, uint32_t texture) {
    if (!context_ || stage < 0 || stage > 7) return;
    Texture* t = textures_.Get(texture);
    const GLuint name = t ? t->name : 0;
    stageIds_[stage] = t ? texture : 0;
    if (bound_[stage] == name) return;
    gl_.ActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(stage));
    gl_.BindTexture(GL_TEXTURE_2D, name);
    bound_[stage] = name;
}

void GLGpu::SetSampler(int32_t stage, const HostGpuSamplerDesc& d) {
    if (!context_ || stage < 0 || stage > 7) return;
    const GLuint s = samplers_[stage];
    const bool aniso = d.anisotropic && caps_.anisotropic;
    GLenum minFilter = d.minLinear ? (d.mipLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                                   : (d.mipLinear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
    if (d.anisotropic) minFilter = GL_LINEAR_MIPMAP_LINEAR;
    gl_.SamplerParameteri(s, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
    gl_.SamplerParameteri(s, GL_TEXTURE_MAG_FILTER, d.magLinear || d.anisotropic ? GL_LINEAR : GL_NEAREST);
    gl_.SamplerParameteri(s, GL_TEXTURE_WRAP_S, d.clampU ? GL_CLAMP_TO_EDGE : GL_REPEAT);
    gl_.SamplerParameteri(s, GL_TEXTURE_WRAP_T, d.clampV ? GL_CLAMP_TO_EDGE : GL_REPEAT);
    gl_.SamplerParameterf(s, GL_TEXTURE_MIN_LOD, d.minLod);
    gl_.SamplerParameterf(s, GL_TEXTURE_MAX_LOD, d.maxLod);
    gl_.SamplerParameterf(s, GL_TEXTURE_LOD_BIAS, d.lodBias);
    if (caps_.anisotropic)
        gl_.SamplerParameterf(s, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                              aniso ? static_cast<float>(std::clamp(d.maxAnisotropy, 1, 16)) : 1.0f);
}

GLuint GLGpu::FramebufferFor(const std::array<uint32_t, 5>& key) {
    auto it = framebuffers_.find(key);
    if (it != framebuffers_.end()) return it->second;
    GLuint fbo = 0;
    gl_.GenFramebuffers(1, &fbo);
    gl_.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    GLenum draw[4] = {GL_NONE, GL_NONE, GL_NONE, GL_NONE};
    for (int i = 0; i < 4; ++i) {
        if (Texture* t = textures_.Get(key[static_cast<size_t>(i)])) {
            gl_.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i), GL_TEXTURE_2D,
                                     t->name, 0);
            draw[i] = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
        }
    }
    gl_.DrawBuffers(4, draw);
    if (Texture* d = textures_.Get(key[4]); d && d->depth)
        gl_.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, d->depth);
    framebuffers_[key] = fbo;
    return fbo;
}

void GLGpu::ForgetFramebuffersOf(uint32_t texture) {
    for (auto it = framebuffers_.begin(); it != framebuffers_.end();) {
        if (std::find(it->first.begin(), it->first.end(), texture) != it->first.end()) {
            gl_.DeleteFramebuffers(1, &it->second);
            it = framebuffers_.erase(it);
        } else {
            ++it;
        }
    }
    // Ids are used again: no framebuffer may outlive a texture it names.
    if (std::find(target_.begin(), target_.end(), texture) != target_.end()) {
        target_ = {};
        gl_.BindFramebuffer(GL_FRAMEBUFFER, 0);
    }
}

void GLGpu::SetRenderTargets(const uint32_t colour[4], uint32_t depth) {
    if (!context_) return;
    std::array<uint32_t, 5> key{colour[0], colour[1], colour[2], colour[3], depth};
    if (!colour[0] && !colour[1] && !colour[2] && !colour[3]) key = {backBuffer_, 0, 0, 0, 0};
    if (key == target_) return;
    target_ = key;
    gl_.BindFramebuffer(GL_FRAMEBUFFER, FramebufferFor(key));
}

void GLGpu::ResizeBackBuffer(int32_t width, int32_t height) {
    if (!context_) return;
    width = std::max(1, width);
    height = std::max(1, height);
    const bool bound = target_[0] == backBuffer_ || target_[0] == 0;
    if (backBuffer_) DestroyTexture(backBuffer_);
    HostGpuTextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.renderTarget = true;
    backBuffer_ = CreateTexture(desc);
    backWidth_ = width;
    backHeight_ = height;
    if (bound) {
        target_ = {};
        const uint32_t none[4] = {0, 0, 0, 0};
        SetRenderTargets(none, 0);
    }
}

void GLGpu::SetViewport(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!context_) return;
    viewport_[0] = x;
    viewport_[1] = y;
    viewport_[2] = w;
    viewport_[3] = h;
    gl_.Viewport(x, y, std::max(0, w), std::max(0, h));
    gl_.Scissor(x, y, std::max(0, w), std::max(0, h));
}

// The clear is only noted: it is carried out when the target is next used (PrepareDraw, Realise),
// so that a target cleared and then copied over whole, or cleared to what it holds, costs nothing.
void GLGpu::Clear(bool colour, const float rgba[4], bool depthStencil, float depth, uint8_t stencil) {
    if (!context_) return;
    if (colour)
        for (size_t i = 0; i < 4; ++i)
            if (Texture* t = textures_.Get(target_[i])) {
                Touch(target_[i], true);
                t->colour.ClearTo(rgba);
            }
    Texture* d = textures_.Get(target_[4]);
    if (depthStencil && d && d->depth) {
        const float value[4] = {depth, static_cast<float>(stencil), 0.0f, 0.0f};
        d->depthFill.ClearTo(value);
    }
}

// A clear covers the whole target whatever the scissor and the write masks say.
void GLGpu::OpenScissorAndMasks() {
    gl_.Disable(GL_SCISSOR_TEST);
    gl_.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl_.DepthMask(GL_TRUE);
    gl_.StencilMask(0xFF);
}

void GLGpu::RebindTarget() {
    const bool none = target_ == std::array<uint32_t, 5>{};
    gl_.BindFramebuffer(GL_FRAMEBUFFER, none ? 0 : FramebufferFor(target_));
}

// Carries out the pending colour clear of a texture, bound or not. (Its depth is only ever seen
// by a draw into it, which carries out a pending depth clear itself.)
void GLGpu::Realise(uint32_t texture) {
    Texture* t = textures_.Get(texture);
    if (!t || !context_ || !t->colour.pending) return;
    gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, scratchFramebuffer_);
    OpenScissorAndMasks();
    const GLenum first = GL_COLOR_ATTACHMENT0;
    gl_.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->name, 0);
    gl_.DrawBuffers(1, &first);
    gl_.ClearBufferfv(GL_COLOR, 0, t->colour.value);
    gl_.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    t->colour.pending = false;
    ++counters_.clears;
    ApplyScissorAndMasks();
    RebindTarget();
}

// Before a draw: the textures it samples and the targets it touches hold what their pending
// clears put there (the targets' clears are carried out in place, at the start of what the
// driver draws into them); what it may write is no longer known.
void GLGpu::PrepareDraw() {
    const bool colourWrites = (blend_.writeMask & 15) != 0;
    for (uint32_t id : stageIds_) {
        Look(id);
        Materialise(id);
        if (const Texture* t = textures_.Get(id); t && t->colour.pending) Realise(id);
    }
    if (colourWrites)
        for (uint32_t id : {target_[0], target_[1], target_[2], target_[3]}) Touch(id);
    bool opened = false;
    auto open = [&] {
        if (!opened) OpenScissorAndMasks();
        opened = true;
    };
    if (colourWrites) {
        for (size_t i = 0; i < 4; ++i) {
            Texture* t = textures_.Get(target_[i]);
            if (!t) continue;
            if (t->colour.pending) {
                open();
                gl_.ClearBufferfv(GL_COLOR, static_cast<GLint>(i), t->colour.value);
                ++counters_.clears;
            }
            t->colour.Forget();
        }
    }
    Texture* d = textures_.Get(target_[4]);
    if (d && d->depth) {
        const bool stencilWrites = depth_.stencilEnable && depth_.stencilWriteMask != 0;
        const bool writes = (depth_.depthEnable && depth_.depthWrite) || stencilWrites;
        if ((depth_.depthEnable || depth_.stencilEnable) && d->depthFill.pending) {
            open();
            gl_.ClearBufferfi(GL_DEPTH_STENCIL, 0, d->depthFill.value[0], static_cast<GLint>(d->depthFill.value[1]));
            d->depthFill.pending = false;
            ++counters_.clears;
        }
        if (writes) d->depthFill.Forget();
    }
    if (opened) ApplyScissorAndMasks();
}

bool GLGpu::CopyTexture(uint32_t source, uint32_t target) {
    if (!context_) return false;
    if (source == 0) source = backBuffer_;
    if (target == 0) target = backBuffer_;
    Texture* s = textures_.Get(source);
    Texture* d = textures_.Get(target);
    if (!s || !d || source == target || s->desc.width != d->desc.width || s->desc.height != d->desc.height ||
        s->desc.format != d->desc.format || Host_Gpu_FormatIsCompressed(s->desc.format))
        return false;
    Look(source);
    // The texture whose storage holds the source's pixels; a copy into that one changes nothing.
    const uint32_t holder = s->copyOf ? s->copyOf : source;
    if (holder == target) return true;
    if (target == backBuffer_) backSource_ = 0;  // the back buffer is replaced whole
    else Touch(target, true);
    // A copy of a texture that holds one value everywhere is a clear to that value.
    if (s->colour.known) {
        d->colour.ClearTo(s->colour.value);
        return true;
    }
    d->colour.Forget();
    if (target == backBuffer_) {
        backSource_ = holder;
        backPresented_ = false;
        return true;
    }
    NoteCopy(holder, target);
    return true;
}

// A copy between textures is only noted: the target reads from the source's storage until one of
// the two changes or the target is read. When the source is then replaced whole (cleared or
// destroyed) and the two store their pixels alike, the target takes over the source's storage and
// the source the target's, so the pixels are never copied at all.
void GLGpu::NoteCopy(uint32_t source, uint32_t target) {
    textures_.Get(target)->copyOf = source;
    noted_.push_back(target);
}

// Carries out the noted copy into a texture about to be read or drawn into in part.
void GLGpu::Materialise(uint32_t texture) {
    Texture* t = textures_.Get(texture);
    if (!t || !t->copyOf) return;
    const uint32_t source = t->copyOf;
    t->copyOf = 0;
    noted_.erase(std::find(noted_.begin(), noted_.end(), texture));
    if (const Texture* s = textures_.Get(source)) Blit(*s, *t);
}

// Before a source changes, the textures noted as its copies get its pixels: by storage when it is
// replaced whole (to one of them), by a copy otherwise.
void GLGpu::ReleaseCopiesOf(uint32_t source, bool whole) {
    const Texture* s = textures_.Get(source);
    uint32_t heir = 0;
    for (size_t i = noted_.size(); i-- > 0;) {
        const uint32_t id = noted_[i];
        Texture* t = textures_.Get(id);
        if (t->copyOf != source) continue;
        const bool alike = s->desc.mips == t->desc.mips && s->desc.renderTarget == t->desc.renderTarget;
        if (whole && alike && !heir) {
            heir = id;
            t->copyOf = 0;
            noted_.erase(noted_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            Materialise(id);
        }
    }
    if (heir) HandOver(source, heir);
}

// Swaps the storage of two textures of one size and layout; their depth surfaces stay.
void GLGpu::HandOver(uint32_t from, uint32_t to) {
    Texture* a = textures_.Get(from);
    Texture* b = textures_.Get(to);
    std::swap(a->name, b->name);
    a->colour.Forget();
    Reattach(from);
    Reattach(to);
    for (int32_t stage = 0; stage < 8; ++stage) {
        const Texture* t = textures_.Get(stageIds_[stage]);
        if ((stageIds_[stage] != from && stageIds_[stage] != to) || !t) continue;
        gl_.ActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(stage));
        gl_.BindTexture(GL_TEXTURE_2D, t->name);
        bound_[stage] = t->name;
    }
    RebindTarget();
}

// Points the framebuffers that draw into a texture at its storage again.
void GLGpu::Reattach(uint32_t texture) {
    const GLuint name = textures_.Get(texture)->name;
    for (const auto& [key, fbo] : framebuffers_)
        for (size_t i = 0; i < 4; ++i)
            if (key[i] == texture) {
                gl_.BindFramebuffer(GL_FRAMEBUFFER, fbo);
                gl_.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i), GL_TEXTURE_2D,
                                         name, 0);
            }
}

void GLGpu::Blit(const Texture& s, const Texture& d) {
    gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer_);
    gl_.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s.name, 0);
    gl_.ReadBuffer(GL_COLOR_ATTACHMENT0);
    gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, scratchFramebuffer_);
    const GLenum first = GL_COLOR_ATTACHMENT0;
    gl_.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, d.name, 0);
    gl_.DrawBuffers(1, &first);
    OpenScissorAndMasks();
    gl_.BlitFramebuffer(0, 0, s.desc.width, s.desc.height, 0, 0, d.desc.width, d.desc.height, GL_COLOR_BUFFER_BIT,
                        GL_NEAREST);
    gl_.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    gl_.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    ApplyScissorAndMasks();
    RebindTarget();
    ++counters_.copies;
}

// A copy into the back buffer is only noted: the present shows the source itself, and the back
// buffer gets the source's pixels only when something else looks at it or draws into it first,
// or when the source is about to change before the present. After the present the back buffer
// shows nothing again (as a swap chain's that discards), so a change of the source then only
// ends the note.
void GLGpu::FillBack() {
    Texture* s = textures_.Get(backSource_);
    Texture* d = textures_.Get(backBuffer_);
    backSource_ = 0;
    if (s && d) Blit(*s, *d);
}

void GLGpu::Look(uint32_t texture) {
    if (backSource_ && texture == backBuffer_) FillBack();
}

// Before a texture changes: whole (cleared, copied over, destroyed) or in part.
void GLGpu::Touch(uint32_t texture, bool whole) {
    if (!texture) return;
    if (backSource_ && texture == backSource_ && backPresented_) backSource_ = 0;
    else if (backSource_ && (texture == backBuffer_ || texture == backSource_)) FillBack();
    if (noted_.empty()) return;
    if (Texture* t = textures_.Get(texture); t && t->copyOf) {
        if (whole) {
            t->copyOf = 0;
            noted_.erase(std::find(noted_.begin(), noted_.end(), texture));
        } else {
            Materialise(texture);
        }
    }
    ReleaseCopiesOf(texture, whole);
}

void GLGpu::ApplyScissorAndMasks() {
    gl_.Enable(GL_SCISSOR_TEST);
    gl_.ColorMask((blend_.writeMask & 1) != 0, (blend_.writeMask & 2) != 0, (blend_.writeMask & 4) != 0,
                  (blend_.writeMask & 8) != 0);
    gl_.DepthMask(depth_.depthWrite ? GL_TRUE : GL_FALSE);
    gl_.StencilMask(depth_.stencilWriteMask);
}

void GLGpu::SetBlend(const HostGpuBlendDesc& d) {
    if (!context_) return;
    blend_ = d;
    if (d.enable) gl_.Enable(GL_BLEND);
    else gl_.Disable(GL_BLEND);
    gl_.BlendFuncSeparate(Pick(kBlendFactor, 16, d.srcColour), Pick(kBlendFactor, 16, d.dstColour),
                          Pick(kBlendFactor, 16, d.srcAlpha), Pick(kBlendFactor, 16, d.dstAlpha));
    gl_.BlendEquationSeparate(Pick(kBlendOp, 6, d.opColour), Pick(kBlendOp, 6, d.opAlpha));
    // The blend factor of the device the runner was designed for is always (0, 0, 0, 0).
    gl_.BlendColor(0.0f, 0.0f, 0.0f, 0.0f);
    gl_.ColorMask((d.writeMask & 1) != 0, (d.writeMask & 2) != 0, (d.writeMask & 4) != 0, (d.writeMask & 8) != 0);
}

void GLGpu::SetDepthStencil(const HostGpuDepthStencilDesc& d) {
    if (!context_) return;
    depth_ = d;
    // With the depth test off nothing reads or writes depth, whatever the write switch says, as on
    // the device the runner was designed for.
    if (d.depthEnable) gl_.Enable(GL_DEPTH_TEST);
    else gl_.Disable(GL_DEPTH_TEST);
    gl_.DepthFunc(Pick(kCompare, 9, d.depthFunc));
    gl_.DepthMask(d.depthWrite ? GL_TRUE : GL_FALSE);
    if (d.stencilEnable) gl_.Enable(GL_STENCIL_TEST);
    else gl_.Disable(GL_STENCIL_TEST);
    gl_.StencilFunc(Pick(kCompare, 9, d.stencilFunc), d.stencilRef, d.stencilReadMask);
    gl_.StencilOp(Pick(kStencilOp, 9, d.stencilFail), Pick(kStencilOp, 9, d.stencilDepthFail),
                  Pick(kStencilOp, 9, d.stencilPass));
    gl_.StencilMask(d.stencilWriteMask);
}

void GLGpu::SetRaster(const HostGpuRasterDesc& d) {
    if (!context_) return;
    raster_ = d;
    gl_.PolygonMode(GL_FRONT_AND_BACK, d.wireframe ? GL_LINE : GL_FILL);
    if (d.cull == 2 || d.cull == 3) {
        gl_.Enable(GL_CULL_FACE);
        gl_.CullFace(d.cull == 2 ? GL_FRONT : GL_BACK);
    } else {
        gl_.Disable(GL_CULL_FACE);
    }
}

uint32_t GLGpu::CreateBuffer(HostGpuBufferKind kind, int32_t bytes) {
    if (!context_ || bytes <= 0) return 0;
    Buffer b;
    b.target = kind == HostGpuBufferKind::Constant       ? GL_UNIFORM_BUFFER
               : kind == HostGpuBufferKind::DynamicIndex ? GL_ELEMENT_ARRAY_BUFFER
                                                         : GL_ARRAY_BUFFER;
    b.bytes = bytes;
    gl_.GenBuffers(1, &b.name);
    gl_.BindBuffer(b.target, b.name);
    gl_.BufferData(b.target, bytes, nullptr, kind == HostGpuBufferKind::Vertex ? GL_STATIC_DRAW : GL_DYNAMIC_DRAW);
    return buffers_.Add(b);
}

void GLGpu::DestroyBuffer(uint32_t buffer) {
    Buffer* b = buffers_.Get(buffer);
    if (!b || !context_) return;
    for (Layout& l : layouts_.items)
        if (l.boundBuffer == b->name) l.boundBuffer = 0;
    gl_.DeleteBuffers(1, &b->name);
    buffers_.Remove(buffer);
}

void GLGpu::WriteBuffer(uint32_t buffer, int32_t offset, const void* data, int32_t bytes, bool discard) {
    Buffer* b = buffers_.Get(buffer);
    if (!b || !data || bytes <= 0 || offset < 0 || offset > b->bytes - bytes) return;
    gl_.BindBuffer(b->target, b->name);
    // A discarded buffer gets new storage, so the device never waits for draws still reading the
    // old; appends go after everything drawn from it so far, so they need no wait either.
    if (discard) gl_.BufferData(b->target, b->bytes, nullptr, GL_STREAM_DRAW);
    void* p = gl_.MapBufferRange(b->target, offset, bytes,
                                 GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
    if (!p) {
        gl_.BufferSubData(b->target, offset, bytes, data);
        return;
    }
    std::memcpy(p, data, static_cast<size_t>(bytes));
    gl_.UnmapBuffer(b->target);
}

void GLGpu::SetConstantBuffer(int32_t stage, int32_t slot, uint32_t buffer) {
    Buffer* b = buffers_.Get(buffer);
    if (!context_ || slot < 0 || slot > 7) return;
    gl_.BindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(stage * 8 + slot), b ? b->name : 0);
}

GLuint GLGpu::CompileStage(GLenum stage, const char* source, std::string* error) {
    const GLuint s = gl_.CreateShader(stage);
    gl_.ShaderSource(s, 1, &source, nullptr);
    gl_.CompileShader(s);
    GLint ok = 0;
    gl_.GetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (ok) return s;
    GLint length = 0;
    gl_.GetShaderiv(s, GL_INFO_LOG_LENGTH, &length);
    std::string text(static_cast<size_t>(std::max(length, 1)), '\0');
    gl_.GetShaderInfoLog(s, length, nullptr, text.data());
    if (error) *error = text.c_str();
    gl_.DeleteShader(s);
    return 0;
}

uint32_t GLGpu::CreateProgram(const char* vertex, const char* pixel, const HostGpuProgramBindings& bindings,
                              std::string* error, int32_t* failedStage) {
    if (!context_) return 0;
    if (failedStage) *failedStage = 0;
    const GLuint vs = CompileStage(GL_VERTEX_SHADER, vertex, error);
    if (!vs) return 0;
    if (failedStage) *failedStage = 1;
    const GLuint fs = CompileStage(GL_FRAGMENT_SHADER, pixel, error);
    if (!fs) {
        gl_.DeleteShader(vs);
        return 0;
    }
    const GLuint p = gl_.CreateProgram();
    gl_.AttachShader(p, vs);
    gl_.AttachShader(p, fs);
    gl_.LinkProgram(p);
    gl_.DeleteShader(vs);
    gl_.DeleteShader(fs);
    GLint ok = 0;
    gl_.GetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        GLint length = 0;
        gl_.GetProgramiv(p, GL_INFO_LOG_LENGTH, &length);
        std::string text(static_cast<size_t>(std::max(length, 1)), '\0');
        gl_.GetProgramInfoLog(p, length, nullptr, text.data());
        if (error) *error = text.c_str();
        gl_.DeleteProgram(p);
        return 0;
    }
    for (const auto& [name, binding] : bindings.blocks) {
        const GLuint index = gl_.GetUniformBlockIndex(p, name.c_str());
        if (index != GL_INVALID_INDEX) gl_.UniformBlockBinding(p, index, static_cast<GLuint>(binding));
    }
    UseProgram(p);
    for (const auto& [name, stage] : bindings.samplers) {
        const GLint location = gl_.GetUniformLocation(p, name.c_str());
        if (location >= 0) gl_.Uniform1i(location, stage);
    }
    return p;
}

void GLGpu::DestroyProgram(uint32_t program) {
    if (!context_ || !program) return;
    if (program_ == program) UseProgram(0);
    gl_.DeleteProgram(program);
}

std::vector<HostGpuUniformInfo> GLGpu::ProgramUniforms(uint32_t program) {
    std::vector<HostGpuUniformInfo> out;
    if (!context_ || !program) return out;
    GLint count = 0;
    gl_.GetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; ++i) {
        char name[256];
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        gl_.GetActiveUniform(program, static_cast<GLuint>(i), sizeof name, &length, &size, &type, name);
        HostGpuUniformInfo u;
        u.name.assign(name, static_cast<size_t>(length));
        if (u.name.size() > 3 && u.name.compare(u.name.size() - 3, 3, "[0]") == 0) u.name.resize(u.name.size() - 3);
        u.location = gl_.GetUniformLocation(program, name);
        if (u.location < 0) continue;  // inside a uniform block
        u.glType = type;
        u.elements = size > 1 ? size : 0;
        u.rows = 1;
        switch (type) {
        case GL_FLOAT: case GL_INT: case GL_BOOL: u.columns = 1; break;
        case GL_FLOAT_VEC2: case GL_INT_VEC2: case GL_BOOL_VEC2: u.columns = 2; break;
        case GL_FLOAT_VEC3: case GL_INT_VEC3: case GL_BOOL_VEC3: u.columns = 3; break;
        case GL_FLOAT_VEC4: case GL_INT_VEC4: case GL_BOOL_VEC4: u.columns = 4; break;
        case GL_FLOAT_MAT2: u.columns = 2; u.rows = 2; break;
        case GL_FLOAT_MAT3: u.columns = 3; u.rows = 3; break;
        case GL_FLOAT_MAT4: u.columns = 4; u.rows = 4; break;
        case GL_SAMPLER_2D: u.columns = 1; u.sampler = true; break;
        default: u.columns = 1; break;
        }
        out.push_back(u);
    }
    return out;
}

int32_t GLGpu::ProgramInput(uint32_t program, const char* name) {
    if (!context_ || !program) return -1;
    return gl_.GetAttribLocation(program, name);
}

void GLGpu::SetUniform(uint32_t program, const HostGpuUniformInfo& u, const void* data, int32_t bytes) {
    if (!context_ || !program || u.location < 0 || bytes <= 0) return;
    UseProgram(program);
    const GLsizei n = std::max(1, u.elements);
    const auto* f = static_cast<const GLfloat*>(data);
    const auto* i = static_cast<const GLint*>(data);
    switch (u.glType) {
    case GL_FLOAT: gl_.Uniform1fv(u.location, n, f); break;
    case GL_FLOAT_VEC2: gl_.Uniform2fv(u.location, n, f); break;
    case GL_FLOAT_VEC3: gl_.Uniform3fv(u.location, n, f); break;
    case GL_FLOAT_VEC4: gl_.Uniform4fv(u.location, n, f); break;
    case GL_FLOAT_MAT2: gl_.UniformMatrix2fv(u.location, n, GL_FALSE, f); break;
    case GL_FLOAT_MAT3: gl_.UniformMatrix3fv(u.location, n, GL_FALSE, f); break;
    case GL_FLOAT_MAT4: gl_.UniformMatrix4fv(u.location, n, GL_FALSE, f); break;
    case GL_INT: case GL_BOOL: case GL_SAMPLER_2D: gl_.Uniform1iv(u.location, n, i); break;
    case GL_INT_VEC2: case GL_BOOL_VEC2: gl_.Uniform2iv(u.location, n, i); break;
    case GL_INT_VEC3: case GL_BOOL_VEC3: gl_.Uniform3iv(u.location, n, i); break;
    case GL_INT_VEC4: case GL_BOOL_VEC4: gl_.Uniform4iv(u.location, n, i); break;
    default: break;
    }
}

uint32_t GLGpu::CreateInputLayout(const HostGpuInputElement* elements, int32_t count) {
    if (!context_ || count <= 0) return 0;
    Layout l;
    l.elements.assign(elements, elements + count);
    gl_.GenVertexArrays(1, &l.vao);
    return layouts_.Add(l);
}

void GLGpu::DestroyInputLayout(uint32_t layout) {
    Layout* l = layouts_.Get(layout);
    if (!l || !context_) return;
    if (vao_ == l->vao) vao_ = 0;
    gl_.DeleteVertexArrays(1, &l->vao);
    layouts_.Remove(layout);
}

void GLGpu::Draw(const HostGpuDraw& d) {
    Layout* l = layouts_.Get(d.layout);
    Buffer* b = buffers_.Get(d.buffer);
    if (!context_ || !l || !b || d.count <= 0 || d.stride <= 0) return;
    PrepareDraw();
    ++counters_.draws;
    UseProgram(d.program);
    if (vao_ != l->vao) gl_.BindVertexArray(l->vao);
    vao_ = l->vao;
    // The attributes point at the start of the buffer; the draw's first vertex skips the offset.
    if (l->boundBuffer != b->name || l->boundStride != d.stride) {
        gl_.BindBuffer(GL_ARRAY_BUFFER, b->name);
        for (const HostGpuInputElement& e : l->elements) {
            const auto loc = static_cast<GLuint>(e.location);
            const void* at = reinterpret_cast<const void*>(static_cast<uintptr_t>(e.offset));
            gl_.EnableVertexAttribArray(loc);
            if (e.type == HostGpuAttribType::Float)
                gl_.VertexAttribPointer(loc, e.components, GL_FLOAT, GL_FALSE, d.stride, at);
            else if (e.type == HostGpuAttribType::UNorm8)
                gl_.VertexAttribPointer(loc, 4, GL_UNSIGNED_BYTE, GL_TRUE, d.stride, at);
            else
                gl_.VertexAttribIPointer(loc, 4, GL_UNSIGNED_BYTE, d.stride, at);
        }
        l->boundBuffer = b->name;
        l->boundStride = d.stride;
    }
    const GLenum topology = Pick(kTopology, 6, d.topology);
    if (!d.indexBuffer) {
        gl_.DrawArrays(topology, d.offset / d.stride, d.count);
        return;
    }
    Buffer* indices = buffers_.Get(d.indexBuffer);
    if (!indices || indices->target != GL_ELEMENT_ARRAY_BUFFER || d.indexOffset < 0 ||
        d.indexOffset > indices->bytes - d.count * 4)
        return;
    // The index buffer belongs to the bound vertex array, which other writes may have changed.
    gl_.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices->name);
    gl_.DrawElementsBaseVertex(topology, d.count, GL_UNSIGNED_INT,
                               reinterpret_cast<const void*>(static_cast<uintptr_t>(d.indexOffset)),
                               d.offset / d.stride);
}

void GLGpu::Present(int32_t interval) {
    if (!context_) return;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window_, &w, &h);
    if (Texture* shown = textures_.Get(backSource_ ? backSource_ : backBuffer_)) PresentFrom(*shown, w, h);
    backPresented_ = backSource_ != 0;
    ++counters_.presents;
    if (interval != swapInterval_) {
        SDL_GL_SetSwapInterval(interval);
        swapInterval_ = interval;
    }
    SDL_GL_SwapWindow(window_);
    if (target_[0] || target_[4]) gl_.BindFramebuffer(GL_FRAMEBUFFER, FramebufferFor(target_));
}

// The back buffer onto the window (w x h): a back buffer of one colour is a clear of the window.
void GLGpu::PresentFrom(Texture& back, int32_t w, int32_t h) {
    gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    OpenScissorAndMasks();
    if (back.colour.known) {
        gl_.ClearBufferfv(GL_COLOR, 0, back.colour.value);
        ++counters_.clears;
    } else {
        gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer_);
        gl_.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, back.name, 0);
        gl_.ReadBuffer(GL_COLOR_ATTACHMENT0);
        // Our rows run from the top, the window's from the bottom.
        gl_.BlitFramebuffer(0, 0, backWidth_, backHeight_, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        gl_.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        ++counters_.copies;
    }
    ApplyScissorAndMasks();
}

GLGpu g_glGpu;
HostGpu* g_installedGpu = nullptr;

}  // namespace

HostGpu& Host_Gpu_GL() { return g_glGpu; }
HostGpu& Host_Gpu() { return g_installedGpu ? *g_installedGpu : g_glGpu; }
void Host_Gpu_Install(HostGpu* gpu) { g_installedGpu = gpu; }
