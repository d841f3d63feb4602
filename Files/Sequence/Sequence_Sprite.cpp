#include "Files/Sequence/Sequence_Sprite.h"

#include <cmath>

#include "Files/Base/RealToInt.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sequence/Sequence_Class.h"
#include "Files/Sequence/Sequence_Evaluate.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Load.h"
#include "Files/Sequence/Sequence_Playback.h"
#include "Files/Sequence/Sequence_Reader.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {

// The head placed by the sequence's loop mode; END tells whether the step ran into the end, and
// TRAVEL (the head's signed direction) turns when a ping-pong bounce sends it back.
float PlaceHead(const Sequence* q, float x, float& travel, bool& end) {
    const float length = q->length;
    end = false;
    if (!(length > 0)) {
        // A sequence with no length has nowhere to move: the head stays at its start.
        end = travel != 0;
        return 0;
    }
    switch (q->loopmode) {
    case 1:
        if (x >= 0 && x < length) return x;
        end = true;
        return WrapFloat(x, length);
    case 2: {
        if (x >= 0 && x < length) return x;
        end = true;
        const float g = std::fabs(x);
        float p = std::fmod(g, length);
        const bool back = Real_ToIntSaturated<int64_t>(g / length) % 2 != 0;
        if (back) p = length - p;
        travel = back ? -1.0f : 1.0f;
        return p;
    }
    default:
        if (x <= 0) {
            end = travel < 0;
            return 0;
        }
        if (x >= length) {
            end = travel > 0;
            return length;
        }
        return x;
    }
}

// The image the frames track shows at P. A head held at the very end (a one-shot animation that
// ended, a ping-pong turn) keeps the last key's image rather than showing none.
float ImageAt(const SequenceTrack* frames, const Sequence* q, float p) {
    const float image = frames->GetImageIndexAt(p);
    const SequenceKeyframeStore* store = frames->keyframes;
    if (image != -1 || store == nullptr || store->count == 0 || p < q->length) return image;
    const SequenceKeyframeData* last = store->keys[store->count - 1]->FirstChannel();
    return last != nullptr ? static_cast<float>(last->imageIndex) : image;
}

}  // namespace

bool SpriteSequence_LoadBlock(CSprite* sprite, const ChunkView& chunk, uint32_t fileOffset) {
    auto* q = new Sequence();
    q->index = -1;  // in no slot of the sequence table: the sprite alone holds it
    q->loadedFromData = true;
    SeqReader reader(chunk, fileOffset);
    if (!Sequence_LoadFromData(q, reader)) return false;
    sprite->xorigin = Real_ToIntSaturated<int32_t>(q->xorigin);
    sprite->yorigin = Real_ToIntSaturated<int32_t>(q->yorigin);
    sprite->SetSequence(q);
    return true;
}

Sequence* Sprite_GetSequence(const CSprite* sprite) {
    return sprite != nullptr ? static_cast<Sequence*>(sprite->sequence) : nullptr;
}

SequenceTrack* SpriteSequence_FramesTrack(const Sequence* q) {
    SequenceTrack* first = q != nullptr ? q->firstTrack : nullptr;
    return first != nullptr && first->type == TRACK_SPRITE_FRAMES ? first : nullptr;
}

bool SpriteSequence_HeadForImage(const CManagedObject* sequence, float image, float* head) {
    const SequenceTrack* frames = SpriteSequence_FramesTrack(static_cast<const Sequence*>(sequence));
    const SequenceKeyframeStore* store = frames != nullptr ? frames->keyframes : nullptr;
    if (store == nullptr || store->count <= 0 || !std::isfinite(image)) return false;
    const auto n = static_cast<float>(store->count);
    float f = std::fmod(image, n);
    if (f < 0) f += n;
    int32_t k = static_cast<int32_t>(std::floor(f));
    // A tiny negative remainder brought up by n rounds to n itself: that is the last key's end.
    k = k < 0 ? 0 : k >= store->count ? store->count - 1 : k;
    const SequenceKeyframe* key = store->keys[k];
    *head = (f - static_cast<float>(k)) * key->length + key->frame;
    return true;
}

