/*
 * Keeps the table of surfaces, which pairs integer ids with textures that can be drawn into, and
 * the stack of render targets that drawing goes to. Creating, resizing and freeing go through the
 * table, while drawing and read-back look an id up there and hand its texture to the texture
 * layer. Setting a target on slot 0 saves the viewport, view, culling flag and four bound ids, and
 * resetting takes the newest entry off and puts them back, so the two calls must be paired. The
 * application surface is an ordinary table entry whose size is also mirrored apart from the table.
 * Pending batched vertices are flushed before a target changes or a surface is read back, because
 * they belong to the state they were queued under.
 */
#include "Files/Graphics/Graphics_Surface.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Main.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Host/Gpu/Host_Gpu.h"

namespace {
// Mirror of the application surface's size. A negative value makes the size getters fall back to
// the table entry.
AppSurfaceSize s_appSurfaceSize;
AppSurfaceSettings g_AppSurface;
// Read when a surface's texture is made, so a change affects later creations and resizes but not
// existing surfaces.
bool Surface_DepthEnabled = true;
// While set, the reset that empties the target stack calls the GUI view setup instead of restoring
// the saved view.
bool Surface_DrawingGUI = false;
}  // namespace

AppSurfaceSize& AppSurface_Size() { return s_appSurfaceSize; }
AppSurfaceSettings& AppSurface_Settings() { return g_AppSurface; }
bool Surface_GetDepthEnabled() { return Surface_DepthEnabled; }
void Surface_SetDepthEnabled(bool on) { Surface_DepthEnabled = on; }
void Surface_SetDrawingGUI(bool on) { Surface_DrawingGUI = on; }

namespace {

// May be null, in which case the saved view is restored as usual.
void (*s_guiSetupView)() = nullptr;

// Pointers to the values survive later insertions, so a result of Surface_Find stays usable until
// its own entry is erased or the table is cleared.
std::unordered_map<int32_t, CSurface> s_table;
// Moves only upward until Surface_ResetAll, so the id of a freed surface is not handed out again
// to a new one.
int32_t s_nextId = 0;

// Surface id bound to each target slot, with -1 for a slot that has no surface.
int32_t s_bound[4] = {-1, -1, -1, -1};
// Each entry holds the state from before its push, so the surfaces bound right now are found in
// s_bound and not in the top entry.
SurfaceStackEntry s_stack[kSurfaceStackSize];
int32_t s_depth = 0;

bool IsApplication(int32_t id) { return id == ApplicationSurfaceId; }

void SetMirrors(int32_t w, int32_t h) {
    s_appSurfaceSize.width = w;
    s_appSurfaceSize.height = h;
}

}  // namespace

void Surface_SetGUISetupView(void (*setup)()) { s_guiSetupView = setup; }

// ---- The table ----

CSurface* Surface_Find(int32_t id) {
    auto it = s_table.find(id);
    return it == s_table.end() ? nullptr : &it->second;
}

// Drops the entry only. The texture must have been freed before, since its id is lost here.
bool Surface_RemoveFromTable(int32_t id) { return s_table.erase(id) != 0; }

int32_t Surface_Count() { return static_cast<int32_t>(s_table.size()); }

// A negative id asks for a new surface, and any other id must already be in the table, which is
// how a resize keeps its id. Returns the id, or -1 with the entry removed when no texture could be
// made. With s_nextId at 3 and id 3 still taken, the new surface gets 4 and the next search starts
// at 5.
int32_t Surface_Create(int32_t w, int32_t h, int32_t id, int32_t format) {
    if (id < 0) {
        id = s_nextId;
        while (s_table.count(id)) ++id;
        s_nextId = id + 1;
        s_table[id] = CSurface{id, -1, 0, 0};
    } else if (!Surface_Find(id)) {
        return -1;
    }
    // A surface is made to be drawn into: a device that waited for the game is made now, and with
    // it the largest size it takes.
    GR_D3D_NeedDevice();
    const int32_t max = GR_D3D_GetMaxTextureSize();
    // A limit of 0 or less means no limit is known, so only the sign of the size is checked then.
    const bool fits = w > 0 && h > 0 && (max <= 0 || (w <= max && h <= max));
    const int32_t texture = fits ? Texture_CreateEmpty(w, h, true, false, format) : -1;
    if (texture < 0) {
        // The mirrors are set to 1 x 1 rather than left at the size of a surface that is gone.
        if (IsApplication(id)) SetMirrors(1, 1);
        Surface_RemoveFromTable(id);
        return -1;
    }
    // The flag is cleared straight after creation, before the surface can be bound as a target.
    if (!Surface_DepthEnabled) {
        if (GRTexture* gpu = Texture_GetGPUTexture(texture)) gpu->flags &= ~kTexFlag_Depth;
    }
    CSurface& s = s_table[id];
    s.textureId = texture;
    s.width = w;
    s.height = h;
    if (IsApplication(id)) SetMirrors(w, h);
    return id;
}

