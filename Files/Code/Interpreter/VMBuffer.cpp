#include "Files/Code/Interpreter/VMBuffer.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Interpreter/VM_PreparedArena.h"
#include "Files/Code/Interpreter/VM_Verify.h"
#include "Platform/MemoryManager.h"

// ---- Handler table ----

namespace {
VMHandler s_handlers[VMOP_COUNT];
VMValidator s_validators[VMOP_COUNT];
VMHandler s_predecoded[VMPRE_COUNT];
VMSpecializer s_specializers[VMOP_COUNT];
bool s_handlersReady = false;

// Handlers with an inline form, by the hash of the handler: preparation asks for every
// instruction of a game's code at load.
struct InlineEntry {
    VMHandler handler;
    VMInliner inliner;
};
constexpr uint32_t kInlineSlots = 128;  // a power of two, well above the number of inline forms
InlineEntry s_inliners[kInlineSlots];
int s_inlinerCount = 0;

uint32_t InlineSlot(VMHandler handler) {
    return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(handler) >> 4) * 0x9E3779B1u) >> 25;
}

InlineEntry* FindInliner(VMHandler handler) {
    for (uint32_t at = InlineSlot(handler);; at = (at + 1) & (kInlineSlots - 1))
        if (s_inliners[at].handler == handler || s_inliners[at].handler == nullptr) return &s_inliners[at];
}

// The row push of an element write into a 2-D array (push.v self a +wr, or of a local): the kind
// in the word, read for writing with the row index popped (the form that grows the array). Only
// under the variable push's own handler, whose work the form does when it does not fall back.
VMInlineOp ChooseRowPush(VMHandler handler, VMInstruction w, const uint8_t* operand) {
    if (handler != s_handlers[VMOP_PUSH] || VMInstruction_Opcode(w) != VMO_PUSH ||
        VMInstruction_FirstType(w) != VMT_VARIABLE || !VMInstruction_HasOperand(w))
        return VMIN_NONE;
    const uint32_t form = VMVAR_NO_INDEX | VMVAR_KIND_IN_WORD | VMVAR_KIND_IS_ID | VMVAR_WRITE;
    if ((VM_Read<uint32_t>(operand) & form) != (VMVAR_NO_INDEX | VMVAR_KIND_IN_WORD | VMVAR_WRITE)) return VMIN_NONE;
    switch (VMInstruction_Immediate(w)) {
    case VMKIND_SELF: return VMIN_PUSH_SELF_ROW;
    case VMKIND_LOCAL: return VMIN_PUSH_LOCAL_ROW;
    case VMKIND_OTHER: return VMIN_PUSH_OTHER_ROW;
    case VMKIND_GLOBAL: return VMIN_PUSH_GLOBAL_ROW;
    case VMKIND_STATIC: return VMIN_PUSH_STATIC_ROW;
    default: return VMIN_NONE;
    }
}

VMInlineOp ChooseInline(VMHandler handler, VMInstruction w, const uint8_t* operand) {
    if (handler == nullptr) return VMIN_NONE;
    const InlineEntry* entry = FindInliner(handler);
    const VMInlineOp op = entry->handler != nullptr ? entry->inliner(w, operand) : VMIN_NONE;
    return op != VMIN_NONE ? op : ChooseRowPush(handler, w, operand);
}

// Bytecode address -> the buffer whose tables serve it. Entries leave with their buffer, so a
// block allocated later at the same address never finds freed tables.
std::unordered_map<const uint8_t*, VMBuffer*>& Cache() {
    static std::unordered_map<const uint8_t*, VMBuffer*> cache;
    return cache;
}
}  // namespace

// Registration functions of the handler families; each lives with its family's handlers.
void VM_RegisterCoreHandlers();
void VM_RegisterVariableHandlers();
void VM_RegisterArithHandlers();
void VM_RegisterCompareHandlers();
void VM_RegisterControlHandlers();
void VM_RegisterCallHandlers();
void VM_RegisterBreakHandlers();

void VM_InitHandlers() {
    if (s_handlersReady) return;
    s_handlersReady = true;
    VM_RegisterCoreHandlers();
    VM_RegisterArithHandlers();
    VM_RegisterCompareHandlers();
    VM_RegisterControlHandlers();
    VM_RegisterCallHandlers();
    VM_RegisterVariableHandlers();
    VM_RegisterBreakHandlers();
}

void VM_RegisterHandler(uint32_t operation, VMHandler handler, VMValidator validator) {
    if (operation >= VMOP_COUNT) return;
    s_handlers[operation] = handler;
    s_validators[operation] = validator;
}

VMHandler VM_GetHandler(uint32_t operation) { return operation < VMOP_COUNT ? s_handlers[operation] : nullptr; }

