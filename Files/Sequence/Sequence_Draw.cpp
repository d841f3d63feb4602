#include "Files/Sequence/Sequence_Draw.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "Files/Base/RealToInt.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/StateManagerM.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_LayerDraw.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sequence/Sequence_Class.h"
#include "Files/Sequence/Sequence_DrawText.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_EvalPath.h"
#include "Files/Sequence/Sequence_Evaluate.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_ParticleTrack.h"
#include "Files/Sequence/Sequence_Playback.h"
#include "Files/Sequence/Sequence_Sprite.h"
#include "Files/Sequence/Sequence_Tables.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Base/Support_Time.h"

namespace {

struct DrawContext {
    const CLayer* layer;
    const CLayerSequenceElement* element;
};

// The world matrix of the drawing, given back when the scope ends: also when a Draw event that a
// track runs raises an error that unwinds the drawing.
class WorldScope {
public:
    WorldScope() { GR_D3D_GetMatrix(kMatrix_World, m_saved); }
    ~WorldScope() { GR_D3D_SetMatrixAndMark(kMatrix_World, m_saved); }
    WorldScope(const WorldScope&) = delete;
    WorldScope& operator=(const WorldScope&) = delete;
    const Matrix44& Saved() const { return m_saved; }
    // LOCAL x the world matrix the scope found.
    void Apply(const Matrix44& local) const {
        Matrix44 world;
        Matrix_Multiply(world, local, m_saved);
        GR_D3D_SetMatrixAndMark(kMatrix_World, world);
    }
    static void Set(const Matrix44& world) { GR_D3D_SetMatrixAndMark(kMatrix_World, world); }

private:
    Matrix44 m_saved;
};

// The element's blend and alpha applied to the node's colour factors.
void NodeColour(const DrawContext& c, const SequenceEvalNode* n, uint32_t& colour, float& alpha) {
    const auto blend = static_cast<uint32_t>(c.element->blend);
    colour = 0;
    for (int k = 0; k < 3; ++k) {
        const float byte = static_cast<float>((blend >> (8 * k)) & 0xFFu);
        float v = (n->colorMultiply[k] + n->colorAdd[k]) * byte;
        v = std::max(0.0f, std::min(255.0f, v));
        colour |= static_cast<uint32_t>(v) << (8 * k);
    }
    alpha = std::max(0.0f, std::min(1.0f, (n->colorMultiply[3] + n->colorAdd[3]) * c.element->alpha));
}

// The frame a sprite timed by its own sequence Q shows L frames into its key of S: Q played at
// its speed against S's and placed by its loop mode; -1 (nothing drawn) where its frames track
// has no key.
int32_t SpriteSequenceFrame(const Sequence* q, float l, const Sequence* s) {
    if (s->playbackSpeed != 0) {
        const double fps = FrameTimer_GetFPS();
        l = static_cast<float>(l * (q->playbackSpeedType == 0 ? q->playbackSpeed / s->playbackSpeed
                                                               : q->playbackSpeed * (fps / s->playbackSpeed)));
    }
    l = Sequence_PlaceHead(q->loopmode, q->length, l, nullptr);
    const SequenceTrack* frames = SpriteSequence_FramesTrack(q);
    if (frames == nullptr || frames->keyframes == nullptr) return 0;
    const SequenceKeyframe* key = frames->keyframes->FindKeyframeAt(l, q->length);
    const SequenceKeyframeData* data = key != nullptr ? key->FirstChannel() : nullptr;
    return data != nullptr ? data->imageIndex : -1;
}

// The frame a graphic key shows at HEAD: the node's image index when one was given, else the
// time into the key played at the sprite's own speed.
int32_t FrameOf(const SequenceEvalNode* n, const CSprite* sprite, const SequenceKeyframeStore* store, int32_t keyIndex,
                float head, const Sequence* s) {
    const int32_t frames = sprite->frameCount;
    if (frames <= 1) return 0;
    if (n->overrideFlags & NODE_OVERRIDE_IMAGE_INDEX)
        return std::clamp(Real_ToIntSaturated<int32_t>(n->imageindex), 0, frames - 1);
    const SequenceKeyframe* key = store->keys[keyIndex];
    const float span = std::max(0.0f, store->GetKeyframeSpan(keyIndex, s->length) - 1);
    float l = std::min(std::max(head, key->frame), key->frame + span) - key->frame;
    // An image-speed parameter times the sprite by the frames it has advanced, not the key's.
    if ((n->overrideFlags & NODE_OVERRIDE_IMAGE_SPEED) != 0 && n->imageTime >= 0) l = n->imageTime;
    if (const Sequence* q = Sprite_GetSequence(sprite)) return SpriteSequenceFrame(q, l, s);
    double rate = 1;
    if (sprite->playbackSpeed != 0)
        rate = sprite->playbackSpeedType == 0 ? sprite->playbackSpeed / s->playbackSpeed : sprite->playbackSpeed;
    l = static_cast<float>(l * rate);
    // Held inside int32 so that the negation below cannot overflow.
    int64_t f = Real_ToIntSaturated<int32_t>(l);
    if (f < 0) f = (frames - ((-f) % frames)) % frames;
    return static_cast<int32_t>(f % frames);
}

void DrawGraphic(const DrawContext& c, const SequenceEvalNode* n, SequenceTrack* track, float head, const Sequence* s) {
    const SequenceKeyframeStore* store = track->EffectiveKeyframeStore();
    if (store == nullptr) return;
    const int32_t keyIndex = store->FindKeyframeIndexAt(head, s->length);
    if (keyIndex < 0) return;
    const SequenceKeyframeData* data = store->keys[keyIndex]->FirstChannel();
    CSprite* sprite = data != nullptr ? Sprite_Data(data->index) : nullptr;
    if (sprite == nullptr) return;
    uint32_t colour;
    float alpha;
    NodeColour(c, n, colour, alpha);
    const int32_t frame = FrameOf(n, sprite, store, keyIndex, head, s);
    // A nine-slice keeps its borders when the track scales it: the track's scale comes out of the
    // world matrix and goes to the sprite, which lays its slices out at that size.
    float f = std::hypot(n->matrix.m[0][0], n->matrix.m[0][1]);
    float g = std::hypot(n->matrix.m[1][0], n->matrix.m[1][1]);
    const auto unscaled = [](float v) { return v >= 0.999f && v <= 1.001f; };
    const bool resize = sprite->NineSliceEnabled() && (!unscaled(f) || !unscaled(g)) && std::isfinite(f) &&
                        std::isfinite(g) && f > 0 && g > 0;
    std::optional<WorldScope> world;
    if (resize) {
        world.emplace();
        Matrix44 m = world->Saved();
        m.m[0][0] /= f, m.m[0][1] /= f;
        m.m[1][0] /= g, m.m[1][1] /= g;
        WorldScope::Set(m);
    } else {
        f = g = 1;
    }
    sprite->DrawExt(frame, static_cast<float>(sprite->xorigin) * f + c.layer->x,
                    static_cast<float>(sprite->yorigin) * g + c.layer->y, f, g, 0, colour, alpha);
}

// The instances an instance track made are drawn in the track's place among the layer's drawing
// (the layer's own walk leaves them out). Their own place, scale and angle put them in the room,
// so the world matrix is the identity meanwhile.
void DrawInstances(const DrawContext& c, SequenceTrack* track, float head, const Sequence* s) {
    const SequenceKeyframeStore* store = track->EffectiveKeyframeStore();
    SequenceKeyframe* key = store != nullptr ? store->FindKeyframeAt(head, s->length) : nullptr;
    SequenceInstance* i = SequenceInstance_Get(c.element->instance);
    if (key == nullptr || key->channels == nullptr || i == nullptr) return;
    // The ids are gathered before any Draw event runs: game code in one may change the key, the
    // bindings or the sequence itself.
    std::vector<int32_t> ids;
    {
        SeqEvalPathScope keyScope(key);
        for (int slot = 0; slot < key->channels->Capacity(); ++slot) {
            if (!key->channels->IsOccupied(slot) || key->channels->ValueAt(slot) == nullptr) continue;
            SeqEvalPathScope dataScope(key->channels->ValueAt(slot));
            const InstanceBinding* b = i->bindings.Find(SeqEvalPath_Current());
            if (b != nullptr && b->instanceId >= 0) ids.push_back(b->instanceId);
        }
    }
    const WorldScope world;
    WorldScope::Set(Matrix44{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}});
    for (const int32_t id : ids) {
        CInstance* q = Instance_Find(id);
        if (q == nullptr || (q->instanceFlags & INSTANCE_FLAG_DRAWN_BY_SEQUENCE) == 0 || !Instance_Drawable(q) ||
            q->objectDef == nullptr)
            continue;
        if (!q->objectDef->HasEvent(kEventType_Draw, 0)) {
            Instance_DrawSprite(q);
            continue;
        }
        CInstance* const drawing = Sprite_GetDrawingInstance();
        Sprite_SetDrawingInstance(q);
        struct Restore {
            CInstance* drawing;
            ~Restore() { Sprite_SetDrawingInstance(drawing); }
        } restore{drawing};
        Event_Perform(q, q, kEventType_Draw, 0);
    }
}

