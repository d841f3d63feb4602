/*
 * Drives the sequence elements of a room through each game step. For an element, the update makes
 * its instance if needed, moves the play head, applies the loop mode, evaluates the tracks and
 * queues the message and moment keys the head passed. The queues are file-wide and are dispatched
 * after the room's elements have been updated, so handlers see the finished step. Messages go out
 * as room events with a data map, while moments call a method held by the key. Sprite events have
 * a queue of their own, which callers fill, dispatch and clear.
 */
#include "Files/Sequence/Sequence_Playback.h"

#include <cmath>
#include <string>
#include <vector>

#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_EventWalk.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Sequence/Sequence_AudioTrack.h"
#include "Files/Sequence/Sequence_Class.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_EvalPath.h"
#include "Files/Sequence/Sequence_Evaluate.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_InstanceTrack.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Tables.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Support/Values/Support_Data_Structures.h"

namespace {

constexpr int32_t kEventOther_BroadcastMessage = 76;
std::vector<SequenceEventEntry> s_messages;
std::vector<SequenceEventEntry> s_moments;
std::vector<SequenceEventEntry> s_spriteEvents;

template <class F>
void ForEachSequenceElement(CRoom* room, F&& f) {
    for (CLayer* layer = room->layers.first; layer != nullptr; layer = layer->next)
        for (CLayerElement* e = layer->first; e != nullptr;) {
            // Read before the call, so that the callback may remove the element it is given.
            CLayerElement* next = e->next;
            if (e->kind == kLayerElement_Sequence) f(static_cast<CLayerSequenceElement*>(e));
            e = next;
        }
}

// The element's transform: the sequence origin, the element's scale and angle, then its place
// and the layer's offset.
Matrix44 ElementMatrix(const CLayerSequenceElement* e, const Sequence* s) {
    const float lx = e->layer != nullptr ? e->layer->x : 0, ly = e->layer != nullptr ? e->layer->y : 0;
    Matrix44 m;
    EvalTransform_Build(m, e->x + lx, e->y + ly, e->xscale, e->yscale, e->angle, s->xorigin, s->yorigin);
    return m;
}

// Calls the method in OWNER's member NAME with self and other = INSTANCE; anything else in the
// member is passed over.
void CallMember(CManagedObject* owner, const char* name, SequenceInstance* instance) {
    const int32_t* slot = Variable_FindNameEntry(name);
    if (owner == nullptr || slot == nullptr || *slot < 0) return;
    const RValue* member = owner->GetProperty(*slot);
    if (member == nullptr || (member->kind & RVALUE_KIND_MASK) != VALUE_OBJECT || member->obj == nullptr ||
        member->obj->kind != OBJECT_KIND_METHOD)
        return;
    auto* method = reinterpret_cast<CMethodObject*>(member->obj);
    // The method's own binding is released and overwritten with 0, and this stays so after the
    // call. INSTANCE is passed as self and other instead.
    RValue_Free(&method->boundSelf);
    RValue_SetReal(&method->boundSelf, 0);
    RValue result;
    // The result must hold a valid value before the call, and is freed afterwards because the
    // method may have returned something that owns memory.
    RValue_SetUndefined(&result);
    Method_Call(instance, instance, &result, method, 0, nullptr);
    RValue_Free(&result);
}

// How a play head moved in one step, for the keys-passed query.
struct HeadStep {
    float rate;  // the sequence's advance per game step, before the speed factor
    float speedFactor;
    float direction;
    float from, to;
    bool wrapped;
};

// The keys of STORE of sequence S that the step passed, queued in the order of travel.
void CollectPassed(const Sequence* s, const SequenceKeyframeStore* store, HeadStep step,
                   std::vector<SequenceEventEntry>& queue, int32_t id, SequenceInstance* i) {
    if (s == nullptr || store == nullptr || store->count == 0) return;
    float rate = step.rate;
    // A factor of 0 leaves the rate as it is.
    if (step.speedFactor != 0) rate *= step.speedFactor;
    float direction = step.direction;
    // The range query takes a positive rate, so a backward speed is turned into a reversed
    // direction: rate -2 with direction 1 becomes rate 2 with direction -1.
    if (rate < 0) {
        rate = -rate;
        direction = -direction;
    }
    // Up to two ranges of key indices, both ends included; a first index of -1 marks one that is
    // not used.
    int32_t first[2], last[2];
    if (!store->GetPassedKeyframeRanges(s->loopmode, 1.0f / rate, s->length, step.from, step.to, direction, first,
                                        last, true, step.wrapped))
        return;
    for (int r = 0; r < 2; ++r) {
        if (first[r] == -1) continue;
        // A range may run downwards: first 5 and last 3 queue keys 5, 4 and 3. The loop tests for
        // the end after queuing, so that the last key is included.
        const int32_t by = first[r] <= last[r] ? 1 : -1;
        for (int32_t k = first[r];; k += by) {
            if (k >= 0 && k < store->count) queue.push_back({store->keys[k], id, i});
            if (k == last[r]) break;
        }
    }
}

// Frames per game step. Speed type 0 is in frames per second, so 30 at 60 steps a second gives
// 0.5; otherwise the speed is already per step.
float RateOf(const Sequence* s, double fps) {
    return static_cast<float>(s->playbackSpeedType == 0 ? s->playbackSpeed / fps : s->playbackSpeed);
}

// Describes the step by the instance's own fields, so it must run after the head has moved and the
// loop mode has been applied, and before the next update overwrites the previous position.
void CollectPassed(SequenceInstance* i, const SequenceKeyframeStore* store, double fps,
                   std::vector<SequenceEventEntry>& queue, int32_t elementId) {
    const Sequence* s = i->PlayedSequence();
    if (s == nullptr) return;
    const HeadStep step{RateOf(s, fps), i->speedScale, i->headDirection, i->previousHeadPosition, i->headPosition,
                        i->wrapped};
    CollectPassed(s, store, step, queue, elementId, i);
}

// Raises one message: first to the sequences of the room, then to the object instances with a
// broadcast handler. Handlers read it through the global EventDataMap, which exists only for the
// duration of the call and is -1 afterwards.
void RaiseMessage(CRoom* room, int32_t elementId, const char* message, const char* eventType) {
    const DsMapEntry entries[] = {{"event_type", 0, eventType}, {"element_id", static_cast<double>(elementId), nullptr},
                                  {"message", 0, message}};
    EventDataMap = CreateDsMapFrom(entries, 3);
    Sequence_PerformRoomEvent(room, 7, 76);
    // Instances made by a handler of this message do not hear it.
    const int64_t pass = Run_TakePassNumber();
    WalkEventInstances(kEventType_Other, kEventOther_BroadcastMessage, pass, [](CInstance* instance) {
        Run_PerformEvent(instance, instance, kEventType_Other, kEventOther_BroadcastMessage);
    });
    if (EventDataMap >= 0) DestroyDsMap(EventDataMap);
    EventDataMap = -1;
}

void DispatchMessages(CRoom* room, std::vector<SequenceEventEntry>& queue, const char* eventType) {
    // A handler may add to the queue: the count is read again after each entry.
    for (size_t q = 0; q < queue.size(); ++q) {
        // A copy, because a handler that adds to the queue may move its storage.
        const SequenceEventEntry entry = queue[q];
        const SequenceKeyframeData* data = entry.keyframe != nullptr ? entry.keyframe->FirstChannel() : nullptr;
        if (data == nullptr) continue;
        // The texts are copied before the first is raised, so a handler that changes the key can't
        // disturb the rest. A null text is raised as an empty message.
        std::vector<std::string> messages;
        for (int32_t m = 0; m < data->eventCount; ++m) messages.emplace_back(data->events[m] != nullptr ? data->events[m] : "");
        for (const std::string& message : messages) RaiseMessage(room, entry.elementId, message.c_str(), eventType);
    }
}

}  // namespace

