// A code entry's bytecode with the two tables that let the interpreter run it without decoding:
// the handler of every instruction, and the instruction number of every word offset. Preparing
// a buffer also validates its bytecode, so nothing that runs can leave its code or its tables,
// and each entry that starts in it is verified (VM_Verify.h) before it runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Files/Code/VM_Exec.h"

class VMVerifiedCode;

// Tables shared by every buffer over the same bytecode; the last buffer to let go frees them.
struct VMPreparedTables {
    int32_t references;
    int32_t length;
    int32_t instructionCount;
    VMHandler* handlers;  // instructionCount + 1 entries, the last null
    int32_t* offsets;     // length / 4 + 1 entries: instruction number at that word, -1 in operands;
                          // the last (the end of the code) is instructionCount
    uint8_t* inlineOps;   // instructionCount + 1 entries (VMInlineOp), the last VMIN_END

    bool noLocalForms;    // see VMBuffer::noLocalForms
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
    bool PrepareEntry(int32_t start);
    // True when code may start running at `start`: a verified entry, or an instruction that a
    // verified entry reaches with nothing on the frame's stack.
    bool IsEntry(int32_t start) const {
        if (layouts == nullptr || start < 0 || start >= length || (start & 3) != 0) return false;
        const int32_t n = offsets[start >> 2];
        return n >= 0 && layouts[n] == 0;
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
    // None of the inline forms reads the fast loop's cache of local cells: a method call into this
    // code may leave the caller's entries there.
    bool noLocalForms;

    // The bytecode is a memory-manager block that the buffer frees (debugger-sent code).
    bool ownsBytecode;
    // Debugger-sent blocks carry their own strings and never enter the shared-table cache.
    bool uncached;
    const char* const* debugStrings;
    int32_t debugStringCount;
    // Why preparation failed; empty when it did not.
    char error[192];

private:
    VMPreparedTables* m_tables;
    bool m_failed;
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
    VMIN_NONE = 0,      // call the handler
    VMIN_END,           // the end of the code
    VMIN_PUSH_IMM,      // push.e: the immediate as an int32
    VMIN_PUSH_W4,       // push of a 4-byte operand
    VMIN_PUSH_W8,       // push of an 8-byte operand
    VMIN_PUSH_LOCAL,    // push.l.v of a local holding a plain number
    VMIN_PUSH_ARG,      // push.v of the frame's argument holding a plain number
    VMIN_PUSH_GLOBAL,   // push.g.v of a global holding a plain number
    VMIN_POP_GLOBAL,    // pop.v.v of a plain number into a global holding one
    VMIN_POP_LOCAL,     // pop.v.v of a plain number into a local holding one
    VMIN_PUSH_LOCAL_ELEM,  // push.v of an element of a local array
    VMIN_POP_LOCAL_ELEM,   // pop.v.v of a plain number into an element of a local array holding one
    VMIN_LOCAL_ELEM_WITH,  // push.v of a struct element of a local array fused with the pushenv that enters it
    VMIN_PUSH_HOLDER,   // push.v of a member of the struct or instance on the stack
    VMIN_POP_HOLDER,    // pop.v.v of a plain number into such a member holding one
    VMIN_LOCAL_MEMBER_PUSH,  // push.l.v of a local holding a struct fused with the push.v of its member
    VMIN_LOCAL_MEMBER_POP,   // push.l.v of a local holding a struct fused with the pop.v.v into its member
    VMIN_PUSH_SELF,     // push.v of a member of self
    VMIN_POP_SELF,      // pop.v.v of a plain number into such a member holding one
    VMIN_CONV_I_V,      // conv.i.v
    VMIN_CONV_D_V,      // conv.d.v
    VMIN_CONV_V_I,      // conv.v.i of a real
    VMIN_B,
    VMIN_BT,
    VMIN_BF,
    VMIN_PUSHENV_STRUCT,  // pushenv of a struct value: enters it alone
    VMIN_POPENV,          // popenv of a frame with no instance left to visit
    VMIN_DUP_W4,
    VMIN_DUP_W8,
    VMIN_POPZ_W4,
    VMIN_POPZ_W8,
    // Typed arithmetic: left type, right type (d raw real, i raw int32, v variable holding a real).
    VMIN_ADD_DD, VMIN_SUB_DD, VMIN_MUL_DD,
    VMIN_ADD_II, VMIN_SUB_II, VMIN_MUL_II,
    VMIN_ADD_VV, VMIN_SUB_VV, VMIN_MUL_VV,
    VMIN_ADD_VD, VMIN_SUB_VD, VMIN_MUL_VD,
    VMIN_ADD_DV, VMIN_SUB_DV, VMIN_MUL_DV,
    VMIN_ADD_VI, VMIN_SUB_VI, VMIN_MUL_VI,
    VMIN_AND_VI, VMIN_OR_VI, VMIN_XOR_VI,
    // Typed comparisons of the six codes with the epsilon (same operand letters); then the same
    // fused with the bf or bt that follows them (preparation fuses them; the branch keeps its own
    // form for code that jumps to it).
    VMIN_SET_II, VMIN_SET_DD, VMIN_SET_VV, VMIN_SET_VD, VMIN_SET_DV, VMIN_SET_VI,
    VMIN_SET_II_BF, VMIN_SET_DD_BF, VMIN_SET_VV_BF, VMIN_SET_VD_BF, VMIN_SET_DV_BF, VMIN_SET_VI_BF,
    VMIN_SET_II_BT, VMIN_SET_DD_BT, VMIN_SET_VV_BT, VMIN_SET_VD_BT, VMIN_SET_DV_BT, VMIN_SET_VI_BT,
    // Sequences that preparation runs as one (each instruction after the first keeps its own
    // form for code that jumps to it; the first falls back to its own form when the sequence's
    // values are not plain reals). The constant is the operand of a push: D push.d, I push.i,
    // E an immediate push.
    // A constant pushed only to be the right operand of the v-typed operator after it.
    VMIN_KD_ADD, VMIN_KD_SUB, VMIN_KD_MUL,
    VMIN_KI_ADD, VMIN_KI_SUB, VMIN_KI_MUL, VMIN_KI_AND, VMIN_KI_OR, VMIN_KI_XOR,
    VMIN_KE_ADD, VMIN_KE_SUB, VMIN_KE_MUL, VMIN_KE_AND, VMIN_KE_OR, VMIN_KE_XOR,
    // A local (L) or the frame's argument (A) pushed as the left operand of such a pair.
    VMIN_LKD_ADD, VMIN_LKD_SUB, VMIN_LKD_MUL, VMIN_LKI_ADD, VMIN_LKI_SUB, VMIN_LKI_MUL,
    VMIN_LKE_ADD, VMIN_LKE_SUB, VMIN_LKE_MUL,
    VMIN_AKD_ADD, VMIN_AKD_SUB, VMIN_AKD_MUL, VMIN_AKI_ADD, VMIN_AKI_SUB, VMIN_AKI_MUL,
    VMIN_AKE_ADD, VMIN_AKE_SUB, VMIN_AKE_MUL,
    // The same of a local with the pop.v.v into a local that follows (x = y + 1).
    VMIN_LKD_ADD_ST, VMIN_LKD_SUB_ST, VMIN_LKD_MUL_ST, VMIN_LKI_ADD_ST, VMIN_LKI_SUB_ST, VMIN_LKI_MUL_ST,
    VMIN_LKE_ADD_ST, VMIN_LKE_SUB_ST, VMIN_LKE_MUL_ST,
    // The same of a member of self with the pop.v.v into a member of self (self.x += 1).
    VMIN_SKD_ADD_ST, VMIN_SKD_SUB_ST, VMIN_SKD_MUL_ST, VMIN_SKI_ADD_ST, VMIN_SKI_SUB_ST, VMIN_SKI_MUL_ST,
    VMIN_SKE_ADD_ST, VMIN_SKE_SUB_ST, VMIN_SKE_MUL_ST,
    // A local or argument compared with a constant, with the bf / bt on the result.
    VMIN_LKD_CMP_BF, VMIN_LKI_CMP_BF, VMIN_LKE_CMP_BF, VMIN_LKD_CMP_BT, VMIN_LKI_CMP_BT, VMIN_LKE_CMP_BT,
    VMIN_AKD_CMP_BF, VMIN_AKI_CMP_BF, VMIN_AKE_CMP_BF, VMIN_AKD_CMP_BT, VMIN_AKI_CMP_BT, VMIN_AKE_CMP_BT,
    VMIN_CALL_SCRIPT,   // call.i of a script whose frame needs nothing but its marker
    VMIN_RET_V,         // ret.v of a nested frame
    VMIN_CALL_VALUE,    // call.v of a method value with a bound self and a script that needs only its frame
    VMIN_LOCAL_INT,     // push.l.v of a local holding a real with the conv.v.i after it (an index)
    // A b whose target is one of the local / argument comparisons with their branch above (same
    // order): the back edge of a counting loop goes straight into its test.
    VMIN_B_LKD_CMP_BF, VMIN_B_LKI_CMP_BF, VMIN_B_LKE_CMP_BF, VMIN_B_LKD_CMP_BT, VMIN_B_LKI_CMP_BT, VMIN_B_LKE_CMP_BT,
    VMIN_B_AKD_CMP_BF, VMIN_B_AKI_CMP_BF, VMIN_B_AKE_CMP_BF, VMIN_B_AKD_CMP_BT, VMIN_B_AKI_CMP_BT, VMIN_B_AKE_CMP_BT,

    // The v-typed operators of two variables, and the constant with its operator over the value
    // on top, with the pop.v.v into a local that follows: the result goes straight into the local.
    VMIN_ADD_VV_ST, VMIN_SUB_VV_ST, VMIN_MUL_VV_ST,
    VMIN_KD_ADD_ST, VMIN_KD_SUB_ST, VMIN_KD_MUL_ST, VMIN_KI_ADD_ST, VMIN_KI_SUB_ST, VMIN_KI_MUL_ST,
    VMIN_KE_ADD_ST, VMIN_KE_SUB_ST, VMIN_KE_MUL_ST,
    // A local holding a real as the index of an element of a local array: push.l.v, conv.v.i and
    // the push.v (read) or pop.v.v (write, the value on top) of the element.
    VMIN_LOCAL_INDEX_PUSH_ELEM, VMIN_LOCAL_INDEX_POP_ELEM,
    // The step of a counting loop: the local + constant stored into itself (the LK*_ST forms, same
    // order), then the b back into the fused comparison of that same local. Both branches count.
    VMIN_LKD_ADD_LOOP, VMIN_LKD_SUB_LOOP, VMIN_LKD_MUL_LOOP, VMIN_LKI_ADD_LOOP, VMIN_LKI_SUB_LOOP, VMIN_LKI_MUL_LOOP,
    VMIN_LKE_ADD_LOOP, VMIN_LKE_SUB_LOOP, VMIN_LKE_MUL_LOOP,
    // The LK forms (same order) followed by a K form or a K form with its store: the second
    // operator takes the first one's result where it is, never from the stack.
    VMIN_LKD_ADD_K, VMIN_LKD_SUB_K, VMIN_LKD_MUL_K, VMIN_LKI_ADD_K, VMIN_LKI_SUB_K, VMIN_LKI_MUL_K,
    VMIN_LKE_ADD_K, VMIN_LKE_SUB_K, VMIN_LKE_MUL_K,
    // LOCAL_INDEX_PUSH_ELEM with the op.v.v and the pop.v.v into a local after it (s = s + a[i]).
    VMIN_LOCAL_INDEX_ELEM_ADD_ST, VMIN_LOCAL_INDEX_ELEM_SUB_ST, VMIN_LOCAL_INDEX_ELEM_MUL_ST,
    // push.l.v of a local before LOCAL_INDEX_POP_ELEM (a[i] = v).
    VMIN_LOCAL_TO_INDEX_ELEM,

    VMIN_LOCAL_CALL_VALUE,  // push.l.v of a method value with the call.v after it
    VMIN_NUMBER_LOCAL_CALL_VALUE,  // push.i / push.e with conv.i.v ("this") before those two

    // Members of structs held by locals (each a push.l.v with the member instruction after it, as
    // in LOCAL_MEMBER_PUSH / _POP): a member with a constant into a member (s.x += 1), same
    // constant kinds and order as the SK forms; two members into a member (s.y = s.y + s.x).
    VMIN_MKD_ADD_ST, VMIN_MKD_SUB_ST, VMIN_MKD_MUL_ST, VMIN_MKI_ADD_ST, VMIN_MKI_SUB_ST, VMIN_MKI_MUL_ST,
    VMIN_MKE_ADD_ST, VMIN_MKE_SUB_ST, VMIN_MKE_MUL_ST,
    VMIN_MM_ADD_ST, VMIN_MM_SUB_ST, VMIN_MM_MUL_ST,
    // A local's real as the index of the struct element entered by with (LOCAL_INT then LOCAL_ELEM_WITH).
    VMIN_LOCAL_INT_ELEM_WITH,
    // The same where the with's body is one update of a member of self by a constant (what the
    // SK forms run) and the popenv after it: the struct is updated where it lies, never entered.
    // Same constant kinds and operators, in the same order, as the SK forms.
    VMIN_WSKD_ADD_ST, VMIN_WSKD_SUB_ST, VMIN_WSKD_MUL_ST, VMIN_WSKI_ADD_ST, VMIN_WSKI_SUB_ST, VMIN_WSKI_MUL_ST,
    VMIN_WSKE_ADD_ST, VMIN_WSKE_SUB_ST, VMIN_WSKE_MUL_ST,
    // push.g.v; push K; op.K.v; pop.v.v global (global.g += 1), same order as the SK forms.
    VMIN_GKD_ADD_ST, VMIN_GKD_SUB_ST, VMIN_GKD_MUL_ST, VMIN_GKI_ADD_ST, VMIN_GKI_SUB_ST, VMIN_GKI_MUL_ST,
    VMIN_GKE_ADD_ST, VMIN_GKE_SUB_ST, VMIN_GKE_MUL_ST,
    // push.v self; a push of a global (G), a member of self (S) or a local (L); op.v.v; pop.v.v
    // self (self.hp += global.g, self.x += self.hsp).
    VMIN_SG_ADD_ST, VMIN_SG_SUB_ST, VMIN_SG_MUL_ST, VMIN_SS_ADD_ST, VMIN_SS_SUB_ST, VMIN_SS_MUL_ST,
    VMIN_SL_ADD_ST, VMIN_SL_SUB_ST, VMIN_SL_MUL_ST,

    // Returns of a nested frame fused with the instruction that pushes what they return (which
    // falls back to its own form, the ret.v keeping its own): the push.v of the frame's argument
    // holding a plain number, and the v-typed operators of two reals.
    VMIN_RET_ARG,
    VMIN_ADD_VV_RET, VMIN_SUB_VV_RET, VMIN_MUL_VV_RET,
    // The SG / SS / SL forms with the frame's argument (A) as the right operand (self.n = self.n + k).
    VMIN_SA_ADD_ST, VMIN_SA_SUB_ST, VMIN_SA_MUL_ST,
    // push.l.v of a local as the left operand of an LK*_K chain whose K form ends in an
    // op.v.v with its store into a local (s = s + (i * 3 & 255)): the left operand never goes
    // through the stack. Same order as the LK forms.
    VMIN_L_LKD_ADD_K, VMIN_L_LKD_SUB_K, VMIN_L_LKD_MUL_K, VMIN_L_LKI_ADD_K, VMIN_L_LKI_SUB_K, VMIN_L_LKI_MUL_K,
    VMIN_L_LKE_ADD_K, VMIN_L_LKE_SUB_K, VMIN_L_LKE_MUL_K,
    VMIN_COUNT,
};
// A family's choice of the inline form of an instruction that preparation gave one of its
// handlers; VMIN_NONE keeps the call.
using VMInliner = VMInlineOp (*)(VMInstruction word, const uint8_t* operand);
void VM_RegisterInline(VMHandler handler, VMInliner inliner);
// Fills the handler table once; preparation calls it. Registering later does not change
// buffers already prepared.
void VM_InitHandlers();