// The mirrors are set here because Surface_Create ran before ApplicationSurfaceId held the new id,
// so it could not tell that this was the application surface.
int32_t Surface_CreateApplicationSurface(int32_t w, int32_t h) {
    const int32_t id = Surface_Create(w, h, -1, 6);
    if (id < 0) {
        SetMirrors(1, 1);
        return -1;
    }
    ApplicationSurfaceId = id;
    SetMirrors(w, h);
    return id;
}

bool Surface_Exists(int32_t id) { return Surface_Find(id) != nullptr; }

// For the application surface the mirror wins over the table while the surface exists. An unknown
// id gives -1.
int32_t Surface_GetWidth(int32_t id) {
    if (IsApplication(id) && Surface_Exists(id) && s_appSurfaceSize.width >= 0) return s_appSurfaceSize.width;
    const CSurface* s = Surface_Find(id);
    return s ? s->width : -1;
}

int32_t Surface_GetHeight(int32_t id) {
    if (IsApplication(id) && Surface_Exists(id) && s_appSurfaceSize.height >= 0) return s_appSurfaceSize.height;
    const CSurface* s = Surface_Find(id);
    return s ? s->height : -1;
}

int32_t Surface_GetTexture(int32_t id) {
    const CSurface* s = Surface_Find(id);
    return s ? s->textureId : -1;
}

// Gives 0, which is not a valid surface format, when the surface or its texture is missing.
int32_t Surface_GetFormat(int32_t id) {
    const CSurface* s = Surface_Find(id);
    const CTexture* t = s ? Texture_Get(s->textureId) : nullptr;
    return t && t->texture ? t->texture->format : 0;
}

const char* Surface_GetFormatName(int32_t format) {
    switch (format) {
    case 6: return "surface_rgba8unorm";
    case 9: return "surface_r16float";
    case 10: return "surface_r32float";
    case 11: return "surface_rgba4unorm";
    case 12: return "surface_r8unorm";
    case 13: return "surface_rg8unorm";
    case 14: return "surface_rgba16float";
    case 15: return "surface_rgba32float";
    default: return "surface_unknown";
    }
}

// Accepts exactly the numbers that Surface_GetFormatName has a name for.
bool Surface_IsFormatValid(int32_t format) { return format == 6 || (format >= 9 && format <= 15); }

// Every surface format is one that the OpenGL 3.3 core profile must be able to sample, render
// into and blend, so any device supports them all (and a run without a device draws nothing).
bool Surface_IsFormatSupported(int32_t format) { return Surface_IsFormatValid(format); }

// Unbinds the surface and frees its texture but leaves the table entry with its old texture id.
// The caller must then erase the entry or overwrite it.
CSurface* Surface_FreeTexture(int32_t id) {
    CSurface* s = Surface_Find(id);
    if (!s) return nullptr;
    // A target bound by a push is popped; one bound to an extra slot alone (nothing was pushed
    // for it) is just unbound, so freeing never pops an entry the surface did not push.
    if (s_bound[0] == id && s_depth > 0) Surface_ResetTarget();
    // Runs after the pop as well, because the restored entry may name the same surface again, for
    // instance when it had been set twice.
    for (int32_t slot = 0; slot < 4; ++slot) {
        if (s_bound[slot] != id) continue;
        s_bound[slot] = -1;
        GR_D3D_SetRenderTarget(slot, nullptr);
    }
    // Comes after the unbinding, so the texture is no longer a target when it goes.
    Texture_Free(s->textureId);
    return Surface_Find(id);
}

