// Tilemaps a frame through the runner's tilemap drawing on OpenGL (llvmpipe when headless): three
// 256 x 256 tilemaps of 16-pixel cells seen through a 1920 x 1080 view, every cell holding a tile,
// as a room of three tile layers draws them. "cpu_us" is the time up to the device wait (culling,
// vertex writing, batching, uploads, draw calls); "quads" and "draws" are per frame.
//
//   bench_tilemap --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Background/Background_Class.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Room/Room_LayerDraw.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

namespace {

constexpr int32_t kCells = 256;
constexpr int32_t kTile = 16;

struct Setup {
    bool ready = false;
    CBackground tileset;
    std::vector<uint8_t> frames;  // the tileset's frames table, little-endian words
    CLayerTilemapElement maps[3];
    void (*finish)() = nullptr;
};

Setup& Shared() {
    static Setup s;
    if (s.ready) return s;
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("LP_NUM_THREADS", "1", 1);
    Thread_MarkMain();
    MemoryManager::Init();
    if (!Win32_CreateMainWindow("bench", 64, 64, 0) || !GR_D3D_Init(0) || !GR_D3D_IsInitialised()) return s;
    // A 128 x 128 tileset image of 64 tiles.
    std::vector<uint8_t> pixels(128 * 128 * 4, 0xFF);
    const int32_t texture = Texture_CreateFromPixels(128, 128, pixels.data(), static_cast<int32_t>(pixels.size()), 6);
    if (texture < 0) return s;
    CBackground& ts = s.tileset;
    ts.width = ts.height = 128;
    ts.textureId = texture;
    ts.tileWidth = ts.tileHeight = kTile;
    ts.tileColumns = 8;
    ts.framesPerTile = 1;
    ts.tileCount = 64;
    for (uint32_t k = 0; k < 64; ++k)
        for (int b = 0; b < 4; ++b) s.frames.push_back(static_cast<uint8_t>(k >> (8 * b)));
    ts.tileIds = s.frames.data();
    for (int m = 0; m < 3; ++m) {
        Tilemap_Resize(&s.maps[m], kCells, kCells);
        for (size_t c = 0; c < s.maps[m].cells.size(); ++c)
            s.maps[m].cells[c] = 1 + static_cast<TileData>((c + m) % 63) | (c % 5 == 0 ? kTileMirror : 0);
    }
    s.finish = reinterpret_cast<void (*)()>(SDL_GL_GetProcAddress("glFinish"));
    s.ready = s.finish != nullptr;
    return s;
}

void Frame(Setup& s, const float region[4]) {
    for (const CLayerTilemapElement& m : s.maps) Tilemap_DrawWithTileset(region, nullptr, &m, &s.tileset, 0, 0, 0);
    GR_Batch_Flush();
}

void BM_Tilemaps(benchmark::State& state) {
    Setup& s = Shared();
    if (!s.ready) {
        state.SkipWithError("no OpenGL 3.3 device");
        return;
    }
    // The view scrolled into the middle of the maps, off the cell grid.
    const float region[4] = {1000.5f, 700.25f, 1000.5f + 1920, 700.25f + 1080};
    for (int warm = 0; warm < 3; ++warm) {
        GR_D3D_StartFrame();
        Frame(s, region);
        GR_D3D_EndFrame();
        s.finish();
    }
    double cpu = 0;
    const uint32_t drawsBefore = GR_Batch_Stats().batchesDrawn;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        GR_D3D_StartFrame();
        Frame(s, region);
        cpu += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        GR_D3D_EndFrame();
        s.finish();
    }
    const double frames = static_cast<double>(state.iterations());
    // Visible cells: 121 columns by 69 rows (the partly seen edge cells included) on each map.
    state.counters["quads"] = 3.0 * 121 * 69;
    state.counters["draws"] = static_cast<double>(GR_Batch_Stats().batchesDrawn - drawsBefore) / frames;
    state.counters["cpu_us"] = cpu / frames;
}

}  // namespace

BENCHMARK(BM_Tilemaps)->Name("RunnerTilemaps")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
