// Built-ins on tilemap elements and on tile words: creating, finding, cell access by cell and by
// pixel, resizing, masks, drawing, and packing the orientation bits.
#include <algorithm>
#include <cmath>

#include "Files/Background/Background_Main.h"
#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_LayerDraw.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"

// Lets game code work on tilemaps in the room chosen by Layer_GetTargetRoom, and on single tile
// words. A built-in normally sets a default result, checks its argument count, resolves the
// tilemap through Tilemap(), and replaces the default only when it has a value to give. Tilemap()
// also decodes stored cells on first use, so later code can index the cells directly. The pixel
// built-ins share AtPixel, which turns a room position into a cell. The tile word built-ins need
// no room and only rearrange bits. Function_LayerTilemap_Register adds the whole table of names.
void Function_LayerTilemap_Register();

namespace {

// Passed with the -1 default as well as with real ids, so a failed create or lookup still returns
// a reference of the tilemap kind.
constexpr int32_t kRefTilemap = 0x100000C;

void Log(const char* text) { MainLogConsole.Output("%s", text); }

// Callers set their default result before calling this, because on false they return at once and
// that default is what game code receives.
bool CountIs(int32_t argc, int32_t want, const char* name) {
    if (argc == want) return true;
    ReportRuntimeError("%s() - wrong number of arguments", name);
    return false;
}

// The tilemap an argument names in the target room, null when missing or of another kind. Cells
// still coded in the game data are decoded first.
CLayerTilemapElement* Tilemap(int32_t argc, RValue* args, int32_t index, bool needLayer = false) {
    // The id argument is read before the room is tested, so a bad argument is dealt with even when
    // there is no target room.
    CRoom* room = Layer_GetTargetRoom();
    const int32_t id = Arg_GetInt32(argc, args, index);
    if (room == nullptr) return nullptr;
    CLayerElement* e = Layer_FindElement(room, id);
    // The kind test must come before the cast below, since ids are shared by all element kinds.
    // needLayer is for callers that go on to use t->layer, as AtPixel does for the layer offset.
    if (e == nullptr || e->kind != kLayerElement_Tilemap || (needLayer && e->layer == nullptr)) return nullptr;
    auto* t = static_cast<CLayerTilemapElement*>(e);
    if (t->coded != nullptr) {
        // Multiplied in 64 bits, because two int32 sides can exceed 32 bits: 70000 x 70000 is
        // 4,900,000,000.
        const int64_t cells = static_cast<int64_t>(t->width) * t->height;
        // The vector must have its full size before decoding, as the decoder gets only a raw
        // pointer and the cell count. Cells start as 0.
        t->cells.assign(static_cast<size_t>(cells), 0);
        TileData_DecodeRLE(t->coded, t->codedSize, t->cells.data(), cells);
        // Clearing the pointer marks the map as decoded. Without it the next built-in would decode
        // again and overwrite cells changed in the meantime.
        t->coded = nullptr;
        t->codedSize = 0;
    }
    return t;
}

// False for a map with no cells, such as one created 0 by 0. Cell access tests this after
// Tilemap(), because a map not yet decoded may also have an empty vector.
bool HasCells(const CLayerTilemapElement* t) { return !t->cells.empty(); }

// A tile index the tileset does not hold (only tested with a valid tileset).
bool OutsideTileset(const CLayerTilemapElement* t, uint32_t word) {
    // The map's mask and the global mask are applied before the index is compared, but only for
    // this test; callers store the word unmasked. With 100 tiles, index 99 passes and 100 is
    // outside. Without a valid tileset nothing counts as outside, so cells can be filled before a
    // tileset is assigned.
    const CBackground* ts = Background_Get(t->tileset);
    return ts != nullptr && static_cast<int64_t>(word & t->mask & Tile_GlobalMask & kTileIndexMask) >= ts->tileCount;
}

// Gives the word as a non-negative number, so 0x80000000 becomes 2147483648. A double holds every
// 32-bit value exactly. SetSigned below gives the signed reading instead.
void SetWord(RValue& result, uint32_t word) { Result_SetReal(result, static_cast<double>(word)); }

FUNCTION_BUILTIN(F_LayerTilemapGetId) {
    Result_SetRef(result, kRefTilemap, -1);
    if (!CountIs(argc, 1, "layer_tilemap_get_id")) return;
    CLayer* l = Layer_FromArgument(Layer_GetTargetRoom(), argc, args, 0);
    if (l == nullptr) return Log("layer_tilemap_get_id() - specified tilemap not found\n");
    // A layer that exists but has no tilemap keeps the -1 reference without a log line; only a
    // missing layer is logged.
    if (CLayerTilemapElement* t = Layer_FindLastTilemap(l)) Result_SetRef(result, kRefTilemap, t->id);
}

FUNCTION_BUILTIN(F_LayerTilemapExists) {
    Result_SetReal(result, 0);
    if (!CountIs(argc, 2, "layer_tilemap_exists")) return;
    CLayer* l = Layer_FromArgument(Layer_GetTargetRoom(), argc, args, 0);
    const int32_t id = Arg_GetInt32(argc, args, 1);
    if (l == nullptr) return Log("layer_tilemap_exists() - specified tilemap not found\n");
    // Only this layer's list is walked, so a tilemap on another layer answers 0. The first element
    // with the id decides, and one of another kind also gives 0. Stored cells are not decoded,
    // since Tilemap() is not involved.
    for (const CLayerElement* e = l->first; e != nullptr; e = e->next)
        if (e->id == id) {
            Result_SetReal(result, e->kind == kLayerElement_Tilemap ? 1 : 0);
            return;
        }
}

FUNCTION_BUILTIN(F_LayerTilemapCreate) {
    Result_SetRef(result, kRefTilemap, -1);
    if (!CountIs(argc, 6, "layer_tilemap_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = Layer_FromArgument(room, argc, args, 0);
    if (l == nullptr) {
        ReportRuntimeError("layer_tilemap_create() - could not find specified layer in current room\n");
        return;
    }
    // All arguments are read before the element is allocated, so nothing has to be handed back if
    // reading one of them fails.
    const int32_t tileset = Arg_GetInt32(argc, args, 3);
    const float x = Arg_GetFloat(argc, args, 1), y = Arg_GetFloat(argc, args, 2);
    const int32_t w = Arg_GetInt32(argc, args, 4), h = Arg_GetInt32(argc, args, 5);
    // Sizes come from game code: negative ones make an empty map, oversized ones are refused.
    CLayerTilemapElement* t = LayerPool_AllocTilemapElement();
    // Sizing comes before linking, so a refused size can be undone by returning the element to the
    // pool, with no layer or room touched. A request of -3 by 5 becomes 0 by 5, while the error
    // text shows the numbers as given.
    if (!Tilemap_Resize(t, std::max(w, 0), std::max(h, 0))) {
        LayerPool_FreeElement(t);
        ReportRuntimeError("layer_tilemap_create() - tilemap of %d x %d cells is too large", w, h);
        return;
    }
    t->tileset = tileset;
    t->x = x;
    t->y = y;
    // The id comes from Layer_AddElement, so the element has to be filled in before this call and
    // has no id to report earlier.
    Result_SetRef(result, kRefTilemap, Layer_AddElement(room, l, t));
}

// The result stays -1 whether or not an element was removed, so game code cannot tell the two
// apart from it.
FUNCTION_BUILTIN(F_LayerTilemapDestroy) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 1, "layer_tilemap_destroy")) return;
    CRoom* room = Layer_GetTargetRoom();
    const int32_t id = Arg_GetInt32(argc, args, 0);
    Layer_RemoveElementById(room, id, true);
}

