// Surfaces on OpenGL (llvmpipe through SDL's offscreen driver), through the built-ins game code
// calls: what is drawn into a surface stays in it, lands in the frame where the surface is
// drawn, and comes back exactly through read-back, copies and resizes.
#include <gtest/gtest.h>

#include <vector>

#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Function/BuiltinFixture.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Surface.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Main.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "support/GraphicsFixture.h"

namespace {

using fntest::Value;

constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kRed = 0xFF0000FFu;  // 0xAABBGGRR
constexpr uint32_t kGreen = 0xFF00FF00u;

class SurfacePixels : public mbtest::GLGraphicsTest {
protected:
    void SetUp() override {
        GLGraphicsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The render-state reset keeps the blend operations, and an earlier test may have left a
        // subtracting one.
        RenderStateManager::SetRenderState(kRS_BlendOp, 0);
        RenderStateManager::SetRenderState(kRS_BlendOpAlpha, 0);
        Graphics_SetAlpha(1.0);
        Function_Free();
        Variable_InitNameTables(0, 8);
        Function_Graphic_Register();
        Function_Surface_Register();
        Surface_ResetAll();
        Camera_Manager().Clear();
        Camera_Manager().SetSearchStart(0);
        Camera_SetDefault(Camera_Manager().CreateCamera()->id);
        CameraStateCache_UseDefaultCamera(0, 0, kWidth, kHeight, 0);
    }
    void TearDown() override {
        while (Surface_StackDepth() > 0) Surface_ResetTarget();
        Surface_FreeAll();
        Surface_ResetAll();
        Camera_Manager().Clear();
        Camera_SetDefault(-1);
        Function_Free();
        Variable_FreeNameTables();
        GLGraphicsTest::TearDown();
    }
    std::string Call(const char* name, std::vector<Value> args = {}) {
        return fntest::Show(fntest::CallBuiltinWith(name, args));
    }
    // A surface of w x h: red, with a green square over pixels 2 to 4 of both axes.
    int32_t Painted(int32_t w, int32_t h, int32_t format = 6) {
        const int32_t s = Surface_Create(w, h, -1, format);
        EXPECT_GE(s, 0);
        EXPECT_EQ(Call("surface_set_target", {s}), "1");
        Call("draw_clear", {0x0000FF});
        Call("draw_set_colour", {0x00FF00});
        Call("draw_rectangle", {2, 2, 4, 4, 0});
        EXPECT_EQ(Call("surface_reset_target"), "1");
        return s;
    }
};

TEST_F(SurfacePixels, WhatIsDrawnIntoASurfaceLandsInTheFrameWhereItIsDrawn) {
    const int32_t s = Painted(8, 8);
    // The frame's view came back with the pop: the rectangle below is in frame coordinates.
    Call("draw_set_colour", {0xFFFFFF});
    Call("draw_surface", {s, 10, 20});
    const struct {
        int32_t x, y;
        uint32_t expected;
    } cases[] = {
        {10, 20, kRed},   {17, 27, kRed},   {12, 22, kGreen}, {14, 24, kGreen},
        {15, 25, kRed},   {9, 20, kBlack},  {18, 27, kBlack}, {10, 28, kBlack},
        {0, 0, kBlack},
    };
    for (const auto& c : cases) EXPECT_EQ(FramePixel(c.x, c.y), c.expected) << c.x << "," << c.y;
    EXPECT_EQ(Call("surface_getpixel", {s, 3, 3}), std::to_string(kGreen & 0xFFFFFFu));
    EXPECT_EQ(Call("surface_getpixel_ext", {s, 0, 7}), std::to_string(kRed));
}

// Nothing is drawn into the surface after its clear: the clear is still carried out before the
// surface is drawn.
TEST_F(SurfacePixels, ASurfaceDrawnRightAfterItsClearShowsTheClear) {
    const int32_t s = Surface_Create(8, 8, -1, 6);
    ASSERT_GE(s, 0);
    EXPECT_EQ(Call("surface_set_target", {s}), "1");
    Call("draw_clear", {0x0000FF});
    EXPECT_EQ(Call("surface_reset_target"), "1");
    Call("draw_set_colour", {0xFFFFFF});
    Call("draw_surface", {s, 10, 20});
    EXPECT_EQ(FramePixel(10, 20), kRed);
    EXPECT_EQ(FramePixel(17, 27), kRed);
    EXPECT_EQ(FramePixel(18, 27), kBlack);
}

TEST_F(SurfacePixels, StretchedAndPartDrawingMapTexelsToPixels) {
    const int32_t s = Painted(8, 8);
    Call("draw_surface_stretched", {s, 0, 0, 16, 16});
    EXPECT_EQ(FramePixel(4, 4), kGreen);   // texel 2 doubled
    EXPECT_EQ(FramePixel(9, 9), kGreen);   // texel 4
    EXPECT_EQ(FramePixel(10, 10), kRed);   // texel 5
    Call("draw_surface_part", {s, 2, 2, 3, 3, 40, 30});
    EXPECT_EQ(FramePixel(40, 30), kGreen);
    EXPECT_EQ(FramePixel(42, 32), kGreen);
    EXPECT_EQ(FramePixel(43, 33), kBlack);
}

TEST_F(SurfacePixels, CopiesAndResizesKeepExactPixels) {
    const int32_t s = Painted(8, 8);
    const int32_t d = Surface_Create(8, 8, -1, 6);
    Call("surface_copy_part", {d, 0, 0, s, 2, 2, 3, 3});
    EXPECT_EQ(Call("surface_getpixel_ext", {d, 0, 0}), std::to_string(kGreen));
    EXPECT_EQ(Call("surface_getpixel_ext", {d, 2, 2}), std::to_string(kGreen));
    EXPECT_EQ(Call("surface_getpixel_ext", {d, 3, 3}), "0");  // a fresh surface is transparent black

    // Between formats the copy is drawn, and leaves the targets and the GPU state as they were.
    const int32_t wide = Surface_Create(8, 8, -1, 14);
    const int32_t blend = RenderStateManager::GetRenderState(12);
    Call("surface_copy", {wide, 1, 1, s});
    EXPECT_EQ(Call("surface_getpixel_ext", {wide, 4, 4}), "[0, 1, 0, 1]");
    EXPECT_EQ(Call("surface_getpixel_ext", {wide, 1, 1}), "[1, 0, 0, 1]");
    EXPECT_EQ(Call("surface_getpixel_ext", {wide, 0, 0}), "[0, 0, 0, 0]");
    EXPECT_EQ(Surface_StackDepth(), 0);
    EXPECT_EQ(Surface_GetTarget(), -1);
    EXPECT_EQ(RenderStateManager::GetRenderState(12), blend);

    // A float surface resized stays float: its pixels still come back as four reals.
    const int32_t f = Surface_Create(4, 4, -1, 15);
    ASSERT_EQ(Call("surface_resize", {f, 6, 6}), "1");
    ASSERT_EQ(Call("surface_set_target", {f}), "1");
    Graphics_Clear(0xFF0000FFu);
    ASSERT_EQ(Call("surface_reset_target"), "1");
    EXPECT_EQ(Call("surface_get_format", {f}), "15");
    EXPECT_EQ(Call("surface_getpixel_ext", {f, 5, 5}), "[1, 0, 0, 1]");
}

}  // namespace
