// State of the comparison instructions, and the rule of a typed comparison of two texts.
#pragma once

#include <cstdint>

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
