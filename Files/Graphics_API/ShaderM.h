// Game shaders on the device: their programs, uniforms, samplers and vertex inputs, and the
// selection of the shader that draws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Graphics_API/VertexFormat.h"
#include "Host/Gpu/Host_Gpu.h"

// A game shader as the device builds and draws it: its two texts and, once built, its program's
// native index and the uniforms and samplers the device fills itself. The shader table's entries
// (Shader_Main) are these.
struct GRShaderEntry {
    const char* name = "";
    int32_t kind = 0;  // kind 1 takes its 4 x 4 matrices transposed
    // Texts and blocks of the entry, kept as they lie in the game data (null for none).
    const char* glslVertex = nullptr;   // GLSL ES 1.00 texts this back end compiles
    const char* glslFragment = nullptr;
    const uint8_t* vertexBlock = nullptr;  // other devices' stage blocks, or the build's error text
    const uint8_t* pixelBlock = nullptr;
    std::vector<const char*> attributes;
    std::string errorText;  // empty: the shader can be used
    int32_t errorStage = 0;  // 0 vertex, 1 pixel
    int32_t nativeIndex = -1;
    int32_t baseTextureStage = 0;
    int32_t uniformMatrices = 0, uniformLightsDirection = 0, uniformLightsPosRange = 0, uniformLightsColour = 0,
            uniformAmbientColour = 0, uniformLightingEnabled = 0;
};

// One uniform of a game shader: its values live in a shadow that the next draw sends.
struct ShaderUniform {
    std::string name;
    int32_t location = -1;
    uint32_t glType = 0;
    int32_t columns = 0, rows = 0, elements = 0;
    int32_t size = 0;  // bytes of the shadow
    std::vector<uint8_t> shadow;
    bool dirty = false;
};

struct ShaderSampler {
    std::string name;
    int32_t stage = 0;
};

struct GRShader {
    uint32_t program = 0;
    std::string vertexSource, pixelSource;  // GLSL 330, kept to build the program again after a device loss
    std::vector<std::string> attributes;
    std::vector<ShaderUniform> uniforms;
    std::vector<ShaderSampler> samplers;
    std::vector<ShaderInput> inputs;
    InputLayoutCache layouts;
};

// Builds the program of a game shader from its two GLSL ES texts: its native index, or -1 (the
// vertex stage failed) or -2 (the pixel stage or the link failed) with the compiler's text in error.
int32_t GRShader_Create(const char* vertex, const char* pixel, const std::vector<std::string>& attributes,
                        std::string* error);
GRShader* GRShader_Get(int32_t nativeIndex);
// Fills the shader's native index, error text and built-in uniform indices; false when it cannot draw.
bool GR_Shader_CreateForShader(GRShaderEntry* shader);
int32_t GR_Shader_FindUniform(const GRShaderEntry* shader, const char* name);
int32_t GR_Shader_FindSampler(const GRShaderEntry* shader, const char* name);
// Packs values into a uniform's shadow; never past the uniform's size.
void GRShader_SetUniformData(GRShader* shader, int32_t uniform, const void* data, int32_t bytes, int32_t kind);
bool GR_Shader_SetUniformInts(int32_t uniform, int32_t n, const double values[4]);
bool GR_Shader_SetUniformFloats(int32_t uniform, int32_t n, const double values[4]);
bool GR_Shader_SetUniformFloat(int32_t uniform, double value);
// False after the game's error when more values are given than the uniform holds.
bool GR_Shader_SetUniformIntArray(int32_t uniform, int32_t n, const int32_t* values);
bool GR_Shader_SetUniformFloatArray(int32_t uniform, int32_t n, const float* values);
bool GR_Shader_SetUniformMatrices(int32_t uniform, int32_t n, const float* matrices);
bool GR_Shader_HasCapacity(int32_t uniform, int32_t n);
void GRShader_BindForDraw(GRShader* shader);
void GRShader_ReleaseAll();
void GRShader_RecreateAll();
void GRShader_FreeAll();
// Rewrites a GLSL ES 1.00 text as GLSL 330 for the stage (true for the vertex stage).
std::string GRShader_TranslateES(const std::string& source, bool vertex);

// The game shader that draws (null: the embedded shaders); the shader table commits it.
void GRShader_SetCurrent(GRShaderEntry* shader);
GRShaderEntry* GRShader_Current();
// For the draw: whether a game shader is current, and the program and input layout it draws the
// format with (false when it cannot draw it).
bool Shader_HasCurrent();
bool Shader_CurrentProgramForDraw(int32_t formatId, uint32_t* program, uint32_t* layout);
// Hands the five matrices to the current game shader's matrices uniform when it has one.
void Shader_UploadMatrices();
// Sets the current game shader aside (the embedded shaders draw) and brings it back.
void Shader_SetAside(bool aside);