bool SpriteSequence_SetInstancePosition(CInstance* inst, const Sequence* q, float x, bool jumped, double fps) {
    if (q == nullptr) return false;
    const float from = inst->sequencePos;
    inst->lastSequencePos = from;
    const float step = inst->imageSpeed * inst->sequenceDir;
    float travel = step;
    bool end = false;
    inst->sequencePos = PlaceHead(q, x, travel, end);
    // A bounce turns the head: the instance keeps travelling the new way on its next steps.
    if (q->loopmode == 2 && end && (travel < 0) != (step < 0)) inst->sequenceDir = -inst->sequenceDir;
    if (const SequenceTrack* frames = SpriteSequence_FramesTrack(q)) inst->imageIndex = ImageAt(frames, q, inst->sequencePos);
    if (!jumped && q->playbackSpeed != 0 && q->messageEventKeyframes != nullptr && q->messageEventKeyframes->count > 0) {
        const float direction = inst->sequenceDir < 0 ? -1.0f : 1.0f;
        SpriteSequence_CollectMessageEvents(q, inst->id, fps, inst->imageSpeed, direction, from, inst->sequencePos);
    }
    return end;
}

bool SpriteSequence_AdvanceInstance(CInstance* inst, const Sequence* q, double fps, double epsilon) {
    if (q == nullptr) return false;
    bool end = false;
    const SequenceTrack* frames = SpriteSequence_FramesTrack(q);
    const SequenceKeyframeStore* store = frames != nullptr ? frames->keyframes : nullptr;
    if (store != nullptr && store->count > 0 &&
        std::fabs(inst->imageIndex - ImageAt(frames, q, inst->sequencePos)) > epsilon) {
        // Game code set the image index: the head moves to where the track shows that image.
        const int32_t n = store->count;
        const float c = std::trunc(static_cast<float>(inst->GetImageNumber()));
        float f = c > 0 ? inst->imageIndex / c : 0;
        f -= std::floor(f);
        const float h = static_cast<float>(n) * f;
        int32_t k = Real_ToIntSaturated<int32_t>(h);  // NaN (from an infinite image index) as 0
        float r = h - static_cast<float>(k);
        if (r + static_cast<float>(epsilon) >= 1) {
            ++k;
            r = 0;
        }
        k = k < 0 ? 0 : k >= n ? n - 1 : k;
        const SequenceKeyframe* key = store->keys[k];
        end = SpriteSequence_SetInstancePosition(inst, q, r * key->length + key->frame, true, fps) || end;
    }
    const double rate = q->playbackSpeedType == 0 ? (fps != 0 ? q->playbackSpeed / fps : 0) : q->playbackSpeed;
    const float x = inst->sequencePos + inst->imageSpeed * inst->sequenceDir * static_cast<float>(rate);
    return SpriteSequence_SetInstancePosition(inst, q, x, false, fps) || end;
}

namespace {

void StepLayerSprite(CLayerSpriteElement* e, double fps) {
    const CSprite* sprite = Sprite_Data(e->sprite);
    const Sequence* q = Sprite_GetSequence(sprite);
    if (q == nullptr) return;
    const double g = sprite->playbackSpeedType == 0 ? fps : 1.0;
    if (g == 0) return;
    const float from = e->headPosition;
    const float direction = e->headDirection < 0 ? -1.0f : 1.0f;
    float turned = direction;
    const float step = static_cast<float>(sprite->playbackSpeed / g) * direction * e->imageSpeed * e->playbackFactor;
    e->headPosition = Sequence_PlaceHead(q->loopmode, q->length, from + step, q->loopmode == 2 ? &turned : nullptr);
    e->headDirection = turned;
    if (const SequenceTrack* frames = SpriteSequence_FramesTrack(q); frames != nullptr && frames->keyframes != nullptr &&
                                                                      frames->keyframes->count > 0)
        e->imageIndex = ImageAt(frames, q, e->headPosition);
    SpriteSequence_CollectMessageEvents(q, e->id, fps, e->imageSpeed * e->playbackFactor, direction, from, e->headPosition);
}

}  // namespace

void SpriteSequence_UpdateLayerSprites(CRoom* room, double fps) {
    if (room == nullptr) return;
    for (CLayer* layer = room->layers.first; layer != nullptr; layer = layer->next)
        for (CLayerElement* e = layer->first; e != nullptr; e = e->next)
            if (e->kind == kLayerElement_Sprite) StepLayerSprite(static_cast<CLayerSpriteElement*>(e), fps);
}
