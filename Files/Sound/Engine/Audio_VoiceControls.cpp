// The per-id controls and queries: a sound id acts on the sound and its voices, an instance id
// on its one voice.
#include <algorithm>
#include <cstdio>

#include "Files/Sound/Engine/Audio_Engine.h"
#include "Files/Sound/XQAL/XQAL.h"

// An instance id reaches at most one voice, and only while Voice_FindByInstance still finds it
// active and not stopping. A sound id runs the action on every voice that carries it, idle and
// stopping ones included, because Voice_Reset leaves soundId in place. Each action therefore has
// to check the voice's state itself.
template <typename F>
void AudioEngine::ForEachVoiceOf(int32_t id, F&& action)
{
    if (Audio_IsInstanceId(id)) {
        if (SoundInstance* voice = Voice_FindByInstance(id)) action(*voice);
        return;
    }
    for (auto& voice : m_voices)
        if (voice->soundId == id) action(*voice);
}

void AudioEngine::StopSound(int32_t id)
{
    // The stop is a soft one: Voice_Stop silences the voice and marks it as stopping, but leaves
    // its source running. Voices already asked to stop hard are passed over.
    ForEachVoiceOf(id, [&](SoundInstance& voice) {
        if (!voice.stopRequested) Voice_Stop(&voice, false);
    });
}

void AudioEngine::StopAll(bool hard)
{
    for (auto& voice : m_voices) Voice_Stop(voice.get(), hard);
}

void AudioEngine::Voice_Pause(SoundInstance& voice)
{
    if (!voice.IsActive() || !Sound(voice.soundId)) return;
    // A streamed voice is paused through m_ogg by its slot. The state test below applies to the
    // other voices, so one that has ended or never started is left as it is.
    if (voice.streamed) {
        m_ogg->Pause(voice.sourceSlot);
        return;
    }
    if (SourceState(voice) != AL_PLAYING) return;
    xqalSourcePause(SourceOf(voice));
    if (const int32_t error = xqalGetError()) std::printf("Error pausing sound %d error code %d\n", voice.soundId, error);
}

void AudioEngine::Voice_Resume(SoundInstance& voice)
{
    if (!voice.IsActive() || !Sound(voice.soundId)) return;
    if (voice.streamed) {
        m_ogg->Resume(voice.sourceSlot, voice.listenerMask);
        return;
    }
    if (SourceState(voice) != AL_PAUSED) return;
    // The mask call names no source, so it is made right before the play it is meant for.
    xqalSetListenerMask(voice.listenerMask);
    xqalSourcePlay(SourceOf(voice));
    if (const int32_t error = xqalGetError())
        std::printf("Error resuming sound %d error code %d\n", voice.soundId, error);
}

void AudioEngine::SoundPause(int32_t id)
{
    ForEachVoiceOf(id, [&](SoundInstance& voice) { Voice_Pause(voice); });
}

void AudioEngine::SoundResume(int32_t id)
{
    ForEachVoiceOf(id, [&](SoundInstance& voice) { Voice_Resume(voice); });
}

void AudioEngine::PauseAll()
{
    for (auto& voice : m_voices) Voice_Pause(*voice);
}

void AudioEngine::ResumeAll()
{
    for (auto& voice : m_voices) Voice_Resume(*voice);
}

bool AudioEngine::Voice_IsPlaying(SoundInstance& voice)
{
    if (!voice.IsActive() || voice.stopping != 0) return false;
    const int32_t state = SourceState(voice);
    // A paused voice counts as playing, and an active streamed voice counts whatever state its
    // source is in.
    return voice.streamed || state == AL_PLAYING || state == AL_PAUSED;
}

bool AudioEngine::SoundIsPlaying(int32_t id)
{
    bool playing = false;
    // One playing voice is enough for a sound id; once it is found, the remaining voices are
    // visited but no longer queried.
    ForEachVoiceOf(id, [&](SoundInstance& voice) { playing = playing || Voice_IsPlaying(voice); });
    return playing;
}

bool AudioEngine::SoundIsPaused(int32_t id)
{
    bool paused = false;
    ForEachVoiceOf(id, [&](SoundInstance& voice) {
        // A streamed voice also counts as paused when m_ogg reports state 2 for its slot, even if
        // the source itself does not say so.
        paused = paused || (voice.IsActive() && (SourceState(voice) == AL_PAUSED ||
                                                 (voice.streamed && m_ogg->State(voice.sourceSlot) == 2)));
    });
    return paused;
}

