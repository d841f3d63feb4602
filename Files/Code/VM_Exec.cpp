#include "Files/Code/VM_Exec.h"

#include "Files/Code/Code_LineInfo.h"

#include <pthread.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Files/Base/Console.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Compare.h"
#include "Files/Code/VM_Unwind.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_Globals.h"
#include "Files/Run/Run_Settings.h"
#include "Files/Script/Script_Class.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

VMExec* g_pCurrentExec = nullptr;
int32_t g_VMArgumentCount = 0;
RValue* g_VMArguments = nullptr;
int32_t g_VMBuiltinArgumentBase = -1;
bool g_VMTrace = false;
bool g_VMDisassemble = false;
void* g_pVMDebugger = nullptr;
uint32_t g_VMBranchCount = 0;
void (*g_VMPumpMessages)() = nullptr;
void (*g_VMRunDebugLoop)(VMExec* ctx, RValue* result) = nullptr;
void (*g_VMDisassembleHook)(CCode* code) = nullptr;
VMExceptionState g_VMException = {false, false, nullptr, 0, true, 0, 0, 0, {}};
VMNativeExceptionAction (*g_VMNativeExceptionHook)(VMExec* ctx, const XQQELException& exception) =
    VM_HandleNativeException;

namespace {

constexpr int32_t kStackMargin = 1024;   // free bytes the loop keeps below the stack pointer
constexpr int32_t kStackTopFree = 16;    // the top of a block stays unused
constexpr int64_t kMaxStackSize = int64_t{1} << 30;

// ---- Stack pool ----

// Chunks of 32 blocks' worth of memory give 31 aligned blocks each; chunks are never freed.
constexpr size_t kPoolChunkArea = 1081344;
constexpr size_t kPoolChunkBytes = 16 + kPoolChunkArea;
constexpr int kBlocksPerChunk = 31;

struct StackPool {
    uint8_t* chunks = nullptr;   // linked through their first word
    uint8_t* freeList = nullptr; // linked through the blocks' first word
    int32_t inUse = 0;
    int32_t freeCount = 0;
    CMutex lock;
};
StackPool& Pool() {
    static StackPool* pool = new StackPool();  // outlives every static destructor that may still run code
    return *pool;
}

bool PoolOwns(const uint8_t* block) {
    for (uint8_t* chunk = Pool().chunks; chunk != nullptr; chunk = VM_Read<uint8_t*>(chunk)) {
        if (block >= chunk + 16 && block < chunk + 16 + kPoolChunkArea) return true;
    }
    return false;
}

void ReleaseBlock(uint8_t* block) {
    if (block != nullptr && !VMStackPool_Give(block)) MemoryManager::Free(block);
}

// ---- Native stack guard ----

size_t s_nativeReserve = 256 * 1024;

uintptr_t NativeStackLow() {
    thread_local uintptr_t low = 0;
    if (low == 0) {
        pthread_attr_t attr;
        void* address = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstack(&attr, &address, &size);
            pthread_attr_destroy(&attr);
        }
        low = reinterpret_cast<uintptr_t>(address);
        if (low == 0) low = 1;  // unknown: the guard never fires
    }
    return low;
}

[[noreturn]] void ReportStackOverflow(CCode* code) {
    const char* name = (code != nullptr && code->name != nullptr) ? code->name : "<unknown>";
    std::fputs("Stack Overflow detected!!! exiting...\n", stdout);
    std::fflush(stdout);
    MainLogConsole.Output("Stack Overflow detected!!! exiting...\n");
    char text[512];
    std::snprintf(text, sizeof text, "Stack overflow detected - %s", name);
    // Shown, never raised: the process ends here whatever the error settings say.
    Error_Show(text, false);
    Run_ExitProcess(1);
}

void CheckNativeStack(CCode* code) {
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    const uintptr_t low = NativeStackLow();
    if (here < low || here - low < s_nativeReserve) ReportStackOverflow(code);
}

// ---- Locals ----

// A frame's Locals struct. Its locals are members by slot id (the ids of a game's locals are
// those of all its variables, linked by name, so no fixed slot array could hold them); a member
// made for a local starts unset.
CManagedObject* MakeLocals() {
    CManagedObject* locals = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    locals->className = "Locals";
    return locals;
}

void FreeLocals(CManagedObject* locals) {
    if (locals == nullptr) return;
    GC_ForgetObject(locals);
    FreeManagedObject(locals);
}

// ---- Stack growth ----

uint8_t* GrowStack(VMExec* ctx, uint8_t* sp, size_t needed) {
    const int64_t oldSize = ctx->stackSize;
    int64_t grow = VM_STACK_GROWTH;
    // Deep recursion grows geometrically so that the copies stay linear in the depth.
    grow = std::max<int64_t>(grow, (oldSize / 2 + VM_STACK_GROWTH - 1) / VM_STACK_GROWTH * VM_STACK_GROWTH);
    const int64_t want = static_cast<int64_t>(needed) + kStackMargin;
    grow = std::max<int64_t>(grow, (want + VM_STACK_GROWTH - 1) / VM_STACK_GROWTH * VM_STACK_GROWTH);
    const int64_t newSize = oldSize + grow;
    if (newSize > kMaxStackSize) {
        ReportRuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                           static_cast<unsigned long long>(newSize));
        return sp;
    }
    auto* block = static_cast<uint8_t*>(
        MemoryManager::AllocChecked(static_cast<size_t>(newSize), __FILE__, __LINE__, true));
    if (block == nullptr) return sp;
    uint8_t* oldBase = ctx->stackBlock;
    std::memcpy(block + grow, oldBase, static_cast<size_t>(oldSize));
    const ptrdiff_t delta = (block + grow) - oldBase;
    auto moved = [&](auto* p) { return reinterpret_cast<decltype(p)>(reinterpret_cast<uint8_t*>(p) + delta); };
    const bool currentArgsHere = reinterpret_cast<uint8_t*>(g_VMArguments) >= oldBase &&
                                 reinterpret_cast<uint8_t*>(g_VMArguments) < oldBase + oldSize;
    sp += delta;
    ctx->frameMarker += delta;
    if (ctx->arguments != nullptr) ctx->arguments = moved(ctx->arguments);
    if (ctx->currentSp >= oldBase && ctx->currentSp <= oldBase + oldSize) ctx->currentSp = moved(ctx->currentSp);
    if (currentArgsHere && g_pCurrentExec == ctx) g_VMArguments = moved(g_VMArguments);
    ctx->stackBlock = block;
    ctx->stackSize = static_cast<int32_t>(newSize);
    ctx->stackEnd = block + newSize;
    ReleaseBlock(oldBase);
    return sp;
}

// Drops the try records left on the context's frames (the code was abandoned).
void FreeTryRecordChain(void* record) {
    while (record != nullptr) {
        void* next = VM_Read<void*>(static_cast<const uint8_t*>(record));
        MemoryManager::Free(record);
        record = next;
    }
}

void FreeAbandonedTryRecords(VMExec* ctx) {
    uint8_t* marker = ctx->frameMarker;
    int guard = 0;
    while (marker != nullptr && marker >= ctx->stackBlock && marker + VM_FRAME_MARKER_SIZE <= ctx->stackEnd &&
           VM_GetMarkerMagic(marker) == VM_FRAME_MAGIC && ++guard < (1 << 24)) {
        VMFrameMarker m;
        VM_ReadMarker(marker, &m);
        if (m.tryHook != nullptr) {
            FreeTryRecordChain(m.tryHook);
            VM_SetMarkerTryHook(marker, nullptr);
        }
        if (m.previousMarker < 0) break;
        marker = ctx->stackEnd - m.previousMarker;
    }
}

// The same for a buffer that is there (a frame's): no tests on the call path.
inline void InstallBufferTables(VMExec* ctx, const VMBuffer* buffer) {
    ctx->buffer = const_cast<VMBuffer*>(buffer);
    ctx->bytecode = buffer->bytecode;
    ctx->codeLength = buffer->length;
    ctx->handlers = buffer->handlers;
    ctx->offsets = buffer->offsets;
    ctx->inlineOps = buffer->inlineOps;
}

// The name and line table of the code that the context runs (null when it runs none).
inline void InstallCodeNames(VMExec* ctx, const CCode* code) {
    if (code == nullptr) {
        ctx->name = nullptr;
        ctx->lineTable = nullptr;
        ctx->lineSource = nullptr;
        return;
    }
    ctx->name = code->name;
    ctx->lineTable = code->lineTable;
    ctx->lineSource = code->lineSource;
}

// What the loop's own frame changes left behind: the current frame's tables, name and line
// table, and where its arguments are (just above its marker; the loop finds them there). Kept
// out of line, off the loop's path.
[[gnu::noinline]] void InstallFrameState(VMExec* ctx) {
    InstallBufferTables(ctx, ctx->buffer);
    InstallCodeNames(ctx, ctx->code);
    auto* const arguments = reinterpret_cast<RValue*>(ctx->frameMarker + VM_FRAME_MARKER_SIZE);
    ctx->arguments = arguments;
    ctx->argumentCount = g_VMArgumentCount;
    g_VMArguments = arguments;
}

void InstallTables(VMExec* ctx, VMBuffer* buffer) {
    ctx->buffer = buffer;
    ctx->bytecode = buffer != nullptr ? buffer->bytecode : nullptr;
    ctx->codeLength = buffer != nullptr ? buffer->length : 0;
    ctx->handlers = buffer != nullptr ? buffer->handlers : nullptr;
    ctx->offsets = buffer != nullptr ? buffer->offsets : nullptr;
    ctx->inlineOps = buffer != nullptr ? buffer->inlineOps : nullptr;
}

// The stack pointer left the window the loop keeps: grow the block, or stop a frame that popped
// more than it pushed.
uint8_t* StackSlowPath(VMExec* ctx, uint8_t* sp) {
    if (sp > ctx->frameMarker) {
        ReportFatalVMError(ctx, "VM stack underflow in %s at offset %d", ctx->name != nullptr ? ctx->name : "<unknown>",
                           ctx->currentPc);
        VM_FinishContext(ctx);
        return ctx->frameMarker;
    }
    sp = GrowStack(ctx, sp, kStackMargin);
    if (sp < ctx->stackBlock + kStackMargin) {
        // The block could not grow (the error was suppressed): the code cannot go deeper.
        VM_FinishContext(ctx);
        return ctx->frameMarker;
    }
    return sp;
}

// Continues at the catch that the unwinding chose in this context.
uint8_t* ResumeAtCatch(VMExec* ctx, bool afterNativeException) {
    VMExceptionState& ex = g_VMException;
    ex.unwinding = false;
    const size_t pushed = ex.resumeWithValue ? 16 : 0;
    uint8_t* resume = ctx->stackEnd - ex.resumeStackFromEnd - pushed;
    uint8_t* args = ctx->stackEnd - ex.resumeArgumentsFromEnd;
    if (ctx->buffer == nullptr || !ctx->buffer->IsInstructionBoundary(ctx->pc) || ctx->pc >= ctx->codeLength ||
        resume < ctx->stackBlock + kStackMargin || resume + pushed > ctx->frameMarker || args < ctx->stackBlock ||
        args > ctx->stackEnd) {
        ReportFatalVMError(ctx, "Invalid exception handler in %s", ctx->name != nullptr ? ctx->name : "<unknown>");
        VM_FinishContext(ctx);
        return ctx->frameMarker;
    }
    if (pushed != 0) {
        RValue copy;
        RValue_Copy(&copy, &ex.pendingValue);
        VM_Write(resume, copy);
    }
    g_VMArgumentCount = ex.resumeArgumentCount;
    g_VMArguments = reinterpret_cast<RValue*>(args);
    ctx->argumentCount = ex.resumeArgumentCount;
    ctx->arguments = g_VMArguments;
    if (afterNativeException && ex.resumeContextDepth >= 0 && ex.resumeContextDepth < g_ContextStackCount)
        g_ContextStackCount = ex.resumeContextDepth;
    ctx->nextInstruction = ctx->offsets[ctx->pc >> 2];
    return resume;
}

// Restores the caller's state on every way out of VM_ExecuteCode.
class ExecScope {
public:
    ExecScope(VMExec& ctx, int32_t savedCount, RValue* savedArgs, RValue* callerArgs, int32_t callerCount)
        : m_ctx(ctx), m_savedCount(savedCount), m_savedArgs(savedArgs), m_callerArgs(callerArgs),
          m_callerCount(callerCount) {}
    ExecScope(const ExecScope&) = delete;
    ExecScope& operator=(const ExecScope&) = delete;
    ~ExecScope() {
        VMExec& ctx = m_ctx;
        // Left by a native exception: the run is abandoned with what its frames hold.
        if (std::uncaught_exceptions() > m_uncaught) VM_UnwindAbandonContext(&ctx);
        g_pCurrentExec = ctx.outer;
        if (ctx.outer != nullptr) ctx.outer->inner = nullptr;
        FreeAbandonedTryRecords(&ctx);
        // The bottom frame's arguments: give the caller's back (its values, as the code left
        // them) and release the padding the run added.
        if (m_bottomArgsFromEnd > 0) {
            auto* args = reinterpret_cast<RValue*>(ctx.stackEnd - m_bottomArgsFromEnd);
            if (m_callerArgs != nullptr && m_callerCount > 0)
                std::memcpy(static_cast<void*>(m_callerArgs), args, sizeof(RValue) * static_cast<size_t>(m_callerCount));
            for (int32_t i = std::max(m_callerCount, 0); i < m_bottomCount; ++i) {
                RValue v = VM_Read<RValue>(reinterpret_cast<uint8_t*>(args + i));
                RValue_Free(&v);
            }
        }
        g_VMArgumentCount = m_savedCount;
        g_VMArguments = m_savedArgs;
        // The Locals struct the run made goes with it, unless a native exception abandoned the
        // run (the collector takes it then).
        if (ctx.ownsLocals == 0 && ctx.locals != nullptr && std::uncaught_exceptions() <= m_uncaught)
            FreeLocals(ctx.locals);
        ReleaseBlock(ctx.stackBlock);
        ctx.stackBlock = nullptr;
    }
    void SetBottomArguments(int32_t fromEnd, int32_t count) {
        m_bottomArgsFromEnd = fromEnd;
        m_bottomCount = count;
    }

private:
    VMExec& m_ctx;
    int32_t m_savedCount;
    RValue* m_savedArgs;
    RValue* m_callerArgs;
    int32_t m_callerCount;
    int m_uncaught = std::uncaught_exceptions();
    int32_t m_bottomArgsFromEnd = 0;
    int32_t m_bottomCount = 0;
};

}  // namespace

// ---- Pool ----

uint8_t* VMStackPool_Take() {
    StackPool& pool = Pool();
    CMutexLock lock(pool.lock);
    if (pool.freeList == nullptr) {
        auto* chunk = static_cast<uint8_t*>(MemoryManager::AllocChecked(kPoolChunkBytes, __FILE__, __LINE__, false));
        if (chunk == nullptr) return nullptr;
        std::memset(chunk + 16, 0x78, kPoolChunkArea);
        VM_Write<uint8_t*>(chunk, pool.chunks);
        pool.chunks = chunk;
        uintptr_t first = (reinterpret_cast<uintptr_t>(chunk) + 16 + VM_STACK_BLOCK_SIZE - 1) &
                          ~static_cast<uintptr_t>(VM_STACK_BLOCK_SIZE - 1);
        for (int i = kBlocksPerChunk - 1; i >= 0; --i) {
            auto* block = reinterpret_cast<uint8_t*>(first + static_cast<uintptr_t>(i) * VM_STACK_BLOCK_SIZE);
            VM_Write<uint8_t*>(block, pool.freeList);
            pool.freeList = block;
            ++pool.freeCount;
        }
    }
    uint8_t* block = pool.freeList;
    pool.freeList = VM_Read<uint8_t*>(block);
    --pool.freeCount;
    ++pool.inUse;
    return block;
}

bool VMStackPool_Give(uint8_t* block) {
    StackPool& pool = Pool();
    CMutexLock lock(pool.lock);
    if (block == nullptr || !PoolOwns(block)) return false;
    VM_Write<uint8_t*>(block, pool.freeList);
    pool.freeList = block;
    ++pool.freeCount;
    --pool.inUse;
    return true;
}

int32_t VMStackPool_InUseCount() { return Pool().inUse; }
int32_t VMStackPool_FreeCount() { return Pool().freeCount; }

void VM_SetNativeStackReserve(size_t bytes) { s_nativeReserve = bytes; }
size_t VM_GetNativeStackReserve() { return s_nativeReserve; }

// ---- Values ----

void VM_RawToValue(uint32_t type, const uint8_t* bytes, RValue* out) {
    out->flags = 0;
    out->v64 = 0;
    switch (type & 0xF) {
    case VMT_DOUBLE: out->val = VM_Read<double>(bytes); out->kind = VALUE_REAL; break;
    case VMT_FLOAT: out->val = VM_Read<float>(bytes); out->kind = VALUE_REAL; break;
    case VMT_INT: out->v32 = VM_Read<int32_t>(bytes); out->kind = VALUE_INT32; break;
    case VMT_LONG: out->v64 = VM_Read<int64_t>(bytes); out->kind = VALUE_INT64; break;
    case VMT_BOOL: out->val = VM_Read<int32_t>(bytes) != 0 ? 1.0 : 0.0; out->kind = VALUE_BOOL; break;
    case VMT_VARIABLE: *out = VM_Read<RValue>(bytes); break;
    case VMT_STRING:
    case VMT_DEBUGSTRING: out->str = VM_Read<RefString*>(bytes); out->kind = VALUE_STRING; break;
    default: out->kind = VALUE_UNDEFINED; break;
    }
}

// ---- Stack ----

uint8_t* VM_EnsureStack(uint8_t* sp, VMExec* ctx, size_t bytes) {
    bytes = std::max<size_t>(bytes, kStackMargin);
    if (sp >= ctx->stackBlock && static_cast<size_t>(sp - ctx->stackBlock) >= bytes) return sp;
    return GrowStack(ctx, sp, bytes);
}

void VM_EndCode(VMExec* ctx) {
    ctx->pc = ctx->codeLength;
    ctx->nextInstruction = ctx->offsets != nullptr ? ctx->offsets[ctx->codeLength >> 2] : 0;
}

// ---- Frames ----

namespace {

// A callee whose code cannot run: reported once per call, the frame is not pushed.
[[gnu::noinline, gnu::cold]] bool CheckCalleeCode(VMExec* ctx, CCode* code) {
    VMBuffer* buffer = code->buffer;
    if (buffer == nullptr || !buffer->PrepareEntry(code->startOffset)) {
        ReportFatalVMError(ctx, "Invalid code in %s: %s", code->name != nullptr ? code->name : "<unknown>",
                           buffer != nullptr ? buffer->error : "no bytecode");
        return false;
    }
    return true;
}

// Releases the counted values (and owned pointers) in the argument slots of a frame that
// returns, leaving those slots undefined; numbers stay as they are.
[[gnu::noinline]] void ReleaseArgumentSlots(uint8_t* slots, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* slot = slots + 16 * static_cast<size_t>(i);
        const uint32_t kind = VM_Read<uint32_t>(slot + offsetof(RValue, kind)) & RVALUE_KIND_MASK;
        if (!RValue_IsCounted(kind) && kind != VALUE_PTR) continue;
        RValue v = VM_Read<RValue>(slot);
        RValue_Free(&v);
        RValue undefined;
        RValue_SetUndefined(&undefined);
        VM_Write(slot, undefined);
    }
}

