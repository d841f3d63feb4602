#include "Files/Win32/Win32_MainWindow.h"

#include "Files/Base/Console.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Morrowbox.h"
#include "Host/Window/Host_Window.h"

namespace {

void QuitReceived() {
    Runner_SetQuitReceived(true);
    Runner_SetRunState(0);
}

// The window's client area changed size under the player's hand: the display follows a few
// frames later, once the changes have settled.
void ClientResized() {
    if (g_Window.fullscreenRequested || Run_PendingWindowChange > 0 || g_Window.swapChainResizing) return;
    int32_t w = 0, h = 0;
    Host_Window().GetClientSize(&w, &h);
    g_Window.windowChanged = true;
    g_Window.pendingWidth = w > 0 && h > 0 ? w : -1;
    g_Window.pendingHeight = w > 0 && h > 0 ? h : -1;
    Run_PendingWindowChange = 10;
}

}  // namespace

void Win32_WindowProc(const HostWindowEvent& event) {
    switch (event.type) {
    case HostWindowEventType::Quit: QuitReceived(); break;
    case HostWindowEventType::Close:
        // The window stays until teardown; only the run ends.
        SecondLogConsole.Output("###game_end###254\n");
        QuitReceived();
        break;
    case HostWindowEventType::Resized: ClientResized(); break;
    case HostWindowEventType::FocusGained: g_Window.windowActive = true; break;
    case HostWindowEventType::FocusLost:
        g_Window.windowActive = false;
        Run_RequestPauseEvent();
        break;
    default: break;
    }
}

void Win32_PumpMessages() {
    HostWindowEvent event;
    while (Host_Window().PollEvent(&event)) Win32_WindowProc(event);
}
