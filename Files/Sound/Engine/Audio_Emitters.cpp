// The emitter table and the calls behind the emitter built-ins. A status is 0 on success and 1
// when the index names no emitter in use.
#include <cstdio>

#include "Files/Sound/Engine/Audio_Engine.h"
#include "Files/Sound/XQAL/XQAL.h"

// Returns null for every index that cannot be used, but prints a warning only for one outside the
// table. The index -1 and a freed emitter fail silently.
AudioEmitter* AudioEngine::Emitter_Find(int32_t index)
{
    if (index == -1) return nullptr;
    if (index < 0 || index >= static_cast<int32_t>(m_emitters.size())) {
        std::printf("Warning: Invalid audio emitter index (%d)\n", index);
        return nullptr;
    }
    AudioEmitter* emitter = m_emitters[index].get();
    return emitter->inUse ? emitter : nullptr;
}

// Reuses the first free record before growing the table, so an index handed out earlier keeps
// naming the same record. The record is reset and put on the main bus before it is marked in use.
int32_t AudioEngine::EmitterCreate()
{
    for (size_t index = 0; index < m_emitters.size(); ++index) {
        AudioEmitter& emitter = *m_emitters[index];
        if (emitter.inUse) continue;
        emitter.Reset(m_listenerMask);
        if (m_buses) m_buses->MoveEmitterToMain(&emitter);
        emitter.inUse = true;
        return static_cast<int32_t>(index);
    }
    // Records are held by pointer, so growing the table does not move them and the emitter
    // pointers kept by voices stay valid.
    auto emitter = std::make_unique<AudioEmitter>();
    emitter->Reset(m_listenerMask);
    emitter->SetSourceNames(&m_sourceNames);
    if (m_buses) m_buses->MoveEmitterToMain(emitter.get());
    emitter->inUse = true;
    m_emitters.push_back(std::move(emitter));
    return static_cast<int32_t>(m_emitters.size()) - 1;
}

namespace {

// Runs the action on the voices that can take a source setting now. It passes over the empty slots
// that TickEmitters leaves behind, and voices that are inactive, already stopping or without a
// source.
template <typename F>
void ForPlayingVoices(AudioEmitter& emitter, F&& action)
{
    for (SoundInstance* voice : emitter.voices)
        if (voice && voice->IsActive() && voice->stopping == 0 && voice->sourceSlot >= 0) action(*voice);
}

}  // namespace

int32_t AudioEngine::EmitterFree(int32_t index)
{
    AudioEmitter* emitter = Emitter_Find(index);
    if (!emitter) return 1;
    // The stops go by instance id; the list itself is kept until the record is reused.
    std::vector<int32_t> instances;
    ForPlayingVoices(*emitter, [&](SoundInstance& voice) { instances.push_back(voice.instanceId); });
    // Stopping begins only after the walk over the voice list has ended, so nothing StopSound does
    // to that list can disturb the iteration.
    for (int32_t instance : instances) StopSound(instance);
    if (m_buses) m_buses->MoveEmitterToMain(emitter);
    // From here on lookups fail, TickEmitters passes the record over and EmitterCreate may hand
    // the index out again.
    emitter->inUse = false;
    return 0;
}

// Only stores the position; TickEmitters sends it to the sources of the emitter's voices on the
// next tick.
int32_t AudioEngine::EmitterSetPosition(int32_t index, float x, float y, float z)
{
    AudioEmitter* emitter = Emitter_Find(index);
    if (!emitter) return 1;
    emitter->x = x;
    emitter->y = y;
    emitter->z = z;
    return 0;
}

// On status 1 the outputs are left untouched, as in the other getters here, so the caller must
// test the status before using them.
int32_t AudioEngine::EmitterGetPosition(int32_t index, float* x, float* y, float* z)
{
    AudioEmitter* emitter = Emitter_Find(index);
    if (!emitter) return 1;
    *x = emitter->x;
    *y = emitter->y;
    *z = emitter->z;
    return 0;
}

// Stored like the position, and sent along with it by TickEmitters.
int32_t AudioEngine::EmitterSetVelocity(int32_t index, float x, float y, float z)
{
    AudioEmitter* emitter = Emitter_Find(index);
    if (!emitter) return 1;
    emitter->vx = x;
    emitter->vy = y;
    emitter->vz = z;
    return 0;
}

int32_t AudioEngine::EmitterGetVelocity(int32_t index, float* x, float* y, float* z)
{
    AudioEmitter* emitter = Emitter_Find(index);
    if (!emitter) return 1;
    *x = emitter->vx;
    *y = emitter->vy;
    *z = emitter->vz;
    return 0;
}

