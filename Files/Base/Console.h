// Log sinks: every diagnostic line of the runner goes through one of these.
#pragma once

#include <cstdarg>

class IConsole {
public:
    virtual ~IConsole() = default;
    virtual bool IsValid() const { return true; }
    virtual void Output(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

// Sends each line to standard output and, as configured, to the log callback, the debugger
// channel (standard error) and its log file.
class DebugConsole : public IConsole {
public:
    explicit constexpr DebugConsole(unsigned char fileSelector) : m_fileSelector(fileSelector) {}
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void OutputV(const char* format, va_list args);

private:
    unsigned char m_fileSelector;  // 1: the "-debugoutput" file, 0: the "-output" file
};

// The three sinks that serve the whole program.
extern DebugConsole MainLogConsole;    // warnings and errors ("-debugoutput" file)
extern DebugConsole SecondLogConsole;  // main loop, debugger, statistics ("-output" file)
extern IConsole* LoadingLogConsole;    // start-up and loading steps; silent until "-debugoutput"
