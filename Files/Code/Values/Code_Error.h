// Run-time errors of game code: reporting, raising as game-code exceptions, and showing them.
#pragma once

#include <cstddef>
#include <cstdint>

struct VMExec;
struct RefString;
struct VMCodeLocation;
struct VMStackEntry;

// Reports an error that game code caused. While errors are suppressed it only sets the error
// flag. Otherwise, once the game's code is loaded, it raises the error as an XQQELException
// (so it does not return); before that it shows the error, ends the game and returns. Off the
// main thread it only logs and returns: the caller fails on its own.
void ReportRuntimeError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// For errors after which the running code cannot go on. While errors are suppressed the context
// is stopped and the call returns; an error that is shown instead of raised ends the process
// with code -1.
void ReportFatalVMError(VMExec* context, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Builds the full report of the message (where in the game it happened and the call stack) and
// raises it, or shows it before the game's code is loaded.
void Error_Raise(const char* message);

// Shows an error: the "Code Error" dialog where it may be shown, the log line, and the end of the
// game when quit is set (or the player aborts, or the game ends on every error).
void Error_Show(const char* text, bool quit);

// Lays the text out for the dialog and shows it; true when the player chose to end the game.
bool Error_ShowDialog(const char* text, bool allowIgnore);

// The memory manager's checked allocation for callers of this area: null for size 0; a failure
// dumps the memory statistics and is reported as a run-time error.
void* Memory_AllocChecked(size_t size);

// State of the error report; main thread only.
struct ErrorState {
    bool suppressed;        // errors are only flagged: probing callers set it around the probe
    bool flag;              // set by every reported error; cleared when a code entry starts
    bool occurred;          // an error has been shown (the error_occurred variable)
    bool endingAfterError;  // showing an error ended the game; later errors are not shown
    bool breakOnError;      // a debugger break before the dialog ("BreakOnError" debug event)
    RefString* lastText;    // the last shown error (the error_last variable); null when none
};
extern ErrorState g_ErrorState;

// Where a shader compilation failed, for the report's header while the event type is the one of
// shader compilation. Stage 0 is the vertex part, 1 the fragment part. The name is not copied.
struct RuntimeErrorContext {
    const char* sourceName;
    uint8_t stage;
};
extern RuntimeErrorContext g_RuntimeErrorContext;

// The full report of an error, built from the current state of the game and the VM before the
// error is raised or shown.
struct ErrorReport {
    char* message;        // the message as reported
    char* longMessage;    // header and location line
    char* script;         // code entry of the current frame, "unknown" when no code runs
    int32_t line;         // -1 when unknown
    char** stackLines;    // innermost first
    int32_t stackLineCount;
    int32_t actionNumber;
};
// Every text is a block of the memory manager; Error_FreeReport releases what is left of them.
void Error_BuildReport(const char* message, ErrorReport* report);
// The same, reading the running code through the given calls instead of the VM's own
// (VM_GetCurrentLocation and VM_VisitCallStack).
struct ErrorCodeSource {
    bool (*getLocation)(VMCodeLocation* out);
    void (*visitCallStack)(void (*visitor)(void* userData, const VMStackEntry& entry), void* userData);
};
void Error_BuildReportFrom(const char* message, const ErrorCodeSource& source, ErrorReport* report);
void Error_FreeReport(ErrorReport* report);
