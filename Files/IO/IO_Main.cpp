/*
 * Collects keyboard, mouse and touch input and hands it to the game one frame at a time. Window
 * messages write the pending layer and the pointer slots between frames. IO_Update then zeroes the
 * last frame's edge marks, moves the pending layer into the frame layer, works out the mouse
 * movement and runs gamepads, virtual keys and replays after that. During raw playback a recorded
 * frame takes the place of the poll. IO_Init has to run before the first key message, because it
 * fills the key map those messages go through.
 */
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_VirtualKeys.h"

#include <cstring>
#include <string>

#include "Files/Base/UTF8.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/IO/IO_Keyboard.h"
#include "Files/IO/IO_Recording.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Host/Window/Host_Window.h"

namespace {
// Slots 0..9 are also the pointer devices 0..9.
PointerSlot IO_Pointers[IO_POINTER_SLOTS];
// Bit 0: the device's contact (first button) is down; written with the pointer table.
int32_t IO_DeviceTouchBits[IO_DEVICE_COUNT];
}  // namespace

// There is no range check, so the slot has to lie in 0..127.
const PointerSlot& IO_Pointer(int32_t slot) { return IO_Pointers[slot]; }
// Down states and last keys written here alone last until the next poll copies the pending layer
// over them. A change that should persist has to go into IO_LiveState too.
IOInputState IO_FrameState;
// Pressed, released and wheel marks gather here between polls. PollKeyboardMouse zeroes them once
// they are handed over, so one message marks one frame.
IOInputState IO_LiveState;
int32_t IO_MouseX = 0, IO_MouseY = 0;
int32_t IO_MouseDeltaX = 0, IO_MouseDeltaY = 0;