// Writes the marker of a frame for code whose arguments lie at sp (as many as it declares, at
// least) and makes it the context's current frame. Returns the marker.
[[gnu::always_inline]] inline uint8_t* EnterFrame(VMExec* ctx, CCode* code, VMBuffer* buffer, uint8_t* sp,
                                                  int32_t argumentCount, CManagedObject* locals) {
    // Field by field straight into the stack: a marker built aside and copied in costs
    // store-forwarding stalls on every call. The caller's state is read before the first store
    // so that the stores (which may alias anything) do not force it to be read again.
    const int32_t returnPc = ctx->pc;
    const int32_t callerArgumentCount = g_VMArgumentCount;
    uint8_t* const callerMarker = ctx->frameMarker;
    const int32_t callerOwnsLocals = ctx->ownsLocals;
    RValue* const callerArguments = g_VMArguments;
    CManagedObject* const callerSelf = ctx->self;
    CManagedObject* const callerOther = ctx->other;
    CCode* const callerCode = ctx->code;
    VMBuffer* const callerBuffer = ctx->buffer;
    CManagedObject* const callerLocals = ctx->locals;
    uint8_t* const stackEnd = ctx->stackEnd;
    const int32_t flags = code->flags;
    // Only a constructor's return puts the prototype back; other frames keep it reachable
    // through their saved self.
    CManagedObject* const savedPrototype =
        ((flags & CODE_FLAG_CONSTRUCTOR) && callerSelf != nullptr) ? callerSelf->prototype : nullptr;
    uint8_t* marker = sp - VM_FRAME_MARKER_SIZE;
#define VM_SET_MARKER(field, value) \
    VM_Write<decltype(VMFrameMarker::field)>(marker + offsetof(VMFrameMarker, field), (value))
    VM_SET_MARKER(magic, VM_FRAME_MAGIC);
    VM_SET_MARKER(returnPc, returnPc);
    VM_SET_MARKER(callerArgumentCount, callerArgumentCount);
    // The loop always runs in a frame: only a call from outside it can come without one.
    VM_SET_MARKER(previousMarker, callerMarker != nullptr ? static_cast<int32_t>(stackEnd - callerMarker) : -1);
    VM_SET_MARKER(callerOwnsLocals, callerOwnsLocals);
    VM_SET_MARKER(callerArguments,
                  callerArguments != nullptr
                      ? static_cast<int32_t>(stackEnd - reinterpret_cast<const uint8_t*>(callerArguments))
                      : 0);
    // (The loop finds it again from returnPc.)
    VM_SET_MARKER(returnInstruction, -1);
    VM_SET_MARKER(callerSelf, callerSelf);
    VM_SET_MARKER(callerOther, callerOther);
    VM_SET_MARKER(callerCode, callerCode);
    VM_SET_MARKER(callerBuffer, callerBuffer);
    VM_SET_MARKER(tryHook, nullptr);
    VM_SET_MARKER(callerLocals, callerLocals);
    VM_SET_MARKER(savedPrototype, savedPrototype);
#undef VM_SET_MARKER

    const int32_t start = code->startOffset;
    ctx->code = code;
    InstallBufferTables(ctx, buffer);
    InstallCodeNames(ctx, code);
    ctx->frameMarker = marker;
    ctx->arguments = reinterpret_cast<RValue*>(sp);
    ctx->argumentCount = argumentCount;
    g_VMArguments = reinterpret_cast<RValue*>(sp);
    g_VMArgumentCount = argumentCount;
    ctx->pc = start;
    ctx->nextInstruction = buffer->offsets[start >> 2];
    g_CurrentArrayOwner = reinterpret_cast<intptr_t>(callerSelf);

    if ((flags & CODE_FLAG_CONSTRUCTOR) && ctx->self != nullptr && ctx->self != GlobalObject &&
        code->statics != nullptr) {
        ctx->self->prototype = code->statics;
        code->statics->className = code->name;
    }

    if (flags & CODE_FLAG_NO_LOCALS) {
        ctx->locals = nullptr;
        ctx->ownsLocals = 1;
    } else if (locals != nullptr) {
        ctx->locals = locals;
        ctx->ownsLocals = 1;
    } else {
        ctx->locals = MakeLocals();
        ctx->ownsLocals = Code_LocalsOutliveCall(flags) ? 1 : 0;
    }
    ++ctx->nestedFrames;
    return marker;
}

// Brings back the caller's state from the current frame's marker (checked, and not the bottom
// one of its context) and releases the frame's arguments. Returns the address just above them.
[[gnu::always_inline]] inline uint8_t* LeaveFrame(VMExec* ctx, uint8_t* marker, bool releaseLocals) {
#define VM_GET_MARKER(field) VM_Read<decltype(VMFrameMarker::field)>(marker + offsetof(VMFrameMarker, field))
    // Everything is read before the first store, which may alias it.
    VMBuffer* const callerBuffer = VM_GET_MARKER(callerBuffer);
    CManagedObject* const callerSelf = VM_GET_MARKER(callerSelf);
    CManagedObject* const callerOther = VM_GET_MARKER(callerOther);
    CCode* const callerCode = VM_GET_MARKER(callerCode);
    const int32_t returnPc = VM_GET_MARKER(returnPc);
    const int32_t previous = VM_GET_MARKER(previousMarker);
    CManagedObject* const callerLocals = VM_GET_MARKER(callerLocals);
    const int32_t callerOwnsLocals = VM_GET_MARKER(callerOwnsLocals);
    void* const tryHook = VM_GET_MARKER(tryHook);
    const int32_t callerArguments = VM_GET_MARKER(callerArguments);
    const int32_t callerArgumentCount = VM_GET_MARKER(callerArgumentCount);
    CCode* const callee = ctx->code;
    CManagedObject* const calleeSelf = ctx->self;
    CManagedObject* const calleeLocals = ctx->locals;
    const int32_t calleeOwnsLocals = ctx->ownsLocals;
    RValue* const arguments = ctx->arguments;
    const int32_t popped = ctx->argumentCount;
    uint8_t* const stackEnd = ctx->stackEnd;

    if (callee != nullptr && (callee->flags & CODE_FLAG_CONSTRUCTOR) && calleeSelf != nullptr)
        calleeSelf->prototype = VM_GET_MARKER(savedPrototype);

    ctx->self = callerSelf;
    ctx->other = callerOther;
    ctx->code = callerCode;
    ctx->pc = returnPc;
    InstallBufferTables(ctx, callerBuffer);
    InstallCodeNames(ctx, callerCode);
    ctx->frameMarker = previous < 0 ? nullptr : stackEnd - previous;

    if (releaseLocals && calleeOwnsLocals == 0) FreeLocals(calleeLocals);
    ctx->locals = callerLocals;
    ctx->ownsLocals = callerOwnsLocals;
    ctx->nextInstruction = callerBuffer->offsets[returnPc >> 2];

    if (tryHook != nullptr) FreeTryRecordChain(tryHook);
    RValue undefined;
    RValue_SetUndefined(&undefined);
    for (int32_t i = 0; i < popped; ++i) {
        uint8_t* slot = reinterpret_cast<uint8_t*>(arguments + i);
        uint32_t kind;
        std::memcpy(&kind, slot + offsetof(RValue, kind), sizeof kind);
        if (RValue_IsCounted(kind & RVALUE_KIND_MASK) || (kind & RVALUE_KIND_MASK) == VALUE_PTR) {
            RValue v = VM_Read<RValue>(slot);
            RValue_Free(&v);
        }
        VM_Write(slot, undefined);
    }
    auto* const restored = reinterpret_cast<RValue*>(stackEnd - callerArguments);
    ctx->arguments = restored;
    ctx->argumentCount = callerArgumentCount;
    g_VMArguments = restored;
    g_VMArgumentCount = callerArgumentCount;
    g_CurrentArrayOwner = reinterpret_cast<intptr_t>(callerSelf);
#undef VM_GET_MARKER
    return marker + VM_FRAME_MARKER_SIZE + 16 * static_cast<size_t>(popped);
}

// The fast loop's own frame entry and exit. They do what EnterFrame and LeaveFrame do, less what
// the loop keeps itself: the tables, the code's name and line table, where the arguments are (a
// null inline-forms pointer tells the loop that the context's are stale; it installs them before
// anything outside it can read them) and the context's pc (the loop's position is its own). The
// argument count stays up to date: the loop's argument forms read it. The caller always runs in a
// frame whose arguments lie just above its marker, and the loop never enters a constructor.
// Each saved field is read just before it is written: holding them all across the stores (which
// may alias anything) takes more registers than there are, and the spills cost more than the
// order. Returns the new frame's marker.
[[gnu::always_inline]] inline uint8_t* EnterLoopFrame(VMExec* ctx, CCode* code, VMBuffer* buffer, uint8_t* sp,
                                                      int32_t argumentCount, uint8_t* callerMarker,
                                                      int32_t returnPc, int32_t returnInstruction) {
    assert(callerMarker == ctx->frameMarker);
    const int32_t flags = code->flags;
    const int32_t previous = static_cast<int32_t>(ctx->stackEnd - callerMarker);
    uint8_t* const marker = sp - VM_FRAME_MARKER_SIZE;
#define VM_SET_MARKER(field, value) \
    VM_Write<decltype(VMFrameMarker::field)>(marker + offsetof(VMFrameMarker, field), (value))
    VM_SET_MARKER(magic, VM_FRAME_MAGIC);
    VM_SET_MARKER(returnPc, returnPc);
    VM_SET_MARKER(returnInstruction, returnInstruction);
    VM_SET_MARKER(callerArgumentCount, g_VMArgumentCount);
    VM_SET_MARKER(previousMarker, previous);
    VM_SET_MARKER(callerOwnsLocals, ctx->ownsLocals);
    VM_SET_MARKER(callerArguments, previous - static_cast<int32_t>(VM_FRAME_MARKER_SIZE));
    VM_SET_MARKER(callerLocals, ctx->locals);
    CManagedObject* const callerSelf = ctx->self;
    VM_SET_MARKER(callerSelf, callerSelf);
    VM_SET_MARKER(callerOther, ctx->other);
    VM_SET_MARKER(callerCode, ctx->code);
    VM_SET_MARKER(callerBuffer, ctx->buffer);
    VM_SET_MARKER(tryHook, nullptr);
    VM_SET_MARKER(savedPrototype, nullptr);
#undef VM_SET_MARKER
    ctx->code = code;
    ctx->buffer = buffer;
    ctx->inlineOps = nullptr;
    ctx->frameMarker = marker;
    g_VMArgumentCount = argumentCount;
    g_CurrentArrayOwner = reinterpret_cast<intptr_t>(callerSelf);
    if (flags & CODE_FLAG_NO_LOCALS) {
        ctx->locals = nullptr;
        ctx->ownsLocals = 1;
    } else {
        ctx->locals = MakeLocals();
        // A Locals struct that outlives the call is the collector's, never the frame's.
        ctx->ownsLocals = Code_LocalsOutliveCall(flags) ? 1 : 0;
    }
    ++ctx->nestedFrames;
    return marker;
}

// Where the loop goes on after a return: the caller's marker, and pc and instruction number in
// the caller's code (-1 when the frame was not entered by the loop, which then finds it from pc).
struct LoopReturn {
    uint8_t* frame;
    int32_t pc;
    int32_t instruction;
};

// The loop's own return from the frame at `marker` (checked: nested, sound): the caller's state
// comes back as in LeaveFrame, the frame's own Locals struct is freed, and its arguments
// (just above the marker) are released. Returns the address just above them.
[[gnu::always_inline]] inline uint8_t* LeaveLoopFrame(VMExec* ctx, uint8_t* marker, LoopReturn* back) {
#define VM_GET_MARKER(field) VM_Read<decltype(VMFrameMarker::field)>(marker + offsetof(VMFrameMarker, field))
    const int32_t popped = g_VMArgumentCount;
    uint8_t* const stackEnd = ctx->stackEnd;
    const int32_t returnInstruction = VM_GET_MARKER(returnInstruction);
    // The loop never enters a constructor; a handler may have.
    if (__builtin_expect(returnInstruction < 0, 0) && (ctx->code->flags & CODE_FLAG_CONSTRUCTOR) != 0 &&
        ctx->self != nullptr)
        ctx->self->prototype = VM_GET_MARKER(savedPrototype);
    // The frame's own Locals struct goes with it.
    if (ctx->ownsLocals == 0 && ctx->locals != nullptr) FreeLocals(ctx->locals);
    CManagedObject* const callerSelf = VM_GET_MARKER(callerSelf);
    ctx->self = callerSelf;
    g_CurrentArrayOwner = reinterpret_cast<intptr_t>(callerSelf);
    ctx->other = VM_GET_MARKER(callerOther);
    ctx->code = VM_GET_MARKER(callerCode);
    ctx->buffer = VM_GET_MARKER(callerBuffer);
    ctx->inlineOps = nullptr;
    back->pc = VM_GET_MARKER(returnPc);
    back->instruction = returnInstruction;
    const int32_t previous = VM_GET_MARKER(previousMarker);
    uint8_t* const callerMarker = stackEnd - previous;
    back->frame = callerMarker;
    ctx->frameMarker = callerMarker;
    ctx->locals = VM_GET_MARKER(callerLocals);
    ctx->ownsLocals = VM_GET_MARKER(callerOwnsLocals);
    const int32_t callerArgumentCount = VM_GET_MARKER(callerArgumentCount);
    assert(VM_GET_MARKER(callerArguments) == previous - static_cast<int32_t>(VM_FRAME_MARKER_SIZE));
    g_VMArgumentCount = callerArgumentCount;
    if (void* const tryHook = VM_GET_MARKER(tryHook); tryHook != nullptr) FreeTryRecordChain(tryHook);
    // A number (a real is nearly every argument) is left where it lies: its slot is below the
    // stack pointer from now on, and a number keeps nothing alive. The check has no call in it:
    // a call there costs register moves on every return.
    uint8_t* const arguments = marker + VM_FRAME_MARKER_SIZE;
    auto kindOf = [arguments](int32_t i) { return VM_Read<uint32_t>(arguments + 16 * i + offsetof(RValue, kind)); };
    uint32_t notReal = 0;
    if (popped == 1) {
        notReal = kindOf(0) ^ VALUE_REAL;
    } else {
        for (int32_t i = 0; i < popped; ++i) notReal |= kindOf(i) ^ VALUE_REAL;
    }
    if (__builtin_expect(notReal != 0, 0)) ReleaseArgumentSlots(arguments, popped);
#undef VM_GET_MARKER
    return arguments + 16 * static_cast<size_t>(popped);
}

}  // namespace

uint8_t* VM_PushFrame(VMExec* ctx, CCode* code, uint8_t* sp, int32_t argumentCount, CManagedObject* locals) {
    VMBuffer* buffer = code->buffer;
    // Prepared and verified once per entry; after that a call only checks that it was.
    if (__builtin_expect(buffer == nullptr || !buffer->IsEntry(code->startOffset), 0)) {
        if (!CheckCalleeCode(ctx, code)) return sp;
    }
    argumentCount = std::max(argumentCount, 0);
    const int32_t declared = std::max(code->argumentCount, argumentCount);
    const size_t padding = 16 * static_cast<size_t>(declared - argumentCount);
    const size_t needed = padding + VM_FRAME_MARKER_SIZE + kStackMargin;
    if (__builtin_expect(sp < ctx->stackBlock || static_cast<size_t>(sp - ctx->stackBlock) < needed, 0)) {
        const ptrdiff_t argsFromEnd = ctx->stackEnd - sp;
        VM_EnsureStack(sp, ctx, needed);
        sp = ctx->stackEnd - argsFromEnd;
        if (static_cast<size_t>(sp - ctx->stackBlock) < needed) return sp;
    }
    if (padding > 0) {
        std::memmove(sp - padding, sp, 16 * static_cast<size_t>(argumentCount));
        sp -= padding;
        for (int32_t i = argumentCount; i < declared; ++i) {
            RValue undefined;
            RValue_SetUndefined(&undefined);
            VM_Write(sp + 16 * static_cast<size_t>(i), undefined);
        }
        argumentCount = declared;
    }

    return EnterFrame(ctx, code, buffer, sp, argumentCount, locals);
}

uint8_t* VM_PopFrame(VMExec* ctx, bool releaseLocals) {
    uint8_t* marker = ctx->frameMarker;
    if (__builtin_expect(marker == nullptr || marker < ctx->stackBlock || marker + VM_FRAME_MARKER_SIZE > ctx->stackEnd ||
                             VM_GetMarkerMagic(marker) != VM_FRAME_MAGIC,
                         0)) {
        ReportFatalVMError(ctx, "VM stack corrupt: bad frame marker in %s", ctx->name != nullptr ? ctx->name : "<unknown>");
        // Nothing below can be trusted: end the run here.
        ctx->nestedFrames = 0;
        VM_EndCode(ctx);
        return ctx->frameMarker;
    }
#define VM_GET_MARKER(field) VM_Read<decltype(VMFrameMarker::field)>(marker + offsetof(VMFrameMarker, field))
    struct {
        VMBuffer* callerBuffer;
    } m{VM_GET_MARKER(callerBuffer)};
    --ctx->nestedFrames;
    if (m.callerBuffer == nullptr) {
        ctx->nestedFrames = 0;
        return marker + VM_FRAME_MARKER_SIZE;
    }
    return LeaveFrame(ctx, marker, releaseLocals);
#undef VM_GET_MARKER
}

// ---- The fast loop ----

