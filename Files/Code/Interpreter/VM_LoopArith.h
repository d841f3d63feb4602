// Part of the fast loop's body (RunStraight in VM_Exec.cpp), included inside that function where
// its variables, caches and labels are in scope: typed arithmetic and comparisons of plain numbers.
// Every form ends in one of the VM_DISPATCH macros (VM_LoopDispatch.h) or a jump to a label of
// the loop. No include guard: it is included once, in one place.

// The binary inline forms, one block per operator so that each jumps on by itself. O is 0 for
// add, 1 for sub, 2 for mul, 3 for div (VM_REAL_OP; of reals: no divisor is refused).
#define VM_ARITH_DD(O)                                                     \
    {                                                                      \
        const double r = VM_Read<double>(sp), l = VM_Read<double>(sp + 8); \
        sp += 8;                                                           \
        VM_Write<double>(sp, VM_REAL_OP(O, l, r));                         \
        at += 4;                                                           \
        ++opAt;                                                            \
        VM_DISPATCH_UP();                                                     \
    }
// Two's complement wrap, computed without signed overflow.
#define VM_ARITH_II(O)                                                        \
    {                                                                         \
        const int64_t r = VM_Read<int32_t>(sp), l = VM_Read<int32_t>(sp + 4); \
        sp += 4;                                                              \
        VM_Write<int32_t>(sp, WrapInt(VM_REAL_OP(O, l, r)));                  \
        at += 4;                                                              \
        ++opAt;                                                               \
        VM_DISPATCH_UP();                                                        \
    }
// A whole real result from a variable operand (LEFT_KIND / RIGHT_KIND: where a kind is checked,
// 0 for a raw operand), the operands at RIGHT_AT / LEFT_AT, POPPED bytes less one value.
#define VM_ARITH_V(O, RIGHT_KIND, LEFT_KIND, RIGHT, LEFT_AT, POPPED)        \
    {                                                                       \
        if ((RIGHT_KIND) && (LEFT_KIND)) {                                  \
            if (!VM_BOTH_REAL(sp, sp + (LEFT_AT))) goto VM_HANDLER;         \
        } else {                                                            \
            if ((RIGHT_KIND) && KindAt(sp) != VALUE_REAL) goto VM_HANDLER;  \
            if ((LEFT_KIND) && KindAt(sp + (LEFT_AT)) != VALUE_REAL) goto VM_HANDLER; \
        }                                                                   \
        const double r = (RIGHT), l = VM_Read<double>(sp + (LEFT_AT));      \
        sp += (POPPED);                                                     \
        WriteReal(sp, VM_REAL_OP(O, l, r));                                 \
        at += 4;                                                            \
        ++opAt;                                                             \
        VM_DISPATCH_UP();                                                      \
    }
        L_VMIN_ADD_DD: VM_ARITH_DD(0)
        L_VMIN_SUB_DD: VM_ARITH_DD(1)
        L_VMIN_MUL_DD: VM_ARITH_DD(2)
        L_VMIN_ADD_II: VM_ARITH_II(0)
        L_VMIN_SUB_II: VM_ARITH_II(1)
        L_VMIN_MUL_II: VM_ARITH_II(2)
        L_VMIN_ADD_VV: VM_ARITH_V(0, true, true, VM_Read<double>(sp), 16, 16)
        L_VMIN_SUB_VV: VM_ARITH_V(1, true, true, VM_Read<double>(sp), 16, 16)
        L_VMIN_MUL_VV: VM_ARITH_V(2, true, true, VM_Read<double>(sp), 16, 16)
        L_VMIN_ADD_VD: VM_ARITH_V(0, false, true, VM_Read<double>(sp), 8, 8)
        L_VMIN_SUB_VD: VM_ARITH_V(1, false, true, VM_Read<double>(sp), 8, 8)
        L_VMIN_MUL_VD: VM_ARITH_V(2, false, true, VM_Read<double>(sp), 8, 8)
        L_VMIN_ADD_DV: VM_ARITH_V(0, true, false, VM_Read<double>(sp), 16, 8)
        L_VMIN_SUB_DV: VM_ARITH_V(1, true, false, VM_Read<double>(sp), 16, 8)
        L_VMIN_MUL_DV: VM_ARITH_V(2, true, false, VM_Read<double>(sp), 16, 8)
        L_VMIN_ADD_VI: VM_ARITH_V(0, false, true, static_cast<double>(VM_Read<int32_t>(sp)), 4, 4)
        L_VMIN_SUB_VI: VM_ARITH_V(1, false, true, static_cast<double>(VM_Read<int32_t>(sp)), 4, 4)
        L_VMIN_MUL_VI: VM_ARITH_V(2, false, true, static_cast<double>(VM_Read<int32_t>(sp)), 4, 4)