namespace {

// Indexed by the code a key message brings; the entry is the code the game sees. Until
// IO_ResetKeyMap has run the entries are 0, which would turn every key into code 0.
int32_t g_keyMap[IO_KEY_COUNT];
// The touch bits as the last poll saw them; a difference from the current bits becomes a pressed
// or released mark.
int32_t g_previousTouchBits[IO_DEVICE_COUNT];
int32_t g_previousKey = 0;  // the key held before the pending one, for key-up
bool g_firstUpdate = true;
bool g_shiftHeld[2] = {false, false};
// Updated while the mouse is locked too, so the first delta after unlocking is measured from the
// last locked frame and not from before the lock.
int32_t g_previousMouseX = 0, g_previousMouseY = 0;
// Touch contacts get small ids of their own; 0 is the mouse's.
int64_t g_contactOf[IO_DEVICE_COUNT];
// Starts at 1 because 0 names the mouse and -1 a contact that has ended.
int32_t g_nextContactId = 1;

bool KeyInRange(int32_t k) { return k >= 0 && k < IO_KEY_COUNT; }
// Buttons count from 1 but the arrays from 0, hence the button - 1 in every index.
bool ButtonInRange(int32_t b) { return b >= 1 && b <= IO_BUTTON_COUNT; }
bool DeviceInRange(int32_t d) { return d >= 0 && d < IO_DEVICE_COUNT; }

// Bit 31 of a slot in use makes its state negative, so state >= 0 means free. The search stops at
// the first ten slots because a slot number doubles as a device number; with ten pointers down the
// result is -1.
int32_t FindFreePointer() {
    for (int32_t i = 0; i < IO_DEVICE_COUNT; ++i)
        if (IO_Pointers[i].state >= 0) return i;
    return -1;
}

// Finds the slot the held left button took. Zeroed and released mouse slots also have pointerId 0,
// so the state has to be tested as well.
int32_t FindMousePointer() {
    for (int32_t i = 0; i < IO_DEVICE_COUNT; ++i)
        if (IO_Pointers[i].pointerId == 0 && IO_Pointers[i].state < 0) return i;
    return -1;
}

// g_contactOf keeps its old value after a contact ends, so an entry counts only while its slot is
// in use and does not belong to the mouse.
int32_t FindContact(int64_t contact) {
    for (int32_t i = 0; i < IO_DEVICE_COUNT; ++i)
        if (IO_Pointers[i].state < 0 && IO_Pointers[i].pointerId != 0 && g_contactOf[i] == contact) return i;
    return -1;
}

// Seeds the pending layer from the frame layer, once, so that state set before the first
// frame survives it.
void SeedPending() {
    IOInputState& p = IO_LiveState;
    const IOInputState& f = IO_FrameState;
    // The mouse position is not copied, so a move message that came before the first poll still
    // counts.
    p.keyboardLastChar = f.keyboardLastChar;
    std::memcpy(p.keyboardString, f.keyboardString, sizeof p.keyboardString);
    p.keyboardStringLength = f.keyboardStringLength;
    p.keyboardLastKey = f.keyboardLastKey;
    p.keyboardKey = f.keyboardKey;
    std::memcpy(p.keyDown, f.keyDown, sizeof p.keyDown);
    std::memcpy(p.keyPressed, f.keyPressed, sizeof p.keyPressed);
    std::memcpy(p.keyReleased, f.keyReleased, sizeof p.keyReleased);
    p.mouseLastButton[0] = f.mouseLastButton[0];
    p.mouseButton[0] = f.mouseButton[0];
    std::memcpy(p.mouseDown[0], f.mouseDown[0], IO_BUTTON_COUNT);
    std::memcpy(p.mousePressed[0], f.mousePressed[0], IO_BUTTON_COUNT);
    std::memcpy(p.mouseReleased[0], f.mouseReleased[0], IO_BUTTON_COUNT);
    p.wheelUp[0] = f.wheelUp[0];
    p.wheelDown[0] = f.wheelDown[0];
}

// The left and right shift keys follow the system's state while the generic shift is held.
void UpdateShiftSides() {
    IOInputState& p = IO_LiveState;
    const bool shift = p.keyDown[VK_SHIFT] != 0;
    const int32_t keys[2] = {VK_LSHIFT, VK_RSHIFT};
    for (int side = 0; side < 2; ++side) {
        const int32_t vk = keys[side];
        const bool held = g_shiftHeld[side];
        // A side is down only while the window reports it and the generic shift is down. The
        // pressed mark depends on the frame layer, which still holds the last frame: a shift held
        // for three frames is marked as pressed in the first one.
        if (held && shift) {
            p.keyDown[vk] = 1;
            p.keyReleased[vk] = 0;
            if (IO_FrameState.keyDown[vk] == 0) p.keyPressed[vk] = 1;
        } else {
            p.keyDown[vk] = 0;
            p.keyPressed[vk] = 0;
            // When a side is let go, the frame layer still says 1 and held says 0, so the release
            // is marked. By the next poll both are 0 and no mark is made.
            if ((IO_FrameState.keyDown[vk] != 0) != held) p.keyReleased[vk] = 1;
        }
    }
}

// Copies the pending layer into the frame layer, then deals out devices to the mouse and the
// touches. It only sets pressed and released marks, so IO_Update has to zero those of the last
// frame beforehand.
void PollKeyboardMouse() {
    IOInputState& p = IO_LiveState;
    IOInputState& f = IO_FrameState;
    if (g_firstUpdate) {
        g_firstUpdate = false;
        SeedPending();
    }
    // Has to come before the copy below, since it compares with the last frame's keyDown; after
    // the copy there would be no difference to find.
    UpdateShiftSides();

    f.keyboardLastChar = p.keyboardLastChar;
    std::memcpy(f.keyboardString, p.keyboardString, sizeof f.keyboardString);
    f.keyboardStringLength = p.keyboardStringLength;
    f.keyboardLastKey = p.keyboardLastKey;
    f.keyboardKey = p.keyboardKey;
    std::memcpy(f.keyDown, p.keyDown, sizeof f.keyDown);
    for (int32_t k = 0; k < IO_KEY_COUNT; ++k) {
        if (p.keyPressed[k]) f.keyPressed[k] = 1;
        if (p.keyReleased[k]) f.keyReleased[k] = 1;
    }
    f.mouseLastButton[0] = p.mouseLastButton[0];
    f.mouseButton[0] = p.mouseButton[0];
    std::memcpy(f.mouseDown[0], p.mouseDown[0], IO_BUTTON_COUNT);
    f.wheelUp[0] = p.wheelUp[0];
    f.wheelDown[0] = p.wheelDown[0];
    IO_MouseX = p.deviceX[0];
    IO_MouseY = p.deviceY[0];

    // The mouse takes the pointer slot its held left button took; with no button held it is
    // device 0 unless a touch holds that slot.
    int32_t mouse = FindMousePointer();
    int32_t touchStart = 0;
    if (mouse >= 0) {
        IO_Pointers[mouse].x = IO_MouseX;
        IO_Pointers[mouse].y = IO_MouseY;
        // From the first poll on the slot is held rather than gone down. Both states are negative,
        // so it stays in use.
        IO_Pointers[mouse].state = POINTER_HELD;
    } else if (IO_Pointers[0].state >= 0) {
        mouse = 0;
        // Device 0's buttons were already copied from the pending layer. Starting the touch loop
        // at 1 keeps the touch bit from overwriting the left button.
        touchStart = 1;
    }
    if (mouse >= 0) {
        f.deviceX[mouse] = IO_MouseX;
        f.deviceY[mouse] = IO_MouseY;
        // With a touch in slot 0 and the mouse's left button in slot 1, mouse is 1 and the marks
        // land on device 1.
        for (int32_t b = 0; b < IO_BUTTON_COUNT; ++b) {
            if (p.mousePressed[0][b]) f.mousePressed[mouse][b] = 1;
            if (p.mouseReleased[0][b]) f.mouseReleased[mouse][b] = 1;
        }
    }
    for (int32_t t = touchStart; t < IO_DEVICE_COUNT; ++t) {
        const int32_t w = IO_DeviceTouchBits[t];
        // Bit 0 going from 0 to 1 marks a press and from 1 to 0 a release; an unchanged bit marks
        // neither.
        const int32_t changed = w ^ g_previousTouchBits[t];
        if (w & 1) {
            f.mouseDown[t][0] = 1;
            if (changed & 1) f.mousePressed[t][0] = 1;
        } else {
            f.mouseDown[t][0] = 0;
            if (changed & 1) f.mouseReleased[t][0] = 1;
        }
        PointerSlot& slot = IO_Pointers[t];
        // The mouse's slot got its position above. Free slots are passed over, so a device keeps
        // its last polled position after the touch ends.
        if (t != mouse && slot.state < 0 && slot.pointerId != 0) {
            f.deviceX[t] = slot.x;
            f.deviceY[t] = slot.y;
            slot.state = POINTER_HELD;
        }
    }
    std::memcpy(g_previousTouchBits, IO_DeviceTouchBits, sizeof g_previousTouchBits);
    std::memset(p.keyPressed, 0, sizeof p.keyPressed);
    std::memset(p.keyReleased, 0, sizeof p.keyReleased);
    std::memset(p.mousePressed[0], 0, IO_BUTTON_COUNT);
    std::memset(p.mouseReleased[0], 0, IO_BUTTON_COUNT);
    p.wheelUp[0] = p.wheelDown[0] = 0;
}

// Unlocked, the delta is the distance from the last update's position. Locked, it is the distance
// from the window's centre: in an 800 by 600 window the centre is 400, 300, so a mouse read at
// 412, 295 gives 12, -5.
void UpdateMouseDeltas() {
    GRWindowState& state = GR_Window_State();
    if (state.mouseLocked) {
        int32_t w = 0, h = 0;
        GR_Window_GetClientSize(&w, &h);
        const int32_t cx = w / 2, cy = h / 2;
        // While this count runs down the deltas stay zero, so the jump to the centre is not taken
        // for movement.
        if (state.mouseLockFrames > 0) {
            --state.mouseLockFrames;
            IO_MouseDeltaX = IO_MouseDeltaY = 0;
        } else {
            IO_MouseDeltaX = IO_MouseX - cx;
            IO_MouseDeltaY = IO_MouseY - cy;
        }
        // Going back to the centre after each reading makes the next distance the pull of one
        // frame. Without the focus the pointer is left where the user has it.
        if (state.windowActive) Host_Window().WarpMouse(cx, cy);
    } else {
        IO_MouseDeltaX = IO_MouseX - g_previousMouseX;
        IO_MouseDeltaY = IO_MouseY - g_previousMouseY;
    }
    g_previousMouseX = IO_MouseX;
    g_previousMouseY = IO_MouseY;
}

void ClearMouseDevice0(IOInputState& s) {
    s.mouseLastButton[0] = 0;
    s.mouseButton[0] = 0;
    std::memset(s.mouseDown[0], 0, IO_BUTTON_COUNT);
    std::memset(s.mousePressed[0], 0, IO_BUTTON_COUNT);
    std::memset(s.mouseReleased[0], 0, IO_BUTTON_COUNT);
    s.wheelUp[0] = s.wheelDown[0] = 0;
}

}  // namespace

