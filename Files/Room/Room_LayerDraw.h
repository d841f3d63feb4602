// Drawing the layers of the current room: each visible layer from the deepest to the nearest, its
// instances first, then its other elements by kind; tilemaps go straight into the vertex batch.
// Every pass brackets a layer with its effect's begin and end methods, its shader and its begin and
// end scripts.
#pragma once

#include <cstdint>

#include "Files/Room/Room_Layers.h"

class CBackground;
class CInstance;
struct CLayerSequenceElement;

// The drawing region {left, top, right, bottom} of the view being drawn.
void Layers_SetRegion(float left, float top, float right, float bottom);
// The Draw pass over the current room's layers. Elements, layers and instances that a Draw event
// removes are never touched afterwards.
void Layers_DrawAll();

// The subtypes of the Draw event the frame performs.
enum : int32_t {
    kEventDraw_Draw = 0,
    kEventDraw_GUI = 64,
    kEventDraw_Begin = 72,
    kEventDraw_End = 73,
    kEventDraw_GUIBegin = 74,
    kEventDraw_GUIEnd = 75,
    kEventDraw_PreDraw = 76,
    kEventDraw_PostDraw = 77,
};
// One Draw subtype for the instances on the visible layers, {left, top, right, bottom} being the
// drawing region. Nothing at all happens when no object has the event and no layer ever had a
// script; only the candidate's layer is visited when one object with one instance has it.
void Layers_PerformDrawEvent(const float rect[4], int32_t subtype);
// The Pre Draw pass; with clear, the target is cleared to the window colour right before the first
// event performed. True when it cleared.
bool Layers_PerformPreDraw(const float rect[4], bool clear);

// -1 leaves the shader as it is; an index outside the shader table is reported.
void Layer_ApplyShader(int32_t shader);
void Layer_ResetShader(int32_t shader);
// Layer effects are drawn by the effects subsystem: it hands in a handler to hear a layer's
// "layer_begin" and "layer_end" calls (only for layers with an enabled effect; null: none).
using LayerEffectMethodHandler = void (*)(const CLayer* layer, const char* method, int32_t subtype);
void Layer_SetEffectMethodHandler(LayerEffectMethodHandler handler);
void Layer_CallEffectMethod(const CLayer* layer, const char* method, int32_t subtype);
// Sequence elements are played by the sequences subsystem: it hands in what gives an element its
// playing instance when the element's run-time part is made, what lets it go, and what draws it.
struct LayerSequenceHandlers {
    void (*create)(CLayerSequenceElement* element) = nullptr;
    void (*release)(CLayerSequenceElement* element) = nullptr;
    void (*draw)(const CLayer* layer, CLayerSequenceElement* element) = nullptr;
};
void Layer_SetSequenceHandlers(const LayerSequenceHandlers& handlers);
const LayerSequenceHandlers& Layer_SequenceHandlers();
float Layer_DrawDepth(const CLayer* layer);
// Whether the Draw pass draws the instance at all: visible, neither removed nor deactivated.
bool Instance_Drawable(const CInstance* instance);
// An instance without a Draw event of its own, as the Draw pass draws it: its sprite at its place,
// scale, angle, image, colour and alpha.
void Instance_DrawSprite(CInstance* instance);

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
