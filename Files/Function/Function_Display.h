// The display and window built-ins: the display's size and cursor, the display reset, frame
// timing, the main window's modes, caption, limits, cursor, colour and place, and the mouse in
// window and room coordinates.
#pragma once

void Function_Display_Register();
// The application surface's switches and the video built-ins (registered by
// Function_Display_Register).
void Function_AppSurface_Register();
