// Log sinks: every diagnostic line of the runner goes through one of these.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "Platform/Platform_Report.h"

class IConsole {
public:
    constexpr IConsole() = default;
    virtual ~IConsole() = default;
    virtual bool IsValid() const { return true; }
    virtual void Output(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

// Sends each line to standard output and, as configured, to the capture buffer, the log
// callback, the debugger channel (standard error) and its log file.
class DebugConsole : public IConsole {
public:
    explicit constexpr DebugConsole(unsigned char fileSelector) : m_fileSelector(fileSelector) {}
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void OutputV(const char* format, va_list args);
    unsigned char FileSelector() const { return m_fileSelector; }

private:
    unsigned char m_fileSelector;  // 1: the "-debugoutput" file, 0: the "-output" file
};

// Swallows everything.
class NullConsole : public IConsole {
public:
    constexpr NullConsole() = default;
    void Output(const char*, ...) override __attribute__((format(printf, 2, 3))) {}
};

// Silent until switched on, then a debug console on the "-debugoutput" file. Switching is a
// flag rather than a different object so that every holder of the sink sees it at once.
class SwitchableConsole : public IConsole {
public:
    constexpr SwitchableConsole() : m_live(false), m_debug(1) {}
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void SetLive(bool live) { m_live.store(live, std::memory_order_relaxed); }
    bool IsLive() const { return m_live.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> m_live;
    DebugConsole m_debug;
};

// Collects text in memory, for reports assembled piece by piece. One thread at a time.
class TextBufferConsole : public IConsole {
public:
    static constexpr uint32_t kInitialCapacity = 102400;

    TextBufferConsole();
    ~TextBufferConsole() override;
    TextBufferConsole(const TextBufferConsole&) = delete;
    TextBufferConsole& operator=(const TextBufferConsole&) = delete;

    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    // Appends and returns where the new text starts (null when it could not be stored).
    char* Append(const char* format, ...) __attribute__((format(printf, 2, 3)));
    char* AppendV(const char* format, va_list args);
    void Clear();
    const char* Text() const { return m_text; }
    uint32_t Length() const { return m_length; }
    uint32_t Capacity() const { return m_capacity; }

private:
    uint32_t m_capacity;
    uint32_t m_length;
    char* m_text;
};

// The three sinks that serve the whole program. They are usable from static initialisers
// and until the process ends: their storage is constant-initialised and never destroyed.
extern DebugConsole& MainLogConsole;    // warnings and errors ("-debugoutput" file)
extern DebugConsole& SecondLogConsole;  // main loop, debugger, statistics ("-output" file)
extern IConsole* LoadingLogConsole;     // start-up and loading steps; silent until "-debugoutput"

// The OS floor's report as the log sinks take it: its lines go to the main sink, its statistics
// to the second, and its failures are logged. Start-up hands down a report derived from it that
// raises the failures to game code.
class ConsolePlatformReport : public PlatformReport {
public:
    constexpr ConsolePlatformReport() = default;
    void Log(const char* text) override;
    void LogStatistics(const char* text) override;
    void Failure(const char* text) override;
};

// Sink configuration, all off or empty at start. The command-line parser sets the files and
// flags before other threads exist; paths are copied, so the caller keeps its own text.
// A null or empty path turns that log file off again.
void Console_SetDebugOutputFile(const char* path);  // "-debugoutput": main and loading sinks
void Console_SetOutputFile(const char* path);       // "-output": second sink
const char* Console_GetLogFile(unsigned char fileSelector);
// "-debugoutput" also makes the loading sink live.
void Console_SetLoadingLogLive(bool live);
void Console_SetOutputDebugString(bool on);
bool Console_GetOutputDebugString();

// Receives every line, NUL-terminated, from whichever thread logs it. Null removes it.
using LogCallback = void (*)(const char* line);
void Console_SetLogCallback(LogCallback callback);

// The capture buffer keeps logged text for the debugger, dropping whole lines once full.
void Console_SetCapture(bool on);
bool Console_GetCapture();
// Hands over the captured text (caller frees it with the memory manager) and empties the
// buffer; null when nothing was ever captured.
char* Console_TakeCapturedText();

// Modal notice for fatal messages, titled with the window caption. Returns the answer of the
// box (1 for OK); where no box can be shown the text goes to standard error and 1 is returned.
int ShowMessageBox(const char* text);
