// One frame of sequence evaluation: 50 playing instances of a sequence of 100 graphic tracks,
// each track moved, turned and scaled by its parameter tracks (5,000 tracks a frame). The head
// moves every frame, so every parameter track is read and every matrix rebuilt.
#include <benchmark/benchmark.h>

#include <vector>

#include "Files/Code/Values/Code_Variable.h"
#include "Files/Sequence/Sequence_Class.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Evaluate.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_ParamKind.h"
#include "Files/Sequence/Sequence_Tables.h"
#include "Files/Sequence/Sequence_Track.h"

namespace {

constexpr int kElements = 50;
constexpr int kTracks = 100;
constexpr float kLength = 120;

// A real parameter track NAME going from FROM to TO over the sequence, in two channels.
SequenceTrack* Ramp(const char* name, float from, float to) {
    auto* t = new SequenceTrack(TRACK_REAL);
    t->SetName(name);
    t->subType = SequenceParamKind_FromName(name);
    t->interpolation = 1;
    for (const auto& [frame, value] : {std::pair{0.0f, from}, std::pair{kLength, to}}) {
        auto* map = new KeyframeChannelMap(1);
        for (int32_t c = 0; c < 2; ++c) {
            auto* d = new SequenceKeyframeData(TRACK_REAL);
            d->channel = c;
            d->value = value + static_cast<float>(c);
            map->Insert(c, d);
        }
        t->keyframes->InsertKeyframe(frame, 1, false, map);
    }
    return t;
}

Sequence* MakeSequence() {
    Variable_InitNameTables(0, 8);
    Sequence* s = Sequence_New();
    s->length = kLength;
    s->loopmode = 1;
    for (int i = 0; i < kTracks; ++i) {
        auto* graphic = new SequenceTrack(TRACK_GRAPHIC);
        graphic->AddTrack(Ramp("position", static_cast<float>(i), static_cast<float>(i + 200)));
        graphic->AddTrack(Ramp("rotation", 0, 360));
        graphic->AddTrack(Ramp("scale", 1, 2));
        s->AddTrack(graphic);
    }
    return s;
}

void BM_SequenceFrame(benchmark::State& state) {
    static Sequence* s = MakeSequence();
    std::vector<SequenceInstance*> instances;
    for (int e = 0; e < kElements; ++e) {
        SequenceInstance* i = SequenceInstance_New();
        i->sequenceIndex = s->index;
        instances.push_back(i);
    }
    Matrix44 world{};
    for (int k = 0; k < 4; ++k) world.m[k][k] = 1;
    float head = 0;
    for (auto _ : state) {
        const float previous = head;
        head += 0.5f;
        if (head >= kLength) head = 0;
        for (SequenceInstance* i : instances) {
            auto** slot = reinterpret_cast<SequenceEvalNode**>(&i->activeTracks);
            const TrackEvalContext context{nullptr, s, i};
            Sequence_EvaluateTracks(context, slot, i, world, nullptr, s->firstTrack, head, previous, 1, false);
        }
        benchmark::DoNotOptimize(instances.front()->activeTracks);
    }
    state.SetItemsProcessed(state.iterations() * kElements * kTracks);
    for (SequenceInstance* i : instances) SequenceInstance_Free(i);
}
BENCHMARK(BM_SequenceFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
