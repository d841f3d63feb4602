/*
 * Tests points, rectangles, ellipses, lines and placed instances against the tiles of one tilemap
 * element. A test resolves the element id to a view of the map and its tileset, turns the shape
 * into the cells it may touch, and passes over cells that show no tile. What remains is decided by
 * occupancy, by simple geometry, or by the tileset's mask bits when the test is precise. The first
 * hit ends the scan, so one test adds the tilemap to the caller's list at most once. An instance
 * is moved for its test and put back before a missing tileset is reported.
 */
#include "Files/Room/Room_TilemapCollision.h"

#include <algorithm>
#include <cmath>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Values/Support_DsContainers.h"

namespace {

// One tilemap with everything the tests read from its tileset.
struct MapView {
    int32_t id;
    const CLayerTilemapElement* map;
    const CBackground* tileset;
    const CSprite* sprite;
    TilesetMask mask;
    bool precise;
    // Top-left corner of cell (0, 0), the layer's offset plus the element's, and the size of one
    // tile.
    float ox, oy, tw, th;
    // Whole tiles in one row of the collision sprite: 100 pixels with 32-pixel tiles give 3.
    int32_t columns;
};

// Missing means a quiet "no hit"; NoTileset also raises a runtime error.
enum class Lookup { Found, Missing, NoTileset };

// Generated masks, when there are some, take precedence over the count read from the file.
int32_t MaskCount(const CSprite* s) {
    return s->generatedMasks.empty() ? s->fileMaskCount : static_cast<int32_t>(s->generatedMasks.size());
}

// Writes v only when the result is Found, so callers must check the result before reading it. The
// pointers stored in it are borrowed from the room, background and sprite tables.
Lookup FindMap(int32_t id, MapView* v) {
    CRoom* room = Layer_GetTargetRoom();
    if (room == nullptr) return Lookup::Missing;
    CLayer* layer = nullptr;
    CLayerElement* e = Layer_FindElement(room, id, &layer);
    if (e == nullptr || e->kind != kLayerElement_Tilemap || e->layer == nullptr) return Lookup::Missing;
    const auto* map = static_cast<const CLayerTilemapElement*>(e);
    // This check lets ShownTile index the cells without a test of its own. Both factors are
    // widened first, since 65536 x 65536 would overflow int32.
    if (map->width <= 0 || map->height <= 0 ||
        map->cells.size() < static_cast<size_t>(map->width) * static_cast<size_t>(map->height))
        return Lookup::Missing;
    const CBackground* ts = Background_Get(map->tileset);
    if (ts == nullptr) return Lookup::NoTileset;
    const CSprite* s = Sprite_Get(ts->collisionSprite);
    // A tileset without a tile size has no cells to stand on.
    if (s == nullptr || MaskCount(s) < 1 || ts->tileWidth <= 0 || ts->tileHeight <= 0) return Lookup::Missing;
    v->id = id;
    v->map = map;
    v->tileset = ts;
    v->sprite = s;
    v->precise = s->collisionKind == COLLISION_PRECISE;
    // Mask 0 serves every animation frame; the frame instead selects which tile of the image is
    // looked up.
    v->mask = TilesetMask{s->GetMaskBits(0), s->width, s->height};
    v->ox = e->layer->x + map->x;
    v->oy = e->layer->y + map->y;
    v->tw = static_cast<float>(ts->tileWidth);
    v->th = static_cast<float>(ts->tileHeight);
    // The tile width was checked above, so this cannot divide by zero. A sprite narrower than one
    // tile gives 0, which ImageQuad raises to 1.
    v->columns = s->width / ts->tileWidth;
    return Lookup::Found;
}

// Found, else false; the missing tileset is reported under the caller's name.
bool Resolve(int32_t id, MapView* v, const char* who) {
    const Lookup l = FindMap(id, v);
    if (l == Lookup::NoTileset) ReportRuntimeError("%s() - could not find tileset for this map", who);
    return l == Lookup::Found;
}

// The tile a cell shows in the element's frame, 0 for an empty cell. Tile indices beyond the
// tileset's frame table and frames outside it show nothing.
int32_t ShownTile(const MapView& v, int32_t c, int32_t r, TileData* word) {
    *word = TileData_Masked(v.map->cells[static_cast<size_t>(r) * static_cast<size_t>(v.map->width) + static_cast<size_t>(c)],
                            v.map->mask);
    // The index is read after both masks are applied, so a mask that clears index bits can empty a
    // cell or change its tile.
    const uint32_t index = TileData_Index(*word);
    if (index == 0) return 0;
    const float f = v.map->frame;
    // The negated form also rejects a NaN frame. A framesPerTile below 1 counts as 1: frame 0.9
    // passes, 1.0 does not.
    if (!(f >= 0.0f && f < static_cast<float>(std::max(v.tileset->framesPerTile, 1)))) return 0;
    const int32_t shown = v.tileset->TileId(static_cast<int32_t>(index), static_cast<int32_t>(f));
    return shown > 0 ? shown : 0;
}

// Corners run clockwise from the top left; Apart and the clipping code rely on x[0], x[1], y[0]
// and y[2] being left, right, top and bottom. Column 2 with origin 10 and 32-pixel tiles spans 74
// to 106.
TileQuad CellQuad(const MapView& v, int32_t c, int32_t r) {
    const float l = static_cast<float>(c) * v.tw + v.ox, t = static_cast<float>(r) * v.th + v.oy;
    const float rt = l + v.tw, b = t + v.th;
    return TileQuad{{l, rt, rt, l}, {t, t, b, b}};
}

// Tile numbers run along the rows of the image: tile 7 with 3 columns is row 2, column 1.
TileQuad ImageQuad(const MapView& v, int32_t shown, TileData word) {
    const int32_t columns = std::max(v.columns, 1);
    const auto t = static_cast<uint32_t>(shown);
    TileQuad q;
    Tile_GetImageQuad(&q, static_cast<int32_t>(t / static_cast<uint32_t>(columns)),
                      static_cast<int32_t>(t % static_cast<uint32_t>(columns)), v.tw, v.th, word);
    return q;
}

// Both ends are inclusive.
struct Span {
    int32_t first, last;  // empty when first > last
};

// The cells of one axis that two coordinates cover, limited to the map.
Span CellSpan(float a, float b, float origin, float size, int32_t cells) {
    // For origin 0 and size 32, coordinates 40 and 100 give 1.25 and 3.125, hence cells 1 to 3. An
    // upper coordinate exactly on a boundary takes in the next cell: 64 gives cell 2.
    float lo = (a - origin) * (1.0f / size), hi = (b - origin) * (1.0f / size);
    // NaN has to go before the clamping, whose comparisons would not catch it, and before the
    // casts to int, which are undefined for it.
    if (std::isnan(lo) || std::isnan(hi)) return {0, -1};
    if (lo > hi) std::swap(lo, hi);
    hi = std::min(hi, static_cast<float>(cells - 1));
    lo = std::max(lo, 0.0f);
    // A shape wholly beside the map covers nothing; inside, a lower bound past the last whole
    // index still lies in the last cell.
    if (hi < 0.0f || lo >= static_cast<float>(cells)) return {0, -1};
    // The lower bound is at least 0 here, so the cast rounds down just as floor does.
    return {static_cast<int32_t>(lo), static_cast<int32_t>(std::floor(hi))};
}

// Visits the non-empty cells under the box, column by column, top to bottom, until visit is true.
template <class Visit>
bool ForCells(const MapView& v, float x1, float y1, float x2, float y2, Visit visit) {
    // A shape beside the map gives an empty span on some axis, so the loops never reach visit.
    const Span cs = CellSpan(x1, x2, v.ox, v.tw, v.map->width), rs = CellSpan(y1, y2, v.oy, v.th, v.map->height);
    for (int32_t c = cs.first; c <= cs.last; ++c)
        for (int32_t r = rs.first; r <= rs.last; ++r) {
            TileData word;
            const int32_t shown = ShownTile(v, c, r, &word);
            if (shown != 0 && visit(c, r, shown, word)) return true;
        }
    return false;
}

// Returns true unconditionally so that it can close an && chain after a successful scan. A null
// list means the caller wants only the yes or no.
bool Hit(const MapView& v, CDsList* list) {
    if (list != nullptr) {
        RValue ref;
        ref.v64 = RValue_MakeRefPayload(REFTYPE_TILEMAP, v.id);
        ref.flags = 0;
        ref.kind = VALUE_REF;
        list->Add(ref);
    }
    return true;
}

// The edges are not treated alike: for a cell from 32 to 64, a box starting at 64 is apart, while
// one ending at 32 is not. The box must come with its minimum first.
bool Apart(const TileQuad& cell, float minX, float minY, float maxX, float maxY) {
    return minX >= cell.x[1] || cell.x[0] > maxX || minY >= cell.y[2] || cell.y[0] > maxY;
}

bool EllipseSamples(const TileQuad& cell, float x1, float y1, float x2, float y2) {
    const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2, rx = (x2 - x1) / 2, ry = (y2 - y1) / 2;
    const float xEnd = std::ceil(std::min(x2, cell.x[1])), yEnd = std::ceil(std::min(y2, cell.y[2]));
    const float xStart = std::floor(std::max(x1, cell.x[0])) + 0.5f, yStart = std::floor(std::max(y1, cell.y[0])) + 0.5f;
    // The box is clipped to the cell already, so the loops stay within one tile's pixels.
    for (float x = std::trunc(xStart); x <= xEnd; x += 1.0f)
        for (float y = std::trunc(yStart); y <= yEnd; y += 1.0f) {
            const float a = (x - cx) / rx, b = (y - cy) / ry;
            if (a * a + b * b <= 1.0f) return true;
        }
    return false;
}

}  // namespace

