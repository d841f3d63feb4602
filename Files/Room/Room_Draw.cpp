#include "Files/Room/Room_Draw.h"

#include <algorithm>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_LayerDraw.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Game.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {

// Enables a port for every visible view (all off when the room does not use views) and sets the
// port-space scale from the union of the enabled ports.
void SyncPorts(CRoom* room) {
    GR_Window_DisableAllPorts();
    if (!room->viewsEnabled) {
        GR_Window_SetPortScale(1.0f, 1.0f);
        return;
    }
    float left = 0, top = 0, right = 0, bottom = 0;
    bool any = false;
    for (int32_t n = 0; n < ROOM_VIEW_COUNT; ++n) {
        const CView* v = room->views[n];
        if (!v || !v->visible) continue;
        GR_Window_SetPort(n, static_cast<float>(v->xport), static_cast<float>(v->yport), static_cast<float>(v->wport),
                          static_cast<float>(v->hport), v->xview, v->yview, v->wview, v->hview, v->angle, v->surfaceId,
                          v->cameraId);
        const float r = static_cast<float>(v->xport + v->wport), b = static_cast<float>(v->yport + v->hport);
        left = any ? std::min(left, static_cast<float>(v->xport)) : static_cast<float>(v->xport);
        top = any ? std::min(top, static_cast<float>(v->yport)) : static_cast<float>(v->yport);
        right = any ? std::max(right, r) : r;
        bottom = any ? std::max(bottom, b) : b;
        any = true;
    }
    int32_t w = 0, h = 0;
    Graphics_GetRenderSize(&w, &h);
    if (any && right > left && bottom > top)
        GR_Window_SetPortScale(static_cast<float>(w) / (right - left), static_cast<float>(h) / (bottom - top));
}

// The layers through one view: the view's rectangle is the region that culls tiles and tilemaps.
void DrawView(float x, float y, float w, float h) {
    Layers_SetRegion(x, y, x + w, y + h);
    Layers_DrawAll();
}

}  // namespace

namespace {

// The camera of a view, brought up to date for this frame; its area is mirrored into the view so
// that the view variables and the outside-view tests see where it looks.
CCamera* UpdateViewCamera(int32_t n, CView* v) {
    CCamera* c = g_CameraManager.GetCamera(v->cameraId);
    if (!c) return nullptr;
    ViewCurrent = n;
    c->Update();
    v->xview = c->viewX;
    v->yview = c->viewY;
    v->wview = c->viewWidth;
    v->hview = c->viewHeight;
    v->angle = c->angle;
    return c;
}

void DrawThroughCamera(CCamera* camera) {
    camera->Apply();
    g_CameraManager.SetActiveCamera(camera);
    camera->RunBeginScript();
    DrawView(camera->viewX, camera->viewY, camera->viewWidth, camera->viewHeight);
    camera->RunEndScript();
}

}  // namespace

void Room_DrawFrame() {
    CRoom* room = Run_Room;
    if (!room) return;
    if (room->viewsEnabled) {
        for (int32_t n = 0; n < ROOM_VIEW_COUNT; ++n)
            if (CView* v = room->views[n]; v && v->visible) UpdateViewCamera(n, v);
        ViewCurrent = 0;
    }
    SyncPorts(room);
    if (room->showColour) {
        const uint32_t c = room->colour & 0xFFFFFFu;
        Graphics_Clear(0xFF000000u | c);
    }
    int32_t w = 0, h = 0;
    Graphics_GetRenderSize(&w, &h);
    bool drewView = false;
    if (room->viewsEnabled) {
        for (int32_t n = 0; n < ROOM_VIEW_COUNT; ++n) {
            const CView* v = room->views[n];
            if (!v || !v->visible || v->surfaceId != -1) continue;
            ViewCurrent = n;
            Graphics_SetViewport(v->xport, v->yport, v->wport, v->hport);
            if (CCamera* c = g_CameraManager.GetCamera(v->cameraId)) {
                DrawThroughCamera(c);
            } else {
                Graphics_SetView2D(v->xview, v->yview, v->wview, v->hview, v->angle);
                DrawView(v->xview, v->yview, v->wview, v->hview);
            }
            drewView = true;
        }
        ViewCurrent = 0;
    }
    if (!drewView) {
        Graphics_SetViewport(0, 0, w, h);
        CameraStateCache_UseDefaultCamera(0.0f, 0.0f, static_cast<float>(room->width), static_cast<float>(room->height),
                                          0.0f);
        DrawView(0.0f, 0.0f, static_cast<float>(room->width), static_cast<float>(room->height));
    }
    g_CameraManager.SetActiveCamera(nullptr);
    Graphics_SetViewport(0, 0, w, h);
    if (Surface_StackDepth() != 0)
        ReportRuntimeError("Unbalanced surface stack. You MUST use surface_reset_target() for each set.");
}
