/*
 * Fills a font's glyph table from a record in the game file, from the frames of a sprite or from a
 * built-in cell table, and answers look-ups and width measurements from it. The table holds
 * pointers: into the file image for loaded fonts, into the font's own glyphStorage for sprite and
 * default fonts. Find does a binary search, so each filler has to leave the table ascending by ch
 * and without null entries. Measuring goes through GetGlyph, which adds the fallback box and, for
 * FreeType fonts, tells the cache that the glyph is in use.
 */
#include "Files/Font/Font_Class.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Base/RealToInt.h"
#include "Files/Base/UTF8.h"
#include "Files/Font/Font_DefaultData.h"
#include "Files/Font/Font_GlyphCache.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {
// Copied into sdfSpread by the constructor, so recording a new value does not alter fonts that
// already exist.
int32_t Font_LibrarySpread = 8;
bool Font_AddEnableAA = true;
}  // namespace

int32_t Font_GetLibrarySpread() { return Font_LibrarySpread; }
void Font_RecordLibrarySpread(int32_t spread) { Font_LibrarySpread = spread; }
bool Font_GetAddEnableAA() { return Font_AddEnableAA; }
void Font_SetAddEnableAA(bool on) { Font_AddEnableAA = on; }

namespace {

// Stands in for characters a font lacks, and for sprite-font characters that do not fit in 16
// bits.
constexpr uint32_t kMissingGlyph = 0x25AF;

uint32_t Word(const ChunkView& c, uint64_t at) {
    uint32_t v = 0;
    c.FileU32(at, &v, "font field");
    return v;
}
// Reinterprets the stored bits instead of converting the number: 0x3F800000 gives 1.0.
float Float(const ChunkView& c, uint64_t at) {
    const uint32_t bits = Word(c, at);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Lays out n glyph records (no pairs) in one block and points the table at them.
void MakeGlyphs(CFont* f, size_t n) {
    // Zeroed records have a kerningCount of 0, so FindKerning finds nothing in them. The table
    // points into this block, which must not be resized while the table is in use.
    f->glyphStorage.assign(n * sizeof(CFontGlyph), 0);
    f->glyphs.resize(n);
    for (size_t i = 0; i < n; ++i) f->glyphs[i] = reinterpret_cast<CFontGlyph*>(f->glyphStorage.data() + i * sizeof(CFontGlyph));
}

// Signed 16-bit comparison of kerning keys and searched code points.
int16_t Key16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

}  // namespace

// Binary search over the pairs stored directly behind the record. The key is narrowed to signed 16
// bits to match the sort order: 0xFFFD becomes -3 and sorts before 'A' (65). With no pairs hi
// starts at -1 and the result is null.
const FontKerningPair* CFontGlyph::FindKerning(int32_t preceding) const {
    const FontKerningPair* pairs = Pairs();
    const int16_t key = Key16(preceding);
    int32_t lo = 0, hi = kerningCount - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const int16_t k = pairs[mid].preceding;
        if (k == key) return &pairs[mid];
        if (k < key) lo = mid + 1;
        else hi = mid - 1;
    }
    return nullptr;
}

CFont::CFont() : sdfSpread(Font_LibrarySpread) {}

// Clear has to run first, since it still uses the cache to free the cells and release the face.
CFont::~CFont() {
    Clear();
    delete cache;
}

// Empties the font for reuse. The cache object itself survives, and only its contents and texture
// id are dropped.
void CFont::Clear() {
    // The cells point at the glyph records and the face reads the file data: both go first.
    if (cache) {
        cache->FreeCells();
        cache->ReleaseFace();
    }
    name.clear();
    fileData.clear();
    // These records were allocated as byte arrays and are owned here; the glyph table only borrows
    // them.
    for (uint8_t* g : ownGlyphs) delete[] g;
    ownGlyphs.clear();
    glyphs.clear();
    glyphStorage.clear();
    cacheSlots.clear();
    if (texture >= 0) Texture_Free(texture);
    texture = -1;
    // The cache holds its own copy of the texture id, which would otherwise still name the freed
    // texture.
    if (cache) cache->textureId = -1;
    size = 12.0f;
    ascenderOffset = ascender = 0;
    bold = italic = false;
    first = 32;
    last = 128;
    valid = true;
    spriteIndex = -1;
    scaleX = scaleY = 1.0f;
    lineHeight = 0;
}

