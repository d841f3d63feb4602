/*
 * Plays the sounds of audio tracks for a running sequence instance.
 * SequenceInstance_CreateEmitters walks the track tree once and stores an AudioTrackState, holding
 * an emitter and its current sound, under the evaluation path of each channel that has a sound.
 * AudioTrack_Evaluate must later reach the channel by the same path to find that state; it then
 * starts, updates or stops the sound. The stop, pause, resume and free functions need no path, as
 * they go through all the states of the instance. A sound of -1 means that nothing is playing.
 */
#include "Files/Sequence/Sequence_AudioTrack.h"

#include <algorithm>
#include <cmath>

#include "Files/Base/Console.h"
#include "Files/Base/RealToInt.h"
#include "Files/Sequence/Sequence_AudioEffectTrack.h"
#include "Files/Sequence/Sequence_Class.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_EvalPath.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Tables.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Files/Sequence/Sequence_TrackChannels.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Effects/AudioBus_Engine.h"
#include "Files/Sound/Structs/AudioBusStruct.h"

namespace {

// The state of the channel the evaluation path has reached, or null.
AudioTrackState* FindState(SequenceInstance* i) { return i->audioStates.Find(SeqEvalPath_Current()); }

// Calls VISIT on every state, in the map's slot order.
template <typename Visit>
void ForEachState(SequenceInstance* i, Visit visit) {
    // The visitors alter the values in place but do not insert or remove entries, so the slots
    // stay put during the walk.
    for (int slot = 0; slot < i->audioStates.Capacity(); ++slot)
        if (i->audioStates.IsOccupied(slot)) visit(i->audioStates.ValueAt(slot));
}

void StopState(AudioEngine* engine, AudioTrackState& s, const SequenceTrack* track) {
    if (s.sound != -1) engine->StopSound(s.sound);
    s.sound = -1;
    if (track->bus != nullptr && track->bus->Buses() != nullptr)
        Audio_BusClearEmitters(*track->bus->Buses(), static_cast<uint32_t>(track->bus->Handle()));
}

// Game code may free an emitter the sequence made: the sequence says so and makes another,
// rather than failing every frame from then on.
bool EnsureEmitter(AudioEngine* engine, AudioTrackState& s) {
    if (engine->EmitterExists(s.emitter)) return true;
    MainLogConsole.Output("Audio emitter with index %d does not exist!\n", s.emitter);
    s.emitter = engine->EmitterCreate();
    // The old sound number belonged to the lost emitter; clearing it makes PlayActive start the
    // sound again on the new one.
    s.sound = -1;
    return engine->EmitterExists(s.emitter);
}

void BindToBus(AudioEngine* engine, const AudioTrackState& s, const SequenceTrack* track) {
    if (track->bus == nullptr) return;
    uint32_t current = 0;
    const auto handle = static_cast<uint32_t>(track->bus->Handle());
    // A result of 0 from EmitterGetBusId means that current was filled in. An emitter already on
    // the right bus is left as it is.
    if (engine->EmitterGetBusId(s.emitter, &current) == 0 && current == handle) return;
    engine->EmitterSetBus(s.emitter, handle);
}

// The active key's channel: (re)started when it plays nothing, then placed and given its gains.
void PlayActive(AudioEngine* engine, AudioTrackState& s, const SequenceKeyframe* key, const SequenceKeyframeData* data,
                const Sequence* seq, const SequenceInstance* i, SequenceTrack* track, const SequenceEvalNode* n,
                float head, float previousHead, float direction, float x, float y) {
    // A sound is cut and started afresh when the direction changes sign or the head has not
    // advanced the way the sound was started. In a forward loop from 59 back to 0, (0 - 59) * 1 is
    // negative, so the sound restarts.
    if (s.sound != -1 && (static_cast<float>(s.direction) * direction <= 0 || (head - previousHead) * s.direction <= 0))
        StopState(engine, s, track);
    if (!EnsureEmitter(engine, s)) return;
    if (s.sound == -1) {
        s.direction = Real_ToIntSaturated<int32_t>(direction);
        BindToBus(engine, s, track);
        PlaySoundParams params;
        params.mode = 2;
        params.sound = data->soundIndex;
        params.emitter = s.emitter;
        params.priority = 1.0;
        params.loop = data->playbackMode == 0;
        s.sound = AudioInterface_PlaySound(params);
        // The state keeps -1 after a failed start, so the next evaluation tries again.
        if (s.sound == -1) return;
        // The sound starts as far in as the head is into the key. For a key at 30 of length 20 and
        // a head at 40, that is 10 frames forwards, or 20 - 1 + 30 - 40 = 9 backwards. At a rate
        // of 30 the 10 frames become 0.33.
        float offset = s.direction >= 1 ? head - key->frame : std::max(0.0f, key->length - 1 + key->frame - head);
        const float rate = seq->playbackSpeed * i->speedScale;
        if (rate > 0) offset /= rate;
        engine->SoundSetTrackPosition(s.sound, offset);
    }
    // Gain, pitch and position are set at each evaluation, not just at the start, so a playing
    // sound follows changes in them.
    const float gain = i->volume * n->gain * seq->volume;
    engine->EmitterSetGain(s.emitter, gain);
    engine->EmitterSetPitch(s.emitter, n->pitch);
    engine->EmitterSetPosition(s.emitter, x, y, 0);
    SequenceAudioTrack_AssignEffects(track);
    // SequenceAudioTrack_AssignEffects may just have made the bus, in which case the earlier
    // binding found none; hence the second call.
    BindToBus(engine, s, track);
}

void CreateEmitters(SequenceInstance* i, SequenceTrack* first, AudioEngine* engine) {
    for (SequenceTrack* track = first; track != nullptr; track = track->nextSibling) {
        // The scope stays open while the children are visited below, so their paths contain this
        // track.
        SeqEvalPathScope trackScope(track);
        if (track->type == TRACK_AUDIO) {
            SequenceTrack_ForEachChannel(track, [&](int32_t, SequenceKeyframeData* data) {
                // A channel that already has a state is passed over, so calling this again does
                // not give it a second emitter. One without a sound gets no state, and evaluation
                // then skips it.
                if (data->soundIndex == -1 || FindState(i) != nullptr) return;
                const int32_t emitter = engine->EmitterCreate();
                if (!engine->EmitterExists(emitter)) return;
                AudioTrackState s;
                s.emitter = emitter;
                i->audioStates.Insert(SeqEvalPath_Current(), s);
            });
        } else if (track->type == TRACK_SEQUENCE) {
            SequenceTrack_ForEachChannel(track, [&](int32_t, SequenceKeyframeData* data) {
                if (Sequence* nested = Sequence_Get(data->index)) {
                    SeqEvalPathScope nestedScope(nested);
                    CreateEmitters(i, nested->firstTrack, engine);
                }
            });
        }
        if (track->firstChild != nullptr) CreateEmitters(i, track->firstChild, engine);
    }
}

}  // namespace

