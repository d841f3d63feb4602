// Keyboard and mouse queries, the key map, clearing of input state, the clipboard and the window
// handles. States are the frame's (IO_Update); direct queries read what the window saw last.
#include "Files/Function/Function_Interaction.h"

#include <string>

#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/RValue.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/IO/IO_Main.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Run/World/Run_Game.h"
#include "Host/Window/Host_Window.h"

namespace {

using KeyTest = bool (*)(int32_t key);
using ButtonTest = bool (*)(int32_t button, int32_t device);

// Key 0: no key in that state; key 1: any key; 2..255 that key; anything else: never.
bool CheckKey(KeyTest test, int32_t key) {
    // Out-of-range keys fail before the special values are looked at, so a negative key does not
    // count as "no key", and the test receives an index from 0 to IO_KEY_COUNT - 1.
    if (key < 0 || key >= IO_KEY_COUNT) return false;
    if (key > 1) return test(key);
    bool any = false;
    // The scan stops at the first hit. With key 65 alone held it ends at k = 65 with any true, so
    // key 1 answers true and key 0 answers false.
    for (int32_t k = 0; k < IO_KEY_COUNT && !any; ++k) any = test(k);
    return key == 1 ? any : !any;
}

// The state test is a template argument, so one body yields separate functions of the plain
// built-in signature, one each for down, pressed and released.
template <KeyTest Test>
void F_KeyboardCheck(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, CheckKey(Test, Arg_GetInt32(argc, args, 0)) ? 1 : 0);
}

// Indexes the live table without a range check: the caller must keep key within 0 to IO_KEY_COUNT
// - 1. A key pressed since the last frame update already shows here.
bool LiveKeyDown(int32_t key) { return IO_LiveState.keyDown[key] != 0; }

// Does not go through CheckKey: here only key 1 is special, and key 0 reads its own slot instead
// of asking for "no key".
void F_KeyboardCheckDirect(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const int32_t key = Arg_GetInt32(argc, args, 0);
    bool down = false;
    if (key == 1) {
        // Any key means slots 8 to 254 here, narrower than the scan in CheckKey: an entry set in 0
        // to 7 or in 255 does not make the answer true.
        for (int32_t k = 8; k <= 254 && !down; ++k) down = LiveKeyDown(k);
    } else if (key >= 0 && key < IO_KEY_COUNT) {
        down = LiveKeyDown(key);
    }
    RValue_SetReal(&result, down ? 1 : 0);
}

void F_KeyboardSetMap(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    IO_SetKeyMap(Arg_GetInt32(argc, args, 0), Arg_GetInt32(argc, args, 1));
}

void F_KeyboardGetMap(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, IO_GetKeyMap(Arg_GetInt32(argc, args, 0)));
}

void F_KeyboardUnsetMap(RValue&, CInstance*, CInstance*, int32_t, RValue*) { IO_ResetKeyMap(); }

void F_KeyboardClear(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const int32_t key = Arg_GetInt32(argc, args, 0);
    // Key messages still waiting are taken first, so that they cannot bring the key back.
    Run_PumpMessages();
    IO_ClearKey(key);
}

// Asks the window at the moment of the call, so the answer does not wait for the next frame
// update.
void F_KeyboardGetNumlock(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, Host_Window().NumLock() ? 1 : 0);
}

// This host lets no program toggle the system's Num Lock: the call changes nothing.
void F_KeyboardSetNumlock(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) { Arg_GetBool(argc, args, 0); }

// A synthesised key reaches the game as the window's own key message would.
void F_KeyboardKeyPress(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    IO_KeyDownMessage(Arg_GetInt32(argc, args, 0), false);
}

// F_KeyboardKeyPress sends a key-down and nothing more, so a game that synthesises a press ends it
// with this call.
void F_KeyboardKeyRelease(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    IO_KeyUpMessage(Arg_GetInt32(argc, args, 0));
}

