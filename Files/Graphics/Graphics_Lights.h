// The light table: the lighting switch, the ambient colour and eight lights as game code defined
// them. Every game shader receives it through its built-in uniforms when it becomes current.
#pragma once

#include <cstdint>

struct LightRecord {
    float enable = 0.0f;  // 1 or 0
    int32_t kind = 0;     // 0 directional, 1 point
    float posRange[4] = {0, 0, 0, 0};
    float direction[4] = {0, 0, 0, 0};  // the normalised direction negated, 1 as the fourth value
    float colour[4] = {0, 0, 0, 0};
};

struct LightTable {
    bool lighting = false;
    uint32_t ambient = 0xFFFFFFFFu;  // 0xAABBGGRR as given
    LightRecord lights[8];
};

LightTable& Graphics_Lights();

// The uniforms' values: directions and position-and-range vectors of the eight lights, their
// colours times their enable values, and the ambient word's four bytes / 255.
void Graphics_GetShaderLights(float direction[32], float posRange[32], float colour[32], float ambient[4]);