void SequenceInstance_CreateEmitters(SequenceInstance* i, SequenceTrack* first) {
    if (AudioEngine* engine = Audio_Engine(); engine != nullptr && i != nullptr) CreateEmitters(i, first, engine);
}

void AudioTrack_Evaluate(const Sequence* seq, SequenceInstance* i, SequenceEvalNode* n, const Matrix44& world,
                         SequenceTrack* track, float head, float previousHead, float direction) {
    // Cleared first, so that the node names no emitter or sound on any of the early exits. Its
    // gain and pitch are inputs here and must already be set.
    n->emitterIndex = -1;
    n->soundIndex = -1;
    SequenceKeyframeStore* store = track->EffectiveKeyframeStore();
    AudioEngine* engine = Audio_Engine();
    if (store == nullptr || engine == nullptr || i == nullptr) return;
    const float x = world.m[3][0], y = world.m[3][1];
    int32_t active = store->FindKeyframeIndexAt(head, seq->length);
    // With no active key, each channel that is still sounding is stopped in the loop below.
    if (i->finished || i->paused || !track->IsVisible()) active = -1;
    SequenceTrack_ForEachChannel(track, [&](int32_t k, SequenceKeyframeData* data) {
        AudioTrackState* s = FindState(i);
        if (s == nullptr) return;
        if (k != active) {
            if (s->sound != -1) StopState(engine, *s, track);
            return;
        }
        PlayActive(engine, *s, store->keys[k], data, seq, i, track, n, head, previousHead, direction, x, y);
        if (s->sound == -1) return;
        n->emitterIndex = s->emitter;
        n->soundIndex = s->sound;
    });
}

void SequenceInstance_StopAudio(SequenceInstance* i) {
    AudioEngine* engine = Audio_Engine();
    if (engine == nullptr || i == nullptr) return;
    ForEachState(i, [engine](AudioTrackState& s) {
        if (s.sound != -1) engine->StopSound(s.sound);
        uint32_t bus = 0;
        // There is no track at hand here, so the bus is asked of the emitter itself; bus 0 is left
        // alone.
        if (AudioBusManager* buses = engine->Buses(); buses != nullptr && engine->EmitterGetBusId(s.emitter, &bus) == 0 &&
                                                     bus != 0)
            Audio_BusClearEmitters(*buses, bus);
        s.sound = -1;
    });
}

void SequenceInstance_FreeAudio(SequenceInstance* i) {
    AudioEngine* engine = Audio_Engine();
    if (i == nullptr) return;
    ForEachState(i, [engine](AudioTrackState& s) {
        // Without an engine there is nothing to stop or free, yet the states are still reset and
        // the map is emptied.
        if (engine != nullptr && engine->EmitterExists(s.emitter)) {
            if (s.sound != -1) engine->StopSound(s.sound);
            engine->EmitterFree(s.emitter);
        }
        s.emitter = -1;
        s.sound = -1;
    });
    i->audioStates.Clear();
}

void SequenceInstance_PauseAudio(SequenceInstance* i) {
    AudioEngine* engine = Audio_Engine();
    if (engine == nullptr || i == nullptr) return;
    // The sound number stays in the state, which is how SequenceInstance_ResumeAudio finds the
    // same sound again.
    ForEachState(i, [engine](const AudioTrackState& s) {
        if (s.sound != -1 && !engine->SoundIsPaused(s.sound)) engine->SoundPause(s.sound);
    });
}

void SequenceInstance_ResumeAudio(SequenceInstance* i) {
    AudioEngine* engine = Audio_Engine();
    if (engine == nullptr || i == nullptr) return;
    ForEachState(i, [engine](const AudioTrackState& s) {
        if (s.sound != -1 && engine->SoundIsPaused(s.sound)) engine->SoundResume(s.sound);
    });
}
