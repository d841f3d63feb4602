// The parameter children of a track written into the track's evaluation node.
#include "Files/Sequence/Sequence_AudioEffectTrack.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_ParamKind.h"
#include "Files/Sequence/Sequence_Track.h"

namespace {

// Children of other types are not parameters and are passed over, as are disabled ones.
bool TakesPart(const SequenceTrack* c) {
    switch (c->type) {
    case TRACK_REAL:
    case TRACK_COLOUR:
    case TRACK_BOOL:
    case TRACK_STRING:
    case TRACK_AUDIO_EFFECT: return c->IsEnabled();
    default: return false;
    }
}

// Where a kind goes: the child's track type, the parent track type it needs (0 for any) and up
// to two float fields filled from channels 0 and 1.
struct RealTarget {
    int32_t parentType;
    float* first;
    float* second;
};

bool ReadChannel(SequenceTrack* c, int32_t channel, float p, float length, float* out) {
    // A target without a second field passes null here, which counts as no value.
    if (out == nullptr) return false;
    return c->GetLinkedTrack() != nullptr ? c->EvaluateLinked(channel, p, length, out) : c->Evaluate(channel, p, length, out);
}

bool ReadColour(SequenceTrack* c, float p, float length, uint32_t* out) {
    SequenceTrack* last = c;
    // Follows the links to the last track, whose colour is used. A ring that leads back to C is
    // caught by the comparison; one that does not, such as C to A to B to A, is ended by the step
    // limit.
    for (int steps = 0; steps < 1 << 16; ++steps) {
        SequenceTrack* next = last->GetLinkedTrack();
        if (next == nullptr || next == c) break;
        last = next;
    }
    return last->EvaluateColour(p, length, out);
}

void SpreadColour(uint32_t packed, float* out) {
    // The lowest byte goes first: 0x80FF0000 gives 0, 0, 1 and about 0.502.
    for (int k = 0; k < 4; ++k) out[k] = static_cast<float>((packed >> (8 * k)) & 0xFFu) / 255.0f;
}

// The real-valued kinds and where they land; false for kinds that are not real-valued.
bool RealTargetOf(int32_t kind, SequenceEvalNode* n, RealTarget& t) {
    // The text effects are asked for only within this range of kinds, and e is null outside it. A
    // new case that uses e must have a kind inside the range.
    SequenceTextEffects* e = kind >= PARAM_TEXT_THICKNESS && kind <= PARAM_TEXT_SHADOW_COLOUR ? n->TextEffects() : nullptr;
    switch (kind) {
    case PARAM_GAIN: t = {TRACK_AUDIO, &n->gain, nullptr}; return true;
    case PARAM_PITCH: t = {TRACK_AUDIO, &n->pitch, nullptr}; return true;
    case PARAM_FALLOFF: t = {TRACK_AUDIO, &n->falloff, nullptr}; return true;
    case PARAM_ROTATION: t = {0, &n->rotation, nullptr}; return true;
    case PARAM_POSITION: t = {0, &n->posx, &n->posy}; return true;
    case PARAM_SCALE: t = {0, &n->scalex, &n->scaley}; return true;
    case PARAM_ORIGIN: t = {0, &n->xorigin, &n->yorigin}; return true;
    case PARAM_IMAGE_SPEED: t = {0, &n->imagespeed, nullptr}; return true;
    case PARAM_IMAGE_INDEX: t = {0, &n->imageindex, nullptr}; return true;
    case PARAM_FRAME_SIZE: t = {TRACK_TEXT, &n->frameSizeX, &n->frameSizeY}; return true;
    case PARAM_CHARACTER_SPACING: t = {TRACK_TEXT, &n->characterSpacing, nullptr}; return true;
    case PARAM_LINE_SPACING: t = {TRACK_TEXT, &n->lineSpacing, nullptr}; return true;
    case PARAM_PARAGRAPH_SPACING: t = {TRACK_TEXT, &n->paragraphSpacing, nullptr}; return true;
    case PARAM_TEXT_THICKNESS: t = {TRACK_TEXT, &e->thickness, nullptr}; return true;
    case PARAM_TEXT_GLOW_START: t = {TRACK_TEXT, &e->glowStart, nullptr}; return true;
    case PARAM_TEXT_GLOW_END: t = {TRACK_TEXT, &e->glowEnd, nullptr}; return true;
    case PARAM_TEXT_OUTLINE_DIST: t = {TRACK_TEXT, &e->outlineDist, nullptr}; return true;
    case PARAM_TEXT_SHADOW_SOFTNESS: t = {TRACK_TEXT, &e->shadowSoftness, nullptr}; return true;
    case PARAM_TEXT_SHADOW_OFFSET: t = {TRACK_TEXT, &e->shadowOffsetX, &e->shadowOffsetY}; return true;
    default: return false;
    }
}

// The text colours: the packed colour and its alpha float.
bool TextColourOf(int32_t kind, SequenceEvalNode* n, uint32_t*& packed, float*& alpha) {
    // Tested before TextEffects() is called, so that other kinds do not ask the node for text
    // effects at all.
    if (kind != PARAM_TEXT_CORE_COLOUR && kind != PARAM_TEXT_GLOW_COLOUR && kind != PARAM_TEXT_OUTLINE_COLOUR &&
        kind != PARAM_TEXT_SHADOW_COLOUR)
        return false;
    SequenceTextEffects* e = n->TextEffects();
    switch (kind) {
    case PARAM_TEXT_CORE_COLOUR: packed = &e->coreColour, alpha = &e->coreAlpha; return true;
    case PARAM_TEXT_GLOW_COLOUR: packed = &e->glowColour, alpha = &e->glowAlpha; return true;
    case PARAM_TEXT_OUTLINE_COLOUR: packed = &e->outlineColour, alpha = &e->outlineAlpha; return true;
    case PARAM_TEXT_SHADOW_COLOUR: packed = &e->shadowColour, alpha = &e->shadowAlpha; return true;
    default: return false;
    }
}

// The frames the image-speed child C advanced since the start of the key of TRACK that covers P.
float ImageOffset(SequenceTrack* track, SequenceTrack* c, float p, float length) {
    // -1 stands for no offset, and is also the value the node starts each evaluation with. It is
    // returned for other parent types, when no key covers P, and when the integration fails.
    if (track->type != TRACK_GRAPHIC && track->type != TRACK_INSTANCE) return -1;
    const SequenceKeyframeStore* store = track->EffectiveKeyframeStore();
    const SequenceKeyframe* key = store != nullptr ? store->FindKeyframeAt(p, length) : nullptr;
    float area = -1;
    if (key == nullptr || !c->IntegrateChannel(key->frame, p, &area)) return -1;
    return area;
}

// Reads child C of kind KIND into the node; false when the child does not fit the kind.
bool Apply(SequenceTrack* track, SequenceTrack* c, int32_t kind, float p, float length, SequenceEvalNode* n) {
    const int32_t parentType = track->type;
    if (kind == PARAM_BLEND_ADD || kind == PARAM_BLEND_MULTIPLY) {
        if (c->type != TRACK_COLOUR) return false;
        // Starts from the colour that changes nothing, 0 for adding and 1.0 in each part for
        // multiplying. The result of ReadColour is ignored, so the child counts as applied either
        // way.
        uint32_t packed = kind == PARAM_BLEND_ADD ? 0u : 0xFFFFFFFFu;
        ReadColour(c, p, length, &packed);
        SpreadColour(packed, kind == PARAM_BLEND_ADD ? n->colorAdd : n->colorMultiply);
        return true;
    }
    uint32_t* packed = nullptr;
    float* alpha = nullptr;
    if (TextColourOf(kind, n, packed, alpha)) {
        if (c->type != TRACK_COLOUR || parentType != TRACK_TEXT) return false;
        // The alpha comes from the top byte, 0xFF giving 1.0, and is left alone when no colour
        // could be read.
        if (ReadColour(c, p, length, packed)) *alpha = static_cast<float>(*packed >> 24) / 255.0f;
        return true;
    }
    RealTarget t{};
    if (!RealTargetOf(kind, n, t) || c->type != TRACK_REAL) return false;
    if (t.parentType != 0 && t.parentType != parentType) return false;
    // The results are not looked at: once the child fits the kind, Apply returns true and the kind
    // is marked, even if no channel gave a value.
    ReadChannel(c, 0, p, length, t.first);
    if (t.second != nullptr) ReadChannel(c, 1, p, length, t.second);
    if (kind == PARAM_IMAGE_SPEED) {
        // The flag records that a child drives the image speed, and imageTime carries the frames
        // gained since the key began, or -1. Image index needs the flag alone.
        n->overrideFlags |= NODE_OVERRIDE_IMAGE_SPEED;
        n->imageTime = ImageOffset(track, c, p, length);
    } else if (kind == PARAM_IMAGE_INDEX) {
        n->overrideFlags |= NODE_OVERRIDE_IMAGE_INDEX;
    }
    return true;
}

}  // namespace

