/*
 * Owns the graphics device's life on the main window, the frame texture the game draws into and
 * the display size, viewport and vsync settings around them. The device is made at once or on
 * first use, through a stored window opener. A frame binds the frame texture at its start, flushes
 * the batch at its end, and is then copied or drawn to the back buffer and presented. When
 * presenting reveals a lost device, everything on it is released and built again. Sizes and
 * viewports are kept here even without a device, so they can be applied once one exists.
 */
#include "Files/Graphics_API/Graphics_DisplayM.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Graphics_API/ShaderM.h"
#include "Files/Graphics_API/StateManagerM.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Run/World/Run_SharedRunnerBlock.h"
#include "Host/Gpu/Host_Gpu.h"
#include "Host/Window/Host_Window.h"

namespace {

bool s_device = false;
GRWindowOpener s_openWindow = nullptr;  // set while the device waits for its first use
uint32_t s_displayFlags = 0;
int32_t s_displayWidth = 0, s_displayHeight = 0;
int32_t s_maxTextureSize = 2048;
uint32_t s_msaaMask = 0;
int32_t s_antialias = 0;
bool s_vsync = false;
int32_t s_presentCount = 0;
bool s_frameBegun = false;
int32_t s_framesBegun = 0;
bool s_frameParity = false;
// Makes the first present, not the opening of the display, show the window.
bool s_windowNotShown = true;
GRTexture* s_frameTexture = nullptr;
int32_t s_clearCount = 0;
// The last viewport asked for, kept as x, y, width, height. It is sent again to a new device, and
// clears compare it with the target's size.
int32_t s_viewport[4] = {0, 0, 0, 0};
bool s_vblankNoticeGiven = false;
bool s_deviceLostReported = false;
// What lives on the device above it and goes with a lost device (each owner's release, once).
constexpr int32_t kMaxDeviceLossHandlers = 8;
GRDeviceLossHandler s_lossHandlers[kMaxDeviceLossHandlers] = {};
int32_t s_lossHandlerCount = 0;

Matrix44 Identity() {
    Matrix44 m{};
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
    return m;
}

// Matrices and descriptor shadows are set aside around the runner's own full-target draws.
struct SavedMatrices {
    Matrix44 world, view, projection;
};

// With all three matrices at identity, vertex positions are clip coordinates, so a quad from -1 to
// 1 fills the viewport. The caller has to pass the result to RestoreMatrices once its quad is
// flushed.
SavedMatrices IdentityMatrices() {
    SavedMatrices saved;
    GR_D3D_GetMatrix(kMatrix_World, saved.world);
    GR_D3D_GetMatrix(kMatrix_View, saved.view);
    GR_D3D_GetMatrix(kMatrix_Projection, saved.projection);
    const Matrix44 identity = Identity();
    GR_D3D_SetMatrix(kMatrix_World, identity);
    GR_D3D_SetMatrix(kMatrix_View, identity);
    GR_D3D_SetMatrix(kMatrix_Projection, identity);
    return saved;
}

void RestoreMatrices(const SavedMatrices& saved) {
    GR_D3D_SetMatrix(kMatrix_World, saved.world);
    GR_D3D_SetMatrix(kMatrix_View, saved.view);
    GR_D3D_SetMatrix(kMatrix_Projection, saved.projection);
}

// Position then colour, 16 bytes in all, which must match the vertex size given to
// GR_Batch_AllocVertices in ClearByDrawing.
struct ClipVertex16 {
    float x, y, z;
    uint32_t colour;
};
// Texture coordinates come first here, for a vertex of 24 bytes; FrameBlit fills it in this order.
struct ClipVertex24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

void CreateFrameTexture() {
    // The old texture is freed here, so a caller that may have it bound as a target must unbind it
    // first, as GR_D3D_ResizeFrame does.
    if (s_frameTexture) GR_Texture_Free(s_frameTexture);
    // A display size of 0 still gives a texture of one pixel, as a texture cannot have an empty
    // side.
    s_frameTexture = GR_Texture_Create(std::max(1, s_displayWidth), std::max(1, s_displayHeight), 1,
                                       kTexCreate_RenderTarget | kTexCreate_Depth | kTexCreate_Kept, 6);
    GR_Texture_Prepare(s_frameTexture, false, -1);
}

// Run after each device creation. Marking every state dirty at the end matters because a new
// device holds none of the states set on the last one.
void CreateDefaultResources() {
    GR_D3D_CreateDefaultTexture(s_maxTextureSize);
    CreateFrameTexture();
    VertexBuilder_CreateShaders();
    GRShader_RecreateAll();
    GR_D3D_MarkStateDirty(0xFFFFFFFFu);
}

// The frame blit's quad is a plain copy unless a game shader would draw it, or the back buffer is
// not the frame texture's size. Afterwards the state is what the quad leaves: blending on in
// the blend descriptor, every state to be applied again, the viewport the display's.
bool FrameCopy() {
    int32_t backW = 0, backH = 0;
    Host_Gpu().BackBufferSize(&backW, &backH);
    // The copy is tried last, once the cheaper checks have passed. A null target means the back
    // buffer, and a copy that fails sends FrameBlit on to draw the quad.
    if (Shader_HasCurrent() || !s_frameTexture || backW != s_frameTexture->width || backH != s_frameTexture->height ||
        !GR_D3D_CopyTexture(s_frameTexture, nullptr))
        return false;
    GR_D3D_Descriptors().blendEnable = true;
    GR_D3D_MarkStateDirty(0xFFFFFFFFu);
    GR_D3D_SetViewport(0, 0, s_displayWidth, s_displayHeight);
    return true;
}

void FrameBlit() {
    if (FrameCopy()) return;
    GR_D3D_PushRenderTargets();
    // With no target in any of the four slots, drawing goes to the back buffer; the pushed targets
    // come back at the end.
    for (int32_t slot = 3; slot >= 0; --slot) GR_D3D_SetRenderTarget(slot, nullptr);
    const SavedMatrices saved = IdentityMatrices();
    // Blending is turned off before the descriptors are saved, so restoring them leaves it off as
    // well. It is therefore turned on by hand afterwards, which matches the state FrameCopy
    // leaves.
    GR_D3D_Descriptors().blendEnable = false;
    GR_D3D_SaveDescriptors();
    GR_D3D_Descriptors().writeMask = 15;
    GR_D3D_Descriptors().alphaTest = false;
    GR_D3D_Descriptors().cullMode = 0;
    GR_D3D_Descriptors().depthEnable = false;
    GR_D3D_Descriptors().depthWrite = false;
    GR_D3D_MarkStateDirty(kDirty_Blend | kDirty_DepthStencil | kDirty_Raster | kDirty_PixelMaterial);
    int32_t backW = 0, backH = 0;
    Host_Gpu().BackBufferSize(&backW, &backH);
    GR_D3D_SetViewport(0, 0, backW, backH);
    auto* v = static_cast<ClipVertex24*>(GR_Batch_AllocVertices(kPrim_TriangleStrip, s_frameTexture, 24, 4));
    // Clip space runs upwards and texture rows run downwards, so the bottom corners at y -1 take v
    // 1 and the top corners take v 0.
    v[0] = {0.0f, 1.0f, 0xFFFFFFFFu, -1.0f, -1.0f, 0.0f};
    v[1] = {0.0f, 0.0f, 0xFFFFFFFFu, -1.0f, 1.0f, 0.0f};
    v[2] = {1.0f, 1.0f, 0xFFFFFFFFu, 1.0f, -1.0f, 0.0f};
    v[3] = {1.0f, 0.0f, 0xFFFFFFFFu, 1.0f, 1.0f, 0.0f};
    // The quad has to be drawn before the matrices and descriptors return, or it would be drawn
    // with the game's state.
    GR_Batch_Flush();
    RestoreMatrices(saved);
    GR_D3D_RestoreDescriptors();
    GR_D3D_Descriptors().blendEnable = true;
    GR_D3D_MarkStateDirty(0xFFFFFFFFu);
    GR_D3D_SetViewport(0, 0, s_displayWidth, s_displayHeight);
    GR_Batch_Flush();
    GR_D3D_PopRenderTargets();
}

// Size of what the current render targets cover.
void TargetSize(int32_t* w, int32_t* h) {
    // Slot 0 decides when it is bound; otherwise the first bound slot of 1 to 3 does, and with
    // none the display size stands.
    if (GRTexture* t = GR_D3D_GetRenderTarget(0)) {
        *w = t->width;
        *h = t->height;
        return;
    }
    for (int32_t slot = 1; slot < 4; ++slot) {
        if (GRTexture* t = GR_D3D_GetRenderTarget(slot)) {
            *w = t->width;
            *h = t->height;
            return;
        }
    }
    *w = s_displayWidth;
    *h = s_displayHeight;
}

// A clear confined to a smaller viewport: a quad drawn at the depth, without blending.
void ClearByDrawing(uint32_t colour, float depth, uint32_t flags) {
    const SavedMatrices saved = IdentityMatrices();
    GR_D3D_SaveDescriptors();
    GR_D3D_Descriptors().blendEnable = false;
    GR_D3D_Descriptors().alphaTest = false;
    GR_D3D_Descriptors().cullMode = 0;
    // Bit 1 of the flags clears colour and bit 2 clears depth. With flags 2 the quad writes depth
    // alone, because its colour mask is 0.
    GR_D3D_Descriptors().writeMask = (flags & 1) ? 15 : 0;
    // Direct3D writes no depth while the depth test is off, so the two switches are set together.
    GR_D3D_Descriptors().depthEnable = (flags & 2) != 0;
    GR_D3D_Descriptors().depthWrite = (flags & 2) != 0;
    GR_D3D_Descriptors().depthFunc = 8;
    GR_D3D_MarkStateDirty(kDirty_AllStates);
    const bool shader = Shader_HasCurrent();
    // The quad must not run through the game's shader, which comes back only after the flush has
    // drawn it.
    if (shader) Shader_SetAside(true);
    auto* v = static_cast<ClipVertex16*>(GR_Batch_AllocVertices(kPrim_TriangleStrip, nullptr, 16, 4));
    v[0] = {-1.0f, -1.0f, depth, colour};
    v[1] = {-1.0f, 1.0f, depth, colour};
    v[2] = {1.0f, -1.0f, depth, colour};
    v[3] = {1.0f, 1.0f, depth, colour};
    GR_Batch_Flush();
    if (shader) Shader_SetAside(false);
    RestoreMatrices(saved);
    GR_D3D_RestoreDescriptors();
    GR_D3D_MarkStateDirty(0xFFFFFFFFu);
}

}  // namespace

