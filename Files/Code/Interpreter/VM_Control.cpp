// Instructions that move control and reshape the stack without computing: "dup", "popz", the
// branches, the "with" pair "pushenv" / "popenv", and the ways out of a function, "ret" and "exit".
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Code/Interpreter/VM_Unwind.h"
#include "Files/Code/Interpreter/VM_Verify.h"
#include "Files/Code/Interpreter/VM_Support.h"
#include "Files/Variable/Interpreter/Variable_Targets.h"

namespace {

const char* NameOf(const VMExec* ctx) { return ctx->name != nullptr ? ctx->name : "<unknown>"; }

inline RValue Undefined() {
    RValue v;
    RValue_SetUndefined(&v);
    return v;
}

// A handler that pops a variable amount checks it against what its frame holds.
inline bool CanPop(VMExec* ctx, const uint8_t* sp, size_t bytes) {
    if (VM_FrameBytesAbove(ctx, sp) >= static_cast<ptrdiff_t>(bytes)) return true;
    ReportFatalVMError(ctx, "VM stack underflow in %s at offset %d", NameOf(ctx), ctx->currentPc);
    VM_FinishContext(ctx);
    return false;
}

// ---- dup ----

// Words copied by a dup of 4- or 8-byte elements may hold whole values (a holder copied with the
// kind above it, as compilers copy them for `inst.hp -= 3`): verification knows where they lie,
// and each copy takes its own reference, as a copy of the value would.
void TakeCopiedReferences(const VMExec* ctx, const uint8_t* from, uint8_t* to, size_t bytes) {
    const VMBuffer* buffer = ctx->buffer;
    if (buffer == nullptr) return;
    size_t at = 0;
    for (int32_t below = 0; at < bytes; ++below) {
        const char kind = buffer->VerifiedKindAt(ctx->currentPc, below);
        const int32_t size = VM_KindSize(kind);
        if (size == 0) return;
        if (kind == vmkind::kValue && at + 16 <= bytes) {
            const RValue source = VM_Read<RValue>(from + at);
            RValue copy;
            RValue_Copy(&copy, &source);
            VM_Write(to + at, copy);
        }
        at += static_cast<size_t>(size);
    }
}

uint8_t* DoDup(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec* ctx) {
    const uint32_t type = VMInstruction_FirstType(word);
    const uint32_t immediate = VMInstruction_ImmediateU(word);
    size_t element;
    switch (type) {
    case VMT_DOUBLE:
    case VMT_LONG: element = 8; break;
    case VMT_FLOAT:
    case VMT_INT:
    case VMT_BOOL: element = 4; break;
    case VMT_VARIABLE: element = 16; break;
    case VMT_STRING: element = 8; break;
    default: return sp;
    }
    if (immediate & VMI_DUP_SWAP) {
        if (type != VMT_INT && type != VMT_VARIABLE) {
            ReportRuntimeError("Argument type %d currently unhandled by DoDup swap mode", static_cast<int>(type));
            return sp;
        }
        const size_t top = (immediate & 0x7FF) * element;
        const size_t below = ((immediate >> 11) & 0xF) * element;
        if (top == 0 || below == 0) return sp;
        if (!CanPop(ctx, sp, top + below)) return ctx->frameMarker;
        // The top group goes below the other, each keeping its order: a rotation of the bytes.
        // Compilers emit small groups (a few locals kept on the stack), which go through a buffer.
        if (top <= 64 && below <= 64) {
            // Whole 4-byte words, moved one at a time: cheaper than library calls at these sizes.
            uint32_t saved[16];
            const size_t topWords = top / 4, belowWords = below / 4;
            for (size_t i = 0; i < topWords; ++i) saved[i] = VM_Read<uint32_t>(sp + 4 * i);
            for (size_t i = 0; i < belowWords; ++i) VM_Write<uint32_t>(sp + 4 * i, VM_Read<uint32_t>(sp + top + 4 * i));
            for (size_t i = 0; i < topWords; ++i) VM_Write<uint32_t>(sp + below + 4 * i, saved[i]);
        } else {
            std::rotate(sp, sp + top, sp + top + below);
        }
        return sp;
    }
    const size_t count = (immediate & 0x7FFF) + 1;
    const size_t bytes = count * element;
    if (!CanPop(ctx, sp, bytes)) return ctx->frameMarker;
    uint8_t* to;
    if (bytes <= 64) {
        // The loop keeps 1024 free bytes below every instruction's stack pointer.
        to = sp - bytes;
        for (size_t i = 0; i < bytes; i += 4) VM_Write<uint32_t>(to + i, VM_Read<uint32_t>(sp + i));
    } else {
        sp = VM_EnsureStack(sp, ctx, bytes + 1024);
        if (static_cast<size_t>(sp - ctx->stackBlock) < bytes + 1024) {
            VM_FinishContext(ctx);
            return ctx->frameMarker;
        }
        to = sp - bytes;
        std::memcpy(to, sp, bytes);
    }
    if (type == VMT_VARIABLE) {
        for (size_t i = 0; i < count; ++i) {
            RValue source = VM_Read<RValue>(sp + 16 * i);
            RValue copy;
            RValue_Copy(&copy, &source);
            VM_Write(to + 16 * i, copy);
        }
    } else if (type == VMT_STRING) {
        // Each copy gets a record of its own; a null reference stays null.
        for (size_t i = 0; i < count; ++i) {
            RefString* source = VM_Read<RefString*>(sp + 8 * i);
            VM_Write<RefString*>(to + 8 * i, source != nullptr ? RefString_Create(source->text) : nullptr);
        }
    } else if (bytes >= 16) {
        TakeCopiedReferences(ctx, sp, to, bytes);
    }
    return to;
}

// Forms the compiler emits in every loop, specialised at preparation. Each checks the frame
// with one comparison and hands anything unusual to DoDup, which reports it.
uint8_t* DoDupWord(VMInstruction word, uint8_t* sp, const uint8_t* operand, VMExec* ctx) {
    if (__builtin_expect(VM_FrameBytesAbove(ctx, sp) < 4, 0)) return DoDup(word, sp, operand, ctx);
    VM_Write<uint32_t>(sp - 4, VM_Read<uint32_t>(sp));
    return sp - 4;
}

uint8_t* DoDupDoubleWord(VMInstruction word, uint8_t* sp, const uint8_t* operand, VMExec* ctx) {
    if (__builtin_expect(VM_FrameBytesAbove(ctx, sp) < 8, 0)) return DoDup(word, sp, operand, ctx);
    VM_Write<uint64_t>(sp - 8, VM_Read<uint64_t>(sp));
    return sp - 8;
}

constexpr uint32_t kMaxFastSwapWords = 16;

uint8_t* DoDupSwapWords(VMInstruction word, uint8_t* sp, const uint8_t* operand, VMExec* ctx) {
    const uint32_t top = word & 0x7FF;
    const uint32_t below = (word >> 11) & 0xF;
    if (__builtin_expect(VM_FrameBytesAbove(ctx, sp) < static_cast<ptrdiff_t>(4 * (top + below)), 0))
        return DoDup(word, sp, operand, ctx);
    // Word-sized moves only: the elements were pushed as words, and a wider load of them
    // would wait for those stores to retire.
    if (top == 1 && below == 1) {
        const uint32_t a = VM_Read<uint32_t>(sp);
        const uint32_t b = VM_Read<uint32_t>(sp + 4);
        VM_Write<uint32_t>(sp, b);
        VM_Write<uint32_t>(sp + 4, a);
        return sp;
    }
    uint32_t saved[kMaxFastSwapWords];
    for (uint32_t i = 0; i < top; ++i) saved[i] = VM_Read<uint32_t>(sp + 4 * i);
    for (uint32_t i = 0; i < below; ++i) VM_Write<uint32_t>(sp + 4 * i, VM_Read<uint32_t>(sp + 4 * (top + i)));
    for (uint32_t i = 0; i < top; ++i) VM_Write<uint32_t>(sp + 4 * (below + i), saved[i]);
    return sp;
}

// The usual shapes (a few locals kept on the stack) with their counts fixed: straight-line moves.
template <uint32_t Top, uint32_t Below>
uint8_t* DoDupSwapFixed(VMInstruction word, uint8_t* sp, const uint8_t* operand, VMExec* ctx) {
    if (__builtin_expect(VM_FrameBytesAbove(ctx, sp) < static_cast<ptrdiff_t>(4 * (Top + Below)), 0))
        return DoDup(word, sp, operand, ctx);
    uint32_t topWords[Top], belowWords[Below];
    for (uint32_t i = 0; i < Top; ++i) topWords[i] = VM_Read<uint32_t>(sp + 4 * i);
    for (uint32_t i = 0; i < Below; ++i) belowWords[i] = VM_Read<uint32_t>(sp + 4 * (Top + i));
    for (uint32_t i = 0; i < Below; ++i) VM_Write<uint32_t>(sp + 4 * i, belowWords[i]);
    for (uint32_t i = 0; i < Top; ++i) VM_Write<uint32_t>(sp + 4 * (Below + i), topWords[i]);
    return sp;
}

template <uint32_t Top>
constexpr VMHandler kSwapRow[4] = {DoDupSwapFixed<Top, 1>, DoDupSwapFixed<Top, 2>, DoDupSwapFixed<Top, 3>,
                                   DoDupSwapFixed<Top, 4>};
constexpr const VMHandler* kSwapFixed[4] = {kSwapRow<1>, kSwapRow<2>, kSwapRow<3>, kSwapRow<4>};

VMHandler SpecializeDup(VMInstruction word, const uint8_t*) {
    const uint32_t type = VMInstruction_FirstType(word);
    const uint32_t immediate = VMInstruction_ImmediateU(word);
    if (immediate & VMI_DUP_SWAP) {
        const uint32_t top = immediate & 0x7FF;
        const uint32_t below = (immediate >> 11) & 0xF;
        if (type == VMT_INT && top >= 1 && top <= 4 && below >= 1 && below <= 4) return kSwapFixed[top - 1][below - 1];
        if (type == VMT_INT && top >= 1 && top <= kMaxFastSwapWords && below >= 1) return DoDupSwapWords;
        return nullptr;
    }
    // Two 4-byte values (an instance kind and an index, duplicated for a read and a store of
    // the same element) are one 8-byte copy, as a double's is.
    if (immediate == 1 && (type == VMT_INT || type == VMT_FLOAT || type == VMT_BOOL)) return DoDupDoubleWord;
    if (immediate != 0) return nullptr;
    if (type == VMT_INT || type == VMT_FLOAT || type == VMT_BOOL) return DoDupWord;
    if (type == VMT_DOUBLE || type == VMT_LONG) return DoDupDoubleWord;
    return nullptr;
}

// ---- popz ----

uint8_t* DoPopNull(VMInstruction word, uint8_t* sp, const uint8_t* operand, VMExec* ctx) {
    if (VMInstruction_Opcode(word) == VMO_BREAK) {
        if (VMHandler breakHandler = VM_GetHandler(VMOP_BREAK); breakHandler != nullptr && breakHandler != DoPopNull)
            return breakHandler(word, sp, operand, ctx);
        ReportFatalVMError(ctx, "Unhandled break instruction %08x", VMInstruction_ImmediateU(word));
        return sp;
    }
    switch (VMInstruction_FirstType(word)) {
    case VMT_DOUBLE:
    case VMT_LONG: return sp + 8;
    case VMT_FLOAT:
    case VMT_INT:
    case VMT_BOOL: return sp + 4;
    case VMT_STRING: RefString_ReleaseIfAny(VM_Read<RefString*>(sp)); return sp + 8;
    case VMT_VARIABLE: {
        RValue v = VM_Read<RValue>(sp);
        // An unset value holds nothing, so raising first leaks nothing.
        if (v.kind == VALUE_UNSET) JS_ThrowReferenceError("DoPopNull : Could not find variable");
        RValue_Free(&v);
        VM_Write(sp, Undefined());
        return sp + 16;
    }
    default: return sp;
    }
}

// Dropping a raw number needs no release: only the stack pointer moves (the loop catches a
// frame that did not hold it).
uint8_t* DoPopWord(VMInstruction, uint8_t* sp, const uint8_t*, VMExec*) { return sp + 4; }
uint8_t* DoPopDoubleWord(VMInstruction, uint8_t* sp, const uint8_t*, VMExec*) { return sp + 8; }

VMHandler SpecializePopNull(VMInstruction word, const uint8_t*) {
    if (VMInstruction_Opcode(word) != VMO_POPZ) return nullptr;
    switch (VMInstruction_FirstType(word)) {
    case VMT_DOUBLE:
    case VMT_LONG: return DoPopDoubleWord;
    case VMT_FLOAT:
    case VMT_INT:
    case VMT_BOOL: return DoPopWord;
    default: return nullptr;
    }
}

// ---- branches ----

inline void CountBranch(VMExec* ctx) {
    if ((++g_VMBranchCount & 0xFFF) == 0) {
        if (void (*pump)() = VM_GetHost().pumpMessages) pump();
        GC_SafePoint(ctx);
    }
}

uint8_t* DoB(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec* ctx) {
    CountBranch(ctx);
    VM_Jump(ctx, ctx->currentPc + VMInstruction_BranchOffset(word));
    return sp;
}

uint8_t* DoBT(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec* ctx) {
    CountBranch(ctx);
    if (VM_Pop<int32_t>(sp) != 0) VM_Jump(ctx, ctx->currentPc + VMInstruction_BranchOffset(word));
    return sp;
}

uint8_t* DoBF(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec* ctx) {
    CountBranch(ctx);
    if (VM_Pop<int32_t>(sp) == 0) VM_Jump(ctx, ctx->currentPc + VMInstruction_BranchOffset(word));
    return sp;
}

// ---- pushenv / popenv ----
//
// An environment frame is a run of 8-byte words on the VM stack, top first:
//   chain: [pending instance] 0, saved other, saved self            (zero to two instances)
//   array: -1, cursor, count n, n elements, saved other, saved self  (three or more)
// The elements of an array frame (null, I1 .. In-1) live in the frame itself rather than in a
// block of their own: a "ret", "exit" or exception that leaves the frame on the stack then
// leaves nothing behind to free, and positions survive growth of the stack block.

constexpr int64_t kArrayFrameMarker = -1;

inline uint64_t PtrWord(const CManagedObject* object) { return reinterpret_cast<uintptr_t>(object); }
inline CManagedObject* WordPtr(uint64_t word) { return reinterpret_cast<CManagedObject*>(static_cast<uintptr_t>(word)); }

uint8_t* PushChain(uint8_t* sp, VMExec* ctx, CManagedObject* pending) {
    sp = VM_Push<uint64_t>(sp, PtrWord(ctx->self));
    sp = VM_Push<uint64_t>(sp, PtrWord(ctx->other));
    sp = VM_Push<uint64_t>(sp, 0);
    if (pending != nullptr) sp = VM_Push<uint64_t>(sp, PtrWord(pending));
    return sp;
}

// Names nothing: an empty frame, and on to the "popenv" that ends it at once.
uint8_t* Skip(VMInstruction word, uint8_t* sp, VMExec* ctx) {
    sp = PushChain(sp, ctx, nullptr);
    VM_Jump(ctx, ctx->currentPc + VMInstruction_BranchOffset(word));
    return sp;
}

uint8_t* EnterOne(uint8_t* sp, VMExec* ctx, CManagedObject* object) {
    sp = PushChain(sp, ctx, nullptr);
    ctx->other = ctx->self;
    ctx->self = object;
    return sp;
}

// Instances gathered by one "pushenv"; kept between calls to save the allocation.
struct Gathered {
    std::vector<CManagedObject*> counted;
    std::vector<WithListNode*> nodes;
};
Gathered& Gather() {
    static Gathered* gathered = new Gathered();
    return *gathered;
}

bool VisitActive(void* user, CManagedObject* instance, bool) {
    static_cast<Gathered*>(user)->counted.push_back(instance);
    return true;
}

bool VisitObject(void* user, CManagedObject* instance, bool fromPending) {
    auto* g = static_cast<Gathered*>(user);
    WithListNode* node = WithList_NodeOf(instance);
    if (!fromPending) {
        WithList_Append(node);
        g->counted.push_back(instance);
    } else if (!WithList_AppendTest(node)) {
        g->counted.push_back(instance);
    }
    return true;
}

uint8_t* EnterMany(VMInstruction word, uint8_t* sp, VMExec* ctx, const std::vector<CManagedObject*>& list) {
    const size_t n = list.size();
    if (n == 0) return Skip(word, sp, ctx);
    if (n <= 2) {
        sp = PushChain(sp, ctx, n == 2 ? list[1] : nullptr);
        ctx->other = ctx->self;
        ctx->self = list[0];
        return sp;
    }
    const size_t bytes = 8 * n + 40;
    sp = VM_EnsureStack(sp, ctx, bytes + 1024);
    if (static_cast<size_t>(sp - ctx->stackBlock) < bytes + 1024) {
        VM_FinishContext(ctx);
        return ctx->frameMarker;
    }
    sp = VM_Push<uint64_t>(sp, PtrWord(ctx->self));
    sp = VM_Push<uint64_t>(sp, PtrWord(ctx->other));
    sp -= 8 * n;
    VM_Write<uint64_t>(sp, 0);
    for (size_t i = 1; i < n; ++i) VM_Write<uint64_t>(sp + 8 * i, PtrWord(list[i - 1]));
    sp = VM_Push<int64_t>(sp, static_cast<int64_t>(n));
    sp = VM_Push<int64_t>(sp, static_cast<int64_t>(n));  // the cursor: just past the last element
    sp = VM_Push<int64_t>(sp, kArrayFrameMarker);
    ctx->other = ctx->self;
    ctx->self = list[n - 1];
    return sp;
}

uint8_t* EnterKind(VMInstruction word, uint8_t* sp, VMExec* ctx, int32_t kind) {
    switch (kind) {
    case VMKIND_SELF:
    case VMKIND_BUILTIN:
        sp = PushChain(sp, ctx, nullptr);
        ctx->other = ctx->self;
        return sp;
    case VMKIND_OTHER: {
        sp = PushChain(sp, ctx, nullptr);
        std::swap(ctx->self, ctx->other);
        return sp;
    }
    case VMKIND_GLOBAL:
        ReportFatalVMError(ctx, "Cannot use global in with statement");
        return sp;
    case VMKIND_LOCAL:
        ReportFatalVMError(ctx, "Cannot use local in with statement");
        return sp;
    case VMKIND_ALL: {
        Gathered& g = Gather();
        g.counted.clear();
        Targets_World().VisitActive(VisitActive, &g);
        WithList_Clear();
        const std::vector<CManagedObject*> list = g.counted;
        g.counted.clear();
        return EnterMany(word, sp, ctx, list);
    }
    default: break;
    }
    if (kind >= 100000) {
        CInstanceBase* instance = Targets_Find(kind);
        return instance != nullptr && instance->IsLive() ? EnterOne(sp, ctx, instance) : Skip(word, sp, ctx);
    }
    if (kind < 0) return Skip(word, sp, ctx);
    Gathered& g = Gather();
    g.counted.clear();
    WithList_Clear();
    if (!Targets_World().VisitObject(kind, OBJECT_WALK_ALL_LIVE, VisitObject, &g)) {
        WithList_Clear();
        return Skip(word, sp, ctx);
    }
    std::vector<CManagedObject*> list;
    if (g.counted.size() <= 2) {
        list = g.counted;
    } else {
        // Three or more run in the list's order, where an instance met again sits at its last place.
        for (WithListNode* node = WithList_First(); node != nullptr; node = WithList_Next(node))
            list.push_back(node->instance);
    }
    WithList_Clear();
    g.counted.clear();
    return EnterMany(word, sp, ctx, list);
}

uint8_t* DoPushEnv(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec* ctx) {
    if (word & 0x00800000u) {
        if (!CanPop(ctx, sp, 16)) return ctx->frameMarker;
        const RValue v = VM_Read<RValue>(sp);
        sp += 16;
        if (v.kind != VALUE_OBJECT) {
            ReportFatalVMError(ctx, "FOo");
            return sp;
        }
        return v.obj != nullptr ? EnterOne(sp, ctx, v.obj) : Skip(word, sp, ctx);
    }
    if (!CanPop(ctx, sp, 4)) return ctx->frameMarker;
    int32_t kind = VM_Pop<int32_t>(sp);
    if (kind == VMKIND_STACK_HOLDER) {
        // A kind worked out at run time brings no holder (verification counted none).
        if (!VM_KindNamesStackValue(ctx, kind, 0)) {
            ReportFatalVMError(ctx, "Instance kind %d at offset %d in %s names no value on the stack", kind,
                               ctx->currentPc, NameOf(ctx));
            return sp;
        }
        if (!CanPop(ctx, sp, 16)) return ctx->frameMarker;
        RValue v = VM_Read<RValue>(sp);
        sp += 16;
        switch (v.kind & RVALUE_KIND_MASK) {
        case VALUE_REAL:
        case VALUE_STRING:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_BOOL:
        case VALUE_REF: {
            // The holder leaves the stack here: what it held is released once it is read.
            struct Release {
                RValue* value;
                ~Release() { RValue_Free(value); }
            } release{&v};
            kind = RValue_ToInt32(&v);
            // A holder naming -9 would name a holder of its own: it names nothing.
            if (kind == VMKIND_STACK_HOLDER) return Skip(word, sp, ctx);
            break;
        }
        case VALUE_UNDEFINED:
            return Skip(word, sp, ctx);
        case VALUE_OBJECT:
            return v.obj != nullptr ? EnterOne(sp, ctx, v.obj) : Skip(word, sp, ctx);
        default:
            RValue_Free(&v);
            ReportRuntimeError("invalid with reference");
            return Skip(word, sp, ctx);
        }
    }
    return EnterKind(word, sp, ctx, kind);
}

// Checks the frame at sp before anything is read from it: bad code gets an error, not a crash.
bool EnvFrameFits(VMExec* ctx, const uint8_t* sp) {
    const ptrdiff_t above = VM_FrameBytesAbove(ctx, sp);
    bool ok = above >= 24;
    if (ok) {
        const int64_t top = VM_Read<int64_t>(sp);
        if (top == kArrayFrameMarker) {
            ok = above >= 40;
            if (ok) {
                const int64_t cursor = VM_Read<int64_t>(sp + 8);
                const int64_t count = VM_Read<int64_t>(sp + 16);
                ok = count >= 1 && count <= (above - 40) / 8 && cursor >= 0 && cursor <= count;
            }
        } else if (top != 0) {
            ok = above >= 32 && VM_Read<int64_t>(sp + 8) == 0;
        }
    }
    if (!ok) {
        ReportFatalVMError(ctx, "Invalid environment frame in %s at offset %d", NameOf(ctx), ctx->currentPc);
        VM_FinishContext(ctx);
    }
    return ok;
}

// Pops the saved other and self of a frame whose rest is gone.
uint8_t* Restore(uint8_t* sp, VMExec* ctx) {
    ctx->other = WordPtr(VM_Pop<uint64_t>(sp));
    ctx->self = WordPtr(VM_Pop<uint64_t>(sp));
    return sp;
}

uint8_t* DoPopEnv(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec* ctx) {
    if (!EnvFrameFits(ctx, sp)) return ctx->frameMarker;
    const bool drop = ((word >> 16) & 0xFF) == 0xF0;
    const int64_t top = VM_Read<int64_t>(sp);
    if (top == kArrayFrameMarker) {
        int64_t cursor = VM_Read<int64_t>(sp + 8);
        const int64_t count = VM_Read<int64_t>(sp + 16);
        uint8_t* elements = sp + 24;
        if (!drop && cursor > 0) {
            --cursor;
            VM_Write<int64_t>(sp + 8, cursor);
            CManagedObject* next = WordPtr(VM_Read<uint64_t>(elements + 8 * cursor));
            if (next != nullptr) {
                ctx->self = next;
                VM_Jump(ctx, ctx->currentPc + VMInstruction_BranchOffset(word));
                return sp;
            }
        }
        return Restore(elements + 8 * count, ctx);
    }
    if (top != 0) {
        sp += 8;
        if (!drop) {
            ctx->self = WordPtr(static_cast<uint64_t>(top));
            VM_Jump(ctx, ctx->currentPc + VMInstruction_BranchOffset(word));
            return sp;
        }
    }
    return Restore(sp + 8, ctx);
}

// ---- ret / exit ----

uint8_t* DoRet(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec* ctx) {
    const uint32_t type = VMInstruction_FirstType(word);
    if (ctx->nestedFrames <= 0) {
        // The result of a run is always a whole value: a raw one is turned into one here.
        const int size = VMType_StackSize(type);
        if (type != VMT_VARIABLE && size > 0 && VM_FrameBytesAbove(ctx, sp) >= size) {
            RValue value;
            VM_RawToValue(type, sp, &value);
            sp = sp + size - 16;
            VM_Write(sp, value);
        }
        VM_EndCode(ctx);
        return sp;
    }
    RValue value;
    if (type == VMT_IMMEDIATE) {
        value = Undefined();
    } else {
        const int size = VMType_StackSize(type);
        if (!CanPop(ctx, sp, static_cast<size_t>(size))) return ctx->frameMarker;
        // Raw returns become whole values so the caller's slot always has a kind.
        if (type == VMT_VARIABLE)
            value = VM_Read<RValue>(sp);
        else
            VM_RawToValue(type, sp, &value);
    }
    // Anything the frame still holds between sp and its marker (a "with" frame, leftovers) goes
    // with the frame, released, and so does the callee's own Locals struct.
    VM_UnwindReleaseFrame(ctx, VM_UnwindCurrentStop(ctx), ctx->frameMarker);
    return VM_ReturnFromFrame(ctx, value);
}

uint8_t* DoExit(VMInstruction, uint8_t* sp, const uint8_t*, VMExec* ctx) {
    if (ctx->nestedFrames <= 0) {
        // The run gives no result: what the frame still holds (a "with" frame, a switch's value)
        // goes, rather than being taken for one.
        VM_UnwindReleaseFrame(ctx, VM_UnwindCurrentStop(ctx), ctx->frameMarker);
        VM_EndCode(ctx);
        return ctx->frameMarker;
    }
    VM_UnwindReleaseFrame(ctx, VM_UnwindCurrentStop(ctx), ctx->frameMarker);
    return VM_ReturnFromFrame(ctx, Undefined());
}

}  // namespace

