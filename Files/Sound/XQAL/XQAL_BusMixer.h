// What the mixer needs of the effect buses: their lock, the main bus, an input buffer per bus,
// and the pass that runs every bus's chain and sums them into the output. The bus manager
// implements it and hands itself to the context.
#pragma once

#include <cstdint>

class MixBus;

class XQALBusMixer {
public:
    virtual ~XQALBusMixer() = default;
    // Held for a whole mix pass, taken before the context lock.
    virtual void LockBuses() = 0;
    virtual void UnlockBuses() = 0;
    // Null while there is none; nothing is mixed then.
    virtual MixBus* MainBus() = 0;
    // Makes every bus input silent for a block and returns the scratch area that receives one
    // source's resampled samples (room for sourceChannels x frames floats).
    virtual float* PrepareBuffers(int32_t sourceChannels, int32_t deviceChannels, int32_t frames) = 0;
    // The input of a bus: deviceChannels x frames interleaved floats.
    virtual float* BusInput(MixBus* bus) = 0;
    // Runs every bus's effects, sums the buses and returns the result (deviceChannels x frames).
    virtual const float* MixBuses(int32_t deviceChannels, int32_t frames) = 0;
};

// Told the ids of the sources that ran out of data in a block, after the context lock is let go.
class XQALSourceEndListener {
public:
    virtual ~XQALSourceEndListener() = default;
    virtual void SourcesEnded(const uint32_t* ids, int32_t count) = 0;
};
