// Collision tests of shapes against one tile of a tilemap, pixel by pixel where the tileset has
// collision masks. The tilemap code walks the cells under a shape and calls these per tile.
#pragma once

#include <cstdint>

#include "Files/Sprite/Sprite_Class.h"

// Four corners in the order top-left, top-right, bottom-right, bottom-left.
struct TileQuad {
    float x[4];
    float y[4];
};

// The tileset's collision mask: frame 0 of its collision sprite. Null bits make every tile a
// solid box; probes never leave width x height.
struct TilesetMask {
    const uint8_t* bits = nullptr;
    int32_t width = 0;
    int32_t height = 0;
};

// A room point in the tile's source frame, through the two edges leaving the top-left corner.
// False for a room quad without width or height.
bool Tile_MapToSource(const TileQuad& room, const TileQuad& source, float px, float py, float* sx, float* sy);

bool Tile_CollideSpriteMask(const CSprite* sprite, int32_t frame, const SpritePlacement& placement,
                            const TileQuad& room, const TileQuad& source, const TilesetMask& mask);
bool Tile_CollideRect(const TilesetMask& mask, const TileQuad& room, const TileQuad& source, const SpriteBox& rect);
bool Tile_CollideEllipseBox(const TileQuad& room, const SpriteBox& ellipse);
bool Tile_CollideEllipse(const TilesetMask& mask, const TileQuad& room, const TileQuad& source,
                         const SpriteBox& ellipse);
// End points ordered by x by the caller.
bool Tile_CollideLineBox(const TileQuad& room, float x1, float y1, float x2, float y2);
bool Tile_CollideLine(const TilesetMask& mask, const TileQuad& room, const TileQuad& source, float x1, float y1,
                      float x2, float y2);
