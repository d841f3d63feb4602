// Claiming a voice for a play, starting it, and stopping it again.
#include <cstdio>

#include "Files/Sound/Engine/Audio_Engine.h"
#include "Files/Sound/XQAL/XQAL.h"

namespace {

// Given to a softly stopped voice so that it falls below ordinary requests and is among the first
// to be stolen in Voice_Allocate.
constexpr float kStoppedPriority = -1000000000.0f;

}  // namespace

EngineSound* AudioEngine::Sound(int32_t soundId) const
{
    // A negative id or an absent table gives null, so callers need to test only the result.
    if (soundId < 0 || !m_options.sounds) return nullptr;
    return m_options.sounds->Find(soundId);
}

uint32_t AudioEngine::SourceOf(const SoundInstance& voice) const
{
    // Answers 0, meaning no source, for a slot outside the table. Callers check for it before they
    // touch the source.
    if (voice.sourceSlot < 0 || voice.sourceSlot >= static_cast<int32_t>(m_sourceNames.size())) return 0;
    return m_sourceNames[voice.sourceSlot];
}

int32_t AudioEngine::SourceState(const SoundInstance& voice) const
{
    const uint32_t source = SourceOf(voice);
    // The 0 returned without a source equals none of the AL states, so such a voice is neither
    // playing, paused nor stopped.
    if (source == 0) return 0;
    int32_t state = 0;
    xqalGetSourcei(source, AL_SOURCE_STATE, &state);
    return state;
}

SoundInstance* AudioEngine::Voice_FindByInstance(int32_t instanceId)
{
    // A voice that is stopping is not found, so its instance id goes dead for the controls from
    // the moment of a soft stop, even while the voice is still active.
    for (auto& voice : m_voices)
        if (voice->IsActive() && voice->stopping == 0 && voice->instanceId == instanceId) return voice.get();
    return nullptr;
}

SoundInstance* AudioEngine::Voice_FindBySound(int32_t soundId)
{
    // Idle voices match as well. That is how a queue finds the voice prepared for it before
    // playback has begun.
    for (auto& voice : m_voices)
        if (voice->stopping == 0 && voice->soundId == soundId) return voice.get();
    return nullptr;
}

SoundInstance* AudioEngine::Voice_Allocate(int32_t soundId, float priority)
{
    EngineSound* sound = Sound(soundId);
    if (!sound) return nullptr;
    if (Audio_IsQueueId(soundId)) {
        if (SoundInstance* voice = Voice_FindBySound(soundId)) {
            const int32_t state = SourceState(*voice);
            // A queue keeps to one voice. It gets that voice back when it is idle or its source
            // has run out, and is refused while the voice plays or is paused.
            if (!voice->IsActive() || !Sound(voice->soundId) ||
                (!voice->streamed && state != AL_PLAYING && state != AL_PAUSED))
                return voice;
            std::printf("Warning: Can only play one instance of each audio queue.\n");
            return nullptr;
        }
    }
    for (auto& entry : m_voices) {
        SoundInstance& voice = *entry;
        if (Audio_IsQueueId(voice.soundId)) {
            int32_t queued = 0;
            xqalGetSourcei(SourceOf(voice), AL_BUFFERS_QUEUED, &queued);
            // Buffers still queued on the source belong to the queue, so the voice is not given
            // away even if it is inactive.
            if (queued > 0) continue;
        }
        if (!voice.IsActive() && voice.stopping == 0) return &voice;
        // The source state does not decide whether a streamed voice is over; it becomes free only
        // once it is no longer active.
        if (voice.streamed) continue;
        const int32_t state = SourceState(voice);
        if (state == AL_STOPPED || state == AL_INITIAL) {
            // The source has finished but the voice is still marked active. The reset takes it off
            // its emitter and detaches its buffer before the next sound uses it.
            Voice_Reset(voice);
            return &voice;
        }
    }
    if (static_cast<int32_t>(m_voices.size()) < m_voiceLimit) {
        auto voice = std::make_unique<SoundInstance>();
        // The slot is the voice's index in m_voices and also its index in m_sourceNames, so voices
        // must not be reordered or erased from the middle. Growing the vector is harmless to the
        // raw pointers emitters hold, since each voice is its own allocation.
        voice->sourceSlot = static_cast<int32_t>(m_voices.size());
        voice->listenerMask = m_listenerMask;
        m_voices.push_back(std::move(voice));
        return m_voices.back().get();
    }
    // Stealing: the lowest priority below the new one, the earliest on a tie; a streamed voice
    // only for a streamed sound.
    SoundInstance* candidate = nullptr;
    // Starting at the new priority with a strict comparison means an equal voice is never taken. A
    // request at 5 against voices at 5, 3, 1 and 1 takes the third.
    float lowest = priority;
    for (auto& entry : m_voices) {
        SoundInstance& voice = *entry;
        if (!voice.IsActive()) {
            candidate = &voice;
            break;
        }
        if (voice.priority < lowest && (!voice.streamed || sound->streamed)) {
            candidate = &voice;
            lowest = voice.priority;
        }
    }
    if (!candidate) return nullptr;
    // This must come before Voice_Init, because the stop notice needs the old instance id.
    Voice_Stop(candidate, true);
    return candidate;
}

