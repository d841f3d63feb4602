// The sprite drawing built-ins and the plain drawing routines other code calls with direct
// arguments.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// The sprite (argument 0) and sub-image (argument 1) of a drawing built-in: a negative sub-image
// becomes self's image index when self is an instance; a missing sprite is reported, naming
// argument 1. Always true.
bool Draw_GetSpriteArgs(CInstance* self, int32_t argumentCount, RValue* args, int32_t* index, double* subimg);

// draw_self of an instance; nothing for anything that is not an instance or has no sprite.
void Draw_Self(CInstance* self);
// A negative sub-image is the instance's image index (0 for anything that is not an instance).
void Draw_Sprite(CInstance* instance, int32_t sprite, double subimg, float x, float y);
void Draw_SpriteExt(CInstance* instance, int32_t sprite, double subimg, float x, float y, float xscale, float yscale,
                    float rot, uint32_t colour, float alpha);
void Draw_SpritePart(CInstance* instance, int32_t sprite, double subimg, float left, float top, float width,
                     float height, float x, float y);

void Function_SpriteDraw_Register();
