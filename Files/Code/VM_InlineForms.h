// The inline forms of the fast loop, one per line, in the order of their numbers. Define
// VM_FORM(name) and include this file: the form enum (VMBuffer.h), the loop's jump table
// (VM_Exec.cpp) and the forms' names (VMInlineOp_Name) are all made from it, so a form's number,
// its label and its name cannot disagree. The loop never relies on the numbers themselves;
// preparation steps through families that are listed together (the operator columns add, sub,
// mul, and, or, xor, and the constant kinds D, I, E, in that order).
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
VM_FORM(PUSH_GLOBAL)  // push.g.v of a global holding a plain number
VM_FORM(POP_GLOBAL)  // pop.v.v of a plain number into a global holding one
VM_FORM(POP_LOCAL)  // pop.v.v of a plain number into a local holding one
VM_FORM(PUSH_LOCAL_ELEM)  // push.v of an element of a local array
VM_FORM(POP_LOCAL_ELEM)  // pop.v.v of a plain number into an element of a local array holding one
VM_FORM(PUSH_HOLDER)  // push.v of a member of the struct or instance on the stack
VM_FORM(POP_HOLDER)  // pop.v.v of a plain number into such a member holding one
VM_FORM(LOCAL_MEMBER_PUSH)  // push.l.v of a local holding a struct fused with the push.v of its member
VM_FORM(LOCAL_MEMBER_POP)  // push.l.v of a local holding a struct fused with the pop.v.v into its member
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
// Typed comparisons of the six codes with the epsilon (same operand letters); then the same
// fused with the bf or bt that follows them (preparation fuses them; the branch keeps its own
// form for code that jumps to it).
VM_FORM(SET_II) VM_FORM(SET_DD) VM_FORM(SET_VV) VM_FORM(SET_VD) VM_FORM(SET_DV) VM_FORM(SET_VI)
VM_FORM(SET_II_BF) VM_FORM(SET_DD_BF) VM_FORM(SET_VV_BF) VM_FORM(SET_VD_BF) VM_FORM(SET_DV_BF) VM_FORM(SET_VI_BF)
VM_FORM(SET_II_BT) VM_FORM(SET_DD_BT) VM_FORM(SET_VV_BT) VM_FORM(SET_VD_BT) VM_FORM(SET_DV_BT) VM_FORM(SET_VI_BT)
// Sequences that preparation runs as one (each instruction after the first keeps its own
// form for code that jumps to it; the first falls back to its own form when the sequence's
// values are not plain reals). The constant is the operand of a push: D push.d, I push.i,
// E an immediate push.
// A constant pushed only to be the right operand of the v-typed operator after it.
VM_FORM(KD_ADD) VM_FORM(KD_SUB) VM_FORM(KD_MUL)
VM_FORM(KI_ADD) VM_FORM(KI_SUB) VM_FORM(KI_MUL) VM_FORM(KI_AND) VM_FORM(KI_OR) VM_FORM(KI_XOR)
VM_FORM(KE_ADD) VM_FORM(KE_SUB) VM_FORM(KE_MUL) VM_FORM(KE_AND) VM_FORM(KE_OR) VM_FORM(KE_XOR)
// A local (L) or the frame's argument (A) pushed as the left operand of such a pair.
VM_FORM(LKD_ADD) VM_FORM(LKD_SUB) VM_FORM(LKD_MUL) VM_FORM(LKI_ADD) VM_FORM(LKI_SUB) VM_FORM(LKI_MUL)
VM_FORM(LKE_ADD) VM_FORM(LKE_SUB) VM_FORM(LKE_MUL)
VM_FORM(AKD_ADD) VM_FORM(AKD_SUB) VM_FORM(AKD_MUL) VM_FORM(AKI_ADD) VM_FORM(AKI_SUB) VM_FORM(AKI_MUL)
VM_FORM(AKE_ADD) VM_FORM(AKE_SUB) VM_FORM(AKE_MUL)
// The same of a local with the pop.v.v into a local that follows (x = y + 1).
VM_FORM(LKD_ADD_ST) VM_FORM(LKD_SUB_ST) VM_FORM(LKD_MUL_ST) VM_FORM(LKI_ADD_ST) VM_FORM(LKI_SUB_ST) VM_FORM(LKI_MUL_ST)
VM_FORM(LKE_ADD_ST) VM_FORM(LKE_SUB_ST) VM_FORM(LKE_MUL_ST)
// The same of a member of self with the pop.v.v into a member of self (self.x += 1).
VM_FORM(SKD_ADD_ST) VM_FORM(SKD_SUB_ST) VM_FORM(SKD_MUL_ST) VM_FORM(SKI_ADD_ST) VM_FORM(SKI_SUB_ST) VM_FORM(SKI_MUL_ST)
VM_FORM(SKE_ADD_ST) VM_FORM(SKE_SUB_ST) VM_FORM(SKE_MUL_ST)
// A local or argument compared with a constant, with the bf / bt on the result.
VM_FORM(LKD_CMP_BF) VM_FORM(LKI_CMP_BF) VM_FORM(LKE_CMP_BF) VM_FORM(LKD_CMP_BT) VM_FORM(LKI_CMP_BT) VM_FORM(LKE_CMP_BT)
VM_FORM(AKD_CMP_BF) VM_FORM(AKI_CMP_BF) VM_FORM(AKE_CMP_BF) VM_FORM(AKD_CMP_BT) VM_FORM(AKI_CMP_BT) VM_FORM(AKE_CMP_BT)
VM_FORM(CALL_SCRIPT)  // call.i of a script whose frame needs nothing but its marker
VM_FORM(RET_V)  // ret.v of a nested frame
VM_FORM(CALL_VALUE)  // call.v of a method value with a bound self and a script that needs only its frame
VM_FORM(LOCAL_INT)  // push.l.v of a local holding a real with the conv.v.i after it (an index)
// A b whose target is one of the local / argument comparisons with their branch above (same
// order): the back edge of a counting loop goes straight into its test.
VM_FORM(B_LKD_CMP_BF) VM_FORM(B_LKI_CMP_BF) VM_FORM(B_LKE_CMP_BF) VM_FORM(B_LKD_CMP_BT) VM_FORM(B_LKI_CMP_BT) VM_FORM(B_LKE_CMP_BT)
VM_FORM(B_AKD_CMP_BF) VM_FORM(B_AKI_CMP_BF) VM_FORM(B_AKE_CMP_BF) VM_FORM(B_AKD_CMP_BT) VM_FORM(B_AKI_CMP_BT) VM_FORM(B_AKE_CMP_BT)