// Reads no argument and leaves the result as the caller prepared it. The virtual keyboard names
// are registered on it, so game code that uses them still finds a function.
void F_Nothing(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

// Button 0: none of the five; -1: any; 1..5: that button. Devices outside 0..9 have no button,
// so button 0 holds for them.
bool CheckButton(ButtonTest test, int32_t button, int32_t device) {
    const bool deviceOk = device >= 0 && device < IO_DEVICE_COUNT;
    if (button == 0 || button == -1) {
        if (!deviceOk) return button == 0;
        bool any = false;
        // Buttons count from 1. If only button 2 is down, the loop ends at b = 2 with any true: -1
        // answers true and 0 answers false.
        for (int32_t b = 1; b <= IO_BUTTON_COUNT && !any; ++b) any = test(b, device);
        return button == -1 ? any : !any;
    }
    // The device test stands first, so a device out of range is refused before the button test
    // could use it.
    return deviceOk && test(button, device);
}

// The plain mouse built-ins are the device ones with the device fixed at 0.
template <ButtonTest Test>
void F_MouseCheck(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, CheckButton(Test, Arg_GetInt32(argc, args, 0), 0) ? 1 : 0);
}

// Game code passes the device first and the button second, the reverse of CheckButton's order, so
// the two indices must not be swapped here.
template <ButtonTest Test>
void F_DeviceMouseCheck(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const int32_t device = Arg_GetInt32(argc, args, 0);
    RValue_SetReal(&result, CheckButton(Test, Arg_GetInt32(argc, args, 1), device) ? 1 : 0);
}

// Shared by the x and y getters: the conversion yields both coordinates at once, and each getter
// keeps the one it needs.
void DeviceRoomPosition(int32_t argc, RValue* args, int32_t* rx, int32_t* ry) {
    const int32_t device = Arg_GetInt32(argc, args, 0);
    *rx = *ry = 0;
    // Both outputs are already 0 here, so an unknown device reports position 0, 0. The getters
    // pass uninitialised variables and rely on both being written on every path.
    if (device < 0 || device >= IO_DEVICE_COUNT) return;
    // The stored position is the frame's, in window coordinates; it is converted to room
    // coordinates anew at each call.
    GR_Window_MouseToRoom(IO_FrameState.deviceX[device], IO_FrameState.deviceY[device], rx, ry);
}

void F_DeviceMouseX(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    int32_t x, y;
    DeviceRoomPosition(argc, args, &x, &y);
    RValue_SetReal(&result, x);
}

void F_DeviceMouseY(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    int32_t x, y;
    DeviceRoomPosition(argc, args, &x, &y);
    RValue_SetReal(&result, y);
}

// Reads entry 0 of the frame's wheel state, as F_MouseWheelDown does.
void F_MouseWheelUp(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, IO_FrameState.wheelUp[0] ? 1 : 0);
}

void F_MouseWheelDown(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, IO_FrameState.wheelDown[0] ? 1 : 0);
}

void F_MouseClear(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const int32_t button = Arg_GetInt32(argc, args, 0);
    // As in F_KeyboardClear, waiting messages are taken before the clearing; a button press still
    // in the queue would otherwise arrive afterwards and set the button again.
    Run_PumpMessages();
    // Here -1 stands for each button from 1 to IO_BUTTON_COUNT, as in CheckButton; other numbers
    // go to IO_ClearMouseButton unchanged.
    if (button != -1) return IO_ClearMouseButton(button);
    for (int32_t b = 1; b <= IO_BUTTON_COUNT; ++b) IO_ClearMouseButton(b);
}

void F_IoClear(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    // The queue is emptied first for the same reason as in the single-key and single-button
    // versions.
    Run_PumpMessages();
    IO_Clear();
}

// Converts its argument and drops it. The count is tested because device_mouse_dbclick_enable is
// registered with 0 arguments and may arrive without one.
void F_ReadsOneFlag(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc > 0) Arg_GetBool(argc, args, 0);
}

void F_ClipboardHasText(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, Host_Window().HasClipboardText() ? 1 : 0);
}

void F_ClipboardGetText(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // The local string keeps the text alive until RValue_SetString has returned; c_str() points
    // into it.
    const std::string text = Host_Window().GetClipboardText();
    RValue_SetString(&result, text.c_str());
}

