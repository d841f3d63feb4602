// 32-bit bitmaps, the PNG writer (its files read back with libpng) and the world transforms.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>

#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Support.h"
#include "support/FileSandbox.h"
#include "support/GraphicsFixture.h"
#include "support/ImageWriters.h"

namespace {

TEST(Bitmap32, FilledResizedAndMeasured) {
    CBitmap32 b;
    // A size below one is raised to one, so a bitmap asked for as 0 by -5 is still valid. The
    // colour argument holds red in its low byte, while the stored word holds alpha in the top byte
    // and red below it.
    b.InitFilled(0, -5, 0x0000FF);
    ASSERT_TRUE(b.IsValid());
    EXPECT_EQ(b.GetWidth(), 1);
    EXPECT_EQ(b.Pixel(0, 0), 0xFFFF0000u) << "a game's red in the bitmap's own order";

    // Each word carries its own index, so a result pixel tells which source pixel it came from.
    // Halving 4 by 4 takes columns and rows 0 and 2, which are words 0, 2, 8 and 10. Averaging
    // would give other numbers.
    uint32_t words[16];
    for (uint32_t i = 0; i < 16; ++i) words[i] = 0xFF000000u | i;
    b.InitPixels(4, 4, words);
    b.Resize(2, 2);
    EXPECT_EQ(b.Pixel(0, 0) & 0xFF, 0u);
    EXPECT_EQ(b.Pixel(1, 0) & 0xFF, 2u);
    EXPECT_EQ(b.Pixel(0, 1) & 0xFF, 8u);
    EXPECT_EQ(b.Pixel(1, 1) & 0xFF, 10u);

    std::vector<uint32_t> clear(100, 0);
    // Index 7 * 10 + 3 is column 3, row 7. The bounds come as left, top, right, bottom with both
    // ends included, so a single pixel gives equal pairs.
    clear[7 * 10 + 3] = 0xFF123456u;
    b.InitPixels(10, 10, clear.data());
    float r[4];
    b.GetOpaqueBounds(r);
    EXPECT_EQ((std::vector<float>{r[0], r[1], r[2], r[3]}), (std::vector<float>{3, 7, 3, 7}));
    // With no opaque pixel the bounds come back inverted, left 9 greater than right 0. A caller
    // has to expect that before computing a width from them.
    clear[7 * 10 + 3] = 0;
    b.InitPixels(10, 10, clear.data());
    b.GetOpaqueBounds(r);
    EXPECT_EQ((std::vector<float>{r[0], r[1], r[2], r[3]}), (std::vector<float>{9, 9, 0, 0}));
}

TEST(Bitmap32, RemovingTheBackgroundTakesTheBottomLeftColourAndFillsFromNeighbours) {
    const uint32_t magenta = 0xFFFF00FFu, blue = 0xFF0000FFu;
    const uint32_t words[9] = {blue, magenta, blue,   //
                               blue, blue, blue,      //
                               magenta, blue, blue};  // bottom-left is the background
    CBitmap32 b;
    b.InitPixels(3, 3, words);
    // Magenta is the background because word 6, the bottom-left pixel, has it. Matching pixels
    // lose their alpha and take blue from their neighbours, so that smoothing at an edge blends no
    // magenta in.
    b.RemoveBackground();
    EXPECT_EQ(b.Pixel(1, 0), 0x000000FFu) << "transparent, with its neighbour's colour";
    EXPECT_EQ(b.Pixel(0, 2), 0x000000FFu);
    EXPECT_EQ(b.Pixel(1, 1), blue);
}

TEST(PngWriter, ThePixelsKeepTheirChannelsAndRows) {
    mbtest::FileSandbox box;
    // Red on the top row, green below: a swapped channel or a flipped row shows.
    const uint32_t words[2] = {0xFFFF0000u, 0x8000FF00u};
    CBitmap32 b;
    b.InitPixels(1, 2, words);
    ASSERT_TRUE(write_png_file(b, "shot.png"));
    int32_t w = 0, h = 0;
    const std::vector<uint8_t> p = mbtest::ReadPngFile(box.Save() + "shot.png", &w, &h);
    ASSERT_EQ(p.size(), 8u);
    EXPECT_EQ((std::vector<uint8_t>(p.begin(), p.end())), (std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 128}));
    const uint8_t rgba[4] = {1, 2, 3, 4};
    EXPECT_FALSE(write_png_file("../outside.png", rgba, 1, 1)) << "nothing is written outside the save area";
}

