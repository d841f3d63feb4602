/*
 * Scales a block of interleaved samples by a gain that may glide from frame to frame. Process
 * first asks the smoothed gain whether it has settled: a settled gain takes the flat loop over all
 * samples, a moving one is stepped once per frame so that all channels of a frame share one
 * factor.
 */
#include "Files/Sound/Effects/GainEffect.h"

GainEffect::GainEffect(std::span<const double> values) : AudioEffect(AudioEffectKind_Gain) {
    SetBypass(Initial(values, 0));
    m_gain.Init(Initial(values, 1));
}

GainEffect::GainEffect() : AudioEffect(AudioEffectKind_Gain) { m_gain.Init(1.0); }

void GainEffect::SetParam(int32_t index, double value) {
    if (index == 1)
        m_gain.Jump(AudioEffect_Clamp(value, *Desc(1)));
    else
        AudioEffect::SetParam(index, value);
}

void GainEffect::Process(float* samples, int32_t channels, int32_t frames) {
    m_gain.BeginBlock();
    const bool bypass = Bypassed();
    if (m_gain.Settled()) {
        // A steady gain: one factor for the whole block (none at all for 1, the bus default).
        const double g = m_gain.Current();
        if (bypass || g == 1.0) return;
        // Widened before the multiplication, so that the product of channels and frames is formed
        // in 64 bits.
        const int64_t count = static_cast<int64_t>(channels) * frames;
        for (int64_t i = 0; i < count; ++i) samples[i] = static_cast<float>(samples[i] * g);
        return;
    }
    for (int32_t f = 0; f < frames; ++f, samples += channels) {
        const double g = m_gain.Step();
        // The step above is taken even while bypassed, so the glide keeps its timing.
        if (bypass) continue;
        for (int32_t i = 0; i < channels; ++i) samples[i] = static_cast<float>(samples[i] * g);
    }
}
