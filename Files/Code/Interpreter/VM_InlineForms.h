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
VM_FORM(POP_ARG)  // pop.v.v of a plain number into the frame's argument (arg, depth 0) holding one
VM_FORM(POP_BUILTIN_ARG)  // the same into argumentN named through the argument scope (kind -15)
VM_FORM(PUSH_GLOBAL)  // push.g.v of a global holding a plain number
VM_FORM(POP_GLOBAL)  // pop.v.v of a plain number into a global holding one
VM_FORM(PUSH_GLOBAL_ELEM)  // push.v of an element of a global array
VM_FORM(POP_LOCAL)  // pop.v.v of a plain number into a local holding one
VM_FORM(PUSH_LOCAL_ELEM)  // push.v of an element of a local array
VM_FORM(POP_LOCAL_ELEM)  // pop.v.v into an element of a local array holding nothing to release
VM_FORM(PUSH_HOLDER)  // push.v of a member of the struct or instance on the stack, or of the instance its id names
VM_FORM(POP_HOLDER)  // pop.v.v into such a member (the holder an object, or an instance's id)
VM_FORM(PUSH_STACK)  // push.v stack of a member of the instance whose id is the kind on the stack
VM_FORM(POP_STACK)  // pop.v.v stack into such a member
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

// More single instructions in place (their place here means nothing).
VM_FORM(DUP_V)  // dup.v 0
VM_FORM(POPZ_V)  // popz.v of a number, an object or a text
VM_FORM(MOD_VV) VM_FORM(MOD_VD) VM_FORM(MOD_VI)  // typed mod of a real (same operand letters)
VM_FORM(DIV_VV) VM_FORM(DIV_VD) VM_FORM(DIV_DV) VM_FORM(DIV_VI)  // typed div of reals
VM_FORM(POP_LOCAL_I) VM_FORM(POP_LOCAL_D)  // pop.v.i / pop.v.d of a raw number into a local holding one
VM_FORM(PUSH_SELF_ELEM)  // push.v of an element of an array held by a member of self
VM_FORM(POP_SELF_ELEM)  // pop.v.v into such an element holding nothing to release
VM_FORM(PUSHAF_ARRAY)  // pushaf of an element of an array value on the stack (a row just read)
VM_FORM(ADD_IV) VM_FORM(SUB_IV) VM_FORM(MUL_IV)  // a raw int32 left operand and a real variable (2 * x)
VM_FORM(CONV_V_B)  // conv.v.b of a real or a bool (the test of an if on a variable)
VM_FORM(CONV_B_V)  // conv.b.v (a true or false constant, a comparison's result kept as a value)
VM_FORM(CONV_S_V)  // conv.s.v (a name or text constant as a value: a struct literal's keys, a string argument)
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
// push.v other of a member of the other instance or struct (in a with's body, the code's own
// self; in a constructor, its caller's).
VM_FORM(PUSH_OTHER)
// The typed operators, set, conv, neg and not over plain numbers of the type pairs the forms above
// leave out (VM_LoopBits.h): each reads its operands by the type letters of its word, raw or a
// value holding a number, and leaves anything else (texts, refused divisors...) to the handler.
VM_FORM(NUM_ADD) VM_FORM(NUM_SUB) VM_FORM(NUM_MUL) VM_FORM(NUM_DIV) VM_FORM(NUM_REM) VM_FORM(NUM_MOD)
VM_FORM(NUM_AND) VM_FORM(NUM_OR) VM_FORM(NUM_XOR) VM_FORM(NUM_SHL) VM_FORM(NUM_SHR)
VM_FORM(NUM_SET)  // the six codes with the epsilon
VM_FORM(NUM_CONV)
VM_FORM(NUM_NEG) VM_FORM(NUM_NOT)
// Variables of the other scopes compiled code names, and their elements: other's members and
// arrays, the running function's statics, raw numbers stored into self, arrays of globals and
// of other written in place (VM_LoopVariables.h, VM_LoopArrays.h).
VM_FORM(POP_OTHER)  // pop.v.v other of a member of the other instance or struct
VM_FORM(PUSH_STATIC)  // push.v static of a member of the running function's statics
VM_FORM(POP_STATIC)  // pop.v.v static into such a member holding a number or nothing to release
VM_FORM(POP_SELF_I) VM_FORM(POP_SELF_D)  // pop.v.i / pop.v.d of a raw number into a member of self
VM_FORM(POP_LOCAL_RAW) VM_FORM(POP_SELF_RAW)  // pop.v.l / .b / .s into a local or self's member holding a number
VM_FORM(PUSH_OTHER_ELEM)  // push.v of an element of an array held by a member of other
VM_FORM(POP_OTHER_ELEM)  // pop.v.v into such an element holding nothing to release
VM_FORM(PUSH_STATIC_ELEM)  // push.v of an element of an array held by a static
VM_FORM(POP_STATIC_ELEM)  // pop.v.v into such an element holding nothing to release
VM_FORM(POP_GLOBAL_ELEM)  // pop.v.v into an element of a global array holding nothing to release
VM_FORM(PUSH_OTHER_ROW)  // push.v other a +wr: a row of other's array, ready for an element write
VM_FORM(PUSH_GLOBAL_ROW)  // the same for an array held by a global
VM_FORM(PUSH_STATIC_ROW)  // the same for an array held by a static
VM_FORM(PUSH_STACK_ELEM)  // push.v stack a []: an element of an array held by the instance the kind on the stack names
VM_FORM(POP_STACK_ELEM)  // pop.v.v stack a [] into such an element holding nothing to release
VM_FORM(PUSHAC_ARRAY)  // pushac of a row that is there, of an array value on the stack (a grid just read)