bool GR_D3D_IsInitialised() { return s_device; }
// True also while the device still waits for its first use, unlike GR_D3D_IsInitialised.
bool GR_D3D_HasDisplay() { return s_device || s_openWindow != nullptr; }
GRTexture* GR_D3D_FrameTexture() { return s_frameTexture; }
void GR_D3D_GetDisplaySize(int32_t* w, int32_t* h) {
    *w = s_displayWidth;
    *h = s_displayHeight;
}
int32_t GR_D3D_GetMaxTextureSize() { return s_maxTextureSize; }
uint32_t GR_D3D_GetDisplayFlags() { return s_displayFlags; }
uint32_t GR_D3D_MultisampleMask() { return s_msaaMask; }
void GR_D3D_SetVsync(bool on) { s_vsync = on; }
bool GR_D3D_GetVsync() { return s_vsync; }
void GR_D3D_SetAntialias(int32_t level) {
    // Only a level that is a single bit and present in the device's mask is taken; anything else
    // turns antialiasing off. With a mask of 14, level 4 is kept, while 6 (two bits) and 16 (not
    // in the mask) become 0.
    s_antialias = level != 0 && (s_msaaMask & static_cast<uint32_t>(level)) && (level & (level - 1)) == 0 ? level : 0;
}
int32_t GR_D3D_GetAntialias() { return s_antialias; }
int32_t GR_D3D_PresentCount() { return s_presentCount; }
int32_t GR_D3D_ClearCount() { return s_clearCount; }
bool GR_D3D_FrameBegun() { return s_frameBegun; }