void VM_RegisterPredecoded(VMPredecoded which, VMHandler handler) {
    if (which >= 0 && which < VMPRE_COUNT) s_predecoded[which] = handler;
}

void VM_RegisterSpecializer(uint32_t operation, VMSpecializer specializer) {
    if (operation < VMOP_COUNT) s_specializers[operation] = specializer;
}

void VM_RegisterInline(VMHandler handler, VMInliner inliner) {
    if (handler == nullptr) return;
    InlineEntry* entry = FindInliner(handler);
    if (entry->handler == nullptr) {
        if (s_inlinerCount >= static_cast<int>(kInlineSlots / 2)) return;
        ++s_inlinerCount;
    }
    *entry = InlineEntry{handler, inliner};
}

VMInliner VM_GetInline(VMHandler handler) {
    if (handler == nullptr) return nullptr;
    const InlineEntry* entry = FindInliner(handler);
    return entry->handler == handler ? entry->inliner : nullptr;
}

bool VMBuffer::IsVerifiedStart(int32_t start) const {
    if (layouts == nullptr || start < 0 || start >= length || (start & 3) != 0) return false;
    const int32_t n = offsets[start >> 2];
    return n >= 0 && layouts[n] == 0;
}

bool VMBuffer::PrepareEntry(int32_t start) { return VerifyEntry(start) && BindLocals(start); }

bool VMBuffer::BindLocals(int32_t start) {
    if (m_pieces == nullptr) return true;
    const int32_t piece = m_pieces->PieceOf(offsets[start >> 2]);
    if (m_boundPiece < 0) {
        m_boundPiece = piece;
        m_boundStart = start;
        localCellCount = m_pieces->cells[static_cast<size_t>(piece)];
        localCellSlots = localCellCount != 0 ? m_pieces->slots.data() + m_pieces->firstSlot[static_cast<size_t>(piece)]
                                             : nullptr;
        return true;
    }
    if (piece == m_boundPiece) return true;
    // The frames of one buffer share its cell count: they must all run one piece's code.
    std::snprintf(error, sizeof error, "offset %d starts another function of its block than offset %d", start,
                  m_boundStart);
    return false;
}

bool VMBuffer::InBoundPiece(int32_t instruction) const {
    return m_boundPiece >= 0 && m_pieces->PieceOf(instruction) == m_boundPiece;
}

int32_t VMLocalPieces::PieceOf(int32_t instruction) const {
    const auto run = std::upper_bound(runFirst.begin(), runFirst.end(), instruction);
    return runPiece[static_cast<size_t>(run - runFirst.begin() - 1)];
}

bool VMBuffer::VerifyEntry(int32_t start) {
    if (!Prepare()) return false;
    if (IsVerifiedStart(start)) return true;
    VMVerifiedCode* verified = m_tables->verified;
    if (const char* why = verified->FailureOf(start)) {
        std::snprintf(error, sizeof error, "%s", why);
        return false;
    }
    return verified->VerifyEntry(bytecode, length, offsets, start, error, sizeof error);
}

VMVerifiedCode* VMBuffer::Verified() const { return m_tables != nullptr ? m_tables->verified : nullptr; }

char VMBuffer::VerifiedKindAt(int32_t pc, int32_t below) const {
    if (layouts == nullptr || pc < 0 || pc >= length || (pc & 3) != 0 || offsets[pc >> 2] < 0) return 0;
    const VMVerifiedCode* verified = m_tables->verified;
    int32_t id = layouts[offsets[pc >> 2]];
    if (id < 0) return 0;
    for (; below > 0 && verified->Depth(id) > 0; --below) id = verified->Parent(id);
    return verified->Depth(id) > 0 ? verified->Top(id) : 0;
}

bool VM_KindNamesStackValue(const VMExec* ctx, int32_t kind, int32_t below) {
    const VMBuffer* buffer = ctx->buffer;
    if (buffer == nullptr) return false;
    const char found = buffer->VerifiedKindAt(ctx->currentPc, below);
    return kind == VMKIND_STACK_HOLDER ? found == vmkind::kHolderKind : found == vmkind::kContainerKind;
}

VMBuffer* VMBuffer_FindCached(const uint8_t* bytecode) {
    auto it = Cache().find(bytecode);
    return it == Cache().end() ? nullptr : it->second;
}

// ---- Buffers ----

