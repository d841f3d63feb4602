// Built-ins that draw sprites and ask about and change sprites and tilesets.
#include "Files/Function/Function_Sprite.h"
#include "Files/Function/Function_SpriteDraw.h"

#include <cmath>

#include <string>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Function/Function_Common.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Variable/Builtins/Variable_BuiltInValues.h"

namespace {

using builtin_values::kRefSprite;

int32_t I(int32_t n, RValue* a, int32_t i) { return Arg_GetInt32(n, a, i); }

// The signature must stay equal to that of Registration::fn, or the table below won't compile. The
// second instance is left unnamed because no built-in here reads it.
#define MB_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance*, int32_t n, RValue* a)

// ---- Tilesets ----

MB_BUILTIN(F_TilesetGetName) {
    // The result may already hold a value, which is released before the string takes its place.
    RValue_Free(&result);
    RValue_InitString(&result, Background_GetName(I(n, a, 0)));
}

// The tiles whose animation shows other tiles, each as an array of the tiles it cycles through.
CManagedObject* AnimatedTiles(const CBackground* b) {
    CManagedObject* frames = Struct_NewPlain();
    for (int32_t i = 0; i < b->tileCount; ++i) {
        // Id 0 ends a tile's frame list, so a tile whose first frame is 0 has no frames to report.
        if (b->TileId(i, 0) == 0) continue;
        int32_t length = 0;
        bool animated = false;
        // Counts the frames up to the first 0 or the tileset's limit, and notes whether one of
        // them shows a tile other than i. Tile 5 with frames 5, 6, 7, 0 gives length 3 and is
        // animated; with 5, 5, 5 it is left out of the struct.
        for (; length < b->framesPerTile; ++length) {
            const int32_t id = b->TileId(i, length);
            if (id == 0) break;
            animated = animated || id != i;
        }
        if (!animated) continue;
        RValue list;
        list.arr = RefArray_Create();
        list.arr->owner = g_CurrentArrayOwner;
        list.flags = 0;
        list.kind = VALUE_ARRAY;
        // The length is at least 1 here, since only a frame already counted can set animated. The
        // last index is therefore never negative.
        RefArray_Grow(list.arr, length - 1);
        for (int32_t k = 0; k < length; ++k) {
            list.arr->items[k].flags = 0;
            list.arr->items[k].kind = VALUE_REAL;
            list.arr->items[k].val = b->TileId(i, k);
        }
        // The key is the tile number as text, so tile 5 is found under "5". Tiles that don't
        // animate have no key at all.
        Struct_SetValue(frames, std::to_string(i).c_str(), &list, 0);
        RValue_Free(&list);
    }
    return frames;
}

MB_BUILTIN(F_TilesetGetInfo) {
    const CBackground* b = Background_Get(I(n, a, 0));
    // An unknown tileset leaves the result as the caller passed it.
    if (!b) return;
    CManagedObject* info = Struct_NewPlain();
    // The result is given the struct first; the fields set afterwards go into that same struct
    // through info.
    Result_SetObject(result, info);
    Struct_SetReal(info, "width", b->width);
    Struct_SetReal(info, "height", b->height);
    Struct_SetReal(info, "texture", b->entry ? b->entry->texture : b->textureId);
    Struct_SetReal(info, "tile_width", b->tileWidth);
    Struct_SetReal(info, "tile_height", b->tileHeight);
    Struct_SetReal(info, "tile_horizontal_separator", b->tileSepX);
    Struct_SetReal(info, "tile_vertical_separator", b->tileSepY);
    Struct_SetReal(info, "tile_columns", b->tileColumns);
    Struct_SetReal(info, "tile_count", b->tileCount);
    Struct_SetReal(info, "frame_count", b->framesPerTile);
    // The stored length is divided by 1000 as a double to keep the fraction: 33333 becomes 33.333
    // ms.
    Struct_SetReal(info, "frame_length_ms", static_cast<double>(b->frameLength) / 1000.0);
    Struct_SetObject(info, "frames", AnimatedTiles(b), 0);
}


// One row of the table: the name scripts call, the function behind it and the argument count
// handed to Function_Add.
struct Registration {
    const char* name;
    void (*fn)(RValue&, CInstance*, CInstance*, int32_t, RValue*);
    int32_t args;
};

const Registration kBuiltins[] = {
    {"tileset_get_name", F_TilesetGetName, 1},
    {"tileset_get_info", F_TilesetGetInfo, 1},
};

}  // namespace

// The single entry point for the sprite built-ins. It registers the other families first and then
// the two tileset functions of this table, so a new family needs its call here.
void Function_Sprite_Register() {
    Function_SpriteDraw_Register();
    Function_SpriteQuery_Register();
    Function_SpriteCreate_Register();
    Function_Skeleton_Register();
    Function_TextureGroup_Register();
    for (const Registration& r : kBuiltins) Function_Add(r.name, r.fn, r.args);
}
