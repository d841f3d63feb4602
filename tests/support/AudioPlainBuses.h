// A bus set with one main bus and no effects: what the mixer writes into the main bus comes out
// as it is. Lets the mixer be tested and measured without the effect buses.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Sound/XQAL/XQAL_BusMixer.h"

class PlainBuses final : public XQALBusMixer {
public:
    void LockBuses() override {}
    void UnlockBuses() override {}
    MixBus* MainBus() override { return m_hasMain ? reinterpret_cast<MixBus*>(&m_mainTag) : nullptr; }
    float* PrepareBuffers(int32_t sourceChannels, int32_t deviceChannels, int32_t frames) override
    {
        m_input.assign(static_cast<size_t>(deviceChannels) * frames, 0.0f);
        if (m_scratch.size() < static_cast<size_t>(sourceChannels) * frames)
            m_scratch.resize(static_cast<size_t>(sourceChannels) * frames);
        return m_scratch.data();
    }
    float* BusInput(MixBus* bus) override { return m_input.data(); }
    const float* MixBuses(int32_t deviceChannels, int32_t frames) override { return m_input.data(); }

    void SetHasMain(bool has) { m_hasMain = has; }

private:
    bool m_hasMain = true;
    char m_mainTag = 0;
    std::vector<float> m_input;
    std::vector<float> m_scratch;
};
