// Keyboard and mouse state of the game.
#pragma once

#include <cstdint>

// Forgets every key and button held, pressed or released, so that input given while a dialog
// had the focus does not reach the game.
void IO_Clear();

constexpr int32_t IO_KEYBOARD_STRING_MAX = 1024;

// Input of one kind of state: the live state follows the window's messages, and is copied into
// the per-frame state that game code reads at each frame start.
struct IOInputState {
    int32_t mouseButton = 0;
    int32_t mouseLastButton = 0;
    int32_t keyboardKey = 0;
    int32_t keyboardLastKey = 0;
    int32_t keyboardLastChar = 0;
    // Typed text as code points, zero-terminated.
    uint32_t keyboardString[IO_KEYBOARD_STRING_MAX + 1] = {};
    int32_t keyboardStringLength = 0;
    // Position of the first pointer in the window.
    int32_t mouseWindowX = 0;
    int32_t mouseWindowY = 0;
};
extern IOInputState IO_FrameState;
extern IOInputState IO_LiveState;

// Sets the last key in both states and forgets the key held in the live state.
void IO_SetLastKey(int32_t key);
// The first pointer's position in room coordinates: through view 0's area and port when the
// room uses views, else the window position.
double IO_GetMouseRoomX();
double IO_GetMouseRoomY();
