// A code entry's bytecode with the two tables that let the interpreter run it without decoding:
// the handler of every instruction, and the instruction number of every word offset. Preparing
// a buffer also validates its bytecode, so nothing that runs can leave its code or its tables,
// and each entry that starts in it is verified (VM_Verify.h) before it runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Files/Code/Interpreter/VM_Exec.h"

class VMVerifiedCode;

// The locals of a block that holds several pieces of code (functions) that name locals: each
// piece numbers its own, and a frame takes the cells of the piece its entry starts in. A piece
// is a set of instructions that no control flow of a frame leaves (VMBuffer.cpp), so a frame
// never runs an instruction numbered for another piece's cells.
struct VMLocalPieces {
    std::vector<int32_t> runFirst;   // the first instruction of each run of one piece's instructions, from 0 up
    std::vector<int32_t> runPiece;   // the piece of each run
    std::vector<int32_t> cells;      // the cells a frame of each piece takes
    std::vector<int32_t> firstSlot;  // where each piece's slots start in `slots`
    std::vector<int32_t> slots;      // the slot of each number, piece after piece
    int32_t PieceOf(int32_t instruction) const;
};

// Tables shared by every buffer over the same bytecode; the last buffer to let go frees them.
struct VMPreparedTables {
    int32_t references;
    int32_t length;
    int32_t instructionCount;
    VMHandler* handlers;  // instructionCount + 1 entries, the last null
    int32_t* offsets;     // length / 4 + 1 entries: instruction number at that word, -1 in operands;
                          // the last (the end of the code) is instructionCount
    uint8_t* inlineOps;   // instructionCount + 1 entries (VMInlineOp), the last VMIN_END; the 8 bytes
                          // before them hold offsets minus the bytecode's address, as an intptr_t

    // The cells of every frame of the block when it numbers its locals as one (it has one piece,
    // or no more than one that names locals): see VMBuffer::localCellCount.
    int32_t localCellCount;
    int32_t* localCellSlots;  // a memory-manager block, or null
    VMLocalPieces* pieces;    // the block's pieces when each numbers its own locals, else null
    VMVerifiedCode* verified;  // the layouts of the verified entries
};

class VMBuffer {
public:
    VMBuffer();
    virtual ~VMBuffer();
    VMBuffer(const VMBuffer&) = delete;
    VMBuffer& operator=(const VMBuffer&) = delete;

    // Builds (or shares) the tables. False when the bytecode is invalid: `error` then says why
    // and the buffer stays unprepared for good.
    bool Prepare();
    bool IsPrepared() const { return handlers != nullptr; }
    // True for an instruction start inside the code, and for the end of the code.
    bool IsInstructionBoundary(int32_t offset) const {
        if (offsets == nullptr || offset < 0 || offset > length || (offset & 3) != 0) return false;
        return offset == length || offsets[offset >> 2] >= 0;
    }
    // Prepares the buffer and verifies the entry that starts at `start` (once per start). False
    // when either refuses: `error` then says why.
    bool VerifyEntry(int32_t start);
    // The same for the entry that frames of this buffer run: its cells are those of the piece
    // of the block that `start` lies in. Every entry a buffer prepares must lie in one piece; a
    // start in another one is refused.
    bool PrepareEntry(int32_t start);
    // True when frames of this buffer may start running at `start`: a verified entry, or an
    // instruction that a verified entry reaches with nothing on the frame's stack, in the piece
    // whose cells the buffer's frames take.
    bool IsEntry(int32_t start) const {
        if (layouts == nullptr || start < 0 || start >= length || (start & 3) != 0) return false;
        const int32_t n = offsets[start >> 2];
        return n >= 0 && layouts[n] == 0 && (m_pieces == nullptr || start == m_boundStart || InBoundPiece(n));
    }
    // What verification found; null before the buffer is prepared.
    VMVerifiedCode* Verified() const;
    // The kind of the value that the instruction at `pc` finds `below` values under the top of its
    // frame's stack, as verification proved it ('v', 'i', ... VM_Verify.h); 0 when unverified.
    char VerifiedKindAt(int32_t pc, int32_t below) const;
    // How a try entered by the call at `callPc` (its two arguments on top) may resume at `target`:
    // 1 with the exception on top of the try's stack, 0 on the try's stack as it is (a finally the
    // code also runs into), -1 not at all (the code there does not run on that stack).
    int32_t TryResumeForm(int32_t callPc, int32_t target) const;

    int32_t length;
    int32_t locals;
    int32_t argumentWord;
    const uint8_t* bytecode;
    VMHandler* handlers;
    int32_t* offsets;
    const uint8_t* inlineOps;
    // Layout ids by instruction number, from verification (-1 where no verified entry reaches).
    const int32_t* layouts;
    // The locals that the instructions its frames run name, numbered (VM_LocalCells.h): a frame
    // of the code keeps this many cells, and the slot of the local of each number is in
    // localCellSlots. Those of the whole block, or of the piece of the entry it prepared.
    int32_t localCellCount = 0;
    const int32_t* localCellSlots = nullptr;

