// Sequence elements of the current room played frame by frame: the head's advance, the keys of
// broadcast messages and moments the head passes, and the event functions a sequence carries.
#pragma once

#include <cstdint>

class CRoom;
class Sequence;
struct CLayerSequenceElement;
class SequenceInstance;
class SequenceKeyframe;

// The instance that plays ELEMENT, made (and given the element's sequence, head and speed) when
// it has none.
SequenceInstance* SequenceElement_Instance(CLayerSequenceElement* element);
// Frees the instance of ELEMENT (the element leaves the room).
void SequenceElement_Release(CLayerSequenceElement* element);

// Advances one element at the frame rate FPS; a HOLD update only evaluates, and only while the
// element's change flags are set.
void SequenceElement_Update(CLayerSequenceElement* element, bool hold, double fps);
// Every sequence element of ROOM, then the messages and moments the heads passed.
void Sequence_UpdateAll(CRoom* room, double fps);

// Event functions of the sequences: event_create (0), event_destroy (1), event_step (3) and
// event_clean_up (12) of one instance; the step, async-system and broadcast-message functions of
// every playing instance of ROOM.
void SequenceInstance_PerformEvent(SequenceInstance* instance, int32_t type);
void Sequence_PerformRoomEvent(CRoom* room, int32_t type, int32_t subtype);
void SequenceInstance_Pause(SequenceInstance* instance);
void SequenceInstance_Play(SequenceInstance* instance);

// The queues of one update pass.
struct SequenceEventEntry {
    SequenceKeyframe* keyframe;
    int32_t elementId;
    SequenceInstance* instance;
};
int32_t SequenceMessageQueue_Count();
int32_t SequenceMomentQueue_Count();
void Sequence_CollectMessageEvents(SequenceInstance* instance, int32_t elementId, double fps);
void Sequence_CollectMoments(SequenceInstance* instance, double fps);
void Sequence_DispatchMessageEvents(CRoom* room);
void Sequence_DispatchMoments();

// Sprites animated by a sequence Q of their own: the broadcast-message keys of Q passed between
// FROM and TO (Q's frames) are queued as sprite events with ID. Q's per-step rate at FPS is
// scaled by SPEEDFACTOR (0 leaves it) and travels in DIRECTION.
void SpriteSequence_CollectMessageEvents(const Sequence* q, int32_t id, double fps, float speedFactor, float direction,
                                         float from, float to);
// Raises the queued sprite events as broadcast messages with event type "sprite event"; the
// frame step empties the queue afterwards.
void Sequence_DispatchSpriteEvents(CRoom* room);
int32_t SpriteEventQueue_Count();
void SpriteEventQueue_Clear();
