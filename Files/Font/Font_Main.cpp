/*
 * Holds the fonts by index, the selected font and alignment, and measures text with them.
 * FONT_Load fills the table from the game data and later fonts are appended; deleting one empties
 * its slot, so the other indices stay valid. Font_SetCurrent only records an index:
 * Font_SelectCurrent turns it into the pointer s_inUse, falling back to the default font.
 * Text_Width and Text_Height select first, while Font_GetRunWidth and Font_GetLineHeight work with
 * the font already in use.
 */
#include "Files/Font/Font_Main.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Files/Base/RealToInt.h"
#include "Files/Base/UTF8.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Draw.h"
#include "Files/Font/Font_Effects.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Runner/GameData/Runner_Header.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {

// A null font marks an empty slot. The table owns its fonts and deletes them by hand, so copying a
// Slot does not copy the font.
struct Slot {
    CFont* font = nullptr;
    std::string name;
};
std::vector<Slot> s_fonts;
// -1 stands for the default font. The index may outlive its font; Font_SelectCurrent then falls
// back to the default.
int32_t s_current = -1;
// Lives outside the table, so Font_Reset leaves it alone and Text_Shutdown deletes it.
CFont* s_default = nullptr;
// Borrowed from the table or s_default; null makes Font_InUse select again.
CFont* s_inUse = nullptr;
int32_t s_halign = 0, s_valign = 0;

// Takes ownership: an invalid font is deleted here and the caller gets -1. New fonts go to the end
// even if earlier slots are empty, so with 12 slots the next is 12, "__newfont12".
int32_t Append(CFont* f) {
    if (!f->valid) {
        delete f;
        return -1;
    }
    const int32_t index = static_cast<int32_t>(s_fonts.size());
    char name[32];
    std::snprintf(name, sizeof name, "__newfont%d", index);
    s_fonts.push_back(Slot{f, name});
    return index;
}

// The text of the code points first, first + 1, ... for every frame of the sprite.
std::string SpriteCodes(int32_t sprite, int32_t first) {
    const CSprite* s = Sprite_Data(sprite);
    std::string out;
    for (int32_t i = 0; s && i < s->frameCount && i < 0x10000; ++i) {
        // Up to four UTF-8 bytes plus the zero that ends the string.
        char bytes[5] = {};
        UTF8_Encode(bytes, static_cast<uint32_t>(first + i));
        out += bytes;
    }
    return out;
}

// Expects an index inside the table. An invalid new font is dropped before the old one is touched,
// so a failed replacement changes nothing. The slot keeps its name.
bool Replace(int32_t index, CFont* f) {
    if (!f->valid) {
        delete f;
        return false;
    }
    // Cleared before the delete, so that the next Font_InUse picks up the replacement.
    if (s_inUse == s_fonts[static_cast<size_t>(index)].font) s_inUse = nullptr;
    delete s_fonts[static_cast<size_t>(index)].font;
    s_fonts[static_cast<size_t>(index)].font = f;
    return true;
}

}  // namespace

// Empties the table but keeps the FreeType library, the default font and the selected index;
// Text_ResetState handles the index.
void Font_Reset() {
    Font_InitFreeType();
    Font_ForgetSDFShaders();
    for (Slot& s : s_fonts) delete s.font;
    s_fonts.clear();
    s_inUse = nullptr;
}

bool FONT_Load(const ChunkView& c) {
    uint32_t count = 0;
    if (!c.List(0, &count)) return false;
    for (Slot& s : s_fonts) delete s.font;
    s_fonts.assign(count, Slot{});
    const bool newLayout = GameData_Loaded().header.bytecodeVersion >= 17;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = c.ListEntry(0, i);
        // Offset 0 leaves an empty slot instead of closing the gap, so indices match the order in
        // the game data.
        if (at == 0) continue;
        uint32_t nameAt = 0;
        const char* name = nullptr;
        if (!c.FileU32(at, &nameAt, "font record") || !c.String(nameAt, &name, "font name")) return false;
        auto* f = new CFont;
        // On failure only this font is deleted here; those read before it stay in the table, which
        // owns them.
        if (!f->LoadFromChunk(c, at, newLayout)) {
            delete f;
            return false;
        }
        s_fonts[i] = Slot{f, name ? name : ""};
    }
    return true;
}

void Font_RegisterChunkReader() { GameData_RegisterChunkReader(GameData_Tag("FONT"), [](GameImage&, const ChunkView& c) { return FONT_Load(c); }, Font_Reset); }

int32_t Font_GetCount() { return static_cast<int32_t>(s_fonts.size()); }

// Null both for an index out of range and for an empty slot, so callers need a single test.
CFont* Font_Get(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= s_fonts.size()) return nullptr;
    return s_fonts[static_cast<size_t>(index)].font;
}

bool Font_Exists(int32_t index) { return Font_Get(index) != nullptr; }

const char* Font_GetName(int32_t index) {
    // Points into the slot's own string: adding or deleting fonts can make the pointer invalid.
    return Font_Exists(index) ? s_fonts[static_cast<size_t>(index)].name.c_str() : "<undefined>";
}

int32_t Font_Find(const char* name) {
    if (!name) return -1;
    for (size_t i = 0; i < s_fonts.size(); ++i)
        if (s_fonts[i].font && s_fonts[i].name == name) return static_cast<int32_t>(i);
    return -1;
}

void Font_GetIds(std::vector<int32_t>* out) {
    for (size_t i = 0; i < s_fonts.size(); ++i)
        if (s_fonts[i].font) out->push_back(static_cast<int32_t>(i));
}

