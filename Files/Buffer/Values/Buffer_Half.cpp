// Half floats of the f16 element and the vertex formats.
#include <cstring>

#include "Files/Buffer/Values/IBuffer.h"

uint16_t FloatToHalf(double value) {
    const float f = static_cast<float>(value);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const auto sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
    const uint32_t exponent = (bits >> 23) & 0xFF;
    const uint32_t mantissa = bits & 0x7FFFFF;
    if (exponent == 0xFF) return static_cast<uint16_t>(sign | (mantissa ? 0x7E00 : 0x7C00));
    int32_t e = static_cast<int32_t>(exponent) - 127 + 15;
    if (e <= 0) {
        // Subnormal: the 24-bit significand rounded to 11 bits (the first dropped bit rounds
        // the magnitude up), then shifted into place with the bits shifted out dropped.
        if (e < -10 || exponent == 0) return sign;
        const uint32_t significand = (mantissa | 0x800000) + 0x1000;
        const uint32_t rounded = significand >> 13;
        return static_cast<uint16_t>(sign | (rounded >> (1 - e)));
    }
    uint32_t m = mantissa >> 13;
    if (mantissa & 0x1000) ++m;
    if (m == 0x400) {
        m = 0;
        ++e;
    }
    if (e >= 31) return static_cast<uint16_t>(sign | 0x7C00);
    return static_cast<uint16_t>(sign | (static_cast<uint32_t>(e) << 10) | m);
}

float HalfToFloat(uint16_t half) {
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000) << 16;
    uint32_t exponent = (half >> 10) & 0x1F, mantissa = half & 0x3FF;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            // A subnormal half is a normal float: shift the mantissa up to its leading one.
            exponent = 127 - 15 + 1;
            while (!(mantissa & 0x400)) {
                mantissa <<= 1;
                --exponent;
            }
            bits = sign | exponent << 23 | (mantissa & 0x3FF) << 13;
        }
    } else if (exponent == 31) {
        bits = sign | 0x7F800000u | mantissa << 13;
    } else {
        bits = sign | (exponent + 127 - 15) << 23 | mantissa << 13;
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