namespace {

// Kinds whose payload is a plain number: a copy is the 16 bytes, with no reference to take.
constexpr uint32_t kPlainKinds = (1u << VALUE_REAL) | (1u << VALUE_INT32) | (1u << VALUE_INT64) | (1u << VALUE_BOOL) |
                                 (1u << VALUE_UNDEFINED);
inline bool IsPlainKind(uint32_t kind) {
    // Reals first: game code's numbers nearly always are.
    return kind == VALUE_REAL || (kind < 32 && ((kPlainKinds >> kind) & 1u) != 0);
}

// A whole value moved as two 8-byte halves. Values are written in halves (a number and its
// kind), and a 16-byte load of two fresh 8-byte stores cannot be forwarded from them: it waits
// for both to retire, a stall that cost more than the rest of a store to a local put together.
inline void Move16(void* to, const void* from) {
    uint64_t low, high;
    std::memcpy(&low, from, 8);
    std::memcpy(&high, static_cast<const uint8_t*>(from) + 8, 8);
    // Keeps the pair from being merged back into one vector move.
    asm("" : "+r"(low), "+r"(high));
    std::memcpy(to, &low, 8);
    std::memcpy(static_cast<uint8_t*>(to) + 8, &high, 8);
}

inline uint32_t KindAt(const uint8_t* value) { return VM_Read<uint32_t>(value + offsetof(RValue, kind)); }

// The cell of a member by slot id: the slot array first, then the property map, probed here as
// the map probes it but ending on the cell itself rather than on its index.
[[gnu::always_inline]] inline const RValue* MemberCell(const CManagedObject* object, int32_t slot) {
    if (const RValue* cell = object->SlotCell(slot)) return cell;
    const PropertyMap* map = object->properties;
    if (map == nullptr || map->Capacity() == 0) return nullptr;
    const uint32_t hash = PropertyMap::StoredHash(slot);
    const uint32_t mask = static_cast<uint32_t>(map->Capacity() - 1);
    uint32_t p = hash & mask;
    uint32_t resident = map->HashAt(static_cast<int>(p));
    // Most members sit in their home slot.
    if (__builtin_expect(resident == hash && map->KeyAt(static_cast<int>(p)) == slot, 1))
        return map->ValueAt(static_cast<int>(p));
    for (uint32_t i = 0;; ++i) {
        // An empty slot, or a resident nearer its home than this key would be: the key is absent.
        if (resident == 0 || i > ((p - resident) & mask)) return nullptr;
        p = (p + 1) & mask;
        resident = map->HashAt(static_cast<int>(p));
        if (resident == hash && map->KeyAt(static_cast<int>(p)) == slot) return map->ValueAt(static_cast<int>(p));
    }
}

// The cell of a local past the loop's cache, or null. Out of line: a miss is rare, and the
// loop has many lookups.
[[gnu::noinline]] RValue* FindLocalCell(const CManagedObject* locals, int32_t slot) {
    if (locals == nullptr) return nullptr;
    return const_cast<RValue*>(MemberCell(locals, slot));
}

// The cell of a member of an object (self), or null. Out of line, as FindLocalCell.
[[gnu::noinline]] RValue* FindMemberCell(const CManagedObject* object, int32_t slot) {
    return const_cast<RValue*>(MemberCell(object, slot));
}

// A whole real value written at sp.
inline void WriteReal(uint8_t* at, double d) {
    RValue v;
    v.val = d;
    v.flags = 0;
    v.kind = VALUE_REAL;
    VM_Write(at, v);
}

inline void WriteUndefined(uint8_t* at) {
    RValue v;
    RValue_SetUndefined(&v);
    VM_Write(at, v);
}

inline bool CompareTest(uint32_t code, double d) {
    const double e = g_CompareEpsilon;
    // The test of nearly every counting loop, ahead of the table jump of the others.
    if (code == VMCMP_LT) return d < -e;
    switch (code) {
    case VMCMP_LT: return d < -e;
    case VMCMP_LE: return d <= e;
    case VMCMP_EQ: return -e <= d && d <= e;
    case VMCMP_NE: return d < -e || d > e;
    case VMCMP_GE: return d >= -e;
    default: return d > e;  // VMCMP_GT: preparation inlines only the six codes
    }
}

// The constant of the push at P by kind (0 push.d, 1 push.i, 2 an immediate push) as a real, and
// that push's length, for forms that learn the kind only when they run.
inline double ConstantReal(const uint8_t* p, uint32_t kind) {
    if (kind == 0) return VM_Read<double>(p + 4);
    if (kind == 1) return static_cast<double>(VM_Read<int32_t>(p + 4));
    return static_cast<double>(VMInstruction_Immediate(VM_Read<VMInstruction>(p)));
}
inline int32_t ConstantLength(uint32_t kind) { return kind == 0 ? 12 : kind == 1 ? 8 : 4; }

inline int32_t WrapInt(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Double_TruncToInt32 in one instruction where the processor's truncation already gives INT32_MIN
// for NaN and for every value outside the range, as that function does.
inline int32_t TruncToInt32(double value) {
#if defined(__SSE2__)
    return _mm_cvttsd_si32(_mm_set_sd(value));
#else
    return Double_TruncToInt32(value);
#endif
}
// The same for Double_TruncToInt64 and INT64_MIN.
inline int64_t TruncToInt64(double value) {
#if defined(__SSE2__) && defined(__x86_64__)
    return _mm_cvttsd_si64(_mm_set_sd(value));
#else
    return Double_TruncToInt64(value);
#endif
}

// True when a call needs nothing but the callee's frame marker: its entry is prepared and
// verified, it is no constructor and it declares no more arguments than it gets.
inline bool CanEnterDirectly(const CCode* code, const VMBuffer* buffer, int32_t argumentCount) {
    return buffer != nullptr && buffer->IsEntry(code->startOffset) && code->argumentCount <= argumentCount &&
           (code->flags & CODE_FLAG_CONSTRUCTOR) == 0;
}

// The buffer that the loop's script calls enter directly for this code, marked by the first
// call that finds it so: built tables and a start at an instruction stay true once they are.
// Null when the call is the handler's (the mark is then not set).
[[gnu::noinline]] VMBuffer* MarkDirectEntry(CCode* code) {
    VMBuffer* buffer = code->buffer;
    if (!CanEnterDirectly(code, buffer, code->argumentCount)) return nullptr;
    code->directStart = buffer->offsets[code->startOffset >> 2];
    code->directBuffer = buffer;
    return buffer;
}

// The code that a call of this callee (a method value, with this many arguments) enters
// directly, or null when the call is the handler's: a method object with a bound self and a
// script, no bound arguments and no more declared than given.
inline CCode* DirectMethodCode(const CManagedObject* callee, int32_t argumentCount) {
    if (callee == nullptr || callee->kind != OBJECT_KIND_METHOD) return nullptr;
    const auto* method = static_cast<const CMethodObject*>(callee);
    if (method->boundSelf.kind != VALUE_OBJECT || method->boundSelf.obj == nullptr || method->function == nullptr)
        return nullptr;
    if (method->properties != nullptr || method->slots != nullptr) {
        const RValue* bound = nullptr;
        if (Method_GetBoundArgs(method, &bound) != 0 || Method_GetLength(method) > argumentCount) return nullptr;
    }
    CCode* code = static_cast<CScript*>(method->function)->code;
    if (code == nullptr || !CanEnterDirectly(code, code->buffer, argumentCount)) return nullptr;
    return code;
}

// Runs the code with the frame's state in registers, until something needs the slow paths of
// the loop: the end of the code, a stack pointer outside the window, or an unwinding. A handler
// that calls or returns (or grows the stack) changes the frame, and the run goes on in the new
// one. The common instructions run in place (their inline forms); the context's pc and current
// pc are written only before a handler is called, since only handlers (and what they call) read
// them. The context's pc is exact on return.
// The build keeps one dispatch jump per inline form in this file (see CMakeLists.txt).
[[gnu::hot]]
uint8_t* RunStraight(VMExec* ctx, uint8_t* sp) {
    const uint8_t* bytecode = ctx->bytecode;
    const uint8_t* inlineOps = ctx->inlineOps;
    uint8_t* frame = ctx->frameMarker;
    uint8_t* low = ctx->stackBlock + kStackMargin;
    const int32_t* offsets = ctx->offsets;
    // The instruction and its inline form, as pointers into the code and the prepared table.
    const uint8_t* at = bytecode + ctx->pc;
    const uint8_t* opAt = inlineOps + offsets[ctx->pc >> 2];
    uintptr_t window = static_cast<uintptr_t>(frame - low);
    assert(frame == nullptr || reinterpret_cast<uint8_t*>(g_VMArguments) == frame + VM_FRAME_MARKER_SIZE);
    // Entering a struct off the main thread is the handler's (it reports it); a run never
    // changes threads.
    const bool onMainThread = Thread_IsMain();

    // Cells of the frame's locals found since the last handler call, by the low bits of the slot:
    // only a handler can add, drop or free a local (or change the locals struct), so the cache
    // is dropped at every call of one (and at every change of frame). A dropped entry holds the
    // slot -1, which no operand names (slots are 27 bits): a lookup is one comparison, and the
    // slots and cells lie in arrays of their own so that both are indexed without a shift.
    int32_t localSlots[8];
    RValue* localCells[8];
    // The caller's entries, kept across a method call form until the callee's return form:
    // between the two only inline forms and in-loop frame entries and exits run (a handler
    // drops them; so does any return to another frame, which a frame the callee called makes
    // before the callee can return; another method call replaces them), and none of those adds,
    // drops or frees a member of any Locals struct, so the caller's cells are still its own when
    // it comes back. Its frame and Locals struct are checked again there all the same.
    int32_t keptSlots[8];
    RValue* keptCells[8];
    // (The call forms' state lives in memory, out of the way of the registers of the other forms.)
    struct {
        const uint8_t* keptFrame;
        const CManagedObject* keptLocals;
        const CManagedObject* memoMethod;
        CCode* memoCode;
        int32_t memoCount;
        // A callee whose code has no form that reads the cache runs with the caller's entries
        // left in it, and none are copied.
        bool keptInPlace;
    } calls{};
    asm("" : "+m"(calls));
    // Cells of members of self found since the last handler call, by object and the low bits of
    // the slot. Unlike locals they stay valid across the loop's own calls and returns: a cell
    // lives as long as its object and member, and only a handler can free an object or take a
    // member out of one (the loop's frame entries allocate, but never collect).
    const CManagedObject* selfObjects[4];
    int32_t selfSlots[4];
    RValue* selfCells[4];
    // The last method value that a call form found it could enter, for that many arguments, and
    // its code: what decides it (its kind, bound self and script, the code's form) does not
    // change while the method lives, and it has no members (bound arguments, a length) for an
    // inline form to change. Only a handler can free it, so the memo goes with the caches.
#define VM_FORGET_LOCALS() std::memset(localSlots, 0xFF, sizeof localSlots)
// The running frame's arguments (as many as g_VMArgumentCount), which lie just above its marker.
#define VM_ARGUMENTS (reinterpret_cast<const RValue*>(frame + VM_FRAME_MARKER_SIZE))
// After a handler (or what may follow one): nothing found before is sure to be there still.
#define VM_FORGET_ALL()                                                                                  \
    (VM_FORGET_LOCALS(), std::memset(selfSlots, 0xFF, sizeof selfSlots), calls.keptFrame = nullptr,    \
     calls.memoMethod = nullptr, calls.memoCode = nullptr)
// callCode: the code of callMethod (called with N arguments) when the call can enter it
// directly, else null.
#define VM_METHOD_CODE(N)                                                                        \
    do {                                                                                         \
        if (callMethod == calls.memoMethod && (N) == calls.memoCount) {                                      \
            callCode = calls.memoCode;                                                                 \
        } else {                                                                                 \
            callCode = DirectMethodCode(callMethod, (N));                                        \
            if (callCode != nullptr && callMethod->properties == nullptr && callMethod->slots == nullptr) { \
                calls.memoMethod = callMethod;                                                         \
                calls.memoCount = (N);                                                                 \
                calls.memoCode = callCode;                                                             \
            }                                                                                    \
        }                                                                                        \
    } while (0)
    VM_FORGET_ALL();
    // The counter of a counting loop on its way from its step to its test.
    double loopValue = 0;
    // The result of the first operator of a chain on its way to the second.
    double chainValue = 0;
    // The buffer of the frame that a call form entered (for the jump to enter).
    const VMBuffer* entered = nullptr;
    // What a method-value call form found, for the entry they share.
    CMethodObject* callMethod = nullptr;
    CCode* callCode = nullptr;
    int32_t callCount = 0;
    int32_t callNextPc = 0;
    // The argument that a return form returns.
    const uint8_t* returnCell = nullptr;
// The cell of the local the operand at OPERAND names, or on to MISS when there is none.
#define VM_LOCAL_CELL_AT(NAME, OPERAND, MISS)                                                       \
    RValue* NAME;                                                                                \
    {                                                                                            \
        const int32_t slot_ = static_cast<int32_t>(VM_Read<uint32_t>(OPERAND) & VMVAR_SLOT_MASK); \
        const uint32_t way_ = static_cast<uint32_t>(slot_) & 7u;                                 \
        if (__builtin_expect(localSlots[way_] == slot_, 1)) {                                    \
            NAME = localCells[way_];                                                             \
        } else {                                                                                 \
            NAME = FindLocalCell(ctx->locals, slot_);                                            \
            if (NAME == nullptr) goto MISS;                                                      \
            localSlots[way_] = slot_;                                                            \
            localCells[way_] = NAME;                                                             \
        }                                                                                        \
    }
// The cell of member SLOT of OBJECT (self), or null when it has none.
#define VM_SELF_CELL(NAME, OBJECT, SLOT)                                                   \
    RValue* NAME;                                                                          \
    {                                                                                      \
        const int32_t slot_ = (SLOT);                                                      \
        const uint32_t way_ = static_cast<uint32_t>(slot_) & 3u;                           \
        if (__builtin_expect(selfSlots[way_] == slot_ && selfObjects[way_] == (OBJECT), 1)) { \
            NAME = selfCells[way_];                                                        \
        } else {                                                                           \
            NAME = FindMemberCell((OBJECT), slot_);                                        \
            if (NAME != nullptr) {                                                         \
                selfSlots[way_] = slot_;                                                   \
                selfObjects[way_] = (OBJECT);                                              \
                selfCells[way_] = NAME;                                                    \
            }                                                                              \
        }                                                                                  \
    }
// The cell of the local the operand at at + 4 names, or on to the handler when there is none.
#define VM_LOCAL_CELL(NAME) VM_LOCAL_CELL_AT(NAME, at + 4, call)

    // Threaded dispatch: every inline form jumps to the next one itself, which predicts far
    // better than one shared jump. The table is made from the list of forms, as their enum is.
    static const void* const kInline[] = {
#define VM_FORM(name) &&L_VMIN_##name,
#include "Files/Code/VM_InlineForms.h"
#undef VM_FORM
    };
    static_assert(sizeof kInline / sizeof kInline[0] == VMIN_COUNT, "one label for every inline form");
// One unsigned comparison covers both ways out of the window: too deep (grow) and above the
// frame's start (underflow).
#define VM_DISPATCH()                                                                   \
    do {                                                                                \
        if (__builtin_expect(static_cast<uintptr_t>(sp - low) > window, 0)) goto leave; \
        goto* kInline[*opAt];                                                           \
    } while (0)
// For a form that left sp where it was, or popped only what it checked the frame holds: sp is
// still inside the window the last dispatch checked.
#define VM_DISPATCH_HELD() goto* kInline[*opAt]

    VM_DISPATCH();
        L_VMIN_NONE: goto call;
        L_VMIN_END: goto leave;
        L_VMIN_PUSH_IMM:
            sp -= 4;
            VM_Write<int32_t>(sp, VMInstruction_Immediate(VM_Read<VMInstruction>(at)));
            at += 4;
            ++opAt;
            VM_DISPATCH();
        L_VMIN_PUSH_W4:
            sp -= 4;
            std::memcpy(sp, at + 4, 4);
            at += 8;
            ++opAt;
            VM_DISPATCH();
        L_VMIN_PUSH_W8:
            sp -= 8;
            std::memcpy(sp, at + 4, 8);
            at += 12;
            ++opAt;
            VM_DISPATCH();
        L_VMIN_PUSH_LOCAL: {
            VM_LOCAL_CELL(cell);
            sp -= 16;
            if (__builtin_expect(IsPlainKind(cell->kind), 1)) {
                Move16(sp, static_cast<const void*>(cell));
            } else {
                if (cell->kind == VALUE_UNSET) {
                    sp += 16;
                    goto call;
                }
                RValue copy;
                RValue_Copy(&copy, cell);
                VM_Write(sp, copy);
            }
            at += 8;
            ++opAt;
            VM_DISPATCH();
        }
// Element INDEX of the array in the local cell CELL, a number or a struct, pushed as the handler
// reads it (sp moves DOWN bytes), or on to MISS. LENGTH and OPS step over the instructions the
// form covers.
#define VM_PUSH_ELEMENT(CELL, INDEX, MISS, DOWN, LENGTH, OPS)                                   \
    {                                                                                           \
        if ((CELL)->kind != VALUE_ARRAY || (CELL)->arr == nullptr) goto MISS;                   \
        RefArray* array_ = (CELL)->arr;                                                         \
        if ((INDEX) >= array_->length) goto MISS;                                               \
        const RValue* element_ = &array_->items[INDEX];                                         \
        const uint32_t kind_ = element_->kind;                                                  \
        if (!IsPlainKind(kind_) && !(kind_ == VALUE_OBJECT && element_->obj != nullptr &&       \
                                     element_->obj->kind != OBJECT_KIND_PROPERTY))              \
            goto MISS;                                                                          \
        if (array_->owner == 0) array_->owner = g_CurrentArrayOwner;                            \
        g_LastWrittenArray = nullptr;                                                           \
        /* A struct copied onto the stack has no owner to remember it: only the thread check    \
           of the write barrier applies. */                                                     \
        if (kind_ == VALUE_OBJECT && !Thread_IsMain()) GC_WriteBarrier(nullptr, element_->obj); \
        sp -= (DOWN);                                                                           \
        Move16(sp, static_cast<const void*>(element_));                                         \
        at += (LENGTH);                                                                         \
        opAt += (OPS);                                                                          \
        VM_DISPATCH();                                                                          \
    }
        L_VMIN_PUSH_LOCAL_ELEM: {
            // index on top; an element that holds a number or a struct, read as the handler reads it.
            const int32_t index = VM_Read<int32_t>(sp);
            if (frame - sp < 4 || index < 0) goto call;
            VM_LOCAL_CELL(cell);
            VM_PUSH_ELEMENT(cell, index, call, 12, 8, 1)
        }
// with over element INDEX of the array in the local cell CELL: the struct there is entered where
// it lies (self, other and nothing pending saved in a chain frame DOWN bytes below sp), or on to
// MISS when it is not a struct. LENGTH and OPS step over the instructions the form covers.
#define VM_ENTER_ELEMENT(CELL, INDEX, MISS, DOWN, LENGTH, OPS)                                               \
    {                                                                                                        \
        if ((CELL)->kind != VALUE_ARRAY || (CELL)->arr == nullptr) goto MISS;                                \
        RefArray* array_ = (CELL)->arr;                                                                      \
        if ((INDEX) >= array_->length) goto MISS;                                                            \
        const RValue* element_ = &array_->items[INDEX];                                                      \
        if (element_->kind != VALUE_OBJECT || element_->obj == nullptr ||                                    \
            element_->obj->kind == OBJECT_KIND_PROPERTY || !onMainThread)                                    \
            goto MISS;                                                                                       \
        CManagedObject* object_ = element_->obj;                                                             \
        if (array_->owner == 0) array_->owner = g_CurrentArrayOwner;                                         \
        g_LastWrittenArray = nullptr;                                                                        \
        sp -= (DOWN);                                                                                        \
        VM_Write<uint64_t>(sp + 16, reinterpret_cast<uintptr_t>(ctx->self));                                 \
        VM_Write<uint64_t>(sp + 8, reinterpret_cast<uintptr_t>(ctx->other));                                 \
        VM_Write<uint64_t>(sp, 0);                                                                           \
        ctx->other = ctx->self;                                                                              \
        ctx->self = object_;                                                                                 \
        at += (LENGTH);                                                                                      \
        opAt += (OPS);                                                                                       \
        VM_DISPATCH();                                                                                       \
    }
        L_VMIN_LOCAL_ELEM_WITH: {
            // with (a[i]) over a struct: the element is entered where it lies, never copied to the
            // stack. The frame the pushenv leaves is the one it leaves on its own.
            const int32_t index = VM_Read<int32_t>(sp);
            if (frame - sp < 4 || index < 0 || static_cast<uintptr_t>(sp - 12 - low) > window) goto call;
            VM_LOCAL_CELL(cell);
            VM_ENTER_ELEMENT(cell, index, call, 20, 12, 2)
        }
        L_VMIN_POP_LOCAL_ELEM: {
            // index on top, then the value: a number into an element that holds one, in an array
            // this scope may write without a copy.
            const int32_t index = VM_Read<int32_t>(sp);
            if (frame - sp < 20 || index < 0 || !IsPlainKind(KindAt(sp + 4))) goto call;
            VM_LOCAL_CELL(cell);
            if (cell->kind != VALUE_ARRAY || cell->arr == nullptr) goto call;
            RefArray* array = cell->arr;
            if (index >= array->length || (array->flags & REFARRAY_FLAG_IMMUTABLE) ||
                (g_ArrayCopyOnWrite && array->owner != g_CurrentArrayOwner && array->refCount != 1))
                goto call;
            RValue* element = &array->items[index];
            if (!(IsPlainKind(element->kind) || element->kind == VALUE_UNSET)) goto call;
            if (array->owner == 0) array->owner = g_CurrentArrayOwner;
            Move16(static_cast<void*>(element), sp + 4);
            WriteUndefined(sp + 4);
            sp += 20;
            at += 8;
            ++opAt;
            VM_DISPATCH();
        }
        L_VMIN_PUSH_HOLDER: {
            // The holder (an object: nothing to release) gives way to the member's value.
            if (frame - sp < 16 || KindAt(sp) != VALUE_OBJECT) goto call;
            const CManagedObject* object = VM_Read<CManagedObject*>(sp + offsetof(RValue, obj));
            if (object == nullptr) goto call;
            const RValue* cell = MemberCell(object, static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK));
            if (cell == nullptr || !IsPlainKind(cell->kind)) goto call;
            Move16(sp, static_cast<const void*>(cell));
            at += 8;
            ++opAt;
            VM_DISPATCH();
        }
        L_VMIN_LOCAL_MEMBER_PUSH:
        L_VMIN_LOCAL_MEMBER_POP: {
            // The struct never lands on the stack: its member is read or written where it is.
            // Anything else runs the two instructions one by one.
            VM_LOCAL_CELL(local);
            if (local->kind != VALUE_OBJECT || local->obj == nullptr ||
                static_cast<uintptr_t>(sp - 16 - low) > window)
                goto call;
            RValue* cell =
                const_cast<RValue*>(MemberCell(local->obj, static_cast<int32_t>(VM_Read<uint32_t>(at + 12) & VMVAR_SLOT_MASK)));
            if (cell == nullptr) goto call;
            // The member sequences that start here fall back to it: all but the store read.
            if (*opAt != VMIN_LOCAL_MEMBER_POP) {
                if (!IsPlainKind(cell->kind)) goto call;
                sp -= 16;
                Move16(sp, static_cast<const void*>(cell));
            } else {
                if (frame - sp < 16 || !IsPlainKind(KindAt(sp)) || !(IsPlainKind(cell->kind) || cell->kind == VALUE_UNSET))
                    goto call;
                Move16(static_cast<void*>(cell), sp);
                // The popped slots are left undefined, as the handler leaves them.
                WriteUndefined(sp - 16);
                WriteUndefined(sp);
                sp += 16;
            }
            at += 16;
            opAt += 2;
            VM_DISPATCH();
        }
        L_VMIN_PUSH_SELF: {
            const CManagedObject* object = ctx->self;
            if (object == nullptr) goto call;
            VM_SELF_CELL(cell, object, static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK));
            if (cell == nullptr || !IsPlainKind(cell->kind)) goto call;
            sp -= 16;
            Move16(sp, static_cast<const void*>(cell));
            at += 8;
            ++opAt;
            VM_DISPATCH();
        }
        L_VMIN_POP_HOLDER: {
            // value, then the holder on top; a number into an own member holding a number.
            if (frame - sp < 32 || KindAt(sp) != VALUE_OBJECT || !IsPlainKind(KindAt(sp + 16))) goto call;
            const CManagedObject* object = VM_Read<CManagedObject*>(sp + offsetof(RValue, obj));
            if (object == nullptr) goto call;
            RValue* cell = const_cast<RValue*>(
                MemberCell(object, static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK)));
            if (cell == nullptr || !(IsPlainKind(cell->kind) || cell->kind == VALUE_UNSET)) goto call;
            Move16(static_cast<void*>(cell), sp + 16);
            // The popped slots are left undefined, as the handler leaves them.
            WriteUndefined(sp);
            WriteUndefined(sp + 16);
            sp += 32;
            at += 8;
            ++opAt;
            VM_DISPATCH();
        }
        L_VMIN_POP_SELF: {
            if (frame - sp < 16 || !IsPlainKind(KindAt(sp))) goto call;
            const CManagedObject* object = ctx->self;
            if (object == nullptr) goto call;
            VM_SELF_CELL(cell, object, static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK));
            if (cell == nullptr || !(IsPlainKind(cell->kind) || cell->kind == VALUE_UNSET)) goto call;
            Move16(static_cast<void*>(cell), sp);
            WriteUndefined(sp);
            sp += 16;
            at += 8;
            ++opAt;
            VM_DISPATCH();
        }
        L_VMIN_PUSH_GLOBAL: {
            const CManagedObject* global = GlobalObject;
            if (global == nullptr || global->slotCount == 0) goto call;
            const RValue* cell = MemberCell(global, static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK));
            if (cell == nullptr || !IsPlainKind(cell->kind)) goto call;
            sp -= 16;
            Move16(sp, static_cast<const void*>(cell));
            at += 8;
            ++opAt;
            VM_DISPATCH();
        }
        L_VMIN_POP_GLOBAL: {
            // A number over a global holding one: the global keeps its own flags.
            if (frame - sp < 16 || !IsPlainKind(KindAt(sp))) goto call;
            CManagedObject* global = GlobalObject;
            if (global == nullptr || global->slotCount == 0) goto call;
            RValue* cell = const_cast<RValue*>(
                MemberCell(global, static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK)));
            if (cell == nullptr || !IsPlainKind(cell->kind)) goto call;
            std::memcpy(static_cast<void*>(cell), sp, 8);
            cell->kind = KindAt(sp);
            WriteUndefined(sp);
            sp += 16;
            at += 8;
            ++opAt;
            VM_DISPATCH();
        }
        L_VMIN_PUSH_ARG: {
            const int32_t number = static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & 0xFF);
            if (number >= g_VMArgumentCount) goto call;
            const RValue* cell = &VM_ARGUMENTS[number];
            if (!IsPlainKind(cell->kind)) goto call;
            sp -= 16;
            Move16(sp, static_cast<const void*>(cell));
            at += 8;
            ++opAt;
            VM_DISPATCH();
        }
        L_VMIN_PUSH_BUILTIN_ARG: {
            // argumentN read as a built-in variable: the frame's argument N, read as PUSH_ARG
            // reads it (an argument that is not there is the handler's: it reads undefined).
            const uint32_t number = (VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK) -
                                    static_cast<uint32_t>(g_VMBuiltinArgumentBase);
            if (number >= static_cast<uint32_t>(g_VMArgumentCount)) goto call;
            const RValue* cell = &VM_ARGUMENTS[number];
            if (!IsPlainKind(cell->kind)) goto call;
            sp -= 16;
            Move16(sp, static_cast<const void*>(cell));
            at += 8;
            ++opAt;
            VM_DISPATCH();
        }
        L_VMIN_POP_LOCAL: {
            // A number into a local that holds a number (or nothing yet): a plain store. A local
            // that does not exist yet is made by the handler.
            if (frame - sp < 16) goto call;
            VM_LOCAL_CELL(cell);
            if (!IsPlainKind(KindAt(sp)) ||
                !(IsPlainKind(cell->kind) || cell->kind == VALUE_UNSET))
                goto call;
            Move16(static_cast<void*>(cell), sp);
            sp += 16;
            at += 8;
            ++opAt;
            VM_DISPATCH_HELD();
        }
        L_VMIN_LOCAL_INT_ELEM_WITH: {
            // push.l.v k; conv.v.i; push.v local a []; pushenv: the index never lands on the
            // stack. Any other case runs the pairs one by one.
            VM_LOCAL_CELL_AT(indexCell, at + 4, L_VMIN_LOCAL_INT);
            if (indexCell->kind != VALUE_REAL || static_cast<uintptr_t>(sp - 24 - low) > window) goto L_VMIN_LOCAL_INT;
            const int32_t index = TruncToInt32(indexCell->val);
            if (index < 0) goto L_VMIN_LOCAL_INT;
            VM_LOCAL_CELL_AT(cell, at + 16, L_VMIN_LOCAL_INT);
            VM_ENTER_ELEMENT(cell, index, L_VMIN_LOCAL_INT, 24, 24, 4)
        }
        L_VMIN_LOCAL_INT: {
            // A local's real pushed only to become an int32 (an index, mostly).
            VM_LOCAL_CELL(cell);
            if (cell->kind != VALUE_REAL) goto L_VMIN_PUSH_LOCAL;
            sp -= 4;
            VM_Write<int32_t>(sp, TruncToInt32(cell->val));
            at += 12;
            opAt += 2;
            VM_DISPATCH();
        }
        L_VMIN_CONV_I_V: {
            const double d = static_cast<double>(VM_Read<int32_t>(sp));
            sp -= 12;
            WriteReal(sp, d);
            at += 4;
            ++opAt;
            VM_DISPATCH();
        }
        L_VMIN_CONV_D_V: {
            const double d = VM_Read<double>(sp);
            sp -= 8;
            WriteReal(sp, d);
            at += 4;
            ++opAt;
            VM_DISPATCH();
        }
        L_VMIN_CONV_V_I: {
            if (KindAt(sp) != VALUE_REAL) goto call;
            const int32_t v = TruncToInt32(VM_Read<double>(sp));
            sp += 12;
            VM_Write<int32_t>(sp, v);
            at += 4;
            ++opAt;
            VM_DISPATCH();
        }
