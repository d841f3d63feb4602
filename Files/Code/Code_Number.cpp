#include "Files/Code/Code_Number.h"

#include <charconv>
#include <cmath>
#include <cstring>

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
    if (mode != 0) return nullptr;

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
    // digits of another number. Scaling by a power of two is exact unless the result rounds into
    // the denormals or overflows, and scaling back shows either.
    const double value = std::ldexp(double(significand), exponent);
    if (!std::isfinite(value) || std::ldexp(value, -exponent) != double(significand)) return nullptr;

    const int n = ShortestDigits(value, out, decpt);
    if (end != nullptr) *end = out + n;
    return out;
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
