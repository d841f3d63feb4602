#include "Files/Run/Run_Main.h"

// Nothing to pump until the main window exists.
void Win32_PumpMessages() {}
