// State of the comparison instructions, and the rule of a typed comparison of two texts.
#pragma once

#include <cstdint>

#include "Files/Code/VM_Instruction.h"

// Typed numeric comparisons treat values this close as equal. Game code sets it (within 1e-11 and
// 1); main thread only.
extern double g_CompareEpsilon;

// The order of two texts in a typed comparison: byte order, a missing text equal to an empty one
// and above any other. -1, 0 or 1.
int VM_CompareTexts(const char* a, const char* b);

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
