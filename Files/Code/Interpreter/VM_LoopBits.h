// Part of the fast loop's body (RunStraight in VM_Exec.cpp), included inside that function where
// its variables, caches and labels are in scope: the bitwise and shift operators and the integer
// quotient (rem) of values holding plain numbers. Every form only pops, so it ends in
// VM_DISPATCH_UP, or goes to the handler (VM_LoopDispatch.h), which has the last word on anything
// unusual. No include guard: it is included once, in one place.

// A value operand as the 64-bit integer the handler works with (a real truncated toward zero, as
// TruncToInt64 does) and its rank: 0 int32, 1 int64, 2 real. The result takes the higher rank of
// the two. Anything else (a bool, a string, an object...) goes to MISS, the handler's way.
#define VM_BITS_OPERAND(AT, VALUE, RANK, MISS)                   \
    int64_t VALUE;                                               \
    uint32_t RANK;                                               \
    {                                                            \
        const uint32_t kind_ = KindAt(AT);                       \
        if (kind_ == VALUE_REAL) {                               \
            VALUE = TruncToInt64(VM_Read<double>(AT));           \
            RANK = 2;                                            \
        } else if (kind_ == VALUE_INT64) {                       \
            VALUE = VM_Read<int64_t>(AT);                        \
            RANK = 1;                                            \
        } else if (kind_ == VALUE_INT32) {                       \
            VALUE = VM_Read<int32_t>(AT);                        \
            RANK = 0;                                            \
        } else {                                                 \
            goto MISS;                                           \
        }                                                        \
    }
// The result V as a whole value of rank RANK at AT: an int32 keeps the upper half of its payload 0.
#define VM_BITS_RESULT(AT, V, RANK)                                                                 \
    do {                                                                                            \
        if ((RANK) == 2) {                                                                          \
            WriteReal((AT), static_cast<double>(V));                                                \
        } else {                                                                                    \
            VM_Write<uint64_t>((AT), (RANK) == 1 ? static_cast<uint64_t>(V) : static_cast<uint32_t>(V)); \
            VM_Write<uint64_t>((AT) + 8, static_cast<uint64_t>((RANK) == 1 ? VALUE_INT64 : VALUE_INT32) << 32); \
        }                                                                                           \
    } while (0)
// The result V of rank RANK (as VM_BITS_RESULT takes it), due at RESULT_AT, when the form after
// the operator (at and opAt already on it) is a pop.v.v into a local that holds a number or
// nothing yet: it goes straight into the local, as that pop would store it, and the pop is
// stepped over. Integer code keeps its state in locals (x = (x ^ (x << 13)) & mask), and the
// stack's round trip would stand on that state's chain of dependencies: a store and a reload of
// the value each time.
#define VM_BITS_TO_LOCAL(RESULT_AT, V, RANK)                                                        \
    if (*opAt == VMIN_POP_LOCAL) {                                                                  \
        uint8_t* const to_ = (RESULT_AT);                                                           \
        VM_LOCAL_CELL_AT(cell_, at + 4);                                                            \
        if (reinterpret_cast<uintptr_t>(to_) + 16 <= reinterpret_cast<uintptr_t>(frame) &&          \
            HoldsNumberOrNothing(cell_->kind)) {                                                    \
            VM_BITS_RESULT(reinterpret_cast<uint8_t*>(cell_), (V), (RANK));                         \
            sp = to_ + 16;                                                                          \
            at += 8;                                                                                \
            ++opAt;                                                                                 \
            VM_DISPATCH_HELD();                                                                     \
        }                                                                                           \
    }
