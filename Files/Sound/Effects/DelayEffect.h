// A feedback delay with a fractional delay time that glides, over a line long enough for the
// longest time (5 s) so that a change of time never reallocates.
#pragma once

#include <memory>

#include "Files/Sound/Effects/AudioBuffer.h"
#include "Files/Sound/Effects/AudioEffect.h"

class DelayLine : public AudioBuffer {
public:
    // Every sample is cleared; the write positions are kept (within the new length).
    void Resize(int32_t channels, int32_t frames) override;
    // The sample written `seconds` ago, interpolated between the two nearest frames.
    float Read(int32_t channel, double seconds) const;
    void Write(int32_t channel, float value);

    int32_t SampleRate() const { return m_sampleRate; }
    int32_t ChannelsWithHistory() const { return m_positionCount < Channels() ? m_positionCount : Channels(); }

    // Read and Write of one channel in one step, for a delay of whole + frac frames
    // (0 <= whole < Frames()): what Read returns, then value(read) is written.
    template <typename Feed>
    float Tap(int32_t channel, int32_t whole, double frac, Feed value) {
        const int32_t length = Frames();
        float* line = Data() + channel;
        const int32_t stride = Channels();
        int32_t& position = m_positions[channel];
        int32_t r0 = position - whole;
        if (r0 < 0) r0 += length;
        const int32_t r1 = r0 == 0 ? length - 1 : r0 - 1;
        const float s0 = line[static_cast<int64_t>(r0) * stride];
        const float s1 = line[static_cast<int64_t>(r1) * stride];
        const float diff = s1 - s0;
        const float y = static_cast<float>(s0 + diff * frac);
        position = position + 1 == length ? 0 : position + 1;
        line[static_cast<int64_t>(position) * stride] = value(y);
        return y;
    }
    void SetSampleRate(int32_t rate) { m_sampleRate = rate; }

private:
    std::unique_ptr<int32_t[]> m_positions;
    int32_t m_positionCount = 0;
    int32_t m_sampleRate = 0;
};

class DelayEffect final : public AudioEffect {
public:
    DelayEffect(std::span<const double> values, const DeviceFormat& format);

    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(int32_t index, double value) override;
    // A new rate makes a new line: the history is cleared.
    void OnDeviceChange(const DeviceFormat& format) override;

    const DelayLine& Line() const { return m_line; }

private:
    void MakeLine(const DeviceFormat& format);

    RampedParam m_time;
    RampedParam m_feedback;
    RampedParam m_mix;
    DelayLine m_line;
};
