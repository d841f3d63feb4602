/*
 * Exposes the drawing, colour, pixel-reading and screenshot functions that scripts call by name.
 * Wrappers with one shared signature unpack the script's arguments, pass them to the graphics
 * layer and, where they return something, store a real or an array in the result. One table pairs
 * the wrappers with script names and argument counts, and a registration call at the end hands it
 * to the interpreter. Pixel reads and screenshots first flush batched drawing, so that the texture
 * they read holds what was drawn so far. Free-form shapes are stateful: a begin call, then
 * vertices, then an end call.
 */
#include "Files/Function/Function_Graphics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "Files/Base/Colour.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Function/Function_ResourceArgs.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"

namespace {

using Args = RValue*;

void SetReal(RValue& result, double value) { RValue_SetReal(&result, value); }

float F(int32_t n, Args a, int32_t i) { return Arg_GetFloat(n, a, i); }
int32_t I(int32_t n, Args a, int32_t i) { return Arg_GetInt32(n, a, i); }
bool B(int32_t n, Args a, int32_t i) { return Arg_GetBool(n, a, i); }
// Some outline arguments count any positive number as true.
bool Positive(int32_t n, Args a, int32_t i) { return Arg_GetFloat(n, a, i) > 0.0f; }
// Reinterprets the signed argument as unsigned, so that later masks and shifts see plain bits: -1
// becomes 0xFFFFFFFF.
uint32_t Colour(int32_t n, Args a, int32_t i) { return static_cast<uint32_t>(Arg_GetInt32(n, a, i)); }

// Gives each wrapper the signature that the table's function pointer needs. The two instance
// parameters stay unnamed because no wrapper uses them; n and a are what the argument helpers
// take.
#define MB_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int32_t n, RValue* a)

// ---- Colours ---------------------------------------------------------------------------------

MB_BUILTIN(F_DrawSetColour) { Graphics_SetColour(Colour(n, a, 0) & 0xFFFFFFu); }
MB_BUILTIN(F_DrawGetColour) { SetReal(result, Graphics_GetColour() & 0xFFFFFFu); }
MB_BUILTIN(F_DrawSetAlpha) { Graphics_SetAlpha(F(n, a, 0)); }
MB_BUILTIN(F_DrawGetAlpha) {
    // Snaps alpha to the nearest of the 256 steps an 8-bit channel can hold. A stored 0.5 gives
    // 127.5, which rounds to 128, so the script reads back 128/255, about 0.502, and should not
    // compare for exact equality.
    const auto alpha = static_cast<float>(std::lround(Graphics_GetAlpha() * 255.0));
    SetReal(result, alpha / 255.0f);
}
MB_BUILTIN(F_MakeColourRGB) {
    const int32_t r = I(n, a, 0), g = I(n, a, 1), b = I(n, a, 2);
    // Red goes in the lowest byte, then green, then blue: (255, 128, 0) gives 255 + 32768 = 33023.
    // The parts are added without clamping, so a red of 256 carries over and reads as a green of
    // 1. The sum is unsigned because it may wrap, which would be undefined for signed integers.
    SetReal(result, static_cast<int32_t>(static_cast<uint32_t>(r) + (static_cast<uint32_t>(g) << 8) +
                                         (static_cast<uint32_t>(b) << 16)));
}
MB_BUILTIN(F_MakeColourHSV) {
    SetReal(result, Colour_HSVToRGB(ColourHSV_Make(F(n, a, 0), F(n, a, 1), F(n, a, 2))));
}
// The three getters undo the packing above: 33023 & 0xFF gives red 255, and (33023 >> 8) & 0xFF
// gives green 128.
MB_BUILTIN(F_ColourGetRed) { SetReal(result, I(n, a, 0) & 0xFF); }
MB_BUILTIN(F_ColourGetGreen) { SetReal(result, (I(n, a, 0) >> 8) & 0xFF); }
MB_BUILTIN(F_ColourGetBlue) { SetReal(result, (I(n, a, 0) >> 16) & 0xFF); }
MB_BUILTIN(F_ColourGetHue) { SetReal(result, Colour_RGBToHSV(Colour(n, a, 0)).hue); }
MB_BUILTIN(F_ColourGetSaturation) { SetReal(result, Colour_RGBToHSV(Colour(n, a, 0)).saturation); }
MB_BUILTIN(F_ColourGetValue) { SetReal(result, Colour_RGBToHSV(Colour(n, a, 0)).value); }
MB_BUILTIN(F_MergeColour) { SetReal(result, Colour_Merge(Colour(n, a, 0), Colour(n, a, 1), F(n, a, 2))); }
MB_BUILTIN(F_DrawClear) {
    // The top byte is forced to 255, so this clear is opaque whatever the script left in the upper
    // bits of its colour. F_DrawClearAlpha is the variant that takes an alpha.
    Graphics_Clear(0xFF000000u | (Colour(n, a, 0) & 0xFFFFFFu));
}
MB_BUILTIN(F_DrawClearAlpha) { Graphics_ClearAlpha(Colour(n, a, 0), F(n, a, 1)); }

// ---- Pixels and screen capture ---------------------------------------------------------------

void ReadPixelValue(RValue& result, int32_t n, Args a, bool withAlpha) {
    // Set first, so that each early return below leaves the script with 0 rather than an unset
    // value.
    SetReal(result, 0);
    int32_t x = 0, y = 0;
    // The script gives room coordinates, while the texture is read by pixel, hence the conversion
    // to integer port coordinates.
    GR_Window_RoomToPort(0, F(n, a, 0), F(n, a, 1), &x, &y);
    GR_Batch_Flush();
    GR_D3D_NeedDevice();  // the frame is on the device: a read makes one that waited
    // The frame texture is taken directly, not through CurrentTarget, so a bound surface does not
    // change which texture is read.
    GRTexture* frame = GR_D3D_FrameTexture();
    if (!frame) return;
    const std::vector<uint8_t> pixel = GR_Texture_ReadPixels(frame, x, y, 1, 1);
    if (pixel.empty()) return;
    // The status is ignored on purpose of the result alone: for a format it can't decode,
    // Pixel_ToValue has already left a real 0.
    Pixel_ToValue(&result, pixel.data(), frame->format);
    if (withAlpha) return;
    if ((result.kind & RVALUE_KIND_MASK) == VALUE_REAL) {
        // A packed pixel can reach 0xFFFFFFFF, which does not fit a signed 32-bit integer, so the
        // mask is applied in 64 bits. 0xFF0000FF becomes 0x0000FF. Single-channel values of at
        // most 65535 pass through unchanged.
        result.val = static_cast<double>(Double_TruncToInt64(result.val) & 0xFFFFFF);
    } else if ((result.kind & RVALUE_KIND_MASK) == VALUE_ARRAY && result.arr->length > 3) {
        // Float formats arrive as four reals; lowering the length hides the fourth from the
        // script.
        result.arr->length = 3;
    }
}

MB_BUILTIN(F_DrawGetPixel) { ReadPixelValue(result, n, a, false); }
MB_BUILTIN(F_DrawGetPixelExt) { ReadPixelValue(result, n, a, true); }

// What drawing goes into now: the surface bound as the first target, else the frame.
GRTexture* CurrentTarget() {
    const int32_t bound = Surface_GetTarget();
    // Zero is a valid surface id, so only a negative one means that nothing is bound. The texture
    // may be null on either path, and the caller has to check.
    if (bound >= 0) return Texture_GetGPUTexture(Surface_GetTexture(bound));
    return GR_D3D_FrameTexture();
}

MB_BUILTIN(F_ScreenSave) {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    GR_Window_GetLetterboxRect(&left, &top, &right, &bottom);
    // The rectangle comes as edges, but the screenshot call wants a position and a size, hence the
    // subtractions. The script gets 1 when the file was written, else 0.
    SetReal(result,
            Command_ScreenShotPart(Arg_GetString(n, a, 0), left, top, right - left, bottom - top, "screen_save") ? 1 : 0);
}

MB_BUILTIN(F_ScreenSavePart) {
    const char* name = Arg_GetString(n, a, 0);
    // Passed on as given: negative positions or sizes too large for the target are dealt with by
    // the clipping in Command_ScreenShotPart.
    const int32_t x = I(n, a, 1), y = I(n, a, 2), w = I(n, a, 3), h = I(n, a, 4);
    SetReal(result, Command_ScreenShotPart(name, x, y, w, h, "screen_save_part") ? 1 : 0);
}

// ---- Shapes ----------------------------------------------------------------------------------

MB_BUILTIN(F_DrawPoint) { Graphics_DrawPoint(F(n, a, 0), F(n, a, 1)); }
MB_BUILTIN(F_DrawPointColour) { Graphics_DrawPointColour(F(n, a, 0), F(n, a, 1), Colour(n, a, 2)); }
MB_BUILTIN(F_DrawLine) { Graphics_DrawLine(F(n, a, 0), F(n, a, 1), F(n, a, 2), F(n, a, 3)); }
MB_BUILTIN(F_DrawLineColour) {
    Graphics_DrawLineColour(F(n, a, 0), F(n, a, 1), F(n, a, 2), F(n, a, 3), Colour(n, a, 4), Colour(n, a, 5));
}
MB_BUILTIN(F_DrawLineWidth) { Graphics_DrawLineWidth(F(n, a, 0), F(n, a, 1), F(n, a, 2), F(n, a, 3), F(n, a, 4)); }
MB_BUILTIN(F_DrawLineWidthColour) {
    Graphics_DrawLineWidthColour(F(n, a, 0), F(n, a, 1), F(n, a, 2), F(n, a, 3), F(n, a, 4), Colour(n, a, 5),
                                 Colour(n, a, 6));
}
MB_BUILTIN(F_DrawRectangle) { Graphics_DrawRectangle(F(n, a, 0), F(n, a, 1), F(n, a, 2), F(n, a, 3), B(n, a, 4)); }
MB_BUILTIN(F_DrawRectangleColour) {
    Graphics_DrawRectangleColour(F(n, a, 0), F(n, a, 1), F(n, a, 2), F(n, a, 3), Colour(n, a, 4), Colour(n, a, 5),
                                 Colour(n, a, 6), Colour(n, a, 7), B(n, a, 8));
}
MB_BUILTIN(F_DrawRoundRect) {
    // The short forms fix at 10 the two values that the ext forms take from arguments 4 and 5.
    Graphics_DrawRoundRect(F(n, a, 0), F(n, a, 1), F(n, a, 2), F(n, a, 3), 10.0f, 10.0f, B(n, a, 4));
}
MB_BUILTIN(F_DrawRoundRectExt) {
    // The outline flag goes through Positive here and in F_DrawTriangle, so 0.3 turns it on and -1
    // does not. The colour variants use B, so the two kinds are not interchangeable.
    Graphics_DrawRoundRect(F(n, a, 0), F(n, a, 1), F(n, a, 2), F(n, a, 3), F(n, a, 4), F(n, a, 5), Positive(n, a, 6));
}
MB_BUILTIN(F_DrawRoundRectColour) {
    Graphics_DrawRoundRectColour(F(n, a, 0), F(n, a, 1), F(n, a, 2), F(n, a, 3), 10.0f, 10.0f, Colour(n, a, 4),
                                 Colour(n, a, 5), B(n, a, 6));
}
MB_BUILTIN(F_DrawRoundRectColourExt) {
    Graphics_DrawRoundRectColour(F(n, a, 0), F(n, a, 1), F(n, a, 2), F(n, a, 3), F(n, a, 4), F(n, a, 5),
                                 Colour(n, a, 6), Colour(n, a, 7), B(n, a, 8));
}
MB_BUILTIN(F_DrawTriangle) {
    Graphics_DrawTriangle(F(n, a, 0), F(n, a, 1), F(n, a, 2), F(n, a, 3), F(n, a, 4), F(n, a, 5), Positive(n, a, 6));
}
MB_BUILTIN(F_DrawTriangleColour) {
    Graphics_DrawTriangleColour(F(n, a, 0), F(n, a, 1), F(n, a, 2), F(n, a, 3), F(n, a, 4), F(n, a, 5),
                                Colour(n, a, 6), Colour(n, a, 7), Colour(n, a, 8), B(n, a, 9));
}
MB_BUILTIN(F_DrawCircle) { Graphics_DrawCircle(F(n, a, 0), F(n, a, 1), F(n, a, 2), B(n, a, 3)); }
MB_BUILTIN(F_DrawCircleColour) {
    Graphics_DrawCircleColour(F(n, a, 0), F(n, a, 1), F(n, a, 2), Colour(n, a, 3), Colour(n, a, 4), B(n, a, 5));
}
MB_BUILTIN(F_DrawEllipse) { Graphics_DrawEllipse(F(n, a, 0), F(n, a, 1), F(n, a, 2), F(n, a, 3), B(n, a, 4)); }
MB_BUILTIN(F_DrawEllipseColour) {
    Graphics_DrawEllipseColourAlpha(F(n, a, 0), F(n, a, 1), F(n, a, 2), F(n, a, 3), Colour(n, a, 4), Colour(n, a, 5),
                                    B(n, a, 6));
}
MB_BUILTIN(F_DrawArrow) { Graphics_DrawArrow(F(n, a, 0), F(n, a, 1), F(n, a, 2), F(n, a, 3), F(n, a, 4)); }
MB_BUILTIN(F_DrawButton) { Graphics_DrawButton(F(n, a, 0), F(n, a, 1), F(n, a, 2), F(n, a, 3), B(n, a, 4)); }
MB_BUILTIN(F_DrawHealthBar) {
    // The script names only the two end colours. The graphics call wants a middle one as well,
    // which is mixed half and half from them; both ends are read once and reused for that.
    const uint32_t minColour = Colour(n, a, 6), maxColour = Colour(n, a, 7);
    Graphics_DrawHealthBar(F(n, a, 0), F(n, a, 1), F(n, a, 2), F(n, a, 3), F(n, a, 4), Colour(n, a, 5), minColour,
                           Colour_Merge(minColour, maxColour, 0.5f), maxColour, I(n, a, 8), B(n, a, 9), B(n, a, 10));
}
// Absolute: where the path's points lie; otherwise shifted so that the path starts at (x, y).
MB_BUILTIN(F_DrawPath) {
    (void)result;
    // The path is looked up again on each call and only borrowed, so nothing here outlives a path
    // that gets deleted. An index without a path reports an error and draws nothing.
    const auto index = static_cast<int32_t>(Arg_GetRef(n, a, 0, REFTYPE_PATH, false));
    const CPath* path = Path_Get(index);
    if (path == nullptr) {
        ReportRuntimeError("Trying to drawn non-existing path.");
        return;
    }
    if (B(n, a, 3)) path->Draw(0.0f, 0.0f, true);
    else path->Draw(F(n, a, 1), F(n, a, 2), false);
}
MB_BUILTIN(F_DrawSetCirclePrecision) { Graphics_SetCirclePrecision(I(n, a, 0)); }
MB_BUILTIN(F_DrawGetCirclePrecision) { SetReal(result, Graphics_GetCirclePrecision()); }

// ---- Free-form primitives --------------------------------------------------------------------

MB_BUILTIN(F_DrawPrimitiveBegin) { Graphics_PrimitiveBegin(I(n, a, 0)); }
MB_BUILTIN(F_DrawPrimitiveBeginTexture) {
    // The texture may be given as a number or as a pointer, so it is not read through the 32-bit
    // helper, which has no room for a 64-bit pointer.
    Graphics_PrimitiveBeginTexture(I(n, a, 0), Arg_GetNumberOrPtr(n, a, 1));
}
MB_BUILTIN(F_DrawVertex) { Graphics_PrimitiveVertex(F(n, a, 0), F(n, a, 1)); }
MB_BUILTIN(F_DrawVertexColour) {
    Graphics_PrimitiveVertexColour(F(n, a, 0), F(n, a, 1), Colour(n, a, 2), F(n, a, 3));
}
MB_BUILTIN(F_DrawVertexTexture) { Graphics_PrimitiveVertexTexture(F(n, a, 0), F(n, a, 1), F(n, a, 2), F(n, a, 3)); }
MB_BUILTIN(F_DrawVertexTextureColour) {
    Graphics_PrimitiveVertexTextureColour(F(n, a, 0), F(n, a, 1), F(n, a, 2), F(n, a, 3), Colour(n, a, 4), F(n, a, 5));
}
MB_BUILTIN(F_DrawPrimitiveEnd) { Graphics_PrimitiveEnd(); }

#undef MB_BUILTIN

// One script-visible name with its implementation. Rows may share a function.
struct Registration {
    const char* name;
    BuiltinFn fn;
    // Must be one more than the highest argument index the function reads: F_DrawHealthBar reads
    // up to index 10, so its row says 11.
    int32_t args;
};

// The "colour" and "color" spellings of a name share one implementation.
constexpr Registration kBuiltins[] = {
    {"screen_save", F_ScreenSave, 1},
    {"screen_save_part", F_ScreenSavePart, 5},
    {"draw_getpixel", F_DrawGetPixel, 2},
    {"draw_getpixel_ext", F_DrawGetPixelExt, 2},
    {"draw_set_colour", F_DrawSetColour, 1},
    {"draw_set_color", F_DrawSetColour, 1},
    {"draw_get_colour", F_DrawGetColour, 0},
    {"draw_get_color", F_DrawGetColour, 0},
    {"draw_set_alpha", F_DrawSetAlpha, 1},
    {"draw_get_alpha", F_DrawGetAlpha, 0},
    {"make_colour_rgb", F_MakeColourRGB, 3},
    {"make_color_rgb", F_MakeColourRGB, 3},
    {"make_colour_hsv", F_MakeColourHSV, 3},
    {"make_color_hsv", F_MakeColourHSV, 3},
    {"colour_get_red", F_ColourGetRed, 1},
    {"color_get_red", F_ColourGetRed, 1},
    {"colour_get_green", F_ColourGetGreen, 1},
    {"color_get_green", F_ColourGetGreen, 1},
    {"colour_get_blue", F_ColourGetBlue, 1},
    {"color_get_blue", F_ColourGetBlue, 1},
    {"colour_get_hue", F_ColourGetHue, 1},
    {"color_get_hue", F_ColourGetHue, 1},
    {"colour_get_saturation", F_ColourGetSaturation, 1},
    {"color_get_saturation", F_ColourGetSaturation, 1},
    {"colour_get_value", F_ColourGetValue, 1},
    {"color_get_value", F_ColourGetValue, 1},
    {"merge_colour", F_MergeColour, 3},
    {"merge_color", F_MergeColour, 3},
    {"draw_clear", F_DrawClear, 1},
    {"draw_clear_alpha", F_DrawClearAlpha, 2},
    {"draw_point", F_DrawPoint, 2},
    {"draw_point_colour", F_DrawPointColour, 3},
    {"draw_point_color", F_DrawPointColour, 3},
    {"draw_line", F_DrawLine, 4},
    {"draw_line_colour", F_DrawLineColour, 6},
    {"draw_line_color", F_DrawLineColour, 6},
    {"draw_line_width", F_DrawLineWidth, 5},
    {"draw_line_width_colour", F_DrawLineWidthColour, 7},
    {"draw_line_width_color", F_DrawLineWidthColour, 7},
    {"draw_rectangle", F_DrawRectangle, 5},
    {"draw_rectangle_colour", F_DrawRectangleColour, 9},
    {"draw_rectangle_color", F_DrawRectangleColour, 9},
    {"draw_roundrect", F_DrawRoundRect, 5},
    {"draw_roundrect_ext", F_DrawRoundRectExt, 7},
    {"draw_roundrect_colour", F_DrawRoundRectColour, 7},
    {"draw_roundrect_color", F_DrawRoundRectColour, 7},
    {"draw_roundrect_colour_ext", F_DrawRoundRectColourExt, 9},
    {"draw_roundrect_color_ext", F_DrawRoundRectColourExt, 9},
    {"draw_triangle", F_DrawTriangle, 7},
    {"draw_triangle_colour", F_DrawTriangleColour, 10},
    {"draw_triangle_color", F_DrawTriangleColour, 10},
    {"draw_circle", F_DrawCircle, 4},
    {"draw_circle_colour", F_DrawCircleColour, 6},
    {"draw_circle_color", F_DrawCircleColour, 6},
    {"draw_ellipse", F_DrawEllipse, 5},
    {"draw_ellipse_colour", F_DrawEllipseColour, 7},
    {"draw_ellipse_color", F_DrawEllipseColour, 7},
    {"draw_arrow", F_DrawArrow, 5},
    {"draw_button", F_DrawButton, 5},
    {"draw_healthbar", F_DrawHealthBar, 11},
    {"draw_path", F_DrawPath, 4},
    {"draw_set_circle_precision", F_DrawSetCirclePrecision, 1},
    {"draw_get_circle_precision", F_DrawGetCirclePrecision, 0},
    {"draw_primitive_begin", F_DrawPrimitiveBegin, 1},
    {"draw_primitive_begin_texture", F_DrawPrimitiveBeginTexture, 2},
    {"draw_vertex", F_DrawVertex, 2},
    {"draw_vertex_colour", F_DrawVertexColour, 4},
    {"draw_vertex_color", F_DrawVertexColour, 4},
    {"draw_vertex_texture", F_DrawVertexTexture, 4},
    {"draw_vertex_texture_colour", F_DrawVertexTextureColour, 6},
    {"draw_vertex_texture_color", F_DrawVertexTextureColour, 6},
    {"draw_primitive_end", F_DrawPrimitiveEnd, 0},
};

}  // namespace

