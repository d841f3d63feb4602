/*
 * Draws one frame of the current room, from the pre-draw events to the GUI and the cursor.
 * DrawRoom leads: it readies the application surface, lets the views draw into it or straight into
 * the window, then moves to window space for Post Draw, puts the surface on the window and runs
 * the GUI passes. Game code runs inside most of these steps and may ask for another room, so the
 * room pointer and RoomChangeCode are tested again between them. The steps share the port scale,
 * ViewCurrent and the surface stack, which has to be empty again once the views and Post Draw are
 * done.
 */
#include "Files/Room/Room_Draw.h"
#include "Files/Debug/Profiler/Profiler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "Files/Base/Console.h"
#include "Files/Base/RealToInt.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Main.h"
#include "Files/IO/IO_VirtualKeys.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/StateManagerM.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/IO/IO_Main.h"
#include "Files/Room/Room_LayerDraw.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Room/Room_ActiveLists.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Base/Support_Time.h"

namespace {

// A negative width or height means the GUI has no size of its own and follows the application
// surface, or the window when there is none.
GUISettings g_GUI;
// True while the GUI passes run.
bool GUI_PassRunning = false;
// Time the frame spent in clears and in releasing the application surface, in microseconds.
int64_t Room_TimeWaiting = 0;

// Factors from view port units to target pixels: Views_Update works them out, DrawOneView applies
// them, and the window passes run with 1.
float s_portScaleX = 1.0f, s_portScaleY = 1.0f;
// Passed to the cursor sprite's draw call, so the cursor advances once per finished frame. The
// early returns of DrawRoom leave it as it was.
int64_t s_framesDrawn = 0;
bool s_creationFailureLogged = false;

// Both sizes are replaced when either one is not positive, so callers can divide by them.
void WindowSize(int32_t* w, int32_t* h) {
    GR_D3D_GetDisplaySize(w, h);
    if (*w <= 0 || *h <= 0) *w = 640, *h = 480;
}

// The window code keeps its own copy of the scale; changing both here keeps them equal.
void SetPortScale(float sx, float sy) {
    s_portScaleX = sx, s_portScaleY = sy;
    GR_Window_SetPortScale(sx, sy);
}

// Times a clear or a target release for the debug overlay.
class WaitTimer {
public:
    WaitTimer() : m_start(Timing_Time()) {}
    // Added on destruction, so the time counts however the scope is left.
    ~WaitTimer() { Room_TimeWaiting += Timing_Time() - m_start; }

private:
    int64_t m_start;
};

// An error in game code run by the frame unwinds through it: the targets the frame pushed are
// popped, so that the next frame (or the next game) starts with the stack it expects.
class SurfaceStackGuard {
public:
    // The count of exceptions in flight is taken at the start, so a guard made while another
    // exception is already unwinding does not mistake that one for its own.
    SurfaceStackGuard() : m_depth(Surface_StackDepth()), m_exceptions(std::uncaught_exceptions()) {}
    ~SurfaceStackGuard() {
        // On a normal exit the stack is left alone; DrawRoom does its own test for unbalanced
        // targets.
        if (std::uncaught_exceptions() <= m_exceptions) return;
        // Pops down to the starting depth only, leaving targets pushed before the frame. A pop
        // that fails ends the loop, which would otherwise not finish.
        while (Surface_StackDepth() > m_depth)
            if (!Surface_ResetTarget()) break;
    }

private:
    int32_t m_depth;
    int m_exceptions;
};

// The window colour with a transparent alpha byte, depth 1, colour, depth and stencil.
void ClearToWindowColour() {
    WaitTimer timer;
    // Geometry still queued belongs before the clear; sent later, it would show up on top of the
    // cleared target.
    GR_Batch_Flush();
    GR_D3D_Clear(GR_Window_GetColour() & 0xFFFFFFu, 1.0f, 0, 7);
}

void FreeApplicationSurface() {
    if (!Surface_Exists(ApplicationSurfaceId)) return;
    // Queued geometry may still use the surface's texture, so it is sent before the texture goes.
    GR_Batch_Flush();
    Surface_FreeTexture(ApplicationSurfaceId);
    Surface_RemoveFromTable(ApplicationSurfaceId);
    ApplicationSurfaceId = APPLICATION_SURFACE_NONE;
}

// A surface that cannot be made leaves the room drawn straight into the window; the reason is
// logged once rather than every frame.
bool CreateApplicationSurface() {
    AppSurfaceSize& size = AppSurface_Size();
    // A size not yet chosen becomes the window's size.
    if (size.width <= 0 || size.height <= 0) WindowSize(&size.width, &size.height);
    const int32_t w = size.width, h = size.height;
    if (Surface_CreateApplicationSurface(w, h) >= 0) return true;
    ApplicationSurfaceId = APPLICATION_SURFACE_NONE;
    // The port scale is computed from this size, so it has to describe the window now that the
    // room is drawn there.
    WindowSize(&size.width, &size.height);
    if (!s_creationFailureLogged)
        MainLogConsole.Output("The application surface (%d x %d) could not be created: drawing to the window\n", w, h);
    s_creationFailureLogged = true;
    return false;
}

// Keeps the application surface as the game's settings ask; whether this frame draws into it.
bool AppSurfaceUpkeep() {
    // Runs before anything is drawn in the frame, because it may free, make or resize the surface.
    // Requests from AppSurface_SetEnabled and AppSurface_RequestResize only take effect here.
    AppSurfaceSize& size = AppSurface_Size();
    AppSurfaceSettings& a = AppSurface_Settings();
    if (!a.enabled) {
        WindowSize(&size.width, &size.height);
        FreeApplicationSurface();
        a.inUse = false;
        return false;
    }
    // Coming back from a frame without the surface, the size remembered by AppSurface_SetEnabled
    // is used instead of the window size stored meanwhile.
    if (!a.inUse && a.reenableWidth > 0 && a.reenableHeight > 0) {
        size.width = a.reenableWidth;
        size.height = a.reenableHeight;
    }
    bool ok = Surface_Exists(ApplicationSurfaceId) || CreateApplicationSurface();
    if (ok && a.resizePending) {
        // Cleared before the attempt, so a size that cannot be had is tried once and not again
        // every frame.
        a.resizePending = false;
        const int32_t w = size.width, h = size.height;
        if (Surface_Resize(ApplicationSurfaceId, a.pendingWidth, a.pendingHeight)) {
            size.width = a.pendingWidth;
            size.height = a.pendingHeight;
        } else {
            // The old size stays when the new one cannot be had.
            size.width = w;
            size.height = h;
            // The failed attempt may have lost the surface or its texture. The old size is tried
            // on the same surface first; if that fails too, the surface is freed and made anew,
            // and only a failure of that sends the room to the window.
            if (!Surface_Exists(ApplicationSurfaceId) || !Surface_Resize(ApplicationSurfaceId, w, h)) {
                FreeApplicationSurface();
                size.width = w;
                size.height = h;
                ok = CreateApplicationSurface();
            }
        }
    }
    a.inUse = ok;
    return ok;
}

// The window space the frame sets up before the Post Draw events: matrices and viewport.
struct WindowSpace {
    // Taken once before Post Draw and compared afterwards, this shows whether game code moved the
    // view, projection, world or viewport.
    Matrix44 world, view, projection;
    int32_t viewport[4];

