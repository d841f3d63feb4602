/*
 * Draws the layers of the running room and performs the Draw-event passes on the instances
 * standing on them. Layers_DrawAll takes the layers deepest first; for each it sets the depth,
 * brackets the drawing with effect methods, layer scripts and the layer's shader, and draws the
 * instances and then the elements. The event passes use a similar bracket but perform one Draw
 * subtype on instances alone. Both rely on a shared region, set beforehand, to cull tilemaps and
 * size backgrounds. Game code may run inside a walk and destroy things, so the walks carry ids and
 * look layers, instances and elements up again.
 */
#include "Files/Room/Room_LayerDraw.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Base/RealToInt.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Room/Room_LayerScripts.h"
#include "Files/Shader/Shader_Main.h"
#include <exception>

namespace {

// The area being drawn, as left, top, right, bottom in room coordinates. Backgrounds without a
// sprite fill it, tiled backgrounds repeat across it and tilemaps draw only the cells that meet
// it.
float g_Region[4] = {0, 0, 0, 0};

// Written straight into the memory the batch hands out, so the order and size of the fields must
// stay those of kVertexFormat_Textured.
struct Vertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
// 8 bytes of texture coordinates, 4 of colour and 12 of position, with no padding between them.
static_assert(sizeof(Vertex) == 24, "the textured vertex format is 24 bytes");

constexpr int32_t kMaxQuadsReserved = 2730;  // 16380 vertices, under the batch limit
// 4194304 copies. The counts stay doubles until they have been compared with this, so a huge or
// infinite product is caught before anything is converted to an integer.
constexpr double kMaxBackgroundTiles = 4.0 * 1024 * 1024;

// Masking with all four flags and comparing with the visible one tests everything at once: an
// instance that is visible but also deactivated or removed gives a different value and is not
// drawn.
constexpr uint32_t kDrawableMask = INSTANCE_FLAG_REMOVED | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_VISIBLE |
                                   INSTANCE_FLAG_TIMED_REMOVAL;

// Texture corners for a cell: top-left, top-right, bottom-left, bottom-right.
void TileCorners(const TilesetDrawParams& p, const CBackground* ts, uint32_t image, TileData td, float u[4], float v[4]) {
    // At least one column, so the remainder and the division below never divide by zero. With 8
    // columns, image 11 lies in column 3 of row 1.
    const uint32_t columns = ts->tileColumns > 0 ? static_cast<uint32_t>(ts->tileColumns) : 1u;
    float uL = static_cast<float>(image % columns) * p.uStride + p.u0, uR = uL + p.uSize;
    float vT = static_cast<float>(image / columns) * p.vStride + p.v0, vB = vT + p.vSize;
    // Mirror and flip swap the edges before the rotation is looked at, so a rotated cell turns the
    // picture that was already mirrored or flipped.
    if (TileData_Mirror(td)) std::swap(uL, uR);
    if (TileData_Flip(td)) std::swap(vT, vB);
    if (TileData_Rotate(td)) {
        // A quarter turn clockwise: the quad's top-left corner shows the image's bottom-left and
        // its top-right corner shows the image's top-left.
        u[0] = uL, v[0] = vB, u[1] = uL, v[1] = vT, u[2] = uR, v[2] = vB, u[3] = uR, v[3] = vT;
    } else {
        u[0] = uL, v[0] = vT, u[1] = uR, v[1] = vT, u[2] = uL, v[2] = vB, u[3] = uR, v[3] = vB;
    }
}

// Two triangles (top-left, top-right, bottom-left) and (bottom-left, top-right, bottom-right); the
// corner colours come top-left, top-right, bottom-right, bottom-left.
void WriteQuad(Vertex* out, float x1, float y1, float x2, float y2, float z, const float u[4], const float v[4],
               const uint32_t colours[4]) {
    const float xs[4] = {x1, x2, x1, x2}, ys[4] = {y1, y1, y2, y2};
    // The positions go row by row while the colours go round the quad, so the last two colours
    // change places here.
    const uint32_t cs[4] = {colours[0], colours[1], colours[3], colours[2]};
    static const int kOrder[6] = {0, 1, 2, 2, 1, 3};
    for (int k = 0; k < 6; ++k) {
        const int c = kOrder[k];
        out[k] = Vertex{u[c], v[c], cs[c], xs[c], ys[c], z};
    }
}

// The tile image of a masked cell, 0 for nothing to draw.
uint32_t TileImage(const CBackground* ts, TileData td, int32_t frame) {
    const uint32_t index = TileData_Index(td);
    // Index 0 is the empty cell. A TileId of zero or less also ends up as 0, so callers need a
    // single test for nothing to draw.
    if (index == 0) return 0;
    const int32_t id = ts->TileId(static_cast<int32_t>(index), frame);
    return id > 0 ? static_cast<uint32_t>(id) : 0;
}

// One tile of a trimmed page, drawn through the page entry.
void DrawTileGeneral(const CBackground* ts, const TilesetDrawParams& p, uint32_t image, TileData td, float cx,
                     float cy, const uint32_t colours[4], float alpha) {
    const uint32_t columns = ts->tileColumns > 0 ? static_cast<uint32_t>(ts->tileColumns) : 1u;
    const float tw = static_cast<float>(ts->tileWidth), th = static_cast<float>(ts->tileHeight);
    const float bx = static_cast<float>(ts->tileSepX), by = static_cast<float>(ts->tileSepY);
    // Every tile has the separation on both of its sides, so the step is two separations plus the
    // tile. With a width of 16 and a separation of 2, column 3 starts at 20 * 3 + 2 = 62 image
    // pixels, which the page scale then turns into page pixels.
    const float left = ((2 * bx + tw) * static_cast<float>(image % columns) + bx) * p.pageScaleX;
    const float top = ((2 * by + th) * static_cast<float>(image / columns) + by) * p.pageScaleY;
    // Mirroring and flipping are done with negative scales, which make the tile grow left or up
    // from its position. The shifts below move it back into its cell: a mirrored, unrotated tile
    // goes right by tw / 2 * 2 = tw.
    const float xs = TileData_Mirror(td) ? -1.0f : 1.0f, ys = TileData_Flip(td) ? -1.0f : 1.0f;
    float x = cx, y = cy;
    float angle = 0.0f;
    if (TileData_Rotate(td)) {
        // The quarter turn swings the tile's height to the left of its position, so an unflipped
        // tile moves right by th / 2 * 2 = th. A flipped one already extends to the right and
        // moves by 0. Mirroring shifts down by tw for the same reason.
        x += th / 2 * (1 + ys);
        y += tw / 2 * (1 - xs);
        angle = static_cast<float>(-M_PI / 2);
    } else {
        x += tw / 2 * (1 - xs);
        y += th / 2 * (1 - ys);
    }
    // The source rectangle is in page pixels and the scale is divided by the page scale, so the
    // two cancel out on screen: at a page scale of 0.5 a 16 pixel tile reads 8 page pixels and
    // draws them at scale 2.
    TPE_DrawGeneral(ts->entry, left, top, tw * p.pageScaleX, th * p.pageScaleY, x, y, xs / p.pageScaleX,
                    ys / p.pageScaleY, angle, colours[0], colours[1], colours[2], colours[3], alpha);
}

}  // namespace

