// Nine-slice settings of a bitmap sprite: a struct game code can read and change, kept alive for
// the collector by a small holder of the sprite, and the drawing of a frame cut into a 3 x 3 grid
// whose corners keep their size while edges and centre stretch, repeat, mirror, show one tile or
// hide.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Code/Values/Code_Object.h"

class CSprite;
class ChunkView;

enum NineSliceTileMode : int32_t {
    NINESLICE_STRETCH = 0,
    NINESLICE_REPEAT = 1,
    NINESLICE_MIRROR = 2,
    NINESLICE_BLANK = 3,
    NINESLICE_HIDE = 4
};
// Tile mode slots, in the order of the struct's array.
enum : int32_t { NINESLICE_LEFT = 0, NINESLICE_TOP = 1, NINESLICE_RIGHT = 2, NINESLICE_BOTTOM = 3, NINESLICE_CENTRE = 4 };
constexpr int32_t kNineSliceModeCount = 5;

// The triangles of the last tiled draw, in drawn space (already mirrored), with the key they were
// built for.
struct NineSliceTileCache {
    bool dirty = true;
    float keyWidth = 0, keyHeight = 0;
    int32_t keySprite = -1, keyFrame = -1;
    std::vector<float> positions;  // x, y per vertex; three vertices per triangle
    std::vector<float> uvs;        // u, v per vertex
    int32_t VertexCount() const { return static_cast<int32_t>(positions.size() / 2); }
    void Clear() {
        positions.clear();
        uvs.clear();
    }
    void Append(float x, float y, float u, float v) {
        positions.push_back(x);
        positions.push_back(y);
        uvs.push_back(u);
        uvs.push_back(v);
    }
};

class NineSlice : public CManagedObject {
public:
    NineSlice();
    ~NineSlice() override = default;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, DecRefList* list) override;

    void SetLeft(int32_t v) { SetSlice(&left, v); }
    void SetTop(int32_t v) { SetSlice(&top, v); }
    void SetRight(int32_t v) { SetSlice(&right, v); }
    void SetBottom(int32_t v) { SetSlice(&bottom, v); }
    void SetEnabled(bool v) { enabled = v; }  // the cached triangles stay valid
    void SetTileMode(int32_t slot, int32_t mode);
    int32_t GetTileMode(int32_t slot) const { return slot >= 0 && slot < kNineSliceModeCount ? tileModes[slot] : 0; }
    bool AllStretch() const;

    // One frame of a bitmap sprite at (x, y), drawn width x height (signed: negative mirrors),
    // turned by the angle (degrees). Without ignoreOrigin the sprite's origin, scaled to the drawn
    // size, is placed at (x, y); with it, the top-left corner is.
    void Draw(float x, float y, float width, float height, float angle, uint32_t colour, float alpha, int32_t frame,
              const CSprite* sprite, bool ignoreOrigin);

    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool enabled = false;
    int32_t tileModes[kNineSliceModeCount] = {0, 0, 0, 0, 0};
    NineSliceTileCache cache;

private:
    void SetSlice(int32_t* slice, int32_t v) {
        *slice = v;
        cache.dirty = true;
    }
};

// Holds a sprite's NineSlice for the collector: the holder stays in the object container while
// the sprite has it, and marking it marks the struct.
class SpriteGCHolder : public CManagedObject {
public:
    explicit SpriteGCHolder(CSprite* sprite);
    bool Mark(uint32_t* liveBits, int liveBitCount) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, DecRefList* list) override;
    // The sprite lets go of the holder: it leaves the container and the collector takes it.
    void Detach();

    CSprite* sprite;
};

// The SPRT nine-slice block: ten words (left, top, right, bottom, enabled, five tile modes) at a
// file offset; a new struct is attached to the sprite.
bool NineSlice_ReadBlock(CSprite* sprite, const ChunkView& chunk, uint32_t fileOffset);

// --- geometry shared by the drawer, its tests and the benchmark ---

// Where a frame's pixels are: its region on the texture and its trim inside the sprite's frame.
struct NineSliceSource {
    float pageX = 0, pageY = 0;           // region's top-left on the texture, in texels
    float xo = 0, yo = 0, cw = 1, ch = 1;  // trimmed region inside the frame (offset, drawn size)
    float kx = 1, ky = 1;                 // drawn size / stored size of the region
    float texelWidth = 1, texelHeight = 1;
    int32_t spriteWidth = 1, spriteHeight = 1;
    // Texture coordinates of a point of the frame.
    float U(float sx) const { return (pageX + (sx - xo) / kx) * texelWidth; }
    float V(float sy) const { return (pageY + (sy - yo) / ky) * texelHeight; }
};

// Edges of the three columns (or rows) in the frame (source) and in drawn space, and the scale of
// the middle one.
struct NineSliceAxis {
    float source[4];
    float drawn[4];
    float k;
};
// The column edges for a drawn size (absolute) with the slices before and after the middle; the
// middle scale is 0 when the slices leave no middle to stretch.
NineSliceAxis NineSlice_Axis(float drawn, int32_t before, int32_t after, int32_t spriteSize);

// A vertex in drawn space with its texture coordinates.
struct NineSliceVertex {
    float x, y, u, v;
};
// The 54 vertices of the all-stretch grid (nine quads of two triangles), before placing.
void NineSlice_StretchVertices(const NineSlice& slice, const NineSliceSource& src, float width, float height,
                               NineSliceVertex out[54]);
// Rebuilds a tile cache for the drawn size; regions of more tiles than the cap are stretched.
void NineSlice_BuildTiles(const NineSlice& slice, const NineSliceSource& src, float width, float height,
                          NineSliceTileCache* cache);
constexpr int32_t kNineSliceMaxTilesPerRegion = 16384;