    static WindowSpace Current() {
        WindowSpace w;
        GR_D3D_GetMatrix(kMatrix_World, w.world);
        GR_D3D_GetMatrix(kMatrix_View, w.view);
        GR_D3D_GetMatrix(kMatrix_Projection, w.projection);
        GR_D3D_GetViewport(w.viewport);
        return w;
    }
    bool operator==(const WindowSpace& o) const {
        // The bytes are compared, so 0.0 and -0.0 count as different. Such a mismatch merely sends
        // the frame down the drawn path, with the same picture.
        return std::memcmp(&world, &o.world, sizeof world) == 0 && std::memcmp(&view, &o.view, sizeof view) == 0 &&
               std::memcmp(&projection, &o.projection, sizeof projection) == 0 &&
               std::memcmp(viewport, o.viewport, sizeof viewport) == 0;
    }
};

// The application surface's quad (AppSurface_DrawToWindow) only copies the surface when it lands
// texel for texel on a target of the surface's own size, through the window space the frame set
// up, with every colour channel written and solid fill (it draws with blending, tests, culling
// and shader off). Then the device copies the texture instead of shading a window of pixels.
// False, nothing done, otherwise.
bool AppSurface_CopyToWindow(int32_t ww, int32_t wh, const WindowSpace& windowSpace) {
    GR_Batch_Flush();
    const CTexture* t = Texture_Get(Surface_GetTexture(ApplicationSurfaceId));
    GRTexture* target = GR_D3D_GetRenderTarget(0);
    // A copy reaches one target only, so further bound render targets rule it out.
    if (t == nullptr || t->texture == nullptr || target == nullptr || GR_D3D_GetRenderTarget(1) ||
        GR_D3D_GetRenderTarget(2) || GR_D3D_GetRenderTarget(3))
        return false;
    const GRTexture* source = t->texture;
    // The texture is checked apart from the surface, since both must match the window for texels
    // and pixels to line up.
    if (source->width != ww || source->height != wh || target->width != ww || target->height != wh ||
        Surface_GetWidth(ApplicationSurfaceId) != ww || Surface_GetHeight(ApplicationSurfaceId) != wh)
        return false;
    float r[4];
    AppSurface_LetterboxRect(static_cast<float>(ww), static_cast<float>(wh), r);
    // Bars at the sides or at the top mean scaling or an offset, which a plain copy cannot do.
    if (r[0] != 0.0f || r[1] != 0.0f || r[2] != static_cast<float>(ww) || r[3] != static_cast<float>(wh)) return false;
    namespace RSM = RenderStateManager;
    if (RSM::GetRenderState(kRS_ColourWriteEnable) != 15 || RSM::GetRenderState(kRS_FillMode) != 3) return false;
    if (!(WindowSpace::Current() == windowSpace)) return false;
    // A copy the device refuses also gives false, and DrawRoom then draws the quad.
    return GR_D3D_CopyTexture(t->texture, target);
}

// The begin script runs before Apply, so what it changes on the camera already counts for this
// drawing.
void ApplyActiveCameraBegin() {
    if (CCamera* c = Camera_Manager().GetActive()) {
        c->RunBeginScript();
        c->Apply();
    }
}

// The region the back end draws: the rectangle of the active camera or 2D view.
void CurrentRegion(float rect[4]) {
    if (const CCamera* c = Camera_Manager().GetActive()) {
        rect[0] = c->viewX, rect[1] = c->viewY;
        rect[2] = c->viewX + c->viewWidth, rect[3] = c->viewY + c->viewHeight;
        return;
    }
    const GRView2D v = Graphics_GetView2D();
    rect[0] = v.x, rect[1] = v.y, rect[2] = v.x + v.width, rect[3] = v.y + v.height;
}

// Draws the room once through one view: choose the target and viewport, run the camera's begin
// script, draw, run its end script, then undo the target.
void DrawOneView(const CView* v) {
    CCameraManager& cameras = Camera_Manager();
    const int32_t cameraId = v->cameraId;
    bool surfaceSet = false;
    if (v->surfaceId != -1 && Surface_Exists(v->surfaceId)) {
        GR_Batch_Flush();
        cameras.SetActive(cameraId);
        // Only a target that was pushed is popped again: a surface whose texture is not there
        // pushes nothing, and popping would take the game's own target.
        surfaceSet = Surface_SetTarget(0, v->surfaceId);
        // A view with its own surface fills that surface; its port position and size are not used.
        if (surfaceSet) Graphics_SetViewport(0, 0, Surface_GetWidth(v->surfaceId), Surface_GetHeight(v->surfaceId));
    } else {
        // Ports are scaled from the game's units to the target: with a scale of 2, a port at x 100
        // and 400 wide starts at 200 and is 800 wide. Values out of range are held at the integer
        // limits.
        Graphics_SetViewport(Real_ToIntSaturated<int32_t>(static_cast<float>(v->xport) * s_portScaleX),
                             Real_ToIntSaturated<int32_t>(static_cast<float>(v->yport) * s_portScaleY),
                             Real_ToIntSaturated<int32_t>(static_cast<float>(v->wport) * s_portScaleX),
                             Real_ToIntSaturated<int32_t>(static_cast<float>(v->hport) * s_portScaleY));
    }
    cameras.SetActive(cameraId);
    if (CCamera* c = cameras.GetActive()) {
        c->RunBeginScript();
        c->Apply();
    }
    float rect[4];
    CurrentRegion(rect);
    DrawTheRoom(rect);
    // Events run by DrawTheRoom can make another camera active, so the view's own is chosen again
    // before its end script.
    cameras.SetActive(cameraId);
    if (CCamera* c = cameras.GetActive()) c->RunEndScript();
    cameras.SetActiveCamera(nullptr);
    if (surfaceSet) Surface_ResetTarget();
}

void DrawViews(CRoom* room) {
    CCameraManager& cameras = Camera_Manager();
    if (room->viewsEnabled) {
        if (room->clearViewportBackground) ClearToWindowColour();
        // Kept so that a scale changed while one view draws does not carry over to the next.
        const float sx = s_portScaleX, sy = s_portScaleY;
        for (int32_t n = 0; n < ROOM_VIEW_COUNT; ++n) {
            ViewCurrent = n;
            const CView* v = room->views[n];
            if (v == nullptr || !v->visible) continue;
            DrawOneView(v);
            // The remaining views belong to a room that is no longer current.
            if (Run_Room != room) return;
            SetPortScale(sx, sy);
        }
        GR_Batch_Flush();
        return;
    }
    // Without views the whole room is shown once across the full application surface size, through
    // the default camera.
    ViewCurrent = 0;
    GR_Batch_Flush();
    Graphics_SetViewport(0, 0, AppSurface_Size().width, AppSurface_Size().height);
    Camera_ShowRect(0.0f, 0.0f, static_cast<float>(room->width), static_cast<float>(room->height), 0.0f);
    ApplyActiveCameraBegin();
    float rect[4];
    CurrentRegion(rect);
    DrawTheRoom(rect);
    CCamera* c = cameras.GetCamera(Camera_GetDefault());
    // The end script comes from the default camera, with the internal camera standing in when the
    // default one cannot be found.
    if (c == nullptr) c = cameras.GetInternalCamera();
    if (c != nullptr) c->RunEndScript();
    cameras.SetActiveCamera(nullptr);
}

// The cursor sprite at the mouse, one window pixel a room unit.
void DrawCursor(int32_t ww, int32_t wh) {
    if (CursorSprite < 0 || CursorSprite >= Sprite_Count()) return;
    CSprite* s = Sprite_Data(CursorSprite);
    if (s == nullptr) return;
    GR_Batch_Flush();
    Matrix44 view;
    Matrix_SetIdentity(view);
    // The origin of view space is the window's centre, so half the window is taken off: in a 640
    // by 480 window the shift is -320 and -240, which puts mouse position 0, 0 in the top left
    // corner.
    view.m[3][0] = -static_cast<float>(ww) / 2.0f;
    view.m[3][1] = -static_cast<float>(wh) / 2.0f;
    view.m[3][2] = 16000.0f;
    GR_D3D_SetMatrix(kMatrix_View, view);
    const bool skip = Graphics_GetSkipCulling();
    // The culling rectangle still describes an earlier pass and could drop a cursor that is in
    // view.
    Graphics_SetSkipCulling(true);
    s->DrawExt(static_cast<double>(s_framesDrawn), static_cast<float>(IO_MouseX), static_cast<float>(IO_MouseY), 1.0f,
               1.0f, 0.0f, 0xFFFFFFu, 1.0f);
    GR_Batch_Flush();
    Graphics_SetSkipCulling(skip);
}

void GUIPasses() {
    // While this is set, GUI_SettingsChanged applies new settings at once.
    GUI_PassRunning = true;
    Surface_SetDrawingGUI(true);
    // Clears both flags on every way out, including the early return and an error thrown by game
    // code.
    struct End {
        ~End() {
            GUI_PassRunning = false;
            Surface_SetDrawingGUI(false);
        }
    } end;
    GUI_Begin();
    float rect[4];
    Graphics_GetCullViewRect(rect);
    for (int32_t subtype : {kEventDraw_GUIBegin, kEventDraw_GUI, kEventDraw_GUIEnd}) {
        // Tested before each pass, so a room change asked for in one pass skips the later ones and
        // the on-screen keys.
        if (RoomChangeCode != kRoomChange_None) return;
        Layers_PerformDrawEvent(rect, subtype);
        UpdateActiveLists();
    }
    // The on-screen keys lie over everything the game drew.
    IO_VirtualKeysDraw();
}

}  // namespace