bool AudioEngine::SoundExists(int32_t id)
{
    // A sound id exists as long as the table knows it, played or not. An instance id exists only
    // while its voice is live, its sound is still in the table, and it is streamed, playing or
    // paused.
    if (!Audio_IsInstanceId(id)) return Sound(id) != nullptr;
    SoundInstance* voice = Voice_FindByInstance(id);
    if (!voice || !Sound(voice->soundId)) return false;
    const int32_t state = SourceState(*voice);
    return voice->streamed || state == AL_PLAYING || state == AL_PAUSED;
}

void AudioEngine::SoundSetGain(int32_t id, float gain, int32_t milliseconds)
{
    gain = std::max(gain, 0.0f);
    // Writes the new gain to the source at once, which is useful only when milliseconds is 0: Set
    // has then already stored the target. With a fade the current value has not moved yet, and the
    // fade list changes it step by step.
    auto rewrite = [&](SoundInstance& voice) {
        if (voice.IsActive() && voice.stopping == 0 && SourceOf(voice) != 0)
            xqalSourcef(SourceOf(voice), AL_GAIN, Voice_EffectiveGain(voice));
    };
    if (Audio_IsInstanceId(id)) {
        SoundInstance* voice = Voice_FindByInstance(id);
        if (!voice) return;
        voice->gain.Set(gain, milliseconds, Now(), m_fades);
        if (milliseconds == 0) rewrite(*voice);
        return;
    }
    EngineSound* sound = Sound(id);
    if (!sound) return;
    // The sound's gain is one factor in Voice_EffectiveGain, so the voices keep their own gains. A
    // voice at 0.5 under a sound set to 0.5 plays at 0.25 when the group and emitter factors are
    // 1.
    sound->gain.Set(gain, milliseconds, Now(), m_fades);
    if (milliseconds != 0) return;
    for (auto& voice : m_voices)
        if (voice->soundId == id) rewrite(*voice);
}

float AudioEngine::SoundGetGain(int32_t id)
{
    if (Audio_IsInstanceId(id)) {
        SoundInstance* voice = Voice_FindByInstance(id);
        return voice ? voice->gain.Get() : 0.0f;
    }
    const EngineSound* sound = Sound(id);
    return sound ? sound->gain.Get() : 0.0f;
}

void AudioEngine::SoundSetPitch(int32_t id, float pitch)
{
    // Keeps the pitch above zero: a request for 0 or less becomes 0.0039, and one for 300 becomes
    // 256.
    pitch = std::clamp(pitch, 0.0039f, 256.0f);
    if (Audio_IsInstanceId(id)) {
        SoundInstance* voice = Voice_FindByInstance(id);
        if (!voice) return;
        voice->pitch = pitch;
        // The source gets the product of sound, voice and emitter pitch; writing the bare value
        // would drop the other two factors.
        if (SourceOf(*voice) != 0) xqalSourcef(SourceOf(*voice), AL_PITCH, Voice_EffectivePitch(*voice));
        return;
    }
    EngineSound* sound = Sound(id);
    if (!sound) return;
    sound->pitch = pitch;
    for (auto& voice : m_voices)
        if (voice->soundId == id && voice->IsActive() && voice->stopping == 0 && SourceOf(*voice) != 0)
            xqalSourcef(SourceOf(*voice), AL_PITCH, Voice_EffectivePitch(*voice));
}

float AudioEngine::SoundGetPitch(int32_t id)
{
    if (Audio_IsInstanceId(id)) {
        SoundInstance* voice = Voice_FindByInstance(id);
        // An id that finds nothing reads as the neutral pitch 1, whereas SoundGetGain answers 0
        // for it.
        return voice ? voice->pitch : 1.0f;
    }
    const EngineSound* sound = Sound(id);
    return sound ? sound->pitch : 1.0f;
}

void AudioEngine::SoundSetListenerMask(int32_t id, uint32_t mask)
{
    // The mask belongs to a single voice, so a sound id changes nothing here and the getter
    // answers 1 for it.
    if (!Audio_IsInstanceId(id)) return;
    SoundInstance* voice = Voice_FindByInstance(id);
    if (!voice) return;
    voice->listenerMask = mask;
    if (SourceOf(*voice) != 0) xqalSourceListenerMask(SourceOf(*voice), mask);
}

uint32_t AudioEngine::SoundGetListenerMask(int32_t id)
{
    if (!Audio_IsInstanceId(id)) return 1;
    SoundInstance* voice = Voice_FindByInstance(id);
    return voice ? voice->listenerMask : 1;
}

