// How the OS floor tells what happens to it: log lines and failures. The floors above hand down
// their own report at start-up (the log console, and failures raised to game code); until then,
// and in programs that have no start-up, every line goes to standard error.
#pragma once

class PlatformReport {
public:
    constexpr PlatformReport() = default;

    // A diagnostic line, ending with its own line end: the main log.
    virtual void Log(const char* text);
    // Figures and statistics (memory dumps): the second log.
    virtual void LogStatistics(const char* text);
    // A failure that the running game must see, reported on the main thread only. The runner's
    // report raises it as a run-time error (so it may throw); this one writes it as a line.
    virtual void Failure(const char* text);

protected:
    // Reports live for the whole run and are never deleted through this type; a trivial
    // destructor keeps them usable until the process ends.
    ~PlatformReport() = default;
};

// Hands down the report (null goes back to the default). It must stay alive while installed.
void Platform_SetReport(PlatformReport* report);
PlatformReport& Platform_Report();

// Formatted forms of the report's calls.
void Platform_Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Platform_LogStatistics(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A failure: on the main thread it goes to Failure; a worker thread cannot stop game code, so
// there it is logged and the caller carries on.
void Platform_Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
