// The main window's procedure: each event of the window's queue becomes runner state.
#pragma once

#include "Host/Window/Host_Window.h"

// Takes every pending event of the main window and hands it to the window procedure.
void Win32_PumpMessages();
void Win32_WindowProc(const HostWindowEvent& event);
