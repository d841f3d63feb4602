// Nine-slice sprites: the grid for a drawn size, the triangles the drawer emits, the scaled box,
// and frames drawn on OpenGL and read back at several sizes and tile modes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "support/GraphicsFixture.h"

namespace {

std::vector<float> Edges(const float e[4]) { return {e[0], e[1], e[2], e[3]}; }

TEST(NineSliceAxisTest, ColumnsFollowTheDrawnWidth) {
    // A 32-pixel frame with slices of 8 on both sides.
    struct Case {
        float drawn;
        std::vector<float> source, drawnEdges;
    } cases[] = {
        {64, {0, 8, 24, 32}, {0, 8, 56, 64}},  // the middle stretches three times
        {32, {0, 8, 24, 32}, {0, 8, 24, 32}},
        {12, {0, 8, 24, 28}, {0, 8, 8, 12}},   // no middle; the right slice shows its first 4 pixels
        {6, {0, 6, 22, 22}, {0, 6, 6, 6}},     // only the left slice, cut to 6
        {0, {0, 0, 16, 16}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const NineSliceAxis a = NineSlice_Axis(c.drawn, 8, 8, 32);
        EXPECT_EQ(Edges(a.source), c.source) << c.drawn;
        EXPECT_EQ(Edges(a.drawn), c.drawnEdges) << c.drawn;
    }
}

TEST(NineSliceAxisTest, SlicesCoveringTheWholeFrameLeaveNoMiddleAndNoNaN) {
    for (int32_t slice : {16, 20, 40}) {
        const NineSliceAxis a = NineSlice_Axis(100, slice, slice, 32);
        EXPECT_EQ(a.k, 0.0f) << slice;
        for (float e : a.drawn) EXPECT_TRUE(std::isfinite(e)) << slice;
        EXPECT_EQ(a.drawn[2], a.drawn[1]) << slice;
    }
}

// A 32 x 32 frame on a 64 x 64 texture at (16, 8), untrimmed.
NineSliceSource Source32() {
    NineSliceSource s;
    s.pageX = 16, s.pageY = 8, s.cw = 32, s.ch = 32;
    s.texelWidth = s.texelHeight = 1.0f / 64;
    s.spriteWidth = s.spriteHeight = 32;
    return s;
}

class NineSliceGeometryTest : public ::testing::Test {
protected:
    void SetUp() override {
        slice = new NineSlice();
        slice->left = slice->top = slice->right = slice->bottom = 8;
        slice->enabled = true;
    }
    // Held by nothing: the collector of a later test may take it.
    NineSlice* slice = nullptr;
};

TEST_F(NineSliceGeometryTest, StretchedGridIsNineQuadsWithTheirSourceRegions) {
    NineSliceVertex v[54];
    NineSlice_StretchVertices(*slice, Source32(), 64, 48, v);
    // The centre quad (the fifth) spans drawn 8..56 x 8..40 and source 8..24 of the frame.
    const NineSliceVertex* centre = v + 4 * 6;
    EXPECT_EQ(centre[0].x, 8); EXPECT_EQ(centre[0].y, 8);  // top-left first when not mirrored
    EXPECT_EQ(centre[5].x, 56); EXPECT_EQ(centre[5].y, 40);
    EXPECT_FLOAT_EQ(centre[0].u, (16 + 8) / 64.0f);
    EXPECT_FLOAT_EQ(centre[5].u, (16 + 24) / 64.0f);
    EXPECT_FLOAT_EQ(centre[5].v, (8 + 24) / 64.0f);
    // The last quad is the bottom-right corner at its own size.
    EXPECT_EQ(v[53].x, 64); EXPECT_EQ(v[53].y, 48);
    EXPECT_FLOAT_EQ(v[53].u, 48 / 64.0f);
}

TEST_F(NineSliceGeometryTest, MirroringFlipsTheGridAndKeepsTheWinding) {
    NineSliceVertex plain[54], mirrored[54];
    NineSlice_StretchVertices(*slice, Source32(), 64, 48, plain);
    NineSlice_StretchVertices(*slice, Source32(), -64, 48, mirrored);
    auto cross = [](const NineSliceVertex* t) {
        return (t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[1].y - t[0].y) * (t[2].x - t[0].x);
    };
    for (int q = 0; q < 18; ++q) {
        if (cross(plain + 3 * q) == 0) continue;
        EXPECT_GT(cross(plain + 3 * q) * cross(mirrored + 3 * q), 0) << "triangle " << q;
    }
    // The left corner lands left of the origin, mirrored: its first vertex (bottom-left) at x 0,
    // the top-right one at -8.
    EXPECT_EQ(mirrored[1].x, -8);
    EXPECT_EQ(mirrored[1].u, plain[1].u);
}

TEST_F(NineSliceGeometryTest, TrimmedMarginsAreNotDrawn) {
    // The frame's pixels start 2 in and 1 down and stop 4 short of the right edge.
    NineSliceSource s = Source32();
    s.xo = 2, s.yo = 1, s.cw = 26, s.ch = 31;
    NineSliceVertex v[54];
    NineSlice_StretchVertices(*slice, s, 64, 48, v);
    EXPECT_EQ(v[0].x, 2);   // top-left corner starts at the trim
    EXPECT_EQ(v[0].y, 1);
    EXPECT_FLOAT_EQ(v[0].u, 16 / 64.0f);  // the region's first texel
    // The right column shows source 24..28 only: 4 pixels after the stretched middle.
    EXPECT_EQ(v[53].x - v[52].x, 0);
    EXPECT_FLOAT_EQ(v[53].x, 56 + 4);
}

TEST_F(NineSliceGeometryTest, RepeatedAndMirroredTilesAreCutAtTheRegionEdge) {
    // Only the centre repeats: a source 16 wide drawn 40 wide is three columns, the last 8 wide
    // with half the u range.
    slice->SetTileMode(NINESLICE_CENTRE, NINESLICE_REPEAT);
    NineSliceTileCache cache;
    NineSlice_BuildTiles(*slice, Source32(), 56, 32, &cache);
    // 8 stretched regions of one quad each, the centre 3 x 1 tiles.
    ASSERT_EQ(cache.VertexCount(), (8 + 3) * 6);
    auto quad = [&](int q, int corner) {  // corner 0 top-left, 5 bottom-right of an unmirrored quad
        const int i = q * 6 + corner;
        return NineSliceVertex{cache.positions[2 * i], cache.positions[2 * i + 1], cache.uvs[2 * i], cache.uvs[2 * i + 1]};
    };
    // Regions go row by row: top row 3 quads, then left edge, the centre's tiles, right edge.
    const NineSliceVertex last = quad(4 + 2, 0), lastEnd = quad(4 + 2, 5);
    EXPECT_EQ(last.x, 8 + 32); EXPECT_EQ(lastEnd.x, 48);
    EXPECT_FLOAT_EQ(lastEnd.u - last.u, 8 / 64.0f);

    slice->SetTileMode(NINESLICE_CENTRE, NINESLICE_MIRROR);
    NineSlice_BuildTiles(*slice, Source32(), 56, 32, &cache);
    const NineSliceVertex second = quad(4 + 1, 0), secondEnd = quad(4 + 1, 5);
    EXPECT_FLOAT_EQ(second.u, (16 + 24) / 64.0f);  // flipped: starts at the source's right edge
    EXPECT_FLOAT_EQ(secondEnd.u, (16 + 8) / 64.0f);
}

TEST_F(NineSliceGeometryTest, HiddenRegionsAndTinySourcesStayBounded) {
    for (int32_t m = 0; m < kNineSliceModeCount; ++m) slice->SetTileMode(m, NINESLICE_HIDE);
    NineSliceTileCache cache;
    NineSlice_BuildTiles(*slice, Source32(), 64, 64, &cache);
    EXPECT_EQ(cache.VertexCount(), 4 * 6);  // the corners always draw

    // A 1-pixel middle repeated over a huge size would be millions of tiles: it stretches.
    slice->left = slice->right = 15;
    slice->SetTileMode(NINESLICE_CENTRE, NINESLICE_REPEAT);
    slice->SetTileMode(NINESLICE_TOP, NINESLICE_REPEAT);
    NineSlice_BuildTiles(*slice, Source32(), 30000, 30000, &cache);
    EXPECT_LT(cache.VertexCount(), 6 * 2 * kNineSliceMaxTilesPerRegion);
}

TEST_F(NineSliceGeometryTest, ScaledBoxMapsThroughTheSlices) {
    CSprite s;
    s.width = s.height = 32;
    s.bboxRight = s.bboxBottom = 31;
    s.nineSlice = slice;
    struct Case {
        float xs, ys;
        bool integer;
        int32_t ox, oy;
        SpriteBox box;
    } cases[] = {
        {2, 2, false, 0, 0, {0, 0, 64, 64}},
        {2, 1, true, 0, 0, {0, 0, 63, 31}},
        {-2, 1, false, 0, 0, {-64, 0, 0, 32}},
        {2, 2, false, 16, 8, {-32, -16, 32, 48}},
        {0.25f, 0.25f, false, 0, 0, {0, 0, 8, 8}},  // narrower than the slices: cut at the drawn size
    };
    for (const Case& c : cases) {
        s.xorigin = c.ox, s.yorigin = c.oy;
        const SpriteBox b = s.GetNineSliceBBox(c.xs, c.ys, c.integer);
        EXPECT_EQ(std::vector<float>({b.left, b.top, b.right, b.bottom}),
                  std::vector<float>({c.box.left, c.box.top, c.box.right, c.box.bottom}))
            << c.xs << " " << c.ys << " " << c.integer;
    }
    // Slices covering the whole frame give a finite box.
    slice->left = slice->right = 16;
    const SpriteBox b = s.GetNineSliceBBox(3, 1, false);
    EXPECT_TRUE(std::isfinite(b.left) && std::isfinite(b.right));
    s.nineSlice = nullptr;
}

// ---- On OpenGL ----

// A 12 x 12 frame cut by slices of 4 into nine solid colours; the centre is red in its left half
// and green in its right half, so that tiling shows.
class NineSlicePixelTest : public mbtest::GLGraphicsTest {
protected:
    void SetUp() override {
        GLGraphicsTest::SetUp();
        if (!GR_D3D_IsInitialised()) return;
        std::vector<uint8_t> px(12 * 12 * 4);
        for (int32_t y = 0; y < 12; ++y)
            for (int32_t x = 0; x < 12; ++x) {
                uint32_t c = kColours[y / 4][x / 4];
                if (y / 4 == 1 && x / 4 == 1) c = x < 6 ? kRed : kGreen;
                std::memcpy(&px[static_cast<size_t>(y * 12 + x) * 4], &c, 4);
            }
        texture = Texture_CreateFromPixels(12, 12, px.data(), static_cast<int32_t>(px.size()), 6);
        entry = TexturePageEntry{0, 0, 12, 12, 0, 0, 12, 12, 12, 12, static_cast<int16_t>(texture)};
        sprite.frameEntries = {&entry};
        sprite.frameCount = 1;
        sprite.width = sprite.height = 12;
        sprite.bboxRight = sprite.bboxBottom = 11;
        sprite.ComputeRadius();
        slice = new NineSlice();
        slice->left = slice->top = slice->right = slice->bottom = 4;
        slice->enabled = true;
        sprite.nineSlice = slice;
    }
    void TearDown() override {
        sprite.nineSlice = nullptr;
        sprite.frameEntries.clear();
        if (texture >= 0) Texture_Free(texture);
        GLGraphicsTest::TearDown();
    }
    // The centre row of the drawn centre region, left to right, as 'r', 'g' or '.' (background).
    std::string CentreRow(int32_t x0, int32_t x1, int32_t y) {
        std::string out;
        for (int32_t x = x0; x < x1; ++x) {
            const uint32_t p = FramePixel(x, y);
            out += p == kRed ? 'r' : p == kGreen ? 'g' : p == 0xFF000000u ? '.' : '?';
        }
        return out;
    }

    // 0xAABBGGRR, as the frame is read.
    static constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u;
    static constexpr uint32_t kColours[3][3] = {{0xFFFF0000u, 0xFF00FFFFu, 0xFFFFFF00u},
                                                {0xFFFF00FFu, 0, 0xFF808080u},
                                                {0xFF008080u, 0xFF800080u, 0xFF808000u}};
    int32_t texture = -1;
    TexturePageEntry entry{};
    CSprite sprite;
    NineSlice* slice = nullptr;
};

TEST_F(NineSlicePixelTest, StretchedCornersKeepTheirSizeAtEverySize) {
    if (!GR_D3D_IsInitialised()) GTEST_SKIP() << "no OpenGL";
    struct Size {
        int32_t w, h;
    } sizes[] = {{40, 30}, {12, 12}, {20, 44}};
    for (const Size& s : sizes) {
        BeginFrame();
        sprite.DrawStretched(0, 2, 2, static_cast<float>(s.w), static_cast<float>(s.h), 0xFFFFFF, 1);
        GR_Batch_Flush();
        const int32_t right = 2 + s.w, bottom = 2 + s.h;
        // Each corner stays 4 x 4: its inner pixel at 3 in, the edge beyond it at 5 in.
        EXPECT_EQ(FramePixel(2 + 3, 2 + 3), kColours[0][0]) << s.w;
        EXPECT_EQ(FramePixel(right - 4, bottom - 4), kColours[2][2]) << s.w;
        EXPECT_EQ(FramePixel(right - 1, 2), kColours[0][2]) << s.w;
        EXPECT_EQ(FramePixel(2, bottom - 1), kColours[2][0]) << s.w;
        EXPECT_EQ(FramePixel(2 + 5, 2), kColours[0][1]) << s.w;
        EXPECT_EQ(FramePixel(right - 1, 2 + s.h / 2), kColours[1][2]) << s.w;
        EXPECT_EQ(FramePixel(right, bottom), 0xFF000000u) << s.w;  // nothing beyond the drawn size
        // The centre's halves stretch in proportion.
        const int32_t centreW = s.w - 8, y = 2 + s.h / 2;
        const std::string row = CentreRow(6, 6 + centreW, y);
        EXPECT_EQ(row, std::string(static_cast<size_t>(centreW / 2), 'r') + std::string(static_cast<size_t>(centreW / 2), 'g'))
            << s.w;
    }
}

TEST_F(NineSlicePixelTest, TileModesOfTheCentre) {
    if (!GR_D3D_IsInitialised()) GTEST_SKIP() << "no OpenGL";
    struct Case {
        int32_t mode;
        const char* row;  // the drawn centre, 16 wide
    } cases[] = {
        {NINESLICE_STRETCH, "rrrrrrrrgggggggg"},
        {NINESLICE_REPEAT, "rrggrrggrrggrrgg"},
        {NINESLICE_MIRROR, "rrggggrrrrggggrr"},
        {NINESLICE_BLANK, "rrgg............"},
        {NINESLICE_HIDE, "................"},
    };
    for (const Case& c : cases) {
        slice->SetTileMode(NINESLICE_CENTRE, c.mode);
        BeginFrame();
        sprite.DrawExt(0, 2, 2, 2, 2, 0, 0xFFFFFF, 1);  // 24 x 24: a 16-pixel centre
        GR_Batch_Flush();
        EXPECT_EQ(CentreRow(6, 22, 7), c.row) << c.mode;  // the first row of tiles
        EXPECT_EQ(FramePixel(3, 3), kColours[0][0]) << c.mode;
    }
    // A plain sprite without the struct enabled draws its frame scaled.
    slice->enabled = false;
    BeginFrame();
    sprite.DrawExt(0, 2, 2, 2, 2, 0, 0xFFFFFF, 1);
    GR_Batch_Flush();
    EXPECT_EQ(FramePixel(2 + 7, 2), kColours[0][0]);  // the corner doubled
    EXPECT_EQ(FramePixel(2 + 9, 2), kColours[0][1]);
}

}  // namespace