// Fused forms: VM_FUSED(name, forms...) is a form that runs the instructions of the single forms
// after its name, in that order, as one. Preparation gives it to the first instruction of every
// such sequence (the longest that matches wins); each instruction after the first keeps its own
// form for code that jumps to it, and the fused form falls back to the first one's own form when
// an operand is not what it takes, so nothing is written before its checks pass. A name tells the
// operands it takes: KE an immediate constant (push.e), K a constant of either kind VM_KINDS
// names, L a local. VM_KINDS(A, B) in a sequence: the place takes single form A or B, by the kind
// of its operand, and the line stands for two sequences, one of the first forms of its places
// and one of the second (a place with one form has it in both): one form tests what kind it was
// given where its operand differs. A list that includes this file without VM_FUSED defined gets
// each fused form as a plain VM_FORM.
// Each form is kept for the programs of the benchmark set (bench/games) on which it pays, named
// on the line above it: those whose instruction count rises by at least 0.5% when preparation
// leaves the form out (a build with MB_FUSION_SWITCHES, VMBuffer.cpp). A form that cannot name
// three goes.
#ifndef VM_FUSED
#define VM_FUSED(name, ...) VM_FORM(name)
#define VM_FUSED_DEFAULTED
#endif
// Comparisons with the bf or bt on their result (VM_LoopControl.h): of two values, of a constant
// with the value on top or with a local, of two locals, and a switch's case (the value on top
// copied and compared, left in place for the next case or the case's body: the case's constant a
// number or a text).
// pays on: variadic, eventbus, quicksort, nqueens, jsontree
VM_FUSED(SET_VV_BF, SET_VV, BF)
// pays on: fib, collatz, floodfill, swarm, actor
VM_FUSED(KE_CMP_BF, PUSH_IMM, SET_VI, BF)
// pays on: collatz, floodfill, with, collide, tokenize, statemachine, stackvm, life, crc32
VM_FUSED(LKE_CMP_BF, PUSH_LOCAL, PUSH_IMM, SET_VI, BF)
// pays on: array, global, nqueens, floodfill, struct, quicksort, strscan, matmul, life,
//   statemachine, sieve, crc32, tokenize, powernorm, fannkuch, dsqueue, strswitch, replace
VM_FUSED(LL_CMP_BF, PUSH_LOCAL, PUSH_LOCAL, SET_VV, BF)
// pays on: stackvm, statemachine, tokenize, strswitch, jsontree
VM_FUSED(DUP_K_CMP_BT, DUP_V, VM_KINDS(PUSH_IMM, PUSH_STRING), VM_KINDS(SET_VI, SET_VS), BT)
// Arithmetic (VM_LoopArith.h): a constant added to the value on top; a local and a constant, the
// result stored into a local (x = y + 1), and with the b back to a loop's test after the store
// (i = i + 1 at the end of a loop's body); a local's remainder by a constant, which goes on in a
// register into the operator, store or index after it (seed mod 7 + 1, a[i mod n]); two values
// added, the sum stored into a local.
// pays on: global, with, struct, collatz, powernorm, nqueens
VM_FUSED(KE_ADD, PUSH_IMM, ADD_VI)
// pays on: stackvm, floodfill, statemachine, quicksort
VM_FUSED(LKE_ADD_ST, PUSH_LOCAL, PUSH_IMM, ADD_VI, POP_LOCAL)
// pays on: global, array, collatz, arith
VM_FUSED(LKE_ADD_ST_B, PUSH_LOCAL, PUSH_IMM, ADD_VI, POP_LOCAL, B)
// pays on: collatz, statemachine, dsqueue
VM_FUSED(LKE_MOD, PUSH_LOCAL, PUSH_IMM, MOD_VI)
// pays on: arith, array, floodfill, method, variadic, powernorm, dsqueue, eventbus, matmul
VM_FUSED(ADD_VV_ST, ADD_VV, POP_LOCAL)
// Variables (VM_LoopVariables.h): two locals pushed in turn, where the second push heads no fused
// form of its own; an argument stored into a local (the first lines of a function that names its
// arguments); a member of a struct held by a local (s.x).
// pays on: arith, nqueens, floodfill, jsontree, crc32, collide, eventbus
VM_FUSED(LL_PUSH, PUSH_LOCAL, PUSH_LOCAL)
// pays on: leaderboard, collide, binarytrees, nqueens, jsontree, particles
VM_FUSED(ARG_TO_LOCAL, PUSH_ARG, POP_LOCAL)
// pays on: struct, leaderboard, collide, binarytrees, particles
VM_FUSED(LOCAL_MEMBER_PUSH, PUSH_LOCAL, PUSH_HOLDER)
// A member of the struct or instance held below a -9 pushed as a constant, as push.v holder reads
// it.
// pays on: swarmids, sortcmp, oop, throwdeep
VM_FUSED(KE_PUSH_STACK, PUSH_IMM, PUSH_STACK)
// Elements (VM_LoopArrays.h): a local holding a real as the index of the read of an element of
// an array held by a local or by a member of self, and the element read straight into a local
// (t = a[i]).
// pays on: with, matmul, eventbus, steering, powernorm, stackvm, fannkuch
VM_FUSED(LOCAL_INDEX_PUSH_ELEM, PUSH_LOCAL, CONV_V_I, PUSH_LOCAL_ELEM)
// pays on: collide, nqueens, stackvm
VM_FUSED(LOCAL_INDEX_ELEM_TO_LOCAL, PUSH_LOCAL, CONV_V_I, PUSH_LOCAL_ELEM, POP_LOCAL)
// pays on: life, quicksort, floodfill, heap
VM_FUSED(SELF_INDEX_PUSH_ELEM, PUSH_LOCAL, CONV_V_I, PUSH_SELF_ELEM)
#ifdef VM_FUSED_DEFAULTED
#undef VM_FUSED
#undef VM_FUSED_DEFAULTED
#endif
