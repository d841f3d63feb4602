// Image decoding beside the libraries called directly, precise collision pairs, text measuring,
// and draw_sprite_ext called through its built-in entry on OpenGL (llvmpipe when headless).
//
// The sprite benchmark's "cpu_us" counter is the time of a frame up to the device's wait, as in
// bench_quads, whose HandWrittenGL rows are the hand-written program drawing the same quads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <jpeglib.h>
#include <png.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <SDL.h>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Thread.h"

#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"
#include "support/ImageWriters.h"

namespace {

constexpr int kPage = 2048;

const std::vector<uint8_t>& PagePixels() {
    static const std::vector<uint8_t> px = mbtest::GradientRgba(kPage, kPage, true);
    return px;
}
const std::vector<uint8_t>& PagePng() {
    static const std::vector<uint8_t> png = mbtest::EncodePng(kPage, kPage, PagePixels());
    return png;
}
const std::vector<uint8_t>& PageJpeg() {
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
        uint8_t* px = Image_Decode(png.data(), static_cast<int32_t>(png.size()), &w, &h);
        benchmark::DoNotOptimize(px);
        MemoryManager::Free(px);
    }
}
BENCHMARK(BM_DecodePng_Runner)->Unit(benchmark::kMillisecond);

void BM_DecodePng_Library(benchmark::State& state) {
    const auto& png = PagePng();
    std::vector<uint8_t> out(static_cast<size_t>(kPage) * kPage * 4);
    for (auto _ : state) {
        png_image image;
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
        c.err = jpeg_std_error(&err);
        jpeg_create_decompress(&c);
        jpeg_mem_src(&c, jpeg.data(), jpeg.size());
        jpeg_read_header(&c, TRUE);
        c.out_color_space = JCS_EXT_RGBA;
        jpeg_start_decompress(&c);
        while (c.output_scanline < c.output_height) {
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
    a.bboxRight = a.bboxBottom = 63;
    std::vector<uint8_t> ring(static_cast<size_t>(Mask_Bytes(64, 64)), 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const int d = (x - 32) * (x - 32) + (y - 32) * (y - 32);
            if (d < 31 * 31 && d > 28 * 28) ring[static_cast<size_t>(y * 8 + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    a.generatedMasks.push_back(ring);
    // Placed so that the rings' solid pixels never meet: every pair walks the whole overlap.
    const SpritePlacement p1{{0, 0, 64, 64}, 0, 0, 1, 1, angle};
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

struct SpriteSetup {
    bool ready = false;
    const BuiltinFunctionEntry* entry = nullptr;
    TexturePageEntry frames[2];
    CSprite sprite[2];
    void (*finish)() = nullptr;
};

SpriteSetup& Sprites() {
    static SpriteSetup s;
    if (s.ready) return s;
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("LP_NUM_THREADS", "1", 1);
    Thread_MarkMain();
    MemoryManager::Init();
    if (!Win32_CreateMainWindow("bench", 64, 64, 0) || !GR_D3D_Init(0) || !GR_D3D_IsInitialised()) return s;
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
    s.entry = Function_GetEntryPointer(index);
    s.finish = reinterpret_cast<void (*)()>(SDL_GL_GetProcAddress("glFinish"));
    Graphics_SetView2D(0, 0, 64, 64, 0);
    s.ready = s.finish != nullptr;
    return s;
}

// draw_sprite_ext(sprite, 0, x, y, 1/16, 1/16, angle, white, 1) for every sprite of a frame; with
// alternating set, sprites on two pages take turns.
void SpriteFrame(SpriteSetup& s, int32_t count, bool alternating) {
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
        args[2].val = i % 64;
        args[3].val = (i / 64) % 64;
        args[6].val = i % 7 == 0 ? 30 : 0;
        s.entry->implementation(result, nullptr, nullptr, 9, args);
    }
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
    for (int warm = 0; warm < 3; ++warm) {
        GR_D3D_StartFrame();
        SpriteFrame(s, count, alternating);
        GR_D3D_EndFrame();
        s.finish();
    }
    double cpu = 0;
    const uint32_t drawsBefore = GR_Batch_Stats().batchesDrawn;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        GR_D3D_StartFrame();
        SpriteFrame(s, count, alternating);
        cpu += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        GR_D3D_EndFrame();
        s.finish();
    }
    state.counters["draws"] =
        static_cast<double>(GR_Batch_Stats().batchesDrawn - drawsBefore) / static_cast<double>(state.iterations());
    state.counters["cpu_us"] = cpu / static_cast<double>(state.iterations());
    state.counters["ns_per_sprite"] = 1000.0 * cpu / static_cast<double>(state.iterations()) / count;
}
BENCHMARK(BM_DrawSpriteExt)
    ->Args({10000, 0})
    ->Args({50000, 0})
    ->Args({10000, 1})
    ->Args({50000, 1})
    ->ArgNames({"sprites", "alternating"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
