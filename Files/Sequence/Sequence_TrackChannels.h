// Walking the channel data of every key of a track with each key and datum on the evaluation
// path, as the tracks that make something per channel (instances, sounds) need it.
#pragma once

#include <cstdint>

#include "Files/Sequence/Sequence_EvalPath.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Track.h"

// Calls F (key index, channel data) for each used channel of each key of TRACK's store.
template <class F>
void SequenceTrack_ForEachChannel(SequenceTrack* track, F&& f) {
    SequenceKeyframeStore* store = track->EffectiveKeyframeStore();
    for (int32_t k = 0; store != nullptr && k < store->count; ++k) {
        SequenceKeyframe* key = store->keys[k];
        for (int slot = 0; key->channels != nullptr && slot < key->channels->Capacity(); ++slot) {
            if (!key->channels->IsOccupied(slot)) continue;
            SequenceKeyframeData* data = key->channels->ValueAt(slot);
            if (data == nullptr) continue;
            SeqEvalPathScope keyScope(key), dataScope(data);
            f(k, data);
        }
    }
}
