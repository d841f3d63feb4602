// Vertex buffers that game code fills vertex by vertex and submits, copied into the batch or,
// once frozen, drawn straight from a device buffer.
#pragma once

#include <cstdint>
#include <vector>

struct CVertexFormat;
struct GRVertexBuffer;

constexpr int32_t kRefTag_VertexBuffer = 0x8000002;
constexpr int32_t kRefTag_VertexFormat = 0x8000003;

struct CVertexBuffer {
    std::vector<uint8_t> data;  // its size is the capacity; empty after freezing
    uint32_t capacity = 0;      // kept after freezing, as game code reads it
    uint32_t writePosition = 0;
    int32_t elementCounter = 0;
    int32_t elementCount = 0;
    uint32_t writtenMask = 0;
    int32_t vertexCount = 0;
    bool frozen = false;
    int32_t buildingFormat = -1;
    int32_t contentFormat = -1;
    GRVertexBuffer* gpu = nullptr;
};

int32_t VertexBuffer_Create(uint32_t capacity);
CVertexBuffer* VertexBuffer_Get(int32_t index);
bool VertexBuffer_Delete(int32_t index);
void VertexBuffer_DeleteAll();
void VertexBuffer_ReleaseAllGPU();
int32_t VertexBuffer_Freeze(CVertexBuffer* buffer);
// The texture is a texture id, -1, or a texture-page entry handle; the messages of a refused
// submit start with the built-in's name.
void VertexBuffer_Submit(int32_t index, int32_t type, int64_t texture, int32_t first, int32_t count, const char* who);
// Where the next element of that usage and type goes in the vertex being written; null after
// the game's error. usage < 0 matches any usage.
uint8_t* VertexBuffer_ElementSlot(CVertexBuffer* buffer, int32_t usage, int32_t type, const char* name);

// Where a byte offset falls in a buffer of its content format: the vertex, the element and the
// 4-byte component inside it. False when it falls on no component (or there is no format).
struct VertexLocation {
    int32_t vertex = 0;
    int32_t element = 0;
    int32_t component = 0;
};
bool VertexBuffer_LocateOffset(const CVertexBuffer* buffer, int64_t offset, VertexLocation* out);

void Function_VertexBuffer_Register();
void Function_VertexFormat_Register();
