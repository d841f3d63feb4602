// Part of the fast loop's body (RunStraight in VM_Exec.cpp), included inside that function where
// its variables, caches and labels are in scope: the fused forms that preparation chooses
// (VMBuffer.cpp): a constant, a local or a member as an operand of the operator
// after it, with its store or branch.
// Every form ends in VM_DISPATCH / VM_DISPATCH_HELD (VM_LoopDispatch.h) or a jump to a label of
// the loop. No include guard: it is included once, in one place.

// ---- Fused sequences (see VMBuffer.cpp): a constant push with the operator that takes it,
// optionally after the push of a local or member and before a store into one. A value
// that is not a plain real sends the sequence back to its first instruction's own form, which
// runs the instructions one by one; nothing is written before the checks pass.
// The constant of the push at P by kind (D push.d, I push.i, E immediate) and that push's length.
#define VM_K_REAL_D(P) VM_Read<double>((P) + 4)
#define VM_K_REAL_I(P) static_cast<double>(VM_Read<int32_t>((P) + 4))
#define VM_K_REAL_E(P) static_cast<double>(VMInstruction_Immediate(VM_Read<VMInstruction>(P)))
#define VM_K_INT_I(P) static_cast<int64_t>(VM_Read<int32_t>((P) + 4))
#define VM_K_INT_E(P) static_cast<int64_t>(VMInstruction_Immediate(VM_Read<VMInstruction>(P)))
#define VM_K_LEN_D 12
#define VM_K_LEN_I 8
#define VM_K_LEN_E 4
#define VM_K_BASE_D VM_SINGLE(PUSH_W8)
#define VM_K_BASE_I VM_SINGLE(PUSH_W4)
#define VM_K_BASE_E VM_SINGLE(PUSH_IMM)
// Whether a NaN difference leaves the fused comparison: the real form's handler treats it
// apart, the int form's compares it as it is.
#define VM_K_NAN_BAILS_D true
#define VM_K_NAN_BAILS_I false
#define VM_K_NAN_BAILS_E false
// The left operand's real: a local's, or on to the push's own form.
#define VM_FETCH_L(NAME)                                       \
    VM_LOCAL_CELL(cell_);                                      \
    if (cell_->kind != VALUE_REAL) goto VM_SINGLE(PUSH_LOCAL); \
    const double NAME = cell_->val;
