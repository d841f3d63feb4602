#include "Files/Debug/Debug_Overlay.h"

#include "Files/Debug/Debug_Text.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/VertexBuilderM.h"

DebugOverlayState g_DebugOverlay;

void DebugOverlay_EndFrame() {
    if ((g_DebugOverlay.showFlags & DEBUG_OVERLAY_TEXTURE_WINDOW) == 0 || !GR_D3D_IsInitialised()) return;
    // What the frame drew so far keeps its own view; the lists are drawn over the whole window.
    GR_Batch_Flush();
    int32_t w = 0, h = 0;
    GR_D3D_GetDisplaySize(&w, &h);
    Graphics_SetViewport(0, 0, w, h);
    Graphics_SetView2D(0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h), 0.0f);
    TextureGroup_DrawDebugInfo(DebugText_Drawer());
    GR_Batch_Flush();
}
