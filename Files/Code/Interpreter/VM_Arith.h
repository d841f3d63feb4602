// Operand handling shared by the arithmetic and comparison instructions.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Files/Base/Maths.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Code/Interpreter/VM_Instruction.h"
#include "Files/Code/Values/RValue.h"

// Reads the operand of a static type at sp as a value for the dynamic operators: real, float, int32
// and int64 become VALUE_REAL, bool VALUE_BOOL (0.0 or 1.0), a variable is copied bit for bit (no
// reference taken), a string shares its record, undefined (type 9) is VALUE_UNDEFINED and pops
// nothing. Any other type sets nothing. Returns sp moved past the operand.
uint8_t* VM_PopTypedOperand(RValue* out, uint32_t type, uint8_t* sp);

// What an arithmetic or bitwise instruction (operations 8 to 20) does to the stack, as its
// handler does it: the data types it pops (the right operand first; -1 none) and the one it
// pushes (-1 none), decided by its types and mode alone. `fails` is set when those types never
// combine: the instruction can only report its error.
struct VMArithEffect {
    int32_t right;
    int32_t left;
    int32_t result;
    bool fails;
};
VMArithEffect VM_ArithEffect(uint32_t word);

// The remainder and the quotient of whole numbers as C's % and / give them (truncated toward
// zero, the remainder taking the dividend's sign), for any divisor but zero. A divisor that is a
// power of two (a parity, a tile size, a ring of 64) takes a mask or a shift: game code divides
// by such constants all the time, and the divide instruction takes several times as long.
template <class T>
inline T VM_WholeRemainder(T l, T r) {
    if (r > 0 && (r & (r - 1)) == 0) {
        // A negative dividend is moved up by r - 1 first, so that the mask rounds toward zero.
        const T bias = (l >> (sizeof(T) * 8 - 1)) & (r - 1);
        return static_cast<T>(((l + bias) & (r - 1)) - bias);
    }
    return l % r;
}
template <class T>
inline T VM_WholeQuotient(T l, T r) {
    if (r > 0 && (r & (r - 1)) == 0) {
        const T bias = (l >> (sizeof(T) * 8 - 1)) & (r - 1);
        return static_cast<T>((l + bias) >> std::countr_zero(static_cast<std::make_unsigned_t<T>>(r)));
    }
    return l / r;
}

// The remainder of a real by a real, as fmod gives it (the sign of the dividend, exact). Reals
// that hold whole numbers, as game code's counters and seeds nearly always do, take the integer
// remainder, which is the same value (a zero keeps the dividend's sign) for a fraction of fmod's
// cost; anything else is fmod's.
inline double VM_RealMod(double a, double b) {
    constexpr double kExact = 9007199254740992.0;  // 2^53: every whole real below it is an int64
    if (std::fabs(a) < kExact && std::fabs(b) < kExact) {
        const auto ia = static_cast<int64_t>(a), ib = static_cast<int64_t>(b);
        if (static_cast<double>(ia) == a && static_cast<double>(ib) == b && ib != 0) {
            const int64_t r = VM_WholeRemainder(ia, ib);
            return r != 0 ? static_cast<double>(r) : std::copysign(0.0, a);
        }
    }
    return std::fmod(a, b);
}

// ---- Plain numbers under the typed operators ----
// The rules by which the typed operators combine plain numbers (raw reals, int32, int64 and bools,
// and values holding a real, a bool, an int32 or an int64), in one place: the handlers take them
// first, and the loop's generic forms run them in place of the handler. A pair they do not take
// (a text, an array, a raw float, a divisor the operator refuses...) is left to the handler,
// which reports or converts it.

// The class of a number: the result of two takes the higher of INT, LONG, REAL. A raw bool is
// BOOL; a value holding a bool reads as the real it holds.
enum VMNumClass : uint32_t { VMNUM_INT, VMNUM_LONG, VMNUM_REAL, VMNUM_BOOL };

struct VMNumber {
    VMNumClass cls;
    int64_t whole;  // int32, int64 and bool (sign-extended)
    double real;
};

// The operators, in the order of their handlers' tables.
enum VMNumOp : int { VMNUM_ADD, VMNUM_SUB, VMNUM_MUL, VMNUM_DIV, VMNUM_REM, VMNUM_MOD, VMNUM_AND, VMNUM_OR,
                     VMNUM_XOR, VMNUM_SHL, VMNUM_SHR };