// Brings a moved head back into the sequence and reports what happened. Mode 0 stops at the ends,
// modes 1 and 2 go on through Sequence_PlaceHead, which is also handed the direction, and other
// modes leave the head alone.
LoopResult Sequence_ApplyLoopMode(const Sequence* s, float& head, float& direction) {
    LoopResult r;
    const float length = s->length;
    switch (s->loopmode) {
    case 0:
        if (head <= 0) {
            head = 0;
            // Finished only when heading outwards: a head at 0 that is about to play forwards has
            // not ended.
            r.finished = direction < 0;
        } else if (head >= length) {
            head = length;
            r.finished = direction > 0;
        }
        r.wrapped = r.finished;
        break;
    case 1:
    case 2:
        // The length itself counts as outside here, so a looping head doesn't rest on it.
        if (head < 0 || head >= length) {
            head = Sequence_PlaceHead(s->loopmode, length, head, &direction);
            r.wrapped = true;
        }
        break;
    default: break;
    }
    return r;
}

// Finds the element's instance or makes it from the element's settings. Later calls return the
// same one; null means that none could be made.
SequenceInstance* SequenceElement_Instance(CLayerSequenceElement* e) {
    if (e == nullptr) return nullptr;
    if (SequenceInstance* i = SequenceInstance_Get(e->instance)) return i;
    SequenceInstance* i = SequenceInstance_New();
    if (i == nullptr) return nullptr;
    i->sequenceIndex = e->sequence;
    i->headPosition = i->previousHeadPosition = e->headPosition;
    i->speedScale = e->speedScale;
    i->elementID = e->id;
    e->instance = i->index;
    return i;
}

