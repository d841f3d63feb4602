// The inline forms of the fast loop, one per line, in the order of their numbers. Define
// VM_FORM(name) and include this file: the form enum (VMBuffer.h), the loop's jump table
// (VM_Exec.cpp) and the forms' names (VMInlineOp_Name) are all made from it, so a form's number,
// its label and its name cannot disagree, and the fused forms carry the sequences that preparation
// fuses (VMBuffer.cpp). Nothing relies on the numbers themselves.
// No include guard: every includer expands the list with its own VM_FORM.
#ifndef VM_FORM
#error "define VM_FORM(name) before including VM_InlineForms.h"
#endif

VM_FORM(NONE)  // call the handler
VM_FORM(END)  // the end of the code
VM_FORM(PUSH_IMM)  // push.e: the immediate as an int32
VM_FORM(PUSH_W4)  // push of a 4-byte operand
VM_FORM(PUSH_W8)  // push of an 8-byte operand
VM_FORM(PUSH_LOCAL)  // push.l.v of a local holding a plain number
VM_FORM(PUSH_ARG)  // push.v of the frame's argument holding a plain number
VM_FORM(PUSH_BUILTIN_ARG)  // push.b.v / push.v builtin of argument0..15 holding a plain number
VM_FORM(PUSH_BUILTIN_ARG_ELEM)  // push.v builtin of argument[i], the index on the stack
VM_FORM(PUSH_BUILTIN_ARG_COUNT)  // push.b.v / push.v builtin of argument_count
VM_FORM(PUSH_GLOBAL)  // push.g.v of a global holding a plain number
VM_FORM(POP_GLOBAL)  // pop.v.v of a plain number into a global holding one
VM_FORM(PUSH_GLOBAL_ELEM)  // push.v of an element of a global array
VM_FORM(POP_LOCAL)  // pop.v.v of a plain number into a local holding one
VM_FORM(PUSH_LOCAL_ELEM)  // push.v of an element of a local array
VM_FORM(POP_LOCAL_ELEM)  // pop.v.v into an element of a local array holding nothing to release
VM_FORM(PUSH_HOLDER)  // push.v of a member of the struct or instance on the stack
VM_FORM(POP_HOLDER)  // pop.v.v of a plain number into such a member holding one
VM_FORM(PUSH_SELF)  // push.v of a member of self
VM_FORM(POP_SELF)  // pop.v.v of a plain number into such a member holding one
VM_FORM(CONV_I_V)  // conv.i.v
VM_FORM(CONV_D_V)  // conv.d.v
VM_FORM(CONV_V_I)  // conv.v.i of a real
VM_FORM(B)
VM_FORM(BT)
VM_FORM(BF)
VM_FORM(PUSHENV_STRUCT)  // pushenv of a struct value: enters it alone
VM_FORM(POPENV)  // popenv of a frame with no instance left to visit
VM_FORM(DUP_W4)
VM_FORM(DUP_W8)
VM_FORM(POPZ_W4)
VM_FORM(POPZ_W8)
// Typed arithmetic: left type, right type (d raw real, i raw int32, v variable holding a real).
VM_FORM(ADD_DD) VM_FORM(SUB_DD) VM_FORM(MUL_DD)
VM_FORM(ADD_II) VM_FORM(SUB_II) VM_FORM(MUL_II)
VM_FORM(ADD_VV) VM_FORM(SUB_VV) VM_FORM(MUL_VV)
VM_FORM(ADD_VD) VM_FORM(SUB_VD) VM_FORM(MUL_VD)
VM_FORM(ADD_DV) VM_FORM(SUB_DV) VM_FORM(MUL_DV)
VM_FORM(ADD_VI) VM_FORM(SUB_VI) VM_FORM(MUL_VI)
VM_FORM(AND_VI) VM_FORM(OR_VI) VM_FORM(XOR_VI)
// Typed comparisons of the six codes with the epsilon (same operand letters).
VM_FORM(SET_II) VM_FORM(SET_DD) VM_FORM(SET_VV) VM_FORM(SET_VD) VM_FORM(SET_DV) VM_FORM(SET_VI)
VM_FORM(SET_VS)  // a value holding a text against a pushed text (a switch on a string)
VM_FORM(CALL_SCRIPT)  // call.i of a script whose frame needs nothing but its marker
VM_FORM(RET_V)  // ret.v of a nested frame
VM_FORM(CALL_VALUE)  // call.v of a method value with a bound self and a script that needs only its frame

