// The link to the editor's debugger.
#pragma once

struct DebuggerStateRecord {
    bool connected;   // a debugger is attached
    bool waiting;     // the runner waits for a debugger before running game code
};
// Main thread only.
extern DebuggerStateRecord DebuggerState;

// The run-time error handed to the debugger instead of the "Code Error" dialog; null when none.
// Not owned: the error display keeps the text alive until it clears this again.
extern const char* Debug_ErrorText;
// The debugger's answer to the handed error; -1 while it has not answered.
extern int Debug_ErrorAnswer;

// Runs the debugger's message loop until the debugger answers the handed error (true) or the
// loop is told to stop (false).
bool Debug_BreakLoop();
