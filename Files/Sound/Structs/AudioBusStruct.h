// The struct game code sees for each effect bus of the audio engine: class "AudioBus" with the
// members "bypass", "gain" and "effects" (eight effect slots), over the engine bus of its handle,
// and the registry from engine handles to these structs. The main bus (handle 0) has its own
// struct for the whole run. Main thread only; the registry may lose an entry on the collector's
// freeing thread and is locked for it.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Code/Values/Code_Object.h"
#include "Files/Sound/Effects/AudioEffect.h"

class AudioBusManager;
class AudioEffectStruct;

// "bypass" (0 or 1) and "gain" (0 and up).
EffectParamTable AudioBus_ParamDescriptors();

class AudioBus final : public CManagedObject {
public:
    static constexpr int32_t kSlots = 8;

    explicit AudioBus(int32_t handle);
    ~AudioBus() override;
    bool Mark(uint32_t* liveBits, int liveBitCount) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, DecRefList* list) override;

    int32_t Handle() const { return m_handle; }
    // Index 0 bypass, 1 gain: clamped (NaN to the minimum), floored for bypass, kept, and sent
    // to the engine bus while audio is on.
    void SetParam(int32_t index, double value);
    double Param(int32_t index) const { return index == 0 || index == 1 ? m_params[index] : 0.0; }
    // Puts the struct (or nothing) in a slot 0-7: the engine effect of the slot's previous
    // placement is destroyed, and the new struct makes an engine effect of its own for it. Any
    // other slot changes nothing.
    void SetEffect(int32_t slot, AudioEffectStruct* effect);
    AudioEffectStruct* GetEffect(int32_t slot) const { return slot >= 0 && slot < kSlots ? m_slots[slot] : nullptr; }
    // The engine's buses while its engine runs; null while audio is off or after that engine.
    AudioBusManager* Buses() const;

private:
    int32_t m_handle;
    uint32_t m_generation;  // of the engine whose bus it is
    double m_params[2];
    AudioEffectStruct* m_slots[kSlots] = {};
};

// The main bus's struct, made once the engine has started and kept alive by the object
// container; it is also the value of audio_bus_main.
AudioBus* AudioBus_CreateMain();
AudioBus* AudioBus_GetMain();
// A new engine bus wrapped in a new struct, entered in the registry; null while audio is off.
AudioBus* AudioBus_Create();
// The main bus for its handle, else the registry's struct of the handle, else null.
AudioBus* AudioBus_Find(int32_t handle);
void AudioBus_Unregister(int32_t handle);
// The engine is stopping: the registry forgets its buses (their structs live on, inert).
void AudioBus_EngineStopped();
