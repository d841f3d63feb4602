// 500 skeleton instances of 30 bones animated and drawn a frame through the runner's skeletons
// (track update, timelines, world transforms, bounds, the slot loop into the vertex batch), side
// by side with a plain loop that does the same sampling and transforms and writes the same quads.
// The time is the CPU's (the device is waited for outside it).
//
//   bench_skeleton --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Host/Gpu/Host_GpuGLFunctions.h"
#include "bench/BenchRatio.h"
#include "bench/FrameMeasure.h"

namespace {

constexpr int32_t kInstances = 500;
constexpr int32_t kBones = 30;
constexpr int32_t kSize = 256;
constexpr float kPi = 3.14159265f;

struct Vertex24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// A chain of 30 bones, each 6 to the right of its parent with an 8 x 8 region; the animation
// swings every bone from -10 to 10 degrees and back over 2 s.
std::string ChainJson() {
    std::string bones = R"({"name":"b0"})", slots, skin, timelines;
    for (int32_t i = 0; i < kBones; ++i) {
        const std::string b = "b" + std::to_string(i);
        if (i > 0) bones += R"(,{"name":")" + b + R"(","parent":"b)" + std::to_string(i - 1) + R"(","x":6})";
        slots += std::string(i ? "," : "") + R"({"name":"s)" + std::to_string(i) + R"(","bone":")" + b +
                 R"(","attachment":"r"})";
        skin += std::string(i ? "," : "") + R"("s)" + std::to_string(i) + R"(":{"r":{"width":8,"height":8}})";
        timelines += std::string(i ? "," : "") + "\"" + b +
                     R"(":{"rotate":[{"time":0,"value":-10},{"time":1,"value":10},{"time":2,"value":-10}]})";
    }
    return R"({"bones":[)" + bones + R"(],"slots":[)" + slots + R"(],"skins":[{"name":"default","attachments":{)" +
           skin + R"(}}],"animations":{"swing":{"bones":{)" + timelines + "}}}}";
}

const char kAtlas[] = "page.png\nsize: 64, 64\nformat: RGBA8888\nfilter: Linear, Linear\nr\nbounds: 0, 0, 8, 8\n";

struct Setup {
    bool ready = false;
    int32_t texture = -1;
    std::unique_ptr<CSkeletonSprite> data;
    std::vector<std::unique_ptr<CSkeletonInstance>> instances;
    CSprite sprite;
    PFNGLFINISHPROC finish = nullptr;
    float frame = 0;
};

Setup& Shared() {
    static Setup s;
    if (s.ready) return s;
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("LP_NUM_THREADS", "1", 1);
    if (!Win32_CreateMainWindow("bench", kSize, kSize, 0) || !GR_D3D_Init(0) || !GR_D3D_IsInitialised()) return s;
    std::vector<uint8_t> pixels(64 * 64 * 4, 0xFF);
    s.texture = Texture_CreateFromPixels(64, 64, pixels.data(), static_cast<int32_t>(pixels.size()), 6);
    const std::string json = ChainJson();
    s.data = std::make_unique<CSkeletonSprite>();
    std::string error;
    if (!s.data->LoadFromText(json.data(), json.size(), kAtlas, sizeof kAtlas - 1, "", {{nullptr, s.texture, true}},
                              &error)) {
        std::fprintf(stderr, "skeleton: %s\n", error.c_str());
        return s;
    }
    s.sprite.playbackSpeed = 60;
    for (int32_t i = 0; i < kInstances; ++i) s.instances.push_back(std::make_unique<CSkeletonInstance>(s.data.get()));
    s.finish = reinterpret_cast<PFNGLFINISHPROC>(SDL_GL_GetProcAddress("glFinish"));
    s.ready = s.finish != nullptr;
    return s;
}

float XOf(int32_t i) { return static_cast<float>(i % kSize); }
float YOf(int32_t i) { return static_cast<float>((i * 7) % kSize); }