// push K; op.K.v over the value on top.
#define VM_K_ARITH(K, O)                                                        \
    {                                                                           \
        if (VM_SHORT_OF(16) || KindAt(sp) != VALUE_REAL) goto VM_K_BASE_##K;    \
        WriteReal(sp, VM_REAL_OP(O, VM_Read<double>(sp), VM_K_REAL_##K(at)));  \
        at += VM_K_LEN_##K + 4;                                                 \
        opAt += 2;                                                              \
        VM_DISPATCH_HELD();                                                     \
    }
// A whole number just computed as an int (a remainder, a masked hash) and written as the real
// on top, at an instruction that converts it to an index: the int goes on as the index, with no
// round trip through the real, to the conversion or the element read that the conversion starts.
// IDX is what the conversion would give for that real.
int32_t wholeIndex;
#define VM_STARTS_INDEX(FORM) \
    ((FORM) == VMIN_CONV_V_I || (FORM) == VMIN_TOP_INDEX_PUSH_ELEM || (FORM) == VMIN_TOP_INDEX_PUSH_SELF_ELEM)
#define VM_WHOLE_INDEX_NEXT(IDX)                                                                   \
    if (VM_STARTS_INDEX(*opAt)) {                                                                  \
        wholeIndex = (IDX);                                                                        \
        goto wholeIndexNext;                                                                       \
    }
// push K; and / or / xor .i.v over the value on top: a real as the real it truncates to, an int32
// or an int64 keeping its kind, as the operator's own form does (VM_LoopBits.h).
#define VM_K_BITS(K, O)                                                                            \
    {                                                                                              \
        if (VM_SHORT_OF(16)) goto VM_K_BASE_##K;                                                   \
        const int64_t r = VM_K_INT_##K(at);                                                        \
        if (__builtin_expect(KindAt(sp) == VALUE_REAL, 1)) {                                       \
            const int64_t l = TruncToInt64(VM_Read<double>(sp));                                   \
            const int64_t v = VM_BITS_APPLY((O) - 3, l, r);                                        \
            WriteReal(sp, static_cast<double>(v));                                                 \
            at += VM_K_LEN_##K + 4;                                                                \
            opAt += 2;                                                                             \
            VM_WHOLE_INDEX_NEXT(v == static_cast<int32_t>(v) ? static_cast<int32_t>(v) : INT32_MIN) \
            VM_DISPATCH_HELD();                                                                    \
        }                                                                                          \
        if (KindAt(sp) == VALUE_INT64) {                                                           \
            const int64_t v = VM_BITS_APPLY((O) - 3, VM_Read<int64_t>(sp), r);                     \
            at += VM_K_LEN_##K + 4;                                                                \
            opAt += 2;                                                                             \
            VM_BITS_TO_LOCAL(sp, v, 1)                                                             \
            VM_BITS_RESULT(sp, v, 1);                                                              \
            VM_DISPATCH_HELD();                                                                    \
        }                                                                                          \
        VM_BITS_OPERAND(sp, l, rankL, VM_K_BASE_##K)                                               \
        VM_BITS_RESULT(sp, VM_BITS_APPLY((O) - 3, l, r), rankL);                                   \
        at += VM_K_LEN_##K + 4;                                                                    \
        opAt += 2;                                                                                 \
        VM_DISPATCH_HELD();                                                                        \
    }
// push K; mod.i.v over the real on top, as the operator's own form takes it: a zero divisor is
// the handler's, a whole dividend over a positive divisor takes the 32-bit remainder.
// M = L mod IR, IR an int32 other than 0.
// WHOLE = M as an int32, as the conversion to an index truncates it.
#define VM_INT_MOD(M, WHOLE, L, IR)                                                                \
    double M;                                                                                      \
    int32_t WHOLE;                                                                                 \
    {                                                                                              \
        const int32_t il_ = TruncToInt32(L);                                                       \
        if (__builtin_expect((IR) > 0 && static_cast<double>(il_) == (L), 1)) {                    \
            WHOLE = VM_WholeRemainder(il_, static_cast<int32_t>(IR));                              \
            M = WHOLE != 0 ? static_cast<double>(WHOLE) : std::copysign(0.0, (L));                 \
        } else {                                                                                   \
            M = VM_RealMod((L), static_cast<double>(IR));                                          \
            WHOLE = TruncToInt32(M);                                                               \
        }                                                                                          \
    }
#define VM_K_MOD(K)                                                                                \
    {                                                                                              \
        const int32_t ir = static_cast<int32_t>(VM_K_INT_##K(at));                                 \
        if (VM_SHORT_OF(16) || KindAt(sp) != VALUE_REAL || ir == 0) goto VM_K_BASE_##K;            \
        const double l = VM_Read<double>(sp);                                                      \
        VM_INT_MOD(m, whole, l, ir)                                                                \
        WriteReal(sp, m);                                                                          \
        at += VM_K_LEN_##K + 4;                                                                    \
        opAt += 2;                                                                                 \
        VM_WHOLE_INDEX_NEXT(whole)                                                                 \
        VM_DISPATCH_HELD();                                                                        \
    }
// push.l.v; push K; op.K.v; pop.v.v local: the result goes straight into the local, which
// must hold a number or nothing yet (as the store's own form requires).
// JUMPS: the b after the store is the form's too.
#define VM_LK_STORE(K, O, JUMPS)                                                                       \
    {                                                                                                  \
        VM_FETCH_L(l);                                                                                 \
        const uint8_t* storeOperand_ = at + 8 + VM_K_LEN_##K + 4 + 4;                                  \
        VM_LOCAL_CELL_AT(target_, storeOperand_);                                                      \
        if (!HoldsNumberOrNothing(target_->kind)) goto VM_SINGLE(PUSH_LOCAL);                          \
        WriteReal(reinterpret_cast<uint8_t*>(target_), VM_REAL_OP(O, l, VM_K_REAL_##K(at + 8)));      \
        if (JUMPS) VM_STEP_BRANCH(storeOperand_ + 4)                                                   \
        at += 8 + VM_K_LEN_##K + 4 + 8;                                                                \
        opAt += 4;                                                                                     \
        VM_DISPATCH_HELD();                                                                            \
    }
// The b at B after a step whose store is done (the four instructions before it): on to its
// target, as the b's own form goes, but with no dispatch of its own. The 4096th branch is that
// form's, which lets the handler pump the window's messages.
#define VM_STEP_BRANCH(B)                                                                          \
    {                                                                                              \
        const uint8_t* b_ = (B);                                                                   \
        VM_COUNT_BRANCH({                                                                          \
            at = b_;                                                                               \
            opAt += 4;                                                                             \
            VM_DISPATCH_HELD();                                                                    \
        });                                                                                        \
        at = b_ + VM_BRANCH_BYTES(b_);                                                             \
        opAt = VM_FORM_AT(at);                                                                     \
        VM_DISPATCH_HELD();                                                                        \
    }
// The constant of the push at P as a compared number: its kind and 8 bytes.
#define VM_K_KIND_D VALUE_REAL
#define VM_K_KIND_I VALUE_INT32
#define VM_K_KIND_E VALUE_INT32
#define VM_K_BITS_D(P) VM_Read<uint64_t>((P) + 4)
#define VM_K_BITS_I(P) static_cast<uint64_t>(VM_K_INT_I(P))
#define VM_K_BITS_E(P) static_cast<uint64_t>(VM_K_INT_E(P))
// The difference DIFFERENCE, right minus left, of a comparison of the value at VALUE against the
// constant of the push at P: a real against it at once, any other number as VM_OTHER_NUMBERS
// takes the pair, anything else on to MISS.
#define VM_DIFFERENCE_K(DIFFERENCE, VALUE, K, P, MISS)                                             \
    double DIFFERENCE;                                                                             \
    if (__builtin_expect(KindAt(VALUE) == VALUE_REAL, 1)) {                                        \
        DIFFERENCE = VM_K_REAL_##K(P) - VM_Read<double>(VALUE);                                    \
    } else {                                                                                       \
        VM_NUMBER_VALUE(constant_, VM_K_KIND_##K, VM_K_BITS_##K(P))                                \
        VM_OTHER_NUMBERS(DIFFERENCE, VM_Read<RValue>(VALUE), constant_, MISS)                      \
    }
// push.l.v; push K; set.K.v; bf / bt.
#define VM_LK_CMP(K, FUSED)                                                                        \
    {                                                                                              \
        VM_LOCAL_CELL(cell_);                                                                      \
        VM_DIFFERENCE_K(d_, reinterpret_cast<const uint8_t*>(cell_), K, at + 8, VM_SINGLE(PUSH_LOCAL)) \
        VM_CMP_BRANCH(0.0, d_, at + 8 + VM_K_LEN_##K, VM_K_NAN_BAILS_##K, FUSED, K##FUSED, VM_SINGLE(PUSH_LOCAL), 0, 4, false) \
    }
// push K; set.K.v; bf / bt over the number on top, which the set pops.
#define VM_K_CMP(K, FUSED)                                                                         \
    {                                                                                              \
        if (VM_SHORT_OF(16)) goto VM_K_BASE_##K;                                                   \
        VM_DIFFERENCE_K(d_, sp, K, at, VM_K_BASE_##K)                                              \
        VM_CMP_BRANCH(0.0, d_, at + VM_K_LEN_##K, VM_K_NAN_BAILS_##K, FUSED, T##K##FUSED, VM_K_BASE_##K, 16, 3, false) \
    }
// push.l.v; push.l.v; set.v.v; bf / bt: two locals holding reals (both kinds tested at once), or
// any other pair of numbers as VM_OTHER_NUMBERS takes it.
#define VM_LL_CMP(FUSED, PUSHES, TAG)                                                              \
    {                                                                                              \
        VM_LOCAL_CELL(left_);                                                                      \
        VM_LOCAL_CELL_AT(right_, at + 12);                                                         \
        double d_;                                                                                 \
        if (__builtin_expect((left_->kind | right_->kind) == VALUE_REAL, 1))                       \
            d_ = right_->val - left_->val;                                                         \
        else VM_OTHER_NUMBERS(d_, *left_, *right_, VM_SINGLE(PUSH_LOCAL))                          \
        VM_CMP_BRANCH(0.0, d_, at + 16, true, FUSED, TAG, VM_SINGLE(PUSH_LOCAL), 0, 4, PUSHES)     \
    }
        L_VMIN_KD_ADD: VM_K_ARITH(D, 0)
        L_VMIN_KD_SUB: VM_K_ARITH(D, 1)
        L_VMIN_KD_MUL: VM_K_ARITH(D, 2)
        L_VMIN_KI_ADD: VM_K_ARITH(I, 0)
        L_VMIN_KI_SUB: VM_K_ARITH(I, 1)
        L_VMIN_KI_MUL: VM_K_ARITH(I, 2)
        L_VMIN_KI_AND: VM_K_BITS(I, 3)
        L_VMIN_KI_OR: VM_K_BITS(I, 4)
        L_VMIN_KI_XOR: VM_K_BITS(I, 5)
        L_VMIN_KE_ADD: VM_K_ARITH(E, 0)
        L_VMIN_KE_SUB: VM_K_ARITH(E, 1)
        L_VMIN_KE_MUL: VM_K_ARITH(E, 2)
        L_VMIN_KE_AND: VM_K_BITS(E, 3)
        L_VMIN_KE_OR: VM_K_BITS(E, 4)
        L_VMIN_KE_XOR: VM_K_BITS(E, 5)
        L_VMIN_KI_MOD: VM_K_MOD(I)
        L_VMIN_KE_MOD: VM_K_MOD(E)
#undef VM_K_MOD
        L_VMIN_KE_V:
            // push.e K; conv.i.v: the 16 bytes of the real, written once.
            sp -= 16;
            WriteReal(sp, VM_K_REAL_E(at));
            at += 8;
            opAt += 2;
            VM_DISPATCH_DOWN();
        L_VMIN_LKD_ADD_ST: VM_LK_STORE(D, 0, false)
        L_VMIN_LKD_SUB_ST: VM_LK_STORE(D, 1, false)
        L_VMIN_LKD_MUL_ST: VM_LK_STORE(D, 2, false)
        L_VMIN_LKI_ADD_ST: VM_LK_STORE(I, 0, false)
        L_VMIN_LKI_SUB_ST: VM_LK_STORE(I, 1, false)
        L_VMIN_LKI_MUL_ST: VM_LK_STORE(I, 2, false)
        L_VMIN_LKE_ADD_ST: VM_LK_STORE(E, 0, false)
        L_VMIN_LKE_SUB_ST: VM_LK_STORE(E, 1, false)
        L_VMIN_LKE_MUL_ST: VM_LK_STORE(E, 2, false)
        L_VMIN_LKE_ADD_ST_B: VM_LK_STORE(E, 0, true)
        L_VMIN_LKE_SUB_ST_B: VM_LK_STORE(E, 1, true)
        L_VMIN_LKD_CMP_BF: VM_LK_CMP(D, 1)
        L_VMIN_LKI_CMP_BF: VM_LK_CMP(I, 1)
        L_VMIN_LKE_CMP_BF: VM_LK_CMP(E, 1)
        L_VMIN_LKD_CMP_BT: VM_LK_CMP(D, 2)
        L_VMIN_LKI_CMP_BT: VM_LK_CMP(I, 2)
        L_VMIN_LKE_CMP_BT: VM_LK_CMP(E, 2)
        L_VMIN_KD_CMP_BF: VM_K_CMP(D, 1)
        L_VMIN_KI_CMP_BF: VM_K_CMP(I, 1)
        L_VMIN_KE_CMP_BF: VM_K_CMP(E, 1)
        L_VMIN_KD_CMP_BT: VM_K_CMP(D, 2)
        L_VMIN_KI_CMP_BT: VM_K_CMP(I, 2)
        L_VMIN_KE_CMP_BT: VM_K_CMP(E, 2)
// dup.v 0; push K; set.K.v eq; bt: a switch's case, the value on top tested against the case's
// constant (preparation gives the form to equality tests only). The copy and the constant never
// land on the stack: the value stays where it is either way, for the next case or for the case's
// body, which pops it. A real goes to the run of cases below; any other value is compared here.
#define VM_DUP_K_CMP(K)                                                                            \
    {                                                                                              \
        if (VM_SHORT_OF(16)) goto VM_SINGLE(DUP_V);                                                \
        if (__builtin_expect(KindAt(sp) == VALUE_REAL, 1)) goto switchCase##K;                     \
        VM_DIFFERENCE_K(d_, sp, K, at + 4, VM_SINGLE(DUP_V))                                       \
        VM_CMP_BRANCH(0.0, d_, at + 4 + VM_K_LEN_##K, VM_K_NAN_BAILS_##K, 2, DUP##K, VM_SINGLE(DUP_V), 0, 4, false) \
    }
        L_VMIN_DUP_KE_CMP_BT: VM_DUP_K_CMP(E)
        L_VMIN_DUP_KI_CMP_BT: VM_DUP_K_CMP(I)
    // A run of a switch's cases over the real on top, at the dup of a case: a case that fails
    // goes on to the next one's test here, with the value's kind and the window checked once for
    // the whole run, and no dispatch between the cases. Each case counts its bt's branch; the
    // 4096th runs the case's own forms, which hand it to the handler.
    {
        const uint8_t* caseSet;
        double caseDifference;
    switchCaseE:
        caseSet = at + 4 + VM_K_LEN_E;
        caseDifference = VM_K_REAL_E(at + 4) - VM_Read<double>(sp);
        goto switchCase;
    switchCaseI:
        caseSet = at + 4 + VM_K_LEN_I;
        caseDifference = VM_K_REAL_I(at + 4) - VM_Read<double>(sp);
    switchCase:
        VM_COUNT_BRANCH(goto VM_SINGLE(DUP_V));
        if (std::fabs(caseDifference) <= g_CompareEpsilon) {
            at = caseSet + 4 + VM_BRANCH_BYTES(caseSet + 4);
            opAt = VM_FORM_AT(at);
            VM_DISPATCH_HELD();
        }
        at = caseSet + 8;
        opAt += 4;
        if (*opAt == VMIN_DUP_KE_CMP_BT) goto switchCaseE;
        if (*opAt == VMIN_DUP_KI_CMP_BT) goto switchCaseI;
        VM_DISPATCH_HELD();
    }
#undef VM_DUP_K_CMP
// dup.v 0; push.s "text"; set.s.v eq; bt: a switch's case on a text, run like the numeric ones
// above, without taking a reference to either text. A value holding another kind is compared
// by the single forms (a number against a text that reads as one can be equal). The record the
// constant shares is usually the value's own (the text came from the same constant), so the
// pointers are compared before the texts; a first byte that differs settles most other cases.
        L_VMIN_DUP_KS_CMP_BT:
            if (VM_SHORT_OF(16) || KindAt(sp) != VALUE_STRING) goto VM_SINGLE(DUP_V);
        switchCaseS: {
            const RefString* const constant = Code_KnownConstantString(VM_Read<int32_t>(at + 8));
            if (__builtin_expect(constant == nullptr, 0)) goto VM_SINGLE(DUP_V);
            VM_COUNT_BRANCH(goto VM_SINGLE(DUP_V));
            const RefString* const value = VM_Read<RefString*>(sp);
            const char* const text = value != nullptr ? value->text : nullptr;
            const bool equal = value == constant ||
                               ((text == nullptr || constant->text == nullptr || text[0] == constant->text[0]) &&
                                VM_CompareTexts(text, constant->text) == 0);
            if (equal) {
                at += 16 + VM_BRANCH_BYTES(at + 16);
                opAt = VM_FORM_AT(at);
                VM_DISPATCH_HELD();
            }
            at += 20;
            opAt += 4;
            if (*opAt == VMIN_DUP_KS_CMP_BT) goto switchCaseS;
            VM_DISPATCH_HELD();
        }
// push K; pop.v.K local x: the constant goes into the local as the real the store makes of it,
// into a local that holds a number or nothing yet (as the store's own form requires), without
// passing the stack (i = 0 before a loop, state = 3 in a switch's case).
#define VM_K_STORE(K)                                                                              \
    {                                                                                              \
        VM_LOCAL_CELL_AT(target_, at + VM_K_LEN_##K + 4);                                          \
        if (!HoldsNumberOrNothing(target_->kind)) goto VM_K_BASE_##K;                              \
        WriteReal(reinterpret_cast<uint8_t*>(target_), VM_K_REAL_##K(at));                         \
        at += VM_K_LEN_##K + 8;                                                                    \
        opAt += 2;                                                                                 \
        VM_DISPATCH_HELD();                                                                        \
    }
        L_VMIN_KE_ST: VM_K_STORE(E)
        L_VMIN_KI_ST: VM_K_STORE(I)
        L_VMIN_KD_ST: VM_K_STORE(D)
#undef VM_K_STORE
// push K; div.K.v over the real on top (x / 2, t / 255.0): a real division refuses no divisor.
#define VM_K_DIV(K)                                                                                \
    {                                                                                              \
        if (VM_SHORT_OF(16) || KindAt(sp) != VALUE_REAL) goto VM_K_BASE_##K;                       \
        WriteReal(sp, VM_Read<double>(sp) / VM_K_REAL_##K(at));                                    \
        at += VM_K_LEN_##K + 4;                                                                    \
        opAt += 2;                                                                                 \
        VM_DISPATCH_HELD();                                                                        \
    }
        L_VMIN_KE_DIV: VM_K_DIV(E)
        L_VMIN_KI_DIV: VM_K_DIV(I)
        L_VMIN_KD_DIV: VM_K_DIV(D)
#undef VM_K_DIV
// The copy of the value in CELL of KIND (below 32) at TO, as VM_PUSH_COPY makes it.
#define VM_COPY_SMALL_KIND(TO, CELL, KIND)                         \
    if (((RVALUE_PLAIN_KINDS >> (KIND)) & 1u) != 0) {              \
        Move16((TO), static_cast<const void*>(CELL));              \
    } else if ((KIND) == VALUE_OBJECT) {                           \
        PushCopy((TO), (CELL), onMainThread);                      \
    } else {                                                       \
        RValue copy_;                                              \
        RValue_Copy(&copy_, (CELL));                               \
        VM_Write((TO), copy_);                                     \
    }
        L_VMIN_LL_PUSH: {
            // Two values, each as the push's own form copies it, with one check of the window.
            // Two reals, the usual pair, take one test of both kinds; other kinds below 32 one test
            // of each for what its copy owes. A local not set yet (or any other kind) is the
            // pushes' own forms', one by one.
            VM_LOCAL_CELL_AT(first, at + 4);
            VM_LOCAL_CELL_AT(second, at + 12);
            const uint32_t firstKind = first->kind, secondKind = second->kind;
            if (__builtin_expect((firstKind | secondKind) == VALUE_REAL, 1)) {
                sp -= 32;
                Move16(sp + 16, static_cast<const void*>(first));
                Move16(sp, static_cast<const void*>(second));
            } else if ((firstKind | secondKind) < 32u) {
                sp -= 32;
                VM_COPY_SMALL_KIND(sp + 16, first, firstKind)
                VM_COPY_SMALL_KIND(sp, second, secondKind)
            } else {
                goto VM_SINGLE(PUSH_LOCAL);
            }
            at += 16;
            opAt += 2;
            VM_DISPATCH_DOWN();
        }
        L_VMIN_LL_CMP_BF: VM_LL_CMP(1, false, L1)
        L_VMIN_LL_CMP_BT: VM_LL_CMP(2, false, L2)
        L_VMIN_LL_CMP_BF_PUSH: VM_LL_CMP(1, true, LP)
// op.v.v; pop.v.v local (BASE the operator's own form): two reals, the result into a local that
// holds a number or nothing yet, never through the stack.
#define VM_VV_STORE(O, BASE)                                                                         \
    {                                                                                                \
        if (VM_SHORT_OF(32) || !VM_BOTH_REAL(sp, sp + 16)) goto BASE;                                \
        VM_LOCAL_CELL_AT(target, at + 8);                                                            \
        if (!HoldsNumberOrNothing(target->kind)) goto BASE;                                          \
        const double r = VM_Read<double>(sp), l = VM_Read<double>(sp + 16);                          \
        sp += 32;                                                                                    \
        WriteReal(reinterpret_cast<uint8_t*>(target), VM_REAL_OP(O, l, r));                         \
        at += 4 + 8;                                                                                 \
        opAt += 2;                                                                                   \
        VM_DISPATCH_HELD();                                                                          \
    }
        L_VMIN_ADD_VV_ST: VM_VV_STORE(0, VM_SINGLE(ADD_VV))
        L_VMIN_SUB_VV_ST: VM_VV_STORE(1, VM_SINGLE(SUB_VV))
        L_VMIN_MUL_VV_ST: VM_VV_STORE(2, VM_SINGLE(MUL_VV))
        L_VMIN_MUL_ADD_ST: {
            // mul.v.v; add.v.v; pop.v.v local: three reals, the product never lands on the stack.
            // The checks are the three forms' own; anything else runs them one by one.
            if (VM_SHORT_OF(48) || (KindAt(sp) | KindAt(sp + 16) | KindAt(sp + 32)) != VALUE_REAL) goto VM_SINGLE(MUL_VV);
            VM_LOCAL_CELL_AT(target, at + 12);
            if (!HoldsNumberOrNothing(target->kind)) goto VM_SINGLE(MUL_VV);
            const double product = VM_Read<double>(sp + 16) * VM_Read<double>(sp);
            const double sum = VM_Read<double>(sp + 32) + product;
            sp += 48;
            WriteReal(reinterpret_cast<uint8_t*>(target), sum);
            at += 16;
            opAt += 3;
            VM_DISPATCH_HELD();
        }
// push.l.v x; push K; op.K.v: the result goes on in chainValue (at and opAt past the three) into
// the constant operator after it, if there is one (x * 3 & 255), else onto the stack.
#define VM_LK_CHAIN(K, O)                                              \
    {                                                                  \
        VM_FETCH_L(l);                                                 \
        chainValue = VM_REAL_OP(O, l, VM_K_REAL_##K(at + 8));         \
        wholeIndex = INT32_MIN;                                        \
        at += 8 + VM_K_LEN_##K + 4;                                    \
        opAt += 3;                                                     \
        goto chainOperator;                                            \
    }
// The operators after the first of a chain (the K forms, with chainValue for the value on
// top), as many as follow each other: the result goes into the local of a store right after
// them, or is that operator's right operand where it is when an op.v.v with its store into a
// local follows; else it is pushed, as the forms alone leave it (seed = (seed * 75 + 74) mod
// 65537 never touches the stack).
#define VM_CHAIN_ARITH(K, O)                                                         \
    {                                                                                \
        chainValue = VM_REAL_OP(O, chainValue, VM_K_REAL_##K(at));                  \
        at += VM_K_LEN_##K + 4;                                                      \
        opAt += 2;                                                                   \
        goto chainOperator;                                                          \
    }
#define VM_CHAIN_BITS(K, O)                                                                        \
    {                                                                                              \
        const int64_t l = TruncToInt64(chainValue), r = VM_K_INT_##K(at);                   \
        chainValue = static_cast<double>((O) == 3 ? (l & r) : (O) == 4 ? (l | r) : (l ^ r));       \
        at += VM_K_LEN_##K + 4;                                                                    \
        opAt += 2;                                                                                 \
        goto chainOperator;                                                                        \
    }
#define VM_CHAIN_DIV(K)                                                              \
    {                                                                                \
        chainValue = chainValue / VM_K_REAL_##K(at);                                 \
        at += VM_K_LEN_##K + 4;                                                      \
        opAt += 2;                                                                   \
        goto chainOperator;                                                          \
    }
// A zero divisor is the operator's own form's (its handler reports it).
#define VM_CHAIN_MOD(K)                                                    \
    {                                                                      \
        const int32_t ir = static_cast<int32_t>(VM_K_INT_##K(at));         \
        if (ir == 0) goto chainSpill;                                      \
        VM_INT_MOD(m, whole, chainValue, ir)                               \
        chainValue = m;                                                    \
        at += VM_K_LEN_##K + 4;                                            \
        opAt += 2;                                                         \
        wholeIndex = whole;                                                \
        goto chainOperator;                                                \
    }
// push.l.v x; push K; mod.i.v, as the mod's own form takes it (a zero divisor is the handler's).
#define VM_LK_CHAIN_MOD(K)                                                 \
    {                                                                      \
        const int32_t ir = static_cast<int32_t>(VM_K_INT_##K(at + 8));     \
        VM_FETCH_L(l);                                                     \
        if (ir == 0) goto VM_SINGLE(PUSH_LOCAL);                           \
        VM_INT_MOD(m, whole, l, ir)                                        \
        chainValue = m;                                                    \
        at += 8 + VM_K_LEN_##K + 4;                                        \
        opAt += 3;                                                         \
        wholeIndex = whole;                                                \
        goto chainOperator;                                                \
    }
        L_VMIN_LKI_MOD: VM_LK_CHAIN_MOD(I)
        L_VMIN_LKE_MOD: VM_LK_CHAIN_MOD(E)
#undef VM_LK_CHAIN_MOD
        L_VMIN_LKD_ADD: VM_LK_CHAIN(D, 0)
        L_VMIN_LKD_SUB: VM_LK_CHAIN(D, 1)
        L_VMIN_LKD_MUL: VM_LK_CHAIN(D, 2)
        L_VMIN_LKI_ADD: VM_LK_CHAIN(I, 0)
        L_VMIN_LKI_SUB: VM_LK_CHAIN(I, 1)
        L_VMIN_LKI_MUL: VM_LK_CHAIN(I, 2)
        L_VMIN_LKE_ADD: VM_LK_CHAIN(E, 0)
        L_VMIN_LKE_SUB: VM_LK_CHAIN(E, 1)
        L_VMIN_LKE_MUL: VM_LK_CHAIN(E, 2)
    chainOperator:
        // A plain switch, not a table of labels: the value stays in a register without being live at
        // every dispatch. An instruction with no form of its own (form 0) has the result pushed and
        // goes straight to its handler; its case also starts the switch's table at 0, so the form
        // byte indexes it as it is, with no subtraction first.
        switch (*opAt) {
        case VMIN_NONE:
            sp -= 16;
            WriteReal(sp, chainValue);
            if (__builtin_expect(sp < low, 0)) goto VM_LEAVE;
            goto VM_HANDLER;
        case VMIN_KD_ADD: VM_CHAIN_ARITH(D, 0)
        case VMIN_KD_SUB: VM_CHAIN_ARITH(D, 1)
        case VMIN_KD_MUL: VM_CHAIN_ARITH(D, 2)
        case VMIN_KI_ADD: VM_CHAIN_ARITH(I, 0)
        case VMIN_KI_SUB: VM_CHAIN_ARITH(I, 1)
        case VMIN_KI_MUL: VM_CHAIN_ARITH(I, 2)
        case VMIN_KI_AND: VM_CHAIN_BITS(I, 3)
        case VMIN_KI_OR: VM_CHAIN_BITS(I, 4)
        case VMIN_KI_XOR: VM_CHAIN_BITS(I, 5)
        case VMIN_KE_ADD: VM_CHAIN_ARITH(E, 0)
        case VMIN_KE_SUB: VM_CHAIN_ARITH(E, 1)
        case VMIN_KE_MUL: VM_CHAIN_ARITH(E, 2)
        case VMIN_KE_AND: VM_CHAIN_BITS(E, 3)
        case VMIN_KE_OR: VM_CHAIN_BITS(E, 4)
        case VMIN_KE_XOR: VM_CHAIN_BITS(E, 5)
        case VMIN_KI_MOD: VM_CHAIN_MOD(I)
        case VMIN_KE_MOD: VM_CHAIN_MOD(E)
        case VMIN_KE_DIV: VM_CHAIN_DIV(E)
        case VMIN_KI_DIV: VM_CHAIN_DIV(I)
        case VMIN_KD_DIV: VM_CHAIN_DIV(D)
        case VMIN_ADD_VV_ST:
        case VMIN_SUB_VV_ST:
        case VMIN_MUL_VV_ST: goto chainFold;
        case VMIN_POP_LOCAL: goto chainStore;
        case VMIN_CONV_V_I:
        case VMIN_TOP_INDEX_PUSH_ELEM:
        case VMIN_TOP_INDEX_PUSH_SELF_ELEM: goto chainIndex;
        default: goto chainSpill;
        }
    chainIndex:
        // The chain's result becomes an index: the real is pushed, as the chain's end pushes it
        // (the forms that miss need it there), and the index goes on as an int. wholeIndex holds
        // the last remainder's int: while it is still the result, the index needs no truncation,
        // and a predicted test, not the truncation's latency, stands between the two.
        sp -= 16;
        WriteReal(sp, chainValue);
        if (__builtin_expect(sp < low, 0)) goto VM_LEAVE;
        if (__builtin_expect(static_cast<double>(wholeIndex) != chainValue, 0)) wholeIndex = TruncToInt32(chainValue);
        goto wholeIndexNext;
    chainStore: {
        // at the pop.v.v of a local: the result goes in as that form stores a number, into a
        // local that holds a number or nothing yet.
        VM_LOCAL_CELL_AT(target, at + 4);
        if (!HoldsNumberOrNothing(target->kind)) goto chainSpill;
        WriteReal(reinterpret_cast<uint8_t*>(target), chainValue);
        at += 8;
        ++opAt;
        VM_DISPATCH_HELD();
    }
    chainFold: {
        // at the op.v.v of an ADD/SUB/MUL_VV_ST form: chainValue is its right operand, the real
        // on top its left, under that form's own conditions.
        if (VM_SHORT_OF(16) || KindAt(sp) != VALUE_REAL) goto chainSpill;
        VM_LOCAL_CELL_AT(target, at + 8);
        if (!HoldsNumberOrNothing(target->kind)) goto chainSpill;
        const double l = VM_Read<double>(sp);
        sp += 16;
        const uint8_t o = *opAt;
        const double v = o == VMIN_ADD_VV_ST ? l + chainValue : o == VMIN_SUB_VV_ST ? l - chainValue : l * chainValue;
        WriteReal(reinterpret_cast<uint8_t*>(target), v);
        at += 12;
        opAt += 2;
        VM_DISPATCH_HELD();
    }
    chainSpill:
        // The result so far goes on the stack, and the rest runs from its own forms.
        sp -= 16;
        WriteReal(sp, chainValue);
        VM_DISPATCH_DOWN();
// The element forms below come in two: the array held by a local, or by a member of self, as
// preparation found the element instruction, so that no run asks where its array is. Both find
// the index and the array's holder, then share the rest, which the local's form falls into and
// the member's form jumps to with what it found in these (set before any use; a form that
// misses runs its instructions one by one and uses none of them).
RValue* elementHolder;
RValue* elementValue;
int32_t elementIndex;
// The cell of member SLOT of self holding the array of an element instruction (operand at
// OPERAND) into elementHolder, or on to MISS.
#define VM_SELF_HOLDER(OPERAND, MISS)                                                                         \
    {                                                                                                         \
        const CManagedObject* self_ = ctx->self;                                                              \
        VM_SELF_MEMBER_CELL(member_, self_, static_cast<int32_t>(VM_Read<uint32_t>(OPERAND) & VMVAR_SLOT_MASK), MISS) \
        elementHolder = member_;                                                                              \
    }
// The index of the local whose operand is at OPERAND (a real) into elementIndex, or on to MISS
// when it is not a real.
#define VM_LOCAL_INDEX(OPERAND, MISS)                                     \
    {                                                                     \
        VM_LOCAL_CELL_AT(indexCell_, OPERAND);                            \
        if (indexCell_->kind != VALUE_REAL) goto MISS;                    \
        elementIndex = TruncToInt32(indexCell_->val);                     \
    }
// Whether the element store at AT writes an array held by a local (not by self), read from the
// instruction where only a write to another scope's array needs it.
#define VM_STORE_INTO_LOCAL(AT) (VMInstruction_Immediate(VM_Read<VMInstruction>(AT)) == VMKIND_LOCAL)
        L_VMIN_LOCAL_INDEX_PUSH_ELEM: {
            // push.l.v i; conv.v.i; push.v local a [] (or self a []): the index never lands on the
            // stack. The checks are the element read's own; anything else runs the three one by one.
            VM_LOCAL_INDEX(at + 4, VM_SINGLE(PUSH_LOCAL))
            VM_LOCAL_CELL_AT(holder, at + 16);
            elementHolder = holder;
        }
    indexPushElem:
        VM_PUSH_ELEMENT(elementHolder, elementIndex, VM_SINGLE(PUSH_LOCAL), 16, 20, 3)
        L_VMIN_SELF_INDEX_PUSH_ELEM:
            VM_LOCAL_INDEX(at + 4, VM_SINGLE(PUSH_LOCAL))
            VM_SELF_HOLDER(at + 16, VM_SINGLE(PUSH_LOCAL))
            goto indexPushElem;
        L_VMIN_LOCAL_INDEX_POP_ELEM: {
            // push.l.v i; conv.v.i; pop.v.v local a [] (or self a []): the value on top into a[i],
            // as the element store's own form does it.
            VM_LOCAL_INDEX(at + 4, VM_SINGLE(PUSH_LOCAL))
            if (VM_SHORT_OF(16)) goto VM_SINGLE(PUSH_LOCAL);
            VM_LOCAL_CELL_AT(holder, at + 16);
            elementHolder = holder;
        }
    indexPopElem: {
        VM_STORED_ELEMENT(element, elementHolder, elementIndex, VM_STORE_INTO_LOCAL(at + 12), sp, VM_SINGLE(PUSH_LOCAL))
        VM_ELEMENT_MOVE(array_, element, sp)
        sp += 16;
        at += 20;
        opAt += 3;
        VM_DISPATCH_HELD();
    }
        L_VMIN_SELF_INDEX_POP_ELEM:
            VM_LOCAL_INDEX(at + 4, VM_SINGLE(PUSH_LOCAL))
            if (VM_SHORT_OF(16)) goto VM_SINGLE(PUSH_LOCAL);
            VM_SELF_HOLDER(at + 16, VM_SINGLE(PUSH_LOCAL))
            goto indexPopElem;
// <index>; conv.v.i; push.v local a [] (or self a []), and the store pop.v.v local a []: an
// index computed on the stack (a[i + 1], a[seed mod n], a[top - 1]) is read where it lies and
// never goes back as an int; the element takes its place. Anything else runs the conversion and
// the element instruction by their own forms.
        L_VMIN_TOP_INDEX_PUSH_ELEM: {
            if (VM_SHORT_OF(16) || KindAt(sp) != VALUE_REAL) goto VM_SINGLE(CONV_V_I);
            elementIndex = TruncToInt32(VM_Read<double>(sp));
            VM_LOCAL_CELL_AT(holder, at + 8);
            elementHolder = holder;
        }
    topIndexPushElem:
        VM_PUSH_ELEMENT(elementHolder, elementIndex, VM_SINGLE(CONV_V_I), 0, 12, 2)
        L_VMIN_TOP_INDEX_PUSH_SELF_ELEM:
            if (VM_SHORT_OF(16) || KindAt(sp) != VALUE_REAL) goto VM_SINGLE(CONV_V_I);
            elementIndex = TruncToInt32(VM_Read<double>(sp));
            VM_SELF_HOLDER(at + 8, VM_SINGLE(CONV_V_I))
            goto topIndexPushElem;
    wholeIndexNext:
        // From VM_WHOLE_INDEX_NEXT or chainIndex: the real on top is whole, and wholeIndex is its index.
        if (*opAt == VMIN_CONV_V_I) {
            sp += 12;
            VM_Write<int32_t>(sp, wholeIndex);
            at += 4;
            ++opAt;
            VM_DISPATCH_HELD();
        }
        elementIndex = wholeIndex;
        if (*opAt == VMIN_TOP_INDEX_PUSH_SELF_ELEM) {
            VM_SELF_HOLDER(at + 8, VM_SINGLE(CONV_V_I))
            goto topIndexPushElem;
        } else {
            VM_LOCAL_CELL_AT(holder, at + 8);
            elementHolder = holder;
            goto topIndexPushElem;
        }
        L_VMIN_TOP_INDEX_POP_ELEM: {
            // The value lies under the index.
            if (VM_SHORT_OF(32) || KindAt(sp) != VALUE_REAL) goto VM_SINGLE(CONV_V_I);
            const int32_t index = TruncToInt32(VM_Read<double>(sp));
            VM_LOCAL_CELL_AT(holder, at + 8);
            VM_STORED_ELEMENT(element, holder, index, true, sp + 16, VM_SINGLE(CONV_V_I))
            VM_ELEMENT_MOVE(array_, element, sp + 16)
            sp += 32;
            at += 12;
            opAt += 2;
            VM_DISPATCH_HELD();
        }
// push.l.v v; push.l.v i; conv.v.i; pop.v.v local a [] (or self a []): the value goes from v
// into the element without passing the stack, under the element store's own conditions. A
// number, a struct or method, or a string, which takes the reference its push would have taken
// (a local holding a row is left to the single forms). The value's local into elementValue.
#define VM_STORABLE_LOCAL(MISS)                                                                    \
    {                                                                                              \
        VM_LOCAL_CELL(valueCell_);                                                                 \
        const uint32_t valueKind_ = valueCell_->kind;                                              \
        if (__builtin_expect(!IsPlainKind(valueKind_), 0) &&                                       \
            !(onMainThread && (valueKind_ == VALUE_STRING ||                                       \
                               (valueKind_ == VALUE_OBJECT && (valueCell_->obj == nullptr ||       \
                                                               valueCell_->obj->kind != OBJECT_KIND_PROPERTY))))) \
            goto MISS;                                                                             \
        elementValue = valueCell_;                                                                 \
    }
        L_VMIN_LOCAL_TO_INDEX_ELEM: {
            VM_STORABLE_LOCAL(VM_SINGLE(PUSH_LOCAL))
            VM_LOCAL_INDEX(at + 12, VM_SINGLE(PUSH_LOCAL))
            VM_LOCAL_CELL_AT(holder, at + 24);
            elementHolder = holder;
        }
    localToIndexElem: {
        VM_STORED_ELEMENT(element, elementHolder, elementIndex, VM_STORE_INTO_LOCAL(at + 20), reinterpret_cast<const uint8_t*>(elementValue), VM_SINGLE(PUSH_LOCAL))
        const uint32_t valueKind = elementValue->kind;
        if (__builtin_expect(!IsPlainKind(valueKind), 0)) {
            if (valueKind == VALUE_STRING) {
                if (elementValue->str != nullptr) ++elementValue->str->refCount;
            } else {
                VM_ELEMENT_BARRIER(array_, reinterpret_cast<const uint8_t*>(elementValue))
            }
        }
        Move16(static_cast<void*>(element), static_cast<const void*>(elementValue));
        at += 28;
        opAt += 4;
        VM_DISPATCH_HELD();
    }
        L_VMIN_LOCAL_TO_SELF_INDEX_ELEM:
            VM_STORABLE_LOCAL(VM_SINGLE(PUSH_LOCAL))
            VM_LOCAL_INDEX(at + 12, VM_SINGLE(PUSH_LOCAL))
            VM_SELF_HOLDER(at + 24, VM_SINGLE(PUSH_LOCAL))
            goto localToIndexElem;
// push.l.v i; conv.v.i; push.v local a [] (or self a []); pop.v.v local t: the element goes
// into t (elementValue) without passing the stack. A number goes over a local that holds a
// number or nothing, a struct over one that holds nothing to release; anything else, and any
// miss, runs the read as one form (READ, the form's own read) and the store as its own, before
// anything is written. The target is found first: a look-up that misses makes a call, and the
// array's pointers are not yet live across it.
#define VM_ELEM_TO_LOCAL(READ)                                                                               \
    {                                                                                                        \
        RValue* const target = elementValue;                                                                 \
        RValue* const cell = elementHolder;                                                                  \
        if (cell->kind != VALUE_ARRAY || cell->arr == nullptr) goto READ;                                    \
        RefArray* array = cell->arr;                                                                         \
        if (static_cast<uint32_t>(elementIndex) >= static_cast<uint32_t>(array->length)) goto READ;          \
        const RValue* element = &array->items[elementIndex];                                                 \
        const uint32_t kind = element->kind;                                                                 \
        if (__builtin_expect((kind | target->kind) == VALUE_REAL, 1) || VM_PLAIN_OVER(kind, target->kind)) { \
        } else if (kind == VALUE_OBJECT && onMainThread && element->obj != nullptr &&                        \
                   element->obj->kind != OBJECT_KIND_PROPERTY && HoldsNothingToRelease(target)) {            \
            /* A cell is a root of every collection step: no barrier. */                                     \
        } else {                                                                                             \
            goto READ;                                                                                       \
        }                                                                                                    \
        if (array->owner == 0) array->owner = g_CurrentArrayOwner;                                           \
        g_LastWrittenArray = nullptr;                                                                        \
        Move16(static_cast<void*>(target), static_cast<const void*>(element));                               \
        at += 28;                                                                                            \
        opAt += 4;                                                                                           \
        VM_DISPATCH_HELD();                                                                                  \
    }
        L_VMIN_LOCAL_INDEX_ELEM_TO_LOCAL: {
            VM_LOCAL_INDEX(at + 4, VM_SINGLE(PUSH_LOCAL))
            VM_LOCAL_CELL_AT(target, at + 24);
            elementValue = target;
            VM_LOCAL_CELL_AT(holder, at + 16);
            elementHolder = holder;
            VM_ELEM_TO_LOCAL(L_VMIN_LOCAL_INDEX_PUSH_ELEM)
        }
        L_VMIN_SELF_INDEX_ELEM_TO_LOCAL: {
            VM_LOCAL_INDEX(at + 4, VM_SINGLE(PUSH_LOCAL))
            VM_LOCAL_CELL_AT(target, at + 24);
            elementValue = target;
            VM_SELF_HOLDER(at + 16, L_VMIN_SELF_INDEX_PUSH_ELEM)
            VM_ELEM_TO_LOCAL(L_VMIN_SELF_INDEX_PUSH_ELEM)
        }
        L_VMIN_LOCAL_INDEX_ELEM_ADD_ST: {
            // push.l.v i; conv.v.i; push.v local a []; add.v.v; pop.v.v local s: a real element
            // added to the real on top, the sum into s (a local holding a number or nothing)
            // without the element or the sum passing the stack. Anything else runs the read as
            // its own form and the rest one by one, before anything is written.
            if (VM_SHORT_OF(16) || KindAt(sp) != VALUE_REAL) goto L_VMIN_LOCAL_INDEX_PUSH_ELEM;
            VM_LOCAL_INDEX(at + 4, VM_SINGLE(PUSH_LOCAL))
            VM_LOCAL_CELL_AT(target, at + 28);
            VM_LOCAL_CELL_AT(holder, at + 16);
            if (holder->kind != VALUE_ARRAY || holder->arr == nullptr) goto L_VMIN_LOCAL_INDEX_PUSH_ELEM;
            RefArray* array = holder->arr;
            if (static_cast<uint32_t>(elementIndex) >= static_cast<uint32_t>(array->length)) goto L_VMIN_LOCAL_INDEX_PUSH_ELEM;
            const RValue* element = &array->items[elementIndex];
            if (element->kind != VALUE_REAL || !HoldsNumberOrNothing(target->kind))
                goto L_VMIN_LOCAL_INDEX_PUSH_ELEM;
            if (array->owner == 0) array->owner = g_CurrentArrayOwner;
            g_LastWrittenArray = nullptr;
            WriteReal(reinterpret_cast<uint8_t*>(target), VM_Read<double>(sp) + element->val);
            sp += 16;
            at += 32;
            opAt += 5;
            VM_DISPATCH_HELD();
        }
        L_VMIN_ARG_TO_LOCAL: {
            // push.v arg #n; pop.v.v local x: the argument goes into x without passing the stack,
            // as the element into a local above: a number over a number or nothing, a struct over
            // a local holding nothing to release; anything else is the two forms' one by one.
            const int32_t number = static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & 0xFF);
            if (number >= g_VMArgumentCount) goto VM_SINGLE(PUSH_ARG);
            const RValue* argument = reinterpret_cast<const RValue*>(VM_ARGUMENT_BYTES(number));
            VM_LOCAL_CELL_AT(target, at + 12);
            const uint32_t kind = argument->kind;
            if (__builtin_expect((kind | target->kind) == VALUE_REAL, 1) || VM_PLAIN_OVER(kind, target->kind)) {
            } else if (kind == VALUE_OBJECT && onMainThread && argument->obj != nullptr &&
                       argument->obj->kind != OBJECT_KIND_PROPERTY && HoldsNothingToRelease(target)) {
                // A cell is a root of every collection step: no barrier.
            } else {
                goto VM_SINGLE(PUSH_ARG);
            }
            Move16(static_cast<void*>(target), static_cast<const void*>(argument));
            at += 16;
            opAt += 2;
            VM_DISPATCH_HELD();
        }
// conv.v.b; bf / bt: the truth of a real or a bool (above one half, as the conversion's own form
// reads it) decides the branch without landing on the stack. Anything else, and the branch whose
// count lets the handler pump the window's messages, runs the two forms one by one.
#define VM_TRUTH_BRANCH(TAKEN_IF)                                                  \
    {                                                                              \
        if (VM_SHORT_OF(16)) goto VM_SINGLE(CONV_V_B);                             \
        const uint32_t kind_ = KindAt(sp);                                         \
        if (kind_ != VALUE_REAL && kind_ != VALUE_BOOL) goto VM_SINGLE(CONV_V_B);  \
        const bool truth_ = VM_Read<double>(sp) > 0.5;                             \
        VM_COUNT_BRANCH(goto VM_SINGLE(CONV_V_B));                                 \
        sp += 16;                                                                  \
        if (truth_ == (TAKEN_IF)) {                                                \
            at += 4 + VM_BRANCH_BYTES(at + 4);                                     \
            opAt = VM_FORM_AT(at);                                                 \
        } else {                                                                   \
            at += 8;                                                               \
            opAt += 2;                                                             \
        }                                                                          \
        VM_DISPATCH_HELD();                                                        \
    }
        L_VMIN_TRUTH_BF: VM_TRUTH_BRANCH(false)
        L_VMIN_TRUTH_BT: VM_TRUTH_BRANCH(true)
#undef VM_TRUTH_BRANCH
// ---- A member of self updated in place: push.v self x; the right operand's push; the operator;
// pop.v.v self x. The member is found once (the two words name one slot of one self) and holds a
// real before and after, so nothing lands on the stack and nothing is released. A store into
// another member, a member that is not there yet or is the instance's built-in, or an operand
// that is not a real runs the four instructions by their own forms.
// The cell of member SLOT of self as the push of it finds it, or on to that push's own form.
#define VM_SELF_REAL_CELL(NAME, SLOT)                                                              \
    VM_SELF_MEMBER_CELL_UNCACHED(NAME, ctx->self, (SLOT), VM_SINGLE(PUSH_SELF),                    \
                                 if (VM_IS_INSTANCE_BUILTIN(ctx->self, selfSlot_)) goto VM_SINGLE(PUSH_SELF)) \
    if (NAME->kind != VALUE_REAL) goto VM_SINGLE(PUSH_SELF);
// The right operand's real by the kind of its push at P (E an immediate, as the forms above read
// it; S a member of self, A an argument) and that push's length.
#define VM_UPDATE_BY_E(NAME, P) const double NAME = VM_K_REAL_E(P);
#define VM_UPDATE_BY_S(NAME, P)                                                                    \
    VM_SELF_REAL_CELL(NAME##Cell_, static_cast<int32_t>(VM_Read<uint32_t>((P) + 4) & VMVAR_SLOT_MASK)) \
    const double NAME = NAME##Cell_->val;
#define VM_UPDATE_BY_A(NAME, P)                                                                    \
    const int32_t NAME##Number_ = static_cast<int32_t>(VM_Read<uint32_t>((P) + 4) & 0xFF);        \
    if (NAME##Number_ >= g_VMArgumentCount) goto VM_SINGLE(PUSH_SELF);                             \
    const RValue* NAME##Cell_ = reinterpret_cast<const RValue*>(VM_ARGUMENT_BYTES(NAME##Number_)); \
    if (NAME##Cell_->kind != VALUE_REAL) goto VM_SINGLE(PUSH_SELF);                                \
    const double NAME = NAME##Cell_->val;
#define VM_UPDATE_LEN_E 4
#define VM_UPDATE_LEN_S 8
#define VM_UPDATE_LEN_A 8
// Each form reads its right operand and goes on to the update of its operator, which the forms
// of every operand kind share: the member's look-up is laid out three times, not once a form.
double updateRight;
const uint8_t* updateStore;
#define VM_SELF_UPDATE(R, O)                                                                       \
    {                                                                                              \
        VM_UPDATE_BY_##R(r_, at + 8)                                                               \
        updateRight = r_;                                                                          \
        updateStore = at + 8 + VM_UPDATE_LEN_##R + 4;                                              \
        goto selfUpdate##O;                                                                        \
    }
// The update itself, with the store at updateStore.
#define VM_SELF_UPDATE_TAIL(O)                                                                     \
    selfUpdate##O: {                                                                               \
        const uint32_t word_ = VM_Read<uint32_t>(at + 4);                                          \
        if (((word_ ^ VM_Read<uint32_t>(updateStore + 4)) & VMVAR_SLOT_MASK) != 0) goto VM_SINGLE(PUSH_SELF); \
        VM_SELF_REAL_CELL(cell_, static_cast<int32_t>(word_ & VMVAR_SLOT_MASK))                   \
        WriteReal(reinterpret_cast<uint8_t*>(cell_), VM_REAL_OP(O, cell_->val, updateRight));     \
        at = updateStore + 8;                                                                      \
        opAt += 4;                                                                                 \
        VM_DISPATCH_HELD();                                                                        \
    }
        VM_SELF_UPDATE_TAIL(0)
        VM_SELF_UPDATE_TAIL(1)
        VM_SELF_UPDATE_TAIL(2)
#undef VM_SELF_UPDATE_TAIL
        L_VMIN_SKE_ADD_ST: VM_SELF_UPDATE(E, 0)
        L_VMIN_SKE_SUB_ST: VM_SELF_UPDATE(E, 1)
        L_VMIN_SKE_MUL_ST: VM_SELF_UPDATE(E, 2)
        L_VMIN_SS_ADD_ST: VM_SELF_UPDATE(S, 0)
        L_VMIN_SS_SUB_ST: VM_SELF_UPDATE(S, 1)
        L_VMIN_SS_MUL_ST: VM_SELF_UPDATE(S, 2)
        L_VMIN_SA_ADD_ST: VM_SELF_UPDATE(A, 0)
        L_VMIN_SA_SUB_ST: VM_SELF_UPDATE(A, 1)
#undef VM_SELF_UPDATE
#undef VM_UPDATE_LEN_E
#undef VM_UPDATE_LEN_S
#undef VM_UPDATE_LEN_A
#undef VM_UPDATE_BY_E
#undef VM_UPDATE_BY_S
#undef VM_UPDATE_BY_A
#undef VM_SELF_REAL_CELL
#undef VM_IS_INSTANCE_BUILTIN
#undef VM_SELF_HOLDER
#undef VM_LOCAL_INDEX
#undef VM_STORABLE_LOCAL
#undef VM_ELEM_TO_LOCAL
#undef VM_STORE_INTO_LOCAL
#undef VM_VV_STORE
#undef VM_LK_CHAIN
#undef VM_CHAIN_ARITH
#undef VM_CHAIN_BITS
#undef VM_CHAIN_MOD
#undef VM_CHAIN_DIV
#undef VM_INT_MOD
#undef VM_LK_CMP
#undef VM_K_CMP
#undef VM_LL_CMP
#undef VM_DIFFERENCE_K
#undef VM_OTHER_NUMBERS
#undef VM_NUMBER_VALUE
#undef VM_K_KIND_D
#undef VM_K_KIND_I
#undef VM_K_KIND_E
#undef VM_K_BITS_D
#undef VM_K_BITS_I
#undef VM_K_BITS_E

#undef VM_K_REAL_D
#undef VM_K_REAL_I
#undef VM_K_REAL_E
#undef VM_K_INT_I
#undef VM_K_INT_E
#undef VM_K_LEN_D
#undef VM_K_LEN_I
#undef VM_K_LEN_E
#undef VM_K_BASE_D
#undef VM_K_BASE_I
#undef VM_K_BASE_E
#undef VM_K_NAN_BAILS_D
#undef VM_K_NAN_BAILS_I
#undef VM_K_NAN_BAILS_E
#undef VM_FETCH_L
#undef VM_K_ARITH
#undef VM_K_BITS
#undef VM_WHOLE_INDEX_NEXT
#undef VM_STARTS_INDEX
#undef VM_BITS_APPLY
#undef VM_BITS_RESULT
#undef VM_BITS_TO_LOCAL
#undef VM_BITS_OPERAND
#undef VM_LK_STORE
#undef VM_PUSH_COPY
#undef VM_PLAIN_OVER
#undef VM_BOTH_PLAIN
#undef VM_COPY_SMALL_KIND
#undef VM_SELF_MEMBER_CELL
#undef VM_STEP_BRANCH
