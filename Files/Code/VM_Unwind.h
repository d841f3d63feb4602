// What an unwinding drops from the VM stack. The stack is untyped, so the kinds of the values a
// frame holds come from its code: a forward pass over the code of each entry works out, for every
// instruction start, which values lie between the frame's marker and the stack pointer. Frames
// that an exception or an abandoned run leaves give back the strings, arrays and other counted
// values found there; a point whose layout the pass cannot know releases nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct VMExec;

// The stack layouts of one code entry over a prepared block (built once, on the first unwinding
// through it). Each layout is a string of value kinds, the frame's first value first:
//   'i' 4-byte number, 'k' / 'K' a 4-byte constant -9 / -10 (the holder kinds), 'd' 8-byte
//   number, 's' 8-byte string reference, 'v' whole value, 'w' environment frame of "with".
struct VMStackLayouts {
    VMStackLayouts* next = nullptr;  // the layouts of the other entries over the same block
    int32_t start = 0;
    std::vector<int32_t> before;      // by instruction number: layout id, or -1 (unknown or never reached)
    std::vector<uint32_t> consumed;   // by instruction number: values its handler takes from the top
    std::vector<std::string> layouts;
};

// Works out the layouts of the entry starting at `start`; null when it is not an instruction.
VMStackLayouts* VMStackLayouts_Build(const uint8_t* bytecode, int32_t length, const int32_t* offsets,
                                     int32_t instructionCount, int32_t start);
void VMStackLayouts_FreeChain(VMStackLayouts* chain);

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