// The values hold until the next call. The event passes set them from their own rectangle, while
// Layers_DrawAll draws with whatever was set last.
void Layers_SetRegion(float left, float top, float right, float bottom) {
    g_Region[0] = left, g_Region[1] = top, g_Region[2] = right, g_Region[3] = bottom;
}

// A forced depth is returned as it is, without the clamp. Otherwise a layer at 20000 draws at
// 16000, the same depth as any other layer beyond the limit.
float Layer_DrawDepth(const CLayer* layer) {
    if (Layer_DepthForced) return Layer_ForcedDepth;
    return std::clamp(layer->depth, -16000.0f, 16000.0f);
}

// Callers test drawable first and batchable second. Drawable without batchable means the texture
// is ready but the tiles must go one by one through the page entry; an early return before
// drawable is set leaves the default values.
TilesetDrawParams Tileset_GetDrawParams(const CBackground* ts) {
    TilesetDrawParams p;
    if (ts == nullptr || ts->width <= 0 || ts->height <= 0) return p;
    const float bx = static_cast<float>(ts->tileSepX), by = static_cast<float>(ts->tileSepY);
    const float tw = static_cast<float>(ts->tileWidth), th = static_cast<float>(ts->tileHeight);
    if (ts->entry == nullptr) {
        if (ts->textureId < 0 || !Texture_Prepare(ts->textureId)) return p;
        CTexture* t = Texture_Get(ts->textureId);
        if (t == nullptr || t->texture == nullptr) return p;
        const float w = static_cast<float>(ts->width), h = static_cast<float>(ts->height);
        p.texture = t->texture;
        // A tileset with a texture of its own: coordinates are plain fractions of its size. At a
        // width of 256, tiles of 16 and a separation of 2 give u0 = 2/256, uSize = 16/256 and
        // uStride = 20/256.
        p.u0 = bx / w, p.v0 = by / h, p.uSize = tw / w, p.vSize = th / h;
        p.uStride = (2 * bx + tw) / w, p.vStride = (2 * by + th) / h;
        p.batchable = p.drawable = true;
        return p;
    }
    const TexturePageEntry* e = ts->entry;
    if (!Texture_Prepare(e->texture)) return p;
    CTexture* t = Texture_Get(e->texture);
    if (t == nullptr || t->texture == nullptr || e->fullWidth <= 0 || e->fullHeight <= 0) return p;
    p.texture = t->texture;
    // Size on the page over the size the entry stands for: an image stored 512 wide for a width of
    // 1024 gives 0.5.
    p.pageScaleX = static_cast<float>(e->width) / e->fullWidth;
    p.pageScaleY = static_cast<float>(e->height) / e->fullHeight;
    p.drawable = true;
    // A trimmed entry holds only part of the full image, so a regular grid of texture coordinates
    // could reach beyond what is stored. It is returned drawable but not batchable.
    const bool trimmed = e->xOffset != 0 || e->yOffset != 0 || e->targetWidth != e->fullWidth ||
                         e->targetHeight != e->fullHeight;
    if (trimmed) return p;
    // Texture coordinates for one pixel of the unscaled image. The entry's own x and y are already
    // page pixels and so take the texel size without the page scale.
    const float tu = t->texelWidth * p.pageScaleX, tv = t->texelHeight * p.pageScaleY;
    p.u0 = e->x * t->texelWidth + bx * tu, p.v0 = e->y * t->texelHeight + by * tv;
    p.uSize = tw * tu, p.vSize = th * tv;
    p.uStride = 2 * bx * tu + p.uSize, p.vStride = 2 * by * tv + p.vSize;
    p.batchable = true;
    return p;
}

