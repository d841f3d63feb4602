// Built-ins that draw and measure text and set its font and alignment.
#include "Files/Function/Function_Text.h"

#include <cmath>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Font/Font_Draw.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Common.h"
#include "Files/Graphics/Graphics_Text.h"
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

struct Registration {
    const char* name;
    void (*fn)(RValue&, CInstance*, CInstance*, int32_t, RValue*);
    int32_t args;
};

const Registration kBuiltins[] = {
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
};

}  // namespace

void Function_Text_Register() {
    for (const Registration& r : kBuiltins) Function_Add(r.name, r.fn, r.args);
}