// ---- Lifecycle

void IO_Init() {
    GRWindowState& state = GR_Window_State();
    std::memset(IO_Pointers, 0, sizeof IO_Pointers);
    std::memset(IO_DeviceTouchBits, 0, sizeof IO_DeviceTouchBits);
    std::memset(g_previousTouchBits, 0, sizeof g_previousTouchBits);
    IO_FrameState = IOInputState{};
    IO_LiveState = IOInputState{};
    // Also resets the any-key flags, which lie outside the two structures zeroed above.
    IO_Clear();
    IO_ResetKeyMap();
    IO_VirtualKeysClear();
    InputReplay_Reset();
    // Lets the first poll of the new run seed the pending layer again.
    g_firstUpdate = true;
    g_previousKey = 0;
    g_shiftHeld[0] = g_shiftHeld[1] = false;
    state.windowActive = true;
    state.mouseLocked = false;
    state.mouseLockFrames = 0;
    IO_MouseX = IO_MouseY = IO_MouseDeltaX = IO_MouseDeltaY = 0;
    g_previousMouseX = g_previousMouseY = 0;
    g_nextContactId = 1;
    // A run starts with the default gesture settings (the in-process driver runs many).
    Gesture_ResetSettings();
}

void IO_Shutdown() {
    Gamepad_Shutdown();
    IO_CloseRawRecording();
}

