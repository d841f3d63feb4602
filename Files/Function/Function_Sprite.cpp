// Built-ins that draw sprites and text and ask about sprites and fonts.
#include "Files/Function/Function_Sprite.h"
#include "Files/Function/Function_SpriteDraw.h"

#include <cmath>

#include <string>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Object.h"
#include "Files/Function/Function_Common.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Font/Font_Draw.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Variable/Variable_BuiltInValues.h"

namespace {

using builtin_values::kRefSprite;
constexpr int32_t kRefFont = 0x1000006;

void SetReal(RValue& r, double v) {
    RValue_Free(&r);
    r.kind = VALUE_REAL;
    r.flags = 0;
    r.val = v;
}

float F(int32_t n, RValue* a, int32_t i) { return Arg_GetFloat(n, a, i); }
int32_t I(int32_t n, RValue* a, int32_t i) { return Arg_GetInt32(n, a, i); }

#define MB_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance*, int32_t n, RValue* a)

// ---- Tilesets ----

MB_BUILTIN(F_TilesetGetName) {
    RValue_Free(&result);
    RValue_InitString(&result, Background_GetName(I(n, a, 0)));
}

// The tiles whose animation shows other tiles, each as an array of the tiles it cycles through.
CManagedObject* AnimatedTiles(const CBackground* b) {
    CManagedObject* frames = Struct_NewPlain();
    for (int32_t i = 0; i < b->tileCount; ++i) {
        if (b->TileId(i, 0) == 0) continue;
        int32_t length = 0;
        bool animated = false;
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
        RefArray_Grow(list.arr, length - 1);
        for (int32_t k = 0; k < length; ++k) {
            list.arr->items[k].flags = 0;
            list.arr->items[k].kind = VALUE_REAL;
            list.arr->items[k].val = b->TileId(i, k);
        }
        Struct_SetValue(frames, std::to_string(i).c_str(), &list, 0);
        RValue_Free(&list);
    }
    return frames;
}

MB_BUILTIN(F_TilesetGetInfo) {
    const CBackground* b = Background_Get(I(n, a, 0));
    if (!b) return;
    CManagedObject* info = Struct_NewPlain();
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
    Struct_SetReal(info, "frame_length_ms", static_cast<double>(b->frameLength) / 1000.0);
    Struct_SetObject(info, "frames", AnimatedTiles(b), 0);
}

// ---- Text ----

MB_BUILTIN(F_DrawText) { Text_Draw(F(n, a, 0), F(n, a, 1), Arg_GetString(n, a, 2), -1, -1); }
MB_BUILTIN(F_DrawTextExt) { Text_Draw(F(n, a, 0), F(n, a, 1), Arg_GetString(n, a, 2), I(n, a, 3), I(n, a, 4)); }
MB_BUILTIN(F_DrawTextTransformed) {
    Text_DrawTransformed(F(n, a, 0), F(n, a, 1), Arg_GetString(n, a, 2), -1, -1, F(n, a, 3), F(n, a, 4), F(n, a, 5));
}
MB_BUILTIN(F_DrawTextExtTransformed) {
    Text_DrawTransformed(F(n, a, 0), F(n, a, 1), Arg_GetString(n, a, 2), I(n, a, 3), I(n, a, 4), F(n, a, 5),
                         F(n, a, 6), F(n, a, 7));
}
MB_BUILTIN(F_StringWidth) { SetReal(result, Text_Width(Arg_GetString(n, a, 0), -1)); }
MB_BUILTIN(F_StringHeight) { SetReal(result, Text_Height(Arg_GetString(n, a, 0), -1, -1)); }
MB_BUILTIN(F_StringWidthExt) {
    SetReal(result, Text_Width(Arg_GetString(n, a, 0), static_cast<int32_t>(std::nearbyint(F(n, a, 2)))));
}
MB_BUILTIN(F_StringHeightExt) {
    SetReal(result, Text_Height(Arg_GetString(n, a, 0), static_cast<int32_t>(std::nearbyint(F(n, a, 1))),
                                static_cast<int32_t>(std::nearbyint(F(n, a, 2)))));
}
MB_BUILTIN(F_DrawSetHAlign) { Text_SetHAlign(I(n, a, 0)); }
MB_BUILTIN(F_DrawSetVAlign) { Text_SetVAlign(I(n, a, 0)); }
MB_BUILTIN(F_DrawGetHAlign) { SetReal(result, Text_GetHAlign()); }
MB_BUILTIN(F_DrawGetVAlign) { SetReal(result, Text_GetVAlign()); }
MB_BUILTIN(F_DrawSetFont) {
    const int64_t ref = Arg_GetRef(n, a, 0, kRefFont, true);
    Font_SetCurrent(ref < 0 ? -1 : static_cast<int32_t>(ref));
}
MB_BUILTIN(F_DrawGetFont) { SetReal(result, Font_GetCurrent()); }

// ---- Fonts ----

CFont* FontArg(int32_t n, RValue* a) {
    const int64_t ref = Arg_GetRef(n, a, 0, kRefFont, false);
    return ref < 0 ? nullptr : Font_Get(static_cast<int32_t>(ref));
}

MB_BUILTIN(F_FontExists) {
    const int64_t ref = Arg_GetRef(n, a, 0, kRefFont, true);
    SetReal(result, ref >= 0 && Font_Exists(static_cast<int32_t>(ref)) ? 1 : 0);
}
MB_BUILTIN(F_FontGetName) {
    const int64_t ref = Arg_GetRef(n, a, 0, kRefFont, false);
    RValue_SetString(&result, Font_GetName(ref < 0 ? -1 : static_cast<int32_t>(ref)));
}
MB_BUILTIN(F_FontGetFontName) {
    const CFont* f = FontArg(n, a);
    RValue_SetString(&result, f ? f->name.c_str() : "");
}
MB_BUILTIN(F_FontGetSize) {
    const CFont* f = FontArg(n, a);
    SetReal(result, f ? f->size : -1);
}
MB_BUILTIN(F_FontGetBold) {
    const CFont* f = FontArg(n, a);
    SetReal(result, f ? f->bold : 0);
}
MB_BUILTIN(F_FontGetItalic) {
    const CFont* f = FontArg(n, a);
    SetReal(result, f ? f->italic : 0);
}
MB_BUILTIN(F_FontGetFirst) {
    const CFont* f = FontArg(n, a);
    SetReal(result, f ? f->first : -1);
}
MB_BUILTIN(F_FontGetLast) {
    const CFont* f = FontArg(n, a);
    SetReal(result, f ? f->last : -1);
}
MB_BUILTIN(F_FontAdd) {
    SetReal(result, Font_Add(Arg_GetString(n, a, 0), F(n, a, 1), Arg_GetBool(n, a, 2), Arg_GetBool(n, a, 3), I(n, a, 4),
                             I(n, a, 5)));
}
MB_BUILTIN(F_FontAddSprite) {
    const int64_t s = Arg_GetRef(n, a, 0, kRefSprite, false);
    SetReal(result, Font_AddSprite(static_cast<int32_t>(s), I(n, a, 1), Arg_GetBool(n, a, 2), I(n, a, 3)));
}
MB_BUILTIN(F_FontAddSpriteExt) {
    const int64_t s = Arg_GetRef(n, a, 0, kRefSprite, false);
    SetReal(result, Font_AddSpriteExt(static_cast<int32_t>(s), Arg_GetString(n, a, 1), Arg_GetBool(n, a, 2), I(n, a, 3)));
}
MB_BUILTIN(F_FontDelete) {
    const int64_t ref = Arg_GetRef(n, a, 0, kRefFont, false);
    Font_Delete(ref < 0 ? -1 : static_cast<int32_t>(ref));
}
MB_BUILTIN(F_FontAddEnableAA) { Font_AddEnableAA = Arg_GetBool(n, a, 0); }

struct Registration {
    const char* name;
    void (*fn)(RValue&, CInstance*, CInstance*, int32_t, RValue*);
    int32_t args;
};

const Registration kBuiltins[] = {
    {"tileset_get_name", F_TilesetGetName, 1},
    {"tileset_get_info", F_TilesetGetInfo, 1},
    {"draw_text", F_DrawText, 3},
    {"draw_text_ext", F_DrawTextExt, 5},
    {"draw_text_transformed", F_DrawTextTransformed, 6},
    {"draw_text_ext_transformed", F_DrawTextExtTransformed, 8},
    {"string_width", F_StringWidth, 1},
    {"string_height", F_StringHeight, 1},
    {"string_width_ext", F_StringWidthExt, 3},
    {"string_height_ext", F_StringHeightExt, 3},
    {"draw_set_halign", F_DrawSetHAlign, 1},
    {"draw_set_valign", F_DrawSetVAlign, 1},
    {"draw_get_halign", F_DrawGetHAlign, 0},
    {"draw_get_valign", F_DrawGetVAlign, 0},
    {"draw_set_font", F_DrawSetFont, 1},
    {"draw_get_font", F_DrawGetFont, 0},
    {"font_exists", F_FontExists, 1},
    {"font_get_name", F_FontGetName, 1},
    {"font_get_fontname", F_FontGetFontName, 1},
    {"font_get_size", F_FontGetSize, 1},
    {"font_get_bold", F_FontGetBold, 1},
    {"font_get_italic", F_FontGetItalic, 1},
    {"font_get_first", F_FontGetFirst, 1},
    {"font_get_last", F_FontGetLast, 1},
    {"font_add", F_FontAdd, 6},
    {"font_add_sprite", F_FontAddSprite, 4},
    {"font_add_sprite_ext", F_FontAddSpriteExt, 4},
    {"font_delete", F_FontDelete, 1},
    {"font_add_enable_aa", F_FontAddEnableAA, 1},
};

}  // namespace

void Function_Sprite_Register() {
    Function_SpriteDraw_Register();
    Function_SpriteQuery_Register();
    Function_SpriteCreate_Register();
    for (const Registration& r : kBuiltins) Function_Add(r.name, r.fn, r.args);
}
