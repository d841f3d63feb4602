// The virtual machine: running code entries, where the running code is, and the native
// exception that carries a game-code error out of native code.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Files/Code/Values/RValue.h"
#include "Files/Code/Interpreter/VM_Instruction.h"

class CCode;
class CManagedObject;
class VMBuffer;

// ---------------------------------------------------------------------------------------------
// Handlers
// ---------------------------------------------------------------------------------------------

struct VMExec;

// Every instruction runs through one handler: it gets the whole word, the stack pointer, a
// pointer to the operand (just past the word) and the context, and returns the new stack
// pointer. Handlers that move pc also set ctx->nextInstruction (VM_Jump does both).
using VMHandler = uint8_t* (*)(VMInstruction word, uint8_t* sp, const uint8_t* operand, VMExec* ctx);

// ---------------------------------------------------------------------------------------------
// Contexts
// ---------------------------------------------------------------------------------------------

// One running VM_ExecuteCode with its VM stack; contexts nest when native code calls back into
// game code. It lives in that call's native frame.
struct VMExec {
    VMExec* inner;             // the context this one's code called into natively
    VMExec* outer;             // the context that was current when this one started
    uint8_t* stackBlock;       // base (lowest address) of the VM stack block
    // The state that a frame entry saves in the new frame's marker and its exit brings back,
    // laid out as the marker holds it (from callerOwnsLocals on) so that both move it as one
    // block. ownsLocals: VM_LOCALS_GIVEN when the Locals struct came from the caller, was made
    // to outlive the frame, or there is none (code that needs none); else the frame owns its
    // struct, which it makes the first time something needs it (VM_FrameLocals; locals is null
    // until then) and frees at its exit. While none is made, ownsLocals holds the statics link
    // that the struct is to get (VM_SetFrameStaticsLink), 0 for none: the reason it is
    // pointer-wide.
    int64_t ownsLocals;
    CManagedObject* locals;
    CManagedObject* self;
    CManagedObject* other;
    CCode* code;               // of the current frame
    RValue* localBase;         // the current frame's cells of the locals its code names (VM_LocalCells.h)
    VMBuffer* buffer;
    RValue* arguments;         // current frame's arguments, on the VM stack
    int32_t argumentCount;
    const uint8_t* bytecode;   // of the current frame
    uint8_t* frameMarker;      // current frame's marker; the stack pointer the frame starts from
    // The current code's name and line table. Frames that the fast loop enters and leaves by
    // itself leave these (and the tables below) behind; the loop writes them back before any
    // code outside it can run (a handler, its end). Frame markers keep only the caller's code.
    const char* name;
    VMBuffer* lineTable;
    const char* lineSource;
    int32_t stackSize;         // bytes in the block
    int32_t pc;                // byte offset of the next instruction
    int32_t nextInstruction;   // handler index of the instruction at pc
    int32_t nestedFrames;      // script frames above the first one
    int32_t codeLength;
    int32_t currentPc;         // offset of the instruction being executed
    VMHandler* handlers;       // current buffer's prepared tables
    int32_t* offsets;
    uint8_t* stackEnd;         // stackBlock + stackSize
    const uint8_t* inlineOps;  // current buffer's inline forms (VMInlineOp by instruction)
    // The stack pointer that the instruction at currentPc started from (null before the first
    // handler runs): with it, an unwinding finds the values the frame holds below its operands.
    uint8_t* currentSp;
    // Stopped by VM_FinishContext: what lies on its stack is no result.
    bool finished;
};

constexpr int64_t VM_LOCALS_GIVEN = 1;

