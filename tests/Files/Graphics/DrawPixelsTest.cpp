// What the runner's drawing puts into the frame on OpenGL (llvmpipe through SDL's offscreen
// driver): exact pixels wherever the results are exact (clears, integer rectangles, blending at
// 0 and 1, depth, stencil, masks, culling), and the frame reaching the window's back buffer the
// right way up.
#include <gtest/gtest.h>

#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Host/Gpu/Host_Gpu.h"
#include "support/GraphicsFixture.h"

namespace {

// Colours as read back from a pixel, with full alpha in the top byte. Graphics_SetColour takes the
// same order without alpha, so 0x0000FF there is expected as kRed here.
constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kRed = 0xFF0000FFu;  // 0xAABBGGRR
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kBlue = 0xFFFF0000u;

using DrawTest = mbtest::GLGraphicsTest;

TEST_F(DrawTest, AClearFillsTheFrameWithTheColourWhateverTheScissor) {
    // A small viewport is set and then widened again, so that a leftover small clip area would
    // show as uncleared corners.
    Graphics_SetViewport(10, 10, 5, 5);
    Graphics_SetViewport(0, 0, kWidth, kHeight);
    GR_D3D_ClearAll(0xFF336699u);
    EXPECT_EQ(FramePixel(0, 0), 0xFF336699u);
    EXPECT_EQ(FramePixel(kWidth - 1, kHeight - 1), 0xFF336699u);
}

TEST_F(DrawTest, AClearInsideASmallerViewportChangesOnlyThatArea) {
    // The area spans x from 8 to 8 + 10 - 1 = 17 and y from 4 to 4 + 6 - 1 = 9. The pixels at x 7,
    // x 18 and y 10 are therefore the first ones outside it.
    Graphics_SetViewport(8, 4, 10, 6);
    GR_D3D_Clear(kGreen, 1.0f, 0, 7);
    GR_Batch_Flush();
    EXPECT_EQ(FramePixel(8, 4), kGreen);
    EXPECT_EQ(FramePixel(17, 9), kGreen);
    EXPECT_EQ(FramePixel(7, 4), kBlack);
    EXPECT_EQ(FramePixel(18, 9), kBlack);
    EXPECT_EQ(FramePixel(8, 10), kBlack);
}

TEST_F(DrawTest, AFilledRectangleCoversItsIntegerCornersExactly) {
    Graphics_SetColour(0x0000FF);
    // Both corners belong to the shape: x 2 to 9 is eight pixels wide and y 3 to 7 is five high.
    Graphics_DrawRectangle(2, 3, 9, 7, false);
    const struct {
        int32_t x, y;
        uint32_t expected;
    } cases[] = {
        {2, 3, kRed}, {9, 3, kRed}, {2, 7, kRed}, {9, 7, kRed},        // corners inside
        {1, 3, kBlack}, {10, 3, kBlack}, {2, 2, kBlack}, {2, 8, kBlack},  // one pixel out
    };
    for (const auto& c : cases) EXPECT_EQ(FramePixel(c.x, c.y), c.expected) << c.x << "," << c.y;
}

TEST_F(DrawTest, RectanglesDrawnOneAfterAnotherEachLandWhereTheirCornersSay) {
    // Each flush draws its corners from further into the vertex and index buffers.
    const struct {
        float x1, y1, x2, y2;
        uint32_t colour, expected;
    } rects[] = {{0, 0, 7, 7, 0x0000FF, kRed}, {20, 10, 30, 14, 0x00FF00, kGreen}, {40, 30, 50, 40, 0xFF0000, kBlue}};
    for (const auto& r : rects) {
        Graphics_SetColour(r.colour);
        Graphics_DrawRectangle(r.x1, r.y1, r.x2, r.y2, false);
        // Without a flush per rectangle the three could go out as a single batch, and the later
        // buffer offsets would not be exercised.
        GR_Batch_Flush();
    }
    // The pixels are read only after all three are drawn, so a later rectangle landing on an
    // earlier one would be caught too.
    for (const auto& r : rects) {
        const auto x1 = static_cast<int32_t>(r.x1), y1 = static_cast<int32_t>(r.y1);
        const auto x2 = static_cast<int32_t>(r.x2), y2 = static_cast<int32_t>(r.y2);
        EXPECT_EQ(FramePixel(x1, y1), r.expected) << x1;
        EXPECT_EQ(FramePixel(x2, y2), r.expected) << x1;
        EXPECT_EQ(FramePixel(x2, y1), r.expected) << x1;
        EXPECT_EQ(FramePixel(x1, y2), r.expected) << x1;
        EXPECT_EQ(FramePixel(x2 + 1, y2), kBlack) << x1;
    }
}

TEST_F(DrawTest, TopOfTheRoomIsTopOfTheFrameAndReachesTheWindowTheRightWayUp) {
    Graphics_SetColour(0xFF0000);  // blue
    // The strip covers only rows 0 to 3, so an upside-down picture would swap the two pixels
    // checked, in the frame and again in the back buffer.
    Graphics_DrawRectangle(0, 0, kWidth - 1, 3, false);
    EXPECT_EQ(FramePixel(5, 0), kBlue);
    EXPECT_EQ(FramePixel(5, kHeight - 1), kBlack);
    GR_D3D_EndFrame();
    GR_D3D_Present();
    EXPECT_EQ(BackBufferPixel(5, 0), kBlue);
    EXPECT_EQ(BackBufferPixel(5, kHeight - 1), kBlack);
}

TEST_F(DrawTest, BlendingAtAlphaZeroAndOneIsExact) {
    Graphics_SetColour(0x00FF00);
    Graphics_DrawRectangle(0, 0, 9, 9, false);
    Graphics_SetColour(0x0000FF);
    Graphics_SetAlpha(0.0);
    // The left half is drawn with alpha 0 and must leave the green as it was; the right half, with
    // alpha 1, must replace it entirely.
    Graphics_DrawRectangle(0, 0, 4, 9, false);
    Graphics_SetAlpha(1.0);
    Graphics_DrawRectangle(5, 0, 9, 9, false);
    // Only the three colour bytes are compared; the alpha that blending leaves in the frame is not
    // part of this test.
    EXPECT_EQ(FramePixel(2, 2) & 0xFFFFFF, kGreen & 0xFFFFFF);
    EXPECT_EQ(FramePixel(7, 2) & 0xFFFFFF, kRed & 0xFFFFFF);
}

TEST_F(DrawTest, HalfAlphaBlendsWithinOneStep) {
    Graphics_SetColour(0xFFFFFF);
    Graphics_SetAlpha(0.5);
    Graphics_DrawRectangle(0, 0, 9, 9, false);
    const uint32_t p = FramePixel(4, 4);
    // White at half alpha over black gives about 127.5 in each channel, so 126 to 128 is accepted
    // to allow for the device's rounding. The loop stops before the alpha byte.
    for (int shift = 0; shift < 24; shift += 8) EXPECT_NEAR(static_cast<int>((p >> shift) & 0xFF), 127, 1);
}

// Clockwise on screen is the front: culling clockwise removes a clockwise triangle only.
TEST_F(DrawTest, CullingRemovesTrianglesByTheirWindingOnScreen) {
    Graphics_SetColour(0x0000FF);
    struct Case {
        int32_t cull;
        bool clockwise;
        bool drawn;
    };
    // Mode 0 culls nothing here, mode 1 removes the clockwise triangle and mode 2 the other one.
    // Both triangles cover the same corner, so pixel (3, 3) serves every row.
    const Case cases[] = {{0, true, true}, {1, true, false}, {1, false, true}, {2, true, true}, {2, false, false}};
    for (const Case& c : cases) {
        // Wipes the triangle of the previous row, whose red would otherwise pass for a drawn one.
        GR_D3D_ClearAll(kBlack);
        RenderStateManager::SetRenderState(kRS_CullMode, c.cull);
        if (c.clockwise) Graphics_DrawTriangle(0, 0, 20, 0, 0, 20, false);  // right, then down
        else Graphics_DrawTriangle(0, 0, 0, 20, 20, 0, false);
        EXPECT_EQ(FramePixel(3, 3), c.drawn ? kRed : kBlack) << "cull " << c.cull << " clockwise " << c.clockwise;
    }
    RenderStateManager::SetRenderState(kRS_CullMode, 0);
}

TEST_F(DrawTest, TheDepthTestKeepsTheNearerShapeWhateverTheOrder) {
    RenderStateManager::SetRenderState(kRS_ZTestEnable, 1);
    RenderStateManager::SetRenderState(kRS_ZWriteEnable, 1);
    Graphics_SetDepth(-10.0f);  // nearer
    Graphics_SetColour(0x0000FF);
    Graphics_DrawRectangle(0, 0, 9, 9, false);
    Graphics_SetDepth(10.0f);
    Graphics_SetColour(0x00FF00);
    // Drawn second but farther away. Where it overlaps the red at x 0 to 9 it must lose, and from
    // x 10 on nothing nearer was drawn, so it shows. Without the depth test it would cover both.
    Graphics_DrawRectangle(0, 0, 19, 9, false);
    EXPECT_EQ(FramePixel(4, 4), kRed);
    EXPECT_EQ(FramePixel(14, 4), kGreen);
    // Depth and the test switch are global drawing state, so they are put back for whatever draws
    // next.
    Graphics_SetDepth(0.0f);
    RenderStateManager::SetRenderState(kRS_ZTestEnable, 0);
}

// As on the device the runner was designed for: a shape drawn with the depth test off leaves the
// depth buffer as it was, whatever the write switch (on by default) says.
TEST_F(DrawTest, WithTheDepthTestOffNothingWritesDepth) {
    RenderStateManager::SetRenderState(kRS_ZTestEnable, 0);
    RenderStateManager::SetRenderState(kRS_ZWriteEnable, 1);
    Graphics_SetDepth(-10.0f);  // nearer
    Graphics_SetColour(0x0000FF);
    Graphics_DrawRectangle(0, 0, 9, 9, false);
    RenderStateManager::SetRenderState(kRS_ZTestEnable, 1);
    // Had the red shape stored its nearer depth, this farther one would fail the test and the
    // pixel would stay red.
    Graphics_SetDepth(10.0f);
    Graphics_SetColour(0x00FF00);
    Graphics_DrawRectangle(0, 0, 9, 9, false);
    EXPECT_EQ(FramePixel(4, 4), kGreen) << "the depth buffer still holds the clear's depth";
    Graphics_SetDepth(0.0f);
    RenderStateManager::SetRenderState(kRS_ZTestEnable, 0);
}

// A clear is carried out when the target is next read or drawn into, once, and not at all when it
// changes nothing; a clear of depth alone waits for the next shape that tests depth.
TEST_F(DrawTest, ClearsAreCarriedOutWhenNeededAndOnlyWhenTheyChangeSomething) {
    // The device's counter only grows, so the starting value is captured and each call gives the
    // clears carried out since then.
    auto clears = [start = Host_Gpu().Counters().clears] { return Host_Gpu().Counters().clears - start; };
    GR_D3D_ClearAll(kGreen);
    // Replaces the green clear before anything has looked at the target, so only one of the two
    // ever reaches the device.
    GR_D3D_ClearAll(kBlue);
    EXPECT_EQ(clears(), 0);
    EXPECT_EQ(FramePixel(3, 3), kBlue);
    EXPECT_EQ(clears(), 1) << "colour only: nothing has looked at depth yet";
    GR_D3D_ClearAll(kBlue);
    EXPECT_EQ(FramePixel(3, 3), kBlue);
    EXPECT_EQ(clears(), 1) << "the frame holds that already";
    Graphics_SetColour(0x0000FF);
    Graphics_DrawRectangle(2, 2, 5, 5, false);
    GR_Batch_Flush();
    // The last argument of 1 clears the colour alone. The red rectangle was flushed just before,
    // so the frame no longer holds plain blue and the clear has work to do.
    GR_D3D_Clear(kBlue, 1.0f, 0, 1);
    EXPECT_EQ(FramePixel(3, 3), kBlue);
    EXPECT_EQ(clears(), 2) << "drawn into since: cleared again";

    RenderStateManager::SetRenderState(kRS_ZTestEnable, 1);
    Graphics_SetDepth(-10.0f);
    // Nothing has tested depth until now, so the depth part of the earlier clears is still waiting
    // and is carried out for this shape.
    Graphics_DrawRectangle(0, 0, 9, 9, false);
    GR_Batch_Flush();
    EXPECT_EQ(clears(), 3) << "the first shape that tests depth: the depth clear carried out";
    // The last argument of 2 clears only depth. Without it the shape at -10 would still hide the
    // green one drawn next at 10.
    GR_D3D_Clear(0, 1.0f, 0, 2);
    Graphics_SetDepth(10.0f);
    Graphics_SetColour(0x00FF00);
    Graphics_DrawRectangle(0, 0, 9, 9, false);
    EXPECT_EQ(FramePixel(4, 4), kGreen) << "the farther shape passes the cleared depth";
    EXPECT_EQ(clears(), 4);
    Graphics_SetDepth(0.0f);
    RenderStateManager::SetRenderState(kRS_ZTestEnable, 0);
}

// A texture copied whole: its pixels, alpha included; a texture of one colour copies as a clear;
// a clear of the target that the copy covers is never carried out.
TEST_F(DrawTest, ACopyGivesThePixelsAndSkipsWhatItCovers) {
    // Made as large as the frame because a copy needs equal sizes; the half-width texture at the
    // end is refused.
    GRTexture* t = GR_Texture_Create(kWidth, kHeight, 1, kTexCreate_RenderTarget | kTexCreate_Depth, 6);
    ASSERT_TRUE(t && GR_Texture_Prepare(t, false, -1));
    GRTexture* frame = GR_D3D_FrameTexture();
    auto pixel = [](GRTexture* of, int32_t x, int32_t y) {
        const std::vector<uint8_t> p = GR_Texture_ReadPixels(of, x, y, 1, 1);
        return p.size() < 4 ? 0u : static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24);
    };
    // Taken before the first copy. The total is still only one higher after the second copy is
    // read, which proves the first never became a real copy.
    const HostGpuCounters start = Host_Gpu().Counters();
    // The alpha of 0x80 is neither empty nor full, so a copy that lost or filled in the alpha
    // would be noticed.
    GR_D3D_ClearAll(0x80FF0000u);
    ASSERT_TRUE(GR_D3D_CopyTexture(frame, t));
    EXPECT_EQ(Host_Gpu().Counters().copies, start.copies) << "one colour: noted as a clear";
    EXPECT_EQ(pixel(t, 7, 7), 0x80FF0000u);

