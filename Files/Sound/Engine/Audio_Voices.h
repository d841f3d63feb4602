// Voices, emitters and gain fades: the records the audio engine plays its sounds through.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Sound/Effects/AudioBusManager.h"
#include "Files/Sound/Engine/Audio_GainFader.h"

class AudioEmitter;

// A voice: bound for life to the engine source of its slot.
struct SoundInstance {
    std::atomic<uint8_t> active{0};
    int32_t stopping = 0;
    bool streamed = false;
    bool stopRequested = false;
    int32_t sourceSlot = -1;
    int32_t instanceId = 0;
    int32_t soundId = 0;
    float priority = 0.0f;
    bool loop = false;
    GainFader gain{1.0f};
    float offset = -1.0f;
    float pitch = 1.0f;
    uint32_t listenerMask = 1;
    AudioEmitter* emitter = nullptr;
    double loopStart = 0.0;
    double loopEnd = 0.0;

    bool IsActive() const { return active.load(std::memory_order_acquire) != 0; }
    void SetActive(bool on) { active.exchange(on ? 1 : 0, std::memory_order_acq_rel); }
};

// A point in the world that sounds play from.
class AudioEmitter final : public AudioBusEmitter {
public:
    float x = 0, y = 0, z = 0;
    float vx = 0, vy = 0, vz = 0;
    bool inUse = false;
    float falloffReference = 100.0f;
    float falloffMax = 100000.0f;
    float falloffFactor = 1.0f;
    float gain = 1.0f;
    float pitch = 1.0f;
    uint32_t listenerMask = 1;
    std::vector<SoundInstance*> voices;

    // Back to the values of a new emitter (the bus is left to the caller).
    void Reset(uint32_t defaultListenerMask);
    void AddVoice(SoundInstance* voice);
    void RemoveVoice(SoundInstance* voice);

    MixBus* BusLink() const override { return m_bus; }
    // Re-points the sources of every listed voice at the bus.
    void BindBus(MixBus* bus) override;
    // The source ids of the voices' slots, handed in by the engine.
    void SetSourceNames(const std::vector<uint32_t>* names) { m_sourceNames = names; }

private:
    MixBus* m_bus = nullptr;
    const std::vector<uint32_t>* m_sourceNames = nullptr;
};
