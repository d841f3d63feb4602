#include "Files/Win32/Win32_MainWindow.h"
#include "Files/Debug/Overlay/Overlay_Backend.h"

#include "Files/Base/Console.h"
#include "Files/Base/UTF8.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Main.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Host/Signals/Host_Signals.h"
#include "Host/Window/Host_Window.h"

namespace {

bool g_shiftHeld[2] = {false, false};  // left, right, as the key events told
bool g_altHeld[2] = {false, false};
MainWindowListener* g_listener = nullptr;

void QuitReceived() {
    if (g_listener != nullptr) g_listener->QuitReceived();
}

// Keys whose characters the system's text input leaves out: the window hands them on as typed
// characters, as a Windows window receives them.
uint32_t ControlCharacterOf(int32_t vk) {
    switch (vk) {
    case VK_BACK: return 8;
    case VK_TAB: return 9;
    case VK_RETURN: return 13;
    case VK_ESCAPE: return 27;
    default: return 0;
    }
}

void Key(const HostWindowEvent& event, bool down) {
    if (event.key == VK_SHIFT) {
        g_shiftHeld[event.right ? 1 : 0] = down;
        IO_SetShiftState(g_shiftHeld[0], g_shiftHeld[1]);
    }
    if (event.key == VK_MENU) g_altHeld[event.right ? 1 : 0] = down;
    if (!down) return IO_KeyUpMessage(event.key);
    IO_KeyDownMessage(event.key, event.repeat);
    if (event.key == VK_RETURN && (g_altHeld[0] || g_altHeld[1])) {
        // Alt+Enter is the system's full-screen key, not a typed character: the game sees the
        // key, and the window switches between full screen and windowed where the game allows.
        if (!event.repeat && GameData_Loaded().options.altEnterFullscreen) GR_Window_SetFullscreen(!GR_Window_GetFullscreen());
        return;
    }
    if (const uint32_t c = ControlCharacterOf(event.key)) IO_CharMessage(c);
}

void Text(const char* text) {
    // The decoder stops at the terminator, so a cut sequence ends the text.
    for (const char* cursor = text; *cursor != '\0';) {
        const uint32_t code = UTF8_ReadChar(&cursor);
        IO_CharMessage(code);
        ImGui_ImplKD_AddInputCharacter(code);
    }
}

void Focus(bool gained) {
    IO_SetWindowActive(gained);
    // Keys and buttons let go while the window had no focus would stay held otherwise.
    IO_ClearKeyboard();
    IO_ClearMouse();
    g_shiftHeld[0] = g_shiftHeld[1] = false;
    g_altHeld[0] = g_altHeld[1] = false;
    IO_SetShiftState(false, false);
    // Touches that lift while another window has the focus are never reported to this one.
    if (!gained) IO_FreeHeldPointers();
}

// The window's client area changed size under the player's hand: the display follows a few
// frames later, once the changes have settled.
void ClientResized() {
    GRWindowState& state = GR_Window_State();
    if (state.fullscreenRequested || state.pendingChange > 0 || state.swapChainResizing) return;
    int32_t w = 0, h = 0;
    Host_Window().GetClientSize(&w, &h);
    state.windowChanged = true;
    state.pendingWidth = w > 0 && h > 0 ? w : -1;
    state.pendingHeight = w > 0 && h > 0 ? h : -1;
    state.pendingChange = 10;
}

}  // namespace

void Win32_SetListener(MainWindowListener* listener) { g_listener = listener; }

void Win32_WindowProc(const HostWindowEvent& event) {
    using T = HostWindowEventType;
    switch (event.type) {
    case T::Quit: QuitReceived(); break;
    case T::Close:
        // The window stays until teardown; only the run ends.
        SecondLogConsole.Output("###game_end###254\n");
        QuitReceived();
        break;
    case T::Resized: ClientResized(); break;
    case T::FocusGained: Focus(true); break;
    case T::FocusLost:
        Focus(false);
        if (g_listener != nullptr) g_listener->FocusLost();
        break;
    case T::KeyDown: Key(event, true); break;
    case T::KeyUp: Key(event, false); break;
    case T::Text: Text(event.text); break;
    case T::MouseMove: IO_MouseMoveMessage(event.x, event.y); break;
    case T::MouseButtonDown: IO_MouseButtonDown(event.button, event.x, event.y); break;
    case T::MouseButtonUp: IO_MouseButtonUp(event.button, event.x, event.y); break;
    case T::MouseWheel:
        if (event.wheel > 0) IO_WheelUpMessage();
        else if (event.wheel < 0) IO_WheelDownMessage();
        break;
    case T::TouchDown: IO_TouchDown(event.pointer, event.x, event.y); break;
    case T::TouchMove: IO_TouchMove(event.pointer, event.x, event.y); break;
    case T::TouchUp: IO_TouchUp(event.pointer, event.x, event.y); break;
    case T::DevicesChanged: Gamepad_DevicesChanged(); break;
    default: break;
    }
}

void Win32_PumpMessages() {
    HostWindowEvent event;
    while (Host_Window().PollEvent(&event)) Win32_WindowProc(event);
    // A request to end the process from outside ends the game as closing its window does.
    if (Host_Signals_TerminationSignal() != 0) QuitReceived();
}