// The running frame's Locals struct (its locals that the code reaches by name, the link to its
// statics, the owner its arrays are written under), made when first asked for: most frames keep
// all their locals in cells and never need one. Null for code that takes none.
CManagedObject* VM_MakeFrameLocals(VMExec* ctx);
inline CManagedObject* VM_FrameLocals(VMExec* ctx) {
    if (__builtin_expect(ctx->locals == nullptr && ctx->ownsLocals != VM_LOCALS_GIVEN, 0)) return VM_MakeFrameLocals(ctx);
    return ctx->locals;
}
// Whether the running frame has a Locals struct, made or still to be made.
inline bool VM_FrameHasLocals(const VMExec* ctx) { return ctx->locals != nullptr || ctx->ownsLocals != VM_LOCALS_GIVEN; }
// The statics link of the running frame's locals (the bound value of the method it runs, which
// argument-scope reads follow), kept aside while no struct is made.
CManagedObject* VM_FrameStaticsLink(const VMExec* ctx);
void VM_LinkLocalsToStatics(CManagedObject* locals, CManagedObject* statics);
inline void VM_SetFrameStaticsLink(VMExec* ctx, CManagedObject* statics) {
    if (ctx->locals != nullptr)
        VM_LinkLocalsToStatics(ctx->locals, statics);
    else if (ctx->ownsLocals != VM_LOCALS_GIVEN)
        ctx->ownsLocals = static_cast<int64_t>(reinterpret_cast<uintptr_t>(statics));
}

// The marker below every frame's arguments. The guard bytes come first so that a frame's code
// that pops more than it pushed lands in them rather than in the saved state; the loop catches
// the underflow after that instruction. A frame's arguments lie just above its marker, at an
// 8-byte position (the entry moves them down the 4 bytes that the caller's stack may be off by,
// and the marker keeps that shift for the exit); read and write markers with VM_ReadMarker /
// VM_WriteMarker or the field helpers all the same, as the stack's other values are.
constexpr uint32_t VM_FRAME_MAGIC = 0xAABBCCDDu;
constexpr size_t VM_FRAME_GUARD_BYTES = 64;
struct VMFrameMarker {
    uint8_t guard[VM_FRAME_GUARD_BYTES];
    uint32_t magic;
    int32_t returnPc;
    int32_t returnInstruction;   // instruction number of returnPc in the caller's buffer; -1: not known
    int32_t callerArgumentCount;
    int32_t previousMarker;      // distance from the stack end to the caller's marker; -1: none
    int32_t argumentShift;       // bytes the entry moved the arguments down (0 or 4)
    // The context's fields from ownsLocals to buffer, in their order (see VMExec).
    int64_t callerOwnsLocals;
    CManagedObject* callerLocals;
    CManagedObject* callerSelf;
    CManagedObject* callerOther;
    CCode* callerCode;
    RValue* callerLocalBase;
    VMBuffer* callerBuffer;      // null marks the bottom marker of a context
    void* tryHook;               // innermost try record of this frame (a chain linked by its first word)
    CManagedObject* savedPrototype;
    // The object that `new` made for this frame's constructor (null for any other frame): the
    // caller receives it, whatever the frame returns, and it leaves the context stack with the frame.
    CManagedObject* constructed;
};
constexpr size_t VM_FRAME_MARKER_SIZE = sizeof(VMFrameMarker);
// The caller's state that a frame's marker keeps as one block, and its size.
constexpr size_t VM_FRAME_SAVED_STATE_BYTES = offsetof(VMExec, buffer) + sizeof(VMBuffer*) - offsetof(VMExec, ownsLocals);
static_assert(offsetof(VMFrameMarker, callerBuffer) - offsetof(VMFrameMarker, callerOwnsLocals) ==
                      offsetof(VMExec, buffer) - offsetof(VMExec, ownsLocals) &&
                  offsetof(VMFrameMarker, callerCode) - offsetof(VMFrameMarker, callerOwnsLocals) ==
                      offsetof(VMExec, code) - offsetof(VMExec, ownsLocals) &&
                  offsetof(VMFrameMarker, callerLocalBase) - offsetof(VMFrameMarker, callerOwnsLocals) ==
                      offsetof(VMExec, localBase) - offsetof(VMExec, ownsLocals) &&
                  offsetof(VMFrameMarker, callerOther) - offsetof(VMFrameMarker, callerOwnsLocals) ==
                      offsetof(VMExec, other) - offsetof(VMExec, ownsLocals) &&
                  offsetof(VMFrameMarker, callerSelf) - offsetof(VMFrameMarker, callerOwnsLocals) ==
                      offsetof(VMExec, self) - offsetof(VMExec, ownsLocals) &&
                  offsetof(VMFrameMarker, callerLocals) - offsetof(VMFrameMarker, callerOwnsLocals) ==
                      offsetof(VMExec, locals) - offsetof(VMExec, ownsLocals),
              "the marker keeps the caller's state in the context's layout");
