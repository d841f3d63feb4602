/*
 * Turns down loud passages: the peak of a frame after the input gain sets a target in dB over the
 * threshold, the detector moves the envelope towards it, and the envelope gives one reduction for
 * the whole frame. SetParam only stores values or gain targets; Process picks them up at the start
 * of a block and passes the times to the detector. The envelope is kept between blocks, so attack
 * and release run on across them.
 */
#include "Files/Sound/Effects/CompressorEffect.h"

#include <cmath>

namespace {
const double kDbToNepers = std::log(10.0) / 20.0;
}  // namespace

// The share of the distance to the target that is left after one frame. Over t seconds the frames
// multiply to 1/e, about 37%: 0.05 s at 48000 Hz is 2400 frames of exp(-1/2400).
double EnvelopeDetector::Coefficient(int32_t rate, double t) { return std::exp(-1.0 / (rate * t)); }

void EnvelopeDetector::Initialise(int32_t rate, double attack, double release) {
    m_attackRate = m_releaseRate = rate;
    m_attackTime = attack;
    m_releaseTime = release;
    m_attackCoefficient = Coefficient(rate, attack);
    m_releaseCoefficient = Coefficient(rate, release);
}

void EnvelopeDetector::SetAttackTime(double t) {
    if (t == m_attackTime) return;
    m_attackTime = t;
    m_attackCoefficient = Coefficient(m_attackRate, t);
}

void EnvelopeDetector::SetReleaseTime(double t) {
    if (t == m_releaseTime) return;
    m_releaseTime = t;
    m_releaseCoefficient = Coefficient(m_releaseRate, t);
}

CompressorEffect::CompressorEffect(std::span<const double> values, const DeviceFormat& format)
    : AudioEffect(AudioEffectKind_Compressor) {
    m_inGain.Init(0.0);
    m_outGain.Init(0.0);
    // Starts from the default times; the first Process hands over the stored ones.
    m_detector.Initialise(format.sampleRate, Desc(4)->def, Desc(5)->def);
    SetBypass(Initial(values, 0));
    m_threshold.exchange(Initial(values, 2));
    m_ratio.exchange(Initial(values, 3));
    m_attack.exchange(Initial(values, 4));
    m_release.exchange(Initial(values, 5));
    m_inGain.Init(Initial(values, 1));
    m_outGain.Init(Initial(values, 6));
}

void CompressorEffect::SetParam(int32_t index, double value) {
    const EffectParamDesc* d = Desc(index);
    if (!d) return;
    const double v = AudioEffect_Clamp(value, *d);
    switch (index) {
        case 0: SetBypass(value); break;
        case 1: m_inGain.SetTarget(v); break;
        case 2: m_threshold.exchange(v); break;
        case 3: m_ratio.exchange(v); break;
        case 4: m_attack.exchange(v); break;
        case 5: m_release.exchange(v); break;
        case 6: m_outGain.SetTarget(v); break;
        default: break;
    }
}

void CompressorEffect::OnDeviceChange(const DeviceFormat& format) {
    // The setters alone would not do here: they return early when the time is unchanged, even
    // though the rate is new.
    m_detector.Initialise(format.sampleRate, m_attack.load(), m_release.load());
}

void CompressorEffect::Process(float* samples, int32_t channels, int32_t frames) {
    m_inGain.BeginBlock();
    m_outGain.BeginBlock();
    const bool bypass = Bypassed();
    const double thresholdDb = Audio_LinearToDb(m_threshold.load());
    const double ratio = m_ratio.load();
    m_detector.SetAttackTime(m_attack.load());
    m_detector.SetReleaseTime(m_release.load());
    const int32_t n = channels < kMaxChannels ? channels : kMaxChannels;
    for (int32_t f = 0; f < frames; ++f, samples += channels) {
        const double gIn = m_inGain.Step();
        // The scaled samples are kept because the reduction is known only after the peak of the
        // whole frame.
        double v[kMaxChannels];
        double peak = 0.0;
        for (int32_t i = 0; i < n; ++i) {
            v[i] = samples[i] * gIn;
            const double a = std::fabs(v[i]);
            if (a > peak) peak = a;
        }
        // A silent frame is minus infinity dB: no reduction.
        const double over = Audio_LinearToDb(peak) - thresholdDb;
        const double target = over > 0.0 ? over : 0.0;
        // Runs during bypass too, so the envelope is current when bypass ends. A settled 12 dB at
        // a ratio of 4 gives 12 / 4 - 12 = -9 dB, a factor of about 0.355.
        m_envelope = m_detector.Update(target, m_envelope);
        if (bypass) continue;
        // 10^(dB / 20) as one exponential; no reduction at all while the envelope rests.
        const double reduction = m_envelope == 0.0 ? 1.0 : std::exp((m_envelope / ratio - m_envelope) * kDbToNepers);
        const double gOut = m_outGain.Step();
        for (int32_t i = 0; i < n; ++i) samples[i] = static_cast<float>(v[i] * reduction * gOut);
    }
}
