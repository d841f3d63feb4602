/*
 * Converts game colours to and from hue, saturation and value, and blends or multiplies two
 * colours channel by channel. The work is done on packed integers; the byte-triple versions pack
 * their input, call the packed function and unpack the result. Bits above the low 24 are ignored
 * on input and zero in every packed result.
 */
#include "Files/Base/Colour.h"

#include <algorithm>
#include <cmath>

#include "Files/Base/Maths.h"

ColourHSV ColourHSV_Make(float h, float s, float v) {
    return ColourHSV{std::clamp(h, 0.0f, 255.0f), std::clamp(s, 0.0f, 255.0f), std::clamp(v, 0.0f, 255.0f)};
}

ColourHSV Colour_RGBToHSV(uint32_t colour) {
    const float r = static_cast<float>(colour & 0xFF) / 255.0f;
    const float g = static_cast<float>((colour >> 8) & 0xFF) / 255.0f;
    const float b = static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
    const float max = std::max({r, g, b}), min = std::min({r, g, b}), delta = max - min;
    float s = 0.0f, h = 0.0f;
    if (max != 0.0f) {
        s = delta / max;
        // A grey has delta 0, so its hue stays 0 instead of coming from 0 / 0.
        if (s != 0.0f) {
            if (r == max) h = (g - b) * 60.0f / delta;
            else if (g == max) h = (b - r) * 60.0f / delta + 120.0f;
            else h = (r - g) * 60.0f / delta + 240.0f;
            // Negative only when red leads and blue exceeds green: 0x8000FF gives about -30, which
            // becomes 330 and is returned as about 234.
            if (h < 0.0f) h += 360.0f;
        }
    }
    return ColourHSV_Make(h * 255.0f / 360.0f, s * 255.0f, max * 255.0f);
}

uint32_t Colour_HSVToRGB(const ColourHSV& hsv) {
    float h = hsv.hue * 360.0f / 255.0f;
    // Hue 255 is a full turn, the same as 0; left at 360 it would reach the default case with f =
    // 0 and turn red into magenta.
    if (h == 360.0f) h = 0.0f;
    const float s = hsv.saturation / 255.0f, v = hsv.value / 255.0f;
    float r = v, g = v, b = v;
    if (s != 0.0f) {
        h /= 60.0f;
        // i is the 60-degree sector and f the position inside it: hue 85 is 120 degrees, so i = 2
        // and f = 0, and full saturation and value give 0x00FF00.
        const auto i = Real_ToIntSaturated<int32_t>(h);
        const float f = h - static_cast<float>(i);
        const float p = v * (1.0f - s), q = v * (1.0f - f * s), t = v * (1.0f - (1.0f - f) * s);
        switch (i) {
        case 0: r = v, g = t, b = p; break;
        case 1: r = q, g = v, b = p; break;
        case 2: r = p, g = v, b = t; break;
        case 3: r = p, g = q, b = v; break;
        case 4: r = t, g = p, b = v; break;
        default: r = v, g = p, b = q; break;
        }
    }
    auto channel = [](float c) {
        const auto n = Real_ToIntSaturated<int32_t>(c * 255.0f + 0.5f);
        return static_cast<uint32_t>(n > 254 ? 255 : (n < 0 ? 0 : n));
    };
    return channel(b) << 16 | channel(g) << 8 | channel(r);
}

uint32_t Colour_Merge(uint32_t a, uint32_t b, float amount) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const float ca = static_cast<float>((a >> shift) & 0xFF), cb = static_cast<float>((b >> shift) & 0xFF);
        const float mixed = ca * (1.0f - amount) + cb * amount;
        // The mask wraps rather than clamps: 0 and 200 at amount 2 mix to 400, stored as 144.
        out |= (static_cast<uint32_t>(Double_TruncToInt64(std::nearbyint(mixed))) & 0xFF) << shift;
    }
    return out;
}

uint32_t Colour_Multiply(uint32_t a, uint32_t b) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) out |= (((a >> shift) & 0xFF) * ((b >> shift) & 0xFF) / 255) << shift;
    return out;
}

namespace {

uint32_t FromBGR(const uint8_t bgr[3]) { return static_cast<uint32_t>(bgr[0]) << 16 | bgr[1] << 8 | bgr[2]; }

void ToBGR(uint32_t colour, uint8_t out[3]) {
    out[0] = static_cast<uint8_t>(colour >> 16);
    out[1] = static_cast<uint8_t>(colour >> 8);
    out[2] = static_cast<uint8_t>(colour);
}

}  // namespace

ColourHSV Colour_BGRToHSV(const uint8_t bgr[3]) { return Colour_RGBToHSV(FromBGR(bgr)); }

void Colour_HSVToBGR(const ColourHSV& hsv, uint8_t out[3]) { ToBGR(Colour_HSVToRGB(hsv), out); }

// Both inputs are packed before out is written, so out may be a or b.
void Colour_MergeBGR(uint8_t out[3], const uint8_t a[3], const uint8_t b[3], float amount) {
    ToBGR(Colour_Merge(FromBGR(a), FromBGR(b), amount), out);
}

void Colour_SwapBGR(uint8_t out[3], const uint8_t in[3]) {
    const uint8_t first = in[0], middle = in[1], last = in[2];
    out[0] = last;
    out[1] = middle;
    out[2] = first;
}

uint32_t Colour_FromBytes(const uint8_t bytes[3]) { return FromBGR(bytes); }
