/*
 * Keeps one particle system for each particle track of a sequence instance, stored by track id
 * together with the system's serial. Drawing owns the system's life: it makes one for the key
 * under the head, replaces it when that key's data changes, and tints and draws it. Evaluation
 * only works on a system that drawing has already made, so a track's first evaluation does
 * nothing. The instance also remembers which key data was last drawn, which is how a change of key
 * is noticed.
 */
#include "Files/Sequence/Sequence_ParticleTrack.h"

#include <algorithm>

#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sequence/Sequence_Class.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Tables.h"
#include "Files/Sequence/Sequence_Track.h"

namespace {

// The address of the data also serves as the key's identity in drawnParticleData. Null when the
// head lies in no key.
const SequenceKeyframeData* DataAt(SequenceTrack* track, float head, const Sequence* s) {
    const SequenceKeyframeStore* store = track->EffectiveKeyframeStore();
    const SequenceKeyframe* key = store != nullptr ? store->FindKeyframeAt(head, s->length) : nullptr;
    return key != nullptr ? key->FirstChannel() : nullptr;
}

// The track's system while it is still the one the track made, else -1.
int32_t SystemOf(const SequenceInstance* i, int32_t trackId) {
    const SequenceInstance::ParticleSystemRef* ref = i->particleSystems.FindValue(trackId);
    if (ref == nullptr || ref->index == -1) return -1;
    const CParticleSystem* s = ParticleSystem_Get(ref->index);
    // An index can come to name another system once the first is gone; the serial tells the two
    // apart, so a stranger's system is neither drawn nor destroyed.
    return s != nullptr && s->serial == ref->serial ? ref->index : -1;
}

void SetSystem(SequenceInstance* i, int32_t trackId, int32_t system) {
    const CParticleSystem* s = system != -1 ? ParticleSystem_Get(system) : nullptr;
    i->particleSystems.Insert(trackId, {s != nullptr ? system : -1, s != nullptr ? s->serial : 0});
}

// A system shown only by its track: its layer element neither steps nor draws it.
int32_t MakeSystem(const SequenceKeyframeData* data) {
    if (data == nullptr || data->index == -1 || ParticleAsset_Get(data->index) == nullptr) return -1;
    const int32_t system = ParticleSystemAsset_Instantiate(data->index, -1, true, nullptr);
    if (system == -1) return -1;
    // The track steps and draws the system itself; left automatic, it would be stepped and drawn a
    // second time.
    ParticleSystem_SetAutomaticUpdate(system, false);
    ParticleSystem_SetAutomaticDraw(system, false);
    return system;
}

}  // namespace

void ParticleTrack_Evaluate(const Sequence* s, SequenceInstance* i, SequenceEvalNode* n, const Matrix44& world,
                            SequenceTrack* track, float head) {
    if (i == nullptr || DataAt(track, head, s) == nullptr) return;
    const int32_t system = SystemOf(i, track->trackId);
    CParticleSystem* sys = system != -1 ? ParticleSystem_Get(system) : nullptr;
    if (sys == nullptr) return;
    n->particleSystem = system;
    // Set before the bursts and the step below, so that both run with the current matrix in place.
    sys->worldMatrix = world;
    // SequenceElement_Update sets this flag before it evaluates the tracks. The delay is rolled
    // anew first, and only an emitter left with no delay to wait for bursts at once.
    if (i->wrapped) {
        for (int32_t k = 0; k < static_cast<int32_t>(sys->emitters.size()); ++k) {
            CEmitter* e = sys->emitters[static_cast<size_t>(k)].get();
            ParticleEmitter_RollDelay(e);
            if (e->exists && e->enabled && e->mode == 1 && e->delayCurrent <= 0)
                ParticleEmitter_Burst(system, k, e->particleType, e->number);
        }
    }
    ParticleSystem_Update(system);
}

void ParticleTrack_Draw(const CLayerSequenceElement* element, SequenceEvalNode* n, SequenceTrack* track, float head,
                        const Sequence* s) {
    SequenceInstance* i = element != nullptr ? SequenceInstance_Get(element->instance) : nullptr;
    if (i == nullptr) return;
    const SequenceKeyframeData* data = DataAt(track, head, s);
    const int32_t id = track->trackId;
    // Another key (or none) since the last drawing: the old key's system goes.
    if (const SequenceKeyframeData* const* last = i->drawnParticleData.FindValue(id); last != nullptr && *last != data) {
        if (const int32_t old = SystemOf(i, id); old != -1) ParticleSystem_Destroy(old);
        SetSystem(i, id, -1);
    }
    int32_t system = SystemOf(i, id);
    // Also reached when the system was destroyed elsewhere: SystemOf then gives -1 and a new one
    // is made for the same key.
    if (system == -1) {
        system = MakeSystem(data);
        SetSystem(i, id, system);
    }
    i->drawnParticleData.Insert(id, data);
    if (system == -1) return;
    const auto blend = static_cast<uint32_t>(element->blend);
    uint32_t colour = 0;
    // Tints the low three bytes of the blend colour one by one: multiply 0.5 plus add 0.25 turns a
    // byte of 200 into 150. The clamp keeps a result from spilling into the next byte.
    for (int k = 0; k < 3; ++k) {
        const float byte = static_cast<float>((blend >> (8 * k)) & 0xFFu);
        const float v = std::max(0.0f, std::min(255.0f, (n->colorMultiply[k] + n->colorAdd[k]) * byte));
        colour |= static_cast<uint32_t>(v) << (8 * k);
    }
    const float alpha = std::min(1.0f, (n->colorMultiply[3] + n->colorAdd[3]) * element->alpha);
    ParticleSystem_Draw(system, static_cast<int32_t>(colour), alpha);
}

// SystemOf passes over entries whose system is already gone or replaced. Both maps are emptied, so
// a later drawing starts afresh.
void SequenceInstance_FreeParticleSystems(SequenceInstance* i) {
    if (i == nullptr) return;
    // In slot order: the map's layout decides which system goes first.
    for (int slot = 0; slot < i->particleSystems.Capacity(); ++slot)
        if (i->particleSystems.IsOccupied(slot))
            if (const int32_t system = SystemOf(i, i->particleSystems.KeyAt(slot)); system != -1)
                ParticleSystem_Destroy(system);
    i->particleSystems.Clear();
    i->drawnParticleData.Clear();
}
