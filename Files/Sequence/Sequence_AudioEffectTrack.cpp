/*
 * Drives the effect bus of an audio track from that track's children. AudioEffectTrack_Apply reads
 * the channels of one child and writes them to the bus's own parameters or to the child's effect,
 * which it makes on first use and pushes onto a free slot. SequenceAudioTrack_AssignEffects lays
 * the effects out again in list order whenever it runs, so an effect need not keep the slot it was
 * pushed to. AudioEffectTrack_EvaluateChannel works out a channel's value at a position, stepped
 * or interpolated. The bus belongs to the track and is made when first needed.
 */
#include "Files/Sequence/Sequence_AudioEffectTrack.h"

#include <cmath>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Sequence/Sequence_ParamKind.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Files/Sound/Structs/AudioBusStruct.h"
#include "Files/Sound/Structs/AudioEffectStruct.h"

namespace {

constexpr int32_t kSlotCount = AudioBus::kSlots;

// The parameters a child of KIND drives: the bus's own, or its effect kind's; none for a kind
// that names neither.
EffectParamTable ParamsOf(int32_t kind) {
    // The effect kinds are tested as one unbroken range, so a new kind has to lie between its two
    // ends to get any parameters.
    if (kind == PARAM_AUDIO_BUS) return AudioBus_ParamDescriptors();
    if (kind < PARAM_AUDIO_BITCRUSHER || kind > PARAM_AUDIO_TREMOLO) return {};
    return AudioEffect_Params(AudioEffectKindFromTrackSubType(kind));
}

bool ReadChannel(SequenceTrack* c, int32_t channel, float p, float length, float* out) {
    return c->GetLinkedTrack() != nullptr ? c->EvaluateLinked(channel, p, length, out) : c->Evaluate(channel, p, length, out);
}

// The child's effect, made and put on the bus the first time.
AudioEffectStruct* EnsureEffect(SequenceTrack* track, SequenceTrack* c) {
    if (c->effect != nullptr) return c->effect;
    const int32_t kind = AudioEffectKindFromTrackSubType(c->subType);
    AudioEffectStruct* effect = AudioEffectStruct_Create(kind, nullptr);
    if (effect == nullptr) return nullptr;
    LiveEffectStructs_Add(effect);
    // The effect is stored before the push, because SequenceAudioTrack_PushEffect takes it from
    // the child.
    c->effect = effect;
    GC_WriteBarrier(c, effect);
    SequenceAudioTrack_PushEffect(track, c);
    return effect;
}

}  // namespace

AudioBus* SequenceAudioTrack_EnsureBus(SequenceTrack* track) {
    if (track->bus == nullptr) {
        track->bus = AudioBus_Create();
        if (track->bus != nullptr) GC_WriteBarrier(track, track->bus);
    }
    return track->bus;
}

void SequenceAudioTrack_PushEffect(SequenceTrack* track, SequenceTrack* effectTrack) {
    AudioBus* bus = SequenceAudioTrack_EnsureBus(track);
    if (bus == nullptr) return;
    for (int32_t slot = kSlotCount - 1; slot >= 0; --slot) {
        if (bus->GetEffect(slot) != nullptr) continue;
        bus->SetEffect(slot, effectTrack->effect);
        return;
    }
    // Logged, not raised: the track goes on driving the effects that found a slot.
    MainLogConsole.Output("Failed to push effect to bus. Audio tracks cannot hold more than %d audio effect tracks\n",
                          kSlotCount);
}

