// The display and window built-ins: the display's size and cursor, the display reset, frame
// timing, the main window's modes, caption, limits, cursor, colour and place, and the mouse in
// window and room coordinates.
#pragma once

void Function_Display_Register();

// Anti-aliasing of vector sprites: the switch and the level (0 to 1) their drawing reads.
extern bool Sprite_SwfAAEnabled;
extern float Sprite_SwfAALevel;