void Tilemap_Draw(const float region[4], const CLayer* layer, const CLayerTilemapElement* e, float x, float y,
                  float depth) {
    Tilemap_DrawWithTileset(region, layer, e, Background_Get(e->tileset), x, y, depth);
}

// With a layer, the position comes from the element plus the layer and the depth from the current
// graphics state; x, y and depth count only when layer is null.
void Tilemap_DrawWithTileset(const float region[4], const CLayer* layer, const CLayerTilemapElement* e,
                             const CBackground* ts, float x, float y, float depth) {
    if (ts == nullptr || ts->tileWidth <= 0 || ts->tileHeight <= 0) return;
    // Cells are read at row * width + col, which stays inside the array only while its size
    // matches the map. The product is formed as size_t so that large maps do not overflow 32 bits.
    if (e->cells.size() != static_cast<size_t>(e->width) * static_cast<size_t>(e->height)) return;
    const TilesetDrawParams p = Tileset_GetDrawParams(ts);
    if (!p.drawable) return;
    float ox = x, oy = y, z = depth;
    if (layer != nullptr) {
        ox = e->x + layer->x;
        oy = e->y + layer->y;
        z = Graphics_GetDepth();
    }
    // A bit must be set in both masks to survive. The result is applied to each cell before its
    // index, mirror, flip and rotate bits are read.
    const uint32_t mask = e->mask & Tile_GlobalMask;
    const auto frame = Real_ToIntSaturated<int32_t>(e->frame);
    // Tilemaps draw in white at full alpha whatever the current draw colour is, unlike Tile_Draw,
    // which takes the current colour and alpha.
    const uint32_t* white = Graphics_GetCornerColours(0xFFFFFFu, 1.0);
    const uint32_t colours[4] = {white[0], white[1], white[2], white[3]};
    const int32_t tw = ts->tileWidth, th = ts->tileHeight;
    if (!p.batchable) {
        // This path visits every cell and does not cull against the region.
        for (int32_t row = 0; row < e->height; ++row)
            for (int32_t col = 0; col < e->width; ++col) {
                const TileData td = e->cells[static_cast<size_t>(row) * e->width + col] & mask;
                if (const uint32_t image = TileImage(ts, td, frame))
                    DrawTileGeneral(ts, p, image, td, static_cast<float>(col) * tw + ox,
                                    static_cast<float>(row) * th + oy, colours, 1.0f);
            }
        return;
    }
    // Only the choice of cells uses the truncated position; the quads below keep the fractional
    // one.
    const float fx = std::trunc(ox), fy = std::trunc(oy);
    // Clamped as floats first: a far-off view must not overflow the conversion to a cell number.
    auto cell = [](float v, int32_t limit) {
        const float t = std::trunc(v);
        // The negated test also sends a NaN to 0, and anything at or past the limit becomes the
        // limit before the conversion.
        return !(t > 0) ? 0 : t >= static_cast<float>(limit) ? limit : static_cast<int32_t>(t);
    };
    // First column inclusive, last exclusive. With the map at 0, tiles of 32 and a region from 100
    // to 420, c0 is trunc(3.125) = 3 and c1 is trunc(14.125) = 14, so columns 3 to 13 are drawn
    // and cover 96 to 448.
    const int32_t c0 = cell((region[0] - fx) / tw, e->width);
    const int32_t c1 = cell((region[2] - fx + tw) / tw, e->width);
    const int32_t r0 = cell((region[1] - fy) / th, e->height);
    const int32_t r1 = cell((region[3] - fy + th) / th, e->height);
    if (c0 >= c1 || r0 >= r1) return;
    // Cells not yet visited, empty ones included, since the loop counts down on every step. It is
    // the upper bound for the next reservation.
    int64_t left = static_cast<int64_t>(c1 - c0) * (r1 - r0);
    Vertex* out = nullptr;
    int32_t reserved = 0;
    for (int32_t row = r0; row < r1; ++row) {
        for (int32_t col = c0; col < c1; ++col, --left) {
            const TileData td = e->cells[static_cast<size_t>(row) * e->width + col] & mask;
            const uint32_t image = TileImage(ts, td, frame);
            if (image == 0) continue;
            // Nothing is reserved until a tile with an image turns up, and a new block is taken
            // only when the last is used up. For 5000 filled cells the blocks are 2730 and then
            // 2270 quads.
            if (reserved == 0) {
                reserved = static_cast<int32_t>(std::min<int64_t>(left, kMaxQuadsReserved));
                out = static_cast<Vertex*>(GR_Batch_AllocVertices(kPrim_TriangleList, p.texture,
                                                                   kVertexFormat_Textured, reserved * 6));
                if (out == nullptr) return;
            }
            float u[4], v[4];
            TileCorners(p, ts, image, td, u, v);
            const float x1 = static_cast<float>(col) * tw + ox, y1 = static_cast<float>(row) * th + oy;
            WriteQuad(out, x1, y1, x1 + tw, y1 + th, z, u, v, colours);
            out += 6;
            --reserved;
        }
    }
    // Empty cells leave the end of the last block unwritten. Those vertices must go back, or the
    // batch would draw whatever the memory held.
    if (reserved > 0) GR_Batch_ReturnVertices(reserved * 6);
}