static_assert(VM_FRAME_MARKER_SIZE % 8 == 0, "a marker below 8-byte aligned arguments is aligned too");
// Free bytes below the arguments that a frame entry needs: the marker, and the alignment shift.
constexpr size_t VM_FRAME_ENTRY_ROOM = VM_FRAME_MARKER_SIZE + 8;

inline void VM_ReadMarker(const uint8_t* at, VMFrameMarker* out) { std::memcpy(out, at, sizeof *out); }
inline void VM_WriteMarker(uint8_t* at, const VMFrameMarker& marker) { std::memcpy(at, &marker, sizeof marker); }
// The try-record field of the marker at that address (the try support keeps its records there).
inline void* VM_GetMarkerTryHook(const uint8_t* marker) {
    void* hook;
    std::memcpy(&hook, marker + offsetof(VMFrameMarker, tryHook), sizeof hook);
    return hook;
}
inline void VM_SetMarkerTryHook(uint8_t* marker, void* hook) {
    std::memcpy(marker + offsetof(VMFrameMarker, tryHook), &hook, sizeof hook);
}
// The magic of a frame that the profiler measures: it differs from VM_FRAME_MAGIC only for the
// loop's return form (VM_GetMarkerExactMagic), which leaves such a frame's return to the handler,
// whose exit closes the frame's scope; so the loop's returns test nothing for the profiler.
constexpr uint32_t VM_FRAME_MAGIC_MEASURED = VM_FRAME_MAGIC & ~1u;
static_assert((VM_FRAME_MAGIC & 1u) != 0);
inline uint32_t VM_GetMarkerExactMagic(const uint8_t* marker) {
    uint32_t magic;
    std::memcpy(&magic, marker + offsetof(VMFrameMarker, magic), sizeof magic);
    return magic;
}
// The marker's magic, a measured frame's as VM_FRAME_MAGIC.
inline uint32_t VM_GetMarkerMagic(const uint8_t* marker) { return VM_GetMarkerExactMagic(marker) | 1u; }

// Stack positions that must survive a growth of the block are kept as distances from its end:
// growth copies the old block to the top of the new one, so these distances never change.
inline int32_t VM_StackDistanceFromEnd(const VMExec* ctx, const void* at) {
    return static_cast<int32_t>(ctx->stackEnd - static_cast<const uint8_t*>(at));
}
inline uint8_t* VM_StackFromEndDistance(const VMExec* ctx, int32_t distance) { return ctx->stackEnd - distance; }

// Bytes of the current frame above the stack pointer: how much its code may still pop.
inline ptrdiff_t VM_FrameBytesAbove(const VMExec* ctx, const uint8_t* sp) { return ctx->frameMarker - sp; }

// ---------------------------------------------------------------------------------------------
// Stack and operand access. Values sit at 4-byte granularity, so every access is a memcpy.
// ---------------------------------------------------------------------------------------------

template <typename T>
inline T VM_Read(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}
template <typename T>
inline void VM_Write(uint8_t* at, const T& value) {
    std::memcpy(at, &value, sizeof(T));
}
// Pushing moves the stack pointer down, popping moves it up.
template <typename T>
inline uint8_t* VM_Push(uint8_t* sp, const T& value) {
    sp -= sizeof(T);
    std::memcpy(sp, &value, sizeof(T));
    return sp;
}
template <typename T>
inline T VM_Pop(uint8_t*& sp) {
    T value;
    std::memcpy(&value, sp, sizeof(T));
    sp += sizeof(T);
    return value;
}