void CFont::TakeTallestGlyph() {
    lineHeight = 0;
    for (const CFontGlyph* g : glyphs)
        if (g) lineHeight = std::max<int32_t>(lineHeight, g->h);
}

// The fixed part is checked as a whole before its fields are read. The newer layout puts four more
// words (ascender offset, ascender, spread, line height) before the glyph count. A false return
// can leave the font partly filled.
bool CFont::LoadFromChunk(const ChunkView& c, uint32_t at, bool newLayout) {
    const uint32_t fixed = newLayout ? 0x3C : 0x2C;
    if (!c.FileHas(at, fixed)) return c.Fail("font record at %u lies outside the file", at);
    const char* family = nullptr;
    if (!c.String(Word(c, at + 4), &family, "font family name")) return false;
    name = family ? family : "";
    // The newer layout stores a float whose sign is dropped, so -12.0 gives 12; the older one
    // stores a signed integer.
    size = newLayout ? std::fabs(Float(c, at + 8)) : static_cast<float>(static_cast<int32_t>(Word(c, at + 8)));
    bold = Word(c, at + 0x0C) != 0;
    italic = Word(c, at + 0x10) != 0;
    // One word packs three values: 0x03010020 gives first 32, charset 1 and antialias 3 - 1 = 2. A
    // zero charset or antialias byte leaves that field as it was.
    const uint32_t range = Word(c, at + 0x14);
    first = range & 0xFFFF;
    if ((range >> 16) & 0xFF) charset = static_cast<int32_t>((range >> 16) & 0xFF);
    if (range >> 24) antialias = static_cast<int32_t>(range >> 24) - 1;
    last = Word(c, at + 0x18);
    const uint32_t entryAt = Word(c, at + 0x1C);
    if (entryAt != 0) {
        if (!c.FileHas(entryAt, 22)) return c.Fail("font %s: texture entry at %u lies outside the file", name.c_str(), entryAt);
        // Points into the file image, as the glyph records below do, so the image must outlive the
        // font.
        pageEntry = reinterpret_cast<TexturePageEntry*>(c.Image() + entryAt);
        int16_t wh[2];
        std::memcpy(wh, c.Image() + entryAt + 4, 4);
        textureWidth = wh[0];
        textureHeight = wh[1];
    }
    scaleX = Float(c, at + 0x20);
    scaleY = Float(c, at + 0x24);
    int32_t storedLineHeight = 0;
    uint64_t list = at + 0x28ull;
    if (newLayout) {
        ascenderOffset = static_cast<int32_t>(Word(c, at + 0x28));
        ascender = static_cast<int32_t>(Word(c, at + 0x2C));
        sdfSpread = static_cast<int32_t>(Word(c, at + 0x30));
        sdfEnabled = sdfSpread > 0;
        storedLineHeight = static_cast<int32_t>(Word(c, at + 0x34));
        list = at + 0x38ull;
    }
    const uint32_t count = Word(c, list);
    // The product is taken in 64 bits; in 32 bits a count of 0x40000000 would wrap to 0 and pass.
    if (!c.FileHas(list + 4, static_cast<uint64_t>(count) * 4))
        return c.Fail("font %s: %u glyphs run past the end of the file", name.c_str(), count);
    glyphs.assign(count, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t g = Word(c, list + 4 + 4ull * i);
        if (g == 0) continue;
        if (!c.FileHas(g, sizeof(CFontGlyph))) return c.Fail("font %s: glyph %u lies outside the file", name.c_str(), i);
        auto* glyph = reinterpret_cast<CFontGlyph*>(c.Image() + g);
        // kerningCount may be read only once the record is known to lie in the file. Three pairs
        // need 12 more bytes from g + 16.
        if (glyph->kerningCount < 0 || !c.FileHas(g + 16ull, 4ull * static_cast<uint64_t>(glyph->kerningCount)))
            return c.Fail("font %s: glyph %u has a bad kerning count %d", name.c_str(), i, glyph->kerningCount);
        glyphs[i] = glyph;
    }
    // Null entries would break the search; they carry nothing, so they go.
    glyphs.erase(std::remove(glyphs.begin(), glyphs.end(), nullptr), glyphs.end());
    // A stored height of 0, which the older layout always yields, means the tallest glyph decides.
    if (storedLineHeight != 0) lineHeight = storedLineHeight;
    else TakeTallestGlyph();
    return true;
}

