// Requests from outside the process to end it: SIGTERM (a service manager, `kill`) and SIGINT
// (Ctrl+C in the terminal). The handler only notes the request; the runner acts on it where it
// can stop cleanly, between frames or at the interpreter's periodic check inside game code.
#pragma once

// Installs the handlers (once; later calls do nothing) and forgets any earlier request. While
// they are installed the window system's own handlers are not used.
void Host_Signals_InstallTermination();
// Puts back the handlers that were there before.
void Host_Signals_RemoveTermination();

// The signal that asked for the end (SIGTERM or SIGINT), or 0 when none did. A second request
// while the first is still being acted on ends the process at once, as the default action would.
int Host_Signals_TerminationSignal();
// Forgets a request (the in-process driver runs one game after another).
void Host_Signals_ClearTermination();
// Called by the handler once a first request is noted (null: nothing is), so that work which
// checks for requests only now and then can be asked to check at once. It runs in the signal's
// context: it may only make async-signal-safe calls, such as a store to a lock-free atomic.
void Host_Signals_SetNotify(void (*notify)());
