// The engine's effects: each kind's cost per sample on ten seconds of stereo noise at 48 kHz (the
// length bench/compare_effects_sox.sh gives sox), and on 7.1; and one mix block through a bus of
// eight effects.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Files/Sound/Effects/AudioBusManager.h"
#include "Files/Sound/Effects/EQEffect.h"
#include "Files/Sound/Effects/EffectFactory.h"
#include "bench/BenchRatio.h"

namespace {

// Two benchmarks time audio effects on repeatable noise. One builds a single effect per kind and
// channel count and runs it in place over ten seconds of sound, block by block; the other fills a
// bus with eight effects and mixes one device block while holding the bus manager's lock. Both get
// their effects from the same maker and report time divided by the amount of audio, so results for
// different lengths can be compared.
constexpr int32_t kRate = 48000;
constexpr int32_t kSeconds = 10;
constexpr int32_t kBlock = 1024;

// A xorshift generator with a fixed seed, so every run gets the same interleaved samples, between
// -0.5 and 0.5. The seed must not be zero, because the shifts and xors would then yield zero
// forever.
std::vector<float> Noise(int32_t channels, int32_t frames) {
    std::vector<float> v(static_cast<size_t>(channels) * frames);
    uint32_t x = 2463534242u;
    for (float& s : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s = static_cast<float>(x) / 4294967296.0f - 0.5f;
    }
    return v;
}

// Values that make each kind do its full work (the filters' gains are not flat).
std::vector<double> Values(int32_t kind) {
    switch (kind) {
        case AudioEffectKind_PeakEQ: return {0, 1500, 1, 2};
        case AudioEffectKind_HiShelf: return {0, 5000, 1, 0.5};
        case AudioEffectKind_LoShelf: return {0, 500, 1, 2};
        default: return {};
    }
}

// An EQ also needs its bands: each is made separately, appended to the caller's vector and
// attached by index. Other kinds leave the vector untouched.
std::shared_ptr<AudioEffect> Make(int32_t kind, int32_t channels, std::vector<std::shared_ptr<AudioEffect>>& bands) {
    const DeviceFormat format{kRate, channels};
    auto effect = Audio_MakeEffect(kind, Values(kind), format);
    if (kind == AudioEffectKind_EQ) {
        // The eight default bands of an EQ made without settings.
        const int32_t kinds[8] = {3, 9, 7, 7, 7, 7, 8, 4};
        const std::vector<double> settings[8] = {{0, 10, 1},       {0, 200, 1, 3.98}, {0, 500, 1, 0.063}, {0, 1000, 1, 1},
                                                 {0, 2000, 1, 1},  {0, 3000, 1, 1},   {0, 5000, 1, 7.94}, {0, 20000, 1}};
        for (int32_t b = 0; b < 8; ++b) {
            bands.push_back(Audio_MakeEffect(kinds[b], settings[b], format));
            // The downcast is unchecked and relies on the kind test above.
            static_cast<EQEffect&>(*effect).SetBand(b, bands.back());
        }
    }
    return effect;
}

void BM_Effect(benchmark::State& state) {
    const int32_t kind = static_cast<int32_t>(state.range(0));
    const int32_t channels = static_cast<int32_t>(state.range(1));
    // Declared before the effect, so the effect is destroyed first and the bands' references
    // outlast it.
    std::vector<std::shared_ptr<AudioEffect>> bands;
    auto effect = Make(kind, channels, bands);
    const int32_t frames = kRate * kSeconds;
    const std::vector<float> source = Noise(channels, frames);
    std::vector<float> work(source.size());
    for (auto _ : state) {
        state.PauseTiming();
        // Processing overwrites the buffer, so each pass restores the noise with the clock
        // stopped. The effect itself is kept, and its state carries over between passes.
        work = source;
        state.ResumeTiming();
        // 480000 frames make 468 full blocks and a last one of 768, which the minimum keeps inside
        // the buffer.
        for (int32_t f = 0; f < frames; f += kBlock)
            effect->Process(work.data() + static_cast<size_t>(f) * channels, channels, std::min(kBlock, frames - f));
        benchmark::DoNotOptimize(work.data());
    }
    const double samples = static_cast<double>(frames) * channels;
    // The rate multiplies samples by iterations and divides by time; inverting it gives seconds
    // per sample, counting each channel separately.
    state.counters["per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void EffectArgs(benchmark::internal::Benchmark* b) {
    for (int32_t channels : {2, 8})
        for (int32_t kind = 0; kind < AudioEffectKind_Count; ++kind) b->Args({kind, channels});
}
BENCHMARK(BM_Effect)->Apply(EffectArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

// One device block (1600 frames, stereo) through a created bus holding eight effects and the
// main bus, as the mixer runs it.
void BM_BusBlock(benchmark::State& state) {
    class OneEmitter final : public AudioBusEmitter {
    public:
        MixBus* BusLink() const override { return bus; }
        void BindBus(MixBus* b) override { bus = b; }
        MixBus* bus = nullptr;
    } emitter;
    AudioBusManager buses(nullptr);
    MixBus* bus = buses.FindBus(buses.CreateBus());
    buses.MoveEmitter(&emitter, bus);
    const int32_t kinds[8] = {AudioEffectKind_HPF2,   AudioEffectKind_LoShelf,    AudioEffectKind_Compressor,
                              AudioEffectKind_Tremolo, AudioEffectKind_Bitcrusher, AudioEffectKind_Delay,
                              AudioEffectKind_Reverb1, AudioEffectKind_Gain};
    std::vector<std::shared_ptr<AudioEffect>> bands;
    // None of these kinds is the EQ, so the vector of bands stays empty.
    for (int32_t s = 0; s < 8; ++s) bus->SetSlot(s, Make(kinds[s], 2, bands));
    const int32_t frames = 1600;
    const std::vector<float> source = Noise(2, frames);
    std::vector<float> out(source.size());
    for (auto _ : state) {
        CMutexLock hold(buses.Lock());
        buses.PrepareBuffers(2, 2, frames);
        std::copy(source.begin(), source.end(), bus->Input().Data());
        // Clears the previous block, so every pass starts from silence; this and the copy above
        // are part of the measured time.
        std::fill(out.begin(), out.end(), 0.0f);
        buses.MixBuses(out.data(), 2, frames);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["per_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BusBlock)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv, [](const RatioReporter&) {});
}
