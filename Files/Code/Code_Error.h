// The run-time error routine of game code.
#pragma once

// Reports an error that game code caused. Until the interpreter's error reporting exists this
// logs the message on the main log console and stops the program.
void ReportRuntimeError(const char* format, ...) __attribute__((format(printf, 1, 2)));