int32_t VMBuffer::TryResumeForm(int32_t callPc, int32_t target) const {
    if (layouts == nullptr || callPc < 0 || callPc >= length || !IsInstructionBoundary(callPc) || target < 0 ||
        target >= length || !IsInstructionBoundary(target))
        return -1;
    const VMVerifiedCode* verified = m_tables->verified;
    const int32_t call = layouts[offsets[callPc >> 2]];
    if (call < 0 || verified->Depth(call) < 2) return -1;
    // Code of another piece runs with other cells than the try's frame took.
    if (m_pieces != nullptr && m_pieces->PieceOf(offsets[callPc >> 2]) != m_pieces->PieceOf(offsets[target >> 2]))
        return -1;
    const int32_t tryLayout = verified->Parent(verified->Parent(call));
    const int32_t there = layouts[offsets[target >> 2]];
    if (there < 0) return -1;
    if (there == tryLayout) return 0;
    return there == verified->FindChild(tryLayout, vmkind::kValue) ? 1 : -1;
}

VMBuffer::VMBuffer()
    : length(0), locals(0), argumentWord(0), bytecode(nullptr), handlers(nullptr), offsets(nullptr),
      inlineOps(nullptr), layouts(nullptr), ownsBytecode(false), uncached(false), debugStrings(nullptr),
      debugStringCount(0), error{}, m_tables(nullptr), m_failed(false) {}

VMBuffer::~VMBuffer() {
    if (m_tables != nullptr) {
        auto it = Cache().find(bytecode);
        if (it != Cache().end() && it->second == this) Cache().erase(it);
        if (--m_tables->references == 0) {
            MemoryManager::Free(m_tables->localCellSlots);
            delete m_tables->pieces;
            m_tables->verified->~VMVerifiedCode();
            VMPreparedArena_Release(m_tables);
        }
    }
    if (ownsBytecode && bytecode != nullptr) MemoryManager::Free(const_cast<uint8_t*>(bytecode));
}

