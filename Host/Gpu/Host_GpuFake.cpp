/*
 * Carries out the device interface on ordinary containers: calls that change something mostly log
 * their name, Set calls keep the latest state, and Draw stores a snapshot of that state with the
 * vertex bytes it would use. Textures, buffers, programs and layouts take their ids from one
 * counter that starts at 1, so 0 stays free to mean none. Stored pixels change only through
 * uploads and texture copies; Draw and Clear leave them alone.
 */
#include "Host/Gpu/Host_GpuFake.h"

#include <algorithm>
#include <cstring>

#include "Host/Window/Host_Window.h"

// Needs no graphics driver and always succeeds. The log shows "ResizeBackBuffer" straight after
// "Init", and records from earlier use are kept.
bool FakeGpu::Init(HostWindow& window) {
    calls.push_back("Init");
    ready = true;
    // A size a test chose (to meet the device's limit) stays.
    if (caps.maxTextureSize <= 0) caps.maxTextureSize = 16384;
    // Bit 2 is set, so 2 samples count as usable.
    caps.multisampleMask = 4;
    caps.clipControl = true;
    caps.renderer = "fake";
    int32_t w = 0, h = 0;
    window.GetClientSize(&w, &h);
    ResizeBackBuffer(w, h);
    return true;
}

uint32_t FakeGpu::CreateTexture(const HostGpuTextureDesc& desc) {
    calls.push_back("CreateTexture");
    TextureRec t;
    t.desc = desc;
    // Storage covers mip 0 and starts zeroed: 4 x 2 pixels of RGBA8 take 16 * 2 = 32 bytes. A
    // compressed texture keeps an empty vector, which UploadTexture and ReadTexture take as the
    // sign that there are no pixels to work on.
    if (!Host_Gpu_FormatIsCompressed(desc.format))
        t.pixels.assign(static_cast<size_t>(Host_Gpu_FormatRowBytes(desc.format, desc.width)) *
                            static_cast<size_t>(std::max(1, desc.height)),
                        0);
    const uint32_t id = nextId++;
    textures[id] = std::move(t);
    return id;
}

void FakeGpu::DestroyTexture(uint32_t texture) {
    calls.push_back("DestroyTexture");
    textures.erase(texture);
}

void FakeGpu::UploadTexture(uint32_t texture, int32_t mip, int32_t x, int32_t y, int32_t w, int32_t h,
                            const void* data, int32_t pitch) {
    calls.push_back("UploadTexture");
    auto it = textures.find(texture);
    // An upload that cannot be stored, such as one to a higher mip, is still in the log but
    // changes nothing.
    if (it == textures.end() || mip != 0 || it->second.pixels.empty() || !data) return;
    TextureRec& t = it->second;
    // A row one pixel wide gives the bytes per pixel.
    const int32_t unit = Host_Gpu_FormatRowBytes(t.desc.format, 1);
    const int32_t rowBytes = unit * w;
    if (pitch <= 0) pitch = rowBytes;
    for (int32_t row = 0; row < h; ++row) {
        // Rows are tested one by one, so an upload 4 high at y = -1 still stores its last three
        // rows if the texture has room. A rectangle too wide or starting left of the texture loses
        // every row, as nothing is trimmed sideways.
        if (y + row < 0 || y + row >= t.desc.height || x < 0 || x + w > t.desc.width) continue;
        std::memcpy(&t.pixels[static_cast<size_t>((y + row) * t.desc.width + x) * static_cast<size_t>(unit)],
                    static_cast<const uint8_t*>(data) + static_cast<size_t>(row) * static_cast<size_t>(pitch),
                    static_cast<size_t>(rowBytes));
    }
}

// Leaves no entry in the log. Unlike an upload, a rectangle that sticks out anywhere is refused
// whole, before out is touched. The caller provides w * h * unit bytes; in an RGBA8 texture 8
// wide, reading from (1, 2) starts at byte (2 * 8 + 1) * 4 = 68.
bool FakeGpu::ReadTexture(uint32_t texture, int32_t x, int32_t y, int32_t w, int32_t h, void* out) {
    auto it = textures.find(texture);
    if (it == textures.end() || it->second.pixels.empty()) return false;
    const TextureRec& t = it->second;
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > t.desc.width || y + h > t.desc.height) return false;
    const int32_t unit = Host_Gpu_FormatRowBytes(t.desc.format, 1);
    for (int32_t row = 0; row < h; ++row)
        std::memcpy(static_cast<uint8_t*>(out) + static_cast<size_t>(row * w * unit),
                    &t.pixels[static_cast<size_t>(((y + row) * t.desc.width + x) * unit)],
                    static_cast<size_t>(w * unit));
    return true;
}

