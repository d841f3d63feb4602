// Drawing a room's frame: the application surface kept in step with the game's settings, the Pre
// Draw pass, every visible view through its camera into the application surface, the Post Draw
// pass, the application surface copied onto the window (letterboxed when the game keeps its
// aspect ratio), the three GUI passes in window space and the cursor sprite.
#pragma once

#include <cstdint>

#include "Files/Base/Maths.h"
#include "Files/Graphics/Graphics_Surface.h"

// application_surface_enable: while enabled, remembers the size to re-create the surface at.
void AppSurface_SetEnabled(bool on);
// surface_resize on the application surface: done by the next frame.
void AppSurface_RequestResize(int32_t width, int32_t height);

// The GUI layer's size (-1: the application surface's) and the maximise settings; an offset of
// kGUINoOffset was not given.
constexpr float kGUINoOffset = 2147483648.0f;
struct GUISettings {
    int32_t width = -1, height = -1;
    bool maximise = false;
    float xscale = 1.0f, yscale = 1.0f;
    float xoffset = kGUINoOffset, yoffset = kGUINoOffset;
};
// The GUI settings in force; the GUI built-ins change them.
GUISettings& GUI_Settings();
// The GUI view matrix with its scales and offsets; also updates the window-to-GUI matrix.
void GUI_ComputeTransform(Matrix44& out, float* xscale, float* yscale, float* xoffset, float* yoffset);
// Maps window pixels to GUI coordinates (identity until the first GUI pass).
const Matrix44& GUI_WindowToGUI();
// Window viewport and GUI projection, then the GUI view; the GUI settings call the latter at once
// while the GUI passes run.
void GUI_Begin();
void GUI_UpdateTransform();
// The GUI settings changed: the GUI passes, while they run, draw with them at once; otherwise the
// next GUI pass takes them.
void GUI_SettingsChanged();

void DrawRoom();
// One view's clears and its Draw Begin, Draw and Draw End passes; rect {left, top, right, bottom}.
void DrawTheRoom(const float rect[4]);
// The cameras of the visible views updated, the port table and the port scales.
void Views_Update();
// The application surface drawn into the window rectangle.
void AppSurface_DrawToWindow(int32_t x, int32_t y, int32_t w, int32_t h);
// Where the application surface lands in a window of w x h: {left, top, width, height}.
void AppSurface_LetterboxRect(float w, float h, float out[4]);
// Back to the start of a game: settings, GUI and port scales.
void RoomDraw_Reset();
