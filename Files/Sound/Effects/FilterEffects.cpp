/*
 * Designs second-order filters and runs them over interleaved samples. A change of frequency, q,
 * gain or device rate goes through Recompute, which picks the formula by kind and publishes a
 * whole coefficient set; Process reads one set per block and applies it to each channel's own
 * history. The coefficients cross between threads by a sequence number, which is odd while a set
 * is being written.
 */
#include "Files/Sound/Effects/FilterEffects.h"

#include <cmath>

void BiquadCoefficients::Publish(const Set& s) {
    const uint32_t seq = m_sequence.load(std::memory_order_relaxed);
    // From 4 the number goes to 5, then to 6 when the set is complete. The fence keeps the new
    // coefficients from being seen without the odd number. The plain load and store suffice for
    // one writer only; two could end on the same number.
    m_sequence.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    m_c[0].store(s.b0, std::memory_order_relaxed);
    m_c[1].store(s.b1, std::memory_order_relaxed);
    m_c[2].store(s.b2, std::memory_order_relaxed);
    m_c[3].store(s.a1, std::memory_order_relaxed);
    m_c[4].store(s.a2, std::memory_order_relaxed);
    m_sequence.store(seq + 2, std::memory_order_release);
}

BiquadCoefficients::Set BiquadCoefficients::Read() const {
    for (;;) {
        const uint32_t seq = m_sequence.load(std::memory_order_acquire);
        Set s;
        s.b0 = m_c[0].load(std::memory_order_relaxed);
        s.b1 = m_c[1].load(std::memory_order_relaxed);
        s.b2 = m_c[2].load(std::memory_order_relaxed);
        s.a1 = m_c[3].load(std::memory_order_relaxed);
        s.a2 = m_c[4].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        // An odd or changed number means that the copy may mix two sets, so it is taken again. The
        // fence above keeps this second load after the coefficient loads.
        if ((seq & 1u) == 0 && m_sequence.load(std::memory_order_relaxed) == seq) return s;
    }
}

namespace {

using Set = BiquadCoefficients::Set;

// c and alpha are the cosine and bandwidth terms from Recompute. Dividing by a0 here spares
// Process a division per sample. The b terms sum to zero, so a constant input dies away.
Set HighPass(double c, double alpha) {
    const double a0 = 1.0 + alpha;
    Set s;
    s.b0 = s.b2 = (1.0 + c) / 2.0 / a0;
    s.b1 = -(1.0 + c) / a0;
    s.a1 = -2.0 * c / a0;
    s.a2 = (1.0 - alpha) / a0;
    return s;
}

// The b terms sum to 1 + a1 + a2, so a constant input settles at its own level.
Set LowPass(double c, double alpha) {
    const double a0 = 1.0 + alpha;
    Set s;
    s.b0 = s.b2 = (1.0 - c) / 2.0 / a0;
    s.b1 = (1.0 - c) / a0;
    s.a1 = -2.0 * c / a0;
    s.a2 = (1.0 - alpha) / a0;
    return s;
}

// A is the square root because the response at the centre is (alpha * A) / (alpha / A) = A * A: a
// gain of 4 gives A = 2. At a gain of 1 both halves match and the signal passes unchanged.
Set Peak(double c, double alpha, double gain) {
    const double A = std::sqrt(gain);
    const double a0 = 1.0 + alpha / A;
    Set s;
    s.b0 = (1.0 + alpha * A) / a0;
    s.b1 = s.a1 = -2.0 * c / a0;
    s.b2 = (1.0 - alpha * A) / a0;
    s.a2 = (1.0 - alpha / A) / a0;
    return s;
}

// Far below the corner the gain is 1; at half the rate it reaches A * A, the requested gain.
Set HighShelf(double c, double alpha, double gain) {
    const double A = std::sqrt(gain);
    const double r = 2.0 * std::sqrt(A) * alpha;
    const double a0 = (A + 1.0) - (A - 1.0) * c + r;
    Set s;
    s.b0 = A * ((A + 1.0) + (A - 1.0) * c + r) / a0;
    s.b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c) / a0;
    s.b2 = A * ((A + 1.0) + (A - 1.0) * c - r) / a0;
    s.a1 = 2.0 * ((A - 1.0) - (A + 1.0) * c) / a0;
    s.a2 = ((A + 1.0) - (A - 1.0) * c - r) / a0;
    return s;
}

