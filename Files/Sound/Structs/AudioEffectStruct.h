// The effect structs game code makes with audio_effect_create: one class per effect kind
// ("BitcrusherEffect" ... "CompressorEffect"), whose members read and write the kind's
// parameters. A struct is not itself a running effect: each placement into a bus slot makes one
// engine effect from its current values, and every later parameter change reaches all of them.
// Main thread only; a struct collected on the collector's freeing thread leaves its engine work
// to the main thread (AudioStructs_Frame).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Files/Code/Values/Code_Object.h"
#include "Files/Sound/Effects/AudioEffect.h"

class AudioEffectStruct : public CManagedObject {
public:
    // A struct of a kind other than EQ, its parameters from init (a struct, or null for the
    // defaults).
    AudioEffectStruct(int32_t kind, CManagedObject* init);
    ~AudioEffectStruct() override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, DecRefList* list) override;

    // A new engine effect from the kind and the current values, remembered; -1 while there is
    // no audio engine.
    virtual int64_t CreateEngineEffect();
    // The value is clamped to the parameter's range (NaN to its minimum), floored when the
    // parameter takes whole numbers, stored, and sent to every engine effect made from this
    // struct. The frequency of the filter kinds is also held below half the device's rate.
    virtual void SetParam(int32_t index, double value);
    EffectParamTable GetParamDescriptors() const { return AudioEffect_Params(m_kind); }
    // Destroys an engine effect this struct made and forgets it; false when it is not one.
    virtual bool RemoveEngineId(uint32_t id);

    int32_t Kind() const { return m_kind; }
    double Param(int32_t index) const;
    int32_t ParamCount() const { return static_cast<int32_t>(m_params.size()); }
    const std::vector<uint32_t>& EngineIds() const { return m_engineIds; }

protected:
    // For the EQ, which fills its parameters and bands itself.
    AudioEffectStruct(int32_t kind, CManagedObject* init, bool eq);
    // A parameter from the init struct's member of its name (through its prototypes), or the
    // default; rounded to single precision as member writes are.
    double InitialValue(CManagedObject* init, int32_t index) const;
    // Destroys an engine effect now on the main thread, else on the main thread's next frame.
    static void DestroyEngineEffect(uint32_t id);

    int32_t m_kind;
    std::vector<double> m_params;
    std::vector<uint32_t> m_engineIds;
};

class EQEffectStruct final : public AudioEffectStruct {
public:
    static constexpr int32_t kBands = 8;

    explicit EQEffectStruct(CManagedObject* init);
    ~EQEffectStruct() override;
    bool Mark(uint32_t* liveBits, int liveBitCount) override;

    // Its own engine EQ, then one engine effect per band, set into the EQ's bands.
    int64_t CreateEngineEffect() override;
    // An EQ placement goes with the band effects made for it.
    bool RemoveEngineId(uint32_t id) override;
    AudioEffectStruct* Band(int32_t index) const { return index >= 0 && index < kBands ? m_bands[index] : nullptr; }

private:
    struct Placement {
        uint32_t eqId;
        std::array<int64_t, kBands> bandIds;
    };
    AudioEffectStruct* m_bands[kBands] = {};
    std::vector<Placement> m_placements;
};

// A new struct of the kind (AudioEffectKind 0-11), or null for any other kind.
AudioEffectStruct* AudioEffectStruct_Create(int32_t kind, CManagedObject* init);

// The structs audio_effect_create made and that are still alive (any thread may remove one).
void LiveEffectStructs_Add(AudioEffectStruct* effect);
bool LiveEffectStructs_Contains(const AudioEffectStruct* effect);

// The engine's current device rate, 0 without an engine or a device.
int32_t Audio_GetDeviceSampleRate();
