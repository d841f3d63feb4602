// The main window's procedure: each event of the window's queue becomes runner state.
#pragma once

#include "Host/Window/Host_Window.h"

// What the window's events ask of the run that owns the window. Without a listener they ask
// nothing of it; input and the window's own state follow the events all the same.
class MainWindowListener {
public:
    // The window was closed, or the process was asked to end from outside.
    virtual void QuitReceived() = 0;
    // The program lost the focus to another.
    virtual void FocusLost() = 0;

protected:
    ~MainWindowListener() = default;
};
// Start-up hands the run's listener in (null: none). It must outlive the events pumped after.
void Win32_SetListener(MainWindowListener* listener);

// Takes every pending event of the main window and hands it to the window procedure.
void Win32_PumpMessages();
void Win32_WindowProc(const HostWindowEvent& event);