void Tile_GetImageQuad(TileQuad* q, int32_t sourceRow, int32_t sourceColumn, float tw, float th, TileData cell) {
    const float x = static_cast<float>(sourceColumn) * tw, y = static_cast<float>(sourceRow) * th;
    const float x2 = x + tw, y2 = y + th;
    // Corners of the cell's top-left, top-right, bottom-right and bottom-left in the image.
    struct Corners {
        float x[4], y[4];
    };
    const Corners kinds[8] = {
        {{x, x2, x2, x}, {y, y, y2, y2}},      {{x2, x, x, x2}, {y, y, y2, y2}},  // plain, mirror
        {{x, x2, x2, x}, {y2, y2, y, y}},      {{x2, x, x, x2}, {y2, y2, y, y}},  // flip, both
        {{x, x, x2, x2}, {y2, y, y, y2}},      {{x2, x2, x, x}, {y2, y, y, y2}},  // rotated
        {{x, x, x2, x2}, {y, y2, y2, y}},      {{x2, x2, x, x}, {y, y2, y2, y}},
    };
    // Mirror adds 1, flip 2 and rotate 4 to select the row of the table. Rotate alone is row 4,
    // whose first corner is (x, y2): the cell's top left shows the image's bottom left, as a
    // clockwise quarter turn requires.
    const int k = (TileData_Mirror(cell) ? 1 : 0) | (TileData_Flip(cell) ? 2 : 0) | (TileData_Rotate(cell) ? 4 : 0);
    for (int i = 0; i < 4; ++i) q->x[i] = kinds[k].x[i], q->y[i] = kinds[k].y[i];
}