// A raw int32 under a variable (a constant times a value): the int gives way to the result.
#define VM_ARITH_IV(O)                                                                \
    {                                                                                 \
        if (KindAt(sp) != VALUE_REAL) goto VM_HANDLER;                                \
        const double r = VM_Read<double>(sp), l = static_cast<double>(VM_Read<int32_t>(sp + 16)); \
        sp += 4;                                                                      \
        WriteReal(sp, VM_REAL_OP(O, l, r));                                           \
        at += 4;                                                                      \
        ++opAt;                                                                       \
        VM_DISPATCH_UP();                                                                \
    }
        L_VMIN_ADD_IV: VM_ARITH_IV(0)
        L_VMIN_SUB_IV: VM_ARITH_IV(1)
        L_VMIN_MUL_IV: VM_ARITH_IV(2)
#undef VM_ARITH_IV
// A local as the right operand of the operator after its push, over the real on top (sum + x,
// p * scale): the local never lands on the stack, and the result takes the top's place. Anything
// but two reals runs the push and the operator's own forms.
#define VM_ARITH_L(O)                                                                              \
    {                                                                                              \
        VM_LOCAL_CELL_AT(right_, at + 4);                                                          \
        if (VM_SHORT_OF(16) || (KindAt(sp) | right_->kind) != VALUE_REAL) goto VM_SINGLE(PUSH_LOCAL); \
        WriteReal(sp, VM_REAL_OP(O, VM_Read<double>(sp), right_->val));                            \
        at += 12;                                                                                  \
        opAt += 2;                                                                                 \
        VM_DISPATCH_HELD();                                                                        \
    }
        L_VMIN_L_ADD: VM_ARITH_L(0)
        L_VMIN_L_SUB: VM_ARITH_L(1)
        L_VMIN_L_MUL: VM_ARITH_L(2)
        L_VMIN_L_DIV: VM_ARITH_L(3)
#undef VM_ARITH_L
// Both operands locals (x + n, dx * dx): only the result is pushed.
#define VM_ARITH_LL(O)                                                                     \
    {                                                                                      \
        VM_LOCAL_CELL_AT(left_, at + 4);                                                   \
        VM_LOCAL_CELL_AT(right_, at + 12);                                                 \
        if ((left_->kind | right_->kind) != VALUE_REAL) goto VM_SINGLE(PUSH_LOCAL);        \
        sp -= 16;                                                                          \
        WriteReal(sp, VM_REAL_OP(O, left_->val, right_->val));                             \
        at += 20;                                                                          \
        opAt += 3;                                                                         \
        VM_DISPATCH_DOWN();                                                                \
    }
        L_VMIN_LL_ADD: VM_ARITH_LL(0)
        L_VMIN_LL_SUB: VM_ARITH_LL(1)
        L_VMIN_LL_MUL: VM_ARITH_LL(2)
        L_VMIN_LL_DIV: VM_ARITH_LL(3)