// The application surface is kept unless force is set. The flush draws vertices that may still
// sample the texture before it is freed.
void Surface_Free(int32_t id, bool force) {
    if (IsApplication(id) && !force) return;
    GR_Batch_Flush();
    Surface_FreeTexture(id);
    Surface_RemoveFromTable(id);
}

// Frees the texture and makes a new one under the same id, so the contents are lost. Every check
// on the id and size comes before the free, and a refused request leaves the surface as it was. If
// the new texture cannot be made, the surface is removed from the table.
bool Surface_Resize(int32_t id, int32_t w, int32_t h) {
    if (Surface_IsInStack(id)) {
        ReportRuntimeError(
            "Surface in use via surface_set_target(). It can not be resized until it has been removed from the surface "
            "stack.");
        return false;
    }
    if (!Surface_Find(id)) return false;
    const int32_t max = GR_D3D_GetMaxTextureSize();
    if (w <= 0 || h <= 0 || (max > 0 && (w > max || h > max))) return false;
    // A float surface stays a float surface: its contents' precision is what the game made it for.
    int32_t format = Surface_GetFormat(id);
    // Covers a surface whose texture is missing, for which Surface_GetFormat gives 0.
    if (!Surface_IsFormatValid(format)) format = 6;
    GR_Batch_Flush();
    CSurface* s = Surface_FreeTexture(id);
    if (!s) return false;
    s->textureId = -1;
    s->width = s->height = 0;
    if (IsApplication(id)) SetMirrors(1, 1);
    return Surface_Create(w, h, id, format) >= 0;
}

// Frees the textures and empties the table, but the id counter carries on, so ids from before do
// not come back.
void Surface_FreeAll() {
    std::vector<int32_t> ids;
    ids.reserve(s_table.size());
    // The ids are copied first so that no iterator into the table is held while freeing resets
    // targets, which can call the GUI view setup.
    for (const auto& [id, s] : s_table) ids.push_back(id);
    for (int32_t id : ids) Surface_FreeTexture(id);
    s_table.clear();
    ApplicationSurfaceId = APPLICATION_SURFACE_NONE;
}

// Forgets the bookkeeping without freeing a texture or calling the device, unlike Surface_FreeAll.
// Ids start from 0 again, and the GUI setup callback is kept.
void Surface_ResetAll() {
    s_table.clear();
    s_nextId = 0;
    s_depth = 0;
    for (int32_t& b : s_bound) b = -1;
    ApplicationSurfaceId = APPLICATION_SURFACE_NONE;
    // Negative mirrors send the size getters back to the table.
    SetMirrors(-1, -1);
    Surface_DrawingGUI = false;
    Surface_DepthEnabled = true;
}

// ---- The target stack ----

int32_t Surface_GetTarget() { return s_bound[0]; }
int32_t Surface_GetTargetExt(int32_t slot) { return slot >= 0 && slot < 4 ? s_bound[slot] : -1; }
int32_t Surface_StackDepth() { return s_depth; }

// Both places must be searched. After setting surface 5 and then 7 on an empty stack, the entries
// hold -1 and 5 for slot 0, while 7 is only in s_bound.
bool Surface_IsInStack(int32_t id) {
    for (int32_t d = s_depth - 1; d >= 0; --d)
        for (int32_t t : s_stack[d].targets)
            if (t == id) return true;
    for (int32_t b : s_bound)
        if (b == id) return true;
    return false;
}

// Replaces the id with -2, which RestoreView does not look up, so a pop does not search for a
// camera that was forgotten.
void SurfaceStack_ForgetCamera(int32_t cameraId) {
    for (int32_t d = 0; d < s_depth; ++d)
        if (s_stack[d].cameraId == cameraId) s_stack[d].cameraId = -2;
}