// The mirror of HighShelf: the full gain is at 0 Hz and falls to 1 at half the rate.
Set LowShelf(double c, double alpha, double gain) {
    const double A = std::sqrt(gain);
    const double r = 2.0 * std::sqrt(A) * alpha;
    const double a0 = (A + 1.0) + (A - 1.0) * c + r;
    Set s;
    s.b0 = A * ((A + 1.0) - (A - 1.0) * c + r) / a0;
    s.b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * c) / a0;
    s.b2 = A * ((A + 1.0) - (A - 1.0) * c - r) / a0;
    s.a1 = -2.0 * ((A - 1.0) + (A + 1.0) * c) / a0;
    s.a2 = ((A + 1.0) + (A - 1.0) * c - r) / a0;
    return s;
}

bool HasGain(AudioEffectKind kind) {
    return kind == AudioEffectKind_PeakEQ || kind == AudioEffectKind_HiShelf || kind == AudioEffectKind_LoShelf;
}

}  // namespace

BiquadFilterEffect::BiquadFilterEffect(AudioEffectKind kind, std::span<const double> values, const DeviceFormat& format)
    : AudioEffect(kind), m_sampleRate(format.sampleRate) {
    SetBypass(Initial(values, 0));
    SetFrequency(Initial(values, 1));
    m_q = Initial(values, 2);
    // The pass filters do not read a fourth value and keep a gain of 1.
    if (HasGain(kind)) m_gain = Initial(values, 3);
    Recompute();
}

// The upper limit is the lower of the table's maximum and half the sample rate, so at 16000 Hz
// nothing above 8000 is kept. Callers set the rate first and call Recompute afterwards.
void BiquadFilterEffect::SetFrequency(double hz) {
    const EffectParamDesc* d = Desc(1);
    const double half = m_sampleRate * 0.5;
    m_frequency = AudioEffect_Clamp(hz, d->min, d->max < half ? d->max : half);
}

void BiquadFilterEffect::Recompute() {
    // Without a device rate there is no frequency to design for: the filter passes the signal
    // until a device arrives, rather than filling its state with NaN for good.
    if (m_sampleRate <= 0) {
        m_coefficients.Publish(Set{});
        return;
    }
    // The angle per sample: 12000 Hz at 48000 is a quarter turn, so c is about 0, and with a q of
    // 1 alpha is about 0.5.
    const double w0 = m_frequency * 6.2831854820251465 / static_cast<double>(m_sampleRate);
    const double c = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * m_q);
    switch (Kind()) {
        case AudioEffectKind_HPF2: m_coefficients.Publish(HighPass(c, alpha)); break;
        case AudioEffectKind_LPF2: m_coefficients.Publish(LowPass(c, alpha)); break;
        case AudioEffectKind_PeakEQ: m_coefficients.Publish(Peak(c, alpha, m_gain)); break;
        case AudioEffectKind_HiShelf: m_coefficients.Publish(HighShelf(c, alpha, m_gain)); break;
        case AudioEffectKind_LoShelf: m_coefficients.Publish(LowShelf(c, alpha, m_gain)); break;
        default: break;
    }
}

void BiquadFilterEffect::SetParam(int32_t index, double value) {
    const EffectParamDesc* d = Desc(index);
    if (!d) return;
    switch (index) {
        // Bypass does not enter the design, so it skips the recomputation.
        case 0: SetBypass(value); return;
        case 1: SetFrequency(value); break;
        case 2: m_q = AudioEffect_Clamp(value, *d); break;
        case 3: m_gain = AudioEffect_Clamp(value, *d); break;
        default: return;
    }
    Recompute();
}

void BiquadFilterEffect::OnDeviceChange(const DeviceFormat& format) {
    // The new rate has to be in place first, as the clamp and the design both use it.
    m_sampleRate = format.sampleRate;
    SetFrequency(m_frequency);
    Recompute();
}

void BiquadFilterEffect::Process(float* samples, int32_t channels, int32_t frames) {
    // One copy for the whole block: a change made meanwhile is heard from the next block on.
    const Set k = m_coefficients.Read();
    const bool bypass = Bypassed();
    const int32_t n = channels < kMaxChannels ? channels : kMaxChannels;
    for (int32_t f = 0; f < frames; ++f, samples += channels) {
        for (int32_t i = 0; i < n; ++i) {
            const float x = samples[i];
            const double y = k.b0 * x + k.b1 * m_x1[i] + k.b2 * m_x2[i] - k.a1 * m_y1[i] - k.a2 * m_y2[i];
            // The older value moves first; the other order would overwrite it before it is saved.
            m_x2[i] = m_x1[i];
            m_x1[i] = x;
            m_y2[i] = m_y1[i];
            m_y1[i] = static_cast<float>(y);
            // The state follows the input while bypassed, so that switching back does not jump.
            if (!bypass) samples[i] = static_cast<float>(y);
        }
    }
}
