#include "Files/Graphics_API/ShaderM.h"

// Game shaders come with the shader resources; until one is selected the embedded shaders draw.
bool Shader_HasCurrent() { return false; }
bool Shader_CurrentProgramForDraw(int32_t, uint32_t*, uint32_t*) { return false; }
void Shader_SetAside(bool) {}
void Shader_UploadMatrices() {}
void GRShader_ReleaseAll() {}
void GRShader_RecreateAll() {}