void Tile_Draw(int32_t tileset, TileData tile, int32_t frame, float x, float y, float depth) {
    const CBackground* ts = Background_Get(tileset);
    // framesPerTile is tested here because the frame is divided by it below.
    if (ts == nullptr || ts->framesPerTile <= 0 || ts->tileWidth <= 0 || ts->tileHeight <= 0) return;
    const TilesetDrawParams p = Tileset_GetDrawParams(ts);
    if (!p.drawable) return;
    // The remainder keeps the sign of the frame; a negative one wraps into the tile's frames.
    int32_t f = frame % ts->framesPerTile;
    // With 4 frames, frame -1 has the remainder -1 and becomes 3.
    if (f < 0) f += ts->framesPerTile;
    const TileData td = tile & Tile_GlobalMask;
    const uint32_t image = TileImage(ts, td, f);
    if (image == 0) return;
    const uint32_t* c = Graphics_GetCornerColours(Graphics_GetColour(), Graphics_GetAlpha());
    const uint32_t colours[4] = {c[0], c[1], c[2], c[3]};
    if (!p.batchable) {
        DrawTileGeneral(ts, p, image, td, x, y, colours, static_cast<float>(Graphics_GetAlpha()));
        return;
    }
    auto* out = static_cast<Vertex*>(GR_Batch_AllocVertices(kPrim_TriangleList, p.texture, kVertexFormat_Textured, 6));
    if (out == nullptr) return;
    float u[4], v[4];
    TileCorners(p, ts, image, td, u, v);
    WriteQuad(out, x, y, x + ts->tileWidth, y + ts->tileHeight, depth, u, v, colours);
}

void BackgroundElement_Draw(const CLayer* layer, const CLayerBackgroundElement* element) {
    const LayerBackground& b = element->background;
    if (!b.visible) return;
    CSprite* s = Sprite_Data(b.sprite);
    if (s == nullptr) {
        // The alpha is global drawing state, so it is saved and put back for whatever draws next.
        const double saved = Graphics_GetAlpha();
        Graphics_SetAlpha(b.alpha);
        const uint32_t c = static_cast<uint32_t>(b.blend) & 0xFFFFFFu;
        Graphics_DrawRectangleColour(g_Region[0] - 1, g_Region[1] - 1, g_Region[2] + 1, g_Region[3] + 1, c, c, c, c, false);
        Graphics_SetAlpha(saved);
        return;
    }
    float xs = b.xscale, ys = b.yscale;
    // Stretching replaces the element's own scales: a sprite 320 wide in a room 1280 wide is drawn
    // at scale 4.
    if (b.stretch && Run_Room != nullptr) {
        xs = static_cast<float>(Run_Room->width) / static_cast<float>(s->width);
        ys = static_cast<float>(Run_Room->height) / static_cast<float>(s->height);
    }
    const float w = static_cast<float>(s->width) * xs, h = static_cast<float>(s->height) * ys;
    // Written as negated comparisons so that NaN is rejected along with zero and negative sizes;
    // the tiling below divides by both.
    if (!(w > 0) || !(h > 0)) return;
    // Tiled axes start at the tile boundary left of (or above) the region and run past its end.
    float x0 = layer->x, y0 = layer->y;
    double columns = 1, rows = 1;
    if (b.htiled) {
        // With the region from 100 to 500, the layer at 10 and copies 64 wide, x0 is 10 + 1 * 64 =
        // 74 and the count is ceil(426 / 64) = 7, which reaches 522.
        x0 = layer->x + std::floor((g_Region[0] - layer->x) / w) * w;
        columns = std::ceil((g_Region[2] - x0) / w);
    }
    if (b.vtiled) {
        y0 = layer->y + std::floor((g_Region[1] - layer->y) / h) * h;
        rows = std::ceil((g_Region[3] - y0) / h);
    }
    // Scales from game code can make the tiles vanishingly small: beyond this many copies (or
    // for positions no float can step through) nothing is drawn rather than the frame stalling.
    if (!(columns >= 1)) columns = 1;
    // A NaN or a count below one becomes a single copy.
    if (!(rows >= 1)) rows = 1;
    // Both counts are at least 1 here, so once the product passes this test each one fits the
    // integer loops below.
    if (columns * rows > kMaxBackgroundTiles) return;
    const int32_t ox = s->xorigin, oy = s->yorigin;
    // With the origin at zero, each copy is placed by its top-left corner, as the grid expects.
    // The sprite is shared with its other users, so the origin is put back after the loops.
    s->xorigin = s->yorigin = 0;
    const double index = std::trunc(b.imageIndex);
    const uint32_t blend = static_cast<uint32_t>(b.blend) & 0xFFFFFFu;
    for (int32_t r = 0; r < static_cast<int32_t>(rows); ++r)
        for (int32_t c = 0; c < static_cast<int32_t>(columns); ++c)
            s->DrawExt(index, x0 + static_cast<float>(c) * w, y0 + static_cast<float>(r) * h, xs, ys, 0.0f, blend, b.alpha);
    s->xorigin = ox;
    s->yorigin = oy;
}

