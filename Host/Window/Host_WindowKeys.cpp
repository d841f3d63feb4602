/*
 * Translates an SDL key into a Windows virtual-key code by trying rules in a fixed order. The
 * character that the layout gives the key comes first, for letters and digits; then its position,
 * for letters, digits and function keys; and last a table of the remaining keys. A key that no
 * rule knows yields code 0, which the window's event translation drops.
 */
#include "Host/Window/Host_WindowKeys.h"

#include <SDL.h>

namespace {

// One key by position, with its virtual-key code and the flag that tells apart keys sharing a
// code, such as the two Enter keys at 0x0D.
struct KeyRow {
    SDL_Scancode scancode;
    int32_t vk;
    bool right;
};

// Keys whose code does not follow from the character they type.
constexpr KeyRow kKeys[] = {
    {SDL_SCANCODE_BACKSPACE, 0x08, false}, {SDL_SCANCODE_TAB, 0x09, false},
    {SDL_SCANCODE_RETURN, 0x0D, false},    {SDL_SCANCODE_KP_ENTER, 0x0D, true},
    {SDL_SCANCODE_LSHIFT, 0x10, false},    {SDL_SCANCODE_RSHIFT, 0x10, true},
    {SDL_SCANCODE_LCTRL, 0x11, false},     {SDL_SCANCODE_RCTRL, 0x11, true},
    {SDL_SCANCODE_LALT, 0x12, false},      {SDL_SCANCODE_RALT, 0x12, true},
    {SDL_SCANCODE_PAUSE, 0x13, false},     {SDL_SCANCODE_CAPSLOCK, 0x14, false},
    {SDL_SCANCODE_ESCAPE, 0x1B, false},    {SDL_SCANCODE_SPACE, 0x20, false},
    {SDL_SCANCODE_PAGEUP, 0x21, true},     {SDL_SCANCODE_PAGEDOWN, 0x22, true},
    {SDL_SCANCODE_END, 0x23, true},        {SDL_SCANCODE_HOME, 0x24, true},
    {SDL_SCANCODE_LEFT, 0x25, true},       {SDL_SCANCODE_UP, 0x26, true},
    {SDL_SCANCODE_RIGHT, 0x27, true},      {SDL_SCANCODE_DOWN, 0x28, true},
    {SDL_SCANCODE_PRINTSCREEN, 0x2C, true}, {SDL_SCANCODE_INSERT, 0x2D, true},
    {SDL_SCANCODE_DELETE, 0x2E, true},     {SDL_SCANCODE_LGUI, 0x5B, true},
    {SDL_SCANCODE_RGUI, 0x5C, true},       {SDL_SCANCODE_APPLICATION, 0x5D, true},
    {SDL_SCANCODE_KP_0, 0x60, false},      {SDL_SCANCODE_KP_1, 0x61, false},
    {SDL_SCANCODE_KP_2, 0x62, false},      {SDL_SCANCODE_KP_3, 0x63, false},
    {SDL_SCANCODE_KP_4, 0x64, false},      {SDL_SCANCODE_KP_5, 0x65, false},
    {SDL_SCANCODE_KP_6, 0x66, false},      {SDL_SCANCODE_KP_7, 0x67, false},
    {SDL_SCANCODE_KP_8, 0x68, false},      {SDL_SCANCODE_KP_9, 0x69, false},
    {SDL_SCANCODE_KP_MULTIPLY, 0x6A, false}, {SDL_SCANCODE_KP_PLUS, 0x6B, false},
    {SDL_SCANCODE_KP_MINUS, 0x6D, false},  {SDL_SCANCODE_KP_PERIOD, 0x6E, false},
    {SDL_SCANCODE_KP_DIVIDE, 0x6F, true},  {SDL_SCANCODE_NUMLOCKCLEAR, 0x90, true},
    {SDL_SCANCODE_SCROLLLOCK, 0x91, false}, {SDL_SCANCODE_SEMICOLON, 0xBA, false},
    {SDL_SCANCODE_EQUALS, 0xBB, false},    {SDL_SCANCODE_COMMA, 0xBC, false},
    {SDL_SCANCODE_MINUS, 0xBD, false},     {SDL_SCANCODE_PERIOD, 0xBE, false},
    {SDL_SCANCODE_SLASH, 0xBF, false},     {SDL_SCANCODE_GRAVE, 0xC0, false},
    {SDL_SCANCODE_LEFTBRACKET, 0xDB, false}, {SDL_SCANCODE_BACKSLASH, 0xDC, false},
    {SDL_SCANCODE_RIGHTBRACKET, 0xDD, false}, {SDL_SCANCODE_APOSTROPHE, 0xDE, false},
    {SDL_SCANCODE_NONUSBACKSLASH, 0xE2, false},
};

}  // namespace

HostKey Host_Window_VirtualKey(int32_t scancode, int32_t keycode) {
    // The layout has to be asked before the position: on a French keyboard the key at the US Q
    // position types a, and this gives 0x41 rather than 0x51.
    if (keycode >= SDLK_a && keycode <= SDLK_z) return {0x41 + (keycode - SDLK_a), false};
    if (keycode >= SDLK_0 && keycode <= SDLK_9) return {0x30 + (keycode - SDLK_0), false};
    // Reached when the key types neither a Latin letter nor a digit, as on a Cyrillic layout; the
    // US position then decides.
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) return {0x41 + (scancode - SDL_SCANCODE_A), false};
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9) return {0x31 + (scancode - SDL_SCANCODE_1), false};
    // SDL numbers the digit row 1 to 9 and then 0, so 0 cannot be part of the range above.
    if (scancode == SDL_SCANCODE_0) return {0x30, false};
    // F5 gives 0x74. F13 to F24 need a range of their own because SDL's scancodes do not run on
    // from F12, though the virtual-key codes do.
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12) return {0x70 + (scancode - SDL_SCANCODE_F1), false};
    if (scancode >= SDL_SCANCODE_F13 && scancode <= SDL_SCANCODE_F24) return {0x7C + (scancode - SDL_SCANCODE_F13), false};
    for (const KeyRow& row : kKeys)
        if (row.scancode == scancode) return {row.vk, row.right};
    return {};
}
