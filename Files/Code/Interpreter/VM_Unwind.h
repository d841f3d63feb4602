// What an unwinding drops from the VM stack. The stack is untyped, so the kinds of the values a
// frame holds come from its code: the layouts that verification proved (VM_Verify.h) tell, for
// every instruction start, which values lie between the frame's marker and the stack pointer.
// Frames that an exception or an abandoned run leaves give back the strings, arrays and other
// counted values found there; a point whose layout is not known releases nothing.
#pragma once

#include <cstdint>

struct VMExec;

// Where a frame stopped. For the frame that raised (or called out natively) that is the
// instruction being run with the stack pointer it started from; its operands stay its handler's.
// For the frames below, the call whose callee's frame took its arguments, with the address just
// above what the call consumed.
struct VMUnwindStop {
    int32_t pc = -1;
    const uint8_t* top = nullptr;
    bool atCall = false;
};

// The stop of the context's current frame.
VMUnwindStop VM_UnwindCurrentStop(const VMExec* ctx);
// Releases the counted values of the context's current frame that lie below `keep` (higher
// addresses stay): the frame's marker releases them all. Each slot released is left holding
// nothing, so a second release of the same frame finds nothing.
void VM_UnwindReleaseFrame(VMExec* ctx, const VMUnwindStop& stop, const uint8_t* keep);
// Pops the current (nested) frame and returns the stop of its caller.
VMUnwindStop VM_UnwindPopFrame(VMExec* ctx, bool releaseLocals);
// The run of the context is abandoned: every frame gives back its values, the nested ones are
// popped. Never throws.
void VM_UnwindAbandonContext(VMExec* ctx) noexcept;
