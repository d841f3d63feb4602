/*
 * Gives the channels of instance tracks their game instances, steers those instances while the
 * sequence plays and parts from them afterwards. Each binding sits in the SequenceInstance under
 * the evaluation path current at the time, so creation and evaluation must walk with the same
 * scopes open to meet the same entry. SequenceInstance_CreateInstances fills the bindings,
 * InstanceTrack_Evaluate reads them and writes the node's values to the instance, and the destroy
 * and release functions run over the slots without any path. Instances are kept by id and looked
 * up again on each use, because game code may have destroyed them in between.
 */
#include "Files/Sequence/Sequence_InstanceTrack.h"

#include <cmath>

#include "Files/Code/Values/Code_GC.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Instance_Commands.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sequence/Sequence_Class.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Evaluate.h"
#include "Files/Sequence/Sequence_EvalPath.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_ParamKind.h"
#include "Files/Sequence/Sequence_Sprite.h"
#include "Files/Sequence/Sequence_Tables.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Files/Sequence/Sequence_TrackChannels.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Base/Support_Time.h"

namespace {

constexpr uint32_t kSequenceDriven = 0x820000u;  // driven by a sequence, and bound to it

// The binding reached by the current evaluation path, or null.
InstanceBinding* FindBinding(SequenceInstance* i) { return i->bindings.Find(SeqEvalPath_Current()); }

// An entry takes one of two forms here: an object index with id -1, whose instance is still to be
// made, or an instance id with object -1. BindChannel tells them apart when it next meets the
// entry.
void AddBinding(SequenceInstance* i, SequenceKeyframeData* data, int32_t object, int32_t id, bool owned) {
    i->bindings.Insert(SeqEvalPath_Current(), InstanceBinding{data, object, id, owned});
}

// Returns the new instance's id, or -1 when none was made, which callers take as "try again on a
// later walk".
int32_t Create(SequenceInstance* i, int32_t object, int32_t layerId) {
    CInstance* made = layerId != -1 ? Command_CreateInstanceLayer(object, 0, 0, layerId, i, nullptr)
                                    : Command_CreateInstanceDepth(object, 0, 0, 0, i, nullptr);
    if (made == nullptr) return -1;
    GC_WriteBarrier(i, made);
    return made->id;
}

// A matching channel only has its entry rewritten; the replacement instance is made by a later
// walk that does not match. Replacing object 5 by 7 leaves {object 7, id -1}; the next walk with
// OBJECT -1 finds that entry and makes an instance of 7.
void BindChannel(SequenceInstance* i, SequenceKeyframeData* data, int32_t object, int32_t replacement, int32_t layerId) {
    InstanceBinding* b = FindBinding(i);
    // The caller skips channels whose index is -1, so the OBJECT -1 used at the start matches no
    // channel and falls through to creation.
    if (object == -3 || object == data->index) {
        if (b != nullptr) {
            // An instance game code handed in is let go, never destroyed.
            CInstance* bound = b->instanceId >= 0 ? Instance_Find(b->instanceId) : nullptr;
            // Copied out because the removal below ends the life of the entry b points to.
            const bool owned = b->owned;
            // The destroy event may run game code that changes the bindings: drop the entry first.
            i->bindings.Remove(SeqEvalPath_Current());
            if (bound != nullptr && owned) Command_InstanceDestroy(bound);
        }
        // A replacement of 100003 is stored as an existing instance that is not owned; 12 is
        // stored as an object index, and its instance will be owned once made.
        if (replacement > 9999) AddBinding(i, data, -1, replacement, false);
        else AddBinding(i, data, replacement, -1, true);
        return;
    }
    if (b != nullptr) {
        if (b->objectIndex != -1 && b->instanceId == -1) {
            const int32_t id = Create(i, b->objectIndex, layerId);
            // Creating an instance may run game code that changes the bindings, so b is not used
            // again and the entry is looked up afresh.
            if (InstanceBinding* again = FindBinding(i)) again->instanceId = id;
        }
        return;
    }
    const int32_t id = Create(i, data->index, layerId);
    // The entry is added only on success: a failed creation leaves no binding behind.
    if (id >= 0) AddBinding(i, data, -1, id, true);
}

// The image a sprite timed by a sequence Q of its own shows after the frames the node's image
// speed has advanced it; false when there is no such time or no such sprite.
bool ImageAtImageTime(const SequenceEvalNode* n, const CInstance* q, const Sequence* s, float& image) {
    const Sequence* own = Sprite_GetSequence(Sprite_Data(q->spriteIndex));
    if (own == nullptr || n->imageTime < 0 || s->playbackSpeed == 0) return false;
    // Converts frames of the playing sequence into frames of the sprite's own. With speed type 0,
    // an own speed of 30 under a sequence at 15 gives a ratio of 2, so an image time of 40 becomes
    // frame 80 before the loop mode places it within the length. Other types count per game frame
    // and are first multiplied by the frame rate.
    const double ratio = own->playbackSpeedType == 0 ? own->playbackSpeed / s->playbackSpeed
                                                     : own->playbackSpeed * FrameTimer_GetFPS() / s->playbackSpeed;
    const float t = Sequence_PlaceHead(own->loopmode, own->length, static_cast<float>(n->imageTime * ratio), nullptr);
    const SequenceTrack* frames = SpriteSequence_FramesTrack(own);
    if (frames == nullptr || frames->keyframes == nullptr) return false;
    const SequenceKeyframe* key = frames->keyframes->FindKeyframeAt(t, own->length);
    const SequenceKeyframeData* data = key != nullptr ? key->FirstChannel() : nullptr;
    // A time that no key covers still counts as an answer, with image -1.
    image = data != nullptr ? static_cast<float>(data->imageIndex) : -1.0f;
    return true;
}

}  // namespace

