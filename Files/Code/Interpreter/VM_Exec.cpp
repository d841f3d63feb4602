#include "Files/Code/Interpreter/VM_Exec.h"

#include "Files/Code/Interpreter/Code_LineInfo.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Debug/Profiler/Profiler.h"
#include "Files/Code/Interpreter/JS_Construct.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Interpreter/VM_Call.h"
#include "Files/Code/Interpreter/VM_Arith.h"
#include "Files/Code/Interpreter/VM_Break.h"
#include "Files/Code/Interpreter/VM_Compare.h"
#include "Files/Code/Interpreter/VM_Debug.h"
#include "Files/Code/Interpreter/VM_LocalCells.h"
#include "Files/Code/Interpreter/VM_Locals.h"
#include "Files/Code/Interpreter/VM_Unwind.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Code/Interpreter/Script_Class.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "Files/Variable/Interpreter/Variable_Access.h"
#include "Files/Variable/Interpreter/Variable_BuiltIn.h"
#include "Files/Variable/Interpreter/Variable_Managed.h"
#include "Files/Variable/Interpreter/Variable_Targets.h"
#include "Host/Threads/Host_Threads.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

VMExec* g_pCurrentExec = nullptr;
int32_t g_VMArgumentCount = 0;
RValue* g_VMArguments = nullptr;
int32_t g_VMBuiltinArgumentBase = -1;
bool g_VMTrace = false;

void VM_SetTrace(bool on) {
    g_VMTrace = on;
    g_CallsWatched = static_cast<uint8_t>(on ? g_CallsWatched | CALLS_TRACED : g_CallsWatched & ~CALLS_TRACED);
}
uint32_t g_VMBranchCount = 0;
std::atomic<bool> g_VMPumpRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
VMExceptionState g_VMException = {false, false, nullptr, 0, true, 0, 0, 0, {}};

namespace {
VMHost s_host;
VMNativeExceptionHook s_nativeExceptionHook = VM_HandleNativeException;
}  // namespace

VMHost VM_SetHost(const VMHost& host) {
    const VMHost previous = s_host;
    s_host = host;
    return previous;
}

const VMHost& VM_GetHost() { return s_host; }

VMPump VM_SetPumpMessages(VMPump pump) {
    const VMPump previous = s_host.pumpMessages;
    s_host.pumpMessages = pump;
    return previous;
}

void VM_RequestPump() { g_VMPumpRequested.store(true, std::memory_order_relaxed); }

void VM_PumpOnRequest() {
    g_VMPumpRequested.store(false, std::memory_order_relaxed);
    if (void (*pump)() = s_host.pumpMessages) pump();
}

void VM_ExitProcess(int32_t code) {
    if (s_host.exitProcess != nullptr) s_host.exitProcess(code);
    std::fflush(nullptr);
    std::exit(code);
}

VMNativeExceptionHook VM_SetNativeExceptionHook(VMNativeExceptionHook hook) {
    const VMNativeExceptionHook previous = s_nativeExceptionHook;
    s_nativeExceptionHook = hook;
    return previous;
}

