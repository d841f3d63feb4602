// Amplitude modulation by a low-frequency oscillator per channel; the odd channels' oscillators
// run ahead by the offset, so that a stereo bus can alternate its sides.
#pragma once

#include <atomic>

#include "Files/Sound/Effects/AudioEffect.h"

enum LfoShape : int32_t {
    LfoShape_FallingRamp = 0,
    LfoShape_RisingRamp = 1,
    LfoShape_Sine = 2,
    LfoShape_Square = 3,
    LfoShape_Triangle = 4,
};

// The five wave shapes sampled at 512 points of one period, all within [0, 1].
struct LfoWaveTables {
    static constexpr int32_t kSize = 512;
    double table[5][kSize];
    static const LfoWaveTables& Get();
};

// An oscillator read from the wave tables with linear interpolation. Frequency and shape may be
// set from the game thread; phase and offset belong to whoever runs the oscillator.
class Lfo {
public:
    Lfo();
    void SetFrequency(double hz);
    void SetSampleRate(int32_t rate);
    void SetPhase(double x, bool addOffset);
    void SetOffset(double x);
    void SetShape(int32_t shape);
    // The value at the current phase; the phase then moves one sample on.
    double Next();

    double Phase() const { return m_phase; }
    double Offset() const { return m_offset; }
    double Frequency() const { return m_frequency.load(std::memory_order_relaxed); }

private:
    void UpdateIncrement();

    const LfoWaveTables& m_tables;
    int32_t m_sampleRate = 48000;
    std::atomic<int32_t> m_shape{LfoShape_FallingRamp};
    std::atomic<double> m_frequency{1.0};
    std::atomic<double> m_increment{0.0};
    double m_phase = 0.0;
    double m_offset = 0.0;
};

class TremoloEffect final : public AudioEffect {
public:
    TremoloEffect(std::span<const double> values, const DeviceFormat& format);

    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(int32_t index, double value) override;
    void OnDeviceChange(const DeviceFormat& format) override;

    const Lfo& Oscillator(int32_t i) const { return m_oscillators[i]; }

private:
    void Resynchronise(int32_t rate);
    void ApplyOffset(double offset);

    SmoothedParam m_intensity;
    Lfo m_oscillators[kMaxChannels];
    // The offset the game thread asked for; the oscillators take it at the next block.
    std::atomic<double> m_requestedOffset{0.0};
    double m_appliedOffset = 0.0;
};
