// The main loop's services to the rest of the runner.
#pragma once

// Takes and dispatches every pending message of the main window. Main thread only.
void Win32_PumpMessages();
