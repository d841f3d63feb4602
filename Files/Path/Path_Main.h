// The path table: the game's paths by index with their names, the PATH chunk reader, and the
// run-time additions and removals. Deleted slots stay empty; new paths always append.
#pragma once

#include <cstdint>
#include <vector>

class CPath;
class ChunkView;

int32_t Path_Count();
int32_t Path_CountExisting();
bool Path_Exists(int32_t index);
// The path, or null for a bad index or an empty slot.
CPath* Path_Get(int32_t index);
// The name, or "<undefined>" for a bad index or an empty slot; "" for a path without a name.
const char* Path_GetName(int32_t index);
// The first existing path of exactly that name, else -1.
int32_t Path_Find(const char* name);
void Path_ListIndices(std::vector<int32_t>& out);
// Appends an empty path named "__newpath<index>"; the new index.
int32_t Path_Add();
// Appends a copy of an existing path, named like Path_Add's; -1 when the index names none.
int32_t Path_Duplicate(int32_t index);
// Copies an existing source into the destination slot (made when empty, without a name). False,
// after the report for the same index, when either is unusable.
bool Path_Assign(int32_t destination, int32_t source);
// Frees the path and its name and empties the slot; false when there was none.
bool Path_Delete(int32_t index);
// Frees every path and the table.
void Path_FreeAll();

bool PATH_Load(const ChunkView& chunk);
void Path_RegisterChunkReader();