// The edge marks are zeroed before any source runs, because the sources only add to them. That
// also keeps raw playback past its end from repeating the last frame's presses.
void IO_Update() {
    IOInputState& f = IO_FrameState;
    std::memset(f.keyPressed, 0, sizeof f.keyPressed);
    std::memset(f.keyReleased, 0, sizeof f.keyReleased);
    std::memset(f.wheelUp, 0, sizeof f.wheelUp);
    std::memset(f.wheelDown, 0, sizeof f.wheelDown);
    std::memset(f.mousePressed, 0, sizeof f.mousePressed);
    std::memset(f.mouseReleased, 0, sizeof f.mouseReleased);
    if (IO_RawPlayback()) {
        // A raw recording stands in for every live source; past its end nothing changes, so
        // what was held in its last frame stays held.
        IO_ReadRecordedFrame();
        // The deltas are not part of a record; they are worked out from the positions just read.
        UpdateMouseDeltas();
    } else {
        PollKeyboardMouse();
        UpdateMouseDeltas();
        Gamepad_Update();
        IO_VirtualKeysUpdate();
    }
    // Comes after the live sources, so that recording stores the finished frame and playback
    // overwrites what was polled.
    if (InputReplay_IsRecording()) InputReplay_RecordFrame();
    else if (InputReplay_IsPlaying()) InputReplay_PlayFrame();
    // Last, so that the raw file holds the frame as the game will read it, a played replay
    // included.
    if (IO_RawRecording()) IO_WriteRecordedFrame();
}

// Both layers have to be cleared: with the frame layer alone, the next poll would copy the held
// keys back.
void IO_ClearKeyboard() {
    for (IOInputState* s : {&IO_FrameState, &IO_LiveState}) {
        s->keyboardLastKey = s->keyboardKey = s->keyboardLastChar = 0;
        std::memset(s->keyDown, 0, sizeof s->keyDown);
        std::memset(s->keyPressed, 0, sizeof s->keyPressed);
        std::memset(s->keyReleased, 0, sizeof s->keyReleased);
    }
    IO_ClearAnyKeyFlags();
}

void IO_ClearMouse() {
    ClearMouseDevice0(IO_FrameState);
    ClearMouseDevice0(IO_LiveState);
    // While slot 0 is in use the poll rebuilds device 0's left button from this bit, so a bit left
    // at 1 would press it again.
    IO_DeviceTouchBits[0] = 0;
}

void IO_Clear() {
    IO_ClearKeyboardString();
    IO_ClearKeyboard();
    IO_ClearMouse();
}

void IO_ClearKey(int32_t key) {
    if (!KeyInRange(key)) return;
    for (IOInputState* s : {&IO_FrameState, &IO_LiveState}) s->keyDown[key] = s->keyPressed[key] = s->keyReleased[key] = 0;
}

