// Part of the fast loop's body (RunStraight in VM_Exec.cpp), included inside that function where
// its variables, caches and labels are in scope: typed arithmetic of plain numbers, and the fused
// forms of a constant or a local with the operator after it.
// Every form ends in one of the VM_DISPATCH macros or jumps to a label of this file or to a shared
// target (VM_LoopDispatch.h). No include guard: it is included once, in one place.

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
// ---- A constant or a local as an operand of the operator after it: the operands never land
// on the stack, and neither does the result when a store into a local follows. A value that is
// not a plain real sends the sequence back to its first instruction's own form, which runs the
// instructions one by one; nothing is written before the checks pass.
        L_VMIN_KE_ADD:
            // push.e K; add.i.v over the real on top.
            if (VM_SHORT_OF(16) || KindAt(sp) != VALUE_REAL) goto VM_SINGLE(PUSH_IMM);
            WriteReal(sp, VM_Read<double>(sp) + static_cast<double>(VMInstruction_Immediate(VM_Read<VMInstruction>(at))));
            at += 8;
            opAt += 2;
            VM_DISPATCH_HELD();
// push.l.v x; push.e K; add.i.v; pop.v.v local y: the sum goes straight into y, which must hold a
// number or nothing yet (as the store's own form requires). JUMPS: the b after the store is the
// form's too, and goes on to its target as the b's own form goes, but with no dispatch of its
// own; the 4096th branch is that form's, which lets the handler pump the window's messages.
#define VM_LKE_ADD_STORE(JUMPS)                                                                    \
    {                                                                                              \
        VM_LOCAL_CELL(cell_);                                                                      \
        if (cell_->kind != VALUE_REAL) goto VM_SINGLE(PUSH_LOCAL);                                 \
        VM_LOCAL_CELL_AT(target_, at + 20);                                                        \
        if (!HoldsNumberOrNothing(target_->kind)) goto VM_SINGLE(PUSH_LOCAL);                      \
        WriteReal(reinterpret_cast<uint8_t*>(target_),                                             \
                  cell_->val + static_cast<double>(VMInstruction_Immediate(VM_Read<VMInstruction>(at + 8)))); \
        if (JUMPS) {                                                                               \
            const uint8_t* b_ = at + 24;                                                           \
            VM_COUNT_BRANCH({                                                                      \
                at = b_;                                                                           \
                opAt += 4;                                                                         \
                VM_DISPATCH_HELD();                                                                \
            });                                                                                    \
            at = b_ + VM_BRANCH_BYTES(b_);                                                         \
            opAt = VM_FORM_AT(at);                                                                 \
            VM_DISPATCH_HELD();                                                                    \
        }                                                                                          \
        at += 24;                                                                                  \
        opAt += 4;                                                                                 \
        VM_DISPATCH_HELD();                                                                        \
    }
        L_VMIN_LKE_ADD_ST: VM_LKE_ADD_STORE(false)
        L_VMIN_LKE_ADD_ST_B: VM_LKE_ADD_STORE(true)
#undef VM_LKE_ADD_STORE
        L_VMIN_ADD_VV_ST: {
            // add.v.v; pop.v.v local: two reals, the sum into a local that holds a number or
            // nothing yet, never through the stack.
            if (VM_SHORT_OF(32) || !VM_BOTH_REAL(sp, sp + 16)) goto VM_SINGLE(ADD_VV);
            VM_LOCAL_CELL_AT(target, at + 8);
            if (!HoldsNumberOrNothing(target->kind)) goto VM_SINGLE(ADD_VV);
            const double r = VM_Read<double>(sp), l = VM_Read<double>(sp + 16);
            sp += 32;
            WriteReal(reinterpret_cast<uint8_t*>(target), l + r);
            at += 12;
            opAt += 2;
            VM_DISPATCH_HELD();
        }
    // push.l.v x; push.e K; mod.i.v, as the mod's own form takes it (a zero divisor is the
    // handler's): the remainder goes on in chainValue (at and opAt past the three) into the
    // operators after it, as many as follow each other, and into a store or an index right after
    // them; else it is pushed, as the forms alone leave it (d = i mod 7 + 1 never touches the
    // stack). wholeIndex keeps the remainder as an int32, as the conversion to an index
    // truncates it.
    double chainValue;
    int32_t wholeIndex;
        L_VMIN_LKE_MOD: {
            const int32_t ir = VMInstruction_Immediate(VM_Read<VMInstruction>(at + 8));
            VM_LOCAL_CELL(cell);
            if (cell->kind != VALUE_REAL) goto VM_SINGLE(PUSH_LOCAL);
            if (ir == 0) goto VM_SINGLE(PUSH_LOCAL);
            // A whole dividend over a positive divisor takes the 32-bit remainder, as mod.v.i does.
            const double l = cell->val;
            const int32_t il = TruncToInt32(l);
            if (__builtin_expect(ir > 0 && static_cast<double>(il) == l, 1)) {
                wholeIndex = VM_WholeRemainder(il, ir);
                chainValue = wholeIndex != 0 ? static_cast<double>(wholeIndex) : std::copysign(0.0, l);
            } else {
                chainValue = VM_RealMod(l, static_cast<double>(ir));
                wholeIndex = TruncToInt32(chainValue);
            }
            at += 16;
            opAt += 3;
        }
    chainOperator:
        // A plain switch, not a table of labels: the value stays in a register without being live at
        // every dispatch. An instruction with no form of its own (form 0) has the result pushed and
        // goes straight to its handler.
        switch (*opAt) {
        case VMIN_NONE:
            sp -= 16;
            WriteReal(sp, chainValue);
            if (__builtin_expect(sp < low, 0)) goto VM_LEAVE;
            goto VM_HANDLER;
        case VMIN_KE_ADD:
            chainValue += static_cast<double>(VMInstruction_Immediate(VM_Read<VMInstruction>(at)));
            at += 8;
            opAt += 2;
            goto chainOperator;
        case VMIN_ADD_VV_ST: goto chainFold;
        case VMIN_POP_LOCAL: goto chainStore;
        case VMIN_CONV_V_I: goto chainIndex;
        default: goto chainSpill;
        }
    chainIndex:
        // The chain's result becomes an index: the real is pushed, as the chain's end pushes it,
        // and converted. wholeIndex holds the remainder's int: while it is still the result, the
        // index needs no truncation, and a predicted test, not the truncation's latency, stands
        // between the two.
        sp -= 16;
        WriteReal(sp, chainValue);
        if (__builtin_expect(sp < low, 0)) goto VM_LEAVE;
        if (__builtin_expect(static_cast<double>(wholeIndex) != chainValue, 0)) wholeIndex = TruncToInt32(chainValue);
        sp += 12;
        VM_Write<int32_t>(sp, wholeIndex);
        at += 4;
        ++opAt;
        VM_DISPATCH_HELD();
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
        // at the add.v.v of an ADD_VV_ST form: chainValue is its right operand, the real on top
        // its left, under that form's own conditions.
        if (VM_SHORT_OF(16) || KindAt(sp) != VALUE_REAL) goto chainSpill;
        VM_LOCAL_CELL_AT(target, at + 8);
        if (!HoldsNumberOrNothing(target->kind)) goto chainSpill;
        const double l = VM_Read<double>(sp);
        sp += 16;
        WriteReal(reinterpret_cast<uint8_t*>(target), l + chainValue);
        at += 12;
        opAt += 2;
        VM_DISPATCH_HELD();
    }
    chainSpill:
        // The result so far goes on the stack, and the rest runs from its own forms.
        sp -= 16;
        WriteReal(sp, chainValue);
        VM_DISPATCH_DOWN();