bool AudioEngine::IsValidRequest(const SoundPlayRequest& request, const EngineSound* sound,
                                 AudioEmitter* emitter) const
{
    // The order matters: the sound is known to be there before its group and name are read, and
    // the emitter before its inUse flag. A sound that was found also means that m_options.sounds
    // is set.
    if (!sound) {
        std::printf("Error: No sound found for asset index %d\n", request.soundId);
        return false;
    }
    if (!m_options.sounds->GroupLoaded(sound->groupId)) {
        std::printf("Error: Audio group for %s (%d) is not loaded\n", sound->name.c_str(), sound->groupId);
        return false;
    }
    if (request.positionKind == 2 && !emitter) {
        std::printf("Error: No emitter found for index %d\n", request.emitterIndex);
        return false;
    }
    if (request.positionKind == 2 && !emitter->inUse) {
        std::printf("Error: Emitter %d is inactive\n", request.emitterIndex);
        return false;
    }
    return true;
}

int32_t AudioEngine::Play(const SoundPlayRequest& request)
{
    if (!m_running) return -1;
    EngineSound* sound = Sound(request.soundId);
    AudioEmitter* emitter = nullptr;
    if (request.emitterIndex >= 0 && request.emitterIndex < static_cast<int32_t>(m_emitters.size())) {
        emitter = m_emitters[request.emitterIndex].get();
    } else if (request.emitterIndex != -1) {
        // A bad index is only a warning at this point. The emitter stays null, and IsValidRequest
        // refuses the play only if its position comes from an emitter.
        std::printf("Warning: Invalid audio emitter index (%d)\n", request.emitterIndex);
    }
    // Checked before a voice is claimed, so that a faulty request cannot steal one from a playing
    // sound.
    if (!IsValidRequest(request, sound, emitter)) return -1;
    SoundInstance* voice = Voice_Allocate(request.soundId, request.priority);
    if (!voice) return -1;
    xqalCheckError("Before playing sound");
    Voice_Init(*voice, request, request.positionKind == 2 ? emitter : nullptr);
    if (!Voice_Start(*voice)) return -1;
    xqalCheckError("After playing sound");
    // Registered only after the start succeeded. Queues are left out here, and Voice_Stop leaves
    // them out of its notices in the same way.
    if (!Audio_IsQueueId(request.soundId) && m_options.notices)
        m_options.notices->Register(voice->sourceSlot, voice->instanceId, voice->soundId);
    return voice->instanceId;
}

void AudioEngine::Voice_Init(SoundInstance& voice, const SoundPlayRequest& request, AudioEmitter* emitter)
{
    const EngineSound* sound = Sound(request.soundId);
    voice.stopping = 0;
    // Every claim takes a new id, so an id kept from the voice's earlier use does not match it
    // again.
    voice.instanceId = m_nextInstanceId++;
    voice.soundId = request.soundId;
    voice.priority = request.priority;
    voice.loop = request.loop && !Audio_IsQueueId(request.soundId);
    voice.gain.Set(request.gain, 0, Now(), m_fades);
    voice.offset = request.offset;
    voice.pitch = request.pitch;
    voice.listenerMask = request.listenerMask;
    voice.emitter = emitter;
    voice.loopStart = sound ? sound->loopStart : 0.0;
    voice.loopEnd = sound ? sound->loopEnd : 0.0;
    if (emitter) emitter->AddVoice(&voice);
    // Comes last, since it reads the gain, pitch, loop points and emitter stored above.
    Voice_ApplyParams(voice, request);
}

float AudioEngine::Voice_EffectiveGain(const SoundInstance& voice)
{
    const EngineSound* sound = Sound(voice.soundId);
    float gain = voice.gain.Get();
    // All gains multiply: a voice at 0.5, a sound at 0.8, a group at 0.5 and an emitter at 1 give
    // 0.2. Without a sound, its factor and the group's are left out.
    if (sound) gain *= sound->gain.Get() * m_options.sounds->GroupGain(sound->groupId);
    if (voice.emitter) gain *= voice.emitter->gain;
    return gain;
}

float AudioEngine::Voice_EffectivePitch(const SoundInstance& voice)
{
    const EngineSound* sound = Sound(voice.soundId);
    return (sound ? sound->pitch : 1.0f) * voice.pitch * (voice.emitter ? voice.emitter->pitch : 1.0f);
}