namespace {

// Must run before the viewport, camera or bound ids change, since it reads the current ones.
void SaveEntry(SurfaceStackEntry& e) {
    Graphics_GetViewport(e.viewport);
    CCamera* camera = Camera_Manager().GetActive();
    // The view comes from the active camera, or from the plain 2D view when there is none, which
    // the id -1 records.
    if (camera) {
        e.viewX = camera->viewX;
        e.viewY = camera->viewY;
        e.viewWidth = camera->viewWidth;
        e.viewHeight = camera->viewHeight;
        e.angle = camera->angle;
        e.view = camera->GetViewMat();
        e.projection = camera->GetProjMat();
        e.cameraId = camera->id;
    } else {
        const GRView2D v = Graphics_GetView2D();
        e.viewX = v.x;
        e.viewY = v.y;
        e.viewWidth = v.width;
        e.viewHeight = v.height;
        e.angle = v.angle;
        // With no camera there are no camera matrices to keep; the back end's are what drawing used.
        GR_D3D_GetMatrix(kMatrix_View, e.view);
        GR_D3D_GetMatrix(kMatrix_Projection, e.projection);
        e.cameraId = -1;
    }
    e.skipCulling = Graphics_GetSkipCulling();
    for (int32_t i = 0; i < 4; ++i) e.targets[i] = s_bound[i];
}

}  // namespace

