// A feed-forward compressor: the peak of each frame, in dB above the threshold, drives an
// attack/release envelope whose level is reduced by the ratio.
#pragma once

#include <atomic>

#include "Files/Sound/Effects/AudioEffect.h"

class EnvelopeDetector {
public:
    void Initialise(int32_t rate, double attack, double release);
    // Each recomputes its coefficient only when the time changed.
    void SetAttackTime(double t);
    void SetReleaseTime(double t);
    double Update(double target, double previous) const {
        const double c = target > previous ? m_attackCoefficient : m_releaseCoefficient;
        return target + (previous - target) * c;
    }
    double AttackCoefficient() const { return m_attackCoefficient; }
    double ReleaseCoefficient() const { return m_releaseCoefficient; }

private:
    static double Coefficient(int32_t rate, double t);

    double m_attackCoefficient = 0.0;
    int32_t m_attackRate = 0;
    double m_releaseCoefficient = 0.0;
    int32_t m_releaseRate = 0;
    double m_attackTime = 0.0;
    double m_releaseTime = 0.0;
};

class CompressorEffect final : public AudioEffect {
public:
    CompressorEffect(std::span<const double> values, const DeviceFormat& format);

    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(int32_t index, double value) override;
    // The detector is set up again for the new rate, so that attack and release keep their
    // times in seconds.
    void OnDeviceChange(const DeviceFormat& format) override;

    const EnvelopeDetector& Detector() const { return m_detector; }
    double Envelope() const { return m_envelope; }

private:
    SmoothedParam m_inGain;
    std::atomic<double> m_threshold{0.125};
    std::atomic<double> m_ratio{4.0};
    std::atomic<double> m_attack{0.05};
    std::atomic<double> m_release{0.25};
    SmoothedParam m_outGain;
    double m_envelope = 0.0;
    EnvelopeDetector m_detector;
};
