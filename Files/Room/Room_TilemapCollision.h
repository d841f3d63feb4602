// Whether a point, rectangle, ellipse, line or an instance's mask meets a non-empty tile of one
// tilemap layer element of the target room. A hit appends a "tilemap" reference to the element
// to the list, when one is given, and answers true.
#pragma once

#include <cstdint>

#include "Files/Room/Room_TileData.h"
#include "Files/Sprite/Sprite_TileCollision.h"

class CDsList;
class CInstance;

// The typed-reference tag game code sees as "tilemap".
constexpr int32_t REFTYPE_TILEMAP = 0x100000c;

bool Tilemap_PointPlace(float x, float y, int32_t elementId, CDsList* list);
bool Tilemap_CollisionRect(float x1, float y1, float x2, float y2, int32_t elementId, CDsList* list, bool prec);
bool Tilemap_CollisionEllipse(float x1, float y1, float x2, float y2, int32_t elementId, CDsList* list, bool prec);
bool Tilemap_CollisionLine(float x1, float y1, float x2, float y2, int32_t elementId, CDsList* list, bool prec);
// The instance's mask with the instance at (x, y); its position and box are put back afterwards.
bool Tilemap_InstancePlace(CInstance* instance, float x, float y, int32_t elementId, CDsList* list);

// The corners of a tile's image in the tileset picture (top-left, top-right, bottom-right,
// bottom-left of the cell), turned as the cell word's mirror, flip and rotate bits say.
void Tile_GetImageQuad(TileQuad* out, int32_t sourceRow, int32_t sourceColumn, float tw, float th, TileData cell);