namespace {

// The device on the main window at the display size.
bool OpenDevice() {
    HostWindow& window = Host_Window();
    // The window is checked first, so the device is never initialised here without one.
    s_device = window.Exists() && Host_Gpu().Init(window);
    if (!s_device) return false;
    const HostGpuCaps& caps = Host_Gpu().Caps();
    s_maxTextureSize = caps.maxTextureSize > 0 ? caps.maxTextureSize : 2048;
    s_msaaMask = caps.multisampleMask;
    // The limits and the back buffer come before the default resources, which are created from the
    // texture limit and the display size.
    Host_Gpu().ResizeBackBuffer(s_displayWidth, s_displayHeight);
    MainLogConsole.Output("DirectX11: Using hardware device\n");
    CreateDefaultResources();
    return true;
}

void SetDisplay(uint32_t displayFlags, int32_t width, int32_t height) {
    // Any opener still waiting is dropped, which is why GR_D3D_CreateDisplayOnFirstUse stores its
    // own only after this call.
    s_openWindow = nullptr;
    s_displayFlags = displayFlags;
    s_displayWidth = width;
    s_displayHeight = height;
    s_vsync = (displayFlags & kDisplay_Vsync) != 0;
    s_antialias = 0;
    s_windowNotShown = true;
}

}  // namespace

