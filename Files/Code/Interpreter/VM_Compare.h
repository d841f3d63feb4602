// State of the comparison instructions, and the rule of a typed comparison of two texts.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Files/Base/Maths.h"
#include "Files/Code/Interpreter/VM_Arith.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Code/Interpreter/VM_Instruction.h"
#include "Files/Code/Values/RValue.h"

// Typed numeric comparisons treat values this close as equal. Game code sets it (within 1e-11 and
// 1); main thread only.
extern double g_CompareEpsilon;

// The order of two texts in a typed comparison: byte order, a missing text equal to an empty one
// and above any other. -1, 0 or 1.
int VM_CompareTexts(const char* a, const char* b);

// The same order for the texts of two records (either may be null), settled without a call
// where it can be: a record against itself (a text compared with the constant it was made from)
// and texts whose first bytes differ, which is how most texts that are not equal differ.
inline int VM_CompareTextRecords(const RefString* left, const RefString* right) {
    if (left == right) return 0;
    const char* const a = left != nullptr ? left->text : nullptr;
    const char* const b = right != nullptr ? right->text : nullptr;
    if (a != nullptr && b != nullptr) {
        const auto first = static_cast<unsigned char>(a[0]);
        const auto other = static_cast<unsigned char>(b[0]);
        if (first != other) return first < other ? -1 : 1;
    }
    return VM_CompareTexts(a, b);
}

// Whether the comparison CODE (VMCMP_LT .. VMCMP_GT) holds between texts of ORDER: exact, with
// no epsilon.
inline bool VM_TextOrderHolds(uint32_t code, int order) {
    switch (code) {
    case VMCMP_LT: return order < 0;
    case VMCMP_LE: return order <= 0;
    case VMCMP_EQ: return order == 0;
    case VMCMP_NE: return order != 0;
    case VMCMP_GE: return order >= 0;
    case VMCMP_GT: return order > 0;
    default: return false;
    }
}

// The difference right minus left that a typed comparison of two numbers held as values tests,
// with the handler's rounding: a bool holds its value as a real; an int against a real is the
// int's nearest real; an int against an int is their exact difference, which a 64-bit
// subtraction gives unless it overflows. Not ok for any other pair, and for such an overflow: the
// handler decides those. (A NaN difference of two reals is not this test's: the callers that meet
// one leave it to the handler.) Out of line: the fast loop calls it only where a side is not a
// real, and its registers stay the reals' own.
struct VMNumberDifference {
    double difference;
    bool ok;
};
VMNumberDifference VM_NumberDifference(const RValue& left, const RValue& right);

// ---- Plain numbers under typed set and conv ----
// The rules of the typed comparison and conversion of plain numbers (raw reals, floats, int32,
// int64 and bools, and values holding a real, a bool, an int32 or an int64), in one place: the
// handlers take them first, and the loop's generic forms run them in place of the handler. What
// they do not take (texts, arrays, undefined...) is the handler's.

// A number of a comparison or conversion: FLOAT is a raw float's value as a real; a value holding
// a bool reads as the REAL it holds.
enum VMCmpClass : uint32_t { VMCMP_NUM_REAL, VMCMP_NUM_FLOAT, VMCMP_NUM_INT, VMCMP_NUM_LONG, VMCMP_NUM_BOOL };
struct VMCmpNumber {
    VMCmpClass cls;
    int64_t whole;
    double real;
};

[[gnu::always_inline]] inline bool VM_ReadCmpNumber(uint32_t type, const uint8_t* at, VMCmpNumber* out) {
    switch (type) {
    case VMT_DOUBLE: *out = {VMCMP_NUM_REAL, 0, VM_Read<double>(at)}; return true;
    case VMT_FLOAT: *out = {VMCMP_NUM_FLOAT, 0, static_cast<double>(VM_Read<float>(at))}; return true;
    case VMT_INT: *out = {VMCMP_NUM_INT, VM_Read<int32_t>(at), 0.0}; return true;
    case VMT_LONG: *out = {VMCMP_NUM_LONG, VM_Read<int64_t>(at), 0.0}; return true;
    case VMT_BOOL: *out = {VMCMP_NUM_BOOL, VM_Read<int32_t>(at), 0.0}; return true;
    case VMT_VARIABLE:
        switch (VM_Read<uint32_t>(at + offsetof(RValue, kind)) & RVALUE_KIND_MASK) {
        case VALUE_REAL:
        case VALUE_BOOL: *out = {VMCMP_NUM_REAL, 0, VM_Read<double>(at)}; return true;
        case VALUE_INT32: *out = {VMCMP_NUM_INT, VM_Read<int32_t>(at), 0.0}; return true;
        case VALUE_INT64: *out = {VMCMP_NUM_LONG, VM_Read<int64_t>(at), 0.0}; return true;
        default: return false;
        }
    default: return false;
    }
}