bool Tilemap_PointPlace(float x, float y, int32_t elementId, CDsList* list) {
    MapView v;
    if (!Resolve(elementId, &v, "Tilemap_PointPlace")) return false;
    // A point off the map tests the nearest edge cell: games rely on a tilemap's edge reaching on
    // beyond it (walls at the room's border). Only a point that is no number meets nothing.
    const float fx = (x - v.ox) * (1.0f / v.tw), fy = (y - v.oy) * (1.0f / v.th);
    if (std::isnan(fx) || std::isnan(fy)) return false;
    // With 32-pixel tiles and origin 0, x = -50 gives -1.56 and is held at column 0. The clamped
    // values are never negative, so the casts below round down.
    const float cx = std::clamp(fx, 0.0f, static_cast<float>(v.map->width - 1));
    const float cy = std::clamp(fy, 0.0f, static_cast<float>(v.map->height - 1));
    const int32_t c = static_cast<int32_t>(cx), r = static_cast<int32_t>(cy);
    TileData word;
    const int32_t shown = ShownTile(v, c, r, &word);
    if (shown == 0) return false;
    // Without precise masks, a shown tile is solid over its whole cell.
    if (v.precise && v.mask.bits != nullptr) {
        const TileQuad cell = CellQuad(v, c, r), img = ImageQuad(v, shown, word);
        // Fractions of the way across and down the cell, taken at the pixel's centre: x = 40 in a
        // cell starting at 32 gives 8.5 / 32.
        const float u = (x + 0.5f - cell.x[0]) / v.tw, w = (y + 0.5f - cell.y[0]) / v.th;
        // Walks from the first image corner along the top and left edges, so mirror, flip and
        // rotation need no cases here. The 8.5 / 32 above, in a plain tile at image x 64, lands on
        // 72.5, which is mask column 72.
        const float ix = img.x[0] + (img.x[1] - img.x[0]) * u + (img.x[3] - img.x[0]) * w;
        const float iy = img.y[0] + (img.y[1] - img.y[0]) * u + (img.y[3] - img.y[0]) * w;
        // Guards the bit read below; the negated form also stops a NaN, which an infinite
        // coordinate can produce.
        if (!(ix >= 0.0f && iy >= 0.0f && ix < static_cast<float>(v.mask.width) && iy < static_cast<float>(v.mask.height)))
            return false;
        if (!Mask_TestBit(v.mask.bits, static_cast<int32_t>(ix), static_cast<int32_t>(iy), v.mask.width)) return false;
    }
    return Hit(v, list);
}