// The operand of static type TYPE at AT as a plain number; false for anything else.
[[gnu::always_inline]] inline bool VM_ReadNumber(uint32_t type, const uint8_t* at, VMNumber* out) {
    switch (type) {
    case VMT_DOUBLE: *out = {VMNUM_REAL, 0, VM_Read<double>(at)}; return true;
    case VMT_INT: *out = {VMNUM_INT, VM_Read<int32_t>(at), 0.0}; return true;
    case VMT_LONG: *out = {VMNUM_LONG, VM_Read<int64_t>(at), 0.0}; return true;
    case VMT_BOOL: *out = {VMNUM_BOOL, VM_Read<int32_t>(at), 0.0}; return true;
    case VMT_VARIABLE:
        switch (VM_Read<uint32_t>(at + offsetof(RValue, kind)) & RVALUE_KIND_MASK) {
        case VALUE_REAL:
        case VALUE_BOOL: *out = {VMNUM_REAL, 0, VM_Read<double>(at)}; return true;
        case VALUE_INT32: *out = {VMNUM_INT, VM_Read<int32_t>(at), 0.0}; return true;
        case VALUE_INT64: *out = {VMNUM_LONG, VM_Read<int64_t>(at), 0.0}; return true;
        default: return false;
        }
    default: return false;
    }
}

inline double VM_NumberAsReal(const VMNumber& n) { return n.cls == VMNUM_REAL ? n.real : static_cast<double>(n.whole); }
// A real truncated toward zero.
inline int64_t VM_NumberAsLong(const VMNumber& n) {
    return n.cls == VMNUM_REAL ? Double_TruncToInt64(n.real) : n.whole;
}
inline VMNumber VM_RealNumber(double d) { return {VMNUM_REAL, 0, d}; }
inline VMNumber VM_WholeNumber(VMNumClass cls, int64_t v) { return {cls, v, 0.0}; }

namespace vmnum {
inline int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
inline int64_t Wrap64(uint64_t v) { return static_cast<int64_t>(v); }
// Truncated division that never traps: the minimum by -1 wraps to the minimum, remainder 0.
template <typename T>
inline T Quot(T a, T b) { return b == -1 ? static_cast<T>(0 - static_cast<std::make_unsigned_t<T>>(a)) : a / b; }
template <typename T>
inline T Rem(T a, T b) { return b == -1 ? 0 : a % b; }
inline bool IsNum(VMNumClass c) { return c != VMNUM_BOOL; }
}  // namespace vmnum