// Decodes one pixel into a script value: a packed or plain number for integer formats, an array of
// four reals for float formats. Returns 1 when decoded, 0 for a null pixel and -1 for an unknown
// format; the last two leave a real 0. The result must already hold a valid value, since that is
// released first. The buffer must hold a whole pixel, up to 16 bytes for format 15.
int32_t Pixel_ToValue(RValue* result, const void* pixel, int32_t format) {
    RValue_Free(result);
    result->kind = VALUE_REAL;
    result->flags = 0;
    result->val = 0;
    if (!pixel) return 0;
    const auto* p = static_cast<const uint8_t*>(pixel);
    // Builds the value from single bytes, low byte first, so the data needs no alignment: bytes
    // 0x34, 0x12 give 0x1234.
    auto u16 = [p](int i) { return static_cast<uint16_t>(p[i] | p[i + 1] << 8); };
    // Copies the bytes instead of casting the pointer, which would break alignment and aliasing
    // rules.
    auto f32 = [p](int i) {
        float f;
        std::memcpy(&f, p + i, 4);
        return static_cast<double>(f);
    };
    switch (format) {
    // The last byte is widened to unsigned before its shift, as it could otherwise land in the
    // sign bit of an int. The whole value then stays positive: bytes 255, 0, 0, 255 give
    // 4278190335.
    case 6: result->val = static_cast<double>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24); return 1;
    // Formats 12 and 13 hold one channel, returned as its raw number (0 to 255, or 0 to 65535) and
    // not as a packed colour.
    case 12: result->val = p[0]; return 1;
    case 13: result->val = u16(0); return 1;
    case 11: {
        const uint16_t w = u16(0);
        // Stretches 4 bits over the full byte range, so 15 becomes 255; a plain shift by four
        // would stop at 240.
        auto widen = [](uint32_t f) { return std::min(255u, static_cast<uint32_t>(static_cast<double>(f) / 15.0 * 255.0)); };
        // In the 16-bit word blue is lowest and alpha highest. The next line repacks them with red
        // lowest, to match format 6: the word 0xF00F, full alpha and blue, becomes 0xFFFF0000.
        const uint32_t b = widen(w & 0xF), g = widen((w >> 4) & 0xF), r = widen((w >> 8) & 0xF), al = widen(w >> 12);
        result->val = static_cast<double>(al << 24 | b << 16 | g << 8 | r);
        return 1;
    }
    case 9: {
        // A single half float is padded with zeros, so scripts get four entries from each float
        // format. Format 10 does the same with a 32-bit float.
        const double v[4] = {HalfToFloat(u16(0)), 0, 0, 0};
        Array_CreateReals(result, 4, v);
        return 1;
    }
    case 10: {
        const double v[4] = {f32(0), 0, 0, 0};
        Array_CreateReals(result, 4, v);
        return 1;
    }
    case 14: {
        const double v[4] = {HalfToFloat(u16(0)), HalfToFloat(u16(2)), HalfToFloat(u16(4)), HalfToFloat(u16(6))};
        Array_CreateReals(result, 4, v);
        return 1;
    }
    case 15: {
        const double v[4] = {f32(0), f32(4), f32(8), f32(12)};
        Array_CreateReals(result, 4, v);
        return 1;
    }
    // The real 0 set at the top stays in place as the result.
    default: return -1;
    }
}

