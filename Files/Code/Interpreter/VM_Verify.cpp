#include "Files/Code/Interpreter/VM_Verify.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Interpreter/VM_Arith.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Code/Interpreter/VM_Instruction.h"
#include "Platform/MemoryManager.h"

using namespace vmkind;

namespace {

constexpr char kKinds[7] = {kWord, kHolderKind, kContainerKind, kWide, kString, kValue, kWith};

int KindIndex(char c) {
    for (int i = 0; i < 7; ++i)
        if (kKinds[i] == c) return i;
    return -1;
}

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

const char* KindName(char c) {
    switch (c) {
    case kWord:
    case kHolderKind:
    case kContainerKind: return "a 4-byte number";
    case kWide: return "an 8-byte number";
    case kString: return "a string";
    case kValue: return "a value";
    case kWith: return "a \"with\" frame";
    default: return "nothing";
    }
}

// A pushed int32 constant: the two holder kinds decide what a later variable access pops.
char IntConstant(int32_t value) {
    return value == VMKIND_STACK_HOLDER ? kHolderKind : value == VMKIND_STACK_CONTAINER ? kContainerKind : kWord;
}

// The stack effect of one instruction on a layout. Pops walk to the parent; pushes to a child.
// The first thing that does not fit is the reason the entry is refused.
class Effect {
public:
    // Runs once per instruction verified: only the reason's first byte is cleared.
    Effect(VMVerifiedCode* code, int32_t layout) : m_code(code), m_id(layout), m_low(code->Depth(layout)) {
        m_why[0] = '\0';
    }

    bool Ok() const { return m_why[0] == '\0'; }
    // The instruction can only report a fatal error: nothing runs after it (the error leaves the
    // code, to a catch or out of the run).
    void Stops() { m_stops = true; }
    bool Stopped() const { return m_stops; }
    const char* Why() const { return m_why; }
    int32_t Layout() const { return m_id; }
    int32_t Low() const { return m_low; }

    // The first reason found is the one given.
    void Fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (!Ok()) return;
        va_list args;
        va_start(args, format);
        std::vsnprintf(m_why, sizeof m_why, format, args);
        va_end(args);
        if (m_why[0] == '\0') std::snprintf(m_why, sizeof m_why, "cannot run");
    }

    char Pop() {
        if (!Ok()) return 0;
        if (m_code->Depth(m_id) == 0) {
            Fail("takes more values than its frame holds");
            return 0;
        }
        const char c = m_code->Top(m_id);
        m_id = m_code->Parent(m_id);
        m_low = std::min(m_low, m_code->Depth(m_id));
        return c;
    }
    char Peek() const { return Ok() && m_code->Depth(m_id) > 0 ? m_code->Top(m_id) : 0; }
    void PopKind(char want) {
        if (want == 0 || !Ok()) return;
        const char found = Peek();
        const bool fits = want == kWord ? IsWordKind(found) : found == want;
        if (!fits) {
            Fail("finds %s where it takes %s", KindName(found), KindName(want));
            return;
        }
        Pop();
    }
    void PeekKind(char want) {
        const char found = Peek();
        if (Ok() && !(want == kWord ? IsWordKind(found) : found == want))
            Fail("finds %s where it reads %s", KindName(found), KindName(want));
    }
    void PopType(uint32_t type) { PopKind(KindOfType(type)); }
    void Push(char c) {
        if (!Ok()) return;
        if (m_code->Depth(m_id) >= VMVerifiedCode::kMaxDepth) {
            Fail("keeps more than %d values on the stack", VMVerifiedCode::kMaxDepth);
            return;
        }
        m_id = m_code->Child(m_id, c);
    }
    void PushAll(const std::string& kinds) {
        for (char c : kinds) Push(c);
    }
    // Takes the top values that fill exactly `bytes`, first value first; environment frames never.
    // Only an 8-byte number may be taken by halves: its bits are a number's whichever way they go.
    void TakeBytes(int64_t bytes, std::string* out) {
        out->clear();
        while (Ok() && bytes > 0) {
            const char c = Peek();
            if (c == kWith || c == 0) {
                Fail("moves %s as plain bytes", KindName(c));
                return;
            }
            Pop();
            if (c == kWide && bytes == 4) {
                Push(kWord);
                out->insert(out->begin(), kWord);
                return;
            }
            bytes -= VM_KindSize(c);
            out->insert(out->begin(), c);
        }
        if (Ok() && bytes != 0) Fail("moves bytes that split a value");
    }

private:
    VMVerifiedCode* m_code;
    int32_t m_id;
    int32_t m_low;
    bool m_stops = false;
    char m_why[160];
};

