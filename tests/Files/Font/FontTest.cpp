// Fonts: the FONT chunk by layout, glyph and kerning look-ups, sprite fonts, the default font,
// fonts from files through FreeType, and the font list.
#include <gtest/gtest.h>

#include <cstring>

#include "../Sprite/SpriteFixture.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Font/Font_DefaultData.h"
#include "Files/Font/Font_GlyphCache.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_Main.h"
#include "Files/Function/Function_Font.h"
#include "Platform/MemoryManager.h"
#include "support/ValueMakers.h"

namespace {

using mbtest::FontSpec;
using mbtest::GlyphSpec;

// Builds a small game file in memory, loads it with the FONT reader registered, and leaves the
// result in the global font list, which TearDown empties again.
class FontTest : public spritetest::PictureLoadTest {
protected:
    void SetUp() override {
        PictureLoadTest::SetUp();
        Font_RegisterChunkReader();
    }
    void TearDown() override {
        Font_Reset();
        Text_Shutdown();
        GameData_UnregisterChunkReader(GameData_Tag("FONT"));
        PictureLoadTest::TearDown();
    }
    bool LoadFonts(const std::vector<FontSpec>& fonts, int version = 17) {
        // The bytecode version selects the record layout, so it has to be set before the image is
        // built: 17 gives the newer layout, and the test of the older one passes 16.
        W().Gen8().bytecodeVersion = static_cast<uint8_t>(version);
        AddPages();
        mbtest::AddFontChunk(W(), fonts);
        m_image = W().Build();
        return Load(m_image);
    }
    // Kept beyond LoadFonts so that a test can look up offsets in the built bytes and load damaged
    // copies of them.
    std::vector<uint8_t> m_image;
};

FontSpec Lettered(const char* name, std::vector<GlyphSpec> glyphs) {
    return FontSpec{.name = name, .tpag = 0, .glyphs = std::move(glyphs)};
}

TEST_F(FontTest, RecordFieldsByLayout) {
    FontSpec a = Lettered("fnt_a", {{.ch = 'A', .w = 5, .h = 9, .shift = 6}, {.ch = 'B', .w = 5, .h = 14, .shift = 7}});
    a.size = -14.0f;
    // The word packs three values: 32 in the low 16 bits is the first character, 1 in the next
    // byte the charset, and 3 in the top byte the antialiasing, which is stored one higher than
    // the 2 read back.
    a.rangeWord = 32 | 1 << 16 | 3 << 24;
    FontSpec b = Lettered("fnt_b", {{.ch = 'A', .h = 9}});
    b.lineHeight = 20;
    b.sdfSpread = 4;
    ASSERT_TRUE(LoadFonts({a, {.present = false}, b})) << Error();
    ASSERT_EQ(Font_GetCount(), 3);
    const CFont* fa = Font_Get(0);
    // The record holds two names: the family name goes into the font's name field, while look-ups
    // by index and by Font_Find use the asset name.
    EXPECT_EQ(fa->name, "Family");
    EXPECT_STREQ(Font_GetName(0), "fnt_a");
    EXPECT_EQ(fa->size, 14.0f);
    EXPECT_EQ(fa->first, 32u);
    EXPECT_EQ(fa->charset, 1);
    EXPECT_EQ(fa->antialias, 2);
    EXPECT_EQ(fa->lineHeight, 14);  // the tallest glyph
    EXPECT_EQ(fa->textureWidth, 8);
    // A font marked as not present keeps its slot, so the one after it still has index 2. That is
    // why there are three slots but only two live fonts.
    EXPECT_FALSE(Font_Exists(1));
    EXPECT_STREQ(Font_GetName(1), "<undefined>");
    // A line height given in the record wins over the tallest glyph, which is only 9 here.
    EXPECT_EQ(Font_Get(2)->lineHeight, 20);
    EXPECT_TRUE(Font_Get(2)->sdfEnabled);
    EXPECT_EQ(Font_Find("fnt_b"), 2);
    // Asset names are matched with regard to case.
    EXPECT_EQ(Font_Find("FNT_B"), -1);
    EXPECT_EQ(Font_CountLive(), 2);
}

TEST_F(FontTest, OlderLayoutHasIntegerSizeAndTallestGlyphLines) {
    FontSpec a = Lettered("fnt_old", {{.ch = 'A', .h = 9}, {.ch = 'B', .h = 11}});
    a.size = 14;
    a.rangeWord = 32;
    ASSERT_TRUE(LoadFonts({a}, 16)) << Error();
    const CFont* f = Font_Get(0);
    EXPECT_EQ(f->size, 14.0f);
    EXPECT_EQ(f->ascenderOffset, 0);
    // With no line height set, the taller of the two glyphs decides: 11, not 9.
    EXPECT_EQ(f->lineHeight, 11);
    EXPECT_EQ(f->charset, 0);
    EXPECT_EQ(f->antialias, 0);
}

TEST_F(FontTest, GlyphFallbackAndKerning) {
    ASSERT_TRUE(LoadFonts({Lettered("plain", {{.ch = 'A', .shift = 6}}),
                           Lettered("boxed", {{.ch = 'A', .shift = 6, .kerning = {{-2, 5}, {'A', -1}, {'V', -3}}},
                                              {.ch = 0x25AF, .shift = 4}})}))
        << Error();
    CFont* plain = Font_Get(0);
    // Only a font that has a U+25AF glyph can stand in for missing characters; the others answer
    // null, so callers have to check.
    EXPECT_EQ(plain->GetGlyph('Z'), nullptr);
    EXPECT_EQ(plain->GetGlyph(0x25AF), nullptr);
    CFont* boxed = Font_Get(1);
    ASSERT_NE(boxed->GetGlyph('Z'), nullptr);
    EXPECT_EQ(boxed->GetGlyph('Z')->ch, 0x25AF);
    // A code point above 16 bits also falls back to the box and is not cut down to some other
    // character.
    EXPECT_EQ(boxed->GetGlyph(0x1F600)->ch, 0x25AF);
    const CFontGlyph* a = boxed->GetGlyph('A');
    EXPECT_EQ(a->FindKerning('V')->amount, -3);
    EXPECT_EQ(a->FindKerning('A')->amount, -1);
    EXPECT_EQ(a->FindKerning(0xFFFE)->amount, 5);  // -2 as a signed 16-bit key
    EXPECT_EQ(a->FindKerning('B'), nullptr);
}

TEST_F(FontTest, DamagedRecordsAreRefused) {
    ASSERT_TRUE(LoadFonts({Lettered("fnt", {{.ch = 'A', .kerning = {{'B', 1}}}})})) << Error();
    const uint32_t font = W().Layout().chunkPayload.at("FONT");
    // The chunk starts with a count, followed by the record offsets, so the first offset is at +
    // 4. The glyph offset is read from the record in the same way.
    const uint32_t record = mbtest::GetU32(m_image, font + 4);
    const uint32_t glyph = mbtest::GetU32(m_image, record + 0x3C);
    struct Damage {
        uint32_t at, value;
    };
    // The damage covers huge counts and offsets in the record, plus the 16-bit kerning count of a
    // glyph, tried with the largest signed value and with all bits set.
    for (const Damage d : {Damage{record + 0x38, 0x08000000u}, Damage{record + 0x3C, 0xFFFFFFF0u},
                           Damage{glyph + 14, 0x7FFF}, Damage{glyph + 14, 0xFFFF}, Damage{record + 4, 0x7FFFFFF0u}}) {
        // Each round starts from an intact copy, so a refusal is caused by that one change.
        std::vector<uint8_t> img = m_image;
        mbtest::PutU32(img, d.at, d.value);
        // The field at + 14 is only 16 bits wide. It is written low byte first and the four bytes
        // after it are cleared, so 0x7FFF becomes FF 7F 00 00 00 00.
        if (d.at == glyph + 14) {
            img[d.at] = static_cast<uint8_t>(d.value);
            img[d.at + 1] = static_cast<uint8_t>(d.value >> 8);
            mbtest::PutU32(img, d.at + 2, 0);
        }
        Font_Reset();
        EXPECT_FALSE(Load(img)) << d.at;
        // The message has to name the chunk, which shows that the load failed on the font data and
        // not somewhere else.
        EXPECT_NE(Error().find("Chunk FONT"), std::string::npos) << Error();
    }
}

TEST_F(FontTest, SpriteFontsTakeFramesAndAddASpace) {
    AddPages();
    mbtest::AddSpriteChunk(W(), {{.name = "spr_letters", .width = 16, .height = 8, .frames = {0, 1, 2}}});
    std::vector<uint8_t> img = W().Build();
    ASSERT_TRUE(Load(img)) << Error();
    // Four characters meet three frames, so 'D' gets no glyph; the fourth glyph counted below is
    // the space added by the font itself.
    const int32_t f = Font_AddSpriteExt(0, "ABCD", false, 2);
    ASSERT_GE(f, 0);
    CFont* font = Font_Get(f);
    EXPECT_STREQ(Font_GetName(f), "__newfont0");
    EXPECT_EQ(font->name, "spr_letters");
    ASSERT_EQ(font->glyphs.size(), 4u);
    EXPECT_EQ(font->GetGlyph('C')->w, 2);  // frame index
    // Not proportional, so the advance is the full sprite width plus the separation: 16 + 2 = 18.
    // The added space advances by the same amount.
    EXPECT_EQ(font->GetGlyph('C')->shift, 18);
    EXPECT_EQ(font->GetGlyph(' ')->shift, 18);
    EXPECT_EQ(font->GetGlyph('D'), nullptr);
    EXPECT_EQ(font->first, 32u);

    // This text brings its own space, so none is added: three characters give three glyphs, and
    // the space is drawn by frame 1.
    const int32_t g = Font_AddSpriteExt(0, "A B", true, 0);
    CFont* spaced = Font_Get(g);
    ASSERT_EQ(spaced->glyphs.size(), 3u);
    EXPECT_EQ(spaced->GetGlyph(' ')->w, 1);
    EXPECT_EQ(spaced->GetGlyph('B')->shift, 8);  // proportional: the frame entry's drawn width
    // A sprite without entries makes no font and no slot.
    EXPECT_EQ(Font_AddSpriteExt(7, "A", false, 0), -1);
    EXPECT_EQ(Font_GetCount(), 2);
    // Mapping now starts at 'a', so 'b' is frame 1. Slot 9 below does not exist, and replacing it
    // reports failure without creating it.
    EXPECT_TRUE(Font_ReplaceSprite(f, 0, 'a', false, 0));
    EXPECT_NE(Font_Get(f)->GetGlyph('b'), nullptr);
    EXPECT_FALSE(Font_ReplaceSprite(9, 0, 'a', false, 0));
}

TEST_F(FontTest, CurrentFontFallsBackToTheDefaultFont) {
    ASSERT_TRUE(LoadFonts({Lettered("fnt", {{.ch = 'A', .h = 9, .shift = 6}})})) << Error();
    Font_SetCurrent(0);
    EXPECT_EQ(Font_SelectCurrent(), Font_Get(0));
    EXPECT_TRUE(Font_Delete(0));
    EXPECT_FALSE(Font_Delete(0));
    // Deleting a font leaves the current index alone; it is at selection that the empty slot is
    // noticed and the default font used.
    EXPECT_EQ(Font_GetCurrent(), 0);
    CFont* def = Font_SelectCurrent();
    EXPECT_EQ(def->name, "Roboto Mono");
    EXPECT_EQ(def->lineHeight, 21);
    EXPECT_EQ(def->GetGlyphShift('W'), 9);
    EXPECT_EQ(def->GetGlyph(0xE9), nullptr);  // no U+25AF: skipped, no advance
    EXPECT_EQ(def->glyphs.size(), 96u);
    // An index outside the table is stored as -1, unlike that of a font deleted after it was
    // chosen.
    Font_SetCurrent(12);
    EXPECT_EQ(Font_GetCurrent(), -1);
}

TEST(DefaultFont, PictureHoldsTheGlyphCells) {
    int32_t w = 0, h = 0;
    uint8_t* px = Image_Decode(kDefaultFontPng, static_cast<int32_t>(kDefaultFontPngSize), &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 128);
    // Counts the pixels of a character's cell whose alpha, the fourth byte of each pixel, is above
    // 128. The cell table starts at the space, hence code - 32: 'A' is cell 33.
    auto ink = [&](int code) {
        const DefaultFontCell& c = kDefaultFontCells[code - 32];
        int n = 0;
        for (int y = c.y; y < c.y + c.h; ++y)
            for (int x = c.x; x < c.x + c.w; ++x) n += px[(y * w + x) * 4 + 3] > 128;
        return n;
    };
    EXPECT_GT(ink('A'), 10);
    EXPECT_GT(ink('~'), 3);
    EXPECT_EQ(ink(' '), 0);
    MemoryManager::Free(px);
}

// ---- Fonts from files ----

class FreeTypeFontTest : public testing::Test {
protected:
    // No game file is loaded here, since these fonts come from the system; the font list only has
    // to start empty.
    void SetUp() override { Font_Reset(); }
    void TearDown() override {
        Font_Reset();
        Text_Shutdown();
    }
};

TEST_F(FreeTypeFontTest, SystemFontsByBareNameOnly) {
    const int32_t f = Font_Add("DejaVuSans.ttf", 12, false, false, -5, 1000);
    ASSERT_GE(f, 0);
    CFont* font = Font_Get(f);
    EXPECT_TRUE(font->IsFreeType());
    EXPECT_EQ(font->first, 0u);
    EXPECT_EQ(font->last, 255u);
    EXPECT_GT(font->lineHeight, 12);
    EXPECT_GE(Font_Add("DejaVuSans", 12, false, false, 32, 127), 0);  // ".ttf" appended
    // Names that would leave the font folders are not looked up at all.
    const int32_t before = Font_GetCount();
    // The list has an absolute path, a step to the parent folder, a backslash path and an unknown
    // name. None of them may take a slot, which the count afterwards checks.
    for (const char* bad : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "../dejavu/DejaVuSans.ttf",
                            "dejavu\\DejaVuSans.ttf", "NoSuchFont.ttf"})
        EXPECT_EQ(Font_Add(bad, 12, false, false, 32, 127), -1) << bad;
    EXPECT_EQ(Font_GetCount(), before);
}