int32_t AudioEngine::FalloffModel_ToEngine() const
{
    if (m_falloffModel == 0) return AL_NONE;
    // Models 1 to 8 map to consecutive constants, so 1 gives AL_INVERSE_DISTANCE itself and 3
    // gives the value two above it.
    if (m_falloffModel >= 1 && m_falloffModel <= 8) return AL_INVERSE_DISTANCE + (m_falloffModel - 1);
    std::printf("Audio falloff is an unknown model\n");
    return -1;
}

void AudioEngine::Voice_ApplyParams(SoundInstance& voice, const SoundPlayRequest& request)
{
    const uint32_t source = SourceOf(voice);
    const EngineSound* sound = Sound(voice.soundId);
    if (sound && sound->streamed) {
        // Looping of a stream is handed to m_ogg in Voice_StartStream, so the source itself must
        // not loop. A queue enters neither branch, as attaching a single buffer would conflict
        // with its queued ones.
        xqalSourcei(source, AL_LOOPING, 0);
    } else if (sound && !Audio_IsQueueId(voice.soundId)) {
        xqalSourcei(source, AL_BUFFER, static_cast<int32_t>(sound->buffer));
        // An offset of -1 means that the request named none, and the sound's start position
        // applies. The buffer is attached first because the offset is a position within it.
        xqalSourcef(source, AL_SEC_OFFSET, voice.offset != -1.0f ? voice.offset : sound->startPosition);
        xqalSourcei(source, AL_LOOPING, voice.loop ? 1 : 0);
        xqalSourced(source, AL_LOOP_START, voice.loopStart);
        xqalSourced(source, AL_LOOP_END, voice.loopEnd);
    }
    xqalSourcef(source, AL_GAIN, Voice_EffectiveGain(voice));
    xqalSourcef(source, AL_PITCH, Voice_EffectivePitch(voice));
    xqalSourceBus(source, voice.emitter && voice.emitter->BusLink() ? voice.emitter->BusLink() : &m_buses->Main());
    xqalSetListenerMask(voice.listenerMask);
    auto place = [&](float maxDistance, float px, float py, float pz, float vx, float vy, float vz, float reference,
                     float factor) {
        xqalSourcef(source, AL_MAX_DISTANCE, maxDistance);
        // Sources are reused from play to play, so the relative flag left by an unpositioned sound
        // has to be cleared.
        xqalSourcei(source, AL_SOURCE_RELATIVE, 0);
        xqalSource3f(source, AL_POSITION, px, py, pz);
        xqalSource3f(source, AL_VELOCITY, vx, vy, vz);
        xqalSourcef(source, AL_REFERENCE_DISTANCE, reference);
        xqalSourcef(source, AL_ROLLOFF_FACTOR, factor);
        xqalSourcei(source, AL_SOURCE_DISTANCE_MODEL, FalloffModel_ToEngine());
    };
    // Kind 0 sits on the listener and moves with it, so distance has no effect. Kind 1 is a fixed
    // point without velocity, and kind 2 takes its values from the emitter.
    if (request.positionKind == 0) {
        xqalSourcef(source, AL_MAX_DISTANCE, 100000.0f);
        xqalSourcei(source, AL_SOURCE_RELATIVE, 1);
        xqalSource3f(source, AL_POSITION, 0, 0, 0);
        xqalSource3f(source, AL_VELOCITY, 0, 0, 0);
    } else if (request.positionKind == 1) {
        place(request.falloffMax, request.x, request.y, request.z, 0, 0, 0, request.falloffReference,
              request.falloffFactor);
    } else if (request.positionKind == 2 && voice.emitter) {
        const AudioEmitter& e = *voice.emitter;
        place(e.falloffMax, e.x, e.y, e.z, e.vx, e.vy, e.vz, e.falloffReference, e.falloffFactor);
    }
}

bool AudioEngine::Voice_Start(SoundInstance& voice)
{
    const EngineSound* sound = Sound(voice.soundId);
    const uint32_t source = SourceOf(voice);
    bool started = false;
    if (source != 0 && sound) {
        if (Audio_IsQueueId(voice.soundId)) {
            xqalSetListenerMask(voice.listenerMask);
            xqalSourcePlay(source);
            started = true;
        } else if (sound->streamed) {
            started = Voice_StartStream(voice, *sound);
        } else if (sound->buffer > 0 && xqalIsBuffer(sound->buffer)) {
            xqalBufferName(sound->buffer, sound->name.c_str());
            xqalSourcePlay(source);
            started = true;
        }
    }
    if (!started) {
        // Nothing plays: the voice is left free, off its emitter, its source silent.
        if (voice.emitter) voice.emitter->RemoveVoice(&voice);
        if (source != 0) xqalSourcei(source, AL_BUFFER, 0);
        // Drops an error the failed start may have left, so that a later check does not report it
        // as its own.
        xqalGetError();
        return false;
    }
    voice.stopRequested = false;
    voice.streamed = sound->streamed;
    voice.SetActive(true);
    return true;
}