namespace {

constexpr int32_t kStackMargin = 1024;   // free bytes the loop keeps below the stack pointer
constexpr int32_t kStackTopFree = 16;    // the top of a block stays unused
constexpr int64_t kMaxStackSize = int64_t{1} << 30;

// ---- Stack pool ----

// Chunks of 32 blocks' worth of memory give 31 aligned blocks each; chunks are never freed.
constexpr size_t kPoolChunkArea = 1081344;
constexpr size_t kPoolChunkBytes = 16 + kPoolChunkArea;
constexpr int kBlocksPerChunk = 31;

// The main thread, which runs nearly every context (and every nested one: events, callbacks,
// method calls from built-ins), keeps the blocks it gives back on a list of its own, which it
// takes from without the lock; other threads share the locked list.
struct StackPool {
    // Linked through their first word; only ever prepended (under the lock) and never freed, so
    // that a reader walks a list whose links do not change.
    std::atomic<uint8_t*> chunks{nullptr};
    uint8_t* freeList = nullptr;      // linked through the blocks' first word; under the lock
    // The newest chunk's blocks not handed out yet, lowest first; under the lock. They are
    // written only when handed out, so a process that runs one context at a time makes one
    // block's pages resident rather than the whole chunk's.
    uint8_t* fresh = nullptr;
    int32_t freshLeft = 0;
    std::atomic<int32_t> made{0};    // blocks the chunks hold; the rest of them are free
    // Blocks in use that threads other than the main thread took (less those they gave back).
    std::atomic<int32_t> inUse{0};
    CMutex lock;
};
// The main thread's own list, and its blocks in use, which it alone counts: a plain load and
// store, where the shared count takes a locked instruction (every callback from a built-in takes a
// block and gives it back). Outside the pool and constant-initialised, so that the take and give
// reach them without the pool's first-use guard.
constinit uint8_t* s_mainFreeList = nullptr;
constinit std::atomic<int32_t> s_mainInUse{0};
// Adds to a count that one thread alone writes.
inline void AddOwnCount(std::atomic<int32_t>& count, int32_t delta) {
    count.store(count.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}
StackPool& Pool() {
    static StackPool* pool = new StackPool();  // outlives every static destructor that may still run code
    return *pool;
}

bool PoolOwns(const uint8_t* block) {
    for (uint8_t* chunk = Pool().chunks.load(std::memory_order_acquire); chunk != nullptr;
         chunk = VM_Read<uint8_t*>(chunk)) {
        if (block >= chunk + 16 && block < chunk + 16 + kPoolChunkArea) return true;
    }
    return false;
}

void GiveOwnBlock(uint8_t* block);

void ReleaseBlock(uint8_t* block) {
    if (block != nullptr && !VMStackPool_Give(block)) MemoryManager::Free(block);
}

// ---- Native stack guard ----

size_t s_nativeReserve = 256 * 1024;

uintptr_t NativeStackLow() {
    thread_local uintptr_t low = 0;
    if (low == 0) {
        low = Host_Threads_StackLow();
        if (low == 0) low = 1;  // unknown: the guard never fires
    }
    return low;
}

}  // namespace

void VM_ReportStackOverflow(CCode* code) {
    const char* name = (code != nullptr && code->name != nullptr) ? code->name : "<unknown>";
    std::fputs("Stack Overflow detected!!! exiting...\n", stdout);
    std::fflush(stdout);
    MainLogConsole.Output("Stack Overflow detected!!! exiting...\n");
    char text[512];
    std::snprintf(text, sizeof text, "Stack overflow detected - %s", name);
    // Shown, never raised: the process ends here whatever the error settings say.
    Error_Show(text, false);
    VM_ExitProcess(1);
}

namespace {

void CheckNativeStack(CCode* code) {
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    const uintptr_t low = NativeStackLow();
    if (here < low || here - low < s_nativeReserve) VM_ReportStackOverflow(code);
}

// ---- Locals ----

// A frame's Locals struct. Its locals are members by slot id (the ids of a game's locals are
// those of all its variables, linked by name, so no fixed slot array could hold them); a member
// made for a local starts unset.
CManagedObject* MakeLocals() { return LocalsPool_Take(); }

void FreeLocals(CManagedObject* locals) { LocalsPool_Give(locals); }

// A frame's own struct that the frame leaves without freeing it.
void AbandonLocals(CManagedObject* locals) { LocalsPool_Abandon(locals); }

}  // namespace

CManagedObject* VM_MakeFrameLocals(VMExec* ctx) {
    CManagedObject* const locals = LocalsPool_TakeOwned();
    if (ctx->ownsLocals != 0) VM_LinkLocalsToStatics(locals, reinterpret_cast<CManagedObject*>(ctx->ownsLocals));
    ctx->locals = locals;
    ctx->ownsLocals = 0;
    return locals;
}

void VM_LinkLocalsToStatics(CManagedObject* locals, CManagedObject* statics) {
    locals->prototype = statics;
    GC_WriteBarrier(locals, statics);
}

CManagedObject* VM_FrameStaticsLink(const VMExec* ctx) {
    if (ctx->locals != nullptr) return ctx->locals->prototype;
    if (ctx->ownsLocals != VM_LOCALS_GIVEN) return reinterpret_cast<CManagedObject*>(ctx->ownsLocals);
    return nullptr;
}

namespace {

// ---- Stack growth ----

uint8_t* GrowStack(VMExec* ctx, uint8_t* sp, size_t needed) {
    const int64_t oldSize = ctx->stackSize;
    int64_t grow = VM_STACK_GROWTH;
    // Deep recursion grows geometrically so that the copies stay linear in the depth.
    grow = std::max<int64_t>(grow, (oldSize / 2 + VM_STACK_GROWTH - 1) / VM_STACK_GROWTH * VM_STACK_GROWTH);
    const int64_t want = static_cast<int64_t>(needed) + kStackMargin;
    grow = std::max<int64_t>(grow, (want + VM_STACK_GROWTH - 1) / VM_STACK_GROWTH * VM_STACK_GROWTH);
    int64_t newSize = oldSize + grow;
    if (newSize > VM_STACK_LIMIT) {
        // The last step stops at the limit; a stack that cannot grow within it has overflowed.
        // Every way of going deeper (a call in the loop or by a handler, a method, a constructor,
        // a push of many values) grows the stack here, and only here: the limit costs the calls
        // nothing.
        const int64_t least = oldSize + (want + VM_STACK_GROWTH - 1) / VM_STACK_GROWTH * VM_STACK_GROWTH;
        if (least > VM_STACK_LIMIT) {
            ReportRuntimeError("Stack overflow: calls nested %d deep fill the %lld MB that a stack may take\n",
                               ctx->nestedFrames, static_cast<long long>(VM_STACK_LIMIT >> 20));
            return sp;
        }
        newSize = VM_STACK_LIMIT;
        grow = newSize - oldSize;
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
        // Two fields of each marker: every run from native code ends here, a whole copy per
        // marker would cost it more than the rest of its exit.
        if (void* records = VM_GetMarkerTryHook(marker)) {
            FreeTryRecordChain(records);
            VM_SetMarkerTryHook(marker, nullptr);
        }
        const int32_t previous = VM_Read<int32_t>(marker + offsetof(VMFrameMarker, previousMarker));
        if (previous < 0) break;
        marker = ctx->stackEnd - previous;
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

// What the frame entry and exit leave behind for the loop, which keeps them in its own
// variables: the current frame's tables, name and line table, and where its arguments are (just
// above its marker; the loop finds them there). Kept out of line, off the loop's path.
[[gnu::noinline]] void InstallFrameState(VMExec* ctx) {
    InstallBufferTables(ctx, ctx->buffer);
    InstallCodeNames(ctx, ctx->code);
    auto* const arguments =
        ctx->frameMarker != nullptr ? reinterpret_cast<RValue*>(ctx->frameMarker + VM_FRAME_MARKER_SIZE) : nullptr;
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

// A context's fields as a run of code starts them, every one set: clearing the whole struct
// first costs a string store each time a built-in calls back into code (a sort's comparisons).
[[gnu::always_inline]] inline void StartContext(VMExec* ctx, CCode* code, CManagedObject* self, CManagedObject* other) {
    static_assert(sizeof(void*) != 8 || sizeof(VMExec) == 208, "a field added to the context needs its start value here");
    ctx->inner = nullptr;
    ctx->outer = nullptr;
    ctx->stackBlock = nullptr;
    ctx->ownsLocals = 0;
    ctx->locals = nullptr;
    ctx->self = self;
    ctx->other = other;
    ctx->code = code;
    ctx->localBase = nullptr;
    ctx->arguments = nullptr;
    ctx->argumentCount = 0;
    ctx->frameMarker = nullptr;
    ctx->name = code->name;
    ctx->lineTable = code->lineTable;
    ctx->lineSource = code->lineSource;
    ctx->stackSize = 0;
    ctx->pc = 0;
    ctx->nextInstruction = 0;
    ctx->nestedFrames = 0;
    ctx->currentPc = 0;
    ctx->stackEnd = nullptr;
    ctx->currentSp = nullptr;
    ctx->finished = false;
    // The tables come with the prepared entry; until then only the code's buffer is known.
    InstallTables(ctx, nullptr);
    VMBuffer* const buffer = code->buffer;
    ctx->buffer = buffer;
    ctx->bytecode = buffer != nullptr ? buffer->bytecode : nullptr;
    ctx->codeLength = buffer != nullptr ? buffer->length : 0;
}

// The bottom marker of a context whose arguments start at args: no caller (its buffer null),
// nothing saved. The guard bytes are cleared too, as the collector reads every word there.
uint8_t* WriteBottomMarker(uint8_t* args, int32_t callerArgumentCount) {
    uint8_t* const marker = args - VM_FRAME_MARKER_SIZE;
    std::memset(marker, 0, VM_FRAME_GUARD_BYTES);
#define VM_SET_MARKER(field, value) \
    VM_Write<decltype(VMFrameMarker::field)>(marker + offsetof(VMFrameMarker, field), (value))
    VM_SET_MARKER(magic, VM_FRAME_MAGIC);
    VM_SET_MARKER(returnPc, 0);
    VM_SET_MARKER(returnInstruction, 0);
    VM_SET_MARKER(callerArgumentCount, callerArgumentCount);
    VM_SET_MARKER(previousMarker, -1);
    VM_SET_MARKER(argumentShift, 0);
    VM_SET_MARKER(callerOwnsLocals, 0);
    VM_SET_MARKER(callerLocals, nullptr);
    VM_SET_MARKER(callerSelf, nullptr);
    VM_SET_MARKER(callerOther, nullptr);
    VM_SET_MARKER(callerCode, nullptr);
    VM_SET_MARKER(callerBuffer, nullptr);
    VM_SET_MARKER(tryHook, nullptr);
    VM_SET_MARKER(savedPrototype, nullptr);
    VM_SET_MARKER(constructed, nullptr);
#undef VM_SET_MARKER
    static_assert(offsetof(VMFrameMarker, constructed) + sizeof(CManagedObject*) == VM_FRAME_MARKER_SIZE,
                  "every field of the bottom marker is written");
    return marker;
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
    if (afterNativeException && ex.resumeContextDepth >= 0 && ex.resumeContextDepth < g_ContextStack.count)
        g_ContextStack.count = ex.resumeContextDepth;
    ctx->nextInstruction = ctx->offsets[ctx->pc >> 2];
    return resume;
}

// A bitwise move of count values, value by value: a callback's few arguments cost no call of
// the library's memcpy on the way in and out, and each goes in halves, as it was written.
inline void MoveValues(void* to, const void* from, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        RValue_CopyBits(static_cast<uint8_t*>(to) + 16 * static_cast<size_t>(i),
                        static_cast<const uint8_t*>(from) + 16 * static_cast<size_t>(i));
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
        if (!m_returned) VM_UnwindAbandonContext(&ctx);
        g_pCurrentExec = ctx.outer;
        if (ctx.outer != nullptr) ctx.outer->inner = nullptr;
        FreeTryRecords(ctx);
        // The bottom frame's arguments: give the caller's back (its values, as the code left
        // them) and release the padding the run added.
        if (m_bottomArgsFromEnd > 0) {
            auto* args = reinterpret_cast<RValue*>(ctx.stackEnd - m_bottomArgsFromEnd);
            if (m_callerArgs != nullptr && m_callerCount > 0)
                MoveValues(m_callerArgs, args, m_callerCount);
            for (int32_t i = std::max(m_callerCount, 0); i < m_bottomCount; ++i) {
                RValue v = VM_Read<RValue>(reinterpret_cast<uint8_t*>(args + i));
                RValue_Free(&v);
            }
        }
        g_VMArgumentCount = m_savedCount;
        g_VMArguments = m_savedArgs;
        // The Locals struct the run made goes with it, unless a native exception abandoned the
        // run (the collector takes it then).
        if (ctx.ownsLocals == 0 && ctx.locals != nullptr) {
            if (m_returned)
                FreeLocals(ctx.locals);
            else
                AbandonLocals(ctx.locals);
        }
        // The block the entry took from the pool goes straight back, unless growth replaced it.
        if (ctx.stackBlock == m_poolBlock)
            GiveOwnBlock(ctx.stackBlock);
        else
            ReleaseBlock(ctx.stackBlock);
        ctx.stackBlock = nullptr;
    }
    void SetBottomArguments(int32_t fromEnd, int32_t count) {
        m_bottomArgsFromEnd = fromEnd;
        m_bottomCount = count;
    }
    // The run came back, however it ended in game code. Without it the scope was left by a
    // native exception; a flag costs nothing where asking the runtime for the exceptions under
    // way costs a call on every entry and exit, which callbacks from a sort pay per comparison.
    void Returned() { m_returned = true; }
    void SetPoolBlock(uint8_t* block) { m_poolBlock = block; }

private:
    // A run back in its bottom frame (every run that returned) can hold try records only on the
    // marker it wrote itself, just below its arguments: no walk, nor the checks of a marker that
    // the walk cannot trust.
    void FreeTryRecords(VMExec& ctx) {
        uint8_t* const bottom = ctx.stackEnd - m_bottomArgsFromEnd - VM_FRAME_MARKER_SIZE;
        if (m_bottomArgsFromEnd <= 0 || ctx.nestedFrames != 0 || ctx.frameMarker != bottom) {
            FreeAbandonedTryRecords(&ctx);
            return;
        }
        if (void* records = VM_GetMarkerTryHook(bottom)) {
            FreeTryRecordChain(records);
            VM_SetMarkerTryHook(bottom, nullptr);
        }
    }

    VMExec& m_ctx;
    int32_t m_savedCount;
    RValue* m_savedArgs;
    RValue* m_callerArgs;
    int32_t m_callerCount;
    bool m_returned = false;
    uint8_t* m_poolBlock = nullptr;
    int32_t m_bottomArgsFromEnd = 0;
    int32_t m_bottomCount = 0;
};

}  // namespace

// ---- Pool ----

namespace {
// A block never handed out before, from the newest chunk or a new one; under the pool's lock.
// Null when memory runs out.
uint8_t* TakeFreshBlock(StackPool& pool) {
    if (pool.freshLeft == 0) {
        auto* chunk = static_cast<uint8_t*>(MemoryManager::AllocChecked(kPoolChunkBytes, __FILE__, __LINE__, false));
        if (chunk == nullptr) return nullptr;
        pool.fresh = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(chunk) + 16 + VM_STACK_BLOCK_SIZE - 1) &
                                                ~static_cast<uintptr_t>(VM_STACK_BLOCK_SIZE - 1));
        pool.freshLeft = kBlocksPerChunk;
        pool.made.fetch_add(kBlocksPerChunk, std::memory_order_relaxed);
        VM_Write<uint8_t*>(chunk, pool.chunks.load(std::memory_order_relaxed));
        pool.chunks.store(chunk, std::memory_order_release);
    }
    uint8_t* const block = pool.fresh;
    pool.fresh += VM_STACK_BLOCK_SIZE;
    --pool.freshLeft;
    std::memset(block, 0x78, VM_STACK_BLOCK_SIZE);
    return block;
}
}  // namespace

uint8_t* VMStackPool_Take() {
    const bool main = Thread_IsMain();
    uint8_t* block = main ? s_mainFreeList : nullptr;
    if (block != nullptr) {
        s_mainFreeList = VM_Read<uint8_t*>(block);
    } else {
        StackPool& pool = Pool();
        CMutexLock lock(pool.lock);
        block = pool.freeList;
        if (block != nullptr) {
            pool.freeList = VM_Read<uint8_t*>(block);
        } else {
            block = TakeFreshBlock(pool);
            if (block == nullptr) return nullptr;
        }
    }
    if (main)
        AddOwnCount(s_mainInUse, 1);
    else
        Pool().inUse.fetch_add(1, std::memory_order_relaxed);
    return block;
}

namespace {
// Puts back a block known to be the pool's.
void GiveOwnBlock(uint8_t* block) {
    if (Thread_IsMain()) {
        VM_Write<uint8_t*>(block, s_mainFreeList);
        s_mainFreeList = block;
        AddOwnCount(s_mainInUse, -1);
    } else {
        StackPool& pool = Pool();
        CMutexLock lock(pool.lock);
        VM_Write<uint8_t*>(block, pool.freeList);
        pool.freeList = block;
        pool.inUse.fetch_sub(1, std::memory_order_relaxed);
    }
}
}  // namespace

bool VMStackPool_Give(uint8_t* block) {
    if (block == nullptr || !PoolOwns(block)) return false;
    GiveOwnBlock(block);
    return true;
}

int32_t VMStackPool_InUseCount() {
    const StackPool& pool = Pool();
    return pool.inUse.load(std::memory_order_relaxed) + s_mainInUse.load(std::memory_order_relaxed);
}
int32_t VMStackPool_FreeCount() { return Pool().made.load(std::memory_order_relaxed) - VMStackPool_InUseCount(); }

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

// Whether code may run without a Locals struct: no instruction of its block names a local, an
// enclosing function's arguments or a scope it learns only when it runs, and nothing keeps the
// struct past the call. Such code would only make and free an empty struct on every call. A
// constructor is no exception: its object is its self, and what `new` links to the struct (the
// bound value) only serves the reads of enclosing arguments that the same look finds.
bool RunsWithoutLocals(const CCode* code, const VMBuffer* buffer) {
    if (code->flags & (CODE_FLAG_USES_ARGUMENTS | CODE_FLAG_LOCALS_OUTLIVE_CALL)) return false;
    if (buffer == nullptr || buffer->bytecode == nullptr) return false;
    const uint8_t* bytes = buffer->bytecode;
    const int32_t length = buffer->length;
    for (int32_t at = 0; at + 4 <= length;) {
        const VMInstruction w = VMInstruction_Read(bytes, at);
        const int32_t size = VMInstruction_Length(bytes, at);
        if (size <= 0 || size > length - at) return false;
        const uint8_t opcode = VMInstruction_Opcode(w);
        if (opcode == VMO_PUSHLOC) return false;
        const bool variable = (opcode == VMO_PUSH || opcode == VMO_PUSHV || opcode == VMO_POP || opcode == VMO_POPV) &&
                              VMInstruction_FirstType(w) == VMT_VARIABLE;
        if (variable) {
            if (!VMInstruction_HasOperand(w) || size < 8) return false;
            const uint32_t ref = VM_Read<uint32_t>(bytes + at + 4);
            if (!(ref & VMVAR_KIND_IN_WORD)) return false;
            switch (VMInstruction_Immediate(w)) {
            case VMKIND_LOCAL:
            case VMKIND_LOCAL_OR_SELF: return false;
            case VMKIND_ARGUMENT:
                if (((ref & VMVAR_SLOT_MASK) >> 8) != 0) return false;
                break;
            default: break;
            }
        }
        at += size;
    }
    return true;
}

// The code's flags once it has been looked at by RunsWithoutLocals (the first time it runs).
[[gnu::noinline, gnu::cold]] int32_t CheckLocalsUse(CCode* code, const VMBuffer* buffer) {
    int32_t flags = code->flags | CODE_FLAG_LOCALS_CHECKED;
    if (RunsWithoutLocals(code, buffer)) flags |= CODE_FLAG_NO_LOCALS;
    code->flags = flags;
    return flags;
}

inline int32_t FrameFlags(CCode* code, const VMBuffer* buffer) {
    const int32_t flags = code->flags;
    return __builtin_expect((flags & CODE_FLAG_LOCALS_CHECKED) != 0, 1) ? flags : CheckLocalsUse(code, buffer);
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

// Moves the arguments at sp down by the bytes that keep them from an 8-byte position (the
// caller's stack holds 4-byte values too). The caller made room for it.
[[gnu::noinline]] uint8_t* ShiftArgumentsDown(uint8_t* sp, int32_t count, uint32_t shift) {
    std::memmove(sp - shift, sp, 16 * static_cast<size_t>(count));
    return sp - shift;
}

// The Locals struct a frame of code with these flags runs with: none for code that needs none,
// the one handed in, a new one when it may outlive the call (the collector's then), or else one
// that the frame owns, made only when something asks for it (VM_FrameLocals).
// BOUND: the bound value of the method called (null for other calls), the struct's statics link
// when it is an object.
inline CManagedObject* StaticsOf(const RValue* bound) {
    return bound != nullptr && bound->kind == VALUE_OBJECT ? bound->obj : nullptr;
}
[[gnu::noinline]] void ChooseHeldLocals(VMExec* ctx, int32_t flags, CManagedObject* locals, const RValue* bound) {
    ctx->ownsLocals = VM_LOCALS_GIVEN;
    if (flags & CODE_FLAG_NO_LOCALS)
        ctx->locals = nullptr;
    else if (locals != nullptr)
        ctx->locals = locals;
    else
        ctx->locals = MakeLocals();
    if (CManagedObject* const statics = StaticsOf(bound); statics != nullptr && ctx->locals != nullptr)
        VM_LinkLocalsToStatics(ctx->locals, statics);
}
[[gnu::always_inline]] inline void ChooseLocals(VMExec* ctx, int32_t flags, CManagedObject* locals,
                                                const RValue* bound) {
    // Code that names no local takes no cells (and keeps its caller's base, which it never reads).
    if (const int32_t count = ctx->buffer->localCellCount; count != 0) ctx->localBase = LocalCells_Take(count, ctx->code);
    // Nearly every frame starts with no struct: code that needs none, or a frame that makes its
    // own later (and keeps the statics link aside until then).
    if (__builtin_expect(locals == nullptr, 1)) {
        if (flags & CODE_FLAG_NO_LOCALS) {
            ctx->locals = nullptr;
            ctx->ownsLocals = VM_LOCALS_GIVEN;
            return;
        }
        if (!Code_LocalsOutliveCall(flags)) {
            ctx->locals = nullptr;
            ctx->ownsLocals = static_cast<int64_t>(reinterpret_cast<uintptr_t>(StaticsOf(bound)));
            return;
        }
    }
    ChooseHeldLocals(ctx, flags, locals, bound);
}

// A constructor's frame: the prototype of its self is kept in the marker for the exit to put
// back, and the constructor's statics take its place.
void EnterConstructor(VMExec* ctx, CCode* code, uint8_t* marker) {
    CManagedObject* const self = ctx->self;
    CManagedObject* const saved = self != nullptr ? self->prototype : nullptr;
    VM_Write<CManagedObject*>(marker + offsetof(VMFrameMarker, savedPrototype), saved);
    if (self != nullptr && self != GlobalObject && code->statics != nullptr) {
        self->prototype = code->statics;
        code->statics->SetClassName(code->name);
    }
}

// The array owner that g_CurrentArrayOwner is known to hold: that of the object kept here, as
// the frame entry or exit that last set it worked it out. The loop keeps one so that a call
// whose callee runs with the self that the owner was worked out for (nearly every call) need
// not work it out again, nor its return. Nothing in the loop but these entries and exits, and
// the setowner form, sets the owner (a renumbering of the serials moves it along with its
// object); a call out of the loop may set it to anything, or free the object, so the loop
// forgets it then. OwnerUnknown(): none is known (null is not that: it stands for no self).
inline const CManagedObject* OwnerUnknown() { return reinterpret_cast<const CManagedObject*>(uintptr_t{1}); }
// Makes g_CurrentArrayOwner that of SELF, unless KNOWN (when there is one) says it is already.
[[gnu::always_inline]] inline void SetArrayOwnerFor(CManagedObject* self, const CManagedObject** known) {
    if (known != nullptr) {
        if (*known == self) return;
        *known = self;
    }
    g_CurrentArrayOwner = ArrayOwner_Of(self);
}

// Where the caller of a frame goes on: pc and instruction number in its code (-1 when not
// known: found from pc then).
struct FrameReturn {
    int32_t pc;
    int32_t instruction;
};

// While the profiler measures, every frame is a scope of its code entry, from its entry to its
// exit (abandoned frames close with the scope of the run or built-in around them). Only the
// handlers' frame entry and exit measure: the loop leaves its calls to them while the profiler
// is active, and the measured frame's magic sends its return there, so that the loop's own forms
// carry no call that could cost them registers and its returns no test.
[[gnu::noinline, gnu::cold]] void ProfileFrameEntered(VMExec* ctx, const CCode* code, uint8_t* marker) {
    VM_Write<uint32_t>(marker + offsetof(VMFrameMarker, magic), VM_FRAME_MAGIC_MEASURED);
    Profiler::BeginFrame(code->codeIndex, ctx, ctx->stackEnd - marker);
}
[[gnu::noinline, gnu::cold]] void ProfileFrameLeft(VMExec* ctx, const uint8_t* marker) {
    Profiler::EndFrameOf(ctx, ctx->stackEnd - marker);
}

// The one frame entry. The arguments of a call of `code` lie at sp (as many as it declares, at
// least; VM_FRAME_ENTRY_ROOM bytes free below them): it moves them to an 8-byte position when
// they are not at one, writes the marker below them with the caller's state, and makes the
// frame the context's current one: its code, buffer, self, arguments, Locals struct. The common
// call (no Locals struct handed in, the caller's self, arguments already aligned) runs straight
// through. A constructor's frame is entered by the handlers alone (VM_PushFrame), which add its
// prototype swap; the exit undoes it for frames whose return position the loop does not know.
// What the loop keeps in its own variables is left stale here: the buffer's tables, the code's
// name and line table, where the arguments are (a null inline-forms pointer says so;
// InstallFrameState brings them) and the context's pc. The argument count stays up to date in
// g_VMArgumentCount: the loop's argument forms read it. The caller's self, other, Locals struct,
// code and buffer move into the marker as one block copy (VMExec lays them out as the marker
// does): a load and a store each would take twice the instructions, as the stores may alias
// anything. kLocalsChecked: the caller knows that the code's use of locals was looked at
// already (the loop's direct calls enter only such code). Returns the marker.
// EnterFrameAt is the same for a caller that holds the current frame's marker (CALLER_MARKER,
// the context's frameMarker) already, as the loop does, and may know the array owner
// (OWNER: see OwnerUnknown; null when it does not keep one). BOUND: the bound value of the method
// called, which the frame's locals link to as their statics when it is an object (null for
// other calls).
template <bool kLocalsChecked = false>
[[gnu::always_inline]] inline uint8_t* EnterFrameAt(VMExec* ctx, uint8_t* callerMarker, CCode* code, VMBuffer* buffer,
                                                    uint8_t* sp, int32_t argumentCount, CManagedObject* locals,
                                                    CManagedObject* self, FrameReturn back,
                                                    const CManagedObject** owner = nullptr,
                                                    const RValue* bound = nullptr) {
    const int32_t flags = kLocalsChecked ? code->flags : FrameFlags(code, buffer);
    const uint32_t shift = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(sp) & 7u);
    if (__builtin_expect(shift != 0, 0)) sp = ShiftArgumentsDown(sp, argumentCount, shift);
    uint8_t* const marker = sp - VM_FRAME_MARKER_SIZE;
#define VM_SET_MARKER(field, value) \
    VM_Write<decltype(VMFrameMarker::field)>(marker + offsetof(VMFrameMarker, field), (value))
    VM_SET_MARKER(magic, VM_FRAME_MAGIC);
    VM_SET_MARKER(returnPc, back.pc);
    VM_SET_MARKER(returnInstruction, back.instruction);
    VM_SET_MARKER(callerArgumentCount, g_VMArgumentCount);
    // Code always runs in a frame (VM_ExecuteCode writes the context's bottom marker first).
    VM_SET_MARKER(previousMarker, static_cast<int32_t>(ctx->stackEnd - callerMarker));
    VM_SET_MARKER(argumentShift, static_cast<int32_t>(shift));
    std::memcpy(marker + offsetof(VMFrameMarker, callerOwnsLocals), &ctx->ownsLocals, VM_FRAME_SAVED_STATE_BYTES);
    VM_SET_MARKER(tryHook, nullptr);
    VM_SET_MARKER(savedPrototype, nullptr);
    VM_SET_MARKER(constructed, nullptr);
#undef VM_SET_MARKER
    // From registers: the compiler would store a pair it had spilled word by word with one
    // 16-byte load of it, which then waits for the two spills.
    asm("" : "+r"(code), "+r"(buffer));
    ctx->code = code;
    ctx->buffer = buffer;
    ctx->inlineOps = nullptr;
    ctx->frameMarker = marker;
    g_VMArgumentCount = argumentCount;
    ctx->self = self;
    SetArrayOwnerFor(self, owner);
    ChooseLocals(ctx, flags, locals, bound);
    ++ctx->nestedFrames;
    return marker;
}
template <bool kLocalsChecked = false>
[[gnu::always_inline]] inline uint8_t* EnterFrame(VMExec* ctx, CCode* code, VMBuffer* buffer, uint8_t* sp,
                                                  int32_t argumentCount, CManagedObject* locals, CManagedObject* self,
                                                  FrameReturn back, const RValue* bound = nullptr) {
    return EnterFrameAt<kLocalsChecked>(ctx, ctx->frameMarker, code, buffer, sp, argumentCount, locals, self, back,
                                        nullptr, bound);
}

// The one frame exit, from the frame at `marker` (checked: sound, and nested, not the bottom one
// of its context). The caller's state comes back from the marker, the frame's own Locals struct
// is freed (when asked: an abandoned frame's is left to the collector) and its arguments are
// released. As the entry, it leaves the tables, names and pc stale and hands the caller's
// position back instead, and the caller's marker in *callerFrame. Returns the address just
// above the arguments as the caller pushed them. OWNER: as for EnterFrameAt.
[[gnu::always_inline]] inline uint8_t* LeaveFrame(VMExec* ctx, uint8_t* marker, bool releaseLocals, FrameReturn* back,
                                                  uint8_t** callerFrame,
                                                  const CManagedObject** owner = nullptr) {
#define VM_GET_MARKER(field) VM_Read<decltype(VMFrameMarker::field)>(marker + offsetof(VMFrameMarker, field))
    const int32_t popped = g_VMArgumentCount;
    uint8_t* const stackEnd = ctx->stackEnd;
    const int32_t returnInstruction = VM_GET_MARKER(returnInstruction);
    // Only a handler enters a constructor, and only the loop knows where it returns to.
    if (__builtin_expect(returnInstruction < 0, 0) && (ctx->code->flags & CODE_FLAG_CONSTRUCTOR) != 0 &&
        ctx->self != nullptr)
        ctx->self->prototype = VM_GET_MARKER(savedPrototype);
    if (ctx->ownsLocals == 0 && ctx->locals != nullptr) {
        if (__builtin_expect(releaseLocals, 1))
            FreeLocals(ctx->locals);
        else
            AbandonLocals(ctx->locals);
    }
    if (ctx->buffer->localCellCount != 0) LocalCells_Give(ctx->localBase);
    CManagedObject* const callerSelf = VM_GET_MARKER(callerSelf);
    std::memcpy(&ctx->ownsLocals, marker + offsetof(VMFrameMarker, callerOwnsLocals), VM_FRAME_SAVED_STATE_BYTES);
    SetArrayOwnerFor(callerSelf, owner);
    ctx->inlineOps = nullptr;
    back->pc = VM_GET_MARKER(returnPc);
    back->instruction = returnInstruction;
    // (Only the bottom marker has no previous one, and it is never left here.)
    uint8_t* const callerMarker = stackEnd - VM_GET_MARKER(previousMarker);
    ctx->frameMarker = callerMarker;
    *callerFrame = callerMarker;
    g_VMArgumentCount = VM_GET_MARKER(callerArgumentCount);
    const uint32_t shift = static_cast<uint32_t>(VM_GET_MARKER(argumentShift));
    if (void* const tryHook = VM_GET_MARKER(tryHook); tryHook != nullptr) FreeTryRecordChain(tryHook);
    --ctx->nestedFrames;
    // A value with nothing to release (a real, nearly every argument, or another number, or an
    // object, which the collector owns) is left where it lies: its slot is below the stack
    // pointer from now on. The checks have no call in them: a call there costs register moves
    // on every return. Reals first, in the fewest instructions; then the other kinds.
    uint8_t* const arguments = marker + VM_FRAME_MARKER_SIZE;
    auto kindOf = [arguments](int32_t i) { return VM_Read<uint32_t>(arguments + 16 * i + offsetof(RValue, kind)); };
    uint32_t notReal = 0;
    if (popped == 1) {
        notReal = kindOf(0) ^ VALUE_REAL;
    } else if (popped == 2) {
        notReal = (kindOf(0) ^ VALUE_REAL) | (kindOf(1) ^ VALUE_REAL);
    } else {
        for (int32_t i = 0; i < popped; ++i) notReal |= kindOf(i) ^ VALUE_REAL;
    }
    if (__builtin_expect(notReal != 0, 0)) {
        // The mask shifted by each kind has bit 0 set for a kind that holds something: one OR
        // per argument, and one test at the end.
        constexpr uint32_t kReleased = (1u << VALUE_STRING) | (1u << VALUE_ARRAY) | (1u << VALUE_PTR);
        uint32_t release = 0;
        for (int32_t i = 0; i < popped; ++i) release |= kReleased >> (kindOf(i) & 31u);
        if ((release & 1u) != 0) ReleaseArgumentSlots(arguments, popped);
    }
#undef VM_GET_MARKER
    return arguments + 16 * static_cast<size_t>(popped) + shift;
}

// The position of the caller that a handler's frame exit returns to, with its tables installed.
void ResumeCaller(VMExec* ctx, FrameReturn back) {
    InstallFrameState(ctx);
    ctx->pc = back.pc;
    ctx->nextInstruction = back.instruction >= 0 ? back.instruction : ctx->offsets[back.pc >> 2];
}

}  // namespace

