// State of the comparison instructions.
#pragma once

// Typed numeric comparisons treat values this close as equal. Game code sets it (within 1e-11 and
// 1); main thread only.
extern double g_CompareEpsilon;
