// The mixer's cost per output frame: N looping voices, mono or stereo 16-bit at 44,100 Hz,
// resampled to the 48,000 Hz null device, each positioned around the listener. One iteration is
// one 1,600-frame block (mix and advance), driven by hand on the benchmark's thread.
// Beside it, OpenAL Soft's loopback device renders the same sources into the same blocks, when
// the system has the library (it is only looked up at run time; nothing links it).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/AudioPlainBuses.h"
#include "Files/Sound/XQAL/XQAL.h"
#include "Files/Sound/XQAL/XQAL_Context.h"
#include "Files/Sound/XQAL/XQAL_Device.h"
#include "Host/AudioDevice/Host_AudioDeviceNull.h"
#include "bench/BenchRatio.h"

namespace {

// Gives the same reading at every call, so whatever takes its time from it sees none pass, however
// long the benchmark runs.
class StillClock final : public HostAudioClock {
public:
    int64_t Nanos() override { return 1000; }
};

// One second of a 440 Hz sine, interleaved. The second holds 440 whole cycles, so the looping
// voices meet no jump where the end joins the start. The integer division i / channels gives the
// frame number: in stereo, samples 6 and 7 both belong to frame 3 and get the same value.
std::vector<int16_t> TestSound(int32_t channels)
{
    std::vector<int16_t> samples(44100 * channels);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(10000.0 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i / channels) / 44100));
    return samples;
}