void FakeGpu::SetTexture(int32_t stage, uint32_t texture) {
    calls.push_back("SetTexture");
    // A stage outside 0 to 7 is logged but not stored.
    if (stage >= 0 && stage < 8) stageTextures[stage] = texture;
}

void FakeGpu::SetSampler(int32_t stage, const HostGpuSamplerDesc& desc) {
    calls.push_back("SetSampler");
    if (stage >= 0 && stage < 8) samplers[stage] = desc;
}

void FakeGpu::SetRenderTargets(const uint32_t colour[4], uint32_t depthTexture) {
    calls.push_back("SetRenderTargets");
    // Always reads four colour entries, so unused ones must be present in the array. The depth
    // texture goes in the fifth slot.
    std::copy(colour, colour + 4, target);
    target[4] = depthTexture;
}

void FakeGpu::ResizeBackBuffer(int32_t width, int32_t height) {
    calls.push_back("ResizeBackBuffer");
    // A window reporting size 0 gets a back buffer of 1 x 1.
    backWidth = std::max(1, width);
    backHeight = std::max(1, height);
}

void FakeGpu::BackBufferSize(int32_t* width, int32_t* height) const {
    *width = backWidth;
    *height = backHeight;
}

void FakeGpu::SetViewport(int32_t x, int32_t y, int32_t w, int32_t h) {
    calls.push_back("SetViewport");
    viewport[0] = x;
    viewport[1] = y;
    viewport[2] = w;
    viewport[3] = h;
}

void FakeGpu::Clear(bool, const float*, bool, float, uint8_t) {
    calls.push_back("Clear");
    ++clears;
    ++counters.clears;
}

// A refused copy appears in calls but not in copies or the counter, so tests can tell an attempt
// from a copy carried out.
bool FakeGpu::CopyTexture(uint32_t source, uint32_t targetTexture) {
    calls.push_back("CopyTexture");
    auto from = textures.find(source);
    if (from == textures.end() || source == targetTexture) return false;
    const HostGpuTextureDesc& s = from->second.desc;
    // The back buffer has no stored pixels, so a copy to it only has to match in size and is then
    // just recorded.
    if (targetTexture == 0) {
        if (s.width != backWidth || s.height != backHeight) return false;
    } else {
        auto to = textures.find(targetTexture);
        if (to == textures.end()) return false;
        const HostGpuTextureDesc& t = to->second.desc;
        if (s.width != t.width || s.height != t.height || s.format != t.format || Host_Gpu_FormatIsCompressed(s.format))
            return false;
        to->second.pixels = from->second.pixels;
    }
    copies.emplace_back(source, targetTexture);
    ++counters.copies;
    return true;
}

void FakeGpu::SetBlend(const HostGpuBlendDesc& desc) {
    calls.push_back("SetBlend");
    blend = desc;
}

void FakeGpu::SetDepthStencil(const HostGpuDepthStencilDesc& desc) {
    calls.push_back("SetDepthStencil");
    depth = desc;
}

void FakeGpu::SetRaster(const HostGpuRasterDesc& desc) {
    calls.push_back("SetRaster");
    raster = desc;
}

uint32_t FakeGpu::CreateBuffer(HostGpuBufferKind, int32_t bytes) {
    calls.push_back("CreateBuffer");
    const uint32_t id = nextId++;
    // The kind is not kept; contents start zeroed, and a negative size makes an empty buffer.
    buffers[id].assign(static_cast<size_t>(std::max(0, bytes)), 0);
    return id;
}

void FakeGpu::DestroyBuffer(uint32_t buffer) {
    calls.push_back("DestroyBuffer");
    buffers.erase(buffer);
}

void FakeGpu::WriteBuffer(uint32_t buffer, int32_t offset, const void* data, int32_t bytes, bool) {
    calls.push_back("WriteBuffer");
    auto it = buffers.find(buffer);
    // A write that does not fit is dropped whole: 8 bytes at offset 12 of a 16-byte buffer would
    // end at 20, so nothing is stored.
    if (it == buffers.end() || offset < 0 || bytes <= 0 || static_cast<size_t>(offset + bytes) > it->second.size())
        return;
    std::memcpy(it->second.data() + offset, data, static_cast<size_t>(bytes));
}

void FakeGpu::SetConstantBuffer(int32_t, int32_t, uint32_t) { calls.push_back("SetConstantBuffer"); }