void VM_RegisterControlHandlers() {
    VM_RegisterHandler(VMOP_DUP, DoDup, nullptr);
    VM_RegisterSpecializer(VMOP_DUP, SpecializeDup);
    VM_RegisterHandler(VMOP_B, DoB, nullptr);
    VM_RegisterHandler(VMOP_BT, DoBT, nullptr);
    VM_RegisterHandler(VMOP_BF, DoBF, nullptr);
    VM_RegisterHandler(VMOP_PUSHENV, DoPushEnv, nullptr);
    VM_RegisterHandler(VMOP_POPENV, DoPopEnv, nullptr);
    VM_RegisterHandler(VMOP_RET, DoRet, nullptr);
    VM_RegisterHandler(VMOP_EXIT, DoExit, nullptr);
    VM_RegisterHandler(VMOP_POPZ, DoPopNull, nullptr);
    VM_RegisterSpecializer(VMOP_POPZ, SpecializePopNull);
    VM_RegisterInline(DoPushEnv, [](VMInstruction word, const uint8_t*) {
        return (word & 0x00800000u) != 0 ? VMIN_PUSHENV_STRUCT : VMIN_NONE;
    });
    VM_RegisterInline(DoPopEnv, [](VMInstruction, const uint8_t*) { return VMIN_POPENV; });
    VM_RegisterInline(DoExit, [](VMInstruction, const uint8_t*) { return VMIN_EXIT; });
    VM_RegisterInline(DoRet, [](VMInstruction word, const uint8_t*) {
        return VMInstruction_FirstType(word) == VMT_VARIABLE ? VMIN_RET_V : VMIN_NONE;
    });
    VM_RegisterInline(DoB, [](VMInstruction, const uint8_t*) { return VMIN_B; });
    VM_RegisterInline(DoBT, [](VMInstruction, const uint8_t*) { return VMIN_BT; });
    VM_RegisterInline(DoBF, [](VMInstruction, const uint8_t*) { return VMIN_BF; });
    VM_RegisterInline(DoDup, [](VMInstruction word, const uint8_t*) {
        return VMInstruction_FirstType(word) == VMT_VARIABLE && VMInstruction_ImmediateU(word) == 0 ? VMIN_DUP_V
                                                                                                   : VMIN_NONE;
    });
    VM_RegisterInline(DoPopNull, [](VMInstruction word, const uint8_t*) {
        return VMInstruction_Opcode(word) == VMO_POPZ && VMInstruction_FirstType(word) == VMT_VARIABLE ? VMIN_POPZ_V
                                                                                                       : VMIN_NONE;
    });
    VM_RegisterInline(DoDupWord, [](VMInstruction, const uint8_t*) { return VMIN_DUP_W4; });
    VM_RegisterInline(DoDupDoubleWord, [](VMInstruction, const uint8_t*) { return VMIN_DUP_W8; });
    VM_RegisterInline(DoPopWord, [](VMInstruction, const uint8_t*) { return VMIN_POPZ_W4; });
    VM_RegisterInline(DoPopDoubleWord, [](VMInstruction, const uint8_t*) { return VMIN_POPZ_W8; });
}