// The text of a string operand of a typed instruction: a raw one (TYPE string) or a whole value
// holding one (TYPE variable). False for any other operand.
inline bool VM_TextOperand(uint32_t type, const uint8_t* at, RefString** out) {
    if (type == VMT_STRING) {
        *out = VM_Read<RefString*>(at);
        return true;
    }
    if (type != VMT_VARIABLE) return false;
    const RValue v = VM_Read<RValue>(at);
    if ((v.kind & RVALUE_KIND_MASK) != VALUE_STRING) return false;
    *out = v.str;
    return true;
}

// Moves pc to a byte offset of the current code (validated at preparation: an instruction start
// or the end) and points the next handler at it.
inline void VM_Jump(VMExec* ctx, int32_t target) {
    ctx->pc = target;
    ctx->nextInstruction = ctx->offsets[target >> 2];
}

// ---------------------------------------------------------------------------------------------
// VM globals (main thread only)
// ---------------------------------------------------------------------------------------------

extern VMExec* g_pCurrentExec;          // the innermost running context, null when no code runs
extern int32_t g_VMArgumentCount;       // arguments that the argument-reading instructions see
extern RValue* g_VMArguments;
// The built-in variable id of "argument0" (argument1.. follow it), or -1: what the inline form of
// a read of argumentN subtracts from its id to find N. Set whenever preparation chooses it.
extern int32_t g_VMBuiltinArgumentBase;
extern bool g_VMTrace;                  // "-trace": logs entries and script calls
// Switches the trace; its calls then take the handlers' way (g_CallsWatched).
void VM_SetTrace(bool on);
extern uint32_t g_VMBranchCount;        // every executed b / bt / bf
// Ends the process after showing a stack overflow in CODE (the game's own recursion ran too deep).
[[noreturn]] void VM_ReportStackOverflow(CCode* code);

// What the interpreter asks of the run that hosts it and of a debugger attached to it: a table
// of functions that they hand down (VM_SetHost). A member left null does nothing; without an
// exitProcess an ending process ends at once.
struct VMHost {
    // Called every 4096th branch, so that long loops keep the window responsive. It may end the
    // running code by throwing.
    void (*pumpMessages)() = nullptr;
    // Ends the process with the code, the run's way (it may unwind to the run's entry instead).
    void (*exitProcess)(int32_t code) = nullptr;
    // Whether the end of the game is pending: the global initialisation code stops then.
    bool (*gameEnding)() = nullptr;
    // An attached debugger's loop, run instead of the fast loop while it is set.
    void (*runDebugLoop)(VMExec* ctx, RValue* result) = nullptr;
    // Runs sub-opcode 0 of the break instruction (a breakpoint hit or a debugger stop); without
    // it the word does nothing.
    VMHandler breakpoint = nullptr;
    // The disassembly switch: set, it disassembles each code entry before it runs.
    void (*disassemble)(CCode* code) = nullptr;
};
// Hands the host down; returns the one it replaces.
VMHost VM_SetHost(const VMHost& host);
const VMHost& VM_GetHost();
// Sets the host's pump alone; returns the one it replaces.
using VMPump = void (*)();
VMPump VM_SetPumpMessages(VMPump pump);
// Asks for the host's pump at the next return from a built-in, sooner than the 4096th branch: a
// loop whose every turn calls a slow built-in would keep the request waiting for thousands of
// those calls. One lock-free store: a signal handler may make it.
void VM_RequestPump();
extern std::atomic<bool> g_VMPumpRequested;
// The requested pump, run where a built-in returned (it may throw, as the branches' pump does).
void VM_PumpOnRequest();
// Ends the process through the host (VMHost::exitProcess).
[[noreturn]] void VM_ExitProcess(int32_t code);