// Glyph codes are 16-bit, so larger code points are turned away before the search. With codes 32,
// 65, 66, a search for 66 tries 65, then finds index 2. An empty table gives null.
CFontGlyph* CFont::Find(uint32_t cp) const {
    if (cp > 0xFFFF) return nullptr;
    int32_t lo = 0, hi = static_cast<int32_t>(glyphs.size()) - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const uint16_t ch = glyphs[static_cast<size_t>(mid)]->ch;
        if (ch == cp) return glyphs[static_cast<size_t>(mid)];
        if (ch < cp) lo = mid + 1;
        else hi = mid - 1;
    }
    return nullptr;
}

CFontGlyph* CFont::GetGlyph(uint32_t cp) {
    CFontGlyph* g = Find(cp);
    // The box is not searched for twice when it was itself the character asked for; the result is
    // still null if the font has none.
    if (!g && cp != kMissingGlyph) g = Find(kMissingGlyph);
    if (g && IsFreeType() && cache) cache->Use(this, g);
    return g;
}

int32_t CFont::GetGlyphShift(uint32_t cp) {
    const CFontGlyph* g = GetGlyph(cp);
    return g ? g->shift : 0;
}

float CFont::GetSpaceShift() {
    const CFontGlyph* space = GetGlyph(' ');
    // GetGlyph may have returned the box instead, whose advance must not pass for that of a space.
    return space && space->ch == ' ' ? space->shift : 0;
}

int32_t CFont::GetLineWidth(const uint32_t* run, float spacing) {
    if (!run || !*run) return 0;
    int32_t w = 0;
    for (const uint32_t* p = run; *p; ++p) {
        const float next = static_cast<float>(GetGlyphShift(*p)) * scaleX + static_cast<float>(w);
        // Returns before spacing is added, so none follows the last glyph. Two glyphs with shift
        // 10, scaleX 1.5 and spacing 2 give 15, then 17, then 32.
        if (!p[1]) return Real_ToIntSaturated<int32_t>(next);
        w = Real_ToIntSaturated<int32_t>(static_cast<float>(Real_ToIntSaturated<int32_t>(next)) + spacing);
    }
    return w;
}

// ---- Sprite fonts ----

namespace {

// The frame's horizontal extent for a proportional glyph: the page entry's trim offset and
// drawn width (fields at bytes 8 and 12 of the record).
void FrameExtent(const CSprite* s, int32_t frame, float* left, float* right) {
    *left = 0;
    *right = static_cast<float>(s->width);
    // A frame without a page entry keeps the full sprite width set above.
    if (static_cast<size_t>(frame) >= s->frameEntries.size() || !s->frameEntries[static_cast<size_t>(frame)]) return;
    int16_t xOffset, targetWidth;
    const auto* e = reinterpret_cast<const uint8_t*>(s->frameEntries[static_cast<size_t>(frame)]);
    std::memcpy(&xOffset, e + 8, 2);
    std::memcpy(&targetWidth, e + 12, 2);
    *left = xOffset;
    *right = static_cast<float>(xOffset) + targetWidth;
}

}  // namespace

