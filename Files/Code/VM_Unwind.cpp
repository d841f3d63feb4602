#include "Files/Code/VM_Unwind.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "Files/Code/Code_Main.h"
#include "Files/Code/RValue.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Instruction.h"

namespace {

// Value kinds of a layout (see VMStackLayouts).
constexpr char kWord = 'i';
constexpr char kHolderKind = 'k';
constexpr char kContainerKind = 'K';
constexpr char kWide = 'd';
constexpr char kString = 's';
constexpr char kValue = 'v';
constexpr char kWith = 'w';

// Compiled code keeps a handful of values on the stack; a layout deeper than this is not followed.
constexpr size_t kMaxDepth = 4096;

constexpr int32_t kUnreached = -1;
constexpr int32_t kUnknown = -2;

bool IsWordKind(char c) { return c == kWord || c == kHolderKind || c == kContainerKind; }
bool IsNumberKind(char c) { return IsWordKind(c) || c == kWide; }

// The kind a value of the data type has on the stack; 0 for the types without stack data.
char KindOfType(uint32_t type) {
    switch (type) {
    case VMT_DOUBLE:
    case VMT_LONG: return kWide;
    case VMT_FLOAT:
    case VMT_INT:
    case VMT_BOOL: return kWord;
    case VMT_STRING:
    case VMT_DEBUGSTRING: return kString;
    case VMT_VARIABLE: return kValue;
    default: return 0;
    }
}

// Bytes of a kind; an environment frame's size is read from the stack.
int32_t SizeOfKind(char c) {
    switch (c) {
    case kWord:
    case kHolderKind:
    case kContainerKind: return 4;
    case kWide:
    case kString: return 8;
    case kValue: return 16;
    default: return 0;
    }
}

// A pushed int32 constant: the two holder kinds decide what a later variable access pops.
char IntConstant(int32_t value) {
    return value == VMKIND_STACK_HOLDER ? kHolderKind : value == VMKIND_STACK_CONTAINER ? kContainerKind : kWord;
}

// One instruction's effect on a layout, popping and pushing kinds; any mismatch makes it unknown.
class Effect {
public:
    explicit Effect(std::string& stack) : m_s(stack), m_low(stack.size()) {}
    bool Ok() const { return m_ok; }
    size_t Low() const { return m_low; }
    void Fail() { m_ok = false; }