uint8_t* VM_AlignArguments(VMExec* ctx, uint8_t* args, int32_t count) {
    const uint32_t shift = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(args) & 7u);
    if (shift == 0) return args;
    if (args - ctx->stackBlock < static_cast<ptrdiff_t>(kStackMargin)) {
        const int32_t fromEnd = VM_StackDistanceFromEnd(ctx, args);
        VM_EnsureStack(args, ctx, kStackMargin);
        args = VM_StackFromEndDistance(ctx, fromEnd);
        if (args - ctx->stackBlock < static_cast<ptrdiff_t>(kStackMargin)) {
            VM_FinishContext(ctx);
            return nullptr;
        }
    }
    return ShiftArgumentsDown(args, std::max(count, 0), shift);
}

uint8_t* VM_PushFrame(VMExec* ctx, CCode* code, uint8_t* sp, int32_t argumentCount, CManagedObject* locals,
                      CManagedObject* self) {
    VMBuffer* buffer = code->buffer;
    // A call comes from code, which runs in a frame.
    if (__builtin_expect(ctx->frameMarker == nullptr, 0)) {
        ReportFatalVMError(ctx, "VM stack corrupt: call outside a frame in %s", ctx->name != nullptr ? ctx->name : "<unknown>");
        return sp;
    }
    // Prepared and verified once per entry; after that a call only checks that it was.
    if (__builtin_expect(buffer == nullptr || !buffer->IsEntry(code->startOffset), 0)) {
        if (!CheckCalleeCode(ctx, code)) return sp;
    }
    argumentCount = std::max(argumentCount, 0);
    const int32_t declared = std::max(code->argumentCount, argumentCount);
    const size_t padding = 16 * static_cast<size_t>(declared - argumentCount);
    const size_t needed = padding + VM_FRAME_ENTRY_ROOM + kStackMargin;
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
    const int32_t start = code->startOffset;
    uint8_t* const marker = EnterFrame(ctx, code, buffer, sp, argumentCount, locals, self, FrameReturn{ctx->pc, -1});
    if (__builtin_expect(g_ProfilerActive, 0)) ProfileFrameEntered(ctx, code, marker);
    if (code->flags & CODE_FLAG_CONSTRUCTOR) EnterConstructor(ctx, code, marker);
    ResumeCaller(ctx, FrameReturn{start, buffer->offsets[start >> 2]});
    return marker;
}

