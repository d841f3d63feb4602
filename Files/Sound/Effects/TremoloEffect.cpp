/*
 * Modulates the level of each channel with its own table-driven oscillator. The even oscillators
 * stay in phase with one another, and the odd ones are shifted by a common offset. Frequency and
 * shape reach the oscillators through atomics, while a new offset is only recorded by SetParam and
 * applied by Process at the start of a block, because it moves the running phase. A device change
 * sets the new rate and lines all phases up again from oscillator 0.
 */
#include "Files/Sound/Effects/TremoloEffect.h"

#include <cmath>

namespace {

double Shape(int32_t shape, double x) {
    switch (shape) {
        case LfoShape_FallingRamp: return 1.0 - x;
        case LfoShape_RisingRamp: return x;
        // Shifted back by a quarter period so that the wave starts at its lowest point: x = 0
        // gives 0, 0.25 gives 0.5 and 0.5 gives 1.
        case LfoShape_Sine: return (std::sin(2.0 * M_PI * x - M_PI / 2.0) + 1.0) / 2.0;
        case LfoShape_Square: return x < 0.5 ? 0.0 : 1.0;
        default: return x < 0.5 ? 2.0 * x : 2.0 - 2.0 * x;
    }
}

// Brings x into [0, 1) without a loop, so that no increment can keep it spinning.
double Wrap(double x) {
    double w = x - std::floor(x);
    // A tiny negative x can round up to exactly 1 after the subtraction, and NaN fails every
    // comparison; both become 0, so the result can always serve as a phase.
    return w >= 1.0 || !(w >= 0.0) ? 0.0 : w;
}

}  // namespace

const LfoWaveTables& LfoWaveTables::Get() {
    // A function-local static is built once, on first use, and concurrent first callers wait for
    // it.
    static const LfoWaveTables tables = [] {
        LfoWaveTables t;
        for (int32_t s = 0; s < 5; ++s)
            for (int32_t i = 0; i < kSize; ++i) t.table[s][i] = Shape(s, i * 0.001953125);
        return t;
    }();
    return tables;
}

Lfo::Lfo() : m_tables(LfoWaveTables::Get()) {}

void Lfo::UpdateIncrement() {
    // Without a rate the oscillator stands still rather than jumping by an infinite step.
    const double inc = m_sampleRate > 0 ? m_frequency.load(std::memory_order_relaxed) / m_sampleRate : 0.0;
    m_increment.store(inc, std::memory_order_relaxed);
}

void Lfo::SetFrequency(double hz) {
    m_frequency.store(AudioEffect_Clamp(hz, 0.0, 20.0), std::memory_order_relaxed);
    UpdateIncrement();
}

void Lfo::SetSampleRate(int32_t rate) {
    m_sampleRate = rate;
    UpdateIncrement();
}

void Lfo::SetPhase(double x, bool addOffset) {
    if (addOffset) x += m_offset;
    double p = std::fmod(x, 1.0);
    // fmod keeps the sign of its argument, so -0.25 stays -0.25 here and becomes 0.75.
    if (p < 0.0) p += 1.0;
    m_phase = Wrap(p);
}

void Lfo::SetOffset(double x) {
    // Moves the phase by the change in offset alone, so the oscillator keeps its place in the
    // wave: phase 0.9 with the offset going from 0.25 to 0.5 becomes 1.15 and wraps to 0.15.
    const double p = m_phase + (x - m_offset);
    m_offset = x;
    m_phase = Wrap(p);
}

void Lfo::SetShape(int32_t shape) {
    // The limit matters because Next uses the shape directly as a row index into the tables.
    m_shape.store(shape < 0 ? 0 : shape > 4 ? 4 : shape, std::memory_order_relaxed);
}

