// The runner's sleep and the frame timer, on the clock of the OS floor.
#pragma once

#include <cstdint>

#include "Platform/Timing.h"

// Sleeps at most three seconds. A precise sleep waits on the timer up to the sleep margin before
// the deadline and spins for the rest; on the main thread the spin runs pump (the window's
// messages) when one is given. A coarse one just waits on the timer.
void Timing_Sleep(int64_t micros, bool precise, void (*pump)() = nullptr);

// Milliseconds of a precise sleep left to the spin (initially 10). Kept within 0 to
// kMaxSleepMargin: a negative margin would read back as a huge one and spin through every frame.
constexpr int32_t kMaxSleepMargin = 1000;
int32_t Timing_GetSleepMargin();
void Timing_SetSleepMargin(int32_t millis);

// Frame timer: the game speed and the length of the last frame. The main thread writes it; any
// thread may read it.
void FrameTimer_Reset();
void FrameTimer_SetTargetFPS(double fps);
// Once per frame, on the main thread.
void FrameTimer_Tick();
double FrameTimer_GetFPS();
double FrameTimer_GetTargetFPS();
int64_t FrameTimer_GetLastFrameTime();
int64_t FrameTimer_GetMeasuredFrameTime();