// Exception state shared with the try/catch support. When `unwinding` is set, the handler
// context's pc already points at the catch; the loop of that context resumes there.
struct VMExceptionState {
    bool unwinding;
    bool pending;                 // set by every throw, cleared when a catch finishes
    VMExec* handlerContext;
    int32_t resumeStackFromEnd;   // distance from the handler context's stack end to the resume point
    bool resumeWithValue;         // the handler takes the exception on top of the resumed stack
    int32_t resumeArgumentCount;
    int32_t resumeArgumentsFromEnd;
    int32_t resumeContextDepth;
    RValue pendingValue;          // holds its own reference
};
extern VMExceptionState g_VMException;

// What a loop does with a native XQQELException thrown by a handler: the try support's decision
// (VM_HandleNativeException: search for a try block, throw the value as game code would); null
// lets the exception leave the loop.
enum class VMNativeExceptionAction { Rethrow, Continue, Leave };
using VMNativeExceptionHook = VMNativeExceptionAction (*)(VMExec* ctx, const class XQQELException& exception);
// Sets the decision (null: every exception leaves the loop); returns the one it replaces. Tests
// wrap the try support's to watch what reaches it.
VMNativeExceptionHook VM_SetNativeExceptionHook(VMNativeExceptionHook hook);

// ---------------------------------------------------------------------------------------------
// Entry, frames and stack
// ---------------------------------------------------------------------------------------------

// Runs a bytecode code entry. On return the result (when given) holds the value the code left
// on top of the stack, and the caller's argument array the final argument values. The context
// chain, the argument globals and the stack block are restored on every way out, a native
// exception included. LOCALS: the Locals struct handed in, or null for one the run makes when it
// needs one; BOUND then: the bound value of the method run, its statics link (null for none).
void VM_ExecuteCode(CCode* code, CManagedObject* self, CManagedObject* other, RValue* result,
                    CManagedObject* locals, int32_t argumentCount, RValue* arguments, const RValue* bound = nullptr);
// The same with the first `given` of argumentCount arguments copied from the values pointed at (a
// null pointer or one past those reads as undefined): the caller's values stay as they are, and
// the copies are released when the run ends.
void VM_ExecuteCodeCopying(CCode* code, CManagedObject* self, CManagedObject* other, RValue* result,
                           CManagedObject* locals, int32_t argumentCount, RValue* const* arguments, int32_t given,
                           const RValue* bound = nullptr);

// Pushes a script frame whose code runs with that self: the arguments lie at sp (first argument
// lowest). Returns the new stack pointer (the marker), or sp when the callee cannot run. The
// handlers' way into the one frame entry that the loop's call forms use too.
uint8_t* VM_PushFrame(VMExec* ctx, CCode* code, uint8_t* sp, int32_t argumentCount, CManagedObject* locals,
                      CManagedObject* self);
// The same for a callee that runs with the caller's self.
inline uint8_t* VM_PushFrame(VMExec* ctx, CCode* code, uint8_t* sp, int32_t argumentCount, CManagedObject* locals) {
    return VM_PushFrame(ctx, code, sp, argumentCount, locals, ctx->self);
}
// Pops the current frame; returns the address just above the arguments as the caller pushed
// them (where its result goes, 16 bytes below).
uint8_t* VM_PopFrame(VMExec* ctx, bool releaseLocals);
// Pops the current frame and hands its caller the value it returns (taken over, not copied):
// written where the call's result goes, or, from a constructor's frame that `new` entered,
// released and replaced by the new object. Returns the caller's new stack pointer (the result).
uint8_t* VM_ReturnFromFrame(VMExec* ctx, RValue value);
// Moves the `count` values at args (inside the current frame) down to the nearest 8-byte
// position, so that code may read them in place as RValues. Returns where they lie now, or null
// when the stack could not grow (the context is stopped then).
uint8_t* VM_AlignArguments(VMExec* ctx, uint8_t* args, int32_t count);
// Makes sure at least `bytes` are free below sp (1024 at the least), growing the block when not;
// returns sp moved into the new block. Handlers that push a variable amount call it first.
uint8_t* VM_EnsureStack(uint8_t* sp, VMExec* ctx, size_t bytes = 1024);

