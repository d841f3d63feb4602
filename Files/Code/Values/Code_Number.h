// Doubles to text: the shortest decimal digits that read back as the same double, laid out the way
// the object runtime prints numbers (1e+21, 0.000001, 123.456).
// Callable from any thread: the digit strings of Double_ToDigits live in a per-thread buffer.
#pragma once

#include <cstdint>

// Describes the binary floating-point format whose bits Double_ToDigits reads. Only IEEE double
// (g_DoubleFormatInfo) is supported.
struct FloatFormatInfo {
    int nbits;            // significant bits, hidden bit included
    int emin;             // base-2 exponent of the lowest bit of the smallest denormal
    int emax;             // base-2 exponent of the lowest bit of the largest finite value
    int rounding;         // 1: to nearest, ties to even
    int suddenUnderflow;  // 0: gradual underflow through denormals
};

extern const FloatFormatInfo g_DoubleFormatInfo;

// Kind word of a value handed to Double_ToDigits: the low three bits tell what it is, 8 marks a
// negative number. The inexact bits are cleared first and set again by the rounding modes.
enum : int {
    FLOAT_KIND_ZERO = 0,
    FLOAT_KIND_NORMAL = 1,
    FLOAT_KIND_DENORMAL = 2,
    FLOAT_KIND_INFINITE = 3,
    FLOAT_KIND_NAN = 4,
    FLOAT_KIND_MASK = 7,
    FLOAT_KIND_NEGATIVE = 8,
    FLOAT_KIND_INEXACT_LOW = 0x10,
    FLOAT_KIND_INEXACT_HIGH = 0x20,
};

// Decimal exponent that comes with the "Infinity" and "NaN" digit strings.
constexpr int DOUBLE_SPECIAL_DECPT = -32768;

// Size of a buffer that any text of Double_FormatDigits or Double_FormatShortest fits in,
// terminator included.
constexpr int DOUBLE_TEXT_BUFFER_SIZE = 256;
constexpr int DOUBLE_SHORTEST_BUFFER_SIZE = 40;

// Decimal digits of the number bits * 2^exponent, where bits[0] holds the low 32 bits of the
// significand and bits[1] the high ones. The modes are those of the classic conversion:
//   0  the shortest digit string that reads back as the same double (ties to even); digitCount
//      is ignored;
//   1  the shortest digit string strictly inside the double's rounding interval (an interval end
//      is never taken, so 1e23 comes out as 9999999999999999);
//   2  max(1, digitCount) significant digits, correctly rounded (ties to even);
//   3  digits up to digitCount places after the decimal point (digitCount may be negative);
//   4, 5  as 2 and 3, but the shortest digits of mode 0 when they need no more;
//   6-9  as 2-5 (the classic conversion's variants without its fast estimate give the same digits).
// Modes 2 to 9 add FLOAT_KIND_INEXACT_LOW or _HIGH to the kind when they rounded down or up. A
// value that rounds to nothing in mode 3 or 5 gives no digits, with decpt -digitCount. Kinds 5 to
// 7, an unknown mode, a significand wider than the format and a number the format cannot hold
// exactly give null.
//
// The digits have no leading or trailing zeros and stand for 0.d1d2...dn * 10^decpt; zero is "0"
// with decpt 1, and an infinity or NaN gives "Infinity" or "NaN" with DOUBLE_SPECIAL_DECPT (the sign
// stays in the kind). The string is zero-terminated, *end (when end is not null) points at its
// terminator, and it stays valid until the next call on the same thread.
char* Double_ToDigits(const FloatFormatInfo* format, int exponent, const uint32_t* bits, int* kind,
                      int mode, int digitCount, int* decpt, char** end);

// Lays out the digits [digits, end) with decimal exponent decpt, "-" first when sign is not 0:
// exponent form ("1.5e+21", "1e-7") when decpt < -5 or decpt > n + 20, plain decimals otherwise.
// Writes at most DOUBLE_TEXT_BUFFER_SIZE bytes and returns the terminator's address, or null (with
// nothing written) when the text would not fit in 255 characters. The "Infinity" and "NaN" strings
// of Double_ToDigits are copied as they are (with the sign for Infinity).
char* Double_FormatDigits(char* buffer, const char* digits, const char* end, int decpt, int sign);

// The shortest text of a double: "NaN", "Infinity", "-Infinity", "0", "-0", or the shortest digits
// laid out by Double_FormatDigits. The text is at most 38 characters long (a sign, 17 digits and 20
// zeros), so a buffer of DOUBLE_SHORTEST_BUFFER_SIZE bytes holds it; returns the terminator's address.
char* Double_FormatShortest(char* buffer, double value);

// Size of a buffer that any text of Double_FormatGeneral6 fits in, terminator included.
constexpr int DOUBLE_GENERAL6_BUFFER_SIZE = 32;
// The text printf's "%g" gives the double (six significant digits, trailing zeros dropped, the
// exponent form outside 1e-4 <= |x| < 1e6), except the specials: "NaN", "inf" and "-inf". Writes
// the terminator and returns its address.
char* Double_FormatGeneral6(char* buffer, double value);