// With kIsRate and kInvert together a counter reports the measured time divided by its value. For
// example, 1,000 iterations of 1,600 frames in 0.08 s give 0.08 / 0.0016 = 50 ns per frame, and
// 0.08 / 33.3 = 0.0024 of a core, as those frames are 33.3 s of sound.
void SetFrameCounters(benchmark::State& state, double framesPerIteration)
{
    const double frames = static_cast<double>(state.iterations()) * framesPerIteration;
    state.counters["ns_per_frame"] = benchmark::Counter(frames * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The share of one core that this many voices take at 48 kHz.
    state.counters["core_at_48k"] =
        benchmark::Counter(frames / 48000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The library may call this several times while it settles on an iteration count, so each call
// opens the engine, builds its sources and shuts the engine down again. The engine is handed
// pointers to the local clock and buses, so the shutdown has to come before they go out of scope.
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
    // Goes in after xqalInit, since it needs a current context, and before the first block is
    // mixed.
    XQAL_CurrentContext()->busMixer = &buses;

    const std::vector<int16_t> samples = TestSound(channels);
    uint32_t buffer = 0;
    xqalGenBuffers(1, &buffer);
    // The size is in bytes, two per sample: 88,200 for the mono second and 176,400 for the stereo
    // one.
    xqalBufferData(buffer, channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, samples.data(),
                   static_cast<int32_t>(samples.size() * 2), 44100);
    std::vector<uint32_t> sources(voices);
    xqalGenSources(voices, sources.data());
    for (int32_t i = 0; i < voices; ++i) {
        // Spaces the voices evenly on a circle of radius 3 in the horizontal plane: with 16
        // voices, voice 4 is at a quarter turn, (0, 0, 3).
        const double angle = 2 * M_PI * i / voices;
        xqalSourcei(sources[i], AL_BUFFER, static_cast<int32_t>(buffer));
        xqalSourcei(sources[i], AL_LOOPING, 1);
        xqalSource3f(sources[i], AL_POSITION, static_cast<float>(3 * std::cos(angle)), 0.0f,
                     static_cast<float>(3 * std::sin(angle)));
        // Gives each voice its own step through the shared buffer: voice 0 plays at 1.0 and voice
        // 127 at 1.127, so they drift apart instead of reading the same samples together.
        xqalSourcef(sources[i], AL_PITCH, 1.0f + 0.001f * i);
        xqalSourcePlay(sources[i]);
    }
    // The cast relies on the open device being the null one, which the options above ask for.
    HostAudioNullOutput& host = static_cast<ALCdevice_null*>(xqalGetDevice())->NullHost();
    // One block is rendered untimed, so that work done only on the first block after the sources
    // start stays out of the figures.
    host.RenderBlocks(1);
    for (auto _ : state) host.RenderBlocks(1);
    SetFrameCounters(state, host.UpdateSize());
    xqalShutdown();
}
// Five voice counts by two channel counts make ten runs. The argument names become part of each
// run's name, which main spells out again to find the times.
BENCHMARK(BM_MixBlock)
    ->ArgsProduct({{1, 16, 32, 64, 128}, {1, 2}})
    ->ArgNames({"voices", "channels"})
    ->Unit(benchmark::kMicrosecond);

// The few entry points of OpenAL Soft the comparison uses, with the values of the OpenAL 1.1
// and ALC_SOFT_loopback interfaces.
struct OpenALSoft {
    using Device = void;
    using Context = void;
    // Stays open once loaded: the function pointers below point into it, and later runs use them
    // again.
    void* library = nullptr;
    void* (*alcGetProcAddress)(Device*, const char*) = nullptr;
    Device* (*alcLoopbackOpenDeviceSOFT)(const char*) = nullptr;
    void (*alcRenderSamplesSOFT)(Device*, void*, int) = nullptr;
    Context* (*alcCreateContext)(Device*, const int*) = nullptr;
    char (*alcMakeContextCurrent)(Context*) = nullptr;
    void (*alcDestroyContext)(Context*) = nullptr;
    char (*alcCloseDevice)(Device*) = nullptr;
    void (*alGenBuffers)(int, unsigned*) = nullptr;
    void (*alBufferData)(unsigned, int, const void*, int, int) = nullptr;
    void (*alGenSources)(int, unsigned*) = nullptr;
    void (*alSourcei)(unsigned, int, int) = nullptr;
    void (*alSourcef)(unsigned, int, float) = nullptr;
    void (*alSource3f)(unsigned, int, float, float, float) = nullptr;
    void (*alSourcePlay)(unsigned) = nullptr;
    void (*alDeleteSources)(int, const unsigned*) = nullptr;
    void (*alDeleteBuffers)(int, const unsigned*) = nullptr;

    // F is deduced from the field passed in, so the symbol is cast to that field's type. Nothing
    // checks the signature against the library; the declarations above must match it.
    template <typename F>
    bool Find(F& f, const char* name)
    {
        f = reinterpret_cast<F>(dlsym(library, name));
        return f != nullptr;
    }
    // Returns true only when every entry point was found. The chain stops at the first missing
    // name and leaves the later pointers null, so none may be called after a false result.
    bool Load()
    {
        // RTLD_LOCAL keeps the library's symbols from being used to resolve names in libraries
        // loaded later.
        library = dlopen("libopenal.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library) return false;
        bool ok = Find(alcGetProcAddress, "alcGetProcAddress") && Find(alcCreateContext, "alcCreateContext") &&
                  Find(alcMakeContextCurrent, "alcMakeContextCurrent") && Find(alcDestroyContext, "alcDestroyContext") &&
                  Find(alcCloseDevice, "alcCloseDevice") && Find(alGenBuffers, "alGenBuffers") &&
                  Find(alBufferData, "alBufferData") && Find(alGenSources, "alGenSources") &&
                  Find(alSourcei, "alSourcei") && Find(alSourcef, "alSourcef") && Find(alSource3f, "alSource3f") &&
                  Find(alSourcePlay, "alSourcePlay") && Find(alDeleteSources, "alDeleteSources") &&
                  Find(alDeleteBuffers, "alDeleteBuffers");
        if (!ok) return false;
        // The loopback calls are an extension, so they are asked for through alcGetProcAddress,
        // which the chain above has already found. No device is open yet, hence the null one.
        alcLoopbackOpenDeviceSOFT =
            reinterpret_cast<decltype(alcLoopbackOpenDeviceSOFT)>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
        alcRenderSamplesSOFT =
            reinterpret_cast<decltype(alcRenderSamplesSOFT)>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
        return alcLoopbackOpenDeviceSOFT && alcRenderSamplesSOFT;
    }
};

void BM_OpenALSoftBlock(benchmark::State& state)
{
    static OpenALSoft al;
    // The static makes the search happen once per process; later runs reuse its result, good or
    // bad.
    static const bool loaded = al.Load();
    if (!loaded) {
        // A skipped run counts as an error, so the reporter notes no time for it and main prints
        // no ratio for that pair.
        state.SkipWithError("OpenAL Soft with the loopback extension is not on this system");
        return;
    }
    const int32_t voices = static_cast<int32_t>(state.range(0));
    const int32_t channels = static_cast<int32_t>(state.range(1));
    constexpr int kFrequency = 0x1007, kFormatChannels = 0x1990, kFormatType = 0x1991, kStereo = 0x1501,
                  kShort = 0x1402;
    void* device = al.alcLoopbackOpenDeviceSOFT(nullptr);
    // Pairs of attribute and value, ended by a 0. A loopback device has no hardware to take a
    // format from, so the context must be told: 16-bit stereo at 48,000 Hz.
    const int attributes[] = {kFormatChannels, kStereo, kFormatType, kShort, kFrequency, 48000, 0};
    void* context = device ? al.alcCreateContext(device, attributes) : nullptr;
    // Covers both failures, as no context is tried without a device; only a device that did open
    // is closed.
    if (!context) {
        state.SkipWithError("OpenAL Soft's loopback device did not open");
        if (device) al.alcCloseDevice(device);
        return;
    }
    // The al calls below act on the current context, so this must precede them.
    al.alcMakeContextCurrent(context);
    const std::vector<int16_t> samples = TestSound(channels);
    unsigned buffer = 0;
    al.alGenBuffers(1, &buffer);
    al.alBufferData(buffer, channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, samples.data(),
                    static_cast<int>(samples.size() * 2), 44100);
    std::vector<unsigned> sources(voices);
    al.alGenSources(voices, sources.data());
    // Positions, looping and pitches repeat those of BM_MixBlock; a change to one must be made in
    // both, or the ratio compares different work.
    for (int32_t i = 0; i < voices; ++i) {
        const double angle = 2 * M_PI * i / voices;
        al.alSourcei(sources[i], AL_BUFFER, static_cast<int>(buffer));
        al.alSourcei(sources[i], AL_LOOPING, 1);
        al.alSource3f(sources[i], AL_POSITION, static_cast<float>(3 * std::cos(angle)), 0.0f,
                      static_cast<float>(3 * std::sin(angle)));
        al.alSourcef(sources[i], AL_PITCH, 1.0f + 0.001f * i);
        al.alSourcePlay(sources[i]);
    }
    // 1,600 frames of two channels, 3,200 samples: rendering counts in frames, so a buffer of
    // 1,600 would be half the size needed.
    std::vector<int16_t> block(1600 * 2);
    al.alcRenderSamplesSOFT(device, block.data(), 1600);
    for (auto _ : state) al.alcRenderSamplesSOFT(device, block.data(), 1600);
    SetFrameCounters(state, 1600);
    // The order matters: a buffer cannot be deleted while a source still uses it, a context should
    // not be current when it is destroyed, and a device closes only after its contexts are gone.
    al.alDeleteSources(voices, sources.data());
    al.alDeleteBuffers(1, &buffer);
    al.alcMakeContextCurrent(nullptr);
    al.alcDestroyContext(context);
    al.alcCloseDevice(device);
}
BENCHMARK(BM_OpenALSoftBlock)
    ->ArgsProduct({{1, 16, 32, 64, 128}, {1, 2}})
    ->ArgNames({"voices", "channels"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv, [](const RatioReporter& reporter) {
        // These lists must stay within the values registered above, since a combination that did
        // not run prints nothing. A ratio below 1 means that the XQAL mixer took less time per
        // block.
        for (const char* voices : {"1", "16", "32", "64", "128"})
            for (const char* channels : {"1", "2"}) {
                // Gives, for example, /voices:16/channels:2, in the order and spelling that
                // ArgNames produces.
                const std::string args = std::string("/voices:") + voices + "/channels:" + channels;
                const std::string label = std::string("XQAL mixer vs OpenAL Soft, ") + voices + " voices, " +
                                          (channels[0] == '1' ? "mono" : "stereo");
                reporter.PrintRatio(label.c_str(), "BM_MixBlock" + args, "BM_OpenALSoftBlock" + args);
            }
    });
}