void IO_ClearMouseButton(int32_t button) {
    if (!ButtonInRange(button)) return;
    for (IOInputState* s : {&IO_FrameState, &IO_LiveState})
        s->mouseDown[0][button - 1] = s->mousePressed[0][button - 1] = s->mouseReleased[0][button - 1] = 0;
    IO_DeviceTouchBits[0] &= ~(1 << (button - 1));
}

// ---- Accessors

bool IO_KeyDown(int32_t key) { return KeyInRange(key) && IO_FrameState.keyDown[key] != 0; }
bool IO_KeyPressed(int32_t key) { return KeyInRange(key) && IO_FrameState.keyPressed[key] != 0; }
bool IO_KeyReleased(int32_t key) { return KeyInRange(key) && IO_FrameState.keyReleased[key] != 0; }

// The range tests stand first, so && stops before a bad number can index the array. Button 1 of
// device 0 reads mouseDown[0][0].
bool IO_MouseDown(int32_t button, int32_t device) {
    return ButtonInRange(button) && DeviceInRange(device) && IO_FrameState.mouseDown[device][button - 1] != 0;
}
bool IO_MousePressed(int32_t button, int32_t device) {
    return ButtonInRange(button) && DeviceInRange(device) && IO_FrameState.mousePressed[device][button - 1] != 0;
}
bool IO_MouseReleased(int32_t button, int32_t device) {
    return ButtonInRange(button) && DeviceInRange(device) && IO_FrameState.mouseReleased[device][button - 1] != 0;
}

// Changes the frame layer only, so the value holds until the next poll.
void IO_SetKey(int32_t value) {
    if (KeyInRange(value)) IO_FrameState.keyboardKey = value;
}

// Written to both layers so that it survives the next poll. The pending current key is dropped, so
// that poll shows 0 unless a key message comes first.
void IO_SetLastKey(int32_t value) {
    IO_FrameState.keyboardLastKey = value;
    IO_LiveState.keyboardLastKey = value;
    IO_LiveState.keyboardKey = 0;
}

void IO_SetLastChar(int32_t value) {
    // The whole code point is kept: a typed é stays é.
    IO_FrameState.keyboardLastChar = value;
    IO_LiveState.keyboardLastChar = value;
}

void IO_SetMouseLastButton(int32_t button) {
    if (ButtonInRange(button)) IO_FrameState.mouseLastButton[0] = button;
}

void IO_SetMouseButton(int32_t button) {
    if (ButtonInRange(button)) IO_FrameState.mouseButton[0] = button;
}

const char* IO_GetKeyboardString() {
    static std::string text;
    text.clear();
    // A code point takes at most four bytes in UTF-8.
    char buffer[4];
    const IOInputState& f = IO_FrameState;
    for (int32_t i = 0; i < f.keyboardStringLength && i < IO_KEYBOARD_STRING_MAX && f.keyboardString[i] != 0; ++i)
        text.append(buffer, static_cast<size_t>(UTF8_Encode(buffer, f.keyboardString[i])));
    return text.c_str();
}

// Null gives an empty string, the same as "".
void IO_SetKeyboardString(const char* text) {
    IOInputState& f = IO_FrameState;
    int32_t length = 0;
    // The decoder stops at the terminator even inside a cut sequence.
    for (const char* cursor = text; cursor != nullptr && *cursor != '\0' && length < IO_KEYBOARD_STRING_MAX;)
        f.keyboardString[length++] = UTF8_ReadChar(&cursor);
    // The array has one cell more than the maximum, so with 1024 code points the terminator still
    // fits at index 1024.
    f.keyboardString[length] = 0;
    f.keyboardStringLength = length;
    // Without this copy the next poll would bring the old text back.
    std::memcpy(IO_LiveState.keyboardString, f.keyboardString, sizeof f.keyboardString);
    IO_LiveState.keyboardStringLength = length;
}

void IO_ClearKeyboardString() {
    for (IOInputState* s : {&IO_FrameState, &IO_LiveState}) {
        std::memset(s->keyboardString, 0, sizeof s->keyboardString);
        s->keyboardStringLength = 0;
    }
}

int32_t IO_GetKeyMap(int32_t vk) { return KeyInRange(vk) ? g_keyMap[vk] : vk; }

