// Window points and room coordinates: the mapping of a client-area point through the room's
// views, as the mouse, touch gestures and the window built-ins need it.
#pragma once

#include <cstdint>

// A client-area point in room coordinates: through the topmost visible view whose port holds
// it, else scaled by room size over window size (unchanged without a room or a window size).
void GR_Window_MouseToRoom(int32_t wx, int32_t wy, int32_t* rx, int32_t* ry);
// The same through one view (0..7); the outputs stay as they are for a disabled or empty view.
void GR_Window_ViewMouseToRoom(int32_t view, int32_t wx, int32_t wy, int32_t* rx, int32_t* ry);
// The topmost visible view whose port holds the point, or -1.
int32_t GR_Window_ViewUnderPoint(int32_t wx, int32_t wy);
// The window's client size (0 by 0 without a window).
void GR_Window_GetClientSize(int32_t* width, int32_t* height);
