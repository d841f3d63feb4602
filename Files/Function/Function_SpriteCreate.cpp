// The built-ins that make, replace, copy, merge and delete sprites, change their transparency and
// collision masks, and write their frames to PNG files.
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Function/Function_SpriteArgs.h"
#include "Files/Function/Function_SpriteWeb.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Variable/Builtins/Variable_BuiltInValues.h"

using builtin_values::kRefSprite;
using builtin_values::kRefSurface;

namespace {

// Neither instance is named, so a built-in made with this macro can't depend on who called it. The
// parameter list has to match Registration::fn.
#define MB_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int32_t n, RValue* a)

int32_t I(int32_t n, RValue* a, int32_t i) { return Arg_GetInt32(n, a, i); }
// Only a value above zero counts as set, so -1 reads as false.
bool Flag(int32_t n, RValue* a, int32_t i) { return Arg_GetInt32(n, a, i) > 0; }

bool IsWebAddress(const char* name) {
    return std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0;
}

MB_BUILTIN(F_SpriteAdd) {
    const char* name = Arg_GetString(n, a, 0);
    const int32_t frames = I(n, a, 1);
    const bool removeBackground = Flag(n, a, 2), smooth = Flag(n, a, 3);
    const int32_t ox = I(n, a, 4), oy = I(n, a, 5);
    // Both loaders take the same arguments and return a sprite index, which is wrapped as a sprite
    // reference either way.
    const int32_t index = IsWebAddress(name) ? SpriteWeb_Add(name, frames, removeBackground, smooth, ox, oy)
                                             : Sprite_Add(name, frames, removeBackground, smooth, ox, oy);
    Result_SetRef(result, kRefSprite, index);
}

MB_BUILTIN(F_SpriteAddExt) {
    const char* name = Arg_GetString(n, a, 0);
    const int32_t frames = I(n, a, 1);
    const int32_t ox = I(n, a, 2), oy = I(n, a, 3);
    // Read with Arg_GetBool and not with Flag, so the rule that only values above zero are true
    // does not apply to this argument.
    const bool prefetch = Arg_GetBool(n, a, 4);
    Result_SetRef(result, kRefSprite,
                  IsWebAddress(name) ? SpriteWeb_AddExt(name, frames, ox, oy, prefetch)
                                     : Sprite_AddAsync(name, frames, ox, oy, prefetch));
}

MB_BUILTIN(F_SpriteReplace) {
    int32_t index = -1;
    // The strict read reports a missing sprite and gives null, but the remaining arguments are
    // still fetched before s is tested. The index comes back separately because the replace calls
    // work by index, not by pointer.
    CSprite* s = SpriteArg_Strict(n, a, 0, &index);
    const char* name = Arg_GetString(n, a, 1);
    const int32_t frames = I(n, a, 2);
    const bool removeBackground = Flag(n, a, 3), smooth = Flag(n, a, 4);
    const int32_t ox = I(n, a, 5), oy = I(n, a, 6);
    // Stays -1 when the sprite is missing. A web address answers 0 as soon as the request is made,
    // and a file answers whatever Sprite_Replace returned.
    int32_t outcome = -1;
    if (s && IsWebAddress(name)) {
        // Replaced when the response arrives; nothing is replaced yet.
        SpriteWeb_Replace(index, name, frames, removeBackground, smooth, ox, oy);
        outcome = 0;
    } else if (s) {
        outcome = Sprite_Replace(index, name, frames, removeBackground, smooth, ox, oy);
        // Instances showing this sprite may hold a bounding box worked out from the old image, so
        // they are marked whatever the outcome was.
        Sprite_InvalidateInstanceBBoxes(index);
    }
    Result_SetReal(result, outcome);
}

MB_BUILTIN(F_SpriteDelete) {
    int32_t index = -1;
    const CSprite* s = SpriteArg_Strict(n, a, 0, &index);
    // Sprite_Delete runs only for a sprite that was found. Both a missing sprite and a failed
    // delete answer -1.
    Result_SetReal(result, s && Sprite_Delete(index) ? 1 : -1);
}

MB_BUILTIN(F_SpriteDuplicate) {
    int32_t index = -1;
    const CSprite* s = SpriteArg_Strict(n, a, 0, &index);
    // The two refusals return before the result is set. A missing sprite passes them, since s is
    // tested first, and ends below as a reference with index -1.
    if (s && s->type == SPRITE_VECTOR) return ReportRuntimeError("sprite_duplicate: not supported for vector sprites");
    if (s && s->type == SPRITE_SKELETON)
        return ReportRuntimeError("sprite_duplicate: not supported for skeleton based sprites");
    Result_SetRef(result, kRefSprite, s ? Sprite_Duplicate(index) : -1);
}

// The two sprites of assign, merge and alpha: null in `pair` when either is missing.
bool TwoSprites(int32_t n, RValue* a, CSprite* pair[2]) {
    // Both reads happen before either pointer is tested, so when both sprites are missing each one
    // gets its own report.
    pair[0] = SpriteArg_Strict(n, a, 0);
    pair[1] = SpriteArg_Strict(n, a, 1);
    return pair[0] && pair[1];
}

// The refusals of assign and merge, in their order; true when refused.
bool RefusesKinds(const char* who, const CSprite* destination, const CSprite* source) {
    // The kind is the outer loop, so a vector sprite on either side is reported before a skeleton
    // sprite on either side. With a skeleton destination and a vector source, the message names
    // the source as a vector sprite. Only the first match is reported.
    for (int32_t kind : {int32_t(SPRITE_VECTOR), int32_t(SPRITE_SKELETON)})
        for (int side = 0; side < 2; ++side) {
            const CSprite* s = side == 0 ? destination : source;
            if (s->type != kind) continue;
            const char* what = side == 0 ? "destination" : "source";
            if (kind == SPRITE_VECTOR)
                ReportRuntimeError("%s: not supported for vector sprites - %s sprite is a vector sprite", who, what);
            else
                ReportRuntimeError("%s: not supported for skeleton based sprites - %s sprite is a skeleton sprite", who,
                                   what);
            return true;
        }
    return false;
}

MB_BUILTIN(F_SpriteAssign) {
    (void)result;
    CSprite* pair[2];
    if (!TwoSprites(n, a, pair)) return ReportRuntimeError("Cannot assign to or from non-existing sprite");
    // Must follow the TwoSprites test, because RefusesKinds reads the type of both sprites without
    // checking for null.
    if (RefusesKinds("sprite_assign", pair[0], pair[1])) return;
    pair[0]->Assign(*pair[1]);
    // Only the destination changes, so only instances showing it need a new box. Its index is read
    // from the sprite, as TwoSprites hands back pointers alone.
    Sprite_InvalidateInstanceBBoxes(pair[0]->index);
}

MB_BUILTIN(F_SpriteMerge) {
    (void)result;
    CSprite* pair[2];
    if (!TwoSprites(n, a, pair)) return ReportRuntimeError("Cannot merge to or from non-existing sprite");
    // The same order as in sprite_assign: existence, then kinds, then the change, then the boxes.
    // A refusal leaves both sprites as they were.
    if (RefusesKinds("sprite_merge", pair[0], pair[1])) return;
    pair[0]->AddFromSprite(*pair[1]);
    Sprite_InvalidateInstanceBBoxes(pair[0]->index);
}

MB_BUILTIN(F_SpriteSetAlphaFromSprite) {
    (void)result;
    CSprite* pair[2];
    if (!TwoSprites(n, a, pair)) return;
    // Stricter than RefusesKinds: anything other than a bitmap sprite is turned away, the sprite
    // to change being tested before the one the transparency comes from.
    if (pair[0]->type != SPRITE_BITMAP)
        return ReportRuntimeError(
            "sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a vector sprite");
    if (pair[1]->type != SPRITE_BITMAP)
        return ReportRuntimeError("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to derive "
                                  "transparency from is a vector sprite");
    pair[0]->SetAlphaFromSprite(*pair[1]);
}

int32_t SurfaceArg(int32_t n, RValue* a, int32_t i) {
    return static_cast<int32_t>(Arg_GetRef(n, a, i, kRefSurface, false));
}

MB_BUILTIN(F_SpriteCreateFromSurface) {
    const int32_t surface = SurfaceArg(n, a, 0);
    const int32_t x = I(n, a, 1), y = I(n, a, 2), w = I(n, a, 3), h = I(n, a, 4);
    const bool removeBackground = Flag(n, a, 5), smooth = Flag(n, a, 6);
    const int32_t ox = I(n, a, 7), oy = I(n, a, 8);
    // The sprite is added before the surface is captured, and its reference is returned in every
    // case. When the capture gives no image the script still receives this sprite, left empty.
    const int32_t index = Sprite_AddEmpty();
    Result_SetRef(result, kRefSprite, index);
    if (std::unique_ptr<CBitmap32> image = GR_Surface_Screenshot_Part(surface, x, y, w, h))
        Sprite_Data(index)->CreateFromBitmap(*image, removeBackground, smooth, ox, oy);
}

MB_BUILTIN(F_SpriteAddFromSurface) {
    (void)result;
    CSprite* s = SpriteArg_Strict(n, a, 0);
    const int32_t surface = SurfaceArg(n, a, 1);
    const int32_t x = I(n, a, 2), y = I(n, a, 3), w = I(n, a, 4), h = I(n, a, 5);
    const bool removeBackground = Flag(n, a, 6), smooth = Flag(n, a, 7);
    // Tested only after every argument was read, so the surface and number arguments are fetched
    // even for a missing sprite.
    if (!s) return;
    if (s->type != SPRITE_BITMAP) return ReportRuntimeError("sprite_add_from_surface: not supported with vector sprites");
    // A sprite that has frames but no bitmaps of its own can't be extended with one. A sprite with
    // no frames at all passes and receives its first frame here.
    if (!s->HasBitmaps() && s->frameCount > 0)
        return ReportRuntimeError("sprite_add_from_surface() requires the destination sprite to have been duplicated");
    // Without a captured image nothing is added, and the instances' boxes stay valid.
    if (std::unique_ptr<CBitmap32> image = GR_Surface_Screenshot_Part(surface, x, y, w, h)) {
        s->AddFrameFromBitmap(*image, removeBackground, smooth);
        Sprite_InvalidateInstanceBBoxes(s->index);
    }
}

MB_BUILTIN(F_SpriteCollisionMask) {
    (void)result;
    CSprite* s = SpriteArg_Strict(n, a, 0);
    // A sprite without frames has nothing to build a mask from, so the call ends without a report.
    if (!s || s->frameCount <= 0) return;
    if (s->type != SPRITE_BITMAP) return ReportRuntimeError("sprite_collision_mask: not supported for vector sprites");
    const bool separate = Flag(n, a, 1);
    const int32_t mode = I(n, a, 2);
    const SpriteBox box{Arg_GetFloat(n, a, 3), Arg_GetFloat(n, a, 4), Arg_GetFloat(n, a, 5), Arg_GetFloat(n, a, 6)};
    const int32_t kind = I(n, a, 7);
    // Moves the tolerance into the top byte of a 32-bit value: 16 becomes 0x10000000. Only the low
    // 8 bits survive the shift, so 256 ends as 0 and 255 is the largest usable value.
    const uint32_t tolerance = static_cast<uint32_t>(I(n, a, 8)) << 24;
    // Only the rectangle shape keeps the plain box test; every other shape number selects precise
    // collision. The raw number is also passed on below as the shape, without a range check here.
    s->collisionKind = kind == MASK_RECTANGLE ? COLLISION_BOX : COLLISION_PRECISE;
    s->SetCollisionMask(separate, mode, box, static_cast<MaskShape>(kind), tolerance, s->BitmapPixels());
    // The mask decides how instances with this sprite collide, so their boxes are marked once the
    // new mask is in place.
    Sprite_InvalidateInstanceBBoxes(s->index);
}

MB_BUILTIN(F_SpriteSave) {
    (void)result;
    CSprite* s = SpriteArg_Strict(n, a, 0);
    const int32_t frame = I(n, a, 1);
    const char* name = Arg_GetString(n, a, 2);
    if (!s) return;
    if (s->type != SPRITE_BITMAP) return ReportRuntimeError("sprite_save: not supported for vector sprites");
    // The order of these tests matters: the frame must be in range before it indexes the vector,
    // and the pointer must be set before IsValid is called. The size of bitmaps is tested apart
    // from frameCount because a sprite can have frames without holding their bitmaps.
    const bool held = frame >= 0 && frame < s->frameCount && static_cast<size_t>(frame) < s->bitmaps.size() &&
                      s->bitmaps[static_cast<size_t>(frame)] && s->bitmaps[static_cast<size_t>(frame)]->IsValid();
    // The file name resolves inside the save area only.
    if (!held) MainLogConsole.Output("sprite_save() failed - no bitmap data available\n");
    else write_png_file(*s->bitmaps[static_cast<size_t>(frame)], name);
}

MB_BUILTIN(F_SpriteSaveStrip) {
    (void)result;
    CSprite* s = SpriteArg_Strict(n, a, 0);
    const char* name = Arg_GetString(n, a, 1);
    // An empty name ends the call silently, before the sprite's kind is looked at.
    if (!s || !*name) return;
    if (s->type != SPRITE_BITMAP) return ReportRuntimeError("sprite_save_strip: not supported for vector sprites");
    if (s->frameCount <= 0) return;
    // Worked out in 64 bits, because the product can pass the 32-bit range: 40000 frames of width
    // 65536 make 2621440000, above the 2147483647 tested below.
    const int64_t stripWidth = static_cast<int64_t>(s->width) * s->frameCount;
    bool complete = s->bitmaps.size() >= static_cast<size_t>(s->frameCount) && stripWidth <= 0x7FFFFFFF;
    // Every frame must be present and exactly the sprite's size, since the copy below takes width
    // pixels from each of height rows without further checks. The first frame that fails ends the
    // loop, and then no strip is written at all.
    for (int32_t i = 0; complete && i < s->frameCount; ++i) {
        const CBitmap32* b = s->bitmaps[static_cast<size_t>(i)].get();
        complete = b && b->IsValid() && b->GetWidth() == s->width && b->GetHeight() == s->height;
    }
    if (!complete) {
        MainLogConsole.Output("sprite_save_strip() failed - Missing bitmap data\n");
        return;
    }
    // One buffer for the whole strip, the frames side by side from left to right, in rows of
    // stripWidth pixels.
    std::vector<uint32_t> px(static_cast<size_t>(stripWidth) * static_cast<size_t>(s->height));
    for (int32_t i = 0; i < s->frameCount; ++i) {
        const CBitmap32& b = *s->bitmaps[static_cast<size_t>(i)];
        // Copies one row at a time, because a frame's rows are adjacent in its bitmap but
        // stripWidth apart in the strip. With 4 frames of width 32, row 3 of frame 2 is read from
        // pixel 3 * 32 = 96 and written to pixel 3 * 128 + 2 * 32 = 448. A pixel takes 4 bytes.
        for (int32_t y = 0; y < s->height; ++y)
            std::memcpy(&px[static_cast<size_t>(y) * static_cast<size_t>(stripWidth) + static_cast<size_t>(i) * s->width],
                        b.Pixels() + static_cast<size_t>(y) * static_cast<size_t>(s->width),
                        static_cast<size_t>(s->width) * 4);
    }
    CBitmap32 strip;
    // The narrowing is covered by the limit checked above. The buffer px lives until the function
    // returns, so it outlasts the write.
    strip.InitPixels(static_cast<int32_t>(stripWidth), s->height, px.data());
    write_png_file(strip, name);
}

struct Registration {
    const char* name;
    void (*fn)(RValue&, CInstance*, CInstance*, int32_t, RValue*);
    int32_t args;
};

// Each count is one more than the highest argument index its function reads: sprite_collision_mask
// reads 0 to 8 and is listed with 9. Change the two together.
const Registration kBuiltins[] = {
    {"sprite_add", F_SpriteAdd, 6},
    {"sprite_add_ext", F_SpriteAddExt, 5},
    {"sprite_replace", F_SpriteReplace, 7},
    {"sprite_delete", F_SpriteDelete, 1},
    {"sprite_duplicate", F_SpriteDuplicate, 1},
    {"sprite_assign", F_SpriteAssign, 2},
    {"sprite_merge", F_SpriteMerge, 2},
    {"sprite_set_alpha_from_sprite", F_SpriteSetAlphaFromSprite, 2},
    {"sprite_create_from_surface", F_SpriteCreateFromSurface, 9},
    {"sprite_add_from_surface", F_SpriteAddFromSurface, 8},
    {"sprite_collision_mask", F_SpriteCollisionMask, 9},
    {"sprite_save", F_SpriteSave, 3},
    {"sprite_save_strip", F_SpriteSaveStrip, 2},
};

}  // namespace

// Called by Function_Sprite_Register. A built-in missing from the table compiles but can't be
// called from scripts.
void Function_SpriteCreate_Register() {
    for (const Registration& r : kBuiltins) Function_Add(r.name, r.fn, r.args);
}
