// Particle systems a frame: one stream emitter holding 10k, 50k or 100k particles of a shape type
// (steady state: lives of 100 steps, a hundredth of them born each step), updated and drawn
// through the runner's vertex batch on OpenGL (llvmpipe when headless), side by side with a plain
// loop over arrays of the same fields doing the same arithmetic (spawning, ageing, compaction,
// motion with wiggles, size, alpha) and writing the same quads into the same batch. "RunnerBlended"
// is the runner alone on a harder type (lives of a range, gravity, a speed wiggle, a colour blend).
//
// "cpu_us" is the update, the quads built and submitted ("update_us" the update alone);
// "frame_us" the whole frame from its start up to the device's wait (its end and swap included);
// all are the main thread's CPU time. The
// particles live left of the window, so that llvmpipe clips their quads instead of rasterising
// them inside the batch's draws (a full batch is drawn in the middle of the frame); the
// rasteriser's own work is thus outside the numbers. LP_NUM_THREADS is 1 so that llvmpipe's
// threads do not blur them.
//
//   bench_particles --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Particle/Particle_Main.h"
#include "Host/Gpu/Host_GpuGLFunctions.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

namespace {

constexpr int32_t kLife = 100;
// Where the particles' region starts: far enough left that no quad reaches the window.
constexpr float kLeft = -2000;

// CPU time of the calling thread, in microseconds: what the frame costs this thread, whatever else
// the machine runs meanwhile.
double ThreadMicros() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

struct Setup {
    bool ready = false;
    PFNGLFINISHPROC finish = nullptr;
};

Setup& Shared() {
    static Setup s;
    if (s.ready) return s;
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("LP_NUM_THREADS", "1", 1);
    Thread_MarkMain();
    MemoryManager::Init();
    if (!Win32_CreateMainWindow("bench", 640, 480, 0) || !GR_D3D_Init(0) || !GR_D3D_IsInitialised()) return s;
    s.finish = reinterpret_cast<PFNGLFINISHPROC>(SDL_GL_GetProcAddress("glFinish"));
    s.ready = s.finish != nullptr;
    return s;
}

// The type both sides follow: speeds 1..2 in every direction with a direction wiggle, turning
// squares of 0.1..0.2 that shrink, fading alpha, one colour.
void MakeType(int32_t t) {
    ParticleType_SetShape(t, 2);
    ParticleType_SetSize(t, 0.1f, 0.2f, -0.0005f, 0);
    ParticleType_SetSpeed(t, 1, 2, 0, 0);
    ParticleType_SetDirection(t, 0, 360, 0, 10);
    ParticleType_SetOrientation(t, 0, 360, 1, 0, false);
    ParticleType_SetLife(t, kLife, kLife);
    ParticleType_SetAlpha3(t, 1, 0.5f, 0);
    ParticleType_SetColour1(t, 0x40C0FF);
}

// The same particles made harder for the runner alone: lives of 80 to 120 steps (deaths all
// through the emitter, not only the oldest), a gentle gravity, a speed wiggle and a blend through
// three colours over life.
void MakeBlendedType(int32_t t) {
    MakeType(t);
    ParticleType_SetLife(t, kLife - 20, kLife + 20);
    ParticleType_SetSpeed(t, 1, 2, 0, 0.3f);
    ParticleType_SetGravity(t, 0.02f, 270);
    ParticleType_SetColour3(t, 0x40C0FF, 0xFFFFFF, 0x2040C0);
}

// --- The plain loop: one array per field ---

struct Arrays {
    std::vector<float> x, y, speed, direction, angle, xSize, ySize, alpha;
    std::vector<int32_t> age, seed;
    size_t count = 0;
    void Reserve(size_t n) {
        for (auto* v : {&x, &y, &speed, &direction, &angle, &xSize, &ySize, &alpha}) v->resize(n);
        age.resize(n);
        seed.resize(n);
    }
};

float Fold(float f) { return (f > 2.0f ? 4.0f - f : f) - 1.0f; }

void PlainSpawn(Arrays& a, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        const size_t i = a.count++;
        a.x[i] = static_cast<float>(kLeft + Random_Real(640)), a.y[i] = static_cast<float>(Random_Real(480));
        a.speed[i] = static_cast<float>(1 + Random_Real(1));
        a.direction[i] = static_cast<float>(Random_Real(360));
        a.angle[i] = static_cast<float>(Random_Real(360));
        a.age[i] = 0;
        const auto r = static_cast<float>(Random_Real(1));
        a.xSize[i] = a.ySize[i] = 0.1f + 0.1f * r;
        a.alpha[i] = 1;
        a.seed[i] = static_cast<int32_t>(Random_Next() % 100000u);
    }
}

