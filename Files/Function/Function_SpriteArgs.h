// How the sprite built-ins read a sprite argument.
#pragma once

#include <cstdint>

class CSprite;
struct RValue;

// Loose: a sprite reference or a number; a wrong kind of value is reported, a number naming no
// sprite gives null silently.
CSprite* SpriteArg_Loose(int32_t argumentCount, RValue* args, int32_t index);
// Strict: as loose, but a number naming no sprite (outside the table or deleted) is reported as
// an invalid reference naming the argument. The index comes back through indexOut when given.
CSprite* SpriteArg_Strict(int32_t argumentCount, RValue* args, int32_t index, int32_t* indexOut = nullptr);
// The invalid-reference report of a strict read.
void SpriteArg_ReportInvalid(int32_t argument, int32_t index);
// Marks the current room's instances (active, then deactivated) that show the sprite for a new
// bounding box.
void Sprite_InvalidateInstanceBBoxes(int32_t sprite);
