// The running process as the OS sees it: its id, its executable, whether a debugger traces it,
// and the handling of the signals that a crash raises. Requests to end the process from outside
// are in Host/Signals.
#pragma once

#include <string>
#include <vector>

int Host_Process_Id();
// The path of the running executable; empty when the system does not tell it.
std::string Host_Process_ExecutablePath();
// The value of an environment variable; null when it is not set. The text stays valid until the
// environment changes.
const char* Host_Process_GetEnv(const char* name);
// Sets an environment variable for this process and the programs it starts later.
void Host_Process_SetEnv(const char* name, const char* value);
// Removes an environment variable; nothing happens when it is not set.
void Host_Process_UnsetEnv(const char* name);

// The folder the process runs in; empty when the system does not tell it.
std::string Host_Process_CurrentDirectory();
// Starts the program at path with the arguments (argv[0] first) in the folder given (empty: this
// process's folder). No shell is involved and PATH is not searched: the arguments reach the
// program as they are. The child's id, or -1 with the system's error number in *error.
int Host_Process_Spawn(const std::string& path, const std::vector<std::string>& arguments, const std::string& folder,
                       int* error);
// Whether a child started above has ended, without waiting: true with its exit code (128 plus
// the signal for one ended by a signal) once it has; false while it runs or for no such child.
bool Host_Process_ChildEnded(int pid, int* exitCode);

// Whether a debugger is attached to the process.
bool Host_Process_IsTraced();
// Stops in the attached debugger, as a breakpoint would.
void Host_Process_BreakIntoDebugger();

// Routes the crash signals (invalid memory access, bus error, illegal instruction, arithmetic
// fault, abort) to handler, once each: the handler runs in the signal's context, so it may only make
// async-signal-safe calls such as the two below. Installed once; later calls do nothing.
using HostCrashHandler = void (*)(int signal);
void Host_Process_InstallCrashHandler(HostCrashHandler handler);
// Puts back the handling that was there before.
void Host_Process_RemoveCrashHandler();
// Writes the text to standard output straight away. Async-signal-safe.
void Host_Process_WriteRaw(const char* text);
// Ends the process at once with the code, without running exit handlers. Async-signal-safe.
[[noreturn]] void Host_Process_ExitNow(int code);
