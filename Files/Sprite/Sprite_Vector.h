// Vector sprites: artwork stored already triangulated (shapes of style groups and subshapes, and
// bitmaps) placed by display lists, one list per frame. Coordinates are twips, 1/20 of a pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CSprite;
struct GRTexture;

struct VectorPoint {
    float x, y;
};

struct GradientStop {
    int32_t ratio;    // 0..255
    uint32_t colour;  // red in the low byte, alpha in the high byte
};

enum VectorFillKind : int32_t { VECTOR_FILL_SOLID = 1, VECTOR_FILL_GRADIENT = 2, VECTOR_FILL_BITMAP = 3 };

struct VectorFillStyle {
    int32_t kind = 0;  // 0: a fill of a kind not drawn
    uint32_t colour = 0;
    // Gradients: kind 0 linear, 1 radial; the ramp texture made from the stops.
    int32_t gradientKind = 0;
    std::vector<GradientStop> stops;
    int32_t rampTexture = -1;
    // Bitmaps: how it repeats, and the item it fills with (-1: none).
    int32_t bitmapFillKind = 0;
    int32_t bitmapId = 0;
    int32_t bitmapItem = -1;
    int32_t pageIndex = -1;  // gradients on a texture page (version 8 and later)
    float m[6] = {1, 0, 0, 0, 1, 0};  // x' = m0 x + m1 y + m2, y' = m3 x + m4 y + m5
};

struct VectorSubshape {
    int32_t fillStyle = -1, lineStyle = -1;  // negative: none
    std::vector<VectorPoint> fillPoints;
    std::vector<uint16_t> fillTriangles;  // three indices each
    std::vector<VectorPoint> linePoints;
    std::vector<uint16_t> lineTriangles;
    std::vector<uint16_t> fillEdges;  // two indices each: the outline that gets the fringe
    std::vector<VectorPoint> fillOffsets;  // one per fill point
    std::vector<uint16_t> lineEdges;
    std::vector<VectorPoint> lineOffsets;
};

struct VectorStyleGroup {
    std::vector<VectorFillStyle> fills;
    std::vector<uint32_t> lineColours;
    std::vector<VectorSubshape> subshapes;
};

enum VectorItemKind : int32_t { VECTOR_ITEM_EMPTY = 0, VECTOR_ITEM_SHAPE = 1, VECTOR_ITEM_BITMAP = 2 };

struct VectorItem {
    int32_t kind = VECTOR_ITEM_EMPTY;
    int32_t id = 0;
    std::vector<VectorStyleGroup> groups;  // shapes
    int32_t texture = -1;                  // bitmaps: their own texture, or -1
    int32_t pageIndex = -1;                // bitmaps on a texture page (version 8 and later)
    int32_t width = 0, height = 0;
};

struct VectorDisplayEntry {
    int32_t present = 0;
    int32_t item = 0;  // position in the item list
    int32_t depth = 0;
    int32_t clipDepth = 0;    // above 0: a clip mask for the entries up to this depth
    int32_t mul[4] = {256, 256, 256, 256};  // red, green, blue, alpha; 256 is 1.0
    int32_t add[4] = {0, 0, 0, 0};
    float m[6] = {1, 0, 0, 0, 1, 0};
};

struct VectorFrame {
    std::vector<VectorDisplayEntry> entries;
    float bounds[4] = {0, 0, 0, 0};  // x min, x max, y min, y max in pixels
};

struct VectorSpriteData {
    int32_t version = 4;
    std::vector<VectorItem> items;
    std::vector<VectorFrame> frames;
    float bounds[4] = {0, 0, 0, 0};
    ~VectorSpriteData();  // frees the textures of bitmaps and gradient ramps
};

// Reads a vector payload of at most `size` bytes into the sprite (frames, box, masks and, for a
// sprite added at run time, its collision settings). Every count, index and length is checked
// against the bytes and the arrays there: damaged data is refused with the reason in *error and
// the sprite left as it was.
bool Sprite_LoadVectorData(CSprite* sprite, const uint8_t* data, size_t size, int32_t ox, int32_t oy,
                           std::string* error);
// A ".xqs" file from the save area or else the game's files; false when it is found nowhere,
// cannot be read or is damaged (logged).
bool Sprite_LoadVectorFile(CSprite* sprite, const char* fileName, int32_t ox, int32_t oy);

// Gradient colour at a ratio (0..255), and the ramp texture of a linear or radial gradient.
uint32_t Gradient_ColourAt(const VectorFillStyle& fill, int32_t ratio);
void Gradient_BuildRamp(VectorFillStyle* fill);
// Decodes a bitmap item's data into its own texture; the item is left without one on failure.
struct VectorBitmapData {
    int32_t kind, width, height;
    const uint8_t* data[3];
    size_t length[3];
    const uint8_t* jpegTables;
    size_t jpegTablesLength;
};
void VectorBitmap_Decode(VectorItem* item, const VectorBitmapData& d);

// Draws one frame (Parts of the sprite drawer call this for vector sprites).
void Sprite_DrawVector(const CSprite* sprite, int32_t frame, float ox, float oy, float x, float y, float xscale,
                       float yscale, float angle, uint32_t colour, float alpha);
// The fringe settings of draw_enable_swf_aa and draw_set_swf_aa_level.
void Vector_SetAntiAlias(bool on);
bool Vector_GetAntiAlias();
void Vector_SetAntiAliasLevel(float level);
float Vector_GetAntiAliasLevel();
