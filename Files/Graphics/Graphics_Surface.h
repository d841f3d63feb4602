// Surfaces: render-target textures that game code draws into and then draws, copies, saves or
// reads back; the stack of surface targets that drawing is redirected to; and the application
// surface the room is rendered into.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Files/Base/Maths.h"

class CBitmap32;

struct CSurface {
    int32_t id = -1;
    int32_t textureId = -1;
    int32_t width = 0, height = 0;
};

// ---- The surface table ----
// Ids come from a counter that is never reset: a freed surface's id never names another one.
int32_t Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format);
// Makes the application surface (the room renderer's target) and its size mirrors; its id or -1.
int32_t Surface_CreateApplicationSurface(int32_t width, int32_t height);
bool Surface_Exists(int32_t id);
int32_t Surface_GetWidth(int32_t id);
int32_t Surface_GetHeight(int32_t id);
int32_t Surface_GetTexture(int32_t id);
int32_t Surface_GetFormat(int32_t id);
const char* Surface_GetFormatName(int32_t format);
bool Surface_IsFormatValid(int32_t format);
CSurface* Surface_Find(int32_t id);
// Frees the texture (popping the stack once first when the surface is the bound target, and
// unbinding it from every slot); the record stays. Null for an absent id.
CSurface* Surface_FreeTexture(int32_t id);
// The application surface stays unless force is set.
void Surface_Free(int32_t id, bool force);
// Re-creates the texture in its own format, keeping the id; refused for a surface on the stack.
// A size the device cannot make leaves the surface as it was.
bool Surface_Resize(int32_t id, int32_t width, int32_t height);
// Whether surfaces of a format can be made on this device (2-D, sampled, drawn into, blended).
bool Surface_IsFormatSupported(int32_t format);
// While set (the start), every surface made gets a depth buffer as well.
extern bool Surface_DepthEnabled;
// Frees every surface's texture and empties the table (a display reset, game end).
void Surface_FreeAll();
bool Surface_RemoveFromTable(int32_t id);
int32_t Surface_Count();
// Back to program start: no surfaces, the id counter at 0 and an empty stack (tests, a new game).
void Surface_ResetAll();
// Width and height of the application surface as the game sees them (-1 before it exists).
extern int32_t ApplicationSurfaceWidth, ApplicationSurfaceHeight;
// The game's settings for the application surface.
struct AppSurfaceSettings {
    bool enabled = true;   // the room is drawn into the application surface
    bool inUse = true;     // what this frame's drawing acted on
    bool autoDraw = true;  // the frame copies the surface onto the window
    int32_t reenableWidth = -1, reenableHeight = -1;
    bool resizePending = false;
    int32_t pendingWidth = 0, pendingHeight = 0;
};
extern AppSurfaceSettings g_AppSurface;

// ---- The surface target stack ----
constexpr int32_t kSurfaceStackSize = 17;

struct SurfaceStackEntry {
    int32_t viewport[4] = {0, 0, 0, 0};
    float viewX = 0, viewY = 0, viewWidth = 0, viewHeight = 0;
    float angle = 0;
    Matrix44 view{}, projection{};
    int32_t cameraId = -1;  // -1 none active, -2 once that camera was destroyed
    bool skipCulling = false;
    int32_t targets[4] = {-1, -1, -1, -1};
};

bool Surface_SetTarget(int32_t slot, int32_t id);
bool Surface_ResetTarget();
int32_t Surface_GetTarget();
int32_t Surface_GetTargetExt(int32_t slot);
bool Surface_IsInStack(int32_t id);
int32_t Surface_StackDepth();
void SurfaceStack_ForgetCamera(int32_t cameraId);
// Set while the room renderer draws the GUI layer: the last pop sets the GUI view up again.
extern bool Surface_DrawingGUI;
// What sets the GUI view up again: the room renderer hands it in (null: nothing).
void Surface_SetGUISetupView(void (*setup)());

// ---- Drawing surfaces (a missing surface draws nothing) ----
// Rotations in degrees; colours 0xBBGGRR; alpha 0 to 1.
void Surface_Draw(int32_t id, float x, float y);
void Surface_DrawExt(int32_t id, float x, float y, float xscale, float yscale, float rotation, uint32_t colour,
                     float alpha);
void Surface_DrawStretched(int32_t id, float x, float y, float width, float height, uint32_t colour, float alpha);
// Reports a missing surface (and returns false).
bool Surface_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y, float xscale,
                      float yscale, uint32_t colour, float alpha);
void Surface_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, float rotation, uint32_t c1, uint32_t c2, uint32_t c3,
                         uint32_t c4, float alpha);
void Surface_DrawTiled(int32_t id, float x, float y, float xscale, float yscale, bool tileH, bool tileV,
                       const float rect[4], uint32_t colour, float alpha);

// ---- Read-back ----
// A rectangle of an rgba8 surface as R, G, B, A bytes, rows from the top; what lies outside the
// surface comes back transparent black. False when the surface cannot be read.
bool Surface_ReadPixels(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h, std::vector<uint8_t>& rgba);
// The same rectangle as a bitmap in true colours; null when it cannot be read.
std::unique_ptr<CBitmap32> GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h);
// One pixel as 0xBBGGRR (surface_getpixel) and as 0xAABBGGRR (surface_getpixel_ext); 0 outside.
uint32_t Surface_GetPixel(int32_t id, int32_t x, int32_t y);
uint32_t Surface_GetPixelExt(int32_t id, int32_t x, int32_t y);
// Copies the whole of the source (or a part of it) into the destination at (x, y).
bool Surface_Copy(int32_t destination, int32_t x, int32_t y, int32_t source);
bool Surface_CopyPart(int32_t destination, int32_t x, int32_t y, int32_t source, int32_t left, int32_t top,
                      int32_t width, int32_t height);
// Saves the whole surface or the part of the rectangle that lies on it as a PNG file in the save
// area; false when nothing was written.
bool Surface_Save(int32_t id, const char* fileName);
bool Surface_SavePart(int32_t id, const char* fileName, int32_t x, int32_t y, int32_t w, int32_t h);

// ---- Colour packing (32-bit colours with alpha in the top byte) ----
uint8_t Colour_FloatToByte(float f);
uint32_t Colour_MakeWithAlpha(uint8_t a, uint8_t b, uint8_t c);
uint32_t Colour_SetAlpha(uint32_t colour, uint8_t alpha);
uint32_t Colour_CurrentWithAlpha();
// Colour_Merge lives with the other colour helpers (Files/Base/Colour.h).