void PlainUpdate(Arrays& a, int32_t born) {
    size_t live = 0;
    for (size_t i = 0; i < a.count; ++i) {
        if (++a.age[i] >= kLife) continue;
        if (live != i) {
            a.x[live] = a.x[i], a.y[live] = a.y[i], a.speed[live] = a.speed[i], a.direction[live] = a.direction[i];
            a.angle[live] = a.angle[i], a.xSize[live] = a.xSize[i], a.ySize[live] = a.ySize[i];
            a.alpha[live] = a.alpha[i], a.age[live] = a.age[i], a.seed[live] = a.seed[i];
        }
        ++live;
    }
    a.count = live;
    constexpr float kRad = 3.1415927f / 180.0f;
    for (size_t i = 0; i < a.count; ++i) {
        a.angle[i] += 1;
        const int32_t s = a.seed[i], age = a.age[i];
        const float w1 = Fold(static_cast<float>((age + 3 * s) % 24) / 6.0f);
        const float w2 = Fold(static_cast<float>((age + 4 * s) % 20) / 5.0f);
        const float md = (w1 * 10 + a.direction[i]) * kRad, ms = w2 * 0 + a.speed[i];
        a.x[i] += std::cos(md) * ms;
        a.y[i] -= std::sin(md) * ms;
        a.xSize[i] = std::max(0.0f, a.xSize[i] - 0.0005f);
        a.ySize[i] = std::max(0.0f, a.ySize[i] - 0.0005f);
        const float t = 2.0f * static_cast<float>(age) / kLife;
        a.alpha[i] = t < 1 ? (1 - t) * 1 + t * 0.5f : (t - 1) * 0 + (2 - t) * 0.5f;
    }
    PlainSpawn(a, born);
}

struct Vertex24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

void PlainDraw(const Arrays& a, GRTexture* texture) {
    size_t i = 0;
    const int32_t perRun = GR_Batch_GetMaxVertices() / 6;
    while (i < a.count) {
        const auto quads = static_cast<int32_t>(std::min<size_t>(perRun, a.count - i));
        auto* v = static_cast<Vertex24*>(GR_Batch_AllocVertices(kPrim_TriangleList, texture, kVertexFormat_Textured, quads * 6));
        for (int32_t q = 0; q < quads; ++q, ++i, v += 6) {
            const float cx = std::trunc(a.x[i]), cy = std::trunc(a.y[i]);
            const float hx = 32 * a.xSize[i], hy = 32 * a.ySize[i];
            const float r = a.angle[i] * 0.017453292f, c = std::cos(r), s = std::sin(r);
            const float dx[4] = {-hx, hx, hx, -hx}, dy[4] = {-hy, -hy, hy, hy};
            float px[4], py[4];
            for (int k = 0; k < 4; ++k) px[k] = cx + dx[k] * c + dy[k] * s, py[k] = cy - dx[k] * s + dy[k] * c;
            const uint32_t colour = static_cast<uint32_t>(std::trunc(a.alpha[i] * 255)) << 24 | 0x40C0FFu;
            static const int kCorner[6] = {0, 1, 2, 2, 3, 0};
            static const float kU[4] = {0, 1, 1, 0}, kV[4] = {0, 0, 1, 1};
            for (int k = 0; k < 6; ++k) {
                const int n = kCorner[k];
                v[k] = Vertex24{kU[n], kV[n], colour, px[n], py[n], 0};
            }
        }
    }
    GR_Batch_Flush();
}

// --- The runner's side ---

struct RunnerSystem {
    int32_t system = -1, type = -1;
    void Make(int32_t perStep, bool blended) {
        Particle_DestroyAll();
        type = ParticleType_Create();
        if (blended) MakeBlendedType(type);
        else MakeType(type);
        system = ParticleSystem_Create(-1, true);
        const int32_t e = ParticleEmitter_Create(system);
        ParticleEmitter_SetRegion(system, e, kLeft, kLeft + 640, 0, 480, 0, 0);
        ParticleEmitter_SetStream(system, e, type, static_cast<float>(perStep));
    }
    void Update() { ParticleSystem_Update(system); }
    void Draw() {
        ParticleSystem_Draw(system, 0xFFFFFF, 1);
        GR_Batch_Flush();
    }
    void Frame() {
        Update();
        Draw();
    }
};