// Slot 0 pushes an entry, whereas slots 1 to 3 only rebind and push nothing. Those extra bindings
// are undone when the entry beneath them is popped, because an entry restores all four slots.
bool Surface_SetTarget(int32_t slot, int32_t id) {
    if (slot < 0 || slot > 3) return false;
    // Setting the same surface again skips the device work, but on slot 0 it still pushes an entry
    // so that each set can be matched by a reset.
    const bool changed = id != s_bound[slot];
    if (changed) {
        if (!GR_D3D_NeedDevice()) return false;
        // The queued vertices were meant for the target that is about to be replaced.
        GR_Batch_Flush();
    }
    const CSurface* s = Surface_Find(id);
    if (!s) {
        ReportRuntimeError("Trying to set a surface target that does not exist.");
        return false;
    }
    GRTexture* texture = Texture_GetGPUTexture(s->textureId);
    if (!texture) return false;
    if (s_depth >= kSurfaceStackSize) {
        ReportRuntimeError("Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    if (slot > 0) {
        if (!changed) return true;
        s_bound[slot] = id;
        return GR_D3D_SetRenderTarget(slot, texture);
    }
    SaveEntry(s_stack[s_depth]);
    ++s_depth;
    // With the target unchanged, the viewport and camera stay as the game left them.
    if (!changed) return true;
    // Every way out that binds nothing takes its entry back off, or a later reset would pop an
    // entry the game never pushed.
    if (!GR_D3D_PushRenderTargets()) {
        --s_depth;
        ReportRuntimeError("surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    // The bound id is recorded only after the device has accepted the target, so a failure here
    // needs just the two pushes undone.
    if (!GR_D3D_SetRenderTarget(0, texture)) {
        GR_D3D_PopRenderTargets();
        --s_depth;
        return false;
    }
    const int32_t w = s->width, h = s->height;
    // The new target starts with a view that covers it one to one: a 320 x 240 surface gets the
    // rectangle 0, 0, 320, 240 at angle 0.
    Graphics_SetViewport(0, 0, w, h);
    CameraStateCache_UseDefaultCamera(0, 0, static_cast<float>(w), static_cast<float>(h), 0.0f);
    s_bound[0] = id;
    Graphics_MarkCullRectStale();
    return true;
}

namespace {

// Puts back the viewport and then the view. A saved camera that still exists becomes active again
// with its matrices; if it is not the default camera, that is all. The default camera, a missing
// camera and a view saved without one go on to have the saved rectangle restored too.
void RestoreView(const SurfaceStackEntry& e) {
    CCameraManager& cameras = Camera_Manager();
    Graphics_SetViewport(e.viewport[0], e.viewport[1], e.viewport[2], e.viewport[3]);
    if (e.cameraId != -1 && e.cameraId != -2) {
        if (CCamera* c = cameras.GetCamera(e.cameraId)) {
            cameras.SetActiveCamera(c);
            c->SetViewMat(e.view);
            c->SetProjMat(e.projection);
            c->Apply();
            if (c->id != Camera_GetDefault()) return;
        }
    }
    // Asked for again here, since the block above may have changed the active camera.
    CCamera* active = cameras.GetActive();
    CameraStateCache_SetCameraRect(e.viewX, e.viewY, e.viewWidth, e.viewHeight, e.angle, active);
    if (active) {
        // The matrices go in after the rectangle, so the saved ones have the last word over
        // anything the rectangle set. The dirty mark is cleared after them and before Apply; keep
        // this order.
        active->SetViewMat(e.view);
        active->SetProjMat(e.projection);
        active->dirty = false;
        active->Apply();
    } else {
        Graphics_SetView2D(e.viewX, e.viewY, e.viewWidth, e.viewHeight, e.angle);
    }
}

}  // namespace

// Pops the newest entry. Returns false with an error on an empty stack, and false with the entry
// still in place when the device is not available.
bool Surface_ResetTarget() {
    if (s_depth <= 0) {
        ReportRuntimeError("Unbalanced surface stack. you are trying to pop a surface that has not been set.");
        return false;
    }
    // A copy, because the slot is free for another push as soon as s_depth drops.
    const SurfaceStackEntry e = s_stack[s_depth - 1];
    bool changed = false;
    // All four slots count, so a surface bound to an extra slot since the push also makes this a
    // change.
    for (int32_t i = 3; i >= 0; --i) changed = changed || e.targets[i] != s_bound[i];
    if (changed) {
        if (!GR_D3D_NeedDevice()) return false;
        GR_Batch_Flush();
        GR_D3D_PopRenderTargets();
    }
    // The depth drops before the GUI test below, which asks whether the stack is now empty.
    --s_depth;
    for (int32_t i = 0; i < 4; ++i) s_bound[i] = e.targets[i];
    // Restored even when the targets are the same, since the flag may have been changed since the
    // push.
    Graphics_SetSkipCulling(e.skipCulling);
    if (Surface_DrawingGUI && s_depth == 0 && s_guiSetupView) {
        s_guiSetupView();
        if (changed) Graphics_MarkCullRectStale();
        return true;
    }
    // Matches the early return in Surface_SetTarget: with the same targets the viewport and camera
    // are left alone.
    if (!changed) return true;
    RestoreView(e);
    Graphics_MarkCullRectStale();
    return true;
}

// ---- Drawing ----

namespace {
// Gives -1 for a missing surface, which most drawers below test for and then draw nothing.
int32_t TextureOf(int32_t id) {
    const CSurface* s = Surface_Find(id);
    return s ? s->textureId : -1;
}
}  // namespace

void Surface_Draw(int32_t id, float x, float y) {
    const int32_t t = TextureOf(id);
    if (t >= 0) Texture_Draw(t, x, y);
}

void Surface_DrawExt(int32_t id, float x, float y, float xscale, float yscale, float rotation, uint32_t colour,
                     float alpha) {
    // The rotation arrives in degrees and the texture layer is given radians.
    const int32_t t = TextureOf(id);
    if (t >= 0) Texture_DrawExt(t, 0, 0, x, y, xscale, yscale, rotation * kDegreesToRadians, colour, alpha);
}

void Surface_DrawStretched(int32_t id, float x, float y, float width, float height, uint32_t colour, float alpha) {
    const CSurface* s = Surface_Find(id);
    // Written as !(width > 0) so that NaN is turned away along with zero and negative sizes. The
    // surface's own size is checked because it is the divisor below.
    if (!s || !(width > 0) || !(height > 0) || s->width <= 0 || s->height <= 0) return;
    // The size becomes a scale: a surface 100 wide drawn 250 wide gets an x scale of 2.5.
    Texture_DrawExt(s->textureId, 0, 0, x, y, width / s->width, height / s->height, 0, colour, alpha);
}

bool Surface_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y, float xscale,
                      float yscale, uint32_t colour, float alpha) {
    const int32_t t = TextureOf(id);
    // A missing surface is reported as an error here, while the other drawers skip it silently.
    if (!Surface_Exists(id)) {
        ReportRuntimeError("Trying to use non-existing surface.");
        return false;
    }
    Texture_DrawPart(t, left, top, width, height, x, y, xscale, yscale, 0, colour, alpha);
    return true;
}

void Surface_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, float rotation, uint32_t c1, uint32_t c2, uint32_t c3,
                         uint32_t c4, float alpha) {
    const int32_t t = TextureOf(id);
    if (t >= 0)
        Texture_DrawGeneral(t, left, top, width, height, x, y, xscale, yscale, rotation * kDegreesToRadians, c1, c2, c3,
                            c4, alpha);
}

void Surface_DrawTiled(int32_t id, float x, float y, float xscale, float yscale, bool tileH, bool tileV,
                       const float rect[4], uint32_t colour, float alpha) {
    const int32_t t = TextureOf(id);
    if (t >= 0) Texture_DrawTiled(t, 0, 0, x, y, xscale, yscale, tileH, tileV, rect[0], rect[1], rect[2], rect[3], colour, alpha);
}

// ---- Read-back ----

bool Surface_ReadPixels(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h, std::vector<uint8_t>& rgba) {
    if (!GR_D3D_NeedDevice() || w <= 0 || h <= 0) return false;
    // Drawing still waiting in the batch has to reach the surface before its pixels are read.
    GR_Batch_Flush();
    const CSurface* s = Surface_Find(id);
    const CTexture* t = s ? Texture_Get(s->textureId) : nullptr;
    if (!t || t->borrowed || !t->texture) return false;
    GRTexture* gpu = t->texture;
    // Callers index the result as four bytes per pixel in the order red, green, blue, alpha, so
    // only format 6 is accepted.
    if (gpu->format != 6) {
        MainLogConsole.Output("GR_Surface_Screenshot_Part - can't add surface with format %s, must be %s\n",
                              Surface_GetFormatName(gpu->format), "surface_rgba8unorm");
        return false;
    }
    // This only logs; the read still goes ahead. The sums are made in 64 bits so that large game
    // values cannot wrap.
    if (x < 0 || y < 0 || static_cast<int64_t>(x) + w > gpu->width || static_cast<int64_t>(y) + h > gpu->height)
        MainLogConsole.Output("Trying to grab data from outside surface bounds: x = %d, y = %d, w = %d, h = %d\n", x, y,
                              w, h);
    // Limits a request to 268,435,456 pixels, which is 1 GiB at four bytes each. 16384 x 16384 is
    // exactly at the limit and still passes.
    if (static_cast<int64_t>(w) * h > (int64_t{1} << 28)) return false;
    rgba = GR_Texture_ReadPixels(gpu, x, y, w, h);
    if (rgba.empty()) {
        // Nothing of the rectangle lies on the surface: all of it is transparent black.
        const bool outside = static_cast<int64_t>(x) + w <= 0 || static_cast<int64_t>(y) + h <= 0 || x >= gpu->width ||
                             y >= gpu->height;
        // An empty result for a rectangle that does touch the surface means the read failed.
        if (!outside) return false;
        rgba.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
    }
    return true;
}

// Returns null when the read fails. The bytes are repacked with alpha on top and blue lowest, so
// the bytes 10, 20, 30, FF in hex become FF102030.
std::unique_ptr<CBitmap32> GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h) {
    std::vector<uint8_t> rgba;
    if (!Surface_ReadPixels(id, x, y, w, h, rgba)) return nullptr;
    std::vector<uint32_t> words(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (size_t i = 0; i < words.size(); ++i) {
        const uint8_t* p = &rgba[i * 4];
        words[i] = static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[0]) << 16 |
                   static_cast<uint32_t>(p[1]) << 8 | p[2];
    }
    auto bitmap = std::make_unique<CBitmap32>();
    bitmap->InitPixels(w, h, words.data());
    return bitmap;
}