namespace {

bool Fail(char* error, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
bool Fail(char* error, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(error, size, format, args);
    va_end(args);
    return false;
}

bool IsBranchTargetWord(VMInstruction w) {
    switch (VMInstruction_Opcode(w)) {
    case VMO_B:
    case VMO_BT:
    case VMO_BF:
    case VMO_PUSHENV:
        return true;
    case VMO_POPENV:
        return ((w >> 16) & 0xFF) != 0xF0;  // the drop form does not branch
    default:
        return false;
    }
}

// Local slots name the game's variables (a local may share its name with a built-in one); once
// the names are loaded a slot must name one.
bool IsKnownLocalSlot(uint32_t slot) {
    if (!Variable_NameTablesLoaded()) return true;
    return std::strncmp(Variable_GetName(static_cast<int32_t>(slot)), "<unknown", 8) != 0;
}

// The checks every instruction gets, whatever its family.
bool CheckInstruction(const VMValidation& v, VMInstruction w, int32_t offset, char* error, size_t size) {
    const uint8_t opcode = VMInstruction_Opcode(w);
    if (!VMOpcode_IsKnown(opcode)) return Fail(error, size, "unknown instruction %08x at offset %d", w, offset);
    if (IsBranchTargetWord(w)) {
        const int64_t target = static_cast<int64_t>(offset) + VMInstruction_BranchOffset(w);
        if (target < 0 || target > v.length || (target != v.length && v.offsets[target >> 2] < 0))
            return Fail(error, size, "branch at offset %d goes to %lld, which is not an instruction", offset,
                        static_cast<long long>(target));
    }
    if (opcode == VMO_PUSH && VMInstruction_HasOperand(w)) {
        const uint32_t type = VMInstruction_FirstType(w);
        const int32_t index = VM_Read<int32_t>(v.bytecode + offset + 4);
        if (type == VMT_STRING && (index < 0 || index >= v.stringCount))
            return Fail(error, size, "string index %d at offset %d is outside the string table (%d entries)", index,
                        offset, v.stringCount);
        if (type == VMT_DEBUGSTRING && (index < 0 || index >= v.debugStringCount))
            return Fail(error, size, "debugger string index %d at offset %d is outside its table (%d entries)", index,
                        offset, v.debugStringCount);
    }
    if (opcode == VMO_PUSHLOC && VMInstruction_HasOperand(w) && VMInstruction_FirstType(w) == VMT_VARIABLE) {
        const uint32_t slot = VM_Read<uint32_t>(v.bytecode + offset + 4) & VMVAR_SLOT_MASK;
        if (!IsKnownLocalSlot(slot)) return Fail(error, size, "local slot %u at offset %d names no variable", slot, offset);
    }
    if (opcode == VMO_POP) {
        const uint32_t first = VMInstruction_FirstType(w);
        if (first == VMT_IMMEDIATE) {
            // The stack shuffle moves o bytes by one element and leaves the top at +a.
            const int32_t s = VMType_StackSize(VMInstruction_SecondType(w));
            const int32_t o = 4 * static_cast<int8_t>(w & 0xFF);
            const int32_t a = 4 * static_cast<int8_t>((w >> 8) & 0xFF);
            if (s == 0 || o < s || a < 0)
                return Fail(error, size, "stack shuffle at offset %d has invalid offsets (element %d, o %d, a %d)",
                            offset, s, o, a);
        } else if (first == VMT_VARIABLE && VMInstruction_Immediate(w) == VMKIND_LOCAL) {
            const uint32_t ref = VM_Read<uint32_t>(v.bytecode + offset + 4);
            if ((ref & VMVAR_KIND_IN_WORD) && !IsKnownLocalSlot(ref & VMVAR_SLOT_MASK))
                return Fail(error, size, "local slot %u at offset %d names no variable", ref & VMVAR_SLOT_MASK, offset);
        }
    }
    const uint32_t op = VMInstruction_Operation(w);
    if (s_handlers[op] == nullptr)
        return Fail(error, size, "instruction \"%s\" (%08x) at offset %d is not supported",
                    VMOpcode_Name(opcode, w), w, offset);
    if (s_validators[op] != nullptr) return s_validators[op](v, w, offset, error, size);
    return true;
}

VMHandler ChooseHandler(VMInstruction w, const uint8_t* operand) {
    const uint32_t op = VMInstruction_Operation(w);
    const bool hasOperand = VMInstruction_HasOperand(w);
    if (op == VMOP_POP && hasOperand && VMInstruction_FirstType(w) == VMT_VARIABLE &&
        VMInstruction_SecondType(w) == VMT_VARIABLE && VMInstruction_Immediate(w) == VMKIND_LOCAL &&
        s_predecoded[VMPRE_LOCAL_STORE] != nullptr)
        return s_predecoded[VMPRE_LOCAL_STORE];
    if (op == VMOP_CONV && VMInstruction_Mode(w) == 0 && VMInstruction_TypeByte(w) == 0x52 &&
        s_predecoded[VMPRE_INT_TO_VAR] != nullptr)
        return s_predecoded[VMPRE_INT_TO_VAR];
    if (op == VMOP_PUSH && hasOperand && VMInstruction_Opcode(w) == VMO_PUSH &&
        VMInstruction_FirstType(w) == VMT_VARIABLE && VMInstruction_Immediate(w) == VMKIND_ARGUMENT &&
        s_predecoded[VMPRE_PUSH_ARGUMENT] != nullptr) {
        const uint32_t ref = VM_Read<uint32_t>(operand);
        const uint32_t form = VMVAR_NO_INDEX | VMVAR_KIND_IN_WORD | VMVAR_KIND_IS_ID | VMVAR_WRITE;
        if ((ref & form) == (VMVAR_NO_INDEX | VMVAR_KIND_IN_WORD) && ((ref & VMVAR_SLOT_MASK) >> 8) == 0)
            return s_predecoded[VMPRE_PUSH_ARGUMENT];
    }
    if (op == VMOP_CALL && hasOperand && VMInstruction_FirstType(w) == VMT_INT) {
        const int32_t id = VM_Read<int32_t>(operand);
        if (id >= VM_SCRIPT_ID_BASE && id <= VM_EXTENSION_ID_BASE && id != VM_SCRIPT_ID_FROM_STACK &&
            s_predecoded[VMPRE_CALL_SCRIPT] != nullptr)
            return s_predecoded[VMPRE_CALL_SCRIPT];
        if (id >= 0 && id < VM_SCRIPT_ID_BASE && s_predecoded[VMPRE_CALL_BUILTIN] != nullptr)
            return s_predecoded[VMPRE_CALL_BUILTIN];
    }
    if (s_specializers[op] != nullptr)
        if (VMHandler special = s_specializers[op](w, operand); special != nullptr) return special;
    return s_handlers[op];
}

// The sequences of single forms that run as one fused form, from the list of forms: one row
// per fused form. The names of the single forms are in scope here under their plain names.
namespace forms {
#define VM_FORM(name) [[maybe_unused]] constexpr uint8_t name = VMIN_##name;
#define VM_FUSED(name, ...)
#include "Files/Code/Interpreter/VM_InlineForms.h"
#undef VM_FUSED
#undef VM_FORM

constexpr int kLongestFused = 6;
// A line of the list: each place holds a single form, or two (VM_KINDS) in its low and high bytes.
struct FusedLine {
    uint8_t form;
    uint16_t places[kLongestFused];  // ended early by VMIN_NONE, never part of a sequence
};
constexpr FusedLine kLines[] = {
#define VM_FORM(name)
#define VM_KINDS(first, second) static_cast<uint16_t>((first) | (second) << 8)
#define VM_FUSED(name, ...) {VMIN_##name, {__VA_ARGS__}},
#include "Files/Code/Interpreter/VM_InlineForms.h"
#undef VM_FUSED
#undef VM_KINDS
#undef VM_FORM
};

// One sequence of single forms that runs as the fused form.
struct FusedPattern {
    uint8_t form;
    uint8_t singles[kLongestFused];  // ended early by VMIN_NONE
};
constexpr bool HasKinds(const FusedLine& line) {
    for (uint16_t place : line.places)
        if (place > 0xFF) return true;
    return false;
}
constexpr size_t CountPatterns() {
    size_t n = 0;
    for (const FusedLine& line : kLines) n += HasKinds(line) ? 2 : 1;
    return n;
}
// Every line's sequences: a line with two kinds gives the sequence of the first single of each
// place and then that of the second (a place with one single has it in both).
constexpr std::array<FusedPattern, CountPatterns()> ExpandLines() {
    std::array<FusedPattern, CountPatterns()> patterns{};
    size_t n = 0;
    for (const FusedLine& line : kLines) {
        for (int kind = 0; kind < (HasKinds(line) ? 2 : 1); ++kind, ++n) {
            patterns[n].form = line.form;
            for (int i = 0; i < kLongestFused; ++i) {
                const uint16_t place = line.places[i];
                patterns[n].singles[i] = static_cast<uint8_t>(kind == 1 && place > 0xFF ? place >> 8 : place & 0xFF);
            }
        }
    }
    return patterns;
}
constexpr std::array<FusedPattern, CountPatterns()> kPatterns = ExpandLines();
}  // namespace forms

int PatternLength(const forms::FusedPattern& pattern) {
    int length = 0;
    while (length < forms::kLongestFused && pattern.singles[length] != VMIN_NONE) ++length;
    return length;
}

// Whether preparation may choose the fused form. A measuring build (compiled with
// MB_FUSION_SWITCHES) reads once the forms that MB_FUSED_OFF names, separated by commas, and
// chooses none of them, so that what each form saves can be counted on the benchmark programs;
// every other build chooses them all, and the test folds away.
#ifdef MB_FUSION_SWITCHES
bool FusedFormAllowed(uint8_t form) {
    static const std::set<std::string> off = [] {
        std::set<std::string> names;
        const char* list = std::getenv("MB_FUSED_OFF");
        for (const char* p = list; p != nullptr && *p != '\0';) {
            const char* end = std::strchr(p, ',');
            if (end == nullptr) end = p + std::strlen(p);
            if (end > p) names.emplace(p, end);
            p = *end == ',' ? end + 1 : end;
        }
        return names;
    }();
    return off.count(VMInlineOp_Name(form)) == 0;
}
#else
constexpr bool FusedFormAllowed(uint8_t) { return true; }
#endif

// The patterns by the single form they start with, longest first: the matcher tries only those
// that can start where it stands.
struct PatternIndex {
    uint16_t first[VMIN_COUNT + 1];
    uint16_t order[forms::kPatterns.size()];
    PatternIndex() {
        constexpr int total = static_cast<int>(forms::kPatterns.size());
        int n = 0;
        for (int start = 0; start < VMIN_COUNT; ++start) {
            first[start] = static_cast<uint16_t>(n);
            for (int length = forms::kLongestFused; length >= 2; --length)
                for (int p = 0; p < total; ++p)
                    if (forms::kPatterns[p].singles[0] == start && PatternLength(forms::kPatterns[p]) == length &&
                        FusedFormAllowed(forms::kPatterns[p].form))
                        order[n++] = static_cast<uint16_t>(p);
        }
        first[VMIN_COUNT] = static_cast<uint16_t>(n);
    }
};

// True when the instruction names a local of its frame by the operand word: the words whose
// local's cell the inline forms reach from the word alone.
bool NamesLocal(VMInstruction w, const uint8_t* operand) {
    if (!VMInstruction_HasOperand(w) || VMInstruction_FirstType(w) != VMT_VARIABLE) return false;
    const uint8_t opcode = VMInstruction_Opcode(w);
    if (opcode == VMO_PUSHLOC) return true;
    if (opcode != VMO_PUSH && opcode != VMO_PUSHV && opcode != VMO_POP && opcode != VMO_POPV) return false;
    return VMInstruction_Immediate(w) == VMKIND_LOCAL && (VM_Read<uint32_t>(operand) & VMVAR_KIND_IN_WORD) != 0;
}

// The pieces of the block: instructions that no control flow of a frame links (no fall-through,
// branch or resume of a try goes from one to the other, either way) lie in different pieces. A
// frame runs code of the piece its entry starts in and of no other, whichever way it goes, so
// each piece may number its locals on its own. Nested functions are pieces of their own: their
// parent branches over them. A link is assumed wherever one may be: every instruction but the
// unconditional branch, ret and exit may fall through, even one that only reports an error.
// PIECE gets each instruction's piece, numbered in code order; returns the number of pieces.
int32_t FindPieces(const uint8_t* code, int32_t length, const int32_t* offsets, int32_t count,
                   std::vector<int32_t>* piece) {
    std::vector<int32_t> root(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) root[static_cast<size_t>(i)] = i;
    auto find = [&root](int32_t n) {
        while (root[static_cast<size_t>(n)] != n) {
            const int32_t up = root[static_cast<size_t>(root[static_cast<size_t>(n)])];
            root[static_cast<size_t>(n)] = up;
            n = up;
        }
        return n;
    };
    // The lower instruction stays the root: a piece's root is its first instruction.
    auto join = [&](int32_t a, int32_t b) {
        a = find(a);
        b = find(b);
        if (a != b) root[static_cast<size_t>(std::max(a, b))] = std::min(a, b);
    };
    auto joinAt = [&](int32_t n, int64_t target) {
        if (target >= 0 && target < length && (target & 3) == 0 && offsets[target >> 2] >= 0)
            join(n, offsets[target >> 2]);
    };
    int32_t n = 0;
    for (int32_t at = 0; at < length; at += VMInstruction_Length(code, at), ++n) {
        const VMInstruction w = VMInstruction_Read(code, at);
        const uint8_t opcode = VMInstruction_Opcode(w);
        if (opcode != VMO_B && opcode != VMO_RET && opcode != VMO_EXIT && n + 1 < count) join(n, n + 1);
        if (IsBranchTargetWord(w)) joinAt(n, static_cast<int64_t>(at) + VMInstruction_BranchOffset(w));
        int32_t catchAt = -1, finallyAt = -1;
        if (opcode == VMO_CALL && VM_TryResumeTargets(code, offsets, at, &catchAt, &finallyAt)) {
            joinAt(n, catchAt);
            joinAt(n, finallyAt);
        }
    }
    piece->resize(static_cast<size_t>(count));
    int32_t pieces = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t r = find(i);
        (*piece)[static_cast<size_t>(i)] = r == i ? pieces++ : (*piece)[static_cast<size_t>(r)];
    }
    return pieces;
}

// Numbers the locals that each piece's instructions name, in the order they first appear, and
// writes each one's number into its operand words: a frame of the piece keeps that many cells,
// and a form finds a local's cell from its word alone. Every word of one local in a piece gets
// the same number, whatever its flags. An instruction naming a local past the last number the
// field holds is left to its handler (its inline form is NONE), which finds the local by name.
// SLOTS gets the slot of each number of each piece.
void NumberLocals(uint8_t* code, int32_t length, uint8_t* inlineOps, const std::vector<int32_t>& piece,
                  std::vector<std::vector<int32_t>>* slots) {
    std::unordered_map<uint64_t, int32_t> numberOf;
    int32_t n = 0;
    for (int32_t at = 0; at < length; at += VMInstruction_Length(code, at), ++n) {
        if (!NamesLocal(VMInstruction_Read(code, at), code + at + 4)) continue;
        const uint32_t word = VM_Read<uint32_t>(code + at + 4);
        const int32_t slot = static_cast<int32_t>(word & VMVAR_SLOT_MASK);
        const int32_t p = piece[static_cast<size_t>(n)];
        std::vector<int32_t>& own = (*slots)[static_cast<size_t>(p)];
        const uint64_t key = static_cast<uint64_t>(p) << 32 | static_cast<uint32_t>(slot);
        auto [it, added] = numberOf.try_emplace(key, static_cast<int32_t>(own.size()));
        if (added) {
            if (own.size() == static_cast<size_t>(VMVAR_LOCAL_NUMBERS)) {
                numberOf.erase(it);
                inlineOps[n] = VMIN_NONE;
                continue;
            }
            own.push_back(slot);
        }
        VM_Write<uint32_t>(code + at + 4, (word & ~VMVAR_LOCAL_NUMBER_MASK) |
                                              static_cast<uint32_t>(it->second) << VMVAR_LOCAL_NUMBER_SHIFT);
    }
}

// The pieces' tables, when more than one piece (and at least one names locals) leaves the block
// more than one numbering; else null.
VMLocalPieces* MakeLocalPieces(const std::vector<int32_t>& piece, const std::vector<std::vector<int32_t>>& slots) {
    if (slots.size() < 2) return nullptr;
    if (std::all_of(slots.begin(), slots.end(), [](const std::vector<int32_t>& own) { return own.empty(); }))
        return nullptr;
    auto* pieces = new VMLocalPieces();
    for (size_t i = 0; i < piece.size(); ++i) {
        if (i > 0 && piece[i] == piece[i - 1]) continue;
        pieces->runFirst.push_back(static_cast<int32_t>(i));
        pieces->runPiece.push_back(piece[i]);
    }
    for (const std::vector<int32_t>& own : slots) {
        pieces->cells.push_back(static_cast<int32_t>(own.size()));
        pieces->firstSlot.push_back(static_cast<int32_t>(pieces->slots.size()));
        pieces->slots.insert(pieces->slots.end(), own.begin(), own.end());
    }
    return pieces;
}

// A switch's case form tests for equality, as every switch's case does, and so looks at no
// mode: a copy compared in another mode runs as its single forms.
void KeepEqualityCases(const uint8_t* code, int32_t length, uint8_t* ops) {
    int32_t n = 0;
    for (int32_t at = 0; at < length; at += VMInstruction_Length(code, at), ++n) {
        if (ops[n] != VMIN_DUP_K_CMP_BT) continue;
        const int32_t push = at + VMInstruction_Length(code, at);
        const int32_t set = push + VMInstruction_Length(code, push);
        if (VMInstruction_Mode(VMInstruction_Read(code, set)) != VMCMP_EQ) ops[n] = VMIN_DUP_V;
    }
}

}  // namespace

