// The game's shaders: the SHDR chunk's entries, the shader game code selects, and the built-in
// uniforms a shader receives when it becomes current.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Graphics_API/ShaderM.h"

class ChunkView;

// One entry of the table: what the device builds and draws with, its index and its other blocks.
struct CShader : GRShaderEntry {
    int32_t index = -1;
    const uint8_t* otherData[6] = {};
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