    // The bytecode is a memory-manager block that the buffer frees (debugger-sent code).
    bool ownsBytecode;
    // Debugger-sent blocks carry their own strings and never enter the shared-table cache.
    bool uncached;
    const char* const* debugStrings;
    int32_t debugStringCount;
    // Why preparation failed; empty when it did not.
    char error[192];

private:
    bool IsVerifiedStart(int32_t start) const;
    bool BindLocals(int32_t start);
    bool InBoundPiece(int32_t instruction) const;

    VMPreparedTables* m_tables;
    bool m_failed;
    // The block's pieces when each numbers its own locals (null: one numbering for the block),
    // and the entry and piece whose cells this buffer's frames take (-1 before PrepareEntry).
    const VMLocalPieces* m_pieces = nullptr;
    int32_t m_boundStart = -1;
    int32_t m_boundPiece = -1;
};

// Whether an instance kind of -9 or -10 that the running instruction pops (`below` values under
// the top of its frame's stack) was pushed as the constant that names a holder or a container on
// the stack. A kind worked out at run time names none: verification found no value there for it.
bool VM_KindNamesStackValue(const VMExec* ctx, int32_t kind, int32_t below);

// The buffer whose tables are cached for a bytecode address, or null.
VMBuffer* VMBuffer_FindCached(const uint8_t* bytecode);

// What a family's validator can see of the block being prepared.
struct VMValidation {
    const uint8_t* bytecode;
    int32_t length;
    const int32_t* offsets;   // instruction numbers by word (-1 inside operands), filled before validators run
    int32_t stringCount;
    int32_t debugStringCount;
};
// Checks one instruction whose generic checks (known opcode, operand inside the block, branch
// target, string index) passed. Returns false after writing the reason into error.
using VMValidator = bool (*)(const VMValidation& block, VMInstruction word, int32_t offset, char* error,
                             size_t errorSize);

// The handler table: one handler (and optional validator) per operation number. Families
// register in their own files through a registration function that VM_InitHandlers calls; an
// operation without a handler makes any code that uses it fail preparation.
void VM_RegisterHandler(uint32_t operation, VMHandler handler, VMValidator validator);
VMHandler VM_GetHandler(uint32_t operation);
// Pre-decoded forms that preparation installs instead of the operation's handler.
enum VMPredecoded {
    VMPRE_LOCAL_STORE,     // pop.v.v with an operand and instance kind -7
    VMPRE_INT_TO_VAR,      // conv.i.v in the typed mode
    VMPRE_CALL_SCRIPT,     // call.i with a script id (100000..500000 except 499999)
    VMPRE_CALL_BUILTIN,    // call.i with a built-in id (below 100000)
    VMPRE_PUSH_ARGUMENT,   // push.v of the running frame's argument by number (kind -13, depth 0, no index)
    VMPRE_COUNT,
};
void VM_RegisterPredecoded(VMPredecoded which, VMHandler handler);
// A family's choice of a handler specialised to one instruction's own form (types, counts),
// asked at preparation after validation; null keeps the operation's handler.
using VMSpecializer = VMHandler (*)(VMInstruction word, const uint8_t* operand);
void VM_RegisterSpecializer(uint32_t operation, VMSpecializer specializer);
// The common instructions that the fast loop runs in place, without calling their handler, in
// their usual forms (typed operands, plain numbers). Each has a handler that does the same and
// more: the loop calls it whenever the inline form does not apply (another kind of value, an
// error to report), so a handler replaced by a registration never runs inline.
enum VMInlineOp : uint8_t {
#define VM_FORM(name) VMIN_##name,
#include "Files/Code/Interpreter/VM_InlineForms.h"
#undef VM_FORM
    VMIN_COUNT
};
// The form's name as the list gives it ("ADD_VV"); "?" for a number past the list.
// Gives the first instruction of every sequence of single forms that a fused form stands for
// (VM_InlineForms.h) that fused form, the longest first; the others keep their own.
void VM_ChooseFusedForms(uint8_t* ops, int32_t count);
const char* VMInlineOp_Name(uint32_t op);
// A family's choice of the inline form of an instruction that preparation gave one of its
// handlers; VMIN_NONE keeps the call.
using VMInliner = VMInlineOp (*)(VMInstruction word, const uint8_t* operand);
void VM_RegisterInline(VMHandler handler, VMInliner inliner);
// The inliner registered for HANDLER (null when none): tests take it away and give it back to run
// an instruction through its handler alone.
VMInliner VM_GetInline(VMHandler handler);
// Fills the handler table once; preparation calls it. Registering later does not change
// buffers already prepared.
void VM_InitHandlers();
