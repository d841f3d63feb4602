// Surfaces on the fake device: ids, the application surface, resizing and freeing, the target
// stack with its saved view and camera, drawing, and read-back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Function/BuiltinFixture.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Main.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "support/GraphicsFixture.h"

namespace {

// Runs the surface code against a fake device, reading its textures, bound targets, call list and
// recorded draws straight from `gpu` to see what really reached it. Each surface test starts with
// reset surfaces and one default camera, which a target push repoints and a reset restores. Where
// pixels matter, `Paint` writes a pattern that encodes each pixel's own coordinates, so a wrong
// offset or channel order shows up in the value read back. Errors raised to game code are caught
// as text and compared word for word.
class SurfaceTest : public mbtest::FakeGraphicsTest {
protected:
    void SetUp() override {
        FakeGraphicsTest::SetUp();
        Variable_InitNameTables(0, 8);  // game code counts as loaded: errors are raised
        Surface_ResetAll();
        g_CameraManager.Clear();
        g_CameraManager.SetSearchStart(0);
        DefaultCameraId = g_CameraManager.CreateCamera()->id;
    }
    // The stack is unwound first, while the surfaces and cameras its entries refer to still exist;
    // the base class goes last because freeing surfaces still needs the device.
    void TearDown() override {
        while (Surface_StackDepth() > 0) Surface_ResetTarget();
        Surface_FreeAll();
        Surface_ResetAll();
        g_CameraManager.Clear();
        DefaultCameraId = -1;
        Variable_FreeNameTables();
        FakeGraphicsTest::TearDown();
    }
    // Fills a surface's pixels on the device: pixel (x, y) gets R = x, G = y, B = 7, A = 255.
    void Paint(int32_t id) {
        GRTexture* t = Texture_GetGPUTexture(Surface_GetTexture(id));
        // Prepare has to come before `t->gpu` is used as an index below. A failed ASSERT here
        // leaves only `Paint`, not the test that called it.
        ASSERT_TRUE(t && GR_Texture_Prepare(t, true, -1));
        std::vector<uint8_t>& px = gpu.textures[t->gpu].pixels;
        px.resize(static_cast<size_t>(t->width) * t->height * 4);
        for (int32_t y = 0; y < t->height; ++y)
            for (int32_t x = 0; x < t->width; ++x) {
                // Rows are packed with no padding: in a surface 4 wide, pixel (3, 2) starts at
                // byte (2 * 4 + 3) * 4 = 44.
                uint8_t* p = &px[(static_cast<size_t>(y) * t->width + x) * 4];
                p[0] = static_cast<uint8_t>(x);
                p[1] = static_cast<uint8_t>(y);
                p[2] = 7;
                p[3] = 255;
            }
    }
    static std::string Raised(const std::function<void()>& f) { return fntest::RaisedMessage(f); }
};

TEST_F(SurfaceTest, IdsAreNeverReusedAndFormatsKeepTheirNames) {
    const int32_t a = Surface_Create(16, 16, -1, 6);
    const int32_t b = Surface_Create(16, 16, -1, 6);
    Surface_Free(a, false);
    EXPECT_FALSE(Surface_Exists(a));
    // Ids 0 and 1 were handed out above; 0 is free again by now, yet the next id is 2.
    EXPECT_EQ(Surface_Create(8, 8, -1, 6), 2);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(Surface_GetWidth(a), -1);
    EXPECT_EQ(Surface_GetFormat(a), 0);
    EXPECT_STREQ(Surface_GetFormatName(7), "surface_unknown");
    EXPECT_STREQ(Surface_GetFormatName(10), "surface_r32float");
    EXPECT_FALSE(Surface_IsFormatValid(7));
    EXPECT_TRUE(Surface_IsFormatValid(15));
    EXPECT_EQ(Surface_Create(0, 16, -1, 6), -1);  // a texture that cannot be made leaves no surface
    // The two left are `b` and the 8 x 8 one: the failed create added nothing.
    EXPECT_EQ(Surface_Count(), 2);
}

TEST_F(SurfaceTest, ResizeKeepsTheIdAndTheFormatAndTheApplicationSurfaceNeedsForceToGo) {
    // A format other than the 6 used elsewhere, so a resize that fell back to 6 would be noticed.
    const int32_t s = Surface_Create(32, 32, -1, 10);
    EXPECT_EQ(Surface_GetFormat(s), 10);
    ASSERT_TRUE(Surface_Resize(s, 64, 48));
    EXPECT_EQ(Surface_GetFormat(s), 10);
    EXPECT_EQ(Surface_GetWidth(s), 64);
    EXPECT_EQ(Surface_GetHeight(s), 48);

    ASSERT_GE(Surface_CreateApplicationSurface(100, 80), 0);
    EXPECT_EQ(ApplicationSurfaceWidth, 100);
    EXPECT_EQ(Surface_GetHeight(ApplicationSurfaceId), 80);
    // Without force the call leaves the application surface alone; only the forced one below
    // removes it.
    Surface_Free(ApplicationSurfaceId, false);
    EXPECT_TRUE(Surface_Exists(ApplicationSurfaceId));
    Surface_Free(ApplicationSurfaceId, true);
    EXPECT_FALSE(Surface_Exists(ApplicationSurfaceId));

    Surface_FreeAll();
    EXPECT_FALSE(Surface_Exists(s));
    EXPECT_EQ(ApplicationSurfaceId, APPLICATION_SURFACE_NONE);
}

TEST_F(SurfaceTest, TargetStackBindsTheSurfaceWithAViewOfItAndPuttingItBackRestoresTheCamera) {
    const int32_t s = Surface_Create(40, 30, -1, 6);
    CCamera* def = g_CameraManager.GetCamera(DefaultCameraId);
    // An origin away from zero lets the checks tell the saved view from the surface's own, which
    // starts at 0.
    CameraStateCache_UseDefaultCamera(100, 200, 320, 240, 0);
    Graphics_SetViewport(0, 0, 320, 240);
    // Taken by value, since the push changes the camera's matrix; the memcmp after the reset then
    // asks for the same bits, not just close numbers.
    const Matrix44 before = def->GetViewMat();
    const uint32_t frameTarget = gpu.target[0];
    ASSERT_TRUE(Surface_SetTarget(0, s));
    EXPECT_EQ(Surface_GetTarget(), s);
    EXPECT_EQ(def->viewX, 0.0f);
    EXPECT_EQ(def->viewWidth, 40.0f);
    int32_t vp[4];
    Graphics_GetViewport(vp);
    EXPECT_EQ(vp[2], 40);
    EXPECT_EQ(gpu.target[0], Texture_GetGPUTexture(Surface_GetTexture(s))->gpu);
    EXPECT_TRUE(Surface_IsInStack(s));
    // Being anywhere in the stack blocks a resize, which raises an error instead of returning
    // false.
    EXPECT_EQ(Raised([&] { Surface_Resize(s, 8, 8); }),
              "Surface in use via surface_set_target(). It can not be resized until it has been removed from the "
              "surface stack.");

    ASSERT_TRUE(Surface_ResetTarget());
    EXPECT_EQ(Surface_GetTarget(), -1);
    EXPECT_EQ(gpu.target[0], frameTarget);
    EXPECT_EQ(def->viewX, 100.0f);
    EXPECT_EQ(def->viewWidth, 320.0f);
    EXPECT_EQ(std::memcmp(&before, &def->GetViewMat(), sizeof before), 0);
    Graphics_GetViewport(vp);
    EXPECT_EQ(vp[2], 320);
}

TEST_F(SurfaceTest, StackLimitsAndUnbalancedResetsAreReported) {
    const int32_t s = Surface_Create(8, 8, -1, 6);
    EXPECT_EQ(Raised([] { Surface_ResetTarget(); }),
              "Unbalanced surface stack. you are trying to pop a surface that has not been set.");
    EXPECT_EQ(Raised([] { Surface_SetTarget(0, 99); }), "Trying to set a surface target that does not exist.");
    // Setting the bound surface again pushes without touching the device.
    ASSERT_TRUE(Surface_SetTarget(0, s));
    const size_t calls = gpu.calls.size();
    // Starts at 1 because the push above already took one entry, so the loop leaves the stack
    // exactly full.
    for (int i = 1; i < kSurfaceStackSize; ++i) ASSERT_TRUE(Surface_SetTarget(0, s)) << i;
    EXPECT_EQ(gpu.calls.size(), calls);
    EXPECT_EQ(Raised([&] { Surface_SetTarget(0, s); }),
              "Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
    // As many resets as successful pushes bring the depth to 0, so the refused push left no entry
    // behind.
    for (int i = 0; i < kSurfaceStackSize; ++i) ASSERT_TRUE(Surface_ResetTarget());
    EXPECT_EQ(Surface_StackDepth(), 0);
    EXPECT_EQ(Surface_GetTarget(), -1);
}

TEST_F(SurfaceTest, ExtraSlotPushesNothingAndTheNextResetUnbindsIt) {
    const int32_t a = Surface_Create(8, 8, -1, 6), b = Surface_Create(8, 8, -1, 6);
    ASSERT_TRUE(Surface_SetTarget(0, a));
    ASSERT_TRUE(Surface_SetTarget(2, b));
    // Binding slot 2 leaves the depth at 1, so the single reset below has to undo both bindings.
    EXPECT_EQ(Surface_StackDepth(), 1);
    EXPECT_EQ(Surface_GetTargetExt(2), b);
    EXPECT_EQ(Surface_GetTargetExt(9), -1);
    ASSERT_TRUE(Surface_ResetTarget());
    EXPECT_EQ(Surface_GetTargetExt(2), -1);
    EXPECT_EQ(gpu.target[2], 0u);
}

TEST_F(SurfaceTest, FreeingTheBoundSurfacePopsOnceAndDestroyingTheSavedCameraMarksTheEntry) {
    const int32_t s = Surface_Create(8, 8, -1, 6);
    CCamera* other = g_CameraManager.CreateCamera();
    // With `other` active, the push saves this camera's view and not the default camera's.
    g_CameraManager.SetActiveCamera(other);
    other->viewX = 5;
    other->viewWidth = 50;
    other->viewHeight = 50;
    ASSERT_TRUE(Surface_SetTarget(0, s));
    g_CameraManager.DestroyCamera(other->id);
    // The entry's camera is gone: the reset gives the active camera the saved rectangle.
    ASSERT_TRUE(Surface_ResetTarget());
    CCamera* active = g_CameraManager.GetActive();
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->viewX, 5.0f);
    EXPECT_EQ(active->viewWidth, 50.0f);

    ASSERT_TRUE(Surface_SetTarget(0, s));
    // Freeing does the pop itself: the depth falls to 0 with no call to `Surface_ResetTarget`.
    Surface_Free(s, false);
    EXPECT_EQ(Surface_StackDepth(), 0);
    EXPECT_FALSE(Surface_Exists(s));
}

TEST_F(SurfaceTest, ReadBackOutsideTheSurfaceFillsTransparentBlack) {
    const int32_t s = Surface_Create(100, 100, -1, 6);
    Paint(s);
    // Covers surface pixels -10 to 9 on both axes, so bitmap pixel (x, y) is surface pixel (x -
    // 10, y - 10).
    std::unique_ptr<CBitmap32> b = GR_Surface_Screenshot_Part(s, -10, -10, 20, 20);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->GetWidth(), 20);
    EXPECT_EQ(b->Pixel(0, 0), 0u);
    EXPECT_EQ(b->Pixel(9, 9), 0u);
    // Bitmaps hold 0xAARRGGBB: surface pixel (0, 0) is R 0, G 0, B 7.
    EXPECT_EQ(b->Pixel(10, 10), 0xFF000007u);
    // Surface pixel (9, 2): R 9, G 2, B 7.
    EXPECT_EQ(b->Pixel(19, 12), 0xFF090207u);
    // Here red is the low byte, the reverse of the bitmap's order: R 3, G 4, B 7 reads 0x070403.
    EXPECT_EQ(Surface_GetPixel(s, 3, 4), 0x070403u);
    EXPECT_EQ(Surface_GetPixelExt(s, 3, 4), 0xFF070403u);
    EXPECT_EQ(Surface_GetPixel(s, 300, 4), 0u);

