#include "Files/Code/Interpreter/VM_Unwind.h"

#include <cstdint>
#include <cstring>

#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Code/Interpreter/VM_Instruction.h"
#include "Files/Code/Interpreter/VM_Verify.h"

namespace {

constexpr char kWith = vmkind::kWith;
constexpr char kString = vmkind::kString;
constexpr char kValue = vmkind::kValue;

// Size of the environment frame whose first word is at `at`, as its popenv would read it; 0 when
// the words there are not one.
int32_t WithFrameSize(const uint8_t* at, const uint8_t* limit) {
    const ptrdiff_t room = limit - at;
    if (room < 24) return 0;
    const int64_t top = VM_Read<int64_t>(at);
    if (top == -1) {
        if (room < 40) return 0;
        const int64_t cursor = VM_Read<int64_t>(at + 8);
        const int64_t count = VM_Read<int64_t>(at + 16);
        if (count < 1 || count > (room - 40) / 8 || cursor < 0 || cursor > count) return 0;
        return static_cast<int32_t>(40 + 8 * count);
    }
    if (top != 0) return room >= 32 && VM_Read<int64_t>(at + 8) == 0 ? 32 : 0;
    return 24;
}

// Releases what one slot of the frame holds and leaves it holding nothing.
void ReleaseSlot(uint8_t* at, char kind) {
    if (kind == kValue) {
        RValue v = VM_Read<RValue>(at);
        const uint32_t valueKind = v.kind & RVALUE_KIND_MASK;
        if (RValue_IsCounted(valueKind) || valueKind == VALUE_PTR) RValue_Free(&v);
        RValue_SetUndefined(&v);
        VM_Write(at, v);
    } else if (kind == kString) {
        RefString_ReleaseIfAny(VM_Read<RefString*>(at));
        VM_Write<RefString*>(at, nullptr);
    }
}

}  // namespace

VMUnwindStop VM_UnwindCurrentStop(const VMExec* ctx) {
    VMUnwindStop stop;
    if (ctx->currentSp != nullptr) {
        stop.pc = ctx->currentPc;
        stop.top = ctx->currentSp;
    }
    return stop;
}

void VM_UnwindReleaseFrame(VMExec* ctx, const VMUnwindStop& stop, const uint8_t* keep) {
    VMBuffer* buffer = ctx->buffer;
    const CCode* code = ctx->code;
    uint8_t* const marker = ctx->frameMarker;
    if (stop.pc < 0 || stop.top == nullptr || buffer == nullptr || code == nullptr || marker == nullptr ||
        !buffer->IsPrepared() || stop.pc >= buffer->length || !buffer->IsInstructionBoundary(stop.pc))
        return;
    if (stop.top < ctx->stackBlock || stop.top > marker) return;
    if (keep == nullptr || keep > marker) keep = marker;
    // Nothing lies between the stop and the marker, or nothing of it is to go: the common case of
    // the frames a throw passes through on its way out, found without reading the layout.
    if (keep <= stop.top) return;
    if (stop.atCall) {
        const uint8_t opcode = VMInstruction_Opcode(VMInstruction_Read(buffer->bytecode, stop.pc));
        if (opcode != VMO_CALL && opcode != VMO_CALLV) return;
    } else if (const VMInstruction word = VMInstruction_Read(buffer->bytecode, stop.pc);
               VMInstruction_Opcode(word) == VMO_CALL &&
               keep <= stop.top + 16 * static_cast<size_t>(VMInstruction_ImmediateU(word))) {
        // A call's arguments, which stay its own, reach what is kept: nothing below them is to
        // go. (The frame a throw starts from holds nothing but the throw's own argument.)
        return;
    }
    VMVerifiedCode* verified = buffer->Verified();
    const int32_t n = buffer->offsets[stop.pc >> 2];
    const int32_t id = verified != nullptr && n >= 0 ? verified->LayoutBefore(n) : VMVerifiedCode::kUnverified;
    if (id < 0) return;
    if (id == VMVerifiedCode::kEmpty) return;
    const VMInstruction word = VMInstruction_Read(buffer->bytecode, stop.pc);
    const int32_t taken =
        verified->Consumed(word, VMInstruction_HasOperand(word) ? buffer->bytecode + stop.pc + 4 : nullptr, id);
    // Nothing but the instruction's own operands (every return's case): nothing to release.
    if (taken < 0 || taken >= verified->Depth(id)) return;

    // The values below the operands, found from the top by the layout's parents; the operands
    // stay their instruction's (or the callee's: above stop.top already). The walk must end at
    // the marker exactly and the kept part must start at a value, or nothing is released. The
    // first walk checks, the second releases.
    int32_t below = id;
    uint8_t* at = const_cast<uint8_t*>(stop.top);
    for (int32_t i = 0; i < taken; ++i) {
        if (!stop.atCall) {
            const char kind = verified->Top(below);
            const int32_t size = kind == kWith ? WithFrameSize(at, marker) : VM_KindSize(kind);
            if (size == 0 || size > marker - at) return;
            at += size;
        }
        below = verified->Parent(below);
    }
    uint8_t* const first = at;
    for (int32_t node = below; node > 0; node = verified->Parent(node)) {
        const char kind = verified->Top(node);
        const int32_t size = kind == kWith ? WithFrameSize(at, marker) : VM_KindSize(kind);
        if (size == 0 || size > marker - at) return;
        if (at < keep && at + size > keep) return;  // the kept part does not start at a value
        at += size;
    }
    if (at != marker) return;
    at = first;
    for (int32_t node = below; node > 0 && at < keep; node = verified->Parent(node)) {
        const char kind = verified->Top(node);
        const int32_t size = kind == kWith ? WithFrameSize(at, marker) : VM_KindSize(kind);
        ReleaseSlot(at, kind);
        at += size;
    }
}