// O: 0 and, 1 or, 2 xor.
#define VM_BITS_APPLY(O, l, r) ((O) == 0 ? ((l) & (r)) : (O) == 1 ? ((l) | (r)) : ((l) ^ (r)))
// and / or / xor of two values (x ^ y, h & mask). Two int64 values, the usual pair of integer
// code (hashes, random generators, masks), take one test of their kinds, and so do two reals,
// what whole numbers held by locals are.
#define VM_BITS_VV(O)                                                  \
    {                                                                  \
        if (KindAt(sp) == VALUE_INT64 && KindAt(sp + 16) == VALUE_INT64) { \
            const int64_t v_ = VM_BITS_APPLY(O, VM_Read<int64_t>(sp + 16), VM_Read<int64_t>(sp)); \
            at += 4;                                                   \
            ++opAt;                                                    \
            VM_BITS_TO_LOCAL(sp + 16, v_, 1)                           \
            sp += 16;                                                  \
            VM_BITS_RESULT(sp, v_, 1);                                 \
            VM_DISPATCH_UP();                                          \
        }                                                              \
        if (VM_BOTH_REAL(sp, sp + 16)) {                               \
            const int64_t v_ = VM_BITS_APPLY(O, TruncToInt64(VM_Read<double>(sp + 16)), TruncToInt64(VM_Read<double>(sp))); \
            at += 4;                                                   \
            ++opAt;                                                    \
            VM_BITS_TO_LOCAL(sp + 16, v_, 2)                           \
            sp += 16;                                                  \
            WriteReal(sp, static_cast<double>(v_));                    \
            VM_DISPATCH_UP();                                          \
        }                                                              \
        VM_BITS_OPERAND(sp, r, rankR, VM_HANDLER)                      \
        VM_BITS_OPERAND(sp + 16, l, rankL, VM_HANDLER)                 \
        sp += 16;                                                      \
        VM_BITS_RESULT(sp, VM_BITS_APPLY(O, l, r), rankL > rankR ? rankL : rankR); \
        at += 4;                                                       \
        ++opAt;                                                        \
        VM_DISPATCH_UP();                                              \
    }
// and / or / xor of a value with a raw int32 constant (x & 255): the int ranks lowest, so the
// result takes the value's rank.
#define VM_BITS_VI(O)                                                  \
    {                                                                  \
        if (KindAt(sp + 4) == VALUE_INT64) {                           \
            const int64_t v_ = VM_BITS_APPLY(O, VM_Read<int64_t>(sp + 4), int64_t{VM_Read<int32_t>(sp)}); \
            sp += 4;                                                   \
            VM_BITS_RESULT(sp, v_, 1);                                 \
            at += 4;                                                   \
            ++opAt;                                                    \
            VM_DISPATCH_UP();                                          \
        }                                                              \
        VM_BITS_OPERAND(sp + 4, l, rankL, VM_HANDLER)                  \
        const int64_t r = VM_Read<int32_t>(sp);                        \
        sp += 4;                                                       \
        VM_BITS_RESULT(sp, VM_BITS_APPLY(O, l, r), rankL);             \
        at += 4;                                                       \
        ++opAt;                                                        \
        VM_DISPATCH_UP();                                              \
    }
        L_VMIN_AND_VV: VM_BITS_VV(0)
        L_VMIN_OR_VV: VM_BITS_VV(1)
        L_VMIN_XOR_VV: VM_BITS_VV(2)
        L_VMIN_AND_VI: VM_BITS_VI(0)
        L_VMIN_OR_VI: VM_BITS_VI(1)
        L_VMIN_XOR_VI: VM_BITS_VI(2)
// The number L of rank RANK (as VM_BITS_OPERAND reads it) shifted by the count N, written at AT.
// An int32 shifts in 32 bits, anything else in 64; the count wraps to the width. A real's result
// is a real, and a right shift's is read back unsigned, as the handler reads it. Arithmetic shr.
#define VM_SHIFT_RESULT(AT, L, RANK, N, LEFT)                                                      \
    {                                                                                              \
        const uint32_t count_ = static_cast<uint32_t>(N);                                          \
        if ((RANK) == 0) {                                                                         \
            const auto a_ = static_cast<int32_t>(L);                                               \
            const int32_t v_ = (LEFT) ? static_cast<int32_t>(static_cast<uint32_t>(a_) << (count_ & 31)) : a_ >> (count_ & 31); \
            VM_BITS_RESULT((AT), v_, 0);                                                           \
        } else {                                                                                   \
            const int64_t v_ = (LEFT) ? static_cast<int64_t>(static_cast<uint64_t>(L) << (count_ & 63)) : (L) >> (count_ & 63); \
            if ((RANK) == 1) VM_BITS_RESULT((AT), v_, 1);                                          \
            else WriteReal((AT), (LEFT) ? static_cast<double>(v_) : static_cast<double>(static_cast<uint64_t>(v_))); \
        }                                                                                          \
    }