// Field setters and getters that stay silent.
FUNCTION_BUILTIN(F_TilemapTileset) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 2, "tilemap_tileset")) return;
    // Only the index is stored. Tile sizes and tile count are looked up through it on each use, so
    // the next pixel lookup or index test already follows the new tileset. The result stays -1 on
    // success too.
    if (CLayerTilemapElement* t = Tilemap(argc, args, 0)) t->tileset = Arg_GetInt32(argc, args, 1);
}
FUNCTION_BUILTIN(F_TilemapX) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 2, "tilemap_x")) return;
    // The position is relative to the layer: AtPixel adds the layer's own x and y to it.
    if (CLayerTilemapElement* t = Tilemap(argc, args, 0)) t->x = Arg_GetFloat(argc, args, 1);
}
FUNCTION_BUILTIN(F_TilemapY) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 2, "tilemap_y")) return;
    if (CLayerTilemapElement* t = Tilemap(argc, args, 0)) t->y = Arg_GetFloat(argc, args, 1);
}

// Shared body of the plain field getters. The lambda runs only with a tilemap that was found;
// otherwise the result is -1 and nothing is logged.
template <typename Get>
void Getter(RValue& result, int32_t argc, RValue* args, const char* name, Get get) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 1, name)) return;
    if (CLayerTilemapElement* t = Tilemap(argc, args, 0)) Result_SetReal(result, get(t));
}
FUNCTION_BUILTIN(F_TilemapGetTileset) {
    Getter(result, argc, args, "tilemap_get_tileset", [](const CLayerTilemapElement* t) { return t->tileset; });
}
FUNCTION_BUILTIN(F_TilemapGetWidth) {
    Getter(result, argc, args, "tilemap_get_width", [](const CLayerTilemapElement* t) { return t->width; });
}
FUNCTION_BUILTIN(F_TilemapGetHeight) {
    Getter(result, argc, args, "tilemap_get_height", [](const CLayerTilemapElement* t) { return t->height; });
}
FUNCTION_BUILTIN(F_TilemapGetX) {
    // Returns the map's own offset without the layer's, the same value that tilemap_x stores.
    Getter(result, argc, args, "tilemap_get_x", [](const CLayerTilemapElement* t) { return t->x; });
}
FUNCTION_BUILTIN(F_TilemapGetY) {
    Getter(result, argc, args, "tilemap_get_y", [](const CLayerTilemapElement* t) { return t->y; });
}

