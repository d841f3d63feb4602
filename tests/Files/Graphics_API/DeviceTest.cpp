// The device's frame on the recording device: clears, the present and the frame of a display
// reset, and the return of everything after the device is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "support/GraphicsFixture.h"

namespace {

// The recording device notes each call by name. The tests use that to tell a call made on the
// device from the same effect reached by drawing, and to see that the device was initialised
// again.
class DeviceTest : public mbtest::FakeGraphicsTest {
protected:
    int32_t Calls(const char* name) const {
        return static_cast<int32_t>(std::count(gpu.calls.begin(), gpu.calls.end(), name));
    }
};

TEST_F(DeviceTest, ClearsFollowTheirFlagsAndTheViewport) {
    GR_D3D_Clear(0xFF0000FF, 1.0f, 0, 0);
    EXPECT_EQ(Calls("Clear"), 0) << "no flags: nothing";
    GR_D3D_Clear(0xFF0000FF, 0.5f, 0, 7);
    EXPECT_EQ(Calls("Clear"), 1) << "the whole target: the device's clear";
    // A device clear would wipe the whole target, so with a viewport of 20 by 20 the same request
    // has to become a draw that stays within it.
    Graphics_SetViewport(10, 10, 20, 20);
    GR_D3D_Clear(0xFF0000FF, 0.5f, 0, 7);
    // Still the one clear from before: the quad replaces the device's clear and does not come on
    // top of it.
    EXPECT_EQ(Calls("Clear"), 1);
    ASSERT_EQ(gpu.draws.size(), 1u) << "a smaller viewport: a quad";
    EXPECT_EQ(gpu.draws[0].draw.count, 4);
    EXPECT_EQ(gpu.draws[0].depth.depthFunc, 8);
    EXPECT_FALSE(gpu.draws[0].blend.enable);
}

TEST_F(DeviceTest, TheFrameOfADisplayResetPresentsNothing) {
    GR_D3D_EndFrame();
    GR_D3D_Present();
    EXPECT_EQ(gpu.presents, 1);
    // Marks a display change as waiting. The frame ended under it must leave the count of presents
    // at 1.
    g_Window.pendingChange = 1;
    GR_D3D_StartFrame();
    Graphics_EndFrame(true);
    EXPECT_EQ(gpu.presents, 1);
    // g_Window is a global, so the mark would otherwise still stand for whatever runs next. The
    // frame opened afterwards matches the open one the test began with.
    g_Window.pendingChange = 0;
    GR_D3D_StartFrame();
}

TEST_F(DeviceTest, ALostDeviceIsMadeAgainWithItsTexturesAndShaders) {
    std::vector<uint8_t> pixels(4 * 4 * 4, 0x55);
    GRTexture* t = GR_Texture_CreateFromPixels(pixels.data(), static_cast<int32_t>(pixels.size()), 4, 4, nullptr, 6);
    // Binding is what makes the texture resident, so its device handle is set from here on.
    GR_D3D_SetTexture(1, t);
    ASSERT_NE(t->gpu, 0u);
    GR_D3D_EndFrame();
    // The loss takes effect at the present that follows, and that same call already brings the
    // device back.
    gpu.loseDevice = true;
    GR_D3D_Present();
    EXPECT_EQ(Calls("Init"), 1);
    EXPECT_TRUE(GR_D3D_IsInitialised());
    EXPECT_EQ(t->gpu, 0u) << "its device texture went with the device";
    GR_D3D_StartFrame();
    // After the loss the texture object is still valid and only its device handle is 0. Binding it
    // again uploads the pixels anew, and the read below compares them byte for byte.
    GR_D3D_SetTexture(1, t);
    ASSERT_NE(t->gpu, 0u);
    std::vector<uint8_t> back(pixels.size());
    ASSERT_TRUE(gpu.ReadTexture(t->gpu, 0, 0, 4, 4, back.data()));
    EXPECT_EQ(back, pixels) << "made resident again from its pixels";
    GR_Batch_AllocVertices(kPrim_TriangleList, nullptr, kVertexFormat_Colour, 3);
    GR_Batch_Flush();
    ASSERT_FALSE(gpu.draws.empty());
    EXPECT_NE(gpu.draws.back().draw.program, 0u) << "the embedded shaders are there again";
    GR_Texture_Free(t);
}

TEST_F(DeviceTest, SurfacesAndFrozenVertexBuffersGoWithALostDevice) {
    const int32_t surface = Surface_Create(8, 8, -1, 6);
    ASSERT_TRUE(Surface_Exists(surface));
    const int32_t index = VertexBuffer_Create(64);
    CVertexBuffer* buffer = VertexBuffer_Get(index);
    ASSERT_NE(buffer, nullptr);
    // Freezing needs to know the vertex format. The test sets it by hand because nothing is
    // written to the buffer through a format.
    buffer->contentFormat = kVertexFormat_Colour;
    VertexBuffer_Freeze(buffer);
    ASSERT_NE(buffer->gpu, nullptr);
    GR_D3D_EndFrame();
    gpu.loseDevice = true;
    GR_D3D_Present();
    EXPECT_EQ(Calls("Init"), 1);
    EXPECT_FALSE(Surface_Exists(surface)) << "the surface's texture went with the device";
    // The CVertexBuffer itself outlives the loss: only its device side is cleared, and its index
    // is still there to be deleted.
    EXPECT_EQ(buffer->gpu, nullptr) << "the frozen buffer's device buffer went with the device";
    VertexBuffer_Delete(index);
    GR_D3D_StartFrame();
}

}  // namespace