void AudioEngine::SoundSetTrackPosition(int32_t id, float seconds)
{
    seconds = std::max(seconds, 0.0f);
    if (!Audio_IsInstanceId(id)) {
        if (Audio_IsQueueId(id)) {
            std::printf("Error: audio_sound_set_track_position not supported on sound queues.\n");
            return;
        }
        EngineSound* sound = Sound(id);
        // For a sound this sets where later plays begin, used when a request carries the offset
        // -1; voices already playing do not move. A position at or past the end is ignored. So is
        // any position while the length is unknown, since -1 is below every clamped value.
        if (sound && seconds < SoundGetLength(id)) sound->startPosition = seconds;
        return;
    }
    SoundInstance* voice = Voice_FindByInstance(id);
    if (voice && voice->streamed) {
        m_ogg->Seek(voice->sourceSlot, seconds);
        return;
    }
    if (!voice || !Voice_IsPlaying(*voice)) return;
    xqalSourcef(SourceOf(*voice), AL_SEC_OFFSET, seconds);
    xqalCheckError("Set track position failed");
}

float AudioEngine::SoundGetTrackPosition(int32_t id)
{
    // An instance id and a queue id are read from their voice, a plain sound id from its stored
    // start position.
    SoundInstance* voice = nullptr;
    if (Audio_IsInstanceId(id)) {
        voice = Voice_FindByInstance(id);
    } else if (Audio_IsQueueId(id)) {
        voice = Voice_FindBySound(id);
    } else {
        const EngineSound* sound = Sound(id);
        return sound ? sound->startPosition : 0.0f;
    }
    if (!voice || SourceOf(*voice) == 0) return 0.0f;
    if (voice->streamed) {
        EngineSound* sound = Sound(voice->soundId);
        // StreamInfo has to succeed before the sample rate is used. A voice asked to stop reads as
        // 0, and a negative position is raised to 0.
        if (voice->stopRequested || !sound || !StreamInfo(*sound)) return 0.0f;
        return static_cast<float>(std::max(m_ogg->TrackPosition(voice->sourceSlot, sound->sampleRate), 0.0));
    }
    float seconds = 0.0f;
    xqalGetSourcef(SourceOf(*voice), AL_SEC_OFFSET, &seconds);
    return seconds;
}

float AudioEngine::SoundGetLength(int32_t id)
{
    int32_t soundId = id;
    if (Audio_IsInstanceId(id)) {
        SoundInstance* voice = Voice_FindByInstance(id);
        if (!voice) return -1.0f;
        soundId = voice->soundId;
    }
    EngineSound* sound = Sound(soundId);
    if (!sound) return -1.0f;
    // A positive length is kept on the sound and returned without asking again. The result -1
    // means that the length is unknown, which callers must tell apart from a real one.
    if (sound->length > 0.0f) return sound->length;
    if (sound->streamed) return StreamInfo(*sound) ? sound->length : -1.0f;
    int32_t size = 0, bits = 0, channels = 0, frequency = 0;
    // Clears an error left by earlier calls, so that the check after the four queries concerns
    // only them.
    xqalGetError();
    xqalGetBufferi(sound->buffer, AL_SIZE, &size);
    xqalGetBufferi(sound->buffer, AL_BITS, &bits);
    xqalGetBufferi(sound->buffer, AL_CHANNELS, &channels);
    xqalGetBufferi(sound->buffer, AL_FREQUENCY, &frequency);
    // A buffer that describes no samples has no length either.
    if (xqalGetError() != AL_NO_ERROR || channels <= 0 || bits < 8 || frequency <= 0) return -1.0f;
    // Bytes per channel divided by bytes per sample gives samples, and these divided by the
    // frequency give seconds. With 176400 bytes, 2 channels, 16 bits and 44100 Hz: 88200, then
    // 44100, then 1 second. The check above keeps every divisor at 1 or more.
    sound->length = static_cast<float>((size / channels) / (bits / 8)) / static_cast<float>(frequency);
    return sound->length;
}

void AudioEngine::SoundSetLoop(int32_t id, bool loop)
{
    if (!Audio_IsInstanceId(id)) return;
    SoundInstance* voice = Voice_FindByInstance(id);
    // Queue voices do not loop; Voice_Init clears the flag for them too.
    if (!voice || Audio_IsQueueId(voice->soundId) || SourceOf(*voice) == 0) return;
    voice->loop = loop;
    if (voice->streamed) {
        m_ogg->SetLoop(voice->sourceSlot, loop);
    } else {
        xqalSourcei(SourceOf(*voice), AL_LOOPING, loop ? 1 : 0);
    }
}

bool AudioEngine::SoundGetLoop(int32_t id)
{
    if (!Audio_IsInstanceId(id)) return false;
    SoundInstance* voice = Voice_FindByInstance(id);
    return voice && voice->loop;
}