// Whether CODE (LT .. GT) holds for the difference D of left minus right within E.
inline bool VM_CompareTest(uint32_t code, double d, double e) {
    switch (code) {
    case VMCMP_LT: return d < -e;
    case VMCMP_LE: return d <= e;
    case VMCMP_EQ: return -e <= d && d <= e;
    case VMCMP_NE: return d < -e || d > e;
    case VMCMP_GE: return d >= -e;
    case VMCMP_GT: return d > e;
    default: return false;
    }
}

// The exact difference of two 64-bit integers as a real (no overflow at the extremes). The
// 128-bit conversion is a library call: only a difference that overflows 64 bits takes it.
inline double VM_IntDifference(int64_t a, int64_t b) {
    int64_t d;
    if (__builtin_expect(!__builtin_sub_overflow(a, b, &d), 1)) return static_cast<double>(d);
    return static_cast<double>(static_cast<__int128>(a) - static_cast<__int128>(b));
}

// Whether CODE (LT .. GT) holds between two numbers under the epsilon E. A raw float takes no
// part in a numeric pair: against anything it is only ever not equal.
[[gnu::always_inline]] inline bool VM_CompareNumberPair(uint32_t code, const VMCmpNumber& l, const VMCmpNumber& r, double e) {
    if (l.cls == VMCMP_NUM_FLOAT || r.cls == VMCMP_NUM_FLOAT) return code == VMCMP_NE;
    if (l.cls == VMCMP_NUM_REAL) {
        double d = l.real - (r.cls == VMCMP_NUM_REAL ? r.real : static_cast<double>(r.whole));
        if (std::isnan(d)) {
            if (r.cls == VMCMP_NUM_REAL) {
                if (std::isinf(l.real) && std::isinf(r.real)) d = 0.0;
                else if (std::isnan(l.real) && std::isnan(r.real)) d = 2 * e;
            } else if (r.cls == VMCMP_NUM_BOOL) {
                d = 2 * e;
            }
        }
        return VM_CompareTest(code, d, e);
    }
    if (r.cls != VMCMP_NUM_REAL) return VM_CompareTest(code, VM_IntDifference(l.whole, r.whole), e);
    double d = static_cast<double>(l.whole) - r.real;
    if (l.cls == VMCMP_NUM_BOOL && std::isnan(d)) d = 2 * e;
    return VM_CompareTest(code, d, e);
}

// A typed set (codes LT .. GT) of two plain numbers of types T1 (on top) and T2: its raw bool
// pushed, the new top returned; null when the pair is the handler's.
template <uint32_t T1, uint32_t T2>
[[gnu::always_inline]] inline uint8_t* VM_TypedCompareNumbersOf(VMInstruction word, uint8_t* sp, double e) {
    VMCmpNumber r, l;
    if (!VM_ReadCmpNumber(T1, sp, &r)) return nullptr;
    uint8_t* const leftAt = sp + VMType_StackSize(T1);
    if (!VM_ReadCmpNumber(T2, leftAt, &l)) return nullptr;
    const bool holds = VM_CompareNumberPair(VMInstruction_Mode(word), l, r, e);
    uint8_t* const top = leftAt + VMType_StackSize(T2) - 4;
    VM_Write<int32_t>(top, holds ? 1 : 0);
    return top;
}

// The number types of set and conv, for VM_TYPE_PAIR_ROW (VM_Arith.h): a raw float too.
#define VM_NUMBER_TYPES_F(X, CALL, FIRST) \
    VM_NUMBER_TYPES(X, CALL, FIRST); X(CALL, FIRST, VMT_FLOAT)
#define VM_NUMBER_TYPE_CASES_F(CALL)                                                                      \
    VM_TYPE_PAIR_ROW(CALL, VMT_DOUBLE, VM_NUMBER_TYPES_F); VM_TYPE_PAIR_ROW(CALL, VMT_INT, VM_NUMBER_TYPES_F);  \
    VM_TYPE_PAIR_ROW(CALL, VMT_LONG, VM_NUMBER_TYPES_F); VM_TYPE_PAIR_ROW(CALL, VMT_BOOL, VM_NUMBER_TYPES_F);   \
    VM_TYPE_PAIR_ROW(CALL, VMT_VARIABLE, VM_NUMBER_TYPES_F); VM_TYPE_PAIR_ROW(CALL, VMT_FLOAT, VM_NUMBER_TYPES_F)

// The same for the types the word names, each pair in code of its own. Out of line: the loop's
// generic form calls it without growing.
[[gnu::noinline]] inline uint8_t* VM_TypedCompareNumbers(VMInstruction word, uint8_t* sp, double e) {
#define VM_COMPARE_OF(T1, T2) VM_TypedCompareNumbersOf<T1, T2>(word, sp, e)
    switch ((word >> 16) & 0xFF) {
        VM_NUMBER_TYPE_CASES_F(VM_COMPARE_OF);
    default: return nullptr;
    }
#undef VM_COMPARE_OF
}

