// Operand handling shared by the arithmetic and comparison instructions.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

struct RValue;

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
