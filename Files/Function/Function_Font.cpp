// Built-ins that add, delete and ask about fonts.
#include "Files/Function/Function_Font.h"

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

// ---- Fonts ----

CFont* FontArg(int32_t n, RValue* a) {
    const int64_t ref = Arg_GetRef(n, a, 0, kRefFont, false);
    return ref < 0 ? nullptr : Font_Get(static_cast<int32_t>(ref));
}

MB_BUILTIN(F_FontExists) {
    const int64_t ref = Arg_GetRef(n, a, 0, kRefFont, true);
    SetReal(result, ref >= 0 && Font_Exists(static_cast<int32_t>(ref)) ? 1 : 0);
}
MB_BUILTIN(F_FontGetName) {
    const int64_t ref = Arg_GetRef(n, a, 0, kRefFont, false);
    RValue_SetString(&result, Font_GetName(ref < 0 ? -1 : static_cast<int32_t>(ref)));
}
MB_BUILTIN(F_FontGetFontName) {
    const CFont* f = FontArg(n, a);
    RValue_SetString(&result, f ? f->name.c_str() : "");
}
MB_BUILTIN(F_FontGetSize) {
    const CFont* f = FontArg(n, a);
    SetReal(result, f ? f->size : -1);
}
MB_BUILTIN(F_FontGetBold) {
    const CFont* f = FontArg(n, a);
    SetReal(result, f ? f->bold : 0);
}
MB_BUILTIN(F_FontGetItalic) {
    const CFont* f = FontArg(n, a);
    SetReal(result, f ? f->italic : 0);
}
MB_BUILTIN(F_FontGetFirst) {
    const CFont* f = FontArg(n, a);
    SetReal(result, f ? f->first : -1);
}
MB_BUILTIN(F_FontGetLast) {
    const CFont* f = FontArg(n, a);
    SetReal(result, f ? f->last : -1);
}
MB_BUILTIN(F_FontAdd) {
    SetReal(result, Font_Add(Arg_GetString(n, a, 0), F(n, a, 1), Arg_GetBool(n, a, 2), Arg_GetBool(n, a, 3), I(n, a, 4),
                             I(n, a, 5)));
}
MB_BUILTIN(F_FontAddSprite) {
    const int64_t s = Arg_GetRef(n, a, 0, kRefSprite, false);
    SetReal(result, Font_AddSprite(static_cast<int32_t>(s), I(n, a, 1), Arg_GetBool(n, a, 2), I(n, a, 3)));
}
MB_BUILTIN(F_FontAddSpriteExt) {
    const int64_t s = Arg_GetRef(n, a, 0, kRefSprite, false);
    SetReal(result, Font_AddSpriteExt(static_cast<int32_t>(s), Arg_GetString(n, a, 1), Arg_GetBool(n, a, 2), I(n, a, 3)));
}
MB_BUILTIN(F_FontDelete) {
    const int64_t ref = Arg_GetRef(n, a, 0, kRefFont, false);
    Font_Delete(ref < 0 ? -1 : static_cast<int32_t>(ref));
}
MB_BUILTIN(F_FontAddEnableAA) { Font_AddEnableAA = Arg_GetBool(n, a, 0); }

struct Registration {
    const char* name;
    void (*fn)(RValue&, CInstance*, CInstance*, int32_t, RValue*);
    int32_t args;
};

const Registration kBuiltins[] = {
    {"font_exists", F_FontExists, 1},
    {"font_get_name", F_FontGetName, 1},
    {"font_get_fontname", F_FontGetFontName, 1},
    {"font_get_size", F_FontGetSize, 1},
    {"font_get_bold", F_FontGetBold, 1},
    {"font_get_italic", F_FontGetItalic, 1},
    {"font_get_first", F_FontGetFirst, 1},
    {"font_get_last", F_FontGetLast, 1},
    {"font_add", F_FontAdd, 6},
    {"font_add_sprite", F_FontAddSprite, 4},
    {"font_add_sprite_ext", F_FontAddSpriteExt, 4},
    {"font_delete", F_FontDelete, 1},
    {"font_add_enable_aa", F_FontAddEnableAA, 1},
};

}  // namespace

void Function_Font_Register() {
    for (const Registration& r : kBuiltins) Function_Add(r.name, r.fn, r.args);
}
