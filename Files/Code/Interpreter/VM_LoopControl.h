// Part of the fast loop's body (RunStraight in VM_Exec.cpp), included inside that function where
// its variables, caches and labels are in scope: branches, the entry and exit of "with" over a
// struct, copies and drops of the value on top, the comparisons, and the fused forms that test and
// branch as one.
// Every form ends in one of the VM_DISPATCH macros or jumps to a label of this file or to a shared
// target (VM_LoopDispatch.h). No include guard: it is included once, in one place.

// The branches: every 4096th lets the handler pump the window's messages. TAKEN is the
// condition on the popped flag (b pops none).
#define VM_BRANCH(POPS, TAKEN)                                                    \
    {                                                                             \
        VM_COUNT_BRANCH(goto VM_HANDLER);                                         \
        const int32_t flag = (POPS) ? VM_Read<int32_t>(sp) : 0;                   \
        (void)flag;                                                               \
        if (POPS) sp += 4;                                                        \
        if (TAKEN) {                                                              \
            at += VM_BRANCH_BYTES(at);                                            \
            opAt = VM_FORM_AT(at);                                                \
        } else {                                                                  \
            at += 4;                                                              \
            ++opAt;                                                               \
        }                                                                         \
        /* b moves nothing: the window check before it still holds. */            \
        if (POPS) VM_DISPATCH_UP();                                               \
        VM_DISPATCH_HELD();                                                       \
    }
        L_VMIN_B: VM_BRANCH(false, true)
        L_VMIN_BT: VM_BRANCH(true, flag != 0)
        L_VMIN_BF: VM_BRANCH(true, flag == 0)
#undef VM_BRANCH
        L_VMIN_PUSHENV_STRUCT: {
            // The struct leaves the stack; self and other are saved in a chain frame with no
            // instance pending (self, other, 0 from the bottom), and the struct becomes self.
            if (VM_SHORT_OF(16) || KindAt(sp) != VALUE_OBJECT) goto VM_HANDLER;
            CManagedObject* object = VM_Read<CManagedObject*>(sp + offsetof(RValue, obj));
            if (object == nullptr) goto VM_HANDLER;
            VM_Write<uint64_t>(sp + 8, reinterpret_cast<uintptr_t>(ctx->self));
            VM_Write<uint64_t>(sp, reinterpret_cast<uintptr_t>(ctx->other));
            sp -= 8;
            VM_Write<uint64_t>(sp, 0);
            ctx->other = ctx->self;
            ctx->self = object;
            at += 4;
            ++opAt;
            // Net, a push of 8 bytes under a value the frame was found to hold.
            VM_DISPATCH_DOWN();
        }
        L_VMIN_POPENV: {
            // A chain frame with nothing pending ends: self and other come back.
            if (VM_SHORT_OF(24) || VM_Read<int64_t>(sp) != 0) goto VM_HANDLER;
            ctx->other = reinterpret_cast<CManagedObject*>(static_cast<uintptr_t>(VM_Read<uint64_t>(sp + 8)));
            ctx->self = reinterpret_cast<CManagedObject*>(static_cast<uintptr_t>(VM_Read<uint64_t>(sp + 16)));
            sp += 24;
            at += 4;
            ++opAt;
            VM_DISPATCH_HELD();
        }
        L_VMIN_DUP_W4:
            if (VM_SHORT_OF(4)) goto VM_HANDLER;
            VM_Write<uint32_t>(sp - 4, VM_Read<uint32_t>(sp));
            sp -= 4;
            at += 4;
            ++opAt;
            VM_DISPATCH_DOWN();
        L_VMIN_DUP_V:
            // A number or an object takes no reference: the copy is its 16 bytes. A text takes
            // one more on its record (the subject of a switch on a string, copied for each case).
            // Anything else is copied as the handler copies it.
            if (VM_SHORT_OF(16)) goto VM_HANDLER;
            if (__builtin_expect(IsPlainKind(KindAt(sp)), 1)) {
                Move16(sp - 16, sp);
            } else if (KindAt(sp) == VALUE_OBJECT) {
                PushCopy(sp - 16, reinterpret_cast<const RValue*>(sp), onMainThread);
            } else {
                const RValue source = VM_Read<RValue>(sp);
                CopyCountedOntoStack(sp - 16, &source);
            }
            sp -= 16;
            at += 4;
            ++opAt;
            VM_DISPATCH_DOWN();
        L_VMIN_DUP_W8:
            if (VM_SHORT_OF(8)) goto VM_HANDLER;
            VM_Write<uint64_t>(sp - 8, VM_Read<uint64_t>(sp));
            sp -= 8;
            at += 4;
            ++opAt;
            VM_DISPATCH_DOWN();
        L_VMIN_POPZ_V: {
            // A dropped number or object holds no reference to give back, a text one on its record
            // (the handler reports an unset value and releases arrays); the slot of an object or a
            // text is cleared as the handler clears it, so that nothing below the stack keeps it.
            if (VM_SHORT_OF(16)) goto VM_HANDLER;
            const uint32_t kind = KindAt(sp);
            if (!IsPlainKind(kind)) {
                if (kind == VALUE_STRING) {
                    RefString* const text = VM_Read<RefString*>(sp);
                    WriteUndefined(sp);
                    ReleaseText(text);
                } else if (kind == VALUE_OBJECT) {
                    WriteUndefined(sp);
                } else {
                    goto VM_HANDLER;
                }
            }
            sp += 16;
            at += 4;
            ++opAt;
            VM_DISPATCH_HELD();
        }
        L_VMIN_POPZ_W4:
            sp += 4;
            at += 4;
            ++opAt;
            VM_DISPATCH_UP();
        L_VMIN_POPZ_W8:
            sp += 8;
            at += 4;
            ++opAt;
            VM_DISPATCH_UP();
