// Text layout and measuring with a font of known advances: letters and space advance 10, 'W' 15.
#include <gtest/gtest.h>

#include <string>

#include "../Sprite/SpriteFixture.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Text.h"

namespace {

class TextLayoutTest : public spritetest::PictureLoadTest {
protected:
    void SetUp() override {
        PictureLoadTest::SetUp();
        Font_RegisterChunkReader();
        std::vector<mbtest::GlyphSpec> glyphs = {{.ch = ' ', .h = 12, .shift = 10}};
        for (uint16_t c = 'A'; c <= 'z'; ++c)
            if (std::isalpha(c)) glyphs.push_back({.ch = c, .w = 8, .h = 12, .shift = static_cast<int16_t>(c == 'W' ? 15 : 10),
                                                   .kerning = {{'A', -3}}});
        mbtest::FontSpec f{.name = "fnt_test", .tpag = 0, .lineHeight = 16, .glyphs = glyphs};
        AddPages();
        mbtest::AddFontChunk(W(), {f});
        m_image = W().Build();
        ASSERT_TRUE(Load(m_image)) << Error();
        Font_SetCurrent(0);
        Font_SelectCurrent();
    }
    void TearDown() override {
        Font_Reset();
        Text_Shutdown();
        GameData_UnregisterChunkReader(GameData_Tag("FONT"));
        PictureLoadTest::TearDown();
    }
    std::vector<std::string> Lines(const std::string& text, int32_t wrap = -1) {
        TextLineList list;
        Text_Layout(*Font_InUse(), text.c_str(), wrap, &list);
        std::vector<std::string> out;
        for (const TextLine& l : list.lines) {
            std::string s;
            for (const uint32_t* p = list.Text(l); *p; ++p) s += *p < 128 ? static_cast<char>(*p) : '?';
            out.push_back(s);
        }
        return out;
    }
    std::vector<uint8_t> m_image;
};

using V = std::vector<std::string>;

TEST_F(TextLayoutTest, HardBreaks) {
    EXPECT_EQ(Lines("A\r\nB"), (V{"A", "B"}));
    EXPECT_EQ(Lines("A\n\rB"), (V{"A", "B"}));
    EXPECT_EQ(Lines("A\r\n\nB"), (V{"A", "", "B"}));
    EXPECT_EQ(Lines("A\r\r\nB"), (V{"A", "", "B"}));
    EXPECT_EQ(Lines("A\n"), (V{"A"}));
    EXPECT_EQ(Lines("\n"), (V{""}));
    EXPECT_EQ(Lines(""), (V{}));
    EXPECT_EQ(Lines("  A\n  B"), (V{"  A", "  B"}));
}

TEST_F(TextLayoutTest, WordWrap) {
    EXPECT_EQ(Lines("abcd efghijk", 100), (V{"abcd", "efghijk"}));
    EXPECT_EQ(Lines("abcdefghijklmno", 100), (V{"abcdefghijklmno"}));
    EXPECT_EQ(Lines("abcd    efgh", 60), (V{"abcd", " efgh"}));  // trailing spaces cut, later ones kept
    EXPECT_EQ(Lines("ab\ncd ef", 50), (V{"ab", "cd ef"}));
    EXPECT_EQ(Lines("ab cd", 5), (V{}));  // not even one glyph fits: the layout stops
    EXPECT_EQ(Lines("aaaaaaaaaa bb", 100), (V{"aaaaaaaaaa", "bb"}));  // exactly the width keeps the glyph
}

TEST_F(TextLayoutTest, Measuring) {
    EXPECT_EQ(Text_Width("abc\nWWWW", -1), 60);  // the widest line; kerning plays no part
    EXPECT_EQ(Text_Width("AAA", -1), 30);
    EXPECT_EQ(Text_Width("", -1), 0);
    EXPECT_EQ(Text_Height("", -1, -1), 0);
    EXPECT_EQ(Text_Height("\n", -1, -1), 16);
    EXPECT_EQ(Text_Height("a\nb\nc", -1, -1), 48);
    EXPECT_EQ(Text_Height("a\nb\nc", 20, -1), 56);
    EXPECT_EQ(Text_Height("abcd efghijk", -1, 100), 32);
    // A character the font lacks (and without U+25AF) adds nothing.
    EXPECT_EQ(Text_Width("a\xe2\x82\xac" "b", -1), 20);
    // A lead byte cut off by the end of the text ends decoding there.
    EXPECT_EQ(Text_Width("ab\xe2", -1), 20);
}

TEST_F(TextLayoutTest, FrameLayout) {
    TextLineList list;
    float w = 0, h = 0;
    // Justified, wrapped at 90: ccc does not fit after "aaa bbb" (70), so the line breaks there.
    Text_LayoutFrame(*Font_InUse(), "aaa bbb ccc\ndd", &list, 90, 200, 3 | 2 << 8, true, 0, 4, 10, &w, &h);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.lines[0].words, 2);
    EXPECT_FLOAT_EQ(list.lines[0].width, 70);
    EXPECT_FLOAT_EQ(list.lines[0].gap, 20);  // (90 - 70) / (2 - 1)
    EXPECT_TRUE(list.lines[1].paragraphEnd);
    EXPECT_FLOAT_EQ(list.lines[1].gap, 0);
    EXPECT_TRUE(list.lines[2].paragraphEnd);
    // Lines at 0, 20, then 20 + 20 + 10; total 50 + 16 = 66; bottom alignment moves all by 134.
    EXPECT_FLOAT_EQ(h, 66);
    EXPECT_FLOAT_EQ(list.lines[0].y, 134);
    EXPECT_FLOAT_EQ(list.lines[2].y, 184);
    EXPECT_FLOAT_EQ(w, 70);

    // Without wrap: one line a paragraph, no paragraph spacing between them, no vertical move.
    Text_LayoutFrame(*Font_InUse(), "ab\ncdef", &list, 100, 200, 1 | 1 << 8, false, 0, 0, 10, &w, &h);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_FLOAT_EQ(list.lines[1].y, 16);
    EXPECT_FLOAT_EQ(list.lines[0].x, 10);  // centred against the widest line (40)
    EXPECT_FLOAT_EQ(h, 32);

    // Runs of spaces between words count as one.
    Text_LayoutFrame(*Font_InUse(), "aa    bb", &list, 1000, 0, 0, true, 0, 0, 0, &w, &h);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(Text_RunLength(list.Text(list.lines[0])), 5);
}

}  // namespace