// Remembers the size while the surface still exists, because the next AppSurfaceUpkeep frees it
// and stores the window size in its place.
void AppSurface_SetEnabled(bool on) {
    if (AppSurface_Settings().enabled && Surface_Exists(ApplicationSurfaceId)) {
        AppSurface_Settings().reenableWidth = Surface_GetWidth(ApplicationSurfaceId);
        AppSurface_Settings().reenableHeight = Surface_GetHeight(ApplicationSurfaceId);
    }
    AppSurface_Settings().enabled = on;
}

// Only notes the wish, since the surface may be the current target. A later request before the
// next frame replaces an earlier one.
void AppSurface_RequestResize(int32_t width, int32_t height) {
    AppSurface_Settings().resizePending = true;
    AppSurface_Settings().pendingWidth = width;
    AppSurface_Settings().pendingHeight = height;
}

void Views_Update() {
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    if (!room->viewsEnabled) {
        for (int32_t n = 0; n < ROOM_VIEW_COUNT; ++n) GR_Window_DisablePort(n);
        return;
    }
    // All cameras are updated before the second loop reads them, so one camera's update may move
    // another and still be seen this frame.
    for (int32_t n = 0; n < ROOM_VIEW_COUNT; ++n) {
        const CView* v = room->views[n];
        if (v == nullptr || !v->visible || v->cameraId == -1) continue;
        if (CCamera* c = Camera_Manager().GetCamera(v->cameraId)) {
            // Set for the length of the update, so code run by it sees which view it is for.
            ViewCurrent = n;
            c->Update();
            ViewCurrent = 0;
        }
    }
    // Starts inside out. With no visible view the right edge stays left of the left edge and the
    // scale is not touched.
    float left = 999999.0f, top = 999999.0f, right = -999999.0f, bottom = -999999.0f;
    for (int32_t n = 0; n < ROOM_VIEW_COUNT; ++n) {
        GR_Window_DisablePort(n);
        CView* v = room->views[n];
        if (v == nullptr || !v->visible) continue;
        // The view variables and the outside-view tests read where the camera looks.
        if (const CCamera* c = Camera_Manager().GetCamera(v->cameraId)) {
            v->xview = c->viewX, v->yview = c->viewY, v->wview = c->viewWidth, v->hview = c->viewHeight;
            v->angle = c->angle;
        }
        const float px = static_cast<float>(v->xport), py = static_cast<float>(v->yport);
        const float pw = static_cast<float>(v->wport), ph = static_cast<float>(v->hport);
        GR_Window_SetPort(n, px, py, pw, ph, v->xview, v->yview, v->wview, v->hview, v->angle, v->surfaceId,
                          v->cameraId);
        left = std::min(left, px), top = std::min(top, py);
        right = std::max(right, px + pw), bottom = std::max(bottom, py + ph);
    }
    // Fits the box around all visible ports to the application surface. Two ports of 400 by 300
    // side by side make a box of 800 by 300; a surface of 1600 by 600 then gives a scale of 2 both
    // ways.
    if (right > left && bottom > top)
        SetPortScale(static_cast<float>(AppSurface_Size().width) / (right - left),
                     static_cast<float>(AppSurface_Size().height) / (bottom - top));
}

