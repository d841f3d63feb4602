// The graphics layer started on a window and device of the test's choice: the fakes, where the
// calls are the point, or SDL's offscreen window with OpenGL, where the pixels are. One GL window
// serves a whole test program; each test starts the graphics layer on it afresh.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Host/Gpu/Host_GpuFake.h"
#include "Host/Window/Host_WindowFake.h"

namespace mbtest {

// The graphics layer over a FakeWindow and a FakeGpu.
class FakeGraphicsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Starts the graphics layer again (after a test changed the window or the flags).
    void StartGraphics(int32_t width, int32_t height, uint32_t flags = 0);
    // The draws recorded since the last call, and the flush that makes them.
    std::vector<FakeGpu::DrawCall> TakeDraws();

    FakeWindow window;
    FakeGpu gpu;
};

// The graphics layer over SDL's offscreen window and OpenGL. Tests skip when no context can be
// made here.
class GLGraphicsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Starts a frame the size of the window, ready to draw into.
    void BeginFrame();
    // A pixel of the frame texture as 0xAABBGGRR (red in the low byte), after a flush.
    uint32_t FramePixel(int32_t x, int32_t y);
    // A pixel of the window's back buffer (after a present) in the same order.
    uint32_t BackBufferPixel(int32_t x, int32_t y);

    static constexpr int32_t kWidth = 64;
    static constexpr int32_t kHeight = 48;
};

// Whether an OpenGL device can be made here (false on a machine without Mesa's EGL).
bool GLAvailable();

}  // namespace mbtest
