// The run-time error routine of game code.
#pragma once

struct RefString;

// Reports an error that game code caused. While errors are suppressed it only sets the error
// flag; off the main thread it only logs (the caller fails on its own). Until the interpreter's
// error reporting exists, any other report logs the message and stops the program.
void ReportRuntimeError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// State of the error report; main thread only.
struct ErrorState {
    bool suppressed;        // errors are only flagged: probing callers set it around the probe
    bool flag;              // set by every reported error
    bool occurred;          // an error has been shown
    bool endingAfterError;  // showing an error ended the game
    bool breakOnError;      // a debugger break before the dialog
    RefString* lastText;    // the last shown error; null when none
};
extern ErrorState g_ErrorState;
