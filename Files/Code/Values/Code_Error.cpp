/*
 * Carries an error from a printf-style call to a log line, a flag, a dialog or an exception. The
 * reporting functions format into a stack buffer and pass the text to Error_Raise, which builds a
 * report and either hands it to the installed reporter to throw or falls back to Error_Show.
 * Reporting, raising and showing test for the main thread before touching g_ErrorState or
 * s_reporter, which have no lock. Memory_AllocChecked feeds its failures into the same path.
 */
#include "Files/Code/Values/Code_Error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/RValue.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

ErrorState g_ErrorState = {false, false, false, false, false, nullptr};

// Walks back over continuation bytes to the last lead byte, then compares the length that byte
// promises with the bytes present. For "ab" followed by E2 82, length is 4 and start stops at 3;
// E2 needs 3 bytes but 4 - 2 = 2 remain, so the text ends after "ab".
void Error_TrimPartialSequence(char* text, size_t length) {
    size_t start = length;
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
    if (start == 0) return;
    const unsigned char lead = static_cast<unsigned char>(text[start - 1]);
    size_t need = 1;
    if (lead >= 0xF0)
        need = 4;
    else if (lead >= 0xE0)
        need = 3;
    else if (lead >= 0xC0)
        need = 2;
    if (lead >= 0x80 && length - (start - 1) < need) text[start - 1] = '\0';
}

// The size must be at least 1. The caller owns args and calls va_end itself.
void Error_FormatCut(char* buffer, size_t size, const char* format, va_list args) {
    const int written = std::vsnprintf(buffer, size, format, args);
    if (written < 0) {
        buffer[0] = '\0';
    } else if (static_cast<size_t>(written) >= size) {
        // vsnprintf returns the untruncated length, so a 1024-byte text in a 1024-byte buffer
        // counts as cut: the terminator takes the last byte and 1023 remain.
        Error_TrimPartialSequence(buffer, size - 1);
    }
}

namespace {
constexpr size_t kMessageSize = 1024;

ErrorReporter* s_reporter = nullptr;

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// A copy of the text in a memory-manager block; null when memory is short. The error path never
// uses the reporting allocation: a failure there would report again, without end.
char* CopyText(const char* text) {
    const size_t length = std::strlen(text);
    char* copy = static_cast<char*>(MemoryManager::Alloc(length + 1, __FILE__, __LINE__, false));
    if (copy != nullptr) std::memcpy(copy, text, length + 1);
    return copy;
}

// Frees the report's texts on every way out of the raise, the throw included.
class ReportHolder {
public:
    ReportHolder() = default;
    ~ReportHolder() { Error_FreeReport(&report); }
    // A copy would free the same blocks a second time.
    ReportHolder(const ReportHolder&) = delete;
    ReportHolder& operator=(const ReportHolder&) = delete;
    ErrorReport report{};
};

void LogOffMainThread(const char* what, const char* text) {
    MainLogConsole.Output("%s off the main thread (not raised): %s\n", what, text);
}

// Without a reporter: the report is the message alone.
void BuildPlainReport(const char* message, ErrorReport* report) {
    *report = ErrorReport{};
    report->message = CopyText(message);
    // A second copy rather than a shared pointer, because Error_FreeReport frees both fields.
    report->longMessage = CopyText(message);
    report->script = CopyText("unknown");
    report->line = -1;
}

// Without a reporter, showing is the show step's record of the error and its log line.
void RecordShown(const char* text) {
    RefString_ReleaseIfAny(g_ErrorState.lastText);
    g_ErrorState.lastText = RefString_Create(text);
    // Suppression withholds only the log line; the text and the occurred mark are still recorded.
    if (!g_ErrorState.suppressed) MainLogConsole.Output("ERROR!!! :: %s\n", text);
    g_ErrorState.occurred = true;
}
}  // namespace

void Errors_SetReporter(ErrorReporter* reporter) { s_reporter = reporter; }
ErrorReporter* Errors_GetReporter() { return s_reporter; }