// The size belongs to the tileset and not to the map. A missing tilemap gives a silent -1, while a
// tilemap whose tileset cannot be found raises an error.
void TileSize(RValue& result, int32_t argc, RValue* args, const char* name, bool width) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 1, name)) return;
    CLayerTilemapElement* t = Tilemap(argc, args, 0);
    if (t == nullptr) return;
    const CBackground* ts = Background_Get(t->tileset);
    if (ts == nullptr) {
        ReportRuntimeError("%s() - could not find tileset for this map", name);
        return;
    }
    Result_SetReal(result, width ? ts->tileWidth : ts->tileHeight);
}
FUNCTION_BUILTIN(F_TilemapGetTileWidth) { TileSize(result, argc, args, "tilemap_get_tile_width", true); }
FUNCTION_BUILTIN(F_TilemapGetTileHeight) { TileSize(result, argc, args, "tilemap_get_tile_height", false); }

// Sides below 1 are raised to 1, so resizing never asks for an empty map. On a 20 by 8 map, a
// width of -5 gives 1 by 8. On a 0 by 0 map, a width of 10 gives 10 by 1, because the untouched
// side is raised too.
void Resize(CLayerTilemapElement* t, int32_t w, int32_t h) {
    // Compared before the sides are raised, so asking a 0 by 0 map for width 0 leaves it empty.
    if (w == t->width && h == t->height) return;
    // The byte count in the message is 4 per cell, so 100 by 50 cells reads as 20000. It is
    // multiplied as unsigned 64-bit, which holds even two maximal int32 sides.
    if (!Tilemap_Resize(t, std::max(w, 1), std::max(h, 1)))
        ReportRuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                           static_cast<unsigned long long>(std::max(w, 1)) * static_cast<unsigned long long>(std::max(h, 1)) * 4);
}
FUNCTION_BUILTIN(F_TilemapSetWidth) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 2, "tilemap_set_width")) return;
    if (CLayerTilemapElement* t = Tilemap(argc, args, 0)) Resize(t, Arg_GetInt32(argc, args, 1), t->height);
}
FUNCTION_BUILTIN(F_TilemapSetHeight) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 2, "tilemap_set_height")) return;
    if (CLayerTilemapElement* t = Tilemap(argc, args, 0)) Resize(t, t->width, Arg_GetInt32(argc, args, 1));
}

