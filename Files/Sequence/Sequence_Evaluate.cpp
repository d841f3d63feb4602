/*
 * Walks a list of tracks at a head position and fills a matching tree of evaluation nodes, one for
 * each enabled track that is not a parameter track. For each track the order is: parameter values,
 * origins from sprites or nested sequences, the local matrix, the parent's values, the world
 * matrix, the work of the track's type, and last its children. Nested sequences call back into the
 * same walk with a head of their own. WORLD and the evaluation path are shared along the walk and
 * put back after each track, which the next sibling relies on.
 */
#include "Files/Sequence/Sequence_Evaluate.h"

#include <algorithm>
#include <cmath>

#include "Files/Code/Values/Code_GC.h"
#include "Files/Sequence/Sequence_AudioTrack.h"
#include "Files/Sequence/Sequence_Class.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_EvalPath.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_InstanceTrack.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_ParamKind.h"
#include "Files/Sequence/Sequence_ParticleTrack.h"
#include "Files/Sequence/Sequence_Playback.h"
#include "Files/Sequence/Sequence_Sprite.h"
#include "Files/Sequence/Sequence_Tables.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Base/Support_Time.h"

namespace {

constexpr uint64_t Bit(int32_t kind) { return uint64_t{1} << kind; }
// Kinds 24 to 33: the bits below 34 less the bits below 24.
constexpr uint64_t kTextEffectBits = (Bit(34) - 1) & ~(Bit(24) - 1);

bool IsParameterType(int32_t type) {
    return type == TRACK_REAL || type == TRACK_COLOUR || type == TRACK_BOOL || type == TRACK_STRING ||
           type == TRACK_AUDIO_EFFECT;
}

// The parent node's values carried into a child's: what only the parent set is taken over,
// what both set is combined.
void CombineWithParent(SequenceEvalNode* n, const SequenceEvalNode* p, const SequenceTrack* parentTrack) {
    // The parent's matrix begins by subtracting its origin. Adding the same origin to the child
    // first cancels that: with a parent origin of 16, a child at x = 0 goes to 16 and back to 0,
    // so it is placed from the parent's position. Bit 0 of the parent track's traits leaves this
    // out.
    if (parentTrack == nullptr || (parentTrack->traits & 1) == 0) {
        Matrix44 shift{};
        for (int i = 0; i < 4; ++i) shift.m[i][i] = 1;
        shift.m[3][0] = p->xorigin;
        shift.m[3][1] = p->yorigin;
        Matrix_Multiply(n->matrix, n->matrix, shift);
    }
    // Both masks must be taken before the parent's bits are merged in, or every parent kind would
    // count as set by the child too. With parent 0110 and child 0011, onlyParent is 0100 and both
    // is 0010. After the merge the child's own children see the inherited kinds as well.
    const uint64_t onlyParent = p->setKinds & ~n->setKinds;
    const uint64_t both = p->setKinds & n->setKinds;
    n->setKinds |= p->setKinds;
    for (int k = 0; k < 4; ++k) {
        if (onlyParent & Bit(PARAM_BLEND_MULTIPLY)) n->colorMultiply[k] = p->colorMultiply[k];
        else if (both & Bit(PARAM_BLEND_MULTIPLY)) n->colorMultiply[k] *= p->colorMultiply[k];
        if (onlyParent & Bit(PARAM_BLEND_ADD)) n->colorAdd[k] = p->colorAdd[k];
        else if (both & Bit(PARAM_BLEND_ADD)) n->colorAdd[k] += p->colorAdd[k];
    }
    // These four multiply, so a gain of 0.5 under a parent gain of 0.5 gives 0.25; the image index
    // below adds instead.
    const struct {
        int32_t kind;
        float SequenceEvalNode::*field;
    } scaled[] = {{PARAM_GAIN, &SequenceEvalNode::gain},
                  {PARAM_PITCH, &SequenceEvalNode::pitch},
                  {PARAM_FALLOFF, &SequenceEvalNode::falloff},
                  {PARAM_IMAGE_SPEED, &SequenceEvalNode::imagespeed}};
    for (const auto& s : scaled) {
        if (onlyParent & Bit(s.kind)) n->*s.field = p->*s.field;
        else if (both & Bit(s.kind)) n->*s.field *= p->*s.field;
    }
    if (onlyParent & Bit(PARAM_IMAGE_INDEX)) n->imageindex = p->imageindex;
    else if (both & Bit(PARAM_IMAGE_INDEX)) n->imageindex += p->imageindex;
}

// A graphic key whose sprite is timed by a sequence Q of its own plays Q from the key's start;
// the messages of Q passed this frame are queued as sprite events with the instance's index.
void AdvanceSpriteSequence(const TrackEvalContext& c, const SequenceEvalNode* n, const SequenceKeyframeStore* store,
                           int32_t keyIndex, const CSprite* sprite, float head, float previousHead, float direction) {
    const Sequence* q = Sprite_GetSequence(sprite);
    const Sequence* s = c.sequence;
    // A parent that does not move (or is only being drawn again) passes nothing.
    if (q == nullptr || sprite->frameCount <= 1 || (n->overrideFlags & NODE_OVERRIDE_IMAGE_INDEX) != 0 ||
        s->playbackSpeed == 0 || head == previousHead || c.instance == nullptr || SpriteSequence_FramesTrack(q) == nullptr)
        return;
    const float start = store->keys[keyIndex]->frame;
    const float span = store->GetKeyframeSpan(keyIndex, s->length);
    const double fps = FrameTimer_GetFPS();
    // Frames of Q for each frame of the parent. With type 0, speeds of 15 and 60 give 0.25, so 40
    // frames into the key is frame 10 of Q before looping; otherwise Q's speed is multiplied by
    // the frame rate first. The early return above keeps the divisor from being 0.
    const double ratio = q->playbackSpeedType == 0 ? q->playbackSpeed / s->playbackSpeed
                                                   : q->playbackSpeed * fps / s->playbackSpeed;
    auto local = [&](float h) {
        // A head outside the key counts as at its nearer end, so a previous head before the key
        // gives local time 0.
        const float t = static_cast<float>((std::min(std::max(h, start), start + span) - start) * ratio);
        return Sequence_PlaceHead(q->loopmode, q->length, t, nullptr);
    };
    float to = local(head);
    if ((n->overrideFlags & NODE_OVERRIDE_IMAGE_SPEED) != 0 && n->imageTime >= 0)
        to = Sequence_PlaceHead(q->loopmode, q->length, static_cast<float>(n->imageTime * ratio), nullptr);
    SpriteSequence_CollectMessageEvents(q, c.instance->index, fps, 0, direction, local(previousHead), to);
}

void EvaluateGraphic(const TrackEvalContext& c, SequenceEvalNode* n, SequenceTrack* track, float head, float previousHead,
                     float direction) {
    // Reset first, so a head that lies in no key, or a key without a live sprite, leaves the node
    // with no sprite.
    n->spriteIndex = -1;
    const SequenceKeyframeStore* store = track->EffectiveKeyframeStore();
    const int32_t keyIndex = store != nullptr ? store->FindKeyframeIndexAt(head, c.sequence->length) : -1;
    const SequenceKeyframeData* data = keyIndex >= 0 ? store->keys[keyIndex]->FirstChannel() : nullptr;
    const CSprite* sprite = data != nullptr ? Sprite_Data(data->index) : nullptr;
    if (sprite == nullptr) return;
    n->spriteIndex = data->index;
    // Added to the origin already in the node, and before the local matrix is built from it; an
    // overridden origin is left alone.
    if ((n->overrideFlags & NODE_OVERRIDE_XORIGIN) == 0) n->xorigin += static_cast<float>(sprite->xorigin);
    if ((n->overrideFlags & NODE_OVERRIDE_YORIGIN) == 0) n->yorigin += static_cast<float>(sprite->yorigin);
    AdvanceSpriteSequence(c, n, store, keyIndex, sprite, head, previousHead, direction);
}

// Text effects are switched on only by values that change how the text looks.
void EvaluateText(const TrackEvalContext& c, SequenceEvalNode* n, SequenceTrack* track, float head) {
    const SequenceKeyframeStore* store = track->EffectiveKeyframeStore();
    if (store == nullptr || store->FindKeyframeAt(head, c.sequence->length) == nullptr) return;
    SequenceTextEffects* e = n->TextEffects();
    e->effectsEnabled = false;
    const uint64_t set = n->setKinds;
    // The glow, outline and shadow switches keep their earlier values on this return, so
    // effectsEnabled has to be tested before them.
    if ((set & kTextEffectBits) == 0) return;
    bool on = false;
    if ((set & Bit(PARAM_TEXT_THICKNESS)) && e->thickness != 0) on = true;
    // White at alpha 1 is the neutral core colour; the mask ignores the top byte, so 0xFFFFFFFF
    // counts as white too.
    if ((set & Bit(PARAM_TEXT_CORE_COLOUR)) && ((e->coreColour & 0xFFFFFFu) != 0xFFFFFFu || e->coreAlpha != 1)) on = true;
    e->glowEnabled = ((set & Bit(PARAM_TEXT_GLOW_START)) && e->glowStart != 0) ||
                     ((set & Bit(PARAM_TEXT_GLOW_END)) && e->glowEnd != 0);
    e->outlineEnabled = (set & Bit(PARAM_TEXT_OUTLINE_DIST)) && e->outlineDist != 0;
    e->dropShadowEnabled = ((set & Bit(PARAM_TEXT_SHADOW_SOFTNESS)) && e->shadowSoftness != 0) ||
                           ((set & Bit(PARAM_TEXT_SHADOW_OFFSET)) && (e->shadowOffsetX != 0 || e->shadowOffsetY != 0));
    e->effectsEnabled = on || e->glowEnabled || e->outlineEnabled || e->dropShadowEnabled;
}

// Nested sequences: the origin pass adds each applying nested sequence's origin; the evaluation
// pass plays its tracks at the local head.
void EvaluateNested(const TrackEvalContext& c, SequenceEvalNode* n, SequenceTrack* track, Matrix44& world, float head,
                    float previousHead, float direction, bool changed, bool originPass) {
    n->sequenceID = -1;
    n->sequence = nullptr;
    const SequenceKeyframeStore* store = track->EffectiveKeyframeStore();
    if (store == nullptr) return;
    const Sequence* parent = c.sequence;
    float rate = parent->playbackSpeed;
    // The range search is given a rate that is not negative: a speed of -2 going forward becomes 2
    // going backward.
    if (rate < 0) {
        rate = -rate;
        direction = -direction;
    }
    int32_t first[2] = {-1, -1}, last[2] = {-1, -1};
    if (!store->GetPassedKeyframeRanges(parent->loopmode, rate, parent->length, previousHead, head, direction, first,
                                        last, false, false))
        return;
    const float whole = std::trunc(head);
    for (int r = 0; r < 2; ++r) {
        for (int32_t i = first[r]; first[r] != -1 && i <= last[r] && i < store->count; ++i) {
            SequenceKeyframe* key = store->keys[i];
            SequenceKeyframeData* data = key->FirstChannel();
            Sequence* nested = data != nullptr ? Sequence_Get(data->index) : nullptr;
            if (nested == nullptr) continue;
            // Pushed in both passes and popped on every way out of the iteration, continue
            // included. With the key on the path, two keys that play the same sequence keep
            // separate state.
            SeqEvalPathScope keyScope(key), dataScope(data), nestedScope(nested);
            const float start = key->frame;
            const float span = store->GetKeyframeSpan(i, parent->length);
            // A passed key must also hold the whole frame of the head. For start 10 and span 5, a
            // head of 14.9 counts as 14 and applies, while 15 does not.
            if (!(start <= whole && whole < start + span)) continue;
            // The matrix is built between the two passes, so origins must be added first and the
            // nested tracks left until the world matrix includes this node.
            if (originPass) {
                if ((n->overrideFlags & NODE_OVERRIDE_XORIGIN) == 0) n->xorigin += nested->xorigin;
                if ((n->overrideFlags & NODE_OVERRIDE_YORIGIN) == 0) n->yorigin += nested->yorigin;
                continue;
            }
            n->sequenceID = nested->index;
            n->sequence = nested;
            GC_WriteBarrier(n, nested);
            auto local = [&](float h) { return std::fmin(std::fmax(h, start), start + span) - start; };
            float ratio = 1;
            // With type 0, a nested speed of 30 in a parent at 60 gives 0.5, so a head at 50 in a
            // key that starts at 20 is local frame 15. A parent speed of 0 keeps the ratio at 1
            // and avoids the division.
            if (parent->playbackSpeed != 0)
                ratio = parent->playbackSpeedType == 0 ? nested->playbackSpeed / parent->playbackSpeed : nested->playbackSpeed;
            float localHead = local(head) * ratio;
            const float localPrevious = local(previousHead) * ratio;
            float localDirection = previousHead > head ? -1.0f : 1.0f;
            // Only a ping-pong head outside the nested sequence can change localDirection;
            // otherwise it follows the parent head's movement, with no movement counted as
            // forward.
            localHead = Sequence_PlaceHead(nested->loopmode, nested->length, localHead, &localDirection);
            const TrackEvalContext inner{c.element, nested, c.instance};
            Sequence_EvaluateTracks(inner, &n->activeTracks, n, world, track, nested->firstTrack, localHead,
                                    localPrevious, localDirection, changed);
        }
    }
}

}  // namespace