// Puts a new array of reals into the result. It overwrites without releasing, so the caller must
// free any old value first, as Pixel_ToValue does. The values pointer must cover count entries;
// with a count of zero or less it is not read and the array stays as created.
void Array_CreateReals(RValue* result, int32_t count, const double* values) {
    result->arr = RefArray_Create();
    result->flags = 0;
    result->kind = VALUE_ARRAY;
    if (count <= 0) return;
    // Takes the highest index needed rather than a length: for 4 values it is given 3. It has to
    // come before the loop, which writes straight into the items.
    RefArray_Grow(result->arr, count - 1);
    for (int32_t i = 0; i < count; ++i) {
        RValue& item = result->arr->items[i];
        item.kind = VALUE_REAL;
        item.flags = 0;
        item.val = values[i];
    }
}

// Returns -1 for a value that is not an array or has no array behind it, which keeps those cases
// apart from an empty array's 0.
int32_t RValue_ArrayLength(const RValue* value) {
    return (value->kind & RVALUE_KIND_MASK) == VALUE_ARRAY && value->arr ? value->arr->length : -1;
}

// Saves part of the current target as a PNG and returns whether that worked. An empty name or an
// unsupported format also reports a script error; a missing target, a rectangle off the target or
// a failed read only return false. The caller argument serves just to name the script function in
// the error text.
bool Command_ScreenShotPart(const char* name, int32_t x, int32_t y, int32_t w, int32_t h, const char* caller) {
    if (name == nullptr || name[0] == '\0') {
        ReportRuntimeError("Trying to save screen to empty image file name.");
        return false;
    }
    GR_Batch_Flush();
    GRTexture* target = CurrentTarget();
    // A missing target is treated as format 6, so that it skips the format error and reaches the
    // quiet return below.
    const int32_t format = target ? target->format : 6;
    // The alpha loop and the PNG writing below rely on four bytes per pixel with alpha last.
    if (format != 6) {
        ReportRuntimeError("%s() trying to save screen from surface with unsupported format %s", caller,
                           Surface_GetFormatName(format));
        return false;
    }
    if (!target) return false;
    // The rectangle comes from the window's size, which need not be the target's (a smaller
    // surface bound, a window resized this frame): only what lies on the target is read.
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    // The sum is done in 64 bits because x + w may overflow 32. With x = -10, w = 100 and a target
    // 50 wide, the left edge becomes 0 and the right edge min(90, 50) = 50.
    const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(x) + w, target->width);
    const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(y) + h, target->height);
    // Also catches zero and negative sizes, whose far edge is never past the near one.
    if (x1 <= x0 || y1 <= y0) return false;
    // Narrowing loses nothing, as both edges now lie between 0 and the target's size.
    const auto cw = static_cast<int32_t>(x1 - x0), ch = static_cast<int32_t>(y1 - y0);
    std::vector<uint8_t> pixels =
        GR_Texture_ReadPixels(target, static_cast<int32_t>(x0), static_cast<int32_t>(y0), cw, ch);
    if (pixels.empty()) return false;
    // The picture is what the screen shows: the frame's alpha is not part of it.
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    // The picture has the clipped size, which can be smaller than the one asked for.
    return write_png_file(name, pixels.data(), cw, ch);
}

// Captures from the origin over the render size. If a smaller surface is bound, the clipping in
// Command_ScreenShotPart cuts the picture down to it.
bool Command_ScreenShot(const char* name) {
    int32_t w = 0, h = 0;
    Graphics_GetRenderSize(&w, &h);
    return Command_ScreenShotPart(name, 0, 0, w, h);
}

// The wrappers are local to this source, so a new one can be reached from scripts only after it
// gets a row in kBuiltins.
void Function_Graphic_Register() {
    // The table keeps the names' pointers: they are literals.
    for (const Registration& r : kBuiltins) Function_Add(r.name, r.fn, r.args);
}