// Here red is the lowest byte, the reverse of the bitmap order above: hex bytes 10, 20, 30, FF
// give FF302010. A point outside the surface or a failed read gives 0, which cannot be told from
// transparent black. Each call flushes the batch and reads one pixel, so many calls in a row are
// slow.
uint32_t Surface_GetPixelExt(int32_t id, int32_t x, int32_t y) {
    std::vector<uint8_t> rgba;
    if (x < 0 || y < 0 || x >= Surface_GetWidth(id) || y >= Surface_GetHeight(id)) return 0;
    if (!Surface_ReadPixels(id, x, y, 1, 1, rgba)) return 0;
    return static_cast<uint32_t>(rgba[3]) << 24 | static_cast<uint32_t>(rgba[2]) << 16 |
           static_cast<uint32_t>(rgba[1]) << 8 | rgba[0];
}

uint32_t Surface_GetPixel(int32_t id, int32_t x, int32_t y) { return Surface_GetPixelExt(id, x, y) & 0xFFFFFFu; }

namespace {

// The same indices as kRS_ZTestEnable and kRS_BlendEnable in Graphics_Support.h.
constexpr int32_t kRenderState_ZTestEnable = 1;
constexpr int32_t kRenderState_BlendEnable = 12;

// Between formats the pixels must be converted, which drawing does: the source is drawn one to
// one into the destination with blending and the depth test off, so what is drawn replaces what
// was there, alpha included.
bool CopyByDrawing(int32_t destination, int32_t x, int32_t y, const CSurface& source, int32_t left, int32_t top,
                   int32_t width, int32_t height) {
    const int32_t texture = source.textureId;
    if (!Surface_SetTarget(0, destination)) return false;
    RenderStateManager::PushStates();
    RenderStateManager::SetRenderState(kRenderState_BlendEnable, 0);
    RenderStateManager::SetRenderState(kRenderState_ZTestEnable, 0);
    Texture_DrawPart(texture, static_cast<float>(left), static_cast<float>(top), static_cast<float>(width),
                     static_cast<float>(height), static_cast<float>(x), static_cast<float>(y), 1.0f, 1.0f, 0, 0xFFFFFFu,
                     1.0f);
    // The flush must come before the states are popped, or the queued quad would be drawn with the
    // caller's blending and depth test.
    GR_Batch_Flush();
    RenderStateManager::PopStates(false);
    return Surface_ResetTarget();
}

}  // namespace