// Lets the clean-up handler run while the instance still exists, then frees it.
void SequenceElement_Release(CLayerSequenceElement* e) {
    if (e == nullptr) return;
    SequenceInstance_PerformEvent(SequenceInstance_Get(e->instance), 12);
    // Looked up again rather than kept from before, since the handler may already have freed it.
    SequenceInstance_Free(SequenceInstance_Get(e->instance));
    e->instance = -1;
}

// One step of an element. With HOLD, or when paused or finished, the head stays put, but the
// tracks are still evaluated if the element has pending change flags.
void SequenceElement_Update(CLayerSequenceElement* e, bool hold, double fps) {
    SequenceInstance* i = e != nullptr ? SequenceInstance_Get(e->instance) : nullptr;
    if (i == nullptr) return;
    // A paused instance that has not started is let through once, so that its starting work is
    // done.
    if (e->changeFlags == 0 && (hold || i->finished || (i->paused && i->started))) return;
    i->wrapped = false;
    Sequence* s = i->PlayedSequence();
    if (!i->started && s != nullptr) {
        // The creation calls below run with the sequence on the evaluation path, because per-path
        // state is keyed by it.
        SeqEvalPathScope startScope(s);
        SequenceInstance_CreateInstances(i, s->firstTrack, -1, -1, e->layer != nullptr ? e->layer->id : -1);
        SequenceInstance_CreateEmitters(i, s->firstTrack);
    }
    i->started = true;
    if (s == nullptr) return;
    SeqEvalPathScope sequenceScope(s);
    // Stored even when the head doesn't move; both positions are then equal and the step covers no
    // distance.
    i->previousHeadPosition = i->headPosition;
    const bool advancing = !hold && !i->paused && !i->finished;
    if (advancing) {
        const double step = s->playbackSpeedType == 1 ? s->playbackSpeed : s->playbackSpeed / fps;
        // With speed 30 per second at 60 steps, a scale of 2 and direction -1, a head at 10 moves
        // to 9.
        i->headPosition = i->previousHeadPosition + i->speedScale * i->headDirection * static_cast<float>(step);
    }
    const LoopResult loop = Sequence_ApplyLoopMode(s, i->headPosition, i->headDirection);
    // Must be set before the tracks are evaluated, as particle tracks read it to repeat their
    // bursts.
    i->wrapped = loop.wrapped;
    Matrix44 world = ElementMatrix(e, s);
    const TrackEvalContext context{e, s, i};
    auto** slot = reinterpret_cast<SequenceEvalNode**>(&i->activeTracks);
    Sequence_EvaluateTracks(context, slot, i, world, nullptr, s->firstTrack, i->headPosition, i->previousHeadPosition,
                            i->headDirection, false);
    // An evaluation without movement queues nothing, so a changed but paused element doesn't
    // repeat its messages.
    if (advancing) {
        Sequence_CollectMessageEvents(i, e->id, fps);
        Sequence_CollectMoments(i, fps);
    }
    // Done after the evaluation, so the tracks have still been evaluated once at the final head
    // position.
    if (loop.finished) {
        SequenceInstance_ReleaseInstances(i);
        SequenceInstance_StopAudio(i);
    }
    i->finished = loop.finished;
    e->changeFlags = 0;
}

// Empties the message and moment queues, updates each sequence element, then dispatches messages
// before moments. The queues are not cleared after dispatch, so they keep their entries until the
// next update.
void Sequence_UpdateAll(CRoom* room, double fps) {
    if (room == nullptr) return;
    s_messages.clear();
    s_moments.clear();
    ForEachSequenceElement(room, [fps](CLayerSequenceElement* e) {
        SequenceElement_Instance(e);
        SequenceElement_Update(e, false, fps);
    });
    Sequence_DispatchMessageEvents(room);
    Sequence_DispatchMoments();
}

