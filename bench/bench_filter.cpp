// A full-screen filter on a 1920 x 1080 room: the frame time of a room whose effect layer inverts
// everything drawn before it, against the same room without the filter, and the draw calls the
// device made for the filter layer (the whole-target pass is one quad; the copy back is a texture
// copy, not a draw). Each game is played in-process through the test driver on the real device.
//
//   bench_filter --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Room/Room_LayerDraw.h"
#include "Files/Shader/Effects/EffectsManager.h"
#include "Host/Gpu/Host_Gpu.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterGraphics.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameDataWriterShaders.h"
#include "support/GameRun.h"
#include "support/ImageWriters.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr int64_t kWarmFrames = 10, kTimedFrames = 60;

const char* kVertex = R"(
attribute vec3 in_Position;
attribute vec4 in_Colour;
attribute vec2 in_TextureCoord;
varying vec2 v_vTexcoord;
uniform mat4 kd_Matrices[5];
void main() {
    gl_Position = kd_Matrices[4] * vec4(in_Position, 1.0);
    v_vTexcoord = in_TextureCoord;
}
)";

const char* kInvert = R"(
precision mediump float;
varying vec2 v_vTexcoord;
uniform sampler2D kd_BaseTexture;
void main() {
    vec4 c = texture2D(kd_BaseTexture, v_vTexcoord);
    gl_FragColor = vec4(c.a - c.rgb, c.a);
}
)";

std::vector<uint8_t> BuildGame(bool filter) {
    mbtest::GameDataWriter w;
    w.Gen8().windowWidth = kWidth;
    w.Gen8().windowHeight = kHeight;
    std::vector<uint8_t> rgba(64 * 64 * 4, 200);
    mbtest::AddTexturePages(w, {{.image = mbtest::EncodePng(64, 64, rgba), .width = 64, .height = 64}},
                            {{.x = 0, .y = 0, .w = 64, .h = 64, .targetW = 64, .targetH = 64, .fullW = 64, .fullH = 64}});
    mbtest::AddSpriteChunk(w, {{.name = "spr", .width = 64, .height = 64, .right = 63, .bottom = 63, .frames = {0}}});
    mbtest::ShaderEntry invert;
    invert.name = "_filter_invert_shader", invert.vertex = kVertex, invert.fragment = kInvert;
    mbtest::AddShaderChunk(w, {invert});
    mbtest::AddObjectChunk(w, {});
    mbtest::RoomSpec room;
    room.width = kWidth;
    room.height = kHeight;
    room.formatVersion = 2;
    mbtest::RoomLayerSpec back;
    back.name = "Back", back.id = 1, back.depth = 100, back.type = 3;
    for (int32_t y = 0; y < kHeight; y += 128)
        for (int32_t x = 0; x < kWidth; x += 128)
            back.sprites.push_back({.name = "s" + std::to_string(x) + "_" + std::to_string(y), .sprite = 0, .x = x, .y = y});
    room.layers = {back};
    if (filter) {
        mbtest::RoomLayerSpec fx;
        fx.name = "Fx", fx.id = 2, fx.depth = 0, fx.type = 6, fx.effect = "_filter_invert";
        room.layers.push_back(fx);
    }
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    return w.Build();
}

struct Measure {
    double secondsPerFrame = 0;
    int64_t filterDraws = 0, filterCalls = 0;
};

int64_t g_draws = 0, g_calls = 0, g_before = 0;

// Counts the device's draws inside each "layer_end" of the filter layer, which holds the pass.
void CountingHandler(const CLayer* layer, const char* method, int32_t subtype) {
    const bool end = std::strcmp(method, "layer_end") == 0;
    // What the layers drew before is still in the batch: it is drawn first, and not counted.
    if (end) {
        GR_Batch_Flush();
        g_before = Host_Gpu().Counters().draws;
    }
    EffectsManager::CallLayerMethod(layer, method, subtype);
    if (end) {
        g_draws += Host_Gpu().Counters().draws - g_before;
        ++g_calls;
    }
}

Measure Play(bool filter) {
    Measure m;
    std::chrono::steady_clock::time_point start;
    g_draws = g_calls = 0;
    mbtest::RunGame(BuildGame(filter), mbtest::GameRunOptions().Frames(kWarmFrames + kTimedFrames + 1).BeforeFrame([&](int64_t frame) {
        Layer_SetEffectMethodHandler(CountingHandler);
        if (frame == kWarmFrames) {
            start = std::chrono::steady_clock::now();
            g_draws = g_calls = 0;
        }
        if (frame == kWarmFrames + kTimedFrames) {
            m.secondsPerFrame = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kTimedFrames;
            m.filterDraws = g_draws;
            m.filterCalls = g_calls;
        }
    }));
    EffectsManager::InstallLayerHandler();
    return m;
}

void BM_FullScreenFilter(benchmark::State& state) {
    Measure with, without;
    for (auto _ : state) {
        with = Play(true);
        without = Play(false);
        state.SetIterationTime(with.secondsPerFrame);
    }
    state.counters["frame_ms"] = with.secondsPerFrame * 1000.0;
    state.counters["plain_frame_ms"] = without.secondsPerFrame * 1000.0;
    state.counters["filter_ms"] = (with.secondsPerFrame - without.secondsPerFrame) * 1000.0;
    state.counters["draws_per_filter_layer"] =
        with.filterCalls > 0 ? static_cast<double>(with.filterDraws) / static_cast<double>(with.filterCalls) : -1.0;
}
BENCHMARK(BM_FullScreenFilter)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
