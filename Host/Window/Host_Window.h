// The main window and its event queue (SDL2 video and events).
#pragma once

#include <cstdint>

// Opens the main window at the size, hidden windows too: under SDL's offscreen video driver it
// has no screen. The window carries an OpenGL 3.3 core context made by Host_Gpu_Init. False,
// with the reason logged, when no window can be made.
bool Host_Window_Create(int32_t width, int32_t height, const char* caption);
// Closes the window (and the graphics context first, when one is made). Safe without a window.
void Host_Window_Destroy();
bool Host_Window_Exists();
// The SDL window, for the graphics back end; null without a window.
void* Host_Window_Handle();
void Host_Window_GetSize(int32_t* width, int32_t* height);
void Host_Window_SetCaption(const char* caption);

// Takes every pending event of the queue. Returns true when a request to close the window or
// quit was among them. The window procedure of later work hooks in here.
bool Host_Window_PumpEvents();
// Puts a quit request into the queue (the next pump sees it); nothing before the queue exists.
void Host_Window_PostQuit();

// Refresh rate of the display that holds the window (or the first display); 0 when unknown.
float Host_Window_GetRefreshRate();