// Each instance a frame further on, posed and drawn.
void RunnerFrame(Setup& s) {
    s.frame += 1;
    for (int32_t i = 0; i < kInstances; ++i) {
        CSkeletonInstance& k = *s.instances[i];
        k.UpdatePose(s.frame + float(i % 60), XOf(i), YOf(i), 1, 1, 0, nullptr, &s.sprite);
        s.data->DrawSkeleton(*k.skeleton, 0xFFFFFF, 1, 0, k.skeleton->x, k.skeleton->y);
    }
    GR_Batch_Flush();
}

// The plain loop: per instance its time, the rotation sampled from the three keys, the chain of
// world transforms (y down), and each bone's quad transformed into the batch.
struct PlainBone {
    float a, b, c, d, x, y;
};

void PlainFrame(Setup& s, std::vector<double>& times) {
    s.frame += 1;
    CTexture* t = Texture_Get(s.texture);
    const float z = Graphics_GetDepth();
    const float quad[8] = {-4, -4, -4, 4, 4, 4, 4, -4};
    const float uv[8] = {0, 0.125f, 0, 0, 0.125f, 0, 0.125f, 0.125f};
    PlainBone bones[kBones];
    for (int32_t i = 0; i < kInstances; ++i) {
        times[i] += 1.0 / 60;
        const float time = static_cast<float>(std::fmod(times[i], 2.0));
        auto* v = static_cast<Vertex24*>(
            GR_Batch_AllocVertices(kPrim_TriangleList, t->texture, kVertexFormat_Textured, 6 * kBones));
        for (int32_t b = 0; b < kBones; ++b) {
            // Each bone has its own keys: sampled and turned into a matrix bone by bone.
            const float angle = time < 1 ? -10 + 20 * time : 10 - 20 * (time - 1);
            const float r = angle * kPi / 180, c = std::cos(r), sn = std::sin(r);
            const float la = c, lb = -sn, lc = sn, ld = c;
            PlainBone& bone = bones[b];
            if (b == 0) {
                bone = {la, lb, -lc, -ld, XOf(i), YOf(i)};
            } else {
                const PlainBone& p = bones[b - 1];
                bone = {p.a * la + p.b * lc, p.a * lb + p.b * ld, p.c * la + p.d * lc, p.c * lb + p.d * ld,
                        p.a * 6 + p.x, p.c * 6 + p.y};
            }
            float w[8];
            for (int32_t k = 0; k < 8; k += 2) {
                w[k] = bone.a * quad[k] + bone.b * quad[k + 1] + bone.x;
                w[k + 1] = bone.c * quad[k] + bone.d * quad[k + 1] + bone.y;
            }
            for (int32_t k : {0, 1, 2, 2, 3, 0}) *v++ = Vertex24{uv[2 * k], uv[2 * k + 1], 0xFFFFFFFFu, w[2 * k], w[2 * k + 1], z};
        }
    }
    GR_Batch_Flush();
}

template <typename Frame>
void Measure(benchmark::State& state, Setup& s, Frame&& frame) {
    MeasureFrames(state, s.finish, frame);
}

void BM_SkeletonInstances(benchmark::State& state) {
    Setup& s = Shared();
    if (!s.ready) return state.SkipWithError("no OpenGL 3.3 device");
    Measure(state, s, [&] { RunnerFrame(s); });
}

void BM_PlainSkeletons(benchmark::State& state) {
    Setup& s = Shared();
    if (!s.ready) return state.SkipWithError("no OpenGL 3.3 device");
    std::vector<double> times(kInstances);
    for (int32_t i = 0; i < kInstances; ++i) times[i] = (i % 60) / 60.0;
    Measure(state, s, [&] { PlainFrame(s, times); });
}

}  // namespace

BENCHMARK(BM_SkeletonInstances)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainSkeletons)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv, [](const RatioReporter& r) {
        r.PrintRatio("skeletons / plain loop, 500 instances of 30 bones", "BM_SkeletonInstances/manual_time",
                     "BM_PlainSkeletons/manual_time");
    });
}