// Arguments are tilemap, tile word, column, row. The result is true only when the cell was
// written; a cell outside the map gives false without a log line.
FUNCTION_BUILTIN(F_TilemapSet) {
    Result_SetBool(result, false);
    if (argc != 4) {
        ReportRuntimeError("tilemap_set() - wrong number of arguments\n");
        return;
    }
    CLayerTilemapElement* t = Tilemap(argc, args, 0);
    if (t == nullptr) return Log("tilemap_set() - couldn't find specified tilemap\n");
    if (!HasCells(t)) return Log("tilemap_set() - tilemap is 0 by 0, not setting anything\n");
    const int32_t cx = Arg_GetInt32(argc, args, 2), cy = Arg_GetInt32(argc, args, 3);
    if (cx < 0 || cx >= t->width || cy < 0 || cy >= t->height) return;
    // Reading as signed and casting keeps the bits, so a negative number from the tile_set_*
    // built-ins becomes the same word again: -2147483648 turns into 0x80000000.
    const uint32_t word = static_cast<uint32_t>(Arg_GetInt32(argc, args, 1));
    if (OutsideTileset(t, word)) return Log("tilemap_set() - tile index outside tile set size\n");
    // Cells are stored row by row: in a map 20 wide, column 3 of row 2 is at 2 * 20 + 3 = 43. The
    // bounds test above is what keeps this index valid.
    t->cells[static_cast<size_t>(cy) * t->width + cx] = word;
    Result_SetBool(result, true);
}

// Cell words are returned as non-negative numbers, so -1 cannot be mistaken for a stored word. An
// empty map is an error here, where tilemap_set only logs it.
FUNCTION_BUILTIN(F_TilemapGet) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 3, "tilemap_get")) return;
    CLayerTilemapElement* t = Tilemap(argc, args, 0);
    if (t == nullptr) return Log("tilemap_get() - couldn't find specified tilemap\n");
    if (!HasCells(t)) {
        ReportRuntimeError("tilemap_get() - tilemap element corrupted");
        return;
    }
    const int32_t cx = Arg_GetInt32(argc, args, 1), cy = Arg_GetInt32(argc, args, 2);
    if (cx < 0 || cx >= t->width || cy < 0 || cy >= t->height) return;
    SetWord(result, t->cells[static_cast<size_t>(cy) * t->width + cx]);
}