void DrawText(const DrawContext& c, const SequenceEvalNode* n, SequenceTrack* track, float head, const Sequence* s) {
    uint32_t colour;
    float alpha;
    NodeColour(c, n, colour, alpha);
    TextTrack_Draw(n, track, head, s, colour, alpha);
}

void DrawTracks(const DrawContext& c, SequenceEvalNode* node, SequenceTrack* first, float head, float previousHead,
                const Sequence* s);
void DrawClipMask(const DrawContext& c, SequenceEvalNode* n, SequenceTrack* track, float head, float previousHead,
                  const Sequence* s);

void DrawNested(const DrawContext& c, SequenceEvalNode* n, SequenceTrack* track, float head, float previousHead,
                const Sequence* s) {
    const SequenceKeyframeStore* store = track->EffectiveKeyframeStore();
    const int32_t keyIndex = store != nullptr ? store->FindKeyframeIndexAt(head, s->length) : -1;
    if (keyIndex < 0) return;
    SequenceKeyframe* key = store->keys[keyIndex];
    SequenceKeyframeData* data = key->FirstChannel();
    Sequence* child = data != nullptr ? Sequence_Get(data->index) : nullptr;
    if (child == nullptr) return;
    SeqEvalPathScope keyScope(key), dataScope(data), childScope(child);
    const float span = store->GetKeyframeSpan(keyIndex, s->length);
    const float v = std::trunc(head);
    if (!(key->frame <= v && v < key->frame + span)) return;
    const float end = key->frame + span - 1;
    float d = std::min(std::max(head, key->frame), end) - key->frame;
    float e = std::min(std::max(previousHead, key->frame), end) - key->frame;
    float rate = 1;
    if (s->playbackSpeed != 0) rate = s->playbackSpeedType == 0 ? child->playbackSpeed / s->playbackSpeed : child->playbackSpeed;
    if (n->overrideFlags & NODE_OVERRIDE_IMAGE_SPEED) rate *= n->imagespeed;
    d *= rate;
    e *= rate;
    d = Sequence_PlaceHead(child->loopmode, child->length, d, nullptr);
    DrawTracks(c, n->activeTracks, child->firstTrack, d, e, child);
}