// Fused forms: VM_FUSED(name, forms...) is a form that runs the instructions of the single forms
// after its name, in that order, as one. Preparation gives it to the first instruction of every
// such sequence (the longest that matches wins); each instruction after the first keeps its own
// form for code that jumps to it, and the fused form falls back to the first one's own form when
// an operand is not what it takes, so nothing is written before its checks pass.
// Each is a general operation specialised by the kinds of its operands: a constant (D push.d,
// I push.i, E an immediate push), a local (L), a member of self (S) or of a struct held by a
// local (M). A list that includes this file without VM_FUSED defined gets
// each fused form as a plain VM_FORM.
#ifndef VM_FUSED
#define VM_FUSED(name, ...) VM_FORM(name)
#define VM_FUSED_DEFAULTED
#endif
// A comparison with the bf or bt on its result.
VM_FUSED(SET_II_BF, SET_II, BF) VM_FUSED(SET_DD_BF, SET_DD, BF) VM_FUSED(SET_VV_BF, SET_VV, BF)
VM_FUSED(SET_VD_BF, SET_VD, BF) VM_FUSED(SET_DV_BF, SET_DV, BF) VM_FUSED(SET_VI_BF, SET_VI, BF)
VM_FUSED(SET_II_BT, SET_II, BT) VM_FUSED(SET_DD_BT, SET_DD, BT) VM_FUSED(SET_VV_BT, SET_VV, BT)
VM_FUSED(SET_VD_BT, SET_VD, BT) VM_FUSED(SET_DV_BT, SET_DV, BT) VM_FUSED(SET_VI_BT, SET_VI, BT)
// A constant as the right operand of the operator after it, over the value on top.
VM_FUSED(KD_ADD, PUSH_W8, ADD_VD) VM_FUSED(KD_SUB, PUSH_W8, SUB_VD) VM_FUSED(KD_MUL, PUSH_W8, MUL_VD)
VM_FUSED(KI_ADD, PUSH_W4, ADD_VI) VM_FUSED(KI_SUB, PUSH_W4, SUB_VI) VM_FUSED(KI_MUL, PUSH_W4, MUL_VI)
VM_FUSED(KI_AND, PUSH_W4, AND_VI) VM_FUSED(KI_OR, PUSH_W4, OR_VI) VM_FUSED(KI_XOR, PUSH_W4, XOR_VI)
VM_FUSED(KE_ADD, PUSH_IMM, ADD_VI) VM_FUSED(KE_SUB, PUSH_IMM, SUB_VI) VM_FUSED(KE_MUL, PUSH_IMM, MUL_VI)
VM_FUSED(KE_AND, PUSH_IMM, AND_VI) VM_FUSED(KE_OR, PUSH_IMM, OR_VI) VM_FUSED(KE_XOR, PUSH_IMM, XOR_VI)
VM_FUSED(KI_MOD, PUSH_W4, MOD_VI) VM_FUSED(KE_MOD, PUSH_IMM, MOD_VI)
// A constant divisor of the value on top (x / 2, c / 255.0); beside the other constant
// operators, as the chain's switch over them stays a dense table.
VM_FUSED(KE_DIV, PUSH_IMM, DIV_VI) VM_FUSED(KI_DIV, PUSH_W4, DIV_VI) VM_FUSED(KD_DIV, PUSH_W8, DIV_VD)
// An immediate pushed as the real its conversion makes (an argument or an operand of 1 or -1).
VM_FUSED(KE_V, PUSH_IMM, CONV_I_V)
// The same with a local as the left operand. The result goes on in a register into another
// constant's operator right after it (x * 3 & 255).
VM_FUSED(LKD_ADD, PUSH_LOCAL, PUSH_W8, ADD_VD) VM_FUSED(LKD_SUB, PUSH_LOCAL, PUSH_W8, SUB_VD) VM_FUSED(LKD_MUL, PUSH_LOCAL, PUSH_W8, MUL_VD)
VM_FUSED(LKI_ADD, PUSH_LOCAL, PUSH_W4, ADD_VI) VM_FUSED(LKI_SUB, PUSH_LOCAL, PUSH_W4, SUB_VI) VM_FUSED(LKI_MUL, PUSH_LOCAL, PUSH_W4, MUL_VI)
VM_FUSED(LKE_ADD, PUSH_LOCAL, PUSH_IMM, ADD_VI) VM_FUSED(LKE_SUB, PUSH_LOCAL, PUSH_IMM, SUB_VI) VM_FUSED(LKE_MUL, PUSH_LOCAL, PUSH_IMM, MUL_VI)
VM_FUSED(LKI_MOD, PUSH_LOCAL, PUSH_W4, MOD_VI) VM_FUSED(LKE_MOD, PUSH_LOCAL, PUSH_IMM, MOD_VI)
// A local and a constant, the result stored into a local (x = y + 1).
VM_FUSED(LKD_ADD_ST, PUSH_LOCAL, PUSH_W8, ADD_VD, POP_LOCAL) VM_FUSED(LKD_SUB_ST, PUSH_LOCAL, PUSH_W8, SUB_VD, POP_LOCAL) VM_FUSED(LKD_MUL_ST, PUSH_LOCAL, PUSH_W8, MUL_VD, POP_LOCAL)
VM_FUSED(LKI_ADD_ST, PUSH_LOCAL, PUSH_W4, ADD_VI, POP_LOCAL) VM_FUSED(LKI_SUB_ST, PUSH_LOCAL, PUSH_W4, SUB_VI, POP_LOCAL) VM_FUSED(LKI_MUL_ST, PUSH_LOCAL, PUSH_W4, MUL_VI, POP_LOCAL)
VM_FUSED(LKE_ADD_ST, PUSH_LOCAL, PUSH_IMM, ADD_VI, POP_LOCAL) VM_FUSED(LKE_SUB_ST, PUSH_LOCAL, PUSH_IMM, SUB_VI, POP_LOCAL) VM_FUSED(LKE_MUL_ST, PUSH_LOCAL, PUSH_IMM, MUL_VI, POP_LOCAL)
// The step of a counting loop and the b back to its test at the end of the loop's body
// (i = i + 1, j = j - 1).
VM_FUSED(LKE_ADD_ST_B, PUSH_LOCAL, PUSH_IMM, ADD_VI, POP_LOCAL, B) VM_FUSED(LKE_SUB_ST_B, PUSH_LOCAL, PUSH_IMM, SUB_VI, POP_LOCAL, B)
// A local compared with a constant, with the bf / bt on the result.
VM_FUSED(LKD_CMP_BF, PUSH_LOCAL, PUSH_W8, SET_VD, BF) VM_FUSED(LKI_CMP_BF, PUSH_LOCAL, PUSH_W4, SET_VI, BF) VM_FUSED(LKE_CMP_BF, PUSH_LOCAL, PUSH_IMM, SET_VI, BF)
VM_FUSED(LKD_CMP_BT, PUSH_LOCAL, PUSH_W8, SET_VD, BT) VM_FUSED(LKI_CMP_BT, PUSH_LOCAL, PUSH_W4, SET_VI, BT) VM_FUSED(LKE_CMP_BT, PUSH_LOCAL, PUSH_IMM, SET_VI, BT)
// A constant compared with the value on top, with the bf / bt on the result (n < 2 on an
// argument, a member's test, a switch's case).
VM_FUSED(KD_CMP_BF, PUSH_W8, SET_VD, BF) VM_FUSED(KI_CMP_BF, PUSH_W4, SET_VI, BF) VM_FUSED(KE_CMP_BF, PUSH_IMM, SET_VI, BF)
VM_FUSED(KD_CMP_BT, PUSH_W8, SET_VD, BT) VM_FUSED(KI_CMP_BT, PUSH_W4, SET_VI, BT) VM_FUSED(KE_CMP_BT, PUSH_IMM, SET_VI, BT)
// Two locals compared, with the bf / bt on the result.
VM_FUSED(LL_CMP_BF, PUSH_LOCAL, PUSH_LOCAL, SET_VV, BF) VM_FUSED(LL_CMP_BT, PUSH_LOCAL, PUSH_LOCAL, SET_VV, BT)
// The same as a loop's test, with the push of a local that starts its body (the operand of the
// first statement). Preparation keeps it only where that push is not the head of a fused form
// of its own, which saves more.
VM_FUSED(LL_CMP_BF_PUSH, PUSH_LOCAL, PUSH_LOCAL, SET_VV, BF, PUSH_LOCAL)
// Two locals pushed in turn (the arguments of a call, the operands of an operator), where the
// second push heads no fused form of its own.
VM_FUSED(LL_PUSH, PUSH_LOCAL, PUSH_LOCAL)
// An argument stored into a local (the first lines of a function that names its arguments).
VM_FUSED(ARG_TO_LOCAL, PUSH_ARG, POP_LOCAL)
// Two values on the stack and their operator, the result stored into a local (z = x * y).
VM_FUSED(ADD_VV_ST, ADD_VV, POP_LOCAL) VM_FUSED(SUB_VV_ST, SUB_VV, POP_LOCAL) VM_FUSED(MUL_VV_ST, MUL_VV, POP_LOCAL)
// A product added to the value under its operands, the sum stored into a local (sum = sum + a * b:
// dot products, weighted sums, checksums).
VM_FUSED(MUL_ADD_ST, MUL_VV, ADD_VV, POP_LOCAL)
// A member of a struct held by a local, read or written (s.x).
VM_FUSED(LOCAL_MEMBER_PUSH, PUSH_LOCAL, PUSH_HOLDER)
VM_FUSED(LOCAL_MEMBER_POP, PUSH_LOCAL, POP_HOLDER)
// A local holding a real as an index into the read or write of an element of an array, and with
// the local whose number the element takes (a[i] = v).
VM_FUSED(LOCAL_INDEX_PUSH_ELEM, PUSH_LOCAL, CONV_V_I, PUSH_LOCAL_ELEM)
VM_FUSED(LOCAL_INDEX_POP_ELEM, PUSH_LOCAL, CONV_V_I, POP_LOCAL_ELEM)
VM_FUSED(LOCAL_TO_INDEX_ELEM, PUSH_LOCAL, PUSH_LOCAL, CONV_V_I, POP_LOCAL_ELEM)
// An element read by such an index straight into a local (t = a[i]: swaps, lookups, the next
// item of a walk).
VM_FUSED(LOCAL_INDEX_ELEM_TO_LOCAL, PUSH_LOCAL, CONV_V_I, PUSH_LOCAL_ELEM, POP_LOCAL)
// The same four with the array held by a member of self: each knows where its array is, as
// the element instruction names it, without asking on every run.
VM_FUSED(SELF_INDEX_PUSH_ELEM, PUSH_LOCAL, CONV_V_I, PUSH_SELF_ELEM)
VM_FUSED(SELF_INDEX_POP_ELEM, PUSH_LOCAL, CONV_V_I, POP_SELF_ELEM)
VM_FUSED(LOCAL_TO_SELF_INDEX_ELEM, PUSH_LOCAL, PUSH_LOCAL, CONV_V_I, POP_SELF_ELEM)
VM_FUSED(SELF_INDEX_ELEM_TO_LOCAL, PUSH_LOCAL, CONV_V_I, PUSH_SELF_ELEM, POP_LOCAL)
// An index computed on the stack (a[i + 1], a[seed mod n]) into the read or write of an element.
VM_FUSED(TOP_INDEX_PUSH_ELEM, CONV_V_I, PUSH_LOCAL_ELEM)
VM_FUSED(TOP_INDEX_PUSH_SELF_ELEM, CONV_V_I, PUSH_SELF_ELEM)
VM_FUSED(TOP_INDEX_POP_ELEM, CONV_V_I, POP_LOCAL_ELEM)
#ifdef VM_FUSED_DEFAULTED
#undef VM_FUSED
#undef VM_FUSED_DEFAULTED
#endif

