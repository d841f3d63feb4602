// The running process as the OS sees it: its id, its executable, whether a debugger traces it,
// and the handling of the signals that a crash raises. Requests to end the process from outside
// are in Host/Signals.
#pragma once

#include <string>

int Host_Process_Id();
// The path of the running executable; empty when the system does not tell it.
std::string Host_Process_ExecutablePath();

// Whether a debugger is attached to the process.
bool Host_Process_IsTraced();
// Stops in the attached debugger, as a breakpoint would.
void Host_Process_BreakIntoDebugger();

// Routes the crash signals (invalid memory access, bus error, illegal instruction, arithmetic
// fault) to handler, once each: the handler runs in the signal's context, so it may only make
// async-signal-safe calls such as the two below. Installed once; later calls do nothing.
using HostCrashHandler = void (*)(int signal);
void Host_Process_InstallCrashHandler(HostCrashHandler handler);
// Puts back the handling that was there before.
void Host_Process_RemoveCrashHandler();
// Writes the text to standard output straight away. Async-signal-safe.
void Host_Process_WriteRaw(const char* text);
// Ends the process at once with the code, without running exit handlers. Async-signal-safe.
[[noreturn]] void Host_Process_ExitNow(int code);
