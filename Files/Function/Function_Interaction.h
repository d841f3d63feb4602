// Keyboard, mouse, clipboard and window built-ins of game code.
#pragma once

// Registers them, then the gesture built-ins.
void Function_Interaction_Register();
// The high-score built-ins (registered by Function_Interaction_Register).
void Function_HighScore_Register();
// The dialog built-ins (likewise).
void Function_Dialogs_Register();