// The rectangle holds edges, as CurrentRegion gives them. It runs once per visible view, so the
// draw events and the clear repeat for each.
void DrawTheRoom(const float rect[4]) {
    const ProfileScope profiled(PROFILE_SECTION, PROFILE_DrawTheRoom);
    const CRoom* room = Run_Room;
    if (room == nullptr) return;
    Layers_SetRegion(rect[0], rect[1], rect[2], rect[3]);
    Graphics_MarkCullRectStale();
    uint32_t flags = room->clearDisplayBuffer ? 2u : 0u, colour = 0;
    if (room->showColour) {
        flags |= 1u;
        // The alpha byte is forced to opaque: a room colour of 0x123456 clears to 0xFF123456.
        colour = 0xFF000000u | (static_cast<uint32_t>(room->colour) & 0xFFFFFFu);
    }
    if (flags != 0) {
        WaitTimer timer;
        GR_Batch_Flush();
        // Any clear takes depth and stencil along. With only the display buffer flag the value is
        // 6 and colours stay; with the room colour shown it is 7.
        GR_D3D_Clear(colour, 1.0f, 0, flags | 6u);
    }
    Layers_PerformDrawEvent(rect, kEventDraw_Begin);
    // Changes queued by the Begin events are applied now, so the layer drawing already sees them.
    UpdateActiveLists();
    if (Run_Room != room) return;
    Layers_DrawAll();
    UpdateActiveLists();
    if (Run_Room != room) return;
    Layers_PerformDrawEvent(rect, kEventDraw_End);
    UpdateActiveLists();
}

