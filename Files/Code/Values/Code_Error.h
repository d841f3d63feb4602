// Run-time errors of game code: flagging, raising as game-code exceptions, and handing them to
// the reporter that the run installs, which names where in the game they happened and shows them.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct VMExec;
struct RefString;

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

// The memory manager's checked allocation for callers of this area: null for size 0; a failure
// dumps the memory statistics and is reported as a run-time error.
void* Memory_AllocChecked(size_t size);

// Formats into a fixed buffer; a longer text is cut at the buffer's size, and a UTF-8 sequence
// that the cut splits is dropped, so that the text stays valid UTF-8.
void Error_FormatCut(char* buffer, size_t size, const char* format, va_list args);
// Drops a UTF-8 sequence that a cut at length left incomplete at the text's end.
void Error_TrimPartialSequence(char* text, size_t length);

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
void Error_FreeReport(ErrorReport* report);

// What the error routines need from the floors above: where in the game and the code an error
// happened, the exception that carries it to game code, and the showing of it. The run installs
// its reporter at start-up. Without one, an error that would be raised or shown is only logged
// (as the show step logs it) and recorded as the last error, and the call returns.
class ErrorReporter {
public:
    // The full report of the message: the header naming where in the game it happened, the
    // location line and the call stack.
    virtual void BuildReport(const char* message, ErrorReport* report) = 0;
    // Raises the report as the exception that game code catches. The stack lines are consumed
    // (each freed and its slot cleared); the rest of the report stays the caller's.
    [[noreturn]] virtual void Throw(ErrorReport* report, const char* longMessage) = 0;
    // Error_Show on the main thread: the dialog, the log line and the end of the game.
    virtual void Show(const char* text, bool quit) = 0;
    // A fatal error while errors are suppressed: the context's code ends at its next instruction.
    virtual void FinishContext(VMExec* context) = 0;
    // A fatal error that was shown rather than raised ends the process with the code.
    [[noreturn]] virtual void ExitProcess(int code) = 0;

protected:
    ~ErrorReporter() = default;
};
// Installs the reporter (null: none). It must outlive every error reported after.
void Errors_SetReporter(ErrorReporter* reporter);
ErrorReporter* Errors_GetReporter();