double Lfo::Next() {
    const double* table = m_tables.table[m_shape.load(std::memory_order_relaxed)];
    const double p = m_phase * LfoWaveTables::kSize;
    const int32_t i = static_cast<int32_t>(p);
    const double t = p - i;
    const double s0 = i >= LfoWaveTables::kSize ? table[i - LfoWaveTables::kSize] : table[i];
    // The last point interpolates towards the first of the next period: at i = 511 the index
    // becomes 511 - 511 = 0.
    const double s1 = i + 1 < LfoWaveTables::kSize ? table[i + 1] : table[i - (LfoWaveTables::kSize - 1)];
    m_phase += m_increment.load(std::memory_order_relaxed);
    if (m_phase >= 1.0) m_phase = Wrap(m_phase);
    return s0 + (s1 - s0) * t;
}

TremoloEffect::TremoloEffect(std::span<const double> values, const DeviceFormat& format)
    : AudioEffect(AudioEffectKind_Tremolo) {
    m_intensity.Init(0.0);
    Resynchronise(format.sampleRate);
    SetBypass(Initial(values, 0));
    for (Lfo& o : m_oscillators) o.SetFrequency(Initial(values, 1));
    const double offset = Initial(values, 3);
    m_requestedOffset.store(offset, std::memory_order_relaxed);
    ApplyOffset(offset);
    // The shape is only truncated here; the oscillator limits it itself.
    const EffectParamDesc* shape = Desc(4);
    // Read straight from the values rather than through Initial; a list too short to hold a shape
    // falls back to the descriptor's default.
    const double rawShape = 4 < static_cast<int32_t>(values.size()) ? values[4] : shape->def;
    for (Lfo& o : m_oscillators) o.SetShape(AudioEffect_Truncate(rawShape));
    m_intensity.Init(Initial(values, 2));
}

void TremoloEffect::Resynchronise(int32_t rate) {
    for (Lfo& o : m_oscillators) o.SetSampleRate(rate);
    // Oscillator 0 never takes an offset, so its phase is the common base. With a base of 0.9 and
    // an offset of 0.25, the even oscillators go to 0.9 and the odd ones to 0.15.
    const double p0 = m_oscillators[0].Phase();
    for (Lfo& o : m_oscillators) o.SetPhase(p0, true);
}

void TremoloEffect::ApplyOffset(double offset) {
    for (int32_t i = 1; i < kMaxChannels; i += 2) m_oscillators[i].SetOffset(offset);
    m_appliedOffset = offset;
}

void TremoloEffect::OnDeviceChange(const DeviceFormat& format) { Resynchronise(format.sampleRate); }

void TremoloEffect::SetParam(int32_t index, double value) {
    const EffectParamDesc* d = Desc(index);
    if (!d) return;
    switch (index) {
        case 0: SetBypass(value); break;
        case 1:
            for (Lfo& o : m_oscillators) o.SetFrequency(AudioEffect_Clamp(value, *d));
            break;
        case 2: m_intensity.SetTarget(AudioEffect_Clamp(value, *d)); break;
        case 3: m_requestedOffset.store(AudioEffect_Clamp(value, *d), std::memory_order_relaxed); break;
        case 4:
            for (Lfo& o : m_oscillators) o.SetShape(AudioEffect_Truncate(value));
            break;
        default: break;
    }
}

void TremoloEffect::Process(float* samples, int32_t channels, int32_t frames) {
    const double offset = m_requestedOffset.load(std::memory_order_relaxed);
    if (offset != m_appliedOffset) ApplyOffset(offset);
    m_intensity.BeginBlock();
    const bool bypass = Bypassed();
    const int32_t n = channels < kMaxChannels ? channels : kMaxChannels;
    for (int32_t f = 0; f < frames; ++f, samples += channels) {
        const double I = m_intensity.Step();
        for (int32_t i = 0; i < n; ++i) {
            // Advanced before the bypass test, so the oscillators keep time while the effect is
            // bypassed.
            const double m = m_oscillators[i].Next();
            if (bypass) continue;
            const double x = samples[i];
            // The intensity sets how deep the dips go: at 0.5 the factor runs from 0.5 where the
            // wave is 0 up to 1 where it is 1; at intensity 0 the sample is unchanged.
            samples[i] = static_cast<float>(static_cast<float>((1.0 - I) * x) + x * m * I);
        }
    }
}