// Gives x, y, width and height. A surface of 400 by 200 in an area of 1000 by 400 would need a
// height of 500, so the width becomes 800 and x becomes 100.
void AppSurface_LetterboxRect(float w, float h, float out[4]) {
    out[0] = 0, out[1] = 0, out[2] = w, out[3] = h;
    const float sw = static_cast<float>(Surface_GetWidth(ApplicationSurfaceId));
    const float sh = static_cast<float>(Surface_GetHeight(ApplicationSurfaceId));
    // Without the keep-aspect flag, or without a usable surface size, the full area stands.
    if (!(GR_D3D_GetDisplayFlags() & kDisplay_KeepAspect) || !(sw > 0) || !(sh > 0)) return;
    const float fh = w / (sw / sh);
    if (h > fh) {
        out[3] = sh / sw * w;
        out[1] = (h - out[3]) / 2.0f;
    } else if (h < fh) {
        out[2] = sw / sh * h;
        out[0] = (w - out[2]) / 2.0f;
    }
}

void AppSurface_DrawToWindow(int32_t x, int32_t y, int32_t w, int32_t h) {
    GR_Batch_Flush();
    const CTexture* t = Texture_Get(Surface_GetTexture(ApplicationSurfaceId));
    if (t == nullptr || t->texture == nullptr) return;
    namespace RSM = RenderStateManager;
    RSM::PushStates();
    for (int32_t state : {kRS_CullMode, kRS_BlendEnable, kRS_ZTestEnable, kRS_Lighting, kRS_FogEnable,
                          kRS_AlphaTestEnable, kRS_StencilEnable})
        RSM::SetRenderState(state, 0);
    const int32_t shader = Shader_GetCurrentIndex();
    // The quad is drawn with no game shader; the current one is put back at the end.
    Shader_SetByIndex(-1);
    Shader_CommitCurrent();
    float r[4];
    AppSurface_LetterboxRect(static_cast<float>(w), static_cast<float>(h), r);
    Surface_DrawStretched(ApplicationSurfaceId, static_cast<float>(x) + r[0], static_cast<float>(y) + r[1], r[2], r[3],
                          0xFFFFFFu, 1.0f);
    // The quad has to leave the batch while these states hold; popped first, the game's blending
    // or tests would apply to it.
    GR_Batch_Flush();
    RSM::PopStates(false);
    RSM::ForceCommitAll();
    Shader_SetByIndex(shader);
    Shader_CommitCurrent();
}

