// Sprites and text as vertices in the batch (on the recording device), and a few exact pixels on
// OpenGL.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Files/Font/Font_Draw.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "support/GraphicsFixture.h"

namespace {

struct V24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

std::vector<V24> Vertices(const std::vector<FakeGpu::DrawCall>& draws) {
    std::vector<V24> out;
    for (const auto& d : draws) {
        if (d.draw.stride != 24) continue;
        for (size_t at = 0; at + 24 <= d.vertices.size(); at += 24) {
            V24 v;
            std::memcpy(&v, d.vertices.data() + at, 24);
            out.push_back(v);
        }
    }
    return out;
}

// A 64 x 16 page holding frames at x = 0, 16, 32, 48; each frame is a 20 x 18 image trimmed
// by (2, 1) to 16 x 16.
struct PagedSprite {
    int32_t texture = -1;
    TexturePageEntry entries[4];
    CSprite sprite;

    PagedSprite() {
        std::vector<uint8_t> px(64 * 16 * 4, 255);
        texture = Texture_CreateFromPixels(64, 16, px.data(), static_cast<int32_t>(px.size()), 6);
        for (int16_t f = 0; f < 4; ++f) {
            entries[f] = TexturePageEntry{static_cast<int16_t>(16 * f), 0, 16, 16, 2, 1, 16, 16, 20, 18,
                                          static_cast<int16_t>(texture)};
            sprite.frameEntries.push_back(&entries[f]);
        }
        sprite.frameCount = 4;
        sprite.width = 20;
        sprite.height = 18;
        sprite.xorigin = 10;
        sprite.yorigin = 9;
        sprite.ComputeRadius();
    }
    ~PagedSprite() {
        sprite.frameEntries.clear();
        Texture_Free(texture);
    }
};

class SpriteDrawTest : public mbtest::FakeGraphicsTest {
protected:
    void SetUp() override {
        FakeGraphicsTest::SetUp();
        Graphics_SetView2D(0, 0, 640, 480, 0);
    }
    void TearDown() override {
        Font_Reset();
        Text_Shutdown();
        Graphics_ResetDrawState();
        FakeGraphicsTest::TearDown();
    }
};

TEST_F(SpriteDrawTest, TransformedFramePlacesItsTrimmedRegion) {
    PagedSprite s;
    s.sprite.DrawExt(5.5, 100, 50, 2, 2, 0, 0x0000FF, 0.5f);  // frame 1
    const std::vector<V24> v = Vertices(TakeDraws());
    ASSERT_EQ(v.size(), 6u);
    // left = -(10 - 2) * 2, top = -(9 - 1) * 2; the region is 16 x 16 drawn at scale 2.
    EXPECT_FLOAT_EQ(v[0].x, 84);
    EXPECT_FLOAT_EQ(v[0].y, 34);
    EXPECT_FLOAT_EQ(v[2].x, 116);
    EXPECT_FLOAT_EQ(v[2].y, 66);
    EXPECT_FLOAT_EQ(v[0].u, 0.25f);
    EXPECT_FLOAT_EQ(v[2].u, 0.5f);
    EXPECT_FLOAT_EQ(v[2].v, 1.0f);
    EXPECT_EQ(v[0].colour, 0x7F0000FFu);
    // Top-left, top-right, bottom-right, bottom-right, bottom-left, top-left.
    EXPECT_FLOAT_EQ(v[3].x, v[2].x);
    EXPECT_FLOAT_EQ(v[4].x, v[0].x);
    EXPECT_FLOAT_EQ(v[4].y, v[2].y);
}

TEST_F(SpriteDrawTest, UntransformedDrawUsesTheOriginAndTheDrawAlpha) {
    PagedSprite s;
    Graphics_SetAlpha(1.0);
    s.sprite.Draw(-1, 100, 50);  // frame 3
    const std::vector<V24> v = Vertices(TakeDraws());
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].x, 92);  // 100 - 10 + 2
    EXPECT_FLOAT_EQ(v[0].y, 42);  // 50 - 9 + 1
    EXPECT_FLOAT_EQ(v[0].u, 0.75f);
    EXPECT_EQ(v[0].colour, 0xFFFFFFFFu);
}

TEST_F(SpriteDrawTest, SpritesOutsideTheViewAreCulled) {
    PagedSprite s;
    s.sprite.DrawExt(0, 2000, 50, 1, 1, 0, 0xFFFFFF, 1);
    s.sprite.DrawExt(0, 640 + 12, 50, 1, 1, 0, 0xFFFFFF, 1);  // its radius still reaches the view
    EXPECT_EQ(Vertices(TakeDraws()).size(), 6u);
}

TEST_F(SpriteDrawTest, TiledFramesCoverTheViewOnTheChosenAxes) {
    PagedSprite s;
    const float region[4] = {0, 0, 640, 480};
    // Across only: steps of the full width 20 from before the view's left edge past its right.
    s.sprite.DrawTiled(0, 5, 50, 1, 1, true, false, region, 0xFFFFFF, 1);
    std::vector<V24> v = Vertices(TakeDraws());
    ASSERT_EQ(v.size(), 34u * 6);
    EXPECT_FLOAT_EQ(v[0].x, -13);  // fmod(5, 20) - 20 + the trim of 2; the origin plays no part
    EXPECT_FLOAT_EQ(v[0].y, 51);
    EXPECT_FLOAT_EQ(v[6].x, 7);
    // Both ways: rows as well (ceil(480 / 18) + 2 of them).
    s.sprite.DrawTiled(0, 0, 0, 1, 1, true, true, region, 0xFFFFFF, 1);
    EXPECT_EQ(Vertices(TakeDraws()).size(), 34u * 29 * 6);
    // Neither axis: one plain frame. A zero scale draws nothing rather than dividing by it.
    s.sprite.DrawTiled(0, 100, 50, 1, 1, false, false, region, 0xFFFFFF, 1);
    EXPECT_EQ(Vertices(TakeDraws()).size(), 6u);
    EXPECT_FALSE(TPE_DrawTiled(&s.entries[0], 0, 0, 0, 0, 0, 1, true, true, 0xFFFFFF, 1));
    EXPECT_TRUE(Vertices(TakeDraws()).empty());
}

