// The five second-order filters (high-pass, low-pass, peak, high shelf, low shelf) after the
// Audio EQ Cookbook, in direct form I with float state for eight channels.
#pragma once

#include <atomic>

#include "Files/Sound/Effects/AudioEffect.h"

// The five normalised coefficients of a filter, published as one set: the game thread writes a
// new set while the device thread may be reading the old one (a sequence lock; one writer).
class BiquadCoefficients {
public:
    struct Set {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };
    void Publish(const Set& s);
    Set Read() const;

private:
    std::atomic<uint32_t> m_sequence{0};
    std::atomic<double> m_c[5] = {1.0, 0.0, 0.0, 0.0, 0.0};
};

class BiquadFilterEffect : public AudioEffect {
public:
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(int32_t index, double value) override;
    void OnDeviceChange(const DeviceFormat& format) override;

    double Frequency() const { return m_frequency; }
    double Q() const { return m_q; }
    double Gain() const { return m_gain; }
    int32_t SampleRate() const { return m_sampleRate; }
    BiquadCoefficients::Set Coefficients() const { return m_coefficients.Read(); }

protected:
    // The kind chooses the design formulas.
    BiquadFilterEffect(AudioEffectKind kind, std::span<const double> values, const DeviceFormat& format);

private:
    void SetFrequency(double hz);
    void Recompute();

    int32_t m_sampleRate;
    double m_frequency = 0.0;
    double m_q = 1.0;
    double m_gain = 1.0;  // peak and shelf filters only
    BiquadCoefficients m_coefficients;
    float m_x1[kMaxChannels] = {}, m_x2[kMaxChannels] = {}, m_y1[kMaxChannels] = {}, m_y2[kMaxChannels] = {};
};

class HPF2Effect final : public BiquadFilterEffect {
public:
    HPF2Effect(std::span<const double> values, const DeviceFormat& format)
        : BiquadFilterEffect(AudioEffectKind_HPF2, values, format) {}
};

class LPF2Effect final : public BiquadFilterEffect {
public:
    LPF2Effect(std::span<const double> values, const DeviceFormat& format)
        : BiquadFilterEffect(AudioEffectKind_LPF2, values, format) {}
};

class PeakEQEffect final : public BiquadFilterEffect {
public:
    PeakEQEffect(std::span<const double> values, const DeviceFormat& format)
        : BiquadFilterEffect(AudioEffectKind_PeakEQ, values, format) {}
};

class HiShelfEffect final : public BiquadFilterEffect {
public:
    HiShelfEffect(std::span<const double> values, const DeviceFormat& format)
        : BiquadFilterEffect(AudioEffectKind_HiShelf, values, format) {}
};

class LoShelfEffect final : public BiquadFilterEffect {
public:
    LoShelfEffect(std::span<const double> values, const DeviceFormat& format)
        : BiquadFilterEffect(AudioEffectKind_LoShelf, values, format) {}
};
