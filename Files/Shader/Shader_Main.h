// The game's shaders: the SHDR chunk's entries, the shader game code selects, and the built-in
// uniforms a shader receives when it becomes current.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ChunkView;

struct CShader {
    int32_t index = -1;
    const char* name = "";
    int32_t kind = 0;  // kind 1 takes its 4 x 4 matrices transposed
    // Texts and blocks of the entry, kept as they lie in the game data (null for none).
    const char* glslVertex = nullptr;   // GLSL ES 1.00 texts this back end compiles
    const char* glslFragment = nullptr;
    const uint8_t* otherData[6] = {};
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

bool SHDR_Load(const ChunkView& chunk);
void Shader_RegisterChunkReader();
void Shader_FreeAll();

int32_t Shader_Count();
CShader* Shader_Get(int32_t index);
bool Shader_Exists(int32_t index);
const char* Shader_GetName(int32_t index);
int32_t Shader_FindByName(const char* name);

void Shader_Request(CShader* shader);
// -1 requests none; false (with the game's error raised) for an index outside the table.
bool Shader_SetByIndex(int32_t index);
void Shader_Reset();
int32_t Shader_GetCurrentIndex();
CShader* Shader_Current();
bool Shader_ChangePending();
void Shader_CommitCurrent();
