// The game's sprite table: sprites by index with their names, filled from the SPRT chunk and
// grown by sprites made at run time.
#pragma once

#include <cstdint>

#include "Files/Sprite/Sprite_Class.h"

class ChunkView;

// MurmurHash3 (x86, 32-bit, seed 0) of a NUL-terminated text; the name maps keep its low 31 bits.
uint32_t HashString(const char* text);

// The SPRT reader (registered with the data pass by Sprite_RegisterChunkReader) and the reset
// that runs before every load.
bool Sprite_Load(const ChunkView& chunk);
void Sprite_Init();
void Sprite_RegisterChunkReader();
// Game teardown: deletes every sprite the table owns and empties it.
void Sprite_FreeAll();

// The sprite of that index, or null when the index is outside the table or its slot is empty.
CSprite* Sprite_Data(int32_t index);
inline CSprite* Sprite_Get(int32_t index) { return Sprite_Data(index); }
inline bool Sprite_Exists(int32_t index) { return Sprite_Data(index) != nullptr; }
int32_t Sprite_Count();
// "<undefined>" for an index without a sprite.
const char* Sprite_GetName(int32_t index);
// The index of the sprite of exactly that name, -1 when none.
int32_t Sprite_Find(const char* name);
// Appends a sprite (the table owns it) under a name; returns its index.
int32_t Sprite_Append(CSprite* sprite, const char* name);

// Puts a sprite the table does not own at the index, growing the table; null empties the slot.
// Sprite_ClearTable forgets such sprites without deleting them.
void Sprite_SetEntry(int32_t index, CSprite* sprite);
// Empties the table, deleting only the sprites it owns.
void Sprite_ClearTable();
