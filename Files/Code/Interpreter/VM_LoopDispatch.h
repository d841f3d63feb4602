// The fast loop's dispatch, the targets its parts share and the tests they all make, defined
// once for RunStraight (VM_Exec.cpp) and the loop's parts (VM_Loop*.h), which include it inside
// that function. Every inline form ends in one of the dispatches: the next form's label is read
// from the jump table made from the list of forms (VM_InlineForms.h), so each form has a jump of
// its own. No include guard: the loop undefines the macros at its end.
// ---- Where a form goes besides the next form: a part of the loop jumps to labels of its own
// file and to these alone. RunStraight places the labels of the first three.
// The instruction's handler, the slow path, with the context brought up to date: where a form
// goes, having written nothing, when what it finds is not what it takes.
#define VM_HANDLER call
// Back from a handler or a built-in's call: what it may have changed is found again, and the
// run goes on where the context now stands (the next instruction, a jump, another frame).
#define VM_HANDLED handled
// Out of the run, to the slow paths of VM_RunFast: the stack outside the window, the end of
// the code.
#define VM_LEAVE leave
// The single form FORM, entered as the dispatch enters it: where a fused form goes when an
// operand is not what it takes, so that the form of its first instruction runs the sequence one
// by one. Each form of the list has its label, made from its name.
#define VM_SINGLE(FORM) L_VMIN_##FORM
// One unsigned comparison covers both ways out of the window: too deep (grow) and above the
// frame's start (underflow).
#define VM_DISPATCH()                                                                   \
    do {                                                                                \
        if (__builtin_expect(static_cast<uintptr_t>(sp - low) > window, 0)) goto VM_LEAVE; \
        goto* forms[*opAt];                                                           \
    } while (0)
// For a form that only moved sp down from where the last dispatch checked it (a push, net of
// anything it popped): it cannot have left the window above the frame, so the one bound left
// to check is the bottom.
#define VM_DISPATCH_DOWN()                                        \
    do {                                                          \
        if (__builtin_expect(sp < low, 0)) goto VM_LEAVE;         \
        goto* forms[*opAt];                                     \
    } while (0)
// For a form that only moved sp up from where the last dispatch checked it (net pops): it cannot
// have gone below the window, so the one bound left to check is the frame's start, one
// comparison instead of the window's two.
#define VM_DISPATCH_UP()                                                                 \
    do {                                                                                 \
        if (__builtin_expect(reinterpret_cast<uintptr_t>(sp) > reinterpret_cast<uintptr_t>(frame), 0)) \
            goto VM_LEAVE;                                                               \
        goto* forms[*opAt];                                                              \
    } while (0)
// Counts a branch of a form. The 4096th is counted by the handler instead, whose pump of the
// window's messages is due then: the count is taken back and the form runs DUE (its way on to
// that handler). Adding to the count where it lies and testing it there takes three
// instructions where a copy in a register, looked at before it is counted and stored, takes five.
#if defined(__x86_64__)
#define VM_COUNT_BRANCH(DUE)                                                  \
    do {                                                                      \
        bool due_;                                                            \
        asm("incl %1\n\ttestl $0xFFF, %1" : "=@ccz"(due_), "+m"(g_VMBranchCount)); \
        if (__builtin_expect(due_, 0)) {                                      \
            --g_VMBranchCount;                                                \
            DUE;                                                              \
        }                                                                     \
    } while (0)
#else
#define VM_COUNT_BRANCH(DUE)                                                          \
    do {                                                                              \
        if (__builtin_expect(((g_VMBranchCount + 1) & 0xFFF) == 0, 0)) DUE;           \
        ++g_VMBranchCount;                                                            \
    } while (0)
#endif
// For a form that left sp where it was, or popped only what it checked the frame holds: sp is
// still inside the window the last dispatch checked.
#define VM_DISPATCH_HELD() goto* forms[*opAt]
// Whether the values at A and B are both reals: a real's kind is zero, so one test of the two
// kinds together does for both.
static_assert(VALUE_REAL == 0, "the kinds of two reals or to zero");
#define VM_BOTH_REAL(A, B) ((KindAt(A) | KindAt(B)) == VALUE_REAL)
// Whether the kinds A and B are both plain numbers (undefined included), as IsPlainKind says
// it for each, in one test of their bits: every plain kind is below 32.
#define VM_BOTH_PLAIN(A, B) \
    (((A) | (B)) < 32u && (((1u << (A)) | (1u << (B))) & ~RVALUE_PLAIN_KINDS) == 0)
// Whether a value of kind SRC may be stored over one of kind DST as its 16 bytes: a plain number
// over a plain number or a local not set yet. Forms test two reals at once before it.
#define VM_PLAIN_OVER(SRC, DST) \
    (VM_BOTH_PLAIN(SRC, DST) || ((DST) == VALUE_UNSET && IsPlainKind(SRC)))
// The operator O of two numbers: 0 add, 1 sub, 2 mul, 3 div.
#define VM_REAL_OP(O, l, r) ((O) == 0 ? (l) + (r) : (O) == 1 ? (l) - (r) : (O) == 2 ? (l) * (r) : (l) / (r))
// Whether the frame holds fewer than BYTES bytes above sp, as an address comparison, which
// takes one instruction less than the difference.
#define VM_SHORT_OF(BYTES) (reinterpret_cast<uintptr_t>(sp) + static_cast<uintptr_t>(BYTES) > reinterpret_cast<uintptr_t>(frame))
// The byte offset of the branch instruction at AT, as VMInstruction_BranchOffset gives it, worked
// out at the width of a pointer so that adding it to one needs no sign extension.
#define VM_BRANCH_BYTES(AT) \
    (static_cast<ptrdiff_t>(static_cast<uint64_t>(VM_Read<VMInstruction>(AT)) << 41) >> 39)
// The inline form of the instruction at AT (a branch's target): the offset table holds one
// 4-byte entry per 4-byte word of the code, so AT's entry lies as far from AT as the table lies
// from the code, which the word before the forms holds (VMBuffer.cpp). Reading it there keeps the
// code's and the table's addresses, which live on the stack, out of every taken branch.
#define VM_FORM_AT(AT)                                                                              \
    (inlineOps + VM_Read<int32_t>(reinterpret_cast<const uint8_t*>(                                 \
                     reinterpret_cast<uintptr_t>(AT) + VM_Read<uintptr_t>(inlineOps - sizeof(intptr_t)))))