void DrawTracks(const DrawContext& c, SequenceEvalNode* node, SequenceTrack* first, float head, float previousHead,
                const Sequence* s) {
    for (SequenceTrack* track = first; track != nullptr; track = track->nextSibling) {
        const int32_t type = track->type;
        if (type == TRACK_REAL || type == TRACK_COLOUR || type == TRACK_BOOL || type == TRACK_STRING ||
            type == TRACK_AUDIO_EFFECT || !track->IsEnabled())
            continue;
        if (!track->IsVisible()) {
            if (node != nullptr) node = node->nextSibling;
            continue;
        }
        SeqEvalPathScope trackScope(track);
        if (node == nullptr || type == TRACK_CLIP_MASK_MASK || type == TRACK_CLIP_MASK_SUBJECT) {
            if (node != nullptr) node = node->nextSibling;
            continue;
        }
        {
            const WorldScope world;
            world.Apply(node->matrix);
            if (type == TRACK_GRAPHIC) DrawGraphic(c, node, track, head, s);
            else if (type == TRACK_SEQUENCE) DrawNested(c, node, track, head, previousHead, s);
            else if (type == TRACK_PARTICLE) ParticleTrack_Draw(c.element, node, track, head, s);
            else if (type == TRACK_TEXT) DrawText(c, node, track, head, s);
            else if (type == TRACK_CLIP_MASK) DrawClipMask(c, node, track, head, previousHead, s);
            else if (type == TRACK_INSTANCE) DrawInstances(c, track, head, s);
            if (track->firstChild != nullptr) DrawTracks(c, node->activeTracks, track->firstChild, head, previousHead, s);
        }
        node = node->nextSibling;
    }
}

// How many clip-mask passes enclose the one being drawn: the stencil value their masks leave.
int32_t s_clipDepth = 0;

void SetStates(std::initializer_list<std::pair<int32_t, int32_t>> states) {
    for (const auto& [index, value] : states) RenderStateManager::SetRenderState(index, value);
}