bool Tilemap_CollisionRect(float x1, float y1, float x2, float y2, int32_t elementId, CDsList* list, bool prec) {
    MapView v;
    if (!Resolve(elementId, &v, "Tilemap_CollisionRect")) return false;
    // Apart and the mask test take the box with its minimum first, while callers may give the
    // corners in either order.
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    // Mask bits are consulted only when the caller asks for them and the tileset's sprite is of
    // the precise kind.
    const bool precise = prec && v.precise;
    return ForCells(v, x1, y1, x2, y2, [&](int32_t c, int32_t r, int32_t shown, TileData word) {
               // Every cell visited is non-empty and within the box's span, so the first one
               // settles an imprecise test.
               if (!precise) return true;
               const TileQuad cell = CellQuad(v, c, r);
               if (Apart(cell, x1, y1, x2, y2)) return false;
               return Tile_CollideRect(v.mask, cell, ImageQuad(v, shown, word), SpriteBox{x1, y1, x2, y2});
           }) &&
           Hit(v, list);
}

bool Tilemap_CollisionEllipse(float x1, float y1, float x2, float y2, int32_t elementId, CDsList* list, bool prec) {
    MapView v;
    if (!Resolve(elementId, &v, "Tilemap_CollisionRect")) return false;
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    const bool precise = prec && v.precise;
    return ForCells(v, x1, y1, x2, y2, [&](int32_t c, int32_t r, int32_t shown, TileData word) {
               const TileQuad cell = CellQuad(v, c, r);
               // Unlike a rectangle, an ellipse leaves the corners of its box free, so an occupied
               // cell under the box is not enough even in an imprecise test.
               if (!precise) return EllipseSamples(cell, x1, y1, x2, y2);
               if (Apart(cell, x1, y1, x2, y2)) return false;
               return Tile_CollideEllipse(v.mask, cell, ImageQuad(v, shown, word), SpriteBox{x1, y1, x2, y2});
           }) &&
           Hit(v, list);
}

bool Tilemap_CollisionLine(float x1, float y1, float x2, float y2, int32_t elementId, CDsList* list, bool prec) {
    MapView v;
    if (!Resolve(elementId, &v, "Tilemap_CollisionLine")) return false;
    // The end points are swapped whole to keep the line's slope. Only x is in order afterwards; y1
    // may still exceed y2, hence the min and max below.
    if (x1 > x2) std::swap(x1, x2), std::swap(y1, y2);
    const bool precise = prec && v.precise;
    return ForCells(v, x1, y1, x2, y2, [&](int32_t c, int32_t r, int32_t shown, TileData word) {
               const TileQuad cell = CellQuad(v, c, r);
               if (!precise) return Tile_CollideLineBox(cell, x1, y1, x2, y2);
               if (Apart(cell, x1, std::min(y1, y2), x2, std::max(y1, y2))) return false;
               float xs = x1, ys = y1, xe = x2, ye = y2;
               // Cuts the line to the cell's left and right edges; a vertical line is passed on
               // uncut, as its slope would divide by zero. The line (0, 0) to (100, 50) in a cell
               // from x 32 to 64 becomes (32, 16) to (64, 32).
               if (x1 != x2) {
                   if (cell.x[0] > xs) ys = y1 + (cell.x[0] - x1) * (y2 - y1) / (x2 - x1), xs = cell.x[0];
                   if (xe > cell.x[1]) ye = y2 + (cell.x[1] - x2) * (y2 - ys) / (x2 - xs), xe = cell.x[1];
                   // The line's box can overlap a cell that the line itself passes above or below;
                   // the cut piece shows it.
                   if ((ys < cell.y[0] && ye < cell.y[0]) || (ys >= cell.y[2] && ye >= cell.y[2])) return false;
               }
               return Tile_CollideLine(v.mask, cell, ImageQuad(v, shown, word), xs, ys, xe, ye);
           }) &&
           Hit(v, list);
}