SoundInstance* AudioEngine::PrepareQueueVoice(int32_t queueId)
{
    SoundPlayRequest request;
    request.soundId = queueId;
    request.priority = 10.0f;
    SoundInstance* voice = Voice_Allocate(queueId, request.priority);
    if (!voice) return nullptr;
    // The voice is initialised but not started: it stays inactive until Voice_Start is called for
    // it.
    Voice_Init(*voice, request, nullptr);
    return voice;
}

void AudioEngine::StopVoicesHard(int32_t soundId)
{
    // A streamed voice whose sound is still known is only told to close its channel, so it may
    // still be active when this returns.
    for (auto& voice : m_voices)
        if (voice->soundId == soundId) Voice_Stop(voice.get(), true);
}

bool AudioEngine::Voice_StartStream(SoundInstance& voice, const EngineSound& sound)
{
    OggPlayParams params;
    params.listenerMask = voice.listenerMask;
    params.startOffset = voice.offset != -1.0f ? voice.offset : sound.startPosition;
    params.loop = voice.loop;
    params.loopStart = voice.loopStart;
    params.loopEnd = voice.loopEnd;
    const OggSoundRef ref{sound.name, sound.fileName, sound.compressedData, sound.compressedLength};
    // The stream runs under the voice's own slot, the same number that pause, seek and stop pass
    // later. A result of -1 means that it did not start.
    return m_ogg->PlaySound(voice.sourceSlot, voice.soundId, ref, params) != -1;
}

void AudioEngine::Voice_Stop(SoundInstance* voice, bool hard)
{
    // An idle queue voice is let through because its source may still hold buffers that need
    // releasing.
    if (!voice || (!voice->IsActive() && !Audio_IsQueueId(voice->soundId))) return;
    const bool queue = Audio_IsQueueId(voice->soundId);
    const uint32_t source = SourceOf(*voice);
    if (!hard) {
        // A second soft stop does nothing, but a hard stop can still finish a voice that is
        // stopping.
        if (voice->stopping != 0) return;
        voice->stopping = 1;
        // Set without a fade, so that the effective gain written to the source just below is
        // already 0.
        voice->gain.Set(0.0f, 0, Now(), m_fades);
        voice->priority = kStoppedPriority;
        if (source != 0) xqalSourcef(source, AL_GAIN, Voice_EffectiveGain(*voice));
        if (!queue && m_options.notices) m_options.notices->MarkStopped(voice->sourceSlot, voice->instanceId);
        return;
    }
    // A voice that was stopped softly has been reported already, so it is not marked a second
    // time.
    if (!queue && voice->stopping == 0 && m_options.notices)
        m_options.notices->MarkStopped(voice->sourceSlot, voice->instanceId);
    voice->stopRequested = true;
    if (voice->streamed) {
        // The channel closes on its thread; the tick frees the voice once it has.
        m_ogg->Stop(voice->sourceSlot);
        if (Sound(voice->soundId)) return;
    }
    // A voice whose sound went away is stopped all the same, so that it cannot stay claimed.
    if (source != 0) {
        xqalSourceStop(source);
        if (const int32_t error = xqalGetError())
            std::printf("Error stopping sound %d error code %d\n", voice->soundId, error);
    }
    Voice_Reset(*voice);
}

void AudioEngine::Voice_Reset(SoundInstance& voice)
{
    voice.SetActive(false);
    voice.stopping = 0;
    voice.stopRequested = false;
    if (voice.emitter) voice.emitter->RemoveVoice(&voice);
    // The queue is drained before the buffer is detached, since detaching empties the source and
    // leaves nothing to unqueue. Only processed buffers come off, which is why Voice_Stop stops
    // the source first.
    Voice_DrainQueue(voice, voice.soundId, true);
    if (const uint32_t source = SourceOf(voice)) xqalSourcei(source, AL_BUFFER, 0);
}

void AudioEngine::Voice_DrainQueue(SoundInstance& voice, int32_t queueId, bool shutdown)
{
    const uint32_t source = SourceOf(voice);
    if (source == 0 || !m_options.sounds) return;
    int32_t processed = 0;
    xqalGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    // Buffers come off one at a time, oldest first. Each is released in the sound table, but only
    // a queue voice also reports it as done, with the shutdown flag passed along.
    for (int32_t i = 0; i < processed; ++i) {
        uint32_t buffer = 0;
        xqalSourceUnqueueBuffers(source, 1, &buffer);
        const int32_t index = m_options.sounds->ReleaseQueuedBuffer(buffer);
        if (Audio_IsQueueId(voice.soundId)) m_options.sounds->QueueBufferDone(queueId, index, shutdown);
    }
}