// The target code is not checked here. The key messages ignore a mapped code outside 0..255, so
// mapping a key to -1 silences it.
void IO_SetKeyMap(int32_t vk, int32_t code) {
    if (KeyInRange(vk)) g_keyMap[vk] = code;
}

void IO_ResetKeyMap() {
    for (int32_t k = 0; k < IO_KEY_COUNT; ++k) g_keyMap[k] = k;
}

// A switch and not an offset, because the order differs: 37, 38, 39 and 40 become 513, 515, 514
// and 516.
int32_t IO_KeyToOverlayKey(int32_t vk) {
    switch (vk) {
    case 8: return 523;
    case 13: return 525;
    case 27: return 526;
    case 33: return 517;
    case 34: return 518;
    case 35: return 520;
    case 36: return 519;
    case 37: return 513;
    case 38: return 515;
    case 39: return 514;
    case 40: return 516;
    case 45: return 521;
    case 46: return 522;
    default: return 0;
    }
}

// ---- Window messages

void IO_KeyDownMessage(int32_t vk, bool repeat) {
    if (!KeyInRange(vk)) return;
    const int32_t k = g_keyMap[vk];
    if (!KeyInRange(k)) return;
    IOInputState& p = IO_LiveState;
    // Has to be taken before keyboardKey is overwritten below; IO_KeyUpMessage falls back on it.
    g_previousKey = p.keyboardKey;
    p.keyboardLastKey = k;
    // A press needs the key to have been up and the message not to be a repeat, so holding a key
    // marks one press.
    if (p.keyDown[k] != 1 && !repeat) p.keyPressed[k] = 1;
    p.keyboardKey = k;
    p.keyDown[k] = 1;
}

void IO_KeyUpMessage(int32_t vk) {
    if (!KeyInRange(vk)) return;
    const int32_t k = g_keyMap[vk];
    if (!KeyInRange(k)) return;
    IOInputState& p = IO_LiveState;
    // Letting go of the current key returns to the one before it if that is still down: press 65,
    // then 66, release 66, and keyboardKey is 65 again. With 65 already up it becomes 0.
    if (p.keyboardKey == k) {
        const bool previousHeld = KeyInRange(g_previousKey) && p.keyDown[g_previousKey] == 1;
        p.keyboardKey = (previousHeld && g_previousKey != k) ? g_previousKey : 0;
    }
    p.keyDown[k] = 0;
    // The pressed mark is left alone, so a tap between two polls shows up as both pressed and
    // released.
    p.keyReleased[k] = 1;
}

void IO_CharMessage(uint32_t code) {
    IOInputState& p = IO_LiveState;
    p.keyboardLastChar = static_cast<int32_t>(code);
    int32_t& length = p.keyboardStringLength;
    // At 1023 characters the text moves down by one, the length becomes 1022 and the new character
    // brings it back to 1023.
    if (length >= IO_KEYBOARD_STRING_MAX - 1) {
        // Full: the oldest character makes room, so what was typed last is kept.
        std::memmove(p.keyboardString, p.keyboardString + 1, sizeof(uint32_t) * (IO_KEYBOARD_STRING_MAX - 1));
        length = IO_KEYBOARD_STRING_MAX - 2;
    }
    // Backspace shortens the text and does nothing on an empty one. Other codes below 32 change
    // only the last character.
    if (code == 8) {
        if (p.keyboardString[0] != 0 && length > 0) --length;
    } else if (code >= 32) {
        p.keyboardString[length++] = code;
    }
    p.keyboardString[length] = 0;
}

void IO_WheelUpMessage() { IO_LiveState.wheelUp[0] = 1; }
void IO_WheelDownMessage() { IO_LiveState.wheelDown[0] = 1; }

void IO_MouseMoveMessage(int32_t x, int32_t y) {
    IO_LiveState.deviceX[0] = x;
    IO_LiveState.deviceY[0] = y;
}

void IO_MouseButtonDown(int32_t button, int32_t x, int32_t y) {
    if (!ButtonInRange(button)) return;
    IOInputState& p = IO_LiveState;
    IO_MouseMoveMessage(x, y);
    p.mouseLastButton[0] = p.mouseButton[0] = button;
    // A second down message without an up in between marks no new press.
    if (p.mouseDown[0][button - 1] == 0) p.mousePressed[0][button - 1] = 1;
    p.mouseDown[0][button - 1] = 1;
    // Only the left button takes a pointer slot; the other buttons reach the game through the
    // pending layer alone.
    if (button != 1) return;
    const int32_t slot = FindFreePointer();
    if (slot < 0) return;
    IO_Pointers[slot] = PointerSlot{POINTER_WENT_DOWN, x, y, 0, 0};
    IO_DeviceTouchBits[slot] = 1;
}

