// Built-ins of room and game control: room changes, the room order, the end and restart of the game.
#pragma once

// Appends the family's built-ins to the function table.
void Function_Game_Register();