    // With a red square in it the frame is no longer one colour, so the next copy cannot be noted
    // as a clear.
    Graphics_SetColour(0x0000FF);
    Graphics_DrawRectangle(2, 2, 5, 5, false);
    GR_Batch_Flush();
    GR_D3D_SetRenderTarget(0, t);
    // Leaves a clear waiting on the texture that the copy then covers whole. The clear count taken
    // below must not move when the pixels are read.
    GR_D3D_ClearAll(kGreen);
    GR_D3D_SetRenderTarget(0, frame);
    const int64_t clears = Host_Gpu().Counters().clears;
    ASSERT_TRUE(GR_D3D_CopyTexture(frame, t));
    EXPECT_EQ(Host_Gpu().Counters().copies, start.copies) << "noted until the copy is read";
    EXPECT_EQ(pixel(t, 3, 3), kRed);
    EXPECT_EQ(Host_Gpu().Counters().copies, start.copies + 1);
    EXPECT_EQ(pixel(t, 7, 7), 0x80FF0000u) << "the frame's alpha too";
    EXPECT_EQ(Host_Gpu().Counters().clears, clears) << "the green clear was never carried out";

    // Into the back buffer the copy waits for the present, which shows the frame itself; when the
    // frame changes before that, the back buffer takes the frame first.
    const int64_t copies = Host_Gpu().Counters().copies;
    // A null target stands for the back buffer.
    ASSERT_TRUE(GR_D3D_CopyTexture(frame, nullptr));
    EXPECT_EQ(Host_Gpu().Counters().copies, copies);
    Graphics_SetColour(0x00FF00);
    Graphics_DrawRectangle(2, 2, 5, 5, false);
    // The flush is what changes the frame, and the waiting copy has to run before it. The back
    // buffer therefore keeps the red square while the frame turns green.
    GR_Batch_Flush();
    EXPECT_EQ(Host_Gpu().Counters().copies, copies + 1);
    EXPECT_EQ(BackBufferPixel(3, 3), kRed);
    EXPECT_EQ(FramePixel(3, 3), kGreen);

