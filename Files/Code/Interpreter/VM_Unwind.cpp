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

struct FoundSlot {
    uint8_t* at;
    int32_t size;
    char kind;
};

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
    if (stop.atCall) {
        const uint8_t opcode = VMInstruction_Opcode(VMInstruction_Read(buffer->bytecode, stop.pc));
        if (opcode != VMO_CALL && opcode != VMO_CALLV) return;
    }
    VMVerifiedCode* verified = buffer->Verified();
    const int32_t n = buffer->offsets[stop.pc >> 2];
    const int32_t id = verified != nullptr && n >= 0 ? verified->LayoutBefore(n) : VMVerifiedCode::kUnverified;
    if (id < 0) return;
    const VMInstruction word = VMInstruction_Read(buffer->bytecode, stop.pc);
    const int32_t taken =
        verified->Consumed(word, VMInstruction_HasOperand(word) ? buffer->bytecode + stop.pc + 4 : nullptr, id);
    // Nothing but the instruction's own operands (every return's case): nothing to release.
    if (taken < 0 || taken >= verified->Depth(id)) return;
    const std::string layout = verified->Kinds(id);
    const size_t consumed = static_cast<size_t>(taken);

    // Positions, found from the top: the operands that stay their instruction's (or the
    // callee's), then every value down to the marker, where the walk must end exactly.
    uint8_t* at = const_cast<uint8_t*>(stop.top);
    size_t i = layout.size();
    std::vector<FoundSlot> slots;
    slots.reserve(i);
    for (; i > 0; --i) {
        const char kind = layout[i - 1];
        const int32_t size = kind == kWith ? WithFrameSize(at, marker) : VM_KindSize(kind);
        if (size == 0 || size > marker - at) return;
        const bool operand = i > layout.size() - consumed;
        if (operand && stop.atCall) continue;  // the call's operands lie above stop.top already
        if (!operand) slots.push_back(FoundSlot{at, size, kind});
        at += size;
    }
    if (at != marker) return;
    if (keep == nullptr || keep > marker) keep = marker;
    for (const FoundSlot& slot : slots)
        if (slot.at < keep && slot.at + slot.size > keep) return;  // the kept part does not start at a value

    for (const FoundSlot& slot : slots) {
        if (slot.at + slot.size > keep) continue;
        if (slot.kind == kValue) {
            RValue v = VM_Read<RValue>(slot.at);
            const uint32_t kind = v.kind & RVALUE_KIND_MASK;
            if (RValue_IsCounted(kind) || kind == VALUE_PTR) RValue_Free(&v);
            RValue_SetUndefined(&v);
            VM_Write(slot.at, v);
        } else if (slot.kind == kString) {
            RefString_ReleaseIfAny(VM_Read<RefString*>(slot.at));
            VM_Write<RefString*>(slot.at, nullptr);
        }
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
