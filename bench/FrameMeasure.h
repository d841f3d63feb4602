// The CPU time of one frame's drawing work, measured between the frame's start and its end and
// reported as the iteration time and the "cpu_us" counter; the GPU is waited for after each frame
// (finish), outside the measured span, so that frames do not pile up in the driver.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

#include "Files/Graphics_API/Graphics_DisplayM.h"

template <typename Finish, typename Frame>
void MeasureFrames(benchmark::State& state, Finish finish, Frame&& frame) {
    for (int warm = 0; warm < 3; ++warm) {
        GR_D3D_StartFrame();
        frame();
        GR_D3D_EndFrame();
        finish();
    }
    double cpu = 0;
    for (auto _ : state) {
        GR_D3D_StartFrame();
        const auto start = std::chrono::steady_clock::now();
        frame();
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        cpu += us;
        state.SetIterationTime(us / 1e6);
        GR_D3D_EndFrame();
        finish();
    }
    state.counters["cpu_us"] = cpu / static_cast<double>(state.iterations());
}
