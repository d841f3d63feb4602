// A smoothed gain: the effect of kind 2 and the gain stage of every bus.
#pragma once

#include "Files/Sound/Effects/AudioEffect.h"

class GainEffect final : public AudioEffect {
public:
    explicit GainEffect(std::span<const double> values);
    // The bus gain stage: gain 1, not bypassed.
    GainEffect();

    void Process(float* samples, int32_t channels, int32_t frames) override;
    // A new gain holds from the next frame on, without gliding.
    void SetParam(int32_t index, double value) override;
    double Gain() const { return m_gain.Target(); }

private:
    SmoothedParam m_gain;
};