void SequenceInstance_CreateInstances(SequenceInstance* i, SequenceTrack* first, int32_t object, int32_t replacement,
                                      int32_t layerId) {
    for (SequenceTrack* track = first; track != nullptr; track = track->nextSibling) {
        // Stays open for the channels and the children below, so that their bindings are filed
        // under this track.
        SeqEvalPathScope trackScope(track);
        if (track->type == TRACK_INSTANCE) {
            SequenceTrack_ForEachChannel(track, [&](int32_t, SequenceKeyframeData* data) {
                if (data->index != -1) BindChannel(i, data, object, replacement, layerId);
            });
        } else if (track->type == TRACK_SEQUENCE) {
            SequenceTrack_ForEachChannel(track, [&](int32_t, SequenceKeyframeData* data) {
                if (Sequence* nested = Sequence_Get(data->index)) {
                    // Adds the nested sequence to the path, which keeps its tracks' bindings apart
                    // from those of the outer sequence.
                    SeqEvalPathScope nestedScope(nested);
                    SequenceInstance_CreateInstances(i, nested->firstTrack, object, replacement, layerId);
                }
            });
        }
        if (track->firstChild != nullptr) SequenceInstance_CreateInstances(i, track->firstChild, object, replacement, layerId);
    }
}

void SequenceInstance_DestroyInstances(SequenceInstance* i) {
    // Destroy events may run game code that changes the bindings: the slot array is read afresh
    // for every slot.
    for (int slot = 0; slot < i->bindings.Capacity(); ++slot) {
        if (!i->bindings.IsOccupied(slot)) continue;
        InstanceBinding& b = i->bindings.ValueAt(slot);
        CInstance* bound = b.instanceId >= 0 ? Instance_Find(b.instanceId) : nullptr;
        if (bound == nullptr) continue;
        // The instance is cut loose and its id cleared before the destroy call, so game code run
        // by that call finds no link left, and b is not touched once it returns.
        bound->instanceFlags &= ~kSequenceDriven;
        bound->sequenceInstance = nullptr;
        b.instanceId = -1;
        if (b.owned) Command_InstanceDestroy(bound);
    }
}

// The ids stay in the bindings, so the next InstanceTrack_Evaluate finds the same instances and
// ties them to the sequence again.
void SequenceInstance_ReleaseInstances(SequenceInstance* i) {
    for (int slot = 0; slot < i->bindings.Capacity(); ++slot) {
        if (!i->bindings.IsOccupied(slot)) continue;
        const InstanceBinding& b = i->bindings.ValueAt(slot);
        CInstance* bound = b.instanceId >= 0 ? Instance_Find(b.instanceId) : nullptr;
        if (bound == nullptr) continue;
        bound->instanceFlags &= ~INSTANCE_FLAG_IN_SEQUENCE;
        bound->sequenceInstance = nullptr;
    }
}

