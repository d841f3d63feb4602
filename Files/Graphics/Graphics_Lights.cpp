/*
 * Keeps the one light table and flattens it into arrays of four floats per light for the shader
 * uniforms.
 */
#include "Files/Graphics/Graphics_Lights.h"

LightTable& Graphics_Lights() {
    static LightTable table;
    return table;
}

void Graphics_GetShaderLights(float direction[32], float posRange[32], float colour[32], float ambient[4]) {
    const LightTable& t = Graphics_Lights();
    for (int32_t i = 0; i < 8; ++i) {
        const LightRecord& l = t.lights[i];
        for (int32_t k = 0; k < 4; ++k) {
            direction[i * 4 + k] = l.direction[k];
            posRange[i * 4 + k] = l.posRange[k];
            colour[i * 4 + k] = l.colour[k] * l.enable;
        }
    }
    // Lowest byte first: 0xFF000080 gives about 0.502, 0, 0, 1.
    for (int32_t k = 0; k < 4; ++k) ambient[k] = static_cast<float>((t.ambient >> (8 * k)) & 0xFFu) / 255.0f;
}
