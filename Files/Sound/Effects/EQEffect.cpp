#include "Files/Sound/Effects/EQEffect.h"

#include <cstring>

EQEffect::EQEffect(std::span<const double> values) : AudioEffect(AudioEffectKind_EQ) {
    SetBypass(Initial(values, 0));
    m_dry.Resize(kMaxChannels, kChunkFrames);
}

void EQEffect::SetBand(int32_t band, const std::shared_ptr<AudioEffect>& effect) {
    if (band < 0 || band >= kBands) return;
    std::weak_ptr<AudioEffect> replaced(effect);
    BandLock hold(*this);
    m_bands[band].swap(replaced);
}

std::shared_ptr<AudioEffect> EQEffect::Band(int32_t band) const {
    if (band < 0 || band >= kBands) return {};
    BandLock hold(*this);
    return m_bands[band].lock();
}

void EQEffect::Process(float* samples, int32_t channels, int32_t frames) {
    const int32_t n = channels < kMaxChannels ? channels : kMaxChannels;
    // The bands are called with n channels, so the block must be packed that way already: a
    // wider block keeps its extra channels untouched only when n == channels.
    if (n != channels || n <= 0) return;
    // Whole chunks through every band in turn: each band keeps its own state, so cutting the
    // block changes nothing but lets the dry copy stay the size it was made.
    for (int32_t done = 0; done < frames; done += kChunkFrames) {
        const int32_t m = frames - done < kChunkFrames ? frames - done : kChunkFrames;
        float* block = samples + static_cast<int64_t>(done) * n;
        const bool bypass = Bypassed();
        if (bypass) {
            m_dry.Resize(n, m);
            if (m_dry.HasShape(n, m)) std::memcpy(m_dry.Data(), block, sizeof(float) * n * m);
        }
        for (int32_t b = 0; b < kBands; ++b) {
            if (std::shared_ptr<AudioEffect> band = Band(b)) band->Process(block, n, m);
        }
        if (bypass && m_dry.HasShape(n, m)) std::memcpy(block, m_dry.Data(), sizeof(float) * n * m);
    }
}