void InstanceTrack_Evaluate(const CLayerSequenceElement* e, const Sequence* s, SequenceInstance* i, SequenceEvalNode* n,
                            const Matrix44& m, SequenceTrack* track, float head) {
    // Stays -4 unless the key under the head has a live instance.
    n->instanceID = -4;
    SequenceKeyframeStore* store = track->EffectiveKeyframeStore();
    if (store == nullptr) return;
    // Row 0 of the matrix is the turned and scaled x axis: its direction gives the angle in
    // degrees, its length the x scale. A row of (0, -2) gives angle 90 and scale 2.
    float angle = -std::atan2(m.m[0][1], m.m[0][0]) * 57.295776f;
    float sx = std::hypot(m.m[0][0], m.m[0][1]);
    float sy = std::hypot(m.m[1][0], m.m[1][1]);
    // Lengths are never negative, so a mirrored matrix shows only in its determinant. If the angle
    // still agrees with the node's rotation the y axis was flipped, otherwise x. Rows (-1, 0) and
    // (0, 1) with rotation 0 give angle -180, which becomes -360, the same direction as 0, with x
    // scale -1.
    if (m.m[0][0] * m.m[1][1] - m.m[0][1] * m.m[1][0] < 0) {
        if (std::fabs(angle - n->rotation) > 0.0001f) {
            angle -= 180;
            sx = -sx;
        } else {
            sy = -sy;
        }
    }
    // With no key in force this is -1, which equals no key index, so every bound instance of the
    // track is hidden.
    const int32_t active = store->FindKeyframeIndexAt(head, s->length);
    const uint64_t changes = e != nullptr ? e->changeFlags : 0;
    const bool layerOffset = e != nullptr && e->layer != nullptr && (e->layer->x != 0 || e->layer->y != 0);
    SequenceTrack_ForEachChannel(track, [&](int32_t k, SequenceKeyframeData*) {
        InstanceBinding* b = FindBinding(i);
        CInstance* q = b != nullptr && b->instanceId >= 0 ? Instance_Find(b->instanceId) : nullptr;
        if (q == nullptr) return;
        q->instanceFlags |= kSequenceDriven;
        q->sequenceInstance = i;
        GC_WriteBarrier(q, i);
        // Instances of the other keys are hidden, not destroyed, and get none of the values below.
        if (k != active) {
            q->instanceFlags &= ~INSTANCE_FLAG_VISIBLE;
            return;
        }
        n->instanceID = q->id;
        q->instanceFlags |= INSTANCE_FLAG_VISIBLE;
        // From here on a value is written only if the track animates it or the element asks for
        // it; whatever game code set on the instance otherwise stays.
        if (n->HasKind(PARAM_POSITION) || (changes & 0x4000) || layerOffset) q->SetPosition(m.m[3][0], m.m[3][1]);
        if ((n->HasKind(PARAM_ROTATION) || (changes & 0x100)) && !(q->imageAngle == angle)) q->SetImageAngle(angle);
        if (n->HasKind(PARAM_SCALE) || (changes & 0x8000)) {
            if (q->imageXScale != sx) q->SetImageXScale(sx);
            if (q->imageYScale != sy) q->SetImageYScale(sy);
        }
        const auto blend = e != nullptr ? static_cast<uint32_t>(e->blend) : 0xFFFFFFu;
        const float alpha = e != nullptr ? e->alpha : 1.0f;
        const bool tinted = (blend & 0xFFFFFFu) != 0xFFFFFFu;
        if (n->HasKind(PARAM_BLEND_MULTIPLY) || tinted || alpha != 1) {
            // Packs red into the low byte. Without a tint, multipliers 1, 0.5 and 0 give 255, 127
            // (127.5 cut off) and 0, packed as 0x007FFF.
            uint32_t colour = 0;
            for (int c = 0; c < 3; ++c) {
                float v = n->colorMultiply[c] * 255.0f;
                if (tinted) v = n->colorMultiply[c] * (static_cast<float>((blend >> (8 * c)) & 0xFFu) / 255.0f) * 255.0f;
                colour |= (static_cast<uint32_t>(Double_TruncToInt32(v)) & 0xFFu) << (8 * c);
            }
            q->imageBlend = colour;
            q->imageAlpha = alpha * n->colorMultiply[3];
            q->RefreshPlainDrawFlag();
        }
        if (n->HasKind(PARAM_IMAGE_SPEED)) {
            q->imageSpeed = n->imagespeed;
            float image = 0;
            // An image index of the track's own takes precedence, so the timed image is worked out
            // only without one.
            if (!n->HasKind(PARAM_IMAGE_INDEX) && ImageAtImageTime(n, q, s, image)) q->SetImageIndex(image);
        }
        if (n->HasKind(PARAM_IMAGE_INDEX)) q->SetImageIndex(n->imageindex);
    });
}