    // No bitmap is made from a surface of format 10; the caller gets null.
    const int32_t f = Surface_Create(4, 4, -1, 10);
    EXPECT_EQ(GR_Surface_Screenshot_Part(f, 0, 0, 2, 2), nullptr);
}

TEST_F(SurfaceTest, CopyPartWritesOnlyWhatLandsOnTheDestination) {
    const int32_t src = Surface_Create(16, 16, -1, 6), dst = Surface_Create(8, 8, -1, 6);
    Paint(src);
    // The 4 x 4 block would cover 6 to 9 on both axes, but the destination ends at 7, so only 2 x
    // 2 pixels land. Destination (7, 7) comes from source (3, 4).
    ASSERT_TRUE(Surface_CopyPart(dst, 6, 6, src, 2, 3, 4, 4));
    EXPECT_EQ(Surface_GetPixel(dst, 6, 6), 0x070302u);
    EXPECT_EQ(Surface_GetPixel(dst, 7, 7), 0x070403u);
    EXPECT_EQ(Surface_GetPixelExt(dst, 5, 5), 0u);
    EXPECT_FALSE(Surface_Copy(dst, 0, 0, 99));
}

TEST_F(SurfaceTest, DrawingPassesTheSurfaceTextureAndZeroSizesDrawNothing) {
    const int32_t s = Surface_Create(32, 16, -1, 6);
    Surface_DrawStretched(s, 0, 0, 0, 10, 0xFFFFFF, 1);
    // A missing surface is skipped silently here, whereas `Surface_DrawPart` at the end raises an
    // error for one.
    Surface_Draw(99, 0, 0);
    EXPECT_TRUE(TakeDraws().empty());
    Surface_DrawStretched(s, 0, 0, 64, 64, 0xFFFFFF, 1);
    const float rect[4] = {0, 0, 64, 16};
    Surface_DrawTiled(s, 0, 0, 1, 1, true, false, rect, 0xFFFFFF, 1);
    const auto draws = TakeDraws();
    ASSERT_FALSE(draws.empty());
    EXPECT_EQ(draws[0].texture0, Texture_GetGPUTexture(Surface_GetTexture(s))->gpu);
    // Vertices are summed over all draws, so the check holds however the quads are batched: 6 for
    // each of 3 quads, 18 in all.
    size_t vertices = 0;
    for (const auto& d : draws) vertices += static_cast<size_t>(d.draw.count);
    EXPECT_EQ(vertices, 6u * (1 + 2));  // the stretched quad and two tiles across 64 pixels
    EXPECT_EQ(Raised([] { Surface_DrawPart(99, 0, 0, 1, 1, 0, 0, 1, 1, 0, 1); }), "Trying to use non-existing surface.");
}

