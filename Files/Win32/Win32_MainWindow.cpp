#include "Files/Win32/Win32_MainWindow.h"

#include "Files/Base/Console.h"
#include "Files/Runner/Morrowbox.h"

namespace {

void QuitReceived() {
    Runner_SetQuitReceived(true);
    Runner_SetRunState(0);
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
    default: break;
    }
}

void Win32_PumpMessages() {
    HostWindowEvent event;
    while (Host_Window().PollEvent(&event)) Win32_WindowProc(event);
}
