// The built-ins that draw sprite frames: each fetches its arguments, resolves the sprite and the
// sub-image through Draw_GetSpriteArgs and hands them to one drawing routine of the sprite.
#include "Files/Function/Function_SpriteDraw.h"
#include "Files/Function/Function_Sprite.h"

#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Variable/Builtins/Variable_BuiltInValues.h"

using builtin_values::kRefSprite;

namespace {

// Self can also be a plain struct, whose memory has no sprite or image fields. This test must pass
// before any of them is read.
bool IsInstance(const CInstance* self) { return self && self->kind == OBJECT_KIND_INSTANCE; }

float F(int32_t n, RValue* a, int32_t i) { return Arg_GetFloat(n, a, i); }
// Colours draw with their low 24 bits.
uint32_t C(int32_t n, RValue* a, int32_t i) { return static_cast<uint32_t>(Arg_GetInt32(n, a, i)) & 0xFFFFFFu; }
// The current drawing alpha, for the built-ins that take none as an argument.
float DrawAlpha() { return static_cast<float>(Graphics_GetAlpha()); }

// The sprite of a drawing built-in after its arguments were resolved; null (after the message
// the built-in gives, when it gives one) for a missing sprite.
CSprite* Resolved(CInstance* self, int32_t n, RValue* a, double* subimg, const char* missing) {
    // Draw_GetSpriteArgs fills both the index and the sub-image. It makes its own report for a
    // missing sprite, so a null message here means no second one. The index is passed to the
    // message, which may print it or leave it out.
    int32_t index = -1;
    Draw_GetSpriteArgs(self, n, a, &index, subimg);
    CSprite* s = Sprite_Data(index);
    if (!s && missing) ReportRuntimeError(missing, index);
    return s;
}

// The refusal of a sprite kind a built-in cannot draw; true when refused.
bool Refuses(const CSprite* s, const char* vectorMessage, const char* skeletonMessage) {
    // A null message means that the kind is allowed: the stretched and tiled built-ins pass null
    // for vector sprites and so go on to draw them.
    if (s->type == SPRITE_VECTOR && vectorMessage) {
        ReportRuntimeError("%s", vectorMessage);
        return true;
    }
    if (s->type == SPRITE_SKELETON && skeletonMessage) {
        ReportRuntimeError("%s", skeletonMessage);
        return true;
    }
    return false;
}

// The placeholder takes the index that was asked for. The built-ins and the direct drawing
// routines share this text.
constexpr const char* kUnable = "Unable to render sprite %d\n";

// Self is named here, unlike in the other sprite families, because a negative sub-image is read
// from the calling instance.
#define MB_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance*, int32_t n, RValue* a)

MB_BUILTIN(F_DrawSelf) {
    (void)result, (void)n, (void)a;
    Draw_Self(self);
}

MB_BUILTIN(F_DrawSprite) {
    (void)result;
    double subimg = 0;
    const CSprite* s = Resolved(self, n, a, &subimg, kUnable);
    if (!s) return;
    const float y = F(n, a, 3), x = F(n, a, 2);
    s->Draw(subimg, x, y);
}

MB_BUILTIN(F_DrawSpriteExt) {
    (void)result;
    double subimg = 0;
    const CSprite* s = Resolved(self, n, a, &subimg, kUnable);
    if (!s) return;
    const float alpha = F(n, a, 8);
    const uint32_t colour = C(n, a, 7);
    const float rot = F(n, a, 6), yscale = F(n, a, 5), xscale = F(n, a, 4), y = F(n, a, 3), x = F(n, a, 2);
    // The instance that was drawing is kept and put back afterwards, so that this call doesn't
    // disturb a draw it is made from.
    CInstance* saved = Sprite_GetDrawingInstance();
    // Self becomes the drawing instance only when it shows this very sprite. An instance that
    // draws some other sprite, or a plain struct, draws with null.
    Sprite_SetDrawingInstance(IsInstance(self) && self->spriteIndex == s->index ? self : nullptr);
    s->DrawExt(subimg, x, y, xscale, yscale, rot, colour, alpha);
    Sprite_SetDrawingInstance(saved);
}

MB_BUILTIN(F_DrawSpritePos) {
    (void)result;
    double subimg = 0;
    const CSprite* s = Resolved(self, n, a, &subimg, "Trying to draw non-existing sprite.");
    if (!s || Refuses(s, "draw_sprite_pos: not supported for vector sprites",
                      "draw_sprite_pos: not supported for skeleton based sprites"))
        return;
    const float alpha = F(n, a, 10);
    float xs[4], ys[4];
    // The corners lie in the arguments as x, y pairs from index 2 on: corner 0 uses 2 and 3,
    // corner 3 uses 8 and 9, and the alpha follows at 10.
    for (int k = 3; k >= 0; --k) {
        ys[k] = F(n, a, 3 + 2 * k);
        xs[k] = F(n, a, 2 + 2 * k);
    }
    s->DrawPos(subimg, xs, ys, alpha);
}

MB_BUILTIN(F_DrawSpritePart) {
    (void)result;
    double subimg = 0;
    const CSprite* s = Resolved(self, n, a, &subimg, nullptr);
    if (!s || Refuses(s, "draw_sprite_part: not supported for vector sprites",
                      "draw_sprite_part: not supported for skeleton based sprites"))
        return;
    const float y = F(n, a, 7), x = F(n, a, 6), h = F(n, a, 5), w = F(n, a, 4), top = F(n, a, 3), left = F(n, a, 2);
    // The plain form is the extended one with fixed values: scale 1, white, and the current
    // drawing alpha.
    s->DrawPart(subimg, left, top, w, h, x, y, 1, 1, 0xFFFFFF, DrawAlpha());
}

MB_BUILTIN(F_DrawSpritePartExt) {
    (void)result;
    double subimg = 0;
    const CSprite* s = Resolved(self, n, a, &subimg, nullptr);
    // A null message is passed for a missing sprite, so only the report of Draw_GetSpriteArgs is
    // made.
    if (!s || Refuses(s, "draw_sprite_part_ext: not supported for vector sprites",
                      "draw_sprite_part_ext: not supported for skeleton based sprites"))
        return;
    const float alpha = F(n, a, 11);
    const uint32_t colour = C(n, a, 10);
    const float yscale = F(n, a, 9), xscale = F(n, a, 8), y = F(n, a, 7), x = F(n, a, 6);
    const float h = F(n, a, 5), w = F(n, a, 4), top = F(n, a, 3), left = F(n, a, 2);
    s->DrawPart(subimg, left, top, w, h, x, y, xscale, yscale, colour, alpha);
}

MB_BUILTIN(F_DrawSpriteGeneral) {
    (void)result;
    double subimg = 0;
    const CSprite* s = Resolved(self, n, a, &subimg, nullptr);
    if (!s || Refuses(s, "draw_sprite_general: not supported for vector sprites",
                      "draw_sprite_general: not supported for skeleton based sprites"))
        return;
    const float alpha = F(n, a, 15);
    // Each of the four colours loses its top 8 bits separately: 0xFF00FF00 draws as 0x00FF00.
    // Transparency comes from the one alpha in argument 15.
    const uint32_t c4 = C(n, a, 14), c3 = C(n, a, 13), c2 = C(n, a, 12), c1 = C(n, a, 11);
    const float rot = F(n, a, 10), yscale = F(n, a, 9), xscale = F(n, a, 8), y = F(n, a, 7), x = F(n, a, 6);
    const float h = F(n, a, 5), w = F(n, a, 4), top = F(n, a, 3), left = F(n, a, 2);
    s->DrawGeneral(subimg, left, top, w, h, x, y, xscale, yscale, rot, c1, c2, c3, c4, alpha);
}

void DrawStretched(CInstance* self, int32_t n, RValue* a, bool ext) {
    double subimg = 0;
    const CSprite* s = Resolved(self, n, a, &subimg, kUnable);
    // Only skeleton sprites are refused; vector sprites can be stretched.
    if (!s || Refuses(s, nullptr,
                      ext ? "draw_sprite_stretched_ext: not supported for skeleton based sprites"
                          : "draw_sprite_stretched: not supported for skeleton based sprites"))
        return;
    // Arguments 6 and 7 exist only in the extended form, as the plain one is registered with 6
    // arguments, 0 to 5. They must not be read without ext.
    const float alpha = ext ? F(n, a, 7) : DrawAlpha();
    const uint32_t colour = ext ? C(n, a, 6) : 0xFFFFFFu;
    const float h = F(n, a, 5), w = F(n, a, 4), y = F(n, a, 3), x = F(n, a, 2);
    s->DrawStretched(subimg, x, y, w, h, colour, alpha);
}

MB_BUILTIN(F_DrawSpriteStretched) {
    (void)result;
    DrawStretched(self, n, a, false);
}
MB_BUILTIN(F_DrawSpriteStretchedExt) {
    (void)result;
    DrawStretched(self, n, a, true);
}

// Tiles over the whole current room; without a room nothing at all happens.
void DrawTiled(CInstance* self, int32_t n, RValue* a, bool ext) {
    // Tested before the arguments are resolved, so without a room even a missing sprite goes
    // unreported. It also guards the reads of the room's size below.
    if (!Run_Room) return;
    double subimg = 0;
    const CSprite* s = Resolved(self, n, a, &subimg, kUnable);
    if (!s || Refuses(s, nullptr,
                      ext ? "draw_sprite_tiled_ext: not supported for skeleton based sprites"
                          : "draw_sprite_tiled: not supported for skeleton based sprites"))
        return;
    const float alpha = ext ? F(n, a, 7) : DrawAlpha();
    const uint32_t colour = ext ? C(n, a, 6) : 0xFFFFFFu;
    // The scales sit at 4 and 5, which the plain form with its 4 arguments doesn't have; it tiles
    // at the sprite's own size.
    const float yscale = ext ? F(n, a, 5) : 1.0f, xscale = ext ? F(n, a, 4) : 1.0f;
    const float y = F(n, a, 3), x = F(n, a, 2);
    // The region runs from the room's origin to its full width and height, whatever part of the
    // room is in view.
    const float region[4] = {0, 0, static_cast<float>(Run_Room->width), static_cast<float>(Run_Room->height)};
    s->DrawTiled(subimg, x, y, xscale, yscale, true, true, region, colour, alpha);
}

MB_BUILTIN(F_DrawSpriteTiled) {
    (void)result;
    DrawTiled(self, n, a, false);
}
MB_BUILTIN(F_DrawSpriteTiledExt) {
    (void)result;
    DrawTiled(self, n, a, true);
}

struct Registration {
    const char* name;
    void (*fn)(RValue&, CInstance*, CInstance*, int32_t, RValue*);
    int32_t args;
};

// The counts follow from the highest index each function reads: draw_sprite_general reads its
// alpha at 15 and so has 16. Draw_GetSpriteArgs reads 0 and 1 for every entry but draw_self, which
// has none.
const Registration kBuiltins[] = {
    {"draw_self", F_DrawSelf, 0},
    {"draw_sprite", F_DrawSprite, 4},
    {"draw_sprite_ext", F_DrawSpriteExt, 9},
    {"draw_sprite_pos", F_DrawSpritePos, 11},
    {"draw_sprite_part", F_DrawSpritePart, 8},
    {"draw_sprite_part_ext", F_DrawSpritePartExt, 12},
    {"draw_sprite_general", F_DrawSpriteGeneral, 16},
    {"draw_sprite_stretched", F_DrawSpriteStretched, 6},
    {"draw_sprite_stretched_ext", F_DrawSpriteStretchedExt, 8},
    {"draw_sprite_tiled", F_DrawSpriteTiled, 4},
    {"draw_sprite_tiled_ext", F_DrawSpriteTiledExt, 8},
};

}  // namespace

