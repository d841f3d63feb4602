// 1,000 nine-slice draws a frame through the runner's drawer, side by side with a plain loop that
// does the same transforms (grid edges, texture coordinates, origin, rotation, colour) and writes
// the same 54 vertices a draw into the same vertex batch. Both flush the batch each frame; the
// time is the CPU's (the device is waited for outside it). The tiled case draws the repeat mode
// from its cache, against a plain loop that transforms the same cached triangles.
//
//   bench_nineslice --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Host/Gpu/Host_GpuGLFunctions.h"
#include "bench/BenchRatio.h"
#include "bench/FrameMeasure.h"

namespace {

// The ratio labels in main spell this number out as "1000 draws", so change them together.
constexpr int32_t kDraws = 1000;
// Side of the window, and also the range in which XOf and YOf wrap, so each draw's origin lies
// inside the window.
constexpr int32_t kSize = 256;

// Two floats, a packed colour and three floats make 24 bytes. The plain loops write these straight
// into the memory that GR_Batch_AllocVertices returns for kVertexFormat_Textured, so field order
// and size must stay those of that format.
struct Vertex24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// One instance serves all four benchmarks, and tile modes set on its slice last from one benchmark
// to the next. The sprite points into this object (its frame is the address of entry), so it must
// stay where it is.
struct Setup {
    bool ready = false;
    int32_t texture = -1;
    TexturePageEntry entry{};
    CSprite sprite;
    NineSlice* slice = nullptr;
    PFNGLFINISHPROC finish = nullptr;
};

// The window, device, texture and sprite are made on the first call that succeeds. After a failure
// ready stays false, each benchmark reports itself as skipped, and a later call tries again.
Setup& Shared() {
    static Setup s;
    if (s.ready) return s;
    // Both variables must be set before the window and its GL context exist. A video driver
    // already chosen in the environment is kept (overwrite is 0), while the thread count is forced
    // to 1.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("LP_NUM_THREADS", "1", 1);
    if (!Win32_CreateMainWindow("bench", kSize, kSize, 0) || !GR_D3D_Init(0) || !GR_D3D_IsInitialised()) return s;
    std::vector<uint8_t> pixels(64 * 64 * 4, 0xFF);
    s.texture = Texture_CreateFromPixels(64, 64, pixels.data(), static_cast<int32_t>(pixels.size()), 6);
    // A 32 x 32 frame at (16, 8) on the page, slices of 8.
    s.entry = TexturePageEntry{16, 8, 32, 32, 0, 0, 32, 32, 32, 32, static_cast<int16_t>(s.texture)};
    s.sprite.frameEntries = {&s.entry};
    s.sprite.frameCount = 1;
    s.sprite.width = s.sprite.height = 32;
    // The origin is the middle of the 32-pixel frame; the plain loops repeat it as the 16 in "/ 32
    // * 16".
    s.sprite.xorigin = s.sprite.yorigin = 16;
    s.slice = new NineSlice();
    s.slice->left = s.slice->top = s.slice->right = s.slice->bottom = 8;
    s.slice->enabled = true;
    s.sprite.nineSlice = s.slice;
    s.finish = reinterpret_cast<PFNGLFINISHPROC>(SDL_GL_GetProcAddress("glFinish"));
    s.ready = s.finish != nullptr;
    return s;
}

// Each draw's size and angle: panels of varying size, every fourth one turned.
float WidthOf(int32_t i) { return 40.0f + static_cast<float>(i % 7) * 9.0f; }
// Heights run from 36 to 80 and widths from 40 to 94, so the two 8-pixel borders always leave a
// middle part to stretch. The cycles of 5, 7 and 4 (the angle) repeat together only after 140
// draws.
float HeightOf(int32_t i) { return 36.0f + static_cast<float>(i % 5) * 11.0f; }
float AngleOf(int32_t i) { return i % 4 == 0 ? 15.0f : 0.0f; }
float XOf(int32_t i) { return static_cast<float>(i % kSize); }
float YOf(int32_t i) { return static_cast<float>((i * 7) % kSize); }

void RunnerFrame(Setup& s) {
    for (int32_t i = 0; i < kDraws; ++i)
        s.slice->Draw(XOf(i), YOf(i), WidthOf(i), HeightOf(i), AngleOf(i), 0xFFFFFF, 1.0f, 0, &s.sprite, false);
    GR_Batch_Flush();
}

// The plain loop: one function, the grid of a 32-pixel frame with slices of 8 written out.
void PlainFrame(Setup& s) {
    CTexture* t = Texture_Get(s.texture);
    const float tw = t->texelWidth, th = t->texelHeight, z = Graphics_GetDepth();
    // Texture edges of the three columns on the page: 16, 24, 40 and 48 texels, scaled to 0..1
    // coordinates; the rows below use 8, 16, 32 and 40.
    const float su[4] = {(16 + 0) * tw, (16 + 8) * tw, (16 + 24) * tw, (16 + 32) * tw};
    const float sv[4] = {(8 + 0) * th, (8 + 8) * th, (8 + 24) * th, (8 + 32) * th};
    for (int32_t i = 0; i < kDraws; ++i) {
        const float w = WidthOf(i), h = HeightOf(i), angle = AngleOf(i);
        // Corners keep their 8 pixels and the middle takes the rest: a width of 40 gives edges 0,
        // 8, 32, 40, so 16 texels cover 24 pixels.
        const float dx[4] = {0, 8, w - 8, w}, dy[4] = {0, 8, h - 8, h};
        // The origin scales with the drawn size: for a width of 40 it is 40 / 32 * 16 = 20, still
        // the middle.
        const float ox = w / 32 * 16, oy = h / 32 * 16, x = XOf(i), y = YOf(i);
        const float r = angle * 0.017453292f, c = std::cos(r), sn = std::sin(r);
        // Nine cells of two triangles with three vertices each make 54; the loops below must fill
        // exactly that many.
        auto* v = static_cast<Vertex24*>(GR_Batch_AllocVertices(kPrim_TriangleList, t->texture, kVertexFormat_Textured, 54));
        int32_t k = 0;
        // The origin is subtracted before the turn and the position added after it, so the panel
        // turns about its origin.
        auto put = [&](float px, float py, float u, float vv) {
            px -= ox, py -= oy;
            if (angle != 0) {
                const float qx = px * c + py * sn, qy = -px * sn + py * c;
                px = qx, py = qy;
            }
            v[k++] = Vertex24{u, vv, 0xFFFFFFFFu, px + x, py + y, z};
        };
        for (int32_t row = 0; row < 3; ++row)
            for (int32_t col = 0; col < 3; ++col) {
                // Two triangles per cell, sharing the diagonal from its top right to its bottom
                // left corner.
                put(dx[col], dy[row], su[col], sv[row]);
                put(dx[col + 1], dy[row], su[col + 1], sv[row]);
                put(dx[col], dy[row + 1], su[col], sv[row + 1]);
                put(dx[col], dy[row + 1], su[col], sv[row + 1]);
                put(dx[col + 1], dy[row], su[col + 1], sv[row]);
                put(dx[col + 1], dy[row + 1], su[col + 1], sv[row + 1]);
            }
    }
    GR_Batch_Flush();
}

// The tiled case: the same size every draw, so the runner draws from its cache; the plain loop
// transforms the same cached triangles.
void RunnerTiledFrame(Setup& s) {
    for (int32_t i = 0; i < kDraws; ++i)
        s.slice->Draw(XOf(i), YOf(i), 72, 60, AngleOf(i), 0xFFFFFF, 1.0f, 0, &s.sprite, false);
    GR_Batch_Flush();
}

// The cached positions are x, y pairs measured from the panel's unturned top left corner, so
// origin, angle and position are applied here for each draw.
void PlainTiledFrame(Setup& s, const NineSliceTileCache& cache) {
    CTexture* t = Texture_Get(s.texture);
    const float z = Graphics_GetDepth();
    const int32_t n = cache.VertexCount();
    for (int32_t i = 0; i < kDraws; ++i) {
        // Gives an origin of (36, 30). The 72 by 60 must match the size in RunnerTiledFrame and
        // the one the cache is built for.
        const float ox = 72.0f / 32 * 16, oy = 60.0f / 32 * 16, x = XOf(i), y = YOf(i), angle = AngleOf(i);
        const float r = angle * 0.017453292f, c = std::cos(r), sn = std::sin(r);
        auto* v = static_cast<Vertex24*>(GR_Batch_AllocVertices(kPrim_TriangleList, t->texture, kVertexFormat_Textured, n));
        for (int32_t k = 0; k < n; ++k) {
            float px = cache.positions[2 * k] - ox, py = cache.positions[2 * k + 1] - oy;
            if (angle != 0) {
                const float qx = px * c + py * sn, qy = -px * sn + py * c;
                px = qx, py = qy;
            }
            v[k] = Vertex24{cache.uvs[2 * k], cache.uvs[2 * k + 1], 0xFFFFFFFFu, px + x, py + y, z};
        }
    }
    GR_Batch_Flush();
}

template <typename Frame>
void Measure(benchmark::State& state, Setup& s, Frame&& frame) {
    MeasureFrames(state, s.finish, frame);
}

void BM_NineSliceStretch(benchmark::State& state) {
    Setup& s = Shared();
    if (!s.ready) return state.SkipWithError("no OpenGL 3.3 device");
    // Every mode is reset because a tiled benchmark that ran earlier leaves repeat and mirror on
    // the shared slice.
    for (int32_t m = 0; m < kNineSliceModeCount; ++m) s.slice->SetTileMode(m, NINESLICE_STRETCH);
    Measure(state, s, [&] { RunnerFrame(s); });
}

void BM_PlainStretch(benchmark::State& state) {
    Setup& s = Shared();
    if (!s.ready) return state.SkipWithError("no OpenGL 3.3 device");
    Measure(state, s, [&] { PlainFrame(s); });
}

void BM_NineSliceTiled(benchmark::State& state) {
    Setup& s = Shared();
    if (!s.ready) return state.SkipWithError("no OpenGL 3.3 device");
    s.slice->SetTileMode(NINESLICE_CENTRE, NINESLICE_REPEAT);
    s.slice->SetTileMode(NINESLICE_TOP, NINESLICE_MIRROR);
    Measure(state, s, [&] { RunnerTiledFrame(s); });
}

void BM_PlainTiled(benchmark::State& state) {
    Setup& s = Shared();
    if (!s.ready) return state.SkipWithError("no OpenGL 3.3 device");
    // The same two modes as in BM_NineSliceTiled, set before the tiles are built from the slice,
    // so that both sides draw the same pattern.
    s.slice->SetTileMode(NINESLICE_CENTRE, NINESLICE_REPEAT);
    s.slice->SetTileMode(NINESLICE_TOP, NINESLICE_MIRROR);
    NineSliceSource src;
    CTexture* t = Texture_Get(s.texture);
    // Repeats the page position and frame size that Shared gives the sprite's entry; a change
    // there must be made here too.
    src.pageX = 16, src.pageY = 8, src.cw = src.ch = 32, src.spriteWidth = src.spriteHeight = 32;
    src.texelWidth = t->texelWidth, src.texelHeight = t->texelHeight;
    NineSliceTileCache cache;
    // Built once, outside the measured frames, so the plain side pays only for transforming and
    // writing the vertices.
    NineSlice_BuildTiles(*s.slice, src, 72, 60, &cache);
    Measure(state, s, [&] { PlainTiledFrame(s, cache); });
}

}  // namespace

// UseManualTime adds "/manual_time" to the reported name, which the lookups in main rely on.
BENCHMARK(BM_NineSliceStretch)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainStretch)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NineSliceTiled)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainTiled)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv, [](const RatioReporter& r) {
        r.PrintRatio("nine-slice stretch / plain loop, 1000 draws", "BM_NineSliceStretch/manual_time",
                     "BM_PlainStretch/manual_time");
        r.PrintRatio("nine-slice tiled / plain loop, 1000 draws", "BM_NineSliceTiled/manual_time",
                     "BM_PlainTiled/manual_time");
    });
}