void F_ClipboardSetText(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    Host_Window().SetClipboardText(Arg_GetString(argc, args, 0));
}

// The old value is freed while its kind still tells what it holds; writing the pointer or kind
// first would lose what has to be released.
void SetPointer(RValue& result, void* pointer) {
    RValue_Free(&result);
    result.ptr = pointer;
    result.flags = 0;
    result.kind = VALUE_PTR;
}

// The value carries the bare address with no count attached: the handle stays the window's, and
// freeing the value does not close it.
void F_WindowHandle(RValue& result, CInstance*, CInstance*, int32_t, RValue*) { SetPointer(result, Host_Window().NativeHandle()); }

// The graphics device is an OpenGL context of the window: the window is what a native
// extension can use.
void F_WindowDevice(RValue& result, CInstance*, CInstance*, int32_t, RValue*) { SetPointer(result, Host_Window().NativeHandle()); }

}  // namespace

void Function_Interaction_Register() {
    // The same wrapper is registered once for each state; the template argument decides which test
    // a name uses, so name and test must be kept paired.
    Function_Add("keyboard_check", F_KeyboardCheck<IO_KeyDown>, 1);
    Function_Add("keyboard_check_pressed", F_KeyboardCheck<IO_KeyPressed>, 1);
    Function_Add("keyboard_check_released", F_KeyboardCheck<IO_KeyReleased>, 1);
    Function_Add("keyboard_check_direct", F_KeyboardCheckDirect, 1);
    Function_Add("keyboard_set_map", F_KeyboardSetMap, 2);
    Function_Add("keyboard_get_map", F_KeyboardGetMap, 1);
    Function_Add("keyboard_unset_map", F_KeyboardUnsetMap, 0);
    Function_Add("keyboard_clear", F_KeyboardClear, 1);
    Function_Add("keyboard_get_numlock", F_KeyboardGetNumlock, 0);
    Function_Add("keyboard_set_numlock", F_KeyboardSetNumlock, 1);
    Function_Add("keyboard_key_press", F_KeyboardKeyPress, 1);
    Function_Add("keyboard_key_release", F_KeyboardKeyRelease, 1);
    Function_Add("keyboard_virtual_show", F_Nothing, 4);
    Function_Add("keyboard_virtual_hide", F_Nothing, 0);
    Function_Add("keyboard_virtual_status", F_Nothing, 0);
    Function_Add("keyboard_virtual_height", F_Nothing, 0);
    Function_Add("mouse_check_button", F_MouseCheck<IO_MouseDown>, 1);
    Function_Add("mouse_check_button_pressed", F_MouseCheck<IO_MousePressed>, 1);
    Function_Add("mouse_check_button_released", F_MouseCheck<IO_MouseReleased>, 1);
    Function_Add("mouse_wheel_up", F_MouseWheelUp, 0);
    Function_Add("mouse_wheel_down", F_MouseWheelDown, 0);
    Function_Add("mouse_clear", F_MouseClear, 1);
    Function_Add("io_clear", F_IoClear, 0);
    Function_Add("device_mouse_dbclick_enable", F_ReadsOneFlag, 0);
    Function_Add("browser_input_capture", F_ReadsOneFlag, 1);
    Function_Add("device_mouse_check_button", F_DeviceMouseCheck<IO_MouseDown>, 2);
    Function_Add("device_mouse_check_button_pressed", F_DeviceMouseCheck<IO_MousePressed>, 2);
    Function_Add("device_mouse_check_button_released", F_DeviceMouseCheck<IO_MouseReleased>, 2);
    Function_Add("device_mouse_x", F_DeviceMouseX, 1);
    Function_Add("device_mouse_y", F_DeviceMouseY, 1);
    Function_Add("clipboard_has_text", F_ClipboardHasText, 0);
    Function_Add("clipboard_get_text", F_ClipboardGetText, 0);
    Function_Add("clipboard_set_text", F_ClipboardSetText, 1);
    Function_Add("window_handle", F_WindowHandle, 0);
    Function_Add("window_device", F_WindowDevice, 0);
    Gesture_RegisterBuiltins();
    Function_HighScore_Register();
    Function_Dialogs_Register();
}
