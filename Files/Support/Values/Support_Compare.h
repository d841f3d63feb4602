// The three-way comparison of two values of any kinds that the data structures, the array
// searches and sorts and the deep clone share.
#pragma once

struct RValue;

// -1, 0 or 1 for a before, equal to or after b; -2 when undefined meets a number, struct, int32,
// int64, bool or reference. Numbers within epsilon of each other are equal. Comparing an unset
// value with a number, array, struct, integer, bool, reference or another unset value reports
// "Cannot compare unset variables" and gives 0.
int CompareValue(const RValue& a, const RValue& b, double epsilon);