// One pass over the sub-tracks of a mask or subject track, with it on the evaluation path.
void DrawPart(const DrawContext& c, SequenceEvalNode* node, SequenceTrack* part, float head, float previousHead,
              const Sequence* s) {
    SeqEvalPathScope scope(part);
    DrawTracks(c, node->activeTracks, part->firstChild, head, previousHead, s);
}

// The mask's opaque pixels raise the stencil from d to d + 1, the subject is drawn where it is
// d + 1, and the mask drawn again lowers it back.
void DrawClipMask(const DrawContext& c, SequenceEvalNode* n, SequenceTrack* track, float head, float previousHead,
                  const Sequence* s) {
    SequenceTrack* mask = nullptr;
    SequenceTrack* subject = nullptr;
    SequenceEvalNode* maskNode = nullptr;
    SequenceEvalNode* subjectNode = nullptr;
    SequenceEvalNode* node = n->activeTracks;
    for (SequenceTrack* t = track->firstChild; t != nullptr && node != nullptr && (mask == nullptr || subject == nullptr);
         t = t->nextSibling, node = node->nextSibling) {
        if (t->type == TRACK_CLIP_MASK_MASK && mask == nullptr) mask = t, maskNode = node;
        if (t->type == TRACK_CLIP_MASK_SUBJECT && subject == nullptr) subject = t, subjectNode = node;
    }
    if (mask == nullptr || subject == nullptr) return;
    const int32_t d = s_clipDepth;
    if (d == 0) RenderStateManager::PushStates();
    SetStates({{kRS_AlphaTestEnable, 1}, {kRS_AlphaTestRef, 0}, {kRS_AlphaTestFunc, 5}, {kRS_StencilEnable, 1},
               {kRS_StencilFunc, 3}, {kRS_ColourWriteEnable, 0}, {kRS_ZWriteEnable, 0}, {kRS_StencilRef, d},
               {kRS_StencilPass, 7}});
    s_clipDepth = d + 1;
    DrawPart(c, maskNode, mask, head, previousHead, s);
    s_clipDepth = d;
    if (d == 0)
        for (int32_t index : {kRS_ColourWriteEnable, kRS_ZWriteEnable, kRS_AlphaTestEnable, kRS_AlphaTestRef, kRS_AlphaTestFunc})
            RenderStateManager::SetRenderState(index, RenderStateManager::PeekPrevState(index));
    SetStates({{kRS_StencilRef, d + 1}, {kRS_StencilPass, 1}});
    DrawPart(c, subjectNode, subject, head, previousHead, s);
    SetStates({{kRS_StencilPass, 8}, {kRS_ColourWriteEnable, 0}, {kRS_ZWriteEnable, 0}, {kRS_AlphaTestEnable, 1},
               {kRS_AlphaTestRef, 0}, {kRS_AlphaTestFunc, 5}});
    s_clipDepth = d + 1;
    DrawPart(c, maskNode, mask, head, previousHead, s);
    s_clipDepth = d;
    if (d == 0) RenderStateManager::PopStates(false);
}

void CreateForElement(CLayerSequenceElement* element) {
    if (SequenceInstance* i = SequenceElement_Instance(element)) SequenceInstance_PerformEvent(i, 0);
}

}  // namespace

void SequenceElement_Draw(const CLayer* layer, CLayerSequenceElement* e) {
    if (layer == nullptr || e == nullptr) return;
    SequenceElement_Update(e, true, FrameTimer_GetFPS());
    SequenceInstance* i = SequenceInstance_Get(e->instance);
    Sequence* s = i != nullptr ? i->PlayedSequence() : nullptr;
    if (s == nullptr || i->activeTracks == nullptr) return;
    // The element's place, scale and angle, after the sequence's origin.
    Matrix44 local;
    EvalTransform_Build(local, e->x, e->y, e->xscale, e->yscale, e->angle, s->xorigin, s->yorigin);
    const WorldScope world;
    world.Apply(local);
    SeqEvalPathScope sequenceScope(s);
    const DrawContext c{layer, e};
    DrawTracks(c, static_cast<SequenceEvalNode*>(i->activeTracks), s->firstTrack, i->headPosition,
               i->previousHeadPosition, s);
}

void Sequence_InstallLayerHandlers() {
    LayerSequenceHandlers handlers;
    handlers.create = CreateForElement;
    handlers.release = SequenceElement_Release;
    handlers.draw = SequenceElement_Draw;
    Layer_SetSequenceHandlers(handlers);
}
