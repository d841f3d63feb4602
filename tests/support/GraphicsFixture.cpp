/*
 * Starts and stops the graphics layer around each test, over either recording fakes or a real
 * OpenGL device. Window and device are installed before the layer starts and, with the fakes,
 * taken out after it has shut down. Each SetUp leaves a frame open, so tests can draw at once and
 * TearDown ends it.
 */
#include "GraphicsFixture.h"

#include <cstdlib>

#include "Files/Graphics/Graphics_Texture.h"
#include "Host/Gpu/Host_Gpu.h"
#include "Host/Window/Host_Window.h"

namespace mbtest {

void FakeGraphicsTest::SetUp() {
    Host_Window_Install(&window);
    Host_Gpu_Install(&gpu);
    StartGraphics(320, 240);
}

void FakeGraphicsTest::StartGraphics(int32_t width, int32_t height, uint32_t flags) {
    if (GR_D3D_IsInitialised()) Graphics_Shutdown();
    ASSERT_TRUE(Win32_CreateMainWindow("test", width, height, flags));
    ASSERT_TRUE(GR_D3D_Init(flags));
    GR_D3D_StartFrame();
    // Drops what start-up itself recorded, so a test sees just its own draws and calls.
    gpu.draws.clear();
    gpu.calls.clear();
}

void FakeGraphicsTest::TearDown() {
    GR_D3D_EndFrame();
    Graphics_Shutdown();
    window.Destroy();
    Host_Gpu_Install(nullptr);
    Host_Window_Install(nullptr);
}

std::vector<FakeGpu::DrawCall> FakeGraphicsTest::TakeDraws() {
    // Batched vertices become draws when flushed; without this the latest ones would be missing.
    // The swap leaves gpu.draws empty for the next call.
    GR_Batch_Flush();
    std::vector<FakeGpu::DrawCall> out;
    out.swap(gpu.draws);
    return out;
}

bool GLAvailable() {
    // -1 means not yet tried; the probe runs once per process and its answer is kept.
    static int state = -1;
    if (state < 0) {
        // The final 0 keeps a driver already chosen in the environment.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        HostWindow& w = Host_Window_Sdl();
        state = w.Create(8, 8, "probe", false, false) && Host_Gpu_GL().Init(w) ? 1 : 0;
        Host_Gpu_GL().Shutdown();
        w.Destroy();
    }
    return state == 1;
}

void GLGraphicsTest::SetUp() {
    if (!GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    Host_Window_Install(nullptr);
    Host_Gpu_Install(nullptr);
    ASSERT_TRUE(Win32_CreateMainWindow("gl test", kWidth, kHeight, 0));
    ASSERT_TRUE(GR_D3D_Init(0));
    ASSERT_TRUE(GR_D3D_IsInitialised());
    BeginFrame();
}

void GLGraphicsTest::TearDown() {
    // GoogleTest calls TearDown after a skipped SetUp too, when there is nothing to end.
    if (!GR_D3D_IsInitialised()) return;
    GR_D3D_EndFrame();
    Graphics_Shutdown();
    Win32_DestroyMainWindow();
}

void GLGraphicsTest::BeginFrame() {
    GR_D3D_StartFrame();
    Graphics_SetViewport(0, 0, kWidth, kHeight);
    Graphics_SetView2D(0, 0, kWidth, kHeight, 0);
    GR_D3D_ClearAll(0xFF000000u);
}

uint32_t GLGraphicsTest::FramePixel(int32_t x, int32_t y) {
    uint32_t value = 0;
    GR_D3D_GetFramePixel(x, y, &value);
    return value;
}

uint32_t GLGraphicsTest::BackBufferPixel(int32_t x, int32_t y) {
    uint8_t p[4] = {0, 0, 0, 0};
    Host_Gpu().ReadTexture(0, x, y, 1, 1, p);
    // The first byte goes lowest: bytes 1, 2, 3, 4 give 0x04030201.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace mbtest
