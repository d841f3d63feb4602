// A graphics device that draws nothing and remembers every call, so that the runner's drawing
// is tested without OpenGL where pixels are not the point.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Host/Gpu/Host_Gpu.h"

class FakeGpu final : public HostGpu {
public:
    struct DrawCall {
        HostGpuDraw draw;
        std::vector<uint8_t> vertices;  // the drawn bytes of the buffer
        uint32_t texture0 = 0;          // texture of stage 0 at the draw
        uint32_t target = 0;            // colour texture 0 at the draw (0: back buffer)
        HostGpuBlendDesc blend;
        HostGpuDepthStencilDesc depth;
        HostGpuRasterDesc raster;
    };
    struct TextureRec {
        HostGpuTextureDesc desc;
        std::vector<uint8_t> pixels;  // mip 0, uncompressed formats
    };

    bool Init(HostWindow& window) override;
    void Shutdown() override { ready = false; }
    bool IsReady() const override { return ready; }
    const HostGpuCaps& Caps() const override { return caps; }
    uint32_t CreateTexture(const HostGpuTextureDesc& desc) override;
    void DestroyTexture(uint32_t texture) override;
    void UploadTexture(uint32_t texture, int32_t mip, int32_t x, int32_t y, int32_t w, int32_t h, const void* data,
                       int32_t pitch) override;
    bool ReadTexture(uint32_t texture, int32_t x, int32_t y, int32_t w, int32_t h, void* out) override;
    void SetTexture(int32_t stage, uint32_t texture) override;
    void SetSampler(int32_t stage, const HostGpuSamplerDesc& desc) override;
    void SetRenderTargets(const uint32_t colour[4], uint32_t depth) override;
    void ResizeBackBuffer(int32_t width, int32_t height) override;
    void BackBufferSize(int32_t* width, int32_t* height) const override;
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
    bool TakeDeviceLost() override {
        const bool lost = loseDevice;
        loseDevice = false;
        return lost;
    }
    HostGpuCounters Counters() const override { return counters; }

    // Names of the calls in order ("Draw", "Clear", "SetBlend", ...).
    std::vector<std::string> calls;
    std::vector<DrawCall> draws;
    // Each copy: source, target (0 the back buffer).
    std::vector<std::pair<uint32_t, uint32_t>> copies;
    HostGpuCounters counters;
    int32_t presents = 0;
    bool loseDevice = false;  // the next TakeDeviceLost reports a lost device
    int32_t clears = 0;
    bool ready = false;
    HostGpuCaps caps;
    HostGpuBlendDesc blend;
    HostGpuDepthStencilDesc depth;
    HostGpuRasterDesc raster;
    HostGpuSamplerDesc samplers[8];
    uint32_t stageTextures[8] = {};
    uint32_t target[5] = {};
    int32_t viewport[4] = {};
    int32_t backWidth = 0, backHeight = 0;
    std::map<uint32_t, TextureRec> textures;
    std::map<uint32_t, std::vector<uint8_t>> buffers;
    std::map<uint32_t, std::vector<uint8_t>> uniformValues;  // by location, of the last SetUniform
    std::map<uint32_t, std::vector<HostGpuInputElement>> layouts;
    // Uniforms a program reports (tests fill these to stand for a compiled game shader).
    std::vector<HostGpuUniformInfo> programUniforms;
    // Source text that makes CreateProgram fail with this error text.
    std::string failingSource;
    std::string lastVertexSource, lastPixelSource;
    uint32_t nextId = 1;
};