// ---- Comparisons
// The bf / bt on a comparison's result (FUSED 1 / 2), in a form that compares and branches as
// one: the difference DIFF of the two numbers decides the branch, SET is where the set
// instruction is, NAN_BAILS whether a NaN difference runs the instructions one by one (as the
// set's own form does) from BASE, the first one's own form; POPPED the bytes of the stack the set
// pops, OPS the instructions of the form up to the branch. TAG makes the form's labels its own.
// The difference is taken right minus left, as CompareTest takes it: "<" is then one comparison
// with the epsilon where it lies.
#define VM_CMP_BRANCH(DIFF, SET, NAN_BAILS, FUSED, TAG, BASE, POPPED, OPS)                         \
    {                                                                                              \
        const double d = (DIFF);                                                                   \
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
        if ((NAN_BAILS) && __builtin_expect(std::isnan(d), 0)) goto BASE;                          \
        VM_COUNT_BRANCH(goto BASE);                                                                \
        sp += (POPPED);                                                                            \
        if ((FUSED) == 1) goto cmpTaken_##TAG;                                                     \
        at = set + 8;                                                                              \
        opAt += (OPS);                                                                             \
        VM_DISPATCH_HELD();                                                                        \
    cmpHolds_##TAG:                                                                                \
        VM_COUNT_BRANCH(goto BASE);                                                                \
        sp += (POPPED);                                                                            \
        if ((FUSED) != 1) goto cmpTaken_##TAG;                                                     \
        at = set + 8;                                                                              \
        opAt += (OPS);                                                                             \
        VM_DISPATCH_HELD();                                                                        \
    cmpTaken_##TAG:                                                                                \
        at = set + 4 + VM_BRANCH_BYTES(set + 4);                                                   \
        opAt = VM_FORM_AT(at);                                                                     \
        VM_DISPATCH_HELD();                                                                        \
    }
// A comparison alone: DIFFERENCE declares the difference d_ of the operands, right minus left (or
// goes to the handler), SIZE the bytes of both, NAN_BAILS whether a NaN difference goes to the
// handler. The flag it pushes is the result.
#define VM_COMPARE(DIFFERENCE, SIZE, NAN_BAILS)                                                   \
    {                                                                                             \
        DIFFERENCE                                                                                \
        if ((NAN_BAILS) && __builtin_expect(std::isnan(d_), 0)) goto VM_HANDLER;                  \
        const bool result = CompareTest(VMInstruction_Mode(VM_Read<VMInstruction>(at)), d_);      \
        sp += (SIZE) - 4;                                                                         \
        VM_Write<int32_t>(sp, result ? 1 : 0);                                                    \
        at += 4;                                                                                  \
        ++opAt;                                                                                   \
        VM_DISPATCH_UP();                                                                         \
    }