// Needs a sprite whose first frame has a page entry; otherwise the font is only marked invalid.
void CFont::InitFromSprite(int32_t sprite, const char* utf8, bool proportional, int32_t separation) {
    const CSprite* s = Sprite_Data(sprite);
    if (!s || s->frameEntries.empty() || !s->frameEntries[0]) {
        valid = false;
        return;
    }
    name = s->name ? s->name : "";
    spriteIndex = sprite;
    std::vector<uint16_t> codes;
    bool hasSpace = false;
    for (const char* p = utf8 ? utf8 : ""; *p;) {
        uint32_t cp = UTF8_ReadChar(&p);
        // Glyphs are 16-bit: a character beyond them is the missing-glyph box, not another one.
        if (cp > 0xFFFF) cp = kMissingGlyph;
        hasSpace = hasSpace || cp == 32;
        codes.push_back(static_cast<uint16_t>(cp));
    }
    // Characters beyond the sprite's frames are dropped, and a negative frame count is treated as
    // 0.
    size_t n = std::min(codes.size(), static_cast<size_t>(std::max(0, s->frameCount)));
    codes.resize(n);
    const bool addedSpace = !hasSpace;
    if (addedSpace) {
        codes.push_back(32);
        ++n;
    }
    MakeGlyphs(this, n);
    int32_t widest = -999;
    for (size_t j = 0; j < n; ++j) {
        CFontGlyph* g = glyphs[j];
        g->ch = codes[j];
        // The frame index is kept in the record, so the sort below can reorder glyphs without
        // losing their frames.
        g->w = static_cast<int16_t>(j);
        g->h = static_cast<int16_t>(s->height);
        float left = 0, right = static_cast<float>(s->width);
        if (proportional && static_cast<int32_t>(j) < s->frameCount) FrameExtent(s, static_cast<int32_t>(j), &left, &right);
        // A frame trimmed by 3 and drawn 10 wide, with separation 2, gets shift 13 - 3 + 2 = 12
        // and offset -3.
        g->shift = static_cast<int16_t>(static_cast<int32_t>(right - left + static_cast<float>(separation)));
        g->offset = static_cast<int16_t>(static_cast<int32_t>(-left));
        if (g->ch != 32) widest = std::max<int32_t>(widest, g->shift);
    }
    // A space the text did not supply takes the widest advance of the other glyphs: with shifts 12
    // and 9 it gets 12.
    if (addedSpace) {
        for (size_t j = n; j-- > 0;)
            if (glyphs[j]->ch == 32) {
                glyphs[j]->shift = static_cast<int16_t>(widest);
                break;
            }
    }
    TakeTallestGlyph();
    // Find needs ascending codes, while the text may list them in any order. A repeated character
    // keeps its text order.
    std::stable_sort(glyphs.begin(), glyphs.end(), [](const CFontGlyph* a, const CFontGlyph* b) { return a->ch < b->ch; });
    first = glyphs.empty() ? 0 : glyphs.front()->ch;
    last = first + static_cast<uint32_t>(n);
}

void CFont::InitDefault() {
    Clear();
    name = "Roboto Mono";
    size = 11.0f;
    bold = true;
    charset = 1;
    antialias = 2;
    first = 32;
    last = 127;
    MakeGlyphs(this, kDefaultFontGlyphCount);
    for (int32_t i = 0; i < kDefaultFontGlyphCount; ++i) {
        const DefaultFontCell& cell = kDefaultFontCells[i];
        CFontGlyph* g = glyphs[static_cast<size_t>(i)];
        // Codes rise with the index, so this table needs no sort.
        g->ch = static_cast<uint16_t>(32 + i);
        g->x = cell.x;
        g->y = cell.y;
        g->w = cell.w;
        g->h = cell.h;
        g->shift = kDefaultFontAdvance;
        g->offset = cell.offset;
    }
    textureWidth = kDefaultFontTextureWidth;
    textureHeight = kDefaultFontTextureHeight;
    TakeTallestGlyph();
}
