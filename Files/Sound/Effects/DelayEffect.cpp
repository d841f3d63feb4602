/*
 * Plays the input back late and feeds part of the echo into a circular line with one write
 * position per channel. MakeLine sizes the line and sets its rate, both at construction and on a
 * device change, and has to run before Process, which turns seconds into frames with that rate. A
 * change of time only moves the read point.
 */
#include "Files/Sound/Effects/DelayEffect.h"

void DelayLine::Resize(int32_t channels, int32_t frames) {
    const int32_t c = channels > 1 ? channels : 1;
    const int32_t f = frames > 1 ? frames : 1;
    // The position array only grows, so it may cover more channels than the buffer; a new array
    // starts at zero.
    if (!m_positions || c > m_positionCount) {
        m_positions = std::make_unique<int32_t[]>(c);
        m_positionCount = c;
    }
    AudioBuffer::Resize(c, f);
    // A position beyond a shorter line wraps into it: 700 in 512 frames becomes 188. f is at least
    // 1, so the remainder is defined.
    for (int32_t i = 0; i < m_positionCount; ++i) m_positions[i] %= f;
}

float DelayLine::Read(int32_t channel, double seconds) const {
    const int32_t length = Frames();
    if (channel < 0 || channel >= m_positionCount || length <= 0) return 0.0f;
    const double d = m_sampleRate * seconds;
    const int32_t i = static_cast<int32_t>(d);
    // The taps are brought into the line by whole turns; d never exceeds the line's length.
    int32_t r0 = (m_positions[channel] - i) % length;
    // The remainder keeps the sign of its left side. With length 10, position 2 and d = 3.25, r0
    // is -1 and becomes 9; r1 is 8, one frame older, with weight 0.25.
    if (r0 < 0) r0 += length;
    const int32_t r1 = r0 == 0 ? length - 1 : r0 - 1;
    const float s0 = GetSample(channel, r0);
    const float s1 = GetSample(channel, r1);
    const float diff = s1 - s0;
    return static_cast<float>(s0 + diff * (d - i));
}

void DelayLine::Write(int32_t channel, float value) {
    const int32_t length = Frames();
    if (channel < 0 || channel >= m_positionCount || length <= 0) return;
    // Advancing before storing leaves the position on the newest sample, which Read at 0 seconds
    // returns.
    m_positions[channel] = (m_positions[channel] + 1) % length;
    SetSample(channel, m_positions[channel], value);
}

DelayEffect::DelayEffect(std::span<const double> values, const DeviceFormat& format)
    : AudioEffect(AudioEffectKind_Delay) {
    m_time.Init(Initial(values, 1));
    m_feedback.Init(Initial(values, 2));
    m_mix.Init(Initial(values, 3));
    SetBypass(Initial(values, 0));
    MakeLine(format);
}

// At 48000 Hz the cast gives -240000, so the line has 240001 frames.
void DelayEffect::MakeLine(const DeviceFormat& format) {
    // 5 s at the rate plus the frame that the read before the write needs.
    const int32_t frames = 1 - static_cast<int32_t>(format.sampleRate * -5.0f);
    m_line.Resize(format.channels, frames);
    m_line.SetSampleRate(format.sampleRate);
}

void DelayEffect::OnDeviceChange(const DeviceFormat& format) { MakeLine(format); }

void DelayEffect::SetParam(int32_t index, double value) {
    const EffectParamDesc* d = Desc(index);
    if (!d) return;
    const double v = AudioEffect_Clamp(value, *d);
    switch (index) {
        case 0: SetBypass(value); break;
        case 1: m_time.Set(v); break;
        case 2: m_feedback.Set(v); break;
        case 3: m_mix.Set(v); break;
        default: break;
    }
}

void DelayEffect::Process(float* samples, int32_t channels, int32_t frames) {
    m_time.BeginBlock();
    m_feedback.BeginBlock();
    m_mix.BeginBlock();
    const bool bypass = Bypassed();
    // Channels beyond the line's (the device's) have no history: they are only mixed dry.
    const int32_t held = m_line.Data() ? m_line.ChannelsWithHistory() : 0;
    const int32_t lastWhole = m_line.Frames() - 1;
    for (int32_t f = 0; f < frames; ++f, samples += channels) {
        const double time = m_time.Step();
        const double feedback = m_feedback.Step();
        const double rampMix = m_mix.Step();
        // Bypass mutes only the wet part; the line is still fed, so the echoes are current when it
        // ends.
        const double mix = bypass ? 0.0 : rampMix;
        const double d = m_line.SampleRate() * time;
        int32_t whole = static_cast<int32_t>(d);
        // Tap wraps its index at most once, so whole must lie within the line.
        whole = whole < 0 ? 0 : whole > lastWhole ? lastWhole : whole;
        const double frac = d - whole;
        for (int32_t j = 0; j < channels; ++j) {
            const float x = samples[j];
            // The read comes before the write, so whole = 0 reaches the previous frame. With
            // feedback 0.5 a single 1.0 returns as 1.0, 0.5, 0.25 at whole-frame delays.
            const float y = j < held ? m_line.Tap(j, whole, frac,
                                                  [&](float read) { return static_cast<float>(read * feedback + x); })
                                     : 0.0f;
            const float dry = static_cast<float>((1.0 - mix) * x);
            samples[j] = static_cast<float>(dry + y * mix);
        }
    }
}
