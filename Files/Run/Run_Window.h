// Window points and GUI points, as the mouse, touch gestures and the window built-ins need them.
// The mapping of window points through the room's views lives with the view ports.
#pragma once

#include <cstdint>

#include "Files/Graphics/Graphics_WindowM.h"

// Window points to GUI points: rows first, translation in the last row. The draw pass keeps it
// up to date with the GUI size; until a GUI size is set it is the identity.
extern float WindowToGuiMatrix[4][4];

// The window's client size (0 by 0 without a window).
void GR_Window_GetClientSize(int32_t* width, int32_t* height);
