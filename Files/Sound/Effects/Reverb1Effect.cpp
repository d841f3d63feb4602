/*
 * Adds reverberation to interleaved samples, with separate delay lines for each channel. The
 * constructor carves one zeroed allocation into all the delay buffers and then applies the initial
 * values. The setters turn size and damping into comb coefficients held in atomics, and Process
 * reads these once per block, so a change takes effect at a block boundary. Within a block each
 * sample runs through the channel's combs, then its allpasses, and is blended with the dry input.
 */
#include "Files/Sound/Effects/Reverb1Effect.h"

namespace {

// The odd channels' lengths are these plus 23.
constexpr int32_t kCombLengths[Reverb1Effect::kCombs] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int32_t kAllpassLengths[Reverb1Effect::kAllpasses] = {556, 441, 341, 225};
constexpr int32_t kStereoSpread = 23;

}  // namespace

Reverb1Effect::Reverb1Effect(std::span<const double> values) : AudioEffect(AudioEffectKind_Reverb1) {
    // This first pass must add up the same lengths that the second pass hands out, or the last
    // buffers would run past the allocation. An even channel takes 11024 comb and 1563 allpass
    // samples, 12587 in all; an odd one takes 12 * 23 = 276 more.
    int64_t total = 0;
    for (int32_t c = 0; c < kMaxChannels; ++c) {
        const int32_t spread = (c & 1) ? kStereoSpread : 0;
        for (int32_t k = 0; k < kCombs; ++k) total += kCombLengths[k] + spread;
        for (int32_t k = 0; k < kAllpasses; ++k) total += kAllpassLengths[k] + spread;
    }
    m_storage = std::make_unique<float[]>(total);
    float* next = m_storage.get();
    for (int32_t c = 0; c < kMaxChannels; ++c) {
        const int32_t spread = (c & 1) ? kStereoSpread : 0;
        for (int32_t k = 0; k < kCombs; ++k) {
            ReverbComb& comb = m_combs[c * kCombs + k];
            comb.length = kCombLengths[k] + spread;
            comb.buffer = next;
            next += comb.length;
        }
        for (int32_t k = 0; k < kAllpasses; ++k) {
            ReverbAllpass& ap = m_allpasses[c * kAllpasses + k];
            ap.length = kAllpassLengths[k] + spread;
            ap.buffer = next;
            next += ap.length;
        }
    }
    SetBypass(Initial(values, 0));
    SetSize(Initial(values, 1));
    SetDamp(Initial(values, 2));
    m_mix.Init(Initial(values, 3));
}

void Reverb1Effect::SetSize(double size) {
    // Size 0.5 gives 0.5 * 0.28 + 0.7 = 0.84, and size 1 gives 0.98, just below the point where
    // the combs would no longer decay.
    const double room = size * static_cast<double>(0.28f) + static_cast<double>(0.7f);
    m_roomFeedback.store(room, std::memory_order_relaxed);
    m_combFeedback.store(AudioEffect_Clamp(room, 0.0, 1.0), std::memory_order_relaxed);
}

void Reverb1Effect::SetDamp(double damp) {
    // Damp 0.5 gives 0.2: each comb filter then keeps 0.2 of its old state and takes 0.8 of the
    // delayed sample.
    const double damping = damp * static_cast<double>(0.4f);
    m_damping.store(damping, std::memory_order_relaxed);
    m_combDamp1.store(AudioEffect_Clamp(damping, 0.0, 1.0), std::memory_order_relaxed);
}

void Reverb1Effect::SetParam(int32_t index, double value) {
    const EffectParamDesc* d = Desc(index);
    if (!d) return;
    const double v = AudioEffect_Clamp(value, *d);
    switch (index) {
        case 0: SetBypass(value); break;
        case 1: SetSize(v); break;
        case 2: SetDamp(v); break;
        case 3: m_mix.Set(v); break;
        default: break;
    }
}

void Reverb1Effect::Process(float* samples, int32_t channels, int32_t frames) {
    m_mix.BeginBlock();
    const bool bypass = Bypassed();
    const double feedback = m_combFeedback.load(std::memory_order_relaxed);
    const double damp1 = m_combDamp1.load(std::memory_order_relaxed);
    const double damp2 = 1.0 - damp1;
    // Only the first kMaxChannels channels have delay lines; further ones pass unchanged, though
    // the sample pointer still advances by the full channel count.
    const int32_t n = channels < kMaxChannels ? channels : kMaxChannels;
    for (int32_t f = 0; f < frames; ++f, samples += channels) {
        const double rampMix = m_mix.Step();
        // Bypass only forces the mix to 0. The delay lines keep running on the current input, so
        // switching the effect back on brings no stale tail.
        const double mix = bypass ? 0.0 : rampMix;
        for (int32_t c = 0; c < n; ++c) {
            const float x = samples[c];
            const float input = x * 0.015f;
            float s = 0.0f;
            ReverbComb* combs = &m_combs[c * kCombs];
            for (int32_t k = 0; k < kCombs; ++k) s += combs[k].Process(input, feedback, damp1, damp2);
            ReverbAllpass* aps = &m_allpasses[c * kAllpasses];
            for (int32_t k = 0; k < kAllpasses; ++k) s = aps[k].Process(s);
            const float dry = static_cast<float>((1.0 - mix) * x);
            samples[c] = static_cast<float>(dry + s * mix);
        }
    }
}