// The branches: every 4096th lets the handler pump the window's messages. TAKEN is the
// condition on the popped flag (b pops none).
#define VM_BRANCH(POPS, TAKEN)                                                    \
    {                                                                             \
        if (__builtin_expect(((g_VMBranchCount + 1) & 0xFFF) == 0, 0)) goto call; \
        ++g_VMBranchCount;                                                        \
        const int32_t flag = (POPS) ? VM_Read<int32_t>(sp) : 0;                   \
        (void)flag;                                                               \
        if (POPS) sp += 4;                                                        \
        if (TAKEN) {                                                              \
            at += VMInstruction_BranchOffset(VM_Read<VMInstruction>(at));         \
            opAt = inlineOps + offsets[(at - bytecode) >> 2];                     \
        } else {                                                                  \
            at += 4;                                                              \
            ++opAt;                                                               \
        }                                                                         \
        /* b moves nothing: the window check before it still holds. */            \
        if (POPS) VM_DISPATCH();                                                  \
        VM_DISPATCH_HELD();                                                       \
    }
        L_VMIN_B: VM_BRANCH(false, true)
        L_VMIN_BT: VM_BRANCH(true, flag != 0)
        L_VMIN_BF: VM_BRANCH(true, flag == 0)
#undef VM_BRANCH
        L_VMIN_PUSHENV_STRUCT: {
            // The struct leaves the stack; self and other are saved in a chain frame with no
            // instance pending (self, other, 0 from the bottom), and the struct becomes self.
            if (frame - sp < 16 || KindAt(sp) != VALUE_OBJECT) goto call;
            CManagedObject* object = VM_Read<CManagedObject*>(sp + offsetof(RValue, obj));
            if (object == nullptr) goto call;
            VM_Write<uint64_t>(sp + 8, reinterpret_cast<uintptr_t>(ctx->self));
            VM_Write<uint64_t>(sp, reinterpret_cast<uintptr_t>(ctx->other));
            sp -= 8;
            VM_Write<uint64_t>(sp, 0);
            ctx->other = ctx->self;
            ctx->self = object;
            at += 4;
            ++opAt;
            VM_DISPATCH();
        }
        L_VMIN_POPENV: {
            // A chain frame with nothing pending ends: self and other come back.
            if (frame - sp < 24 || VM_Read<int64_t>(sp) != 0) goto call;
            ctx->other = reinterpret_cast<CManagedObject*>(static_cast<uintptr_t>(VM_Read<uint64_t>(sp + 8)));
            ctx->self = reinterpret_cast<CManagedObject*>(static_cast<uintptr_t>(VM_Read<uint64_t>(sp + 16)));
            sp += 24;
            at += 4;
            ++opAt;
            VM_DISPATCH();
        }
        L_VMIN_DUP_W4:
            if (frame - sp < 4) goto call;
            VM_Write<uint32_t>(sp - 4, VM_Read<uint32_t>(sp));
            sp -= 4;
            at += 4;
            ++opAt;
            VM_DISPATCH();
        L_VMIN_DUP_W8:
            if (frame - sp < 8) goto call;
            VM_Write<uint64_t>(sp - 8, VM_Read<uint64_t>(sp));
            sp -= 8;
            at += 4;
            ++opAt;
            VM_DISPATCH();
        L_VMIN_POPZ_W4:
            sp += 4;
            at += 4;
            ++opAt;
            VM_DISPATCH();
        L_VMIN_POPZ_W8:
            sp += 8;
            at += 4;
            ++opAt;
            VM_DISPATCH();
// The binary inline forms, one block per operator so that each jumps on by itself. O is 0 for
// add, 1 for sub, 2 for mul (and for and, or, xor).
#define VM_REAL_OP(O, l, r) ((O) == 0 ? (l) + (r) : (O) == 1 ? (l) - (r) : (l) * (r))
#define VM_ARITH_DD(O)                                                     \
    {                                                                      \
        const double r = VM_Read<double>(sp), l = VM_Read<double>(sp + 8); \
        sp += 8;                                                           \
        VM_Write<double>(sp, VM_REAL_OP(O, l, r));                         \
        at += 4;                                                           \
        ++opAt;                                                            \
        VM_DISPATCH();                                                     \
    }
// Two's complement wrap, computed without signed overflow.
#define VM_ARITH_II(O)                                                        \
    {                                                                         \
        const int64_t r = VM_Read<int32_t>(sp), l = VM_Read<int32_t>(sp + 4); \
        sp += 4;                                                              \
        VM_Write<int32_t>(sp, WrapInt(VM_REAL_OP(O, l, r)));                  \
        at += 4;                                                              \
        ++opAt;                                                               \
        VM_DISPATCH();                                                        \
    }
// A whole real result from a variable operand (LEFT_KIND / RIGHT_KIND: where a kind is checked,
// 0 for a raw operand), the operands at RIGHT_AT / LEFT_AT, POPPED bytes less one value.
#define VM_ARITH_V(O, RIGHT_KIND, LEFT_KIND, RIGHT, LEFT_AT, POPPED)        \
    {                                                                       \
        if ((RIGHT_KIND) && KindAt(sp) != VALUE_REAL) goto call;            \
        if ((LEFT_KIND) && KindAt(sp + (LEFT_AT)) != VALUE_REAL) goto call; \
        const double r = (RIGHT), l = VM_Read<double>(sp + (LEFT_AT));      \
        sp += (POPPED);                                                     \
        WriteReal(sp, VM_REAL_OP(O, l, r));                                 \
        at += 4;                                                            \
        ++opAt;                                                             \
        VM_DISPATCH();                                                      \
    }
#define VM_BITS_VI(O)                                                                             \
    {                                                                                             \
        if (KindAt(sp + 4) != VALUE_REAL) goto call;                                              \
        const int64_t r = VM_Read<int32_t>(sp), l = TruncToInt64(VM_Read<double>(sp + 4));        \
        sp += 4;                                                                                  \
        WriteReal(sp, static_cast<double>((O) == 0 ? (l & r) : (O) == 1 ? (l | r) : (l ^ r)));    \
        at += 4;                                                                                  \
        ++opAt;                                                                                   \
        VM_DISPATCH();                                                                            \
    }
        L_VMIN_ADD_DD: VM_ARITH_DD(0)
        L_VMIN_SUB_DD: VM_ARITH_DD(1)
        L_VMIN_MUL_DD: VM_ARITH_DD(2)
        L_VMIN_ADD_II: VM_ARITH_II(0)
        L_VMIN_SUB_II: VM_ARITH_II(1)
        L_VMIN_MUL_II: VM_ARITH_II(2)
        L_VMIN_ADD_VV: VM_ARITH_V(0, true, true, VM_Read<double>(sp), 16, 16)
        L_VMIN_SUB_VV: VM_ARITH_V(1, true, true, VM_Read<double>(sp), 16, 16)
        L_VMIN_MUL_VV: VM_ARITH_V(2, true, true, VM_Read<double>(sp), 16, 16)
        L_VMIN_ADD_VD: VM_ARITH_V(0, false, true, VM_Read<double>(sp), 8, 8)
        L_VMIN_SUB_VD: VM_ARITH_V(1, false, true, VM_Read<double>(sp), 8, 8)
        L_VMIN_MUL_VD: VM_ARITH_V(2, false, true, VM_Read<double>(sp), 8, 8)
        L_VMIN_ADD_DV: VM_ARITH_V(0, true, false, VM_Read<double>(sp), 16, 8)
        L_VMIN_SUB_DV: VM_ARITH_V(1, true, false, VM_Read<double>(sp), 16, 8)
        L_VMIN_MUL_DV: VM_ARITH_V(2, true, false, VM_Read<double>(sp), 16, 8)
        L_VMIN_ADD_VI: VM_ARITH_V(0, false, true, static_cast<double>(VM_Read<int32_t>(sp)), 4, 4)
        L_VMIN_SUB_VI: VM_ARITH_V(1, false, true, static_cast<double>(VM_Read<int32_t>(sp)), 4, 4)
        L_VMIN_MUL_VI: VM_ARITH_V(2, false, true, static_cast<double>(VM_Read<int32_t>(sp)), 4, 4)
        L_VMIN_AND_VI: VM_BITS_VI(0)
        L_VMIN_OR_VI: VM_BITS_VI(1)
        L_VMIN_XOR_VI: VM_BITS_VI(2)
#undef VM_REAL_OP
#undef VM_ARITH_DD
#undef VM_ARITH_II
#undef VM_ARITH_V
#undef VM_BITS_VI
// The comparisons: CHECK tells whether the operands are of the inline form, SIZE the bytes of
// both, NAN_BAILS whether a NaN difference goes to the handler. FUSED: 0 alone (the flag is
// pushed), 1 with the bf after it, 2 with the bt after it (the flag decides the branch).
#define VM_COMPARE_BODY(CHECK, RIGHT, LEFT, SIZE, NAN_BAILS, FUSED)                                   \
    {                                                                                                 \
        if (!(CHECK)) goto call;                                                                      \
        if ((FUSED) != 0 && (frame - sp < (SIZE) || ((g_VMBranchCount + 1) & 0xFFF) == 0)) goto call; \
        const double r = (RIGHT), l = (LEFT);                                                         \
        const double d = l - r;                                                                       \
        if ((NAN_BAILS) && __builtin_expect(std::isnan(d), 0)) goto call;                             \
        const bool result = CompareTest(VMInstruction_Mode(VM_Read<VMInstruction>(at)), d);           \
        if ((FUSED) == 0) {                                                                           \
            sp += (SIZE) - 4;                                                                         \
            VM_Write<int32_t>(sp, result ? 1 : 0);                                                    \
            at += 4;                                                                                  \
            ++opAt;                                                                                   \
            VM_DISPATCH();                                                                            \
        }                                                                                             \
        ++g_VMBranchCount;                                                                            \
        sp += (SIZE);                                                                                 \
        at += 4;                                                                                      \
        ++opAt;                                                                                       \
        if ((FUSED) == 1 ? !result : result) {                                                        \
            at += VMInstruction_BranchOffset(VM_Read<VMInstruction>(at));                             \
            opAt = inlineOps + offsets[(at - bytecode) >> 2];                                         \
        } else {                                                                                      \
            at += 4;                                                                                  \
            ++opAt;                                                                                   \
        }                                                                                             \
        VM_DISPATCH();                                                                                \
    }