void SequenceTrack::EvaluateParameterTracks(float p, float length, SequenceEvalNode* n, uint32_t inheritedOnce) {
    if (n == nullptr) return;
    // Only the origin, marks, flags and image time start afresh. Other fields, such as position
    // and scale, keep their earlier values unless a child writes them, which is what lets an
    // evaluate-once value last.
    n->xorigin = n->yorigin = 0;
    n->setKinds = 0;
    n->overrideFlags = 0;
    n->imageTime = -1;
    // Origin is taken out because its fields have just been zeroed, so an evaluate-once origin has
    // to be read again each time.
    const uint64_t mask = inheritedOnce & ~(uint32_t{1} << PARAM_ORIGIN);
    n->onceKinds &= mask;
    // Kinds whose evaluate-once value from an earlier evaluation still stands in the node.
    uint64_t held = n->onceKinds;
    for (SequenceTrack* c = firstChild; c != nullptr; c = c->nextSibling) {
        if (!TakesPart(c)) continue;
        const int32_t kind = c->subType;
        const bool inRange = kind >= 0 && kind < 64;
        // Shifting by a negative number or by 64 and more is undefined, so such kinds get an empty
        // bit and have no effect on the held set.
        const uint64_t bit = inRange ? uint64_t{1} << kind : 0;
        if (c->evaluateOnce) {
            // The value read earlier is still in the node, so the child is not evaluated again.
            if (held & bit) continue;
            if (!n->HasKind(kind)) held |= bit;
        } else {
            // An ordinary child overwrites the field, so the kind is no longer held, and an
            // evaluate-once sibling before it will be read again next time.
            held &= ~bit;
        }
        if (kind >= PARAM_AUDIO_BUS && kind <= PARAM_AUDIO_TREMOLO) {
            // Audio effects drive the track's bus and mark nothing in the node.
            if (c->type == TRACK_AUDIO_EFFECT && !(c->evaluateOnce && n->HasKind(kind)))
                AudioEffectTrack_Apply(this, c, p, length);
            continue;
        }
        if (kind < PARAM_GAIN || kind > PARAM_TEXT_SHADOW_COLOUR) continue;
        // An evaluate-once child gives way to a sibling that has already set the kind in this
        // pass, while an ordinary child overwrites it, so among ordinary children the last one
        // wins.
        if (c->evaluateOnce && n->HasKind(kind)) continue;
        if (Apply(this, c, kind, p, length, n)) n->MarkKind(kind);
    }
    // A kind is carried over only if the caller allows it as well; with inheritedOnce 0 nothing is
    // held, and evaluate-once children are read on each call.
    n->onceKinds = mask & held;
}
