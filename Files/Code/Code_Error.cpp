/*
 * Formats an error message into a 1024-byte stack buffer, cutting longer text, and picks its fate
 * by thread first and suppression second.
 */
#include "Files/Code/Code_Error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "Files/Base/Console.h"
#include "Platform/Thread.h"

ErrorState g_ErrorState = {};

void ReportRuntimeError(const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (!Thread_IsMain()) {
        MainLogConsole.Output("ERROR: %s\n", message);
        return;
    }
    g_ErrorState.flag = true;
    if (g_ErrorState.suppressed) return;
    MainLogConsole.Output("ERROR: %s\n", message);
    // abort need not flush open streams, so buffered output goes out first.
    std::fflush(stdout);
    std::abort();
}
