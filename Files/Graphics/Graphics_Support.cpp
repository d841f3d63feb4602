// The graphics layer over the device: its start and shutdown, the profiled frame wrappers, the
// remembered viewport, and the display reset with the window and render sizes.
#include "Files/Graphics/Graphics_Support.h"

#include <algorithm>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Host/Window/Host_Window.h"

namespace {

// -1 means not created, which lets GR_D3D_Init make it once and Graphics_Shutdown clear it for a
// later start.
int32_t s_whitePixel = -1;
// The last viewport passed to Graphics_SetViewport while the device was running, as x, y, width
// and height.
int32_t s_rememberedViewport[4] = {0, 0, 0, 0};
int32_t s_renderWidth = 0, s_renderHeight = 0;

}  // namespace

// Brings the layer up in a fixed order: size and window mode, device, texture table, draw state,
// render states, viewport, white texture. Steps that need the device are skipped if it could not
// be created, but the result is true either way.
bool GR_D3D_Init(uint32_t displayFlags) {
    HostWindow& window = Host_Window();
    int32_t w = 0, h = 0;
    window.GetClientSize(&w, &h);
    // A configured size wins over the client size of the window, for width and height separately.
    int32_t width = g_Window.width > 0 ? g_Window.width : w;
    int32_t height = g_Window.height > 0 ? g_Window.height : h;
    GR_D3D_SetDisplaySize(width, height);
    if (g_Window.fullscreenRequested && window.Exists()) {
        // Starting in full screen: the windowed size was remembered when the window was made.
        const bool ok = window.SetFullscreen(g_Window.borderlessFullscreen ? HostFullscreen::Desktop
                                                                           : HostFullscreen::Exclusive);
        // Stands for exclusive full screen only; borderless mode leaves it false even when it
        // works.
        g_Window.fullscreenInEffect = ok && !g_Window.borderlessFullscreen;
        const uint64_t monitor = GR_Window_GetMonitorSize();
        // The monitor size comes packed, width in the low 32 bits and height in the high ones. The
        // local copies change too, so that the display is created at this size.
        g_Window.width = width = static_cast<int32_t>(monitor & 0xFFFFFFFFu);
        g_Window.height = height = static_cast<int32_t>(monitor >> 32);
    }
    const bool device = GR_D3D_CreateDisplay(displayFlags, width, height);
    // Surfaces live on the device: a lost device takes them along.
    GR_D3D_AddDeviceLossHandler(Surface_FreeAll);
    if (device) {
        GR_Batch_Flush();
        Matrix44 identity;
        Matrix_SetIdentity(identity);
        GR_D3D_SetMatrix(kMatrix_World, identity);
    }
    // Has to come before the white texture is created below, since that texture goes into this
    // table.
    Texture_ResetTable();
    Graphics_ResetDrawState();
    // Registers the state cache and fills in the start values, which ResetToDefaults then sends to
    // the device.
    RenderStateManager::Init();
    if (device) {
        GR_Batch_SetTextureStage(0);
        RenderStateManager::ResetToDefaults((displayFlags & kDisplay_Interpolate) != 0);
    }
    GR_D3D_Clear(0, 1.0f, 0, 7);
    if (device) {
        GR_Batch_Flush();
        Graphics_SetViewport(0, 0, width, height);
    }
    s_renderWidth = width;
    s_renderHeight = height;
    Graphics_SetView2D(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f);
    if (s_whitePixel == -1) {
        const uint32_t white = 0xFFFFFFFFu;
        s_whitePixel = Texture_CreateFromPixels(1, 1, &white, 4, 6);
    }
    return true;
}

int32_t GR_D3D_WhitePixelTexture() { return s_whitePixel; }

void Graphics_Shutdown() {
    // The white texture is freed while the device still exists.
    if (s_whitePixel >= 0) Texture_Free(s_whitePixel);
    s_whitePixel = -1;
    GR_D3D_Shutdown();
}

// Returns false without starting a frame if there is no device; Graphics_EndFrame does the same.
bool Graphics_StartFrame() {
    if (!GR_D3D_IsInitialised()) return false;
    GR_D3D_StartFrame();
    return true;
}

bool Graphics_EndFrame(bool present) {
    if (!GR_D3D_IsInitialised()) return false;
    GR_D3D_EndFrame();
    if (present) GR_D3D_Present(g_Window.pendingChange == 1);
    return true;
}

// Presents by way of a frame in which nothing new is drawn.
void Graphics_PresentFrame() {
    GR_D3D_StartFrame();
    GR_D3D_EndFrame();
    GR_D3D_Present(g_Window.pendingChange == 1);
}

void Graphics_SetViewport(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!GR_D3D_IsInitialised()) return;
    // Vertices already queued belong to the old viewport, so they are flushed before it changes.
    GR_Batch_Flush();
    s_rememberedViewport[0] = x;
    s_rememberedViewport[1] = y;
    s_rememberedViewport[2] = w;
    s_rememberedViewport[3] = h;
    GR_D3D_SetViewport(x, y, w, h);
}

void Graphics_GetViewport(int32_t out[4]) { std::memcpy(out, s_rememberedViewport, sizeof s_rememberedViewport); }

// ---- Display reset and window sizing ---------------------------------------------------------