namespace {

// What a constructor's frame that `new` entered returned, in its caller's result slot, gives
// way to the new object.
[[gnu::noinline]] void ReplaceByConstructed(uint8_t* slot, CManagedObject* constructed) {
    RValue value = VM_Read<RValue>(slot);
    RValue_Free(&value);
    value.obj = constructed;
    value.flags = 0;
    value.kind = VALUE_OBJECT;
    VM_Write(slot, value);
}

// The object `new` made for the frame at the marker, or null when it is no such frame.
inline CManagedObject* ConstructedBy(const uint8_t* marker) {
    return VM_Read<CManagedObject*>(marker + offsetof(VMFrameMarker, constructed));
}

// Pops the current frame as VM_PopFrame does; *constructed gets the object of a constructor's
// frame that `new` entered (else null), which leaves the context stack with the frame: it was
// there for as long as its constructor ran.
uint8_t* PopFrame(VMExec* ctx, bool releaseLocals, CManagedObject** constructed) {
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
    VMBuffer* const callerBuffer = VM_Read<VMBuffer*>(marker + offsetof(VMFrameMarker, callerBuffer));
    if (callerBuffer == nullptr) {
        ctx->nestedFrames = 0;
        return marker + VM_FRAME_MARKER_SIZE;
    }
    if (__builtin_expect(g_ProfilerActive, 0)) ProfileFrameLeft(ctx, marker);
    *constructed = ConstructedBy(marker);
    FrameReturn back;
    uint8_t* callerMarker;
    uint8_t* const above = LeaveFrame(ctx, marker, releaseLocals, &back, &callerMarker);
    if (__builtin_expect(*constructed != nullptr, 0)) PopContextStack();
    ResumeCaller(ctx, back);
    return above;
}

}  // namespace