// A typed conv (mode 0) of a plain number of type SOURCE into the number type TARGET: the new
// top, or null when the source is the handler's. A float becomes a real through its int32
// truncation, except into a float; a number's truth is a real above 0.5, an integer above 0.
template <uint32_t SOURCE, uint32_t TARGET>
[[gnu::always_inline]] inline uint8_t* VM_TypedConvertNumberOf(uint8_t* sp) {
    constexpr uint32_t source = SOURCE, target = TARGET;
    VMCmpNumber s;
    if (target > VMT_VARIABLE || !VM_ReadCmpNumber(source, sp, &s)) return nullptr;
    uint8_t* top = sp + VMType_StackSize(source);
    const bool real = s.cls == VMCMP_NUM_REAL || s.cls == VMCMP_NUM_FLOAT;
    switch (target) {
    case VMT_DOUBLE:
    case VMT_FLOAT: {
        double d;
        if (s.cls == VMCMP_NUM_REAL) d = s.real;
        else if (s.cls == VMCMP_NUM_FLOAT) d = target == VMT_FLOAT ? s.real : static_cast<double>(Double_TruncToInt32(s.real));
        else if (s.cls == VMCMP_NUM_BOOL) d = s.whole != 0 ? 1.0 : 0.0;
        else d = static_cast<double>(s.whole);
        if (target == VMT_FLOAT) {
            top -= 4;
            VM_Write<float>(top, static_cast<float>(d));
        } else {
            top -= 8;
            VM_Write<double>(top, d);
        }
        return top;
    }
    case VMT_INT:
    case VMT_LONG: {
        int64_t v;
        if (real) v = target == VMT_INT ? Double_TruncToInt32(s.real) : Double_TruncToInt64(s.real);
        else if (s.cls == VMCMP_NUM_BOOL) v = s.whole != 0 ? 1 : 0;
        else v = s.whole;
        if (target == VMT_INT) {
            top -= 4;
            VM_Write<uint32_t>(top, static_cast<uint32_t>(v));
        } else {
            top -= 8;
            VM_Write<int64_t>(top, v);
        }
        return top;
    }
    case VMT_BOOL: {
        const bool truth = real ? s.real > 0.5 : s.cls == VMCMP_NUM_BOOL ? s.whole != 0 : s.whole > 0;
        top -= 4;
        VM_Write<int32_t>(top, truth ? 1 : 0);
        return top;
    }
    default: {  // a value
        RValue v;
        v.flags = 0;
        if (real || s.cls == VMCMP_NUM_INT) {
            v.val = real ? s.real : static_cast<double>(s.whole);
            v.kind = VALUE_REAL;
        } else if (s.cls == VMCMP_NUM_LONG) {
            v.v64 = s.whole;
            v.kind = VALUE_INT64;
        } else {
            v.val = s.whole != 0 ? 1.0 : 0.0;
            v.kind = VALUE_BOOL;
        }
        top -= 16;
        VM_Write(top, v);
        return top;
    }
    }
}

// A typed conv (mode 0, or the truth mode) of a plain number into a number type (d f i l b v):
// the new top, or null when the source or the target is the handler's. Out of line: the loop's
// generic form calls it without growing.
[[gnu::noinline]] inline uint8_t* VM_TypedConvertNumber(VMInstruction word, uint8_t* sp) {
    const uint32_t source = VMInstruction_FirstType(word);
    if (VMInstruction_Mode(word) == VMCONV_TRUTH) {
        // The script truth of a number, a raw int32 whatever the target: a number other than 0
        // and NaN (raw numbers read as reals), a bool value other than 0.
        bool truth;
        switch (source) {
        case VMT_DOUBLE: truth = !(VM_Read<double>(sp) == 0.0 || std::isnan(VM_Read<double>(sp))); break;
        case VMT_FLOAT: truth = !(VM_Read<float>(sp) == 0.0f || std::isnan(VM_Read<float>(sp))); break;
        case VMT_INT:
        case VMT_BOOL: truth = VM_Read<int32_t>(sp) != 0; break;
        case VMT_LONG: truth = VM_Read<int64_t>(sp) != 0; break;
        case VMT_VARIABLE:
            switch (VM_Read<uint32_t>(sp + offsetof(RValue, kind)) & RVALUE_KIND_MASK) {
            case VALUE_REAL: truth = !(VM_Read<double>(sp) == 0.0 || std::isnan(VM_Read<double>(sp))); break;
            case VALUE_BOOL: truth = VM_Read<double>(sp) != 0.0; break;
            case VALUE_INT32: truth = VM_Read<int32_t>(sp) != 0; break;
            case VALUE_INT64: truth = VM_Read<int64_t>(sp) != 0; break;
            default: return nullptr;
            }
            break;
        default: return nullptr;
        }
        uint8_t* const top = sp + VMType_StackSize(source) - 4;
        VM_Write<int32_t>(top, truth ? 1 : 0);
        return top;
    }
    if (VMInstruction_Mode(word) != 0) return nullptr;
#define VM_CONVERT_OF(S, T) VM_TypedConvertNumberOf<S, T>(sp)
    switch ((word >> 16) & 0xFF) {
        VM_NUMBER_TYPE_CASES_F(VM_CONVERT_OF);
    default: return nullptr;
    }
#undef VM_CONVERT_OF
}
