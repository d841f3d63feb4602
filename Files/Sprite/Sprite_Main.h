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

// Takes slots off the end of the table until it holds `count` (a failed addition gives its slot
// back, so the next sprite added reuses the index).
void Sprite_Truncate(int32_t count);

// Sprites made while the game runs; new ones are named "__newsprite" and their index.
// Sprite_Add loads an image file (the save area first, then the game's files); -1 when it is
// found nowhere or cannot be read, the table then as it was.
int32_t Sprite_Add(const char* fileName, int32_t frames, bool removeBackground, bool smooth, int32_t ox, int32_t oy);
int32_t Sprite_AddEmpty();
// Adds a sprite whose image arrives later: it is read and decoded on a worker and built by a later
// frame's step of the texture load manager; the image-loaded asynchronous event reports the
// outcome ("filename", "id", "http_status", "status": 0 built, -2 sprite deleted meanwhile, -3 not
// found, -4 cannot be loaded, -5 not decodable, -6 not built). -1 when the file is found nowhere or
// cannot be loaded at all.
int32_t Sprite_AddAsync(const char* fileName, int32_t frames, int32_t ox, int32_t oy, bool prefetch);
// 1 when the file was loaded into the sprite, 0 when it was not, -1 for no sprite.
int32_t Sprite_Replace(int32_t index, const char* fileName, int32_t frames, bool removeBackground, bool smooth,
                       int32_t ox, int32_t oy);
bool Sprite_Delete(int32_t index);
// Gives the sprite at the index one 64 x 64 frame: a disc in the draw colour, drawn on a surface
// of its own. The index, or -1 when no surface could be drawn on.
int32_t Sprite_CreatePlaceholder(int32_t index);
// The sprite area builds the sprites of the texture load manager's asset requests.
void Sprite_InstallAssetBuilder();

// Told when a sprite's frames, size or box changed outside a built-in call (an asynchronous
// request built it), so that whoever shows the sprite can take its new box. The instance side
// hands its listener in when the built-ins register; without one nobody is told.
class SpriteFramesListener {
public:
    virtual void FramesRebuilt(int32_t sprite) = 0;

protected:
    ~SpriteFramesListener() = default;
};
void Sprite_SetFramesListener(SpriteFramesListener* listener);
// A copy with frame bitmaps and textures of its own; -1 for no sprite.
int32_t Sprite_Duplicate(int32_t index);

// Puts a sprite the table does not own at the index, growing the table; null empties the slot.
// Sprite_ClearTable forgets such sprites without deleting them.
void Sprite_SetEntry(int32_t index, CSprite* sprite);
// Empties the table, deleting only the sprites it owns.
void Sprite_ClearTable();