float Sequence_PlaceHead(int32_t mode, float length, float head, float* direction) {
    switch (mode) {
    case 0: return head <= 0 ? 0 : (head > length ? length : head);
    case 1: return head < 0 || head >= length ? WrapFloat(head, length) : head;
    case 2: {
        if (!(head < 0 || head >= length)) return head;
        const float h = std::fabs(head);
        // Counts whole lengths travelled; an odd count means the head is on its way back. For
        // length 60, head 75 gives 1 and wraps to 15, so it is placed at 45 with direction -1;
        // head 130 gives 2 and is placed at 10 with direction 1. A negative head counts by its
        // distance from 0, and a length of 0 gives no bounces rather than a division by zero.
        const double bounces = length > 0 ? std::trunc(static_cast<double>(h) / length) : 0;
        float placed = WrapFloat(h, length);
        const bool odd = std::fmod(bounces, 2.0) == 1.0;
        if (odd) placed = length - placed;
        if (direction != nullptr) *direction = odd ? -1.0f : 1.0f;
        return placed;
    }
    default: return head;
    }
}

// MATRIX is multiplied into, not overwritten, so Sequence_EvaluateTracks sets it to the identity
// first.
void SequenceEvalNode_BuildLocalMatrix(Matrix44& matrix, float x, float y, float scaleX, float scaleY, float rotation,
                                       float xOrigin, float yOrigin) {
    Matrix44 local;
    EvalTransform_Build(local, x, y, scaleX, scaleY, rotation, xOrigin, yOrigin);
    Matrix_Multiply(matrix, matrix, local);
}