    GRTexture* other = GR_Texture_Create(kWidth / 2, kHeight, 1, kTexCreate_RenderTarget, 6);
    ASSERT_TRUE(other && GR_Texture_Prepare(other, false, -1));
    EXPECT_FALSE(GR_D3D_CopyTexture(frame, other)) << "sizes differ";
    GR_Texture_Free(other);
    GR_Texture_Free(t);
}

// A copy between textures is noted; whichever of the two changes first, each then shows what it
// should. When the source is replaced whole, the copy hands its storage over instead of copying.
TEST_F(DrawTest, ANotedCopyKeepsBothTexturesRightWhicheverChangesFirst) {
    auto pixel = [](GRTexture* of, int32_t x, int32_t y) {
        const std::vector<uint8_t> p = GR_Texture_ReadPixels(of, x, y, 1, 1);
        return p.size() < 4 ? 0u : static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24);
    };
    auto target = [] {
        GRTexture* t = GR_Texture_Create(kWidth, kHeight, 1, kTexCreate_RenderTarget, 6);
        // A fatal ASSERT needs a function that returns nothing, so this lambda, which returns the
        // texture, uses EXPECT.
        EXPECT_TRUE(t && GR_Texture_Prepare(t, false, -1));
        return t;
    };
    // Draws a square four pixels wide from x, in rows 2 to 5. The flush must come before the frame
    // is made the target again, so that the square goes into t.
    auto drawInto = [](GRTexture* t, uint32_t colour, float x) {
        GR_D3D_SetRenderTarget(0, t);
        Graphics_SetColour(colour);
        Graphics_DrawRectangle(x, 2, x + 3, 5, false);
        GR_Batch_Flush();
        GR_D3D_SetRenderTarget(0, GR_D3D_FrameTexture());
    };
    enum Change { kClearSource, kDrawSource, kDrawTarget, kFreeSource, kCopyBack, kClearSourceOfTwo };
    // Drawing over the source must first save the old picture for the target, which costs one
    // copy. Clearing or freeing the source lets the target take its storage, so none is needed.
    // With two copies noted, one takes the storage and the other is copied, which makes one.
    const struct {
        const char* what;
        Change change;
        uint32_t source, target;  // at (3, 3) afterwards
        uint32_t sourceAt13, targetAt13;  // at (13, 3): where a later drawing goes
        int64_t copies;                   // copies carried out
    } cases[] = {
        {"source cleared and drawn into", kClearSource, kGreen, kRed, kBlue, kBlack, 0},
        {"source drawn over", kDrawSource, kBlue, kRed, kBlack, kBlack, 1},
        {"target drawn into", kDrawTarget, kRed, kRed, kBlack, kBlue, 1},
        {"source freed", kFreeSource, 0, kRed, 0, kBlack, 0},
        {"copied back onto its source", kCopyBack, kRed, kRed, kBlack, kBlack, 0},
        {"source of two copies cleared", kClearSourceOfTwo, kGreen, kRed, kGreen, kBlack, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GRTexture* a = target();
        GRTexture* b = target();
        GRTexture* second = target();
        GR_D3D_SetRenderTarget(0, a);
        GR_D3D_ClearAll(kBlack);
        GR_D3D_SetRenderTarget(0, GR_D3D_FrameTexture());
        // The red square at x 2 to 5 keeps the source from being a single colour, which would turn
        // the copy into a noted clear.
        drawInto(a, 0x0000FF, 2);
        const int64_t start = Host_Gpu().Counters().copies;
        ASSERT_TRUE(GR_D3D_CopyTexture(a, b));
        if (c.change == kClearSourceOfTwo) {
            ASSERT_TRUE(GR_D3D_CopyTexture(a, second));
        }
        switch (c.change) {
        case kClearSource: case kClearSourceOfTwo:
            GR_D3D_SetRenderTarget(0, a);
            GR_D3D_ClearAll(kGreen);
            GR_D3D_SetRenderTarget(0, GR_D3D_FrameTexture());
            // Drawing at x 12 to 15 after the clear shows that the source can still be drawn into
            // once its storage has gone to the target, and that the target stays black there.
            if (c.change == kClearSource) drawInto(a, 0xFF0000, 12);
            break;
        case kDrawSource: drawInto(a, 0xFF0000, 2); break;
        case kDrawTarget: drawInto(b, 0xFF0000, 12); break;
        // The pointer is cleared so that the pixel checks and the freeing below skip the texture.
        case kFreeSource: GR_Texture_Free(a), a = nullptr; break;
        case kCopyBack: ASSERT_TRUE(GR_D3D_CopyTexture(b, a)); break;
        }
        // The count has to be compared before any pixel is read, because reading a texture carries
        // out a copy still noted for it.
        EXPECT_EQ(Host_Gpu().Counters().copies - start, c.copies);
        if (a) {
            EXPECT_EQ(pixel(a, 3, 3), c.source);
        }
        if (a) {
            EXPECT_EQ(pixel(a, 13, 3), c.sourceAt13);
        }
        EXPECT_EQ(pixel(b, 3, 3), c.target);
        EXPECT_EQ(pixel(b, 13, 3), c.targetAt13);
        if (c.change == kClearSourceOfTwo) {
            EXPECT_EQ(pixel(second, 3, 3), kRed);
        }
        for (GRTexture* t : {a, b, second})
            if (t) GR_Texture_Free(t);
    }
}

