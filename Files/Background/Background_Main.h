// The background list, filled from the BGND chunk.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Background/Background_Class.h"

class ChunkView;

bool Background_LoadChunk(const ChunkView& chunk);
void Background_RegisterChunkReader();
// Frees every background and the names; the list is empty afterwards.
void Background_FreeAll();

int32_t Background_Count();
bool Background_Exists(int32_t index);
CBackground* Background_Get(int32_t index);
// "<undefined>" when there is no background at the index.
const char* Background_GetName(int32_t index);
// The first background whose name equals the text byte for byte, -1 when none.
int32_t Background_Find(const char* name);
void Background_ListIndices(std::vector<int32_t>* out);