// Operands as they lie: raw ints (whose exact difference is a double without rounding) or reals.
#define VM_RAW_DIFFERENCE(TYPE, LEFT_AT, RIGHT_AT) \
    const double d_ = static_cast<double>(VM_Read<TYPE>(RIGHT_AT)) - static_cast<double>(VM_Read<TYPE>(LEFT_AT));
// A number of kind KIND (VALUE_REAL, VALUE_INT32 or VALUE_INT64) and 8 bytes BITS (an int32's in
// the low half) as a value, for VM_NumberDifference.
#define VM_NUMBER_VALUE(NAME, KIND, BITS)       \
    RValue NAME;                                \
    NAME.v64 = static_cast<int64_t>(BITS);      \
    NAME.kind = (KIND);
// DIFFERENCE, right minus left, of the values LEFT_VALUE and RIGHT_VALUE, numbers that are not
// both reals, as VM_NumberDifference takes it; anything else on to MISS. The comparison then
// tests it as it tests two reals' difference.
#define VM_OTHER_NUMBERS(DIFFERENCE, LEFT_VALUE, RIGHT_VALUE, MISS)                      \
    {                                                                                    \
        const VMNumberDifference n_ = VM_NumberDifference((LEFT_VALUE), (RIGHT_VALUE));  \
        if (!n_.ok) goto MISS;                                                           \
        DIFFERENCE = n_.difference;                                                      \
    }
// Two values at LEFT_AT and RIGHT_AT: two reals at once, any other pair of numbers as the handler
// compares it (VM_OTHER_NUMBERS); anything else is the handler's.
#define VM_VALUE_DIFFERENCE(LEFT_AT, RIGHT_AT)                                                        \
    double d_;                                                                                        \
    if (__builtin_expect((KindAt(LEFT_AT) | KindAt(RIGHT_AT)) == VALUE_REAL, 1))                      \
        d_ = VM_Read<double>(RIGHT_AT) - VM_Read<double>(LEFT_AT);                                    \
    else VM_OTHER_NUMBERS(d_, VM_Read<RValue>(LEFT_AT), VM_Read<RValue>(RIGHT_AT), VM_HANDLER)
// A value at VALUE_AT and a raw number of kind RAW_KIND at RAW_AT (read as RAW_TYPE, its bits as
// BITS_TYPE), the value on the left (LEFT true) or the right, alike.
#define VM_VALUE_RAW_DIFFERENCE(VALUE_AT, RAW_KIND, RAW_TYPE, BITS_TYPE, RAW_AT, LEFT)                \
    double d_;                                                                                        \
    if (__builtin_expect(KindAt(VALUE_AT) == VALUE_REAL, 1)) {                                        \
        const double value_ = VM_Read<double>(VALUE_AT);                                              \
        const double raw_ = static_cast<double>(VM_Read<RAW_TYPE>(RAW_AT));                           \
        d_ = (LEFT) ? raw_ - value_ : value_ - raw_;                                                  \
    } else {                                                                                          \
        VM_NUMBER_VALUE(raw_, RAW_KIND, VM_Read<BITS_TYPE>(RAW_AT))                                   \
        if (LEFT) VM_OTHER_NUMBERS(d_, VM_Read<RValue>(VALUE_AT), raw_, VM_HANDLER)                   \
        else VM_OTHER_NUMBERS(d_, raw_, VM_Read<RValue>(VALUE_AT), VM_HANDLER)                        \
    }
        L_VMIN_SET_II: VM_COMPARE(VM_RAW_DIFFERENCE(int32_t, sp + 4, sp), 8, false)
        L_VMIN_SET_DD: VM_COMPARE(VM_RAW_DIFFERENCE(double, sp + 8, sp), 16, true)
        L_VMIN_SET_VV: VM_COMPARE(VM_VALUE_DIFFERENCE(sp + 16, sp), 32, true)
        L_VMIN_SET_VD: VM_COMPARE(VM_VALUE_RAW_DIFFERENCE(sp + 8, VALUE_REAL, double, uint64_t, sp, true), 24, true)
        L_VMIN_SET_DV: VM_COMPARE(VM_VALUE_RAW_DIFFERENCE(sp, VALUE_REAL, double, uint64_t, sp + 16, false), 24, true)
        // An integer right operand: the handler compares a NaN difference as it is.
        L_VMIN_SET_VI: VM_COMPARE(VM_VALUE_RAW_DIFFERENCE(sp + 4, VALUE_INT32, int32_t, int32_t, sp, true), 20, false)
        L_VMIN_SET_VV_BF: {
            VM_VALUE_DIFFERENCE(sp + 16, sp)
            if (VM_SHORT_OF(32)) goto VM_HANDLER;
            // Popped only what the frame was checked to hold.
            VM_CMP_BRANCH(d_, at, true, 1, SET_VV_BF, VM_HANDLER, 32, 2)
        }
