// The font, text-effect and picture-query built-ins as tables of calls, results and messages, on
// the recording device so that textures exist.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../Function/BuiltinFixture.h"
#include "Files/Font/Font_GlyphCache.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Font.h"
#include "Files/Function/Function_SpriteInfo.h"
#include "Files/Function/Function_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Host/System/Host_SystemFonts.h"
#include "support/FileSandbox.h"
#include "support/GraphicsFixture.h"
#include "support/ScriptGame.h"

namespace {

using fntest::Value;

// The built-in caller, set up and torn down inside the graphics fixture.
struct Calls : fntest::BuiltinFixture {
    // The fixture is held as a plain member and never run by gtest, so TestBody needs an empty
    // body for the type to be instantiable. The using lines below let FontBuiltinsTest call the
    // set-up and tear-down steps itself.
    void TestBody() override {}
    using BuiltinFixture::SetUp;
    using BuiltinFixture::TearDown;
};

// A sprite of `frames` 8 x 8 frames on one 32 x 16 page; frame f at (8 f, 0), trimmed by (1, 2)
// from a 10 x 12 image.
struct PageSprite {
    int32_t texture = -1;
    // The sprite's frameEntries point into this vector. It is therefore sized once, before an
    // address is taken; growing it later would leave those pointers dangling.
    std::vector<TexturePageEntry> entries;
    CSprite sprite;
    PageSprite(int32_t frames, int32_t index) {
        std::vector<uint8_t> px(32 * 16 * 4, 255);
        texture = Texture_CreateFromPixels(32, 16, px.data(), static_cast<int32_t>(px.size()), 6);
        entries.resize(static_cast<size_t>(frames));
        for (int32_t f = 0; f < frames; ++f) {
            // The column repeats after four frames because the page is only 32 wide: frame 5 gets
            // x = 8 * (5 % 4) = 8, the same cell as frame 1. Ten-frame sprites therefore share
            // four cells.
            entries[static_cast<size_t>(f)] = TexturePageEntry{static_cast<int16_t>(8 * (f % 4)), 0, 8, 8, 1, 2, 8, 8,
                                                               10, 12, static_cast<int16_t>(texture)};
            sprite.frameEntries.push_back(&entries[static_cast<size_t>(f)]);
        }
        sprite.frameCount = frames;
        sprite.width = 10;
        sprite.height = 12;
        sprite.index = index;
        // The sprite table receives the address of the member, so the object has to stay where it
        // is until the destructor takes the entry out. Tests can change the sprite in place and
        // the built-ins see it.
        Sprite_SetEntry(index, &sprite);
    }
    ~PageSprite() {
        // The table entry goes first, since it would otherwise point at a destroyed sprite. As a
        // local of the test body, this object is destroyed before TearDown, so the texture is
        // freed while graphics are still up.
        Sprite_SetEntry(sprite.index, nullptr);
        sprite.frameEntries.clear();
        Texture_Free(texture);
    }
};

class FontBuiltinsTest : public mbtest::FakeGraphicsTest {
protected:
    // Graphics come up before the built-in caller and TearDown undoes them in reverse. The three
    // Register calls make the functions under test findable by name.
    void SetUp() override {
        FakeGraphicsTest::SetUp();
        calls.SetUp();
        Function_Font_Register();
        Function_Text_Register();
        Function_SpriteInfo_Register();
        // Tests expect the first font they add to get index 0, so the font list has to start
        // empty.
        Font_Reset();
        // This flag is global and font_add_enable_aa changes it, so each test starts with it on
        // again.
        Font_AddEnableAA = true;
    }
    void TearDown() override {
        Font_Reset();
        Text_Shutdown();
        // One test leaves the global scale at 4; putting it back to 1 keeps that from reaching
        // other tests.
        TextureGlobalScale = 1;
        calls.TearDown();
        FakeGraphicsTest::TearDown();
    }
    std::string S(const char* name, std::vector<Value> args = {}) { return calls.S(name, std::move(args)); }
    std::string Raises(const char* name, std::vector<Value> args = {}) { return calls.Raises(name, std::move(args)); }
    Value Call(const char* name, std::vector<Value> args = {}) { return calls.Call(name, std::move(args)); }
    // A member of a struct result, shown.
    static std::string Member(const Value& object, const char* name) {
        RValue m;
        // A member that does not exist reads as "absent", while one that exists and holds
        // undefined reads as "undefined". The sprite info test depends on the difference.
        if (JS_GetProperty(object.v.obj, &m, name) == VALUE_UNSET) return "absent";
        return fntest::Show(m);
    }

