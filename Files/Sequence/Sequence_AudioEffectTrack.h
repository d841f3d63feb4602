// Audio-effect tracks: the children of an audio track that animate its bus. One of kind
// "audioEffect_bus" drives the bus's bypass and gain; one of an effect kind owns an effect of that
// kind on one of the bus's eight slots and drives its parameters, channel i being parameter i.
#pragma once

#include <cstdint>

class SequenceTrack;

// The audio track's bus, made when it has none; null while audio is off.
class AudioBus;
AudioBus* SequenceAudioTrack_EnsureBus(SequenceTrack* track);
// EFFECTTRACK's effect onto the highest empty slot of TRACK's bus; all eight taken: the error.
void SequenceAudioTrack_PushEffect(SequenceTrack* track, SequenceTrack* effectTrack);
// Lays the effects of TRACK's effect children out on its bus: the first in list order on slot 7,
// the next on 6, and so on; the slots below the last are emptied.
void SequenceAudioTrack_AssignEffects(SequenceTrack* track);

// Child C (type 19, kind 34-45) of audio track TRACK read at head P into the bus or its effect.
void AudioEffectTrack_Apply(SequenceTrack* track, SequenceTrack* c, float p, float length);
// Channel CH of effect track C at P: before the first key the parameter's default leads into it.
bool AudioEffectTrack_EvaluateChannel(SequenceTrack* c, int32_t ch, float p, float length, float* out);