// The cell under a room pixel, in single precision; false (default result) outside the map.
struct PixelCell {
    // Null when the lookup failed and was already reported. Non-null with inside false means the
    // map is usable but the pixel lies off it, so callers test both.
    CLayerTilemapElement* t = nullptr;
    int32_t column = 0, row = 0;
    bool inside = false;
};
// xArg is the position of the x argument, with y right after it: 1 for the getters, 2 for
// tilemap_set_at_pixel, whose word comes first. corruptedNewline only chooses whether the error
// texts end in a newline.
PixelCell AtPixel(int32_t argc, RValue* args, int32_t xArg, const char* name, bool corruptedNewline) {
    PixelCell p;
    // A layer is required here because its offset is read below.
    p.t = Tilemap(argc, args, 0, true);
    if (p.t == nullptr) {
        MainLogConsole.Output("%s() - couldn't find specified tilemap\n", name);
        return p;
    }
    if (!HasCells(p.t)) {
        ReportRuntimeError(corruptedNewline ? "%s() - tilemap element corrupted\n" : "%s() - tilemap element corrupted", name);
        p.t = nullptr;
        return p;
    }
    const CBackground* ts = Background_Get(p.t->tileset);
    // Both tile sizes must be positive, since the reciprocals below divide by them.
    if (ts == nullptr || ts->tileWidth <= 0 || ts->tileHeight <= 0) {
        ReportRuntimeError(corruptedNewline ? "%s() - could not find tileset for this map\n"
                                            : "%s() - could not find tileset for this map", name);
        p.t = nullptr;
        return p;
    }
    // Room position of the map's top left corner: a map at x 16 on a layer at x 100 starts at 116.
    const float ox = p.t->x + p.t->layer->x, oy = p.t->y + p.t->layer->y;
    const float sx = static_cast<float>(ts->tileWidth * p.t->width), sy = static_cast<float>(ts->tileHeight * p.t->height);
    const float dx = Arg_GetFloat(argc, args, xArg) - ox, dy = Arg_GetFloat(argc, args, xArg + 1) - oy;
    // Written as a negated "inside" test so that NaN coordinates fail it and count as outside. The
    // far edges are excluded: on a map 640 pixels wide, 639.5 is inside and 640 is not.
    if (!(dx >= 0 && dx < sx && dy >= 0 && dy < sy)) return p;
    // Multiplying by the reciprocal gives the cell: with 32 pixel tiles, dx 100 becomes 3.125 and
    // so column 3.
    const float rx = 1.0f / static_cast<float>(ts->tileWidth), ry = 1.0f / static_cast<float>(ts->tileHeight);
    p.column = static_cast<int32_t>(std::floor(dx * rx));
    p.row = static_cast<int32_t>(std::floor(dy * ry));
    p.inside = true;
    return p;
}
// Needs a result of AtPixel with t set. The clamp is there because the rounded product of a pixel
// just short of the far edge can reach the next whole number, which would index one cell too far.
// AtPixel has refused empty maps, so the upper limits are not below 0.
size_t CellIndex(const PixelCell& p) {
    const int32_t c = std::clamp(p.column, 0, p.t->width - 1), r = std::clamp(p.row, 0, p.t->height - 1);
    return static_cast<size_t>(r) * p.t->width + c;
}

FUNCTION_BUILTIN(F_TilemapGetAtPixel) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 3, "tilemap_get_at_pixel")) return;
    const PixelCell p = AtPixel(argc, args, 1, "tilemap_get_at_pixel", false);
    // A failed lookup and a pixel off the map both leave -1, but only the failed lookup has been
    // reported.
    if (p.t != nullptr && p.inside) SetWord(result, p.t->cells[CellIndex(p)]);
}

FUNCTION_BUILTIN(F_TilemapSetAtPixel) {
    Result_SetBool(result, false);
    if (!CountIs(argc, 4, "tilemap_set_at_pixel")) return;
    const PixelCell p = AtPixel(argc, args, 2, "tilemap_set_at_pixel", true);
    if (p.t == nullptr || !p.inside) return;
    // The word is read only after the pixel is known to hit a cell, so a miss returns false
    // without any test of the tile index.
    const uint32_t word = static_cast<uint32_t>(Arg_GetInt32(argc, args, 1));
    if (OutsideTileset(p.t, word)) return Log("tilemap_set_at_pixel() - tile index outside tile set count\n");
    p.t->cells[CellIndex(p)] = word;
    Result_SetBool(result, true);
}

FUNCTION_BUILTIN(F_TilemapGetCellXAtPixel) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 3, "tilemap_get_cell_x_at_pixel")) return;
    const PixelCell p = AtPixel(argc, args, 1, "tilemap_get_cell_x_at_pixel", false);
    // Columns count from 0 at the map's left edge, so -1 is free to mean no cell.
    if (p.t != nullptr && p.inside) Result_SetReal(result, p.column);
}
FUNCTION_BUILTIN(F_TilemapGetCellYAtPixel) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 3, "tilemap_get_cell_y_at_pixel")) return;
    const PixelCell p = AtPixel(argc, args, 1, "tilemap_get_cell_y_at_pixel", false);
    if (p.t != nullptr && p.inside) Result_SetReal(result, p.row);
}

