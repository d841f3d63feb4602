// Placeholder sinks: standard output only. The full sink set replaces this.
#include "Files/Base/Console.h"

#include <cstdio>

namespace {
class SilentConsole : public IConsole {
public:
    void Output(const char*, ...) override {}
};
SilentConsole g_silent;
}  // namespace

DebugConsole MainLogConsole(1);
DebugConsole SecondLogConsole(0);
IConsole* LoadingLogConsole = &g_silent;

void DebugConsole::Output(const char* format, ...) {
    va_list args;
    va_start(args, format);
    OutputV(format, args);
    va_end(args);
}

void DebugConsole::OutputV(const char* format, va_list args) {
    if (format == nullptr) return;
    std::vfprintf(stdout, format, args);
    std::fflush(stdout);
}