// A value shifted by a raw int32 count (x << 13, h >> 8). An int64, the usual operand of
// integer code, takes one test of its kind.
#define VM_SHIFT_VI(LEFT)                                                                          \
    {                                                                                              \
        if (KindAt(sp + 4) == VALUE_INT64) {                                                       \
            const uint32_t n_ = static_cast<uint32_t>(VM_Read<int32_t>(sp));                       \
            const int64_t l_ = VM_Read<int64_t>(sp + 4);                                           \
            sp += 4;                                                                               \
            VM_BITS_RESULT(sp, (LEFT) ? static_cast<int64_t>(static_cast<uint64_t>(l_) << (n_ & 63)) : l_ >> (n_ & 63), 1); \
            at += 4;                                                                               \
            ++opAt;                                                                                \
            VM_DISPATCH_UP();                                                                      \
        }                                                                                          \
        VM_BITS_OPERAND(sp + 4, l, rankL, VM_HANDLER)                                              \
        const int32_t n = VM_Read<int32_t>(sp);                                                    \
        sp += 4;                                                                                   \
        VM_SHIFT_RESULT(sp, l, rankL, n, LEFT)                                                     \
        at += 4;                                                                                   \
        ++opAt;                                                                                    \
        VM_DISPATCH_UP();                                                                          \
    }
        L_VMIN_SHL_VI: VM_SHIFT_VI(true)
        L_VMIN_SHR_VI: VM_SHIFT_VI(false)
// The integer quotient of a real by a divisor of at least 1 (i div 2, cell div width): both
// truncated, the quotient truncated toward zero, no overflow to fear. A divisor below 1 (the
// handler refuses those between -1 and 1), a NaN or anything but a real goes to the handler.
#define VM_REM_V(RIGHT_KIND, RIGHT_INT, LEFT_AT)                                        \
    {                                                                                  \
        if ((RIGHT_KIND) && KindAt(sp) != VALUE_REAL) goto VM_HANDLER;                 \
        if (KindAt(sp + (LEFT_AT)) != VALUE_REAL) goto VM_HANDLER;                     \
        const int64_t r = (RIGHT_INT);                                                 \
        if (r <= 0) goto VM_HANDLER;                                                   \
        const int64_t l = TruncToInt64(VM_Read<double>(sp + (LEFT_AT)));               \
        sp += (LEFT_AT);                                                               \
        WriteReal(sp, static_cast<double>(VM_WholeQuotient(l, r)));                                     \
        at += 4;                                                                       \
        ++opAt;                                                                        \
        VM_DISPATCH_UP();                                                              \
    }
        L_VMIN_REM_VV: VM_REM_V(true, TruncToInt64(VM_Read<double>(sp)), 16)
        L_VMIN_REM_VI: VM_REM_V(false, int64_t{VM_Read<int32_t>(sp)}, 4)