    Calls calls;
};

TEST_F(FontBuiltinsTest, SpriteFontsAreAddedReplacedAndDeleted) {
    // Ten frames mapped from character 48 cover '0' to '9', so '9' (57) is drawn by frame 9.
    PageSprite digits(10, 0);
    EXPECT_EQ(S("font_add_sprite", {0, 48, 1, 0}), "ref font 0");
    EXPECT_NE(Font_Get(0)->GetGlyph('9'), nullptr);
    EXPECT_EQ(Font_Get(0)->GetGlyph('9')->w, 9);  // the frame that draws it
    EXPECT_EQ(S("font_get_name", {0}), "'__newfont0'");
    EXPECT_EQ(Raises("font_add_sprite", {7, 48, 1, 0}), "Trying to create font from non-existing sprite.");
    EXPECT_EQ(Raises("font_add_sprite_ext", {7, "ab", 1, 0}), "Trying to create font from non-existing sprite.");
    // The six bytes are three UTF-8 characters of one, two and three bytes, and the new font takes
    // the next slot, 1.
    EXPECT_EQ(S("font_add_sprite_ext", {0, "a\xC3\xA9\xE2\x82\xAC", 1, 0}), "ref font 1");
    // Replacing keeps the slot's name; a missing sprite refuses whatever the font.
    EXPECT_EQ(S("font_replace_sprite", {0, 0, 65, 0, 2}), "1");
    // Ten frames starting at 65 end at 74, which is 'J'; the old digit mapping began at 48.
    EXPECT_NE(Font_Get(0)->GetGlyph('J'), nullptr);
    EXPECT_EQ(S("font_get_name", {0}), "'__newfont0'");
    // Font 1 exists here and sprite 9 does not, so the message is about the sprite.
    EXPECT_EQ(Raises("font_replace_sprite", {1, 9, 65, 0, 2}), "Trying to replace font from non-existing sprite.");
    // Index 5 lies outside a table of two slots, which gives the generic reference message; its
    // "max" is the number of slots.
    EXPECT_EQ(Raises("font_replace_sprite_ext", {5, 0, "ab", 0, 2}),
              "font_replace_sprite_ext argument 1 invalid reference to (font) - requested 5 max is 2");
    // Deleting twice: the second is refused.
    EXPECT_EQ(S("font_delete", {1}), "1");
    // Deleting empties the slot but keeps it in the table. Index 1 is still in range, so the
    // message speaks of a missing font and not of an invalid reference.
    EXPECT_EQ(Raises("font_delete", {1}), "Trying to delete non-existing font.");
    EXPECT_EQ(Raises("font_replace_sprite", {1, 0, 65, 0, 2}), "Trying to replace non-existing font.");
}

TEST_F(FontBuiltinsTest, GettersAnswerEmptySlotsQuietlyAndRefuseIndicesOutsideTheTable) {
    PageSprite s(2, 0);
    Font_AddSprite(0, 65, true, 0);
    Font_AddSprite(0, 65, true, 0);
    // The table now has two slots with the second empty. Index 1 tests an empty slot and 999 an
    // index past the table, which the getters below treat differently.
    Font_Delete(1);
    struct Case {
        const char* name;
        const char* deleted;
    };
    const Case cases[] = {{"font_get_fontname", "''"}, {"font_get_size", "0"},  {"font_get_bold", "0"},
                          {"font_get_italic", "0"},    {"font_get_first", "-1"}, {"font_get_last", "-1"}};
    for (const Case& c : cases) {
        EXPECT_EQ(S(c.name, {1}), c.deleted) << c.name;
        EXPECT_EQ(Raises(c.name, {999}), std::string(c.name) + " argument 1 invalid reference to (font) - requested 999 max is 2");
    }
    EXPECT_EQ(S("font_exists", {0}), "1");
    EXPECT_EQ(S("font_exists", {1}), "0");
    // An undefined argument counts as no font here and raises nothing.
    EXPECT_EQ(S("font_exists", {fntest::Undef()}), "0");
    EXPECT_EQ(S("font_get_name", {1}), "'<undefined>'");
}

TEST_F(FontBuiltinsTest, FontFilesLoadWithTheirRangeAndAntialiasing) {
    EXPECT_EQ(S("font_add_get_enable_aa"), "1");
    EXPECT_EQ(S("font_add", {"NoSuchFont.ttf", 12, 0, 0, 32, 127}), "ref font -1");
    EXPECT_EQ(S("font_add", {"DejaVuSans.ttf", 12, 0, 0, -5, 300}), "ref font 0");  // the failed add left no slot
    // The requested range of -5 to 300 is cut to 0 to 255.
    EXPECT_EQ(S("font_get_first", {0}), "0");
    EXPECT_EQ(S("font_get_last", {0}), "255");
    EXPECT_EQ(Font_Get(0)->antialias, 3);
    // The flag is read when a font is added. Font 1, added after this, gets antialias 0, while
    // font 0 keeps the 3 it was given earlier.
    Call("font_add_enable_aa", {fntest::Bool(false)});
    EXPECT_EQ(S("font_add_get_enable_aa"), "0");
    ASSERT_EQ(S("font_add", {"DejaVuSans.ttf", 12, 0, 0, 32, 127}), "ref font 1");
    EXPECT_EQ(Font_Get(1)->antialias, 0);
    EXPECT_EQ(Font_Get(0)->antialias, 3);
}

TEST_F(FontBuiltinsTest, DistanceFieldSwitchesOnlyForFontFiles) {
    PageSprite s(2, 0);
    Font_AddSprite(0, 65, true, 0);
    // Font 0 is made from a sprite and font 1 from a file, so the same calls can be tried on both
    // kinds.
    ASSERT_EQ(Font_Add("DejaVuSans.ttf", 12, false, false, 32, 127), 1);
    EXPECT_EQ(Raises("font_enable_sdf", {0, 1}),
              "font_enable_sdf() - SDF rendering mode can only be dynamically enabled\\disabled for freetype fonts "
              "added using font_add()");
    EXPECT_EQ(Raises("font_sdf_spread", {0, 8}),
              "font_sdf_spread() - SDF spread value can only be changed for freetype fonts added using font_add()");
    Call("font_enable_sdf", {1, 1});
    EXPECT_EQ(S("font_get_sdf_enabled", {1}), "1");
    // The switch has to reach the glyph cache as well as the font, because the cache does the
    // rendering.
    EXPECT_TRUE(Font_Get(1)->cache->sdf);
    // Out of range (negative counts as out of range too) changes nothing; 32 is accepted.
    const std::string before = S("font_get_sdf_spread", {1});
    // 33 is just past the accepted 32, and each refused value is dropped without a message and
    // without being clamped to the nearest limit.
    for (int spread : {1, 33, -4}) {
        Call("font_sdf_spread", {1, spread});
        EXPECT_EQ(S("font_get_sdf_spread", {1}), before) << spread;
    }
    Call("font_sdf_spread", {1, 32});
    EXPECT_EQ(S("font_get_sdf_spread", {1}), "32");
    EXPECT_EQ(Font_Get(1)->cache->spread, 32);
    Font_Delete(0);
    // Slot 0 is empty but still in range, and these functions report that with a message of their
    // own, unlike the quiet getters tested above.
    EXPECT_EQ(Raises("font_get_sdf_enabled", {0}), "font_get_sdf_enabled() - font not found");
    EXPECT_EQ(Raises("font_enable_effects", {0, 1}), "font_enable_effects() - font not found");
}

TEST_F(FontBuiltinsTest, EffectSettingsAreLimitedAndReadBack) {
    PageSprite s(2, 0);
    Font_AddSprite(0, 65, true, 0);
    CManagedObject* params = Struct_NewPlain();
    Value held = fntest::Object(params);
    // The values are picked to show the limits: 100 is cut to 64, -1 is raised to 0 and 40 is cut
    // to 32, while the offset of -90 is within its range and stays.
    Struct_SetReal(params, "glowEnd", 100);
    Struct_SetReal(params, "coreAlpha", -1);
    Struct_SetReal(params, "thickness", 40);
    Struct_SetReal(params, "outlineColor", 0x123456);
    Struct_SetReal(params, "dropShadowOffsetX", -90);
    Struct_SetBool(params, "glowEnable", true);
    // Two arguments only switch the flag.
    calls.Call("font_enable_effects", {0, 1});
    EXPECT_TRUE(Font_Get(0)->effects.effectsEnabled);
    // 32 is the value glowEnd has before any parameters are applied, so the 64 checked later can
    // only come from the struct.
    EXPECT_EQ(Font_Get(0)->effects.glowEnd, 32.0f);
    calls.Call("font_enable_effects", {0, 1, held});
    const FontEffectSettings& e = Font_Get(0)->effects;
    EXPECT_EQ(e.glowEnd, 64.0f);
    EXPECT_EQ(e.coreAlpha, 0.0f);
    EXPECT_EQ(e.thickness, 32.0f);
    EXPECT_EQ(e.outlineColour, 0x123456u);
    EXPECT_EQ(e.dropShadowOffsetX, -90.0f);
    EXPECT_TRUE(e.glowEnable);
    EXPECT_EQ(e.glowStart, 0.0f);  // absent members stay
    const Value info = Call("font_get_info", {0});
    ASSERT_EQ(fntest::Show(info), "struct");
    EXPECT_EQ(Member(info, "effectsEnabled"), "true");
    EXPECT_EQ(Member(info, "freetype"), "false");
    RValue p;
    ASSERT_NE(JS_GetProperty(info.v.obj, &p, "effectParams"), VALUE_UNSET);
    Value effect;
    RValue_Copy(&effect.v, &p);
    EXPECT_EQ(Member(effect, "glowEnd"), "64");
    EXPECT_EQ(Member(effect, "glowEnable"), "true");
    // The struct passed in spelled the member outlineColor, but the info struct reports it only
    // under the name outlineColour.
    EXPECT_EQ(Member(effect, "outlineColour"), std::to_string(0x123456));
    EXPECT_EQ(Member(effect, "outlineColor"), "absent");
    // This colour was never set, so the info shows its default. The unsigned suffix keeps the
    // expected text positive: 4278190080.
    EXPECT_EQ(Member(effect, "dropShadowColour"), std::to_string(0xFF000000u));
}

TEST_F(FontBuiltinsTest, FontInfoNamesGlyphsByTheirCharacter) {
    PageSprite s(3, 0);
    Font_AddSpriteExt(0, "a\xC3\xA9\xE2\x82\xAC", true, 0);
    const Value info = Call("font_get_info", {0});
    RValue g;
    ASSERT_NE(JS_GetProperty(info.v.obj, &g, "glyphs"), VALUE_UNSET);
    // The glyph struct is copied into a Value so that its object can be searched through the same
    // helper as the info itself.
    Value glyphs;
    RValue_Copy(&glyphs.v, &g);
    // A sprite font's glyph holds only the frame that draws it.
    for (const auto& [key, frame] : std::vector<std::pair<const char*, const char*>>{
             {"a", "0"}, {"\xC3\xA9", "1"}, {"\xE2\x82\xAC", "2"}}) {
        RValue one;
        ASSERT_NE(JS_GetProperty(glyphs.v.obj, &one, key), VALUE_UNSET) << key;
        Value glyph;
        RValue_Copy(&glyph.v, &one);
        EXPECT_EQ(Member(glyph, "char"), frame);
        EXPECT_EQ(Member(glyph, "x"), "absent");
    }
    EXPECT_EQ(Member(info, "spriteIndex"), "0");
    EXPECT_EQ(Raises("font_get_uvs", {5, 0}), "font_get_uvs argument 1 invalid reference to (font) - requested 5 max is 1");
    EXPECT_EQ(S("font_get_uvs", {0, 0}), "[0, 0, 1, 1]");  // a sprite font has no page entry
}

TEST_F(FontBuiltinsTest, SpriteFramesGiveTheirTextureAndCoordinates) {
    PageSprite s(3, 0);
    // Frame 1 sits at (8, 0) of the 32 x 16 page; the ratios are 8 / 10 and 8 / 12.
    const std::string frame1 = "[0.25, 0, 0.5, 0.5, 1, 2, 0.80000000000000004, 0.66666666666666663]";
    // Frame 1 spans x 8 to 16 of 32 and y 0 to 8 of 16, giving 0.25, 0, 0.5, 0.5; then come the
    // trim offsets 1 and 2 and the two size ratios.
    EXPECT_EQ(S("sprite_get_uvs", {0, 1}), frame1);
    EXPECT_EQ(S("sprite_get_uvs", {0, 4}), frame1);  // 4 of 3 frames is frame 1
    // A negative frame gives frame 0 and does not wrap round to the last one, whose left edge
    // would be 16 / 32 = 0.5.
    EXPECT_EQ(S("sprite_get_uvs", {0, -1}), "[0, 0, 0.25, 0.5, 1, 2, 0.80000000000000004, 0.66666666666666663]");
    // The fraction is dropped: 1.7 means frame 1. Rounding would give frame 2, and the coordinates
    // checked below would differ.
    const Value texture = Call("sprite_get_texture", {0, 1.7});
    ASSERT_EQ(fntest::Show(texture), "ptr");
    EXPECT_EQ(S("texture_get_uvs", {texture}), frame1);
    EXPECT_EQ(S("texture_get_uvs", {-1}), "[0, 0, 1, 1, 0, 0, 1, 1]");
    // A bare texture number gets the answer for a whole texture, as -1 does; only the pointer from
    // sprite_get_texture carries a frame's coordinates.
    EXPECT_EQ(S("texture_get_uvs", {s.texture}), "[0, 0, 1, 1, 0, 0, 1, 1]");
    EXPECT_EQ(S("texture_get_width", {s.texture}), "1");
    EXPECT_EQ(S("texture_get_width", {12345}), "1");
    EXPECT_EQ(Raises("sprite_get_uvs", {0 + 7, 0}), "sprite_get_uvs argument 1 invalid reference to (sprite) - requested 7 max is 1");
    s.sprite.type = SPRITE_VECTOR;
    EXPECT_EQ(Raises("sprite_get_texture", {0, 0}), "sprite_get_texture: not supported for vector sprites");
    EXPECT_EQ(Raises("sprite_get_uvs", {0, 0}), "sprite_get_uvs: not supported for vector sprites");
    // The type goes back to bitmap so that the next checks reach the case of no frames and are not
    // stopped by the vector message.
    s.sprite.type = SPRITE_BITMAP;
    s.sprite.frameCount = 0;
    EXPECT_EQ(S("sprite_get_uvs", {0, 0}), "[0, 0, 1, 1, 0, 0, 1, 1]");
    EXPECT_EQ(fntest::Show(Call("sprite_get_texture", {0, 0})), "ptr");
}

TEST_F(FontBuiltinsTest, SpriteInfoDescribesFramesAndMissingParts) {
    PageSprite s(1, 0);
    const Value info = Call("sprite_get_info", {0});
    ASSERT_EQ(fntest::Show(info), "struct");
    EXPECT_EQ(Member(info, "num_subimages"), "1");
    EXPECT_EQ(Member(info, "frame_speed"), "1");
    EXPECT_EQ(Member(info, "frame_type"), "-1");
    // Parts the sprite lacks are still members, holding undefined; for a vector sprite, checked at
    // the end, the frames member is missing altogether.
    EXPECT_EQ(Member(info, "messages"), "undefined");
    EXPECT_EQ(Member(info, "frame_info"), "undefined");
    EXPECT_EQ(Member(info, "frames"), "[struct]");
    s.sprite.frameCount = 0;
    EXPECT_EQ(Member(Call("sprite_get_info", {0}), "frames"), "0");  // an empty list stays the number 0
    s.sprite.type = SPRITE_VECTOR;
    EXPECT_EQ(Member(Call("sprite_get_info", {0}), "frames"), "absent");
}

TEST_F(FontBuiltinsTest, GlobalTextureScaleTakesPowersOfTwo) {
    Call("texture_global_scale", {4});
    EXPECT_EQ(TextureGlobalScale, 4);
    for (int bad : {3, 0, -2})
        EXPECT_EQ(Raises("texture_global_scale", {bad}),
                  "texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
    // The refused values leave the earlier scale of 4 in place.
    EXPECT_EQ(TextureGlobalScale, 4);
}

TEST_F(FontBuiltinsTest, TextStateAndMeasuringConventions) {
    for (int bad : {5, -1}) {
        // Setting 2 first makes the result telling: 0 afterwards means the bad value was replaced
        // by 0, not merely ignored.
        Call("draw_set_halign", {2});
        Call("draw_set_halign", {bad});
        EXPECT_EQ(S("draw_get_halign"), "0") << bad;
    }
    Call("draw_set_valign", {1});
    EXPECT_EQ(S("draw_get_valign"), "1");
    // No font 42 exists, so -1 is stored in place of the index.
    Call("draw_set_font", {42});
    EXPECT_EQ(S("draw_get_font"), "ref font -1");
    // The default font advances 9 and its lines are 21 high; the separation never changes a width.
    const std::string text = "aaaaaaaaaaaaaaaaaaaaaa";  // 22 glyphs, one word
    EXPECT_EQ(S("string_width_ext", {text, 50, -1}), std::to_string(22 * 9));
    EXPECT_EQ(S("string_width_ext", {text, 0, -1}), S("string_width", {text}));
    EXPECT_EQ(S("string_width_ext", {"aaa aaa", 0, 53.5}), "27");   // wraps at 54: "aaa " is 36, "aaa aaa" 63
    // Two lines take one separation plus the height of the last line: 30 + 21 = 51.
    EXPECT_EQ(S("string_height_ext", {"a\na", 30, -1}), "51");
    // A separation past int32 is clamped, and the height saturates instead of wrapping around.
    EXPECT_EQ(S("string_height_ext", {"a\na", 1e12, -1}), "2147483647");
    // Adding the last line's 21 to the largest int32 would overflow, so the sum stops at that
    // maximum.
    EXPECT_EQ(S("string_height_ext", {"a\na", 2147483647, -1}), "2147483647");
    EXPECT_EQ(S("string_height_ext", {"a\na", 29.5, -1}), "51");  // half away from zero
    // A negative separation means the font's own line height, so the result equals that of
    // string_height.
    EXPECT_EQ(S("string_height_ext", {"a\na", -29.5, -1}), S("string_height", {"a\na"}));
    EXPECT_EQ(S("string_width", {42}), "18");  // numbers are measured as their text
}

TEST_F(FontBuiltinsTest, EachFontPushesItsOwnSpreadWhenItDraws) {
    ASSERT_EQ(Font_Add("DejaVuSans.ttf", 12, false, false, 32, 127), 0);
    ASSERT_EQ(Font_Add("DejaVuSans.ttf", 12, false, false, 32, 127), 1);
    Call("font_enable_sdf", {0, 1});
    Call("font_enable_sdf", {1, 1});
    Call("font_sdf_spread", {0, 4});
    Call("font_sdf_spread", {1, 12});
    // Font 0 is drawn again after font 1, so its spread of 4 has to replace the 12 left behind;
    // setting it only on first use would fail the third round.
    for (int font : {0, 1, 0}) {
        Call("draw_set_font", {font});
        Call("draw_text", {0, 0, "A"});
        EXPECT_EQ(Font_LibrarySpread, font == 0 ? 4 : 12);
    }
}

}  // namespace

namespace {

// font_add finds a font file in the save area and among the game's files before it asks the
// system; a name found nowhere gives -1.
TEST(FontGame, FontFilesAreFoundInTheSaveAreaAndTheGameFolder) {
    // One installed font supplies the bytes for both copies. They are stored under other names, so
    // a system look-up for DejaVuSans.ttf cannot be what finds them.
    const std::string system = Host_FindSystemFont("DejaVuSans.ttf");
    ASSERT_FALSE(system.empty()) << "fonts-dejavu-core is not installed";
    const std::string bytes = mbtest::FileSandbox::Read(system);
    ASSERT_FALSE(bytes.empty());
    // mkdtemp overwrites the X characters with the name it picks, so this has to be a writable
    // array and not a pointer to a literal.
    char home[] = "/tmp/mbfontgameXXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);

    mbtest::ScriptGame game;
    game.Create()
        .Call("saved", "font_add", {mbtest::S("save_font.ttf"), mbtest::N(12), mbtest::N(0), mbtest::N(0),
                                    mbtest::N(32), mbtest::N(127)})
        .Call("shipped", "font_add", {mbtest::S("fonts/game_font.ttf"), mbtest::N(12), mbtest::N(0), mbtest::N(0),
                                      mbtest::N(32), mbtest::N(127)})
        .Call("nowhere", "font_add", {mbtest::S("nowhere_font.ttf"), mbtest::N(12), mbtest::N(0), mbtest::N(0),
                                      mbtest::N(32), mbtest::N(127)})
        .ShowAll({mbtest::V("saved"), mbtest::V("shipped"), mbtest::V("nowhere")});
    // A first run makes the save area; the font is put there for the second.
    const mbtest::GameRunResult first = game.Run(mbtest::GameRunOptions().NoWindow().DataHome(home));
    ASSERT_FALSE(first.saveDirectory.empty());
    std::filesystem::create_directories(first.saveDirectory);
    // The temporary stream closes at the end of this statement, so the font is completely written
    // before the second run starts.
    std::ofstream(first.saveDirectory + "/save_font.ttf", std::ios::binary) << bytes;
    // The same data home leads the second run to the same save area, and the game folder's font is
    // supplied only now.
    const mbtest::GameRunResult r =
        game.Run(mbtest::GameRunOptions().NoWindow().DataHome(home).File("fonts/game_font.ttf", bytes));
    // The calls run in the order saved, shipped, nowhere. The two fonts found take slots 0 and 1,
    // and the failed call gives -1.
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> ref font 0 ref font 1 ref font -1"}));
    std::filesystem::remove_all(home);
}

}  // namespace