namespace {

// Moves the instance for the test and puts back its position and box whatever the outcome.
class Trial {
public:
    Trial(CInstance* i, float x, float y) : m_i(i) {
        // A stale box is brought up to date first, so that the box saved below belongs to the old
        // position.
        if ((i->instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) Compute_BoundingBox(i, false);
        m_x = i->x, m_y = i->y;
        m_l = i->bboxLeft, m_t = i->bboxTop, m_r = i->bboxRight, m_b = i->bboxBottom;
        m_flags = i->instanceFlags & INSTANCE_FLAG_BBOX_DIRTY;
        i->SetPosition(x, y);
        // The tests read the box fields directly, so a box left dirty by the move must be computed
        // now.
        if ((i->instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) Compute_BoundingBox(i, false);
    }
    ~Trial() {
        // The position goes back first: the saved box and dirty bit then overwrite whatever
        // SetPosition does to them.
        m_i->SetPosition(m_x, m_y);
        m_i->bboxLeft = m_l, m_i->bboxTop = m_t, m_i->bboxRight = m_r, m_i->bboxBottom = m_b;
        // Only the dirty bit is restored; other flags keep their present values.
        m_i->instanceFlags = (m_i->instanceFlags & ~INSTANCE_FLAG_BBOX_DIRTY) | m_flags;
    }
    // A copy would put the instance back a second time, perhaps after it had moved on.
    Trial(const Trial&) = delete;
    Trial& operator=(const Trial&) = delete;

private:
    CInstance* m_i;
    float m_x, m_y, m_l, m_t, m_r, m_b;
    uint32_t m_flags;
};

}  // namespace

bool Tilemap_InstancePlace(CInstance* instance, float x, float y, int32_t elementId, CDsList* list) {
    if (instance == nullptr) return false;
    MapView v;
    Lookup found;
    bool hit = false;
    {
        Trial trial(instance, x, y);
        const CSprite* s = Sprite_Get(instance->maskIndex >= 0 ? instance->maskIndex : instance->spriteIndex);
        // Leaving here still restores the instance, through the destructor of trial.
        if (s == nullptr || MaskCount(s) < 1) return false;
        found = FindMap(elementId, &v);
        if (found == Lookup::Found) {
            const float mapRight = v.ox + static_cast<float>(v.map->width) * v.tw;
            const float mapBottom = v.oy + static_cast<float>(v.map->height) * v.th;
            // Beside the map the clipped box turns inside out (l > r or t > b) and the test fails,
            // so edge tiles do not reach outwards as they do for a point.
            const float l = std::max(instance->bboxLeft, v.ox), r = std::min(instance->bboxRight, mapRight);
            const float t = std::max(instance->bboxTop, v.oy), b = std::min(instance->bboxBottom, mapBottom);
            // One precise side, tileset or instance, is enough to call for the mask test.
            const bool precise = v.precise || s->collisionKind == COLLISION_PRECISE;
            const SpritePlacement p{{instance->bboxLeft, instance->bboxTop, instance->bboxRight, instance->bboxBottom},
                                    instance->x, instance->y, instance->imageXScale, instance->imageYScale,
                                    instance->imageAngle};
            const int32_t frame = Sprite_FrameOf(std::trunc(instance->imageIndex), std::max(s->frameCount, 1));
            hit = l <= r && t <= b && ForCells(v, l, t, r, b, [&](int32_t c, int32_t rr, int32_t shown, TileData word) {
                      const TileQuad cell = CellQuad(v, c, rr);
                      if (precise) return Tile_CollideSpriteMask(s, frame, p, cell, ImageQuad(v, shown, word), v.mask);
                      // Box against cell, with the overlap rounded to pixels: it must cover a
                      // pixel on both axes. An overlap from 31.7 to 32.3 rounds to 32 and 32 and
                      // is no hit; 31.2 to 32.6 gives 31 and 33 and counts.
                      return std::floor(std::max(p.box.left, cell.x[0]) + 0.49999f) !=
                                 std::floor(std::min(p.box.right, cell.x[1]) + 0.5f) &&
                             std::floor(std::max(p.box.top, cell.y[0]) + 0.49999f) !=
                                 std::floor(std::min(p.box.bottom, cell.y[2]) + 0.5f);
                  });
        }
    }
    // Reported after the block, when the instance already has its own position and box back.
    if (found == Lookup::NoTileset) ReportRuntimeError("Tilemap_InstancePlace() - could not find tileset for this map");
    return hit && Hit(v, list);
}
