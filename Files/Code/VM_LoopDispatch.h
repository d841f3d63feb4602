// The fast loop's dispatch, defined once for RunStraight (VM_Exec.cpp) and the loop's parts
// (VM_Loop*.h), which include it inside that function. Every inline form ends in one of these:
// the next form's label is read from the jump table made from the list of forms
// (VM_InlineForms.h), so each form has a jump of its own. No include guard: the loop undefines
// the macros at its end.
// One unsigned comparison covers both ways out of the window: too deep (grow) and above the
// frame's start (underflow).
#define VM_DISPATCH()                                                                   \
    do {                                                                                \
        if (__builtin_expect(static_cast<uintptr_t>(sp - low) > window, 0)) goto leave; \
        goto* forms[*opAt];                                                           \
    } while (0)
// For a form that only moved sp down from where the last dispatch checked it (a push, net of
// anything it popped): it cannot have left the window above the frame, so the one bound left
// to check is the bottom.
#define VM_DISPATCH_DOWN()                                        \
    do {                                                          \
        if (__builtin_expect(sp < low, 0)) goto leave;            \
        goto* forms[*opAt];                                     \
    } while (0)
// For a form that left sp where it was, or popped only what it checked the frame holds: sp is
// still inside the window the last dispatch checked.
#define VM_DISPATCH_HELD() goto* forms[*opAt]
// Whether the frame holds fewer than BYTES bytes above sp, as an address comparison, which
// takes one instruction less than the difference.
#define VM_SHORT_OF(BYTES) (reinterpret_cast<uintptr_t>(sp) + static_cast<uintptr_t>(BYTES) > reinterpret_cast<uintptr_t>(frame))
// The byte offset of the branch instruction at AT, as VMInstruction_BranchOffset gives it, worked
// out at the width of a pointer so that adding it to one needs no sign extension.
#define VM_BRANCH_BYTES(AT) \
    (static_cast<ptrdiff_t>(static_cast<uint64_t>(VM_Read<VMInstruction>(AT)) << 41) >> 39)
// The inline form of the instruction at AT (a branch's target): the offset table holds one
// 4-byte entry per 4-byte word of the code, so AT's entry lies as many bytes into the table as
// AT lies into the code.
#define VM_FORM_AT(AT) \
    (inlineOps + VM_Read<int32_t>(reinterpret_cast<const uint8_t*>(offsets) + ((AT) - bytecode)))