TEST_F(FreeTypeFontTest, GlyphsRenderIntoTheCacheOnFirstUse) {
    const int32_t f = Font_Add("DejaVuSansMono.ttf", 16, false, false, 32, 127);
    ASSERT_GE(f, 0);
    CFont* font = Font_Get(f);
    CGlyphCache* cache = font->cache;
    ASSERT_NE(cache, nullptr);
    EXPECT_LE(cache->textureWidth, 1024);
    // The made-up space comes first and is never rendered.
    EXPECT_EQ(font->glyphs.front()->ch, 32);
    const CFontGlyph* space = font->GetGlyph(' ');
    EXPECT_GT(space->shift, 0);
    // Asking for a glyph is what renders it. Until then, and again after eviction, its x is -1, so
    // x has to be checked before the cell is used.
    CFontGlyph* a = font->GetGlyph('A');
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->x, -1);
    EXPECT_GT(a->w, 0);
    // Ink lands in the cell of the CPU copy.
    int ink = 0;
    for (int y = a->y; y < a->y + a->h; ++y)
        for (int x = a->x; x < a->x + a->w; ++x) ink += (cache->pixels[y * cache->textureWidth + x] >> 24) > 0;
    EXPECT_GT(ink, 10);
    // The new pixels are so far only marked as changed in the CPU copy; the dirty area records
    // what the texture still needs.
    EXPECT_FALSE(cache->dirty.Empty());
    // A much larger rendering (SDF adds the spread around every glyph) resets the cache and
    // evicts what was cached.
    const int32_t cellW = cache->cellWidth;
    // The glyph object survives the reset and only loses its cell, so the pointer taken earlier
    // can still be read.
    cache->SetSDF(true);
    EXPECT_EQ(a->x, -1);
    font->GetGlyph('W');
    EXPECT_GT(cache->cellWidth, cellW);
}

