/*
 * Draws the debug overlay over a finished frame and holds the one state object that says what is
 * shown. Game code changes that state through a reference; the end of a frame reads its flags
 * once, sets a view in window pixels and runs the drawing whose flag bits are set.
 */
#include "Files/Debug/Debug_Overlay.h"

#include "Files/Debug/Debug_Text.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/VertexBuilderM.h"

namespace {
DebugOverlayState g_DebugOverlay;
}  // namespace

DebugOverlayState& DebugOverlay_State() { return g_DebugOverlay; }

void DebugOverlay_EndFrame(const DebugOverlayView* views, int32_t viewCount) {
    const uint32_t flags = g_DebugOverlay.showFlags;
    bool any = (flags & DEBUG_OVERLAY_TEXTURE_WINDOW) != 0;
    for (int32_t i = 0; i < viewCount; ++i) any = any || (flags & views[i].flag) != 0;
    if (!any || !GR_D3D_IsInitialised()) return;
    // What the frame drew so far keeps its own view; the overlay is drawn over the whole window.
    GR_Batch_Flush();
    int32_t w = 0, h = 0;
    GR_D3D_GetDisplaySize(&w, &h);
    Graphics_SetViewport(0, 0, w, h);
    Graphics_SetView2D(0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h), 0.0f);
    if ((flags & DEBUG_OVERLAY_TEXTURE_WINDOW) != 0) TextureGroup_DrawDebugInfo(DebugText_Drawer());
    for (int32_t i = 0; i < viewCount; ++i)
        if ((flags & views[i].flag) != 0 && views[i].draw != nullptr) views[i].draw();
    // The overlay's batched quads go out here, while the window-pixel view is still set.
    GR_Batch_Flush();
}
