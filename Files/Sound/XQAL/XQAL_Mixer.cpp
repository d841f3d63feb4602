#include "Files/Sound/XQAL/XQAL_Mixer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "Files/Sound/XQAL/XQAL_BusMixer.h"
#include "Files/Sound/XQAL/XQAL_Context.h"
#include "Files/Sound/XQAL/XQAL_Device.h"
#include "Host/AudioDevice/Host_AudioDevice.h"

// On x86-64 the readers and the gain loops are also built for AVX2, chosen when the program
// loads on a processor that has it: twice the lanes and real gathers in place of emulated ones.
// The arithmetic is the same (no fused multiply-add), and so is every sample.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define XQAL_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define XQAL_VECTOR_CLONES
#endif

namespace {

constexpr uint32_t kFractionBits = 14;
constexpr uint32_t kFractionOne = 1u << kFractionBits;
constexpr uint32_t kFractionMask = kFractionOne - 1;
constexpr float kRampEpsilon = 1.0f / 8388608.0f;  // 2^-23
constexpr float kSilentGain = 0.001f;
constexpr float kHalfPower = 0.70710677f;

float FloatSample(const uint8_t* p)
{
    float s;
    std::memcpy(&s, p, sizeof s);
    return s;
}

// The next buffer of a queue that a reader may go on into: same shape, holding data.
const XQALBuffer* NextReadable(const XQALBuffer* buffer)
{
    const XQALBuffer* next = buffer->queueNext;
    if (!next || next->format != buffer->format || next->frameCount == 0) return nullptr;
    return next;
}

bool LoopsAt(const XQALSource& source, const XQALBuffer* buffer)
{
    return source.looping && buffer->loopEnd > buffer->loopStart && buffer->loopEnd <= buffer->frameCount;
}

// Wraps a frame that went past the loop end back into the loop, however far it went.
uint64_t WrapLoop(uint64_t frame, const XQALBuffer* buffer)
{
    return (frame - buffer->loopEnd) % (buffer->loopEnd - buffer->loopStart) + buffer->loopStart;
}

// Where a reader leaves its fast path in a buffer: from this frame on, the partner sample or
// the step may cross the loop end or the end of the data.
uint64_t PlainUntil(const XQALSource& source, const XQALBuffer* buffer)
{
    const uint64_t end = LoopsAt(source, buffer) ? buffer->loopEnd : buffer->frameCount;
    return end > 0 ? end - 1 : 0;
}

// One output frame of a reader: the cursor's frame and its partner, weighted by the fraction.
// Integer samples are weighed in integers, exactly, and scaled to float once.
template <typename T>
inline int32_t SampleToInt(const uint8_t* p);
template <>
inline int32_t SampleToInt<uint8_t>(const uint8_t* p) { return static_cast<int32_t>(*p) - 128; }
template <>
inline int32_t SampleToInt<int16_t>(const uint8_t* p)
{
    int16_t s;
    std::memcpy(&s, p, sizeof s);
    return s;
}

// Writes channel c at out[c x stride].
template <typename T, int Channels>
inline void Interpolate(const uint8_t* current, const uint8_t* partner, uint32_t fraction, float* out, size_t stride)
{
    if constexpr (std::is_same_v<T, float>) {
        const float t = static_cast<float>(fraction) * (1.0f / kFractionOne);
        for (int c = 0; c < Channels; ++c) {
            const float a = FloatSample(current + c * sizeof(T));
            const float b = FloatSample(partner + c * sizeof(T));
            out[c * stride] = a * (1.0f - t) + b * t;
        }
    } else {
        constexpr float kScale = (std::is_same_v<T, uint8_t> ? 1.0f / 128.0f : 1.0f / 32768.0f) / kFractionOne;
        const int32_t weight = static_cast<int32_t>(fraction);
        for (int c = 0; c < Channels; ++c) {
            const int32_t a = SampleToInt<T>(current + c * sizeof(T));
            const int32_t b = SampleToInt<T>(partner + c * sizeof(T));
            const int32_t sum = a * (static_cast<int32_t>(kFractionOne) - weight) + b * weight;
            out[c * stride] = static_cast<float>(sum) * kScale;
        }
    }
}

// How many output frames from the cursor, at most limit, read a frame below plainUntil: a run in
// which every partner is the next frame of the same buffer and no step meets a loop end or the
// end of the data before the run's last frame. The run's cursor stays within 32 bits.
int32_t PlainRun(uint64_t frame, uint32_t fraction, uint32_t step, uint64_t plainUntil, int32_t limit)
{
    if (frame >= plainUntil) return 0;
    if (step == 0) return limit;
    const uint64_t room = ((plainUntil - frame) << kFractionBits) - fraction;
    const uint64_t run = std::min<uint64_t>((room + step - 1) / step, (UINT32_MAX - fraction) / step + 1);
    return run < static_cast<uint64_t>(limit) ? static_cast<int32_t>(run) : limit;
}

template <typename W>
inline W LoadWord(const uint8_t* p)
{
    W w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Both weights fit in 16 bits (1 to 16384 and 0 to 16383): each product is 16 by 16 bits, which
// the vector unit widens in one step where a 32-bit multiply would take several.
inline float Lerp16(int16_t a, int16_t b, uint32_t fraction)
{
    constexpr float kScale = 1.0f / 32768.0f / kFractionOne;
    const auto weight = static_cast<int16_t>(fraction);
    const auto rest = static_cast<int16_t>(kFractionOne - fraction);
    return static_cast<float>(int32_t{a} * int32_t{rest} + int32_t{b} * int32_t{weight}) * kScale;
}

// Reads a plain run without a branch inside. The cursor steps in 32 bits from the run's start
// and each partner is read through a second base one frame on, at the frame's own offset, so
// that the loads are gathers and the loop vectorises; each channel goes to its own plane, so
// that the stores are plain too. A 16-bit mono frame and its partner are one 32-bit word; a
// 16-bit stereo frame is one word, taken apart by shifts.
template <typename T, int Channels>
void ReadRun(const uint8_t* first, uint32_t fraction, uint32_t step, float* __restrict out, size_t stride,
             int32_t count)
{
    constexpr size_t kFrameBytes = sizeof(T) * Channels;
    constexpr bool kWords = std::is_same_v<T, int16_t> && std::endian::native == std::endian::little;
    const uint8_t* second = first + kFrameBytes;
    uint32_t at = fraction;
    for (int32_t i = 0; i < count; ++i, at += step) {
        const size_t offset = static_cast<size_t>(at >> kFractionBits) * kFrameBytes;
        const uint32_t weight = at & kFractionMask;
        if constexpr (kWords && Channels == 1) {
            const uint32_t pair = LoadWord<uint32_t>(first + offset);
            out[i] = Lerp16(static_cast<int16_t>(pair), static_cast<int16_t>(pair >> 16), weight);
        } else if constexpr (kWords && Channels == 2) {
            const uint32_t a = LoadWord<uint32_t>(first + offset), b = LoadWord<uint32_t>(second + offset);
            out[i] = Lerp16(static_cast<int16_t>(a), static_cast<int16_t>(b), weight);
            out[stride + i] = Lerp16(static_cast<int16_t>(a >> 16), static_cast<int16_t>(b >> 16), weight);
        } else {
            Interpolate<T, Channels>(first + offset, second + offset, weight, out + i, stride);
        }
    }
}

// One frame where the partner may lie across the loop, in the next buffer of the queue, or be
// the frame itself at the very end.
template <typename T, int Channels>
void ReadEdge(const XQALSource& source, const XQALBuffer* buffer, uint64_t frame, uint32_t fraction, float* out,
              size_t stride)
{
    constexpr size_t kFrameBytes = sizeof(T) * Channels;
    const uint8_t* current = buffer->data + frame * kFrameBytes;
    const uint8_t* partner = current;
    const uint64_t after = frame + 1;
    if (LoopsAt(source, buffer) && frame < buffer->loopEnd && after >= buffer->loopEnd) {
        partner = buffer->data + WrapLoop(after, buffer) * kFrameBytes;
    } else if (after < buffer->frameCount) {
        partner = current + kFrameBytes;
    } else if (const XQALBuffer* next = NextReadable(buffer)) {
        if (after - buffer->frameCount < next->frameCount)
            partner = next->data + (after - buffer->frameCount) * kFrameBytes;
    }
    Interpolate<T, Channels>(current, partner, fraction, out, stride);
}

template <typename T, int Channels>
XQAL_VECTOR_CLONES int32_t ReadSamples(const XQALSource& source, float* out, int32_t frames, uint32_t step)
{
    constexpr size_t kFrameBytes = sizeof(T) * Channels;
    const XQALBuffer* buffer = source.currentBuffer;
    uint64_t frame = source.cursorFrame;
    uint32_t fraction = source.cursorFraction;
    while (buffer && frame >= buffer->frameCount) {
        frame -= buffer->frameCount;
        buffer = NextReadable(buffer);
    }
    if (!buffer) return 0;
    const auto stride = static_cast<size_t>(frames);
    uint64_t plainUntil = PlainUntil(source, buffer);
    int32_t n = 0;
    while (n < frames) {
        uint64_t before;  // the frame just read
        const int32_t run = PlainRun(frame, fraction, step, plainUntil, frames - n);
        if (run > 0) {
            ReadRun<T, Channels>(buffer->data + frame * kFrameBytes, fraction, step, out + n, stride, run);
            const uint64_t last = fraction + static_cast<uint64_t>(run - 1) * step;
            before = frame + (last >> kFractionBits);
            const uint64_t total = last + step;
            frame += total >> kFractionBits;
            fraction = static_cast<uint32_t>(total & kFractionMask);
            n += run;
        } else {
            ReadEdge<T, Channels>(source, buffer, frame, fraction, out + n, stride);
            before = frame;
            fraction += step;
            frame += fraction >> kFractionBits;
            fraction &= kFractionMask;
            ++n;
        }
        if (frame <= plainUntil) continue;
        if (LoopsAt(source, buffer) && before < buffer->loopEnd && frame >= buffer->loopEnd) {
            frame = WrapLoop(frame, buffer);
            continue;
        }
        while (frame >= buffer->frameCount) {
            frame -= buffer->frameCount;
            buffer = NextReadable(buffer);
            if (!buffer) return n - 1;  // the last frame was written but the data ended inside its step
            plainUntil = PlainUntil(source, buffer);
        }
    }
    return frames;
}

struct ReaderEntry {
    int32_t channels;
    int32_t bytes;
    XQALSampleReader reader;
};
constexpr ReaderEntry kReaders[] = {
    {1, 1, &ReadSamples<uint8_t, 1>}, {1, 2, &ReadSamples<int16_t, 1>}, {1, 4, &ReadSamples<float, 1>},
    {2, 1, &ReadSamples<uint8_t, 2>}, {2, 2, &ReadSamples<int16_t, 2>}, {2, 4, &ReadSamples<float, 2>},
};

// How much of each source channel reaches each output channel.
struct ChannelMap {
    float gain[2][9];
};

void BuildStereoMap(const ALCdevice_struct& device, int32_t outputChannels, ChannelMap& map)
{
    std::memset(&map, 0, sizeof map);
    for (int32_t k = 0; k < outputChannels && k < 9; ++k) {
        const int32_t speaker = device.layout.speakerMap[k];
        float left = 0.0f, right = 0.0f;
        if (outputChannels == 1) {
            left = right = kHalfPower;
        } else if (speaker == kSpeakerFrontLeft || (outputChannels >= 4 && speaker == kSpeakerBackLeft)) {
            left = 1.0f;
        } else if (speaker == kSpeakerFrontRight || (outputChannels >= 4 && speaker == kSpeakerBackRight)) {
            right = 1.0f;
        } else if (outputChannels >= 6 && speaker == kSpeakerFrontCenter) {
            left = right = kHalfPower;
        } else if (outputChannels == 7 && speaker == kSpeakerBackCenter) {
            left = right = kHalfPower;
        } else if (outputChannels == 8 && speaker == kSpeakerSideLeft) {
            left = 0.5f;
        } else if (outputChannels == 8 && speaker == kSpeakerSideRight) {
            right = 0.5f;
        }
        map.gain[0][k] = left;
        map.gain[1][k] = right;
    }
}

// The constant part of a source's mix: every output channel at one gain per source channel
// (0 for a pair too quiet to mix). Shapes known at compile time let the loop be vectorised.
// Source channel j is the plane at samples + j x stride.
template <int SC, int OC>
void MixSteady(const float (&gains)[2][9], const float* samples, size_t stride, float* destination, int32_t from,
               int32_t frames)
{
    for (int32_t i = from; i < frames; ++i)
        for (int j = 0; j < SC; ++j)
            for (int k = 0; k < OC; ++k) destination[i * OC + k] += samples[j * stride + i] * gains[j][k];
}

void MixSteadyAny(const float (&gains)[2][9], int32_t sourceChannels, const float* samples, size_t stride,
                  int32_t outputChannels, float* destination, int32_t from, int32_t frames)
{
    for (int32_t i = from; i < frames; ++i)
        for (int32_t j = 0; j < sourceChannels; ++j)
            for (int32_t k = 0; k < outputChannels; ++k)
                destination[i * outputChannels + k] += samples[j * stride + i] * gains[j][k];
}

// Adds one source's samples into a bus input, each output gain ramping from the start gains to
// the target gains over rampFrames. A ramp that finishes leaves the target in startGains, so a
// later source channel on the same output channel starts there. Ramps are steps above 2^-23;
// after its ramp a pair stays at the gain reached, and is not mixed when that is 0.001 or less.
// Source channel j is the plane at samples + j x stride.
XQAL_VECTOR_CLONES void MixSourceChannels(const ChannelMap* map, int32_t sourceChannels, const float* samples,
                                          size_t stride, int32_t outputChannels, float* destination,
                                          float* startGains, const float* targetGains, int32_t rampFrames,
                                          int32_t frames)
{
    outputChannels = std::min(outputChannels, 9);
    float gain[2][9] = {}, step[2][9] = {}, steady[2][9] = {};
    int32_t rampEnd[2][9] = {};
    int32_t ramping = 0;
    for (int32_t j = 0; j < sourceChannels; ++j) {
        for (int32_t k = 0; k < outputChannels; ++k) {
            const float m = map ? map->gain[j][k] : 1.0f;
            const float current = m * startGains[k];
            const float delta = rampFrames > 0 ? (m * targetGains[k] - current) / static_cast<float>(rampFrames) : 0.0f;
            float reached = current;
            if (std::fabs(delta) > kRampEpsilon) {
                const int32_t r = std::min(rampFrames, frames);
                for (int32_t i = 0; i < r; ++i) reached += delta;
                startGains[k] = r == rampFrames ? targetGains[k] : reached;
                rampEnd[j][k] = r;
                ramping = std::max(ramping, r);
            }
            gain[j][k] = current;
            step[j][k] = delta;
            steady[j][k] = std::fabs(reached) <= kSilentGain ? 0.0f : reached;
        }
    }
    for (int32_t i = 0; i < ramping; ++i) {
        for (int32_t j = 0; j < sourceChannels; ++j) {
            const float sample = samples[j * stride + i];
            for (int32_t k = 0; k < outputChannels; ++k) {
                if (i < rampEnd[j][k]) {
                    destination[i * outputChannels + k] += sample * gain[j][k];
                    gain[j][k] += step[j][k];
                } else {
                    destination[i * outputChannels + k] += sample * steady[j][k];
                }
            }
        }
    }
    if (sourceChannels == 1 && outputChannels == 2)
        MixSteady<1, 2>(steady, samples, stride, destination, ramping, frames);
    else if (sourceChannels == 2 && outputChannels == 2)
        MixSteady<2, 2>(steady, samples, stride, destination, ramping, frames);
    else if (sourceChannels == 1 && outputChannels == 1)
        MixSteady<1, 1>(steady, samples, stride, destination, ramping, frames);
    else
        MixSteadyAny(steady, sourceChannels, samples, stride, outputChannels, destination, ramping, frames);
}

void WriteSilence(const ALCdevice_struct& device, void* output, int32_t frames)
{
    const size_t bytes = static_cast<size_t>(frames) * FormatChannels(device.format) * FormatBytes(device.format);
    if (output && bytes) std::memset(output, 0, bytes);
}

void ConvertOutput(const ALCdevice_struct& device, const float* mixed, void* output, int32_t frames)
{
    const int32_t count = frames * FormatChannels(device.format);
    switch (FormatBytes(device.format)) {
    case 2: {
        auto* out = static_cast<int16_t*>(output);
        for (int32_t i = 0; i < count; ++i) {
            const float v = mixed[i] * 32768.0f;
            // Held in range with a NaN (a source that game code fed one) at the low end; branch-free.
            out[i] = static_cast<int16_t>(v >= 32767.0f ? 32767.0f : v > -32768.0f ? v : -32768.0f);
        }
        break;
    }
    case 4: std::memcpy(output, mixed, sizeof(float) * static_cast<size_t>(count)); break;
    default: WriteSilence(device, output, frames); break;
    }
}

int64_t Now(const XQALContext& context) { return context.clock->Nanos(); }

// Mixes one collected source into its bus. Under both locks.
void MixOneSource(XQALContext& context, ALCdevice_struct& device, XQALBusMixer& buses, XQALSource& source,
                  float* scratch, const ChannelMap& stereoMap, int32_t frames, bool panning)
{
    const int32_t deviceChannels = FormatChannels(device.format);
    if (!source.bus) source.bus = buses.MainBus();
    float* destination = buses.BusInput(source.bus);
    if (!destination) return;

    int32_t framesToMix = frames;
    source.startFrameInBlock = 0;
    const int64_t blockStamp = context.blockTimeStamp.load(std::memory_order_relaxed);
    if (source.cursorFrame == 0 && blockStamp >= 1) {
        // The offset is counted in output frames, so it is measured at the device's rate.
        const double f = static_cast<double>(source.playTimeStamp - blockStamp) / 1e9 * device.frequency;
        if (f >= 1.0 && f < frames) {
            const int32_t offset = static_cast<int32_t>(f);
            destination += static_cast<size_t>(offset) * deviceChannels;
            framesToMix = frames - offset;
            source.startFrameInBlock = framesToMix;
        }
    }

    SourceParams params;
    if (source.firstMix) {
        source.appliedGain = source.gain;
        ComputeSourceGains(source, context, device.layout, source.gain, source.previousParams, panning);
        source.firstMix = false;
    }
    ComputeSourceGains(source, context, device.layout, source.gain, params, panning);

    const XQALBuffer* buffer = source.currentBuffer;
    const int32_t channels = FormatChannels(buffer->format);
    const int32_t bytes = FormatBytes(buffer->format);
    const XQALSampleReader reader = XQAL_ChooseReader(channels, bytes);
    source.pitchMultiplier = params.pitchMultiplier;
    if (!reader) {
        std::printf("no mixing function for %d source channels %d source bytes\n", channels, bytes);
    } else {
        const int32_t produced = reader(source, scratch, framesToMix, XQAL_SourceStep(source, device.frequency));
        float startGains[9];
        std::memcpy(startGains, panning ? source.previousParams.gains : params.gains, sizeof startGains);
        MixSourceChannels(channels == 2 ? &stereoMap : nullptr, channels, scratch, static_cast<size_t>(framesToMix),
                          deviceChannels, destination, startGains, params.gains, framesToMix,
                          std::min(framesToMix, produced));
    }
    source.previousParams = params;
    source.appliedGain = source.gain;
}

}  // namespace

XQALSampleReader XQAL_ChooseReader(int32_t channels, int32_t bytesPerSample)
{
    for (const ReaderEntry& entry : kReaders)
        if (entry.channels == channels && entry.bytes == bytesPerSample) return entry.reader;
    return nullptr;
}

uint32_t XQAL_SourceStep(const XQALSource& source, int32_t deviceFrequency)
{
    const XQALBuffer* buffer = source.currentBuffer;
    if (!buffer || deviceFrequency <= 0) return 0;
    const double step = static_cast<double>(source.pitchMultiplier) * source.pitch * buffer->frequency /
                        deviceFrequency * kFractionOne;
    // A step beyond a whole buffer's worth per frame is held there: the cursor stays in range.
    if (!(step > 0.0)) return 0;
    return step >= 2147483647.0 ? 2147483647u : static_cast<uint32_t>(step);
}

void MixDevice(ALCdevice_struct* device, void* output, int32_t frames, bool panning)
{
    XQALContext* context = XQAL_CurrentContext();
    XQALBusMixer* buses = context ? context->busMixer.load(std::memory_order_acquire) : nullptr;
    if (!context || !buses || frames <= 0) {
        WriteSilence(*device, output, frames);
        return;
    }
    buses->LockBuses();
    if (!buses->MainBus()) {
        buses->UnlockBuses();
        WriteSilence(*device, output, frames);
        return;
    }
    const int32_t deviceChannels = FormatChannels(device->format);
    {
        CMutexLock hold(context->lock);
        std::vector<XQALSource*>& list = context->MixList();
        list.clear();
        int32_t widest = 1;
        for (XQALSource* source = context->FirstSource(); source; source = source->next) {
            if (source->state != AL_PLAYING || !source->currentBuffer || !(source->listenerMask & device->listenerMask))
                continue;
            list.push_back(source);
            widest = std::max(widest, FormatChannels(source->currentBuffer->format));
        }
        float* scratch = buses->PrepareBuffers(widest, deviceChannels, frames);
        ChannelMap stereoMap;
        BuildStereoMap(*device, deviceChannels, stereoMap);
        // Without scratch room (its storage could not be had) the block stays silent.
        if (scratch)
            for (XQALSource* source : list)
                MixOneSource(*context, *device, *buses, *source, scratch, stereoMap, frames, panning);
        list.clear();
    }
    const float* mixed = buses->MixBuses(deviceChannels, frames);
    if (mixed)
        ConvertOutput(*device, mixed, output, frames);
    else
        WriteSilence(*device, output, frames);
    context->outputLog.push_back({output, frames, deviceChannels, FormatBytes(device->format)});
    {
        // Within the reserved room: nothing is allocated on the audio thread.
        CMutexLock hold(context->lock);
        const size_t kept = mixed != nullptr && deviceChannels > 0
                                ? std::min<size_t>(static_cast<size_t>(frames), XQALContext::kLastMixRoom / static_cast<size_t>(deviceChannels)) *
                                      static_cast<size_t>(deviceChannels)
                                : 0;
        context->lastMix.assign(mixed, mixed + kept);
        context->lastMixChannels = deviceChannels;
    }
    const int64_t now = Now(*context);
    context->blockTimeStamp.store(now, std::memory_order_relaxed);
    context->lastBlockEnd = now + static_cast<int64_t>(static_cast<double>(frames) * 1e9 / device->frequency);
    buses->UnlockBuses();
}

void AdvanceSources(ALCdevice_struct* device, int32_t frames)
{
    XQALContext* context = XQAL_CurrentContext();
    if (!context || frames <= 0) return;
    std::vector<uint32_t>& ended = device->endedIds;
    {
        CMutexLock hold(context->lock);
        ended.clear();
        for (XQALSource* source = context->FirstSource(); source; source = source->next) {
            XQALBuffer* buffer = source->currentBuffer;
            if (source->state != AL_PLAYING || !buffer) continue;
            const uint64_t n = source->startFrameInBlock > 0 ? static_cast<uint64_t>(source->startFrameInBlock)
                                                               : static_cast<uint64_t>(frames);
            const uint64_t total = n * XQAL_SourceStep(*source, device->frequency) + source->cursorFraction;
            const uint64_t advance = total >> kFractionBits;
            uint64_t frame = source->cursorFrame + advance;
            source->cursorFraction = static_cast<uint32_t>(total & kFractionMask);
            for (;;) {
                buffer = source->currentBuffer;
                if (LoopsAt(*source, buffer) && frame >= buffer->loopEnd && frame < buffer->loopEnd + advance) {
                    frame = WrapLoop(frame, buffer);
                } else if (frame < buffer->frameCount) {
                    break;
                } else if (source->queueHead && buffer->queueNext) {
                    frame -= buffer->frameCount;
                    source->currentBuffer = buffer->queueNext;
                    source->buffersProcessed = std::min(source->buffersProcessed + 1, source->buffersQueued);
                } else {
                    if (source->queueHead) source->buffersProcessed = source->buffersQueued;
                    source->state = AL_STOPPED;
                    frame = 0;
                    source->cursorFraction = 0;
                    ended.push_back(source->id);
                    break;
                }
            }
            source->cursorFrame = static_cast<uint32_t>(frame);
        }
        context->outputLog.clear();
    }
    XQALSourceEndListener* listener = context->endListener.load(std::memory_order_acquire);
    if (!ended.empty() && listener) listener->SourcesEnded(ended.data(), static_cast<int32_t>(ended.size()));
}

void MixClock_CatchUp(ALCdevice_struct* device, int32_t frames)
{
    XQALContext* context = XQAL_CurrentContext();
    if (!context || !device->catchUp.exchange(false)) return;
    if (context->lastBlockEnd == 0) return;
    const double x = static_cast<double>(Now(*context) - context->lastBlockEnd) / 1e9 * device->frequency +
                     context->carriedFraction;
    const int64_t c = static_cast<int64_t>(x);
    if (c < frames) return;
    context->carriedFraction = x - static_cast<double>(c);
    const int64_t skip = std::min<int64_t>(c - frames, INT32_MAX);
    if (skip > 0) AdvanceSources(device, static_cast<int32_t>(skip));
}
