// Text forms of the running call stack: the one the error reports show, and the frame texts of
// debug_get_callstack.
#pragma once

#include <cstdint>

// One "name:line\n" per frame, innermost first, contexts from the current one outward; the line
// is -1 for a frame without line information. "allocated_outside_vm:-1" when no code runs. A
// new memory-manager block that the caller frees.
char* VM_GetCallStackText();

// The frames of debug_get_callstack, innermost first and at most `depth` of them (none for a
// depth below 1): "name:line" for a frame with line information, the bare name otherwise. Each
// text is valid only during its call of `take`. Returns the number of frames given.
int32_t VM_GetCallStackFrames(int32_t depth, void (*take)(void* userData, const char* text), void* userData);
