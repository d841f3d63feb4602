/*
 * Turns glyphs into texture cells on demand. Use sends a glyph whose position is -1, -1 to
 * AddGlyph, which renders it, takes the tail cell, moves that cell to the head, writes coverage
 * into `pixels` and widens `dirty`. A glyph's position, its cell's `glyph` pointer and the m_cells
 * entry state the same fact and have to change together. Init comes first but makes no cells;
 * Reset makes them once a glyph has set the cell size, and again when that size grows or the
 * distance-field settings change.
 */
#include "Files/Font/Font_GlyphCache.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <unordered_map>

#include "Files/Base/Console.h"
#include "Files/Font/Font_Class.h"
#include "Files/Run/Run_Main.h"

namespace {

// Coverage lives in alpha alone; with white everywhere, linear sampling at a glyph's edge blends
// no other colour in.
constexpr uint32_t kClear = 0x00FFFFFFu;  // white, alpha 0

int32_t Ceil64(FT_Pos v) { return static_cast<int32_t>((v + 63) >> 6); }

void Uncache(CFontGlyph* g) {
    g->x = -1;
    g->y = -1;
}

// `row` is the start of the bitmap row and x counts pixels, not bytes. In mono bitmaps the highest
// bit is leftmost: x = 10 tests bit 0x20 of byte 1.
uint8_t Coverage(const FT_Bitmap& b, const uint8_t* row, uint32_t x) {
    switch (b.pixel_mode) {
    case FT_PIXEL_MODE_MONO: return (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    case FT_PIXEL_MODE_GRAY:
    case FT_PIXEL_MODE_LCD:
    case FT_PIXEL_MODE_LCD_V: return row[x];
    case FT_PIXEL_MODE_GRAY2: return static_cast<uint8_t>(((row[x >> 2] >> (6 - 2 * (x & 3))) & 3) * 63);
    case FT_PIXEL_MODE_GRAY4: return static_cast<uint8_t>(((row[x >> 1] >> (4 - 4 * (x & 1))) & 15) * 7);
    default: return 0;
    }
}

}  // namespace

int64_t GlyphCache_Frame() { return Run_GetFramesRun(); }

// FreeCells writes to the cached glyphs, so they must still exist when the cache is destroyed.
CGlyphCache::~CGlyphCache() {
    FreeCells();
    ReleaseFace();
}

void CGlyphCache::ReleaseFace() {
    if (face) FT_Done_Face(face);
    face = nullptr;
}

void CGlyphCache::Init(int32_t width, int32_t height, FT_FaceRec_* f, int32_t s) {
    FreeCells();
    face = f;
    spread = s;
    textureWidth = width;
    textureHeight = height;
    // With -1 any rendered glyph is larger than the cell, so the first one triggers the Reset that
    // builds the list.
    cellWidth = cellHeight = -1;
    pixels.assign(static_cast<size_t>(width) * height, kClear);
    dirty = GlyphCacheRect{0, 0, width, height};
}

void CGlyphCache::FreeCells() {
    // Has to come before the map is cleared; otherwise the glyphs would keep positions in cells
    // that are gone.
    for (auto& [glyph, cell] : m_cells) Uncache(glyph);
    m_cells.clear();
    for (GlyphCacheCell* c = head; c;) {
        GlyphCacheCell* next = c->next;
        delete c;
        c = next;
    }
    head = tail = nullptr;
    cellCount = 0;
}

void CGlyphCache::Reset() {
    // Vertices already queued refer to the present cells, so they are drawn before the layout
    // changes.
    if (flushBatch) flushBatch();
    FreeCells();
    if (cellWidth <= 0 || cellHeight <= 0) return;
    const int32_t stepX = cellWidth + 2 * marginX, stepY = cellHeight + 2 * marginY;
    // Example: 20 x 28 cells with margins of 2 step by 24 x 32, so a 256 x 256 texture gets 10 x 8
    // = 80. One cell is made even if it does not fit; AddGlyph finds that out and reports it.
    cellCount = std::max(1, (textureHeight / stepY) * (textureWidth / stepX));
    int32_t x = marginX, y = marginY;
    for (int32_t i = 0; i < cellCount; ++i) {
        auto* c = new GlyphCacheCell;
        c->x = x;
        c->y = y;
        c->prev = tail;
        if (tail) tail->next = c;
        else head = c;
        tail = c;
        x += stepX;
        // Wraps when the next cell and its right margin would pass the edge. In the same example
        // the limit is 234: x = 218 still fits, 242 starts a new row.
        if (x > textureWidth - marginX - cellWidth) {
            x = marginX;
            y += stepY;
        }
    }
}

void CGlyphCache::SetSDF(bool on) {
    if (on == sdf) return;
    sdf = on;
    Reset();
}

void CGlyphCache::SetSpread(int32_t s) {
    if (s == spread) return;
    spread = s;
    // Only distance-field renderings depend on the spread; others stay cached.
    if (sdf) Reset();
}

void CGlyphCache::MarkDirty(int32_t x, int32_t y, int32_t w, int32_t h) {
    // An empty rectangle is replaced, not merged, or its 0, 0 corner would stretch the upload to
    // the texture's origin.
    if (dirty.Empty()) {
        dirty = GlyphCacheRect{x, y, x + w, y + h};
        return;
    }
    dirty.left = std::min(dirty.left, x);
    dirty.top = std::min(dirty.top, y);
    dirty.right = std::max(dirty.right, x + w);
    dirty.bottom = std::max(dirty.bottom, y + h);
}

void CGlyphCache::ClearArea(int32_t x, int32_t y, int32_t w, int32_t h) {
    for (int32_t r = 0; r < h; ++r)
        std::fill_n(pixels.begin() + static_cast<ptrdiff_t>(y + r) * textureWidth + x, w, kClear);
}

GlyphCacheCell* CGlyphCache::AddGlyph(CFont* font, CFontGlyph* glyph, bool antialias) {
    (void)font;
    const int64_t frame = GlyphCache_Frame();
    bool rendered = false;
    FT_GlyphSlot slot = nullptr;
    if (face && FT_Load_Glyph(face, FT_Get_Char_Index(face, glyph->ch), FT_LOAD_DEFAULT) == 0) {
        slot = face->glyph;
        // The distance field is made from the bitmap of the first rendering, so the order of the
        // two calls matters.
        rendered = FT_Render_Glyph(slot, antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) == 0 &&
                   (!sdf || FT_Render_Glyph(slot, FT_RENDER_MODE_SDF) == 0);
    }
    int32_t top = 0;
    if (rendered) {
        // Gap between the ascender line and the bitmap, so all cells share one line top. A glyph
        // rising above the ascender gets 0.
        top = std::max(0, Ceil64(face->size->metrics.ascender - slot->metrics.horiBearingY));
        const int32_t needH = top + static_cast<int32_t>(slot->bitmap.rows);
        const int32_t needW = static_cast<int32_t>(slot->bitmap.width);
        // Cells are equal in size, so one larger glyph evicts all others. The size never shrinks
        // in Reset, so this stops once the largest glyph has been seen. It must happen before the
        // tail is read, as Reset replaces the list.
        if (needW > cellWidth || needH > cellHeight) {
            cellWidth = std::max(cellWidth, needW);
            cellHeight = std::max(cellHeight, needH);
            Reset();
        }
    }
    GlyphCacheCell* cell = tail;
    if (!cell) return nullptr;
    // Least recently used to the head.
    if (cell != head) {
        tail = cell->prev;
        tail->next = nullptr;
        cell->prev = nullptr;
        cell->next = head;
        head->prev = cell;
        head = cell;
    }
    if (cell->glyph) {
        // Vertices queued in this frame may still show the old glyph, so they are drawn before its
        // pixels are overwritten.
        if (cell->frameStamp == frame) {
            ++flushes;
            if (flushBatch) flushBatch();
        }
        Uncache(cell->glyph);
        m_cells.erase(cell->glyph);
    }
    cell->glyph = glyph;
    glyph->x = static_cast<int16_t>(cell->x);
    glyph->y = static_cast<int16_t>(cell->y);
    m_cells[glyph] = cell;
    const int32_t ax = cell->x - marginX, ay = cell->y - marginY;
    const int32_t aw = cellWidth + 2 * marginX, ah = cellHeight + 2 * marginY;
    // The margins must fit too. On failure the glyph is marked uncached again and the returned
    // cell holds no glyph.
    if (ax < 0 || ay < 0 || ax + aw > textureWidth || ay + ah > textureHeight) {
        MainLogConsole.Output(
            "ERROR: Font cache too small for font glyph - cache size is %dx%d, glyph bounds are %d,%d to %d,%d\n",
            textureWidth, textureHeight, ax, ay, ax + aw, ay + ah);
        Uncache(glyph);
        cell->glyph = nullptr;
        m_cells.erase(glyph);
        return cell;
    }
    // The margins are cleared as well, so sampling just outside the glyph finds no remains. A
    // glyph that failed to render keeps this blank cell and is not tried again until evicted.
    ClearArea(ax, ay, aw, ah);
    if (rendered) {
        const FT_Bitmap& b = slot->bitmap;
        glyph->w = static_cast<int16_t>(b.width);
        glyph->shift = static_cast<int16_t>(Ceil64(slot->advance.x));
        glyph->offset = static_cast<int16_t>(Ceil64(slot->metrics.horiBearingX));
        glyph->h = static_cast<int16_t>(top + static_cast<int32_t>(b.rows));
        const int32_t rows = std::min(static_cast<int32_t>(b.rows), cellHeight - top);
        const int32_t cols = std::min(static_cast<int32_t>(b.width), cellWidth);
        for (int32_t r = 0; r < rows; ++r) {
            const uint8_t* src = b.buffer + static_cast<ptrdiff_t>(r) * b.pitch;
            uint32_t* dst = pixels.data() + static_cast<size_t>(cell->y + top + r) * textureWidth + cell->x;
            // Coverage goes into the top byte: 128 gives 0x80FFFFFF.
            for (int32_t c = 0; c < cols; ++c) dst[c] = 0x00FFFFFFu | static_cast<uint32_t>(Coverage(b, src, c)) << 24;
        }
    }
    MarkDirty(ax, ay, aw, ah);
    return cell;
}

void CGlyphCache::Use(CFont* font, CFontGlyph* glyph) {
    if (glyph->w > 0 && glyph->h > 0 && glyph->x == -1 && glyph->y == -1) AddGlyph(font, glyph, font->antialias != 0);
    // Looked up again because AddGlyph may have found no room. The stamp serves AddGlyph's
    // same-frame test and does not move the cell in the list.
    auto it = m_cells.find(glyph);
    if (it != m_cells.end()) it->second->frameStamp = GlyphCache_Frame();
}