// l OP r under the typed operator's rules; false when the handler must decide (no pair of plain
// numbers, or a divisor it refuses). LOGICAL: shr's unsigned bit.
template <int OP>
[[gnu::always_inline]] inline bool VM_NumberResult(const VMNumber& l, const VMNumber& r, bool logical, VMNumber* out) {
    using namespace vmnum;
    if constexpr (OP == VMNUM_AND || OP == VMNUM_OR || OP == VMNUM_XOR) {
        auto apply = [](int64_t a, int64_t b) -> int64_t { return OP == VMNUM_AND ? (a & b) : OP == VMNUM_OR ? (a | b) : (a ^ b); };
        if (l.cls == VMNUM_BOOL || r.cls == VMNUM_BOOL) {
            if (l.cls == VMNUM_BOOL && r.cls == VMNUM_BOOL) {
                const bool a = l.whole != 0, b = r.whole != 0;
                *out = VM_WholeNumber(VMNUM_BOOL, (OP == VMNUM_AND ? (a && b) : OP == VMNUM_OR ? (a || b) : (a != b)) ? 1 : 0);
                return true;
            }
            // A bool with a real (not xor): the bool counts 1 only when it holds exactly 1 for or.
            const VMNumber& boolean = l.cls == VMNUM_BOOL ? l : r;
            const VMNumber& other = l.cls == VMNUM_BOOL ? r : l;
            if (OP == VMNUM_XOR || other.cls != VMNUM_REAL) return false;
            const int64_t b = OP == VMNUM_AND ? boolean.whole : (boolean.whole == 1 ? 1 : 0);
            *out = VM_RealNumber(static_cast<double>(apply(Double_TruncToInt64(other.real), b)));
            return true;
        }
        const int64_t v = apply(VM_NumberAsLong(l), VM_NumberAsLong(r));
        const VMNumClass c = l.cls > r.cls ? l.cls : r.cls;
        if (c == VMNUM_REAL) *out = VM_RealNumber(static_cast<double>(v));
        else *out = VM_WholeNumber(c, c == VMNUM_INT ? static_cast<int32_t>(v) : v);
        return true;
    } else if constexpr (OP == VMNUM_SHL || OP == VMNUM_SHR) {
        if (!IsNum(l.cls) || !IsNum(r.cls)) return false;
        const uint64_t count = static_cast<uint64_t>(VM_NumberAsLong(r));
        // 32-bit shifts: an int32 left operand with an int32 or real count.
        if (l.cls == VMNUM_INT && r.cls != VMNUM_LONG) {
            const auto a = static_cast<int32_t>(l.whole);
            const unsigned n = static_cast<unsigned>(count & 31);
            int32_t v = OP == VMNUM_SHL ? static_cast<int32_t>(static_cast<uint32_t>(a) << n) : a >> n;
            if (OP == VMNUM_SHR && logical) v &= 0x7FFFFFFF;
            if (r.cls == VMNUM_INT) *out = VM_WholeNumber(VMNUM_INT, v);
            else *out = VM_RealNumber(OP == VMNUM_SHL ? static_cast<double>(v) : static_cast<double>(static_cast<uint32_t>(v)));
            return true;
        }
        const int64_t a = VM_NumberAsLong(l);
        const unsigned n = static_cast<unsigned>(count & 63);
        int64_t v = OP == VMNUM_SHL ? Wrap64(static_cast<uint64_t>(a) << n) : a >> n;
        if (OP == VMNUM_SHR && logical) v &= 0x7FFFFFFFFFFFFFFFll;
        if (l.cls == VMNUM_REAL || r.cls == VMNUM_REAL)
            *out = VM_RealNumber(OP == VMNUM_SHL ? static_cast<double>(v) : static_cast<double>(static_cast<uint64_t>(v)));
        else
            *out = VM_WholeNumber(VMNUM_LONG, v);
        return true;
    } else if constexpr (OP == VMNUM_REM) {
        if (!IsNum(l.cls) || !IsNum(r.cls)) return false;
        if (r.cls == VMNUM_REAL ? Double_TruncToInt32(std::fabs(r.real)) == 0 : r.whole == 0) return false;
        switch (l.cls) {
        case VMNUM_REAL:
            if (r.cls == VMNUM_LONG) *out = VM_WholeNumber(VMNUM_LONG, Quot(Double_TruncToInt64(l.real), r.whole));
            else *out = VM_RealNumber(static_cast<double>(Quot(Double_TruncToInt64(l.real), VM_NumberAsLong(r))));
            return true;
        case VMNUM_INT:
            if (r.cls == VMNUM_REAL)
                *out = VM_RealNumber(static_cast<double>(Quot(static_cast<int32_t>(l.whole), Double_TruncToInt32(r.real))));
            else if (r.cls == VMNUM_INT)
                *out = VM_WholeNumber(VMNUM_INT, Quot(static_cast<int32_t>(l.whole), static_cast<int32_t>(r.whole)));
            else
                *out = VM_WholeNumber(VMNUM_LONG, Quot(l.whole, r.whole));
            return true;
        default:  // int64
            if (r.cls == VMNUM_REAL) *out = VM_RealNumber(static_cast<double>(Quot(l.whole, Double_TruncToInt64(r.real))));
            else *out = VM_WholeNumber(VMNUM_LONG, Quot(l.whole, r.whole));
            return true;
        }
    } else {
        // add sub mul div mod: the higher class of the two.
        if (!IsNum(l.cls) || !IsNum(r.cls)) return false;
        const VMNumClass c = l.cls > r.cls ? l.cls : r.cls;
        if (c == VMNUM_REAL) {
            const double a = VM_NumberAsReal(l), b = VM_NumberAsReal(r);
            switch (OP) {
            case VMNUM_ADD: *out = VM_RealNumber(a + b); return true;
            case VMNUM_SUB: *out = VM_RealNumber(a - b); return true;
            case VMNUM_MUL: *out = VM_RealNumber(a * b); return true;
            case VMNUM_DIV: *out = VM_RealNumber(a / b); return true;
            default:
                if (r.cls == VMNUM_REAL ? std::fabs(b) < 1e-10 : r.whole == 0) return false;
                *out = VM_RealNumber(VM_RealMod(a, b));
                return true;
            }
        }
        const int64_t a = l.whole, b = r.whole;
        if ((OP == VMNUM_DIV || OP == VMNUM_MOD) && b == 0) return false;
        if (c == VMNUM_INT) {
            const auto x = static_cast<uint32_t>(a), y = static_cast<uint32_t>(b);
            const auto sx = static_cast<int32_t>(a), sy = static_cast<int32_t>(b);
            switch (OP) {
            case VMNUM_ADD: *out = VM_WholeNumber(c, static_cast<int32_t>(x + y)); return true;
            case VMNUM_SUB: *out = VM_WholeNumber(c, static_cast<int32_t>(x - y)); return true;
            case VMNUM_MUL: *out = VM_WholeNumber(c, static_cast<int32_t>(x * y)); return true;
            case VMNUM_DIV: *out = VM_WholeNumber(c, Quot(sx, sy)); return true;
            default: *out = VM_WholeNumber(c, Rem(sx, sy)); return true;
            }
        }
        const auto x = static_cast<uint64_t>(a), y = static_cast<uint64_t>(b);
        switch (OP) {
        case VMNUM_ADD: *out = VM_WholeNumber(c, Wrap64(x + y)); return true;
        case VMNUM_SUB: *out = VM_WholeNumber(c, Wrap64(x - y)); return true;
        case VMNUM_MUL: *out = VM_WholeNumber(c, Wrap64(x * y)); return true;
        case VMNUM_DIV: *out = VM_WholeNumber(c, Quot(a, b)); return true;
        default: *out = VM_WholeNumber(c, Rem(a, b)); return true;
        }
    }
}

