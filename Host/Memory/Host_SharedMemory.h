// Memory that a process shares with the runners it starts: an anonymous file that the child
// inherits as an open descriptor and maps in its turn.
#pragma once

#include <cstddef>

// Creates a zero-filled shared block of the size and maps it. The descriptor stays open across
// the start of another program, so a child started later can map the same bytes. Null (with the
// system's error number in *error) on failure.
void* Host_SharedMemory_Create(size_t bytes, int* descriptor, int* error);
// Maps the first bytes of an inherited descriptor. Null (with the error number) when the
// descriptor is not open or is shorter than the bytes asked for.
void* Host_SharedMemory_MapInherited(int descriptor, size_t bytes, int* error);