SequenceEvalNode* SequenceEvalNode_GetOrCreate(CManagedObject* owner, SequenceEvalNode**& slot) {
    SequenceEvalNode* node = *slot;
    if (node == nullptr) {
        node = new SequenceEvalNode();
        if (owner != nullptr && owner->kind == OBJECT_KIND_TRACK_NODE) node->parent = static_cast<SequenceEvalNode*>(owner);
        *slot = node;
        if (owner != nullptr) GC_WriteBarrier(owner, node);
        if (node->parent != nullptr) GC_WriteBarrier(node, node->parent);
    }
    // Moves on for a reused node as well, so the n-th track visited takes the n-th node whatever
    // track it held before; the caller then sets its track.
    slot = &node->nextSibling;
    return node;
}

void Sequence_EvaluateTracks(const TrackEvalContext& c, SequenceEvalNode** slot, CManagedObject* owner, Matrix44& world,
                             SequenceTrack* parentTrack, SequenceTrack* first, float head, float previousHead,
                             float direction, bool force) {
    SequenceEvalNode* parentNode =
        owner != nullptr && owner->kind == OBJECT_KIND_TRACK_NODE ? static_cast<SequenceEvalNode*>(owner) : nullptr;
    for (SequenceTrack* track = first; track != nullptr; track = track->nextSibling) {
        if (IsParameterType(track->type) || !track->IsEnabled()) continue;
        SeqEvalPathScope trackScope(track);
        SequenceEvalNode* n = SequenceEvalNode_GetOrCreate(owner, slot);
        if (n->track != track) {
            n->track = track;
            GC_WriteBarrier(n, track);
        }
        // Values and matrices are recomputed only when the head moved or the caller forces it. The
        // result goes down as FORCE, because a child's values are combined with its parent's.
        const bool changed = force || n->lastHeadPosition != head;
        if (changed) {
            // A root track passes all bits set. Below a node, kinds the parent has set are cleared
            // unless they are in its onceKinds: setKinds 0110 and onceKinds 0010 give 1011 in the
            // low four bits.
            const uint32_t inherited = parentNode == nullptr
                                           ? ~0u
                                           : static_cast<uint32_t>(~parentNode->setKinds | parentNode->onceKinds);
            track->EvaluateParameterTracks(head, c.sequence->length, n, inherited);
            n->lastHeadPosition = head;
        }
        if (track->type == TRACK_GRAPHIC) EvaluateGraphic(c, n, track, head, previousHead, direction);
        if (track->type == TRACK_SEQUENCE) EvaluateNested(c, n, track, world, head, previousHead, direction, changed, true);
        if (changed) {
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) n->matrix.m[i][j] = i == j ? 1.0f : 0.0f;
            SequenceEvalNode_BuildLocalMatrix(n->matrix, n->posx, n->posy, n->scalex, n->scaley, n->rotation, n->xorigin,
                                              n->yorigin);
            if (parentNode != nullptr) CombineWithParent(n, parentNode, parentTrack);
        }
        // Kept to restore WORLD for the next sibling. The node's matrix applies first, then the
        // incoming one; this is done for an unchanged node too, since the evaluators below and the
        // children read WORLD.
        const Matrix44 incoming = world;
        Matrix_Multiply(world, n->matrix, incoming);
        switch (track->type) {
        case TRACK_SEQUENCE: EvaluateNested(c, n, track, world, head, previousHead, direction, changed, false); break;
        case TRACK_INSTANCE: InstanceTrack_Evaluate(c.element, c.sequence, c.instance, n, world, track, head); break;
        case TRACK_TEXT: EvaluateText(c, n, track, head); break;
        case TRACK_AUDIO: AudioTrack_Evaluate(c.sequence, c.instance, n, world, track, head, previousHead, direction); break;
        case TRACK_PARTICLE: ParticleTrack_Evaluate(c.sequence, c.instance, n, world, track, head); break;
        default: break;
        }
        if (track->firstChild != nullptr)
            Sequence_EvaluateTracks(c, &n->activeTracks, n, world, track, track->firstChild, head, previousHead, direction,
                                    changed);
        world = incoming;
    }
}
