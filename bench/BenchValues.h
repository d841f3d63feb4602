// Values that the benchmarks hand to built-ins.
#pragma once

#include "Files/Code/Values/RValue.h"

inline RValue Num(double d) {
    RValue v;
    v.val = d;
    v.flags = 0;
    v.kind = VALUE_REAL;
    return v;
}
