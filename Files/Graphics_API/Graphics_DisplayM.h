// The graphics device, the life of one frame (start, end, the copy of the frame into the back
// buffer, the present and its pacing), the clear, viewports, the display size, and the device's
// loss and recreation.
#pragma once

#include <cstdint>

struct GRTexture;

// Display flags of the game header.
constexpr uint32_t kDisplay_Fullscreen = 1;
constexpr uint32_t kDisplay_Vsync = 2;
constexpr uint32_t kDisplay_Interpolate = 8;
constexpr uint32_t kDisplay_KeepAspect = 16;
constexpr uint32_t kDisplay_ShowOnce = 0x4000;

// The device on the main window at a display size, its capabilities and default resources (the
// graphics layer's start, GR_D3D_Init, calls it); false without a device (every later call then
// does nothing).
bool GR_D3D_CreateDisplay(uint32_t displayFlags, int32_t width, int32_t height);
// The same display with its device put off until the game first needs it: the window is opened
// (by the function given, false when it cannot be) and the device made on it by the first
// GR_D3D_NeedDevice. Until then the device's state is kept as with one, and nothing is drawn.
using GRWindowOpener = bool (*)();
void GR_D3D_CreateDisplayOnFirstUse(uint32_t displayFlags, int32_t width, int32_t height, GRWindowOpener openWindow);
// Whether the device exists.
bool GR_D3D_IsInitialised();
// Whether the device exists or is to be made on first use: the device's state (matrices,
// viewport, render states) is kept either way.
bool GR_D3D_HasDisplay();
// The device for a caller about to use it (to draw, to make or read a render target, to build a
// program): made now when it was put off; false when there is none.
bool GR_D3D_NeedDevice();
void GR_D3D_Shutdown();

// What lives on the device above it registers its release once; a lost device calls each before it
// is made again.
using GRDeviceLossHandler = void (*)();
void GR_D3D_AddDeviceLossHandler(GRDeviceLossHandler handler);

void GR_D3D_StartFrame();
void GR_D3D_EndFrame();
// A frame whose display reset is pending (its window change counts down to this frame) shows
// nothing new.
bool GR_D3D_Present(bool displayResetPending = false);
bool GR_D3D_FrameBegun();

// colour 0xAABBGGRR; flags bit 0 colour, bit 1 depth and stencil.
void GR_D3D_Clear(uint32_t colour, float depth, int32_t stencil, uint32_t flags);
void GR_D3D_ClearAll(uint32_t colour);
int32_t GR_D3D_ClearCount();
// Copies a texture's colour whole onto another of the same size and format (null target: the
// back buffer), after a flush; the same pixels as drawing it 1:1 without blending, shader or
// tests. False, nothing done, when the two do not match or either is not on the device.
bool GR_D3D_CopyTexture(GRTexture* source, GRTexture* target);

void GR_D3D_SetViewport(int32_t x, int32_t y, int32_t w, int32_t h);
void GR_D3D_GetViewport(int32_t out[4]);

GRTexture* GR_D3D_FrameTexture();
void GR_D3D_GetDisplaySize(int32_t* width, int32_t* height);
int32_t GR_D3D_GetMaxTextureSize();
uint32_t GR_D3D_GetDisplayFlags();
uint32_t GR_D3D_MultisampleMask();
void GR_D3D_SetVsync(bool on);
bool GR_D3D_GetVsync();
void GR_D3D_SetAntialias(int32_t level);
int32_t GR_D3D_GetAntialias();
int32_t GR_D3D_PresentCount();

// After a device loss: everything made on the device is released and made again on a new one.
void GR_D3D_RecreateDevice();
void GR_D3D_ReleaseResources();
// Reports a failed device call once per device loss: "Win32 function failed: ..." in the fatal
// message box (logged instead when the failure is itself the loss).
void GR_D3D_CheckResult(uint32_t code, const char* call, const char* path, int32_t line, bool deviceLost = false);

// A pixel of the frame texture in its format (0xAABBGGRR for rgba8); false when nothing was read.
bool GR_D3D_GetFramePixel(int32_t x, int32_t y, uint32_t* value);

// ---- Display size -------------------------------------------------------------------------------
void GR_D3D_SetDisplaySize(int32_t width, int32_t height);
// The back buffer and the frame texture at the display size (the frame texture stays bound).
void GR_D3D_ResizeFrame();
// Width in the low 32 bits, height in the high 32 bits.
uint64_t GR_Window_GetMonitorSize();
// Logical pixels per inch of the display that holds the window; 96 when the desktop does not tell.
float Display_GetDpiX();
float Display_GetDpiY();
