// The glyph cache of a FreeType font: one texture of equal cells, each holding one rendered glyph,
// reused least-recently-used first. The CPU copy of the texture is kept here; the changed area
// waits in `dirty` until the drawing side uploads it.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

struct FT_FaceRec_;
class CFont;
struct CFontGlyph;

struct GlyphCacheCell {
    GlyphCacheCell* next = nullptr;  // towards the tail
    GlyphCacheCell* prev = nullptr;  // towards the head
    CFontGlyph* glyph = nullptr;
    int32_t x = 0, y = 0;
    int64_t frameStamp = -1;
};

struct GlyphCacheRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
    bool Empty() const { return right <= left || bottom <= top; }
};

class CGlyphCache {
public:
    ~CGlyphCache();

    // A width x height cache (pixels cleared to white with alpha 0) for a face.
    void Init(int32_t width, int32_t height, FT_FaceRec_* face, int32_t spread);
    // Evicts every glyph and rebuilds the cells from the current cell size.
    void Reset();
    // Renders a glyph into the least recently used cell; returns that cell (null while no cell
    // exists). The glyph's metrics become those of the rendering.
    GlyphCacheCell* AddGlyph(CFont* font, CFontGlyph* glyph, bool antialias);
    // A glyph looked up for measuring or drawing: cached on first use, its cell stamped.
    void Use(CFont* font, CFontGlyph* glyph);
    void SetSDF(bool on);
    void SetSpread(int32_t spread);
    void ReleaseFace();
    // Drops every cell and forgets the glyphs they held (before those glyphs go away).
    void FreeCells();

    // Runs before a cell used in the current frame is overwritten (the drawing side flushes the
    // vertices that still point at it).
    void (*flushBatch)() = nullptr;

    FT_FaceRec_* face = nullptr;
    int32_t textureId = -1;
    int32_t cellCount = 0;
    int32_t cellWidth = -1, cellHeight = -1;
    int32_t textureWidth = 0, textureHeight = 0;
    int32_t marginX = 2, marginY = 2;
    bool sdf = false;
    int32_t spread = 8;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB, rows from the top
    GlyphCacheRect dirty;
    GlyphCacheCell* head = nullptr;
    GlyphCacheCell* tail = nullptr;
    int32_t flushes = 0;  // cells reused within the frame that stamped them

private:
    void MarkDirty(int32_t x, int32_t y, int32_t w, int32_t h);
    void ClearArea(int32_t x, int32_t y, int32_t w, int32_t h);

    std::unordered_map<CFontGlyph*, GlyphCacheCell*> m_cells;  // which cell holds a glyph
};

// The current frame for use stamps.
int64_t GlyphCache_Frame();
