// Fonts: code points to glyph cells with advances, offsets and kerning. Fonts come from the game
// file (glyph records used in place), from TrueType/OpenType files rendered by FreeType into a
// glyph cache, from sprite frames, and the built-in default font.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Text.h"

class ChunkView;
class CManagedObject;
struct TexturePageEntry;
class CGlyphCache;
struct GlyphCacheCell;

// Records of the game file, read in place: packed, so any file offset will do.
#pragma pack(push, 1)
struct FontKerningPair {
    int16_t preceding;
    int16_t amount;
};

struct CFontGlyph {
    uint16_t ch;
    int16_t x, y;  // cell on the page entry (or in the glyph cache; -1 while not cached)
    int16_t w, h;  // cell size; for a sprite font w is the frame index
    int16_t shift;   // pen advance
    int16_t offset;  // pen to the cell's left edge
    int16_t kerningCount;
    // kerningCount pairs follow, sorted by the preceding code point as a signed 16-bit value.

    const FontKerningPair* Pairs() const { return reinterpret_cast<const FontKerningPair*>(this + 1); }
    const FontKerningPair* FindKerning(int32_t preceding) const;
};
#pragma pack(pop)
static_assert(sizeof(CFontGlyph) == 16, "glyph records are 16 bytes before their pairs");

// Effects of a distance-field font: a thicker or thinner core, a glow band, an outline and a soft
// drop shadow, each with its colour (0xBBGGRR, top byte ignored) and alpha. Distances are in
// texels of the glyph texture.
struct FontEffectSettings {
    bool effectsEnabled = false;
    float thickness = 0.0f;
    uint32_t coreColour = 0xFFFFFFFFu;
    float coreAlpha = 1.0f;
    bool glowEnable = false;
    float glowStart = 0.0f, glowEnd = 32.0f;
    uint32_t glowColour = 0xFFFFFFFFu;
    float glowAlpha = 1.0f;
    bool outlineEnable = false;
    float outlineDistance = 1.0f;
    uint32_t outlineColour = 0xFFFFFFFFu;
    float outlineAlpha = 1.0f;
    bool dropShadowEnable = false;
    float dropShadowSoftness = 0.0f;
    float dropShadowOffsetX = 0.0f, dropShadowOffsetY = 0.0f;
    uint32_t dropShadowColour = 0xFF000000u;
    float dropShadowAlpha = 1.0f;
};

class CFont final : public TextFont {
public:
    CFont();
    ~CFont() override;
    CFont(const CFont&) = delete;
    CFont& operator=(const CFont&) = delete;

    // Fills an empty font from its FONT record at a file offset; the layout follows the game's
    // bytecode version. False, with the reason recorded through the chunk, for damage.
    bool LoadFromChunk(const ChunkView& chunk, uint32_t recordOffset, bool newLayout);
    // A FreeType font of font_add (valid cleared on failure).
    void InitFromFile(const char* fileName, float size, bool bold, bool italic, int32_t first, int32_t last);
    // A sprite font: glyph j is frame j of the sprite for the j-th code point of the text.
    void InitFromSprite(int32_t spriteIndex, const char* utf8, bool proportional, int32_t separation);
    // The built-in "Roboto Mono" font.
    void InitDefault();
    void Clear();

    // The glyph of a code point, else that of U+25AF, else null. A FreeType glyph is rendered into
    // the cache on first use and its cell stamped with the frame.
    CFontGlyph* GetGlyph(uint32_t codePoint);
    int32_t GetGlyphShift(uint32_t codePoint) override;
    bool IsFreeType() const { return !cacheSlots.empty(); }
    // Width of a zero-terminated run with this font: integer steps, spacing between glyphs.
    int32_t GetLineWidth(const uint32_t* run, float spacing) override;
    float GetSpaceShift() override;

    // Distance-field rendering and its effects. SDF and the spread change only for FreeType
    // fonts; a change that alters how glyphs are rendered empties the glyph cache.
    void EnableSDF(bool on);
    bool GetSDFEnabled() const { return sdfEnabled; }
    void SetSDFSpread(int32_t spread);
    int32_t GetSDFSpread() const { return sdfSpread; }
    // Applies the members a struct of game code holds (absent ones leave their field alone).
    void SetEffectParams(CManagedObject* params);
    // A new plain struct with every effect setting.
    CManagedObject* GetEffectParams() const;

    std::string name;
    TexturePageEntry* pageEntry = nullptr;
    std::vector<CFontGlyph*> glyphs;     // sorted by code point
    std::vector<uint8_t> glyphStorage;   // records the font made itself (sprite, default)
    std::vector<uint8_t*> ownGlyphs;     // records allocated one by one (FreeType)
    std::vector<uint8_t> fileData;       // the font file, kept while the face lives
    CGlyphCache* cache = nullptr;
    std::vector<GlyphCacheCell*> cacheSlots;
    float size = 12.0f;
    int32_t ascenderOffset = 0;
    int32_t ascender = 0;
    int32_t sdfSpread;
    FontEffectSettings effects;
    int32_t charset = 0;
    int32_t antialias = 0;
    uint32_t first = 32, last = 128;
    int32_t spriteIndex = -1;
    int32_t textureWidth = 0, textureHeight = 0;
    int32_t texture = -1;
    bool bold = false, italic = false;
    bool valid = true;
    bool sdfEnabled = false;

private:
    CFontGlyph* Find(uint32_t codePoint) const;
    void TakeTallestGlyph();
};

// The spread of the signed distance fields FreeType makes (8 until FreeType says otherwise).
extern int32_t Font_LibrarySpread;
// Whether fonts added from files render anti-aliased (font_add_enable_aa); on at start.
extern bool Font_AddEnableAA;