#undef VM_ARITH_LL
// The same with the result stored into a local that holds a number or nothing yet (j = j + i):
// nothing lands on the stack. The operands are read before the store, which may name one of
// them. Anything else runs the pushes, the operator and the store by their own forms.
#define VM_ARITH_LL_ST(O)                                                                          \
    {                                                                                              \
        VM_LOCAL_CELL_AT(left_, at + 4);                                                           \
        VM_LOCAL_CELL_AT(right_, at + 12);                                                         \
        VM_LOCAL_CELL_AT(target_, at + 24);                                                        \
        if ((left_->kind | right_->kind) != VALUE_REAL ||                                          \
            !HoldsNumberOrNothing(target_->kind))                                                  \
            goto VM_SINGLE(PUSH_LOCAL);                                                            \
        WriteReal(reinterpret_cast<uint8_t*>(target_), VM_REAL_OP(O, left_->val, right_->val));    \
        at += 28;                                                                                  \
        opAt += 4;                                                                                 \
        VM_DISPATCH_HELD();                                                                        \
    }
        L_VMIN_LL_ADD_ST: VM_ARITH_LL_ST(0)
        L_VMIN_LL_SUB_ST: VM_ARITH_LL_ST(1)
        L_VMIN_LL_MUL_ST: VM_ARITH_LL_ST(2)
#undef VM_ARITH_LL_ST
// mod of a real by a divisor the handler would not refuse (a real nearly zero, an int zero).
// A whole dividend and a positive whole divisor that fit 32 bits (counters, seeds, indices)
// take the 32-bit remainder, the same value as fmod's (a zero keeps the dividend's sign) in the
// processor's cheapest division; a negative divisor (-1 would trap on INT32_MIN) and anything
// else take VM_RealMod. RIGHT_INT is the divisor as an int32 (INT32_MIN when it has none).
#define VM_MOD_OF(M, L, R, RIGHT_INT)                                                \
    double M;                                                                        \
    {                                                                                \
        const int32_t il_ = TruncToInt32(L), ir_ = (RIGHT_INT);                      \
        if (__builtin_expect(ir_ > 0 && static_cast<double>(il_) == (L), 1)) {       \
            const int32_t q_ = VM_WholeRemainder(il_, ir_);                          \
            M = q_ != 0 ? static_cast<double>(q_) : std::copysign(0.0, (L));         \
        } else {                                                                     \
            M = VM_RealMod((L), (R));                                                \
        }                                                                            \
    }
#define VM_MOD_V(RIGHT_KIND, RIGHT, RIGHT_INT, DIVISOR_OK, LEFT_AT)                   \
    {                                                                                \
        if ((RIGHT_KIND) ? !VM_BOTH_REAL(sp, sp + (LEFT_AT))                        \
                         : KindAt(sp + (LEFT_AT)) != VALUE_REAL) goto VM_HANDLER;    \
        const double r = (RIGHT);                                                    \
        if (!(DIVISOR_OK)) goto VM_HANDLER;                                          \
        const double l = VM_Read<double>(sp + (LEFT_AT));                            \
        VM_MOD_OF(m, l, r, RIGHT_INT)                                                \
        sp += (LEFT_AT);                                                             \
        WriteReal(sp, m);                                                            \
        at += 4;                                                                     \
        ++opAt;                                                                      \
        VM_DISPATCH_UP();                                                               \
    }
