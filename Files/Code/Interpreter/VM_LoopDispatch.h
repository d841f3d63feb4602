// The fast loop's dispatch, defined once for RunStraight (VM_Exec.cpp) and the loop's parts
// (VM_Loop*.h), which include it inside that function. Every inline form ends in one of these:
// the next form's label is read from the jump table made from the list of forms
// (VM_InlineForms.h), so each form has a jump of its own. No include guard: the loop undefines
// the macros at its end.
// ---- Where a form goes besides the next form: a part of the loop jumps to labels of its own
// file and to these alone. RunStraight places the labels they name.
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
// A set and the bf / bt on its result (FUSED 1 / 2), after any pushes of its operands that the
// form covers: the two reals LEFT and RIGHT decide the branch, SET is where the set
// instruction is, NAN_BAILS whether a NaN difference runs the instructions one by one (as the
// set's own form does) from BASE, the first one's own form; POPPED the bytes of the stack the set
// pops, OPS the instructions of the form up to the branch. PUSHES: the form also covers the push
// of a local right after the branch, where the test goes on without branching (the first
// instruction of a loop's body); a local that is not a plain number is that push's own form's.
// TAG makes the form's labels its own. The difference is taken right minus left, as CompareTest
// takes it: "<" is then one comparison with the epsilon where it lies.
#define VM_CMP_BRANCH(LEFT, RIGHT, SET, NAN_BAILS, FUSED, TAG, BASE, POPPED, OPS, PUSHES)           \
    {                                                                                              \
        const double d = (RIGHT) - (LEFT);                                                         \
        const uint8_t* set = (SET);                                                                \
        /* The mode's bits where they lie in the word: the tests ahead need no shift. */           \
        const uint32_t mode_ = VM_Read<VMInstruction>(set) & (VMI_MODE_MASK << VMI_MODE_SHIFT);    \
        /* Each mode branches once, on its own comparison: a test that is hard to predict is */    \
        /* found wrong as early as it can be. Every comparison fails on a NaN difference, so */    \
        /* only the way where it fails asks whether there was one. Before a bf "<" first, */       \
        /* nearly every loop's test, then "=="; before a bt "==" first: the tests of a value */    \
        /* against a switch's cases, each run until one holds. */                                  \
        if ((FUSED) == 2 && mode_ == VMCMP_EQ << VMI_MODE_SHIFT) goto cmpEq_##TAG;                 \
        if (mode_ == VMCMP_LT << VMI_MODE_SHIFT) {                                                 \
            if (d > g_CompareEpsilon) goto cmpHolds_##TAG;                                         \
            goto cmpFails_##TAG;                                                                   \
        }                                                                                          \
        /* Within the epsilon either way is one test of the magnitude. */                          \
        if ((FUSED) != 2 && mode_ == VMCMP_EQ << VMI_MODE_SHIFT) {                                 \
        cmpEq_##TAG:                                                                               \
            if (std::fabs(d) <= g_CompareEpsilon) goto cmpHolds_##TAG;                             \
            goto cmpFails_##TAG;                                                                   \
        }                                                                                          \
        /* "<=" first among the others: the counting loops that "<" does not close. */            \
        {                                                                                          \
            const double e_ = g_CompareEpsilon;                                                    \
            bool holds_;                                                                           \
            if (mode_ == VMCMP_LE << VMI_MODE_SHIFT) holds_ = d >= -e_;                            \
            else if (mode_ == VMCMP_GE << VMI_MODE_SHIFT) holds_ = d <= e_;                        \
            else if (mode_ == VMCMP_GT << VMI_MODE_SHIFT) holds_ = d < -e_;                        \
            else holds_ = std::fabs(d) > e_; /* VMCMP_NE: preparation fuses only the six codes */ \
            if (holds_) goto cmpHolds_##TAG;                                                       \
        }                                                                                          \
    cmpFails_##TAG:                                                                                \
        if ((NAN_BAILS) && __builtin_expect(std::isnan(d), 0)) goto BASE;                      \
        VM_COUNT_BRANCH(goto BASE);                                                                \
        sp += (POPPED);                                                                            \
        if ((FUSED) == 1) goto cmpTaken_##TAG;                                                     \
        goto cmpNext_##TAG;                                                                        \
    cmpHolds_##TAG:                                                                                \
        VM_COUNT_BRANCH(goto BASE);                                                                \
        sp += (POPPED);                                                                            \
        if ((FUSED) != 1) goto cmpTaken_##TAG;                                                     \
        cmpNext_##TAG:                                                                             \
        if (PUSHES) {                                                                              \
            VM_LOCAL_CELL_AT(pushed_, set + 12);                                                   \
            if (!IsPlainKind(pushed_->kind)) goto cmpAlone_##TAG;                                  \
            sp -= 16;                                                                              \
            Move16(sp, static_cast<const void*>(pushed_));                                         \
            at = set + 16;                                                                         \
            opAt += (OPS) + 1;                                                                     \
            VM_DISPATCH_DOWN();                                                                    \
        }                                                                                          \
        cmpAlone_##TAG:                                                                            \
            at = set + 8;                                                                          \
            opAt += (OPS);                                                                         \
            VM_DISPATCH_HELD();                                                                    \
    cmpTaken_##TAG:                                                                                \
        at = set + 4 + VM_BRANCH_BYTES(set + 4);                                                   \
        opAt = VM_FORM_AT(at);                                                                     \
        VM_DISPATCH_HELD();                                                                        \
    }
