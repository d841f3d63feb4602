// draw_text called through its built-in entry on OpenGL (llvmpipe when headless): glyphs a second
// with the default bitmap font and with a FreeType font whose glyph cache is warm.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <SDL.h>

#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Text.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

namespace {

struct TextSetup {
    bool ready = false;
    const BuiltinFunctionEntry* drawText = nullptr;
    int32_t freeTypeFont = -1;
    void (*finish)() = nullptr;
};

TextSetup& Setup() {
    static TextSetup s;
    static bool tried = false;
    if (tried) return s;
    tried = true;
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("LP_NUM_THREADS", "1", 1);
    Thread_MarkMain();
    MemoryManager::Init();
    if (!Win32_CreateMainWindow("bench", 640, 480, 0) || !GR_D3D_Init(0) || !GR_D3D_IsInitialised()) return s;
    Function_Text_Register();
    int32_t index = -1;
    if (!Function_Find("draw_text", &index)) return s;
    s.drawText = Function_GetEntryPointer(index);
    Font_Reset();
    s.freeTypeFont = Font_Add("DejaVuSans.ttf", 14, false, false, 32, 127);
    s.finish = reinterpret_cast<void (*)()>(SDL_GL_GetProcAddress("glFinish"));
    Graphics_SetView2D(0, 0, 640, 480, 0);
    s.ready = s.finish != nullptr;
    return s;
}

// 2,000 glyphs fill one batch: no flush (and no rasterising) falls inside the timed calls.
constexpr int32_t kLines = 25;
constexpr int32_t kLineLength = 80;

// One frame of kLines draw_text calls of kLineLength printable characters each.
void TextFrame(const TextSetup& s, const std::string& line) {
    RValue args[3];
    args[0].flags = args[1].flags = 0;
    args[0].kind = args[1].kind = VALUE_REAL;
    args[0].val = 4;
    RValue_InitString(&args[2], line.c_str());
    RValue result;
    RValue_SetUndefined(&result);
    for (int32_t i = 0; i < kLines; ++i) {
        args[1].val = i * 18;
        s.drawText->implementation(result, nullptr, nullptr, 3, args);
    }
    RValue_Free(&args[2]);
}

// range(0): 0 the default bitmap font, 1 the FreeType font.
void BM_DrawText(benchmark::State& state) {
    TextSetup& s = Setup();
    const bool freeType = state.range(0) != 0;
    if (!s.ready || (freeType && s.freeTypeFont < 0)) {
        state.SkipWithError(s.ready ? "no FreeType font DejaVuSans.ttf" : "no OpenGL 3.3 device");
        return;
    }
    Font_SetCurrent(freeType ? s.freeTypeFont : -1);
    std::string line;
    for (int32_t i = 0; i < kLineLength; ++i) line += static_cast<char>(33 + (i * 7) % 94);
    // Warm: every glyph of the line is in the FreeType cache and on its texture.
    for (int warm = 0; warm < 3; ++warm) {
        GR_D3D_StartFrame();
        TextFrame(s, line);
        GR_Batch_Flush();
        GR_D3D_EndFrame();
        s.finish();
    }
    double cpu = 0;
    const uint32_t drawsBefore = GR_Batch_Stats().batchesDrawn;
    for (auto _ : state) {
        GR_D3D_StartFrame();
        const auto start = std::chrono::steady_clock::now();
        TextFrame(s, line);
        cpu += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        GR_Batch_Flush();
        GR_D3D_EndFrame();
        s.finish();
    }
    const double glyphs = static_cast<double>(state.iterations()) * kLines * kLineLength;
    state.SetItemsProcessed(static_cast<int64_t>(glyphs));
    // The draw_text calls alone: layout and glyphs into the batch, without the final flush and
    // llvmpipe's rasterising (the wall time above has them).
    state.counters["glyphs_per_s"] = cpu > 0 ? glyphs / cpu : 0;
    state.counters["draws"] =
        static_cast<double>(GR_Batch_Stats().batchesDrawn - drawsBefore) / static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = 1000.0 * cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DrawText)->Arg(0)->Arg(1)->ArgNames({"freetype"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
