// Textured quads a frame through the runner's vertex batch on OpenGL (llvmpipe when headless),
// side by side with a minimal hand-written OpenGL 3.3 program drawing the same quads in the same
// context: one texture; two textures alternating every quad; a blend change every 100 quads.
//
// Each iteration writes the quads' vertices on the CPU, hands them to the device and waits for
// the device to finish. The quads are one pixel each, so the rasteriser has little to do; the
// "cpu_us" counter is the time up to the wait (vertex writing, batching, buffer uploads and the
// draw calls), which is what the two sides are compared on. LP_NUM_THREADS is fixed at 1 so that
// llvmpipe's worker threads do not blur the numbers.
//
//   bench_quads --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Host/Gpu/Host_GpuGLFunctions.h"
#include "HandGL.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

namespace {

constexpr int32_t kSize = 64;

enum Pattern { kOneTexture = 0, kAlternating = 1, kStateChanges = 2 };

struct Vertex24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

void QuadAt(Vertex24* v, int32_t i) {
    const auto x = static_cast<float>(i % kSize), y = static_cast<float>((i / kSize) % kSize);
    const Vertex24 tl{0, 0, 0xFFFFFFFFu, x, y, 0}, tr{1, 0, 0xFFFFFFFFu, x + 1, y, 0};
    const Vertex24 br{1, 1, 0xFFFFFFFFu, x + 1, y + 1, 0}, bl{0, 1, 0xFFFFFFFFu, x, y + 1, 0};
    v[0] = tl, v[1] = tr, v[2] = br, v[3] = br, v[4] = bl, v[5] = tl;
}

struct Setup {
    bool ready = false;
    GRTexture* textures[2] = {};
    GLFunctions gl{};
    PFNGLFINISHPROC finish = nullptr;
    // The hand-written side's objects.
    GLuint program = 0, vao = 0, vbo = 0, tex[2] = {};
    std::vector<Vertex24> cpu;
};

Setup& Shared() {
    static Setup s;
    if (s.ready) return s;
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("LP_NUM_THREADS", "1", 1);
    Thread_MarkMain();
    MemoryManager::Init();
    if (!Win32_CreateMainWindow("bench", kSize, kSize, 0) || !GR_D3D_Init(0) || !GR_D3D_IsInitialised()) return s;
    std::vector<uint8_t> pixels(16 * 16 * 4, 0xFF);
    for (GRTexture*& t : s.textures) {
        t = GR_Texture_CreateFromPixels(pixels.data(), static_cast<int32_t>(pixels.size()), 16, 16, nullptr, 6);
        GR_Texture_Prepare(t, false, -1);
    }
    GLFunctions_Load(&s.gl);
    s.finish = reinterpret_cast<PFNGLFINISHPROC>(SDL_GL_GetProcAddress("glFinish"));
    s.ready = s.finish != nullptr;
    return s;
}

// The hand-written program: one VBO orphaned and refilled each frame, one VAO, one program.
void PrepareBaseline(Setup& s) {
    if (s.program) return;
    const HandGLObjects o = HandGL_Make(s.gl, static_cast<float>(kSize));
    s.program = o.program, s.vao = o.vao, s.vbo = o.vbo, s.tex[0] = o.tex[0], s.tex[1] = o.tex[1];
}

void RunnerFrame(Setup& s, int32_t quads, Pattern pattern) {
    for (int32_t i = 0; i < quads; ++i) {
        if (pattern == kStateChanges && i % 100 == 0)
            RenderStateManager::SetRenderState(kRS_BlendEnable, (i / 100) % 2);
        GRTexture* t = s.textures[pattern == kAlternating ? i & 1 : 0];
        QuadAt(static_cast<Vertex24*>(GR_Batch_AllocVertices(kPrim_TriangleList, t, kVertexFormat_Textured, 6)), i);
    }
    GR_Batch_Flush();
}

void BaselineFrame(Setup& s, int32_t quads, Pattern pattern) {
    GLFunctions& gl = s.gl;
    // The same pixels as the runner's defaults: alpha blending, depth written.
    gl.Enable(GL_BLEND);
    gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.Enable(GL_DEPTH_TEST);
    gl.DepthFunc(GL_ALWAYS);
    gl.DepthMask(GL_TRUE);
    s.cpu.resize(static_cast<size_t>(quads) * 6);
    for (int32_t i = 0; i < quads; ++i) QuadAt(&s.cpu[static_cast<size_t>(i) * 6], i);
    gl.UseProgram(s.program);
    gl.BindVertexArray(s.vao);
    gl.BindBuffer(GL_ARRAY_BUFFER, s.vbo);
    const auto bytes = static_cast<GLsizeiptr>(s.cpu.size() * sizeof(Vertex24));
    gl.BufferData(GL_ARRAY_BUFFER, bytes, nullptr, GL_STREAM_DRAW);
    gl.BufferSubData(GL_ARRAY_BUFFER, 0, bytes, s.cpu.data());
    gl.ActiveTexture(GL_TEXTURE0);
    if (pattern == kAlternating) {
        for (int32_t i = 0; i < quads; ++i) {
            gl.BindTexture(GL_TEXTURE_2D, s.tex[i & 1]);
            gl.DrawArrays(GL_TRIANGLES, i * 6, 6);
        }
    } else if (pattern == kStateChanges) {
        gl.BindTexture(GL_TEXTURE_2D, s.tex[0]);
        for (int32_t i = 0; i < quads; i += 100) {
            if ((i / 100) % 2) gl.Enable(GL_BLEND);
            else gl.Disable(GL_BLEND);
            gl.DrawArrays(GL_TRIANGLES, i * 6, std::min(100, quads - i) * 6);
        }
    } else {
        gl.BindTexture(GL_TEXTURE_2D, s.tex[0]);
        gl.DrawArrays(GL_TRIANGLES, 0, quads * 6);
    }
}

template <bool kRunner>
void BM_Quads(benchmark::State& state) {
    Setup& s = Shared();
    if (!s.ready) {
        state.SkipWithError("no OpenGL 3.3 device");
        return;
    }
    const auto quads = static_cast<int32_t>(state.range(0));
    const auto pattern = static_cast<Pattern>(state.range(1));
    if (!kRunner) PrepareBaseline(s);
    // The first frames of a pattern build llvmpipe's code for its states: they are not timed.
    for (int warm = 0; warm < 3; ++warm) {
        if (kRunner) {
            GR_D3D_StartFrame();
            RunnerFrame(s, quads, pattern);
            GR_D3D_EndFrame();
        } else {
            BaselineFrame(s, quads, pattern);
        }
        s.finish();
    }
    double cpu = 0;
    const uint32_t drawsBefore = GR_Batch_Stats().batchesDrawn;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (kRunner) {
            GR_D3D_StartFrame();
            RunnerFrame(s, quads, pattern);
        } else {
            BaselineFrame(s, quads, pattern);
        }
        cpu += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        if (kRunner) GR_D3D_EndFrame();
        s.finish();
    }
    if (kRunner) {
        // The runner's own bindings were bypassed by the baseline: the device state is set again.
        state.counters["draws"] = static_cast<double>(GR_Batch_Stats().batchesDrawn - drawsBefore) /
                                  static_cast<double>(state.iterations());
    }
    state.counters["cpu_us"] = cpu / static_cast<double>(state.iterations());
}