TEST_F(SpriteDrawTest, PartsAreClippedToTheStoredRegion) {
    PagedSprite s;
    // Entirely inside the trimmed-away margin: nothing drawn, and no complaint.
    EXPECT_TRUE(TPE_DrawPart(&s.entries[0], 0, 0, 2, 18, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    EXPECT_TRUE(Vertices(TakeDraws()).empty());
    // From (0, 0) over 10 x 10: the 2 x 1 margin is cut and the anchor moves by it.
    EXPECT_TRUE(TPE_DrawPart(&s.entries[0], 0, 0, 10, 10, 50, 50, 1, 1, 0, 0xFFFFFF, 1));
    const std::vector<V24> v = Vertices(TakeDraws());
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].x, 52);
    EXPECT_FLOAT_EQ(v[0].y, 51);
    EXPECT_FLOAT_EQ(v[2].x, 60);
    EXPECT_FLOAT_EQ(v[2].y, 60);
    EXPECT_FLOAT_EQ(v[2].u, 8.0f / 64);
    // A missing entry cannot be drawn.
    EXPECT_FALSE(TPE_DrawExt(nullptr, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
}

TEST_F(SpriteDrawTest, TextIsOneQuadPerGlyphAlignedByTheLayout) {
    Font_SetCurrent(-1);
    Graphics_SetColour(0x00FF00);
    Text_Draw(10, 20, "AB\nC", -1, -1);
    const std::vector<V24> v = Vertices(TakeDraws());
    ASSERT_EQ(v.size(), 18u);
    // The default font advances 9 and its lines are 21 high; every quad has a one-texel border.
    EXPECT_FLOAT_EQ(v[0].x, 9);
    EXPECT_FLOAT_EQ(v[6].x, 18);
    EXPECT_FLOAT_EQ(v[12].y, 20 + 21 - 1);
    EXPECT_EQ(v[0].colour & 0xFFFFFF, 0x00FF00u);
    Text_SetHAlign(2);
    Text_SetVAlign(2);
    Text_Draw(100, 100, "AB", -1, -1);
    const std::vector<V24> r = Vertices(TakeDraws());
    ASSERT_EQ(r.size(), 12u);
    EXPECT_FLOAT_EQ(r[0].x, 100 - 18 - 1);
    EXPECT_FLOAT_EQ(r[0].y, 100 - 21 - 1);
}

// ---- On OpenGL ----

class SpritePixelTest : public mbtest::GLGraphicsTest {};

TEST_F(SpritePixelTest, AFrameLandsOnItsPixels) {
    // A 4 x 2 page: a red frame at x 0 and a blue one at x 2, each 2 x 2.
    const uint8_t px[] = {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255,
                          255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255};
    const int32_t id = Texture_CreateFromPixels(4, 2, px, sizeof px, 6);
    TexturePageEntry e[2] = {{0, 0, 2, 2, 0, 0, 2, 2, 2, 2, static_cast<int16_t>(id)},
                             {2, 0, 2, 2, 0, 0, 2, 2, 2, 2, static_cast<int16_t>(id)}};
    CSprite s;
    s.frameEntries = {&e[0], &e[1]};
    s.frameCount = 2;
    s.width = s.height = 2;
    s.ComputeRadius();
    s.DrawExt(1, 10, 10, 3, 3, 0, 0xFFFFFF, 1);  // blue, 6 x 6 at (10, 10)
    s.DrawExt(0, 20, 10, 1, 1, 0, 0xFFFFFF, 1);  // red, 2 x 2 at (20, 10)
    GR_Batch_Flush();
    EXPECT_EQ(FramePixel(12, 12), 0xFFFF0000u);
    EXPECT_EQ(FramePixel(15, 15), 0xFFFF0000u);
    EXPECT_EQ(FramePixel(16, 16), 0xFF000000u);
    EXPECT_EQ(FramePixel(21, 11), 0xFF0000FFu);
    s.frameEntries.clear();
    Texture_Free(id);
}

// The placeholder sprite: a 64 x 64 disc in the draw colour on a clear square, drawn on a surface
// of its own that is gone afterwards.
TEST_F(SpritePixelTest, ThePlaceholderIsADiscInTheDrawColour) {
    const int32_t index = Sprite_AddEmpty();
    const int32_t surfaces = Surface_Count();
    Graphics_SetColour(0x0000FF);  // red
    EXPECT_EQ(Sprite_CreatePlaceholder(index), index);
    Graphics_SetColour(0xFFFFFF);
    const CSprite& s = *Sprite_Data(index);
    EXPECT_EQ(s.frameCount, 1);
    EXPECT_EQ(s.width, 64);
    EXPECT_EQ(s.height, 64);
    ASSERT_TRUE(s.HasBitmaps());
    EXPECT_EQ(s.bitmaps[0]->Pixel(32, 32), 0xFFFF0000u);
    EXPECT_EQ(s.bitmaps[0]->Pixel(32, 2), 0xFFFF0000u);
    EXPECT_EQ(s.bitmaps[0]->Pixel(0, 0) >> 24, 0u);
    EXPECT_EQ(s.bitmaps[0]->Pixel(63, 63) >> 24, 0u);
    EXPECT_EQ(Surface_Count(), surfaces);
    Sprite_Truncate(index);
}

}  // namespace