void IO_MouseButtonUp(int32_t button, int32_t x, int32_t y) {
    if (!ButtonInRange(button)) return;
    IOInputState& p = IO_LiveState;
    IO_MouseMoveMessage(x, y);
    p.mouseButton[0] = 0;
    p.mouseDown[0][button - 1] = 0;
    // Unlike a key, a button pressed and let go between two polls reports just the release.
    p.mousePressed[0][button - 1] = 0;
    p.mouseReleased[0][button - 1] = 1;
    if (button != 1) return;
    const int32_t slot = FindMousePointer();
    // The slot may be gone already, for instance when IO_FreeHeldPointers freed it while the
    // button was held.
    if (slot < 0) return;
    IO_Pointers[slot] = PointerSlot{POINTER_FREE, x, y, 0, 0};
    IO_DeviceTouchBits[slot] = 0;
}

// A contact that is already down counts as a move, so it cannot take two slots. With no slot free
// the contact is dropped, and its later moves and its end find nothing to change.
void IO_TouchDown(int64_t contact, int32_t x, int32_t y) {
    if (FindContact(contact) >= 0) return IO_TouchMove(contact, x, y);
    const int32_t slot = FindFreePointer();
    if (slot < 0) return;
    const int32_t id = g_nextContactId++;
    if (g_nextContactId <= 0) g_nextContactId = 1;
    IO_Pointers[slot] = PointerSlot{POINTER_WENT_DOWN, x, y, 0, id};
    g_contactOf[slot] = contact;
    IO_DeviceTouchBits[slot] = 1;
}

void IO_TouchMove(int64_t contact, int32_t x, int32_t y) {
    const int32_t slot = FindContact(contact);
    if (slot < 0) return;
    IO_Pointers[slot].x = x;
    IO_Pointers[slot].y = y;
}

void IO_TouchUp(int64_t contact, int32_t x, int32_t y) {
    const int32_t slot = FindContact(contact);
    if (slot < 0) return;
    IO_Pointers[slot] = PointerSlot{POINTER_FREE, x, y, 0, -1};
    IO_DeviceTouchBits[slot] = 0;
}

void IO_FreeHeldPointers() {
    for (int32_t slot = 0; slot < IO_POINTER_SLOTS; ++slot) {
        // Bit 1 is set in both the gone-down and the held state and clear in a free slot.
        if ((IO_Pointers[slot].state & 0x2) == 0) continue;
        IO_Pointers[slot].state = POINTER_FREE;
        IO_Pointers[slot].pointerId = -1;
        // Slots from 10 up are not devices and have no touch bits.
        if (slot < IO_DEVICE_COUNT) IO_DeviceTouchBits[slot] = 0;
    }
}

// Takes effect at the next poll, through UpdateShiftSides.
void IO_SetShiftState(bool left, bool right) {
    g_shiftHeld[0] = left;
    g_shiftHeld[1] = right;
}

// Focus is the window's own state; input only reads it.
void IO_SetWindowActive(bool active) { GR_Window_State().windowActive = active; }
bool IO_IsWindowActive() { return GR_Window_State().windowActive; }

// ---- Room coordinates

void IO_WindowToRoom(int32_t wx, int32_t wy, double* rx, double* ry) {
    // Preset to the window point, which is the result if the call below leaves them untouched.
    int32_t x = wx, y = wy;
    GR_Window_MouseToRoom(wx, wy, &x, &y);
    *rx = x;
    *ry = y;
}

// Reads device 0, so while a touch holds slot 0 this is the touch's position and not the mouse's.
double IO_GetMouseRoomX() {
    double x = 0, y = 0;
    IO_WindowToRoom(IO_FrameState.deviceX[0], IO_FrameState.deviceY[0], &x, &y);
    return x;
}

double IO_GetMouseRoomY() {
    double x = 0, y = 0;
    IO_WindowToRoom(IO_FrameState.deviceX[0], IO_FrameState.deviceY[0], &x, &y);
    return y;
}
