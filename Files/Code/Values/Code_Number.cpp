#include "Files/Code/Values/Code_Number.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

const FloatFormatInfo g_DoubleFormatInfo = {53, -1074, 971, 1, 0};

namespace {

// Shortest round-trip digits are at most 17; the special texts are longer than a digit or two.
constexpr int kDigitsCapacity = 32;

thread_local char t_Digits[kDigitsCapacity];

// Shortest digits of a positive finite non-zero double into out (zero-terminated); returns the digit
// count and sets the decimal exponent. std::to_chars gives the shortest correctly rounded digits
// (closest to the exact value, ties to even) without touching the process locale.
int ShortestDigits(double value, char* out, int* decpt) {
    char text[kDigitsCapacity];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    const char* p = text;
    const char* textEnd = result.ptr;

    int n = 0;
    out[n++] = *p++;
    if (p < textEnd && *p == '.') {
        for (++p; p < textEnd && *p != 'e'; ++p) out[n++] = *p;
    }
    while (n > 1 && out[n - 1] == '0') --n;
    out[n] = '\0';

    // p is at 'e', then a sign and at least two exponent digits.
    int exponent = 0;
    bool negative = false;
    if (p < textEnd && *p == 'e') {
        ++p;
        if (p < textEnd && (*p == '-' || *p == '+')) negative = *p++ == '-';
        for (; p < textEnd; ++p) exponent = exponent * 10 + (*p - '0');
    }
    *decpt = (negative ? -exponent : exponent) + 1;
    return n;
}

char* CopyText(char* out, const char* text) {
    const size_t length = std::strlen(text);
    std::memcpy(out, text, length + 1);
    return out + length;
}


// --- Exact decimals, for the modes that round to a number of digits ---

// A decimal number 0.d1d2...dn x 10^decpt with d1 not 0 and no trailing zeros; no digits is zero.
struct Decimal {
    std::string digits;
    int decpt = 0;
};

// The exact decimal value of m * 2^e (m > 0), from a big integer in base 10^9.
Decimal ExactDecimal(uint64_t m, int e) {
    constexpr uint32_t kBase = 1000000000;
    std::vector<uint32_t> limbs{static_cast<uint32_t>(m % kBase), static_cast<uint32_t>((m / kBase) % kBase),
                                static_cast<uint32_t>(m / kBase / kBase)};
    auto multiply = [&](uint32_t factor) {
        uint64_t carry = 0;
        for (uint32_t& limb : limbs) {
            const uint64_t v = uint64_t{limb} * factor + carry;
            limb = static_cast<uint32_t>(v % kBase);
            carry = v / kBase;
        }
        while (carry != 0) {
            limbs.push_back(static_cast<uint32_t>(carry % kBase));
            carry /= kBase;
        }
    };
    // m * 2^e = m * 5^-e / 10^-e for a negative e.
    for (int left = e >= 0 ? e : -e; left > 0;) {
        const int step = left < 12 ? left : 12;
        uint32_t factor = 1;
        for (int i = 0; i < step; ++i) factor *= e >= 0 ? 2 : 5;
        multiply(factor);
        left -= step;
    }
    while (limbs.size() > 1 && limbs.back() == 0) limbs.pop_back();
    Decimal d;
    d.digits = std::to_string(limbs.back());
    for (size_t i = limbs.size() - 1; i-- > 0;) {
        char part[10];
        std::snprintf(part, sizeof part, "%09u", limbs[i]);
        d.digits += part;
    }
    d.decpt = static_cast<int>(d.digits.size()) + (e < 0 ? e : 0);
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

// -1, 0 or 1 as a is below, equal to or above b (both positive).
int CompareDecimals(const Decimal& a, const Decimal& b) {
    if (a.decpt != b.decpt) return a.decpt < b.decpt ? -1 : 1;
    const size_t n = a.digits.size() > b.digits.size() ? a.digits.size() : b.digits.size();
    for (size_t i = 0; i < n; ++i) {
        const char x = i < a.digits.size() ? a.digits[i] : '0';
        const char y = i < b.digits.size() ? b.digits[i] : '0';
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// The remainder digits after the first k, against one half: -1, 0 or 1.
int RestAgainstHalf(const Decimal& d, size_t k) {
    if (k >= d.digits.size()) return -1;
    const char first = d.digits[k];
    if (first != '5') return first < '5' ? -1 : 1;
    return k + 1 < d.digits.size() ? 1 : 0;
}

// The first k digits (k of 0 or more), one unit added at the last of them when up is set.
Decimal Truncated(const Decimal& d, size_t k, bool up) {
    Decimal r;
    r.digits = d.digits.substr(0, k);
    r.decpt = d.decpt;
    while (r.digits.size() < k) r.digits += '0';
    if (up) {
        size_t i = r.digits.size();
        while (i > 0 && r.digits[i - 1] == '9') r.digits[--i] = '0';
        if (i == 0) {
            r.digits.insert(r.digits.begin(), '1');
            r.digits.pop_back();
            ++r.decpt;
        } else {
            ++r.digits[i - 1];
        }
    }
    while (!r.digits.empty() && r.digits.back() == '0') r.digits.pop_back();
    if (r.digits.empty()) r.decpt = d.decpt;
    return r;
}

// d rounded to k significant digits, ties to even; k of 0 keeps only what rounds up to a unit.
Decimal RoundedDigits(const Decimal& d, int k, int* inexact) {
    *inexact = 0;
    if (k >= static_cast<int>(d.digits.size())) return d;
    if (k < 0) {
        *inexact = FLOAT_KIND_INEXACT_LOW;
        return Decimal{"", d.decpt};
    }
    const int half = RestAgainstHalf(d, static_cast<size_t>(k));
    const bool lastOdd = k > 0 && ((d.digits[static_cast<size_t>(k) - 1] - '0') & 1) != 0;
    const bool up = half > 0 || (half == 0 && lastOdd);
    *inexact = up ? FLOAT_KIND_INEXACT_HIGH : FLOAT_KIND_INEXACT_LOW;
    if (k == 0) return up ? Decimal{"1", d.decpt + 1} : Decimal{"", d.decpt};
    return Truncated(d, static_cast<size_t>(k), up);
}

// The shortest digits strictly inside the value's rounding interval, closest to the value (ties
// to an even last digit): the free-format digits without accepting an interval end.
Decimal StrictShortest(uint64_t m, int e, bool lowGapHalved) {
    const Decimal v = ExactDecimal(m, e);
    const Decimal high = ExactDecimal(2 * m + 1, e - 1);
    const Decimal low = lowGapHalved ? ExactDecimal(4 * m - 1, e - 2) : ExactDecimal(2 * m - 1, e - 1);
    for (size_t k = 1;; ++k) {
        const Decimal down = Truncated(v, k, false);
        if (k >= v.digits.size()) return down;
        const Decimal up = Truncated(v, k, true);
        const bool downOk = CompareDecimals(down, low) > 0;
        const bool upOk = CompareDecimals(up, high) < 0;
        if (!downOk && !upOk) continue;
        if (downOk && upOk) {
            const int half = RestAgainstHalf(v, k);
            const bool lastOdd = ((v.digits[k - 1] - '0') & 1) != 0;
            return half > 0 || (half == 0 && lastOdd) ? up : down;
        }
        return downOk ? down : up;
    }
}

thread_local std::string t_LongDigits;

char* KeepDigits(const Decimal& d, int* decpt, char** end) {
    t_LongDigits = d.digits;
    *decpt = d.decpt;
    if (end != nullptr) *end = t_LongDigits.data() + t_LongDigits.size();
    return t_LongDigits.data();
}


// Fixed decimals (mode 3) without the exact decimal expansion, for the values a game prints with a
// few decimals: m * 2^e * 10^count is m * 10^count shifted by e, and it fits in 128 bits when count
// is at most 19 and e is small; the bits shifted out decide the rounding (ties to even) just as
// the expansion's digits would. Null leaves the value to the expansion.
thread_local char t_FixedDigits[48];

char* FixedDigitsInRange(uint64_t m, int e, int digitCount, int* kind, int* decpt, char** end) {
    if (digitCount < 0 || digitCount > 19 || e > 10 || e < -127) return nullptr;
    unsigned __int128 scaled = m;
    for (int i = 0; i < digitCount; ++i) scaled *= 10;
    unsigned __int128 units = scaled;
    if (e >= 0) {
        units <<= e;
    } else {
        const int shift = -e;
        units = scaled >> shift;
        const unsigned __int128 rest = scaled - (units << shift);
        const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
        if (rest != 0) {
            const bool up = rest > half || (rest == half && (units & 1) != 0);
            if (up) ++units;
            *kind |= up ? FLOAT_KIND_INEXACT_HIGH : FLOAT_KIND_INEXACT_LOW;
        }
    }
    char* stop = t_FixedDigits + sizeof t_FixedDigits - 1;
    char* first = stop;
    // At most two 64-bit halves: below 10^19, and what is above it (under 2^117 / 10^19).
    constexpr uint64_t kTen19 = 10000000000000000000ull;
    uint64_t low = static_cast<uint64_t>(units);
    uint64_t high = 0;
    if (units >= kTen19) {
        low = static_cast<uint64_t>(units % kTen19);
        high = static_cast<uint64_t>(units / kTen19);
    }
    if (high != 0) {
        for (int i = 0; i < 19; ++i, low /= 10) *--first = static_cast<char>('0' + low % 10);
        low = high;
    }
    for (; low != 0; low /= 10) *--first = static_cast<char>('0' + low % 10);
    const int count = static_cast<int>(stop - first);
    // Nothing left at that many places: the zero stands at the last place asked for.
    *decpt = count == 0 ? -digitCount : count - digitCount;
    while (stop > first && stop[-1] == '0') --stop;
    *stop = '\0';
    if (end != nullptr) *end = stop;
    return first;
}

// Modes 1 to 9 of Double_ToDigits, for a positive finite non-zero m * 2^e equal to value.
char* OtherModeDigits(uint64_t m, int e, double value, int* kind, int mode, int digitCount, int* decpt, char** end) {
    // Modes 6 to 9 are 2 to 5 without a fast estimate; the digits are the same.
    if (mode >= 6) mode -= 4;
    if (mode == 1) {
        // The interval below a power of two is half as wide, except at the smallest exponent.
        const bool halved = m == (uint64_t{1} << 52) && e > -1074;
        return KeepDigits(StrictShortest(m, e, halved), decpt, end);
    }
    if (mode == 3)
        if (char* fixed = FixedDigitsInRange(m, e, digitCount, kind, decpt, end)) return fixed;
    const Decimal exact = ExactDecimal(m, e);
    const bool significant = mode == 2 || mode == 4;
    const int k = significant ? (digitCount > 1 ? digitCount : 1) : exact.decpt + digitCount;
    if (mode == 4 || mode == 5) {
        // The shortest digits when they fit in what was asked for.
        char shortest[kDigitsCapacity];
        int shortestDecpt = 0;
        const int n = ShortestDigits(value, shortest, &shortestDecpt);
        if (n <= (significant ? k : shortestDecpt + digitCount)) return KeepDigits(Decimal{shortest, shortestDecpt}, decpt, end);
    }
    int inexact = 0;
    Decimal rounded = RoundedDigits(exact, k, &inexact);
    // No digits: the value rounds to zero at that position, which stands at -digitCount.
    if (rounded.digits.empty()) rounded.decpt = -digitCount;
    *kind |= inexact;
    return KeepDigits(rounded, decpt, end);
}
// significand * 2^exponent when it is a double as it stands, else NaN. The bits of a normal or
// denormal double as the format splits them are put together directly; anything else is scaled,
// which is exact unless it rounds into the denormals or overflows, and scaling back shows either.
double ExactDouble(uint64_t significand, int exponent) {
    constexpr uint64_t kHidden = uint64_t{1} << 52;
    if (significand < 2 * kHidden && exponent >= -1074 && exponent <= 971 &&
        (significand >= kHidden || exponent == -1074)) {
        const uint64_t biased = significand >= kHidden ? static_cast<uint64_t>(exponent + 1075) : 0;
        const uint64_t bits = (biased << 52) | (significand & (kHidden - 1));
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    const double value = std::ldexp(double(significand), exponent);
    if (!std::isfinite(value) || std::ldexp(value, -exponent) != double(significand)) return std::nan("");
    return value;
}

}  // namespace

char* Double_ToDigits(const FloatFormatInfo* format, int exponent, const uint32_t* bits, int* kind,
                      int mode, int digitCount, int* decpt, char** end) {
    if (format == nullptr || bits == nullptr || kind == nullptr || decpt == nullptr) return nullptr;
    if (format->nbits != g_DoubleFormatInfo.nbits || format->emin != g_DoubleFormatInfo.emin ||
        format->emax != g_DoubleFormatInfo.emax || format->rounding != g_DoubleFormatInfo.rounding)
        return nullptr;

    *kind &= ~(FLOAT_KIND_INEXACT_LOW | FLOAT_KIND_INEXACT_HIGH);
    char* out = t_Digits;
    switch (*kind & FLOAT_KIND_MASK) {
        case FLOAT_KIND_ZERO:
        case FLOAT_KIND_NORMAL:
        case FLOAT_KIND_DENORMAL:
            break;
        case FLOAT_KIND_INFINITE:
        case FLOAT_KIND_NAN: {
            *decpt = DOUBLE_SPECIAL_DECPT;
            char* textEnd = CopyText(out, (*kind & FLOAT_KIND_MASK) == FLOAT_KIND_NAN ? "NaN" : "Infinity");
            if (end != nullptr) *end = textEnd;
            return out;
        }
        default:
            return nullptr;
    }
    if (mode < 0 || mode > 9) return nullptr;

    const uint64_t significand = (uint64_t(bits[1]) << 32) | bits[0];
    if (significand >> format->nbits != 0) return nullptr;
    if ((*kind & FLOAT_KIND_MASK) == FLOAT_KIND_ZERO || significand == 0) {
        *decpt = 1;
        out[0] = '0';
        out[1] = '\0';
        if (end != nullptr) *end = out + 1;
        return out;
    }

    // significand * 2^exponent must be a double as it stands: rounding it here would hand back the
    // digits of another number.
    const double value = ExactDouble(significand, exponent);
    if (std::isnan(value)) return nullptr;

    if (mode == 0) {
        const int n = ShortestDigits(value, out, decpt);
        if (end != nullptr) *end = out + n;
        return out;
    }
    return OtherModeDigits(significand, exponent, value, kind, mode, digitCount, decpt, end);
}

char* Double_FormatDigits(char* buffer, const char* digits, const char* end, int decpt, int sign) {
    if (buffer == nullptr || digits == nullptr || end == nullptr || end < digits) return nullptr;
    const long n = end - digits;
    if (n + 6 > DOUBLE_TEXT_BUFFER_SIZE) return nullptr;

    if (decpt == DOUBLE_SPECIAL_DECPT) {
        // Laying "Infinity" out as digits would give "I.nfinitye-32769".
        const bool isNaN = n > 0 && digits[0] == 'N';
        char* p = buffer;
        if (sign && !isNaN) *p++ = '-';
        std::memcpy(p, digits, size_t(n));
        p[n] = '\0';
        return p + n;
    }
    if (n == 0) {
        // No digits at all means zero; an empty text would read as nothing.
        char* p = buffer;
        *p++ = '0';
        *p = '\0';
        return p;
    }

    // Work out the length first so that a text that would not fit leaves the buffer untouched.
    const long e = decpt;
    const bool exponentForm = e < -5 || e > n + 20;
    long length = sign ? 1 : 0;
    long exponentValue = 0;
    char exponentText[16];
    int exponentLength = 0;
    if (exponentForm) {
        exponentValue = e - 1 < 0 ? -(e - 1) : e - 1;
        char reversed[16];
        int count = 0;
        do {
            reversed[count++] = char('0' + exponentValue % 10);
            exponentValue /= 10;
        } while (exponentValue != 0);
        while (count > 0) exponentText[exponentLength++] = reversed[--count];
        length += n + (n > 1 ? 1 : 0) + 2 + exponentLength;
    } else if (e > 0) {
        length += e > n ? e : n + (n > e ? 1 : 0);
    } else {
        length += 2 - e + n;
    }
    if (length > DOUBLE_TEXT_BUFFER_SIZE - 1) return nullptr;

    char* p = buffer;
    if (sign) *p++ = '-';
    if (exponentForm) {
        *p++ = digits[0];
        if (n > 1) {
            *p++ = '.';
            std::memcpy(p, digits + 1, size_t(n - 1));
            p += n - 1;
        }
        *p++ = 'e';
        *p++ = e - 1 < 0 ? '-' : '+';
        std::memcpy(p, exponentText, size_t(exponentLength));
        p += exponentLength;
    } else if (e > 0) {
        if (e >= n) {
            std::memcpy(p, digits, size_t(n));
            p += n;
            std::memset(p, '0', size_t(e - n));
            p += e - n;
        } else {
            std::memcpy(p, digits, size_t(e));
            p += e;
            *p++ = '.';
            std::memcpy(p, digits + e, size_t(n - e));
            p += n - e;
        }
    } else {
        *p++ = '0';
        *p++ = '.';
        std::memset(p, '0', size_t(-e));
        p += -e;
        std::memcpy(p, digits, size_t(n));
        p += n;
    }
    *p = '\0';
    return p;
}

char* Double_FormatShortest(char* buffer, double value) {
    if (std::isnan(value)) return CopyText(buffer, "NaN");
    const bool negative = std::signbit(value);
    if (std::isinf(value)) return CopyText(buffer, negative ? "-Infinity" : "Infinity");
    if (value == 0.0) return CopyText(buffer, negative ? "-0" : "0");

    char digits[kDigitsCapacity];
    int decpt = 0;
    const int n = ShortestDigits(std::fabs(value), digits, &decpt);
    return Double_FormatDigits(buffer, digits, digits + n, decpt, negative ? 1 : 0);
}

namespace {

// Six significant digits of a value whose decimal exponent (of its first digit) is in -4..5: the
// value rounded at 5 - exponent decimals by the exact fixed-decimal digits, laid out in plain
// decimals. Null when the digits cannot be had that way.
char* General6Plain(char* p, double magnitude, int exponent) {
    uint64_t bits;
    std::memcpy(&bits, &magnitude, sizeof bits);
    const int field = static_cast<int>(bits >> 52);
    const uint64_t significand = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
    if (field == 0) return nullptr;  // denormals are far below the plain range
    int kind = FLOAT_KIND_NORMAL;
    int decpt = 0;
    char* end = nullptr;
    const char* digits =
        FixedDigitsInRange(significand, field - 1075, 5 - exponent, &kind, &decpt, &end);
    if (digits == nullptr || end == digits) return nullptr;
    // Rounding up to the next power of ten adds a digit: 999999.5 is "1e+06" in the exponent form.
    if (decpt - 1 > 5) return nullptr;
    const long n = end - digits;
    if (decpt <= 0) {
        *p++ = '0';
        *p++ = '.';
        for (int i = 0; i < -decpt; ++i) *p++ = '0';
        std::memcpy(p, digits, static_cast<size_t>(n));
        p += n;
    } else if (decpt >= n) {
        std::memcpy(p, digits, static_cast<size_t>(n));
        p += n;
        for (long i = n; i < decpt; ++i) *p++ = '0';
    } else {
        std::memcpy(p, digits, static_cast<size_t>(decpt));
        p += decpt;
        *p++ = '.';
        std::memcpy(p, digits + decpt, static_cast<size_t>(n - decpt));
        p += n - decpt;
    }
    *p = '\0';
    return p;
}

}  // namespace

char* Double_FormatGeneral6(char* buffer, double value) {
    if (std::isnan(value)) return CopyText(buffer, "NaN");
    if (std::isinf(value)) return CopyText(buffer, value < 0 ? "-inf" : "inf");
    char* p = buffer;
    const double magnitude = std::fabs(value);
    if (magnitude >= 1e-4 && magnitude < 1e6) {
        // The decimal exponent by powers of ten; a value within a unit of a power may be put on
        // either side of it, and both give the same six digits.
        static constexpr double kPowers[] = {1e-4, 1e-3, 1e-2, 1e-1, 1, 1e1, 1e2, 1e3, 1e4, 1e5};
        int exponent = -4;
        while (exponent < 5 && magnitude >= kPowers[exponent + 5]) ++exponent;
        if (std::signbit(value)) *p++ = '-';
        if (char* end = General6Plain(p, magnitude, exponent)) return end;
        p = buffer;
    }
    if (value == 0.0) return CopyText(buffer, std::signbit(value) ? "-0" : "0");
    const auto result = std::to_chars(buffer, buffer + DOUBLE_GENERAL6_BUFFER_SIZE - 1, value,
                                      std::chars_format::general, 6);
    *result.ptr = '\0';
    return result.ptr;
}