// Surfaces of the same format are copied through main memory, others by drawing. The source is
// read completely before anything is written, so a same-format copy within one surface may overlap
// itself.
bool Surface_CopyPart(int32_t destination, int32_t x, int32_t y, int32_t source, int32_t left, int32_t top,
                      int32_t width, int32_t height) {
    const CSurface* d = Surface_Find(destination);
    const CSurface* s = Surface_Find(source);
    if (!d || !s || width <= 0 || height <= 0 || !GR_D3D_NeedDevice()) return false;
    GRTexture* from = Texture_GetGPUTexture(s->textureId);
    GRTexture* to = Texture_GetGPUTexture(d->textureId);
    if (!from || !to) return false;
    if (from->format != to->format) return CopyByDrawing(destination, x, y, *s, left, top, width, height);
    // The rectangle is cut to what lies on the source and lands on the destination; in 64 bits,
    // since the corners come from game code.
    int64_t sx = left, sy = top, dx = x, dy = y, w = width, h = height;
    // Cuts one axis against one texture: a is the start there, b the matching start on the other
    // side, len their shared length. With left -10, x 5 and width 50 on a source 32 wide, sx
    // becomes 0, dx 15 and w first 40, then 32. A destination 40 wide then cuts w to 25.
    auto clip = [](int64_t& a, int64_t& b, int64_t& len, int64_t limitA) {
        if (a < 0) { b -= a; len += a; a = 0; }
        if (a + len > limitA) len = limitA - a;
    };
    clip(sx, dx, w, from->width);
    clip(sy, dy, h, from->height);
    // Cutting against the destination moves the source start forward by as much as it shortens the
    // length, so the rectangle stays within the source.
    clip(dx, sx, w, to->width);
    clip(dy, sy, h, to->height);
    // Having nothing left to copy counts as success.
    if (w <= 0 || h <= 0) return true;
    std::vector<uint8_t> pixels = GR_Texture_ReadPixels(from, static_cast<int32_t>(sx), static_cast<int32_t>(sy),
                                                        static_cast<int32_t>(w), static_cast<int32_t>(h));
    if (pixels.empty() || !GR_Texture_Prepare(to, true, -1)) return false;
    // Blending plays no part: the copied pixels, alpha included, replace the destination's.
    Host_Gpu().UploadTexture(to->gpu, 0, static_cast<int32_t>(dx), static_cast<int32_t>(dy), static_cast<int32_t>(w),
                             static_cast<int32_t>(h), pixels.data(),
                             static_cast<int32_t>(w) * GR_Texture_BytesPerPixel(from->format));
    return true;
}

