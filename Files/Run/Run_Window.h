// Window points and GUI points, as the mouse, touch gestures and the window built-ins need them.
// The mapping of window points through the room's views lives with the view ports.
#pragma once

#include <cstdint>

#include "Files/Graphics/Graphics_WindowM.h"

// A window point as a GUI point, through the window-to-GUI matrix (the identity until a GUI size
// is set).
void Run_WindowToGui(float x, float y, double* guiX, double* guiY);

// The window's client size (0 by 0 without a window).
void GR_Window_GetClientSize(int32_t* width, int32_t* height);