bool Instance_Drawable(const CInstance* i) { return (i->instanceFlags & kDrawableMask) == INSTANCE_FLAG_VISIBLE; }

void Instance_DrawSprite(CInstance* i) {
    const CSprite* s = Sprite_Data(i->spriteIndex);
    if (s == nullptr) return;
    if (s->type == SPRITE_SKELETON) {
        // The skeleton follows the image index across wraps: the carried frames go with it.
        const double index = static_cast<double>(i->GetImageIndex()) + i->frameCarry;
        // The carried frames have just gone into the index; left in place they would be added
        // again at the next draw.
        i->frameCarry = 0.0f;
        // The previous drawing instance is put back afterwards, so a skeleton drawn during another
        // instance's drawing does not displace it.
        CInstance* saved = Sprite_GetDrawingInstance();
        Sprite_SetDrawingInstance(i);
        s->DrawExt(index, i->x, i->y, i->imageXScale, i->imageYScale, i->imageAngle, i->imageBlend, i->imageAlpha);
        Sprite_SetDrawingInstance(saved);
        return;
    }
    const SpriteInstanceDraw d{i->x, i->y, i->imageXScale, i->imageYScale, i->imageAngle, i->GetImageIndex(),
                               i->imageBlend, i->imageAlpha};
    if ((i->instanceFlags & INSTANCE_FLAG_PLAIN_DRAW) != 0) s->DrawInstanceSimple(d);
    else s->DrawInstance(d);
}

