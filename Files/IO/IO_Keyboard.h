// Keyboard, mouse and joystick events: the frame step turns the input state into Keyboard, Key
// Press, Key Release and Mouse events of the objects that handle them. Main thread only.
#pragma once

#include <cstdint>

// Any key held, pressed, released, set only by replayed input; cleared with the keyboard.
extern uint8_t IO_AnyKeyFlags[3];
// The room position of the mouse device, refreshed at the start of every mouse phase.
extern int32_t IO_RoomMouseX, IO_RoomMouseY;
// Whether the debug overlay takes the keyboard or the mouse this frame (the phases then rest).
extern bool IO_OverlayWantsKeyboard, IO_OverlayWantsMouse;

void HandleKeyboard();
void HandleMouse();
void Event_PerformKeyboard(int32_t subtype);
void Event_PerformKeyPress(int32_t subtype);
void Event_PerformKeyRelease(int32_t subtype);
void Event_PerformMouse(int32_t subtype);
void Event_PerformMouseUnderCursor(int32_t subtype);
void HandleMouseEnterLeave();
