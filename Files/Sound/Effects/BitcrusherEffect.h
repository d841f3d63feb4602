// Sample-rate and bit-depth reduction: each channel's value is held for `factor` frames and
// quantised to `resolution` bits, then mixed with the dry signal.
#pragma once

#include <atomic>

#include "Files/Sound/Effects/AudioEffect.h"

class BitcrusherEffect final : public AudioEffect {
public:
    explicit BitcrusherEffect(std::span<const double> values);

    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(int32_t index, double value) override;

    int32_t Factor() const { return m_factor.load(std::memory_order_relaxed); }
    int32_t Resolution() const { return m_resolution.load(std::memory_order_relaxed); }

private:
    SmoothedParam m_gain;
    std::atomic<int32_t> m_factor{1};
    std::atomic<int32_t> m_resolution{2};
    RampedParam m_mix;
    double m_held[kMaxChannels] = {};
    int32_t m_holdCounter = 0;
};