// Single instructions in place, listed after the fused families (their place here means nothing).
VM_FORM(DUP_V)  // dup.v 0
VM_FORM(POPZ_V)  // popz.v of a number or an object
VM_FORM(MOD_VV) VM_FORM(MOD_VD) VM_FORM(MOD_VI)  // typed mod of a real (same operand letters)
VM_FORM(DIV_VV) VM_FORM(DIV_VD) VM_FORM(DIV_DV) VM_FORM(DIV_VI)  // typed div of reals
VM_FORM(POP_LOCAL_I) VM_FORM(POP_LOCAL_D)  // pop.v.i / pop.v.d of a raw number into a local holding one
VM_FORM(PUSH_SELF_ELEM)  // push.v of an element of an array held by a member of self
VM_FORM(POP_SELF_ELEM)  // pop.v.v into such an element holding nothing to release
VM_FORM(PUSHAF_ARRAY)  // pushaf of an element of an array value on the stack (a row just read)
VM_FORM(ADD_IV) VM_FORM(SUB_IV) VM_FORM(MUL_IV)  // a raw int32 left operand and a real variable (2 * x)
VM_FORM(CONV_V_B)  // conv.v.b of a real or a bool (the test of an if on a variable)
VM_FORM(CONV_B_V)  // conv.b.v (a true or false constant, a comparison's result kept as a value)
VM_FORM(CHKINDEX)  // chkindex of an index it lets through
VM_FORM(SETOWNER)  // setowner
VM_FORM(NEG_V)  // neg.v.v of a real or a bool
VM_FORM(CALL_NEW)  // call.i of the built-in of new, for a script constructor whose frame the loop enters
VM_FORM(EXIT)  // exit.i of a nested frame that holds nothing but its marker
VM_FORM(CALL_BUILTIN)  // call.i of a built-in, straight to its native entry
VM_FORM(CALL_BUILTIN_LEAN)  // the same of a built-in after which all that the loop found is still there
VM_FORM(CALL_BUILTIN_PLAIN)  // the same of one that is so unless given a struct or an array to convert
VM_FORM(CALL_PURE1)  // the same of a maths built-in or array_length on one argument, answered in place
VM_FORM(CALL_QUICK)  // the same of a built-in that answers some calls itself without its frame
VM_FORM(PUSH_BUILTIN_CONST)  // push.v builtin / push.b of a built-in whose value never changes (undefined, NaN...)
VM_FORM(PUSH_STRING)  // push.s of a string-table text whose shared record is made
VM_FORM(PUSHREF)  // pushref: a typed reference to an asset or an instance
// Elements of 2-D arrays (arrays of rows), their forms in VM_LoopArrays.h.
VM_FORM(PUSH_SELF_ROW)  // push.v self a +wr: a row of an array held by a member of self, ready for an element write
VM_FORM(PUSH_LOCAL_ROW)  // the same for an array held by a local
VM_FORM(POPAF_NUMBER)  // popaf of a number into an element of such a row that holds one
// The bitwise and shift operators and rem over values holding int32, int64 or real numbers (the
// and / or / xor .v.i forms above take those too): V a value, I a raw int32 right operand.
VM_FORM(AND_VV) VM_FORM(OR_VV) VM_FORM(XOR_VV)
VM_FORM(SHL_VI) VM_FORM(SHR_VI)  // arithmetic shr only
VM_FORM(REM_VV) VM_FORM(REM_VI)  // of reals
// The truth of a value and the bf / bt on it, as one (if (flag), if (is_undefined(x)), a table of
// flags read and tested): VM_LoopFused.h.
#ifndef VM_FUSED
#define VM_FUSED(name, ...) VM_FORM(name)
#define VM_FUSED_DEFAULTED
#endif
VM_FUSED(TRUTH_BF, CONV_V_B, BF) VM_FUSED(TRUTH_BT, CONV_V_B, BT)
// A local pushed as the right operand of the operator after it (sum + x, h ^ mask), where that
// operator heads no fused form of its own: VM_LoopArith.h and VM_LoopBits.h.
VM_FUSED(L_ADD, PUSH_LOCAL, ADD_VV) VM_FUSED(L_SUB, PUSH_LOCAL, SUB_VV) VM_FUSED(L_MUL, PUSH_LOCAL, MUL_VV)
VM_FUSED(L_DIV, PUSH_LOCAL, DIV_VV) VM_FUSED(L_MOD, PUSH_LOCAL, MOD_VV)
VM_FUSED(L_AND, PUSH_LOCAL, AND_VV) VM_FUSED(L_OR, PUSH_LOCAL, OR_VV) VM_FUSED(L_XOR, PUSH_LOCAL, XOR_VV)
// The same with a local as the left operand too, pushed just before.
VM_FUSED(LL_ADD, PUSH_LOCAL, PUSH_LOCAL, ADD_VV) VM_FUSED(LL_SUB, PUSH_LOCAL, PUSH_LOCAL, SUB_VV) VM_FUSED(LL_MUL, PUSH_LOCAL, PUSH_LOCAL, MUL_VV)
VM_FUSED(LL_DIV, PUSH_LOCAL, PUSH_LOCAL, DIV_VV) VM_FUSED(LL_MOD, PUSH_LOCAL, PUSH_LOCAL, MOD_VV)
VM_FUSED(LL_AND, PUSH_LOCAL, PUSH_LOCAL, AND_VV) VM_FUSED(LL_OR, PUSH_LOCAL, PUSH_LOCAL, OR_VV) VM_FUSED(LL_XOR, PUSH_LOCAL, PUSH_LOCAL, XOR_VV)
// Two locals, their operator and the store of the result into a local (j = j + step, nd = d + c,
// term = term * v): VM_LoopArith.h.
VM_FUSED(LL_ADD_ST, PUSH_LOCAL, PUSH_LOCAL, ADD_VV, POP_LOCAL) VM_FUSED(LL_SUB_ST, PUSH_LOCAL, PUSH_LOCAL, SUB_VV, POP_LOCAL)
VM_FUSED(LL_MUL_ST, PUSH_LOCAL, PUSH_LOCAL, MUL_VV, POP_LOCAL)
// A member of self updated in place by an immediate constant, another member or an argument
// (self.hits += 1, self.x += self.vx, self.total += n): VM_LoopFused.h. (Other operand kinds
// did not pay: the loop's register allocation got worse for the call forms.)
VM_FUSED(SKE_ADD_ST, PUSH_SELF, PUSH_IMM, ADD_VI, POP_SELF) VM_FUSED(SKE_SUB_ST, PUSH_SELF, PUSH_IMM, SUB_VI, POP_SELF)
VM_FUSED(SKE_MUL_ST, PUSH_SELF, PUSH_IMM, MUL_VI, POP_SELF)
VM_FUSED(SS_ADD_ST, PUSH_SELF, PUSH_SELF, ADD_VV, POP_SELF) VM_FUSED(SS_SUB_ST, PUSH_SELF, PUSH_SELF, SUB_VV, POP_SELF)
VM_FUSED(SS_MUL_ST, PUSH_SELF, PUSH_SELF, MUL_VV, POP_SELF)
VM_FUSED(SA_ADD_ST, PUSH_SELF, PUSH_ARG, ADD_VV, POP_SELF) VM_FUSED(SA_SUB_ST, PUSH_SELF, PUSH_ARG, SUB_VV, POP_SELF)
#ifdef VM_FUSED_DEFAULTED
#undef VM_FUSED
#undef VM_FUSED_DEFAULTED
#endif

