// The colour, shape and primitive built-ins, and the helpers that build arrays of results.
#pragma once

#include <cstdint>

struct RValue;

void Function_Graphic_Register();

// The result (holding nothing) becomes a new array of the numbers.
void Array_CreateReals(RValue* result, int32_t count, const double* values);
// Length of the array a value holds, -1 when it holds none.
int32_t RValue_ArrayLength(const RValue* value);
// One pixel of a texture format as game code reads it: a number, or four reals for the float
// formats. 1 when converted, 0 for no pixel, -1 for a format without a conversion.
int32_t Pixel_ToValue(RValue* result, const void* pixel, int32_t format);

// Saves what the current draw target holds (the bound surface, else the frame) as a PNG file in
// the save area: the whole render size, or a rectangle of it cut to the target. True when the
// file was written; an empty name and a target that is not 8-bit colour are reported.
bool Command_ScreenShot(const char* name);
// The caller names itself in the message that refuses a frame of another format than rgba8.
bool Command_ScreenShotPart(const char* name, int32_t x, int32_t y, int32_t w, int32_t h,
                            const char* caller = "Command_ScreenShot");