namespace {

// Instances that an instance track created are drawn by their sequence, in its track's place.
bool SequenceDrawn(const CInstance* i) {
    // One flag alone does not keep an instance out of the layer's own drawing; both must be set.
    constexpr uint32_t kBoth = INSTANCE_FLAG_SEQUENCE_BOUND | INSTANCE_FLAG_DRAWN_BY_SEQUENCE;
    return (i->instanceFlags & kBoth) == kBoth;
}

// An object with a Draw event takes over its own drawing: the sprite is drawn here only when there
// is no such event.
void DrawInstance(CInstance* i) {
    if (!Instance_Drawable(i) || i->objectDef == nullptr || SequenceDrawn(i)) return;
    if (i->objectDef->HasEvent(kEventType_Draw, 0)) {
        Event_Perform(i, i, kEventType_Draw, 0);
        return;
    }
    Instance_DrawSprite(i);
}

// While its draw handler is null, sequence elements are skipped.
LayerSequenceHandlers s_sequenceHandlers;

void DrawElement(const CLayer* layer, CLayerElement* e) {
    switch (e->kind) {
        case kLayerElement_Background:
            BackgroundElement_Draw(layer, static_cast<CLayerBackgroundElement*>(e));
            break;
        case kLayerElement_Sprite: {
            const auto* s = static_cast<CLayerSpriteElement*>(e);
            if (CSprite* sprite = Sprite_Data(s->sprite))
                sprite->DrawExt(s->imageIndex, s->x + layer->x, s->y + layer->y, s->xscale, s->yscale, s->angle,
                                static_cast<uint32_t>(s->blend) & 0xFFFFFFu, s->alpha);
            break;
        }
        case kLayerElement_Tilemap:
            // The zeros go unused: a layer is passed, so position and depth come from the element,
            // the layer and the depth DrawLayer set.
            Tilemap_Draw(g_Region, layer, static_cast<CLayerTilemapElement*>(e), 0, 0, 0);
            break;
        case kLayerElement_Tile: {
            const auto* t = static_cast<CLayerTileElement*>(e);
            CSprite* sprite = Sprite_Data(t->index);
            if (!t->visible || sprite == nullptr) break;
            const float xa = t->x, xb = t->x + t->width * t->xscale, ya = t->y, yb = t->y + t->height * t->yscale;
            if (std::min(xa, xb) > g_Region[2] || std::min(ya, yb) > g_Region[3] || std::max(xa, xb) < g_Region[0] ||
                std::max(ya, yb) < g_Region[1])
                break;
            sprite->DrawPart(0, static_cast<float>(t->sourceLeft), static_cast<float>(t->sourceTop),
                             static_cast<float>(t->width), static_cast<float>(t->height), t->x + layer->x,
                             t->y + layer->y, t->xscale, t->yscale, static_cast<uint32_t>(t->blend) & 0xFFFFFFu,
                             t->alpha);
            break;
        }
        case kLayerElement_Particle:
            if (Layer_ParticleService().draw != nullptr)
                Layer_ParticleService().draw(layer, static_cast<CLayerParticleElement*>(e));
            break;
        case kLayerElement_Sequence:
            if (s_sequenceHandlers.draw != nullptr) s_sequenceHandlers.draw(layer, static_cast<CLayerSequenceElement*>(e));
            break;
        default:
            break;
    }
}

// False once game code has asked for a room change or Run_Room has become another room. The walks
// test it after game code may have run and before they touch the room again.
bool WalkGoesOn(const CRoom* room) { return RoomChangeCode == kRoomChange_None && Run_Room == room; }

// A layer's shader is requested for the layer's drawing and dropped after it, also when game code
// run inside the layer throws.
class LayerShaderScope {
public:
    explicit LayerShaderScope(int32_t shader) : m_shader(shader) { Layer_ApplyShader(shader); }
    ~LayerShaderScope() {
        // Compares counts rather than testing for any exception, so a scope created while another
        // exception is already unwinding does not take that one for its own.
        if (std::uncaught_exceptions() > m_exceptions) ResetQuietly();
    }
    void End() { Layer_ResetShader(m_shader); }

private:
    void ResetQuietly() {
        if (m_shader == -1) return;
        // Sets the index without the flush and commit of Layer_ResetShader, because an exception
        // leaving a destructor during unwinding would end the program.
        Shader_SetByIndex(-1);
    }
    int32_t m_shader;
    // Taken at construction: the number of exceptions already in flight when the scope begins.
    int m_exceptions = std::uncaught_exceptions();
};

// The instances standing on a layer, newest first.
void CollectInstanceIds(const CLayer* layer, std::vector<int32_t>& ids) {
    ids.clear();
    // The ids are a snapshot, so instances that join the layer during the walk are not visited by
    // it.
    for (CInstance* i : layer->instances) ids.push_back(i->id);
}

// The instance of that id when it still stands on the layer.
CInstance* InstanceOnLayer(int32_t id, int32_t layerId) {
    CInstance* i = Instance_Find(id);
    // The instance may still exist but have moved. It is then skipped here and met again if its
    // new layer comes later in the walk.
    if (i == nullptr || (i->instanceFlags & INSTANCE_FLAG_ON_LAYER) == 0 || i->layerId != layerId) return nullptr;
    return i;
}

// One layer's Draw walk. Game code run by a Draw event may remove anything, so the walk holds ids
// and finds each instance and element again before it touches it.
void DrawLayerContents(CRoom* room, int32_t layerId) {
    std::vector<int32_t> ids;
    const CLayer* layer = Room_FindLayer(room, layerId);
    CollectInstanceIds(layer, ids);
    for (int32_t id : ids) {
        if (!WalkGoesOn(room)) return;
        if (CInstance* i = InstanceOnLayer(id, layerId)) DrawInstance(i);
    }
    // The element ids are gathered only after the instances have drawn, so elements that Draw
    // events added to this layer are included. The layer itself may be gone by now.
    layer = Room_FindLayer(room, layerId);
    if (layer == nullptr) return;
    ids.clear();
    for (CLayerElement* e = layer->first; e != nullptr; e = e->next) ids.push_back(e->id);
    for (int32_t id : ids) {
        if (!WalkGoesOn(room)) return;
        CLayer* owner = nullptr;
        CLayerElement* e = Layer_FindElement(room, id, &owner);
        // Skips an element that was destroyed, or moved to another layer, by something drawn
        // before it.
        if (e == nullptr || owner == nullptr || owner->id != layerId) continue;
        DrawElement(owner, e);
    }
}

// The layers in drawing order, deepest first, so that layers of smaller depth cover them.
std::vector<int32_t> LayerIdsInDrawingOrder(const CRoom* room) {
    std::vector<int32_t> ids;
    ids.reserve(room->layers.size());
    // Ids instead of pointers, since a layer can be destroyed while the layers before it draw.
    for (auto it = room->layers.rbegin(); it != room->layers.rend(); ++it) ids.push_back((*it)->id);
    return ids;
}

void DrawLayer(CRoom* room, int32_t layerId) {
    CLayer* layer = Room_FindLayer(room, layerId);
    if (layer == nullptr || !layer->visible) return;
    // Set before the effect method and the begin script, so what they draw also lands at the
    // layer's depth.
    Graphics_SetDepth(Layer_DrawDepth(layer));
    Layer_CallEffectMethod(layer, "layer_begin", 0);
    if ((layer = Room_FindLayer(room, layerId)) == nullptr) return;
    // The shader goes on after layer_begin and comes off before layer_end, so the scripts and the
    // contents draw with it and the effect methods stand outside it.
    LayerShaderScope shader(layer->shader);
    LayerScript_Run(layer, false, 0);
    DrawLayerContents(room, layerId);
    if (!WalkGoesOn(room)) return;
    layer = Room_FindLayer(room, layerId);
    if (layer == nullptr) return;
    LayerScript_Run(layer, true, 0);
    shader.End();
    if ((layer = Room_FindLayer(room, layerId)) != nullptr) Layer_CallEffectMethod(layer, "layer_end", 0);
}

}  // namespace

