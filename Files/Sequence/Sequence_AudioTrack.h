// Audio tracks: each channel a sequence instance reaches gets an emitter of its own when the
// sequence starts; the channel's sound plays on it while the head lies in its key, placed where
// the track is and at the gains of the instance, track and sequence. With audio off nothing is
// made and nothing plays.
#pragma once

#include "Files/Base/Maths.h"

class Sequence;
class SequenceEvalNode;
class SequenceInstance;
class SequenceTrack;

// An emitter for each audio channel under FIRST (nested sequences and clip masks included).
void SequenceInstance_CreateEmitters(SequenceInstance* instance, SequenceTrack* first);
// Starts, keeps or stops the sounds of TRACK's channels for the head position.
void AudioTrack_Evaluate(const Sequence* sequence, SequenceInstance* instance, SequenceEvalNode* node,
                         const Matrix44& world, SequenceTrack* track, float head, float previousHead, float direction);
// The sequence finished: every sound stops; the emitters stay.
void SequenceInstance_StopAudio(SequenceInstance* instance);
// The instance goes: every sound stops and every emitter is freed.
void SequenceInstance_FreeAudio(SequenceInstance* instance);
void SequenceInstance_PauseAudio(SequenceInstance* instance);
void SequenceInstance_ResumeAudio(SequenceInstance* instance);