// The values a variable reference pops: the index and the instance kind when the word says so,
// then the holder (and key) that the kind names. A kind popped from the stack names a holder only
// when it was pushed as the constant that names one; any other value there is just a number.
void VariableRef(Effect& e, VMInstruction w, const uint8_t* operand, bool push, bool localStore) {
    int32_t kind = VMInstruction_Immediate(w);
    if (operand != nullptr) {
        const uint32_t ref = VM_Read<uint32_t>(operand);
        const bool write = (ref & VMVAR_WRITE) != 0;
        if (!(ref & VMVAR_NO_INDEX) || (push && write)) e.PopKind(kWord);
        if (!(ref & VMVAR_KIND_IN_WORD)) {
            const char c = e.Peek();
            e.PopKind(kWord);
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
        if (e.Ok() && top.size() != 1) e.Fail("moves an element that is not one value");
        e.TakeBytes(o, &middle);
        e.PushAll(top);
        e.PushAll(middle);
        e.TakeBytes(a, &dropped);
        return;
    }
    // Malformed stores are the handler's fatal errors.
    if (first != VMT_VARIABLE && first != VMT_INT) return e.Stops();
    const bool valueFirst = first == VMT_INT;
    const bool known = second == VMT_DOUBLE || second == VMT_INT || second == VMT_LONG || second == VMT_BOOL ||
                       second == VMT_STRING || second == VMT_VARIABLE ||
                       (!valueFirst && (second == VMT_UNDEFINED || second == VMT_DELETE));
    if (valueFirst && !known) return e.Stops();
    if (valueFirst) e.PopType(second);
    const bool localStore = operand != nullptr && first == VMT_VARIABLE && second == VMT_VARIABLE &&
                            VMInstruction_Immediate(w) == VMKIND_LOCAL;
    VariableRef(e, w, operand, false, localStore);
    // The handler takes the reference's values before it finds the type unknown.
    if (!known) return e.Stops();
    if (!valueFirst) e.PopType(second);
    // The delete form always answers with one value.
    if (second == VMT_DELETE) e.Push(kValue);
}

void Dup(Effect& e, VMInstruction w) {
    const uint32_t type = VMInstruction_FirstType(w);
    const uint32_t immediate = VMInstruction_ImmediateU(w);
    // The types past the string copy nothing.
    if (type > VMT_STRING) return;
    const int64_t element = VMType_StackSize(type);
    if (immediate & VMI_DUP_SWAP) {
        // The other types only report that they are not handled, and leave the stack.
        if (type != VMT_INT && type != VMT_VARIABLE) return;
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
        // Number elements may copy whole values too (a holder with its kind): the handler has
        // each copy take its reference.
        const bool fits = type == VMT_VARIABLE ? c == kValue
                          : type == VMT_STRING ? c == kString
                                               : IsNumberKind(c) || c == kValue;
        if (e.Ok() && !fits) return e.Fail("copies %s as %s elements", KindName(c), VMType_Suffix(type));
    }
    e.PushAll(copied);
    e.PushAll(copied);
}

void Arith(Effect& e, VMInstruction w) {
    const VMArithEffect effect = VM_ArithEffect(w);
    if (effect.right >= 0) e.PopType(static_cast<uint32_t>(effect.right));
    if (effect.left >= 0) e.PopType(static_cast<uint32_t>(effect.left));
    // Types that never combine: the handler takes its operands and stops with its error.
    if (effect.fails) return e.Stops();
    if (effect.result >= 0) e.Push(KindOfType(static_cast<uint32_t>(effect.result)));
}

void Conv(Effect& e, VMInstruction w) {
    const uint32_t from = VMInstruction_FirstType(w);
    const uint32_t mode = VMInstruction_Mode(w);
    if (mode & VMCONV_TRUTH) {
        e.PopType(from);
        e.Push(kWord);
    } else if (mode & VMCONV_NUMBER) {
        e.PopType(from);
        e.Push(kValue);
    } else {
        const uint32_t to = VMInstruction_SecondType(w);
        e.PopType(from);
        // Types it cannot convert: the handler takes the operand and stops with its error.
        if (from >= VMT_DEBUGSTRING || to >= VMT_DEBUGSTRING) return e.Stops();
        e.Push(KindOfType(to));
    }
}

void Call(Effect& e, VMInstruction w, const uint8_t* operand) {
    const uint32_t type = VMInstruction_FirstType(w);
    uint32_t values = VMInstruction_ImmediateU(w);
    if (type == VMT_VARIABLE) {
        values += 2;  // the callee and "this" too
    } else if (type != VMT_INT || operand == nullptr ||
               (VM_Read<int32_t>(operand) == VM_SCRIPT_ID_FROM_STACK && values == 0)) {
        return e.Stops();  // no call form, or no callee: the handler's fatal error
    }
    for (uint32_t i = 0; i < values && e.Ok(); ++i) e.PopKind(kValue);
    e.Push(kValue);
}

void Break(Effect& e, VMInstruction w, const uint8_t* operand) {
    switch (VMInstruction_Immediate(w)) {
    case VMBRK_CHKINDEX: e.PeekKind(kWord); return;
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
        e.PeekKind(kValue);
        e.Push(kWord);
        return;
    case VMBRK_PUSHREF:
        if (operand == nullptr) return e.Fail("has no operand");
        e.Push(kValue);
        return;
    case VMBRK_BREAK: return;  // a breakpoint that no debugger armed does nothing
    default: return e.Stops();  // the handler's fatal error
    }
}

// Applies one instruction to the layout.
void Step(Effect& e, VMInstruction w, const uint8_t* operand) {
    const uint32_t first = VMInstruction_FirstType(w);
    switch (VMInstruction_Operation(w)) {
    case VMOP_PUSH:
        if (first == VMT_VARIABLE) {
            VariableRef(e, w, operand, true, false);
            e.Push(kValue);
        } else if (first == VMT_IMMEDIATE) {
            e.Push(IntConstant(VMInstruction_Immediate(w)));
        } else if (KindOfType(first) == 0) {
            // Pushes nothing.
        } else if (operand == nullptr) {
            e.Fail("has no operand");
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
    case VMOP_CONV: Conv(e, w); break;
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
    case VMOP_SHR:
    case VMOP_NEG:
    case VMOP_NOT: Arith(e, w); break;
    case VMOP_SET:
        e.PopType(first);
        e.PopType(VMInstruction_SecondType(w));
        e.Push(kWord);
        break;
    case VMOP_B: break;
    case VMOP_BT:
    case VMOP_BF: e.PopKind(kWord); break;
    case VMOP_CALL: Call(e, w, operand); break;
    case VMOP_PUSHENV:
        if (w & 0x00800000u) {
            e.PopKind(kValue);
        } else {
            const char kind = e.Peek();
            e.PopKind(kWord);
            if (kind == kHolderKind) e.PopKind(kValue);
        }
        e.Push(kWith);
        break;
    case VMOP_POPENV: e.PopKind(kWith); break;
    case VMOP_RET:
        if (first == VMT_DEBUGSTRING) e.Fail("returns a type it cannot");
        else if (first != VMT_IMMEDIATE) e.PopType(first);
        break;
    case VMOP_EXIT: break;
    case VMOP_POPZ:
        // popz of a debugger string drops nothing.
        if (first != VMT_DEBUGSTRING) e.PopType(first);
        break;
    case VMOP_BREAK: Break(e, w, operand); break;
    default: e.Fail("is no instruction"); break;
    }
}

// The text of an instruction for reasons: its mnemonic and type suffixes.
std::string InstructionText(VMInstruction w) {
    std::string text = VMOpcode_Name(VMInstruction_Opcode(w), w);
    switch (VMInstruction_Layout(w)) {
    case VMLAYOUT_TWO_TYPES:
        text += VMType_Suffix(VMInstruction_FirstType(w));
        text += VMType_Suffix(VMInstruction_SecondType(w));
        break;
    case VMLAYOUT_ONE_TYPE:
        if (VMInstruction_Opcode(w) != VMO_BREAK) text += VMType_Suffix(VMInstruction_FirstType(w));
        break;
    default: break;
    }
    return text;
}

// An int32 constant that an instruction pushes: push.i, push.e and push.i with an operand.
bool PushedConstant(const uint8_t* bytecode, int32_t at, int32_t* value) {
    const VMInstruction w = VMInstruction_Read(bytecode, at);
    const uint8_t opcode = VMInstruction_Opcode(w);
    if (opcode == VMO_PUSHI || (opcode == VMO_PUSH && VMInstruction_FirstType(w) == VMT_IMMEDIATE)) {
        *value = VMInstruction_Immediate(w);
        return true;
    }
    if (opcode == VMO_PUSH && VMInstruction_FirstType(w) == VMT_INT) {
        *value = VM_Read<int32_t>(bytecode + at + 4);
        return true;
    }
    return false;
}

bool IsIntToValue(VMInstruction w) {
    return VMInstruction_Opcode(w) == VMO_CONV && VMInstruction_FirstType(w) == VMT_INT &&
           VMInstruction_SecondType(w) == VMT_VARIABLE && VMInstruction_Mode(w) == 0;
}

// The start of the instruction before the one at `at` (instructions are at most 12 bytes long),
// or -1.
int32_t PreviousStart(const int32_t* offsets, int32_t at) {
    for (int32_t back = at - 4; back >= 0 && back >= at - 12; back -= 4)
        if (offsets[back >> 2] >= 0) return back;
    return -1;
}

// The catch and finally offsets that the call of the try hook at `call` gives, when its two
// arguments are constants pushed just before it as compilers push them (the finally first):
// push F, conv.i.v, push C, conv.i.v, call. Any other try is checked only when it runs
// (VMBuffer::TryResumeForm).
bool TryHookTargets(const uint8_t* bytecode, const int32_t* offsets, int32_t call, int32_t* catchOffset,
                    int32_t* finallyOffset) {
    int32_t before[4];
    for (int32_t i = 0, at = call; i < 4; ++i) {
        at = PreviousStart(offsets, at);
        if (at < 0) return false;
        before[i] = at;
    }
    return IsIntToValue(VMInstruction_Read(bytecode, before[0])) &&
           IsIntToValue(VMInstruction_Read(bytecode, before[2])) &&
           PushedConstant(bytecode, before[1], catchOffset) && PushedConstant(bytecode, before[3], finallyOffset);
}

bool IsTryHookCall(VMInstruction w, const uint8_t* operand) {
    if (operand == nullptr || VMInstruction_FirstType(w) != VMT_INT || VMInstruction_ImmediateU(w) != 2) return false;
    const BuiltinFunctionEntry* entry = Function_GetEntryPointer(VM_Read<int32_t>(operand));
    return entry != nullptr && entry->implementation == F_JS_TryHook;
}

// The places where a try resumes: a catch takes the exception on top of the try's stack; a
// finally may also be reached by the code before it, without it.
struct Resume {
    int32_t from;
    int32_t to;
    int32_t layout;  // the try's stack
    bool isCatch;
};

// Lists a verification pass fills; kept between passes (main thread only, never nested).
struct Scratch {
    std::vector<int32_t> marked;  // instructions given a layout by the pass: taken back when it fails
    std::vector<int32_t> work;    // offsets of instructions to follow
    std::vector<Resume> resumes;
};
Scratch& TheScratch() {
    static Scratch scratch;
    return scratch;
}

}  // namespace

int32_t VM_KindSize(char kind) {
    switch (kind) {
    case kWord:
    case kHolderKind:
    case kContainerKind: return 4;
    case kWide:
    case kString: return 8;
    case kValue: return 16;
    default: return 0;
    }
}

// ---- VMVerifiedCode ----

VMVerifiedCode::VMVerifiedCode(int32_t instructionCount)
    : VMVerifiedCode(instructionCount, static_cast<int32_t*>(MemoryManager::AllocUncleared(
                                           sizeof(int32_t) * (static_cast<size_t>(std::max(instructionCount, 0)) + 1)))) {
    m_ownsBefore = true;
}

VMVerifiedCode::VMVerifiedCode(int32_t instructionCount, int32_t* before)
    : m_nodes(m_inline), m_nodeCount(0), m_nodeCapacity(kInlineNodes), m_count(std::max(instructionCount, 0) + 1),
      m_before(before), m_ownsBefore(false) {
    std::fill(m_before, m_before + m_count, kUnverified);
    Node empty{};
    empty.parent = -1;
    empty.depth = 0;
    empty.kind = 0;
    std::fill(std::begin(empty.children), std::end(empty.children), -1);
    AddNode(empty);
}

VMVerifiedCode::~VMVerifiedCode() {
    if (m_nodes != m_inline) MemoryManager::Free(m_nodes);
    if (m_ownsBefore) MemoryManager::Free(m_before);
}

void VMVerifiedCode::AddNode(const Node& node) {
    if (m_nodeCount == m_nodeCapacity) {
        const int32_t capacity = m_nodeCapacity * 2;
        auto* grown = static_cast<Node*>(MemoryManager::AllocUncleared(sizeof(Node) * static_cast<size_t>(capacity)));
        std::memcpy(grown, m_nodes, sizeof(Node) * static_cast<size_t>(m_nodeCount));
        if (m_nodes != m_inline) MemoryManager::Free(m_nodes);
        m_nodes = grown;
        m_nodeCapacity = capacity;
    }
    m_nodes[m_nodeCount++] = node;
}

int32_t VMVerifiedCode::LayoutBefore(int32_t instruction) const {
    if (instruction < 0 || instruction >= m_count) return kUnverified;
    return m_before[instruction];
}

int32_t VMVerifiedCode::FindChild(int32_t layout, char kind) const {
    const int k = KindIndex(kind);
    if (layout < 0 || layout >= m_nodeCount || k < 0) return -1;
    return m_nodes[static_cast<size_t>(layout)].children[k];
}

int32_t VMVerifiedCode::Child(int32_t layout, char kind) {
    const int k = KindIndex(kind);
    const int32_t existing = m_nodes[static_cast<size_t>(layout)].children[k];
    if (existing >= 0) return existing;
    Node node{};
    node.parent = layout;
    node.depth = m_nodes[static_cast<size_t>(layout)].depth + 1;
    node.kind = kind;
    std::fill(std::begin(node.children), std::end(node.children), -1);
    const int32_t id = m_nodeCount;
    AddNode(node);
    m_nodes[static_cast<size_t>(layout)].children[k] = id;
    return id;
}

std::string VMVerifiedCode::Kinds(int32_t layout) const {
    std::string kinds;
    for (int32_t id = layout; id > 0; id = m_nodes[static_cast<size_t>(id)].parent)
        kinds.insert(kinds.begin(), m_nodes[static_cast<size_t>(id)].kind);
    return kinds;
}

const char* VMVerifiedCode::FailureOf(int32_t start) const {
    for (const auto& [at, why] : m_failures)
        if (at == start) return why.c_str();
    return nullptr;
}

bool VMVerifiedCode::VerifyEntry(const uint8_t* bytecode, int32_t length, const int32_t* offsets, int32_t start,
                                 char* error, size_t errorSize) {
    Scratch& scratch = TheScratch();
    std::vector<int32_t>& marked = scratch.marked;
    std::vector<int32_t>& work = scratch.work;
    std::vector<Resume>& resumes = scratch.resumes;
    marked.clear();
    work.clear();
    resumes.clear();
    char why[224];
    why[0] = '\0';
    auto fail = [&](int32_t at, const char* format, auto... args) {
        char text[192];
        std::snprintf(text, sizeof text, format, args...);
        if (at >= 0) {
            const std::string name = InstructionText(VMInstruction_Read(bytecode, at));
            std::snprintf(why, sizeof why, "%s at offset %d %s", name.c_str(), at, text);
        } else {
            std::snprintf(why, sizeof why, "%s", text);
        }
        return false;
    };
    // Brings layout `id` to byte offset `to` (from the instruction at `from`).
    auto reach = [&](int32_t from, int64_t to, int32_t id) {
        if (to == length) {
            // The end of the code: a run's result is the value on top, so only a whole value
            // may be there.
            if (Depth(id) == 0 || Top(id) == kValue) return true;
            return fail(from, "ends the code with %s on top of the stack", KindName(Top(id)));
        }
        if (to < 0 || to > length || (to & 3) != 0 || offsets[to >> 2] < 0)
            return fail(from, "goes to offset %lld, which is not an instruction", static_cast<long long>(to));
        const int32_t n = offsets[to >> 2];
        const int32_t there = m_before[static_cast<size_t>(n)];
        if (there == id) return true;
        if (there != kUnverified) {
            const std::string a = Kinds(there), b = Kinds(id);
            return fail(from, "reaches offset %lld with the stack [%s] where other paths bring [%s]",
                        static_cast<long long>(to), b.c_str(), a.c_str());
        }
        m_before[static_cast<size_t>(n)] = id;
        marked.push_back(n);
        work.push_back(static_cast<int32_t>(to));
        return true;
    };
    // Unreached resume points get the exception's layout, catches first (a catch runs into its
    // finally); false when none was added.
    auto resumeUnreached = [&](bool* ok) {
        for (int pass = 0; pass < 2 && *ok; ++pass) {
            for (size_t i = 0; i < resumes.size() && *ok; ++i) {
                const Resume& r = resumes[i];
                if (r.isCatch != (pass == 0)) continue;
                const bool instruction = r.to >= 0 && r.to < length && (r.to & 3) == 0 && offsets[r.to >> 2] >= 0;
                // Reached already with the try's own stack: resumed there without the value.
                if (instruction && m_before[static_cast<size_t>(offsets[r.to >> 2])] == r.layout) continue;
                *ok = reach(r.from, r.to, Child(r.layout, kValue));
            }
            if (!work.empty()) return true;
        }
        return false;
    };

    bool ok = start >= 0 && start < length && (start & 3) == 0 && offsets[start >> 2] >= 0;
    if (!ok) fail(-1, "start offset %d is not an instruction", start);
    ok = ok && reach(-1, start, kEmpty);
    while (ok) {
        if (work.empty() && (!resumeUnreached(&ok) || !ok)) break;
        const int32_t at = work.back();
        work.pop_back();
        const int32_t n = offsets[at >> 2];
        const VMInstruction w = VMInstruction_Read(bytecode, at);
        const uint8_t* operand = VMInstruction_HasOperand(w) ? bytecode + at + 4 : nullptr;
        const int32_t before = m_before[static_cast<size_t>(n)];
        Effect e(this, before);
        Step(e, w, operand);
        if (!e.Ok()) {
            ok = fail(at, "%s", e.Why());
            break;
        }
        if (e.Stopped()) continue;
        const int32_t after = e.Layout();
        const int64_t next = static_cast<int64_t>(at) + VMInstruction_LengthOfWord(w);
        const int64_t target = static_cast<int64_t>(at) + VMInstruction_BranchOffset(w);
        switch (VMInstruction_Opcode(w)) {
        case VMO_B: ok = reach(at, target, after); break;
        case VMO_BT:
        case VMO_BF:
        case VMO_PUSHENV: ok = reach(at, next, after) && reach(at, target, after); break;
        case VMO_POPENV:
            ok = reach(at, next, after);
            // Another round of the body keeps the frame.
            if (ok && ((w >> 16) & 0xFF) != 0xF0) ok = reach(at, target, before);
            break;
        case VMO_RET:
        case VMO_EXIT: break;
        case VMO_CALL: {
            ok = reach(at, next, after);
            int32_t catchAt = -1, finallyAt = -1;
            if (!ok || !IsTryHookCall(w, operand) || !TryHookTargets(bytecode, offsets, at, &catchAt, &finallyAt))
                break;
            const int32_t tryLayout = Parent(Parent(before));
            if (catchAt != -1) resumes.push_back({at, catchAt, tryLayout, true});
            if (finallyAt != -1) resumes.push_back({at, finallyAt, tryLayout, false});
            break;
        }
        default: ok = reach(at, next, after); break;
        }
    }
    if (ok) return true;
    for (int32_t n : marked) m_before[static_cast<size_t>(n)] = kUnverified;
    m_failures.emplace_back(start, why);
    std::snprintf(error, errorSize, "%s", why);
    return false;
}

int32_t VMVerifiedCode::Consumed(uint32_t word, const uint8_t* operand, int32_t layout) {
    // The layouts the instruction passes through were made when it was verified: nothing is added.
    Effect e(this, layout);
    Step(e, word, operand);
    return e.Ok() ? Depth(layout) - e.Low() : -1;
}

bool VM_TryResumeTargets(const uint8_t* bytecode, const int32_t* offsets, int32_t call, int32_t* catchOffset,
                         int32_t* finallyOffset) {
    const VMInstruction w = VMInstruction_Read(bytecode, call);
    if (VMInstruction_Opcode(w) != VMO_CALL || !VMInstruction_HasOperand(w)) return false;
    return IsTryHookCall(w, bytecode + call + 4) && TryHookTargets(bytecode, offsets, call, catchOffset, finallyOffset);
}

int32_t VM_VerifyConsumed(uint32_t word, const uint8_t* operand, const std::string& kinds) {
    VMVerifiedCode scratch(0);
    int32_t id = VMVerifiedCode::kEmpty;
    for (char c : kinds) id = scratch.Child(id, c);
    Effect e(&scratch, id);
    Step(e, word, operand);
    if (!e.Ok()) return -1;
    return static_cast<int32_t>(kinds.size()) - e.Low();
}