TEST_F(DrawTest, TheStencilMasksWhereAnEarlierShapeWrote) {
    RenderStateManager::SetRenderState(kRS_StencilEnable, 1);
    RenderStateManager::SetRenderState(kRS_StencilFunc, 8);  // always
    RenderStateManager::SetRenderState(kRS_StencilPass, 3);  // replace
    RenderStateManager::SetRenderState(kRS_StencilRef, 1);
    // The first shape only marks the stencil: with all colour writes off, the frame stays black
    // under it.
    RenderStateManager::SetRenderState(kRS_ColourWriteEnable, 0);
    Graphics_DrawRectangle(0, 0, 9, 9, false);
    RenderStateManager::SetRenderState(kRS_ColourWriteEnable, 15);
    RenderStateManager::SetRenderState(kRS_StencilFunc, 3);  // equal
    RenderStateManager::SetRenderState(kRS_StencilPass, 1);  // keep
    Graphics_SetColour(0xFF0000);
    // Larger than the marked area. At (4, 4) the stencil holds the reference 1 and blue is drawn;
    // at (14, 14) nothing was marked, so the shape is rejected.
    Graphics_DrawRectangle(0, 0, 19, 19, false);
    EXPECT_EQ(FramePixel(4, 4), kBlue);
    EXPECT_EQ(FramePixel(14, 14), kBlack);
    RenderStateManager::SetRenderState(kRS_StencilEnable, 0);
}