#define VM_COMPARE(NAME, CHECK, RIGHT, LEFT, SIZE, NAN_BAILS)                   \
    L_VMIN_##NAME: VM_COMPARE_BODY(CHECK, RIGHT, LEFT, SIZE, NAN_BAILS, 0)      \
    L_VMIN_##NAME##_BF: VM_COMPARE_BODY(CHECK, RIGHT, LEFT, SIZE, NAN_BAILS, 1) \
    L_VMIN_##NAME##_BT: VM_COMPARE_BODY(CHECK, RIGHT, LEFT, SIZE, NAN_BAILS, 2)
        // Integers: the exact difference of two int32 values is a double without rounding.
        VM_COMPARE(SET_II, true, static_cast<double>(VM_Read<int32_t>(sp)), static_cast<double>(VM_Read<int32_t>(sp + 4)),
                   8, false)
        VM_COMPARE(SET_DD, true, VM_Read<double>(sp), VM_Read<double>(sp + 8), 16, true)
        VM_COMPARE(SET_VV, KindAt(sp) == VALUE_REAL && KindAt(sp + 16) == VALUE_REAL, VM_Read<double>(sp),
                   VM_Read<double>(sp + 16), 32, true)
        VM_COMPARE(SET_VD, KindAt(sp + 8) == VALUE_REAL, VM_Read<double>(sp), VM_Read<double>(sp + 8), 24, true)
        VM_COMPARE(SET_DV, KindAt(sp) == VALUE_REAL, VM_Read<double>(sp), VM_Read<double>(sp + 16), 24, true)
        // An integer right operand: the handler compares a NaN difference as it is.
        VM_COMPARE(SET_VI, KindAt(sp + 4) == VALUE_REAL, static_cast<double>(VM_Read<int32_t>(sp)),
                   VM_Read<double>(sp + 4), 20, false)
#undef VM_COMPARE
#undef VM_COMPARE_BODY
// ---- Fused sequences (see VMBuffer.cpp): a constant push with the operator that takes it,
// optionally after the push of a local or argument and before a store into a local. A value
// that is not a plain real sends the sequence back to its first instruction's own form, which
// runs the instructions one by one; nothing is written before the checks pass.
// The constant of the push at P by kind (D push.d, I push.i, E immediate) and that push's length.
#define VM_K_REAL_D(P) VM_Read<double>((P) + 4)
#define VM_K_REAL_I(P) static_cast<double>(VM_Read<int32_t>((P) + 4))
#define VM_K_REAL_E(P) static_cast<double>(VMInstruction_Immediate(VM_Read<VMInstruction>(P)))
#define VM_K_INT_I(P) static_cast<int64_t>(VM_Read<int32_t>((P) + 4))
#define VM_K_INT_E(P) static_cast<int64_t>(VMInstruction_Immediate(VM_Read<VMInstruction>(P)))
#define VM_K_LEN_D 12
#define VM_K_LEN_I 8
#define VM_K_LEN_E 4
#define VM_K_BASE_D L_VMIN_PUSH_W8
#define VM_K_BASE_I L_VMIN_PUSH_W4
#define VM_K_BASE_E L_VMIN_PUSH_IMM
// Whether a NaN difference leaves the fused comparison: the real form's handler treats it
// apart, the int form's compares it as it is.
#define VM_K_NAN_BAILS_D true
#define VM_K_NAN_BAILS_I false
#define VM_K_NAN_BAILS_E false
// The kind's place in the families of fused forms (D, I, E).
#define VM_K_INDEX_D 0
#define VM_K_INDEX_I 1
#define VM_K_INDEX_E 2
#define VM_FUSED_OP(O, l, r) ((O) == 0 ? (l) + (r) : (O) == 1 ? (l) - (r) : (l) * (r))
// The left operand's real: a local's or the frame's argument's, or on to the push's own form.
#define VM_FETCH_L(NAME)                                       \
    VM_LOCAL_CELL(cell_);                                      \
    if (cell_->kind != VALUE_REAL) goto L_VMIN_PUSH_LOCAL;     \
    const double NAME = cell_->val;
#define VM_FETCH_A(NAME)                                                                    \
    const int32_t number_ = static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & 0xFF);        \
    if (number_ >= g_VMArgumentCount || VM_ARGUMENTS[number_].kind != VALUE_REAL)          \
        goto L_VMIN_PUSH_ARG;                                                               \
    const double NAME = VM_ARGUMENTS[number_].val;