void VM_ChooseFusedForms(uint8_t* ops, int32_t count) {
    static const PatternIndex index;
    // Each pattern reads single forms only: the instructions after the one it rewrites keep
    // theirs until the walk reaches them.
    for (int32_t i = 0; i + 1 < count; ++i) {
        const uint8_t start = ops[i];
        for (int n = index.first[start]; n < index.first[start + 1]; ++n) {
            const forms::FusedPattern& pattern = forms::kPatterns[index.order[n]];
            const int length = PatternLength(pattern);
            if (length > count - i || std::memcmp(ops + i, pattern.singles, static_cast<size_t>(length)) != 0)
                continue;
            ops[i] = pattern.form;
            break;
        }
    }
    // Two pushes of locals give way where the second heads a fused form of its own: that form
    // covers more than the push alone. From the end, so that a push of two locals that gave way
    // is seen as a single push by the one before it.
    for (int32_t i = count - 2; i >= 0; --i)
        if (ops[i] == VMIN_LL_PUSH && ops[i + 1] != VMIN_PUSH_LOCAL) ops[i] = VMIN_PUSH_LOCAL;
}

const char* VMInlineOp_Name(uint32_t op) {
    static constexpr const char* kNames[] = {
#define VM_FORM(name) #name,
#include "Files/Code/Interpreter/VM_InlineForms.h"
#undef VM_FORM
    };
    return op < VMIN_COUNT ? kNames[op] : "?";
}

