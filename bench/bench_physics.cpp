// Pyramids of boxes stepped through the runner's physics world (instances, fixture bindings,
// sub-steps, write-back, contact bookkeeping and collision dispatch) against a plain Box2D
// program on the same scene with the same step sizes and iterations: the world step alone and
// the whole physics update of a frame, with no collision handler, with one that no box hears,
// and with every contact raising events.
#include <benchmark/benchmark.h>

#include <box2d/box2d.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Main.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Physics/Physics_Object.h"

namespace {

constexpr int32_t kFrames = 120;
constexpr float kScale = 0.1f;    // metres per pixel
constexpr float kHalf = 0.5f;     // half a box, metres
constexpr int32_t kSpeed = 60;    // steps per second and frames per second
constexpr int32_t kSettleFrames = 600;  // enough for every pyramid measured to fall asleep

// Rows of a pyramid of about n boxes; the centre of box (row, k), in metres.
int32_t Rows(int32_t n) {
    int32_t rows = 0;
    while ((rows + 1) * (rows + 2) / 2 <= n) ++rows;
    return rows;
}
b2Vec2 BoxCentre(int32_t rows, int32_t row, int32_t k) {
    const float x = (static_cast<float>(k) - static_cast<float>(rows - row) * 0.5f) * 2.1f * kHalf + 100.0f;
    const float y = 99.0f - kHalf - static_cast<float>(row) * 2.0f * kHalf;
    return b2Vec2(x, y);
}

void PlainPyramid(b2World& world, int32_t n) {
    b2BodyDef gd;
    gd.position.Set(100.0f, 100.0f);
    b2PolygonShape gs;
    gs.SetAsBox(200.0f, 1.0f);
    world.CreateBody(&gd)->CreateFixture(&gs, 0.0f);
    const int32_t rows = Rows(n);
    b2PolygonShape bs;
    bs.SetAsBox(kHalf, kHalf);
    for (int32_t row = 0; row < rows; ++row)
        for (int32_t k = 0; k < rows - row; ++k) {
            b2BodyDef bd;
            bd.type = b2_dynamicBody;
            bd.position = BoxCentre(rows, row, k);
            world.CreateBody(&bd)->CreateFixture(&bs, 1.0f);
        }
}

void BM_PlainBox2D(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<b2World>(b2Vec2(0.0f, 10.0f));
        PlainPyramid(*world, n);
        state.ResumeTiming();
        for (int32_t f = 0; f < kFrames; ++f) world->Step(1.0f / kSpeed, 10, 10);
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
    }
    state.counters["ms_per_step"] = benchmark::Counter(static_cast<double>(kFrames) * state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// What game code asks of the contacts of the scene.
enum class Heard {
    None,    // no collision handler anywhere: Box2D is stepped without a contact listener
    Elsewhere,  // another object handles a collision (with itself; none of its instances exist)
    Boxes,   // the boxes handle their collisions with each other, so every contact raises events
};

// The same pyramid as instances bound through fixture definitions. Unless the boxes handle
// their collisions, they share one group, so that they collide without collision events.
struct RunnerScene {
    CObjectDef object{0, "obj_box", nullptr};
    CObjectDef listener{1, "obj_listener", nullptr};
    std::vector<CInstance*> instances;
    std::unique_ptr<CPhysicsWorld> world;

    RunnerScene(int32_t n, Heard heard) {
        g_GC.enabled = false;
        ObjectDef_Add(&object);
        if (heard == Heard::Elsewhere) {
            ObjectDef_Add(&listener);
            listener.SetEvent(kEventType_Collision, 1, new CEvent(nullptr, 1));
        }
        if (heard == Heard::Boxes) {
            object.physics = true;
            object.SetEvent(kEventType_Collision, 0, new CEvent(nullptr, 0));
        }
        Object_CreateCollisionPairs();
        const int16_t group = heard == Heard::Boxes ? 0 : 1;
        world = std::make_unique<CPhysicsWorld>(kScale, kSpeed);
        CPhysicsFixture* ground = CPhysicsFixture::Create();
        ground->SetBoxShape(200.0f, 1.0f);
        ground->groupIndex = group;
        Bind(*ground, b2Vec2(100.0f, 100.0f));
        CPhysicsFixture* box = CPhysicsFixture::Create();
        box->SetBoxShape(kHalf, kHalf);
        box->density = 1.0f;
        box->groupIndex = group;
        const int32_t rows = Rows(n);
        for (int32_t row = 0; row < rows; ++row)
            for (int32_t k = 0; k < rows - row; ++k) Bind(*box, BoxCentre(rows, row, k));
        CPhysicsFixture::ResetAll();
    }
    void Bind(CPhysicsFixture& f, b2Vec2 centre) {
        auto* i = new CInstance(centre.x / kScale, centre.y / kScale, INSTANCE_ID_BASE + static_cast<int32_t>(instances.size()),
                                0, false);
        instances.push_back(i);
        world->BindFixture(f, i, 0.0f, 0.0f, false);
    }
    ~RunnerScene() {
        world.reset();
        for (CInstance* i : instances) delete i;
        ObjectDef_Clear();
        Object_FreeEventLists();
    }
};

// The frames of one scene: the frame's whole physics update (sub-steps, write-back, collision
// events) when whole is set, otherwise only the sub-steps with the contacts they record, emptied
// after each frame.
void RunnerFrames(RunnerScene& scene, bool whole) {
    CPhysicsWorld& world = *scene.world;
    for (int32_t f = 0; f < kFrames; ++f) {
        if (whole) {
            world.Update(kSpeed, false);
        } else {
            world.Simulate(kSpeed);
            world.contacts.Clear();
        }
    }
}

void RunnerWorld(benchmark::State& state, Heard heard) {
    const auto n = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto scene = std::make_unique<RunnerScene>(n, heard);
        state.ResumeTiming();
        RunnerFrames(*scene, true);
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
    state.counters["ms_per_step"] = benchmark::Counter(static_cast<double>(kFrames) * state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RunnerWorld(benchmark::State& state) { RunnerWorld(state, Heard::None); }
void BM_RunnerWorldHeard(benchmark::State& state) { RunnerWorld(state, Heard::Elsewhere); }
void BM_RunnerWorldEvents(benchmark::State& state) { RunnerWorld(state, Heard::Boxes); }

// The plain program, the runner's step and the runner's whole update taken in turn within each
// iteration, each on a fresh scene, so that a machine whose load changes between benchmarks
// still gives fair ratios; the ratios of the summed times are the counters.
struct SideBySideTotals {
    double plain = 0.0, step = 0.0, update = 0.0;
};
std::map<std::string, SideBySideTotals>& Totals() {
    static std::map<std::string, SideBySideTotals> totals;
    return totals;
}

template <class F>
double Seconds(F&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// settled: the frames are taken after the pyramid has come to rest and fallen asleep.
void SideBySide(benchmark::State& state, Heard heard, const char* name, bool settled = false) {
    const auto n = static_cast<int32_t>(state.range(0));
    SideBySideTotals t;
    const int32_t settle = settled ? kSettleFrames : 0;
    for (auto _ : state) {
        auto plain = std::make_unique<b2World>(b2Vec2(0.0f, 10.0f));
        PlainPyramid(*plain, n);
        for (int32_t f = 0; f < settle; ++f) plain->Step(1.0f / kSpeed, 10, 10);
        t.plain += Seconds([&] {
            for (int32_t f = 0; f < kFrames; ++f) plain->Step(1.0f / kSpeed, 10, 10);
        });
        plain.reset();
        for (bool whole : {false, true}) {
            auto scene = std::make_unique<RunnerScene>(n, heard);
            for (int32_t f = 0; f < settle; ++f) scene->world->Update(kSpeed, false);
            (whole ? t.update : t.step) += Seconds([&] { RunnerFrames(*scene, whole); });
        }
    }
    state.counters["step_ratio"] = t.step / t.plain;
    state.counters["update_ratio"] = t.update / t.plain;
    Totals()[name + std::to_string(n)] = t;
}

void BM_SideBySide(benchmark::State& state) { SideBySide(state, Heard::None, "BM_SideBySide/"); }
void BM_SideBySideHeard(benchmark::State& state) { SideBySide(state, Heard::Elsewhere, "BM_SideBySideHeard/"); }
void BM_SideBySideEvents(benchmark::State& state) { SideBySide(state, Heard::Boxes, "BM_SideBySideEvents/"); }
void BM_SideBySideSettled(benchmark::State& state) { SideBySide(state, Heard::Boxes, "BM_SideBySideSettled/", true); }

void Sizes(benchmark::internal::Benchmark* b) {
    for (int64_t n : {10, 100, 500, 2000}) b->Arg(n);
    b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_PlainBox2D)->Apply(Sizes);
BENCHMARK(BM_RunnerWorld)->Apply(Sizes);
BENCHMARK(BM_RunnerWorldHeard)->Apply(Sizes);
BENCHMARK(BM_RunnerWorldEvents)->Apply(Sizes);
BENCHMARK(BM_SideBySide)->Apply(Sizes);
BENCHMARK(BM_SideBySideHeard)->Apply(Sizes);
BENCHMARK(BM_SideBySideEvents)->Apply(Sizes);
BENCHMARK(BM_SideBySideSettled)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv, [](const RatioReporter& r) {
        for (const char* n : {"10", "100", "500", "2000"}) {
            const std::string s = n;
            r.PrintRatio(("runner world / plain Box2D, pyramid of " + s).c_str(), "BM_RunnerWorld/" + s,
                         "BM_PlainBox2D/" + s);
            r.PrintRatio(("runner world, contacts recorded / plain Box2D, pyramid of " + s).c_str(),
                         "BM_RunnerWorldHeard/" + s, "BM_PlainBox2D/" + s);
            r.PrintRatio(("runner world, every contact raising events / plain Box2D, pyramid of " + s).c_str(),
                         "BM_RunnerWorldEvents/" + s, "BM_PlainBox2D/" + s);
        }
        struct Figure {
            const char* label;
            const char* name;
        };
        const Figure figures[] = {
            {"no collision handler", "BM_SideBySide/"},
            {"a handler elsewhere", "BM_SideBySideHeard/"},
            {"every contact handled", "BM_SideBySideEvents/"},
            {"every contact handled, the pyramid at rest", "BM_SideBySideSettled/"},
        };
        for (const Figure& f : figures)
            for (const char* n : {"10", "100", "500", "2000"}) {
                auto it = Totals().find(f.name + std::string(n));
                if (it == Totals().end() || it->second.plain <= 0.0) continue;
                const SideBySideTotals& t = it->second;
                std::printf("side by side, %s, pyramid of %s: world step / plain Box2D step: %.3f, whole update / "
                            "plain Box2D step: %.3f\n",
                            f.label, n, t.step / t.plain, t.update / t.plain);
            }
    });
}
