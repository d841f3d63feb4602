// The instructions every code entry needs to run at all: constant pushes, "dup", "popz", the
// branches, "ret" and "exit", and the typed conversions of raw values into whole values.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"

namespace {

const char* NameOf(const VMExec* ctx) { return ctx->name != nullptr ? ctx->name : "<unknown>"; }

inline RValue Undefined() {
    RValue v;
    RValue_SetUndefined(&v);
    return v;
}

// A handler that pops a variable amount checks it against what its frame holds.
inline bool CanPop(VMExec* ctx, const uint8_t* sp, size_t bytes) {
    // The stack grows downwards, so what the frame holds lies from sp upwards. A failed check
    // reports the underflow and finishes the context before returning false; callers then return
    // ctx->frameMarker in place of the sp they can't trust.
    if (VM_FrameBytesAbove(ctx, sp) >= static_cast<ptrdiff_t>(bytes)) return true;
    ReportFatalVMError(ctx, "VM stack underflow in %s at offset %d", NameOf(ctx), ctx->currentPc);
    VM_FinishContext(ctx);
    return false;
}

// A null text stays a null string reference, which still fills its 8-byte slot.
RefString* CopyString(const char* text) { return text != nullptr ? RefString_Create(text) : nullptr; }

// ---- push ----

uint8_t* DoPush(VMInstruction word, uint8_t* sp, const uint8_t* operand, VMExec* ctx) {
    switch (VMInstruction_FirstType(word)) {
    case VMT_IMMEDIATE: return VM_Push<int32_t>(sp, VMInstruction_Immediate(word));
    // Operands sit at 4-byte word offsets in the bytecode, so an 8-byte one may be misaligned;
    // memcpy reads it correctly either way.
    case VMT_DOUBLE:
    case VMT_LONG: sp -= 8; std::memcpy(sp, operand, 8); return sp;
    case VMT_FLOAT:
    case VMT_INT:
    case VMT_BOOL: sp -= 4; std::memcpy(sp, operand, 4); return sp;
    // Each push makes its own string record, which the stack slot then owns and popz gives back.
    case VMT_STRING: return VM_Push<RefString*>(sp, CopyString(Code_GetString(VM_Read<int32_t>(operand))));
    case VMT_DEBUGSTRING: {
        const int32_t index = VM_Read<int32_t>(operand);
        const VMBuffer* buffer = ctx->buffer;
        // Without a string table, or with an index outside it, a null string is pushed: the slot
        // is still filled and the stack depth stays as the following instructions expect.
        const char* text = (buffer != nullptr && buffer->debugStrings != nullptr && index >= 0 &&
                            index < buffer->debugStringCount)
                               ? buffer->debugStrings[index]
                               : nullptr;
        return VM_Push<RefString*>(sp, CopyString(text));
    }
    default: return sp;
    }
}

// Refusing a word here makes the whole buffer fail preparation, so DoPush never has to report an
// unsupported form while running.
bool ValidatePush(const VMValidation&, VMInstruction word, int32_t offset, char* error, size_t size) {
    // Variable pushes belong to the variable-access instructions.
    if (VMInstruction_Opcode(word) != VMO_PUSH || VMInstruction_FirstType(word) == VMT_VARIABLE) {
        std::snprintf(error, size, "instruction \"%s\" (%08x) at offset %d is not supported",
                      VMOpcode_Name(VMInstruction_Opcode(word), word), word, offset);
        return false;
    }
    return true;
}

uint8_t* DoPushI(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec*) {
    return VM_Push<int32_t>(sp, VMInstruction_Immediate(word));
}

// ---- dup ----

uint8_t* DoDup(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec* ctx) {
    const uint32_t type = VMInstruction_FirstType(word);
    const uint32_t immediate = VMInstruction_ImmediateU(word);
    // Size of one stack element in bytes. Variables are whole 16-byte values, strings an 8-byte
    // pointer.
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
    // In swap mode the immediate holds two group sizes: the low 11 bits count the elements on top,
    // the next 4 bits those under them. With variables and the low 15 bits 0x801, each group is
    // one value, so 16 + 16 bytes are rotated and the top two values change places. Values only
    // move, so no reference is taken or released.
    if (immediate & VMI_DUP_SWAP) {
        if (type != VMT_INT && type != VMT_VARIABLE) {
            ReportRuntimeError("Argument type %d currently unhandled by DoDup swap mode", static_cast<int>(type));
            return sp;
        }
        const size_t top = (immediate & 0x7FF) * element;
        const size_t below = ((immediate >> 11) & 0xF) * element;
        // An empty group leaves nothing to exchange.
        if (top == 0 || below == 0) return sp;
        if (!CanPop(ctx, sp, top + below)) return ctx->frameMarker;
        // The top group goes below the other, each keeping its order: a rotation of the bytes.
        std::rotate(sp, sp + top, sp + top + below);
        return sp;
    }
    // The immediate stores the count less one: 0 duplicates a single element, and 1 with variables
    // duplicates two, 32 bytes.
    const size_t count = (immediate & 0x7FFF) + 1;
    const size_t bytes = count * element;
    if (!CanPop(ctx, sp, bytes)) return ctx->frameMarker;
    // Continue with the sp that comes back, and derive the destination only after this call:
    // growing the stack may hand back a different position.
    sp = VM_EnsureStack(sp, ctx, bytes + 1024);
    // Confirms that the room is really there before writing, as growth can fail. Two variables
    // need 32 + 1024 = 1056 free bytes below sp; with less, the context ends.
    if (static_cast<size_t>(sp - ctx->stackBlock) < bytes + 1024) {
        VM_FinishContext(ctx);
        return ctx->frameMarker;
    }
    // The copy lies directly below the source and ends where it begins, so the two never overlap
    // and the group keeps its order.
    uint8_t* to = sp - bytes;
    std::memcpy(to, sp, bytes);
    // Raw numbers are complete after the memcpy. Variables and strings may own data, so their
    // duplicated bits are overwritten with proper copies; the old bits must not be freed, since
    // they still belong to the source.
    if (type == VMT_VARIABLE) {
        for (size_t i = 0; i < count; ++i) {
            RValue source = VM_Read<RValue>(sp + 16 * i);
            RValue copy;
            RValue_Copy(&copy, &source);
            VM_Write(to + 16 * i, copy);
        }
    } else if (type == VMT_STRING) {
        for (size_t i = 0; i < count; ++i) {
            // A duplicated string gets a record of its own, made from the source's text, instead
            // of a second reference to the same record.
            RefString* source = VM_Read<RefString*>(sp + 8 * i);
            VM_Write<RefString*>(to + 8 * i, RefString_Create(source != nullptr ? source->text : nullptr));
        }
    }
    return to;
}

// ---- popz ----

uint8_t* DoPopNull(VMInstruction word, uint8_t* sp, const uint8_t* operand, VMExec* ctx) {
    // Break words can also arrive here and are passed to the break operation's handler. The
    // comparison with DoPopNull stops endless recursion when that operation is registered to this
    // same function.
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
        // The slot is released before anything can raise, so an error leaves nothing to leak.
        RValue_Free(&v);
        // Overwrites the stale bits, so the slot no longer names data that was just released.
        VM_Write(sp, Undefined());
        return sp + 16;
    }
    default: return sp;
    }
}