// A whole quotient by a constant, of the value on top or of a local (i div 2, k div 10):
// VM_LoopBits.h.
#ifndef VM_FUSED
#define VM_FUSED(name, ...) VM_FORM(name)
#define VM_FUSED_DEFAULTED
#endif
VM_FUSED(KE_REM, PUSH_IMM, REM_VI) VM_FUSED(KI_REM, PUSH_W4, REM_VI) VM_FUSED(LKE_REM, PUSH_LOCAL, PUSH_IMM, REM_VI)
// A switch's case: the value on top copied, compared with a constant and the bt on the result,
// the value left in place (switch (state), switch (opcode), switch (ch)): VM_LoopFused.h.
VM_FUSED(DUP_KE_CMP_BT, DUP_V, PUSH_IMM, SET_VI, BT) VM_FUSED(DUP_KI_CMP_BT, DUP_V, PUSH_W4, SET_VI, BT)
VM_FUSED(DUP_KS_CMP_BT, DUP_V, PUSH_STRING, SET_VS, BT)  // the same against a text (switch (command))
// A constant stored into a local (i = 0, state = 3, t = 0.5).
VM_FUSED(KE_ST, PUSH_IMM, POP_LOCAL_I) VM_FUSED(KI_ST, PUSH_W4, POP_LOCAL_I) VM_FUSED(KD_ST, PUSH_W8, POP_LOCAL_D)
#ifdef VM_FUSED_DEFAULTED
#undef VM_FUSED
#undef VM_FUSED_DEFAULTED
#endif