// ---- The GUI transform ----

void GUI_ComputeTransform(Matrix44& out, float* xscale, float* yscale, float* xoffset, float* yoffset) {
    // Works out the GUI's view matrix and, as a side effect, rewrites the window-to-GUI matrix
    // held by the window code, so that the two stay inverse in x and y.
    Matrix_SetIdentity(out);
    int32_t ww = 0, wh = 0;
    WindowSize(&ww, &wh);
    const bool haveSurface = ApplicationSurfaceId != APPLICATION_SURFACE_NONE;
    float gw = static_cast<float>(g_GUI.width), gh = static_cast<float>(g_GUI.height);
    if (gw < 0) gw = static_cast<float>(haveSurface ? Surface_GetWidth(ApplicationSurfaceId) : ww);
    if (gh < 0) gh = static_cast<float>(haveSurface ? Surface_GetHeight(ApplicationSurfaceId) : wh);
    float left = 0, top = 0, right = static_cast<float>(ww), bottom = static_cast<float>(wh);
    const float aw = static_cast<float>(AppSurface_Size().width), ah = static_cast<float>(AppSurface_Size().height);
    if ((GR_D3D_GetDisplayFlags() & kDisplay_KeepAspect) && AppSurface_Settings().inUse && aw > 0 && ah > 0) {
        const float w = static_cast<float>(ww), h = static_cast<float>(wh);
        // Picks the same bars as AppSurface_LetterboxRect, cut to whole pixels, so the GUI lies
        // over the surface's picture: a 2 to 1 surface in a window of 1000 by 400 gives left 100
        // and right 900.
        if (h > w / (aw / ah)) {
            top = std::trunc((h - ah / aw * w) / 2.0f);
            bottom = std::trunc(ah / aw * w + top);
        } else {
            left = std::trunc((w - aw / ah * h) / 2.0f);
            right = std::trunc(aw / ah * h + left);
        }
    }
    const float areaW = right - left, areaH = bottom - top;
    float sx, sy, ox, oy;
    // Maximised, the GUI takes its scale and offsets from the settings and starts at the window's
    // corner; otherwise it is stretched over the area and centred. An area 800 wide with a GUI of
    // 400 gives scale 2 and offset -400.
    if (g_GUI.maximise) {
        ox = -std::floor(static_cast<float>(ww) / 2.0f) + (g_GUI.xoffset != kGUINoOffset ? g_GUI.xoffset : 0.0f);
        oy = -std::floor(static_cast<float>(wh) / 2.0f) + (g_GUI.yoffset != kGUINoOffset ? g_GUI.yoffset : 0.0f);
        sx = g_GUI.xscale, sy = g_GUI.yscale;
    } else {
        sx = gw > 0 ? areaW / gw : 1.0f;
        sy = gh > 0 ? areaH / gh : 1.0f;
        ox = -areaW / 2.0f, oy = -areaH / 2.0f;
    }
    // A zero scale (a GUI of no size) would map every GUI point to one pixel and divide by zero.
    if (!(sx != 0.0f) || !std::isfinite(sx)) sx = 1.0f;
    if (!(sy != 0.0f) || !std::isfinite(sy)) sy = 1.0f;
    out.m[0][0] = sx, out.m[1][1] = sy;
    out.m[3][0] = ox, out.m[3][1] = oy, out.m[3][2] = 16000.0f;
    Matrix44& windowToGui = GR_Window_WindowToGuiMatrix();
    Matrix_SetIdentity(windowToGui);
    windowToGui.m[0][0] = 1.0f / sx, windowToGui.m[1][1] = 1.0f / sy;
    // Undoes the scale and offset from the window's corner. With a window 1000 wide, scale 2 and
    // offset -400 this is -50, so window x 100 becomes GUI x 0 and 900 becomes 400.
    windowToGui.m[3][0] = -(static_cast<float>(ww) / 2.0f + ox) / sx;
    windowToGui.m[3][1] = -(static_cast<float>(wh) / 2.0f + oy) / sy;
    windowToGui.m[3][2] = -1.0f;
    *xscale = sx, *yscale = sy, *xoffset = ox, *yoffset = oy;
}