namespace {
LayerEffectMethodHandler s_effectMethodHandler = nullptr;
}  // namespace

void Layer_SetEffectMethodHandler(LayerEffectMethodHandler handler) { s_effectMethodHandler = handler; }

void Layer_SetSequenceHandlers(const LayerSequenceHandlers& handlers) { s_sequenceHandlers = handlers; }
const LayerSequenceHandlers& Layer_SequenceHandlers() { return s_sequenceHandlers; }

void Layer_CallEffectMethod(const CLayer* layer, const char* method, int32_t subtype) {
    if ((layer->effect == nullptr && layer->effectObject == nullptr) || !layer->effectEnabled ||
        s_effectMethodHandler == nullptr)
        return;
    CurrentEventScope scope(kEventType_Draw, subtype, layer->id);
    s_effectMethodHandler(layer, method, subtype);
}

void Layer_ApplyShader(int32_t shader) {
    if (shader == -1) return;
    if (shader < 0 || shader >= Shader_Count()) {
        ReportRuntimeError("Illegal shader handle");
        return;
    }
    // A shader that is already current needs no flush, so the open batch can go on growing.
    if (Shader_GetCurrentIndex() == shader) return;
    // Vertices already batched belong to the previous shader and must be drawn before the switch.
    GR_Batch_Flush();
    Shader_SetByIndex(shader);
    Shader_CommitCurrent();
}

void Layer_ResetShader(int32_t shader) {
    if (shader == -1) return;
    GR_Batch_Flush();
    // Read before the index is set to -1, after which it could no longer tell whether a shader was
    // in use. Without one there is nothing to commit.
    const bool had = Shader_GetCurrentIndex() != -1;
    Shader_SetByIndex(-1);
    if (had) Shader_CommitCurrent();
}

void Layers_DrawAll() {
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    for (int32_t id : LayerIdsInDrawingOrder(room)) {
        if (!WalkGoesOn(room)) break;
        DrawLayer(room, id);
    }
    // Reached after an early break too, so tiles and sprites still in the batch are drawn before
    // the caller goes on.
    GR_Batch_Flush();
}

// ---- Event passes ----