FUNCTION_BUILTIN(F_TilemapClear) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 2, "tilemap_clear")) return;
    CLayerTilemapElement* t = Tilemap(argc, args, 0, true);
    if (t == nullptr) return;
    if (!HasCells(t)) {
        ReportRuntimeError("tilemap_clear() - tilemap element corrupted");
        return;
    }
    // Each cell gets the same whole word, orientation bits included, and the map keeps its size.
    // Clearing to 0 leaves tiles that tile_get_empty calls empty.
    std::fill(t->cells.begin(), t->cells.end(), static_cast<uint32_t>(Arg_GetInt32(argc, args, 1)));
}

// A forced layer depth wins and is returned as it is. Otherwise the instance's depth is used, or
// the current graphics depth without an instance, limited to 16000 either way: 20000 becomes
// 16000.
float DrawDepth(CInstance* self) {
    if (Layer_DepthForced) return Layer_ForcedDepth;
    const float d = self != nullptr ? self->depth : Graphics_GetDepth();
    return std::clamp(d, -16000.0f, 16000.0f);
}

FUNCTION_BUILTIN(F_DrawTilemap) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 3, "draw_tilemap")) return;
    CLayerTilemapElement* t = Tilemap(argc, args, 0);
    if (t == nullptr) return Log("draw_tilemap() - couldn't find specified tilemap\n");
    if (!HasCells(t)) {
        ReportRuntimeError("draw_tilemap() - tilemap element corrupted");
        return;
    }
    const float x = Arg_GetFloat(argc, args, 1), y = Arg_GetFloat(argc, args, 2);
    float region[4];
    Graphics_GetCullRect(region);
    // Drawn at the position given in the call, with null passed for the layer and the map's own x
    // and y not added here. DrawDepth gets no instance, so the caller's depth is not used, unlike
    // in draw_tile.
    Tilemap_Draw(region, nullptr, t, x, y, DrawDepth(nullptr));
}

FUNCTION_BUILTIN(F_DrawTile) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 5, "draw_tile")) return;
    const int32_t tileset = Arg_GetInt32(argc, args, 0);
    const CBackground* ts = Background_Get(tileset);
    if (ts == nullptr) return Log("draw_tile() - couldn't find specified tilemap\n");
    const uint32_t word = static_cast<uint32_t>(Arg_GetInt32(argc, args, 1));
    // Tested with the index bits alone, since no tilemap is involved whose mask could apply. The
    // orientation bits have to be removed first, or a turned tile would look like a huge index.
    if (static_cast<int64_t>(word & kTileIndexMask) >= ts->tileCount)
        return Log("draw_tile() - tile index outside tile set count\n");
    const int32_t frame = Arg_GetInt32(argc, args, 2);
    const float x = Arg_GetFloat(argc, args, 3), y = Arg_GetFloat(argc, args, 4);
    Tile_Draw(tileset, word, frame, x, y, DrawDepth(self));
}

FUNCTION_BUILTIN(F_TilemapSetGlobalMask) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 1, "tilemap_set_global_mask")) return;
    // Applies to all tilemaps: OutsideTileset combines it with each map's own mask, so a bit must
    // be set in both to count.
    Tile_GlobalMask = Arg_GetUInt32(argc, args, 0);
}
// Takes no arguments and is the one built-in here that does not check the count.
FUNCTION_BUILTIN(F_TilemapGetGlobalMask) { SetWord(result, Tile_GlobalMask); }

