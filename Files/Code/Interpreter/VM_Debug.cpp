#include "Files/Code/Interpreter/VM_Debug.h"

#include <cstring>

#include "Files/Code/Interpreter/Code_LineInfo.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_LocalCells.h"
#include "Files/Code/Values/Code_Object.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

VMDebugState g_VMDebug;

namespace {

VMDebugHooks s_hooks;
VMBreakpoint s_breakpoints[VM_BREAKPOINT_COUNT];
// Used entries, so that a run past no breakpoint at all costs one test.
int32_t s_used = 0;
bool s_attached = false;

// The debug loop reads the clock only every so many instructions, and ticks the link when it
// has not been served for longer than this.
constexpr int32_t kPingInstructions = 20000;
constexpr int64_t kTickAfterMicros = 500000;

VMBreakpoint* Find(uint64_t address) {
    if (s_used == 0) return nullptr;
    for (VMBreakpoint& b : s_breakpoints)
        if (b.address == address) return &b;
    return nullptr;
}

void Free(VMBreakpoint& b) {
    MemoryManager::Free(b.condition);
    b = VMBreakpoint{};
}

// Whether offset starts an instruction of the block: from the prepared table when the block has
// one, else by walking the instructions from the block's start.
bool StartsInstruction(const VMBuffer* buffer, int32_t offset) {
    if (offset < 0 || offset >= buffer->length || (offset & 3) != 0) return false;
    if (buffer->IsPrepared()) return buffer->IsInstructionBoundary(offset);
    int32_t at = 0;
    while (at < offset) {
        if (buffer->length - at < 4) return false;
        at += VMInstruction_Length(buffer->bytecode, at);
    }
    return at == offset;
}

// A condition's value as a number: numbers, bools and integers as they are; anything else does
// not hold.
double ConditionNumber(const RValue& value) {
    switch (value.kind & RVALUE_KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL: return value.val;
    case VALUE_INT32: return value.v32;
    case VALUE_INT64: return static_cast<double>(value.v64);
    default: return 0.0;
    }
}

// A breakpoint's decision: a condition that cannot run, or whose value is above 0.5, stops.
bool StopsAt(const VMBreakpoint& b, VMExec* ctx) {
    if (b.conditionLength <= 0 || s_hooks.evaluate == nullptr) return true;
    RValue value;
    RValue_SetUndefined(&value);
    bool evaluated;
    {
        VMDebugQuietScope quiet;
        evaluated = s_hooks.evaluate(b.condition, b.conditionLength, &value);
    }
    g_pCurrentExec = ctx;
    const bool stop = !evaluated || ConditionNumber(value) > 0.5;
    RValue_Free(&value);
    return stop;
}

// Whether a step has reached a new line: only frames whose code has lines take part.
bool StepReached(VMExec* ctx, int32_t pc) {
    if (ctx->lineSource == nullptr) return false;
    const int32_t line = Code_GetFrameLine(ctx->lineTable, ctx->lineSource, pc);
    if (line < 0) return false;
    const VMDebugState& d = g_VMDebug;
    if (ctx->code == d.stepCode && line == d.stepLine) return false;
    if (d.stepMode == 0) return true;
    if (VM_CallDepth() > d.stepDepth) return false;
    return d.stepMode != 2 || ctx->code != d.stepCode;
}

// The checks made before each instruction; true when the program stops at it.
bool ShouldStop(VMExec* ctx, int32_t pc) {
    VMDebugState& d = g_VMDebug;
    if (d.quiet > 0) return false;
    if (++d.pingCounter > kPingInstructions) {
        d.pingCounter = 0;
        if (Timing_Time() - d.lastTick > kTickAfterMicros && s_hooks.tick != nullptr) {
            s_hooks.tick();
            g_pCurrentExec = ctx;
        }
    }
    if (d.armed && s_used > 0) {
        const VMBreakpoint* b = Find(reinterpret_cast<uintptr_t>(ctx->bytecode + pc));
        if (b != nullptr && StopsAt(*b, ctx)) return true;
    }
    if (d.stepMode >= 0 && StepReached(ctx, pc)) return true;
    return d.pauseRequest;
}

// The program halts in the debugger's pause loop until it is told to go on.
void Stop(VMExec* ctx) {
    VMDebugState& d = g_VMDebug;
    d.pauseRequest = false;
    d.stepMode = -1;
    g_pCurrentExec = ctx;
    if (s_hooks.stopping != nullptr) s_hooks.stopping();
    VM_DisarmBreakpoints();
    if (s_hooks.breakLoop != nullptr) s_hooks.breakLoop();
    g_pCurrentExec = ctx;
    VM_ArmBreakpoints();
}

}  // namespace

void VM_SetDebugHooks(const VMDebugHooks& hooks) { s_hooks = hooks; }

void VM_AttachDebugger(bool attached) {
    s_attached = attached;
    VMHost host = VM_GetHost();
    host.runDebugLoop = attached ? VM_RunDebug : nullptr;
    host.breakpoint = attached ? VM_BreakpointHit : nullptr;
    VM_SetHost(host);
}

bool VM_DebuggerAttached() { return s_attached; }

uint8_t* VM_DebugStep(VMExec* ctx, uint8_t* sp) {
    const int32_t pc = ctx->pc;
    if (pc >= ctx->codeLength || ctx->offsets == nullptr) return sp;
    ctx->currentPc = pc;
    ctx->currentSp = sp;
    if (ShouldStop(ctx, pc)) Stop(ctx);
    const uint8_t* at = ctx->bytecode + pc;
    const VMInstruction word = VM_Read<VMInstruction>(at);
    const VMHandler handler = ctx->handlers[ctx->offsets[pc >> 2]];
    ctx->pc = pc + VMInstruction_LengthOfWord(word);
    sp = handler(word, sp, at + 4, ctx);
    g_pCurrentExec = ctx;
    return sp;
}