// Kept outside the test so that the callback lambda can count without capturing anything.
int s_flushCalls = 0;

TEST_F(FreeTypeFontTest, ReusingACellStampedThisFrameFlushesFirst) {
    // The page size is a global read while the font is added. It is restored straight after the
    // call, before the assertion, so a failure cannot leave the small size to later tests.
    const int32_t pageSize = FontTexturePageSize;
    FontTexturePageSize = 64;  // a cache of a dozen cells
    const int32_t f = Font_Add("DejaVuSans.ttf", 12, false, false, 32, 127);
    FontTexturePageSize = pageSize;
    ASSERT_GE(f, 0);
    CFont* font = Font_Get(f);
    CGlyphCache* cache = font->cache;
    EXPECT_EQ(cache->textureWidth, 64);
    cache->flushBatch = [] { ++s_flushCalls; };
    for (uint32_t c = 'A'; c <= 'Z'; ++c) font->GetGlyph(c);  // settles the cell size
    // The test needs fewer cells than the 26 letters, or the next pass would never have to reuse
    // one.
    ASSERT_GT(cache->cellCount, 1);
    ASSERT_LT(cache->cellCount, 26);
    // A new frame drawing more distinct glyphs than there are cells reuses cells stamped in it.
    Run_SetFramesRun(Run_GetFramesRun() + 1);
    // Both counters start from zero together, so their equality below shows that each counted
    // flush also ran the callback.
    cache->flushes = s_flushCalls = 0;
    for (uint32_t c = 'A'; c <= 'Z'; ++c) font->GetGlyph(c);
    EXPECT_GT(cache->flushes, 0);
    EXPECT_EQ(s_flushCalls, cache->flushes);
    // Fewer glyphs than cells in the next frame never overwrite a cell used in it.
    Run_SetFramesRun(Run_GetFramesRun() + 1);
    cache->flushes = 0;
    // Exactly as many glyphs as cells: only cells stamped in earlier frames need to be given up,
    // so nothing drawn in this frame is lost and no flush is due.
    for (uint32_t c = 'A'; c < 'A' + static_cast<uint32_t>(cache->cellCount); ++c) font->GetGlyph(c);
    EXPECT_EQ(cache->flushes, 0);
}

}  // namespace