// push K; op.K.v over the value on top.
#define VM_K_ARITH(K, O)                                                        \
    {                                                                           \
        if (frame - sp < 16 || KindAt(sp) != VALUE_REAL) goto VM_K_BASE_##K;    \
        WriteReal(sp, VM_FUSED_OP(O, VM_Read<double>(sp), VM_K_REAL_##K(at)));  \
        at += VM_K_LEN_##K + 4;                                                 \
        opAt += 2;                                                              \
        VM_DISPATCH_HELD();                                                     \
    }
#define VM_K_BITS(K, O)                                                                            \
    {                                                                                              \
        if (frame - sp < 16 || KindAt(sp) != VALUE_REAL) goto VM_K_BASE_##K;                       \
        const int64_t l = TruncToInt64(VM_Read<double>(sp)), r = VM_K_INT_##K(at);                 \
        WriteReal(sp, static_cast<double>((O) == 3 ? (l & r) : (O) == 4 ? (l | r) : (l ^ r)));     \
        at += VM_K_LEN_##K + 4;                                                                    \
        opAt += 2;                                                                                 \
        VM_DISPATCH_HELD();                                                                        \
    }
// push.l.v / push.v arg; push K; op.K.v: the result is pushed.
#define VM_XK_ARITH(SRC, K, O)                                           \
    {                                                                    \
        VM_FETCH_##SRC(l);                                               \
        const double r = VM_K_REAL_##K(at + 8);                          \
        sp -= 16;                                                        \
        WriteReal(sp, VM_FUSED_OP(O, l, r));                             \
        at += 8 + VM_K_LEN_##K + 4;                                      \
        opAt += 3;                                                       \
        VM_XK_NEXT_##SRC();                                              \
        VM_DISPATCH();                                                   \
    }
// An argument's n - 1 is most often the argument of a call (f(n - 1)): the call goes on at once.
// Its own tests of the stack come before anything else it does.
#define VM_XK_NEXT_L()
#define VM_XK_NEXT_A() \
    if (*opAt == VMIN_CALL_SCRIPT) goto callScript;
// push.l.v; push K; op.K.v; pop.v.v local: the result goes straight into the local, which
// must hold a number or nothing yet (as the store's own form requires).
// x = x + 1 and the like find the local once.
#define VM_LK_STORE(K, O)                                                                              \
    {                                                                                                  \
        VM_FETCH_L(l);                                                                                 \
        const uint8_t* storeOperand_ = at + 8 + VM_K_LEN_##K + 4 + 4;                                  \
        RValue* target_ = cell_;                                                                       \
        if (((VM_Read<uint32_t>(at + 4) ^ VM_Read<uint32_t>(storeOperand_)) & VMVAR_SLOT_MASK) != 0) { \
            VM_LOCAL_CELL_AT(target, storeOperand_, L_VMIN_PUSH_LOCAL);                                \
            if (!(IsPlainKind(target->kind) || target->kind == VALUE_UNSET)) goto L_VMIN_PUSH_LOCAL;  \
            target_ = target;                                                                          \
        }                                                                                              \
        WriteReal(reinterpret_cast<uint8_t*>(target_), VM_FUSED_OP(O, l, VM_K_REAL_##K(at + 8)));      \
        at += 8 + VM_K_LEN_##K + 4 + 8;                                                                \
        opAt += 4;                                                                                     \
        VM_DISPATCH_HELD();                                                                            \
    }
// push.v self X; push K; op.K.v; pop.v.v self Y: a real member of self into one holding a number
// or nothing yet, each found once.
#define VM_SK_STORE(K, O)                                                                          \
    {                                                                                              \
        CManagedObject* object = ctx->self;                                                        \
        if (object == nullptr) goto L_VMIN_PUSH_SELF;                                              \
        const int32_t from = static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK);   \
        const int32_t to =                                                                         \
            static_cast<int32_t>(VM_Read<uint32_t>(at + 8 + VM_K_LEN_##K + 4 + 4) & VMVAR_SLOT_MASK); \
        const RValue* source = MemberCell(object, from);                                           \
        if (source == nullptr || source->kind != VALUE_REAL) goto L_VMIN_PUSH_SELF;                \
        RValue* target = const_cast<RValue*>(to == from ? source : MemberCell(object, to));        \
        if (target == nullptr || !(IsPlainKind(target->kind) || target->kind == VALUE_UNSET))      \
            goto L_VMIN_PUSH_SELF;                                                                 \
        WriteReal(reinterpret_cast<uint8_t*>(target), VM_FUSED_OP(O, source->val, VM_K_REAL_##K(at + 8))); \
        at += 8 + VM_K_LEN_##K + 4 + 8;                                                            \
        opAt += 4;                                                                                 \
        VM_DISPATCH();                                                                             \
    }
// push.l.v / push.v arg; push K; set.K.v; bf / bt (FUSED 1 / 2), with the left operand's real
// in L (fetched; at is at the push).
#define VM_XK_CMP_TAIL(SRC, K, FUSED, L, TAG)                                                         \
    {                                                                                              \
        if (__builtin_expect(((g_VMBranchCount + 1) & 0xFFF) == 0, 0)) goto L_VMIN_PUSH_##SRC##_BASE; \
        const double d = (L) - VM_K_REAL_##K(at + 8);                                              \
        if (VM_K_NAN_BAILS_##K && __builtin_expect(std::isnan(d), 0)) goto L_VMIN_PUSH_##SRC##_BASE; \
        const uint8_t* set = at + 8 + VM_K_LEN_##K;                                                \
        const uint32_t mode_ = VMInstruction_Mode(VM_Read<VMInstruction>(set));                    \
        ++g_VMBranchCount;                                                                         \
        /* "<", nearly every test, branches on the comparison itself: a test that is hard to */   \
        /* predict is found wrong as early as it can be. */                                       \
        if (mode_ == VMCMP_LT) {                                                                   \
            if ((d < -g_CompareEpsilon) != ((FUSED) == 1)) goto L_VMIN_XK_CMP_TAKEN_##TAG##SRC##K##FUSED; \
            goto L_VMIN_XK_CMP_NEXT_##TAG##SRC##K##FUSED;                                               \
        }                                                                                          \
        if (CompareTest(mode_, d) == ((FUSED) == 1)) {                                             \
        L_VMIN_XK_CMP_NEXT_##TAG##SRC##K##FUSED:                                                        \
            at = set + 8;                                                                          \
            opAt += 4;                                                                             \
            VM_CMP_NEXT_##SRC();                                                                   \
            VM_DISPATCH_HELD();                                                                    \
        }                                                                                          \
    L_VMIN_XK_CMP_TAKEN_##TAG##SRC##K##FUSED:                                                           \
        at = set + 4 + VMInstruction_BranchOffset(VM_Read<VMInstruction>(set + 4));                \
        opAt = inlineOps + offsets[(at - bytecode) >> 2];                                          \
        VM_DISPATCH_HELD();                                                                        \
    }
// What goes on after a comparison that did not branch. An argument's test followed by the return
// of that argument (if (n < 2) return n) returns it at once: it is a real, as the test found.
#define VM_CMP_NEXT_L()
#define VM_CMP_NEXT_A()                                                                             \
    if (*opAt == VMIN_RET_ARG && static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & 0xFF) == number_) { \
        returnCell = reinterpret_cast<const uint8_t*>(&VM_ARGUMENTS[number_]);                      \
        goto returnArgument;                                                                        \
    }
#define VM_XK_CMP(SRC, K, FUSED)        \
    {                                   \
        VM_FETCH_##SRC(l);              \
        VM_XK_CMP_TAIL(SRC, K, FUSED, l, F) \
    }
#define L_VMIN_PUSH_L_BASE L_VMIN_PUSH_LOCAL
#define L_VMIN_PUSH_A_BASE L_VMIN_PUSH_ARG
        L_VMIN_KD_ADD: VM_K_ARITH(D, 0)
        L_VMIN_KD_SUB: VM_K_ARITH(D, 1)
        L_VMIN_KD_MUL: VM_K_ARITH(D, 2)
        L_VMIN_KI_ADD: VM_K_ARITH(I, 0)
        L_VMIN_KI_SUB: VM_K_ARITH(I, 1)
        L_VMIN_KI_MUL: VM_K_ARITH(I, 2)
        L_VMIN_KI_AND: VM_K_BITS(I, 3)
        L_VMIN_KI_OR: VM_K_BITS(I, 4)
        L_VMIN_KI_XOR: VM_K_BITS(I, 5)
        L_VMIN_KE_ADD: VM_K_ARITH(E, 0)
        L_VMIN_KE_SUB: VM_K_ARITH(E, 1)
        L_VMIN_KE_MUL: VM_K_ARITH(E, 2)
        L_VMIN_KE_AND: VM_K_BITS(E, 3)
        L_VMIN_KE_OR: VM_K_BITS(E, 4)
        L_VMIN_KE_XOR: VM_K_BITS(E, 5)
        L_VMIN_LKD_ADD: VM_XK_ARITH(L, D, 0)
        L_VMIN_LKD_SUB: VM_XK_ARITH(L, D, 1)
        L_VMIN_LKD_MUL: VM_XK_ARITH(L, D, 2)
        L_VMIN_LKI_ADD: VM_XK_ARITH(L, I, 0)
        L_VMIN_LKI_SUB: VM_XK_ARITH(L, I, 1)
        L_VMIN_LKI_MUL: VM_XK_ARITH(L, I, 2)
        L_VMIN_LKE_ADD: VM_XK_ARITH(L, E, 0)
        L_VMIN_LKE_SUB: VM_XK_ARITH(L, E, 1)
        L_VMIN_LKE_MUL: VM_XK_ARITH(L, E, 2)
        L_VMIN_AKD_ADD: VM_XK_ARITH(A, D, 0)
        L_VMIN_AKD_SUB: VM_XK_ARITH(A, D, 1)
        L_VMIN_AKD_MUL: VM_XK_ARITH(A, D, 2)
        L_VMIN_AKI_ADD: VM_XK_ARITH(A, I, 0)
        L_VMIN_AKI_SUB: VM_XK_ARITH(A, I, 1)
        L_VMIN_AKI_MUL: VM_XK_ARITH(A, I, 2)
        L_VMIN_AKE_ADD: VM_XK_ARITH(A, E, 0)
        L_VMIN_AKE_SUB: VM_XK_ARITH(A, E, 1)
        L_VMIN_AKE_MUL: VM_XK_ARITH(A, E, 2)
        L_VMIN_LKD_ADD_ST: VM_LK_STORE(D, 0)
        L_VMIN_LKD_SUB_ST: VM_LK_STORE(D, 1)
        L_VMIN_LKD_MUL_ST: VM_LK_STORE(D, 2)
        L_VMIN_LKI_ADD_ST: VM_LK_STORE(I, 0)
        L_VMIN_LKI_SUB_ST: VM_LK_STORE(I, 1)
        L_VMIN_LKI_MUL_ST: VM_LK_STORE(I, 2)
        L_VMIN_LKE_ADD_ST: VM_LK_STORE(E, 0)
        L_VMIN_LKE_SUB_ST: VM_LK_STORE(E, 1)
        L_VMIN_LKE_MUL_ST: VM_LK_STORE(E, 2)
        L_VMIN_SKD_ADD_ST: VM_SK_STORE(D, 0)
        L_VMIN_SKD_SUB_ST: VM_SK_STORE(D, 1)
        L_VMIN_SKD_MUL_ST: VM_SK_STORE(D, 2)
        L_VMIN_SKI_ADD_ST: VM_SK_STORE(I, 0)
        L_VMIN_SKI_SUB_ST: VM_SK_STORE(I, 1)
        L_VMIN_SKI_MUL_ST: VM_SK_STORE(I, 2)
        L_VMIN_SKE_ADD_ST: VM_SK_STORE(E, 0)
        L_VMIN_SKE_SUB_ST: VM_SK_STORE(E, 1)
        L_VMIN_SKE_MUL_ST: VM_SK_STORE(E, 2)
        L_VMIN_LKD_CMP_BF: VM_XK_CMP(L, D, 1)
        L_VMIN_LKI_CMP_BF: VM_XK_CMP(L, I, 1)
        L_VMIN_LKE_CMP_BF: VM_XK_CMP(L, E, 1)
        L_VMIN_LKD_CMP_BT: VM_XK_CMP(L, D, 2)
        L_VMIN_LKI_CMP_BT: VM_XK_CMP(L, I, 2)
        L_VMIN_LKE_CMP_BT: VM_XK_CMP(L, E, 2)
        L_VMIN_AKD_CMP_BF: VM_XK_CMP(A, D, 1)
        L_VMIN_AKI_CMP_BF: VM_XK_CMP(A, I, 1)
        L_VMIN_AKE_CMP_BF: VM_XK_CMP(A, E, 1)
        L_VMIN_AKD_CMP_BT: VM_XK_CMP(A, D, 2)
        L_VMIN_AKI_CMP_BT: VM_XK_CMP(A, I, 2)
        L_VMIN_AKE_CMP_BT: VM_XK_CMP(A, E, 2)
// b into one of those: the b's own count and pump check, then the comparison's form at the
// target. The b moves nothing on the stack, so the window check before it still holds.
#define VM_B_INTO(TARGET)                                                         \
    {                                                                             \
        if (__builtin_expect(((g_VMBranchCount + 1) & 0xFFF) == 0, 0)) goto call; \
        ++g_VMBranchCount;                                                        \
        at += VMInstruction_BranchOffset(VM_Read<VMInstruction>(at));             \
        opAt = inlineOps + offsets[(at - bytecode) >> 2];                         \
        goto TARGET;                                                              \
    }
        L_VMIN_B_LKD_CMP_BF: VM_B_INTO(L_VMIN_LKD_CMP_BF)
        L_VMIN_B_LKI_CMP_BF: VM_B_INTO(L_VMIN_LKI_CMP_BF)
        L_VMIN_B_LKE_CMP_BF: VM_B_INTO(L_VMIN_LKE_CMP_BF)
        L_VMIN_B_LKD_CMP_BT: VM_B_INTO(L_VMIN_LKD_CMP_BT)
        L_VMIN_B_LKI_CMP_BT: VM_B_INTO(L_VMIN_LKI_CMP_BT)
        L_VMIN_B_LKE_CMP_BT: VM_B_INTO(L_VMIN_LKE_CMP_BT)
        L_VMIN_B_AKD_CMP_BF: VM_B_INTO(L_VMIN_AKD_CMP_BF)
        L_VMIN_B_AKI_CMP_BF: VM_B_INTO(L_VMIN_AKI_CMP_BF)
        L_VMIN_B_AKE_CMP_BF: VM_B_INTO(L_VMIN_AKE_CMP_BF)
        L_VMIN_B_AKD_CMP_BT: VM_B_INTO(L_VMIN_AKD_CMP_BT)
        L_VMIN_B_AKI_CMP_BT: VM_B_INTO(L_VMIN_AKI_CMP_BT)
        L_VMIN_B_AKE_CMP_BT: VM_B_INTO(L_VMIN_AKE_CMP_BT)
#undef VM_B_INTO
// op.v.v; pop.v.v local (BASE the operator's own form): two reals, the result into a local that
// holds a number or nothing yet, never through the stack.
#define VM_VV_STORE(O, BASE)                                                                         \
    {                                                                                                \
        if (frame - sp < 32 || KindAt(sp) != VALUE_REAL || KindAt(sp + 16) != VALUE_REAL) goto BASE; \
        VM_LOCAL_CELL_AT(target, at + 8, BASE);                                                      \
        if (!(IsPlainKind(target->kind) || target->kind == VALUE_UNSET)) goto BASE;                 \
        const double r = VM_Read<double>(sp), l = VM_Read<double>(sp + 16);                          \
        sp += 32;                                                                                    \
        WriteReal(reinterpret_cast<uint8_t*>(target), VM_FUSED_OP(O, l, r));                         \
        at += 4 + 8;                                                                                 \
        opAt += 2;                                                                                   \
        VM_DISPATCH_HELD();                                                                          \
    }
// push K; op.K.v; pop.v.v local over the real on top.
#define VM_K_STORE(K, O)                                                                         \
    {                                                                                            \
        if (frame - sp < 16 || KindAt(sp) != VALUE_REAL) goto VM_K_BASE_##K;                     \
        VM_LOCAL_CELL_AT(target, at + VM_K_LEN_##K + 4 + 4, VM_K_BASE_##K);                      \
        if (!(IsPlainKind(target->kind) || target->kind == VALUE_UNSET)) goto VM_K_BASE_##K;     \
        const double v = VM_FUSED_OP(O, VM_Read<double>(sp), VM_K_REAL_##K(at));                 \
        sp += 16;                                                                                \
        WriteReal(reinterpret_cast<uint8_t*>(target), v);                                        \
        at += VM_K_LEN_##K + 4 + 8;                                                              \
        opAt += 3;                                                                               \
        VM_DISPATCH_HELD();                                                                      \
    }
// push.l.v x; push K; op.K.v; pop.v.v local x; b top, where top is the fused comparison of x
// (preparation made sure of both): the new value goes to the comparison in a register. The b
// counts, and goes through its handler when the pump is due, exactly as alone.
// Both branches are counted at once: one test for the pump being due at either (then the b
// runs alone, through loopPumpDue) and one store of the count.
#define VM_LK_LOOP(K, O)                                                                    \
    {                                                                                       \
        VM_FETCH_L(l);                                                                      \
        loopValue = VM_FUSED_OP(O, l, VM_K_REAL_##K(at + 8));                               \
        WriteReal(reinterpret_cast<uint8_t*>(cell_), loopValue);                            \
        at += 8 + VM_K_LEN_##K + 4 + 8;                                                     \
        opAt += 4;                                                                          \
        const uint32_t count_ = g_VMBranchCount;                                            \
        if (__builtin_expect(((count_ + 2) & 0xFFF) < 2, 0)) goto loopPumpDue;              \
        at += VMInstruction_BranchOffset(VM_Read<VMInstruction>(at));                       \
        opAt = inlineOps + offsets[(at - bytecode) >> 2];                                   \
        /* The usual test (same kind of constant, bf) right here, the rest apart. */        \
        if (*opAt != VMIN_LKD_CMP_BF + VM_K_INDEX_##K) {                                    \
            g_VMBranchCount = count_ + 1;                                                   \
            goto loopCompare;                                                               \
        }                                                                                   \
        const double d = loopValue - VM_K_REAL_##K(at + 8);                                 \
        if (VM_K_NAN_BAILS_##K && __builtin_expect(std::isnan(d), 0)) {                     \
            g_VMBranchCount = count_ + 1;                                                   \
            goto L_VMIN_PUSH_LOCAL;                                                         \
        }                                                                                   \
        g_VMBranchCount = count_ + 2;                                                       \
        const uint8_t* set = at + 8 + VM_K_LEN_##K;                                         \
        if (!CompareTest(VMInstruction_Mode(VM_Read<VMInstruction>(set)), d)) {             \
            at = set + 4 + VMInstruction_BranchOffset(VM_Read<VMInstruction>(set + 4));     \
            opAt = inlineOps + offsets[(at - bytecode) >> 2];                               \
        } else {                                                                            \
            at = set + 8;                                                                   \
            opAt += 4;                                                                      \
        }                                                                                   \
        VM_DISPATCH_HELD();                                                                 \
    }
        L_VMIN_ADD_VV_ST: VM_VV_STORE(0, L_VMIN_ADD_VV)
        L_VMIN_SUB_VV_ST: VM_VV_STORE(1, L_VMIN_SUB_VV)
        L_VMIN_MUL_VV_ST: VM_VV_STORE(2, L_VMIN_MUL_VV)
        L_VMIN_KD_ADD_ST: VM_K_STORE(D, 0)
        L_VMIN_KD_SUB_ST: VM_K_STORE(D, 1)
        L_VMIN_KD_MUL_ST: VM_K_STORE(D, 2)
        L_VMIN_KI_ADD_ST: VM_K_STORE(I, 0)
        L_VMIN_KI_SUB_ST: VM_K_STORE(I, 1)
        L_VMIN_KI_MUL_ST: VM_K_STORE(I, 2)
        L_VMIN_KE_ADD_ST: VM_K_STORE(E, 0)
        L_VMIN_KE_SUB_ST: VM_K_STORE(E, 1)
        L_VMIN_KE_MUL_ST: VM_K_STORE(E, 2)
        L_VMIN_LKD_ADD_LOOP: VM_LK_LOOP(D, 0)
        L_VMIN_LKD_SUB_LOOP: VM_LK_LOOP(D, 1)
        L_VMIN_LKD_MUL_LOOP: VM_LK_LOOP(D, 2)
        L_VMIN_LKI_ADD_LOOP: VM_LK_LOOP(I, 0)
        L_VMIN_LKI_SUB_LOOP: VM_LK_LOOP(I, 1)
        L_VMIN_LKI_MUL_LOOP: VM_LK_LOOP(I, 2)
        L_VMIN_LKE_ADD_LOOP: VM_LK_LOOP(E, 0)
        L_VMIN_LKE_SUB_LOOP: VM_LK_LOOP(E, 1)
        L_VMIN_LKE_MUL_LOOP: VM_LK_LOOP(E, 2)
    loopPumpDue:
        // The pump is due at the b or at the test after it: each runs alone, the b through its
        // handler when the pump is due there (at and opAt are at the b).
        if (((g_VMBranchCount + 1) & 0xFFF) == 0) goto call;
        ++g_VMBranchCount;
        at += VMInstruction_BranchOffset(VM_Read<VMInstruction>(at));
        opAt = inlineOps + offsets[(at - bytecode) >> 2];
        VM_DISPATCH_HELD();
    loopCompare:
        // A plain switch, not a table of labels: only these six follow, so the value stays in a
        // register without being live at every dispatch.
        switch (*opAt) {
        case VMIN_LKD_CMP_BF: VM_XK_CMP_TAIL(L, D, 1, loopValue, S)
        case VMIN_LKI_CMP_BF: VM_XK_CMP_TAIL(L, I, 1, loopValue, S)
        case VMIN_LKE_CMP_BF: VM_XK_CMP_TAIL(L, E, 1, loopValue, S)
        case VMIN_LKD_CMP_BT: VM_XK_CMP_TAIL(L, D, 2, loopValue, S)
        case VMIN_LKI_CMP_BT: VM_XK_CMP_TAIL(L, I, 2, loopValue, S)
        case VMIN_LKE_CMP_BT: VM_XK_CMP_TAIL(L, E, 2, loopValue, S)
        default: goto* kInline[*opAt];
        }
// push.l.v x; push K; op.K.v (K, O), then one of the constant forms: the value goes on in
// chainValue, with at and opAt at the second constant's push.
#define VM_LK_CHAIN(K, O)                                              \
    {                                                                  \
        VM_FETCH_L(l);                                                 \
        chainValue = VM_FUSED_OP(O, l, VM_K_REAL_##K(at + 8));         \
        at += 8 + VM_K_LEN_##K + 4;                                    \
        opAt += 3;                                                     \
        goto chainOperator;                                            \
    }
// The second operator of a chain (the K forms, with chainValue for the value on top): the result
// is pushed, as the form alone leaves it.
// The result is pushed, as the form alone leaves it, unless an op.v.v with its store into a
// local follows: then it is that operator's right operand where it is.
#define VM_CHAIN_ARITH(K, O)                                                         \
    {                                                                                \
        chainValue = VM_FUSED_OP(O, chainValue, VM_K_REAL_##K(at));                  \
        at += VM_K_LEN_##K + 4;                                                      \
        opAt += 2;                                                                   \
        if (*opAt >= VMIN_ADD_VV_ST && *opAt <= VMIN_MUL_VV_ST) goto chainFold;      \
        goto chainSpill;                                                             \
    }
#define VM_CHAIN_BITS(K, O)                                                                        \
    {                                                                                              \
        const int64_t l = TruncToInt64(chainValue), r = VM_K_INT_##K(at);                   \
        chainValue = static_cast<double>((O) == 3 ? (l & r) : (O) == 4 ? (l | r) : (l ^ r));       \
        at += VM_K_LEN_##K + 4;                                                                    \
        opAt += 2;                                                                                 \
        if (*opAt >= VMIN_ADD_VV_ST && *opAt <= VMIN_MUL_VV_ST) goto chainFold;                    \
        goto chainSpill;                                                                           \
    }
// With the store after it: a target the store's own form would not take gets the first result
// pushed, and the second constant's own form goes on from there.
#define VM_CHAIN_STORE(K, O)                                                                       \
    {                                                                                              \
        VM_LOCAL_CELL_AT(target, at + VM_K_LEN_##K + 4 + 4, chainSpill);                           \
        if (!(IsPlainKind(target->kind) || target->kind == VALUE_UNSET)) goto chainSpill;         \
        WriteReal(reinterpret_cast<uint8_t*>(target), VM_FUSED_OP(O, chainValue, VM_K_REAL_##K(at))); \
        at += VM_K_LEN_##K + 4 + 8;                                                                \
        opAt += 3;                                                                                 \
        VM_DISPATCH_HELD();                                                                        \
    }
        L_VMIN_LKD_ADD_K: VM_LK_CHAIN(D, 0)
        L_VMIN_LKD_SUB_K: VM_LK_CHAIN(D, 1)
        L_VMIN_LKD_MUL_K: VM_LK_CHAIN(D, 2)
        L_VMIN_LKI_ADD_K: VM_LK_CHAIN(I, 0)
        L_VMIN_LKI_SUB_K: VM_LK_CHAIN(I, 1)
        L_VMIN_LKI_MUL_K: VM_LK_CHAIN(I, 2)
        L_VMIN_LKE_ADD_K: VM_LK_CHAIN(E, 0)
        L_VMIN_LKE_SUB_K: VM_LK_CHAIN(E, 1)
        L_VMIN_LKE_MUL_K: VM_LK_CHAIN(E, 2)
    chainOperator:
        // A plain switch, as for the loop's test: the value is live only on these ways.
        switch (*opAt) {
        case VMIN_KD_ADD: VM_CHAIN_ARITH(D, 0)
        case VMIN_KD_SUB: VM_CHAIN_ARITH(D, 1)
        case VMIN_KD_MUL: VM_CHAIN_ARITH(D, 2)
        case VMIN_KI_ADD: VM_CHAIN_ARITH(I, 0)
        case VMIN_KI_SUB: VM_CHAIN_ARITH(I, 1)
        case VMIN_KI_MUL: VM_CHAIN_ARITH(I, 2)
        case VMIN_KI_AND: VM_CHAIN_BITS(I, 3)
        case VMIN_KI_OR: VM_CHAIN_BITS(I, 4)
        case VMIN_KI_XOR: VM_CHAIN_BITS(I, 5)
        case VMIN_KE_ADD: VM_CHAIN_ARITH(E, 0)
        case VMIN_KE_SUB: VM_CHAIN_ARITH(E, 1)
        case VMIN_KE_MUL: VM_CHAIN_ARITH(E, 2)
        case VMIN_KE_AND: VM_CHAIN_BITS(E, 3)
        case VMIN_KE_OR: VM_CHAIN_BITS(E, 4)
        case VMIN_KE_XOR: VM_CHAIN_BITS(E, 5)
        case VMIN_KD_ADD_ST: VM_CHAIN_STORE(D, 0)
        case VMIN_KD_SUB_ST: VM_CHAIN_STORE(D, 1)
        case VMIN_KD_MUL_ST: VM_CHAIN_STORE(D, 2)
        case VMIN_KI_ADD_ST: VM_CHAIN_STORE(I, 0)
        case VMIN_KI_SUB_ST: VM_CHAIN_STORE(I, 1)
        case VMIN_KI_MUL_ST: VM_CHAIN_STORE(I, 2)
        case VMIN_KE_ADD_ST: VM_CHAIN_STORE(E, 0)
        case VMIN_KE_SUB_ST: VM_CHAIN_STORE(E, 1)
        case VMIN_KE_MUL_ST: VM_CHAIN_STORE(E, 2)
        default: break;
        }
    chainFold: {
        // at the op.v.v of an ADD/SUB/MUL_VV_ST form: chainValue is its right operand, the real
        // on top its left, under that form's own conditions.
        if (frame - sp < 16 || KindAt(sp) != VALUE_REAL) goto chainSpill;
        VM_LOCAL_CELL_AT(target, at + 8, chainSpill);
        if (!(IsPlainKind(target->kind) || target->kind == VALUE_UNSET)) goto chainSpill;
        const double l = VM_Read<double>(sp);
        sp += 16;
        const uint8_t o = *opAt;
        const double v = o == VMIN_ADD_VV_ST ? l + chainValue : o == VMIN_SUB_VV_ST ? l - chainValue : l * chainValue;
        WriteReal(reinterpret_cast<uint8_t*>(target), v);
        at += 12;
        opAt += 2;
        VM_DISPATCH_HELD();
    }
    chainSpill:
        // The result so far goes on the stack, and the rest runs from its own forms.
        sp -= 16;
        WriteReal(sp, chainValue);
        VM_DISPATCH();
        L_VMIN_LOCAL_INDEX_PUSH_ELEM: {
            // push.l.v i; conv.v.i; push.v local a []: the index never lands on the stack. The
            // checks are the element read's own; anything else runs the three one by one.
            VM_LOCAL_CELL(indexCell);
            if (indexCell->kind != VALUE_REAL) goto L_VMIN_PUSH_LOCAL;
            const int32_t index = TruncToInt32(indexCell->val);
            if (index < 0) goto L_VMIN_PUSH_LOCAL;
            VM_LOCAL_CELL_AT(cell, at + 16, L_VMIN_PUSH_LOCAL);
            VM_PUSH_ELEMENT(cell, index, L_VMIN_PUSH_LOCAL, 16, 20, 3)
        }
        L_VMIN_LOCAL_INDEX_POP_ELEM: {
            // push.l.v i; conv.v.i; pop.v.v local a []: the number on top into a[i], as the
            // element store's own form does it.
            VM_LOCAL_CELL(indexCell);
            if (indexCell->kind != VALUE_REAL) goto L_VMIN_PUSH_LOCAL;
            const int32_t index = TruncToInt32(indexCell->val);
            if (frame - sp < 16 || index < 0 || !IsPlainKind(KindAt(sp))) goto L_VMIN_PUSH_LOCAL;
            VM_LOCAL_CELL_AT(cell, at + 16, L_VMIN_PUSH_LOCAL);
            if (cell->kind != VALUE_ARRAY || cell->arr == nullptr) goto L_VMIN_PUSH_LOCAL;
            RefArray* array = cell->arr;
            if (index >= array->length || (array->flags & REFARRAY_FLAG_IMMUTABLE) ||
                (g_ArrayCopyOnWrite && array->owner != g_CurrentArrayOwner && array->refCount != 1))
                goto L_VMIN_PUSH_LOCAL;
            RValue* element = &array->items[index];
            if (!(IsPlainKind(element->kind) || element->kind == VALUE_UNSET)) goto L_VMIN_PUSH_LOCAL;
            if (array->owner == 0) array->owner = g_CurrentArrayOwner;
            Move16(static_cast<void*>(element), sp);
            WriteUndefined(sp);
            sp += 16;
            at += 20;
            opAt += 3;
            VM_DISPATCH_HELD();
        }
// push.l.v i; conv.v.i; push.v local a []; op.v.v; pop.v.v local s, with a real on top and a
// real element: the element is the right operand, the result goes into s. Nothing is written
// before every check passed; anything else runs the five one by one.
#define VM_INDEX_ELEM_STORE(O)                                                                     \
    {                                                                                              \
        if (frame - sp < 16 || KindAt(sp) != VALUE_REAL) goto L_VMIN_PUSH_LOCAL;                   \
        VM_LOCAL_CELL(indexCell);                                                                  \
        if (indexCell->kind != VALUE_REAL) goto L_VMIN_PUSH_LOCAL;                                 \
        const int32_t index = TruncToInt32(indexCell->val);                                 \
        if (index < 0) goto L_VMIN_PUSH_LOCAL;                                                     \
        VM_LOCAL_CELL_AT(cell, at + 16, L_VMIN_PUSH_LOCAL);                                        \
        if (cell->kind != VALUE_ARRAY || cell->arr == nullptr) goto L_VMIN_PUSH_LOCAL;             \
        RefArray* array = cell->arr;                                                               \
        if (index >= array->length) goto L_VMIN_PUSH_LOCAL;                                        \
        const RValue* element = &array->items[index];                                              \
        if (element->kind != VALUE_REAL) goto L_VMIN_PUSH_LOCAL;                                   \
        VM_LOCAL_CELL_AT(target, at + 28, L_VMIN_PUSH_LOCAL);                                      \
        if (!(IsPlainKind(target->kind) || target->kind == VALUE_UNSET)) goto L_VMIN_PUSH_LOCAL;  \
        if (array->owner == 0) array->owner = g_CurrentArrayOwner;                                 \
        g_LastWrittenArray = nullptr;                                                              \
        const double v = VM_FUSED_OP(O, VM_Read<double>(sp), element->val);                        \
        sp += 16;                                                                                  \
        WriteReal(reinterpret_cast<uint8_t*>(target), v);                                          \
        at += 32;                                                                                  \
        opAt += 5;                                                                                 \
        VM_DISPATCH_HELD();                                                                        \
    }
        L_VMIN_LOCAL_INDEX_ELEM_ADD_ST: VM_INDEX_ELEM_STORE(0)
        L_VMIN_LOCAL_INDEX_ELEM_SUB_ST: VM_INDEX_ELEM_STORE(1)
        L_VMIN_LOCAL_INDEX_ELEM_MUL_ST: VM_INDEX_ELEM_STORE(2)
#undef VM_INDEX_ELEM_STORE
        L_VMIN_LOCAL_TO_INDEX_ELEM: {
            // push.l.v v; push.l.v i; conv.v.i; pop.v.v local a []: a number goes from v into the
            // element without passing the stack, under the element store's own conditions.
            VM_LOCAL_CELL(valueCell);
            if (!IsPlainKind(valueCell->kind)) goto L_VMIN_PUSH_LOCAL;
            VM_LOCAL_CELL_AT(indexCell, at + 12, L_VMIN_PUSH_LOCAL);
            if (indexCell->kind != VALUE_REAL) goto L_VMIN_PUSH_LOCAL;
            const int32_t index = TruncToInt32(indexCell->val);
            if (index < 0) goto L_VMIN_PUSH_LOCAL;
            VM_LOCAL_CELL_AT(cell, at + 24, L_VMIN_PUSH_LOCAL);
            if (cell->kind != VALUE_ARRAY || cell->arr == nullptr) goto L_VMIN_PUSH_LOCAL;
            RefArray* array = cell->arr;
            if (index >= array->length || (array->flags & REFARRAY_FLAG_IMMUTABLE) ||
                (g_ArrayCopyOnWrite && array->owner != g_CurrentArrayOwner && array->refCount != 1))
                goto L_VMIN_PUSH_LOCAL;
            RValue* element = &array->items[index];
            if (!(IsPlainKind(element->kind) || element->kind == VALUE_UNSET)) goto L_VMIN_PUSH_LOCAL;
            if (array->owner == 0) array->owner = g_CurrentArrayOwner;
            Move16(static_cast<void*>(element), static_cast<const void*>(valueCell));
            at += 28;
            opAt += 4;
            VM_DISPATCH_HELD();
        }
#undef VM_VV_STORE
#undef VM_K_STORE
#undef VM_LK_LOOP
#undef VM_LK_CHAIN
#undef VM_CHAIN_ARITH
#undef VM_CHAIN_BITS
#undef VM_CHAIN_STORE
#undef VM_XK_CMP_TAIL

// The struct a local holds (the local's operand at OPERAND), or back to the sequence's first
// pair on its own.
#define VM_HOLDER_AT(NAME, OPERAND)                                                      \
    VM_LOCAL_CELL_AT(NAME##Local_, OPERAND, L_VMIN_LOCAL_MEMBER_PUSH);                   \
    if (NAME##Local_->kind != VALUE_OBJECT || NAME##Local_->obj == nullptr)              \
        goto L_VMIN_LOCAL_MEMBER_PUSH;                                                   \
    CManagedObject* const NAME = NAME##Local_->obj;
#define VM_MEMBER_SLOT(OPERAND) static_cast<int32_t>(VM_Read<uint32_t>(OPERAND) & VMVAR_SLOT_MASK)
// push.l.v s; push.v holder a; push K; op.K.v; push.l.v t; pop.v.v holder b: a real member into
// a member holding a number or nothing yet; nothing touches the stack.
#define VM_MK_STORE(K, O)                                                                              \
    {                                                                                                  \
        VM_HOLDER_AT(from, at + 4);                                                                    \
        const RValue* source = MemberCell(from, VM_MEMBER_SLOT(at + 12));                              \
        if (source == nullptr || source->kind != VALUE_REAL) goto L_VMIN_LOCAL_MEMBER_PUSH;            \
        const uint8_t* store = at + 16 + VM_K_LEN_##K + 4;                                             \
        VM_HOLDER_AT(to, store + 4);                                                                   \
        const int32_t toSlot = VM_MEMBER_SLOT(store + 12);                                             \
        RValue* target = const_cast<RValue*>(                                                          \
            to == from && toSlot == VM_MEMBER_SLOT(at + 12) ? source : MemberCell(to, toSlot));        \
        if (target == nullptr || !(IsPlainKind(target->kind) || target->kind == VALUE_UNSET))          \
            goto L_VMIN_LOCAL_MEMBER_PUSH;                                                             \
        WriteReal(reinterpret_cast<uint8_t*>(target), VM_FUSED_OP(O, source->val, VM_K_REAL_##K(at + 16))); \
        at = store + 16;                                                                               \
        opAt += 6;                                                                                     \
        VM_DISPATCH();                                                                                 \
    }
        L_VMIN_MKD_ADD_ST: VM_MK_STORE(D, 0)
        L_VMIN_MKD_SUB_ST: VM_MK_STORE(D, 1)
        L_VMIN_MKD_MUL_ST: VM_MK_STORE(D, 2)
        L_VMIN_MKI_ADD_ST: VM_MK_STORE(I, 0)
        L_VMIN_MKI_SUB_ST: VM_MK_STORE(I, 1)
        L_VMIN_MKI_MUL_ST: VM_MK_STORE(I, 2)
        L_VMIN_MKE_ADD_ST: VM_MK_STORE(E, 0)
        L_VMIN_MKE_SUB_ST: VM_MK_STORE(E, 1)
        L_VMIN_MKE_MUL_ST: VM_MK_STORE(E, 2)
// push.g.v a; push K; op.K.v; pop.v.v global b: a real global into one holding a number, which
// keeps its flags (as the store's own form does).
#define VM_GK_STORE(K, O)                                                                                \
    {                                                                                                    \
        CManagedObject* global = GlobalObject;                                                           \
        if (global == nullptr || global->slotCount == 0) goto L_VMIN_PUSH_GLOBAL;                        \
        const int32_t from = VM_MEMBER_SLOT(at + 4), to = VM_MEMBER_SLOT(at + 8 + VM_K_LEN_##K + 4 + 4);  \
        const RValue* source = MemberCell(global, from);                                                 \
        if (source == nullptr || source->kind != VALUE_REAL) goto L_VMIN_PUSH_GLOBAL;                    \
        RValue* target = const_cast<RValue*>(to == from ? source : MemberCell(global, to));              \
        if (target == nullptr || !IsPlainKind(target->kind)) goto L_VMIN_PUSH_GLOBAL;                    \
        target->val = VM_FUSED_OP(O, source->val, VM_K_REAL_##K(at + 8));                                \
        target->kind = VALUE_REAL;                                                                       \
        at += 8 + VM_K_LEN_##K + 4 + 8;                                                                  \
        opAt += 4;                                                                                       \
        VM_DISPATCH();                                                                                   \
    }
// The right operand of the SX forms, a real, from the push at at + 8; or back to the first push.
#define VM_SX_FETCH_G(NAME)                                                                  \
    const CManagedObject* global_ = GlobalObject;                                            \
    if (global_ == nullptr || global_->slotCount == 0) goto L_VMIN_PUSH_SELF;                \
    const RValue* NAME##Cell_ = MemberCell(global_, VM_MEMBER_SLOT(at + 12));                \
    if (NAME##Cell_ == nullptr || NAME##Cell_->kind != VALUE_REAL) goto L_VMIN_PUSH_SELF;    \
    const double NAME = NAME##Cell_->val;
#define VM_SX_FETCH_S(NAME)                                                                  \
    VM_SELF_CELL(NAME##Cell_, object, VM_MEMBER_SLOT(at + 12));                              \
    if (NAME##Cell_ == nullptr || NAME##Cell_->kind != VALUE_REAL) goto L_VMIN_PUSH_SELF;    \
    const double NAME = NAME##Cell_->val;
#define VM_SX_FETCH_L(NAME)                                                                  \
    VM_LOCAL_CELL_AT(NAME##Cell_, at + 12, L_VMIN_PUSH_SELF);                                \
    if (NAME##Cell_->kind != VALUE_REAL) goto L_VMIN_PUSH_SELF;                              \
    const double NAME = NAME##Cell_->val;
// push.v self a; push X; op.v.v; pop.v.v self b: into a member of self holding a number or
// nothing yet.
#define VM_SX_STORE(X, O)                                                                                \
    {                                                                                                    \
        CManagedObject* object = ctx->self;                                                              \
        if (object == nullptr) goto L_VMIN_PUSH_SELF;                                                    \
        const int32_t from = VM_MEMBER_SLOT(at + 4), to = VM_MEMBER_SLOT(at + 24);                       \
        VM_SELF_CELL(source, object, from);                                                              \
        if (source == nullptr || source->kind != VALUE_REAL) goto L_VMIN_PUSH_SELF;                      \
        VM_SX_FETCH_##X(r);                                                                              \
        RValue* target = source;                                                                         \
        if (to != from) {                                                                                \
            VM_SELF_CELL(other_, object, to);                                                            \
            target = other_;                                                                            \
        }                                                                                                \
        if (target == nullptr || !(IsPlainKind(target->kind) || target->kind == VALUE_UNSET))            \
            goto L_VMIN_PUSH_SELF;                                                                       \
        WriteReal(reinterpret_cast<uint8_t*>(target), VM_FUSED_OP(O, source->val, r));                   \
        at += 28;                                                                                        \
        opAt += 4;                                                                                       \
        VM_DISPATCH();                                                                                   \
    }
        L_VMIN_GKD_ADD_ST: VM_GK_STORE(D, 0)
        L_VMIN_GKD_SUB_ST: VM_GK_STORE(D, 1)
        L_VMIN_GKD_MUL_ST: VM_GK_STORE(D, 2)
        L_VMIN_GKI_ADD_ST: VM_GK_STORE(I, 0)
        L_VMIN_GKI_SUB_ST: VM_GK_STORE(I, 1)
        L_VMIN_GKI_MUL_ST: VM_GK_STORE(I, 2)
        L_VMIN_GKE_ADD_ST: VM_GK_STORE(E, 0)
        L_VMIN_GKE_SUB_ST: VM_GK_STORE(E, 1)
        L_VMIN_GKE_MUL_ST: VM_GK_STORE(E, 2)
        L_VMIN_SG_ADD_ST: VM_SX_STORE(G, 0)
        L_VMIN_SG_SUB_ST: VM_SX_STORE(G, 1)
        L_VMIN_SG_MUL_ST: VM_SX_STORE(G, 2)
        L_VMIN_SS_ADD_ST: VM_SX_STORE(S, 0)
        L_VMIN_SS_SUB_ST: VM_SX_STORE(S, 1)
        L_VMIN_SS_MUL_ST: VM_SX_STORE(S, 2)
        L_VMIN_SL_ADD_ST: VM_SX_STORE(L, 0)
        L_VMIN_SL_SUB_ST: VM_SX_STORE(L, 1)
        L_VMIN_SL_MUL_ST: VM_SX_STORE(L, 2)

#undef VM_GK_STORE
#undef VM_SX_STORE
#undef VM_SX_FETCH_G
#undef VM_SX_FETCH_S
#undef VM_SX_FETCH_L
#undef VM_MK_STORE
#undef VM_HOLDER_AT
#undef VM_MEMBER_SLOT
#undef L_VMIN_PUSH_L_BASE
#undef L_VMIN_PUSH_A_BASE
#undef VM_K_REAL_D
#undef VM_K_REAL_I
#undef VM_K_REAL_E
#undef VM_K_INT_I
#undef VM_K_INT_E
#undef VM_K_LEN_D
#undef VM_K_LEN_I
#undef VM_K_LEN_E
#undef VM_K_BASE_D
#undef VM_K_BASE_I
#undef VM_K_BASE_E
#undef VM_K_NAN_BAILS_D
#undef VM_K_NAN_BAILS_I
#undef VM_K_NAN_BAILS_E
#undef VM_K_INDEX_D
#undef VM_K_INDEX_I
#undef VM_K_INDEX_E
#undef VM_FUSED_OP
#undef VM_FETCH_L
#undef VM_FETCH_A
#undef VM_K_ARITH
#undef VM_K_BITS
#undef VM_XK_ARITH
#undef VM_XK_NEXT_L
#undef VM_XK_NEXT_A
#undef VM_LK_STORE
#undef VM_SK_STORE
#undef VM_XK_CMP
#undef VM_CMP_NEXT_L
#undef VM_CMP_NEXT_A
// Goes on in the frame that a call or return form just made current (frame is its marker) at
// offset TO, instruction number INSTRUCTION: its tables are those of the buffer `entered`, and
// the stack block is the same. Each form has its own copy, so that each has its own dispatch
// jump: the one after a call always goes to the callee's start, the one after a return to the
// places that call.
#define VM_ENTERED(TO, INSTRUCTION)                       \
    do {                                                  \
        VM_FORGET_LOCALS();                               \
        bytecode = entered->bytecode;                     \
        inlineOps = entered->inlineOps;                   \
        offsets = entered->offsets;                       \
        window = static_cast<uintptr_t>(frame - low);     \
        at = bytecode + (TO);                             \
        opAt = inlineOps + (INSTRUCTION);                 \
        /* The call made sure of room for the marker: */  \
        /* sp, the new frame's start, is in its window. */ \
        VM_DISPATCH_HELD();                               \
    } while (0)
// VM_ENTERED after a return: a caller whose entries a method call form kept gets them back.
// (The frame returned to is never null: the loop returns only from nested frames.)
#define VM_RETURNED(BACK)                                                               \
    do {                                                                                \
        if (calls.keptFrame == frame && calls.keptLocals == ctx->locals) {                          \
            if (!calls.keptInPlace) {                                                         \
                std::memcpy(localSlots, keptSlots, sizeof localSlots);                  \
                std::memcpy(localCells, keptCells, sizeof localCells);                  \
            }                                                                           \
            calls.keptFrame = nullptr;                                                        \
        } else {                                                                        \
            VM_FORGET_LOCALS();                                                         \
            calls.keptFrame = nullptr;                                                  \
        }                                                                               \
        bytecode = entered->bytecode;                                                   \
        inlineOps = entered->inlineOps;                                                 \
        offsets = entered->offsets;                                                     \
        window = static_cast<uintptr_t>(frame - low);                                   \
        at = bytecode + (BACK).pc;                                                      \
        /* A frame that the loop entered took its arguments from inside the caller's */ \
        /* window, and had room for its marker below them: the value returned in their */ \
        /* place is inside the window too. */                                           \
        if (__builtin_expect((BACK).instruction >= 0, 1)) {                             \
            opAt = inlineOps + (BACK).instruction;                                      \
            VM_DISPATCH_HELD();                                                         \
        }                                                                               \
        opAt = inlineOps + offsets[(BACK).pc >> 2];                                     \
        VM_DISPATCH();                                                                  \
    } while (0)
        L_VMIN_CALL_SCRIPT:
        callScript: {
            // A script call that needs nothing but the new frame's marker: its arguments are in
            // place, the callee can be entered directly and the stack has room. Anything else
            // (and every error) is the handler's, once the stack is sound (a form that pushed
            // the last argument comes here without the dispatch's test).
            const int32_t n = static_cast<int32_t>(VMInstruction_ImmediateU(VM_Read<VMInstruction>(at)));
            if (g_VMTrace || frame - sp < 16 * static_cast<ptrdiff_t>(n)) goto callChecked;
            // Script_Get, without the call.
            const uint32_t index = static_cast<uint32_t>(VM_Read<int32_t>(at + 4) - VM_SCRIPT_ID_BASE);
            // (The script table is there whenever it counts any script.)
            if (index >= static_cast<uint32_t>(Script_Main_number)) goto callChecked;
            const CScript* script = Script_Main_items[index];
            if (script == nullptr || script->code == nullptr) goto callChecked;
            CCode* code = script->code;
            VMBuffer* buffer = code->directBuffer;
            if (__builtin_expect(buffer == nullptr, 0) && (buffer = MarkDirectEntry(code)) == nullptr) goto callChecked;
            // (A constructor never has the mark.)
            if (code->argumentCount > n || sp - low < static_cast<ptrdiff_t>(VM_FRAME_MARKER_SIZE)) goto callChecked;
            const int32_t start = code->startOffset, startInstruction = code->directStart;
            sp = EnterLoopFrame(ctx, code, buffer, sp, n, frame, static_cast<int32_t>(at - bytecode) + 8,
                                static_cast<int32_t>(opAt - inlineOps) + 1);
            entered = buffer;
            frame = sp;
            VM_ENTERED(start, startInstruction);
        }
// A return that the loop runs itself: a nested frame with a sound marker; the rest is the handler's.
// (The bottom marker of a context, and only that one, has no caller's buffer.)
#define VM_CAN_RETURN()                                                                         \
    (VM_GetMarkerMagic(frame) == VM_FRAME_MAGIC &&                                              \
     VM_Read<VMBuffer*>(frame + offsetof(VMFrameMarker, callerBuffer)) != nullptr)
// The ret.v of the current frame, with the value returned in the halves LOW and HIGH.
// What the frame still holds above sp (a "with" frame, leftovers) goes with it, and so does
// its own Locals struct, as in the handler.
#define VM_RETURN(LOW, HIGH)                                                            \
    do {                                                                                \
        --ctx->nestedFrames;                                                            \
        entered = VM_Read<VMBuffer*>(frame + offsetof(VMFrameMarker, callerBuffer));    \
        LoopReturn back_;                                                               \
        sp = LeaveLoopFrame(ctx, frame, &back_) - 16;                                   \
        std::memcpy(sp, &(LOW), 8);                                                     \
        std::memcpy(sp + 8, &(HIGH), 8);                                                \
        frame = back_.frame;                                                            \
        VM_RETURNED(back_);                                                             \
    } while (0)
        L_VMIN_RET_V: {
            // A frame that holds more than its result leaves the rest to the handler to release.
            if (frame - sp != 16 || !VM_CAN_RETURN()) goto call;
            // In halves: the value was most likely just written that way.
            uint64_t valueLow, valueHigh;
            std::memcpy(&valueLow, sp, 8);
            std::memcpy(&valueHigh, sp + 8, 8);
            // Keeps the pair from being merged back into one vector load.
            asm("" : "+r"(valueLow), "+r"(valueHigh));
            VM_RETURN(valueLow, valueHigh);
        }
        L_VMIN_RET_ARG: {
            // push.v arg; ret.v: the argument (a plain number, nothing to copy or keep) goes
            // straight into the caller's slot. Anything else runs the push alone.
            const int32_t number = static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & 0xFF);
            if (number >= g_VMArgumentCount) goto L_VMIN_PUSH_ARG;
            returnCell = reinterpret_cast<const uint8_t*>(&VM_ARGUMENTS[number]);
            if (!IsPlainKind(KindAt(returnCell))) goto L_VMIN_PUSH_ARG;
        }
    returnArgument: {
            // (returnCell: the argument, a plain number; at: the push.v arg.) A frame that holds
            // anything else leaves it to the handler to release.
            if (frame != sp || !VM_CAN_RETURN()) goto L_VMIN_PUSH_ARG;
            uint64_t valueLow, valueHigh;
            std::memcpy(&valueLow, returnCell, 8);
            std::memcpy(&valueHigh, returnCell + 8, 8);
            asm("" : "+r"(valueLow), "+r"(valueHigh));
            VM_RETURN(valueLow, valueHigh);
        }
// op.v.v; ret.v: the result of two reals is returned, never stored on the stack first.
#define VM_VV_RETURN(O, BASE)                                                                  \
    {                                                                                          \
        if (KindAt(sp) != VALUE_REAL || KindAt(sp + 16) != VALUE_REAL || frame - sp != 32 ||   \
            !VM_CAN_RETURN())                                                                  \
            goto BASE;                                                                         \
        RValue result_;                                                                        \
        const double l_ = VM_Read<double>(sp + 16), r_ = VM_Read<double>(sp);                 \
        result_.val = (O) == 0 ? l_ + r_ : (O) == 1 ? l_ - r_ : l_ * r_;                       \
        result_.flags = 0;                                                                     \
        result_.kind = VALUE_REAL;                                                             \
        uint64_t valueLow, valueHigh;                                                          \
        std::memcpy(&valueLow, &result_, 8);                                                   \
        std::memcpy(&valueHigh, reinterpret_cast<const uint8_t*>(&result_) + 8, 8);           \
        VM_RETURN(valueLow, valueHigh);                                                \
    }
        L_VMIN_ADD_VV_RET: VM_VV_RETURN(0, L_VMIN_ADD_VV)
        L_VMIN_SUB_VV_RET: VM_VV_RETURN(1, L_VMIN_SUB_VV)
        L_VMIN_MUL_VV_RET: VM_VV_RETURN(2, L_VMIN_MUL_VV)
#undef VM_VV_RETURN
#undef VM_RETURN
#undef VM_CAN_RETURN
        L_VMIN_CALL_VALUE: {
            // callee on top, then "this", then the arguments; a callee that the call can enter
            // directly and a stack with room. Anything else (and every error) is the handler's.
            const VMInstruction word = VM_Read<VMInstruction>(at);
            const int32_t n = static_cast<int32_t>(VMInstruction_ImmediateU(word));
            if (frame - sp < 32 + 16 * static_cast<ptrdiff_t>(n) || KindAt(sp) != VALUE_OBJECT) goto call;
            callMethod = static_cast<CMethodObject*>(VM_Read<CManagedObject*>(sp + offsetof(RValue, obj)));
            VM_METHOD_CODE(n);
            if (callCode == nullptr ||
                sp + 32 - ctx->stackBlock < static_cast<ptrdiff_t>(VM_FRAME_MARKER_SIZE + kStackMargin))
                goto call;
            // The callee (an object: nothing to release) leaves the stack; the frame's marker
            // takes its slot and that of "this".
            sp += 16;
            callCount = n;
            callNextPc = static_cast<int32_t>(at - bytecode) + VMInstruction_LengthOfWord(word);
            goto callMethodValue;
        }
        L_VMIN_LOCAL_CALL_VALUE: {
            // push.l.v of a method value with the call.v after it: the callee is read where it
            // lies and never lands on the stack (no copy to make, none to release). Anything but
            // a direct call runs the two instructions one by one. The copy's thread check is the
            // handler's too.
            const uint8_t* callAt = at + 8;
            const VMInstruction word = VM_Read<VMInstruction>(callAt);
            const int32_t n = static_cast<int32_t>(VMInstruction_ImmediateU(word));
            if (frame - sp < 16 + 16 * static_cast<ptrdiff_t>(n)) goto call;
            VM_LOCAL_CELL(cell);
            if (cell->kind != VALUE_OBJECT) goto call;
            callMethod = static_cast<CMethodObject*>(cell->obj);
            VM_METHOD_CODE(n);
            if (callCode == nullptr ||
                sp + 16 - ctx->stackBlock < static_cast<ptrdiff_t>(VM_FRAME_MARKER_SIZE + kStackMargin) ||
                !onMainThread)
                goto call;
            callCount = n;
            callNextPc = static_cast<int32_t>(callAt - bytecode) + VMInstruction_LengthOfWord(word);
            goto callMethodValue;
        }
    callMethodValue:
        // "this" on top, then the arguments: "this" leaves the stack (the bound self replaces
        // it) and the frame's marker takes its slot.
        if (const uint32_t kind = KindAt(sp); RValue_IsCounted(kind) || kind == VALUE_PTR) {
            RValue thisValue = VM_Read<RValue>(sp);
            RValue_Free(&thisValue);
        }
        sp += 16;
    {
        // The arguments at sp, the method and its code found by the form.
        CManagedObject* self = callMethod->boundSelf.obj;
        CCode* code = callCode;
        VMBuffer* buffer = code->buffer;
        calls.keptInPlace = buffer->noLocalForms;
        if (!calls.keptInPlace) {
            std::memcpy(keptSlots, localSlots, sizeof keptSlots);
            std::memcpy(keptCells, localCells, sizeof keptCells);
        }
        calls.keptFrame = frame;
        calls.keptLocals = ctx->locals;
        const int32_t start = code->startOffset;
        sp = EnterLoopFrame(ctx, code, buffer, sp, callCount, frame, callNextPc, offsets[callNextPc >> 2]);
        // Argument-scope reads of the callee follow the Locals struct's link to the bound value.
        if (callMethod->boundValue.kind == VALUE_OBJECT && ctx->locals != nullptr)
            ctx->locals->prototype = callMethod->boundValue.obj;
        ctx->self = self;
        g_CurrentArrayOwner = reinterpret_cast<intptr_t>(self);
        entered = buffer;
        frame = sp;
        // VM_ENTERED, less the kept entries: the callee starts with an empty cache of its own.
        if (!calls.keptInPlace) std::memset(localSlots, 0xFF, sizeof localSlots);
        bytecode = buffer->bytecode;
        inlineOps = buffer->inlineOps;
        offsets = buffer->offsets;
        window = static_cast<uintptr_t>(frame - low);
        at = bytecode + start;
        opAt = inlineOps + offsets[start >> 2];
        VM_DISPATCH();
    }
    reload: {
        // The frame changed (a call or a return): go on in the current frame's code. A frame
        // that ran off its end or a stack that must grow reach the slow paths through the
        // checks of the dispatch.
        VM_FORGET_ALL();
        const int32_t to = ctx->pc;
        bytecode = ctx->bytecode;
        inlineOps = ctx->inlineOps;
        frame = ctx->frameMarker;
        low = ctx->stackBlock + kStackMargin;
        window = static_cast<uintptr_t>(frame - low);
        offsets = ctx->offsets;
        if (__builtin_expect(frame == nullptr || offsets == nullptr, 0)) {
            ctx->nextInstruction = offsets != nullptr ? offsets[to >> 2] : 0;
            return sp;
        }
        assert(reinterpret_cast<uint8_t*>(g_VMArguments) == frame + VM_FRAME_MARKER_SIZE);
        at = bytecode + to;
        opAt = inlineOps + offsets[to >> 2];
        VM_DISPATCH();
    }
    callChecked:
        // The dispatch's test of the stack, for a form that went on without it.
        if (__builtin_expect(static_cast<uintptr_t>(sp - low) > window, 0)) goto leave;
    call: {

        // The handler's call: the context's positions are brought up to date first.
        // A frame entered or left in the loop has its tables only in the loop's variables (and
        // its buffer and code in the context, which has null inline forms until then): the
        // context gets them, and the code's name and line table, before anything outside can
        // read them.
        if (__builtin_expect(ctx->inlineOps != inlineOps, 0)) InstallFrameState(ctx);
        const int32_t pc = static_cast<int32_t>(at - bytecode);
        const VMHandler handler = ctx->handlers[opAt - inlineOps];
        ctx->currentPc = pc;
        ctx->currentSp = sp;
        const VMInstruction word = VM_Read<VMInstruction>(at);
        const int32_t nextPc = pc + VMInstruction_LengthOfWord(word);
        ctx->pc = nextPc;
        sp = handler(word, sp, at + 4, ctx);
        VM_FORGET_ALL();
        if (__builtin_expect(ctx->pc != nextPc || ctx->frameMarker != frame || g_VMException.unwinding, 0)) {
            const int32_t to = ctx->pc;
            if (g_VMException.unwinding) {
                ctx->nextInstruction = ctx->offsets[to >> 2];
                return sp;
            }
            if (ctx->frameMarker != frame) goto reload;
            at = bytecode + to;
            opAt = inlineOps + offsets[to >> 2];
            VM_DISPATCH();
        }
        at = bytecode + nextPc;
        ++opAt;
        VM_DISPATCH();
    }
#undef VM_DISPATCH
#undef VM_ENTER_ELEMENT
#undef VM_PUSH_ELEMENT
#undef VM_DISPATCH_HELD
#undef VM_ENTERED
#undef VM_RETURNED
#undef VM_LOCAL_CELL
#undef VM_LOCAL_CELL_AT
#undef VM_SELF_CELL
#undef VM_METHOD_CODE
#undef VM_FORGET_LOCALS
#undef VM_ARGUMENTS
#undef VM_FORGET_ALL
leave:
    if (ctx->inlineOps != inlineOps) InstallFrameState(ctx);
    ctx->pc = static_cast<int32_t>(at - bytecode);
    ctx->nextInstruction = static_cast<int32_t>(opAt - inlineOps);
    return sp;
}

}  // namespace

void VM_RunFast(VMExec* ctx, RValue* result) {
    uint8_t* sp = ctx->frameMarker;
    const int32_t savedArgumentCount = g_VMArgumentCount;
    g_pCurrentExec = ctx;
    bool leave = false;
    while (!leave) {
        try {
            for (;;) {
                sp = RunStraight(ctx, sp);
                if (__builtin_expect(g_VMException.unwinding, 0)) {
                    if (g_VMException.handlerContext != ctx) {
                        leave = true;
                        break;
                    }
                    sp = ResumeAtCatch(ctx, false);
                    continue;
                }
                if (ctx->pc >= ctx->codeLength) {
                    if (ctx->nestedFrames <= 0) break;
                    // A nested frame ran off its end: its caller receives the number 0.
                    sp = VM_PopFrame(ctx, true) - 16;
                    RValue zero;
                    zero.val = 0.0;
                    zero.flags = 0;
                    zero.kind = VALUE_REAL;
                    VM_Write(sp, zero);
                    continue;
                }
                uint8_t* const low = ctx->stackBlock + kStackMargin;
                if (static_cast<uintptr_t>(sp - low) > static_cast<uintptr_t>(ctx->frameMarker - low)) {
                    ctx->currentPc = ctx->pc;
                    ctx->currentSp = sp;
                    sp = StackSlowPath(ctx, sp);
                }
                // Otherwise a handler moved pc or the frame: go on from the context's state.
            }
            break;
        } catch (const XQQELException& exception) {
            const VMNativeExceptionAction action =
                g_VMNativeExceptionHook != nullptr ? g_VMNativeExceptionHook(ctx, exception)
                                                   : VMNativeExceptionAction::Rethrow;
            if (action == VMNativeExceptionAction::Rethrow) throw;
            g_pCurrentExec = ctx;
            if (g_VMException.unwinding) {
                // An outer context's handler takes it: sp is stale, so no result is read.
                if (g_VMException.handlerContext != ctx) {
                    leave = true;
                    break;
                }
                sp = ResumeAtCatch(ctx, true);
            } else if (action == VMNativeExceptionAction::Leave) {
                leave = true;
                break;
            }
            // Otherwise go on after the instruction that failed.
        }
    }
    g_VMArgumentCount = savedArgumentCount;
    if (result != nullptr && ctx->frameMarker != nullptr && sp + 16 <= ctx->frameMarker && !leave && !ctx->finished) {
        RValue_Free(result);
        *result = VM_Read<RValue>(sp);
    }
}

// ---- Entry ----

void VM_ExecuteCode(CCode* code, CManagedObject* self, CManagedObject* other, RValue* result, CManagedObject* locals,
                    int32_t argumentCount, RValue* arguments) {
    if (code == nullptr) return;
    CheckNativeStack(code);
    if (g_VMTrace) MainLogConsole.Output("script = %s\n", code->name != nullptr ? code->name : "");
    if (g_VMDisassemble && g_VMDisassembleHook != nullptr) g_VMDisassembleHook(code);

    argumentCount = std::max(argumentCount, 0);
    if (arguments == nullptr) argumentCount = 0;
    const int32_t n = std::max(argumentCount, code->argumentCount);
    const size_t argBytes = 16 * static_cast<size_t>(n);
    const size_t needed = kStackTopFree + argBytes + VM_FRAME_MARKER_SIZE + 2 * kStackMargin;

    VMExec ctx{};
    ctx.self = self;
    ctx.other = other;
    if (needed <= static_cast<size_t>(VM_STACK_BLOCK_SIZE)) {
        ctx.stackBlock = VMStackPool_Take();
        ctx.stackSize = VM_STACK_BLOCK_SIZE;
    } else {
        // A big argument array gets a block of its own, sized for it.
        const size_t size = (needed + VM_STACK_GROWTH - 1) / VM_STACK_GROWTH * VM_STACK_GROWTH;
        if (size > static_cast<size_t>(kMaxStackSize)) {
            ReportRuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                               static_cast<unsigned long long>(size));
            return;
        }
        ctx.stackBlock = static_cast<uint8_t*>(MemoryManager::AllocChecked(size, __FILE__, __LINE__, true));
        ctx.stackSize = static_cast<int32_t>(size);
    }
    if (ctx.stackBlock == nullptr) return;
    ctx.stackEnd = ctx.stackBlock + ctx.stackSize;
    ctx.code = code;
    ctx.name = code->name;
    ctx.lineTable = code->lineTable;
    ctx.lineSource = code->lineSource;
    InstallTables(&ctx, nullptr);
    ctx.buffer = code->buffer;
    ctx.bytecode = code->buffer != nullptr ? code->buffer->bytecode : nullptr;
    ctx.codeLength = code->buffer != nullptr ? code->buffer->length : 0;

    // Arguments: a plain move of the caller's values; the slots beyond them are undefined.
    uint8_t* args = ctx.stackEnd - kStackTopFree - argBytes;
    if (argumentCount > 0) std::memcpy(args, static_cast<const void*>(arguments), 16 * static_cast<size_t>(argumentCount));
    for (int32_t i = argumentCount; i < n; ++i) {
        RValue undefined;
        RValue_SetUndefined(&undefined);
        VM_Write(args + 16 * static_cast<size_t>(i), undefined);
    }

    ExecScope scope(ctx, g_VMArgumentCount, g_VMArguments, arguments, argumentCount);
    scope.SetBottomArguments(static_cast<int32_t>(ctx.stackEnd - args), n);
    ctx.arguments = reinterpret_cast<RValue*>(args);
    ctx.argumentCount = n;
    g_VMArgumentCount = n;
    g_VMArguments = ctx.arguments;
    g_CurrentArrayOwner = reinterpret_cast<intptr_t>(self);

    VMFrameMarker bottom{};
    bottom.magic = VM_FRAME_MAGIC;
    bottom.previousMarker = -1;
    bottom.callerArgumentCount = argumentCount;
    bottom.callerArguments = static_cast<int32_t>(ctx.stackEnd - args);
    uint8_t* marker = args - VM_FRAME_MARKER_SIZE;
    VM_WriteMarker(marker, bottom);
    ctx.frameMarker = marker;

    ctx.pc = code->startOffset;
    ctx.nestedFrames = 0;
    ctx.outer = g_pCurrentExec;
    if (ctx.outer != nullptr) ctx.outer->inner = &ctx;
    g_pCurrentExec = &ctx;

    VMBuffer* buffer = code->buffer;
    if (buffer == nullptr || !buffer->PrepareEntry(ctx.pc)) {
        ReportFatalVMError(&ctx, "Invalid code in %s: %s", code->name != nullptr ? code->name : "<unknown>",
                           buffer != nullptr ? buffer->error : "no bytecode");
        return;
    }
    InstallTables(&ctx, buffer);

    if (code->flags & CODE_FLAG_NO_LOCALS) {
        ctx.locals = nullptr;
        ctx.ownsLocals = 1;
    } else if (locals != nullptr) {
        ctx.locals = locals;
        ctx.ownsLocals = 1;
    } else {
        ctx.locals = MakeLocals();
        ctx.ownsLocals = Code_LocalsOutliveCall(code->flags) ? 1 : 0;
    }
    if (g_pVMDebugger != nullptr && g_VMRunDebugLoop != nullptr)
        g_VMRunDebugLoop(&ctx, result);
    else
        VM_RunFast(&ctx, result);
}

CManagedObject* VM_GetStaticsForFunction(int32_t functionId) {
    if (functionId < VM_SCRIPT_ID_BASE) return nullptr;
    const int32_t index = functionId - VM_SCRIPT_ID_BASE;
    for (CCode* code = g_pFirstCode; code != nullptr; code = code->next)
        if (code->codeIndex == index) return code->statics;
    return nullptr;
}

// ---- Where the running code is ----

bool VM_GetCurrentLocation(VMCodeLocation* out) {
    VMExec* ctx = g_pCurrentExec;
    if (ctx == nullptr || out == nullptr) return false;
    out->entryName = ctx->name != nullptr ? ctx->name : "<unknown>";
    out->codeName = out->entryName;
    out->line = Code_GetFrameLine(ctx->lineTable, ctx->lineSource, ctx->currentPc);
    out->sourceLine = ctx->lineTable != nullptr ? Code_GetFrameSourceLine(ctx->lineTable, ctx->lineSource, ctx->currentPc)
                                                : nullptr;
    return true;
}

void VM_VisitCallStack(VMStackVisitor visitor, void* userData) {
    if (visitor == nullptr) return;
    for (VMExec* ctx = g_pCurrentExec; ctx != nullptr; ctx = ctx->outer) {
        const char* headSource = ctx->lineTable != nullptr
                                     ? Code_GetFrameSourceLine(ctx->lineTable, ctx->lineSource, ctx->currentPc)
                                     : nullptr;
        VMStackEntry head{ctx->name != nullptr ? ctx->name : "<unknown>",
                          Code_GetFrameLine(ctx->lineTable, ctx->lineSource, ctx->currentPc), headSource, true};
        visitor(userData, head);
        // Callers of the nested frames, innermost first.
        uint8_t* marker = ctx->frameMarker;
        for (int32_t depth = ctx->nestedFrames; depth > 0 && marker != nullptr; --depth) {
            if (marker < ctx->stackBlock || marker + VM_FRAME_MARKER_SIZE > ctx->stackEnd ||
                VM_GetMarkerMagic(marker) != VM_FRAME_MAGIC)
                break;
            VMFrameMarker m;
            VM_ReadMarker(marker, &m);
            if (m.callerBuffer == nullptr) break;
            const CCode* code = m.callerCode;
            VMBuffer* lineTable = code != nullptr ? code->lineTable : nullptr;
            const char* lineSource = code != nullptr ? code->lineSource : nullptr;
            const char* name = code != nullptr ? code->name : nullptr;
            const char* callerSource =
                lineTable != nullptr ? Code_GetFrameSourceLine(lineTable, lineSource, m.returnPc) : nullptr;
            VMStackEntry caller{name != nullptr ? name : "<unknown>",
                                Code_GetFrameLine(lineTable, lineSource, m.returnPc), callerSource, false};
            visitor(userData, caller);
            marker = m.previousMarker < 0 ? nullptr : ctx->stackEnd - m.previousMarker;
        }
    }
}

void VM_FinishContext(VMExec* context) {
    if (context == nullptr) return;
    context->finished = true;
    while (context->nestedFrames > 0) VM_PopFrame(context, true);
    VM_EndCode(context);
}