bool Draw_GetSpriteArgs(CInstance* self, int32_t n, RValue* a, int32_t* index, double* subimg) {
    double sub = Arg_GetFloat(n, a, 1);
    // The test for an instance comes first because a struct has no image index. For a caller that
    // isn't an instance the negative value stays and is handed on as it is.
    if (sub < 0 && IsInstance(self)) sub = self->GetImageIndex();
    const int64_t ref = Arg_GetRef(n, a, 0, kRefSprite, false);
    const auto i = static_cast<int32_t>(ref);
    // The report does not end the function: index and subimg are still filled in, and the caller
    // finds the sprite missing by looking the index up again.
    if (!Sprite_Data(i))
        ReportRuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d", Function_GetRunningName(),
                           1, RefType_GetName(kRefSprite), i, Sprite_Count());
    *index = i;
    *subimg = sub;
    return true;
}

void Draw_Self(CInstance* self) {
    // Only an instance has a sprite, position and image fields to draw with.
    if (!IsInstance(self)) return;
    const CSprite* s = Sprite_Data(self->spriteIndex);
    // An instance without a sprite is ordinary, so nothing is reported, and its frameCarry is
    // kept.
    if (!s) return;
    // The carry is added to the image index for this one draw: index 3 with a carry of 0.25 draws
    // sub-image 3.25. It is then set to 0, so a second draw_self before it is filled again uses 3.
    const double subimg = static_cast<double>(self->GetImageIndex()) + self->frameCarry;
    self->frameCarry = 0.0f;
    // Set without comparing sprites, unlike in draw_sprite_ext, since the sprite drawn is the
    // instance's own.
    Sprite_SetDrawingInstance(self);
    s->DrawExt(subimg, self->x, self->y, self->imageXScale, self->imageYScale, self->imageAngle, self->imageBlend,
               self->imageAlpha);
    // Ends with no drawing instance set; the one from before the call is not kept.
    Sprite_SetDrawingInstance(nullptr);
}