// Compiles nothing: it fails when either source contains failingSource and otherwise hands out an
// id. Both sources are kept even on failure, and error and failedStage are written only then.
uint32_t FakeGpu::CreateProgram(const char* vertex, const char* pixel, const HostGpuProgramBindings&,
                                std::string* error, int32_t* failedStage) {
    calls.push_back("CreateProgram");
    lastVertexSource = vertex;
    lastPixelSource = pixel;
    // The empty test is needed because strstr finds an empty string in any source, which would
    // fail every program.
    if (!failingSource.empty() &&
        (std::strstr(vertex, failingSource.c_str()) || std::strstr(pixel, failingSource.c_str()))) {
        if (error) *error = "fake compile error";
        // When both sources contain the text, the vertex stage is blamed.
        if (failedStage) *failedStage = std::strstr(vertex, failingSource.c_str()) ? 0 : 1;
        return 0;
    }
    return nextId++;
}

void FakeGpu::DestroyProgram(uint32_t) { calls.push_back("DestroyProgram"); }

// Every program reports the same list, whatever its id.
std::vector<HostGpuUniformInfo> FakeGpu::ProgramUniforms(uint32_t) { return programUniforms; }

int32_t FakeGpu::ProgramInput(uint32_t, const char*) { return -1; }

void FakeGpu::SetUniform(uint32_t, const HostGpuUniformInfo& uniform, const void* data, int32_t bytes) {
    calls.push_back("SetUniform");
    const auto* p = static_cast<const uint8_t*>(data);
    // Values are keyed by location alone, so two programs using the same location share an entry
    // and the later call replaces the earlier bytes.
    uniformValues[static_cast<uint32_t>(uniform.location)].assign(p, p + std::max(0, bytes));
}

uint32_t FakeGpu::CreateInputLayout(const HostGpuInputElement* elements, int32_t count) {
    calls.push_back("CreateInputLayout");
    const uint32_t id = nextId++;
    layouts[id].assign(elements, elements + count);
    return id;
}

void FakeGpu::DestroyInputLayout(uint32_t layout) { layouts.erase(layout); }

void FakeGpu::Draw(const HostGpuDraw& d) {
    calls.push_back("Draw");
    DrawCall call;
    call.draw = d;
    auto it = buffers.find(d.buffer);
    auto indices = buffers.find(d.indexBuffer);
    if (it != buffers.end() && d.offset >= 0 && d.stride > 0 && d.indexBuffer == 0) {
        // Only bytes inside the buffer are recorded: offset 32, 3 vertices of stride 16 and a
        // 64-byte buffer give min(64, 80) = 64, so two vertices are kept.
        const size_t end = std::min(it->second.size(), static_cast<size_t>(d.offset + d.count * d.stride));
        if (static_cast<size_t>(d.offset) < end)
            call.vertices.assign(it->second.begin() + d.offset, it->second.begin() + static_cast<std::ptrdiff_t>(end));
    } else if (it != buffers.end() && indices != buffers.end() && d.offset >= 0 && d.stride > 0 && d.indexOffset >= 0) {
        // An indexed draw is recorded as the vertices it draws, in the order drawn.
        const auto stride = static_cast<size_t>(d.stride);
        for (int32_t n = 0; n < d.count; ++n) {
            const size_t at = static_cast<size_t>(d.indexOffset) + static_cast<size_t>(n) * 4;
            // Indices running out, or one pointing past the vertex data, end the recording;
            // vertices gathered so far stay, and call.draw still holds the count asked for.
            if (at + 4 > indices->second.size()) break;
            uint32_t index = 0;
            std::memcpy(&index, indices->second.data() + at, 4);
            // With offset 32 and stride 16, index 2 reads from byte 64.
            const size_t from = static_cast<size_t>(d.offset) + index * stride;
            if (from + stride > it->second.size()) break;
            call.vertices.insert(call.vertices.end(), it->second.begin() + static_cast<std::ptrdiff_t>(from),
                                 it->second.begin() + static_cast<std::ptrdiff_t>(from + stride));
        }
    }
    // State is copied into the record, so later Set calls do not alter a draw already stored.
    call.texture0 = stageTextures[0];
    call.target = target[0];
    call.blend = blend;
    call.depth = depth;
    call.raster = raster;
    draws.push_back(std::move(call));
    ++counters.draws;
}

void FakeGpu::Present(int32_t) {
    calls.push_back("Present");
    ++presents;
    ++counters.presents;
}
