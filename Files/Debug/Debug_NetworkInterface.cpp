#include "Files/Debug/Debug_NetworkInterface.h"

DebuggerStateRecord DebuggerState = {false, false};
const char* Debug_ErrorText = nullptr;
int Debug_ErrorAnswer = -1;

// No debugger link exists yet, so nothing can answer.
bool Debug_BreakLoop() { return false; }
