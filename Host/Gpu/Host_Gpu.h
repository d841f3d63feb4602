// The graphics device: an OpenGL 3.3 core context on the main window, with Direct3D's depth
// range and upper-left origin. The graphics back end builds on these calls.
#pragma once

#include <cstdint>

// Makes the context on the main window and loads the entry points. False, logged, when the
// driver has no 3.3 core context.
bool Host_Gpu_Init();
void Host_Gpu_Shutdown();
bool Host_Gpu_IsReady();

// Clears the bound target. flags: 1 colour, 2 depth, 4 stencil; colour is 0xAARRGGBB.
constexpr uint32_t HOST_GPU_CLEAR_COLOUR = 1;
constexpr uint32_t HOST_GPU_CLEAR_DEPTH = 2;
constexpr uint32_t HOST_GPU_CLEAR_STENCIL = 4;
void Host_Gpu_Clear(uint32_t flags, uint32_t colour, float depth, uint8_t stencil);
// Sets the viewport to the whole window.
void Host_Gpu_BeginFrame();
// Shows the back buffer.
void Host_Gpu_Present();
// 0 presents at once, n waits for n vertical blanks (where the driver allows it).
bool Host_Gpu_SetSwapInterval(int32_t interval);
// Reads one pixel of the back buffer as 0xAARRGGBB (tests).
uint32_t Host_Gpu_ReadPixel(int32_t x, int32_t y);
// The driver's renderer and version strings ("" without a context).
const char* Host_Gpu_Renderer();
const char* Host_Gpu_Version();
