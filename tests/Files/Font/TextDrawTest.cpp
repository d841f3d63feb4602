// Text in colour runs, transformed and with a distance-field drop shadow, as the vertices the
// recording device receives. The default font advances 9 and its lines are 21 high.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Draw.h"
#include "Files/Font/Font_Effects.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Text.h"
#include "support/GraphicsFixture.h"

namespace {

struct V24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kWhite = 0xFFFFFF;

class TextDrawTest : public mbtest::FakeGraphicsTest {
protected:
    void SetUp() override {
        FakeGraphicsTest::SetUp();
        Graphics_SetView2D(0, 0, 640, 480, 0);
        Font_SetCurrent(-1);
    }
    void TearDown() override {
        Font_Reset();
        Text_Shutdown();
        Graphics_ResetDrawState();
        FakeGraphicsTest::TearDown();
    }
    std::vector<V24> Vertices() {
        std::vector<V24> out;
        for (const auto& d : TakeDraws())
            for (size_t at = 0; d.draw.stride == 24 && at + 24 <= d.vertices.size(); at += 24) {
                V24 v;
                std::memcpy(&v, d.vertices.data() + at, 24);
                out.push_back(v);
            }
        return out;
    }
    static uint32_t Rgb(const V24& v) { return v.colour & 0xFFFFFF; }
};

// Corners of quad q: 0 top-left, 1 top-right, 2 bottom-right, 4 bottom-left.
const V24& Corner(const std::vector<V24>& v, size_t quad, int corner) { return v[quad * 6 + corner]; }

TEST_F(TextDrawTest, ColourRunsBlendAcrossTheLine) {
    Text_DrawColour(10, 20, "AB", -1, -1, kRed, kGreen, kBlue, kWhite, 1.0f);
    const std::vector<V24> v = Vertices();
    ASSERT_EQ(v.size(), 12u);
    // The first glyph's left corners are exactly the left colours; its right edge is halfway.
    EXPECT_EQ(Rgb(Corner(v, 0, 0)), kRed);
    EXPECT_EQ(Rgb(Corner(v, 0, 4)), kWhite);
    EXPECT_EQ(Rgb(Corner(v, 0, 1)), 0x008080u);  // red and green mixed half and half, halves to even
    EXPECT_EQ(Rgb(Corner(v, 1, 1)), kGreen);
    EXPECT_EQ(Rgb(Corner(v, 1, 2)), kBlue);
    EXPECT_EQ(Corner(v, 0, 0).colour >> 24, 255u);
    // Cells sit where the plain run puts them.
    Text_Draw(10, 20, "AB", -1, -1);
    const std::vector<V24> plain = Vertices();
    ASSERT_EQ(plain.size(), 12u);
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_FLOAT_EQ(v[i].x, plain[i].x) << i;
        EXPECT_FLOAT_EQ(v[i].y, plain[i].y) << i;
        EXPECT_FLOAT_EQ(v[i].u, plain[i].u) << i;
    }
}

TEST_F(TextDrawTest, ARunWithoutWidthKeepsItsFirstColours) {
    CFont* f = Font_EnsureDefault();
    for (CFontGlyph* g : f->glyphs) g->shift = 0;
    Text_DrawColour(10, 20, "AB", -1, -1, kRed, kGreen, kBlue, kWhite, 0.5f);
    Text_DrawTransformedColour(10, 20, "AB", -1, -1, 2, 2, 30, kRed, kGreen, kBlue, kWhite, 0.5f);
    const std::vector<V24> v = Vertices();
    ASSERT_EQ(v.size(), 24u);
    for (size_t q = 0; q < 4; ++q) {
        EXPECT_EQ(Rgb(Corner(v, q, 0)), kRed);
        EXPECT_EQ(Rgb(Corner(v, q, 1)), kRed);
        EXPECT_EQ(Rgb(Corner(v, q, 2)), kWhite);
        EXPECT_EQ(Rgb(Corner(v, q, 4)), kWhite);
    }
}

TEST_F(TextDrawTest, ColourFormsCentreByWholeSteps) {
    struct Case {
        int32_t separation;
        bool colour;
        float rise;
    };
    // Three lines of 21: plain rises 10 + step; the colour form rises (3 x step) / 2.
    const Case cases[] = {{20, false, 10 + 20}, {20, true, 30}, {30, false, 10 + 30}, {30, true, 45}};
    Text_SetVAlign(1);
    for (const Case& c : cases) {
        if (c.colour) Text_DrawColour(0, 100, "A\nA\nA", c.separation, -1, kRed, kRed, kRed, kRed, 1);
        else Text_Draw(0, 100, "A\nA\nA", c.separation, -1);
        const std::vector<V24> v = Vertices();
        ASSERT_EQ(v.size(), 18u);
        EXPECT_FLOAT_EQ(v[0].y, 100 - c.rise - 1) << c.separation << " " << c.colour;
    }
}

