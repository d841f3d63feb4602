// Process-wide memory barriers: what lets a hot path on one thread order its stores with a
// compiler barrier alone, while the rare thread that must see them pays for a barrier on all.
// And the extent of a thread's own stack.
#pragma once

#include <cstdint>

// Makes Host_Threads_ProcessBarrier usable for this process; true when it is. Called once, before
// any thread that would issue the barrier exists; later calls answer as the first did.
bool Host_Threads_EnableProcessBarrier();

// When it returns, every other thread of the process has executed a full memory barrier at some
// point between the call and the return: its stores from before that point are visible to the
// caller, and its loads after that point see the caller's stores from before the call. False
// (nothing done) when the barrier was not enabled or the system refused it.
bool Host_Threads_ProcessBarrier();

// The lowest address of the calling thread's stack; 0 when the system does not tell it.
uintptr_t Host_Threads_StackLow();