// A real divisor counts as an int only when it is one exactly.
#define VM_WHOLE_INT32(D) (static_cast<double>(TruncToInt32(D)) == (D) ? TruncToInt32(D) : INT32_MIN)
        L_VMIN_MOD_VV: VM_MOD_V(true, VM_Read<double>(sp), VM_WHOLE_INT32(r), std::fabs(r) >= 1e-10, 16)
        L_VMIN_MOD_VD: VM_MOD_V(false, VM_Read<double>(sp), VM_WHOLE_INT32(r), std::fabs(r) >= 1e-10, 8)
        L_VMIN_MOD_VI: VM_MOD_V(false, static_cast<double>(VM_Read<int32_t>(sp)), VM_Read<int32_t>(sp), r != 0.0, 4)
        L_VMIN_L_MOD: {
            // push.l.v n; mod.v.v: a local divisor (cell mod width), as MOD_VV takes it.
            VM_LOCAL_CELL_AT(right, at + 4);
            if (VM_SHORT_OF(16) || (KindAt(sp) | right->kind) != VALUE_REAL) goto VM_SINGLE(PUSH_LOCAL);
            const double r = right->val;
            if (!(std::fabs(r) >= 1e-10)) goto VM_SINGLE(PUSH_LOCAL);
            const double l = VM_Read<double>(sp);
            VM_MOD_OF(m, l, r, VM_WHOLE_INT32(r))
            WriteReal(sp, m);
            at += 12;
            opAt += 2;
            VM_DISPATCH_HELD();
        }
        L_VMIN_LL_MOD: {
            // push.l.v x; push.l.v n; mod.v.v: two locals, the same.
            VM_LOCAL_CELL_AT(left, at + 4);
            VM_LOCAL_CELL_AT(right, at + 12);
            if ((left->kind | right->kind) != VALUE_REAL) goto VM_SINGLE(PUSH_LOCAL);
            const double r = right->val;
            if (!(std::fabs(r) >= 1e-10)) goto VM_SINGLE(PUSH_LOCAL);
            const double l = left->val;
            VM_MOD_OF(m, l, r, VM_WHOLE_INT32(r))
            sp -= 16;
            WriteReal(sp, m);
            at += 20;
            opAt += 3;
            VM_DISPATCH_DOWN();
        }
#undef VM_WHOLE_INT32
#undef VM_MOD_V
#undef VM_MOD_OF
        L_VMIN_DIV_VV: VM_ARITH_V(3, true, true, VM_Read<double>(sp), 16, 16)
        L_VMIN_DIV_VD: VM_ARITH_V(3, false, true, VM_Read<double>(sp), 8, 8)
        L_VMIN_DIV_DV: VM_ARITH_V(3, true, false, VM_Read<double>(sp), 16, 8)
        L_VMIN_DIV_VI: VM_ARITH_V(3, false, true, static_cast<double>(VM_Read<int32_t>(sp)), 4, 4)
        L_VMIN_NEG_V: {
            // The sign bit of a real or a bool flips where it lies, as the handler flips it (a
            // NaN's too); its flags stay.
            const uint32_t kind = KindAt(sp);
            if (kind != VALUE_REAL && kind != VALUE_BOOL) goto VM_HANDLER;
            VM_Write<uint64_t>(sp, VM_Read<uint64_t>(sp) ^ 0x8000000000000000ull);
            at += 4;
            ++opAt;
            VM_DISPATCH_HELD();
        }
#undef VM_ARITH_DD
#undef VM_ARITH_II
#undef VM_ARITH_V
// The comparisons: DIFFERENCE declares the difference d_ of the operands, right minus left (or
// goes to the handler; it holds no comma outside parentheses, as it passes through two macros),
// SIZE the bytes of both, NAN_BAILS whether a NaN difference goes to the handler. FUSED: 0 alone
// (the flag is pushed), 1 with the bf after it, 2 with the bt after it (the comparison decides
// the branch itself, as the fused compare-branch forms do).
#define VM_COMPARE_BODY(DIFFERENCE, SIZE, NAN_BAILS, FUSED, TAG)                                      \
    {                                                                                                 \
        DIFFERENCE                                                                                    \
        if ((FUSED) == 0) {                                                                           \
            if ((NAN_BAILS) && __builtin_expect(std::isnan(d_), 0)) goto VM_HANDLER;                  \
            const bool result = CompareTest(VMInstruction_Mode(VM_Read<VMInstruction>(at)), d_);      \
            sp += (SIZE) - 4;                                                                         \
            VM_Write<int32_t>(sp, result ? 1 : 0);                                                    \
            at += 4;                                                                                  \
            ++opAt;                                                                                   \
            VM_DISPATCH_UP();                                                                            \
        }                                                                                             \
        if (VM_SHORT_OF((SIZE))) goto VM_HANDLER;                                                     \
        /* Popped only what the frame was checked to hold. */                                        \
        VM_CMP_BRANCH(0.0, d_, at, NAN_BAILS, FUSED, TAG, VM_HANDLER, SIZE, 2, false)                 \
    }
