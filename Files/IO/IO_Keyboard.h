// Keyboard, mouse and joystick events: the frame step turns the input state into Keyboard, Key
// Press, Key Release and Mouse events of the objects that handle them. Main thread only.
#pragma once

#include <cstdint>

// The any-key flags (held, pressed, released) that only replayed input sets; cleared with the
// keyboard.
void IO_ClearAnyKeyFlags();
// The flags in the order held, pressed, released.
void IO_GetAnyKeyFlags(uint8_t out[3]);
void IO_SetAnyKeyFlags(const uint8_t flags[3]);

// Whether the debug overlay takes the keyboard or the mouse in this frame: the game's keyboard
// or mouse events then rest. Set by the frame step before the events.
void IO_SetOverlayCapture(bool keyboard, bool mouse);

void HandleKeyboard();
void HandleMouse();
void Event_PerformKeyboard(int32_t subtype);
void Event_PerformKeyPress(int32_t subtype);
void Event_PerformKeyRelease(int32_t subtype);
void Event_PerformMouse(int32_t subtype);
void Event_PerformMouseUnderCursor(int32_t subtype);
void HandleMouseEnterLeave();