// A missing source has the size -1 x -1, which Surface_CopyPart refuses.
bool Surface_Copy(int32_t destination, int32_t x, int32_t y, int32_t source) {
    return Surface_CopyPart(destination, x, y, source, 0, 0, Surface_GetWidth(source), Surface_GetHeight(source));
}

bool Surface_SavePart(int32_t id, const char* fileName, int32_t x, int32_t y, int32_t w, int32_t h) {
    const CSurface* s = Surface_Find(id);
    if (!s || fileName == nullptr || fileName[0] == '\0') return false;
    // Only the part that lies on the surface is saved: a rectangle the game got wrong never
    // becomes a huge picture of nothing.
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    // The right and bottom edges are exclusive. With x -5 and w 20 on a surface 100 wide, columns
    // 0 to 14 are saved and the picture is 15 wide.
    const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(x) + w, s->width);
    const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(y) + h, s->height);
    if (x1 <= x0 || y1 <= y0) return false;
    // The narrowing loses nothing, as the cut rectangle lies within the surface's 32-bit size.
    const auto cx = static_cast<int32_t>(x0), cy = static_cast<int32_t>(y0);
    const auto cw = static_cast<int32_t>(x1 - x0), ch = static_cast<int32_t>(y1 - y0);
    std::vector<uint8_t> rgba;
    if (!Surface_ReadPixels(id, cx, cy, cw, ch, rgba)) return false;
    return write_png_file(fileName, rgba.data(), cw, ch);
}

bool Surface_Save(int32_t id, const char* fileName) {
    return Surface_SavePart(id, fileName, 0, 0, Surface_GetWidth(id), Surface_GetHeight(id));
}

// ---- Colour packing ----

uint8_t Colour_FloatToByte(float f) {
    // The negated test also turns NaN into 0.
    if (!(f > 0.0f)) return 0;
    if (f > 1.0f) f = 1.0f;
    // Truncates rather than rounds, so 0.5 gives 127.
    return static_cast<uint8_t>(f * 255.0f);
}

namespace {
// The current draw alpha as a byte, held to 0 to 255 and truncated: 0.5 gives 127.
uint32_t DrawAlphaByte() {
    const double a = Graphics_GetAlpha() * 255.0;
    return a > 0 ? (a >= 255 ? 255u : static_cast<uint32_t>(a)) : 0u;  // NaN gives 0
}
}  // namespace

// The alpha byte is the current draw alpha and not an argument. At full alpha, 1, 2, 3 gives
// FF010203 in hex.
uint32_t Colour_MakeWithAlpha(uint8_t a, uint8_t b, uint8_t c) {
    return DrawAlphaByte() << 24 | static_cast<uint32_t>(a) << 16 | static_cast<uint32_t>(b) << 8 | c;
}

// Any alpha already in the top byte of the colour is replaced.
uint32_t Colour_SetAlpha(uint32_t colour, uint8_t alpha) { return static_cast<uint32_t>(alpha) << 24 | (colour & 0xFFFFFFu); }

uint32_t Colour_CurrentWithAlpha() { return DrawAlphaByte() << 24 | (Graphics_GetColour() & 0xFFFFFFu); }
