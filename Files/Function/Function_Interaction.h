// Keyboard, mouse, clipboard and window built-ins of game code.
#pragma once

// Registers them, then the gesture built-ins.
void Function_Interaction_Register();