#undef VM_RAW_DIFFERENCE
#undef VM_VALUE_DIFFERENCE
#undef VM_VALUE_RAW_DIFFERENCE
#undef VM_COMPARE
        L_VMIN_SET_VS: {
            // A text held by a value against a pushed one, as the handler compares them: both
            // references are let go of. Any other kind of value takes the handler's conversions.
            if (KindAt(sp + 8) != VALUE_STRING) goto VM_HANDLER;
            RefString* const right = VM_Read<RefString*>(sp);
            RefString* const left = VM_Read<RefString*>(sp + 8);
            const bool result =
                VM_TextOrderHolds(VMInstruction_Mode(VM_Read<VMInstruction>(at)), VM_CompareTextRecords(left, right));
            ReleaseText(right);
            ReleaseText(left);
            sp += 20;
            VM_Write<int32_t>(sp, result ? 1 : 0);
            at += 4;
            ++opAt;
            VM_DISPATCH_UP();
        }
// The difference DIFFERENCE, right minus left, of the value at VALUE against the immediate
// constant of the push at P: a real against it at once, any other number as VM_OTHER_NUMBERS
// takes the pair, anything else on to MISS. (The handler compares a NaN difference with an
// integer as it is.)
#define VM_IMMEDIATE_DIFFERENCE(DIFFERENCE, VALUE, P, MISS)                                        \
    double DIFFERENCE;                                                                             \
    if (__builtin_expect(KindAt(VALUE) == VALUE_REAL, 1)) {                                        \
        DIFFERENCE = static_cast<double>(VMInstruction_Immediate(VM_Read<VMInstruction>(P))) -     \
                     VM_Read<double>(VALUE);                                                       \
    } else {                                                                                       \
        VM_NUMBER_VALUE(constant_, VALUE_INT32, static_cast<int64_t>(VMInstruction_Immediate(VM_Read<VMInstruction>(P)))) \
        VM_OTHER_NUMBERS(DIFFERENCE, VM_Read<RValue>(VALUE), constant_, MISS)                      \
    }
        L_VMIN_KE_CMP_BF: {
            // push.e K; set.i.v; bf over the number on top, which the set pops.
            if (VM_SHORT_OF(16)) goto VM_SINGLE(PUSH_IMM);
            VM_IMMEDIATE_DIFFERENCE(d_, sp, at, VM_SINGLE(PUSH_IMM))
            VM_CMP_BRANCH(d_, at + 4, false, 1, KE_CMP_BF, VM_SINGLE(PUSH_IMM), 16, 3)
        }
        L_VMIN_LKE_CMP_BF: {
            // push.l.v x; push.e K; set.i.v; bf: the local is compared where it lies.
            VM_LOCAL_CELL(cell);
            VM_IMMEDIATE_DIFFERENCE(d_, reinterpret_cast<const uint8_t*>(cell), at + 8, VM_SINGLE(PUSH_LOCAL))
            VM_CMP_BRANCH(d_, at + 12, false, 1, LKE_CMP_BF, VM_SINGLE(PUSH_LOCAL), 0, 4)
        }
        L_VMIN_LL_CMP_BF: {
            // push.l.v x; push.l.v y; set.v.v; bf: two locals holding reals (both kinds tested at
            // once), or any other pair of numbers as VM_OTHER_NUMBERS takes it.
            VM_LOCAL_CELL(left);
            VM_LOCAL_CELL_AT(right, at + 12);
            double d_;
            if (__builtin_expect((left->kind | right->kind) == VALUE_REAL, 1))
                d_ = right->val - left->val;
            else VM_OTHER_NUMBERS(d_, *left, *right, VM_SINGLE(PUSH_LOCAL))
            VM_CMP_BRANCH(d_, at + 16, true, 1, LL_CMP_BF, VM_SINGLE(PUSH_LOCAL), 0, 4)
        }