// The v-typed operators of two variables, and the constant with its operator over the value
// on top, with the pop.v.v into a local that follows: the result goes straight into the local.
VM_FORM(ADD_VV_ST) VM_FORM(SUB_VV_ST) VM_FORM(MUL_VV_ST)
VM_FORM(KD_ADD_ST) VM_FORM(KD_SUB_ST) VM_FORM(KD_MUL_ST) VM_FORM(KI_ADD_ST) VM_FORM(KI_SUB_ST) VM_FORM(KI_MUL_ST)
VM_FORM(KE_ADD_ST) VM_FORM(KE_SUB_ST) VM_FORM(KE_MUL_ST)
// A local holding a real as the index of an element of a local array: push.l.v, conv.v.i and
// the push.v (read) or pop.v.v (write, the value on top) of the element.
VM_FORM(LOCAL_INDEX_PUSH_ELEM) VM_FORM(LOCAL_INDEX_POP_ELEM)
// The step of a counting loop: the local + constant stored into itself (the LK*_ST forms, same
// order), then the b back into the fused comparison of that same local. Both branches count.
VM_FORM(LKD_ADD_LOOP) VM_FORM(LKD_SUB_LOOP) VM_FORM(LKD_MUL_LOOP) VM_FORM(LKI_ADD_LOOP) VM_FORM(LKI_SUB_LOOP) VM_FORM(LKI_MUL_LOOP)
VM_FORM(LKE_ADD_LOOP) VM_FORM(LKE_SUB_LOOP) VM_FORM(LKE_MUL_LOOP)
// The LK forms (same order) followed by a K form or a K form with its store: the second
// operator takes the first one's result where it is, never from the stack.
VM_FORM(LKD_ADD_K) VM_FORM(LKD_SUB_K) VM_FORM(LKD_MUL_K) VM_FORM(LKI_ADD_K) VM_FORM(LKI_SUB_K) VM_FORM(LKI_MUL_K)
VM_FORM(LKE_ADD_K) VM_FORM(LKE_SUB_K) VM_FORM(LKE_MUL_K)
// LOCAL_INDEX_PUSH_ELEM with the op.v.v and the pop.v.v into a local after it (s = s + a[i]).
VM_FORM(LOCAL_INDEX_ELEM_ADD_ST) VM_FORM(LOCAL_INDEX_ELEM_SUB_ST) VM_FORM(LOCAL_INDEX_ELEM_MUL_ST)
// push.l.v of a local before LOCAL_INDEX_POP_ELEM (a[i] = v).
VM_FORM(LOCAL_TO_INDEX_ELEM)

