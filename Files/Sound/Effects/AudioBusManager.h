// The engine's effect buses: every bus has eight effect slots and a gain stage; sources are added
// into a bus's input buffer by the mixer, and once per block the buses' chains run and the buses
// are summed into the main bus and then into the output.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "Files/Sound/Effects/AudioBuffer.h"
#include "Files/Sound/Effects/AudioEffect.h"
#include "Files/Sound/Effects/GainEffect.h"
#include "Files/Sound/XQAL/XQAL_BusMixer.h"
#include "Platform/Thread.h"

class AudioBusManager;
class MixBus;

// What a bus needs of an emitter: its bus link, and re-pointing its voices' sources at a new bus
// (the emitter sets its link and calls xqalSourceBus for each voice).
class AudioBusEmitter {
public:
    virtual MixBus* BusLink() const = 0;
    virtual void BindBus(MixBus* bus) = 0;

protected:
    ~AudioBusEmitter() = default;
};

// What the bus manager needs of the rest of the engine, handed down when it is made.
class AudioBusHost {
public:
    // The current output device's format, {0, 0} without one.
    virtual DeviceFormat CurrentDeviceFormat() const = 0;
    // The emitter table: its length, and the emitter at index when that one is in use (else null).
    virtual int32_t EmitterTableSize() const = 0;
    virtual AudioBusEmitter* EmitterInUse(int32_t index) const = 0;

protected:
    ~AudioBusHost() = default;
};

class MixBus {
public:
    static constexpr int32_t kSlots = 8;

    MixBus(AudioBusManager& owner, uint32_t id);
    MixBus(const MixBus&) = delete;
    MixBus& operator=(const MixBus&) = delete;

    uint32_t Id() const { return m_id; }
    bool Bypassed() const { return m_bypass.load(std::memory_order_relaxed) != 0; }
    void SetBypass(bool on) { m_bypass.store(on ? 1 : 0, std::memory_order_relaxed); }
    GainEffect& GainStage() { return *m_gain; }

    // Under the manager's lock: the slot holds effect (an empty reference empties it). A slot
    // outside 0-7 takes nothing.
    void SetSlot(int32_t slot, std::shared_ptr<AudioEffect> effect);
    std::shared_ptr<AudioEffect> GetSlot(int32_t slot) const;

    // The mixer adds the sources bound to this bus here.
    AudioBuffer& Input() { return m_input; }
    const std::vector<AudioBusEmitter*>& Emitters() const { return m_emitters; }

private:
    friend class AudioBusManager;
    // The slots in order, then the gain stage, over the input buffer.
    void RunChain(int32_t channels, int32_t frames);

    AudioBusManager& m_owner;
    uint32_t m_id;
    std::atomic<int32_t> m_bypass{0};
    std::unique_ptr<GainEffect> m_gain;
    std::shared_ptr<AudioEffect> m_slots[kSlots];
    AudioBuffer m_input;
    std::vector<AudioBusEmitter*> m_emitters;
};

class AudioBusManager final : public XQALBusMixer {
public:
    // host may be null: then there is no device and no emitter table.
    explicit AudioBusManager(AudioBusHost* host);
    ~AudioBusManager();
    AudioBusManager(const AudioBusManager&) = delete;
    AudioBusManager& operator=(const AudioBusManager&) = delete;

    // Taken by the mixer for a whole block, before the context lock.
    CMutex& Lock() { return m_lock; }
    AudioBusHost* Host() const { return m_host; }

    MixBus& Main() { return *m_main; }
    const std::vector<MixBus*>& CreatedBuses() const { return m_buses; }
    MixBus* FindBus(uint32_t id);
    uint32_t CreateBus();
    // Moves the bus's emitters to the main bus and frees it; the main bus is never destroyed.
    void DestroyBus(MixBus* bus);
    void MoveEmitter(AudioBusEmitter* emitter, MixBus* bus);
    void MoveEmitterToMain(AudioBusEmitter* emitter) { MoveEmitter(emitter, m_main.get()); }

    // Makes an effect for the current device and registers it; kNoEffect for an unknown kind.
    static constexpr uint32_t kNoEffect = 0xFFFFFFFFu;
    uint32_t CreateEffect(int32_t kind, std::span<const double> values);
    std::shared_ptr<AudioEffect> FindEffect(uint32_t id) const;
    void DestroyEffect(uint32_t id);
    size_t RegisteredEffects() const { return m_registry.size(); }
    void OnDeviceChange(const DeviceFormat& format);

    AudioBuffer& Scratch() { return m_scratch; }
    // Runs every bus's chain and sums the buses into output (channels x frames, added to).
    void MixBuses(float* output, int32_t channels, int32_t frames);

    // The mixer's side: the same passes, with the summed output kept here.
    void LockBuses() override { m_lock.Lock(); }
    void UnlockBuses() override { m_lock.Unlock(); }
    MixBus* MainBus() override { return m_main.get(); }
    // Start of a mix block: the scratch buffer gets (source channels, frames), every bus buffer
    // (device channels, frames), all silent. The scratch samples, null when they could not be had.
    float* PrepareBuffers(int32_t sourceChannels, int32_t deviceChannels, int32_t frames) override;
    // A bus that is no longer made (a source outlived it) feeds the main bus.
    float* BusInput(MixBus* bus) override;
    const float* MixBuses(int32_t deviceChannels, int32_t frames) override;

private:
    // The four bytes of the id through FNV-1a.
    struct IdHash {
        size_t operator()(uint32_t id) const;
    };

    CMutex m_lock;
    AudioBusHost* m_host;
    // Bus ids count from 0 per engine, so that the main bus, made first, is always bus 0.
    uint32_t m_nextBusId = 0;
    std::unique_ptr<MixBus> m_main;
    std::vector<MixBus*> m_buses;
    AudioBuffer m_scratch;
    AudioBuffer m_output;
    std::unordered_map<uint32_t, std::shared_ptr<AudioEffect>, IdHash> m_registry;
};