void SequenceAudioTrack_AssignEffects(SequenceTrack* track) {
    int32_t next = kSlotCount - 1;
    for (SequenceTrack* c = track->firstChild; c != nullptr; c = c->nextSibling) {
        // A child whose effect has not been made yet takes up no slot, and a track without effects
        // is given no bus here.
        if (c->type != TRACK_AUDIO_EFFECT || c->effect == nullptr) continue;
        AudioBus* bus = SequenceAudioTrack_EnsureBus(track);
        if (bus == nullptr) return;
        if (next < 0) {
            // The layout is made again at every evaluation: the overflow is told once per track.
            if (!track->effectOverflowLogged)
                MainLogConsole.Output(
                    "Failed to assign effect to bus. Audio tracks cannot hold more than %d audio effect tracks\n",
                    kSlotCount);
            track->effectOverflowLogged = true;
            break;
        }
        if (bus->GetEffect(next) != c->effect) bus->SetEffect(next, c->effect);
        --next;
    }
    if (track->bus == nullptr) return;
    // With eight slots and three effects, slots 7, 6 and 5 are filled and next ends at 4, so 4
    // down to 0 are emptied. After an overflow next is -1 and the loop does nothing.
    for (int32_t slot = next; slot >= 0; --slot)
        if (track->bus->GetEffect(slot) != nullptr) track->bus->SetEffect(slot, nullptr);
}

void AudioEffectTrack_Apply(SequenceTrack* track, SequenceTrack* c, float p, float length) {
    // Only audio tracks have a bus; with audio off there is none to drive.
    if (track->type != TRACK_AUDIO || SequenceAudioTrack_EnsureBus(track) == nullptr) return;
    AudioBus* bus = track->bus;
    if (c->subType == PARAM_AUDIO_BUS) {
        const EffectParamTable params = AudioBus_ParamDescriptors();
        for (int32_t i = 0; i < params.count; ++i) {
            // The value starts as the parameter's present one, so a channel that yields nothing
            // writes back what was already there.
            auto value = static_cast<float>(bus->Param(i));
            ReadChannel(c, i, p, length, &value);
            bus->SetParam(i, value);
        }
        return;
    }
    AudioEffectStruct* effect = EnsureEffect(track, c);
    if (effect == nullptr) return;
    for (int32_t i = 0; i < effect->ParamCount(); ++i) {
        auto value = static_cast<float>(effect->Param(i));
        ReadChannel(c, i, p, length, &value);
        effect->SetParam(i, value);
    }
}

bool AudioEffectTrack_EvaluateChannel(SequenceTrack* c, int32_t ch, float p, float length, float* out) {
    const std::vector<ChannelPoint>* row = c->ChannelPoints(ch, length);
    if (row == nullptr || row->empty()) return false;
    const std::vector<ChannelPoint>& points = *row;
    const size_t n = points.size();
    const EffectParamTable params = ParamsOf(c->subType);
    const EffectParamDesc* desc = ch < params.count ? &params.descs[ch] : nullptr;
    const float def = desc != nullptr ? static_cast<float>(desc->def) : 0.0f;
    if (p > points[n - 1].position) {
        *out = points[n - 1].value;
        return true;
    }
    const bool beforeFirst = p < points[0].position;
    // Binary search for the last point at or before p, which needs the points sorted by position.
    // With points at 0, 10 and 20 and p = 12, mid goes 1, 2, 1 and stops there, since it then
    // equals lo.
    size_t lo = 0, hi = n, mid = n / 2;
    while (mid != lo) {
        if (points[mid].position <= p) lo = mid;
        else hi = mid;
        mid = (lo + hi) / 2;
    }
    if (beforeFirst) mid = 0;
    if (c->interpolation != 0 && mid + 1 < n) {
        // Before the first key the parameter leads from its default at position 0.
        const ChannelPoint a = beforeFirst ? ChannelPoint{0, def} : points[mid];
        const ChannelPoint b = beforeFirst ? points[0] : points[mid + 1];
        // Channel 0 is not blended: it holds the earlier value, or the default before the first
        // key.
        if (ch == 0) {
            *out = a.value;  // bypass is a switch: it jumps at the key
        } else if (b.position - a.position > 0) {
            // With a default of 1, a first key of value 3 at 20 and p = 5, t is 0.25 and the
            // result 0.75 * 1 + 0.25 * 3 = 1.5, which an integer parameter rounds down to 1.
            const float t = (p - a.position) / (b.position - a.position);
            *out = (1 - t) * a.value + t * b.value;
            if (desc != nullptr && desc->integer != 0) *out = std::floor(*out);
        }
        return true;
    }
    *out = beforeFirst ? def : points[mid].value;
    return true;
}