bool GR_D3D_CreateDisplay(uint32_t displayFlags, int32_t width, int32_t height) {
    SetDisplay(displayFlags, width, height);
    return OpenDevice();
}

void GR_D3D_CreateDisplayOnFirstUse(uint32_t displayFlags, int32_t width, int32_t height, GRWindowOpener openWindow) {
    SetDisplay(displayFlags, width, height);
    s_device = false;
    s_openWindow = openWindow;
}

// Returns whether there is a device, opening window and device if they were put off. Drawing code
// that can be the first to need the device calls this before it touches the device.
bool GR_D3D_NeedDevice() {
    if (s_device || !s_openWindow) return s_device;
    const GRWindowOpener openWindow = s_openWindow;
    // Cleared before the call, so a failed opening is not tried again and a nested call during the
    // opening returns false and does not start a second one.
    s_openWindow = nullptr;
    if (!openWindow() || !OpenDevice()) {
        MainLogConsole.Output("No graphics device; the game runs without drawing\n");
        return false;
    }
    // What the game set while the device waited goes to the device now.
    if (s_viewport[2] > 0 && s_viewport[3] > 0)
        Host_Gpu().SetViewport(s_viewport[0], s_viewport[1], s_viewport[2], s_viewport[3]);
    // States set while no device existed are only in the cache; this sends them all.
    GR_D3D_StateCache().ForceCommitAll();
    return true;
}

// Only records the size. The back buffer and frame texture keep the old one until
// GR_D3D_ResizeFrame runs.
void GR_D3D_SetDisplaySize(int32_t width, int32_t height) {
    s_displayWidth = width;
    s_displayHeight = height;
}

void GR_D3D_ResizeFrame() {
    if (!s_device) return;
    Host_Gpu().ResizeBackBuffer(s_displayWidth, s_displayHeight);
    // The frame texture is about to be freed, so it is taken out of slot 0 first and the new one
    // bound in its place. If another target was bound, it is left alone.
    const bool bound = GR_D3D_GetRenderTarget(0) == s_frameTexture;
    if (bound) GR_D3D_SetRenderTarget(0, nullptr);
    CreateFrameTexture();
    if (bound) GR_D3D_SetRenderTarget(0, s_frameTexture);
}

