// The mixer's cost per output frame: N looping voices, mono or stereo 16-bit at 44,100 Hz,
// resampled to the 48,000 Hz null device, each positioned around the listener. One iteration is
// one 1,600-frame block (mix and advance), driven by hand on the benchmark's thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "support/AudioPlainBuses.h"
#include "Files/Sound/XQAL/XQAL.h"
#include "Files/Sound/XQAL/XQAL_Context.h"
#include "Files/Sound/XQAL/XQAL_Device.h"
#include "Host/AudioDevice/Host_AudioDeviceNull.h"
#include "bench/BenchRatio.h"

namespace {

class StillClock final : public HostAudioClock {
public:
    int64_t Nanos() override { return 1000; }
};

void BM_MixBlock(benchmark::State& state)
{
    const int32_t voices = static_cast<int32_t>(state.range(0));
    const int32_t channels = static_cast<int32_t>(state.range(1));
    StillClock clock;
    PlainBuses buses;
    XQALDeviceOptions options;
    options.nullOnly = true;
    options.manual = true;
    options.clock = &clock;
    if (!xqalInit("null", &options)) {
        state.SkipWithError("engine did not open");
        return;
    }
    XQAL_CurrentContext()->busMixer = &buses;

    std::vector<int16_t> samples(44100 * channels);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(10000.0 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i / channels) / 44100));
    uint32_t buffer = 0;
    xqalGenBuffers(1, &buffer);
    xqalBufferData(buffer, channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, samples.data(),
                   static_cast<int32_t>(samples.size() * 2), 44100);
    std::vector<uint32_t> sources(voices);
    xqalGenSources(voices, sources.data());
    for (int32_t i = 0; i < voices; ++i) {
        const double angle = 2 * M_PI * i / voices;
        xqalSourcei(sources[i], AL_BUFFER, static_cast<int32_t>(buffer));
        xqalSourcei(sources[i], AL_LOOPING, 1);
        xqalSource3f(sources[i], AL_POSITION, static_cast<float>(3 * std::cos(angle)), 0.0f,
                     static_cast<float>(3 * std::sin(angle)));
        xqalSourcef(sources[i], AL_PITCH, 1.0f + 0.001f * i);
        xqalSourcePlay(sources[i]);
    }
    HostAudioNullOutput& host = static_cast<ALCdevice_null*>(xqalGetDevice())->NullHost();
    host.RenderBlocks(1);
    for (auto _ : state) host.RenderBlocks(1);
    const double frames = static_cast<double>(state.iterations()) * host.UpdateSize();
    state.counters["ns_per_frame"] = benchmark::Counter(frames * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The share of one core that this many voices take at 48 kHz.
    state.counters["core_at_48k"] =
        benchmark::Counter(frames / 48000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    xqalShutdown();
}
BENCHMARK(BM_MixBlock)
    ->ArgsProduct({{1, 16, 64, 128}, {1, 2}})
    ->ArgNames({"voices", "channels"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv, [](const RatioReporter&) {});
}