#undef VM_REM_V
#undef VM_SHIFT_VI
#undef VM_SHIFT_RESULT
#undef VM_BITS_VI
#undef VM_BITS_VV
#undef VM_BITS_APPLY
#undef VM_BITS_TO_LOCAL
#undef VM_BITS_RESULT
#undef VM_BITS_OPERAND
// ---- The generic forms of plain numbers: the shared rules of VM_Arith.h / VM_Compare.h read the
// operands by the word's type letters; a null top is a pair the handler takes. Every one of them
// pops at least what it pushes (a result is never wider than its widest operand), or works in place.
// Their labels are marked cold: they call out of line anyway, and the hint keeps their paths from
// bending the registers and the layout of the typed forms of reals, which the loop runs far more.
#define VM_NUMBERS_FORM(TOP_EXPR)                        \
    {                                                    \
        uint8_t* const top_ = (TOP_EXPR);                \
        if (__builtin_expect(top_ == nullptr, 0)) goto VM_HANDLER; \
        sp = top_;                                       \
        at += 4;                                         \
        ++opAt;                                          \
        VM_DISPATCH_UP();                                \
    }
        L_VMIN_NUM_ADD: __attribute__((cold)); VM_NUMBERS_FORM(VM_TypedNumbers<VMNUM_ADD>(VM_Read<VMInstruction>(at), sp))
        L_VMIN_NUM_SUB: __attribute__((cold)); VM_NUMBERS_FORM(VM_TypedNumbers<VMNUM_SUB>(VM_Read<VMInstruction>(at), sp))
        L_VMIN_NUM_MUL: __attribute__((cold)); VM_NUMBERS_FORM(VM_TypedNumbers<VMNUM_MUL>(VM_Read<VMInstruction>(at), sp))
        L_VMIN_NUM_DIV: __attribute__((cold)); VM_NUMBERS_FORM(VM_TypedNumbers<VMNUM_DIV>(VM_Read<VMInstruction>(at), sp))
        L_VMIN_NUM_REM: __attribute__((cold)); VM_NUMBERS_FORM(VM_TypedNumbers<VMNUM_REM>(VM_Read<VMInstruction>(at), sp))
        L_VMIN_NUM_MOD: __attribute__((cold)); VM_NUMBERS_FORM(VM_TypedNumbers<VMNUM_MOD>(VM_Read<VMInstruction>(at), sp))
        L_VMIN_NUM_AND: __attribute__((cold)); VM_NUMBERS_FORM(VM_TypedNumbers<VMNUM_AND>(VM_Read<VMInstruction>(at), sp))
        L_VMIN_NUM_OR: __attribute__((cold)); VM_NUMBERS_FORM(VM_TypedNumbers<VMNUM_OR>(VM_Read<VMInstruction>(at), sp))
        L_VMIN_NUM_XOR: __attribute__((cold)); VM_NUMBERS_FORM(VM_TypedNumbers<VMNUM_XOR>(VM_Read<VMInstruction>(at), sp))
        L_VMIN_NUM_SHL: __attribute__((cold)); VM_NUMBERS_FORM(VM_TypedNumbers<VMNUM_SHL>(VM_Read<VMInstruction>(at), sp))
        L_VMIN_NUM_SHR: __attribute__((cold)); VM_NUMBERS_FORM(VM_TypedNumbers<VMNUM_SHR>(VM_Read<VMInstruction>(at), sp))
        L_VMIN_NUM_SET: __attribute__((cold)); VM_NUMBERS_FORM(VM_TypedCompareNumbers(VM_Read<VMInstruction>(at), sp, g_CompareEpsilon))
        L_VMIN_NUM_CONV: __attribute__((cold)); {
            // A conversion may widen what it converts (an int into a value): the full check.
            uint8_t* const top_ = VM_TypedConvertNumber(VM_Read<VMInstruction>(at), sp);
            if (__builtin_expect(top_ == nullptr, 0)) goto VM_HANDLER;
            sp = top_;
            at += 4;
            ++opAt;
            VM_DISPATCH();
        }
        L_VMIN_NUM_NEG: __attribute__((cold));
            if (!VM_TypedUnary<false>(VM_Read<VMInstruction>(at), sp)) goto VM_HANDLER;
            at += 4;
            ++opAt;
            VM_DISPATCH_HELD();
        L_VMIN_NUM_NOT: __attribute__((cold));
            if (!VM_TypedUnary<true>(VM_Read<VMInstruction>(at), sp)) goto VM_HANDLER;
            at += 4;
            ++opAt;
            VM_DISPATCH_HELD();
#undef VM_NUMBERS_FORM