// A handler added twice is kept once, so it runs once per lost device. Handlers run in the order
// they were added, and the list takes up to eight.
void GR_D3D_AddDeviceLossHandler(GRDeviceLossHandler handler) {
    for (int32_t i = 0; i < s_lossHandlerCount; ++i)
        if (s_lossHandlers[i] == handler) return;
    if (handler && s_lossHandlerCount < kMaxDeviceLossHandlers) s_lossHandlers[s_lossHandlerCount++] = handler;
}

void GR_D3D_StartFrame() {
    // Calling this again within a frame does nothing, so the frame counters move once per frame.
    if (s_frameBegun || !s_device) return;
    ++s_framesBegun;
    GR_D3D_ResetTextureStages();
    s_frameParity = !s_frameParity;
    // Vertices still queued belong to the previous target and must be drawn before the frame
    // texture is bound.
    GR_Batch_Flush();
    GR_D3D_SetRenderTarget(0, s_frameTexture);
    s_frameBegun = true;
}

void GR_D3D_EndFrame() {
    if (!s_frameBegun) return;
    if (s_device) {
        GR_Batch_Flush();
        GR_D3D_AdvanceFrameNumber();
        GRBatchStats& stats = GR_Batch_Stats();
        // The peak is taken after the flush and before the frame's count is set back to 0.
        stats.peakVertices = std::max(stats.peakVertices, stats.frameVertices);
        GR_Batch_ResetType();
        stats.frameVertices = 0;
    }
    // Cleared even when the device went away during the frame; otherwise GR_D3D_StartFrame would
    // refuse to begin the next one.
    s_frameBegun = false;
}

bool GR_D3D_Present(bool displayResetPending) {
    if (!s_device) return true;
    if (s_windowNotShown) {
        Host_Window().Show();
        // Messages are pumped after showing the window, once or ten times by the display flags, so
        // that the desktop's replies to it are handled before the first image.
        const int32_t passes = (s_displayFlags & kDisplay_ShowOnce) ? 1 : 10;
        for (int32_t i = 0; i < passes; ++i) Run_PumpMessages();
        s_windowNotShown = false;
    }
    FrameBlit();
    // The frame has reached the back buffer but is not shown or counted, as the display is about
    // to be reset.
    if (displayResetPending) return true;
    if (Run_GetTimingMethod() == kTimingMethod_VBlank && !s_vblankNoticeGiven) {
        // No vertical-blank wait exists here: the frame is paced by sleeping instead.
        MainLogConsole.Output("Vsync timing not supported in this output configuration - reverting to sleep-based timing\n");
        s_vblankNoticeGiven = true;
    }
    // The block's suppression beats everything and gives 0. Otherwise the larger request wins:
    // swap interval 0 with vsync on gives 1, and swap interval 2 stays 2.
    const int32_t interval =
        SharedRunnerBlock_Get().vsyncSuppressed != 0 ? 0 : std::max(Run_GetSwapInterval(), s_vsync ? 1 : 0);
    Host_Gpu().Present(interval);
    ++s_presentCount;
    // A runner waiting to hand its game over to this one learns from this that it has drawn.
    SharedRunnerBlock_CountPresent();
    // Checked straight after presenting, between frames, so the rebuild does not pull resources
    // from under drawing in progress.
    if (Host_Gpu().TakeDeviceLost()) GR_D3D_RecreateDevice();
    return true;
}

// Targets are unbound before the textures behind them go. The frame texture object itself remains
// here; CreateFrameTexture frees it when the resources are made again.
void GR_D3D_ReleaseResources() {
    GR_D3D_ResetRenderTargets();
    if (s_frameTexture) GR_Texture_ReleaseD3D(s_frameTexture);
    VertexBuilder_ReleaseAll();
    GRShader_ReleaseAll();
    for (GRTexture* t = GR_Texture_ListHead(); t; t = t->next) GR_Texture_Flush(t);
    GR_D3D_ReleaseStateObjects();
}

