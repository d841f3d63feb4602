// Debug execution: the loop that runs every code entry while a debugger is attached, the
// stepping and pause state it obeys, and the breakpoint table. The fast loop knows nothing of
// any of it: attaching swaps the loop that new runs of code enter (VMHost::runDebugLoop), so a
// game without a debugger pays nothing.
//
// Breakpoints are matched by address as the debug loop reaches each instruction; nothing is
// ever written into the bytecode. A break word over an instruction would reach the fast loop's
// prepared forms and the preparation of code not yet run, and an address taken from the
// debugger's packets could name any memory; a table looked up by the loop can do neither.
#pragma once

#include <cstdint>

#include "Files/Code/Interpreter/VM_Exec.h"

class CCode;

// What the attached debugger asks of the loop. Main thread only.
struct VMDebugState {
    int32_t stepMode = -1;  // -1 none, 0 into, 1 over, 2 out (any other value acts as 1)
    // Where the step began: its code entry (null when no code ran), line and call depth.
    const CCode* stepCode = nullptr;
    int32_t stepLine = -1;
    int32_t stepDepth = 0;
    bool pauseRequest = false;
    // While set, arming does nothing and the program runs through its breakpoints.
    bool breakpointsSuspended = false;
    bool armed = false;
    int32_t pingCounter = 0;
    int64_t lastTick = 0;  // microseconds of the runner's clock
    // Above 0 while the debugger's own code (a watch, a condition) runs: it never stops.
    int32_t quiet = 0;
};
extern VMDebugState g_VMDebug;

// What the loop calls in the debugger link, handed down when the link starts. A null member
// does nothing (a stop then goes on at once).
struct VMDebugHooks {
    // Serves the link; the loop calls it during long computations.
    void (*tick)() = nullptr;
    // The pause: returns when the debugger resumes, steps or goes away.
    void (*breakLoop)() = nullptr;
    // Runs a breakpoint's condition; false when it cannot be evaluated.
    bool (*evaluate)(const uint8_t* condition, int32_t length, RValue* result) = nullptr;
    // The program is about to stop (the profiler pauses).
    void (*stopping)() = nullptr;
};
void VM_SetDebugHooks(const VMDebugHooks& hooks);

// Every run of code that starts from now on goes through the debug loop (or the fast loop
// again), and a break word in game code stops (or does nothing).
void VM_AttachDebugger(bool attached);
bool VM_DebuggerAttached();

// The debug loop: the fast loop's job, one instruction at a time through the prepared handlers,
// with the ping, the breakpoints, the steps and the pause request checked before each.
void VM_RunDebug(VMExec* ctx, RValue* result);
// One instruction of ctx (the checks first); the new stack pointer. The loop's step.
uint8_t* VM_DebugStep(VMExec* ctx, uint8_t* sp);

// The call depth: over every context of the chain, its nested frames plus one.
int32_t VM_CallDepth();

// Keeps the debugger's own code from stopping while it runs.
class VMDebugQuietScope {
public:
    VMDebugQuietScope() { ++g_VMDebug.quiet; }
    ~VMDebugQuietScope() { --g_VMDebug.quiet; }
    VMDebugQuietScope(const VMDebugQuietScope&) = delete;
    VMDebugQuietScope& operator=(const VMDebugQuietScope&) = delete;
};

// Runs the debugger's own code (a watch, a condition) once, on self and other, into the result,
// with the locals of FRAME (a paused context; null for none) in view: each local the code names
// starts as a copy of the frame's local of that slot, and its Locals struct is the code's. It
// never stops in the debugger. False when the code does not prepare; errors it raises leave as
// they would from any code.
bool VM_RunDebuggerCode(CCode* code, CManagedObject* self, CManagedObject* other, const VMExec* frame, RValue* result);

// ---- Breakpoints ----

constexpr int32_t VM_BREAKPOINT_COUNT = 256;
constexpr uint64_t VM_BREAKPOINT_FREE = 0xFFFFFFFFu;

struct VMBreakpoint {
    uint32_t savedWord = 0;                // the instruction word at the address when it was set
    uint64_t address = VM_BREAKPOINT_FREE;
    int32_t conditionLength = 0;           // 0: stops every time
    uint8_t* condition = nullptr;          // the debugger's condition block, owned
};

enum class VMBreakpointResult { Added, AlreadySet, TableFull, NotAnInstruction };

// Sets a breakpoint on the instruction at the address, with a copy of the condition. The address
// must be the start of an instruction of a loaded code entry; an address that has one keeps it.
VMBreakpointResult VM_AddBreakpoint(uint64_t address, const uint8_t* condition, int32_t conditionLength);
// False when no breakpoint has the address.
bool VM_RemoveBreakpoint(uint64_t address);
const VMBreakpoint* VM_FindBreakpoint(uint64_t address);
// Frees every entry and restarts the ping count.
void VM_ClearBreakpoints();
int32_t VM_BreakpointCount();
const VMBreakpoint& VM_GetBreakpoint(int32_t index);
// While disarmed the loop passes breakpoints by; arming does nothing while they are suspended.
void VM_ArmBreakpoints();
void VM_DisarmBreakpoints();

// The code entry whose bytecode holds an instruction starting at the address (its offset there),
// or null.
CCode* VM_FindCodeAt(uint64_t address, int32_t* offset);

// The break instruction's sub-opcode 0 met in game code while a debugger is attached: the
// program stops there.
uint8_t* VM_BreakpointHit(VMInstruction word, uint8_t* sp, const uint8_t* operand, VMExec* ctx);
