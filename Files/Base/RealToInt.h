// Reals to integers. Converting a real whose truncation is not a value of the integer type (NaN,
// an infinity, anything beyond the type's range) is undefined in C++, and reals come from game
// code and game files: every such conversion goes through the functions below, which give each
// of those a fixed result. Inline: the interpreter truncates on every index and bitwise operation.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

// Whether the real, truncated toward zero, is a value of T; false for NaN. For callers that must
// refuse what does not fit.
template <std::integral T>
inline bool Real_FitsInt(double value) {
    using Limits = std::numeric_limits<T>;
    // 2 to the power of T's value bits: exact as a double, as is its negation.
    constexpr double kUpper = 2.0 * static_cast<double>(T{1} << (Limits::digits - 1));
    // Every comparison is false for NaN.
    if constexpr (!Limits::is_signed)
        return value > -1.0 && value < kUpper;
    else if constexpr (Limits::digits < 53)
        return value > -kUpper - 1.0 && value < kUpper;
    else
        return value >= -kUpper && value < kUpper;  // no double lies between -2^63 - 1 and -2^63
}

// Truncated toward zero and held inside T: below its range gives its least value, above its
// greatest, NaN gives 0.
template <std::integral T>
inline T Real_ToIntSaturated(double value) {
    if (Real_FitsInt<T>(value)) return static_cast<T>(value);
    if (std::isnan(value)) return T{0};
    return value < 0.0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

// Rounded to the nearest integer (halves to even, the C default rounding) and held inside T as
// Real_ToIntSaturated holds it.
template <std::integral T>
inline T Real_RoundToIntSaturated(double value) {
    return Real_ToIntSaturated<T>(std::nearbyint(value));
}

// The interpreter's truncation: toward zero, with NaN and values outside the int32 range giving
// -2147483648 (what the processor's own conversion gives them).
inline int32_t Double_TruncToInt32(double value) {
    return Real_FitsInt<int32_t>(value) ? static_cast<int32_t>(value) : INT32_MIN;
}
// The same for int64, with INT64_MIN.
inline int64_t Double_TruncToInt64(double value) {
    return Real_FitsInt<int64_t>(value) ? static_cast<int64_t>(value) : INT64_MIN;
}