VM_FORM(LOCAL_CALL_VALUE)  // push.l.v of a method value with the call.v after it

// Members of structs held by locals (each a push.l.v with the member instruction after it, as
// in LOCAL_MEMBER_PUSH / _POP): a member with a constant into a member (s.x += 1), same
// constant kinds and order as the SK forms.
VM_FORM(MKD_ADD_ST) VM_FORM(MKD_SUB_ST) VM_FORM(MKD_MUL_ST) VM_FORM(MKI_ADD_ST) VM_FORM(MKI_SUB_ST) VM_FORM(MKI_MUL_ST)
VM_FORM(MKE_ADD_ST) VM_FORM(MKE_SUB_ST) VM_FORM(MKE_MUL_ST)
// push.v self; a push of a member of self (S) or a local (L); op.v.v; pop.v.v self
// (self.x += self.hsp).
VM_FORM(SS_ADD_ST) VM_FORM(SS_SUB_ST) VM_FORM(SS_MUL_ST)
VM_FORM(SL_ADD_ST) VM_FORM(SL_SUB_ST) VM_FORM(SL_MUL_ST)

// Returns of a nested frame fused with the instruction that pushes what they return (which
// falls back to its own form, the ret.v keeping its own): the push.v of the frame's argument
// holding a plain number, and the v-typed operators of two reals.
VM_FORM(RET_ARG)
VM_FORM(ADD_VV_RET) VM_FORM(SUB_VV_RET) VM_FORM(MUL_VV_RET)

// Single instructions in place, listed after the fused families (their place here means nothing).
VM_FORM(DUP_V)  // dup.v 0
VM_FORM(POPZ_V)  // popz.v of a number or an object
VM_FORM(MOD_VV) VM_FORM(MOD_VD) VM_FORM(MOD_VI)  // typed mod of a real (same operand letters)
VM_FORM(DIV_VV) VM_FORM(DIV_VD) VM_FORM(DIV_DV) VM_FORM(DIV_VI)  // typed div of reals
VM_FORM(POP_LOCAL_I) VM_FORM(POP_LOCAL_D)  // pop.v.i / pop.v.d of a raw number into a local holding one
VM_FORM(PUSH_SELF_ELEM)  // push.v of an element of an array held by a member of self
VM_FORM(POP_SELF_ELEM)  // pop.v.v of a plain number into such an element holding one
VM_FORM(PUSHAF_ARRAY)  // pushaf of an element of an array value on the stack (a row just read)
VM_FORM(ADD_IV) VM_FORM(SUB_IV) VM_FORM(MUL_IV)  // a raw int32 left operand and a real variable (2 * x)
VM_FORM(CONV_V_B)  // conv.v.b of a real or a bool (the test of an if on a variable)
VM_FORM(CHKINDEX)  // chkindex of an index it lets through
VM_FORM(SETOWNER)  // setowner
VM_FORM(NEG_V)  // neg.v.v of a real or a bool