FUNCTION_BUILTIN(F_TilemapSetMask) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 2, "tilemap_set_mask")) return;
    CLayerTilemapElement* t = Tilemap(argc, args, 0);
    if (t == nullptr) return Log("tilemap_set_mask() - couldn't find specified tilemap\n");
    t->mask = Arg_GetUInt32(argc, args, 1);
}
FUNCTION_BUILTIN(F_TilemapGetMask) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 1, "tilemap_get_mask")) return;
    CLayerTilemapElement* t = Tilemap(argc, args, 0);
    if (t == nullptr) return Log("tilemap_get_mask() - couldn't find specified tilemap\n");
    // A mask with all bits set reads back as 4294967295 and not as -1, which keeps it distinct
    // from the missing tilemap result.
    SetWord(result, t->mask);
}
FUNCTION_BUILTIN(F_TilemapGetFrame) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 1, "tilemap_get_frame")) return;
    CLayerTilemapElement* t = Tilemap(argc, args, 0);
    if (t == nullptr) return Log("tilemap_get_frame() - couldn't find specified tilemap\n");
    Result_SetReal(result, t->frame);
}

// Tile words: results are the word read as a signed 32-bit number (setters) or its bits (getters).
void SetSigned(RValue& result, uint32_t word) { Result_SetReal(result, static_cast<int32_t>(word)); }

// Sets or clears one orientation bit and leaves the rest of the word alone. With Bit 4, word 3
// becomes 7 when set, and 7 becomes 3 when cleared. The changed word is only returned; tilemap_set
// has to store it.
template <uint32_t Bit>
void SetBit(RValue& result, int32_t argc, RValue* args, const char* name) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 2, name)) return;
    const float flag = Arg_GetFloat(argc, args, 1);
    const uint32_t word = static_cast<uint32_t>(Arg_GetInt32(argc, args, 0));
    // The flag must be above 0.5, so exactly 0.5 clears the bit, and so does NaN.
    SetSigned(result, flag > 0.5f ? word | Bit : word & ~Bit);
}
FUNCTION_BUILTIN(F_TileSetFlip) { SetBit<kTileFlip>(result, argc, args, "tile_set_flip"); }
FUNCTION_BUILTIN(F_TileSetMirror) { SetBit<kTileMirror>(result, argc, args, "tile_set_mirror"); }
FUNCTION_BUILTIN(F_TileSetRotate) { SetBit<kTileRotate>(result, argc, args, "tile_set_rotate"); }

FUNCTION_BUILTIN(F_TileSetEmpty) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 1, "tile_set_empty")) return;
    // Only the index is zeroed, which is what tile_get_empty tests. The orientation bits stay and
    // return to effect if an index is set later.
    SetSigned(result, static_cast<uint32_t>(Arg_GetInt32(argc, args, 0)) & ~kTileIndexMask);
}
FUNCTION_BUILTIN(F_TileSetIndex) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 2, "tile_set_index")) return;
    const uint32_t word = static_cast<uint32_t>(Arg_GetInt32(argc, args, 0));
    const uint32_t index = static_cast<uint32_t>(Arg_GetInt32(argc, args, 1));
    // The old index is cleared first, because OR alone would mix the two: 5 | 2 is 7, not 2.
    SetSigned(result, (word & ~kTileIndexMask) | index);
}