int32_t AudioEngine::EmitterSetGain(int32_t index, float gain)
{
    AudioEmitter* emitter = Emitter_Find(index);
    if (!emitter) return 1;
    // Written so that NaN, which fails the comparison, becomes 0 just as a negative gain does.
    emitter->gain = gain > 0.0f ? gain : 0.0f;
    // Sent at once so that the change does not wait for TickVoices, which works the gain out again
    // on each tick.
    ForPlayingVoices(*emitter,
                     [&](SoundInstance& voice) { xqalSourcef(SourceOf(voice), AL_GAIN, Voice_EffectiveGain(voice)); });
    return 0;
}

int32_t AudioEngine::EmitterGetGain(int32_t index, float* gain)
{
    AudioEmitter* emitter = Emitter_Find(index);
    if (!emitter) return 1;
    *gain = emitter->gain;
    return 0;
}

int32_t AudioEngine::EmitterSetPitch(int32_t index, float pitch)
{
    AudioEmitter* emitter = Emitter_Find(index);
    if (!emitter) return 1;
    emitter->pitch = pitch > 0.0f ? pitch : 0.0f;
    // TickVoices refreshes gain but not pitch, so the playing voices have to be told here.
    ForPlayingVoices(*emitter,
                     [&](SoundInstance& voice) { xqalSourcef(SourceOf(voice), AL_PITCH, Voice_EffectivePitch(voice)); });
    return 0;
}

int32_t AudioEngine::EmitterGetPitch(int32_t index, float* pitch)
{
    AudioEmitter* emitter = Emitter_Find(index);
    if (!emitter) return 1;
    *pitch = emitter->pitch;
    return 0;
}

int32_t AudioEngine::EmitterSetFalloff(int32_t index, float reference, float maximum, float factor)
{
    AudioEmitter* emitter = Emitter_Find(index);
    if (!emitter) return 1;
    emitter->falloffReference = reference;
    emitter->falloffMax = maximum;
    emitter->falloffFactor = factor;
    // TickEmitters sends only position and velocity, so the falloff goes to the playing sources
    // here.
    ForPlayingVoices(*emitter, [&](SoundInstance& voice) {
        const uint32_t source = SourceOf(voice);
        xqalSourcef(source, AL_REFERENCE_DISTANCE, reference);
        xqalSourcef(source, AL_MAX_DISTANCE, maximum);
        xqalSourcef(source, AL_ROLLOFF_FACTOR, factor);
    });
    return 0;
}

int32_t AudioEngine::EmitterSetListenerMask(int32_t index, uint32_t mask)
{
    AudioEmitter* emitter = Emitter_Find(index);
    if (!emitter) return 1;
    emitter->listenerMask = mask;
    ForPlayingVoices(*emitter, [&](SoundInstance& voice) {
        // The emitter, the voice and its source each hold the mask, and all three are changed
        // together to keep them in agreement.
        voice.listenerMask = mask;
        xqalSourceListenerMask(SourceOf(voice), mask);
    });
    return 0;
}

int32_t AudioEngine::EmitterGetListenerMask(int32_t index, uint32_t* mask)
{
    AudioEmitter* emitter = Emitter_Find(index);
    if (!emitter) return 1;
    *mask = emitter->listenerMask;
    return 0;
}

// Both the bus and the emitter must exist before anything moves, so a failed call leaves the
// emitter on its old bus. Without a bus manager the call fails too.
int32_t AudioEngine::EmitterSetBus(int32_t index, uint32_t busId)
{
    MixBus* bus = m_buses ? m_buses->FindBus(busId) : nullptr;
    AudioEmitter* emitter = Emitter_Find(index);
    if (!bus || !emitter) return 1;
    m_buses->MoveEmitter(emitter, bus);
    return 0;
}

// An emitter without a bus link reports bus id 0, still with status 0.
int32_t AudioEngine::EmitterGetBusId(int32_t index, uint32_t* busId)
{
    AudioEmitter* emitter = Emitter_Find(index);
    if (!emitter) return 1;
    *busId = emitter->BusLink() ? emitter->BusLink()->Id() : 0;
    return 0;
}

// Returns the number of emitters in use, while the outputs describe the whole table, free records
// included. Three records with one free give 2, a last index of 2 and a size of 3; an empty table
// gives a last index of -1.
int32_t AudioEngine::EmitterStats(int32_t* lastIndex, int32_t* tableSize)
{
    int32_t inUse = 0;
    for (auto& emitter : m_emitters) inUse += emitter->inUse ? 1 : 0;
    *lastIndex = static_cast<int32_t>(m_emitters.size()) - 1;
    *tableSize = static_cast<int32_t>(m_emitters.size());
    return inUse;
}
