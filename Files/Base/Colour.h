// Colours of game code (0xBBGGRR, red in the low byte): hue, saturation and value on a 0-255
// scale, and the mix of two colours.
#pragma once

#include <cstdint>

struct ColourHSV {
    float hue, saturation, value;
};

ColourHSV ColourHSV_Make(float h, float s, float v);
ColourHSV Colour_RGBToHSV(uint32_t colour);
uint32_t Colour_HSVToRGB(const ColourHSV& hsv);
// Per channel a x (1 - amount) + b x amount, rounded half to even; each channel keeps its low 8
// bits, so amounts outside 0..1 extrapolate and can wrap.
uint32_t Colour_Merge(uint32_t a, uint32_t b, float amount);
// Per channel a x b / 255, truncated.
uint32_t Colour_Multiply(uint32_t a, uint32_t b);

// The same on byte triples in blue, green, red order (the order of bitmap rows).
ColourHSV Colour_BGRToHSV(const uint8_t bgr[3]);
void Colour_HSVToBGR(const ColourHSV& hsv, uint8_t out[3]);
void Colour_MergeBGR(uint8_t out[3], const uint8_t a[3], const uint8_t b[3], float amount);
// out = the three bytes reversed; out may be in.
void Colour_SwapBGR(uint8_t out[3], const uint8_t in[3]);
// byte 0 << 16 | byte 1 << 8 | byte 2: a blue, green, red triple read as a game colour.
uint32_t Colour_FromBytes(const uint8_t bytes[3]);