// ---- branches ----

inline void CountBranch() {
    // Runs the message pump, if one is set, once every 4096 branches, so a long loop can't keep
    // messages waiting until it ends.
    if ((++g_VMBranchCount & 0xFFF) == 0 && g_VMPumpMessages != nullptr) g_VMPumpMessages();
}

uint8_t* DoB(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec* ctx) {
    CountBranch();
    // The offset counts from the branch instruction itself: -12 at offset 40 continues at 28.
    VM_Jump(ctx, ctx->currentPc + VMInstruction_BranchOffset(word));
    return sp;
}

uint8_t* DoBT(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec* ctx) {
    CountBranch();
    // The condition is popped whether or not the jump is taken, so both paths go on with the same
    // stack depth.
    if (VM_Pop<int32_t>(sp) != 0) VM_Jump(ctx, ctx->currentPc + VMInstruction_BranchOffset(word));
    return sp;
}

uint8_t* DoBF(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec* ctx) {
    CountBranch();
    if (VM_Pop<int32_t>(sp) == 0) VM_Jump(ctx, ctx->currentPc + VMInstruction_BranchOffset(word));
    return sp;
}

// ---- ret / exit ----

uint8_t* DoRet(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec* ctx) {
    const uint32_t type = VMInstruction_FirstType(word);
    // No nested frame is left, so this return ends the whole run instead of resuming a caller.
    if (ctx->nestedFrames <= 0) {
        // The result of a run is always a whole value: a raw one is turned into one here.
        const int size = VMType_StackSize(type);
        // A raw int takes 4 bytes and a value 16, so sp moves down by 12. The value is built aside
        // first because its slot overlaps the raw bytes. If the frame holds too little, nothing is
        // converted and the run just ends.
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
    // An immediate type carries no operand on the stack; the caller receives undefined.
    if (type == VMT_IMMEDIATE) {
        value = Undefined();
    } else {
        const int size = VMType_StackSize(type);
        if (!CanPop(ctx, sp, static_cast<size_t>(size))) return ctx->frameMarker;
        // The result must be taken before VM_PopFrame drops the frame it lies in.
        VM_RawToValue(type, sp, &value);
    }
    // The result goes into the 16 bytes just below the position that popping the frame returns, so
    // the caller finds exactly one whole value there.
    uint8_t* slot = VM_PopFrame(ctx, false) - 16;
    VM_Write(slot, value);
    return slot;
}

uint8_t* DoExit(VMInstruction, uint8_t* sp, const uint8_t*, VMExec* ctx) {
    if (ctx->nestedFrames <= 0) {
        VM_EndCode(ctx);
        return sp;
    }
    // A nested exit still leaves one value, undefined, because the calling code expects a result
    // as it does after ret. The outermost exit above pushes nothing.
    uint8_t* slot = VM_PopFrame(ctx, true) - 16;
    VM_Write(slot, Undefined());
    return slot;
}

// ---- conv: raw values into whole values ----

uint8_t* DoConvToVariable(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec*) {
    const uint32_t from = VMInstruction_FirstType(word);
    const int size = VMType_StackSize(from);
    RValue value;
    VM_RawToValue(from, sp, &value);
    // The raw bytes are replaced by a 16-byte value ending at the same address: sp drops by 12 for
    // a 4-byte source and by 8 for an 8-byte one.
    sp = sp + size - 16;
    VM_Write(sp, value);
    return sp;
}

uint8_t* DoConvIntToVariable(VMInstruction, uint8_t* sp, const uint8_t*, VMExec*) {
    RValue value;
    // Clears all 8 bytes first, since writing v32 sets only half of them and the rest would be
    // garbage.
    value.v64 = 0;
    value.v32 = VM_Read<int32_t>(sp);
    value.flags = 0;
    value.kind = VALUE_INT32;
    // 16 bytes replace 4, the same stack effect as the general conversion, so either handler can
    // serve the instruction.
    sp -= 12;
    VM_Write(sp, value);
    return sp;
}

// DoConvToVariable looks at neither the mode nor the target type, so both are settled here: mode
// 0, a variable as target, and a raw source whose stack size is known.
bool ValidateConv(const VMValidation&, VMInstruction word, int32_t offset, char* error, size_t size) {
    const uint32_t from = VMInstruction_FirstType(word);
    const bool rawSource = from == VMT_DOUBLE || from == VMT_FLOAT || from == VMT_INT || from == VMT_LONG ||
                           from == VMT_BOOL || from == VMT_STRING;
    if (VMInstruction_Mode(word) != 0 || VMInstruction_SecondType(word) != VMT_VARIABLE || !rawSource) {
        std::snprintf(error, size, "conversion %s%s at offset %d (%08x) is not supported", VMType_Suffix(from),
                      VMType_Suffix(VMInstruction_SecondType(word)), offset, word);
        return false;
    }
    return true;
}

}  // namespace

// A null validator leaves an instruction with only the generic checks of preparation; push and
// conv add their own because their handlers cover just some of the encodable forms.
void VM_RegisterCoreHandlers() {
    VM_RegisterHandler(VMOP_PUSH, DoPush, ValidatePush);
    VM_RegisterHandler(VMOP_PUSHI, DoPushI, nullptr);
    VM_RegisterHandler(VMOP_DUP, DoDup, nullptr);
    VM_RegisterHandler(VMOP_CONV, DoConvToVariable, ValidateConv);
    VM_RegisterHandler(VMOP_B, DoB, nullptr);
    VM_RegisterHandler(VMOP_BT, DoBT, nullptr);
    VM_RegisterHandler(VMOP_BF, DoBF, nullptr);
    VM_RegisterHandler(VMOP_RET, DoRet, nullptr);
    VM_RegisterHandler(VMOP_EXIT, DoExit, nullptr);
    VM_RegisterHandler(VMOP_POPZ, DoPopNull, nullptr);
    VM_RegisterPredecoded(VMPRE_INT_TO_VAR, DoConvIntToVariable);
}
