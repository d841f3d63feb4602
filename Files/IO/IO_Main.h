// Keyboard and mouse state of the game.
#pragma once

// Forgets every key and button held, pressed or released, so that input given while a dialog
// had the focus does not reach the game.
void IO_Clear();