class TransformTest : public mbtest::FakeGraphicsTest {};

TEST_F(TransformTest, TransformsComposeInTheOrderTheyAreAdded) {
    Transform_SetScaling(2, 2, 1);
    // The point is scaled first and then moved: 1 * 2 + 10 = 12. The opposite order would give (1
    // + 10) * 2 = 22.
    Transform_AddTranslation(10, 0, 0);
    float x = 1, y = 1, z = 0;
    Transform_Point(&x, &y, &z);
    EXPECT_FLOAT_EQ(x, 12);
    EXPECT_FLOAT_EQ(y, 2);
    // Setting replaces the scaling and translation above. A quarter turn takes (1, 0) to (0, -1),
    // which is upwards on a screen whose y grows downwards.
    Transform_SetRotationZ(90);
    x = 1, y = 0, z = 0;
    Transform_Point(&x, &y, &z);
    EXPECT_NEAR(x, 0, 1e-6);
    EXPECT_NEAR(y, -1, 1e-6);
    // The world matrix is shared state, so it goes back to identity for whatever runs next.
    Transform_SetIdentity();
}

TEST_F(TransformTest, TheWorldStackHolds51Matrices) {
    Transform_StackClear();
    for (int i = 0; i < 51; ++i) EXPECT_TRUE(Transform_StackPush()) << i;
    EXPECT_FALSE(Transform_StackPush());
    for (int i = 0; i < 51; ++i) EXPECT_TRUE(Transform_StackPop());
    Transform_SetTranslation(5, 0, 0);
    EXPECT_FALSE(Transform_StackPop());
    Matrix44 world;
    GR_D3D_GetMatrix(kMatrix_World, world);
    EXPECT_EQ(world.m[3][0], 5.0f) << "an empty pop leaves the world as it was";
    Transform_SetIdentity();
}

TEST_F(TransformTest, TheTwoDViewMapsTheRectangleOntoClipSpaceTopDown) {
    Graphics_SetView2D(0, 0, 640, 480, 0);
    Matrix44 m;
    GR_D3D_GetMatrix(kMatrix_WorldViewProj, m);
    // Points are row vectors, so the translation is in row 3. There is no division by w because a
    // 2D view leaves it at 1.
    auto clip = [&](float x, float y) {
        return std::pair<float, float>{x * m.m[0][0] + y * m.m[1][0] + m.m[3][0], x * m.m[0][1] + y * m.m[1][1] + m.m[3][1]};
    };
    EXPECT_NEAR(clip(0, 0).first, -1, 1e-5);
    EXPECT_NEAR(clip(0, 0).second, 1, 1e-5);
    EXPECT_NEAR(clip(640, 480).first, 1, 1e-5);
    EXPECT_NEAR(clip(640, 480).second, -1, 1e-5);
    float cull[4];
    Graphics_SetCullViewRect(10, 20, 100, 50, 0.0005f);
    // The culling rectangle is grown by 0.999 on each side checked: the left edge is 9.001 and the
    // bottom edge 70.999.
    Graphics_GetCullViewRect(cull);
    EXPECT_FLOAT_EQ(cull[0], 10 - 0.999f);
    EXPECT_FLOAT_EQ(cull[3], 20 + 50 + 0.999f);
    Matrix44 singular{};
    EXPECT_FALSE(Matrix_Invert(singular));
}

}  // namespace