// The room before the inline forms: up to 7 bytes to align, then the offset table's distance
// from the code.
constexpr size_t kFormTableLead = 7 + sizeof(intptr_t);

bool VMBuffer::Prepare() {
    if (handlers != nullptr) return true;
    if (m_failed) return false;
    VM_InitHandlers();

    if (!uncached && bytecode != nullptr) {
        if (VMBuffer* owner = VMBuffer_FindCached(bytecode); owner != nullptr && owner->m_tables != nullptr &&
                                                               owner->m_tables->length == length) {
            m_tables = owner->m_tables;
            ++m_tables->references;
            handlers = m_tables->handlers;
            offsets = m_tables->offsets;
            inlineOps = m_tables->inlineOps;
            localCellCount = m_tables->localCellCount;
            localCellSlots = m_tables->localCellSlots;
            m_pieces = m_tables->pieces;
            layouts = m_tables->verified->Layouts();
            return true;
        }
    }

    auto reject = [&](const char* format, auto... args) {
        std::snprintf(error, sizeof error, format, args...);
        m_failed = true;
        return false;
    };
    if (length < 0 || (length & 3) != 0)
        return reject("code length %d is not a whole number of instruction words", length);
    if (length > 0 && bytecode == nullptr) return reject("code of length %d has no bytes", length);

    // First walk: count the instructions; every one must fit inside the block.
    int32_t count = 0;
    for (int32_t at = 0; at < length;) {
        const int32_t size = VMInstruction_Length(bytecode, at);
        if (size > length - at)
            return reject("instruction %08x at offset %d runs past the end of the code (%d bytes)",
                          VMInstruction_Read(bytecode, at), at, length);
        at += size;
        ++count;
    }

    const int32_t words = length / 4;
    // One block: the record, the handlers, the verifier, the offset table, the verified layouts
    // and the inline forms, each entry written before it is read.
    const size_t handlerBytes = sizeof(VMHandler) * (static_cast<size_t>(count) + 1);
    const size_t verifiedBytes = (sizeof(VMVerifiedCode) + 7) & ~size_t{7};
    const size_t offsetBytes = sizeof(int32_t) * (static_cast<size_t>(words) + 1);
    const size_t layoutBytes = sizeof(int32_t) * (static_cast<size_t>(count) + 1);
    static_assert(sizeof(VMPreparedTables) % alignof(VMHandler) == 0, "the handlers follow the record");
    static_assert(alignof(VMVerifiedCode) <= 8, "the verifier follows the handlers");
    // The inline forms follow an 8-byte word of their own (see VMPreparedTables::inlineOps).
    auto* block = static_cast<uint8_t*>(VMPreparedArena_Alloc(sizeof(VMPreparedTables) + handlerBytes +
                                                              verifiedBytes + offsetBytes + layoutBytes +
                                                              kFormTableLead + static_cast<size_t>(count) + 1));
    uint8_t* const verifiedAt = block + sizeof(VMPreparedTables) + handlerBytes;
    auto* layoutTable = reinterpret_cast<int32_t*>(verifiedAt + verifiedBytes + offsetBytes);
    auto* tables = reinterpret_cast<VMPreparedTables*>(block);
    tables->references = 1;
    tables->length = length;
    tables->instructionCount = count;
    tables->verified = nullptr;
    tables->handlers = reinterpret_cast<VMHandler*>(block + sizeof(VMPreparedTables));
    tables->offsets = reinterpret_cast<int32_t*>(verifiedAt + verifiedBytes);
    const uintptr_t afterLayouts = reinterpret_cast<uintptr_t>(layoutTable + count + 1);
    tables->inlineOps = reinterpret_cast<uint8_t*>(((afterLayouts + 7) & ~uintptr_t{7}) + sizeof(intptr_t));
    // Where the offset table lies from the code: the loop finds the form of a branch's target
    // from these two registers' worth of state (the target and the forms) alone.
    const intptr_t tableFromCode =
        static_cast<intptr_t>(reinterpret_cast<uintptr_t>(tables->offsets) - reinterpret_cast<uintptr_t>(bytecode));
    std::memcpy(tables->inlineOps - sizeof(intptr_t), &tableFromCode, sizeof tableFromCode);
    tables->localCellCount = 0;
    tables->localCellSlots = nullptr;
    tables->pieces = nullptr;
    for (int32_t i = 0; i < words; ++i) tables->offsets[i] = -1;
    // The end of the code names the null entry after the last handler, so the loop sees the end
    // of the code from the handler it fetches.
    tables->offsets[words] = count;
    int32_t n = 0;
    for (int32_t at = 0; at < length; at += VMInstruction_Length(bytecode, at)) tables->offsets[at >> 2] = n++;

    // Second walk: validate and choose handlers, now that every instruction start is known.
    const VMValidation validation{bytecode, length, tables->offsets, g_CodeTables.stringCount, debugStringCount};
    n = 0;
    for (int32_t at = 0; at < length; at += VMInstruction_Length(bytecode, at), ++n) {
        const VMInstruction w = VMInstruction_Read(bytecode, at);
        if (!CheckInstruction(validation, w, at, error, sizeof error)) {
            VMPreparedArena_Release(tables);
            m_failed = true;
            return false;
        }
        tables->handlers[n] = ChooseHandler(w, bytecode + at + 4);
        tables->inlineOps[n] = ChooseInline(tables->handlers[n], w, bytecode + at + 4);
    }
    tables->handlers[count] = nullptr;
    tables->inlineOps[count] = VMIN_END;
    // The game's image and the debugger's blocks are the runner's own writable memory (the
    // loader links names into the image in place).
    std::vector<int32_t> piece;
    std::vector<std::vector<int32_t>> slots(
        static_cast<size_t>(FindPieces(bytecode, length, tables->offsets, count, &piece)));
    NumberLocals(const_cast<uint8_t*>(bytecode), length, tables->inlineOps, piece, &slots);
    tables->pieces = MakeLocalPieces(piece, slots);
    if (tables->pieces == nullptr && !slots.empty() && !slots[0].empty()) {
        const std::vector<int32_t>& all = slots[0];
        tables->localCellCount = static_cast<int32_t>(all.size());
        tables->localCellSlots = static_cast<int32_t*>(
            MemoryManager::AllocChecked(sizeof(int32_t) * all.size(), __FILE__, __LINE__, false));
        std::copy(all.begin(), all.end(), tables->localCellSlots);
    }
    VM_ChooseFusedForms(tables->inlineOps, count);
    KeepEqualityCases(bytecode, length, tables->inlineOps);
    tables->verified = new (verifiedAt) VMVerifiedCode(count, layoutTable);
    m_tables = tables;
    handlers = tables->handlers;
    offsets = tables->offsets;
    inlineOps = tables->inlineOps;
    localCellCount = tables->localCellCount;
    localCellSlots = tables->localCellSlots;
    m_pieces = tables->pieces;
    layouts = tables->verified->Layouts();
    if (!uncached && bytecode != nullptr) {
        auto [it, inserted] = Cache().try_emplace(bytecode, this);
        // A buffer of another length over the same bytes keeps its own tables out of the cache.
        (void)it;
        (void)inserted;
    }
    return true;
}