VMUnwindStop VM_UnwindPopFrame(VMExec* ctx, bool releaseLocals) {
    const uint8_t* marker = ctx->frameMarker;
    const bool sound = marker != nullptr && marker >= ctx->stackBlock &&
                       marker + VM_FRAME_MARKER_SIZE <= ctx->stackEnd && VM_GetMarkerMagic(marker) == VM_FRAME_MAGIC;
    // Where the caller's stack stood with the call's operands taken: the frame's exit knows
    // (the entry may have moved the arguments to align them).
    const uint8_t* argsEnd = VM_PopFrame(ctx, releaseLocals);
    VMUnwindStop stop;
    // A marker that was no marker ended the run: nothing of the caller's can be found.
    if (!sound) return stop;
    // The caller stopped at the call just before its return position: 4 bytes for call.v, 8 for call.i.
    const VMBuffer* buffer = ctx->buffer;
    const int32_t back = ctx->pc;
    if (buffer == nullptr || buffer->offsets == nullptr || back < 4 || back > buffer->length) return stop;
    for (int32_t length = 4; length <= 8; length += 4) {
        const int32_t call = back - length;
        if (call >= 0 && buffer->IsInstructionBoundary(call) &&
            VMInstruction_Length(buffer->bytecode, call) == length) {
            stop.pc = call;
            stop.top = argsEnd;
            stop.atCall = true;
            break;
        }
    }
    return stop;
}

void VM_UnwindAbandonContext(VMExec* ctx) noexcept {
    auto soundMarker = [ctx]() {
        const uint8_t* m = ctx->frameMarker;
        return m != nullptr && m >= ctx->stackBlock && m + VM_FRAME_MARKER_SIZE <= ctx->stackEnd &&
               VM_GetMarkerMagic(m) == VM_FRAME_MAGIC;
    };
    try {
        VMUnwindStop stop = VM_UnwindCurrentStop(ctx);
        while (ctx->nestedFrames > 0 && soundMarker()) {
            VM_UnwindReleaseFrame(ctx, stop, ctx->frameMarker);
            // The Locals structs of abandoned frames are left to the collector.
            stop = VM_UnwindPopFrame(ctx, false);
        }
        if (ctx->nestedFrames == 0 && soundMarker()) VM_UnwindReleaseFrame(ctx, stop, ctx->frameMarker);
    } catch (...) {
        // What could not be released stays with the abandoned block.
    }
}