int32_t SequenceMessageQueue_Count() { return static_cast<int32_t>(s_messages.size()); }
int32_t SequenceMomentQueue_Count() { return static_cast<int32_t>(s_moments.size()); }

void Sequence_CollectMessageEvents(SequenceInstance* i, int32_t elementId, double fps) {
    if (const Sequence* s = i->PlayedSequence()) CollectPassed(i, s->messageEventKeyframes, fps, s_messages, elementId);
}

// Moments carry -1 for the element, since their dispatch goes by instance.
void Sequence_CollectMoments(SequenceInstance* i, double fps) {
    if (const Sequence* s = i->PlayedSequence()) CollectPassed(i, s->momentKeyframes, fps, s_moments, -1);
}

void Sequence_DispatchMessageEvents(CRoom* room) { DispatchMessages(room, s_messages, "sequence event"); }

// For sprites, which have no sequence instance: the caller supplies the head's movement, and the
// step is never marked as wrapped. The entries hold a null instance, which the message dispatch
// doesn't need.
void SpriteSequence_CollectMessageEvents(const Sequence* q, int32_t id, double fps, float speedFactor, float direction,
                                         float from, float to) {
    if (q == nullptr) return;
    const HeadStep step{RateOf(q, fps), speedFactor, direction, from, to, false};
    CollectPassed(q, q->messageEventKeyframes, step, s_spriteEvents, id, nullptr);
}

int32_t SpriteEventQueue_Count() { return static_cast<int32_t>(s_spriteEvents.size()); }
void SpriteEventQueue_Clear() { s_spriteEvents.clear(); }

void Sequence_DispatchSpriteEvents(CRoom* room) { DispatchMessages(room, s_spriteEvents, "sprite event"); }

void Sequence_DispatchMoments() {
    for (size_t q = 0; q < s_moments.size(); ++q) {
        // Copied, and the count read again at each pass, because a called method may add to the
        // queue.
        const SequenceEventEntry entry = s_moments[q];
        SequenceKeyframeData* data = entry.keyframe != nullptr ? entry.keyframe->FirstChannel() : nullptr;
        if (data == nullptr || entry.instance == nullptr) continue;
        // The handler is the member "event" of the key's data, called with the sequence instance
        // as self.
        CallMember(data, "event", entry.instance);
    }
}

// Only the types listed call anything; others return quietly. A null instance, or one whose
// sequence is gone, is accepted too.
void SequenceInstance_PerformEvent(SequenceInstance* i, int32_t type) {
    const char* name = nullptr;
    switch (type) {
    case 0: name = "event_create"; break;
    case 1: name = "event_destroy"; break;
    case 3: name = "event_step"; break;
    case 12: name = "event_clean_up"; break;
    default: return;
    }
    if (i != nullptr) CallMember(i->PlayedSequence(), name, i);
}

// Calls the matching member on each sequence in the room that is playing; paused and finished ones
// don't hear the event. Type 7 with subtype 76 is what RaiseMessage sends. Pairs not listed do
// nothing.
void Sequence_PerformRoomEvent(CRoom* room, int32_t type, int32_t subtype) {
    const char* name = nullptr;
    if (type == 3 && subtype == 0) name = "event_step";
    else if (type == 3 && subtype == 1) name = "event_step_begin";
    else if (type == 3 && subtype == 2) name = "event_step_end";
    else if (type == 7 && subtype == 75) name = "event_async_system";
    else if (type == 7 && subtype == 76) name = "event_broadcast_message";
    if (name == nullptr || room == nullptr) return;
    ForEachSequenceElement(room, [name](CLayerSequenceElement* e) {
        // Only looked up, not made: an element that has not been updated yet has no instance and
        // is passed over.
        SequenceInstance* i = SequenceInstance_Get(e->instance);
        if (i != nullptr && !i->paused && !i->finished) CallMember(i->PlayedSequence(), name, i);
    });
}

// The early return keeps a second pause from pausing the audio and releasing the instances again.
void SequenceInstance_Pause(SequenceInstance* i) {
    if (i == nullptr || i->paused) return;
    i->paused = true;
    SequenceInstance_PauseAudio(i);
    SequenceInstance_ReleaseInstances(i);
}

// Undoes the pause flag and resumes the audio. The head position and the finished flag are left
// alone, so an instance that had finished does not move on.
void SequenceInstance_Play(SequenceInstance* i) {
    if (i == nullptr || !i->paused) return;
    i->paused = false;
    SequenceInstance_ResumeAudio(i);
}
