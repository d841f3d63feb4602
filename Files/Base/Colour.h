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
