// A dam break of fluid particles: a block of water held at the left of a tank is let go and runs
// across its floor, stepped at 60 steps a second against the tank's static Box2D walls. Each
// benchmark iteration is one step of the world and of the particles, over the first 240 steps
// of the flow (collapse, run-up against the far wall, slosh back). "Time" is the whole step in
// ms; "fluid_ms_per_step" the particles' part of it.
//
//   bench_fluid --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <box2d/box2d.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "Files/Physics/Fluid/Fluid_System.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr float kRadius = 0.05f;  // metres
constexpr float kSpacing = 0.075f;
constexpr int kSteps = 240;

void Wall(b2World& world, float cx, float cy, float hw, float hh) {
    b2BodyDef def;
    def.position.Set(cx, cy);
    b2PolygonShape box;
    box.SetAsBox(hw, hh);
    world.CreateBody(&def)->CreateFixture(&box, 0.0f);
}

void BM_DamBreak(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    b2World world(b2Vec2(0.0f, 10.0f));
    // Tank: a floor at y = 0 (the room's y points down), walls at x = 0 and at x = width.
    const int columns = static_cast<int>(std::sqrt(count / 2.0));  // a block twice as tall as wide
    const int rows = (count + columns - 1) / columns;
    const float width = columns * kSpacing * 4.0f;
    Wall(world, width * 0.5f, 0.5f, width * 0.5f + 1.0f, 0.5f);
    Wall(world, -0.5f, -rows * kSpacing, 0.5f, rows * kSpacing + 1.0f);
    Wall(world, width + 0.5f, -rows * kSpacing, 0.5f, rows * kSpacing + 1.0f);
    PhysicsFluidSystem fluid(&world, 0.1f);
    fluid.SetRadius(kRadius);
    for (int i = 0; i < count; ++i)
        fluid.CreateParticle(0, b2Vec2(kSpacing * (0.5f + i % columns), -kSpacing * (0.5f + i / columns)),
                             b2Vec2(0, 0), FluidColour{}, 0);
    double fluidSeconds = 0;
    for (auto _ : state) {
        world.Step(1.0f / 60.0f, 10, 10);
        const auto start = std::chrono::steady_clock::now();
        fluid.Step(world, 1.0f / 60.0f, 10);
        fluidSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["particles"] = fluid.Count();
    // The particles' own share of the step (the Box2D step of four static boxes is next to nothing).
    state.counters["fluid_ms_per_step"] = fluidSeconds * 1000.0 / static_cast<double>(state.iterations());
}

BENCHMARK(BM_DamBreak)->Arg(5000)->Arg(20000)->Iterations(kSteps)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    MemoryManager::Init();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
