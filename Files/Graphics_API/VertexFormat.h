// Custom vertex formats that game code declares, and the input layouts that bind a format to a
// vertex shader's inputs.
#pragma once

#include <cstdint>
#include <vector>

#include "Host/Gpu/Host_Gpu.h"

enum : int32_t { kVET_Float1 = 1, kVET_Float2 = 2, kVET_Float3 = 3, kVET_Float4 = 4, kVET_Colour = 5,
                 kVET_UByte4 = 6 };
enum : int32_t { kVEU_Position = 1, kVEU_Colour = 2, kVEU_Normal = 3, kVEU_TexCoord = 4 };

struct VertexElement {
    int32_t offset = 0;
    int32_t type = 0;
    int32_t usage = 0;
    uint32_t bit = 0;
    int32_t semanticIndex = 0;  // earlier elements of the same usage
};

struct CVertexFormat {
    int32_t id = 0;
    std::vector<VertexElement> elements;
    uint32_t fullMask = 0;
    int32_t stride = 0;
    uint32_t usageMask = 0;
};

int32_t VertexFormat_TypeSize(int32_t type);
int32_t VertexFormat_TypeComponents(int32_t type);
const char* VertexFormat_UsageName(int32_t usage);
// Usage of a semantic name, without regard to case; any unknown name is a texture coordinate.
int32_t VertexFormat_UsageOfName(const char* name);

CVertexFormat* VertexFormat_Find(int32_t id);
bool VertexFormat_Exists(int32_t id);
void VertexFormat_Free(CVertexFormat* format);
void VertexFormat_FreeAll();

// Building, as the built-ins do it; each returns an error text or null.
const char* VertexFormat_Begin();
const char* VertexFormat_Add(int32_t type, int32_t usage);
// The new format, or null when none is building.
CVertexFormat* VertexFormat_End();
bool VertexFormat_Building();

// One vertex shader input: (usage, semantic index) and the shader's input location.
struct ShaderInput {
    int32_t usage = 0;
    int32_t semanticIndex = 0;
    int32_t location = 0;
};

// Input layouts of one vertex shader by format id.
struct InputLayoutCache {
    int32_t lastIndex = -1;
    std::vector<std::pair<int32_t, uint32_t>> entries;
};

// The layout for drawing vertices of the format with a vertex shader of those inputs; 0 when the
// format cannot feed it (logged once per shader and format).
uint32_t InputLayout_GetForFormat(int32_t formatId, InputLayoutCache* cache, const std::vector<ShaderInput>& inputs);
void InputLayout_ReleaseCache(InputLayoutCache* cache);

