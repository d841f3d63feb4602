// Image decoding beside the libraries called directly, precise collision pairs, text measuring,
// and draw_sprite_ext called through its built-in entry on OpenGL (llvmpipe when headless).
//
// The sprite benchmark's "cpu_us" counter is the main thread's CPU time of a frame up to the
// device's wait; the HandGL rows are a hand-written OpenGL program drawing the same sprites, and
// the ratios of the two are printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <SDL.h>

#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Host/Gpu/Host_GpuGLFunctions.h"
#include "HandGL.h"
#include "Platform/Thread.h"

#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"
#include "support/ImageWriters.h"

namespace {

// Feeds identical inputs to pairs of benchmark rows: whole-page decoding through the runner and
// through libpng or libjpeg, then sprite frames through the runner and through plain OpenGL. Test
// pages are function-local statics, encoded on first use and shared by the rows that read them.
// The sprite rows share one window and device, created by Sprites(), and Hand() goes through it
// first because its own objects live in the same context. The runner's sprite rows are registered
// ahead of the hand-written ones. The reporter keeps their counters by run name, and main looks
// those names up again to print the ratios.
constexpr int kPage = 2048;

// RGBA, four bytes a pixel, so 2048 x 2048 x 4 = 16,777,216 bytes. The encoders below start from
// this one buffer, so the formats are compared on the same picture.
const std::vector<uint8_t>& PagePixels() {
    static const std::vector<uint8_t> px = mbtest::GradientRgba(kPage, kPage, true);
    return px;
}
const std::vector<uint8_t>& PagePng() {
    static const std::vector<uint8_t> png = mbtest::EncodePng(kPage, kPage, PagePixels());
    return png;
}
const std::vector<uint8_t>& PageJpeg() {
    // JPEG carries no alpha, so the first three bytes of each pixel are copied and the fourth is
    // dropped, leaving 12,582,912 bytes for the encoder. The lambda runs once, when the static is
    // first initialised, so encoding falls outside the timed loops.
    static const std::vector<uint8_t> jpeg = [] {
        std::vector<uint8_t> rgb;
        rgb.reserve(static_cast<size_t>(kPage) * kPage * 3);
        const auto& px = PagePixels();
        for (size_t i = 0; i < px.size(); i += 4) rgb.insert(rgb.end(), px.begin() + i, px.begin() + i + 3);
        return mbtest::EncodeJpeg(kPage, kPage, 3, rgb, 90);
    }();
    return jpeg;
}

void BM_DecodePng_Runner(benchmark::State& state) {
    const auto& png = PagePng();
    for (auto _ : state) {
        int32_t w, h;
        // The decoder returns a new buffer each time, which the loop must give back to
        // MemoryManager. The allocation and the release are therefore part of this row's time.
        uint8_t* px = Image_Decode(png.data(), static_cast<int32_t>(png.size()), &w, &h);
        benchmark::DoNotOptimize(px);
        MemoryManager::Free(px);
    }
}
BENCHMARK(BM_DecodePng_Runner)->Unit(benchmark::kMillisecond);

void BM_DecodePng_Library(benchmark::State& state) {
    const auto& png = PagePng();
    // Allocated once, before the loop, so this row times decoding into memory that already exists.
    std::vector<uint8_t> out(static_cast<size_t>(kPage) * kPage * 4);
    for (auto _ : state) {
        png_image image;
        // libpng's simplified API needs a zeroed struct with its version filled in before the read
        // begins. The begin call stores the file's own format in the struct, so the RGBA request
        // has to come after it and before the finish call, which converts the pixels.
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, png.data(), png.size());
        image.format = PNG_FORMAT_RGBA;
        png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_DecodePng_Library)->Unit(benchmark::kMillisecond);

void BM_DecodeJpeg_Runner(benchmark::State& state) {
    const auto& jpeg = PageJpeg();
    for (auto _ : state) {
        int32_t w, h;
        uint8_t* px = Image_Decode(jpeg.data(), static_cast<int32_t>(jpeg.size()), &w, &h);
        benchmark::DoNotOptimize(px);
        MemoryManager::Free(px);
    }
}
BENCHMARK(BM_DecodeJpeg_Runner)->Unit(benchmark::kMillisecond);

// libjpeg-turbo straight to RGBA rows, the fastest form the library offers.
void BM_DecodeJpeg_Library(benchmark::State& state) {
    const auto& jpeg = PageJpeg();
    std::vector<uint8_t> out(static_cast<size_t>(kPage) * kPage * 4);
    for (auto _ : state) {
        jpeg_decompress_struct c;
        jpeg_error_mgr err;
        // The error manager must be attached before the decompressor is created, since creation
        // itself can report errors through it.
        c.err = jpeg_std_error(&err);
        jpeg_create_decompress(&c);
        jpeg_mem_src(&c, jpeg.data(), jpeg.size());
        jpeg_read_header(&c, TRUE);
        // Reading the header sets a default output colour space, so the override belongs between
        // jpeg_read_header and jpeg_start_decompress. Any earlier and it would be overwritten; any
        // later and the conversion would already be chosen.
        c.out_color_space = JCS_EXT_RGBA;
        jpeg_start_decompress(&c);
        while (c.output_scanline < c.output_height) {
            // jpeg_read_scanlines advances output_scanline, which both ends the loop and picks the
            // destination: row 1 starts at byte 2048 x 4 = 8192.
            JSAMPROW row = out.data() + static_cast<size_t>(c.output_scanline) * kPage * 4;
            jpeg_read_scanlines(&c, &row, 1);
        }
        jpeg_finish_decompress(&c);
        jpeg_destroy_decompress(&c);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_DecodeJpeg_Library)->Unit(benchmark::kMillisecond);

void BM_DecodeQoif(benchmark::State& state) {
    static const std::vector<uint8_t> qoif = mbtest::EncodeQoif(kPage, kPage, PagePixels());
    for (auto _ : state) {
        int32_t w, h;
        uint8_t* px = ReadQOIF(qoif.data(), static_cast<int32_t>(qoif.size()), &w, &h);
        benchmark::DoNotOptimize(px);
        MemoryManager::Free(px);
    }
}
BENCHMARK(BM_DecodeQoif)->Unit(benchmark::kMillisecond);

// Two 64 x 64 ring masks overlapping by half, unrotated or turned: pairs tested a second.
void BM_CollisionPairs(benchmark::State& state) {
    const float angle = static_cast<float>(state.range(0));
    CSprite a;
    a.width = a.height = 64;
    a.frameCount = 1;
    // Inclusive edges: 63 is the last column and row of a 64-pixel sprite.
    a.bboxRight = a.bboxBottom = 63;
    std::vector<uint8_t> ring(static_cast<size_t>(Mask_Bytes(64, 64)), 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const int d = (x - 32) * (x - 32) + (y - 32) * (y - 32);
            // One bit a pixel, eight bytes a row, leftmost pixel in the highest bit: x = 10 on row
            // 2 is byte 2 x 8 + 1 = 17, bit 0x80 >> 2 = 0x20. Comparing squared distances keeps
            // pixels strictly between 28 and 31 from the centre (32, 32) without a square root.
            if (d < 31 * 31 && d > 28 * 28) ring[static_cast<size_t>(y * 8 + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    a.generatedMasks.push_back(ring);
    // Placed so that the rings' solid pixels never meet: every pair walks the whole overlap.
    const SpritePlacement p1{{0, 0, 64, 64}, 0, 0, 1, 1, angle};
    // Shifted by 16 both ways, so the two boxes share the square from 16 to 64, 48 pixels a side.
    // Both sides of the test use the same sprite and mask.
    const SpritePlacement p2{{16, 16, 80, 80}, 16, 16, 1, 1, angle};
    for (auto _ : state) benchmark::DoNotOptimize(a.CollideSprite(0, p1, &a, 0, p2));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CollisionPairs)->Arg(0)->Arg(45);

// string_width of a 100-character line in the default font: glyphs measured a second.
void BM_TextWidth(benchmark::State& state) {
    Font_SetCurrent(-1);
    const std::string text(100, 'm');
    for (auto _ : state) benchmark::DoNotOptimize(Text_Width(text.c_str(), -1));
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_TextWidth);

// ---- draw_sprite_ext through the built-in ----

// The calling thread's own CPU time: what the other programs on a shared machine do stays out.
double ThreadMicros() {
    timespec t{};
    // This clock stands still while the thread sleeps or waits, and leaves out the driver's worker
    // threads. Seconds and nanoseconds are both brought to microseconds: 1,500,000 ns gives 1500.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

struct SpriteSetup {
    bool ready = false;
    const BuiltinFunctionEntry* entry = nullptr;
    // The sprites hold pointers to these entries, and the sprite table is handed the addresses of
    // the sprites, so the struct has to stay where it is once filled. Sprites() keeps it in a
    // static for that reason.
    TexturePageEntry frames[2];
    CSprite sprite[2];
    void (*finish)() = nullptr;
};

SpriteSetup& Sprites() {
    static SpriteSetup s;
    if (s.ready) return s;
    // Both variables must be set before the window and device exist, as they are read during
    // start-up. The last argument differs: a video driver already chosen in the environment is
    // kept, while the thread count is forced to 1.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("LP_NUM_THREADS", "1", 1);
    Thread_MarkMain();
    MemoryManager::Init();
    if (!Win32_CreateMainWindow("bench", 64, 64, 0) || !GR_D3D_Init(0) || !GR_D3D_IsInitialised()) return s;
    // Every byte 0xFF makes an opaque white 16 x 16 image. Each sprite gets its own texture made
    // from it, so alternating sprites really change the page though they look alike.
    std::vector<uint8_t> px(16 * 16 * 4, 0xFF);
    for (int i = 0; i < 2; ++i) {
        const int32_t t = Texture_CreateFromPixels(16, 16, px.data(), static_cast<int32_t>(px.size()), 6);
        s.frames[i] = TexturePageEntry{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, static_cast<int16_t>(t)};
        s.sprite[i].frameEntries.push_back(&s.frames[i]);
        s.sprite[i].frameCount = 1;
        s.sprite[i].width = s.sprite[i].height = 16;
        s.sprite[i].ComputeRadius();
        Sprite_SetEntry(i, &s.sprite[i]);
    }
    Function_Sprite_Register();
    int32_t index = -1;
    if (!Function_Find("draw_sprite_ext", &index)) return s;
    // Looked up once and kept, so the measured loop calls the built-in directly and pays nothing
    // for finding it by name.
    s.entry = Function_GetEntryPointer(index);
    s.finish = reinterpret_cast<void (*)()>(SDL_GL_GetProcAddress("glFinish"));
    Graphics_SetView2D(0, 0, 64, 64, 0);
    // Set last: a failure at an earlier step returns with ready still false, and the sprite rows
    // then skip with an error.
    s.ready = s.finish != nullptr;
    return s;
}

// draw_sprite_ext(sprite, 0, x, y, 1/16, 1/16, angle, white, 1) for every sprite of a frame; with
// alternating set, sprites on two pages take turns.
void SpriteFrame(SpriteSetup& s, int32_t count, bool alternating) {
    // One argument array serves the whole frame. The loop rewrites the sprite, x, y and angle; the
    // frame number at index 1 stays 0, and scale, colour and alpha are set once.
    RValue args[9];
    for (RValue& a : args) {
        a.flags = 0;
        a.kind = VALUE_REAL;
        a.val = 0;
    }
    // One-pixel sprites (16 x 16 at a sixteenth), as bench_quads draws, so that rasterising does
    // not swamp what is measured.
    args[4].val = args[5].val = 1.0 / 16;
    args[7].val = 0xFFFFFF;
    args[8].val = 1;
    RValue result;
    RValue_SetUndefined(&result);
    for (int32_t i = 0; i < count; ++i) {
        args[0].val = alternating ? (i & 1) : 0;
        // Walks a 64 x 64 grid row by row: i = 130 lands on x = 2, y = 2, and i = 4096 is back at
        // the corner, so larger counts draw over earlier sprites.
        args[2].val = i % 64;
        args[3].val = (i / 64) % 64;
        // Every seventh sprite, starting with the first, is turned by 30 degrees: 1,429 of 10,000.
        // HandFrame uses the same rule, and the two must stay alike for the ratio to mean
        // anything.
        args[6].val = i % 7 == 0 ? 30 : 0;
        s.entry->implementation(result, nullptr, nullptr, 9, args);
    }
    // Submits whatever is still batched, so that the last batch's cost falls inside the caller's
    // timed span.
    GR_Batch_Flush();
}

void BM_DrawSpriteExt(benchmark::State& state) {
    SpriteSetup& s = Sprites();
    if (!s.ready) {
        state.SkipWithError("no OpenGL 3.3 device");
        return;
    }
    const auto count = static_cast<int32_t>(state.range(0));
    const bool alternating = state.range(1) != 0;
    // Three untimed frames take the one-off costs, such as the driver compiling shaders for the
    // states in use.
    for (int warm = 0; warm < 3; ++warm) {
        GR_D3D_StartFrame();
        SpriteFrame(s, count, alternating);
        GR_D3D_EndFrame();
        s.finish();
    }
    double cpu = 0, fastest = 1e300;
    // Read after the warm-up, so the difference taken at the end covers the measured frames alone.
    const uint32_t drawsBefore = GR_Batch_Stats().batchesDrawn;
    for (auto _ : state) {
        const double start = ThreadMicros();
        GR_D3D_StartFrame();
        SpriteFrame(s, count, alternating);
        // Taken before the frame is ended and glFinish waits, so neither enters cpu_us, though
        // both count in the row's own wall time.
        const double spent = ThreadMicros() - start;
        cpu += spent;
        fastest = std::min(fastest, spent);
        GR_D3D_EndFrame();
        s.finish();
    }
    state.counters["draws"] =
        static_cast<double>(GR_Batch_Stats().batchesDrawn - drawsBefore) / static_cast<double>(state.iterations());
    state.counters["cpu_us"] = cpu / static_cast<double>(state.iterations());
    state.counters["min_us"] = fastest;
    // Microseconds a frame to nanoseconds a sprite: 5000 us over 10,000 sprites is 1000 x 5000 /
    // 10,000 = 500 ns.
    state.counters["ns_per_sprite"] = 1000.0 * cpu / static_cast<double>(state.iterations()) / count;
}
BENCHMARK(BM_DrawSpriteExt)
    ->Args({10000, 0})
    ->Args({50000, 0})
    ->Args({10000, 1})
    ->Args({50000, 1})
    ->ArgNames({"sprites", "alternating"})
    ->Unit(benchmark::kMillisecond);

// ---- The same sprites drawn by a hand-written OpenGL 3.3 program ----
//
// It does what a small sprite renderer of its own would: places and turns each quad on the CPU,
// fills one streamed vertex buffer and draws it, binding the page of each sprite in turn.

struct HandVertex {
    // 24 bytes with no padding: two floats, a packed colour, three floats. The order and size must
    // agree with the attributes set up in the vertex array object, because the array is uploaded
    // as raw bytes.
    float u, v;
    uint32_t colour;
    float x, y, z;
};

struct HandGL {
    bool ready = false;
    GLFunctions gl{};
    GLuint program = 0, vao = 0, vbo = 0, tex[2] = {};
    // Kept between frames so that its capacity is reused; after the warm-up, resizing to the same
    // count allocates nothing.
    std::vector<HandVertex> cpu;
};

HandGL& Hand() {
    static HandGL h;
    // Sprites() has to succeed first: it creates the OpenGL context that the function loading and
    // object creation below depend on.
    if (h.ready || !Sprites().ready) return h;
    GLFunctions& gl = h.gl;
    GLFunctions_Load(&gl);
    const HandGLObjects o = HandGL_Make(gl, 64.0f);
    h.program = o.program, h.vao = o.vao, h.vbo = o.vbo, h.tex[0] = o.tex[0], h.tex[1] = o.tex[1];
    h.ready = true;
    return h;
}

// One sprite: a 16 x 16 frame at a sixteenth, turned by the angle (degrees) about its origin.
void HandQuad(HandVertex* v, float x, float y, float scale, float degrees) {
    const float w = 16 * scale, r = degrees * 3.1415927f / 180.0f;
    // The corners are offset from the origin, then turned about it. At a sixteenth w is 1, so with
    // 30 degrees the corner (1, 0) goes to x + 0.866, y - 0.5.
    const float c = std::cos(r), s = std::sin(r);
    const float px[4] = {0, w, w, 0}, py[4] = {0, 0, w, w}, us[4] = {0, 1, 1, 0}, vs[4] = {0, 0, 1, 1};
    HandVertex corner[4];
    for (int k = 0; k < 4; ++k)
        corner[k] = HandVertex{us[k], vs[k], 0xFFFFFFFFu, x + c * px[k] + s * py[k], y - s * px[k] + c * py[k], 0};
    // Two triangles, 0-1-2 and 2-3-0, sharing the diagonal. Six vertices a sprite is what the i *
    // 6 offsets in HandFrame rely on.
    v[0] = corner[0], v[1] = corner[1], v[2] = corner[2], v[3] = corner[2], v[4] = corner[3], v[5] = corner[0];
}

void HandFrame(HandGL& h, int32_t count, bool alternating) {
    GLFunctions& gl = h.gl;
    gl.Enable(GL_BLEND);
    gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.Enable(GL_DEPTH_TEST);
    // With GL_ALWAYS no pixel is rejected by depth, yet the test must stay enabled because OpenGL
    // writes no depth while it is off.
    gl.DepthFunc(GL_ALWAYS);
    gl.DepthMask(GL_TRUE);
    h.cpu.resize(static_cast<size_t>(count) * 6);
    for (int32_t i = 0; i < count; ++i)
        HandQuad(&h.cpu[static_cast<size_t>(i) * 6], static_cast<float>(i % 64), static_cast<float>((i / 64) % 64),
                 1.0f / 16, i % 7 == 0 ? 30.0f : 0.0f);
    gl.UseProgram(h.program);
    gl.BindVertexArray(h.vao);
    gl.BindBuffer(GL_ARRAY_BUFFER, h.vbo);
    const auto bytes = static_cast<GLsizeiptr>(h.cpu.size() * sizeof(HandVertex));
    // Passing null gives the buffer fresh storage, so the upload need not wait for draws still
    // reading the old contents. At 10,000 sprites that is 60,000 vertices, or 1,440,000 bytes.
    gl.BufferData(GL_ARRAY_BUFFER, bytes, nullptr, GL_STREAM_DRAW);
    gl.BufferSubData(GL_ARRAY_BUFFER, 0, bytes, h.cpu.data());
    gl.ActiveTexture(GL_TEXTURE0);
    // A page change between neighbours rules out a shared draw call, so this branch binds and
    // draws once a sprite, 10,000 draws for 10,000 sprites. With one page a single call covers
    // them all.
    if (alternating) {
        for (int32_t i = 0; i < count; ++i) {
            gl.BindTexture(GL_TEXTURE_2D, h.tex[i & 1]);
            gl.DrawArrays(GL_TRIANGLES, i * 6, 6);
        }
    } else {
        gl.BindTexture(GL_TEXTURE_2D, h.tex[0]);
        gl.DrawArrays(GL_TRIANGLES, 0, count * 6);
    }
}

void BM_DrawSpriteHandGL(benchmark::State& state) {
    HandGL& h = Hand();
    if (!h.ready) {
        state.SkipWithError("no OpenGL 3.3 device");
        return;
    }
    const auto count = static_cast<int32_t>(state.range(0));
    const bool alternating = state.range(1) != 0;
    for (int warm = 0; warm < 3; ++warm) {
        HandFrame(h, count, alternating);
        Sprites().finish();
    }
    double cpu = 0, fastest = 1e300;
    for (auto _ : state) {
        const double start = ThreadMicros();
        HandFrame(h, count, alternating);
        // Stops at the same point as the runner's row, after the draw calls and before glFinish,
        // so the two counters cover comparable work.
        const double spent = ThreadMicros() - start;
        cpu += spent;
        fastest = std::min(fastest, spent);
        Sprites().finish();
    }
    state.counters["cpu_us"] = cpu / static_cast<double>(state.iterations());
    state.counters["min_us"] = fastest;
    state.counters["ns_per_sprite"] = 1000.0 * cpu / static_cast<double>(state.iterations()) / count;
}
// After the runner's rows: the hand-written program changes device state behind the runner's back.
BENCHMARK(BM_DrawSpriteHandGL)
    ->Args({10000, 0})
    ->Args({50000, 0})
    ->Args({10000, 1})
    ->Args({50000, 1})
    ->ArgNames({"sprites", "alternating"})
    ->Unit(benchmark::kMillisecond);

// Notes each sprite run's CPU time per frame for the ratios.
class SpriteRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // Plain runs and medians pass; other aggregates such as the mean or deviation are
            // ignored. A median shares its run name with the repetitions and is reported after
            // them, so it replaces their values in the maps.
            if (run.run_type != Run::RT_Iteration && !median) continue;
            auto it = run.counters.find("cpu_us");
            if (it != run.counters.end()) cpu[run.run_name.str()] = it->second;
            auto low = run.counters.find("min_us");
            if (low != run.counters.end()) fastest[run.run_name.str()] = low->second;
        }
    }
    std::map<std::string, double> cpu, fastest;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv; anything left over is reported and ends the
    // program before a benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SpriteRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int alternating = 0; alternating < 2; ++alternating) {
        for (int count : {10000, 50000}) {
            // Rebuilds the tail of the run name from the argument names given at registration, for
            // example "/sprites:10000/alternating:0". Renaming an argument or changing a count
            // there without changing it here makes the lookup miss.
            const std::string args = "/sprites:" + std::to_string(count) + "/alternating:" + std::to_string(alternating);
            auto ours = reporter.cpu.find("BM_DrawSpriteExt" + args);
            auto theirs = reporter.cpu.find("BM_DrawSpriteHandGL" + args);
            // A row left out by a filter or skipped for want of a device has no entry, so its
            // ratio is passed over. The same test keeps a zero time out of the division.
            if (ours == reporter.cpu.end() || theirs == reporter.cpu.end() || theirs->second <= 0) continue;
            // The fastest frames are the least disturbed by other programs on a shared machine.
            const double ratioFastest = reporter.fastest["BM_DrawSpriteExt" + args] / reporter.fastest["BM_DrawSpriteHandGL" + args];
            // Above 1 the runner took longer: 3000 us against 2000 us prints 1.500.
            std::printf("draw_sprite_ext ratio runner/hand-written (%d sprites, %s): %.3f mean, %.3f fastest frames\n",
                        count, alternating ? "alternating pages" : "one page", ours->second / theirs->second,
                        ratioFastest);
        }
    }
    benchmark::Shutdown();
    return 0;
}