// The fast loop: runs ctx from its pc until its code ends or it is left for an outer handler.
void VM_RunFast(VMExec* ctx, RValue* result);
// Ends the code at its next instruction (the outermost "ret" / "exit").
void VM_EndCode(VMExec* ctx);
// The statics struct of a function id, or null (made on first use).
CManagedObject* VM_GetStaticsForFunction(int32_t functionId);

// Hands the collector every object that running game code holds: for each context from the
// current one outward its self, other and Locals struct, what its frame markers saved for the
// callers, and the values on its VM stack; then the exception value being thrown.
using VMRootVisitor = void (*)(CManagedObject* object);
void VM_MarkRoots(VMRootVisitor visit);

// Turns a raw stack value of a static type (bytes as on the stack) into a whole value; a string
// reference moves into it. Types without data give undefined.
void VM_RawToValue(uint32_t type, const uint8_t* bytes, RValue* out);

// The native stack that a VM_ExecuteCode must find free on entry; below it the run reports a
// stack overflow and the process ends. Tests raise it to reach the report.
void VM_SetNativeStackReserve(size_t bytes);
size_t VM_GetNativeStackReserve();

// Pool of 32 KB VM stack blocks.
constexpr int32_t VM_STACK_BLOCK_SIZE = 32768;
constexpr int32_t VM_STACK_GROWTH = 16384;
// The most a context's stack grows to: some 300,000 nested calls of a small script. Recursion
// that would go deeper raises the run-time error "Stack overflow: ..." (which game code may
// catch) rather than taking memory until there is none.
constexpr int64_t VM_STACK_LIMIT = int64_t{64} << 20;
uint8_t* VMStackPool_Take();
// False when the block is not one of the pool's (then the caller frees it).
bool VMStackPool_Give(uint8_t* block);
int32_t VMStackPool_InUseCount();
int32_t VMStackPool_FreeCount();

// Where the current frame of the innermost context is. The texts belong to the VM and stay
// valid only until the next call into it.
struct VMCodeLocation {
    const char* entryName;   // the code entry of the current frame
    const char* codeName;    // the name the line table gives the current position, else entryName
    int32_t line;            // -1 when unknown
    const char* sourceLine;  // text of that source line; null when the code has no line table
};
// False when no game code is running.
bool VM_GetCurrentLocation(VMCodeLocation* out);

// One entry of the call stack. Each context gives a head entry for its current position, then
// one entry per nested script frame, innermost first; contexts go from the current one outward.
struct VMStackEntry {
    const char* name;
    int32_t line;            // -1 when unknown
    const char* sourceLine;  // null when the frame's code has no line table
    bool contextHead;
};
using VMStackVisitor = void (*)(void* userData, const VMStackEntry& entry);
// Hands every entry, in order, to the visitor; nothing when no code is running. The entry's
// texts are valid only during the visit.
void VM_VisitCallStack(VMStackVisitor visitor, void* userData);

// Makes the context's code end at its next instruction: its position jumps to the end of its
// code and it drops its nested frames.
void VM_FinishContext(VMExec* context);

// The native exception of game code: it carries the exception value (normally the
// "XQQELException" struct, or any value that game code threw) through native frames.
class XQQELException {
public:
    explicit XQQELException(const RValue& value) : m_value{} { RValue_Copy(&m_value, &value); }
    XQQELException(const XQQELException& other) : m_value{} { RValue_Copy(&m_value, &other.m_value); }
    XQQELException& operator=(const XQQELException& other) {
        RValue_Assign(&m_value, &other.m_value);
        return *this;
    }
    ~XQQELException() { RValue_Free(&m_value); }

    const RValue& Value() const { return m_value; }

private:
    RValue m_value;
};

// Builds the exception value of a run-time error into the result: a struct of class
// "XQQELException" with the members "message", "longMessage", "script", "line" and "stacktrace"
// (an array of the stack lines). The stack lines are blocks of the memory manager that the call
// consumes: each is freed and its slot cleared. A null message counts as empty.
void XQQELException_Create(RValue* result, const char* message, const char* longMessage, const char* script,
                           int32_t line, char** stackLines, int32_t stackLineCount);
