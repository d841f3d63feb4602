// Built-ins that draw and measure text and set its font and alignment.
#include "Files/Function/Function_Text.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Font/Font_Draw.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Common.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Variable/Builtins/Variable_BuiltInValues.h"

namespace {

// The type half of a font reference. F_DrawSetFont reads with it and F_DrawGetFont builds with it,
// so both must use the same value for a font that was read to be set again.
constexpr int32_t kRefFont = 0x1000006;

// The old value is freed while its kind and payload are still in place; overwriting the fields
// first would lose what has to be released.
void SetReal(RValue& r, double v) {
    RValue_Free(&r);
    r.kind = VALUE_REAL;
    r.flags = 0;
    r.val = v;
}

float F(int32_t n, RValue* a, int32_t i) { return Arg_GetFloat(n, a, i); }
int32_t I(int32_t n, RValue* a, int32_t i) { return Arg_GetInt32(n, a, i); }
// Colours are read as signed and reinterpreted as unsigned with the same bits, so -1 becomes
// 0xFFFFFFFF.
uint32_t C(int32_t n, RValue* a, int32_t i) { return static_cast<uint32_t>(Arg_GetInt32(n, a, i)); }

#define MB_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance*, int32_t n, RValue* a)

// ---- Text ----

MB_BUILTIN(F_DrawText) { Text_Draw(F(n, a, 0), F(n, a, 1), Arg_GetString(n, a, 2), -1, -1); }
// Arguments 3 and 4 are the separation and the width, for which the forms without "ext" pass -1.
MB_BUILTIN(F_DrawTextExt) { Text_Draw(F(n, a, 0), F(n, a, 1), Arg_GetString(n, a, 2), I(n, a, 3), I(n, a, 4)); }
// The three transform values follow the text at 3 to 5. In the ext form they move to 5 to 7,
// behind the separation and width.
MB_BUILTIN(F_DrawTextTransformed) {
    Text_DrawTransformed(F(n, a, 0), F(n, a, 1), Arg_GetString(n, a, 2), -1, -1, F(n, a, 3), F(n, a, 4), F(n, a, 5));
}
MB_BUILTIN(F_DrawTextExtTransformed) {
    Text_DrawTransformed(F(n, a, 0), F(n, a, 1), Arg_GetString(n, a, 2), I(n, a, 3), I(n, a, 4), F(n, a, 5),
                         F(n, a, 6), F(n, a, 7));
}
// Four colours at 3 to 6, then one float at 7; the ext form shifts them to 5 to 8 and 9.
MB_BUILTIN(F_DrawTextColour) {
    Text_DrawColour(F(n, a, 0), F(n, a, 1), Arg_GetString(n, a, 2), -1, -1, C(n, a, 3), C(n, a, 4), C(n, a, 5),
                    C(n, a, 6), F(n, a, 7));
}
MB_BUILTIN(F_DrawTextExtColour) {
    Text_DrawColour(F(n, a, 0), F(n, a, 1), Arg_GetString(n, a, 2), I(n, a, 3), I(n, a, 4), C(n, a, 5), C(n, a, 6),
                    C(n, a, 7), C(n, a, 8), F(n, a, 9));
}
MB_BUILTIN(F_DrawTextTransformedColour) {
    Text_DrawTransformedColour(F(n, a, 0), F(n, a, 1), Arg_GetString(n, a, 2), -1, -1, F(n, a, 3), F(n, a, 4),
                               F(n, a, 5), C(n, a, 6), C(n, a, 7), C(n, a, 8), C(n, a, 9), F(n, a, 10));
}
// The longest form: separation and width at 3 and 4, transform at 5 to 7, colours at 8 to 11 and
// the last float at 12, which makes 13 arguments.
MB_BUILTIN(F_DrawTextExtTransformedColour) {
    Text_DrawTransformedColour(F(n, a, 0), F(n, a, 1), Arg_GetString(n, a, 2), I(n, a, 3), I(n, a, 4), F(n, a, 5),
                               F(n, a, 6), F(n, a, 7), C(n, a, 8), C(n, a, 9), C(n, a, 10), C(n, a, 11), F(n, a, 12));
}

// Separations and widths of the measuring forms: clamped to int32 and rounded half away from zero.
int32_t Rounded(int32_t n, RValue* a, int32_t i) {
    // Read as a real so that the rounding happens here: 2.5 gives 3, -2.5 gives -3 and 1e12 gives
    // 2147483647.
    const double v = Arg_GetReal(n, a, i);
    // NaN has to be caught first, because std::clamp lets it through and converting it to an
    // integer is undefined.
    if (std::isnan(v)) return 0;
    // Clamping comes before the cast since a double outside the int32 range has no defined
    // conversion. Both limits are exact in a double.
    return static_cast<int32_t>(std::round(std::clamp(v, -2147483648.0, 2147483647.0)));
}

// The measuring forms measure a copy of the text.
MB_BUILTIN(F_StringWidth) { SetReal(result, Text_Width(std::string(Arg_GetString(n, a, 0)).c_str(), -1)); }
// The temporary string lives until the end of the full expression, so its c_str() stays valid
// throughout the measuring call.
MB_BUILTIN(F_StringHeight) { SetReal(result, Text_Height(std::string(Arg_GetString(n, a, 0)).c_str(), -1, -1)); }
MB_BUILTIN(F_StringWidthExt) {
    // The copy is taken before the other arguments are read, so those reads cannot change the text
    // being measured.
    const std::string text = Arg_GetString(n, a, 0);
    (void)Rounded(n, a, 1);
    // The separation was read and dropped, as only the width limit in argument 2 goes into the
    // measurement.
    SetReal(result, Text_Width(text.c_str(), Rounded(n, a, 2)));
}
MB_BUILTIN(F_StringHeightExt) {
    const std::string text = Arg_GetString(n, a, 0);
    // Kept in a local so that the separation is read before the width; the order in which call
    // arguments are evaluated is not fixed in C++.
    const int32_t separation = Rounded(n, a, 1);
    SetReal(result, Text_Height(text.c_str(), separation, Rounded(n, a, 2)));
}
MB_BUILTIN(F_DrawSetHAlign) { Text_SetHAlign(I(n, a, 0)); }
MB_BUILTIN(F_DrawSetVAlign) { Text_SetVAlign(I(n, a, 0)); }
MB_BUILTIN(F_DrawGetHAlign) { SetReal(result, Text_GetHAlign()); }
MB_BUILTIN(F_DrawGetVAlign) { SetReal(result, Text_GetVAlign()); }
MB_BUILTIN(F_DrawSetFont) {
    const int64_t ref = Arg_GetRef(n, a, 0, kRefFont, true);
    // Any negative answer is folded into -1, so Font_SetCurrent sees a single negative value.
    // Otherwise the low 32 bits are the font index.
    Font_SetCurrent(ref < 0 ? -1 : static_cast<int32_t>(ref));
}
MB_BUILTIN(F_DrawGetFont) { Result_SetRef(result, kRefFont, Font_GetCurrent()); }

// One row of the table below. fn must keep the parameter list that MB_BUILTIN declares, or the
// rows will not compile.
struct Registration {
    const char* name;
    void (*fn)(RValue&, CInstance*, CInstance*, int32_t, RValue*);
    int32_t args;
};

// The colour and color spellings share a handler, so a change to one reaches both. args is the
// highest argument position the handler reads plus one: F_DrawTextColour reads up to 7 and is
// listed with 8.
const Registration kBuiltins[] = {
    {"draw_text", F_DrawText, 3},
    {"draw_text_ext", F_DrawTextExt, 5},
    {"draw_text_transformed", F_DrawTextTransformed, 6},
    {"draw_text_ext_transformed", F_DrawTextExtTransformed, 8},
    {"draw_text_colour", F_DrawTextColour, 8},
    {"draw_text_color", F_DrawTextColour, 8},
    {"draw_text_ext_colour", F_DrawTextExtColour, 10},
    {"draw_text_ext_color", F_DrawTextExtColour, 10},
    {"draw_text_transformed_colour", F_DrawTextTransformedColour, 11},
    {"draw_text_transformed_color", F_DrawTextTransformedColour, 11},
    {"draw_text_ext_transformed_colour", F_DrawTextExtTransformedColour, 13},
    {"draw_text_ext_transformed_color", F_DrawTextExtTransformedColour, 13},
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
    // A new built-in needs only a handler and a row in kBuiltins.
    for (const Registration& r : kBuiltins) Function_Add(r.name, r.fn, r.args);
}
