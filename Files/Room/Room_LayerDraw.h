// Drawing the layers of the current room: each visible layer from the deepest to the nearest, its
// instances first, then its other elements by kind; tilemaps go straight into the vertex batch.
#pragma once

#include <cstdint>

#include "Files/Room/Room_Layers.h"

class CBackground;

// The drawing region {left, top, right, bottom} of the view being drawn.
void Layers_SetRegion(float left, float top, float right, float bottom);
// The Draw pass over the current room's layers. Elements, layers and instances that a Draw event
// removes are never touched afterwards.
void Layers_DrawAll();
float Layer_DrawDepth(const CLayer* layer);

void BackgroundElement_Draw(const CLayer* layer, const CLayerBackgroundElement* element);
// With a layer: at the element's position plus the layer's offset and the current depth; without,
// at (x, y) and the given depth.
void Tilemap_Draw(const float region[4], const CLayer* layer, const CLayerTilemapElement* element, float x, float y,
                  float depth);
// The same with the tileset given.
void Tilemap_DrawWithTileset(const float region[4], const CLayer* layer, const CLayerTilemapElement* element,
                             const CBackground* tileset, float x, float y, float depth);
void Tile_Draw(int32_t tileset, TileData tile, int32_t frame, float x, float y, float depth);

// How a tileset's tiles are cut from its texture, in texture coordinates.
struct TilesetDrawParams {
    struct GRTexture* texture = nullptr;
    float u0 = 0, v0 = 0, uSize = 0, vSize = 0, uStride = 0, vStride = 0;
    float pageScaleX = 1, pageScaleY = 1;
    bool batchable = false;
    bool drawable = false;
};
TilesetDrawParams Tileset_GetDrawParams(const CBackground* tileset);