// Writes N below TOP (the stack with the operands popped) as the operators leave their result: a
// whole value when WHOLE (an operand was a value), else raw by its class. Returns the new top.
[[gnu::always_inline]] inline uint8_t* VM_WriteNumber(uint8_t* top, const VMNumber& n, bool whole) {
    if (whole) {
        top -= 16;
        uint64_t payload;
        uint32_t kind;
        switch (n.cls) {
        case VMNUM_REAL: std::memcpy(&payload, &n.real, 8); kind = VALUE_REAL; break;
        case VMNUM_INT: payload = static_cast<uint32_t>(n.whole); kind = VALUE_INT32; break;
        case VMNUM_LONG: payload = static_cast<uint64_t>(n.whole); kind = VALUE_INT64; break;
        default: {
            const double d = n.whole != 0 ? 1.0 : 0.0;
            std::memcpy(&payload, &d, 8);
            kind = VALUE_BOOL;
            break;
        }
        }
        VM_Write<uint64_t>(top, payload);
        VM_Write<uint64_t>(top + 8, static_cast<uint64_t>(kind) << 32);
        return top;
    }
    switch (n.cls) {
    case VMNUM_REAL: top -= 8; VM_Write<double>(top, n.real); return top;
    case VMNUM_LONG: top -= 8; VM_Write<int64_t>(top, n.whole); return top;
    default: top -= 4; VM_Write<int32_t>(top, static_cast<int32_t>(n.whole)); return top;
    }
}

// A typed binary operator (mode 0) of plain numbers done in place, its types T1 (on top) and T2
// known: the new stack top, or null when the pair is the handler's. Nothing is written before it
// knows it takes the pair.
template <int OP, uint32_t T1, uint32_t T2>
[[gnu::always_inline]] inline uint8_t* VM_TypedNumbersOf(VMInstruction word, uint8_t* sp) {
    VMNumber r, l, out;
    if (!VM_ReadNumber(T1, sp, &r)) return nullptr;
    uint8_t* const leftAt = sp + VMType_StackSize(T1);
    if (!VM_ReadNumber(T2, leftAt, &l)) return nullptr;
    if (!VM_NumberResult<OP>(l, r, (word & VMI_SHR_UNSIGNED) != 0, &out)) return nullptr;
    return VM_WriteNumber(leftAt + VMType_StackSize(T2), out, T1 == VMT_VARIABLE || T2 == VMT_VARIABLE);
}

// The cases of a switch on the type byte of a word ((second << 4) | first), one per pair of the
// types TYPES names (X(first, second) for each; the list as a macro of one argument, VM_NUMBER_TYPES
// below), each returning CALL(first, second); anything else is the default's.
#define VM_TYPE_PAIR_CASE(CALL, FIRST, SECOND) \
    case ((SECOND) << 4) | (FIRST): return CALL(FIRST, SECOND)