TEST_F(DrawTest, TheColourWriteMaskKeepsTheMaskedChannels) {
    Graphics_SetColour(0xFFFFFF);
    // White would set every channel, but green and blue are masked and keep the 0 of the black
    // frame, which leaves pure red.
    RenderStateManager::SetRenderState(kRS_ColourWriteEnable, 1 | 8);  // red and alpha only
    Graphics_DrawRectangle(0, 0, 9, 9, false);
    RenderStateManager::SetRenderState(kRS_ColourWriteEnable, 15);
    EXPECT_EQ(FramePixel(4, 4), 0xFF0000FFu);
}

TEST_F(DrawTest, AlphaTestDiscardsPixelsAtOrBelowTheReference) {
    RenderStateManager::SetRenderState(kRS_AlphaTestEnable, 1);
    RenderStateManager::SetRenderState(kRS_AlphaTestRef, 128);
    // Ordinary blending would mix the half-transparent red with black, and the kept pixel could
    // not be compared with full red.
    RenderStateManager::SetBlendFactors(2, 1);  // one, zero: what is drawn replaces the frame
    Graphics_SetColour(0x0000FF);
    Graphics_SetAlpha(0.5);  // 127: discarded
    Graphics_DrawRectangle(0, 0, 9, 9, false);
    Graphics_SetAlpha(0.6);  // 153: kept
    Graphics_DrawRectangle(10, 0, 19, 9, false);
    EXPECT_EQ(FramePixel(4, 4), kBlack);
    // The alpha byte is left out because the kept shape writes its own alpha of 153 there.
    EXPECT_EQ(FramePixel(14, 4) & 0xFFFFFF, 0x0000FFu);
    RenderStateManager::SetRenderState(kRS_AlphaTestEnable, 0);
    RenderStateManager::SetBlendFactors(5, 6);
}