namespace {

// Whole length when a loop end is 0.
double LoopEndOrLength(double loopEnd, double length) { return loopEnd > 0.0 ? loopEnd : length; }

}  // namespace

void AudioEngine::Voice_SetLoopStart(SoundInstance& voice, double seconds)
{
    if (!voice.IsActive() || voice.stopping != 0 || SourceOf(voice) == 0) return;
    const double length = SoundGetLength(voice.soundId);
    // The start may not pass the loop end, or the sound's length when the end is 0. With a loop
    // end of 4 in a sound of 10 seconds, a request for 6 gives 4.
    voice.loopStart = std::min(std::max(seconds, 0.0), LoopEndOrLength(voice.loopEnd, length));
    if (voice.streamed) {
        m_ogg->SetLoopStart(voice.sourceSlot, voice.loopStart);
    } else {
        xqalSourced(SourceOf(voice), AL_LOOP_START, voice.loopStart);
    }
}

void AudioEngine::Voice_SetLoopEnd(SoundInstance& voice, double seconds)
{
    if (!voice.IsActive() || voice.stopping != 0 || SourceOf(voice) == 0) return;
    const double length = SoundGetLength(voice.soundId);
    // Zero or less stores 0, which stands for the end of the sound. Otherwise the end is raised to
    // the loop start and then cut to the length if that is known: with a start of 3 and a length
    // of 10, 2 becomes 3 and 12 becomes 10.
    double value = seconds > 0.0 ? std::max(seconds, voice.loopStart) : 0.0;
    if (length > 0.0) value = std::min(value, length);
    voice.loopEnd = value;
    if (voice.streamed) {
        m_ogg->SetLoopEnd(voice.sourceSlot, voice.loopEnd);
    } else {
        xqalSourced(SourceOf(voice), AL_LOOP_END, voice.loopEnd);
    }
}

void AudioEngine::SoundSetLoopStart(int32_t id, double seconds)
{
    if (Audio_IsQueueId(id)) return;
    if (Audio_IsInstanceId(id)) {
        if (SoundInstance* voice = Voice_FindByInstance(id); voice && !Audio_IsQueueId(voice->soundId))
            Voice_SetLoopStart(*voice, seconds);
        return;
    }
    EngineSound* sound = Sound(id);
    if (!sound) return;
    const double length = SoundGetLength(id);
    sound->loopStart = std::min(std::max(seconds, 0.0), LoopEndOrLength(sound->loopEnd, length));
    // Each voice clamps the value again, because its own loop end may have been changed through
    // its instance id and differ from the sound's.
    for (auto& voice : m_voices)
        if (voice->soundId == id) Voice_SetLoopStart(*voice, sound->loopStart);
}

void AudioEngine::SoundSetLoopEnd(int32_t id, double seconds)
{
    if (Audio_IsQueueId(id)) return;
    if (Audio_IsInstanceId(id)) {
        if (SoundInstance* voice = Voice_FindByInstance(id); voice && !Audio_IsQueueId(voice->soundId))
            Voice_SetLoopEnd(*voice, seconds);
        return;
    }
    EngineSound* sound = Sound(id);
    if (!sound) return;
    const double length = SoundGetLength(id);
    double value = seconds > 0.0 ? std::max(seconds, sound->loopStart) : 0.0;
    if (length > 0.0) value = std::min(value, length);
    sound->loopEnd = value;
    for (auto& voice : m_voices)
        if (voice->soundId == id) Voice_SetLoopEnd(*voice, sound->loopEnd);
}

double AudioEngine::SoundGetLoopStart(int32_t id)
{
    if (Audio_IsInstanceId(id)) {
        SoundInstance* voice = Voice_FindByInstance(id);
        // A voice holds its own copy of the loop points, taken from the sound in Voice_Init, so
        // the two ids can give different answers.
        return voice ? voice->loopStart : 0.0;
    }
    const EngineSound* sound = Sound(id);
    return sound ? sound->loopStart : 0.0;
}

double AudioEngine::SoundGetLoopEnd(int32_t id)
{
    if (Audio_IsInstanceId(id)) {
        SoundInstance* voice = Voice_FindByInstance(id);
        return voice ? voice->loopEnd : 0.0;
    }
    const EngineSound* sound = Sound(id);
    return sound ? sound->loopEnd : 0.0;
}

double AudioEngine::SoundGetLoopLength(int32_t id)
{
    const double length = SoundGetLength(id);
    if (length < 0.0) return 0.0;
    // A loop from 2 with an end of 0 in a sound of 10 seconds is 8 seconds long. An unknown length
    // gives 0.
    return LoopEndOrLength(SoundGetLoopEnd(id), length) - SoundGetLoopStart(id);
}
