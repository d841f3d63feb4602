/*
 * Scales, clips, holds and requantises interleaved samples in place, then blends the result with
 * the input. Process reads the factor and resolution once per block, while gain and mix step once
 * per frame. The held values and the hold counter outlive a call, so one hold may span two blocks.
 */
#include "Files/Sound/Effects/BitcrusherEffect.h"

#include <cmath>

BitcrusherEffect::BitcrusherEffect(std::span<const double> values) : AudioEffect(AudioEffectKind_Bitcrusher) {
    SetBypass(Initial(values, 0));
    m_gain.Init(Initial(values, 1));
    m_factor.store(AudioEffect_Truncate(Initial(values, 2)), std::memory_order_relaxed);
    m_resolution.store(AudioEffect_Truncate(Initial(values, 3)), std::memory_order_relaxed);
    m_mix.Init(Initial(values, 4));
}

void BitcrusherEffect::SetParam(int32_t index, double value) {
    const EffectParamDesc* d = Desc(index);
    if (!d) return;
    const double v = AudioEffect_Clamp(value, *d);
    switch (index) {
        case 0: SetBypass(value); break;
        case 1: m_gain.SetTarget(v); break;
        case 2: m_factor.store(AudioEffect_Truncate(v), std::memory_order_relaxed); break;
        case 3: m_resolution.store(AudioEffect_Truncate(v), std::memory_order_relaxed); break;
        case 4: m_mix.Set(v); break;
        default: break;
    }
}

void BitcrusherEffect::Process(float* samples, int32_t channels, int32_t frames) {
    m_gain.BeginBlock();
    m_mix.BeginBlock();
    const bool bypass = Bypassed();
    const int32_t factor = m_factor.load(std::memory_order_relaxed);
    const double e = std::pow(2.0, m_resolution.load(std::memory_order_relaxed) - 1);
    const int32_t n = channels < kMaxChannels ? channels : kMaxChannels;
    for (int32_t f = 0; f < frames; ++f, samples += channels) {
        const double gain = m_gain.Step();
        const double mix = m_mix.Step();
        for (int32_t i = 0; i < n; ++i) {
            // One counter serves the whole frame, so its channels capture together. This comes
            // before the bypass test, so the hold cycle keeps moving while the output is left
            // alone.
            if (m_holdCounter == 0) {
                double v = samples[i] * gain;
                v = v > 1.0 ? 1.0 : v;
                m_held[i] = v < -1.0 ? -1.0 : v;
            }
            if (bypass) continue;
            // Positive values have one step fewer, so that 1.0 maps onto the largest code.
            const double h = m_held[i] > 0.0 ? e - 1.0 : e;
            // At 8 bits e is 128: 0.5 becomes round(63.5) / 127, about 0.504, while -0.5 becomes
            // -64 / 128, exactly -0.5.
            m_held[i] = std::round(m_held[i] * h) / h;
            const float dry = static_cast<float>((1.0 - mix) * samples[i]);
            samples[i] = static_cast<float>(mix * m_held[i] + dry);
        }
        // A factor of 4 captures every fourth frame. If the factor shrinks during a hold, the
        // remainder brings the counter back into range.
        m_holdCounter = (m_holdCounter + 1) % factor;
    }
}
