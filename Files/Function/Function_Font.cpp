// Built-ins that add, replace, delete and ask about fonts, switch distance-field rendering and
// text effects, and look inside a font's glyphs and texture.
#include "Files/Function/Function_Font.h"

#include <string>

#include "Files/Base/Console.h"
#include "Files/Base/UTF8.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_SpriteInfo.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Variable/Builtins/Variable_BuiltInValues.h"

namespace {

// The reference kind shared by font arguments and font results: Ranged checks against it and
// SetFontRef tags with it, so an index one built-in returns is accepted by the others.
constexpr int32_t kRefFont = 0x1000006;

// Gives every built-in the one signature that the table at the end needs. Bodies use result, n
// (argument count) and a (arguments); the two instance parameters have no names, so a body cannot
// reach them.
#define MB_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int32_t n, RValue* a)

// A font argument checked against the table (the report names the built-in); the font, or null.
CFont* Ranged(int32_t n, RValue* a, int32_t* index = nullptr) {
    // Argument 0 is the font in every caller, and the table's count is the bound.
    const int32_t ref = Arg_GetRefIndex(n, a, 0, kRefFont, Font_GetCount(), nullptr, false, false);
    // Handed out before the lookup, so a caller such as F_FontDelete still learns the index when
    // the slot holds no font.
    if (index) *index = ref;
    return Font_Get(ref);
}
// A font the built-in needs: the reference check, then its own message when the slot is empty.
CFont* Needed(int32_t n, RValue* a, const char* missing) {
    CFont* f = Ranged(n, a);
    // The function carries on after the report and returns null, so callers must still test the
    // pointer before using it.
    if (!f) ReportRuntimeError("%s", missing);
    return f;
}

void SetFontRef(RValue& result, int32_t index) { Result_SetRef(result, kRefFont, index); }

// ---- Queries ----

MB_BUILTIN(F_FontExists) {
    // Goes around Ranged because a missing font is an ordinary answer here, not an error: it gives
    // 0. A negative reference never reaches Font_Exists.
    const int64_t ref = Arg_GetRef(n, a, 0, kRefFont, true);
    Result_SetReal(result, ref >= 0 && Font_Exists(static_cast<int32_t>(ref)) ? 1 : 0);
}
MB_BUILTIN(F_FontGetName) {
    const int64_t ref = Arg_GetRef(n, a, 0, kRefFont, false);
    // The sign is tested on the 64-bit value before it is narrowed. -4294967296 has low 32 bits of
    // 0, so casting first would turn it into font 0; here it becomes -1.
    RValue_SetString(&result, Font_GetName(ref < 0 ? -1 : static_cast<int32_t>(ref)));
}
// Reads the name stored in the font itself, where F_FontGetName asks the font table. With no font
// the result is an empty string.
MB_BUILTIN(F_FontGetFontName) {
    const CFont* f = Ranged(n, a);
    RValue_SetString(&result, f ? f->name.c_str() : "");
}
MB_BUILTIN(F_FontGetSize) {
    const CFont* f = Ranged(n, a);
    Result_SetReal(result, f ? f->size : 0);
}
MB_BUILTIN(F_FontGetBold) {
    const CFont* f = Ranged(n, a);
    Result_SetReal(result, f && f->bold ? 1 : 0);
}
MB_BUILTIN(F_FontGetItalic) {
    const CFont* f = Ranged(n, a);
    Result_SetReal(result, f && f->italic ? 1 : 0);
}
// Falls back to -1 rather than the 0 used for size and style, because 0 is itself a possible
// character code.
MB_BUILTIN(F_FontGetFirst) {
    const CFont* f = Ranged(n, a);
    Result_SetReal(result, f ? static_cast<double>(f->first) : -1);
}
MB_BUILTIN(F_FontGetLast) {
    const CFont* f = Ranged(n, a);
    Result_SetReal(result, f ? static_cast<double>(f->last) : -1);
}

// ---- Adding, replacing and deleting ----

MB_BUILTIN(F_FontAddEnableAA) { Font_SetAddEnableAA(Arg_GetBool(n, a, 0)); }
MB_BUILTIN(F_FontAddGetEnableAA) { Result_SetReal(result, Font_GetAddEnableAA() ? 1 : 0); }

MB_BUILTIN(F_FontAdd) {
    // Arguments are fetched from the last to the first, one statement each, so the order is fixed;
    // inside the Font_Add call C++ would leave it open.
    const int32_t last = Arg_GetInt32(n, a, 5), first = Arg_GetInt32(n, a, 4);
    const bool italic = Arg_GetBool(n, a, 3), bold = Arg_GetBool(n, a, 2);
    const float size = Arg_GetFloat(n, a, 1);
    // Copied into a local string, so the pointer given to Font_Add stays valid for the whole call.
    const std::string name = Arg_GetString(n, a, 0);
    SetFontRef(result, Font_Add(name.c_str(), size, bold, italic, first, last));
}

// The sprite of font_add_sprite*, which must name a used slot.
bool SpriteExists(int32_t n, RValue* a, int32_t i, const char* missing) {
    // i is the sprite's argument position: 0 when a font is added, 1 when one is replaced, since
    // the font then comes first.
    if (Sprite_Exists(Arg_GetInt32(n, a, i))) return true;
    ReportRuntimeError("%s", missing);
    return false;
}

MB_BUILTIN(F_FontAddSprite) {
    // The sprite is checked before anything is created. On refusal the result is not written here,
    // unlike the replace built-ins, which set 0 first.
    if (!SpriteExists(n, a, 0, "Trying to create font from non-existing sprite.")) return;
    SetFontRef(result, Font_AddSprite(Arg_GetInt32(n, a, 0), Arg_GetInt32(n, a, 1), Arg_GetBool(n, a, 2),
                                      Arg_GetInt32(n, a, 3)));
}
MB_BUILTIN(F_FontAddSpriteExt) {
    if (!SpriteExists(n, a, 0, "Trying to create font from non-existing sprite.")) return;
    // The map text is copied before the remaining arguments are read, so it does not depend on the
    // argument's own storage.
    const std::string map = Arg_GetString(n, a, 1);
    SetFontRef(result, Font_AddSpriteExt(Arg_GetInt32(n, a, 0), map.c_str(), Arg_GetBool(n, a, 2), Arg_GetInt32(n, a, 3)));
}

// The font slot font_replace_sprite* may fill; -1 (result 0) when it names no font or sprite.
int32_t ReplaceTarget(RValue& result, int32_t n, RValue* a) {
    // Written first so that each refusal leaves 0 behind; the callers overwrite it only after a
    // replacement has been tried.
    Result_SetReal(result, 0);
    int32_t index = -1;
    if (!Ranged(n, a, &index)) {
        ReportRuntimeError("Trying to replace non-existing font.");
        if (index < 0) ReportRuntimeError("Trying to replace font from non-existing sprite.");
        return -1;
    }
    return SpriteExists(n, a, 1, "Trying to replace font from non-existing sprite.") ? index : -1;
}

MB_BUILTIN(F_FontReplaceSprite) {
    const int32_t font = ReplaceTarget(result, n, a);
    // ReplaceTarget has already reported the reason and set the result, so there is nothing left
    // to do.
    if (font < 0) return;
    Result_SetReal(result, Font_ReplaceSprite(font, Arg_GetInt32(n, a, 1), Arg_GetInt32(n, a, 2), Arg_GetBool(n, a, 3),
                                              Arg_GetInt32(n, a, 4)) ? 1 : 0);
}
MB_BUILTIN(F_FontReplaceSpriteExt) {
    const int32_t font = ReplaceTarget(result, n, a);
    if (font < 0) return;
    const std::string map = Arg_GetString(n, a, 2);
    Result_SetReal(result, Font_ReplaceSpriteExt(font, Arg_GetInt32(n, a, 1), map.c_str(), Arg_GetBool(n, a, 3),
                                                 Arg_GetInt32(n, a, 4)) ? 1 : 0);
}

MB_BUILTIN(F_FontDelete) {
    int32_t index = -1;
    // Only the index is wanted and the returned font is ignored: the answer of Font_Delete decides
    // between the message and a result of 1.
    Ranged(n, a, &index);
    const bool deleted = Font_Delete(index);
    if (!deleted) ReportRuntimeError("Trying to delete non-existing font.");
    Result_SetReal(result, deleted ? 1 : 0);
}

// ---- Texture, glyphs and information ----

// Where the font's glyph cells start on its texture: its page entry's corner, else the origin.
void PageOffset(const CFont* f, int32_t* x, int32_t* y) {
    *x = f->pageEntry ? f->pageEntry->x : 0;
    *y = f->pageEntry ? f->pageEntry->y : 0;
}

// A font on a texture page answers with a handle to its page entry; any other font answers with
// its own texture number. Without a font the result is left as it came in.
MB_BUILTIN(F_FontGetTexture) {
    if (const CFont* f = Needed(n, a, "trying to get texture from non-existing font"))
        Result_SetTextureValue(result, f->pageEntry ? TexturePageEntry_Handle(f->pageEntry) : f->texture);
}

MB_BUILTIN(F_FontGetUVs) {
    const CFont* f = Needed(n, a, "trying to get texture from non-existing font");
    if (!f) return;
    // PageEntry_UVs is given room for eight values, but only the first four go into the array for
    // game code.
    double uvs[8];
    PageEntry_UVs(f->pageEntry, uvs);
    Array_CreateReals(&result, 4, uvs);
}

MB_BUILTIN(F_FontCacheGlyph) {
    CFont* f = Needed(n, a, "trying to get texture from non-existing font");
    // The character argument is read only when there is a font, and the single null test below
    // covers both a missing font and a missing glyph.
    const CFontGlyph* g = f ? f->GetGlyph(static_cast<uint32_t>(Arg_GetInt32(n, a, 1))) : nullptr;
    if (!g) return;
    int32_t px, py;
    PageOffset(f, &px, &py);
    CManagedObject* o = Struct_NewPlain();
    Result_SetObject(result, o);
    // Glyph positions are relative to the page entry, so its corner is added: a glyph at x 10 in
    // an entry at x 256 is reported as 266. Without an entry the offset is 0.
    Struct_SetReal(o, "x", g->x + px);
    Struct_SetReal(o, "y", g->y + py);
}

// Builds the struct for one glyph. The page offset is passed in because F_FontGetInfo works it out
// once and uses it for the whole font.
CManagedObject* GlyphInfo(const CFont* f, const CFontGlyph* g, int32_t px, int32_t py) {
    CManagedObject* o = Struct_NewPlain();
    // A sprite font's glyph gets the char member alone, so readers must not expect a position,
    // size or kerning there.
    if (f->spriteIndex >= 0) {
        Struct_SetReal(o, "char", g->w);
        return o;
    }
    Struct_SetReal(o, "char", g->ch);
    Struct_SetReal(o, "x", g->x + px);
    Struct_SetReal(o, "y", g->y + py);
    Struct_SetReal(o, "w", g->w);
    Struct_SetReal(o, "h", g->h);
    Struct_SetReal(o, "shift", g->shift);
    Struct_SetReal(o, "offset", g->offset);
    // The kerning member exists only when there are pairs, so game code has to test for it.
    if (g->kerningCount > 0) {
        std::vector<double> pairs;
        for (int16_t k = 0; k < g->kerningCount; ++k) {
            // Pairs are flattened as preceding, amount, preceding, amount, so three pairs give six
            // elements. The cast keeps high character codes positive: a signed 16-bit -24576 comes
            // out as 40960.
            pairs.push_back(static_cast<uint16_t>(g->Pairs()[k].preceding));
            pairs.push_back(g->Pairs()[k].amount);
        }
        RValue list;
        Array_CreateReals(&list, static_cast<int32_t>(pairs.size()), pairs.data());
        Struct_SetValue(o, "kerning", &list, 0);
        // Ends this function's hold on the array once it has been handed to the struct.
        RValue_Free(&list);
    }
    return o;
}

MB_BUILTIN(F_FontGetInfo) {
    const CFont* f = Ranged(n, a);
    // Uses Ranged, so there is no message of its own for an empty slot; the result is simply not
    // written.
    if (!f) return;
    CManagedObject* o = Struct_NewPlain();
    Result_SetObject(result, o);
    Struct_SetReal(o, "ascenderOffset", f->ascenderOffset);
    Struct_SetReal(o, "ascender", f->ascender);
    Struct_SetReal(o, "size", f->size);
    Struct_SetReal(o, "spriteIndex", f->spriteIndex);
    // This is the texture number of the page, not the page entry handle that F_FontGetTexture
    // returns.
    Struct_SetReal(o, "texture", f->pageEntry ? f->pageEntry->texture : f->texture);
    Struct_SetString(o, "name", f->name.c_str());
    Struct_SetBool(o, "bold", f->bold);
    Struct_SetBool(o, "italic", f->italic);
    // Tells game code whether font_enable_sdf and font_sdf_spread will accept this font, as both
    // test IsFreeType.
    Struct_SetBool(o, "freetype", f->IsFreeType());
    Struct_SetReal(o, "sdfSpread", f->sdfSpread);
    Struct_SetBool(o, "sdfEnabled", f->sdfEnabled);
    Struct_SetBool(o, "effectsEnabled", f->effects.effectsEnabled);
    Struct_SetObject(o, "effectParams", f->GetEffectParams(), 0);
    int32_t px, py;
    PageOffset(f, &px, &py);
    CManagedObject* glyphs = Struct_NewPlain();
    // Attached to the outer struct before it is filled, so the glyph structs made in the loop join
    // a tree that the result already holds.
    Struct_SetObject(o, "glyphs", glyphs, 0);
    for (const CFontGlyph* g : f->glyphs) {
        // UTF-8 needs at most four bytes for a character, so the zeroed buffer always ends the
        // key. Character 233, for example, becomes the two bytes C3 A9.
        char key[8] = {};
        UTF8_Encode(key, g->ch);
        Struct_SetObject(glyphs, key, GlyphInfo(f, g, px, py), 0);
    }
}

// ---- Distance fields and effects ----

MB_BUILTIN(F_FontEnableSDF) {
    CFont* f = Needed(n, a, "font_enable_sdf() - font not found");
    if (!f) return;
    // Tested before the switch argument is read, so a refused font keeps its current mode.
    if (!f->IsFreeType())
        return ReportRuntimeError("font_enable_sdf() - SDF rendering mode can only be dynamically enabled\\disabled "
                                  "for freetype fonts added using font_add()");
    f->EnableSDF(Arg_GetBool(n, a, 1));
}
MB_BUILTIN(F_FontGetSDFEnabled) {
    if (const CFont* f = Needed(n, a, "font_get_sdf_enabled() - font not found"))
        Result_SetReal(result, f->GetSDFEnabled() ? 1 : 0);
}

// Both ends are allowed: 2 and 32 pass, 1 and 33 are refused.
constexpr int32_t kMinSpread = 2, kMaxSpread = 32;

MB_BUILTIN(F_FontSDFSpread) {
    CFont* f = Needed(n, a, "font_sdf_spread() - font not found");
    if (!f) return;
    if (!f->IsFreeType())
        return ReportRuntimeError("font_sdf_spread() - SDF spread value can only be changed for freetype fonts added "
                                  "using font_add()");
    const int32_t spread = Arg_GetInt32(n, a, 1);
    // Compared as unsigned, so a negative spread fails the upper bound: -1 turns into 4294967295.
    // A refusal only writes to the log and keeps the old spread; it raises no runtime error.
    if (static_cast<uint32_t>(spread) < kMinSpread || static_cast<uint32_t>(spread) > kMaxSpread) {
        MainLogConsole.Output("font_sdf_spread() - specified spread value %d out of range (must be between %d and %d)\n",
                              spread, kMinSpread, kMaxSpread);
        return;
    }
    f->SetSDFSpread(spread);
}
MB_BUILTIN(F_FontGetSDFSpread) {
    if (const CFont* f = Needed(n, a, "font_get_sdf_spread() - font not found")) Result_SetReal(result, f->GetSDFSpread());
}

MB_BUILTIN(F_FontEnableEffects) {
    // Takes the font as a plain integer straight to Font_Get, without the kRefFont check that
    // Ranged makes.
    CFont* f = Font_Get(Arg_GetInt32(n, a, 0));
    if (!f) return ReportRuntimeError("font_enable_effects() - font not found");
    f->effects.effectsEnabled = Arg_GetBool(n, a, 1);
    // The parameter struct is optional. When it is absent or of another kind, only the flag
    // changes and the parameters already set stay. The mask drops extra bits of the kind before it
    // is compared.
    if (n > 2 && (a[2].kind & RVALUE_KIND_MASK) == VALUE_OBJECT && a[2].obj) f->SetEffectParams(a[2].obj);
}

// Each row holds the name game code uses, the handler and its argument count. The count follows
// the indexes the handler reads: font_add reads 0 to 5, hence 6.
const FunctionRow kBuiltins[] = {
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
    {"font_replace_sprite", F_FontReplaceSprite, 5},
    {"font_replace_sprite_ext", F_FontReplaceSpriteExt, 5},
    {"font_delete", F_FontDelete, 1},
    {"font_add_enable_aa", F_FontAddEnableAA, 1},
    {"font_add_get_enable_aa", F_FontAddGetEnableAA, 0},
    {"font_get_texture", F_FontGetTexture, 1},
    {"font_get_uvs", F_FontGetUVs, 2},
    {"font_get_info", F_FontGetInfo, 1},
    {"font_cache_glyph", F_FontCacheGlyph, 2},
    {"font_enable_sdf", F_FontEnableSDF, 2},
    {"font_get_sdf_enabled", F_FontGetSDFEnabled, 1},
    {"font_sdf_spread", F_FontSDFSpread, 2},
    {"font_get_sdf_spread", F_FontGetSDFSpread, 1},
    {"font_enable_effects", F_FontEnableEffects, 2},
};

}  // namespace

// The handlers are private to this namespace, so the table is their only way out and no name here
// can be called until this has run.
void Function_Font_Register() { Function_AddRows(kBuiltins); }