const Matrix44& GUI_WindowToGUI() { return GR_Window_WindowToGuiMatrix(); }

// Outside the GUI passes nothing needs doing, as GUI_Begin reads the settings when the next passes
// start.
void GUI_SettingsChanged() {
    if (GUI_PassRunning) GUI_UpdateTransform();
}

void GUI_UpdateTransform() {
    Matrix44 view;
    float sx, sy, ox, oy;
    GUI_ComputeTransform(view, &sx, &sy, &ox, &oy);
    int32_t ww = 0, wh = 0;
    WindowSize(&ww, &wh);
    // Without a device only the matrix is skipped; the mouse mapping and the regions are still
    // brought up to date.
    if (GR_D3D_IsInitialised()) {
        GR_Batch_Flush();
        GR_D3D_SetMatrix(kMatrix_View, view);
    }
    const float hw = static_cast<float>(ww) / 2.0f, hh = static_cast<float>(wh) / 2.0f;
    // The window's edges in GUI units, rounded outwards so partly visible units count. In the
    // example of a window 1000 wide, scale 2 and offset -400, they are -50 and 450: the bars
    // belong to the region too.
    const float left = std::floor((-hw - ox) / sx), right = std::ceil((hw - ox) / sx);
    const float top = std::floor((-hh - oy) / sy), bottom = std::ceil((hh - oy) / sy);
    // This call takes a position and a size, while Layers_SetRegion takes edges.
    Graphics_SetCullViewRect(left, top, right - left, bottom - top, 0.0f);
    Layers_SetRegion(left, top, right, bottom);
    Graphics_MarkCullRectStale();
}

void GUI_Begin() {
    int32_t ww = 0, wh = 0;
    WindowSize(&ww, &wh);
    if (GR_D3D_IsInitialised()) {
        Graphics_SetViewport(0, 0, ww, wh);
        Matrix44 projection;
        // The negated height makes y grow downwards as in window coordinates. The GUI view's depth
        // of 16000 lies well between the near and far planes.
        Matrix_BuildOrtho(projection, static_cast<float>(ww), -static_cast<float>(wh), 1.0f, 32000.0f);
        GR_Batch_Flush();
        GR_D3D_SetMatrix(kMatrix_Projection, projection);
    }
    GUI_UpdateTransform();
}