TEST_F(TextDrawTest, TurnedTextStepsLinesAlongTheRotatedDown) {
    // At 90 degrees the text runs upwards and the next line lies to the right.
    Text_DrawTransformedColour(100, 100, "AB\nA", 30, -1, 1, 1, 90, kRed, kRed, kRed, kRed, 1);
    const std::vector<V24> v = Vertices();
    ASSERT_EQ(v.size(), 18u);
    EXPECT_LT(Corner(v, 1, 0).y, Corner(v, 0, 0).y - 8);
    EXPECT_NEAR(Corner(v, 2, 0).x, Corner(v, 0, 0).x + 30, 1e-3);
    // A glyph cell's top edge runs up the screen.
    EXPECT_NEAR(Corner(v, 0, 1).x, Corner(v, 0, 0).x, 1e-3);
    EXPECT_LT(Corner(v, 0, 1).y, Corner(v, 0, 0).y);
}

TEST_F(TextDrawTest, DropShadowDrawsEveryGlyphTwiceShadowFirst) {
    CFont* f = Font_EnsureDefault();
    f->sdfEnabled = true;
    f->sdfSpread = 0;  // keeps the cells where the plain font has them
    f->effects.effectsEnabled = true;
    f->effects.dropShadowEnable = true;
    f->effects.dropShadowOffsetX = 3;
    f->effects.dropShadowOffsetY = 4;
    Text_Draw(10, 20, "AB", -1, -1);
    const std::vector<V24> v = Vertices();
    ASSERT_EQ(v.size(), 24u);
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_FLOAT_EQ(v[i].x, v[i + 12].x + 3);
        EXPECT_FLOAT_EQ(v[i].y, v[i + 12].y + 4);
    }
    // Transformed: the offset is scaled and turned with the text.
    Text_DrawTransformed(10, 20, "A", -1, -1, 2, 2, 90);
    const std::vector<V24> t = Vertices();
    ASSERT_EQ(t.size(), 12u);
    EXPECT_NEAR(t[0].x - t[6].x, 8, 1e-3);
    EXPECT_NEAR(t[0].y - t[6].y, -6, 1e-3);
    // Without effects there is one pass; without the shader no SDF kind stays active.
    f->effects.effectsEnabled = false;
    Text_Draw(10, 20, "AB", -1, -1);
    EXPECT_EQ(Vertices().size(), 12u);
    EXPECT_EQ(Font_ActiveSDFKind(), kSDF_None);
}

TEST_F(TextDrawTest, FrameLinesAddCharacterSpacingAndTheirGapAfterSpaces) {
    TextLineList list;
    list.buffer = {'A', 'B', ' ', 'C', 0};
    list.AddLine(0, 5, 7, 0, 4, 2);
    Text_DrawFrame(10, 20, list, 2, nullptr);
    const std::vector<V24> v = Vertices();
    ASSERT_EQ(v.size(), 24u);
    Text_Draw(15, 27, "A", -1, -1);
    const std::vector<V24> plain = Vertices();
    ASSERT_EQ(plain.size(), 6u);
    EXPECT_FLOAT_EQ(Corner(v, 0, 0).x, Corner(plain, 0, 0).x);
    EXPECT_FLOAT_EQ(Corner(v, 1, 0).x - Corner(v, 0, 0).x, 9 + 2);
    EXPECT_FLOAT_EQ(Corner(v, 3, 0).x - Corner(v, 1, 0).x, (9 + 2) + (9 + 2 + 4));
    // Frame lines hang from the line top: the baseline sits at line height minus the ascender.
    const CFont* f = Font_EnsureDefault();
    EXPECT_FLOAT_EQ(Corner(v, 0, 0).y - Corner(plain, 0, 0).y, static_cast<float>(f->lineHeight - f->ascender));
}

TEST_F(TextDrawTest, AScaledFontKeepsTheCellBorderUnscaledOnItsFlatRun) {
    CFont* f = Font_EnsureDefault();
    const CFontGlyph* a = f->GetGlyph('A');
    Text_Draw(10, 20, "A", -1, -1);
    const float x1 = Vertices()[0].x;
    EXPECT_FLOAT_EQ(x1, 10 + a->offset - 1);
    f->scaleX = f->scaleY = 2;
    Text_Draw(10, 20, "A", -1, -1);
    const std::vector<V24> v = Vertices();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(Corner(v, 0, 0).x, 10 + a->offset * 2 - 1);
    EXPECT_FLOAT_EQ(Corner(v, 0, 1).x - Corner(v, 0, 0).x, (a->w + 2) * 2);
}

TEST(SDFThreshold, DistancesBecomeCoverageThresholds) {
    struct Case {
        float distance;
        int32_t spread;
        float threshold;
    };
    const Case cases[] = {{0, 8, 0.5f},     {4, 8, 0.25f},    {-32, 8, 0.9999f}, {32, 8, 0.001f},
                          {16, 32, 0.25f},  {2, 2, 0.001f},   {-1, 2, 0.75f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(Font_SDFThreshold(c.distance, c.spread), c.threshold) << c.distance;
    // A spread of 0 (a damaged font) does not divide by zero.
    EXPECT_TRUE(std::isfinite(Font_SDFThreshold(3, 0)));
}

}  // namespace