int32_t VM_CallDepth() {
    int32_t depth = 0;
    for (const VMExec* ctx = g_pCurrentExec; ctx != nullptr; ctx = ctx->outer) depth += ctx->nestedFrames + 1;
    return depth;
}

uint8_t* VM_BreakpointHit(VMInstruction, uint8_t* sp, const uint8_t*, VMExec* ctx) {
    if (g_VMDebug.quiet == 0) Stop(ctx);
    return sp;
}

namespace {

// The paused frame's local of that slot: one of its numbered cells, else a member of its Locals
// struct; null when it has none.
const RValue* FrameLocal(const VMExec* frame, int32_t slot) {
    if (frame == nullptr) return nullptr;
    if (const VMBuffer* buffer = frame->buffer; buffer != nullptr && frame->localBase != nullptr)
        for (int32_t i = 0; i < buffer->localCellCount; ++i)
            if (buffer->localCellSlots[i] == slot) return frame->localBase + i;
    const CManagedObject* locals = frame->locals;
    if (locals == nullptr) return nullptr;
    if (const RValue* cell = locals->SlotCell(slot)) return cell;
    return locals->properties != nullptr ? locals->properties->Find(slot) : nullptr;
}

}  // namespace

bool VM_RunDebuggerCode(CCode* code, CManagedObject* self, CManagedObject* other, const VMExec* frame, RValue* result) {
    VMBuffer* buffer = code->buffer;
    if (buffer == nullptr || !buffer->PrepareEntry(code->startOffset)) return false;
    VMDebugQuietScope quiet;
    // The run takes its cells from the top of the thread's cell stack as they lie there: the
    // copies are put there first, and the run's exit releases them with its cells.
    const int32_t count = buffer->localCellCount;
    if (count > 0) {
        RValue* base = LocalCells_Take(count, code);
        LocalCells_Give(base);
        for (int32_t i = 0; i < count; ++i)
            if (const RValue* value = FrameLocal(frame, buffer->localCellSlots[i])) RValue_Copy(&base[i], value);
    }
    // A run that ended before it took them leaves no copies behind for the next frame to find.
    struct Leftovers {
        int32_t count;
        ~Leftovers() {
            RValue* top = t_localCells.top;
            for (int32_t i = 0; i < count && top + i < t_localCells.unsetEnd; ++i)
                if ((top[i].kind & RVALUE_KIND_MASK) != VALUE_UNSET) {
                    if (RValue_MayRelease(top[i].kind)) RValue_Free(&top[i]);
                    top[i] = LocalCells_Unset();
                }
        }
    } leftovers{count};
    CManagedObject* locals = frame != nullptr ? frame->locals : nullptr;
    VM_ExecuteCode(code, self, other, result, locals, 0, nullptr);
    return true;
}

// ---- Breakpoints ----

VMBreakpointResult VM_AddBreakpoint(uint64_t address, const uint8_t* condition, int32_t conditionLength) {
    if (Find(address) != nullptr) return VMBreakpointResult::AlreadySet;
    VMBreakpoint* free = nullptr;
    for (VMBreakpoint& b : s_breakpoints)
        if (b.address == VM_BREAKPOINT_FREE) {
            free = &b;
            break;
        }
    if (free == nullptr) return VMBreakpointResult::TableFull;
    int32_t offset = 0;
    CCode* code = VM_FindCodeAt(address, &offset);
    if (code == nullptr) return VMBreakpointResult::NotAnInstruction;
    free->address = address;
    free->savedWord = VMInstruction_Read(code->buffer->bytecode, offset);
    if (condition != nullptr && conditionLength > 0) {
        free->condition = static_cast<uint8_t*>(MemoryManager::AllocChecked(static_cast<size_t>(conditionLength), __FILE__, __LINE__, false));
        std::memcpy(free->condition, condition, static_cast<size_t>(conditionLength));
        free->conditionLength = conditionLength;
    }
    ++s_used;
    return VMBreakpointResult::Added;
}

bool VM_RemoveBreakpoint(uint64_t address) {
    VMBreakpoint* b = Find(address);
    if (b == nullptr) return false;
    Free(*b);
    --s_used;
    return true;
}

const VMBreakpoint* VM_FindBreakpoint(uint64_t address) { return Find(address); }

void VM_ClearBreakpoints() {
    for (VMBreakpoint& b : s_breakpoints)
        if (b.address != VM_BREAKPOINT_FREE) Free(b);
    s_used = 0;
    g_VMDebug.pingCounter = 0;
}

int32_t VM_BreakpointCount() { return s_used; }

const VMBreakpoint& VM_GetBreakpoint(int32_t index) { return s_breakpoints[index]; }

void VM_ArmBreakpoints() {
    if (!g_VMDebug.breakpointsSuspended) g_VMDebug.armed = true;
}

void VM_DisarmBreakpoints() { g_VMDebug.armed = false; }

CCode* VM_FindCodeAt(uint64_t address, int32_t* offset) {
    for (CCode* code = Code_FirstEntry(); code != nullptr; code = code->next) {
        const VMBuffer* buffer = code->buffer;
        if (buffer == nullptr || buffer->bytecode == nullptr || buffer->length <= 0) continue;
        const uint64_t start = reinterpret_cast<uintptr_t>(buffer->bytecode);
        if (address < start || address - start >= static_cast<uint64_t>(buffer->length)) continue;
        const int32_t at = static_cast<int32_t>(address - start);
        if (!StartsInstruction(buffer, at)) return nullptr;
        *offset = at;
        return code;
    }
    return nullptr;
}