// Whether the forms at OPS are the case form below and then FORM, the push of its constant: the
// kind of the case, read with its form as one 16-bit word, so that the runs of cases go on to the
// next case with no more tests than cases of one kind need.
#define VM_CASE_OF(OPS, FORM) (VM_Read<uint16_t>(OPS) == (VMIN_DUP_K_CMP_BT | (FORM) << 8))
// dup.v 0; push.e K or push.s "text"; set.i.v or set.s.v eq; bt: a switch's case, the value on
// top tested against the case's constant (preparation gives the form to equality tests only).
// The copy and the constant never land on the stack: the value stays where it is either way, for
// the next case or for the case's body, which pops it. A real goes to the run of cases below, a
// text to the run of text cases; any other number is compared here, and a value and a constant
// of other kinds (a number against a text that may read as one) by the single forms.
        L_VMIN_DUP_K_CMP_BT: {
            if (VM_SHORT_OF(16)) goto VM_SINGLE(DUP_V);
            if (__builtin_expect(KindAt(sp) == VALUE_REAL, 1)) {
                if (VM_CASE_OF(opAt, VMIN_PUSH_IMM)) goto switchCase;
                goto VM_SINGLE(DUP_V);
            }
            if (KindAt(sp) == VALUE_STRING && VM_CASE_OF(opAt, VMIN_PUSH_STRING)) goto textCase;
            if (!VM_CASE_OF(opAt, VMIN_PUSH_IMM)) goto VM_SINGLE(DUP_V);
            VM_IMMEDIATE_DIFFERENCE(d_, sp, at + 4, VM_SINGLE(DUP_V))
            VM_CMP_BRANCH(d_, at + 8, false, 2, DUP_K_CMP_BT, VM_SINGLE(DUP_V), 0, 4)
        }
#undef VM_IMMEDIATE_DIFFERENCE
#undef VM_OTHER_NUMBERS
#undef VM_NUMBER_VALUE
#undef VM_CMP_BRANCH
    // A run of a switch's cases over the real on top, at the dup of a case: a case that fails
    // goes on to the next one's test here, with the value's kind and the window checked once for
    // the whole run, and no dispatch between the cases. Each case counts its bt's branch; the
    // 4096th runs the case's own forms, which hand it to the handler.
    switchCase: {
        const double caseDifference =
            static_cast<double>(VMInstruction_Immediate(VM_Read<VMInstruction>(at + 4))) - VM_Read<double>(sp);
        VM_COUNT_BRANCH(goto VM_SINGLE(DUP_V));
        if (std::fabs(caseDifference) <= g_CompareEpsilon) {
            at += 12 + VM_BRANCH_BYTES(at + 12);
            opAt = VM_FORM_AT(at);
            VM_DISPATCH_HELD();
        }
        at += 16;
        opAt += 4;
        if (VM_CASE_OF(opAt, VMIN_PUSH_IMM)) goto switchCase;
        VM_DISPATCH_HELD();
    }
    // The same run over the text on top. A case's constant is the shared record of its entry of
    // the string table, which every push of it shares: a text made from the same constant is
    // found equal by the record's address, and most other texts differ from it in their first
    // byte. Neither record gains or loses a reference. A case of a number (which the text may
    // read as) and a constant that no push has made a record for yet run the single forms.
    textCase: {
        const RefString* const constant = Code_KnownConstantString(VM_Read<int32_t>(at + 8));
        if (__builtin_expect(constant == nullptr, 0)) goto VM_SINGLE(DUP_V);
        VM_COUNT_BRANCH(goto VM_SINGLE(DUP_V));
        if (VM_CompareTextRecords(VM_Read<RefString*>(sp), constant) == 0) {
            at += 16 + VM_BRANCH_BYTES(at + 16);
            opAt = VM_FORM_AT(at);
            VM_DISPATCH_HELD();
        }
        at += 20;
        opAt += 4;
        if (VM_CASE_OF(opAt, VMIN_PUSH_STRING)) goto textCase;
        VM_DISPATCH_HELD();
    }
#undef VM_CASE_OF