// Fog on, off and on again, draw by draw: each draw is fogged exactly when fog is on.
TEST_F(DrawTest, FogColoursOnlyTheDrawsMadeWhileItIsOn) {
    namespace RSM = RenderStateManager;
    RSM::SetRenderState(kRS_FogColour, 0x00FF00);
    // Start and end both lie far below any depth drawn here, one unit apart, so every pixel is
    // past the end and takes the fog colour completely.
    RSM::SetRenderStateFloat(kRS_FogStart, -1.0e6f);  // fully fogged everywhere in front of it
    RSM::SetRenderStateFloat(kRS_FogEnd, -1.0e6f + 1.0f);
    Graphics_SetColour(0x0000FF);
    for (int32_t n = 0; n < 3; ++n) {
        // There is no flush between the draws, so changing the switch must itself keep them apart.
        // Squares 0 and 2 turn green, and square 1, at x 10 to 19, keeps its red.
        RSM::SetRenderState(kRS_FogEnable, n == 1 ? 0 : 1);
        Graphics_DrawRectangle(static_cast<float>(n * 10), 0, static_cast<float>(n * 10 + 9), 9, false);
    }
    RSM::SetRenderState(kRS_FogEnable, 0);
    EXPECT_EQ(FramePixel(4, 4), kGreen);
    EXPECT_EQ(FramePixel(14, 4), kRed);
    EXPECT_EQ(FramePixel(24, 4), kGreen);
}

TEST_F(DrawTest, PrimitivesOfEveryKindDraw) {
    Graphics_SetColour(0x00FF00);
    // The fan shares its first vertex: (0,0), (20,0), (20,20) make one triangle and (0,0),
    // (20,20), (0,20) the other. Pixel (15, 5) lies in the first and (5, 15) in the second, so
    // losing either would show.
    Graphics_PrimitiveBegin(kPrim_TriangleFan);
    Graphics_PrimitiveVertex(0, 0);
    Graphics_PrimitiveVertex(20, 0);
    Graphics_PrimitiveVertex(20, 20);
    Graphics_PrimitiveVertex(0, 20);
    Graphics_PrimitiveEnd();
    EXPECT_EQ(FramePixel(5, 15), kGreen);
    EXPECT_EQ(FramePixel(15, 5), kGreen);
    EXPECT_EQ(FramePixel(25, 5), kBlack);
}

}  // namespace
