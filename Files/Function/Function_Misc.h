// The registration of the miscellaneous built-ins: debug output and the overlay, debug events and
// the call stack, alarms, variables and structs by name, the collector's controls, dates, the
// game's speed and the extension queries.
#pragma once

void Function_Misc_Register();
// The animated GIF writer's built-ins (registered by Function_Misc_Register).
void Function_Gif_Register();
// Closes the GIFs game code opened and never saved (the end of the game); their buffers stay.
void Gif_CloseAll();