#define VM_COMPARE(NAME, DIFFERENCE, SIZE, NAN_BAILS)                                \
    L_VMIN_##NAME: VM_COMPARE_BODY(DIFFERENCE, SIZE, NAN_BAILS, 0, NAME)             \
    L_VMIN_##NAME##_BF: VM_COMPARE_BODY(DIFFERENCE, SIZE, NAN_BAILS, 1, NAME##_BF)   \
    L_VMIN_##NAME##_BT: VM_COMPARE_BODY(DIFFERENCE, SIZE, NAN_BAILS, 2, NAME##_BT)
// Operands as they lie: raw ints (whose exact difference is a double without rounding) or reals.
#define VM_RAW_DIFFERENCE(TYPE, LEFT_AT, RIGHT_AT) \
    const double d_ = static_cast<double>(VM_Read<TYPE>(RIGHT_AT)) - static_cast<double>(VM_Read<TYPE>(LEFT_AT));
// A number of kind KIND (VALUE_REAL, VALUE_INT32 or VALUE_INT64) and 8 bytes BITS (an int32's in
// the low half) as a value, for VM_NumberDifference. (The fused forms use it too; VM_LoopFused.h
// undefines it.)
#define VM_NUMBER_VALUE(NAME, KIND, BITS)       \
    RValue NAME;                                \
    NAME.v64 = static_cast<int64_t>(BITS);      \
    NAME.kind = (KIND);
// DIFFERENCE, right minus left, of the values LEFT_VALUE and RIGHT_VALUE, numbers that are not
// both reals, as VM_NumberDifference takes it; anything else on to MISS. The comparison then
// tests it as it tests two reals' difference. (The fused forms use it too.)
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
        VM_COMPARE(SET_II, VM_RAW_DIFFERENCE(int32_t, sp + 4, sp), 8, false)
        VM_COMPARE(SET_DD, VM_RAW_DIFFERENCE(double, sp + 8, sp), 16, true)
        VM_COMPARE(SET_VV, VM_VALUE_DIFFERENCE(sp + 16, sp), 32, true)
        VM_COMPARE(SET_VD, VM_VALUE_RAW_DIFFERENCE(sp + 8, VALUE_REAL, double, uint64_t, sp, true), 24, true)
        VM_COMPARE(SET_DV, VM_VALUE_RAW_DIFFERENCE(sp, VALUE_REAL, double, uint64_t, sp + 16, false), 24, true)
        // An integer right operand: the handler compares a NaN difference as it is.
        VM_COMPARE(SET_VI, VM_VALUE_RAW_DIFFERENCE(sp + 4, VALUE_INT32, int32_t, int32_t, sp, true), 20, false)
#undef VM_RAW_DIFFERENCE
#undef VM_VALUE_DIFFERENCE
#undef VM_VALUE_RAW_DIFFERENCE
#undef VM_COMPARE
#undef VM_COMPARE_BODY
        L_VMIN_SET_VS: {
            // A text held by a value against a pushed one, as the handler compares them: both
            // references are let go of. Any other kind of value takes the handler's conversions.
            if (KindAt(sp + 8) != VALUE_STRING) goto VM_HANDLER;
            RefString* const right = VM_Read<RefString*>(sp);
            RefString* const left = VM_Read<RefString*>(sp + 8);
            const int order = VM_CompareTexts(left != nullptr ? left->text : nullptr, right != nullptr ? right->text : nullptr);
            const bool result = VM_TextOrderHolds(VMInstruction_Mode(VM_Read<VMInstruction>(at)), order);
            RefString_ReleaseIfAny(right);
            RefString_ReleaseIfAny(left);
            sp += 20;
            VM_Write<int32_t>(sp, result ? 1 : 0);
            at += 4;
            ++opAt;
            VM_DISPATCH_UP();
        }
