// A reverberator after the Freeverb design: per channel eight lowpass-feedback combs in
// parallel into four allpasses in series, with fixed lengths in samples.
#pragma once

#include <atomic>
#include <memory>

#include "Files/Sound/Effects/AudioEffect.h"

// A delay line that feeds its own output back through a one-pole lowpass. The buffer is borrowed,
// and must be set together with the length before the first Process call.
struct ReverbComb {
    double filterState = 0.0;
    float* buffer = nullptr;
    int32_t index = 0;
    int32_t length = 1;

    float Process(float input, double feedback, double damp1, double damp2) {
        // Read before the slot is overwritten, which makes the delay exactly length samples.
        const float out = buffer[index];
        // damp1 and damp2 add up to 1, so the filter leaves a constant level as it is and takes
        // only the faster changes out of the echo.
        filterState = out * damp2 + filterState * damp1;
        buffer[index] = static_cast<float>(filterState * feedback + input);
        if (++index >= length) index = 0;
        return out;
    }
};

struct ReverbAllpass {
    double feedback = 0.5;
    float* buffer = nullptr;
    int32_t index = 0;
    int32_t length = 1;

    float Process(float input) {
        const float b = buffer[index];
        buffer[index] = static_cast<float>(b * feedback + input);
        if (++index >= length) index = 0;
        // With feedback 0.5, a single 1 fed into a silent line gives -1 at once, then 1 after
        // length samples, 0.5 after twice that, and so on by halves.
        return b - input;
    }
};

// The atomics make this class non-copyable, so the raw buffer pointers in the combs and allpasses
// keep pointing into the storage of their own object.
class Reverb1Effect final : public AudioEffect {
public:
    static constexpr int32_t kCombs = 8;
    static constexpr int32_t kAllpasses = 4;

    explicit Reverb1Effect(std::span<const double> values);

    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(int32_t index, double value) override;

    double RoomFeedback() const { return m_roomFeedback.load(std::memory_order_relaxed); }
    double Damping() const { return m_damping.load(std::memory_order_relaxed); }
    // What every comb uses: the room feedback and damping, each limited to [0, 1].
    double CombFeedback() const { return m_combFeedback.load(std::memory_order_relaxed); }
    double CombDamp1() const { return m_combDamp1.load(std::memory_order_relaxed); }
    const ReverbComb& Comb(int32_t i) const { return m_combs[i]; }
    const ReverbAllpass& Allpass(int32_t i) const { return m_allpasses[i]; }

private:
    void SetSize(double size);
    void SetDamp(double damp);

    // Kept without the clamp for RoomFeedback to report; the audio path reads m_combFeedback
    // instead.
    std::atomic<double> m_roomFeedback{0.0};
    std::atomic<double> m_damping{0.0};
    std::atomic<double> m_combFeedback{0.0};
    std::atomic<double> m_combDamp1{0.0};
    RampedParam m_mix;
    // Grouped by channel: comb k of channel c is at c * kCombs + k, so comb 2 of channel 1 is at
    // index 10.
    ReverbComb m_combs[kCombs * kMaxChannels];
    ReverbAllpass m_allpasses[kAllpasses * kMaxChannels];
    std::unique_ptr<float[]> m_storage;  // every comb's and allpass's samples, zero-filled
};