    char Pop() {
        if (!m_ok || m_s.empty()) {
            m_ok = false;
            return 0;
        }
        const char c = m_s.back();
        m_s.pop_back();
        m_low = std::min(m_low, m_s.size());
        return c;
    }
    void PopKind(char want) {
        if (want == 0) return;
        const char c = Pop();
        if (m_ok && (want == kWord ? !IsWordKind(c) : c != want)) m_ok = false;
    }
    void PopType(uint32_t type) { PopKind(KindOfType(type)); }
    void Push(char c) {
        if (c == 0) m_ok = false;
        if (m_ok) m_s.push_back(c);
    }
    void PushAll(const std::string& kinds) {
        if (m_ok) m_s += kinds;
    }
    // Takes the top values that fill exactly `bytes`, first value first; environment frames never.
    void TakeBytes(int64_t bytes, std::string* out) {
        out->clear();
        while (m_ok && bytes > 0) {
            const char c = Pop();
            if (!m_ok || c == kWith) {
                m_ok = false;
                break;
            }
            bytes -= SizeOfKind(c);
            out->insert(out->begin(), c);
        }
        if (bytes != 0) m_ok = false;
    }

private:
    std::string& m_s;
    size_t m_low;
    bool m_ok = true;
};

// The values a variable reference pops: the index and the instance kind when the word says so,
// then the holder (and key) that the kind names.
void VariableRef(Effect& e, VMInstruction w, const uint8_t* operand, bool push, bool localStore) {
    int32_t kind = VMInstruction_Immediate(w);
    if (operand != nullptr) {
        const uint32_t ref = VM_Read<uint32_t>(operand);
        const bool write = (ref & VMVAR_WRITE) != 0;
        if (!(ref & VMVAR_NO_INDEX) || (push && write)) e.PopKind(kWord);
        if (!(ref & VMVAR_KIND_IN_WORD)) {
            const char c = e.Pop();
            if (!IsWordKind(c)) {
                e.Fail();
                return;
            }
            // The local store's prepared form never looks at the kind it skips.
            kind = localStore ? VMKIND_LOCAL
                   : c == kHolderKind ? VMKIND_STACK_HOLDER
                   : c == kContainerKind ? VMKIND_STACK_CONTAINER
                                         : 0;
        }
        if (ref & VMVAR_KIND_IS_ID) kind += 100000;
    }
    if (kind == VMKIND_STACK_HOLDER) {
        e.PopKind(kValue);
    } else if (kind == VMKIND_STACK_CONTAINER) {
        e.PopKind(kValue);
        e.PopKind(kValue);
    }
}

void Store(Effect& e, VMInstruction w, const uint8_t* operand) {
    const uint32_t first = VMInstruction_FirstType(w);
    const uint32_t second = VMInstruction_SecondType(w);
    if (first == VMT_IMMEDIATE) {
        // The shuffle: the top element goes below the o bytes above it, then a bytes leave.
        const int32_t o = 4 * static_cast<int8_t>(w & 0xFF);
        const int32_t a = 4 * static_cast<int8_t>((w >> 8) & 0xFF);
        std::string top, middle, dropped;
        e.TakeBytes(VMType_StackSize(second), &top);
        if (top.size() != 1) e.Fail();
        e.TakeBytes(o, &middle);
        e.PushAll(top);
        e.PushAll(middle);
        e.TakeBytes(a, &dropped);
        return;
    }
    if (first != VMT_VARIABLE && first != VMT_INT) return e.Fail();
    const bool valueFirst = first == VMT_INT;
    // A delete may push its result or not, as the run decides.
    if (second == VMT_DELETE || (valueFirst && second == VMT_UNDEFINED)) return e.Fail();
    const char value = second == VMT_UNDEFINED ? 0 : KindOfType(second);
    if (second != VMT_UNDEFINED && (value == 0 || second == VMT_FLOAT || second == VMT_DEBUGSTRING)) return e.Fail();
    if (valueFirst) e.PopKind(value);
    const bool localStore = operand != nullptr && first == VMT_VARIABLE && second == VMT_VARIABLE &&
                            VMInstruction_Immediate(w) == VMKIND_LOCAL;
    VariableRef(e, w, operand, false, localStore);
    if (!valueFirst) e.PopKind(value);
}

void Dup(Effect& e, VMInstruction w) {
    const uint32_t type = VMInstruction_FirstType(w);
    const uint32_t immediate = VMInstruction_ImmediateU(w);
    int64_t element;
    switch (type) {
    case VMT_DOUBLE:
    case VMT_LONG:
    case VMT_STRING: element = 8; break;
    case VMT_FLOAT:
    case VMT_INT:
    case VMT_BOOL: element = 4; break;
    case VMT_VARIABLE: element = 16; break;
    default: return;
    }
    if (immediate & VMI_DUP_SWAP) {
        if (type != VMT_INT && type != VMT_VARIABLE) return e.Fail();
        const int64_t top = (immediate & 0x7FF) * element;
        const int64_t below = ((immediate >> 11) & 0xF) * element;
        if (top == 0 || below == 0) return;
        std::string upper, lower;
        e.TakeBytes(top, &upper);
        e.TakeBytes(below, &lower);
        e.PushAll(upper);
        e.PushAll(lower);
        return;
    }
    std::string copied;
    e.TakeBytes(static_cast<int64_t>((immediate & 0x7FFF) + 1) * element, &copied);
    for (char c : copied) {
        const bool fits = type == VMT_VARIABLE ? c == kValue : type == VMT_STRING ? c == kString : IsNumberKind(c);
        if (!fits) return e.Fail();
    }
    e.PushAll(copied);
    e.PushAll(copied);
}

void Binary(Effect& e, VMInstruction w) {
    const uint32_t right = VMInstruction_FirstType(w);
    const uint32_t left = VMInstruction_SecondType(w);
    e.PopType(right);
    e.PopType(left);
    if (VMInstruction_Mode(w) != VMMODE_TYPED || right == VMT_VARIABLE || left == VMT_VARIABLE) return e.Push(kValue);
    // Raw operands give a raw result whose width follows the promotion; only the plain
    // arithmetic of numbers is followed.
    const uint32_t op = VMInstruction_Operation(w);
    if (op != VMOP_ADD && op != VMOP_SUB && op != VMOP_MUL) return e.Fail();
    auto numeric = [](uint32_t t) {
        return t == VMT_DOUBLE || t == VMT_FLOAT || t == VMT_INT || t == VMT_LONG || t == VMT_BOOL;
    };
    auto wide = [](uint32_t t) { return t == VMT_DOUBLE || t == VMT_FLOAT || t == VMT_LONG; };
    if (!numeric(right) || !numeric(left)) return e.Fail();
    e.Push(wide(right) || wide(left) ? kWide : kWord);
}

void Unary(Effect& e, VMInstruction w) {
    const uint32_t type = VMInstruction_FirstType(w);
    const char kind = KindOfType(type);
    if (kind == 0) return;
    e.PopKind(kind);
    const uint32_t mode = VMInstruction_Mode(w);
    const bool neg = VMInstruction_Operation(w) == VMOP_NEG;
    if (mode == VMMODE_DYNAMIC || mode == VMMODE_NUMERIC) {
        if (neg) return e.Push(kValue);
        if (mode == VMMODE_DYNAMIC) return e.Push(kWord);
        return e.Fail();
    }
    e.Push(kind == kString ? kValue : kind);
}

void Break(Effect& e, VMInstruction w) {
    switch (VMInstruction_Immediate(w)) {
    case VMBRK_CHKINDEX:
    case VMBRK_SETSTATIC:
    case VMBRK_SAVEAREF:
    case VMBRK_RESTOREAREF: return;
    case VMBRK_PUSHAF:
    case VMBRK_PUSHAC:
        e.PopKind(kWord);
        e.PopKind(kValue);
        e.Push(kValue);
        return;
    case VMBRK_POPAF:
        e.PopKind(kWord);
        e.PopKind(kValue);
        e.PopKind(kValue);
        return;
    case VMBRK_SETOWNER: e.PopKind(kWord); return;
    case VMBRK_ISSTATICOK: e.Push(kWord); return;
    case VMBRK_ISNULLISH:
        e.PopKind(kValue);
        e.Push(kValue);
        e.Push(kWord);
        return;
    case VMBRK_PUSHREF: e.Push(kValue); return;
    default: e.Fail(); return;  // a breakpoint runs what the debugger decides
    }
}

// Applies one instruction to the layout. False when its effect is not known statically; `low`
// gets the depth its operands went down to.
bool Step(VMInstruction w, const uint8_t* operand, std::string& stack, size_t* low) {
    Effect e(stack);
    const uint32_t first = VMInstruction_FirstType(w);
    switch (VMInstruction_Operation(w)) {
    case VMOP_PUSH:
        if (first == VMT_VARIABLE) {
            VariableRef(e, w, operand, true, false);
            e.Push(kValue);
        } else if (first == VMT_IMMEDIATE) {
            e.Push(IntConstant(VMInstruction_Immediate(w)));
        } else if (first == VMT_UNDEFINED) {
            // Pushes nothing.
        } else if (operand == nullptr) {
            e.Fail();
        } else if (first == VMT_INT) {
            e.Push(IntConstant(VM_Read<int32_t>(operand)));
        } else {
            e.Push(KindOfType(first));
        }
        break;
    case VMOP_PUSHLOC:
    case VMOP_PUSHGLB:
    case VMOP_PUSHBLTN: e.Push(kValue); break;
    case VMOP_PUSHI: e.Push(IntConstant(VMInstruction_Immediate(w))); break;
    case VMOP_POP: Store(e, w, operand); break;
    case VMOP_DUP: Dup(e, w); break;
    case VMOP_CONV: {
        const uint32_t mode = VMInstruction_Mode(w);
        if (KindOfType(first) == 0) {
            e.Fail();
        } else if (mode == 0) {
            e.PopType(first);
            e.Push(KindOfType(VMInstruction_SecondType(w)));
        } else if (mode & VMCONV_TRUTH) {
            e.PopType(first);
            e.Push(kWord);
        } else {
            e.Fail();
        }
        break;
    }
    case VMOP_MUL:
    case VMOP_DIV:
    case VMOP_REM:
    case VMOP_MOD:
    case VMOP_ADD:
    case VMOP_SUB:
    case VMOP_AND:
    case VMOP_OR:
    case VMOP_XOR:
    case VMOP_SHL:
    case VMOP_SHR: Binary(e, w); break;
    case VMOP_NEG:
    case VMOP_NOT: Unary(e, w); break;
    case VMOP_SET:
        e.PopType(first);
        e.PopType(VMInstruction_SecondType(w));
        e.Push(kWord);
        break;
    case VMOP_B: break;
    case VMOP_BT:
    case VMOP_BF: e.PopKind(kWord); break;
    case VMOP_CALL: {
        const uint32_t n = VMInstruction_ImmediateU(w);
        uint32_t values;
        if (operand != nullptr && first == VMT_INT) values = n;
        else if (operand == nullptr && first == VMT_VARIABLE) values = n + 2;  // the callee and "this" too
        else return false;
        for (uint32_t i = 0; i < values && e.Ok(); ++i) e.PopKind(kValue);
        e.Push(kValue);
        break;
    }
    case VMOP_PUSHENV:
        if (w & 0x00800000u) {
            e.PopKind(kValue);
        } else {
            const char kind = e.Pop();
            if (!IsWordKind(kind)) e.Fail();
            if (kind == kHolderKind) e.PopKind(kValue);
        }
        e.Push(kWith);
        break;
    case VMOP_POPENV: e.PopKind(kWith); break;
    case VMOP_RET: e.PopType(first); break;
    case VMOP_EXIT: break;
    case VMOP_POPZ: e.PopType(first); break;
    case VMOP_BREAK: Break(e, w); break;
    default: e.Fail(); break;
    }
    *low = e.Low();
    return e.Ok();
}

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

VMStackLayouts* VMStackLayouts_Build(const uint8_t* bytecode, int32_t length, const int32_t* offsets,
                                     int32_t instructionCount, int32_t start) {
    if (bytecode == nullptr || offsets == nullptr || start < 0 || start >= length || (start & 3) != 0 ||
        offsets[start >> 2] < 0)
        return nullptr;
    auto* out = new VMStackLayouts();
    out->start = start;
    const size_t count = static_cast<size_t>(instructionCount);
    out->before.assign(count, kUnreached);
    out->consumed.assign(count, 0);
    std::vector<int32_t> startOf(count, 0);
    for (int32_t at = 0; at < length; at += VMInstruction_Length(bytecode, at)) startOf[offsets[at >> 2]] = at;

    std::unordered_map<std::string, int32_t> ids;
    auto intern = [&](const std::string& layout) {
        auto [it, added] = ids.try_emplace(layout, static_cast<int32_t>(out->layouts.size()));
        if (added) out->layouts.push_back(layout);
        return it->second;
    };
    // Each instruction's state only goes from unreached to a layout to unknown, so the walk ends.
    std::vector<int32_t>& state = out->before;
    std::vector<int32_t> work;
    auto reach = [&](int64_t target, int32_t id) {
        if (target < 0 || target >= length) return;  // the end of the code
        const int32_t n = offsets[target >> 2];
        if (n < 0 || state[n] == id || state[n] == kUnknown) return;
        state[n] = state[n] == kUnreached ? id : kUnknown;
        work.push_back(n);
    };
    reach(start, intern(std::string()));
    std::string stack;
    while (!work.empty()) {
        const int32_t n = work.back();
        work.pop_back();
        const int32_t at = startOf[n];
        const VMInstruction w = VMInstruction_Read(bytecode, at);
        const uint8_t* operand = VMInstruction_HasOperand(w) ? bytecode + at + 4 : nullptr;
        const int32_t id = state[n];
        int32_t after = kUnknown;
        // An instruction whose effect is not known may hold any value of the frame: stopped
        // there, the frame releases nothing.
        out->consumed[n] = UINT32_MAX;
        if (id >= 0) {
            stack = out->layouts[id];
            size_t low = stack.size();
            if (Step(w, operand, stack, &low) && stack.size() <= kMaxDepth) {
                out->consumed[n] = static_cast<uint32_t>(out->layouts[id].size() - low);
                after = intern(stack);
            }
        }
        const int64_t next = static_cast<int64_t>(at) + VMInstruction_LengthOfWord(w);
        const int64_t target = static_cast<int64_t>(at) + VMInstruction_BranchOffset(w);
        switch (VMInstruction_Opcode(w)) {
        case VMO_B: reach(target, after); break;
        case VMO_BT:
        case VMO_BF:
        case VMO_PUSHENV:
            reach(next, after);
            reach(target, after);
            break;
        case VMO_POPENV:
            reach(next, after);
            // Another round of the body keeps the frame.
            if (((w >> 16) & 0xFF) != 0xF0) reach(target, id >= 0 && after >= 0 ? id : kUnknown);
            break;
        case VMO_RET:
        case VMO_EXIT: break;
        default: reach(next, after); break;
        }
    }
    for (int32_t& s : state)
        if (s < 0) s = kUnreached;
    return out;
}

void VMStackLayouts_FreeChain(VMStackLayouts* chain) {
    while (chain != nullptr) {
        VMStackLayouts* next = chain->next;
        delete chain;
        chain = next;
    }
}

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
    const VMStackLayouts* layouts = buffer->StackLayouts(code->startOffset);
    if (layouts == nullptr) return;
    const int32_t n = buffer->offsets[stop.pc >> 2];
    if (n < 0 || static_cast<size_t>(n) >= layouts->before.size() || layouts->before[n] < 0) return;
    const std::string& layout = layouts->layouts[layouts->before[n]];
    const size_t consumed = layouts->consumed[n];
    if (consumed > layout.size()) return;  // includes the instructions whose effect is not known

    // Positions, found from the top: the operands that stay their instruction's (or the
    // callee's), then every value down to the marker, where the walk must end exactly.
    uint8_t* at = const_cast<uint8_t*>(stop.top);
    size_t i = layout.size();
    std::vector<FoundSlot> slots;
    slots.reserve(i);
    for (; i > 0; --i) {
        const char kind = layout[i - 1];
        const int32_t size = kind == kWith ? WithFrameSize(at, marker) : SizeOfKind(kind);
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
    const uint8_t* args = ctx->arguments != nullptr ? reinterpret_cast<const uint8_t*>(ctx->arguments)
                                                    : ctx->frameMarker + VM_FRAME_MARKER_SIZE;
    const uint8_t* argsEnd = args + 16 * static_cast<size_t>(std::max(ctx->argumentCount, 0));
    VM_PopFrame(ctx, releaseLocals);
    VMUnwindStop stop;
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