namespace {
const CSprite* DirectSprite(int32_t sprite) {
    // Works from a plain index, with no script argument to name, so the only report is the one
    // that gives the number.
    const CSprite* s = Sprite_Data(sprite);
    if (!s) ReportRuntimeError(kUnable, sprite);
    return s;
}
double DirectSubimg(const CInstance* instance, double subimg) {
    // Differs from Draw_GetSpriteArgs for a caller that isn't an instance: there a negative
    // sub-image stays negative, here it becomes 0.
    return subimg < 0 ? (IsInstance(instance) ? instance->GetImageIndex() : 0.0) : subimg;
}
}  // namespace

void Draw_Sprite(CInstance* instance, int32_t sprite, double subimg, float x, float y) {
    // Resolved before the sprite is looked up, and needs no sprite: a null instance is allowed and
    // gives 0 for a negative value.
    subimg = DirectSubimg(instance, subimg);
    if (const CSprite* s = DirectSprite(sprite)) s->Draw(subimg, x, y);
}

void Draw_SpriteExt(CInstance* instance, int32_t sprite, double subimg, float x, float y, float xscale, float yscale,
                    float rot, uint32_t colour, float alpha) {
    subimg = DirectSubimg(instance, subimg);
    const CSprite* s = DirectSprite(sprite);
    if (!s) return;
    CInstance* saved = Sprite_GetDrawingInstance();
    // The same rule as in draw_sprite_ext, with the requested index compared directly. IsInstance
    // comes first, so a null instance is never dereferenced.
    Sprite_SetDrawingInstance(IsInstance(instance) && instance->spriteIndex == sprite ? instance : nullptr);
    // Direct callers may pass a colour with its top byte set, so it is cut to 24 bits here as C
    // does for script arguments.
    s->DrawExt(subimg, x, y, xscale, yscale, rot, colour & 0xFFFFFFu, alpha);
    Sprite_SetDrawingInstance(saved);
}

void Draw_SpritePart(CInstance* instance, int32_t sprite, double subimg, float left, float top, float width,
                     float height, float x, float y) {
    subimg = DirectSubimg(instance, subimg);
    const CSprite* s = DirectSprite(sprite);
    // Shares the refusal texts of the built-in draw_sprite_part, so scripts see the same message
    // by either route. The null test must stay first, because Refuses reads the sprite's type.
    if (!s || Refuses(s, "draw_sprite_part: not supported for vector sprites",
                      "draw_sprite_part: not supported for skeleton based sprites"))
        return;
    s->DrawPart(subimg, left, top, width, height, x, y, 1, 1, 0xFFFFFF, DrawAlpha());
}

void Function_SpriteDraw_Register() {
    // Adds the built-ins only; the direct routines above are called from C++ and need no
    // registration.
    for (const Registration& r : kBuiltins) Function_Add(r.name, r.fn, r.args);
}