// A member of a struct held by a local pushed as the right operand of the operator after it
// (v - o.x, dx * o.mass, a.score - b.score): VM_LoopVariables.h.
#ifndef VM_FUSED
#define VM_FUSED(name, ...) VM_FORM(name)
#define VM_FUSED_DEFAULTED
#endif
VM_FUSED(LM_ADD, PUSH_LOCAL, PUSH_HOLDER, ADD_VV) VM_FUSED(LM_SUB, PUSH_LOCAL, PUSH_HOLDER, SUB_VV)
VM_FUSED(LM_MUL, PUSH_LOCAL, PUSH_HOLDER, MUL_VV) VM_FUSED(LM_DIV, PUSH_LOCAL, PUSH_HOLDER, DIV_VV)
#ifdef VM_FUSED_DEFAULTED
#undef VM_FUSED
#undef VM_FUSED_DEFAULTED
#endif

// push.v other of a member of the other instance or struct (in a with's body, the code's own
// self; in a constructor, its caller's).
VM_FORM(PUSH_OTHER)
// An element of a local array added to the real on top, the sum stored into a local (sum = sum +
// a[i], nx = x + dx[k]: reductions and steps through tables of offsets): VM_LoopFused.h.
#ifndef VM_FUSED
#define VM_FUSED(name, ...) VM_FORM(name)
#define VM_FUSED_DEFAULTED
#endif
VM_FUSED(LOCAL_INDEX_ELEM_ADD_ST, PUSH_LOCAL, CONV_V_I, PUSH_LOCAL_ELEM, ADD_VV, POP_LOCAL)
#ifdef VM_FUSED_DEFAULTED
#undef VM_FUSED
#undef VM_FUSED_DEFAULTED
#endif