void Graphics_ApplyWindowSize() {
    // Applies to windowed mode only. The pending size is not cleared here, so GR_D3D_ResizeDisplay
    // can still act on it.
    if (g_Window.fullscreenRequested || g_Window.fullscreenInEffect) return;
    if (g_Window.pendingWidth <= 0 || g_Window.pendingHeight <= 0) return;
    Host_Window().SetClientSize(g_Window.pendingWidth, g_Window.pendingHeight);
    Graphics_SetRenderSize(g_Window.pendingWidth, g_Window.pendingHeight);
}

bool Graphics_ResetDisplayBuffers() {
    // Surfaces are freed before the display they live on is resized.
    Surface_FreeAll();
    GR_D3D_ResizeDisplay();
    GR_D3D_Clear(0, 1.0f, 0, 7);
    // All states are sent again, whether or not they count as applied.
    RenderStateManager::ForceCommitAll();
    return true;
}

// Brings the window, display and frame to the requested mode and size. It leaves full screen,
// resizes the window, enters full screen, or keeps a full screen already in effect.
void GR_D3D_ResizeDisplay() {
    GRWindowState& w = g_Window;
    HostWindow& window = Host_Window();
    int32_t displayWidth = 0, displayHeight = 0;
    GR_D3D_GetDisplaySize(&displayWidth, &displayHeight);
    bool styleChange = w.fullscreenInEffect;
    // On the way out of full screen the remembered windowed size becomes the pending one, unless a
    // new size was asked for meanwhile. It is then set to -1 so that it is used once.
    if (!w.fullscreenRequested && w.rememberedWidth > 0) {
        if (w.pendingWidth <= 0) {
            w.pendingWidth = w.rememberedWidth;
            w.pendingHeight = w.rememberedHeight;
        }
        w.rememberedWidth = w.rememberedHeight = -1;
        styleChange = true;
    }
    // Exclusive full screen is wanted and already in effect, so neither the window nor the size is
    // touched. Borderless mode does not count here, because fullscreenInEffect stays false for it.
    const bool stay = w.fullscreenRequested && styleChange;
    const bool pending = w.pendingWidth > 0 && w.pendingHeight > 0;
    const bool unchanged =
        stay || !pending || (w.pendingWidth == displayWidth && w.pendingHeight == displayHeight);
    // windowChanged keeps the resize messages below quiet; it is cleared again near the end.
    if (unchanged) w.windowChanged = true;
    const uint64_t monitor = GR_Window_GetMonitorSize();
    const auto monitorW = static_cast<int32_t>(monitor & 0xFFFFFFFFu), monitorH = static_cast<int32_t>(monitor >> 32);
    if (!w.fullscreenRequested) {
        if (styleChange) window.SetFullscreen(HostFullscreen::Off);
        w.fullscreenInEffect = false;
        const int32_t cw = pending ? w.pendingWidth : w.windowedWidth;
        const int32_t ch = pending ? w.pendingHeight : w.windowedHeight;
        if (pending) {
            w.windowedWidth = cw;
            w.windowedHeight = ch;
        }
        if (!unchanged && cw > 0 && ch > 0) {
            w.width = displayWidth = cw;
            w.height = displayHeight = ch;
            GR_D3D_SetDisplaySize(displayWidth, displayHeight);
        }
        if (!w.windowChanged) MainLogConsole.Output("Resizing window...\n");
        window.SetClientSize(w.width, w.height);
    } else if (!stay) {
        // The pending size is kept as the windowed size for later, while the monitor size is used
        // now.
        if (pending) {
            w.windowedWidth = w.pendingWidth;
            w.windowedHeight = w.pendingHeight;
        }
        w.width = displayWidth = monitorW;
        w.height = displayHeight = monitorH;
        GR_D3D_SetDisplaySize(displayWidth, displayHeight);
        if (w.borderlessFullscreen) w.windowChanged = false;
        if (!w.windowChanged) MainLogConsole.Output("Resizing fullscreen window...\n");
        const bool ok = window.SetFullscreen(w.borderlessFullscreen ? HostFullscreen::Desktop : HostFullscreen::Exclusive);
        w.fullscreenInEffect = ok && !w.borderlessFullscreen;
    }
    // The back buffer and the frame texture take the new size before the window is kept on screen.
    GR_D3D_ResizeFrame();
    if (!w.fullscreenRequested) GR_Window_KeepOnScreen();
    w.windowChanged = false;
    // Must follow the updates of w.width and w.height: Graphics_SetRenderSize limits its arguments
    // to them, and with the old values a growing display would be cut to its former size.
    Graphics_SetRenderSize(displayWidth, displayHeight);
    GR_D3D_Clear(0, 1.0f, 0, 7);
    // When full screen is kept, the pending size has not been used yet and stays for a later call.
    if (!stay) w.pendingWidth = w.pendingHeight = -1;
}

void Graphics_SetRenderSize(int32_t width, int32_t height) {
    // The render size cannot exceed the window: 1920 in a window 1280 wide gives 1280. A width of
    // 0 or less sets no limit.
    if (g_Window.width > 0) width = std::min(width, g_Window.width);
    if (g_Window.height > 0) height = std::min(height, g_Window.height);
    // With the size unchanged, a viewport or view set by someone else is left in place.
    if (width == s_renderWidth && height == s_renderHeight) return;
    s_renderWidth = width;
    s_renderHeight = height;
    if (GR_D3D_IsInitialised()) Graphics_SetViewport(0, 0, width, height);
    Graphics_SetView2D(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f);
}

void Graphics_GetRenderSize(int32_t* w, int32_t* h) {
    *w = s_renderWidth;
    *h = s_renderHeight;
}