#define VM_TYPE_PAIR_ROW(CALL, FIRST, TYPES) TYPES(VM_TYPE_PAIR_CASE, CALL, FIRST)
#define VM_NUMBER_TYPES(X, CALL, FIRST)                                                       \
    X(CALL, FIRST, VMT_DOUBLE); X(CALL, FIRST, VMT_INT); X(CALL, FIRST, VMT_LONG);            \
    X(CALL, FIRST, VMT_BOOL); X(CALL, FIRST, VMT_VARIABLE)
#define VM_NUMBER_TYPE_CASES(CALL)                                                             \
    VM_TYPE_PAIR_ROW(CALL, VMT_DOUBLE, VM_NUMBER_TYPES); VM_TYPE_PAIR_ROW(CALL, VMT_INT, VM_NUMBER_TYPES); \
    VM_TYPE_PAIR_ROW(CALL, VMT_LONG, VM_NUMBER_TYPES); VM_TYPE_PAIR_ROW(CALL, VMT_BOOL, VM_NUMBER_TYPES); \
    VM_TYPE_PAIR_ROW(CALL, VMT_VARIABLE, VM_NUMBER_TYPES)

// The same for the types the word names: each pair has code of its own, in which a raw operand
// costs no test of its type. Out of line: the loop's generic forms call it without growing.
template <int OP>
[[gnu::noinline]] uint8_t* VM_TypedNumbers(VMInstruction word, uint8_t* sp) {
#define VM_NUMBERS_OF(T1, T2) VM_TypedNumbersOf<OP, T1, T2>(word, sp)
    switch ((word >> 16) & 0xFF) {
        VM_NUMBER_TYPE_CASES(VM_NUMBERS_OF);
    default: return nullptr;
    }
#undef VM_NUMBERS_OF
}

// Typed neg (NOT false) or not (NOT true) of a plain number, in place at SP as the handler does
// it: a real's sign bit flips (a NaN's too), an integer wraps, not of a real is the complement of
// its truncation, not of a raw bool its negation; a value keeps its kind and flags. False for
// anything else (a text, a value holding no number), which the handler takes.
template <bool NOT>
inline bool VM_TypedUnary(VMInstruction word, uint8_t* sp) {
    const auto notReal = [](double v) { return static_cast<double>(~Double_TruncToInt64(v)); };
    const auto flip = [](uint8_t* at) { VM_Write<uint64_t>(at, VM_Read<uint64_t>(at) ^ 0x8000000000000000ull); };
    switch (VMInstruction_FirstType(word)) {
    case VMT_DOUBLE:
        if (NOT) VM_Write<double>(sp, notReal(VM_Read<double>(sp)));
        else flip(sp);
        return true;
    case VMT_FLOAT:
        if (NOT) VM_Write<float>(sp, static_cast<float>(~Double_TruncToInt32(VM_Read<float>(sp))));
        else VM_Write<uint32_t>(sp, VM_Read<uint32_t>(sp) ^ 0x80000000u);
        return true;
    case VMT_INT: {
        const auto v = VM_Read<uint32_t>(sp);
        VM_Write<uint32_t>(sp, NOT ? ~v : 0u - v);
        return true;
    }
    case VMT_BOOL: {
        const auto v = VM_Read<uint32_t>(sp);
        VM_Write<uint32_t>(sp, NOT ? (v == 0 ? 1u : 0u) : 0u - v);
        return true;
    }
    case VMT_LONG: {
        const auto v = VM_Read<uint64_t>(sp);
        VM_Write<uint64_t>(sp, NOT ? ~v : 0u - v);
        return true;
    }
    case VMT_VARIABLE:
        switch (VM_Read<uint32_t>(sp + offsetof(RValue, kind)) & RVALUE_KIND_MASK) {
        case VALUE_REAL:
        case VALUE_BOOL:
            if (NOT) VM_Write<double>(sp, notReal(VM_Read<double>(sp)));
            else flip(sp);
            return true;
        case VALUE_INT32: {
            const auto v = VM_Read<uint32_t>(sp);
            VM_Write<uint32_t>(sp, NOT ? ~v : 0u - v);
            return true;
        }
        case VALUE_INT64: {
            const auto v = VM_Read<uint64_t>(sp);
            VM_Write<uint64_t>(sp, NOT ? ~v : 0u - v);
            return true;
        }
        default: return false;
        }
    default: return false;
    }
}
