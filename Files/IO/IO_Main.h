// Keyboard, mouse and pointer state of the game, in two layers: the pending layer that the
// window's messages write between frames, and the frame layer that game code reads, refreshed
// once per frame by IO_Update. Main thread only.
#pragma once

#include <cstdint>

constexpr int32_t IO_KEY_COUNT = 256;
constexpr int32_t IO_DEVICE_COUNT = 10;   // pointer devices: the mouse and touch contacts
constexpr int32_t IO_BUTTON_COUNT = 5;    // 1 left, 2 right, 3 middle, 4 and 5 extra
constexpr int32_t IO_POINTER_SLOTS = 128;
constexpr int32_t IO_KEYBOARD_STRING_MAX = 1024;

// Engine key codes (the Windows virtual-key numbers that games compare with).
enum : int32_t {
    VK_BACK = 8,
    VK_TAB = 9,
    VK_RETURN = 13,
    VK_SHIFT = 16,
    VK_CONTROL = 17,
    VK_MENU = 18,
    VK_ESCAPE = 27,
    VK_LSHIFT = 0xA0,
    VK_RSHIFT = 0xA1,
};

// Pointer slot states: bit 31 marks a slot in use.
constexpr int32_t POINTER_FREE = 0;
constexpr int32_t POINTER_WENT_DOWN = static_cast<int32_t>(0x80000003u);
constexpr int32_t POINTER_HELD = static_cast<int32_t>(0x80000002u);

struct PointerSlot {
    int32_t state;
    int32_t x, y;
    int32_t reserved;
    int32_t pointerId;  // 0 the mouse; a touch contact's id; -1 after a contact ended
};
// Slots 0..9 are also the pointer devices 0..9.
extern PointerSlot IO_Pointers[IO_POINTER_SLOTS];
// Bit 0: the device's contact (first button) is down; written with the pointer table.
extern int32_t IO_DeviceTouchBits[IO_DEVICE_COUNT];

struct IOInputState {
    int32_t keyboardLastChar = 0;
    int32_t keyboardLastKey = 0;
    int32_t keyboardKey = 0;
    // Typed text as code points, zero-terminated.
    uint32_t keyboardString[IO_KEYBOARD_STRING_MAX + 1] = {};
    int32_t keyboardStringLength = 0;
    uint8_t keyDown[IO_KEY_COUNT] = {};
    uint8_t keyPressed[IO_KEY_COUNT] = {};
    uint8_t keyReleased[IO_KEY_COUNT] = {};
    // Per device in the frame layer; the pending layer uses device 0 (the mouse) only.
    int32_t mouseLastButton[IO_DEVICE_COUNT] = {};
    int32_t mouseButton[IO_DEVICE_COUNT] = {};
    uint8_t mouseDown[IO_DEVICE_COUNT][IO_BUTTON_COUNT] = {};
    uint8_t mousePressed[IO_DEVICE_COUNT][IO_BUTTON_COUNT] = {};
    uint8_t mouseReleased[IO_DEVICE_COUNT][IO_BUTTON_COUNT] = {};
    uint8_t wheelUp[IO_DEVICE_COUNT] = {};
    uint8_t wheelDown[IO_DEVICE_COUNT] = {};
    // Window client positions of each device (frame layer); the pending layer keeps the mouse's
    // position in device 0.
    int32_t deviceX[IO_DEVICE_COUNT] = {};
    int32_t deviceY[IO_DEVICE_COUNT] = {};
};
extern IOInputState IO_FrameState;
extern IOInputState IO_LiveState;

// The mouse position of the frame in window pixels, and its movement (zero for ten frames after
// the lock changes; while locked, the distance from the window's centre).
extern int32_t IO_MouseX, IO_MouseY;
extern int32_t IO_MouseDeltaX, IO_MouseDeltaY;

// ---- Lifecycle and the frame

// Clears the pointer tables, the input state and the key map.
void IO_Init();
// Gamepads and other devices go away.
void IO_Shutdown();
// Once per frame: the pending layer moves into the frame layer, then gamepads are polled.
void IO_Update();
// Forgets typed text and every key and mouse button held, pressed or released, so that input
// given while a dialog had the focus does not reach the game.
void IO_Clear();
void IO_ClearKeyboard();
void IO_ClearMouse();
void IO_ClearKey(int32_t key);
void IO_ClearMouseButton(int32_t button);

// ---- Accessors; keys outside 0..255, buttons outside 1..5 and devices outside 0..9 read as
// false and are ignored by the setters.
bool IO_KeyDown(int32_t key);
bool IO_KeyPressed(int32_t key);
bool IO_KeyReleased(int32_t key);
bool IO_MouseDown(int32_t button, int32_t device);
bool IO_MousePressed(int32_t button, int32_t device);
bool IO_MouseReleased(int32_t button, int32_t device);
void IO_SetKey(int32_t value);
void IO_SetLastKey(int32_t value);
void IO_SetLastChar(int32_t value);
void IO_SetMouseLastButton(int32_t button);
void IO_SetMouseButton(int32_t button);
// keyboard_string as UTF-8 (valid until the next call).
const char* IO_GetKeyboardString();
// Decodes UTF-8 (never past the terminator, even inside a cut sequence), keeping at most 1024
// code points, into both layers.
void IO_SetKeyboardString(const char* text);
void IO_ClearKeyboardString();
int32_t IO_GetKeyMap(int32_t vk);
void IO_SetKeyMap(int32_t vk, int32_t code);
void IO_ResetKeyMap();
// The debug overlay's code of a Windows key code (0 for keys it does not know).
int32_t IO_KeyToOverlayKey(int32_t vk);

// ---- Messages of the window (called between frames)
void IO_KeyDownMessage(int32_t vk, bool repeat);
void IO_KeyUpMessage(int32_t vk);
// A typed character (a code point); 8 is backspace.
void IO_CharMessage(uint32_t code);
void IO_WheelUpMessage();
void IO_WheelDownMessage();
void IO_MouseMoveMessage(int32_t x, int32_t y);
void IO_MouseButtonDown(int32_t button, int32_t x, int32_t y);
void IO_MouseButtonUp(int32_t button, int32_t x, int32_t y);
// Touch contacts, by the id the window gives them (any 64-bit value but the mouse's).
void IO_TouchDown(int64_t contact, int32_t x, int32_t y);
void IO_TouchMove(int64_t contact, int32_t x, int32_t y);
void IO_TouchUp(int64_t contact, int32_t x, int32_t y);
// Frees every pointer slot that is down (the window lost the focus).
void IO_FreeHeldPointers();
// Which shift keys the system holds, as the window last saw them.
void IO_SetShiftState(bool left, bool right);
// Focus of the main window: gamepads are polled only while it has it.
void IO_SetWindowActive(bool active);
bool IO_IsWindowActive();

// A locked mouse (GR_Window_SetMouseLock) is held at the window's centre and the deltas measure
// the pull.

// The first pointer's position in room coordinates: through the topmost visible view whose
// port holds it when the room uses views, else the window position.
double IO_GetMouseRoomX();
double IO_GetMouseRoomY();
// The same for any window point; false outside a room.
void IO_WindowToRoom(int32_t wx, int32_t wy, double* rx, double* ry);