void GR_D3D_RecreateDevice() {
    // The handlers run first, while the old device still exists, so that owners can let go of what
    // they hold on it.
    for (int32_t i = 0; i < s_lossHandlerCount; ++i) s_lossHandlers[i]();
    GR_D3D_ReleaseResources();
    GR_D3D_FreeDefaultTexture();
    HostGpu& gpu = Host_Gpu();
    gpu.Shutdown();
    s_deviceLostReported = false;
    s_device = gpu.Init(Host_Window());
    // Without a new device s_device is false, and starting a frame, clearing and presenting all
    // return early from then on.
    if (!s_device) return;
    gpu.ResizeBackBuffer(s_displayWidth, s_displayHeight);
    CreateDefaultResources();
    // The game does not know the device was replaced, so the viewport and the cached states are
    // sent again on its behalf.
    GR_D3D_SetViewport(s_viewport[0], s_viewport[1], s_viewport[2], s_viewport[3]);
    GR_D3D_StateCache().ForceCommitAll();
}

void GR_D3D_CheckResult(uint32_t code, const char* call, const char* path, int32_t line, bool deviceLost) {
    // After a lost device has been reported, further failures are its consequences and stay silent
    // until GR_D3D_RecreateDevice clears the flag.
    if (s_deviceLostReported) return;
    // The name is cut at the last slash, which is kept: Files/A/B.cpp is shown as /B.cpp. A path
    // without a slash is shown whole, and a null one as empty.
    const char* slash = path ? std::strrchr(path, '/') : nullptr;
    const char* file = slash ? slash : (path ? path : "");
    char message[1024];
    std::snprintf(message, sizeof message, "Win32 function failed: HRESULT: 0x%x\n\nCall: %s at line %d in file %s", code,
                  call ? call : "", line, file);
    if (deviceLost) {
        s_deviceLostReported = true;
        MainLogConsole.Output("%s\nDevice lost - reason: 0x%x\n", message, code);
        return;
    }
    ShowMessageBox(message);
}

// Uses the device's own clear when the viewport covers the whole target, and a drawn quad when it
// covers less, since the device's clear would wipe the pixels outside it. The unnamed parameter
// has no effect.
void GR_D3D_Clear(uint32_t colour, float depth, int32_t, uint32_t flags) {
    if (!s_device || flags == 0) return;
    int32_t tw = 0, th = 0;
    TargetSize(&tw, &th);
    if (s_viewport[0] == 0 && s_viewport[1] == 0 && s_viewport[2] == tw && s_viewport[3] == th) {
        // Red is the lowest byte and alpha the highest, so 0xFF0000FF becomes {1, 0, 0, 1}, an
        // opaque red.
        const float rgba[4] = {static_cast<float>(colour & 0xFF) / 255.0f,
                               static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
                               static_cast<float>((colour >> 16) & 0xFF) / 255.0f,
                               static_cast<float>(colour >> 24) / 255.0f};
        // The full-target clear sets depth 1 and stencil 0 whatever depth is asked for.
        Host_Gpu().Clear((flags & 1) != 0, rgba, (flags & 2) != 0, 1.0f, 0);
    } else if (s_viewport[2] > 0 && s_viewport[3] > 0) {
        // Drawn in the colour's own channel order, so that both kinds of clear give one colour.
        // (A viewport of no pixels, as before the first is set, clears none: nothing is drawn.)
        ClearByDrawing(colour, depth, flags);
    }
    ++s_clearCount;
}

void GR_D3D_ClearAll(uint32_t colour) { GR_D3D_Clear(colour, 1.0f, 0, 7); }

