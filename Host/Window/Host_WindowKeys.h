// Keys of SDL in the Windows virtual-key codes that the runner's key tables use.
#pragma once

#include <cstdint>

struct HostKey {
    int32_t vk = 0;      // 0: a key the runner has no code for
    bool right = false;  // the right-hand Shift, Control or Alt, or a key of the numeric pad's block
};

// scancode is an SDL_Scancode and keycode an SDL_Keycode: letters and digits follow the keyboard
// layout (as virtual keys do), every other key its position.
HostKey Host_Window_VirtualKey(int32_t scancode, int32_t keycode);