int32_t Font_CountLive() {
    int32_t n = 0;
    for (const Slot& s : s_fonts) n += s.font != nullptr;
    return n;
}

int32_t Font_Add(const char* fileName, float size, bool bold, bool italic, int32_t first, int32_t last) {
    auto* f = new CFont;
    f->InitFromFile(fileName, size, bold, italic, first, last);
    // The texture is made before Append, which may delete the font.
    if (f->valid) Font_CreateCacheTexture(f);
    return Append(f);
}

int32_t Font_AddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation) {
    return Font_AddSpriteExt(sprite, SpriteCodes(sprite, first).c_str(), proportional, separation);
}

int32_t Font_AddSpriteExt(int32_t sprite, const char* utf8, bool proportional, int32_t separation) {
    auto* f = new CFont;
    f->InitFromSprite(sprite, utf8, proportional, separation);
    return Append(f);
}

bool Font_ReplaceSprite(int32_t font, int32_t sprite, int32_t first, bool proportional, int32_t separation) {
    return Font_ReplaceSpriteExt(font, sprite, SpriteCodes(sprite, first).c_str(), proportional, separation);
}

bool Font_ReplaceSpriteExt(int32_t font, int32_t sprite, const char* utf8, bool proportional, int32_t separation) {
    // Tests the range, not Font_Exists, so a slot emptied by Font_Delete can be filled again.
    if (font < 0 || static_cast<size_t>(font) >= s_fonts.size()) return false;
    auto* f = new CFont;
    f->InitFromSprite(sprite, utf8, proportional, separation);
    return Replace(font, f);
}

bool Font_Delete(int32_t index) {
    CFont* f = Font_Get(index);
    if (!f) return false;
    if (s_inUse == f) s_inUse = nullptr;
    delete f;
    // The slot stays in place, as erasing it would shift the later indices.
    s_fonts[static_cast<size_t>(index)] = Slot{};
    return true;
}

void Font_FreeAll() { Font_Reset(); }

CFont* Font_EnsureDefault() {
    if (!s_default) {
        s_default = new CFont;
        s_default->InitDefault();
        Font_CreateDefaultTexture(s_default);
    }
    return s_default;
}

void Font_SetCurrent(int32_t index) {
    if (Font_Exists(index)) {
        s_current = index;
        return;
    }
    // Makes the default font now, so selecting an unknown index already leaves something to draw
    // with.
    Font_EnsureDefault();
    s_current = -1;
}

int32_t Font_GetCurrent() { return s_current; }

CFont* Font_SelectCurrent() {
    CFont* f = Font_Get(s_current);
    s_inUse = f ? f : Font_EnsureDefault();
    return s_inUse;
}

// May still return the earlier font after Font_SetCurrent, until Font_SelectCurrent runs.
CFont* Font_InUse() { return s_inUse ? s_inUse : Font_SelectCurrent(); }

float Font_GetRunWidth(const uint32_t* run, int32_t count, float spacing) {
    if (!run || count <= 0) return 0;
    CFont* font = Font_InUse();
    float w = 0;
    for (int32_t i = 0; i < count && run[i]; ++i) {
        w += static_cast<float>(font->GetGlyphShift(run[i])) * font->scaleX;
        // Spacing goes between glyphs only: widths 8, 10 and 6 at scale 1 with spacing 2 give 24 +
        // 4 = 28. The look-ahead reads one element beyond the current one, so the run needs its
        // closing zero.
        if (run[i + 1]) w += spacing;
    }
    return w;
}

int32_t Font_GetLineHeight() {
    const CFont* font = Font_InUse();
    return Real_ToIntSaturated<int32_t>(static_cast<float>(font->lineHeight) * font->scaleY);
}

int32_t Text_Width(const char* utf8, int32_t wrapWidth) {
    CFont* font = Font_SelectCurrent();
    TextLineList list;
    Text_Layout(*font, utf8, wrapWidth, &list);
    int32_t widest = 0;
    // The widest line counts; text without lines gives 0.
    for (const TextLine& l : list.lines) widest = std::max(widest, font->GetLineWidth(list.Text(l), 0));
    return widest;
}

int32_t Text_Height(const char* utf8, int32_t separation, int32_t wrapWidth) {
    CFont* font = Font_SelectCurrent();
    TextLineList list;
    Text_Layout(*font, utf8, wrapWidth, &list);
    const int32_t lineHeight = Font_GetLineHeight();
    // A negative separation means the font's own line height. Three lines of height 20 give 20 + 2
    // x 20 = 60, or 50 with separation 15.
    if (separation < 0) separation = lineHeight;
    if (list.Count() == 0) return 0;
    // Game code may give any separation: the height saturates instead of wrapping around.
    const int64_t height = lineHeight + static_cast<int64_t>(separation) * (list.Count() - 1);
    return static_cast<int32_t>(std::clamp<int64_t>(height, INT32_MIN, INT32_MAX));
}

// Values other than 1 and 2 fall back to 0, so the getter returns just 0, 1 or 2.
void Text_SetHAlign(int32_t kind) { s_halign = (kind == 1 || kind == 2) ? kind : 0; }
int32_t Text_GetHAlign() { return s_halign; }
void Text_SetVAlign(int32_t kind) { s_valign = (kind == 1 || kind == 2) ? kind : 0; }
int32_t Text_GetVAlign() { return s_valign; }

void Text_ResetState() {
    s_current = -1;
    s_halign = s_valign = 0;
}

void Text_Shutdown() {
    // Only a pointer to the default font is dropped; a table font in use survives, as the table is
    // not freed here.
    if (s_inUse == s_default) s_inUse = nullptr;
    delete s_default;
    s_default = nullptr;
    Text_ResetState();
}
