// The light built-ins: the lighting switch, the ambient colour and eight directional or point
// lights, kept in the light table that shaders receive and copied into the device's own lights.
#include "Files/Function/Function_Light.h"

#include <cmath>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Function/Function_Common.h"
#include "Files/Graphics/Graphics_Lights.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/StateManagerM.h"

namespace {

// The define and enable calls store their values in the shared light table first and then hand
// them to the device through the GR_D3D functions, while the getters answer from the table alone.
// An index is checked before either side is touched, so a refused call changes neither. The two
// copies differ on purpose in places: a direction is negated in the table but not for the device,
// and the ambient colour gets its top byte forced only for the device.
constexpr const char* kIndexError = "Light index out of range - must be between 0 and 7 (inclusive)";

// The index checked as an unsigned value, so that a negative one is out of range too.
bool LightIndex(int32_t argc, RValue* args, uint32_t* index) {
    *index = static_cast<uint32_t>(Arg_GetInt32(argc, args, 0));
    if (*index <= 7) return true;
    ReportRuntimeError("%s", kIndexError);
    return false;
}

// Byte k of the colour becomes element k, lowest byte first, scaled from 0..255 to 0..1. For
// example 0xFF0000FF is stored as 1, 0, 0, 1.
void SetColour(LightRecord& l, uint32_t colour) {
    for (int k = 0; k < 4; ++k) l.colour[k] = static_cast<float>((colour >> (8 * k)) & 0xFFu) * (1.0f / 255.0f);
}

FUNCTION_BUILTIN(F_DrawSetLighting) {
    const bool on = Arg_GetBool(argc, args, 0);
    Graphics_Lights().lighting = on;
    RenderStateManager::SetRenderState(kRS_Lighting, on ? 1 : 0);
}

FUNCTION_BUILTIN(F_DrawGetLighting) { Result_SetReal(result, Graphics_Lights().lighting ? 1.0 : 0.0); }

FUNCTION_BUILTIN(F_DrawLightDefineAmbient) {
    const uint32_t colour = static_cast<uint32_t>(Arg_GetInt32(argc, args, 0));
    Graphics_Lights().ambient = colour;
    // The device gets a full top byte, but the table keeps the number as it was passed, so that
    // draw_light_get_ambient gives back the caller's own value: 0x40 reads back as 64, not as
    // 0xFF000040.
    GR_D3D_SetAmbientLight(colour | 0xFF000000u);
}

FUNCTION_BUILTIN(F_DrawLightDefineDirection) {
    uint32_t i = 0;
    if (!LightIndex(argc, args, &i)) return;
    const float dx = Arg_GetFloat(argc, args, 1), dy = Arg_GetFloat(argc, args, 2), dz = Arg_GetFloat(argc, args, 3);
    // No test for a zero vector: its direction is not finite, and stored as it is.
    const float scale = 1.0f / std::sqrt(dx * dx + dy * dy + dz * dz);
    const float nx = dx * scale, ny = dy * scale, nz = dz * scale;
    const uint32_t colour = static_cast<uint32_t>(Arg_GetInt32(argc, args, 4)) | 0xFF000000u;
    LightRecord& l = Graphics_Lights().lights[i];
    l.kind = 0;
    // The table holds the vector pointing back towards the light. A direction of (0, 0, 2) has a
    // scale of 0.5, so the device gets z = 1 and the table z = -1.
    l.direction[0] = -nx;
    l.direction[1] = -ny;
    l.direction[2] = -nz;
    l.direction[3] = 1.0f;
    for (float& v : l.posRange) v = 0.0f;
    SetColour(l, colour);
    GR_D3D_SetLightDirectional(static_cast<int32_t>(i), nx, ny, nz, colour);
}

FUNCTION_BUILTIN(F_DrawLightDefinePoint) {
    uint32_t i = 0;
    if (!LightIndex(argc, args, &i)) return;
    const float x = Arg_GetFloat(argc, args, 1), y = Arg_GetFloat(argc, args, 2), z = Arg_GetFloat(argc, args, 3);
    const float range = Arg_GetFloat(argc, args, 4);
    const uint32_t colour = static_cast<uint32_t>(Arg_GetInt32(argc, args, 5)) | 0xFF000000u;
    LightRecord& l = Graphics_Lights().lights[i];
    l.kind = 1;
    // The slot may have held a directional light before; clearing the vector this kind does not
    // use leaves no stale direction in the table.
    for (float& v : l.direction) v = 0.0f;
    l.posRange[0] = x;
    l.posRange[1] = y;
    l.posRange[2] = z;
    l.posRange[3] = range;
    SetColour(l, colour);
    GR_D3D_SetLightPoint(static_cast<int32_t>(i), x, y, z, range, colour);
}

FUNCTION_BUILTIN(F_DrawLightEnable) {
    uint32_t i = 0;
    if (!LightIndex(argc, args, &i)) return;
    const bool on = Arg_GetBool(argc, args, 1);
    // The switch is separate from the definition: defining a light again leaves this field alone,
    // so a light that was on stays on with its new values.
    Graphics_Lights().lights[i].enable = on ? 1.0f : 0.0f;
    GR_D3D_EnableLight(static_cast<int32_t>(i), on);
}

FUNCTION_BUILTIN(F_DrawLightGet) {
    if (argc != 1) {
        ReportRuntimeError("draw_light_get() - wrong number of arguments - should take light index");
        return;
    }
    const uint32_t i = static_cast<uint32_t>(Arg_GetInt32(argc, args, 0));
    if (i > 7) {
        ReportRuntimeError("draw_light_get() - light index out of range");
        return;
    }
    const LightRecord& l = Graphics_Lights().lights[i];
    // A directional light reports its direction as stored, so one defined along (0, 0, 1) reads
    // back with z = -1 and a fourth value of 1. A point light reports its position, then its
    // range.
    const float* v = l.kind == 0 ? l.direction : l.posRange;
    uint32_t colour = 0;
    for (int k = 0; k < 4; ++k) colour |= (static_cast<uint32_t>(l.colour[k] * 255.0f) & 0xFFu) << (8 * k);
    const double values[7] = {l.enable, static_cast<double>(l.kind), v[0], v[1], v[2], v[3], static_cast<double>(colour)};
    RefArray* array = Result_NewArray(result);
    // The 6 is the last index the loop below writes, not the number of values, which is seven.
    RefArray_Grow(array, 6);
    for (int k = 0; k < 7; ++k) RValue_SetReal(&array->items[k], values[k]);
}

FUNCTION_BUILTIN(F_DrawLightGetAmbient) { Result_SetReal(result, static_cast<double>(Graphics_Lights().ambient)); }

const FunctionRow kRows[] = {
    {"draw_set_lighting", F_DrawSetLighting, 1},
    {"draw_get_lighting", F_DrawGetLighting, 0},
    {"draw_light_define_ambient", F_DrawLightDefineAmbient, 1},
    {"draw_light_define_direction", F_DrawLightDefineDirection, 5},
    {"draw_light_define_point", F_DrawLightDefinePoint, 6},
    {"draw_light_enable", F_DrawLightEnable, 2},
    {"draw_light_get", F_DrawLightGet, 1},
    {"draw_light_get_ambient", F_DrawLightGetAmbient, 0},
};

}  // namespace

void Function_Light_Register() { Function_AddRows(kRows); }