namespace {

// One pass is handed by reference through all the layers, so cleared holds across them and the
// target is cleared at most once.
struct EventPass {
    int32_t subtype;
    bool scripts;     // layer begin and end scripts run
    bool setDepth;
    bool clear;       // clear the target before the first event performed
    bool cleared = false;
};

void ClearBeforeFirstEvent(EventPass& pass) {
    if (!pass.clear || pass.cleared) return;
    pass.cleared = true;
    // What is still batched was drawn before this pass and must reach the target ahead of the
    // clear, or it would appear on top of it.
    GR_Batch_Flush();
    GR_D3D_Clear(GR_Window_GetColour() & 0xFFFFFFu, 1.0f, 0, 7);
}

bool HasEventFor(const CInstance* i, int32_t subtype) {
    return Instance_Drawable(i) && i->objectDef != nullptr && i->objectDef->HasEvent(kEventType_Draw, subtype);
}

void PerformOn(CInstance* i, EventPass& pass) {
    ClearBeforeFirstEvent(pass);
    Event_Perform(i, i, kEventType_Draw, pass.subtype);
}

// The bracketed walk of one layer's instances.
void EventLayer(CRoom* room, int32_t layerId, EventPass& pass) {
    CLayer* layer = Room_FindLayer(room, layerId);
    if (layer == nullptr || !layer->visible) return;
    Layer_CallEffectMethod(layer, "layer_begin", pass.subtype);
    if ((layer = Room_FindLayer(room, layerId)) == nullptr) return;
    LayerShaderScope shader(layer->shader);
    if (pass.scripts) LayerScript_Run(layer, false, pass.subtype);
    if ((layer = Room_FindLayer(room, layerId)) == nullptr) return;
    // Set after the begin script and from the layer as found again, so a depth the script gave the
    // layer counts for the events.
    if (pass.setDepth) Graphics_SetDepth(Layer_DrawDepth(layer));
    std::vector<int32_t> ids;
    CollectInstanceIds(layer, ids);
    for (int32_t id : ids) {
        if (!WalkGoesOn(room)) return;
        CInstance* i = InstanceOnLayer(id, layerId);
        // Tested right before the event, as an earlier instance's event may have hidden or
        // deactivated this one. Unlike the plain Draw walk, nothing falls back to drawing the
        // sprite.
        if (i != nullptr && HasEventFor(i, pass.subtype)) PerformOn(i, pass);
    }
    if (!WalkGoesOn(room) || (layer = Room_FindLayer(room, layerId)) == nullptr) return;
    if (pass.scripts) LayerScript_Run(layer, true, pass.subtype);
    shader.End();
    if ((layer = Room_FindLayer(room, layerId)) != nullptr) Layer_CallEffectMethod(layer, "layer_end", pass.subtype);
}

// The one instance the pass can be limited to: the only instance of the only object that has the
// event. Null with `none` set when the pass has nothing to do at all.
CInstance* SingleCandidate(int32_t subtype, bool* none) {
    *none = false;
    // Counts the objects that have the event, with or without instances. One object with one
    // instance returns that instance; two instances, or a second object in the list, return null
    // with none false, and the caller walks every layer.
    const int32_t n = Object_EventListCount(kEventType_Draw, subtype);
    const int32_t* objects = Object_EventListObjects(kEventType_Draw, subtype);
    for (int32_t k = 0; k < n && objects != nullptr; ++k) {
        const CObjectDef* def = ObjectDef_Find(objects[k]);
        if (def == nullptr || def->directInstances.head == nullptr) continue;
        CInstance* first = def->directInstances.head->instance;
        if (first == nullptr || (first->instanceFlags & (INSTANCE_FLAG_REMOVED | INSTANCE_FLAG_TIMED_REMOVAL)) != 0)
            continue;
        if (n > 1 || def->directInstances.count != 1) return nullptr;
        return first;
    }
    *none = true;
    return nullptr;
}

// Runs the bracket for the candidate's layer alone, so the other layers get no effect method calls
// in this pass.
void SingleCandidatePass(CRoom* room, CInstance* candidate, EventPass& pass) {
    const int32_t layerId = candidate->layerId;
    CLayer* layer = Room_FindLayer(room, layerId);
    if (layer == nullptr || !layer->visible) return;
    const int32_t id = candidate->id;
    Layer_CallEffectMethod(layer, "layer_begin", pass.subtype);
    if ((layer = Room_FindLayer(room, layerId)) == nullptr) return;
    LayerShaderScope shader(layer->shader);
    if (pass.scripts) LayerScript_Run(layer, false, pass.subtype);
    // Found again by id, since the effect method and the begin script may have destroyed it.
    CInstance* i = Instance_Find(id);
    if (i != nullptr && WalkGoesOn(room) && HasEventFor(i, pass.subtype)) {
        if (pass.setDepth && (layer = Room_FindLayer(room, layerId)) != nullptr)
            Graphics_SetDepth(Layer_DrawDepth(layer));
        PerformOn(i, pass);
    }
    if (!WalkGoesOn(room) || (layer = Room_FindLayer(room, layerId)) == nullptr) return;
    if (pass.scripts) LayerScript_Run(layer, true, pass.subtype);
    shader.End();
    if ((layer = Room_FindLayer(room, layerId)) != nullptr) Layer_CallEffectMethod(layer, "layer_end", pass.subtype);
}

void RunEventPass(const float rect[4], EventPass& pass, bool scriptsWithoutInstance) {
    Layers_SetRegion(rect[0], rect[1], rect[2], rect[3]);
    Graphics_MarkCullRectStale();
    CRoom* room = Run_Room;
    // Without a layer script instance, a pass with nothing to perform can end at once or keep to
    // one instance. With one, every layer is walked so that its scripts run even where no event
    // does. Either branch overwrites the scripts value the pass came with.
    if (LayerScript_Instance() == nullptr) {
        pass.scripts = scriptsWithoutInstance;
        bool none = false;
        CInstance* candidate = SingleCandidate(pass.subtype, &none);
        if (none) return;
        if (candidate != nullptr) {
            if (room != nullptr) SingleCandidatePass(room, candidate, pass);
            return;
        }
    } else {
        pass.scripts = true;
    }
    if (room == nullptr) return;
    for (int32_t id : LayerIdsInDrawingOrder(room)) {
        if (!WalkGoesOn(room)) break;
        EventLayer(room, id, pass);
    }
}

}  // namespace

// Sets each layer's depth and does not clear; layer scripts run only when a layer script instance
// exists.
void Layers_PerformDrawEvent(const float rect[4], int32_t subtype) {
    EventPass pass{subtype, false, true, false};
    RunEventPass(rect, pass, false);
}

// Returns whether the target was cleared. The clear waits for the first event performed, so the
// result is false when no instance had one, even with clear set, and the target is then still
// uncleared.
bool Layers_PerformPreDraw(const float rect[4], bool clear) {
    EventPass pass{kEventDraw_PreDraw, true, false, clear};
    RunEventPass(rect, pass, true);
    return pass.cleared;
}
