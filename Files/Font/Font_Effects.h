// Distance-field fonts: the three shaders of the game that turn distance into coverage (plain,
// with effects, and the blur of the drop shadow), and their set-up around each drawing pass.
#pragma once

#include <cstdint>

struct FontEffectSettings;

// Which SDF shader a pass uses.
enum : int32_t { kSDF_None = -1, kSDF_Plain = 0, kSDF_Effects = 1, kSDF_Blur = 2 };

// Coverage threshold of a distance in texels: 1 - (d / (2 x spread) + 0.5), kept in 0.001..0.9999.
float Font_SDFThreshold(float distance, int32_t spread);

// Finds the game's SDF shaders by name and their uniforms. Drawing looks them up on first use;
// a game load forgets them.
void Font_InitSDFShaders();
void Font_ForgetSDFShaders();

// Around every drawing pass of an SDF font: pushes the font's spread into FreeType, selects and
// feeds the shader of the pass (unless another shader is active) and samples the glyphs linearly.
// Settings null: the font's own.
void Font_BeginSDF(bool shadowPass, const FontEffectSettings* settings);
void Font_EndSDF();
// The SDF shader now set up, or kSDF_None.
int32_t Font_ActiveSDFKind();
// Whether a draw with the font in use draws a drop-shadow pass first.
bool Font_HasShadowPass(const FontEffectSettings* settings);