void ReportRuntimeError(const char* format, ...) {
    if (!Thread_IsMain()) {
        char message[kMessageSize];
        va_list args;
        va_start(args, format);
        Error_FormatCut(message, sizeof message, format, args);
        va_end(args);
        LogOffMainThread("Run-time error", message);
        return;
    }
    if (g_ErrorState.suppressed) {
        g_ErrorState.flag = true;
        return;
    }
    char message[kMessageSize];
    va_list args;
    va_start(args, format);
    Error_FormatCut(message, sizeof message, format, args);
    va_end(args);
    if (!g_ErrorState.suppressed) Error_Raise(message);
}

void ReportFatalVMError(VMExec* context, const char* format, ...) {
    char message[kMessageSize];
    if (!Thread_IsMain()) {
        va_list args;
        va_start(args, format);
        Error_FormatCut(message, sizeof message, format, args);
        va_end(args);
        LogOffMainThread("Fatal VM error", message);
        return;
    }
    // Set before the suppression test, so a probing caller sees the flag too.
    g_ErrorState.flag = true;
    if (g_ErrorState.suppressed) {
        if (s_reporter != nullptr) s_reporter->FinishContext(context);
        return;
    }
    va_list args;
    va_start(args, format);
    Error_FormatCut(message, sizeof message, format, args);
    va_end(args);
    Error_Raise(message);
    // Reached only if Error_Raise returned, meaning the error was shown; a thrown one leaves this
    // function above.
    if (s_reporter != nullptr) s_reporter->ExitProcess(-1);
    std::exit(-1);
}

// Resetting the report at the end leaves null pointers and a zero count, so no freed block stays
// reachable through it.
void Error_FreeReport(ErrorReport* report) {
    MemoryManager::Free(report->message);
    MemoryManager::Free(report->longMessage);
    MemoryManager::Free(report->script);
    for (int32_t i = 0; i < report->stackLineCount; ++i) MemoryManager::Free(report->stackLines[i]);
    MemoryManager::Free(report->stackLines);
    *report = ErrorReport{};
}

void Error_Raise(const char* message) {
    if (!Thread_IsMain()) {
        LogOffMainThread("Run-time error", OrEmpty(message));
        return;
    }
    ReportHolder holder;
    ErrorReport& report = holder.report;
    message = OrEmpty(message);
    if (s_reporter != nullptr)
        s_reporter->BuildReport(message, &report);
    else
        BuildPlainReport(message, &report);
    // Falls back to the short message, then to an empty text, since a copy may be null when memory
    // is short. The pointer borrows from the report and is valid only while holder lives.
    const char* longMessage = report.longMessage != nullptr ? report.longMessage : OrEmpty(report.message);

    // Before the game's code is loaded nothing could catch the error: it ends the game.
    if (g_VariableNames.slotMap == nullptr || s_reporter == nullptr) {
        Error_Show(longMessage, true);
        return;
    }
    s_reporter->Throw(&report, longMessage);
}

void Error_Show(const char* text, bool quit) {
    text = OrEmpty(text);
    if (!Thread_IsMain()) {
        LogOffMainThread("Error", text);
        return;
    }
    if (s_reporter != nullptr)
        s_reporter->Show(text, quit);
    else if (!g_ErrorState.endingAfterError)
        RecordShown(text);
}

void* Memory_AllocChecked(size_t size) {
    if (size == 0) return nullptr;
    void* block = MemoryManager::Alloc(size, __FILE__, __LINE__, true);
    if (block == nullptr) {
        // Dumped first, because the report below may throw and not come back.
        MemoryManager::DumpMemory(nullptr, nullptr, false);
        char message[kMessageSize];
        std::snprintf(message, sizeof message, "Memory allocation failed: Attempting to allocate %llu bytes",
                      static_cast<unsigned long long>(size));
        ReportRuntimeError("%s", message);
    }
    // Still null after a failure whose report returned, as when errors are suppressed or off the
    // main thread, so callers must test the result.
    return block;
}
