// The eight-band equaliser: a chain of registered filter effects that it holds weakly, run in
// band order, with a dry copy that a bypassed EQ puts back.
#pragma once

#include <atomic>
#include <memory>

#include "Files/Sound/Effects/AudioBuffer.h"
#include "Files/Sound/Effects/AudioEffect.h"

class EQEffect final : public AudioEffect {
public:
    static constexpr int32_t kBands = 8;
    // The dry copy is made once, for this many frames; longer blocks are taken in pieces.
    static constexpr int32_t kChunkFrames = 256;

    explicit EQEffect(std::span<const double> values);

    void Process(float* samples, int32_t channels, int32_t frames) override;
    // Game thread: the band slot refers to effect from now on; out-of-range bands are ignored.
    void SetBand(int32_t band, const std::shared_ptr<AudioEffect>& effect);
    std::shared_ptr<AudioEffect> Band(int32_t band) const;

private:
    // The band slots change on the game thread while the device thread reads them; a copy is
    // taken under this short spin lock.
    class BandLock {
    public:
        explicit BandLock(const EQEffect& eq) : m_flag(eq.m_bandLock) {
            while (m_flag.exchange(true, std::memory_order_acquire)) {
            }
        }
        ~BandLock() { m_flag.store(false, std::memory_order_release); }

    private:
        std::atomic<bool>& m_flag;
    };

    mutable std::atomic<bool> m_bandLock{false};
    std::weak_ptr<AudioEffect> m_bands[kBands];
    AudioBuffer m_dry;
};