TEST_F(SurfaceTest, TiledTextureWithAStepThatTruncatesToZeroDrawsNothing) {
    const int32_t s = Surface_Create(1, 1, -1, 6);
    // A 1 pixel texture at scale 0.5 gives a horizontal step of 0.5, which truncates to 0; a loop
    // advancing by that would never get across the 100 pixel area.
    EXPECT_FALSE(Texture_DrawTiled(Surface_GetTexture(s), 0, 0, 0, 0, 0.5f, 1, true, true, 0, 0, 100, 100, 0, 1));
    EXPECT_TRUE(TakeDraws().empty());
}

TEST(ColourPacking, FloatToByteClampsAndTruncates) {
    EXPECT_EQ(Colour_FloatToByte(-1), 0);
    // 0.5 * 255 is 127.5, and the fraction is dropped, not rounded.
    EXPECT_EQ(Colour_FloatToByte(0.5f), 127);
    EXPECT_EQ(Colour_FloatToByte(7), 255);
    // Only the top byte changes, from AA to 80; the colour below it stays.
    EXPECT_EQ(Colour_SetAlpha(0xAA123456u, 0x80), 0x80123456u);
}

}  // namespace

namespace {

TEST_F(SurfaceTest, BuffersTakeAndGiveBackTheSurfacePixelsInTheTexturesFormat) {
    const int32_t s = Surface_Create(4, 3, -1, 6);
    Paint(s);
    // Starts at one byte, so taking the 4 * 3 * 4 = 48 bytes of pixels has to grow it.
    IBuffer taken(1, BUFFER_GROW, 1);
    taken.GetSurface(s);
    ASSERT_GE(taken.m_size, 4 * 3 * 4);
    EXPECT_EQ(taken.m_data[(2 * 4 + 3) * 4 + 0], 3);  // pixel (3, 2): R = x, G = y
    EXPECT_EQ(taken.m_data[(2 * 4 + 3) * 4 + 1], 2);

    std::vector<uint8_t> flat(4 + 4 * 3 * 4, 0);
    // The first 4 bytes stay zero as a lead-in, which is why the pixels are given from offset 4.
    // Each pixel is R 200, A 255, read back as 0xFF0000C8.
    for (size_t i = 4; i < flat.size(); i += 4) flat[i] = 200, flat[i + 3] = 255;
    IBuffer given(flat.data(), static_cast<int32_t>(flat.size()), BUFFER_FIXED, 1, false);
    given.SetSurface(s, 4);
    EXPECT_EQ(Surface_GetPixelExt(s, 1, 1), 0xFF0000C8u);
    // From offset 8 only 44 of the 52 bytes remain, and the surface needs 48.
    given.SetSurface(s, 8);  // too few bytes left for the whole surface: nothing changes
    EXPECT_EQ(Surface_GetPixelExt(s, 1, 1), 0xFF0000C8u);

    IBuffer none(1, BUFFER_GROW, 1);
    // For an id that does not exist nothing is written, and the cursor stays at the start.
    none.GetSurface(99);
    EXPECT_EQ(none.m_cursor, 0);
}

}  // namespace