// Copies on the device. A null target stands for the back buffer; a null source, or the same
// texture on both sides, is refused.
bool GR_D3D_CopyTexture(GRTexture* source, GRTexture* target) {
    if (!s_device || !source || source == target) return false;
    // Draws still queued for the source have to land before its pixels are copied.
    GR_Batch_Flush();
    if (!source->gpu || (target && !target->gpu)) return false;
    return Host_Gpu().CopyTexture(source->gpu, target ? target->gpu : 0);
}

// The values are kept even without a device; GR_D3D_NeedDevice sends them on when it opens one.
void GR_D3D_SetViewport(int32_t x, int32_t y, int32_t w, int32_t h) {
    s_viewport[0] = x;
    s_viewport[1] = y;
    s_viewport[2] = w;
    s_viewport[3] = h;
    if (s_device) Host_Gpu().SetViewport(x, y, w, h);
}

void GR_D3D_GetViewport(int32_t out[4]) { std::memcpy(out, s_viewport, sizeof s_viewport); }

// Reading a pixel counts as a first use and can open the window and device. When the result is
// false, the value is left untouched.
bool GR_D3D_GetFramePixel(int32_t x, int32_t y, uint32_t* value) {
    if (!GR_D3D_NeedDevice() || !s_frameTexture) return false;
    // Queued draws are part of the frame, so they must be finished before it is read.
    GR_Batch_Flush();
    const std::vector<uint8_t> p = GR_Texture_ReadPixels(s_frameTexture, x, y, 1, 1);
    if (p.size() < 4) return false;
    *value = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
             static_cast<uint32_t>(p[3]) << 24;
    return true;
}

void GR_D3D_Shutdown() {
    // With the opener gone, a later GR_D3D_NeedDevice cannot open the window again.
    s_openWindow = nullptr;
    if (s_frameTexture) {
        // The frame texture may still be bound as a target, so targets are reset before it is
        // freed.
        GR_D3D_ResetRenderTargets();
        GR_Texture_Free(s_frameTexture);
        s_frameTexture = nullptr;
    }
    GR_D3D_FreeDefaultTexture();
    VertexBuilder_ReleaseAll();
    GRShader_ReleaseAll();
    GR_D3D_ReleaseStateObjects();
    // Gives up only the device side of each texture. The loop reads next after the release, so the
    // textures have to stay in the list while it runs. All this comes before the device itself is
    // shut down.
    for (GRTexture* t = GR_Texture_ListHead(); t; t = t->next) GR_Texture_ReleaseD3D(t);
    GR_D3D_ResetRenderTargets();
    GR_Batch_ResetType();
    Host_Gpu().Shutdown();
    s_device = false;
    s_frameBegun = false;
}

// ---- Display reset and window sizing ---------------------------------------------------------

uint64_t GR_Window_GetMonitorSize() {
    HostWindow& window = Host_Window();
    HostRect r;
    int32_t display = window.WindowDisplay();
    // A window on no known display uses display 0, and if its bounds cannot be read the display
    // size stands in.
    if (display < 0) display = 0;
    if (!window.DisplayBounds(display, &r)) r = HostRect{0, 0, s_displayWidth, s_displayHeight};
    // Going through 32 bits unsigned first keeps a negative width from spreading its sign into the
    // height's half.
    return static_cast<uint64_t>(static_cast<uint32_t>(r.right - r.left)) |
           static_cast<uint64_t>(static_cast<uint32_t>(r.bottom - r.top)) << 32;
}

float Display_GetDpiX() {
    // 96 dots per inch is the Windows value for a scale of 100 percent, and it stands if the host
    // writes nothing.
    float x = 96.0f, y = 96.0f;
    Host_Window().GetDpi(&x, &y);
    return x;
}

float Display_GetDpiY() {
    float x = 96.0f, y = 96.0f;
    // The host reports both axes in one call, so the horizontal value is fetched and dropped.
    Host_Window().GetDpi(&x, &y);
    return y;
}