uint8_t* VM_PopFrame(VMExec* ctx, bool releaseLocals) {
    CManagedObject* constructed = nullptr;
    return PopFrame(ctx, releaseLocals, &constructed);
}

uint8_t* VM_ReturnFromFrame(VMExec* ctx, RValue value) {
    CManagedObject* constructed = nullptr;
    uint8_t* const slot = PopFrame(ctx, true, &constructed) - 16;
    VM_Write(slot, value);
    if (__builtin_expect(constructed != nullptr, 0)) ReplaceByConstructed(slot, constructed);
    return slot;
}

// ---- The fast loop ----

namespace {

inline bool IsPlainKind(uint32_t kind) {
    // Reals first: game code's numbers nearly always are.
    return kind == VALUE_REAL || RValue_IsPlainKind(kind);
}

// Whether a number may be stored over a cell of this kind as bytes: it holds a number or nothing
// yet, so there is nothing to release.
inline bool HoldsNumberOrNothing(uint32_t kind) { return IsPlainKind(kind) || kind == VALUE_UNSET; }
// A plain kind other than a ref: what a member store moves in place. A ref stored into a member
// may name an instance outside a rollback game's managed world (Variable_Managed.h), which
// Variable_MoveIntoMember checks.
inline bool IsPlainNonRefKind(uint32_t kind) {
    return kind == VALUE_REAL || (kind < 32 && ((RVALUE_PLAIN_KINDS & ~(1u << VALUE_REF)) >> kind & 1u) != 0);
}

// Whether a member cell may be written over without a release: a number, nothing, or a struct
// or method (the collector's); an accessor property is the handler's to call.
inline bool HoldsNothingToRelease(const RValue* cell) {
    const uint32_t kind = cell->kind;
    if (HoldsNumberOrNothing(kind)) return true;
    return kind == VALUE_OBJECT && (cell->obj == nullptr || cell->obj->kind != OBJECT_KIND_PROPERTY);
}

// Counts the element just past the end of ARRAY in, for a store there by an element form, when
// the block has room for it and the store may go in place (as the in-range store's own checks
// say, the array claimed alike). Kept out of line: the forms' common path is a store in range.
__attribute__((noinline)) bool VM_AppendInPlace(RefArray* array, int32_t index, bool soleHolder) {
    if (index != array->length || index >= array->capacity || index >= g_ArrayGrowLimit ||
        (array->flags & REFARRAY_FLAG_IMMUTABLE))
        return false;
    if (const int64_t current = g_CurrentArrayOwner; array->owner != current) {
        if (g_ArrayCopyOnWrite && !(soleHolder && array->refCount == 1)) return false;
        if (array->owner == 0) array->owner = current;
    }
    array->length = index + 1;
    return true;
}

// A whole value moved as two 8-byte halves (see RValue_CopyBits): a 16-byte load of a value just
// written in halves stalls for longer than the rest of a store to a local put together. In the
// loop the halves themselves are held apart: hiding the pointer instead, as RValue_CopyBits
// does, costs the element and member forms an address computation each (crc32 +14%).
inline void Move16(void* to, const void* from) {
    uint64_t low, high;
    std::memcpy(&low, from, 8);
    std::memcpy(&high, static_cast<const uint8_t*>(from) + 8, 8);
    asm("" : "+r"(low), "+r"(high));
    std::memcpy(to, &low, 8);
    std::memcpy(static_cast<uint8_t*>(to) + 8, &high, 8);
}

inline uint32_t KindAt(const uint8_t* value) { return VM_Read<uint32_t>(value + offsetof(RValue, kind)); }

// The instance id that the holder value at VALUE names when it names one the way game code keeps
// ids: a reference to an instance, or a whole real number, of an instance id; else -1, and the
// handler reads what the value names.
inline int32_t HeldInstanceId(const uint8_t* value) {
    const uint32_t kind = KindAt(value);
    if (kind == VALUE_REF) {
        const uint64_t payload = VM_Read<uint64_t>(value);
        const int32_t id = static_cast<int32_t>(static_cast<uint32_t>(payload));
        return (payload >> 32) == static_cast<uint32_t>(REFTYPE_INSTANCE) && id >= INSTANCE_ID_BASE ? id : -1;
    }
    if (kind != VALUE_REAL) return -1;
    const double d = VM_Read<double>(value);
    if (!(d >= INSTANCE_ID_BASE && d < 2147483647.0)) return -1;
    const int32_t id = static_cast<int32_t>(d);
    return static_cast<double>(id) == d ? id : -1;
}

// The instance of id ID as a look-up by id finds it: one removed or waiting for its removal is
// not found.
[[gnu::noinline]] CManagedObject* PresentInstance(int32_t id) {
    CInstanceBase* instance = Targets_Find(id);
    return instance != nullptr && instance->IsPresent() ? instance : nullptr;
}

// Where member SLOT sits in a property map, or -1: the inline entries, then the overflow table
// probed with the mask the map keeps beside its pointer, so the probe's first slot is one load
// away from the map.
[[gnu::always_inline]] inline int MapPlace(const PropertyMap* map, int32_t slot) {
    if (map == nullptr) return -1;
    if (map->KeyAt(0) == slot) return 0;
    if (map->KeyAt(1) == slot) return 1;
    const PropertyOverflow* table = map->Overflow();
    if (table == nullptr) return -1;
    const int found = table->Find(slot, map->OverflowMask());
    return found < 0 ? -1 : PropertyMap::kInlineCount + found;
}

// The cell of a member by slot id: the slot array first, then the property map.
[[gnu::always_inline]] inline const RValue* MemberCell(const CManagedObject* object, int32_t slot) {
    if (const RValue* cell = object->SlotCell(slot)) return cell;
    const int place = MapPlace(object->properties, slot);
    return place >= 0 ? object->properties->ValueAt(place) : nullptr;
}

// The cell of member SLOT of a struct or instance (self, or one on the stack or in a local), or
// null when it is the handler's: on an instance the ids of the instance built-ins (x, y, speed...)
// name those, which the member forms read apart; on a struct they are members like any other,
// and so are the global built-ins' ids everywhere (an instance's own "score").
// Out of line: a miss is rare, and the loop has many look-ups. PLACE gets where the member sits in the object's property map
// when it is found there; a miss keeps the place another object gave (a member that a
// constructor is about to add is missing from every new object, but not from the others).
[[gnu::noinline]] RValue* FindMemberCell(const CManagedObject* object, int32_t slot, int32_t* place) {
    if (slot < g_VariableBuiltInFirstGlobal && object->kind != OBJECT_KIND_STRUCT) return nullptr;
    if (RValue* cell = object->SlotCell(slot)) return cell;
    const int found = MapPlace(object->properties, slot);
    if (found < 0) return nullptr;
    *place = found;
    return object->properties->ValueAt(found);
}

// The cell a store of member SLOT into OBJECT writes, or null when it is the handler's. A plain
// struct (no slot array, no prototype with members that could take the write through a setter)
// gets a missing member made in the same walk that looks for it: a constructor filling a new
// object misses on every member, and would otherwise walk the map twice for each.
[[gnu::noinline]] RValue* FindStoreCell(const CManagedObject* object, int32_t slot, int32_t* place) {
    const CManagedObject* prototype = object->prototype;
    const bool plain = object->kind == OBJECT_KIND_STRUCT && object->slots == nullptr &&
                       (prototype == nullptr ||
                        (prototype->slots == nullptr && (prototype->properties == nullptr || prototype->properties->Count() == 0)));
    if (!plain) return FindMemberCell(object, slot, place);
    // The map's own walk, here rather than a call away: only a map that is missing or must grow
    // takes the longer way.
    RValue* cell;
    if (PropertyMap* map = object->properties;
        map != nullptr && map->FindOrAddUnlessFull(slot, static_cast<uint32_t>(object->defaultSlotKind), &cell))
        return cell;
    return const_cast<CManagedObject*>(object)->FindOrAddSlot(slot);
}

// The cell of member SLOT of an object with no slot array, when its property map holds the
// member at PLACE: where another object of the same make (a struct from the same constructor,
// an instance of the same kind) holds it. Many objects visited in turn (an array of structs, a
// "with" over instances) miss the cache by object, but their members sit in the same places.
[[gnu::always_inline]] inline RValue* MemberCellAt(const CManagedObject* object, int32_t slot, int32_t place) {
    const PropertyMap* map = object->properties;
    if (object->slots != nullptr || map == nullptr) return nullptr;
    RValue* cell = map->CellAt(place, slot);
    if (cell == nullptr || (slot < g_VariableBuiltInFirstGlobal && object->kind != OBJECT_KIND_STRUCT)) return nullptr;
    return cell;
}

// The copy of a number, struct or method onto the stack, which has no owner for the write
// barrier: only the barrier's thread check applies.
inline void PushCopy(uint8_t* to, const RValue* cell, bool onMainThread) {
    if (!onMainThread && cell->kind == VALUE_OBJECT) GC_WriteBarrier(nullptr, cell->obj);
    Move16(to, cell);
}

// The copy onto the stack of a counted value other than a struct or method: a text takes its
// reference in place (a string held by a local, the subject of a switch), anything else (an
// array, a pointer) is copied out of line, where the code of the rarer kinds stays out of the loop.
[[gnu::noinline]] void CopyOtherOntoStack(uint8_t* to, const RValue* from) {
    if (from->kind == VALUE_ARRAY && from->arr != nullptr) {
        // The reference a row pushed by the element forms takes (TakeRowReference): the stack
        // has no owner for the write barrier, so only its thread check applies.
        RefArray* array = from->arr;
        if (g_ArrayCopyOnWrite) {
            ++array->refCount;
            if (array->owner == 0) array->owner = g_CurrentArrayOwner;
        }
        if (!Thread_IsMain()) GC_WriteBarrier(nullptr, array->proxy);
        Move16(to, from);
        return;
    }
    RValue copy;
    RValue_Copy(&copy, from);
    VM_Write(to, copy);
}
inline void CopyCountedOntoStack(uint8_t* to, const RValue* from) {
    if (from->kind == VALUE_STRING) {
        Move16(to, from);
        RefString_AddRef(from->str);
    } else {
        CopyOtherOntoStack(to, from);
    }
}

// A value's reference given back, out of line: for the places that rarely hold one to give.
[[gnu::noinline]] void FreeOutOfLine(RValue* value) { RValue_Free(value); }

// One reference to a text given back (none for a null record): the usual release, a count above
// one on the main thread alone, in place; the others (the last reference, a record shared with
// another thread) out of line.
[[gnu::noinline]] void ReleaseTextOutOfLine(RefString* text) { RefString_Release(text); }
inline void ReleaseText(RefString* text) {
    if (text == nullptr) return;
    const int32_t count = text->refCount;
    if (__builtin_expect(count > 1 && !Strings_SharedNow(), 1))
        text->refCount = count - 1;
    else
        ReleaseTextOutOfLine(text);
}

// The reference a copy of an array value onto the stack takes, as RValue_Copy takes it there
// (the stack has no owner for the write barrier, so only its thread check applies; the loop
// knows its thread).
inline void TakeRowReference(RefArray* array, bool onMainThread) {
    if (g_ArrayCopyOnWrite) {
        ++array->refCount;
        if (array->owner == 0) array->owner = g_CurrentArrayOwner;
    }
    if (!onMainThread) GC_WriteBarrier(nullptr, array->proxy);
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

// Arguments a callee declares beyond the N given read as undefined: they go on top of the given
// ones at SP, which move down to make room (the call's result slot, above them, stays where it
// is). The caller made sure of the room. Returns the new first argument. Out of line: calls
// that give fewer arguments than declared are few, and the loop's forms stay small.
[[gnu::noinline]] uint8_t* PadArgumentsBelow(uint8_t* sp, int32_t n, int32_t declared) {
    const size_t padding = 16 * static_cast<size_t>(declared - n);
    std::memmove(sp - padding, sp, 16 * static_cast<size_t>(n));
    sp -= padding;
    for (int32_t i = n; i < declared; ++i) WriteUndefined(sp + 16 * static_cast<size_t>(i));
    return sp;
}

// The comparisons take the difference the other way round, right minus left: "<" is then the
// difference above the epsilon, one comparison with the epsilon where it lies, where left minus
// right would first negate it. (A difference negated is the other one exactly, NaN and all.)
// The comparisons other than "<" and "==", which callers test first: "<" closes nearly every
// counting loop, "==" every test of a value against its cases.
inline bool CompareTestRare(uint32_t code, double rightLess) {
    const double e = g_CompareEpsilon;
    switch (code) {
    case VMCMP_LE: return rightLess >= -e;
    case VMCMP_NE: return std::fabs(rightLess) > e;
    case VMCMP_GE: return rightLess <= e;
    default: return rightLess < -e;  // VMCMP_GT: preparation inlines only the six codes
    }
}

inline bool CompareTest(uint32_t code, double rightLess) {
    const double e = g_CompareEpsilon;
    if (code == VMCMP_LT) return rightLess > e;
    if (code == VMCMP_EQ) return std::fabs(rightLess) <= e;  // within e either way; a NaN is within nothing
    return CompareTestRare(code, rightLess);
}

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

// Entries of the loop's cache of member cells (of self, of structs read through a local or the
// stack, of globals), by a hash of the slot: a loop over one struct or instance touches a
// handful of members, and a method that reads two objects (a distance, a collision, a
// comparison) twice that; with eight ways they evicted each other.
constexpr uint32_t kMemberWays = 16;
// A member's way: the top bits of a multiplicative hash of the slot, which spreads neighbouring
// ids. The ids of built-in variables start at 0 (x, y...) and those of the game's own at
// VARIABLE_SLOT_BASE, a multiple of 32: the low bits alone put x and the first own member in
// the same way. Nor will the golden ratio do: VARIABLE_SLOT_BASE + 1 times it lies within a
// fiftieth of a whole number, so the game's second id shares x's way up to 32 ways, and each
// later one lands beside the built-in one before it. This factor keeps the first ids of both
// apart.
// At the width of an index, as the loop uses it: a 32-bit way costs a copy to widen it.
inline uintptr_t MemberWay(int32_t slot) {
    static_assert(kMemberWays == 16, "four bits of the hash");
    return (static_cast<uint32_t>(slot) * 0x27D4EB2Fu) >> 28;
}

// True when a call needs nothing but the callee's frame marker: its entry is prepared and
// verified, its use of locals was looked at (by the handler's first call; the frame entry then
// skips that test), it is no constructor and it declares no more arguments than it gets.
inline bool CanEnterDirectly(const CCode* code, const VMBuffer* buffer, int32_t argumentCount) {
    return buffer != nullptr && buffer->IsEntry(code->startOffset) && code->argumentCount <= argumentCount &&
           (code->flags & (CODE_FLAG_CONSTRUCTOR | CODE_FLAG_LOCALS_CHECKED)) == CODE_FLAG_LOCALS_CHECKED;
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
// directly, or null when the call is the handler's: a method object of a script, with no bound
// arguments and no more declared than given. (Bound or not: MethodCallSelf decides on the self.)
// While the profiler measures, none: the handler's frame entry opens the frame's scope. (Every
// run starts with its memos of methods forgotten, so none made before measuring is found.)
inline CCode* DirectMethodCode(const CManagedObject* callee, int32_t argumentCount) {
    if (callee == nullptr || callee->kind != OBJECT_KIND_METHOD || g_ProfilerActive) return nullptr;
    const auto* method = static_cast<const CMethodObject*>(callee);
    if (method->function == nullptr) return nullptr;
    if (method->properties != nullptr || method->slots != nullptr) {
        const RValue* bound = nullptr;
        if (Method_GetBoundArgs(method, &bound) != 0 || Method_GetLength(method) > argumentCount) return nullptr;
    }
    CCode* code = static_cast<CScript*>(method->function)->code;
    if (code == nullptr) return nullptr;
    // The mark says all but the argument count, which differs per call.
    if (__builtin_expect(code->directBuffer == nullptr, 0) && MarkDirectEntry(code) == nullptr) return nullptr;
    return code->argumentCount <= argumentCount ? code : nullptr;
}

// The self that a call of METHOD runs with, as the call's handler chooses it, given THIS (the
// value under the callee): a bound method's own self; else, for an unbound one (a static
// method, a function kept in a variable), the object that "this" holds, or the caller's self
// for a number. Null when the choice needs more (an instance reference, a pointer, anything
// else): the handler's.
inline CManagedObject* MethodCallSelf(const CMethodObject* method, const uint8_t* thisValue, CManagedObject* callerSelf) {
    if (method->boundSelf.kind == VALUE_OBJECT && method->boundSelf.obj != nullptr) return method->boundSelf.obj;
    const uint32_t kind = KindAt(thisValue);
    if (kind == VALUE_OBJECT) return VM_Read<CManagedObject*>(thisValue + offsetof(RValue, obj));
    if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64) return callerSelf;
    return nullptr;
}

// Where members last sat in their maps, for MemberCellAt: hints, checked against the map they
// are used on, so they outlive a run of the loop. Code that a built-in calls back again and again
// (a sort's comparison) then finds the members it reads where its run before found them, without
// the probe.
thread_local int32_t t_selfPlaces[kMemberWays];

// Method values that call forms found they could enter, for that many arguments, with their
// code, by a hash of the method: what decides it (its kind and script, the code's form) does
// not change while the method lives, and it has no members (bound arguments, a length) for an
// inline form to change. A loop that calls a list of handlers finds each one
// here. Only a handler can free a method (and another be made at its address), so an entry
// holds only in the period it was made in: each start of a run and each handler's call begins
// a new one (a count that never wraps), which drops them all at once.
struct MethodMemo {
    const CManagedObject* method;
    CCode* code;
    uint64_t period;
    int32_t count;
};
// Sixty-four ways: a game's handful of handlers, or the methods of a few dozen objects, each in
// a way of its own wherever their pool put them.
constexpr uint32_t kMethodMemoWays = 64;
thread_local MethodMemo t_methodMemo[kMethodMemoWays];
thread_local uint64_t t_methodMemoPeriod = 1;
// Methods lie in 64-byte blocks, one after another 192 bytes apart (or a multiple, with other
// objects made between them), and 192 times the golden ratio's multiplier is close to two
// thirds of 2^64: whole addresses would crowd every third method into one way. The multiplier
// taken down to the address's 64-byte units (in the same one multiplication) spreads them evenly.
inline uintptr_t MethodMemoWay(const CManagedObject* method) {
    static_assert(kMethodMemoWays == 64, "six bits of the hash");
    return static_cast<uintptr_t>((reinterpret_cast<uint64_t>(method) * (0x9E3779B97F4A7C15ull >> 6)) >> 58);
}
// The method that a call form last put in the memo, which a loop calling one method finds in
// the fewest steps. Dropped with the memo's period.
struct LastMethod {
    const CManagedObject* method;
    CCode* code;
    int32_t count;
};
// The code that a call form enters for METHOD called with COUNT arguments, or null when the
// call is the handler's.
[[gnu::always_inline]] inline CCode* MethodCodeFor(CMethodObject* method, int32_t count, LastMethod* last) {
    if (method == last->method && count == last->count) return last->code;
    MethodMemo& memo = t_methodMemo[MethodMemoWay(method)];
    if (memo.method == method && memo.period == t_methodMemoPeriod && memo.count == count) return memo.code;
    CCode* code = DirectMethodCode(method, count);
    // A method with members of its own (bound arguments, a length) is looked at every time.
    if (code == nullptr || method->properties != nullptr || method->slots != nullptr) return code;
    memo = MethodMemo{method, code, t_methodMemoPeriod, count};
    *last = LastMethod{method, code, count};
    return code;
}

// Runs the code with the frame's state in registers, until something needs the slow paths of
// the loop: the end of the code, a stack pointer outside the window, or an unwinding. A handler
// that calls or returns (or grows the stack) changes the frame, and the run goes on in the new
// one. The common instructions run in place (their inline forms); the context's pc and current
// pc are written only before a handler is called, since only handlers (and what they call) read
// them. The context's pc is exact on return.
// The loop's parts (VM_Loop*.h, a file for each family of forms) are included in its body; each
// jumps only to its own labels and to the shared targets that the dispatch header names, which
// this function places. The build keeps one dispatch jump per inline form in this file and the
// loop parts it includes (see CMakeLists.txt).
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
    // The bottom of the stack's window stays in memory, where a push's check reads it as the
    // operand of its comparison: in a register it would cost a load before every such check.
    asm("" : "+m"(low));
    assert(frame == nullptr || reinterpret_cast<uint8_t*>(g_VMArguments) == frame + VM_FRAME_MARKER_SIZE);
    // Entering a struct off the main thread is the handler's (it reports it); a run never
    // changes threads.
    const bool onMainThread = Thread_IsMain();

    // The cells of the running frame's locals (VM_LocalCells.h): a local's cell is this plus its
    // number from the operand word. Read back from the context whenever the frame changes.
    RValue* localBase = ctx->localBase;
    // In memory, where each form adds it as an operand: held in a register, it takes one from the
    // rest of the loop, and the member forms then spill around their calls.
    asm("" : "+m"(localBase));
    // (The call forms' state lives in memory, out of the way of the registers of the other forms.)
    struct {
        // The object whose array owner the loop's frame entries and exits last set (SetArrayOwnerFor).
        const CManagedObject* owner;
        LastMethod lastMethod;
        // The instance that an id last named, found since the last handler call (which may
        // remove it or free it): ids held in arrays and locals name a few instances many times
        // in a row.
        int32_t knownId;
        CManagedObject* knownInstance;
    } calls{nullptr, {}, -1, nullptr};
    asm("" : "+m"(calls));
    // Cells of members of self (and of any struct or instance whose member a form reads or
    // writes) found since the last handler call, by object and slot (MemberWay). Unlike locals
    // they stay valid across the loop's own calls and returns: a cell
    // lives as long as its object and member, and only a handler can free an object or take a
    // member out of one (the loop's frame entries allocate, but never collect).
    const CManagedObject* selfObjects[kMemberWays];
    int32_t selfSlots[kMemberWays];
    RValue* selfCells[kMemberWays];
    // Where the member of each way sat in its object's property map (MemberCellAt): checked
    // against the map it is used on, so it outlives the entries, and the run (taken from the
    // runs before and handed on at the end: the forms index a frame's own array for less).
    int32_t selfPlaces[kMemberWays];
    std::memcpy(selfPlaces, t_selfPlaces, sizeof selfPlaces);
// The running frame's arguments (as many as g_VMArgumentCount), which lie just above its marker.
#define VM_ARGUMENT_BYTES(n) (frame + VM_FRAME_MARKER_SIZE + sizeof(RValue) * static_cast<size_t>(n))
// After a handler that left the frame as it was: members may be gone with their objects, and the
// array owner moved. The frame's local cells stay where they are.
#define VM_FORGET_MEMBERS()                                                                     \
    (std::memset(selfSlots, 0xFF, sizeof selfSlots), ++t_methodMemoPeriod, calls.lastMethod.method = nullptr, \
     calls.owner = OwnerUnknown(), calls.knownId = -1)
// After a frame change that the loop did not make itself: nothing found before is sure to be
// there still.
#define VM_FORGET_ALL() (VM_FORGET_MEMBERS(), localBase = ctx->localBase)
// callCode: the code of callMethod (called with N arguments) when the call can enter it
// directly, else null.
#define VM_METHOD_CODE(N) (callCode = MethodCodeFor(callMethod, (N), &calls.lastMethod))
    VM_FORGET_ALL();
    // The buffer of the frame that a call form entered (for the jump to enter).
    const VMBuffer* entered = nullptr;
    // What the method-value call form found.
    CMethodObject* callMethod = nullptr;
    CCode* callCode = nullptr;
    int32_t callNextPc = 0;
// The cell of the local the operand at OPERAND names: the frame's cells plus its number, which
// the word holds scaled to the cell's size once shifted. Every local a form names has one.
#define VM_LOCAL_CELL_AT(NAME, OPERAND)                                                               \
    RValue* const NAME = reinterpret_cast<RValue*>(                                                  \
        reinterpret_cast<uint8_t*>(localBase) +                                                      \
        ((VM_Read<uint32_t>(OPERAND) >> (VMVAR_LOCAL_NUMBER_SHIFT - 4)) & (VMVAR_LOCAL_NUMBER_MASK >> (VMVAR_LOCAL_NUMBER_SHIFT - 4))))
// The look-up of member SLOT of OBJECT (self, or a struct or instance that a form reads through a
// local or the stack) once it missed its way WAY in the cache of members: NAME gets its cell, or
// null when it has none. PLACED: try the member's place in the object the way last found it in
// before the full look-up. A read does, as a member of another object of the same make is likely
// where it is; a store does not, as it is often the first store of the member, which no object of
// that make has yet: it makes the member where it may. Only found cells enter the cache.
#define VM_SELF_CELL_MISSED(NAME, OBJECT, SLOT, WAY, PLACED)                               \
    if (PLACED) {                                                                          \
        NAME = MemberCellAt((OBJECT), (SLOT), selfPlaces[WAY]);                            \
        if (NAME == nullptr) NAME = FindMemberCell((OBJECT), (SLOT), &selfPlaces[WAY]);    \
    } else {                                                                               \
        NAME = FindStoreCell((OBJECT), (SLOT), &selfPlaces[WAY]);                          \
    }                                                                                      \
    if (NAME != nullptr) {                                                                 \
        /* While managed instances are locked their cells are the handler's, which checks */ \
        /* every write; a run never sees the lock change. */                               \
        if (__builtin_expect(ManagedChange_CellLocked(OBJECT), 0)) {                       \
            NAME = nullptr;                                                                \
        } else {                                                                           \
            selfSlots[WAY] = (SLOT);                                                       \
            selfObjects[WAY] = (OBJECT);                                                   \
            selfCells[WAY] = NAME;                                                         \
        }                                                                                  \
    }
// The cell of member SLOT of OBJECT (self, or a struct or instance), or on to MISS when there is
// no object or no such member. A hit in the cache needs no test of the object for null: only
// objects enter the cache. UNCACHED runs first on a miss, with selfSlot_ the slot and OBJECT not
// null.
#define VM_SELF_MEMBER_CELL_UNCACHED(NAME, OBJECT, SLOT, MISS, UNCACHED)                          \
    RValue* NAME;                                                                                  \
    {                                                                                              \
        const int32_t selfSlot_ = (SLOT);                                                          \
        const uintptr_t selfWay_ = MemberWay(selfSlot_);                                           \
        if (__builtin_expect(selfSlots[selfWay_] == selfSlot_ && selfObjects[selfWay_] == (OBJECT), 1)) { \
            NAME = selfCells[selfWay_];                                                            \
        } else {                                                                                   \
            if ((OBJECT) == nullptr) goto MISS;                                                    \
            UNCACHED;                                                                              \
            VM_SELF_CELL_MISSED(NAME, (OBJECT), selfSlot_, selfWay_, true)                         \
            if (NAME == nullptr) goto MISS;                                                        \
        }                                                                                          \
    }
#define VM_SELF_MEMBER_CELL(NAME, OBJECT, SLOT, MISS) VM_SELF_MEMBER_CELL_UNCACHED(NAME, OBJECT, SLOT, MISS, (void)0)
// The cell of global SLOT, kept in the cache of members of self: its entries name their object,
// and a global's cell lasts as a member of self does (only a handler adds or takes out a
// member, and every handler empties the cache).
#define VM_GLOBAL_CELL(NAME, GLOBAL, SLOT)                                                        \
    RValue* NAME;                                                                                 \
    {                                                                                             \
        const int32_t slot_ = (SLOT);                                                             \
        const uintptr_t way_ = MemberWay(slot_);                                                  \
        if (__builtin_expect(selfSlots[way_] == slot_ && selfObjects[way_] == (GLOBAL), 1)) {     \
            NAME = selfCells[way_];                                                               \
        } else {                                                                                  \
            NAME = const_cast<RValue*>(MemberCell((GLOBAL), slot_));                              \
            /* The global may be self too: a built-in's id never enters the cache, whose       \
               entries for self stand for members only. */                                     \
            if (NAME != nullptr && slot_ >= VARIABLE_SLOT_BASE) {                                 \
                selfSlots[way_] = slot_;                                                          \
                selfObjects[way_] = (GLOBAL);                                                     \
                selfCells[way_] = NAME;                                                           \
            }                                                                                     \
        }                                                                                         \
    }
// The cell of the local the operand at at + 4 names, or on to the handler when there is none.
#define VM_LOCAL_CELL(NAME) VM_LOCAL_CELL_AT(NAME, at + 4)

    // Threaded dispatch: every inline form jumps to the next one itself, which predicts far
    // better than one shared jump. The table is made from the list of forms, as their enum is.
    static const void* const kInline[] = {
#define VM_FORM(name) &&L_VMIN_##name,
#include "Files/Code/Interpreter/VM_InlineForms.h"
#undef VM_FORM
    };
    static_assert(sizeof kInline / sizeof kInline[0] == VMIN_COUNT, "one label for every inline form");
    // The table's address in a register of its own: the dispatches would each work it out again.
    const void* const* forms = kInline;
    asm("" : "+r"(forms));
#include "Files/Code/Interpreter/VM_LoopDispatch.h"

    VM_DISPATCH();
        L_VMIN_NONE: goto call;
        L_VMIN_END: goto leave;
#include "Files/Code/Interpreter/VM_LoopVariables.h"
#include "Files/Code/Interpreter/VM_LoopArrays.h"
#include "Files/Code/Interpreter/VM_LoopArith.h"
#include "Files/Code/Interpreter/VM_LoopControl.h"
#include "Files/Code/Interpreter/VM_LoopBits.h"
#include "Files/Code/Interpreter/VM_LoopCalls.h"
    // ---- The shared targets that VM_LoopDispatch.h names ----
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
        callNextPc = pc + VMInstruction_LengthOfWord(word);
        ctx->pc = callNextPc;
        sp = handler(word, sp, at + 4, ctx);
        goto handled;
    }
    handled: {
        // After a handler or a built-in: what it changed is found again, and a jump, a frame
        // entered or left or an exception goes on where the context now stands.
        const int32_t nextPc = callNextPc;
        VM_FORGET_MEMBERS();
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
    reload: {
        // The frame changed (a call or a return): go on in the current frame's code. A frame
        // that ran off its end or a stack that must grow reach the slow paths through the
        // checks of the dispatch. (What the loop found of members is dropped, and the frame's
        // local cells read again, once frame is the new one.)
        const int32_t to = ctx->pc;
        bytecode = ctx->bytecode;
        inlineOps = ctx->inlineOps;
        frame = ctx->frameMarker;
        VM_FORGET_ALL();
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
#undef VM_DISPATCH
#undef VM_DISPATCH_HELD
#undef VM_DISPATCH_DOWN
#undef VM_DISPATCH_UP
#undef VM_HANDLER
#undef VM_HANDLED
#undef VM_LEAVE
#undef VM_SINGLE
#undef VM_COUNT_BRANCH
#undef VM_BOTH_REAL
#undef VM_BOTH_PLAIN
#undef VM_PLAIN_OVER
#undef VM_REAL_OP
#undef VM_SHORT_OF
#undef VM_BRANCH_BYTES
#undef VM_FORM_AT
#undef VM_ENTERED
#undef VM_RETURNED
#undef VM_LOCAL_CELL
#undef VM_LOCAL_CELL_AT
#undef VM_SELF_CELL_MISSED
#undef VM_SELF_MEMBER_CELL
#undef VM_SELF_MEMBER_CELL_UNCACHED
#undef VM_GLOBAL_CELL
#undef VM_METHOD_CODE
#undef VM_ARGUMENT_BYTES
#undef VM_FORGET_ALL
#undef VM_FORGET_MEMBERS
leave:
    std::memcpy(t_selfPlaces, selfPlaces, sizeof selfPlaces);
    if (ctx->inlineOps != inlineOps) InstallFrameState(ctx);
    ctx->pc = static_cast<int32_t>(at - bytecode);
    ctx->nextInstruction = static_cast<int32_t>(opAt - inlineOps);
    return sp;
}

// The loop around a run of instructions: the way back into the code after an unwinding, the
// implicit return at the end of a nested frame, the stack's growth, a native exception's catch and
// the result. RUN goes as far as it can: the fast loop's straight run, or the debug loop's one
// instruction.
template <uint8_t* (*RUN)(VMExec*, uint8_t*)>
[[gnu::always_inline]] inline void RunLoop(VMExec* ctx, RValue* result) {
    uint8_t* sp = ctx->frameMarker;
    const int32_t savedArgumentCount = g_VMArgumentCount;
    g_pCurrentExec = ctx;
    bool leave = false;
    while (!leave) {
        try {
            for (;;) {
                sp = RUN(ctx, sp);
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
                    RValue zero;
                    zero.val = 0.0;
                    zero.flags = 0;
                    zero.kind = VALUE_REAL;
                    sp = VM_ReturnFromFrame(ctx, zero);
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
                s_nativeExceptionHook != nullptr ? s_nativeExceptionHook(ctx, exception)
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
        RValue_CopyBits(result, sp);
    }
}

}  // namespace

void VM_RunFast(VMExec* ctx, RValue* result) { RunLoop<RunStraight>(ctx, result); }

void VM_RunDebug(VMExec* ctx, RValue* result) { RunLoop<VM_DebugStep>(ctx, result); }

// ---- Entry ----

namespace {
// Where a run's bottom arguments come from: moved in from the caller's array and back out at the
// end, or copied from the caller's values (the first `given`, the rest undefined) and released at
// the end, which spares a native caller an array of copies of its own.
struct BottomArguments {
    RValue* moved;
    RValue* const* copied;
    int32_t given;
};

// A caller's value copied onto the run's stack (undefined for none). The stack has no owner for
// the write barrier, as for the loop's own pushes: a struct or method is copied as it is, with
// only the barrier's thread check; a counted value takes its reference.
inline void CopyOntoStack(uint8_t* to, const RValue* from, bool onMainThread) {
    if (from == nullptr) {
        WriteUndefined(to);
    } else if (from->kind == VALUE_OBJECT) {
        PushCopy(to, from, onMainThread);
    } else {
        RValue copy;
        RValue_Copy(&copy, from);
        VM_Write(to, copy);
    }
}

// Inline in both entries: each gets its way of taking the arguments folded in, and a callback
// from a built-in (once per comparison of a sort) makes one call less.
[[gnu::always_inline]] inline void ExecuteRun(CCode* code, CManagedObject* self, CManagedObject* other, RValue* result,
                                              CManagedObject* locals, int32_t argumentCount, const BottomArguments& from,
                                              const RValue* bound) {
    CheckNativeStack(code);
    if (g_VMTrace) MainLogConsole.Output("script = %s\n", code->name != nullptr ? code->name : "");
    if (s_host.disassemble != nullptr) s_host.disassemble(code);

    argumentCount = std::max(argumentCount, 0);
    RValue* const arguments = from.moved;
    if (arguments == nullptr && from.copied == nullptr) argumentCount = 0;
    const int32_t n = std::max(argumentCount, code->argumentCount);
    const size_t argBytes = 16 * static_cast<size_t>(n);
    const size_t needed = kStackTopFree + argBytes + VM_FRAME_MARKER_SIZE + 2 * kStackMargin;

    VMExec ctx;
    StartContext(&ctx, code, self, other);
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

    // Arguments: a plain move of the caller's values; the slots beyond them are undefined.
    uint8_t* args = ctx.stackEnd - kStackTopFree - argBytes;
    int32_t filled = argumentCount;
    if (from.copied != nullptr) {
        filled = std::min(std::max(from.given, 0), argumentCount);
        const bool onMainThread = Thread_IsMain();
        for (int32_t i = 0; i < filled; ++i) CopyOntoStack(args + 16 * static_cast<size_t>(i), from.copied[i], onMainThread);
    } else {
        MoveValues(args, arguments, argumentCount);
    }
    for (int32_t i = filled; i < n; ++i) {
        RValue undefined;
        RValue_SetUndefined(&undefined);
        VM_Write(args + 16 * static_cast<size_t>(i), undefined);
    }

    // Copied arguments are the run's own: all of them are released at the end.
    ExecScope scope(ctx, g_VMArgumentCount, g_VMArguments, arguments, arguments != nullptr ? argumentCount : 0);
    if (ctx.stackSize == VM_STACK_BLOCK_SIZE) scope.SetPoolBlock(ctx.stackBlock);
    scope.SetBottomArguments(static_cast<int32_t>(ctx.stackEnd - args), n);
    ctx.arguments = reinterpret_cast<RValue*>(args);
    ctx.argumentCount = n;
    g_VMArgumentCount = n;
    g_VMArguments = ctx.arguments;
    g_CurrentArrayOwner = ArrayOwner_Of(self);

    ctx.frameMarker = WriteBottomMarker(args, argumentCount);

    ctx.pc = code->startOffset;
    ctx.nestedFrames = 0;
    ctx.outer = g_pCurrentExec;
    if (ctx.outer != nullptr) ctx.outer->inner = &ctx;
    g_pCurrentExec = &ctx;

    VMBuffer* buffer = code->buffer;
    // (An entry that ran before is prepared and verified: no call for it.)
    if (buffer == nullptr || (!buffer->IsEntry(ctx.pc) && !buffer->PrepareEntry(ctx.pc))) {
        ReportFatalVMError(&ctx, "Invalid code in %s: %s", code->name != nullptr ? code->name : "<unknown>",
                           buffer != nullptr ? buffer->error : "no bytecode");
        scope.Returned();
        return;
    }
    InstallTables(&ctx, buffer);

    // The run's cells go with it, however it ends: the frames it left behind (a native
    // exception) have not given theirs back.
    struct CellScope {
        RValue* const base;
        ~CellScope() { LocalCells_Give(base); }
    } cellScope{LocalCells_RunStart(code)};
    ChooseLocals(&ctx, FrameFlags(code, buffer), locals, bound);
    if (s_host.runDebugLoop != nullptr)
        s_host.runDebugLoop(&ctx, result);
    else
        VM_RunFast(&ctx, result);
    scope.Returned();
}

// A run of a code entry inside its profiler scope, out of the way of the runs made while nothing
// is measured: those test one flag and keep nothing across the run for a scope.
[[gnu::noinline, gnu::cold]] void ExecuteMeasured(CCode* code, CManagedObject* self, CManagedObject* other,
                                                  RValue* result, CManagedObject* locals, int32_t argumentCount,
                                                  const BottomArguments& from, const RValue* bound) {
    const ProfileScope profiled(PROFILE_CODE, code->codeIndex);
    ExecuteRun(code, self, other, result, locals, argumentCount, from, bound);
}

[[gnu::always_inline]] inline void Execute(CCode* code, CManagedObject* self, CManagedObject* other, RValue* result,
                                           CManagedObject* locals, int32_t argumentCount, const BottomArguments& from,
                                           const RValue* bound) {
    if (code == nullptr) return;
    if (__builtin_expect(g_ProfilerActive, 0))
        ExecuteMeasured(code, self, other, result, locals, argumentCount, from, bound);
    else
        ExecuteRun(code, self, other, result, locals, argumentCount, from, bound);
}
}  // namespace

void VM_ExecuteCode(CCode* code, CManagedObject* self, CManagedObject* other, RValue* result, CManagedObject* locals,
                    int32_t argumentCount, RValue* arguments, const RValue* bound) {
    Execute(code, self, other, result, locals, argumentCount, BottomArguments{arguments, nullptr, 0}, bound);
}

void VM_ExecuteCodeCopying(CCode* code, CManagedObject* self, CManagedObject* other, RValue* result,
                           CManagedObject* locals, int32_t argumentCount, RValue* const* arguments, int32_t given,
                           const RValue* bound) {
    static RValue* const kNone = nullptr;
    Execute(code, self, other, result, locals, argumentCount,
            BottomArguments{nullptr, arguments != nullptr ? arguments : &kNone, arguments != nullptr ? given : 0}, bound);
}

CManagedObject* VM_GetStaticsForFunction(int32_t functionId) {
    if (functionId < VM_SCRIPT_ID_BASE) return nullptr;
    const int32_t index = functionId - VM_SCRIPT_ID_BASE;
    for (CCode* code = Code_FirstEntry(); code != nullptr; code = code->next)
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
