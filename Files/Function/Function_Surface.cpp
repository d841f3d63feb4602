// The surface built-ins: making, sizing and freeing surfaces, binding them as draw targets,
// drawing them, reading their pixels, copying between them and saving them as PNG files.
#include "Files/Function/Function_Surface.h"

#include <cmath>
#include <vector>

#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Main.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Main.h"
#include "Files/Variable/Builtins/Variable_BuiltInValues.h"

namespace {

using builtin_values::kRefSurface;
using Args = RValue*;

constexpr const char* kNoSurface = "Trying to use non-existing surface.";
constexpr int32_t kMaxResize = 8192;

void SetReal(RValue& result, double value) { RValue_SetReal(&result, value); }

float F(int32_t n, Args a, int32_t i) { return Arg_GetFloat(n, a, i); }
int32_t I(int32_t n, Args a, int32_t i) { return Arg_GetInt32(n, a, i); }
// Keeps the low 24 bits, so -1 reads as white, 0xFFFFFF. Alpha travels as a separate argument.
uint32_t Colour(int32_t n, Args a, int32_t i) { return static_cast<uint32_t>(Arg_GetInt32(n, a, i)) & 0xFFFFFFu; }
int32_t SurfaceArg(int32_t n, Args a, int32_t i) {
    return static_cast<int32_t>(Arg_GetRef(n, a, i, kRefSurface, false));
}

// The draw alpha as the whole number draw_get_alpha shows, over 255.
float DrawAlpha() { return static_cast<float>(std::lround(Graphics_GetAlpha() * 255.0)) / 255.0f; }

// The old value is released before its fields are overwritten. An id of -1 is packed like any
// other, so a failed creation still gives the game a value of reference kind.
void SetSurfaceRef(RValue& result, int32_t id) {
    RValue_Free(&result);
    result.kind = VALUE_REF;
    result.flags = 0;
    result.v64 = RValue_MakeRefPayload(kRefSurface, id);
}

// A surface named by game code, or null after the report.
const CSurface* Existing(int32_t id) {
    const CSurface* s = Surface_Find(id);
    if (!s) ReportRuntimeError("%s", kNoSurface);
    return s;
}

// Gives each built-in the signature BuiltinFn expects. The two instance parameters have no name
// because none of the bodies uses them; n is the argument count and a the arguments.
#define MB_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int32_t n, RValue* a)

// ---- Making, sizing, freeing -----------------------------------------------------------------

MB_BUILTIN(F_SurfaceCreate) {
    // Set first, so that the refusals below that only report and return leave 0 as the result.
    SetReal(result, 0);
    // Read whole, so that a size beyond the 32-bit range is refused below rather than wrapped.
    const int64_t w = Arg_GetSize(n, a, 0), h = Arg_GetSize(n, a, 1);
    if (w <= 0 || h <= 0) {
        ReportRuntimeError("Can't create a surface with either a width or height with a value less than or equal to zero");
        return;
    }
    // The format is optional. The default, 6, is the same one Saveable demands, so a surface made
    // without naming a format can be saved.
    const int32_t format = n >= 3 ? I(n, a, 2) : 6;
    // An unknown format and one the device lacks are told apart, each with its own message.
    if (!Surface_IsFormatValid(format)) {
        ReportRuntimeError("Surface can't be created with format %d\n", format);
        return;
    }
    if (!Surface_IsFormatSupported(format)) {
        ReportRuntimeError("Platform doesn't support surface created with format %d\n", format);
        return;
    }
    // A size beyond what the device can hold would fail deep in the driver, or try to take
    // gigabytes first: it is refused here, and the game gets the reference of a failed surface.
    const int32_t deviceMax = GR_D3D_GetMaxTextureSize();
    // When the device gives no usable limit, the 32-bit maximum takes its place, which keeps the
    // casts to int32_t at the end in range.
    const int64_t max = deviceMax > 0 ? deviceMax : INT32_MAX;
    if (w > max || h > max) {
        ReportRuntimeError("Can't create a %lld x %lld surface: the largest this device supports is %lld x %lld",
                           static_cast<long long>(w), static_cast<long long>(h), static_cast<long long>(max),
                           static_cast<long long>(max));
        SetSurfaceRef(result, -1);
        return;
    }
    SetSurfaceRef(result, Surface_Create(static_cast<int32_t>(w), static_cast<int32_t>(h), -1, format));
}

MB_BUILTIN(F_SurfaceCreateExt) {
    ReportRuntimeError("surface_create_ext() not supported");
    SetReal(result, -1);
}

MB_BUILTIN(F_SurfaceFormatIsSupported) { SetReal(result, Surface_IsFormatSupported(I(n, a, 0)) ? 1 : 0); }
MB_BUILTIN(F_SurfaceGetFormat) { SetReal(result, Surface_GetFormat(SurfaceArg(n, a, 0))); }

MB_BUILTIN(F_SurfaceResize) {
    const int32_t id = SurfaceArg(n, a, 0);
    // Read as 64-bit values, so an oversized request fails the range test instead of wrapping into
    // a size that looks valid.
    const int64_t wide = Arg_GetSize(n, a, 1), high = Arg_GetSize(n, a, 2);
    const int32_t deviceMax = GR_D3D_GetMaxTextureSize();
    // The lower of the two limits: a device maximum of 4096 gives 4096, one of 16384 gives 8192,
    // and an unknown one (0 or less) gives 8192.
    const int32_t max = deviceMax > 0 && deviceMax < kMaxResize ? deviceMax : kMaxResize;
    if (wide <= 0 || high <= 0 || wide > max || high > max) {
        ReportRuntimeError("Invalid surface dimensions");
        return;
    }
    const auto w = static_cast<int32_t>(wide), h = static_cast<int32_t>(high);
    // The application surface is not resized here: the new size is only requested, and 1 is
    // returned at once. This comes before the existence test, which therefore does not apply to
    // it.
    if (id == ApplicationSurfaceId) {
        AppSurface_RequestResize(w, h);
        SetReal(result, 1);
        return;
    }
    if (!Surface_Exists(id)) {
        ReportRuntimeError("Surface does not exist");
        return;
    }
    // The result is written only on success; a failed resize leaves it as it was on entry.
    if (Surface_Resize(id, w, h)) SetReal(result, 1);
}

// Never reports: a game asks exactly because it does not know.
MB_BUILTIN(F_SurfaceExists) {
    int32_t id = -1;
    if (n >= 1) {
        const RValue& v = a[0];
        // Kinds that cannot name a surface leave id at -1 and skip the number conversion of the
        // default case.
        switch (v.kind & RVALUE_KIND_MASK) {
        case VALUE_UNDEFINED:
        case VALUE_UNSET:
        case VALUE_OBJECT: break;
        case VALUE_REF:
            // The upper 32 bits of a reference hold its type. Without this test, a reference to
            // another kind of asset with the same index would pass for a surface.
            if (static_cast<int32_t>(v.v64 >> 32) == kRefSurface) id = v.v32;
            break;
        default: id = I(n, a, 0);
        }
    }
    SetReal(result, Surface_Exists(id) ? 1 : 0);
}

MB_BUILTIN(F_SurfaceFree) {
    const int32_t id = SurfaceArg(n, a, 0);
    // A negative id, such as the -1 of a failed creation, is ignored without a report.
    if (id < 0) return;
    // Tested before anything is freed, since a surface on the target stack is still needed when
    // the targets are unwound.
    if (Surface_IsInStack(id)) {
        ReportRuntimeError(
            "Surface in use via surface_set_target(). It can not be freed until it has been removed from the surface "
            "stack.");
        return;
    }
    // The application surface is never freed from here, and freeing a surface that is already gone
    // does nothing; neither case is reported.
    if (id != ApplicationSurfaceId && Surface_Exists(id)) Surface_Free(id, false);
}

MB_BUILTIN(F_SurfaceGetWidth) { SetReal(result, Surface_GetWidth(SurfaceArg(n, a, 0))); }
MB_BUILTIN(F_SurfaceGetHeight) { SetReal(result, Surface_GetHeight(SurfaceArg(n, a, 0))); }
MB_BUILTIN(F_SurfaceGetTexture) {
    // Written as a 64-bit integer rather than through SetReal, because a double holds whole
    // numbers exactly only up to 2 to the power 53.
    RValue_Free(&result);
    result.kind = VALUE_INT64;
    result.flags = 0;
    result.v64 = Surface_GetTexture(SurfaceArg(n, a, 0));
}

// ---- Targets ---------------------------------------------------------------------------------

MB_BUILTIN(F_SurfaceSetTarget) { SetReal(result, Surface_SetTarget(0, SurfaceArg(n, a, 0)) ? 1 : 0); }
MB_BUILTIN(F_SurfaceGetTarget) { SetReal(result, Surface_GetTarget()); }
MB_BUILTIN(F_SurfaceSetTargetExt) {
    // The surface is the second argument here; the first picks the target slot, which
    // surface_set_target fixes at 0.
    const int32_t id = SurfaceArg(n, a, 1);
    SetReal(result, Surface_SetTarget(I(n, a, 0), id) ? 1 : 0);
}
MB_BUILTIN(F_SurfaceGetTargetExt) { SetReal(result, Surface_GetTargetExt(I(n, a, 0))); }
MB_BUILTIN(F_SurfaceResetTarget) { SetReal(result, Surface_ResetTarget() ? 1 : 0); }
// The game speaks of disabling depth while the engine keeps an enabled flag, so the value is
// inverted here and again in the getter.
MB_BUILTIN(F_SurfaceDepthDisable) { Surface_SetDepthEnabled(!Arg_GetBool(n, a, 0)); }
MB_BUILTIN(F_SurfaceGetDepthDisable) { SetReal(result, Surface_GetDepthEnabled() ? 0 : 1); }

// ---- Drawing ---------------------------------------------------------------------------------
// The surface is looked up before the other arguments are read and again after, since reading
// an argument may run game code (a struct's toString) that frees it.

MB_BUILTIN(F_DrawSurface) {
    const int32_t id = SurfaceArg(n, a, 0);
    if (!Existing(id)) return;
    const float y = F(n, a, 2), x = F(n, a, 1);
    // This second test is silent: a surface freed while the coordinates were being read is just
    // not drawn.
    if (Surface_Exists(id)) Surface_Draw(id, x, y);
}

MB_BUILTIN(F_DrawSurfaceExt) {
    const int32_t id = SurfaceArg(n, a, 0);
    if (!Existing(id)) return;
    // The arguments are read from last to first, here and in the calls below. As reading one may
    // run game code, that order can be noticed, so keep it when editing.
    const float alpha = F(n, a, 7);
    const uint32_t colour = Colour(n, a, 6);
    const float rot = F(n, a, 5), ys = F(n, a, 4), xs = F(n, a, 3), y = F(n, a, 2), x = F(n, a, 1);
    if (Surface_Exists(id)) Surface_DrawExt(id, x, y, xs, ys, rot, colour, alpha);
}

// Serves both part built-ins. The short form fills in scale 1, white and the current draw alpha.
// There is no lookup beforehand: a false return from Surface_DrawPart leads to the report.
void DrawPart(int32_t n, Args a, bool ext) {
    const int32_t id = SurfaceArg(n, a, 0);
    const float left = F(n, a, 1), top = F(n, a, 2), w = F(n, a, 3), h = F(n, a, 4), x = F(n, a, 5), y = F(n, a, 6);
    const float xs = ext ? F(n, a, 7) : 1.0f, ys = ext ? F(n, a, 8) : 1.0f;
    const uint32_t colour = ext ? Colour(n, a, 9) : 0xFFFFFFu;
    const float alpha = ext ? F(n, a, 10) : DrawAlpha();
    if (!Surface_DrawPart(id, left, top, w, h, x, y, xs, ys, colour, alpha)) ReportRuntimeError("%s", kNoSurface);
}

MB_BUILTIN(F_DrawSurfacePart) { DrawPart(n, a, false); }
MB_BUILTIN(F_DrawSurfacePartExt) { DrawPart(n, a, true); }

MB_BUILTIN(F_DrawSurfaceGeneral) {
    const int32_t id = SurfaceArg(n, a, 0);
    if (!Existing(id)) return;
    const float alpha = F(n, a, 14);
    // One colour for each corner, in arguments 10 to 13, where the other drawing calls take a
    // single colour.
    const uint32_t c4 = Colour(n, a, 13), c3 = Colour(n, a, 12), c2 = Colour(n, a, 11), c1 = Colour(n, a, 10);
    const float rot = F(n, a, 9), ys = F(n, a, 8), xs = F(n, a, 7), y = F(n, a, 6), x = F(n, a, 5);
    const float h = F(n, a, 4), w = F(n, a, 3), top = F(n, a, 2), left = F(n, a, 1);
    if (Surface_Exists(id)) Surface_DrawGeneral(id, left, top, w, h, x, y, xs, ys, rot, c1, c2, c3, c4, alpha);
}

void DrawStretched(int32_t n, Args a, bool ext) {
    const int32_t id = SurfaceArg(n, a, 0);
    if (!Existing(id)) return;
    // The short form has only five arguments, so indexes 5 and 6 may be read only when ext is set.
    const float alpha = ext ? F(n, a, 6) : DrawAlpha();
    const uint32_t colour = ext ? Colour(n, a, 5) : 0xFFFFFFu;
    const float h = F(n, a, 4), w = F(n, a, 3), y = F(n, a, 2), x = F(n, a, 1);
    if (Surface_Exists(id)) Surface_DrawStretched(id, x, y, w, h, colour, alpha);
}

MB_BUILTIN(F_DrawSurfaceStretched) { DrawStretched(n, a, false); }
MB_BUILTIN(F_DrawSurfaceStretchedExt) { DrawStretched(n, a, true); }

// Tiles cover the current room; with no room there is nothing to cover and nothing is said.
void DrawTiled(int32_t n, Args a, bool ext) {
    // Tested before the surface is looked up, so without a room even a missing surface goes
    // unreported.
    const CRoom* room = Run_Room;
    if (!room) return;
    const int32_t id = SurfaceArg(n, a, 0);
    if (!Existing(id)) return;
    const float alpha = ext ? F(n, a, 6) : DrawAlpha();
    const uint32_t colour = ext ? Colour(n, a, 5) : 0xFFFFFFu;
    const float ys = ext ? F(n, a, 4) : 1.0f, xs = ext ? F(n, a, 3) : 1.0f;
    const float y = F(n, a, 2), x = F(n, a, 1);
    // The area starts at the room's origin and takes the room's full width and height, independent
    // of the x and y given.
    const float area[4] = {0.0f, 0.0f, static_cast<float>(room->width), static_cast<float>(room->height)};
    if (Surface_Exists(id)) Surface_DrawTiled(id, x, y, xs, ys, true, true, area, colour, alpha);
}

MB_BUILTIN(F_DrawSurfaceTiled) { DrawTiled(n, a, false); }
MB_BUILTIN(F_DrawSurfaceTiledExt) { DrawTiled(n, a, true); }

// ---- Saving, pixels, copies ------------------------------------------------------------------

// A surface that can be saved: it exists and holds 8-bit colour. Null after the report.
const CSurface* Saveable(int32_t id, const char* who) {
    const CSurface* s = Existing(id);
    if (!s) return nullptr;
    const int32_t format = Surface_GetFormat(id);
    // Only format 6 passes. The message names both the actual format and the required one, with
    // who telling which built-in refused.
    if (format != 6) {
        ReportRuntimeError("%s: surface format is %s but must be %s", who, Surface_GetFormatName(format),
                           "surface_rgba8unorm");
        return nullptr;
    }
    return s;
}

// The save built-ins tell the game whether the file was written.
MB_BUILTIN(F_SurfaceSave) {
    SetReal(result, 0);
    const int32_t id = SurfaceArg(n, a, 0);
    const char* name = Arg_GetString(n, a, 1);
    // The file name has already been read by now, so no argument is converted between this check
    // and the save.
    if (!Saveable(id, "F_SurfaceSave")) return;
    SetReal(result, Surface_Save(id, name) ? 1 : 0);
}

MB_BUILTIN(F_SurfaceSavePart) {
    SetReal(result, 0);
    const int32_t id = SurfaceArg(n, a, 0);
    const char* name = Arg_GetString(n, a, 1);
    const int32_t x = I(n, a, 2), y = I(n, a, 3), w = I(n, a, 4), h = I(n, a, 5);
    if (!Saveable(id, "F_SurfaceSavePart")) return;
    SetReal(result, Surface_SavePart(id, name, x, y, w, h) ? 1 : 0);
}

void GetPixel(RValue& result, int32_t n, Args a, bool withAlpha) {
    SetReal(result, 0);
    const int32_t id = SurfaceArg(n, a, 0);
    if (!Existing(id)) return;
    const int32_t y = I(n, a, 2), x = I(n, a, 1);
    // Looked up again, since reading the coordinates may have run game code that freed the
    // surface.
    const CSurface* s = Surface_Find(id);
    GRTexture* t = s ? Texture_GetGPUTexture(s->textureId) : nullptr;
    // Coordinates outside the texture give the 0 set at the start, without a report. Valid ones
    // run from 0 to width - 1 and height - 1.
    if (!t || x < 0 || y < 0 || x >= t->width || y >= t->height) return;
    const std::vector<uint8_t> pixel = GR_Texture_ReadPixels(t, x, y, 1, 1);
    if (pixel.empty()) return;
    // A negative return means the format cannot be turned into a value. Otherwise the result now
    // holds either a packed number or an array of channels, and both are handled below.
    if (Pixel_ToValue(&result, pixel.data(), t->format) < 0) {
        ReportRuntimeError("F_SurfaceGetPixelExt trying to get pixel from surface with unsupported format %s",
                           Surface_GetFormatName(t->format));
        return;
    }
    if (withAlpha) return;
    if ((result.kind & RVALUE_KIND_MASK) == VALUE_REAL) {
        // Drops the alpha bits above the low 24: 0xFF336699 becomes 0x336699. The masking needs an
        // integer, hence the trip from double and back.
        result.val = static_cast<double>(Double_TruncToInt64(result.val) & 0xFFFFFF);
    } else if ((result.kind & RVALUE_KIND_MASK) == VALUE_ARRAY && result.arr && result.arr->length > 3) {
        // The fourth channel is released while it still counts as an element; afterwards the
        // shorter length hides it from the game.
        RValue_Free(&result.arr->items[3]);
        result.arr->length = 3;
    }
}

MB_BUILTIN(F_SurfaceGetPixelExt) { GetPixel(result, n, a, true); }
MB_BUILTIN(F_SurfaceGetPixel) { GetPixel(result, n, a, false); }

void Copy(int32_t n, Args a, bool part) {
    const int32_t destination = SurfaceArg(n, a, 0);
    // Each surface is checked right after its argument is read, so a missing destination is
    // reported before the source is looked at.
    if (!Existing(destination)) return;
    const int32_t source = SurfaceArg(n, a, 3);
    if (!Existing(source)) return;
    const int32_t x = I(n, a, 1), y = I(n, a, 2);
    if (!part) {
        Surface_Copy(destination, x, y, source);
        return;
    }
    // The partial copy reads four more arguments, 4 to 7, which the whole copy does not have.
    Surface_CopyPart(destination, x, y, source, I(n, a, 4), I(n, a, 5), I(n, a, 6), I(n, a, 7));
}

MB_BUILTIN(F_SurfaceCopy) { Copy(n, a, false); }
MB_BUILTIN(F_SurfaceCopyPart) { Copy(n, a, true); }

MB_BUILTIN(F_ShaderEnableCornerId) { Graphics_SetCornerIdMode(Arg_GetBool(n, a, 0)); }

#undef MB_BUILTIN

// One row for each built-in: the name scripts call it by, the function, and the number of
// arguments it takes.
struct Registration {
    const char* name;
    BuiltinFn fn;
    int32_t args;
};

// A count must cover the highest index its function reads: draw_surface_general reads up to index
// 14 and so declares 15. surface_create is variable because its format may be left out, which it
// tests for itself.
constexpr Registration kBuiltins[] = {
    {"surface_create", F_SurfaceCreate, FUNCTION_ARGCOUNT_VARIABLE},
    {"surface_create_ext", F_SurfaceCreateExt, 3},
    {"surface_format_is_supported", F_SurfaceFormatIsSupported, 1},
    {"surface_get_format", F_SurfaceGetFormat, 1},
    {"surface_resize", F_SurfaceResize, 3},
    {"surface_exists", F_SurfaceExists, 1},
    {"surface_free", F_SurfaceFree, 1},
    {"surface_get_width", F_SurfaceGetWidth, 1},
    {"surface_get_height", F_SurfaceGetHeight, 1},
    {"surface_get_texture", F_SurfaceGetTexture, 1},
    {"surface_set_target", F_SurfaceSetTarget, 1},
    {"surface_get_target", F_SurfaceGetTarget, 0},
    {"surface_set_target_ext", F_SurfaceSetTargetExt, 2},
    {"surface_get_target_ext", F_SurfaceGetTargetExt, 1},
    {"surface_reset_target", F_SurfaceResetTarget, 0},
    {"surface_depth_disable", F_SurfaceDepthDisable, 1},
    {"surface_get_depth_disable", F_SurfaceGetDepthDisable, 0},
    {"draw_surface", F_DrawSurface, 3},
    {"draw_surface_ext", F_DrawSurfaceExt, 8},
    {"draw_surface_part", F_DrawSurfacePart, 7},
    {"draw_surface_part_ext", F_DrawSurfacePartExt, 11},
    {"draw_surface_general", F_DrawSurfaceGeneral, 15},
    {"draw_surface_stretched", F_DrawSurfaceStretched, 5},
    {"draw_surface_stretched_ext", F_DrawSurfaceStretchedExt, 7},
    {"draw_surface_tiled", F_DrawSurfaceTiled, 3},
    {"draw_surface_tiled_ext", F_DrawSurfaceTiledExt, 7},
    {"surface_save", F_SurfaceSave, 2},
    {"surface_save_part", F_SurfaceSavePart, 6},
    {"surface_getpixel_ext", F_SurfaceGetPixelExt, 3},
    {"surface_getpixel", F_SurfaceGetPixel, 3},
    {"surface_copy", F_SurfaceCopy, 4},
    {"surface_copy_part", F_SurfaceCopyPart, 8},
    {"shader_enable_corner_id", F_ShaderEnableCornerId, 1},
};

}  // namespace

// The functions and the table are local to this file, so this is how the rest of the program
// reaches them. A new built-in needs its function and a row in the table, with no change here.
void Function_Surface_Register() {
    for (const Registration& r : kBuiltins) Function_Add(r.name, r.fn, r.args);
}
