// Built-ins that draw sprites and ask about and change sprites and tilesets.
#include "Files/Function/Function_Sprite.h"

#include <cmath>

#include <string>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Object.h"
#include "Files/Function/Function_Common.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Variable/Variable_BuiltInValues.h"

namespace {

using builtin_values::kRefSprite;

void SetReal(RValue& r, double v) {
    RValue_Free(&r);
    r.kind = VALUE_REAL;
    r.flags = 0;
    r.val = v;
}

float F(int32_t n, RValue* a, int32_t i) { return Arg_GetFloat(n, a, i); }
int32_t I(int32_t n, RValue* a, int32_t i) { return Arg_GetInt32(n, a, i); }
uint32_t C(int32_t n, RValue* a, int32_t i) { return static_cast<uint32_t>(Arg_GetInt32(n, a, i)) & 0xFFFFFFu; }

// A sprite argument: loose gives null for a missing sprite; strict reports it first.
CSprite* Loose(int32_t n, RValue* a, int32_t i) {
    const int64_t ref = Arg_GetRef(n, a, i, kRefSprite, false);
    return ref < 0 ? nullptr : Sprite_Data(static_cast<int32_t>(ref));
}
CSprite* Strict(int32_t n, RValue* a, int32_t i) {
    const int32_t index = Arg_GetRefIndex(n, a, i, kRefSprite, Sprite_Count(), nullptr, false, false);
    return Sprite_Data(index);
}
// The sprite a drawing built-in names; -1 and missing sprites draw nothing.
CSprite* Drawn(int32_t n, RValue* a) {
    const int64_t ref = Arg_GetRef(n, a, 0, kRefSprite, true);
    return ref < 0 ? nullptr : Sprite_Data(static_cast<int32_t>(ref));
}

#define MB_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance*, int32_t n, RValue* a)

MB_BUILTIN(F_DrawSprite) {
    if (CSprite* s = Drawn(n, a)) {
        const double index = F(n, a, 1) < 0 && self ? self->GetImageIndex() : F(n, a, 1);
        s->Draw(index, F(n, a, 2), F(n, a, 3));
    }
}

// draw_sprite_tiled(sprite, index, x, y) and draw_sprite_tiled_ext(..., xscale, yscale, colour,
// alpha): tiles across the room in both directions.
void DrawTiledCall(RValue& result, CInstance* self, int32_t n, RValue* a, bool ext) {
    CSprite* s = Drawn(n, a);
    if (!s) return;
    if (s->type == SPRITE_SKELETON) return ReportRuntimeError("draw_sprite_tiled: not supported for skeleton sprites");
    const double index = F(n, a, 1) < 0 && self ? self->GetImageIndex() : F(n, a, 1);
    const float region[4] = {0, 0, Run_Room ? static_cast<float>(Run_Room->width) : 0.0f,
                             Run_Room ? static_cast<float>(Run_Room->height) : 0.0f};
    if (ext)
        s->DrawTiled(index, F(n, a, 2), F(n, a, 3), F(n, a, 4), F(n, a, 5), true, true, region, C(n, a, 6), F(n, a, 7));
    else
        s->DrawTiled(index, F(n, a, 2), F(n, a, 3), 1, 1, true, true, region, 0xFFFFFF,
                     static_cast<float>(Graphics_GetAlpha()));
    (void)result;
}

MB_BUILTIN(F_DrawSpriteTiled) { DrawTiledCall(result, self, n, a, false); }
MB_BUILTIN(F_DrawSpriteTiledExt) { DrawTiledCall(result, self, n, a, true); }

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

MB_BUILTIN(F_DrawSpriteExt) {
    if (CSprite* s = Drawn(n, a)) {
        const double index = F(n, a, 1) < 0 && self ? self->GetImageIndex() : F(n, a, 1);
        s->DrawExt(index, F(n, a, 2), F(n, a, 3), F(n, a, 4), F(n, a, 5), F(n, a, 6), C(n, a, 7), F(n, a, 8));
    }
}

MB_BUILTIN(F_DrawSelf) {
    if (!self) return;
    if (CSprite* s = Sprite_Data(self->spriteIndex)) s->DrawInstance(self);
}

MB_BUILTIN(F_DrawSpriteStretched) {
    if (CSprite* s = Drawn(n, a)) s->DrawStretched(F(n, a, 1), F(n, a, 2), F(n, a, 3), F(n, a, 4), F(n, a, 5), 0xFFFFFF, static_cast<float>(Graphics_GetAlpha()));
}

MB_BUILTIN(F_DrawSpriteStretchedExt) {
    if (CSprite* s = Drawn(n, a)) s->DrawStretched(F(n, a, 1), F(n, a, 2), F(n, a, 3), F(n, a, 4), F(n, a, 5), C(n, a, 6), F(n, a, 7));
}

MB_BUILTIN(F_DrawSpritePart) {
    if (CSprite* s = Drawn(n, a))
        s->DrawPart(F(n, a, 1), F(n, a, 2), F(n, a, 3), F(n, a, 4), F(n, a, 5), F(n, a, 6), F(n, a, 7), 1, 1, 0xFFFFFF,
                    static_cast<float>(Graphics_GetAlpha()));
}

MB_BUILTIN(F_DrawSpritePartExt) {
    if (CSprite* s = Drawn(n, a))
        s->DrawPart(F(n, a, 1), F(n, a, 2), F(n, a, 3), F(n, a, 4), F(n, a, 5), F(n, a, 6), F(n, a, 7), F(n, a, 8),
                    F(n, a, 9), C(n, a, 10), F(n, a, 11));
}

MB_BUILTIN(F_DrawSpriteGeneral) {
    if (CSprite* s = Drawn(n, a))
        s->DrawGeneral(F(n, a, 1), F(n, a, 2), F(n, a, 3), F(n, a, 4), F(n, a, 5), F(n, a, 6), F(n, a, 7), F(n, a, 8),
                       F(n, a, 9), F(n, a, 10), C(n, a, 11), C(n, a, 12), C(n, a, 13), C(n, a, 14), F(n, a, 15));
}

MB_BUILTIN(F_DrawSpritePos) {
    if (CSprite* s = Drawn(n, a)) {
        const float xs[4] = {F(n, a, 2), F(n, a, 4), F(n, a, 6), F(n, a, 8)};
        const float ys[4] = {F(n, a, 3), F(n, a, 5), F(n, a, 7), F(n, a, 9)};
        s->DrawPos(F(n, a, 1), xs, ys, F(n, a, 10));
    }
}

// ---- Sprite queries and settings ----

// Marks the room's instances that show the sprite for a new bounding box.
void InvalidateInstances(int32_t sprite) {
    if (!Run_Room) return;
    for (CInstance* i = g_ActiveInstances.first; i; i = i->nextActive)
        if (i->spriteIndex == sprite) {
            i->instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
            i->MarkCollisionDirty();
        }
}

MB_BUILTIN(F_SpriteExists) {
    const bool number = (a[0].kind & RVALUE_KIND_MASK) == VALUE_REAL || (a[0].kind & RVALUE_KIND_MASK) == VALUE_INT32 ||
                        (a[0].kind & RVALUE_KIND_MASK) == VALUE_INT64;
    const int64_t ref = number ? I(n, a, 0) : Arg_GetRef(n, a, 0, kRefSprite, true);
    SetReal(result, ref >= 0 && Sprite_Exists(static_cast<int32_t>(ref)) ? 1 : 0);
}

MB_BUILTIN(F_SpriteGetName) {
    const int64_t ref = Arg_GetRef(n, a, 0, kRefSprite, false);
    RValue_SetString(&result, Sprite_GetName(ref < 0 ? -1 : static_cast<int32_t>(ref)));
}

MB_BUILTIN(F_SpriteGetNumber) {
    const CSprite* s = Loose(n, a, 0);
    SetReal(result, s ? s->frameCount : -1);
}
MB_BUILTIN(F_SpriteGetWidth) {
    const CSprite* s = Loose(n, a, 0);
    SetReal(result, s ? s->width : -1);
}

template <typename Get>
void StrictQuery(RValue& result, int32_t n, RValue* a, Get get) {
    const CSprite* s = Strict(n, a, 0);
    SetReal(result, s ? get(s) : -1.0);
}

MB_BUILTIN(F_SpriteGetHeight) { StrictQuery(result, n, a, [](const CSprite* s) { return double(s->height); }); }
MB_BUILTIN(F_SpriteGetXOffset) { StrictQuery(result, n, a, [](const CSprite* s) { return double(s->xorigin); }); }
MB_BUILTIN(F_SpriteGetYOffset) { StrictQuery(result, n, a, [](const CSprite* s) { return double(s->yorigin); }); }
MB_BUILTIN(F_SpriteGetBBoxMode) { StrictQuery(result, n, a, [](const CSprite* s) { return double(s->bboxMode); }); }
MB_BUILTIN(F_SpriteGetBBoxLeft) { StrictQuery(result, n, a, [](const CSprite* s) { return double(s->bboxLeft); }); }
MB_BUILTIN(F_SpriteGetBBoxRight) { StrictQuery(result, n, a, [](const CSprite* s) { return double(s->bboxRight); }); }
MB_BUILTIN(F_SpriteGetBBoxTop) { StrictQuery(result, n, a, [](const CSprite* s) { return double(s->bboxTop); }); }
MB_BUILTIN(F_SpriteGetBBoxBottom) { StrictQuery(result, n, a, [](const CSprite* s) { return double(s->bboxBottom); }); }
MB_BUILTIN(F_SpriteGetSpeed) { StrictQuery(result, n, a, [](const CSprite* s) { return double(s->playbackSpeed); }); }
MB_BUILTIN(F_SpriteGetSpeedType) { StrictQuery(result, n, a, [](const CSprite* s) { return double(s->playbackSpeedType); }); }

MB_BUILTIN(F_SpriteSetOffset) {
    CSprite* s = Strict(n, a, 0);
    if (!s) return;
    s->xorigin = I(n, a, 1);
    s->yorigin = I(n, a, 2);
    s->ComputeRadius();
    InvalidateInstances(s->index);
}

MB_BUILTIN(F_SpriteSetBBoxMode) {
    CSprite* s = Strict(n, a, 0);
    if (!s) return;
    s->SetBBoxMode(I(n, a, 1));
    InvalidateInstances(s->index);
}

MB_BUILTIN(F_SpriteSetBBox) {
    CSprite* s = Strict(n, a, 0);
    const float l = F(n, a, 1), t = F(n, a, 2), r = F(n, a, 3), b = F(n, a, 4);
    if (!s) return;
    s->SetBBox(l, t, r, b);
    InvalidateInstances(s->index);
}

MB_BUILTIN(F_SpriteSetSpeed) {
    CSprite* s = Strict(n, a, 0);
    if (!s) return;
    s->playbackSpeed = F(n, a, 1);
    s->playbackSpeedType = I(n, a, 2);
}

MB_BUILTIN(F_SpriteCollisionMask) {
    CSprite* s = Strict(n, a, 0);
    if (!s || s->frameCount <= 0) return;
    const int32_t shape = I(n, a, 7);
    if (s->type != SPRITE_BITMAP) {
        ReportRuntimeError("sprite_collision_mask: not supported for vector sprites");
        return;
    }
    s->collisionKind = shape == MASK_RECTANGLE ? COLLISION_BOX : COLLISION_PRECISE;
    const uint32_t tolerance = static_cast<uint32_t>(I(n, a, 8) & 0xFF) << 24;
    // Frames on texture pages keep their masks; run-time frames bring their own pixels.
    s->SetCollisionMask(Arg_GetBool(n, a, 1), I(n, a, 2), SpriteBox{F(n, a, 3), F(n, a, 4), F(n, a, 5), F(n, a, 6)},
                        static_cast<MaskShape>(shape), tolerance, {});
    InvalidateInstances(s->index);
}

struct Registration {
    const char* name;
    void (*fn)(RValue&, CInstance*, CInstance*, int32_t, RValue*);
    int32_t args;
};

const Registration kBuiltins[] = {
    {"draw_sprite", F_DrawSprite, 4},
    {"draw_sprite_ext", F_DrawSpriteExt, 9},
    {"draw_self", F_DrawSelf, 0},
    {"draw_sprite_stretched", F_DrawSpriteStretched, 6},
    {"draw_sprite_stretched_ext", F_DrawSpriteStretchedExt, 8},
    {"draw_sprite_part", F_DrawSpritePart, 8},
    {"draw_sprite_part_ext", F_DrawSpritePartExt, 12},
    {"draw_sprite_general", F_DrawSpriteGeneral, 16},
    {"draw_sprite_pos", F_DrawSpritePos, 11},
    {"draw_sprite_tiled", F_DrawSpriteTiled, 4},
    {"tileset_get_name", F_TilesetGetName, 1},
    {"tileset_get_info", F_TilesetGetInfo, 1},
    {"draw_sprite_tiled_ext", F_DrawSpriteTiledExt, 8},
    {"sprite_exists", F_SpriteExists, 1},
    {"sprite_get_name", F_SpriteGetName, 1},
    {"sprite_get_number", F_SpriteGetNumber, 1},
    {"sprite_get_width", F_SpriteGetWidth, 1},
    {"sprite_get_height", F_SpriteGetHeight, 1},
    {"sprite_get_xoffset", F_SpriteGetXOffset, 1},
    {"sprite_get_yoffset", F_SpriteGetYOffset, 1},
    {"sprite_get_bbox_mode", F_SpriteGetBBoxMode, 1},
    {"sprite_get_bbox_left", F_SpriteGetBBoxLeft, 1},
    {"sprite_get_bbox_right", F_SpriteGetBBoxRight, 1},
    {"sprite_get_bbox_top", F_SpriteGetBBoxTop, 1},
    {"sprite_get_bbox_bottom", F_SpriteGetBBoxBottom, 1},
    {"sprite_get_speed", F_SpriteGetSpeed, 1},
    {"sprite_get_speed_type", F_SpriteGetSpeedType, 1},
    {"sprite_set_offset", F_SpriteSetOffset, 3},
    {"sprite_set_bbox_mode", F_SpriteSetBBoxMode, 2},
    {"sprite_set_bbox", F_SpriteSetBBox, 5},
    {"sprite_set_speed", F_SpriteSetSpeed, 3},
    {"sprite_collision_mask", F_SpriteCollisionMask, 9},
};

}  // namespace

void Function_Sprite_Register() {
    for (const Registration& r : kBuiltins) Function_Add(r.name, r.fn, r.args);
}