// ---- The frame ----

void DrawRoom() {
    const ProfileScope profiled(PROFILE_SECTION, PROFILE_DrawRoom);
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    CameraStateCache_NextFrame();
    // Hands GUI_Begin to the surface code as its way to set up the GUI view.
    Surface_SetGUISetupView(GUI_Begin);
    // Made before the frame pushes a target, so its recorded depth is the one to return to.
    SurfaceStackGuard guard;
    const bool toSurface = AppSurfaceUpkeep();
    int32_t ww = 0, wh = 0;
    WindowSize(&ww, &wh);
    const float window[4] = {0, 0, static_cast<float>(ww), static_cast<float>(wh)};
    Graphics_SetViewport(0, 0, ww, wh);
    Camera_ShowRect(0, 0, window[2], window[3], 0);
    SetPortScale(1.0f, 1.0f);
    const bool cleared = Layers_PerformPreDraw(window, room->clearDisplayBuffer);
    // When the room goes to the surface, the window's clear can wait until the views are done.
    // Drawn straight into the window, it has to be cleared now, since a later clear would wipe the
    // room.
    const bool deferClear = room->clearDisplayBuffer && !cleared && toSurface;
    if (room->clearDisplayBuffer && !cleared && !toSurface) ClearToWindowColour();
    if (RoomChangeCode != kRoomChange_None || Run_Room != room) return;
    const bool surfaceSet = toSurface && Surface_SetTarget(0, ApplicationSurfaceId);
    // Needs the surface size settled by AppSurfaceUpkeep, and must come before DrawViews, which
    // uses the port scale it sets.
    Views_Update();
    DrawViews(room);
    if (surfaceSet) {
        WaitTimer timer;
        Surface_ResetTarget();
    }
    Graphics_SetViewport(0, 0, ww, wh);
    Graphics_SetView2D(0, 0, window[2], window[3], 0);
    // Taken before Post Draw, so AppSurface_CopyToWindow can tell whether those events changed the
    // space.
    const WindowSpace windowSpace = WindowSpace::Current();
    Layers_SetRegion(0, 0, window[2], window[3]);
    // The window passes work in window pixels with a scale of 1; the views' scale is put back
    // after Post Draw.
    const float sx = s_portScaleX, sy = s_portScaleY;
    SetPortScale(1.0f, 1.0f);
    if (deferClear) ClearToWindowColour();
    if (RoomChangeCode == kRoomChange_None && Run_Room == room) {
        Layers_PerformDrawEvent(window, kEventDraw_PostDraw);
        UpdateActiveLists();
    }
    // The frame's own target is already popped, so anything left was pushed by game code. The rest
    // of the frame is given up, as it would be drawn into that target.
    if (Surface_StackDepth() != 0) {
        ViewCurrent = 0;
        ReportRuntimeError("Unbalanced surface stack. You MUST use surface_reset_target() for each set.");
        return;
    }
    SetPortScale(sx, sy);
    Graphics_SetDepth(0.0f);
    // Tries the device copy first and falls back to the quad. Nothing is shown this way when the
    // views already drew into the window.
    if (AppSurface_Settings().autoDraw && surfaceSet && !AppSurface_CopyToWindow(ww, wh, windowSpace))
        AppSurface_DrawToWindow(0, 0, ww, wh);
    if (RoomChangeCode == kRoomChange_None && Run_Room == room) GUIPasses();
    DrawCursor(ww, wh);
    ++s_framesDrawn;
    ViewCurrent = 0;
}

GUISettings& GUI_Settings() { return g_GUI; }

// Returns the drawing state to its defaults for a new game, which includes letting a failed
// surface creation be logged again.
void RoomDraw_Reset() {
    AppSurface_Settings() = AppSurfaceSettings{};
    // A game started after another in the same process makes its surface at its own window's size.
    AppSurface_Size() = AppSurfaceSize{};
    g_GUI = GUISettings{};
    GUI_PassRunning = false;
    // Until the next GUI pass computes a transform, window and GUI positions are the same.
    Matrix_SetIdentity(GR_Window_WindowToGuiMatrix());
    s_framesDrawn = 0;
    s_creationFailureLogged = false;
    SetPortScale(1.0f, 1.0f);
    CameraStateCache_Clear();
}
