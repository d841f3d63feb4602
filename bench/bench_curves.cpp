// Animation-curve evaluation: a channel of 10 or 1,000 points, linear, Catmull-Rom and Bezier,
// evaluated at a run of positions through AnimationCurveChannel::Evaluate and through the
// built-in, beside a plain C++ evaluation of the same samples (a binary search over a vector and
// a linear interpolation). The ratios printed at the end are ours over the plain loop's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Function/Function_AnimCurve.h"
#include "Files/Sequence/AnimCurve_Class.h"
#include "bench/BenchRatio.h"

namespace {

constexpr int kPositions = 4096;

// Positions spread over [0, 1] in a fixed scrambled order, so that the searches do not walk.
const std::vector<double>& Positions() {
    static const std::vector<double> positions = [] {
        std::vector<double> p(kPositions);
        uint32_t state = 12345;
        for (double& x : p) {
            state = state * 1664525u + 1013904223u;
            x = static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
        }
        return p;
    }();
    return positions;
}

// A channel of COUNT points of a wavy row, kept alive for the program (never collected here).
AnimationCurveChannel* MakeChannel(int type, int count) {
    static bool ready = [] {
        Variable_InitNameTables(0, 8);
        return true;
    }();
    (void)ready;
    auto* channel = new AnimationCurveChannel();
    std::vector<CurvePoint*> points;
    for (int i = 0; i < count; ++i) {
        auto* p = new CurvePoint();
        p->posx = static_cast<float>(i) / static_cast<float>(count - 1);
        p->value = static_cast<float>((i * 37) % 11) - 5.0f;
        p->outHandleX = 0.3f / static_cast<float>(count);
        p->inHandleX = -p->outHandleX;
        points.push_back(p);
    }
    channel->SetPoints(std::move(points));
    channel->SetType(type);
    channel->SetIterations(type == 0 ? 16 : 8);
    channel->Evaluate(0.5);  // the samples are built before the timing starts
    return channel;
}

AnimationCurveChannel* Channel(int type, int count) {
    static AnimationCurveChannel* made[3][2] = {};
    AnimationCurveChannel*& c = made[type][count > 10 ? 1 : 0];
    if (c == nullptr) c = MakeChannel(type, count);
    return c;
}

// The plain evaluation: the same samples in a vector, the same clamp and interpolation.
float PlainEvaluate(const std::vector<CurveSample>& s, double position) {
    float x = static_cast<float>(position);
    x = std::clamp(x, 0.0f, 1.0f);
    auto it = std::upper_bound(s.begin() + 1, s.end() - 1, x, [](float v, const CurveSample& c) { return v < c.x; });
    const CurveSample& a = *(it - 1);
    const CurveSample& b = *it;
    return a.x == b.x ? a.y : a.y + (x - a.x) / (b.x - a.x) * (b.y - a.y);
}

void BM_CurveEvaluate(benchmark::State& state) {
    AnimationCurveChannel* c = Channel(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::vector<double>& xs = Positions();
    for (auto _ : state) {
        float sum = 0;
        for (double x : xs) sum += c->Evaluate(x);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kPositions);
}

void BM_CurveEvaluatePlain(benchmark::State& state) {
    const std::vector<CurveSample> samples = Channel(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)))->samples;
    const std::vector<double>& xs = Positions();
    for (auto _ : state) {
        float sum = 0;
        for (double x : xs) sum += PlainEvaluate(samples, x);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kPositions);
}

// The built-in as game code calls it: the channel and the position as values.
void BM_CurveEvaluateBuiltin(benchmark::State& state) {
    static BuiltinFn evaluate = [] {
        Function_AnimCurve_Register();
        int32_t index = -1;
        Function_Find("animcurve_channel_evaluate", &index);
        return Function_GetEntryPointer(index)->implementation;
    }();
    AnimationCurveChannel* c = Channel(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::vector<double>& xs = Positions();
    RValue args[2];
    args[0].obj = c;
    args[0].flags = 0;
    args[0].kind = VALUE_OBJECT;
    RValue result;
    RValue_SetUndefined(&result);
    for (auto _ : state) {
        double sum = 0;
        for (double x : xs) {
            RValue_SetReal(&args[1], x);
            evaluate(result, nullptr, nullptr, 2, args);
            sum += result.val;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kPositions);
}

void Shapes(benchmark::internal::Benchmark* b) {
    for (int type : {0, 1, 2})
        for (int count : {10, 1000}) b->Args({type, count});
}

BENCHMARK(BM_CurveEvaluate)->Apply(Shapes);
BENCHMARK(BM_CurveEvaluatePlain)->Apply(Shapes);
BENCHMARK(BM_CurveEvaluateBuiltin)->Apply(Shapes);

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv, [](const RatioReporter& r) {
        const char* types[] = {"linear", "catmull-rom", "bezier"};
        for (int type = 0; type < 3; ++type)
            for (int count : {10, 1000}) {
                const std::string args = "/" + std::to_string(type) + "/" + std::to_string(count);
                const std::string label = std::string(types[type]) + ", " + std::to_string(count) + " points";
                r.PrintRatio((label + ", Evaluate / plain").c_str(), "BM_CurveEvaluate" + args, "BM_CurveEvaluatePlain" + args);
                r.PrintRatio((label + ", built-in / plain").c_str(), "BM_CurveEvaluateBuiltin" + args,
                             "BM_CurveEvaluatePlain" + args);
            }
    });
}