// Works on the number passed in, so no room or tilemap is needed, and -1 is returned only for a
// wrong argument count.
template <typename Get>
void TileGetter(RValue& result, int32_t argc, RValue* args, const char* name, Get get) {
    Result_SetReal(result, -1);
    if (!CountIs(argc, 1, name)) return;
    Result_SetReal(result, get(static_cast<uint32_t>(Arg_GetInt32(argc, args, 0))));
}
FUNCTION_BUILTIN(F_TileGetEmpty) {
    // Looks at the index alone, so a mirrored or rotated word with index 0 still counts as empty.
    TileGetter(result, argc, args, "tilemap_tile_get_empty", [](uint32_t w) { return TileData_Index(w) == 0 ? 1 : 0; });
}
FUNCTION_BUILTIN(F_TileGetIndex) {
    TileGetter(result, argc, args, "tilemap_tile_get_index", [](uint32_t w) { return TileData_Index(w); });
}
FUNCTION_BUILTIN(F_TileGetFlip) {
    TileGetter(result, argc, args, "tilemap_tile_get_flip", [](uint32_t w) { return TileData_Flip(w) ? 1 : 0; });
}
FUNCTION_BUILTIN(F_TileGetMirror) {
    TileGetter(result, argc, args, "tilemap_tile_get_mirror", [](uint32_t w) { return TileData_Mirror(w) ? 1 : 0; });
}
FUNCTION_BUILTIN(F_TileGetRotate) {
    TileGetter(result, argc, args, "tilemap_tile_get_rotate", [](uint32_t w) { return TileData_Rotate(w) ? 1 : 0; });
}

// Each row holds the name game code uses, the function and its argument count. The count has to
// agree with the one the function checks itself, or correct calls would be refused.
const FunctionRow kRows[] = {
    {"layer_tilemap_get_id", F_LayerTilemapGetId, 1},
    {"layer_tilemap_exists", F_LayerTilemapExists, 2},
    {"layer_tilemap_create", F_LayerTilemapCreate, 6},
    {"layer_tilemap_destroy", F_LayerTilemapDestroy, 1},
    {"tilemap_tileset", F_TilemapTileset, 2},
    {"tilemap_x", F_TilemapX, 2},
    {"tilemap_y", F_TilemapY, 2},
    {"tilemap_set", F_TilemapSet, 4},
    {"tilemap_set_at_pixel", F_TilemapSetAtPixel, 4},
    {"tilemap_get_tileset", F_TilemapGetTileset, 1},
    {"tilemap_get_tile_width", F_TilemapGetTileWidth, 1},
    {"tilemap_get_tile_height", F_TilemapGetTileHeight, 1},
    {"tilemap_get_width", F_TilemapGetWidth, 1},
    {"tilemap_get_height", F_TilemapGetHeight, 1},
    {"tilemap_set_width", F_TilemapSetWidth, 2},
    {"tilemap_set_height", F_TilemapSetHeight, 2},
    {"tilemap_get_x", F_TilemapGetX, 1},
    {"tilemap_get_y", F_TilemapGetY, 1},
    {"tilemap_get", F_TilemapGet, 3},
    {"tilemap_get_at_pixel", F_TilemapGetAtPixel, 3},
    {"tilemap_get_cell_x_at_pixel", F_TilemapGetCellXAtPixel, 3},
    {"tilemap_get_cell_y_at_pixel", F_TilemapGetCellYAtPixel, 3},
    {"tilemap_clear", F_TilemapClear, 2},
    {"draw_tilemap", F_DrawTilemap, 3},
    {"draw_tile", F_DrawTile, 5},
    {"tilemap_set_global_mask", F_TilemapSetGlobalMask, 1},
    {"tilemap_get_global_mask", F_TilemapGetGlobalMask, 0},
    {"tilemap_set_mask", F_TilemapSetMask, 2},
    {"tilemap_get_mask", F_TilemapGetMask, 1},
    {"tilemap_get_frame", F_TilemapGetFrame, 1},
    {"tile_set_empty", F_TileSetEmpty, 1},
    {"tile_set_index", F_TileSetIndex, 2},
    {"tile_set_flip", F_TileSetFlip, 2},
    {"tile_set_mirror", F_TileSetMirror, 2},
    {"tile_set_rotate", F_TileSetRotate, 2},
    {"tile_get_empty", F_TileGetEmpty, 1},
    {"tile_get_index", F_TileGetIndex, 1},
    {"tile_get_flip", F_TileGetFlip, 1},
    {"tile_get_mirror", F_TileGetMirror, 1},
    {"tile_get_rotate", F_TileGetRotate, 1},
};

}  // namespace

void Function_LayerTilemap_Register() { Function_AddRows(kRows); }