template <bool kRunner, bool kBlended = false>
void BM_Particles(benchmark::State& state) {
    Setup& s = Shared();
    if (!s.ready) {
        state.SkipWithError("no OpenGL 3.3 device");
        return;
    }
    const auto particles = static_cast<int32_t>(state.range(0));
    const int32_t perStep = particles / kLife;
    Random_SetSeed(1);
    RunnerSystem runner;
    Arrays plain;
    GRTexture* texture = BuiltinImage_Decode(3, nullptr);
    if (kRunner) runner.Make(perStep, kBlended);
    else plain.Reserve(static_cast<size_t>(particles + perStep) + 16);
    // A whole life first, so that the emitter holds its steady number; not timed.
    for (int32_t warm = 0; warm < kLife + 2; ++warm) {
        GR_D3D_StartFrame();
        if (kRunner) runner.Frame();
        else {
            PlainUpdate(plain, perStep);
            PlainDraw(plain, texture);
        }
        GR_D3D_EndFrame();
        s.finish();
    }
    double cpu = 0, update = 0, frame = 0;
    for (auto _ : state) {
        const double begun = ThreadMicros();
        GR_D3D_StartFrame();
        const double start = ThreadMicros();
        if (kRunner) runner.Update();
        else PlainUpdate(plain, perStep);
        const double updated = ThreadMicros();
        if (kRunner) runner.Draw();
        else PlainDraw(plain, texture);
        update += updated - start;
        cpu += ThreadMicros() - start;
        GR_D3D_EndFrame();
        frame += ThreadMicros() - begun;
        s.finish();
    }
    state.counters["cpu_us"] = cpu / static_cast<double>(state.iterations());
    state.counters["update_us"] = update / static_cast<double>(state.iterations());
    state.counters["frame_us"] = frame / static_cast<double>(state.iterations());
    state.counters["particles"] =
        kRunner ? ParticleSystem_CountParticles(runner.system) : static_cast<double>(plain.count);
    if (kRunner) Particle_DestroyAll();
    GR_Batch_ForgetTexture(texture);
    GR_Texture_Free(texture);
}

// The batch's submission alone: as many six-vertex quads as the particles make, reserved and drawn
// but not written (the memory keeps quads written once beforehand, left of the window like the
// particles'), so that the runner's draw less this estimates its quads.
void BM_Submit(benchmark::State& state) {
    Setup& s = Shared();
    if (!s.ready) {
        state.SkipWithError("no OpenGL 3.3 device");
        return;
    }
    const auto quads = static_cast<int32_t>(state.range(0));
    const int32_t perRun = GR_Batch_GetMaxVertices() / 6;
    GRTexture* texture = BuiltinImage_Decode(3, nullptr);
    auto submit = [&](bool write) {
        for (int32_t done = 0; done < quads;) {
            const int32_t n = std::min(perRun, quads - done);
            auto* v = static_cast<Vertex24*>(
                GR_Batch_AllocVertices(kPrim_TriangleList, texture, kVertexFormat_Textured, n * 6));
            for (int32_t k = 0; write && k < n * 6; ++k) v[k] = Vertex24{0, 0, 0xFFFFFFFFu, kLeft + (k % 3) * 8.0f, (k % 5) * 8.0f, 0};
            done += n;
        }
        GR_Batch_Flush();
    };
    GR_D3D_StartFrame();
    submit(true);
    GR_D3D_EndFrame();
    s.finish();
    double cpu = 0;
    for (auto _ : state) {
        GR_D3D_StartFrame();
        const double start = ThreadMicros();
        submit(false);
        cpu += ThreadMicros() - start;
        GR_D3D_EndFrame();
        s.finish();
    }
    state.counters["cpu_us"] = cpu / static_cast<double>(state.iterations());
    GR_Batch_ForgetTexture(texture);
    GR_Texture_Free(texture);
}

void Args(benchmark::internal::Benchmark* b) {
    for (int64_t n : {10000, 50000, 100000}) b->Arg(n);
    b->ArgName("particles")->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_Particles<true>)->Name("Runner")->Apply(Args);
BENCHMARK(BM_Particles<true, true>)->Name("RunnerBlended")->Apply(Args);
BENCHMARK(BM_Particles<false>)->Name("PlainArrays")->Apply(Args);
BENCHMARK(BM_Submit)->Name("SubmitOnly")->Apply(Args);

namespace {

class CpuReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            auto it = run.counters.find("cpu_us");
            if (it != run.counters.end()) cpu[run.run_name.str()] = it->second;
            it = run.counters.find("update_us");
            if (it != run.counters.end()) update[run.run_name.str()] = it->second;
        }
    }
    std::map<std::string, double> cpu, update;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CpuReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int n : {10000, 50000, 100000}) {
        const std::string args = "/particles:" + std::to_string(n);
        auto ours = reporter.cpu.find("Runner" + args);
        auto plain = reporter.cpu.find("PlainArrays" + args);
        if (ours == reporter.cpu.end() || plain == reporter.cpu.end() || plain->second <= 0) continue;
        std::printf("particles ratio runner/plain arrays (%d particles): %.3f (%.0f us vs %.0f us)\n", n,
                    ours->second / plain->second, ours->second, plain->second);
        const double u = reporter.update["Runner" + args], v = reporter.update["PlainArrays" + args];
        if (v > 0) std::printf("  update alone: %.3f (%.0f us vs %.0f us)\n", u / v, u, v);
        auto submit = reporter.cpu.find("SubmitOnly" + args);
        // On a busy machine the driver's share swings more than the particles' whole cost: the
        // difference is a rough guide only, best read from the least of several runs.
        if (submit != reporter.cpu.end())
            std::printf("  the batch's submission of as many quads alone: %.0f us (runner's draw less it: %.0f us)\n",
                        submit->second, ours->second - u - submit->second);
    }
    benchmark::Shutdown();
    return 0;
}
