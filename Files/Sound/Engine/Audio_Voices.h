// Voices, emitters and gain fades: the records the audio engine plays its sounds through.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Sound/Effects/AudioBusManager.h"

class GainFader;

// The gains that are fading, stepped once per engine tick.
class FadeList {
public:
    FadeList() = default;
    ~FadeList();
    FadeList(const FadeList&) = delete;
    FadeList& operator=(const FadeList&) = delete;
    void Add(GainFader* fader);
    void Remove(GainFader* fader);
    void Step(int64_t now);
    bool Contains(const GainFader* fader) const;
    size_t Size() const { return m_faders.size(); }

private:
    std::vector<GainFader*> m_faders;  // the head is the front
};

// A gain with a linear fade in milliseconds.
class GainFader {
public:
    explicit GainFader(float value = 1.0f) : m_current(value), m_start(value), m_target(value) {}
    // A fader freed while it fades (its sound went away) leaves the list first.
    ~GainFader();
    GainFader(const GainFader&) = delete;
    GainFader& operator=(const GainFader&) = delete;

    float Get() const { return m_current.load(std::memory_order_relaxed); }
    float Target() const { return m_target; }
    // With milliseconds above 0 the fader joins list and moves from its current value to target.
    void Set(float target, int32_t milliseconds, int64_t now, FadeList& list);
    // True when the fade is over and the fader leaves the list.
    bool Step(int64_t now);

private:
    friend class FadeList;
    FadeList* m_list = nullptr;  // the list it is on, while it fades
    // Read by other threads (sync groups) while the main thread fades it.
    std::atomic<float> m_current;
    float m_start;
    float m_target;
    float m_delta = 0.0f;
    int64_t m_startTime = 0;
    int64_t m_endTime = 0;
    float m_reciprocal = 0.0f;
};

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