void Args(benchmark::internal::Benchmark* b) {
    for (int64_t pattern : {kOneTexture, kAlternating, kStateChanges})
        for (int64_t quads : {10000, 100000}) b->Args({quads, pattern});
    b->ArgNames({"quads", "pattern"})->Unit(benchmark::kMillisecond);
}

}  // namespace

// The runner first: the baseline changes device state behind the runner's back.
BENCHMARK(BM_Quads<true>)->Name("Runner")->Apply(Args);
BENCHMARK(BM_Quads<false>)->Name("HandWrittenGL")->Apply(Args);

namespace {

// Keeps the console output and notes each run's submission time for the ratios (the median when
// repetitions are asked for, else the one run).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median) continue;
            auto it = run.counters.find("cpu_us");
            if (it != run.counters.end()) cpu[run.run_name.str()] = it->second;
        }
    }
    std::map<std::string, double> cpu;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const char* names[] = {"one texture", "alternating textures", "blend change every 100 quads"};
    for (int pattern = 0; pattern < 3; ++pattern) {
        for (int quads : {10000, 100000}) {
            const std::string args = "/quads:" + std::to_string(quads) + "/pattern:" + std::to_string(pattern);
            auto ours = reporter.cpu.find("Runner" + args);
            auto theirs = reporter.cpu.find("HandWrittenGL" + args);
            if (ours == reporter.cpu.end() || theirs == reporter.cpu.end() || theirs->second <= 0) continue;
            std::printf("quads ratio runner/hand-written (%d quads, %s): %.3f\n", quads, names[pattern],
                        ours->second / theirs->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