namespace {

// font_get_info of a game-file font: glyphs keyed by their UTF-8 text, with the page entry's
// corner added to their cells and kerning pairs only where a glyph has them.
TEST_F(FontTest, FontInfoListsGlyphsWithKerning) {
    ASSERT_TRUE(LoadFonts({Lettered("fnt", {{.ch = 'A', .x = 3, .y = 1, .w = 5, .h = 9, .shift = 6,
                                             .kerning = {{'V', -3}, {'W', -2}, {0xE9, 1}}},
                                            {.ch = 0xE9, .w = 5, .h = 9, .shift = 6},
                                            {.ch = 0x20AC, .w = 5, .h = 9, .shift = 7}})}))
        << Error();
    Function_Free();
    Function_Font_Register();
    int32_t index = -1;
    ASSERT_TRUE(Function_Find("font_get_info", &index));
    const BuiltinFunctionEntry* entry = Function_GetEntryPointer(index);
    RValue arg = mbtest::Real(0), result;
    RValue_SetUndefined(&result);
    // The implementation is called directly, with no instances and one argument, the font index 0.
    entry->implementation(result, nullptr, nullptr, 1, &arg);
    ASSERT_EQ(result.kind & RVALUE_KIND_MASK, static_cast<uint32_t>(VALUE_OBJECT));
    auto member = [](CManagedObject* o, const char* name) {
        RValue v;
        RValue_SetUndefined(&v);
        // A missing member is marked as unset, so that a test can tell it from a member holding
        // undefined.
        if (JS_GetProperty(o, &v, name) == VALUE_UNSET) v.kind = VALUE_UNSET;
        return v;
    };
    CManagedObject* glyphs = member(result.obj, "glyphs").obj;
    ASSERT_NE(glyphs, nullptr);
    const CFont* f = Font_Get(0);
    CManagedObject* a = member(glyphs, "A").obj;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(member(a, "x").val, 3 + f->pageEntry->x);
    EXPECT_EQ(member(a, "shift").val, 6);
    const RValue kerning = member(a, "kerning");
    ASSERT_EQ(kerning.kind & RVALUE_KIND_MASK, static_cast<uint32_t>(VALUE_ARRAY));
    // Pairs are stored flat, character then amount, so three pairs make six items.
    ASSERT_EQ(kerning.arr->length, 6);
    const double expected[6] = {'V', -3, 'W', -2, 0xE9, 1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(kerning.arr->items[i].val, expected[i]) << i;
    CManagedObject* e = member(glyphs, "\xC3\xA9").obj;
    ASSERT_NE(e, nullptr);
    // For a font with real glyph cells, char is the character code; in a sprite font it is the
    // frame number.
    EXPECT_EQ(member(e, "char").val, 0xE9);
    EXPECT_EQ(member(e, "kerning").kind, static_cast<uint32_t>(VALUE_UNSET));  // no pairs, no member
    EXPECT_NE(member(glyphs, "\xE2\x82\xAC").obj, nullptr);
    // The objects looked up above are reached through the result, so it is freed only after the
    // last check on them.
    RValue_Free(&result);
    Function_Free();
}

}  // namespace
